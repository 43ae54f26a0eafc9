// Identities on Windows: file IDs read from handles, final paths, and the
// paths named on the command line.
#include "platform/win32/identity.h"

#include <cstring>
#include <utility>
#include <vector>

#include "platform/win32/nt_file.h"

namespace tidemirror::platform {
namespace {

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

}  // namespace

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

std::vector<std::pair<uint64_t, uint64_t>>& HeldFiles() {
  static std::vector<std::pair<uint64_t, uint64_t>> held;
  return held;
}

// The volume and number a listing gives the file open as `file`.
bool HeldKey(HANDLE file, std::pair<uint64_t, uint64_t>* key) {
  FileId id;
  if (!ReadId(file, u"", &id).ok()) return false;
  *key = {id.volume, EntryNumber(file)};
  return key->second != 0;
}

}  // namespace

void HoldFile(HANDLE file) {
  std::pair<uint64_t, uint64_t> key;
  if (HeldKey(file, &key)) HeldFiles().push_back(key);
}

void ReleaseFile(HANDLE file) {
  std::pair<uint64_t, uint64_t> key;
  if (HeldKey(file, &key)) std::erase(HeldFiles(), key);
}

bool IsHeldFile(uint64_t volume, uint64_t number) {
  for (const auto& held : HeldFiles()) {
    if (held == std::make_pair(volume, number)) return true;
  }
  return false;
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

}  // namespace tidemirror::platform
