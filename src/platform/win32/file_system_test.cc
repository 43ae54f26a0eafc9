/*
 * Checks the directory tests of SystemFileSystem() with two tables of cases, one against real
 * entries on the disk and one on path text alone.
 */
#include <windows.h>

#include <string>

#include "gtest/gtest.h"
#include "platform/file_system.h"
#include "platform/text.h"
#include "platform/win32/test_util.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

using testing::TempDir;
using testing::WriteBytes;

TEST(DirectoryTestsWin32, ExistingDirectory) {
  TempDir temp;
  // Must succeed before the table runs: without the file, its case would give false merely as a
  // missing path, and not because a file is no directory.
  ASSERT_TRUE(WriteBytes(temp / u"file", "x"));
  const struct {
    std::u16string path;
    bool exists;
  } cases[] = {
      {temp.path(), true},
      {temp / u"file", false},
      {temp / u"missing", false},               // not found
      {temp / u"missing\\deeper", false},       // path not found
      {temp / u"in|valid", false},              // invalid name
      {u"C:\\", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemFileSystem().IsExistingDirectory(c.path), c.exists) << Utf16ToUtf8(c.path);
  }
}

// Folding subtracts 32 from a to z only. The backquote (0x60) and the brace (0x7B) lie just
// outside that range, so a bound one too wide would turn them into @ (0x40) and [ (0x5B) and make
// those pairs equal.
TEST(DirectoryTestsWin32, SameDirectoryTextFoldsOnlyAsciiLetters) {
  const struct {
    std::u16string_view a, b;
    bool same;
  } cases[] = {
      {u"c:\\data", u"C:\\DATA", true},
      {u"C:\\Data", u"C:\\Data\\Backup", false},
      {u"C:\\Dätä", u"C:\\DÄTÄ", false},  // beyond ASCII the text must match exactly
      {u"C:\\Dätä", u"c:\\dätä", true},
      {u"C:\\a@", u"C:\\a`", false},       // neighbours of the letter ranges
      {u"C:\\[", u"C:\\{", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SystemFileSystem().SameDirectoryText(c.a, c.b), c.same) << Utf16ToUtf8(c.a) << " / " << Utf16ToUtf8(c.b);
  }
}

}  // namespace
}  // namespace tidemirror::platform
