// `kts dump --json`: the file as one JSON object, written as it is read so
// that a large file never stands in memory as a document:
//   {"version": "10.01", "subcases": [{"name": "Load", "offset": 124,
//    "datatypes": [{"name": "Displacement", "requests": [{"name": "Node 1",
//    "components": [{"name": "X", "count": 2, "elementSize": 8, "float": 1,
//    "values": [1.0, 2.0]}]}]}]}]}
// A subcase never written has "offset": null and no datatypes.
#include "kts_io/Reader.h"
#include "commands.h"
#include "text_format.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;

void appendComponent(BufferedOut& out, const Component& c, bool values) {
  std::string& text = out.text();
  text += "{\"name\": ";
  appendJsonString(text, c.name);
  text += ", \"count\": " + std::to_string(c.count);
  text += ", \"elementSize\": " + std::to_string(c.elementSize);
  text += ", \"float\": " + std::to_string(c.floatFlag);
  if (values) {
    text += ", \"values\": [";
    for (uint64_t i = 0; i < uint64_t(c.count); ++i) {
      if (i != 0) text += ", ";
      appendValue(text, c, i, true);
      out.maybeFlush();
    }
    text += ']';
  }
  text += '}';
}

void appendSubcase(BufferedOut& out, const qsn::kts::Subcase& s, bool values) {
  std::string& text = out.text();
  text += "{\"name\": ";
  appendJsonString(text, s.name);
  text += ", \"offset\": ";
  text += s.written ? std::to_string(s.offset) : "null";
  text += ", \"datatypes\": [";
  for (std::size_t d = 0; d < s.datatypes.size(); ++d) {
    text += d == 0 ? "{\"name\": " : ", {\"name\": ";
    appendJsonString(text, s.datatypes[d].name);
    text += ", \"requests\": [";
    const auto& requests = s.datatypes[d].requests;
    for (std::size_t r = 0; r < requests.size(); ++r) {
      text += r == 0 ? "{\"name\": " : ", {\"name\": ";
      appendJsonString(text, requests[r].name);
      text += ", \"components\": [";
      const auto& components = requests[r].components;
      for (std::size_t k = 0; k < components.size(); ++k) {
        if (k != 0) text += ", ";
        appendComponent(out, components[k], values);
        out.maybeFlush();
      }
      text += "]}";
    }
    text += "]}";
  }
  text += "]}";
}

}  // namespace

void writeJsonDump(const qsn::kts::Reader& reader, bool values, std::FILE* stream) {
  BufferedOut out(stream);
  std::string& text = out.text();
  text += "{\"version\": ";
  appendJsonString(text, reader.version());
  text += ", \"subcases\": [";
  const auto& subcases = reader.subcases();
  for (std::size_t k = 0; k < subcases.size(); ++k) {
    if (k != 0) out.text() += ", ";
    appendSubcase(out, subcases[k], values);
  }
  out.text() += "]}\n";
}

}  // namespace kts_tool
