/*
 * Checks LogFileHandle against real files in a temporary directory. The tests open a log, write
 * through it and then look at the file by other means: its bytes, its size or a second open. They
 * cover what each open mode does to earlier content, appending beyond 4 GiB, sharing while the log
 * is open, and a refused open.
 */
#include <windows.h>
#include <winioctl.h>

#include "gtest/gtest.h"
#include "platform/log_file.h"
#include "platform/win32/test_util.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Each case sets up the file's earlier state, opens the log in one mode, writes one line and
// compares the whole file.
TEST(LogFileWin32, CreatesEmptiesOrAppends) {
  TempDir temp;
  const std::u16string name = temp / u"run.log";
  const struct {
    const char* what;
    bool append;
    const char* before;  // null: no file yet
    const char* after;
  } cases[] = {
      {"append creates", true, nullptr, "line\r\n"},
      {"overwrite creates", false, nullptr, "line\r\n"},
      {"append keeps", true, "earlier\r\n", "earlier\r\nline\r\n"},
      {"overwrite empties", false, "earlier run, longer than the new one\r\n", "line\r\n"},
  };
  for (const auto& c : cases) {
    // Clears what the case before left; the result is ignored, since at first there is no file.
    DeleteFileW(AsWide(name));
    if (c.before != nullptr) {
      ASSERT_TRUE(WriteBytes(name, c.before));
    }
    LogFileHandle log;
    ASSERT_TRUE(log.Open(name, c.append).ok()) << c.what;
    EXPECT_TRUE(log.is_open());
    EXPECT_TRUE(log.Write("line\r\n").ok()) << c.what;
    log.Close();
    EXPECT_FALSE(log.is_open());
    EXPECT_EQ(ReadBytes(name), c.after) << c.what;
  }
}

// Windows refuses a move past 4 GiB that is asked for without the high half
// of the position; Wine allows it, so there this cannot fail.
TEST(LogFileWin32, AppendsPastFourGigabytes) {
  TempDir temp;
  const std::u16string name = temp / u"big.log";
  // 4294967306 bytes: the low half of the end position is 10 and the high half 1, so a move that
  // lost the high half would land near the start.
  constexpr LONGLONG kSize = (LONGLONG{1} << 32) + 10;
  {
    // Opened without sharing, so the block must close this handle before the log can open the
    // file.
    const FileHandle file(CreateFileW(AsWide(name), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    DWORD unused = 0;
    // Sparse where the file system allows, so that no disk space is used.
    DeviceIoControl(file.get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &unused, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = kSize;
    if (!SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get())) {
      GTEST_SKIP() << "no room for a file of 4 GiB here";
    }
  }
  LogFileHandle log;
  ASSERT_TRUE(log.Open(name, true).ok());
  ASSERT_TRUE(log.Write("end\r\n").ok());
  log.Close();
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExW(AsWide(name), GetFileExInfoStandard, &data));
  // The five bytes of "end\r\n" must have made the file longer, to 4294967311. Written at any
  // earlier position they would leave the size at kSize.
  EXPECT_EQ((static_cast<LONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, kSize + 5);
}

TEST(LogFileWin32, OthersMayReadButNotWriteWhileOpen) {
  TempDir temp;
  const std::u16string name = temp / u"run.log";
  LogFileHandle log;
  ASSERT_TRUE(log.Open(name, false).ok());
  ASSERT_TRUE(log.Write("written at once\r\n").ok());
  // Read while the log is still open, which needs both the write to have reached the file and the
  // log's handle to share reading.
  EXPECT_EQ(ReadBytes(name), "written at once\r\n");  // nothing held back
  // This open shares reading and writing itself, so the refusal can come only from the log's
  // handle, which shares reading alone.
  const FileHandle writer(CreateFileW(AsWide(name), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_FALSE(writer.valid());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
}

// CreateFileW refuses a directory opened for writing this way. Open stores its handle only after
// every step has succeeded, so the log stays closed.
TEST(LogFileWin32, ADirectoryCannotBeTheLog) {
  TempDir temp;
  LogFileHandle log;
  const Status status = log.Open(temp.path(), true);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(status.system_code(), static_cast<uint32_t>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(log.is_open());
}

}  // namespace
}  // namespace tidemirror::platform
