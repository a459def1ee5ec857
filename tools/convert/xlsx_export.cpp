// A KTS file as an Excel workbook, written with libxlsxwriter in its constant-memory mode (each row goes to a temporary
// file once complete), so that memory stays bounded whatever the file's
// size:
//
//   Contents            a row per sheet: its name, subcase, datatype
//   Load.Displacement   a sheet per subcase and datatype:
//     row 1             the request of each column
//     row 2             the component of each column
//     rows 3...         the values, a column per series
//
// Excel's limits are checked before anything is written and refused, never
// cut: 1,048,576 rows (two hold names) and 16,384 columns. Excel holds no
// NaN or infinity and no number beyond its largest, 9.99999999999999E+307
// (a larger one reads back as infinity); those cells stay empty. Numbers
// are written with 16 significant digits (libxlsxwriter's "%.16G").
#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "kts_io/Reader.h"
#include "convert/case_fold.h"
#include "convert/xlsx_export.h"
#include "convert/xlsx_verify.h"
#include "common/file_system.h"
#include "common/streams.h"
#include "common/utf8.h"

namespace kts_tool {

namespace {

using qsn::kts::Component;
using qsn::kts::Subcase;

constexpr uint64_t kMaxRows = 1048576;
constexpr uint64_t kNameRows = 2;
constexpr uint64_t kMaxValues = kMaxRows - kNameRows;  // 1,048,574
constexpr uint64_t kMaxColumns = 16384;
constexpr double kMaxNumber = 9.99999999999999E+307;
constexpr std::size_t kMaxSheetName = 31;  // UTF-16 code units, as Excel counts
// Cells past which a sheet's XML may pass 4 GiB (a cell takes up to about
// 50 bytes): the workbook then needs ZIP64, which every current reader
// takes but which is left off for smaller ones.
constexpr uint64_t kZip64Cells = 60000000;

// Text as the workbook's XML needs it: valid UTF-8 stays; a byte that
// starts no UTF-8 sequence stands for the character of that code (Latin-1).
std::string xmlText(std::string_view name) {
  std::string out;
  forEachUtf8(
      name, [&](unsigned char c) { out += char(c); }, [&](std::string_view s) { out += s; },
      [&](unsigned char c) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
      });
  return out;
}

// Code point of the UTF-8 sequence `s`.
uint32_t codePoint(std::string_view s) {
  const auto b = [&](std::size_t i) { return uint32_t(uint8_t(s[i])); };
  if (s.size() == 1) return b(0);
  if (s.size() == 2) return (b(0) & 0x1F) << 6 | (b(1) & 0x3F);
  if (s.size() == 3) return (b(0) & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
  return (b(0) & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
}

// A sheet name's key for Excel's comparison without regard to case: each
// character case-folded (Unicode's simple folding), as a code point number.
std::string caseKey(std::string_view name) {
  std::string out;
  forEachUtf8(
      name, [&](unsigned char c) { out += std::to_string(foldCase(c)) + ";"; },
      [&](std::string_view s) { out += std::to_string(foldCase(codePoint(s))) + ";"; },
      [&](unsigned char c) { out += std::to_string(c) + ";"; });
  return out;
}

// Excel's sheet names: none of [ ] : * ? / \ (each becomes '_', as do
// control characters, which XML cannot hold), no apostrophe at either end,
// at most 31 characters (counted as Excel does, in UTF-16 code units).
// `name` is valid UTF-8.
std::string sheetNameBase(std::string_view name, std::size_t limit) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t i = 0; i < name.size();) {
    const Utf8Char ch = utf8At(name, i);
    const std::size_t width = ch.size == 4 ? 2 : 1;
    if (units + width > limit) break;
    const char c = name[i];
    if (ch.size == 1 && (std::strchr("[]:*?/\\", c) != nullptr || uint8_t(c) < 0x20)) {
      out += '_';
    } else {
      out.append(name.data() + i, ch.size);
    }
    units += width;
    i += ch.size;
  }
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  return out.empty() ? "_" : out;
}

// The sheet names given so far: a name met again (without regard to case)
// is cut and gets " (2)", " (3)", ... whichever is free first.
class SheetNames {
 public:
  SheetNames() {
    taken_.insert(caseKey("Contents"));
    taken_.insert(caseKey("History"));  // Excel keeps this name for itself
  }
  std::string claim(std::string_view name) {
    std::string sheet = sheetNameBase(name, kMaxSheetName);
    for (int k = 2; !taken_.insert(caseKey(sheet)).second; ++k) {
      const std::string suffix = " (" + std::to_string(k) + ")";
      sheet = sheetNameBase(name, kMaxSheetName - suffix.size()) + suffix;
    }
    return sheet;
  }

