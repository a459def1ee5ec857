// `kts dump`: the header, then every written subcase as an indented tree.
//
//   file demo.kts
//   version 10.01
//   subcases 2
//     0 "Free vibration" at offset 138
//     1 "Step load" at offset 20474
//
//   subcase 0 "Free vibration"
//     datatype "Displacement" (3 requests, 4 components)
//       request "Node 1"
//         component "Time": 201 values (float64): 0.0, 0.01, 0.02, 0.03, 0.04, ...
#include "kts_io/Reader.h"
#include "commands.h"
#include "text_format.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;

constexpr uint64_t firstValues = 5;
constexpr uint64_t valuesPerLine = 8;

// Zero takes the plural, as in "0 values"; exactly 1 gives `one`.
void appendCount(std::string& out, uint64_t n, const char* one, const char* many) {
  out += std::to_string(n);
  out += ' ';
  out += n == 1 ? one : many;
}

// Each path ends the line with a newline. With `all` false the values stay on the component's own
// line as a short preview; with `all` true they follow in indented rows.
void appendComponent(std::string& out, const Component& c, bool all) {
  out += "      component ";
  appendJsonString(out, c.name);
  out += ": ";
  appendCount(out, uint64_t(c.count), "value", "values");
  out += " (";
  out += qsn::kts::valueTypeName(c.type);
  out += ')';
  const uint64_t n = uint64_t(c.count);
  // An empty component returns before the colon is added, so its line ends at the type: "0 values
  // (float64)".
  if (n == 0) {
    out += '\n';
    return;
  }
  out += ':';
  if (!all) {
    for (uint64_t i = 0; i < n && i < firstValues; ++i) {
      out += i == 0 ? " " : ", ";
      appendValue(out, c, i, false);
    }
    // The ellipsis marks values held back: 5 values end in a plain newline, 6 print five and then
    // ", ...".
    out += n > firstValues ? ", ...\n" : "\n";
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // Breaks come before indexes 0, 8, 16 and so on, so 20 values make rows of 8, 8 and 4, with
    // the comma left at a row's end.
    out += i % valuesPerLine == 0 ? "\n        " : " ";
    appendValue(out, c, i, false);
    if (i + 1 < n) out += ',';
  }
  out += '\n';
}

void appendHeader(std::string& out, const qsn::kts::Reader& reader, const std::string& path) {
  out += "file " + path + "\n";
  out += "version ";
  out += reader.version();
  out += "\nsubcases " + std::to_string(reader.subcases().size()) + "\n";
  std::size_t k = 0;
  for (const qsn::kts::Subcase& s : reader.subcases()) {
    out += "  " + std::to_string(k++) + " ";
    appendJsonString(out, s.name);
    out += s.written ? " at offset " + std::to_string(s.offset) + "\n" : ": never written\n";
  }
}

}  // namespace

void writeTextDump(const qsn::kts::Reader& reader, const std::string& path, bool values,
                   std::FILE* stream) {
  BufferedOut out(stream);
  std::string& text = out.text();
  appendHeader(text, reader, path);
  std::size_t k = 0;
  for (const qsn::kts::Subcase& s : reader.subcases()) {
    // Taken before the skip below, so an unwritten subcase still uses up its number. If subcase 0
    // was never written, the first tree is headed "subcase 1", as in the header's list.
    const std::size_t index = k++;
    if (!s.written) continue;
    text += "\nsubcase " + std::to_string(index) + " ";
    appendJsonString(text, s.name);
    text += s.datatypes.empty() ? ": no datatypes\n" : "\n";
    for (const qsn::kts::Datatype& d : s.datatypes) {
      text += "  datatype ";
      appendJsonString(text, d.name);
      text += " (";
      appendCount(text, d.requests.size(), "request", "requests");
      text += ", ";
      appendCount(text, uint64_t(d.componentCount), "component", "components");
      text += ")\n";
      for (const qsn::kts::Request& r : d.requests) {
        text += "    request ";
        appendJsonString(text, r.name);
        text += '\n';
        for (const Component& c : r.components) {
          appendComponent(text, c, values);
          // Reached between components, so one component's text is built whole in the buffer
          // first, however many values it has.
          out.maybeFlush();
        }
      }
    }
  }
}

}  // namespace kts_tool
