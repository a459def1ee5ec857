// The page of `kts view`: one self-contained HTML page to browse a file's curves in: the
// chart library, the viewer's script and the data all sit inside the page,
// so that it opens from disk with no network.
//
// The data travel as JSON inside the page; each series' values as base64 of
// its little-endian bytes (float64, or float32 where the file holds 4-byte
// floats; integer series as float64). Requests are embedded whole, in file
// order, while the page stays under --max-mb; past that, a request keeps
// only the points a pixel column shows (see decimatedIndexes), and past
// that again it is left out. The page says which. Several files share one
// page and one --max-mb, taken in the order given.
#include "view/view_page.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/streams.h"
#include "common/text_format.h"
#include "view/view_assets.h"

namespace kts_tool {

namespace {


using qsn::kts::Component;
using qsn::kts::Request;
using qsn::kts::ValueType;

// Pixel columns a decimated request keeps its extremes for: about twice the
// width of a wide screen, so that a first zoom step still looks whole.
constexpr uint64_t decimationColumns = 4096;

void appendBase64(std::string& out, const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  if (i == size) return;
  const uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < size ? uint32_t(bytes[i + 1]) << 8 : 0);
  out += kDigits[v >> 18];
  out += kDigits[(v >> 12) & 63];
  out += i + 1 < size ? kDigits[(v >> 6) & 63] : '=';
  out += '=';
}

std::size_t base64Size(uint64_t bytes) { return std::size_t((bytes + 2) / 3 * 4); }

// Little-endian float64 bytes of `values`.
std::string float64Bytes(const std::vector<double>& values) {
  std::string bytes(values.size() * 8, '\0');
  for (std::size_t i = 0; i < values.size(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &values[i], 8);
    for (int b = 0; b < 8; ++b) bytes[i * 8 + b] = char(bits >> (8 * b));
  }
  return bytes;
}

// The abscissa of a request: the --x component, else one named Time, else
// none (the value index). A component without values is never taken.
const Component* abscissa(const Request& r, const std::string& x) {
  for (const Component& c : r.components) {
    if (c.count != 0 && (x.empty() ? isTimeName(c.name) : c.name == x)) return &c;
  }
  return nullptr;
}

// The indexes a decimated request keeps: in each of `decimationColumns`
// runs of indexes, the first and the last, and for every series the index
// of its lowest and of its highest finite value. Every series drawn through
// the kept indexes covers the same pixels as drawn whole.
std::vector<uint64_t> decimatedIndexes(const Request& r, uint64_t length) {
  std::vector<uint64_t> kept;
  const uint64_t run = (length + decimationColumns - 1) / decimationColumns;
  for (uint64_t start = 0; start < length; start += run) {
    const uint64_t end = std::min(length, start + run);
    kept.push_back(start);
    kept.push_back(end - 1);
    for (const Component& c : r.components) {
      uint64_t low = end, high = end;
      for (uint64_t i = start; i < std::min(end, uint64_t(c.count)); ++i) {
        const double v = c.value(i);
        if (!std::isfinite(v)) continue;
        if (low == end || v < c.value(low)) low = i;
        if (high == end || v > c.value(high)) high = i;
      }
      if (low != end) kept.push_back(low);
      if (high != end) kept.push_back(high);
    }
  }
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

// The series' values as the page holds them: whole, in the file's float
// width, or at the kept indexes (NaN past the series' end).
void appendSeriesData(std::string& out, const Component& c, const std::vector<uint64_t>* kept) {
  if (kept == nullptr && c.type == ValueType::Float32) {
    out += "\"f4\",\"data\":\"";
    appendBase64(out, c.bytes, std::size_t(c.byteSize()));
    out += '"';
    return;
  }
  std::vector<double> values;
  if (kept == nullptr) {
    values = c.values();
  } else {
    values.reserve(kept->size());
    for (uint64_t i : *kept) values.push_back(i < uint64_t(c.count) ? c.value(i) : NAN);
  }
  const std::string bytes = float64Bytes(values);
  out += "\"f8\",\"data\":\"";
  appendBase64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  out += '"';
}

uint64_t longestSeries(const Request& r) {
  uint64_t n = 0;
  for (const Component& c : r.components) n = std::max(n, uint64_t(c.count));
  return n;
}

// What a request costs in the page, whole.
uint64_t wholeSize(const Request& r) {
  uint64_t size = 0;
  for (const Component& c : r.components) {
    const uint64_t width = c.type == ValueType::Float32 ? 4 : 8;
    size += base64Size(uint64_t(c.count) * width) + 64 + c.name.size();
  }
  return size;
}

enum class Fit { Whole, Decimated, LeftOut };

struct PageBudget {
  uint64_t left;
  uint64_t decimated = 0;
  uint64_t leftOut = 0;
};

// Appends a request as {"name":..,"x":I,"index":..,"series":[..]}: "x" the
// abscissa's place in "series" (-1: the value index), "index" the kept
// indexes of a decimated request (absent when whole).
void appendRequest(std::string& out, const Request& r, const std::string& x,
                   PageBudget& budget) {
  const Component* xs = abscissa(r, x);
  std::vector<uint64_t> kept;
  Fit fit = Fit::Whole;
  if (wholeSize(r) > budget.left) {
    kept = decimatedIndexes(r, longestSeries(r));
    const uint64_t size = (r.components.size() + 1) * (base64Size(kept.size() * 8) + 64);
    fit = size > budget.left ? Fit::LeftOut : Fit::Decimated;
    if (fit == Fit::Decimated) budget.left -= size;
  } else {
    budget.left -= wholeSize(r);
  }
  out += "{\"name\":";
  appendJsonString(out, r.name);
  out += ",\"x\":";
  out += std::to_string(xs ? long(xs - r.components.data()) : -1L);
  if (fit == Fit::LeftOut) {
    ++budget.leftOut;
    out += ",\"leftOut\":true,\"series\":[]}";
    return;
  }
  if (fit == Fit::Decimated) {
    ++budget.decimated;
    const std::vector<double> index(kept.begin(), kept.end());
    const std::string bytes = float64Bytes(index);
    out += ",\"index\":\"";
    appendBase64(out, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    out += '"';
  }
  out += ",\"series\":[";
  for (const Component& c : r.components) {
    if (&c != r.components.data()) out += ',';
    out += "{\"name\":";
    appendJsonString(out, c.name);
    out += ",\"n\":" + std::to_string(c.count) + ",\"type\":";
    appendSeriesData(out, c, fit == Fit::Decimated ? &kept : nullptr);
    out += '}';
  }
  out += "]}";
}

// One file of the page's data: {"file":..,"subcases":[{"name":..,
// "datatypes":[{"name":..,"requests":[..]}]}]}, of the selected tables.
void appendFileData(std::string& out, const std::vector<Table>& tables, const std::string& x,
                    const std::string& fileName, PageBudget& budget) {
  out += "{\"file\":";
  appendJsonString(out, fileName);
  out += ",\"subcases\":[";
  const Table* previous = nullptr;
  for (const Table& t : tables) {
    const bool newSubcase = previous == nullptr || previous->subcase != t.subcase;
    const bool newDatatype = newSubcase || previous->datatype != t.datatype;
    if (previous != nullptr) out += newDatatype ? (newSubcase ? "]}]}," : "]},") : ",";
    if (newSubcase) {
      out += "{\"name\":";
      appendJsonString(out, t.subcase->listed ? std::string(t.subcase->name)
                                              : subcaseLabel(*t.subcase));
      out += ",\"datatypes\":[";
    }
    if (newDatatype) {
      out += "{\"name\":";
      appendJsonString(out, t.datatype->name);
      out += ",\"requests\":[";
    }
    appendRequest(out, *t.request, x, budget);
    previous = &t;
  }
  if (previous != nullptr) out += "]}]}";
  out += "]}";
}


}  // namespace

// The page's data: {"files":[..],"decimated":N,"leftOut":N}.
std::string pageData(const std::vector<ViewedFile>& files, const std::string& x, double maxMb) {
  PageBudget budget{uint64_t(maxMb * 1024 * 1024)};
  std::string out = "{\"files\":[";
  for (const ViewedFile& f : files) {
    if (&f != files.data()) out += ',';
    appendFileData(out, f.tables, x, f.name, budget);
  }
  out += "],\"decimated\":" + std::to_string(budget.decimated) +
         ",\"leftOut\":" + std::to_string(budget.leftOut) + "}";
  return out;
}

namespace {

// `text` inside a <script> element: "</" could end it, "<!--" open a comment.
std::string scriptSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool opens = text[i] == '<' && i + 1 < text.size() &&
                       (text[i + 1] == '/' || text[i + 1] == '!');
    if (opens) {
      out += "\\u003C";  // only inside JSON strings, where it reads back as '<'
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string htmlText(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string page(const std::string& data, const std::string& title) {
  std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  out += "<title>" + htmlText(title) + " \xE2\x80\x94 kts view</title>\n";
  out += "<!--\n";
  out += viewAssets::uplotLicense;  // the chart library's terms, with its code
  out += "-->\n<style>\n";
  out += viewAssets::uplotCss;
  out += "\n</style>\n<style>\n";
  out += viewAssets::viewerCss;
  out += "\n</style>\n</head>\n<body>\n";
  out += viewAssets::viewerHtml;
  out += "\n<script id=\"kts-data\" type=\"application/json\">";
  out += scriptSafe(data);
  out += "</script>\n<script>\n";
  out += viewAssets::uplotJs;
  out += "\n</script>\n<script>\n";
  out += viewAssets::viewerJs;
  out += "\n</script>\n</body>\n</html>\n";
  return out;
}

}  // namespace kts_tool
