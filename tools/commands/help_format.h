// The tool's help text, wrapped to 80 columns: option rows continue under
// their description column, paragraphs of footers at the left margin.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kts_tool {

constexpr std::size_t kHelpWidth = 80;

// Breaks every line of `text` longer than `width` at blanks. A line that
// starts with a blank (an option or command row) continues at `column`
// when its description starts there, else under its own indentation.
std::string wrapHelp(const std::string& text, std::size_t width, std::size_t column);

class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
};

}  // namespace kts_tool
