// Starts tidemirror.exe with exact command lines and checks how the program
// splits them itself: quoted directories with a trailing backslash, empty
// quotes, quoted runs inside an argument, "/?" anywhere, too few arguments.
#include <windows.h>

#include <string>

#include "gtest/gtest.h"

namespace {

std::wstring Directory(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\')); }

// The program under test lies beside this one.
std::wstring ProgramPath() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Directory(std::wstring(path, n)) + L"\\tidemirror.exe";
}

struct Outcome {
  std::string output;  // standard output and standard error, as bytes
  DWORD exit_code = 0xFFFFFFFF;
};

// Starts the program with exactly `command_line` and collects what it writes.
Outcome Start(const std::wstring& command_line) {
  Outcome run;
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return run;
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  PROCESS_INFORMATION process{};
  std::wstring line = command_line;  // CreateProcessW may write to it
  const std::wstring program = ProgramPath();
  const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                      &startup, &process);
  CloseHandle(write_end);
  if (started) {
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &n, nullptr) && n > 0) run.output.append(buffer, n);
    WaitForSingleObject(process.hProcess, INFINITE);
    GetExitCodeProcess(process.hProcess, &run.exit_code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  CloseHandle(read_end);
  return run;
}

std::string Narrow(const std::wstring& ascii) { return std::string(ascii.begin(), ascii.end()); }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A source with one file and an empty destination, made fresh for each
// test, under the temporary directory (ASCII paths, so the output can be
// searched for them as they are).
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t base[MAX_PATH];
    const DWORD n = GetTempPathW(MAX_PATH, base);
    root_ = std::wstring(base, n) + L"tidemirror-spawn-" + std::to_wstring(GetCurrentProcessId());
    src_ = root_ + L"\\src";
    dst_ = root_ + L"\\dst";
    ASSERT_TRUE(CreateDirectoryW(root_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(src_.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(dst_.c_str(), nullptr));
    const HANDLE file = CreateFileW((src_ + L"\\file.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
  }
  void TearDown() override {
    DeleteFileW((src_ + L"\\file.txt").c_str());
    DeleteFileW((dst_ + L"\\file.txt").c_str());
    RemoveDirectoryW(src_.c_str());
    RemoveDirectoryW(dst_.c_str());
    RemoveDirectoryW(root_.c_str());
  }

  static bool Mirrored(const Outcome& run) { return Contains(run.output, "Directories scanned: "); }

  std::wstring root_, src_, dst_;
};

TEST_F(SpawnTest, QuotedDirectoryKeepsItsTrailingBackslash) {
  // Under the C runtime's rules \" would be a quote, and the two
  // directories one argument.
  const Outcome run = Start(L"tidemirror.exe \"" + src_ + L"\\\" \"" + dst_ + L"\\\"");
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_TRUE(Mirrored(run)) << run.output;
  EXPECT_TRUE(Contains(run.output, "\r\nDirectory: " + Narrow(dst_) + "\\\r\n+ file.txt\r\n")) << run.output;
}

TEST_F(SpawnTest, ArgumentsAsTheProgramSplitsThem) {
  const struct {
    const char* what;
    std::wstring line;
    bool mirrors;
    std::string message;  // expected in the output when not empty
  } cases[] = {
      {"empty quotes give no argument", L"tidemirror.exe \"\" " + src_ + L" \"\" " + dst_, true, ""},
      {"quoted runs join unquoted text", L"tidemirror.exe " + root_ + L"\\s\"r\"c " + root_ + L"\\\"d\"st", true,
       ""},
      {"separators inside quotes are text", L"tidemirror.exe \"" + root_ + L"\\no\tsuch dir\" " + dst_, false,
       "\r\n\r\nInvalid source directory: " + Narrow(root_) + "\\no\tsuch dir\r\n"},
      {"a backslash before a closing quote stays", L"tidemirror.exe " + src_ + L" \"" + root_ + L"\\x\\\"y", false,
       "\r\n\r\nInvalid destination directory: " + Narrow(root_) + "\\x\\y\r\n"},
      {"an unclosed quote runs to the end", L"tidemirror.exe " + src_ + L" \"" + dst_ + L" /ND", false,
       "\r\n\r\nInvalid destination directory: " + Narrow(dst_) + " /ND\r\n"},
  };
  for (const auto& c : cases) {
    const Outcome run = Start(c.line);
    EXPECT_EQ(run.exit_code, c.mirrors ? 0u : 2u) << c.what;  // 2: the command line was refused
    EXPECT_EQ(Mirrored(run), c.mirrors) << c.what << "\n" << run.output;
    if (!c.message.empty()) {
      EXPECT_TRUE(Contains(run.output, c.message)) << c.what << "\n" << run.output;
    }
  }
}

TEST_F(SpawnTest, HelpOrTooFewArgumentsStartNoRun) {
  // A source alone shows the help too, but as a refused command line.
  const struct {
    const char* what;
    std::wstring line;
    DWORD exit_code = 0;
  } cases[] = {
      {"/? first", L"tidemirror.exe /? " + src_ + L" " + dst_},
      {"/? second", L"tidemirror.exe " + src_ + L" /? " + dst_},
      {"/? later", L"tidemirror.exe " + src_ + L" " + dst_ + L" /ND /?"},
      {"/? quoted", L"tidemirror.exe " + src_ + L" " + dst_ + L" \"/?\""},
      {"one argument", L"tidemirror.exe " + src_, 2},
      {"no argument", L"tidemirror.exe"},
      {"only empty quotes", L"tidemirror.exe \"\" \"\""},
      {"not even the program name", L""},
  };
  for (const auto& c : cases) {
    const Outcome run = Start(c.line);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.what;
    EXPECT_TRUE(Contains(run.output, "Tidemirror ")) << c.what << "\n" << run.output;  // the banner
    EXPECT_FALSE(Mirrored(run)) << c.what << "\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "Directory")) << c.what << "\n" << run.output;
    EXPECT_FALSE(Contains(run.output, "Invalid")) << c.what << "\n" << run.output;
  }
}

}  // namespace
