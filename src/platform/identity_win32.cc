// Identities on Windows: file IDs read from handles, final paths, the
// directories above a directory, and the protected system folders.
#include "platform/identity_win32.h"

#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "platform/directory_win32.h"
#include "platform/entry_win32.h"

namespace tidemirror::platform {
namespace {

// The identity of the directory a path names, links followed.
Status IdOfPath(const std::u16string& path, FileId* id) {
  const FileHandle dir(CreateFileW(AsWide(path), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!dir.valid()) return LastError("CreateFileW", path);
  return ReadId(dir.get(), path, id);
}

// The file system's name for an open file: its path within its volume.
Status NameInVolume(HANDLE handle, const std::u16string& path, std::u16string* out) {
  constexpr size_t kLongest = 0x8000;
  std::vector<uint64_t> record((sizeof(FILE_NAME_INFORMATION) + kLongest * sizeof(wchar_t)) / sizeof(uint64_t) + 1);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryInformationFile(handle, &io, record.data(),
                                                 static_cast<ULONG>(record.size() * sizeof(uint64_t)),
                                                 FileNameInformation);
  if (!nt::Succeeded(status)) return NtFailure(status, "NtQueryInformationFile", path);
  const auto* name = reinterpret_cast<const FILE_NAME_INFORMATION*>(record.data());
  *out = FromWide(name->FileName, name->FileNameLength / sizeof(wchar_t));
  return Status();
}

// The final path of an open file or directory within its volume
// ("\\Data\\Mirror"), in the file system's own spelling of every name (long
// names, not short ones), without a trailing separator. Wine's
// GetFinalPathNameByHandleW gives up beyond a Win32 path and may fault
// while a directory on the path is being swapped; there the file system's
// name for the handle, which is the host's real path, is the same text.
Status PathInVolume(HANDLE handle, const std::u16string& path, std::u16string* out) {
  if (RunsUnderWine()) {
    if (Status status = NameInVolume(handle, path, out); !status.ok()) return status;
  } else {
    std::vector<wchar_t> buffer(MAX_PATH);
    constexpr DWORD kForm = FILE_NAME_NORMALIZED | VOLUME_NAME_NONE;
    DWORD n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), kForm);
    if (n >= buffer.size()) {
      buffer.resize(n + 1);
      n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), kForm);
    }
    if (n == 0 || n >= buffer.size()) return LastError("GetFinalPathNameByHandleW", path);
    *out = FromWide(buffer.data(), n);
  }
  while (!out->empty() && out->back() == u'\\') out->pop_back();
  return Status();
}

// Whether the directory at `inner` is `outer` or lies below it, both paths
// within one volume without a trailing separator (the volume's root is
// empty). Names compare without regard to case, as the file system does.
bool IsWithin(const std::u16string& inner, const std::u16string& outer) {
  if (inner.size() < outer.size()) return false;
  if (inner.size() > outer.size() && inner[outer.size()] != u'\\') return false;
  return CompareStringOrdinal(AsWide(inner), static_cast<int>(outer.size()), AsWide(outer),
                              static_cast<int>(outer.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Status CheckLocation(HANDLE dir, HANDLE entry, std::u16string_view, const std::u16string& path) {
  std::u16string dir_path, entry_path;
  if (Status status = PathInVolume(dir, path, &dir_path); !status.ok()) return status;
  if (Status status = PathInVolume(entry, path, &entry_path); !status.ok()) return status;
  // Only the directory part is compared: Wine shows a name that DOS could
  // not hold (a trailing dot, say) by a short name of its own making.
  const size_t cut = entry_path.rfind(u'\\');
  if (cut != std::u16string::npos && cut + 1 < entry_path.size() && cut == dir_path.size() &&
      IsWithin(entry_path.substr(0, cut), dir_path)) {
    return Status();
  }
  return Status::Error(kRefusedLinkError, "NtCreateFile", path);
}

Status ReadId(HANDLE file, const std::u16string& path, FileId* id) {
  nt::FileIdInfo info{};
  if (GetFileInformationByHandleEx(file, nt::kFileIdInfo, &info, sizeof info)) {
    id->volume = info.volume_serial_number;
    std::memcpy(&id->low, info.file_id, sizeof id->low);
    std::memcpy(&id->high, info.file_id + sizeof id->low, sizeof id->high);
    return Status();
  }
  BY_HANDLE_FILE_INFORMATION by_handle;
  if (!GetFileInformationByHandle(file, &by_handle)) return LastError("GetFileInformationByHandle", path);
  id->volume = by_handle.dwVolumeSerialNumber;
  id->high = 0;
  id->low = (static_cast<uint64_t>(by_handle.nFileIndexHigh) << 32) | by_handle.nFileIndexLow;
  return Status();
}

namespace {

// The full path, or the path as it is when it cannot be had.
std::u16string FullPath(const std::u16string& path) {
  const DWORD n = GetFullPathNameW(AsWide(path), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::vector<wchar_t> buffer(n);
  const DWORD got = GetFullPathNameW(AsWide(path), n, buffer.data(), nullptr);
  return got == 0 || got >= n ? path : FromWide(buffer.data(), got);
}

std::u16string Extended(std::u16string full) {
  if (full.starts_with(u"\\\\?\\") || full.starts_with(u"\\\\.\\")) return full;
  if (full.starts_with(u"\\\\")) return u"\\\\?\\UNC\\" + full.substr(2);
  return u"\\\\?\\" + full;
}

}  // namespace

std::u16string ExtendedPath(const std::u16string& path) { return Extended(FullPath(path)); }

std::u16string OpenablePath(const std::u16string& path) {
  std::u16string full = FullPath(path);
  return full.size() < MAX_PATH ? full : Extended(std::move(full));
}

// Whether two open directories are one, or one lies below the other, judged
// from the two handles alone: no directory above either is opened, so a
// shared ancestor that may be passed through but not listed (common on
// Windows) stands in no one's way. The same file ID is the same directory;
// otherwise both must be on one volume, and the final path of one, within
// that volume, must begin with that of the other up to a separator.
Status TreesOverlap(Directory& a, Directory& b, bool* overlap) {
  *overlap = true;
  if (a.id() == b.id()) return Status();
  auto* win_a = dynamic_cast<WinDirectory*>(&a);
  auto* win_b = dynamic_cast<WinDirectory*>(&b);
  if (win_a == nullptr || win_b == nullptr) return Status::Error(ERROR_INVALID_PARAMETER, "TreesOverlap");
  if (a.id().volume != b.id().volume) {
    *overlap = false;
    return Status();
  }
  std::u16string path_a, path_b;
  if (Status status = PathInVolume(win_a->handle(), win_a->PathOf(u""), &path_a); !status.ok()) return status;
  if (Status status = PathInVolume(win_b->handle(), win_b->PathOf(u""), &path_b); !status.ok()) return status;
  *overlap = IsWithin(path_a, path_b) || IsWithin(path_b, path_a);
  return Status();
}

bool IsProtectedDirectory(const Directory& dir) {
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

}  // namespace tidemirror::platform
