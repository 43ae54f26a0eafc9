#include "engine/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/text.h"

namespace tidemirror {
namespace {

template <typename Payload>
std::vector<std::u16string> Names(const NameList<Payload>& list) {
  std::vector<std::u16string> names;
  for (size_t i = 0; i < list.size(); ++i) names.emplace_back(list.Name(i));
  return names;
}

TFileInfo Info(uint64_t size) { return TFileInfo(platform::FileData{size, size}); }

TEST(NameListTest, SortsByCollationIgnoringCase) {
  DirList list;
  size_t order = 0;
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"Beta1", u"10", u"9"}) {
    list.Add(name, 0, order++);
  }
  EXPECT_TRUE(list.Sort().empty());
  EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"10", u"9", u"Alpha", u"ALPHA2", u"beta", u"Beta1", u"gamma"}));
}

TEST(NameListTest, RefusesNamesEqualButForCaseAndKeepsTheFirst) {
  FileList list;
  list.Add(u"README.txt", Info(1), 0);
  list.Add(u"b", Info(10), 1);
  list.Add(u"Readme.TXT", Info(2), 2);
  list.Add(u"B", Info(11), 3);
  list.Add(u"readme.txt", Info(3), 4);
  const std::vector<Duplicate> duplicates = list.Sort();
  ASSERT_EQ(duplicates.size(), 3u);
  // Reported in the order they were listed.
  EXPECT_EQ(duplicates[0].Name, u"Readme.TXT");
  EXPECT_EQ(duplicates[1].Name, u"B");
  EXPECT_EQ(duplicates[2].Name, u"readme.txt");
  EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"b", u"README.txt"}));
  EXPECT_EQ(list.Data(list.Find(u"readme.TXT")).FileSize1, 1u);  // the first one stays
}

TEST(NameListTest, FindsByCaseInsensitiveEquality) {
  DirList list;
  size_t order = 0;
  for (const char16_t* name : {u"Docs", u"\u00c9t\u00e9", u"a", u"zz"}) list.Add(name, 0, order++);
  list.Sort();
  ASSERT_NE(list.Find(u"DOCS"), kNoPartner);
  EXPECT_EQ(list.Name(list.Find(u"DOCS")), u"Docs");
  EXPECT_NE(list.Find(u"\u00e9T\u00c9"), kNoPartner);  // case beyond ASCII
  EXPECT_EQ(list.Find(u"Ete"), kNoPartner);            // accents are not case
  EXPECT_EQ(list.Find(u"Doc"), kNoPartner);
  EXPECT_EQ(list.Find(u""), kNoPartner);
}

// The guide's spelling index may serve while the names are added, or only
// when they are sorted: both must give the same.
void AddAll(const std::vector<std::u16string>& names, FileList* list) {
  for (size_t i = 0; i < names.size(); ++i) list->Add(names[i], Info(i), i);
}

// Pairing through the guide must give what sorting each side by itself and
// looking every name up in the other side gives: the same order, the same
// refused duplicates, the same partners.
void ExpectSameAsSortAndFind(const std::vector<std::u16string>& source_names,
                             const std::vector<std::u16string>& dest_names, bool guided_add) {
  SCOPED_TRACE(::testing::PrintToString(source_names) + " / " + ::testing::PrintToString(dest_names) +
               (guided_add ? " (guided)" : ""));
  FileList source;
  AddAll(source_names, &source);
  source.Sort();
  FileList dest;
  if (guided_add) dest.SetGuide(&source);
  AddAll(dest_names, &dest);
  const std::vector<Duplicate> duplicates = dest.SortAndMatch(source);

  FileList expected;
  AddAll(dest_names, &expected);
  const std::vector<Duplicate> expected_duplicates = expected.Sort();
  ASSERT_EQ(Names(dest), Names(expected));
  ASSERT_EQ(duplicates.size(), expected_duplicates.size());
  for (size_t i = 0; i < duplicates.size(); ++i) {
    EXPECT_EQ(duplicates[i].Name, expected_duplicates[i].Name);
    EXPECT_EQ(duplicates[i].Order, expected_duplicates[i].Order);
  }
  for (size_t i = 0; i < dest.size(); ++i) {
    EXPECT_EQ(dest.Data(i).FileSize1, expected.Data(i).FileSize1);  // the first listed of equals stays
    const size_t match = source.Find(dest.Name(i));
    EXPECT_EQ(dest.Partner(i), match);
    if (match != kNoPartner) {
      EXPECT_EQ(source.Partner(match), i);
    }
  }
  for (size_t i = 0; i < source.size(); ++i) {
    EXPECT_EQ(source.Partner(i) == kNoPartner, expected.Find(source.Name(i)) == kNoPartner);
  }
}

TEST(NameListMatchTest, PairsLikeSortAndFind) {
  const struct {
    std::vector<std::u16string> source, dest;
  } cases[] = {
      {{}, {}},
      {{u"a", u"b"}, {}},
      {{}, {u"b", u"a", u"B"}},
      {{u"Readme.TXT", u"docs", u"x"}, {u"README.txt", u"Docs", u"y", u"x"}},  // same names, other case
      {{u"\u00e9t\u00e9", u"ete"}, {u"ETE", u"\u00c9T\u00c9", u"\u00e9t\u00e9"}},  // accents are not case
      {{u"m"}, {u"b", u"B", u"z", u"Z", u"a", u"m", u"M"}},  // duplicates between and on the guide's names
      {{u"a", u"A"}, {u"A", u"a"}},  // the guide refused its own duplicate
  };
  for (const auto& c : cases) {
    for (bool guided : {false, true}) ExpectSameAsSortAndFind(c.source, c.dest, guided);
  }
}

// Names from a small alphabet collide often: the same spelling, other case,
// other accents, prefixes.
TEST(NameListMatchTest, PairsLikeSortAndFindOnCollidingNames) {
  const std::u16string letters[] = {u"a", u"A", u"\u00e1", u"b", u"B", u"1", u"-", u"."};
  std::mt19937 rng(7);
  const auto random_names = [&](size_t count) {
    std::vector<std::u16string> names(count);
    for (std::u16string& name : names) {
      for (size_t k = 1 + rng() % 3; k > 0; --k) name += letters[rng() % std::size(letters)];
    }
    return names;
  };
  for (int round = 0; round < 200; ++round) {
    // Now and then lists long enough to be sorted on prefix keys.
    const size_t size = round % 10 == 0 ? 150 : 12;
    ExpectSameAsSortAndFind(random_names(rng() % size), random_names(rng() % size), round % 2 == 0);
    if (HasFailure()) return;
  }
}

TEST(NameListMatchTest, EntriesKeepTheirDataWhenPutInOrder) {
  // The entries move along the cycles of a permutation: each must arrive
  // once, with its own file data and name.
  std::vector<size_t> ranks(3000);
  for (size_t i = 0; i < ranks.size(); ++i) ranks[i] = i;
  std::shuffle(ranks.begin(), ranks.end(), std::mt19937(3));
  FileList list;
  for (size_t k = 0; k < ranks.size(); ++k) {
    const std::string digits = std::to_string(100000 + ranks[k]);
    list.Add(std::u16string(digits.begin(), digits.end()), Info(ranks[k]), k);
  }
  EXPECT_TRUE(list.Sort().empty());
  ASSERT_EQ(list.size(), ranks.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list.Data(i).FileSize1, i);
    EXPECT_EQ(list.Name(i), platform::Widen(std::to_string(100000 + i)));
  }
}

}  // namespace
}  // namespace tidemirror
