// Headless Chromium for the tests that look at pages and pictures as a
// person's browser shows them.
#pragma once

#include <string>
#include <vector>

namespace kts_test {

// The browser named by KTS_CHROMIUM, else chromium or chromium-browser on
// PATH; empty when there is none.
std::string findChromium();

// Opens `url` in headless Chromium with a fresh profile, the flags of a
// machine without network, and `flags` (e.g. --dump-dom, --screenshot=...).
// Returns false on failure; `out` gets standard output, `log` the rest.
bool runChromium(const std::string& chromium, const std::string& url,
                 const std::vector<std::string>& flags, std::string& out, std::string& log);

}  // namespace kts_test