 private:
  std::set<std::string> taken_;
};

std::string subcaseText(const Subcase& s) {
  return s.listed ? xmlText(s.name) : "unlisted " + std::to_string(s.index + 1);
}

struct Column {
  const qsn::kts::Request* request;
  const Component* component;
};

// One sheet: the series of a subcase's datatype that the filter keeps.
struct Sheet {
  const Subcase* subcase;
  const qsn::kts::Datatype* datatype;
  std::vector<Column> columns;
  uint64_t rows = 0;  // of values
};

std::vector<Sheet> sheetsOf(const std::vector<Table>& tables, const TableFilter& filter) {
  std::vector<Sheet> sheets;
  for (const Table& t : tables) {
    if (sheets.empty() || sheets.back().subcase != t.subcase ||
        sheets.back().datatype != t.datatype) {
      sheets.push_back({t.subcase, t.datatype, {}, 0});
    }
    for (const Component& c : t.request->components) {
      if (!keepsComponent(filter, c.name)) continue;
      sheets.back().columns.push_back({t.request, &c});
      sheets.back().rows = std::max(sheets.back().rows, uint64_t(c.count));
    }
  }
  sheets.erase(std::remove_if(sheets.begin(), sheets.end(),
                              [](const Sheet& s) { return s.columns.empty(); }),
               sheets.end());
  return sheets;
}

std::string seriesLabel(const Sheet& sheet, const Column& column) {
  return subcaseLabel(*sheet.subcase) + " datatype " + kts_tool::quoted(sheet.datatype->name) +
         " request " + kts_tool::quoted(column.request->name) + " component " +
         kts_tool::quoted(column.component->name);
}

// The first of Excel's limits the sheets pass, as a message; empty when
// they keep within all.
std::string overLimits(const std::vector<Sheet>& sheets) {
  for (const Sheet& sheet : sheets) {
    if (sheet.columns.size() > kMaxColumns) {
      return subcaseLabel(*sheet.subcase) + " datatype " + kts_tool::quoted(sheet.datatype->name) +
             ": " + std::to_string(sheet.columns.size()) +
             " series, more than the 16,384 columns of an Excel sheet";
    }
    for (const Column& column : sheet.columns) {
      if (uint64_t(column.component->count) > kMaxValues) {
        return seriesLabel(sheet, column) + ": " + std::to_string(column.component->count) +
               " values, more than the 1,048,574 an Excel column holds below its two rows "
               "of names";
      }
    }
  }
  return "";
}

class XlsxExport {
 public:
  explicit XlsxExport(const std::vector<Sheet>& sheets) : sheets_(sheets) {}

  bool write(const std::string& path) {
    uint64_t largest = 0;
    for (const Sheet& s : sheets_) largest = std::max(largest, s.rows * s.columns.size());
    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = largest > kZip64Cells ? LXW_TRUE : LXW_FALSE;
    // The rows' temporary files go beside the output, in its private
    // folder, not into TMPDIR.
    std::string folder = fsys::folderOf(path);
    options.tmpdir = &folder[0];
    errno = 0;
    lxw_error closed = LXW_NO_ERROR;
    bool written = false;
    {
      const LibraryLinesHidden hidden;
      lxw_workbook* workbook = workbook_new_opt(path.c_str(), &options);
      if (workbook == nullptr) return fail("cannot create the file");
      written = writeSheets(workbook);
      // Closing writes the whole file and frees the workbook in every case.
      closed = workbook_close(workbook);
    }
    const int error = errno;
    if (!written) return false;
    if (closed != LXW_NO_ERROR) {
      return fail(std::string("cannot write: ") +
                  (error != 0 ? std::strerror(error) : lxw_strerror(closed)));
    }
    // Failed writes of the rows' temporary files never reach the result:
    // the workbook is read back.
    std::string unread;
    if (!verifyXlsx(path, unread)) {
      return fail(error != 0 ? std::string("cannot write: ") + std::strerror(error) : unread);
    }
    return true;
  }

  const std::string& failure() const { return failure_; }
  bool leftEmpty() const { return leftEmpty_; }

