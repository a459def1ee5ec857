// Headless Chromium for the tests that look at pages and pictures as a
// person's browser shows them.
#pragma once

#include <cstddef>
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

// A decoded screenshot: 8-bit RGB, row after row.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const {
    return &rgb[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3];
  }
};

// Decodes the PNG at path; false when it cannot, or when the test program
// was built without libpng (KTS_TEST_HAVE_PNG unset).
bool decodePng(const std::string& path, Image& image);

}  // namespace kts_test
