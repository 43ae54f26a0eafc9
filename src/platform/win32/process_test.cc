/*
 * Checks that ProgramFilePath gives the absolute path of the running test program.
 */
#include <windows.h>
#include <shlwapi.h>

#include "gtest/gtest.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

TEST(ProcessWin32, ProgramFilePathIsTheRunningFile) {
  const std::u16string path = ProgramFilePath();
  // With no separator found, npos + 1 wraps to 0 and the whole path is the name.
  const std::u16string name = path.substr(path.find_last_of(u"\\:") + 1);
  EXPECT_EQ(CompareStringOrdinal(AsWide(name), -1, L"tidemirror_tests.exe", -1, TRUE), CSTR_EQUAL)
      << Utf16ToUtf8(path);
  EXPECT_FALSE(PathIsRelativeW(AsWide(path)));
}

}  // namespace
}  // namespace tidemirror::platform
