/*
 * Lets CLI11 build the help text, then breaks its long lines. The text is cut at its line ends and
 * each line is wrapped separately, with the continuation indent chosen from that line's own
 * layout.
 */
#include "commands/help_format.h"

namespace kts_tool {

namespace {

std::size_t indentOf(const std::string& line) {
  const std::size_t first = line.find_first_not_of(' ');
  return first == std::string::npos ? 0 : first;
}

void wrapLine(std::string line, std::size_t width, std::size_t column, std::string& out) {
  // An option row: "  --name TEXT" padded to `column`, then its description.
  const bool row = line.size() > column && line[0] == ' ' && line[column - 1] == ' ' &&
                   line[column] != ' ';
  const std::size_t indent = row ? column : indentOf(line);
  while (line.size() > width) {
    // A blank at index `width` itself still counts, so a line may fill the width exactly. A blank
    // inside the indentation would cut off no text, so the first blank beyond the width is used
    // instead.
    std::size_t cut = line.rfind(' ', width);
    if (cut == std::string::npos || cut <= indent) cut = line.find(' ', width);
    if (cut == std::string::npos) break;  // one word longer than the line
    out.append(line, 0, line.find_last_not_of(' ', cut) + 1);
    out += '\n';
    const std::size_t next = line.find_first_not_of(' ', cut);
    if (next == std::string::npos) return;
    line = std::string(indent, ' ') + line.substr(next);
  }
  out += line;
  out += '\n';
}

}  // namespace

std::string wrapHelp(const std::string& text, std::size_t width, std::size_t column) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    wrapLine(text.substr(at, end - at), width, column, out);
    at = end + 1;
  }
  // wrapLine ends each line with a line end; this removes the one the text did not have.
  if (!text.empty() && text.back() != '\n') out.pop_back();
  return out;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  return wrapHelp(CLI::Formatter::make_help(app, std::move(name), mode), kHelpWidth,
                  get_column_width());
}

}  // namespace kts_tool
