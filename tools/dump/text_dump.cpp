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
//
// Unlisted subcases (written after the listed ones) are listed after the
// header's table and shown after the listed subcases; a damaged subcase is
// marked in the table and not shown.
#include "kts_io/Reader.h"
#include "dump/text_dump.h"
#include "common/streams.h"
#include "common/text_format.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;

constexpr uint64_t firstValues = 5;
constexpr uint64_t valuesPerLine = 8;

// Writes a number with its noun. Only 1 takes the singular, so 0 gives "0 values".
void appendCount(std::string& out, uint64_t n, const char* one, const char* many) {
  out += std::to_string(n);
  out += ' ';
  out += n == 1 ? one : many;
}

void appendComponent(std::string& out, const Component& c, bool all) {
  out += "      component ";
  appendJsonString(out, c.name);
  out += ": ";
  appendCount(out, uint64_t(c.count), "value", "values");
  out += " (";
  out += qsn::kts::valueTypeName(c.type);
  out += ')';
  const uint64_t n = uint64_t(c.count);
  // Returns before the colon that would announce values, so an empty component ends after its
  // type.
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
    // The dots appear only when something was left out: 5 values are printed in full, 6 as the
    // first five and ", ...".
    out += n > firstValues ? ", ...\n" : "\n";
    return;
  }
  for (uint64_t i = 0; i < n; ++i) {
    // The comma follows a value, while the line break or blank comes before the next one, so no
    // line ends in a blank. With 10 values, i = 0 and i = 8 start new lines: eight values, then
    // two.
    out += i % valuesPerLine == 0 ? "\n        " : " ";
    appendValue(out, c, i, false);
    if (i + 1 < n) out += ',';
  }
  out += '\n';
}

void appendHeader(std::string& out, const qsn::kts::Reader& reader, const std::string& path) {
  out += "file " + path + "\n";
  // A file of 0 bytes has no version or subcase table to show, so its header ends here.
  if (reader.fileSize() == 0) {
    out += "empty: no header, no subcase was written\nsubcases 0\n";
    return;
  }
  out += "version ";
  out += reader.version();
  out += "\nsubcases " + std::to_string(reader.subcases().size()) + "\n";
  for (const qsn::kts::Subcase& s : reader.subcases()) {
    out += "  " + std::to_string(s.index) + " ";
    appendJsonString(out, s.name);
    if (!s.written) {
      out += ": never written\n";
    } else {
      out += " at offset " + std::to_string(s.offset) + (s.damaged ? ": damaged, skipped\n" : "\n");
    }
  }
  const auto& unlisted = reader.unlistedSubcases();
  if (unlisted.empty()) return;
  out += "unlisted subcases " + std::to_string(unlisted.size()) +
         " (written after the listed ones, not in the header's subcase table)\n";
  for (const qsn::kts::Subcase& s : unlisted) {
    out += "  " + std::to_string(s.index) + " at offset " + std::to_string(s.offset) + "\n";
  }
}

void appendSubcase(BufferedOut& out, const qsn::kts::Subcase& s, bool values,
                   const TableFilter& filter) {
  std::string& text = out.text();
  text += "\n";
  if (s.listed) {
    text += "subcase " + std::to_string(s.index) + " ";
    appendJsonString(text, s.name);
  } else {
    text += "unlisted subcase " + std::to_string(s.index) + " at offset " +
            std::to_string(s.offset) + " (not in the header's subcase table)";
  }
  // This test and the request count below look at what the file holds, before the filter. A
  // datatype with 3 requests of which one is kept still reads "3 requests", and a subcase whose
  // datatypes are all filtered out shows its title line only.
  text += s.datatypes.empty() ? ": no datatypes\n" : "\n";
  for (const qsn::kts::Datatype& d : s.datatypes) {
    if (!keepsDatatype(filter, d.name)) continue;
    text += "  datatype ";
    appendJsonString(text, d.name);
    text += " (";
    appendCount(text, d.requests.size(), "request", "requests");
    text += ", ";
    appendCount(text, uint64_t(d.componentCount), "component", "components");
    text += ")\n";
    for (const qsn::kts::Request& r : d.requests) {
      if (!keepsRequest(filter, r.name)) continue;
      text += "    request ";
      appendJsonString(text, r.name);
      text += '\n';
      for (const Component& c : r.components) {
        if (!keepsComponent(filter, c.name)) continue;
        appendComponent(text, c, values);
        // The buffer can be flushed only between components, so with every value shown it must
        // hold the whole text of the largest one.
        out.maybeFlush();
      }
    }
  }
}

}  // namespace

void writeTextDump(const qsn::kts::Reader& reader, const std::string& path, bool values,
                   const TableFilter& filter, std::FILE* stream) {
  BufferedOut out(stream);
  appendHeader(out.text(), reader, path);
  // Which subcases appear is settled by selectSubcases alone; appendSubcase applies the filter
  // from the datatypes down. The header, already in the buffer by now, takes no filter.
  for (const qsn::kts::Subcase* s : selectSubcases(reader, filter)) {
    appendSubcase(out, *s, values, filter);
  }
}

}  // namespace kts_tool
