// The report of `kts diff`. As text:
//
//   only in A: subcase "Unload"
//   only in B: component "Load" / "Displacement" / "Node 1" / "Z"
//   only in A: subcase unlisted #0                 (after the header's table)
//   length: "Load" / "Displacement" / "Node 1" / "X": 3 values in A, 4 in B
//   values: "Load" / "Stress" / "Element 7" / "Sxx": 2 of 40 differ, largest
//           absolute difference 0.5, relative 0.25          (one line)
//     at 3: 1.5 in A, 2.0 in B
//   differ: 3 differences (2 subcases, 17 series, 1200 values compared)
//
// As JSON, the same in one object (non-finite numbers quoted as "nan",
// "inf", "-inf"; names as JSON strings, invalid UTF-8 escaped byte by byte):
//
//   {"a": "A.kts", "b": "B.kts", "same": false,
//    "compared": {"subcases": 2, "series": 17, "values": 1200},
//    "differences": [
//     {"kind": "onlyInA", "level": "subcase", "path": ["Unload"]},
//     {"kind": "length", "path": [...], "a": 3, "b": 4},
//     {"kind": "values", "path": [...], "differing": 2, "compared": 40,
//      "largestAbsolute": 0.5, "largestRelative": 0.25,
//      "first": [{"index": 3, "a": 1.5, "b": 2.0}]}]}
//
// A path matched by position carries "subcaseIndex"; an unlisted subcase's
// path begins with "" and the entry carries "unlisted": true and its index.
#include "compare/diff_report.h"

#include <cmath>

#include "common/streams.h"
#include "common/text_format.h"

