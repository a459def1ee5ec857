/*
 * Locates a Chromium executable, runs it once through the shell and turns PNG pictures into raw
 * RGB pixels. The path found by findChromium is meant for runChromium, which collects the
 * browser's output in temporary files and hands their text back. A screenshot requested through
 * the flags can then go to decodePng. Without libpng, decodePng is a stub that returns false.
 */
#include "browser.h"

#include <unistd.h>

#ifdef KTS_TEST_HAVE_PNG
#include <png.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "support.h"
#include "tool_run.h"

namespace kts_test {

std::string findChromium() {
  const char* set = std::getenv("KTS_CHROMIUM");
  // An empty variable counts as unset; a nonempty one is returned without checking that it can be
  // executed.
  if (set && *set) return set;
  const char* path = std::getenv("PATH");
  const std::string dirs = path ? path : "";
  // The <= lets an empty entry at the end count too: "/a:" yields "/a", then "", which is searched
  // as the current directory.
  for (std::size_t start = 0; start <= dirs.size();) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    for (const char* name : {"chromium", "chromium-browser"}) {
      const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::string();
}

bool runChromium(const std::string& chromium, const std::string& url,
                 const std::vector<std::string>& flags, std::string& out, std::string& log) {
  const std::string profile = tempDir("chromium-profile");
  const std::string outPath = tempPath("chromium.out");
  const std::string logPath = tempPath("chromium.log");
  // Without the background-networking flags Chromium keeps reaching for a
  // network that a test machine does not have.
  // The browser's home (crash reports, dconf) is the profile folder too, so
  // that it writes nothing outside the test's directory.
  std::string command = "HOME='" + profile + "' XDG_CONFIG_HOME='" + profile +
                        "/config' XDG_CACHE_HOME='" + profile + "/cache' timeout 120 '" + chromium +
                        "' --headless --disable-gpu --disable-quic --no-first-run "
                        "--disable-background-networking --disable-component-update "
                        "--disable-sync --disable-dev-shm-usage --hide-scrollbars "
                        "--force-device-scale-factor=1 --user-data-dir='" + profile + "'";
  if (geteuid() == 0) command += " --no-sandbox";  // the sandbox refuses to run as root
  // Single quotes keep characters such as & in a URL from being interpreted by the shell.
  for (const std::string& flag : flags) command += " '" + flag + "'";
  command += " '" + url + "' >'" + outPath + "' 2>'" + logPath + "'";
  // When the 120 seconds run out, timeout exits with a nonzero status, so a hung browser is
  // reported as a failure. Both outputs are read whatever the status.
  const int status = std::system(command.c_str());
  out = readText(outPath);
  log = readText(logPath);
  std::error_code ignored;
  // With an error_code, a failed removal neither throws nor changes the result.
  std::filesystem::remove_all(profile, ignored);
  return status == 0;
}

#ifdef KTS_TEST_HAVE_PNG
bool decodePng(const std::string& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) return false;
  // Set after the header is read, which fills in the file's own format, and before PNG_IMAGE_SIZE,
  // which depends on it: 800 x 600 in RGB needs 1,440,000 bytes.
  png.format = PNG_FORMAT_RGB;
  image.width = int(png.width);
  image.height = int(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  // Row stride 0 means rows packed without padding, as Image::at assumes.
  return png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
}
#else
bool decodePng(const std::string&, Image&) { return false; }
#endif

}  // namespace kts_test
