#include <random>
#include <set>
#include <string>
#include <vector>

#include "format/format.h"
#include "model/model.h"
#include "support.h"

namespace {

using namespace qsn::kts;
using Names = std::vector<std::string>;

class SubcaseListTest : public kts_test::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    ktsCreateFile(kts_test::tempPath("out.kts").c_str());
  }

  // A fresh output file, so an empty subcase list.
  void reopen() {
    ktsCloseFile();
    ktsCreateFile(kts_test::tempPath("out.kts").c_str());
  }

  // Declares the names in order; each must get the next index.
  Names declare(const Names& names) {
    for (const std::string& name : names) {
      int32_t index = -1;
      EXPECT_EQ(ktsCreateSubcase(name.c_str(), &index), 0) << name;
      EXPECT_EQ(index, ktsSubcaseCount() - 1) << name;
    }
    EXPECT_EQ(ktsSubcaseNames().size(), static_cast<std::size_t>(ktsSubcaseCount()));
    return ktsSubcaseNames();
  }
};

TEST_F(SubcaseListTest, TakenNamesGetTheFirstFreeSuffix) {
  const struct {
    Names declared;
    Names stored;
  } cases[] = {
      {{"A", "B", "A"}, {"A", "B", "A (2)"}},
      {{"A", "A", "A", "A"}, {"A", "A (2)", "A (3)", "A (4)"}},
      {{"A", "A", "A (2)"}, {"A", "A (2)", "A (2) (2)"}},
      {{"A", "A", "A (2)", "A"}, {"A", "A (2)", "A (2) (2)", "A (3)"}},
      {{"A (2)", "A", "A"}, {"A (2)", "A", "A (3)"}},
      {{"A", "A (3)", "A", "A"}, {"A", "A (3)", "A (2)", "A (4)"}},
      {Names(11, "A"),
       {"A", "A (2)", "A (3)", "A (4)", "A (5)", "A (6)", "A (7)", "A (8)", "A (9)", "A (10)",
        "A (11)"}},
      // Byte-wise, case-sensitive, over the whole text.
      {{"A", "a"}, {"A", "a"}},
      {{"Load", "Load "}, {"Load", "Load "}},
      {{"Load ", "Load"}, {"Load ", "Load"}},
      {{"Load", "Load 1", "Load"}, {"Load", "Load 1", "Load (2)"}},
      {{"Load", "Load (2)", "Load"}, {"Load", "Load (2)", "Load (3)"}},
  };
  for (const auto& c : cases) {
    reopen();
    EXPECT_EQ(declare(c.declared), c.stored) << "after " << ::testing::PrintToString(c.declared);
  }
}

TEST_F(SubcaseListTest, TraceHasAnExitLineOnlyForANewName) {
  captureTrace();
  ktsCreateSubcase("Load");
  EXPECT_EQ(takeTrace(), "ktsCreateSubcase(name == Load)\nktsCreateSubcase(exit)\n");
  ktsCreateSubcase("Load");
  EXPECT_EQ(takeTrace(), "ktsCreateSubcase(name == Load)\n");
  EXPECT_EQ(ktsSubcaseNames(), (Names{"Load", "Load (2)"}));
}

TEST_F(SubcaseListTest, NamesOfWrittenSubcasesStayTaken) {
  declare({"Load"});
  // The subcase goes into the file.
  EXPECT_EQ(ktsWriteHeaderAndData(), 0);
  EXPECT_EQ(declare({"Load"}), (Names{"Load", "Load (2)"}));
}

TEST_F(SubcaseListTest, ANewFileStartsAnEmptyList) {
  declare({"A", "B"});
  ktsCloseFile();
  EXPECT_EQ(ktsSubcaseCount(), 0);
  ktsCreateFile(kts_test::tempPath("second.kts").c_str());
  int32_t index = -1;
  EXPECT_EQ(ktsCreateSubcase("A", &index), 0);
  EXPECT_EQ(index, 0);
  EXPECT_EQ(ktsSubcaseNames(), (Names{"A"}));
}

