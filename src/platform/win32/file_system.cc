// The file system of Windows: the tests of the command-line directories,
// their opening, overlap and protection.
#include "platform/file_system.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <winioctl.h>

#include <vector>

#include "platform/win32/directory.h"
#include "platform/win32/identity.h"
#include "platform/win32/nt_file.h"
#include "platform/win32/tree_watch.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {

const char16_t kPathSeparator = u'\\';

namespace {

using nt::Succeeded;

// A directory longer than a Win32 path is examined in the "\\?\" form, which
// has no such limit; its messages still show it as typed.
// Whether a failure to read a path's attributes says that nothing is there.
bool Missing(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
      return true;
    default:
      return false;
  }
}

bool ExistingEntry(const std::u16string& typed) {
  return GetFileAttributesW(AsWide(OpenablePath(typed))) != INVALID_FILE_ATTRIBUTES || !Missing(GetLastError());
}

bool ExistingDirectory(const std::u16string& typed) {
  const std::u16string path = OpenablePath(typed);
  const DWORD attributes = GetFileAttributesW(AsWide(path));
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return !Missing(GetLastError());  // there, but not to be examined (access denied, say)
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
  // A link or junction counts only when its target can be opened.
  const FileHandle target(CreateFileW(AsWide(path), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return target.valid();
}

bool SameText(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}


Status OpenPath(const std::u16string& path, std::unique_ptr<Directory>* out) {
  FileHandle dir(CreateFileW(AsWide(OpenablePath(path)), kDirectoryAccess, kDirectoryShare, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return LastError("CreateFileW", path);
  FILE_BASIC_INFORMATION basic;
  if (const NTSTATUS status = QueryBasic(dir.get(), &basic); !Succeeded(status)) {
    return NtFailure(status, "NtQueryInformationFile", path);
  }
  if ((basic.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return Status::Error(ERROR_DIRECTORY, "CreateFileW", path);
  return WinDirectory::Make(std::move(dir), path, ExtendedPath(path), out);
}

// The identity of the directory a path names, links followed.
Status IdOfPath(const std::u16string& path, FileId* id) {
  const FileHandle dir(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return LastError("CreateFileW", path);
  return ReadId(dir.get(), path, id);
}

// Whether two open directories are one, or one lies below the other, judged
// from the two handles alone: no directory above either is opened, so a
// shared ancestor that may be passed through but not listed (common on
// Windows) stands in no one's way. The same file ID is the same directory;
// otherwise both must be on one volume, and the final path of one, within
// that volume, must begin with that of the other up to a separator.
Status Overlap(Directory& a, Directory& b, bool* overlap) {
  *overlap = true;
  if (a.id() == b.id()) return Status();
  const NativeDirectory* win_a = a.native();
  const NativeDirectory* win_b = b.native();
  if (win_a == nullptr || win_b == nullptr) return Status::Error(ERROR_INVALID_PARAMETER, "TreesOverlap");
  if (a.id().volume != b.id().volume) {
    *overlap = false;
    return Status();
  }
  std::u16string path_a, path_b;
  if (Status status = PathInVolume(win_a->handle, win_a->PathOf(u""), &path_a); !status.ok()) return status;
  if (Status status = PathInVolume(win_b->handle, win_b->PathOf(u""), &path_b); !status.ok()) return status;
  *overlap = IsWithin(path_a, path_b) || IsWithin(path_b, path_a);
  return Status();
}

bool Protected(const Directory& dir) {
#if !defined(_WIN64)
  // A 32-bit program on 64-bit Windows would open SysWOW64 for System32.
  PVOID redirection = nullptr;
  const bool redirection_off = Wow64DisableWow64FsRedirection(&redirection) != FALSE;
#endif
  const KNOWNFOLDERID* const folders[] = {
      &FOLDERID_Windows,          &FOLDERID_System,     &FOLDERID_SystemX86,   &FOLDERID_ProgramFiles,
      &FOLDERID_ProgramFilesX86, &FOLDERID_ProgramFilesX64, &FOLDERID_ProgramData, &FOLDERID_UserProfiles,
  };
  std::vector<std::u16string> paths;
  for (const KNOWNFOLDERID* folder : folders) {
    PWSTR text = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(*folder, 0, nullptr, &text)) && text != nullptr) {
      paths.push_back(FromWide(text));
      if (folder == &FOLDERID_Windows) {
        // The system drive's root, as the volume that holds Windows.
        wchar_t root[MAX_PATH + 1];
        if (GetVolumePathNameW(text, root, MAX_PATH + 1)) paths.push_back(FromWide(root));
      }
    }
    CoTaskMemFree(text);
  }
  bool found = false;
  for (const std::u16string& path : paths) {
    FileId id;
    if (IdOfPath(path, &id).ok() && id == dir.id()) {
      found = true;
      break;
    }
  }
#if !defined(_WIN64)
  if (redirection_off) Wow64RevertWow64FsRedirection(redirection);
#endif
  return found;
}

// A share, a drive mapped to one, or a redirector's volume: by what the
// volume of the open directory says it is, whatever path reached it.
bool Remote(const Directory& dir) {
  if (dir.native() == nullptr) return false;
  FILE_FS_DEVICE_INFORMATION device{};
  IO_STATUS_BLOCK io{};
  if (!nt::Succeeded(NtQueryVolumeInformationFile(dir.native()->handle, &io, &device, sizeof device,
                                                  FileFsDeviceInformation))) {
    return false;
  }
  constexpr ULONG kRemoteDevice = 0x10;  // FILE_REMOTE_DEVICE
  return device.DeviceType == FILE_DEVICE_NETWORK_FILE_SYSTEM || (device.Characteristics & kRemoteDevice) != 0;
}

class WinFileSystem final : public FileSystem {
 public:
  bool IsRelativePath(const std::u16string& path) const override { return PathIsRelativeW(AsWide(path)) != FALSE; }
  bool IsExistingDirectory(const std::u16string& path) override { return ExistingDirectory(path); }
  bool IsExistingEntry(const std::u16string& path) override { return ExistingEntry(path); }
  bool IsSystemFolder(const std::u16string& path) override {
    return PathIsSystemFolderW(AsWide(OpenablePath(path)), 0) != FALSE;
  }
  bool SameDirectoryText(std::u16string_view a, std::u16string_view b) const override { return SameText(a, b); }
  Status OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) override {
    return OpenPath(path, out);
  }
  Status TreesOverlap(Directory& a, Directory& b, bool* overlap) override { return Overlap(a, b, overlap); }
  bool IsProtectedDirectory(const Directory& dir) override { return Protected(dir); }
  bool FindsNamesInAnyCase() const override { return true; }
  // Names are one in any letter case, and attributes are copied with the
  // file: nothing else is asked of a destination.
  DestinationTraits TraitsOf(Directory&, bool) override { return {}; }
  bool IsRemote(const Directory& dir) override { return Remote(dir); }
  Status WatchTree(Directory& top, std::unique_ptr<TreeWatch>* out) override {
    if (top.native() == nullptr) return Status::Error(ERROR_NOT_SAME_DEVICE, "WatchTree");
    return WatchTreeWithChangeNotices(*top.native(), out);
  }
};

}  // namespace

FileSystem& SystemFileSystem() {
  static WinFileSystem system;
  return system;
}

}  // namespace tidemirror::platform
