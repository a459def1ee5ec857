/*
 * Narrows a results file to the subcases, datatypes, requests and components named on the command
 * line. The options fill a TableFilter, and selectTables walks the reader with it, level by level,
 * down to requests; keptComponents then trims a single request. An empty list at a level keeps
 * everything there, and several entries are alternatives. unmatchedFilter repeats the walk to
 * explain an entry that matched nothing, offering the closest name that was there.
 */
#include "common/selection.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "common/text_format.h"

namespace kts_tool {

namespace {

using qsn::kts::Reader;
using qsn::kts::Subcase;

// Nine digits at most keep the value within a 32-bit unsigned long, so the std::stoul in
// entrySelects cannot throw. A longer run of digits is treated as a glob pattern instead.
bool isWholeNumber(const std::string& text) {
  return !text.empty() && text.size() <= 9 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string unlistedLabel(const Subcase& s) {
  return "unlisted subcase " + std::to_string(s.index);
}

// Every subcase a --subcase entry may name: the listed ones, and the
// unlisted ones when they are taken.
std::vector<const Subcase*> candidates(const Reader& reader, const TableFilter& filter) {
  std::vector<const Subcase*> out;
  for (const Subcase& s : reader.subcases()) out.push_back(&s);
  if (filter.unlisted) {
    for (const Subcase& s : reader.unlistedSubcases()) out.push_back(&s);
  }
  return out;
}

// Whether `entry` names subcase s. A name equal to the entry wins over the
// index, so "2" selects the subcase named "2" where there is one.
bool entrySelects(const Reader& reader, const std::string& entry, const Subcase& s) {
  // An unlisted subcase answers only to its label: "unlisted*" or "unlisted subcase 3" selects it,
  // a bare "3" does not.
  if (!s.listed) return globMatch(entry, unlistedLabel(s));
  if (s.name == entry) return true;
  // Some other subcase bears this exact name, so s is out. Without this, "2" would select both the
  // subcase named "2" and the one with index 2, and a name that contains "*" would also act as a
  // pattern.
  if (reader.findSubcase(entry) != nullptr) return false;
  if (isWholeNumber(entry)) return s.index == std::size_t(std::stoul(entry));
  return globMatch(entry, s.name);
}

bool keeps(const std::vector<std::string>& patterns, std::string_view name) {
  if (patterns.empty()) return true;
  for (const std::string& p : patterns) {
    if (globMatch(p, name)) return true;
  }
  return false;
}

// "no datatype \"Strss\" (datatypes: \"Stress\", \"Strain\"); did you mean
// \"Stress\"?"
std::string noMatch(const char* level, const std::string& entry, const std::string& where,
                    const std::vector<std::string>& names) {
  constexpr std::size_t kShown = 20;
  std::string out = std::string("no ") + level + " " + kts_tool::quoted(entry) + where;
  // Returning here also keeps closestName from being asked about an empty list, for which it would
  // suggest an empty name.
  if (names.empty()) return out + " (there are none)";
  out += std::string(" (") + level + "s: ";
  for (std::size_t i = 0; i < names.size() && i < kShown; ++i) {
    out += (i == 0 ? "" : ", ") + kts_tool::quoted(names[i]);
  }
  // With 25 names, 20 are listed and ", ... 5 more" follows. The suggestion below is still chosen
  // from all 25.
  if (names.size() > kShown) out += ", ... " + std::to_string(names.size() - kShown) + " more";
  return out + "); did you mean " + kts_tool::quoted(closestName(entry, names)) + "?";
}

// Keeps names unique in the order first met, since the same datatype or request can occur under
// many subcases.
void addName(std::vector<std::string>& names, std::string_view name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
}

// " in subcase \"Load 2\"", " in datatypes \"A\", \"B\"": where a level
// was looked for; empty when the level above was not narrowed.
std::string within(const char* word, const char* level, const std::vector<std::string>& entries) {
  if (entries.empty()) return std::string();
  std::string out = std::string(" ") + word + " " + level + (entries.size() == 1 ? " " : "s ");
  for (std::size_t i = 0; i < entries.size(); ++i) {
    out += (i == 0 ? "" : ", ") + kts_tool::quoted(entries[i]);
  }
  return out;
}

// The first entry of `patterns` that matches none of `names`, as a message.
std::string firstUnmatched(const char* level, const std::vector<std::string>& patterns,
                           const std::vector<std::string>& names, const std::string& where) {
  // An entry is reported even when others in its list match, so one misspelt option among good
  // ones is noticed. An empty result means that every entry matched something.
  for (const std::string& p : patterns) {
    if (std::none_of(names.begin(), names.end(),
                     [&](const std::string& n) { return globMatch(p, n); })) {
      return noMatch(level, p, where, names);
    }
  }
  return std::string();
}

}  // namespace

void addSelectionOptions(CLI::App* command, TableFilter& filter) {
  // One value per option, so that FILE after it stays FILE.
  const auto repeatable = [&](const char* name, std::vector<std::string>& to, const char* help) {
    // The option writes into the caller's vector, so `filter` has to outlive the parsing. TakeAll
    // gathers repeats: "--subcase A --subcase B" leaves both in the list.
    command->add_option(name, to, help)
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--subcase", filter.subcases,
             "Only this subcase: a name, a glob pattern or an index (repeatable)");
  repeatable("--datatype", filter.datatypes, "Only this datatype or pattern (repeatable)");
  repeatable("--request", filter.requests, "Only this request or pattern (repeatable)");
  repeatable("--component", filter.components, "Only this component or pattern (repeatable)");
}

bool keepsSubcase(const Reader& reader, const TableFilter& filter, const Subcase& s) {
  if (filter.subcases.empty()) return true;
  for (const std::string& entry : filter.subcases) {
    if (entrySelects(reader, entry, s)) return true;
  }
  return false;
}

// Subcases that were not written or are damaged are left out even when an entry names them. The
// result follows the reader's order, not that of the options, and holds pointers to the reader's
// subcases.
std::vector<const Subcase*> selectSubcases(const Reader& reader, const TableFilter& filter) {
  std::vector<const Subcase*> out;
  for (const Subcase* s : candidates(reader, filter)) {
    if (s->written && !s->damaged && keepsSubcase(reader, filter, *s)) out.push_back(s);
  }
  return out;
}

bool keepsDatatype(const TableFilter& filter, std::string_view name) {
  return keeps(filter.datatypes, name);
}
bool keepsRequest(const TableFilter& filter, std::string_view name) {
  return keeps(filter.requests, name);
}
bool keepsComponent(const TableFilter& filter, std::string_view name) {
  return keeps(filter.components, name);
}

// Component patterns play no part here: a request is returned even if none of its components would
// be kept. Callers narrow those with keptComponents.
std::vector<Table> selectTables(const Reader& reader, const TableFilter& filter) {
  std::vector<Table> tables;
  for (const Subcase* s : selectSubcases(reader, filter)) {
    for (const qsn::kts::Datatype& d : s->datatypes) {
      if (!keepsDatatype(filter, d.name)) continue;
      for (const qsn::kts::Request& r : d.requests) {
        if (keepsRequest(filter, r.name)) tables.push_back(Table{s, &d, &r});
      }
    }
  }
  return tables;
}

// Builds a reduced copy and leaves the reader's request alone. The offset stays that of the whole
// request, and the component list may come out empty.
qsn::kts::Request keptComponents(const qsn::kts::Request& request, const TableFilter& filter) {
  qsn::kts::Request kept;
  kept.name = request.name;
  kept.offset = request.offset;
  for (const qsn::kts::Component& c : request.components) {
    if (keepsComponent(filter, c.name)) kept.components.push_back(c);
  }
  return kept;
}

// Returns an empty string when every entry matched, which does not promise a non-empty selection:
// without any filters the result is empty too.
std::string unmatchedFilter(const Reader& reader, const TableFilter& filter) {
  // Each level is looked for under the levels above it that were selected,
  // so the message names the first entry that narrows the selection to
  // nothing and the names that were there to choose from.
  std::vector<std::string> names;
  for (const std::string& entry : filter.subcases) {
    bool any = false;
    names.clear();
    // Candidates include unwritten and damaged subcases, so an entry naming one of them counts as
    // matched at this level.
    for (const Subcase* s : candidates(reader, filter)) {
      any = any || entrySelects(reader, entry, *s);
      names.push_back(s->listed ? std::string(s->name) : unlistedLabel(*s));
    }
    if (!any) return noMatch("subcase", entry, "", names);
  }
  const std::vector<const Subcase*> subcases = selectSubcases(reader, filter);
  names.clear();
  for (const Subcase* s : subcases) {
    for (const qsn::kts::Datatype& d : s->datatypes) addName(names, d.name);
  }
  std::string wrong = firstUnmatched("datatype", filter.datatypes, names,
                                     within("in", "subcase", filter.subcases));
  if (!wrong.empty()) return wrong;
  names.clear();
  std::vector<std::string> components;
  for (const Subcase* s : subcases) {
    for (const qsn::kts::Datatype& d : s->datatypes) {
      if (!keepsDatatype(filter, d.name)) continue;
      for (const qsn::kts::Request& r : d.requests) {
        // Request names are collected before the request filter, so the message can offer those it
        // rejects. Component names come only from requests that pass it.
        addName(names, r.name);
        if (!keepsRequest(filter, r.name)) continue;
        for (const qsn::kts::Component& c : r.components) addName(components, c.name);
      }
    }
  }
  // Reads as ' in datatype "A" of subcase "1"' with both filters, and as ' in subcase "1"' when no
  // datatype was given.
  wrong = firstUnmatched("request", filter.requests, names,
                         within("in", "datatype", filter.datatypes) +
                             within(filter.datatypes.empty() ? "in" : "of", "subcase",
                                    filter.subcases));
  if (!wrong.empty()) return wrong;
  return firstUnmatched("component", filter.components, components,
                        within("in", "request", filter.requests));
}

std::string quoted(std::string_view name) {
  std::string out;
  appendJsonString(out, name);
  return out;
}

// Compares bytes, case included, and the pattern has to cover the whole name. For "*ab" and "aab"
// the star first takes nothing, "b" fails against the second "a", and the retry with the star
// holding one "a" succeeds.
bool globMatch(std::string_view pattern, std::string_view name) {
  // Iterative matching with one backtrack point: the last '*' seen.
  std::size_t p = 0, n = 0, starP = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '[') {
      // A class: "[abc]", "[a-z]", "[!a]"; without its ']' it is a '['.
      std::size_t q = p + 1;
      const bool negated = q < pattern.size() && pattern[q] == '!';
      if (negated) ++q;
      // The search skips the first character of the class, so a "]" there is a member: "[]a]"
      // matches "]" or "a".
      const std::size_t close = pattern.find(']', q + 1);
      if (close != std::string_view::npos) {
        bool in = false;
        for (std::size_t i = q; i < close; ++i) {
          // A range needs an end before the bracket closes; in "[a-]" the "-" is an ordinary
          // member.
          if (i + 2 < close && pattern[i + 1] == '-') {
            in = in || (name[n] >= pattern[i] && name[n] <= pattern[i + 2]);
            i += 2;
          } else {
            in = in || name[n] == pattern[i];
          }
        }
        if (in != negated) {
          p = close + 1;
          ++n;
          continue;
        }
      } else if (name[n] == '[') {
        ++p;
        ++n;
        continue;
      }
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
      continue;
    }
    // On a mismatch the last star takes one more character and matching resumes after it. With no
    // star seen there is nothing left to try.
    if (starP == std::string_view::npos) return false;
    p = starP + 1;
    n = ++starN;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Stars left over match nothing, so "Load*" accepts "Load".
  return p == pattern.size();
}

// On a tie the earlier candidate wins. For "Strss", "Stress" is at distance 1 and "Strain" at 3,
// so "Stress" is returned.
std::string closestName(std::string_view name, const std::vector<std::string>& candidates) {
  std::string best;
  std::size_t bestDistance = std::string::npos;
  std::vector<std::size_t> row;
  for (const std::string& c : candidates) {
    // Levenshtein distance, one row at a time.
    row.resize(c.size() + 1);
    for (std::size_t j = 0; j <= c.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= name.size(); ++i) {
      // Since one row is overwritten in place, `diagonal` saves the previous row's value at j - 1,
      // which the substitution cost needs.
      std::size_t diagonal = row[0];
      row[0] = i;
      for (std::size_t j = 1; j <= c.size(); ++j) {
        const std::size_t above = row[j];
        const std::size_t change = diagonal + (name[i - 1] == c[j - 1] ? 0 : 1);
        row[j] = std::min({row[j] + 1, row[j - 1] + 1, change});
        diagonal = above;
      }
    }
    if (row[c.size()] < bestDistance) {
      bestDistance = row[c.size()];
      best = c;
    }
  }
  return best;
}

bool isTimeName(std::string_view name) {
  static const char kTime[] = "time";
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Folds ASCII capitals only, independent of the locale: "TIME" and "Time" pass, "Times" fails
    // on its length.
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] - 'A' + 'a') : name[i];
    if (c != kTime[i]) return false;
  }
  return true;
}

}  // namespace kts_tool