// The longest name a counted string holds whole is 65,535 bytes.
TEST_F(SubcaseListTest, NamesLongerThanACountedStringAreRefused) {
  const struct {
    std::size_t length;
    int repeats;  // declarations of the same name
    int32_t lastResult;
    std::size_t lastStoredLength;  // 0: the last declaration stores nothing
  } cases[] = {
      {65535, 1, 0, 65535},
      {65536, 1, 1, 0},
      {100000, 1, 1, 0},
      {65531, 2, 0, 65535},  // "<name> (2)" is 65,535 bytes
      {65532, 2, 1, 0},      // "<name> (2)" would be 65,536 bytes
      {65530, 99, 0, 65535},  // "<name> (99)"
      {65530, 100, 1, 0},     // "<name> (100)" would be 65,536 bytes
      {65530, 101, 1, 0},     // and stays refused
  };
  for (const auto& c : cases) {
    reopen();
    const std::string name(c.length, 'n');
    for (int i = 1; i < c.repeats; ++i) ktsCreateSubcase(name.c_str());
    const int32_t before = ktsSubcaseCount();
    captureTrace();
    takeTrace();
    EXPECT_EQ(ktsCreateSubcase(name.c_str()), c.lastResult) << c.length;
    const std::string lines = takeTrace();
    ktsSetTrace(0, ktsTraceStream());
    if (c.lastStoredLength == 0) {
      EXPECT_EQ(ktsSubcaseCount(), before) << c.length;
      EXPECT_EQ(lines, "ktsCreateSubcase(name == " + name + ")\n") << c.length;
    } else {
      ASSERT_EQ(ktsSubcaseCount(), before + 1) << c.length;
      EXPECT_EQ(ktsSubcaseNames().back().size(), c.lastStoredLength) << c.length;
    }
    EXPECT_EQ(ktsSubcaseNames().size(), static_cast<std::size_t>(ktsSubcaseCount()));
  }
}

// Composed names are kept whole: cut at 1,023 bytes, a 1,022-byte name
// would compose to the same text for every suffix.
TEST_F(SubcaseListTest, LongComposedNamesAreKeptWhole) {
  const std::string name(1022, 'x');
  const Names stored = declare({name, name, name});
  EXPECT_EQ(stored, (Names{name, name + " (2)", name + " (3)"}));
}

// The list as a plain scan finds its names: every suffix from 2 on, each
// looked up among all names stored so far. The indexed list must agree with
// it on every result, name and trace line, whatever was declared before.
struct ScanModel {
  Names names;
  std::set<std::string> taken;
  std::string trace;

  int32_t create(const std::string& name) {
    trace += "ktsCreateSubcase(name == " + name + ")\n";
    if (!taken.count(name)) {
      if (name.size() > 65535) return 1;
      store(name);
      trace += "ktsCreateSubcase(exit)\n";
      return 0;
    }
    for (int k = 2;; ++k) {
      const std::string composed = name + " (" + std::to_string(k) + ")";
      if (composed.size() > 65535) return 1;
      if (!taken.count(composed)) return store(composed), 0;
    }
  }
  void store(const std::string& name) {
    names.push_back(name);
    taken.insert(name);
  }
};

TEST_F(SubcaseListTest, IndexedNamesMatchAPlainScan) {
  const std::string longName(65530, 'n');  // "<name> (k)" fits up to k = 99
  const Names bases = {"A", "A", "A", "Load", "Load", "A (2)", "A (3)", "A (2) (2)", "A (10)",
                       "A (", "A (0)", "A (02)", "A (-1)", "A (2)x", " A", "Load (2)", "a",
                       longName, longName + " (9)", std::string(65531, 'n'), ""};
  const uint32_t seed = 20261222;
  std::mt19937 random(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
  ScanModel model;
  captureTrace();
  for (int step = 0; step < 4000; ++step) {
    std::string name;
    const std::size_t how = pick(10);
    if (how < 5 || model.names.empty()) {
      name = bases[pick(bases.size())];
      if (name.size() > 60000 && pick(4) != 0) name = "Load";  // long names seldom
    } else if (how < 8) {
      name = model.names[pick(model.names.size())];  // a name that may carry suffixes
    } else {
      name = model.names[pick(model.names.size())] + " (" + std::to_string(2 + pick(12)) + ")";
    }
    if (name.empty()) continue;
    ASSERT_EQ(ktsCreateSubcase(name.c_str()), model.create(name))
        << "seed " << seed << ", step " << step << ", name " << name.substr(0, 40);
    if (step % 1000 == 999) {
      // A new file forgets every name; written subcases keep theirs.
      ASSERT_EQ(ktsSubcaseNames(), model.names) << "seed " << seed << ", step " << step;
      ktsSetTrace(0, ktsTraceStream());
      if (step == 1999) {
        reopen();
        model.names.clear();
        model.taken.clear();
      } else {
        ktsFreeMemory();
      }
      captureTrace();
    }
  }
  EXPECT_EQ(ktsSubcaseNames(), model.names) << "seed " << seed;
  EXPECT_EQ(ktsSubcaseCount(), static_cast<int32_t>(model.names.size()));
  EXPECT_TRUE(trace() == model.trace) << "seed " << seed;
}

}  // namespace
