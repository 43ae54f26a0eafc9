#include "engine/filters.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/filters_testing.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

FilterList ListOf(std::u16string_view value) {
  FilterList list;
  AddNameList(value, list);
  return list;
}

struct ListCase {
  std::u16string value;
  std::string list;  // as Describe shows it; a leading "\" marks root-only
};

TEST(AddNameListTest, SplitsAndMarks) {
  const ListCase cases[] = {
      {u"", "-"},
      {u"a", "[a]"},
      {u"a;b", "[a|b]"},
      {u"a; b", "[a| b]"},  // blanks stay part of an item
      {u" a ", "[ a ]"},
      {u";;", "-"},
      {u" ; \t;\x01", "-"},  // only blanks and control characters
      {u"\x01" u"a", "[\x01" "a]"},
      {u"\u00a0", "[\u00a0]"},  // a no-break space is above the blank
      {u"a;;b;", "[a|b]"},
      {u";a", "[a]"},
      {u"*.doc;*.DOC;*.doc", "[*.doc|*.DOC|*.doc]"},
      // "*", "*." and "*.*" mean everything and are dropped; the list stays
      // absent when nothing else arrives.
      {u"*;*.;*.*", "-"},
      {u"*;x", "[x]"},
      {u" *", "[ *]"},  // not exactly "*"
      {u"**", "[**]"},
      // A leading backslash marks the rest root-only, whatever the rest is.
      {u"\\Temp;Cache", "[\\Temp|Cache]"},
      {u"\\*", "[\\*]"},
      {u"\\*.*", "[\\*.*]"},
      {u"\\", "[\\]"},
      {u"\\\\x", "[\\\\x]"},
      {u" \\x", "[ \\x]"},  // not leading: an ordinary character
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(Describe(ListOf(c.value)), c.list) << "value \"" << platform::Utf16ToUtf8(c.value) << "\"";
  }
}

TEST(AddNameListTest, RepeatedValuesAddToTheSameList) {
  FilterList list = ListOf(u"a");
  AddNameList(u"*", list);
  AddNameList(u"\\b;c", list);
  EXPECT_EQ(Describe(list), "[a|\\b|c]");
}

struct AdmissionCase {
  std::u16string include_dirs, include_files, exclude_dirs, exclude_files;  // values of the switches
  std::u16string name;
  bool is_directory;
  bool admitted;
};

TEST(AdmissionTest, ExcludeFirstThenInclude) {
  const AdmissionCase cases[] = {
      {u"", u"", u"", u"", u"anything", true, true},
      {u"", u"", u"", u"", u"anything", false, true},
      {u"", u"*.doc;*.txt", u"", u"", u"Letter.DOC", false, true},
      {u"", u"*.doc;*.txt", u"", u"", u"notes.txt", false, true},
      {u"", u"*.doc;*.txt", u"", u"", u"sheet.xls", false, false},
      {u"", u"*.doc;*.txt", u"", u"", u"sheet.xls", true, true},  // file lists leave directories alone
      {u"Projects", u"", u"", u"", u"projects", true, true},
      {u"Projects", u"", u"", u"", u"Other", true, false},
      {u"Projects", u"", u"", u"", u"Other", false, true},
      {u"", u"", u"", u"*.tmp", u"x.TMP", false, false},
      {u"", u"", u"", u"*.tmp", u"x.tmp", true, true},
      {u"", u"", u"Temp", u"", u"temp", true, false},
      {u"", u"", u"Temp", u"", u"temp", false, true},
      // A name both excluded and included is left out.
      {u"T*", u"", u"Temp", u"", u"Temp", true, false},
      {u"T*", u"", u"Temp", u"", u"Tools", true, true},
      {u"", u"*.doc", u"", u"old*", u"old.doc", false, false},
      // Ignored patterns impose nothing.
      {u"", u"", u"", u"*", u"x", false, true},
      // A lone backslash is an empty pattern that matches no name.
      {u"\\", u"", u"", u"", u"x", true, false},
      {u"", u"", u"\\", u"", u"x", true, true},
  };
  for (const AdmissionCase& c : cases) {
    FilterSet settings;
    AddNameList(c.include_dirs, settings.IncludeDirs);
    AddNameList(c.include_files, settings.IncludeFiles);
    AddNameList(c.exclude_dirs, settings.ExcludeDirs);
    AddNameList(c.exclude_files, settings.ExcludeFiles);
    EXPECT_EQ(IsAdmitted(settings, c.name, c.is_directory), c.admitted)
        << platform::Utf16ToUtf8(c.name) << (c.is_directory ? " (directory)" : " (file)");
  }
}

TEST(PruneRootOnlyTest, RemovesRootOnlyPatterns) {
  const ListCase cases[] = {
      {u"", "-"},
      {u"a", "[a]"},
      {u"\\a", "-"},  // emptied lists become absent again
      {u"\\", "-"},
      {u"\\a;b;\\c;d;\\e", "[b|d]"},
      {u"b;\\b", "[b]"},
  };
  for (const ListCase& c : cases) {
    FilterList list = ListOf(c.value);
    PruneRootOnly(list);
    EXPECT_EQ(Describe(list), c.list) << "value \"" << platform::Utf16ToUtf8(c.value) << "\"";
  }
}

// Root-only patterns decide for the top directory only.
TEST(PruneRootOnlyTest, AdmissionBeforeAndAfter) {
  FilterSet settings;
  AddNameList(u"\\Projects", settings.IncludeDirs);
  AddNameList(u"\\Temp;Cache", settings.ExcludeDirs);
  AddNameList(u"\\*", settings.ExcludeFiles);
  EXPECT_TRUE(IsAdmitted(settings, u"Projects", true));
  EXPECT_FALSE(IsAdmitted(settings, u"Docs", true));
  EXPECT_FALSE(IsAdmitted(settings, u"Cache", true));
  EXPECT_FALSE(IsAdmitted(settings, u"file.txt", false));
  for (FilterList* list : {&settings.IncludeDirs, &settings.IncludeFiles, &settings.ExcludeDirs,
                           &settings.ExcludeFiles}) {
    PruneRootOnly(*list);
  }
  EXPECT_TRUE(IsAdmitted(settings, u"Docs", true));
  EXPECT_TRUE(IsAdmitted(settings, u"Temp", true));
  EXPECT_FALSE(IsAdmitted(settings, u"Cache", true));
  EXPECT_TRUE(IsAdmitted(settings, u"file.txt", false));
}

}  // namespace
}  // namespace tidemirror
