/*
 * Tests the catalogue that files datatypes, requests and components by name, and the name table
 * used for its lists. The catalogue tests work on the library's global model: a create hands out
 * the next position in its list, a find turns a name back into that position or -1, and an open
 * records the position in the open triple. Requests and components go under the datatype that is
 * open, so a datatype is created and opened before them. Creates and opens return 0 on success and
 * 1 on refusal. Other tests drive a ktsNameTable of their own, and one pins down the trace text of
 * the calls.
 */
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "model/model.h"
#include "support.h"

namespace {

using qsn::kts::ktsNameTable;

// The names of a list, in their order.
qsn::kts::ktsTextList listed(const ktsNameTable& names) {
  // Copied into a plain list so that a test can compare all names and their order at once.
  qsn::kts::ktsTextList all;
  for (std::size_t i = 0; i < names.size(); ++i) all.emplace_back(names[i]);
  return all;
}

using namespace qsn::kts;

class CatalogueTest : public kts_test::LibraryTest {
 protected:
  // The trace goes off first because ktsFreeMemory writes trace lines of its own. Releasing the
  // model here makes the next test's first datatype start at index 0 again.
  void TearDown() override {
    ktsSetTrace(0, ktsTraceStream());
    ktsFreeMemory();
    LibraryTest::TearDown();
  }

