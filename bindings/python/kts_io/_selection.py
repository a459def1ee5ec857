"""Which series of a file a read takes: the kts tool's --subcase, --datatype,
--request and --component rules, for kts_io.dask.

Each keyword is None (everything), a name or glob pattern, or a list of
them; a series is taken when every level matches one entry of its keyword.
A subcase entry that is the name of a subcase of the file selects that
subcase only; otherwise a whole number (up to 9 digits) is a position in
the file's subcase table, and anything else a pattern. Patterns match the
names' UTF-8 bytes: `*` any run, `?` one byte, `[abc]`, `[a-z]`, `[!a]` one
byte of a class (a `[` without its `]` is itself).
"""
from __future__ import annotations

import json
from typing import Dict, Iterable, List, Optional, Sequence, Union

Entries = Union[None, str, int, Sequence[Union[str, int]]]

LEVELS = ("subcase", "datatype", "request", "component")


def entry_list(value: Entries, keyword: str) -> List[str]:
    """The entries of one keyword: [] for None, one for a str, each of a list."""
    if value is None:
        return []
    items = [value] if isinstance(value, (str, int)) else list(value)
    out = []
    for item in items:
        if isinstance(item, bool) or not isinstance(item, (str, int)):
            raise TypeError("%s= takes names or glob patterns (str, or a list of them), not %r"
                            % (keyword, item))
        out.append(str(item))
    return out


def name_bytes(text: str) -> bytes:
    return text.encode("utf-8", "surrogateescape")


def signed(byte: int) -> int:
    # The tool compares chars, which are signed: bytes above 127 sort first.
    return byte - 256 if byte > 127 else byte


def glob_match(pattern: bytes, name: bytes) -> bool:
    """Whether name matches pattern; one backtrack point, the last '*' seen."""
    p = n = 0
    star_p, star_n = -1, 0
    while n < len(name):
        if p < len(pattern) and pattern[p] == 0x2A:  # '*'
            star_p, star_n = p, n
            p += 1
            continue
        if p < len(pattern) and pattern[p] == 0x5B:  # '['
            q = p + 1
            negated = q < len(pattern) and pattern[q] == 0x21  # '!'
            if negated:
                q += 1
            close = pattern.find(b"]", q + 1)
            if close >= 0:
                inside = False
                i = q
                while i < close:
                    if i + 2 < close and pattern[i + 1] == 0x2D:  # '-'
                        inside = inside or signed(pattern[i]) <= signed(name[n]) <= signed(pattern[i + 2])
                        i += 3
                    else:
                        inside = inside or name[n] == pattern[i]
                        i += 1
                if inside != negated:
                    p, n = close + 1, n + 1
                    continue
            elif name[n] == 0x5B:
                p, n = p + 1, n + 1
                continue
        elif p < len(pattern) and (pattern[p] == 0x3F or pattern[p] == name[n]):  # '?'
            p, n = p + 1, n + 1
            continue
        if star_p < 0:
            return False
        p = star_p + 1
        star_n += 1
        n = star_n
    while p < len(pattern) and pattern[p] == 0x2A:
        p += 1
    return p == len(pattern)


def is_whole_number(text: str) -> bool:
    return 0 < len(text) <= 9 and text.isascii() and text.isdigit()


def closest_name(name: str, candidates: Iterable[str]) -> str:
    """The candidate of the smallest edit distance (the first of equals)."""
    best, best_distance = "", None
    for candidate in candidates:
        row = list(range(len(candidate) + 1))
        for i in range(1, len(name) + 1):
            diagonal, row[0] = row[0], i
            for j in range(1, len(candidate) + 1):
                above = row[j]
                change = diagonal + (name[i - 1] != candidate[j - 1])
                row[j] = min(row[j] + 1, row[j - 1] + 1, change)
                diagonal = above
        if best_distance is None or row[-1] < best_distance:
            best, best_distance = candidate, row[-1]
    return best


def quoted(name: str) -> str:
    return json.dumps(name, ensure_ascii=False)


def no_match(level: str, entry: str, where: str, names: Sequence[str]) -> str:
    """'no datatype "Strss" in a.kts (datatypes: "Stress"); did you mean "Stress"?'"""
    shown = 20
    text = "no %s %s %s" % (level, quoted(entry), where)
    if not names:
        return text + " (there are none)"
    listed = ", ".join(quoted(name) for name in names[:shown])
    if len(names) > shown:
        listed += ", ... %d more" % (len(names) - shown)
    return "%s (%ss: %s); did you mean %s?" % (text, level, listed, quoted(closest_name(entry, names)))


class Selection:
    """The entries of the four keywords, with the names each level has seen."""

    def __init__(self, subcase: Entries = None, datatype: Entries = None,
                 request: Entries = None, component: Entries = None) -> None:
        self.entries = {level: entry_list(value, level) for level, value in
                        zip(LEVELS, (subcase, datatype, request, component))}
        self.patterns = {level: [name_bytes(e) for e in entries]
                         for level, entries in self.entries.items()}
        self.memo: Dict[str, Dict[str, bool]] = {level: {} for level in LEVELS[1:]}
        # Names met at each level under the selected levels above, and the
        # subcase entries that selected something, for the messages.
        self.seen: Dict[str, Dict[str, None]] = {level: {} for level in LEVELS}
        self.used_subcase_entries: Dict[str, None] = {}

    def subcases(self, names: Sequence[str]) -> List[int]:
        """Positions of the selected subcases of one file's table."""
        entries = self.entries["subcase"]
        for name in names:
            self.seen["subcase"].setdefault(name, None)
        if not entries:
            return list(range(len(names)))
        present = set(names)
        chosen = []
        for position, name in enumerate(names):
            # Every entry is tried, so that each one that selects anything is
            # known for the message about those that select nothing.
            hits = [entry for entry in entries if self.entry_selects(entry, present, position, name)]
            for entry in hits:
                self.used_subcase_entries.setdefault(entry, None)
            if hits:
                chosen.append(position)
        return chosen

    def entry_selects(self, entry: str, present: set, position: int, name: str) -> bool:
        # A name equal to the entry wins over the position, so "2" selects
        # the subcase named "2" where there is one.
        if name == entry:
            return True
        if entry in present:
            return False
        if is_whole_number(entry):
            return position == int(entry)
        return glob_match(name_bytes(entry), name_bytes(name))

    def keeps(self, level: str, name: str) -> bool:
        """Whether a datatype, request or component name is selected."""
        self.seen[level].setdefault(name, None)
        memo = self.memo[level]
        kept = memo.get(name)
        if kept is None:
            patterns = self.patterns[level]
            raw = name_bytes(name)
            kept = not patterns or any(glob_match(p, raw) for p in patterns)
            memo[name] = kept
        return kept

    def unmatched(self, where: str) -> Optional[str]:
        """The first entry that selected nothing in any file, as a message.

        Each level is looked for under the selected levels above it: the
        names listed are those there were to choose from."""
        for entry in self.entries["subcase"]:
            if entry not in self.used_subcase_entries:
                return no_match("subcase", entry, where, list(self.seen["subcase"]))
        for level in LEVELS[1:]:
            names = list(self.seen[level])
            for entry, pattern in zip(self.entries[level], self.patterns[level]):
                if not any(glob_match(pattern, name_bytes(name)) for name in names):
                    return no_match(level, entry, where, names)
        return None


__all__ = ["Selection", "glob_match"]
