#include "engine/name_list.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tidemirror