 private:
  bool fail(const std::string& what) {
    if (failure_.empty()) failure_ = what;
    return false;
  }

  bool check(lxw_error result) {
    return result == LXW_NO_ERROR || fail(std::string("cannot write: ") + lxw_strerror(result));
  }

  bool writeSheets(lxw_workbook* workbook) {
    // The worksheets are added in order, Contents first; in constant-memory
    // mode each is then written row by row.
    SheetNames names;
    std::vector<std::string> sheetNames;
    for (const Sheet& s : sheets_) {
      sheetNames.push_back(names.claim(subcaseText(*s.subcase) + "." + xmlText(s.datatype->name)));
    }
    lxw_worksheet* contents = workbook_add_worksheet(workbook, "Contents");
    if (contents == nullptr) return fail("cannot add the sheet Contents");
    if (!writeContents(contents, sheetNames)) return false;
    for (std::size_t k = 0; k < sheets_.size(); ++k) {
      lxw_worksheet* sheet = workbook_add_worksheet(workbook, sheetNames[k].c_str());
      if (sheet == nullptr) return fail("cannot add the sheet " + kts_tool::quoted(sheetNames[k]));
      if (!writeSheet(sheet, sheets_[k])) return false;
    }
    return true;
  }

  bool text(lxw_worksheet* sheet, uint64_t row, uint64_t column, const std::string& value) {
    return check(worksheet_write_string(sheet, lxw_row_t(row), lxw_col_t(column), value.c_str(),
                                        nullptr));
  }

  bool writeContents(lxw_worksheet* contents, const std::vector<std::string>& sheetNames) {
    bool ok = text(contents, 0, 0, "Sheet") && text(contents, 0, 1, "Subcase") &&
              text(contents, 0, 2, "Datatype") && text(contents, 0, 3, "Series");
    for (std::size_t k = 0; ok && k < sheets_.size(); ++k) {
      ok = text(contents, k + 1, 0, sheetNames[k]) &&
           text(contents, k + 1, 1, subcaseText(*sheets_[k].subcase)) &&
           text(contents, k + 1, 2, xmlText(sheets_[k].datatype->name)) &&
           check(worksheet_write_number(contents, lxw_row_t(k + 1), 3,
                                        double(sheets_[k].columns.size()), nullptr));
    }
    return ok;
  }

  bool writeSheet(lxw_worksheet* sheet, const Sheet& s) {
    worksheet_freeze_panes(sheet, lxw_row_t(kNameRows), 0);
    // Rows in order: constant-memory mode has written a row once the next begins.
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      if (!text(sheet, 0, k, xmlText(s.columns[k].request->name))) return false;
    }
    for (std::size_t k = 0; k < s.columns.size(); ++k) {
      if (!text(sheet, 1, k, xmlText(s.columns[k].component->name))) return false;
    }
    for (uint64_t i = 0; i < s.rows; ++i) {
      for (std::size_t k = 0; k < s.columns.size(); ++k) {
        const Component& c = *s.columns[k].component;
        if (i >= uint64_t(c.count)) continue;
        const double v = c.value(i);
        if (!(std::fabs(v) <= kMaxNumber)) {  // NaN too
          leftEmpty_ = true;
          continue;
        }
        if (!check(worksheet_write_number(sheet, lxw_row_t(i + kNameRows), lxw_col_t(k), v,
                                          nullptr))) {
          return false;
        }
      }
    }
    return true;
  }

  const std::vector<Sheet>& sheets_;
  std::string failure_;
  bool leftEmpty_ = false;
};

}  // namespace

std::string xlsxOverLimits(const ExportRequest<NoSettings>& request) {
  return overLimits(sheetsOf(request.tables, request.filter));
}

ExportResult writeXlsx(const ExportRequest<NoSettings>& request) {
  const std::vector<Sheet> sheets = sheetsOf(request.tables, request.filter);
  XlsxExport out(sheets);
  if (!out.write(request.output.file->path())) {
    return {request.output.file->failure(out.failure()), ""};
  }
  if (!out.leftEmpty()) return {};
  return {"", "NaN, infinite values and numbers beyond 9.99999999999999E+307 in magnitude are "
              "empty cells (Excel holds none)"};
}

const ExportFormat<NoSettings> kXlsxFormat{ExportShape::Seekable, writeXlsx, xlsxOverLimits};

}  // namespace kts_tool
