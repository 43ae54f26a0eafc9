#include "engine/name_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace tidemirror {
namespace {

std::vector<std::u16string> Names(NameList& list) {
  std::vector<std::u16string> names;
  for (const NameEntry& e : list) names.push_back(e.Name);
  return names;
}

TEST(NameListTest, SortsByCollationIgnoringCase) {
  NameList list;
  size_t order = 0;
  for (const char16_t* name : {u"beta", u"Alpha", u"gamma", u"ALPHA2", u"Beta1", u"10", u"9"}) {
    list.AddName(name, std::nullopt, order++);
  }
  EXPECT_TRUE(list.Sort().empty());
  EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"10", u"9", u"Alpha", u"ALPHA2", u"beta", u"Beta1", u"gamma"}));
}

TEST(NameListTest, RefusesNamesEqualButForCaseAndKeepsTheFirst) {
  NameList list;
  list.AddName(u"README.txt", TFileInfo({1, 1}), 0);
  list.AddName(u"b", std::nullopt, 1);
  list.AddName(u"Readme.TXT", TFileInfo({2, 2}), 2);
  list.AddName(u"B", std::nullopt, 3);
  list.AddName(u"readme.txt", TFileInfo({3, 3}), 4);
  const std::vector<Duplicate> duplicates = list.Sort();
  ASSERT_EQ(duplicates.size(), 3u);
  // Reported in the order they were listed.
  EXPECT_EQ(duplicates[0].Name, u"Readme.TXT");
  EXPECT_EQ(duplicates[1].Name, u"B");
  EXPECT_EQ(duplicates[2].Name, u"readme.txt");
  EXPECT_EQ(Names(list), (std::vector<std::u16string>{u"b", u"README.txt"}));
  EXPECT_EQ(list.Find(u"readme.TXT")->Info->FileSize1, 1u);  // the first one stays
}

TEST(NameListTest, FindsByCaseInsensitiveEquality) {
  NameList list;
  size_t order = 0;
  for (const char16_t* name : {u"Docs", u"\u00c9t\u00e9", u"a", u"zz"}) list.AddName(name, std::nullopt, order++);
  list.Sort();
  ASSERT_NE(list.Find(u"DOCS"), nullptr);
  EXPECT_EQ(list.Find(u"DOCS")->Name, u"Docs");
  ASSERT_NE(list.Find(u"\u00e9T\u00c9"), nullptr);  // case beyond ASCII
  EXPECT_EQ(list.Find(u"Ete"), nullptr);            // accents are not case
  EXPECT_EQ(list.Find(u"Doc"), nullptr);
  EXPECT_EQ(list.Find(u""), nullptr);
}

NameList ListOf(const std::vector<std::u16string>& names) {
  NameList list;
  for (size_t i = 0; i < names.size(); ++i) list.AddName(names[i], TFileInfo({i, i}), i);
  return list;
}

// Pairing through the guide must give what sorting each side by itself and
// looking every name up in the other side gives: the same order, the same
// refused duplicates, the same partners.
void ExpectSameAsSortAndFind(const std::vector<std::u16string>& source_names,
                             const std::vector<std::u16string>& dest_names) {
  SCOPED_TRACE(::testing::PrintToString(source_names) + " / " + ::testing::PrintToString(dest_names));
  NameList source = ListOf(source_names);
  source.Sort();
  NameList dest = ListOf(dest_names);
  const std::vector<Duplicate> duplicates = dest.SortAndMatch(source);

  NameList expected = ListOf(dest_names);
  const std::vector<Duplicate> expected_duplicates = expected.Sort();
  ASSERT_EQ(Names(dest), Names(expected));
  ASSERT_EQ(duplicates.size(), expected_duplicates.size());
  for (size_t i = 0; i < duplicates.size(); ++i) {
    EXPECT_EQ(duplicates[i].Name, expected_duplicates[i].Name);
    EXPECT_EQ(duplicates[i].Order, expected_duplicates[i].Order);
  }
  for (size_t i = 0; i < dest.size(); ++i) {
    EXPECT_EQ(dest[i].Info->FileSize1, expected[i].Info->FileSize1);  // the first listed of equals stays
    const NameEntry* match = source.Find(dest[i].Name);
    if (match == nullptr) {
      EXPECT_EQ(dest[i].Partner, kNoPartner) << dest[i].Name.size();
    } else {
      ASSERT_NE(dest[i].Partner, kNoPartner);
      EXPECT_EQ(&source[dest[i].Partner], match);
      EXPECT_EQ(source[dest[i].Partner].Partner, i);
    }
  }
  for (size_t i = 0; i < source.size(); ++i) {
    const NameEntry* match = expected.Find(source[i].Name);
    EXPECT_EQ(source[i].Partner == kNoPartner, match == nullptr);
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
  for (const auto& c : cases) ExpectSameAsSortAndFind(c.source, c.dest);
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
    ExpectSameAsSortAndFind(random_names(rng() % size), random_names(rng() % size));
    if (HasFailure()) return;
  }
}

TEST(NameListMatchTest, EntriesKeepTheirDataWhenPutInOrder) {
  // The entries move along the cycles of a permutation: each must arrive
  // once, with its own file data and listing position.
  std::vector<size_t> ranks(3000);
  for (size_t i = 0; i < ranks.size(); ++i) ranks[i] = i;
  std::shuffle(ranks.begin(), ranks.end(), std::mt19937(3));
  NameList list;
  for (size_t k = 0; k < ranks.size(); ++k) {
    const std::string digits = std::to_string(100000 + ranks[k]);
    list.AddName(std::u16string(digits.begin(), digits.end()), TFileInfo({ranks[k], 0}), k);
  }
  EXPECT_TRUE(list.Sort().empty());
  ASSERT_EQ(list.size(), ranks.size());
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].Info->FileSize1, i);
    EXPECT_EQ(ranks[list[i].Order], i);
  }
}

}  // namespace
}  // namespace tidemirror