namespace kts_tool {

namespace {

using qsn::kts::ValueType;

const char* const levelNames[] = {"subcase", "datatype", "request", "component"};

const char* kindName(DiffKind kind) {
  switch (kind) {
    case DiffKind::OnlyInA: return "onlyInA";
    case DiffKind::OnlyInB: return "onlyInB";
    case DiffKind::NotWrittenInA: return "notWrittenInA";
    case DiffKind::NotWrittenInB: return "notWrittenInB";
    case DiffKind::Type: return "type";
    case DiffKind::Length: return "length";
    case DiffKind::Values: return "values";
  }
  return "?";
}

bool isInteger(ValueType type) {
  return type != ValueType::Float64 && type != ValueType::Float32;
}

// A value as its series' type shows it: integers without a fraction.
void appendTyped(std::string& out, double v, ValueType type, bool json) {
  if (isInteger(type)) {
    out += std::to_string(int64_t(v));
    return;
  }
  const bool quote = json && !std::isfinite(v);
  if (quote) out += '"';
  appendNumber(out, v);
  if (quote) out += '"';
}

void appendJsonNumber(std::string& out, double v) {
  appendTyped(out, v, ValueType::Float64, true);
}

std::string counted(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

void appendTextPath(std::string& out, const DiffPath& path) {
  if (path.unlisted) {
    out += "unlisted #" + std::to_string(path.position);
  } else {
    if (path.position != DiffPath::none) out += "#" + std::to_string(path.position) + " ";
    out += quoted(path.names[0]);
  }
  for (int i = 1; i < path.depth; ++i) out += " / " + quoted(path.names[i]);
}

void appendTextValues(std::string& out, const Difference& d) {
  const SeriesComparison& v = d.values;
  out += ": " + std::to_string(v.differing) + " of " + std::to_string(v.compared) +
         " differ, largest absolute difference ";
  appendNumber(out, v.largestAbsolute);
  out += ", relative ";
  appendNumber(out, v.largestRelative);
  out += '\n';
  for (const ValueMismatch& m : v.first) {
    out += "  at " + std::to_string(m.index) + ": ";
    appendTyped(out, m.a, d.typeA, false);
    out += " in A, ";
    appendTyped(out, m.b, d.typeB, false);
    out += " in B\n";
  }
  if (v.differing > v.first.size()) {
    out += "  and " + std::to_string(v.differing - v.first.size()) + " more\n";
  }
}

void appendTextLine(std::string& out, const Difference& d) {
  const char* const level = levelNames[d.path.depth - 1];
  switch (d.kind) {
    case DiffKind::OnlyInA:
    case DiffKind::OnlyInB:
      out += d.kind == DiffKind::OnlyInA ? "only in A: " : "only in B: ";
      out += std::string(level) + " ";
      break;
    case DiffKind::NotWrittenInA:
    case DiffKind::NotWrittenInB:
      out += d.kind == DiffKind::NotWrittenInA ? "not written in A: " : "not written in B: ";
      out += std::string(level) + " ";
      break;
    case DiffKind::Type: out += "type: "; break;
    case DiffKind::Length: out += "length: "; break;
    case DiffKind::Values: out += "values: "; break;
  }
  appendTextPath(out, d.path);
  if (d.kind == DiffKind::Type) {
    out += std::string(": ") + qsn::kts::valueTypeName(d.typeA) + " in A, " +
           qsn::kts::valueTypeName(d.typeB) + " in B";
  } else if (d.kind == DiffKind::Length) {
    out += ": " + counted(uint64_t(d.countA), "value", "values") + " in A, " +
           std::to_string(d.countB) + " in B";
  } else if (d.kind == DiffKind::Values) {
    appendTextValues(out, d);
    return;
  }
  out += '\n';
}

std::string comparedText(const DiffReport& r) {
  return counted(r.subcases, "subcase", "subcases") + ", " + std::to_string(r.series) +
         " series, " + counted(r.values, "value", "values") + " compared";
}

void appendJsonPath(std::string& out, const DiffPath& path) {
  out += "\"path\": [";
  for (int i = 0; i < path.depth; ++i) {
    if (i != 0) out += ", ";
    appendJsonString(out, path.names[i]);
  }
  out += ']';
  if (path.unlisted) out += ", \"unlisted\": true";
  if (path.position != DiffPath::none) {
    out += ", \"subcaseIndex\": " + std::to_string(path.position);
  }
}

void appendJsonValues(std::string& out, const Difference& d) {
  const SeriesComparison& v = d.values;
  out += ", \"differing\": " + std::to_string(v.differing);
  out += ", \"compared\": " + std::to_string(v.compared);
  out += ", \"largestAbsolute\": ";
  appendJsonNumber(out, v.largestAbsolute);
  out += ", \"largestRelative\": ";
  appendJsonNumber(out, v.largestRelative);
  out += ", \"first\": [";
  for (std::size_t i = 0; i < v.first.size(); ++i) {
    const ValueMismatch& m = v.first[i];
    out += i == 0 ? "{\"index\": " : ", {\"index\": ";
    out += std::to_string(m.index) + ", \"a\": ";
    appendTyped(out, m.a, d.typeA, true);
    out += ", \"b\": ";
    appendTyped(out, m.b, d.typeB, true);
    out += '}';
  }
  out += ']';
}

void appendJsonDifference(std::string& out, const Difference& d) {
  out += std::string("{\"kind\": \"") + kindName(d.kind) + "\"";
  if (d.kind == DiffKind::OnlyInA || d.kind == DiffKind::OnlyInB) {
    out += std::string(", \"level\": \"") + levelNames[d.path.depth - 1] + "\"";
  }
  out += ", ";
  appendJsonPath(out, d.path);
  if (d.kind == DiffKind::Type) {
    out += std::string(", \"a\": \"") + qsn::kts::valueTypeName(d.typeA) + "\", \"b\": \"" +
           qsn::kts::valueTypeName(d.typeB) + "\"";
  } else if (d.kind == DiffKind::Length) {
    out += ", \"a\": " + std::to_string(d.countA) + ", \"b\": " + std::to_string(d.countB);
  } else if (d.kind == DiffKind::Values) {
    appendJsonValues(out, d);
  }
  out += '}';
}

}  // namespace

void writeTextReport(const DiffReport& report, std::FILE* stream) {
  BufferedOut out(stream);
  for (const Difference& d : report.differences) {
    appendTextLine(out.text(), d);
    out.maybeFlush();
  }
  if (report.same()) {
    out.text() += "same: " + comparedText(report) + "\n";
  } else {
    out.text() += "differ: " +
                  counted(report.differences.size(), "difference", "differences") + " (" +
                  comparedText(report) + ")\n";
  }
}

void writeJsonReport(const DiffReport& report, const std::string& pathA, const std::string& pathB,
                     std::FILE* stream) {
  BufferedOut out(stream);
  std::string& text = out.text();
  text += "{\"a\": ";
  appendJsonString(text, pathA);
  text += ", \"b\": ";
  appendJsonString(text, pathB);
  text += report.same() ? ", \"same\": true" : ", \"same\": false";
  text += ", \"compared\": {\"subcases\": " + std::to_string(report.subcases) +
          ", \"series\": " + std::to_string(report.series) +
          ", \"values\": " + std::to_string(report.values) + "}";
  text += ", \"differences\": [";
  for (std::size_t i = 0; i < report.differences.size(); ++i) {
    if (i != 0) out.text() += ", ";
    appendJsonDifference(out.text(), report.differences[i]);
    out.maybeFlush();
  }
  out.text() += "]}\n";
}

}  // namespace kts_tool
