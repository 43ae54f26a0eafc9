// The native file calls of Windows, for entries named relative to an open
// directory's handle. Every entry is named by its exact text: a name with a
// trailing dot or blank, or one that Win32 would take for a device (CON,
// aux.txt), is then that entry and no other.
#include "platform/win32/nt_file.h"

#include <cstring>
#include <utility>
#include <vector>

namespace tidemirror::platform {
namespace {

using nt::Succeeded;

// "Normal" stands only alone.
ULONG AttributesToSet(ULONG attributes) { return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes; }

// The counted text of `name`, and the attributes naming it relative to `dir`.
class RelativeName {
 public:
  RelativeName(HANDLE dir, std::u16string_view name) {
    static wchar_t empty[1] = {L'\0'};
    text_.Buffer = name.empty() ? empty : const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(name.data()));
    text_.Length = text_.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // No OBJ_CASE_INSENSITIVE: where the file system tells case apart, the
    // entry is the one spelt exactly so.
    InitializeObjectAttributes(&attributes_, &text_, 0, dir, nullptr);
  }
  RelativeName(const RelativeName&) = delete;
  RelativeName& operator=(const RelativeName&) = delete;
  POBJECT_ATTRIBUTES get() { return &attributes_; }

 private:
  UNICODE_STRING text_{};
  OBJECT_ATTRIBUTES attributes_{};
};

}  // namespace

Status NtFailure(NTSTATUS status, const char* op, std::u16string path) {
  return Status::Error(RtlNtStatusToDosError(status), op, std::move(path));
}

Status LastError(const char* op, std::u16string path) { return Status::Error(GetLastError(), op, std::move(path)); }

bool IsSingleName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  if (name.size() > 0x7FFF) return false;  // the length of a counted name is 16 bits of bytes
  for (const char16_t c : name) {
    if (c == u'\\' || c == u'/' || c == u':' || c == u'\0') return false;
  }
  return true;
}

std::u16string Join(const std::u16string& dir, std::u16string_view name) {
  std::u16string path = dir;
  if (!path.empty() && path.back() != u'\\') path.push_back(u'\\');
  return path.append(name);
}

bool RunsUnderWine() {
  static const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  return wine;
}

NTSTATUS OpenAt(HANDLE dir, std::u16string_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                ULONG options, ULONG attributes, FileHandle* out) {
  RelativeName object(dir, name);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE, object.get(), &io, nullptr, attributes, share,
                                       disposition, options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (Succeeded(status)) out->reset(handle);
  return status;
}

NTSTATUS QueryBasic(HANDLE file, FILE_BASIC_INFORMATION* basic) {
  IO_STATUS_BLOCK io{};
  return NtQueryInformationFile(file, &io, basic, sizeof *basic, FileBasicInformation);
}

NTSTATUS SetBasic(HANDLE file, const FILE_BASIC_INFORMATION& basic) {
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, const_cast<FILE_BASIC_INFORMATION*>(&basic), sizeof basic,
                              FileBasicInformation);
}

// 0 leaves a time as it is.
NTSTATUS SetAttributes(HANDLE file, ULONG attributes) {
  FILE_BASIC_INFORMATION basic{};
  basic.FileAttributes = AttributesToSet(attributes);
  return SetBasic(file, basic);
}

NTSTATUS MarkForDeletion(HANDLE file) {
  FILE_DISPOSITION_INFORMATION disposition{};
  disposition.DoDeleteFile = TRUE;
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, &disposition, sizeof disposition, FileDispositionInformation);
}

NTSTATUS RenameOpenEntry(HANDLE file, HANDLE dir, std::u16string_view name, bool replace, ULONG flags) {
  // The record of FileRenameInformation, with the flags of its newer form
  // where the older has ReplaceIfExists.
  struct Record {
    ULONG flags;
    HANDLE root;
    ULONG length;
    WCHAR name[1];
  };
  const size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<uint64_t> buffer((sizeof(Record) + name_bytes) / sizeof(uint64_t) + 1);
  auto* record = reinterpret_cast<Record*>(buffer.data());
  record->flags = flags != 0 ? flags : replace ? TRUE : FALSE;
  record->root = dir;
  record->length = static_cast<ULONG>(name_bytes);
  std::memcpy(record->name, name.data(), name_bytes);
  IO_STATUS_BLOCK io{};
  return NtSetInformationFile(file, &io, record, static_cast<ULONG>(buffer.size() * sizeof(uint64_t)),
                              flags == 0 ? FileRenameInformation : nt::kFileRenameInformationEx);
}

uint64_t EntryNumber(HANDLE file) {
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  if (!Succeeded(NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation))) return 0;
  return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}

}  // namespace tidemirror::platform