  // Creates the datatype and leaves it open.
  static void openNewDatatype(const char* name) {
    // ASSERT_EQ returns from the function it stands in, so the helper must return void, and a
    // failure here does not end the calling test.
    ASSERT_EQ(ktsCreateDatatype(name), 0) << name;
    ASSERT_EQ(ktsOpenDatatype(name), 0) << name;
  }
};

// The two trace lines of one reallocation: reallocPair(2, 4) gives "ktsRealloc(num == 2, size ==
// 4)" and then "ktsRealloc(exit)".
std::string reallocPair(int num, int size) {
  return "ktsRealloc(num == " + std::to_string(num) + ", size == " + std::to_string(size) +
         ")\nktsRealloc(exit)\n";
}

TEST_F(CatalogueTest, DatatypeIsOpenedOnlyOnceCreated) {
  EXPECT_EQ(ktsOpenDatatype("D"), 1);
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
  int32_t index = -1;
  EXPECT_EQ(ktsCreateDatatype("D", &index), 0);
  EXPECT_EQ(index, 0);
  // Creating a datatype does not open it; the triple changes only with the open below.
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
  EXPECT_EQ(ktsOpenDatatype("D"), 0);
  EXPECT_EQ(ktsOpenTriple().datatype, 0);
}

TEST_F(CatalogueTest, CreatingATakenNameChangesNothing) {
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  // 7 is a position this test never hands out, so finding it unchanged shows that a refused create
  // leaves the caller's index alone.
  int32_t index = 7;
  EXPECT_EQ(ktsCreateDatatype("D", &index), 1);
  EXPECT_EQ(index, 7);
  EXPECT_EQ(ktsDatatypeCount(), 1);
  EXPECT_EQ(listed(ktsDatatypeNames()), (ktsTextList{"D"}));

  openNewDatatype("E");
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  EXPECT_EQ(ktsCreateRequest("R"), 1);
  EXPECT_EQ(ktsCreateComponent("C"), 1);
  // Counts are kept per datatype: D at index 0 was never opened and stays empty, while E at index
  // 1 holds one of each despite the refused second creates.
  EXPECT_EQ(ktsRequestCount(0), 0);
  EXPECT_EQ(ktsRequestCount(1), 1);
  EXPECT_EQ(ktsComponentCount(0), 0);
  EXPECT_EQ(ktsComponentCount(1), 1);
}

// Names are equal only with the same bytes and the same length.
TEST_F(CatalogueTest, NamesAreComparedByteForByte) {
  // The variants differ from the first name in case, a trailing or leading blank, a trailing tab,
  // or a missing last letter; each must become a datatype of its own.
  const char* const names[] = {"Stress", "stress", "Stress ", " Stress", "Stress\t", "Stres"};
  for (int32_t i = 0; i < 6; ++i) {
    int32_t index = -1;
    EXPECT_EQ(ktsCreateDatatype(names[i], &index), 0) << names[i];
    EXPECT_EQ(index, i);
  }
  // Searched again once all six are in, so that a later, similar name cannot hide an earlier one.
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(ktsFindDatatype(names[i]), i) << names[i];
  EXPECT_EQ(ktsFindDatatype("STRESS"), -1);
}

TEST_F(CatalogueTest, AnOpenDatatypeRefusesEveryOpenButNotACreate) {
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  ASSERT_EQ(ktsCreateDatatype("E"), 0);
  ASSERT_EQ(ktsOpenDatatype("E"), 0);
  // One name that exists, the one already open and one that does not exist: all three are refused,
  // and E at index 1 stays open. A datatype has to be closed before another can be opened.
  for (const char* name : {"D", "E", "missing"}) {
    EXPECT_EQ(ktsOpenDatatype(name), 1) << name;
    EXPECT_EQ(ktsOpenTriple().datatype, 1) << name;
  }
  EXPECT_EQ(ktsCreateDatatype("F"), 0);
  EXPECT_EQ(ktsOpenTriple().datatype, 1);
}

TEST_F(CatalogueTest, RequestsAndComponentsNeedAnOpenDatatype) {
  ASSERT_EQ(ktsCreateDatatype("D"), 0);
  // The datatype exists but is not open, which is not enough: the calls are refused and its lists
  // stay empty.
  EXPECT_EQ(ktsCreateRequest("R"), 1);
  EXPECT_EQ(ktsCreateComponent("C"), 1);
  EXPECT_EQ(ktsOpenRequest("R"), 1);
  EXPECT_EQ(ktsOpenComponent("C"), 1);
  EXPECT_EQ(ktsOpenTriple().request, -1);
  EXPECT_EQ(ktsOpenTriple().component, -1);
  EXPECT_EQ(ktsRequestCount(0), 0);
  EXPECT_EQ(ktsComponentCount(0), 0);
}

TEST_F(CatalogueTest, LookupsOutsideTheDatatypesFindNothing) {
  openNewDatatype("D");
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  // 65536 has only zeros in its low 16 bits, so a lookup that cut the index to 16 bits would land
  // on datatype 0 and find its names. The others lie just outside the one valid index or at the
  // ends of the int range.
  for (const int32_t d : {-1, 1, 2, 65536, INT_MAX, INT_MIN}) {
    EXPECT_EQ(ktsFindRequest(d, "R"), -1) << d;
    EXPECT_EQ(ktsFindComponent(d, "C"), -1) << d;
  }
  // A lookup must not make room for the index it was asked about: with one datatype there is at
  // most one list of each kind.
  EXPECT_LE(ktsModel.catalogue.requestNames.size(), 1u);
  EXPECT_LE(ktsModel.catalogue.componentNames.size(), 1u);
  EXPECT_EQ(ktsFindRequest(0, "R"), 0);
  EXPECT_EQ(ktsFindComponent(0, "C"), 0);
}

TEST_F(CatalogueTest, RequestNamesBelongToTheirDatatype) {
  for (const char* datatype : {"D", "E"}) {
    openNewDatatype(datatype);
    int32_t index = -1;
    EXPECT_EQ(ktsCreateRequest("Node 1", &index), 0) << datatype;
    EXPECT_EQ(index, 0) << datatype;
    ktsCloseDatatype();
  }
  EXPECT_EQ(ktsFindRequest(0, "Node 1"), 0);
  EXPECT_EQ(ktsFindRequest(1, "Node 1"), 0);
  ASSERT_EQ(ktsDatatypeCount(), 2);
  for (const int32_t d : {0, 1}) EXPECT_EQ(listed(ktsRequestNames(d)), (ktsTextList{"Node 1"}));
}

TEST_F(CatalogueTest, ComponentsAreSharedByTheRequestsOfADatatype) {
  openNewDatatype("D");
  ASSERT_EQ(ktsCreateRequest("R1"), 0);
  ASSERT_EQ(ktsCreateRequest("R2"), 0);
  ASSERT_EQ(ktsOpenRequest("R1"), 0);
  int32_t index = -1;
  ASSERT_EQ(ktsCreateComponent("X", &index), 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(ktsOpenRequest("R2"), 0);
  // X was created while R1 was open, yet under R2 the name is already taken and opens at the same
  // index 0, since the list belongs to the datatype and not to the request.
  EXPECT_EQ(ktsCreateComponent("X"), 1);
  EXPECT_EQ(ktsOpenComponent("X"), 0);
  EXPECT_EQ(ktsOpenTriple().component, 0);
  EXPECT_EQ(ktsComponentCount(0), 1);
}

TEST_F(CatalogueTest, OpeningARequestReplacesTheOpenOne) {
  openNewDatatype("D");
  ASSERT_EQ(ktsCreateRequest("R1"), 0);
  ASSERT_EQ(ktsCreateRequest("R2"), 0);
  ASSERT_EQ(ktsCreateComponent("X"), 0);
  ASSERT_EQ(ktsCreateComponent("Y"), 0);
  ASSERT_EQ(ktsOpenRequest("R1"), 0);
  // Unlike a datatype, a request can be opened while another is open, with no close in between.
  EXPECT_EQ(ktsOpenRequest("R2"), 0);
  EXPECT_EQ(ktsOpenTriple().request, 1);
  // A failed open does not keep the previous request: R2 was open, and afterwards none is.
  // Components behave the same way below.
  EXPECT_EQ(ktsOpenRequest("R3"), 1);
  EXPECT_EQ(ktsOpenTriple().request, -1);

  ASSERT_EQ(ktsOpenComponent("X"), 0);
  EXPECT_EQ(ktsOpenComponent("Y"), 0);
  EXPECT_EQ(ktsOpenTriple().component, 1);
  EXPECT_EQ(ktsOpenComponent("Z"), 1);
  EXPECT_EQ(ktsOpenTriple().component, -1);
}

TEST_F(CatalogueTest, ClosingEachLevelClearsOnlyItsOwnIndex) {
  openNewDatatype("D");
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  ASSERT_EQ(ktsOpenRequest("R"), 0);
  ASSERT_EQ(ktsOpenComponent("C"), 0);
  // Closed outermost first on purpose: the request and component indices survive the datatype's
  // close, so each level needs its own close call.
  ktsCloseDatatype();
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
  EXPECT_EQ(ktsOpenTriple().request, 0);
  EXPECT_EQ(ktsOpenTriple().component, 0);
  ktsCloseComponent();
  EXPECT_EQ(ktsOpenTriple().component, -1);
  EXPECT_EQ(ktsOpenTriple().request, 0);
  ktsCloseRequest();
  EXPECT_EQ(ktsOpenTriple().request, -1);
}

TEST_F(CatalogueTest, EveryRequestHoldsEightByteFloats) {
  for (const char* datatype : {"D", "E"}) {
    openNewDatatype(datatype);
    for (const char* request : {"R1", "R2", "R3"}) ASSERT_EQ(ktsCreateRequest(request), 0);
    ktsCloseDatatype();
  }
  for (int d = 0; d < 2; ++d) {
    EXPECT_EQ(ktsDatatypeLabel(d), nullptr);
    for (int r = 0; r < 3; ++r) {
      EXPECT_EQ(ktsElementTypeOf(d, r).size, 8) << d << "/" << r;
      EXPECT_EQ(ktsElementTypeOf(d, r).floatFlag, 1) << d << "/" << r;
    }
  }
}

// Names of every length, past the few a list searches in turn and into its
// hash index, each found at its position; names that differ in one byte,
// in their length or only past a common prefix are told apart.
TEST_F(CatalogueTest, EveryNameIsFoundAtItsPosition) {
  ktsNameTable names;
  std::vector<std::string> added;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "N" + std::to_string(i);
    // Every seventh name gets a tail of up to 39 bytes, so name 7 is "N7" followed by seven x's,
    // and name 280 gets none because 280 % 40 is 0.
    if (i % 7 == 0) name += std::string(static_cast<std::size_t>(i % 40), 'x');
    // Six names of 20,000 to 22,500 bytes, all of the letter L, that only their length tells
    // apart. The first takes the place of "N0", which is why "N0" is among the missing names
    // below.
    if (i % 500 == 0) name = std::string(static_cast<std::size_t>(20000 + i), 'L');
    ASSERT_EQ(names.find(name), -1) << i;
    ASSERT_TRUE(names.append(name));
    added.push_back(name);
    // Searching for every name after each append would take about 4.5 million lookups. The first
    // 12 appends are checked in full, where the list is short, and after that every 211th.
    if (i < 12 || i % 211 == 0) {
      for (std::size_t j = 0; j < added.size(); ++j) {
        ASSERT_EQ(names.find(added[j]), static_cast<int32_t>(j)) << i << " " << j;
      }
    }
  }
  ASSERT_EQ(names.size(), added.size());
  for (std::size_t j = 0; j < added.size(); ++j) {
    EXPECT_EQ(names[j], added[j]);
    EXPECT_EQ(std::string(names.c_str(j)), added[j]);
  }
  for (const char* missing : {"", "N", "N0", "N1x", "N2999x", "L"}) {
    EXPECT_EQ(names.find(missing), -1) << missing;
  }
  // The table moved from must be left empty and still answer searches, with nothing of the old
  // index behind.
  ktsNameTable moved(std::move(names));
  EXPECT_EQ(moved.find("N2999"), 2999);
  EXPECT_EQ(names.size(), 0u);
  EXPECT_EQ(names.find("N2999"), -1);
  moved.clear();
  EXPECT_EQ(moved.find("N1"), -1);
  // The empty name is a name like others: not found until it is appended, then found at its
  // position.
  EXPECT_TRUE(moved.append(""));
  EXPECT_EQ(moved.find(""), 0);
}

// A list in name order, ascending or descending, answers from its order and
// by binary search until the searches call for its index; one whose order
// breaks late builds the index then. Every name is found, before and after.
TEST_F(CatalogueTest, NamesInOrderAreFoundBeforeAndAfterTheIndex) {
  const struct {
    const char* what;
    int step;       // +1 ascending, -1 descending
    int breakAt;    // the position whose name breaks the order, or -1
  } orders[] = {{"ascending", 1, -1}, {"descending", -1, -1}, {"broken late", 1, 1500}};
  for (const auto& order : orders) {
    SCOPED_TRACE(order.what);
    ktsNameTable names;
    std::vector<std::string> added;
    for (int i = 0; i < 2000; ++i) {
      char name[16];
      // Ascending runs from 1 to 2000 and descending from 5000 down to 3001. The broken list puts
      // number 0 at position 1500, after 1 to 1500, so it sorts before every name already there.
      const int number = i == order.breakAt ? 0 : order.step > 0 ? i + 1 : 5000 - i;
      // Seven digits with leading zeros make the byte order of the names the same as the order of
      // their numbers.
      std::snprintf(name, sizeof name, "R%07d", number);
      ASSERT_EQ(names.find(name), -1) << name;
      ASSERT_TRUE(names.append(name));
      added.emplace_back(name);
      // Lookups of earlier names: binary searches, many enough for an index.
      if (i % 3 == 0) {
        // Searches for a name halfway back, such as position 450 when i is 900, so the lookup
        // cannot be answered by comparing with the last name.
        ASSERT_EQ(names.find(added[static_cast<std::size_t>(i / 2)]), i / 2);
      }
    }
    for (std::size_t j = 0; j < added.size(); ++j) {
      ASSERT_EQ(names.find(added[j]), static_cast<int32_t>(j)) << added[j];
    }
    // The last one matters to the broken list, which does hold "R0000000": the trailing blank
    // makes it another name.
    for (const char* missing : {"R0002001x", "R", "R0009999", "S0000001", "R0000000 "}) {
      EXPECT_EQ(names.find(missing), -1) << missing;
    }
  }
}

// The in-place comparisons of names agree with std::string_view's, bytes
// above 0x7f ordered after the others, for names of every length up to 20
// that differ in one byte anywhere or only in length.
TEST_F(CatalogueTest, NameComparisonsAgreeWithTheBytewiseOrder) {
  // Only the sign of a comparison is defined, so the two results are reduced to -1, 0 or 1 before
  // they are compared.
  auto sign = [](int order) { return order < 0 ? -1 : order > 0 ? 1 : 0; };
  std::vector<std::string> names;
  for (std::size_t length = 0; length <= 20; ++length) {
    const std::string base(length, 'n');
    names.push_back(base);
    for (std::size_t at = 0; at < length; ++at) {
      // Against the base letter 'n', 'a' and the two control bytes sort before and 'z' after. 0x80
      // and 0xff sort after only if bytes are compared as unsigned, and the zero byte shows that
      // no comparison stops at a NUL.
      for (const char byte : {'a', 'z', '\x80', '\xff', '\x01', '\0'}) {
        std::string changed = base;
        changed[at] = byte;
        names.push_back(changed);
      }
    }
  }
  for (const std::string& a : names) {
    ASSERT_EQ(ktsHoldsNul(a.data(), a.size()), a.find('\0') != std::string::npos) << a.size();
    for (const std::string& b : names) {
      const std::string_view x(a);
      const std::string_view y(b);
      ASSERT_EQ(sign(ktsNameTable::compareNames(x, y)), sign(x.compare(y))) << a << " / " << b;
      // sameBytes takes a single length for both names, so it can only be asked about names of
      // equal size.
      if (a.size() == b.size()) {
        ASSERT_EQ(ktsNameTable::sameBytes(a.data(), b.data(), a.size()), a == b) << a << " / " << b;
      }
    }
  }
  // A list in order knows a name past its last one is absent, and only that.
  ktsNameTable ascending;
  for (const char* name : {"R0000001", "R0000002", "R0000010"}) ASSERT_TRUE(ascending.append(name));
  EXPECT_TRUE(ascending.lacks("R0000011"));
  EXPECT_FALSE(ascending.lacks("R0000010"));
  // R0000003 is absent too, but it sorts before the last name. False from lacks therefore means
  // "not known to be absent", and a search has to decide.
  EXPECT_FALSE(ascending.lacks("R0000003"));
  EXPECT_TRUE(ascending.holds(2, "R0000010", 8));
  EXPECT_FALSE(ascending.holds(2, "R0000011", 8));
  // Position 3 is one past the end of the three names, and the answer is false even though the
  // name itself is in the list.
  EXPECT_FALSE(ascending.holds(3, "R0000010", 8));
}

// One comparison with the last name places a name: as the last one, past
// it (so absent), or nowhere; a name appended as past keeps the order the
// list keeps, and a list of one name learns from it which.
TEST_F(CatalogueTest, TheLastNamePlacesANameAndAppendsPastIt) {
  constexpr int32_t kPast = ktsNameTable::kPast;
  constexpr int32_t kUnknown = ktsNameTable::kUnknown;
  ktsNameTable names;
  // In an empty list any name counts as past the end.
  EXPECT_EQ(names.placeAgainstLast("R5"), kPast);
  const struct {
    const char* name;
    bool past;  // appended with appendPast
    bool keepsOrder;
    const char* last;
    const char* before;   // before the last name, in its order
    const char* further;  // past it
  } steps[] = {
      {"R5", true, true, "R5", nullptr, "R3"},  // one name: both ways are past it
      {"R3", true, true, "R3", "R4", "R1"},     // descending from here on
      {"R1", true, true, "R1", "R2", "R0"},
      {"R9", false, false, "R9", nullptr, nullptr},  // the order ends
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // appendPast is used only for names already placed as past: R5 against the empty list, R3
    // after R5 and R1 after R3. R9 goes against the descending order and takes the plain append.
    ASSERT_TRUE(step.past ? names.appendPast(step.name) : names.append(step.name));
    EXPECT_EQ(names.keepsOrder(), step.keepsOrder);
    const int32_t last = static_cast<int32_t>(names.size() - 1);
    // Once the order has ended, even the last name itself is answered with kUnknown, so a caller
    // must then fall back on find.
    EXPECT_EQ(names.placeAgainstLast(step.last), step.keepsOrder ? last : kUnknown);
    if (step.before) {
      EXPECT_EQ(names.placeAgainstLast(step.before), kUnknown);
    }
    if (step.further) {
      EXPECT_EQ(names.placeAgainstLast(step.further), kPast);
    }
  }
  EXPECT_EQ(names.placeAgainstLast("R0"), kUnknown);
  const char* const all[] = {"R5", "R3", "R1", "R9"};
  // Losing the order costs no answers: find still gives each name its position.
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(names.find(all[i]), i) << all[i];
  EXPECT_EQ(names.find("R4"), -1);
}

// The name found last and the one created after it are answered from the
// memo: the answers are those of a search, in every order of lookups.
TEST_F(CatalogueTest, RepeatedAndNextNamesAreFoundAsThroughTheIndex) {
  openNewDatatype("D");
  for (const char* name : {"C0", "C1", "C2", "C3"}) ASSERT_EQ(ktsCreateComponent(name), 0);
  const struct {
    const char* name;
    int32_t index;
  } steps[] = {{"C0", 0}, {"C0", 0}, {"C1", 1}, {"C2", 2}, {"C3", 3},
               {"C1", 1}, {"C9", -1}, {"C2", 2}, {"C2", 2}, {"C0", 0}};
  // The steps repeat a name, walk on to the next ones, jump back from C3 to C1, miss with C9 and
  // then go on to C2, so that neither a jump nor a miss may spoil a later answer.
  for (const auto& step : steps) {
    EXPECT_EQ(ktsFindComponent(0, step.name), step.index) << step.name;
  }
  // The same names in another datatype, in another order.
  ktsCloseDatatype();
  openNewDatatype("E");
  // C1 is at 0 here but at 1 in D, so a remembered position carried over from one datatype to the
  // other would give a wrong answer.
  for (const char* name : {"C1", "C0"}) ASSERT_EQ(ktsCreateComponent(name), 0);
  EXPECT_EQ(ktsFindComponent(1, "C1"), 0);
  EXPECT_EQ(ktsFindComponent(1, "C0"), 1);
  EXPECT_EQ(ktsFindComponent(0, "C1"), 1);
  EXPECT_EQ(ktsFindComponent(0, "C2"), 2);
  EXPECT_EQ(ktsFindDatatype("E"), 1);
  EXPECT_EQ(ktsFindDatatype("D"), 0);
  EXPECT_EQ(ktsFindDatatype("F"), -1);
}

TEST_F(CatalogueTest, TraceOfCreateOpenAndClose) {
  captureTrace();
  ktsCreateDatatype("D");
  // A new datatype resizes three arrays of 8-byte entries. The first number is the count of
  // entries, so it is 1 here and 2 for the next datatype.
  EXPECT_EQ(takeTrace(), "ktsCreateDatatype(name == D)\n" + reallocPair(1, 8) +
                             reallocPair(1, 8) + reallocPair(1, 8));
  ktsCreateDatatype("E");
  EXPECT_EQ(takeTrace(), "ktsCreateDatatype(name == E)\n" + reallocPair(2, 8) +
                             reallocPair(2, 8) + reallocPair(2, 8));
  ktsCreateDatatype("E");
  // A refused create stops after its first line, with no reallocation. Each expected text holds
  // only what was traced since the previous takeTrace.
  EXPECT_EQ(takeTrace(), "ktsCreateDatatype(name == E)\n");

  ktsCreateRequest("R");
  // No datatype is open yet, so the request is refused and only the call itself is traced.
  EXPECT_EQ(takeTrace(), "ktsCreateRequest(name == R)\n");
  ktsOpenDatatype("missing");
  EXPECT_EQ(takeTrace(), "ktsOpenDatatype(name == missing)\n");
  ktsOpenDatatype("E");
  EXPECT_EQ(takeTrace(), "ktsOpenDatatype(name == E)\nktsOpenDatatype(exit)\n");
  ktsOpenDatatype("E");
  EXPECT_EQ(takeTrace(), "ktsOpenDatatype(name == E)\n");

  ktsCreateRequest("R1");
  // A request resizes two arrays of 4-byte entries, counted within its datatype: 1 for R1, then 2
  // for R2.
  EXPECT_EQ(takeTrace(), "ktsCreateRequest(name == R1)\n" + reallocPair(1, 4) + reallocPair(1, 4));
  ktsCreateRequest("R2");
  EXPECT_EQ(takeTrace(), "ktsCreateRequest(name == R2)\n" + reallocPair(2, 4) + reallocPair(2, 4));
  ktsCreateComponent("C");
  EXPECT_EQ(takeTrace(), "ktsCreateComponent(name == C)\n");

  ktsOpenRequest("R2");
  EXPECT_EQ(takeTrace(), "ktsOpenRequest(name == R2)\nktsOpenRequest(exit)\n");
  ktsOpenRequest("R9");
  EXPECT_EQ(takeTrace(), "ktsOpenRequest(name == R9)\n");
  ktsOpenComponent("C");
  // The closing line of this call reads "ktsOpenComponent()", without the "exit" that the other
  // opens write, and the expected text has to keep that difference.
  EXPECT_EQ(takeTrace(), "ktsOpenComponent(name == C)\nktsOpenComponent()\n");
  ktsOpenComponent("Q");
  EXPECT_EQ(takeTrace(), "ktsOpenComponent(name == Q)\n");

  ktsCloseComponent();
  ktsCloseRequest();
  ktsCloseDatatype();
  EXPECT_EQ(takeTrace(),
            "ktsCloseComponent(enter)\nktsCloseComponent(exit)\n"
            "ktsCloseRequest(enter)\nktsCloseRequest(exit)\n"
            "ktsCloseDatatype(enter)\nktsCloseDatatype(exit)\n");
}

TEST_F(CatalogueTest, AWrittenSubcaseLeavesAnEmptyCatalogue) {
  openNewDatatype("D");
  ASSERT_EQ(ktsCreateRequest("R"), 0);
  ASSERT_EQ(ktsCreateComponent("C"), 0);
  // Released while D is still open: the open triple has to be cleared along with the names.
  ktsFreeMemory();
  EXPECT_EQ(ktsFindDatatype("D"), -1);
  EXPECT_EQ(ktsOpenTriple().datatype, -1);
  int32_t index = -1;
  ASSERT_EQ(ktsCreateDatatype("E", &index), 0);
  EXPECT_EQ(index, 0);
  ASSERT_EQ(ktsOpenDatatype("E"), 0);
  // E takes index 0, which was D's. A request or component list left over from D would make R
  // found here and the creates below refused.
  EXPECT_EQ(ktsFindRequest(0, "R"), -1);
  EXPECT_EQ(ktsCreateRequest("R", &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(ktsCreateComponent("C", &index), 0);
  EXPECT_EQ(index, 0);
}

// The data store's key holds datatype and component indices in 16 bits.
TEST_F(CatalogueTest, DatatypesAndComponentsStopAt65536) {
  // 65536 names fill the indices 0 to 65535, which is all that 16 bits can tell apart.
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(ktsCreateDatatype(("d" + std::to_string(i)).c_str()), 0) << i;
  }
  // The components go under the last datatype, so both indices reach their highest value together.
  ASSERT_EQ(ktsOpenDatatype("d65535"), 0);
  for (int i = 0; i < 65536; ++i) {
    ASSERT_EQ(ktsCreateComponent(("c" + std::to_string(i)).c_str()), 0) << i;
  }
  captureTrace();
  // The limit is reported with the same 1 as a taken name, and the counts below show that nothing
  // was added.
  EXPECT_EQ(ktsCreateDatatype("one more"), 1);
  EXPECT_EQ(ktsCreateComponent("one more"), 1);
  EXPECT_EQ(takeTrace(),
            "ktsCreateDatatype(name == one more)\nktsCreateComponent(name == one more)\n");
  EXPECT_EQ(ktsDatatypeCount(), 65536);
  EXPECT_EQ(ktsDatatypeNames().size(), 65536u);
  EXPECT_EQ(ktsComponentCount(65535), 65536);
  EXPECT_EQ(ktsComponentNames(65535).size(), 65536u);
  EXPECT_EQ(ktsCreateRequest("requests are not bounded here"), 0);
}

}  // namespace
