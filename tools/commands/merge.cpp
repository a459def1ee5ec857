// `kts merge`: the subcases of several files, one after the other, written
// through the Writer into one file.
//
// The Writer matches subcases to their data by order (the k-th subcase
// written fills the k-th slot) and writes the header, with every subcase
// name, before the first subcase. So every subcase is declared first: those
// with data in input order, then those never written, whose slots stay 0
// (in each input they come last anyway). A subcase name met again gets the
// library's numeric suffix. The Writer stores 8-byte floats only: series of
// other element types are widened to doubles, which is exact.
#include <CLI/CLI.hpp>
#include <set>

#include "kts_io/Reader.h"
#include "kts_io/Writer.h"
#include "commands/commands.h"
#include "commands/write_kts_file.h"

namespace kts_tool {

namespace {

using qsn::kts::Reader;
using qsn::kts::Subcase;

struct Source {
  const std::string* path;
  const Subcase* subcase;
  std::string name;  // as declared: an unlisted subcase is "unlisted subcase K"
};

// A subcase the Writer can write: one with a series at all. The Writer
// writes a subcase only once a Write reached it, so one without series
// stays unwritten in the merged file too.
bool hasSeries(const Subcase& s) { return s.seriesCount() != 0; }

// The names of a subcase as the Writer takes them: not empty, no NUL (the
// library takes them as C strings), and no repeat at one level (the Writer
// would append the second series to the first). Returns what is wrong.
std::string unwritableName(std::string_view name, const char* what) {
  if (name.empty()) return std::string("an empty ") + what + " name";
  if (name.find('\0') != std::string_view::npos) {
    return std::string("a ") + what + " name with a NUL byte: " + quoted(name);
  }
  return std::string();
}

template <class Items>
std::string checkLevel(const Items& items, const char* what) {
  std::set<std::string_view> seen;
  for (const auto& item : items) {
    std::string wrong = unwritableName(item.name, what);
    if (!wrong.empty()) return wrong;
    if (!seen.insert(item.name).second) {
      return std::string("a repeated ") + what + " " + quoted(item.name);
    }
  }
  return std::string();
}

std::string checkSubcase(const Subcase& s, std::string_view name) {
  std::string wrong = unwritableName(name, "subcase");
  if (!wrong.empty() || !hasSeries(s)) return wrong;
  wrong = checkLevel(s.datatypes, "datatype");
  for (std::size_t d = 0; d < s.datatypes.size() && wrong.empty(); ++d) {
    wrong = checkLevel(s.datatypes[d].requests, "request");
    for (std::size_t r = 0; r < s.datatypes[d].requests.size() && wrong.empty(); ++r) {
      wrong = checkLevel(s.datatypes[d].requests[r].components, "component");
    }
  }
  return wrong;
}

// Every series of `s`, also those of no values, so that each datatype gets
// its components in the order of the file.
bool writeSubcase(qsn::kts::Writer& writer, const Subcase& s, std::vector<double>& values) {
  double none = 0;
  for (const qsn::kts::Datatype& d : s.datatypes) {
    const qsString datatype{std::string(d.name)};
    for (const qsn::kts::Request& r : d.requests) {
      const qsString request{std::string(r.name)};
      for (const qsn::kts::Component& c : r.components) {
        values.resize(std::size_t(c.count));
        c.copyValues(values.data());
        qsMatrix m = qsMatrix::view(c.count, 1, values.empty() ? &none : values.data());
        if (!writer.Write(datatype, request, qsString(std::string(c.name)), m)) return false;
      }
    }
  }
  return writer.CloseSubcase();
}

int writeMerged(qsn::kts::Writer& writer, const std::vector<Source>& order,
                const std::string& output) {
  for (const Source& source : order) {
    if (!writer.CreateSubcase(qsString(source.name))) {
      std::fprintf(stderr, "%s: cannot declare subcase %s\n", output.c_str(),
                   kts_tool::quoted(source.name).c_str());
      return kExitUsage;
    }
  }
  std::vector<double> values;
  for (const Source& source : order) {
    if (!hasSeries(*source.subcase)) break;
    if (!writeSubcase(writer, *source.subcase, values)) {
      const std::string reason = writerFailure();  // errno, before anything else
      const std::string why = "cannot write subcase " + kts_tool::quoted(source.name) + " of " +
                              *source.path + ": " + reason;
      std::fprintf(stderr, "%s\n", ktsOutputFailure(output, why).c_str());
      return kExitUsage;
    }
  }
  return kExitOk;
}

}  // namespace

int runMerge(const MergeOptions& options) {
  // Every input is opened and checked before anything is written.
  std::vector<Reader> readers(options.inputs.size());
  std::vector<Source> order, unwritten;
  for (std::size_t i = 0; i < readers.size(); ++i) {
    int status = kExitOk;
    const ReadFlags& flags = options.read;
    if (!openInput(readers[i], options.inputs[i], status, flags, unlistedUse(flags))) {
      return status;
    }
    std::vector<const Subcase*> subcases;
    for (const Subcase& s : readers[i].subcases()) {
      if (!s.damaged) subcases.push_back(&s);  // skipped with a warning
    }
    if (flags.unlisted) {
      for (const Subcase& s : readers[i].unlistedSubcases()) subcases.push_back(&s);
    }
    for (const Subcase* s : subcases) {
      const std::string name = s->listed ? std::string(s->name) : subcaseLabel(*s);
      const std::string wrong = checkSubcase(*s, name);
      if (!wrong.empty()) {
        const std::string which = s->listed ? "subcase " + std::to_string(s->index)
                                            : subcaseLabel(*s);
        std::fprintf(stderr, "%s: %s cannot be written again: %s\n", options.inputs[i].c_str(),
                     which.c_str(), wrong.c_str());
        return kExitBadData;
      }
      std::vector<Source>& list = hasSeries(*s) ? order : unwritten;
      list.push_back(Source{&options.inputs[i], s, name});
    }
  }
  order.insert(order.end(), unwritten.begin(), unwritten.end());
  if (order.empty() || !hasSeries(*order.front().subcase)) {
    // The Writer leaves an empty file, which no reader takes for a KTS file.
    std::fprintf(stderr, "kts merge: the inputs hold no series\n");
    return kExitBadData;
  }

  return writeKtsFile(options.output, options.inputs, [&](qsn::kts::Writer& writer) {
    return writeMerged(writer, order, options.output);
  });
}

void addMergeCommand(CLI::App& app, int& status) {
  auto options = std::make_shared<MergeOptions>();
  CLI::App* command = app.add_subcommand("merge", "Write the subcases of several files into one");
  command->footer(
      "Writes the subcases of every input, in order, into one file through the library's "
      "Writer; every series keeps its datatype, request and component names and its values. "
      "A subcase name met again gets the library's numeric suffix (\"Load (2)\"). Series of "
      "4-byte floats or of integers are widened to 8-byte floats (exactly), the only type the "
      "Writer writes. Subcases never written keep their names and come after all others, "
      "still without data: a file ties names to data by their order.\n"
      "Subcases written after an input's listed ones (unlisted) are left out unless "
      "--unlisted is given; then they are merged as \"unlisted subcase K\". A damaged "
      "subcase of an input is skipped with a warning (--strict: the merge stops before "
      "anything is written); the output file appears only once it is complete.\n\n"
      "Example: kts merge -o all.kts run1.kts run2.kts\n\n" +
      std::string(kExitStatusFooter));
  command->add_option("-o,--output", options->output, "KTS file to write; - for standard output")->required();
  addReadFlags(command, options->read, true);
  command->add_option("IN.kts", options->inputs, "KTS files to merge, in order")->required();
  command->callback([options, &status] { status = runMerge(*options); });
}

}  // namespace kts_tool
