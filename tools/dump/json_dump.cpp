// `kts dump --json`: the file as one JSON object, written as it is read so
// that a large file never stands in memory as a document:
//   {"version": "10.01", "subcases": [{"name": "Load", "offset": 124,
//    "datatypes": [{"name": "Displacement", "requests": [{"name": "Node 1",
//    "components": [{"name": "X", "count": 2, "elementSize": 8, "float": 1,
//    "values": [1.0, 2.0]}]}]}]}]}
// A subcase never written has "offset": null and no datatypes; a damaged one
// (skipped) has "damaged": true and no datatypes. "unlisted_subcases" holds
// the subcases written after the listed ones, each like an entry of
// "subcases" without "name". A file of 0 bytes has "version": null.
#include "kts_io/Reader.h"
#include "dump/json_dump.h"
#include "common/streams.h"
#include "common/text_format.h"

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

void appendSubcase(BufferedOut& out, const qsn::kts::Subcase& s, bool values,
                   const TableFilter& filter) {
  std::string& text = out.text();
  if (s.listed) {
    text += "{\"name\": ";
    appendJsonString(text, s.name);
    text += ", \"offset\": ";
  } else {
    text += "{\"offset\": ";
  }
  text += s.written ? std::to_string(s.offset) : "null";
  if (s.damaged) text += ", \"damaged\": true";
  text += ", \"datatypes\": [";
  const char* datatypeSep = "";
  for (const qsn::kts::Datatype& d : s.datatypes) {
    if (!keepsDatatype(filter, d.name)) continue;
    text += datatypeSep;
    datatypeSep = ", ";
    text += "{\"name\": ";
    appendJsonString(text, d.name);
    text += ", \"requests\": [";
    const char* requestSep = "";
    for (const qsn::kts::Request& r : d.requests) {
      if (!keepsRequest(filter, r.name)) continue;
      text += requestSep;
      requestSep = ", ";
      text += "{\"name\": ";
      appendJsonString(text, r.name);
      text += ", \"components\": [";
      const char* componentSep = "";
      for (const Component& c : r.components) {
        if (!keepsComponent(filter, c.name)) continue;
        text += componentSep;
        componentSep = ", ";
        appendComponent(out, c, values);
        out.maybeFlush();
      }
      text += "]}";
    }
    text += "]}";
  }
  text += "]}";
}

}  // namespace

void writeJsonDump(const qsn::kts::Reader& reader, bool values, const TableFilter& filter,
                   std::FILE* stream) {
  BufferedOut out(stream);
  std::string& text = out.text();
  text += "{\"version\": ";
  if (reader.fileSize() == 0) {
    text += "null";
  } else {
    appendJsonString(text, reader.version());
  }
  for (const bool listed : {true, false}) {
    out.text() += listed ? ", \"subcases\": [" : "], \"unlisted_subcases\": [";
    const char* separator = "";
    for (const qsn::kts::Subcase& s : listed ? reader.subcases() : reader.unlistedSubcases()) {
      if (!keepsSubcase(reader, filter, s)) continue;
      out.text() += separator;
      separator = ", ";
      appendSubcase(out, s, values, filter);
    }
  }
  out.text() += "]}\n";
}

}  // namespace kts_tool
