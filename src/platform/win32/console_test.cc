#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "platform/console.h"
#include "platform/win32/test_util.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

using testing::ReadBytes;

// The child's own file, removed before it exits.
std::u16string DisplayFilePath() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, base);
  return FromWide(base, n) + u"tidemirror-display-" + FromWide(std::to_wstring(GetCurrentProcessId()).c_str()) +
         u".txt";
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  DeleteFileW(AsWide(DisplayFilePath()));
  std::exit(1);
}

DWORD FileSize(HANDLE file) {
  FlushFileBuffers(file);
  return GetFileSize(file, nullptr);
}

// Standard output redirected to a file: ANSI code page, CR LF, blocks of
// 128 bytes, one exception for a failed write and silence after it. The
// display is set up once per process, so this runs in a child of its own.
void CheckRedirectedDisplay() {
  const std::u16string path = DisplayFilePath();
  HANDLE file = CreateFileW(AsWide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE || !SetStdHandle(STD_OUTPUT_HANDLE, file)) Fail("cannot redirect");
  std::string expected;
  WriteDisplayLine(u"Grüße 日本");
  expected += "Gr\xFC\xDF" "e ??\r\n";  // what code page 1252 lacks becomes "?"
  WriteDisplayLine(u"\r\nDirectory: C:\\x\\");
  expected += "\r\nDirectory: C:\\x\\\r\n";
  if (FileSize(file) != 0) Fail("a short line went out before a block was full");
  while (expected.size() < 300) {
    WriteDisplayLine(u"0123456789");
    expected += "0123456789\r\n";
  }
  const DWORD sent = FileSize(file);
  if (sent == 0 || sent % 128 != 0 || expected.size() - sent >= 128) Fail("output not sent in whole blocks");
  FlushDisplay();
  if (ReadBytes(path) != expected) Fail("wrong bytes on the display");

  CloseHandle(file);
  WriteDisplayLine(u"lost");
  try {
    FlushDisplay();
    Fail("a failed write was not reported");
  } catch (const IoError& e) {
    if (e.code() != ERROR_INVALID_HANDLE || std::string(e.what()) != "I/O error 6") Fail("wrong error");
  }
  WriteDisplayLine(u"dropped");  // the display is given up: no second exception
  FlushDisplay();
  DeleteFileW(AsWide(path));
  std::exit(0);
}

TEST(DisplayWin32, RedirectedOutputIsAnsiTextInBlocks) {
  if (GetACP() != 1252) GTEST_SKIP() << "the expected bytes are those of code page 1252";
  EXPECT_EXIT(CheckRedirectedDisplay(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tidemirror::platform
