// Opening, examining and deleting the entries of open directories on
// Windows. Every entry is named by its exact text relative to the handle of
// its directory: a name with a trailing dot or blank, or one that Win32
// would take for a device (CON, aux.txt), is then that entry and no other.
#include "platform/entry_win32.h"

#include <utility>

#include "platform/identity_win32.h"
#include "platform/list_win32.h"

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

uint64_t EntryNumber(HANDLE file) {
  FILE_INTERNAL_INFORMATION internal{};
  IO_STATUS_BLOCK io{};
  if (!Succeeded(NtQueryInformationFile(file, &io, &internal, sizeof internal, FileInternalInformation))) return 0;
  return static_cast<uint64_t>(internal.IndexNumber.QuadPart);
}

Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, FILE_BASIC_INFORMATION* basic) {
  NTSTATUS status = OpenAt(dir, name, access, share, FILE_OPEN,
                           options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, out);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", path);
  status = QueryBasic(out->get(), basic);
  if (!Succeeded(status)) {
    out->reset();
    return NtFailure(status, "NtQueryInformationFile", path);
  }
  // The entry opened must be the one listed, whatever happened to the name
  // in between. This also closes what the check below leaves open: a link
  // swapped in after that listing is read leads to another file.
  if (number != 0 && EntryNumber(out->get()) != number) {
    out->reset();
    return Status::Found(Finding::kChanged, "NtCreateFile", path);
  }
  // Wine opens what a Unix symbolic link points to even when asked for the
  // link itself; the handle then shows no reparse point, and a delete
  // through it would remove the target. Where the directory's listing
  // shows the link, a handle that disagrees with it is not the entry named.
  // Wine lists a link to a file as that file, though (with its number),
  // so the handle's own path must also lie in the directory: a link
  // followed leads elsewhere. Nothing is done through such a handle.
  if (RunsUnderWine()) {
    Status checked = CheckLocation(dir, out->get(), name, path);
    if (checked.ok() && (basic->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      bool link = false;
      checked = ListedAsLink(dir, name, path, &link);
      if (checked.ok() && link) checked = Status::Error(kRefusedLinkError, "NtCreateFile", path);
    }
    if (!checked.ok()) {
      out->reset();
      return checked;
    }
  }
  return Status();
}

bool IsPlainFile(HANDLE file, ULONG attributes) {
  constexpr ULONG kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
  return (attributes & kNotPlain) == 0 && GetFileType(file) == FILE_TYPE_DISK;
}

// A delete happens when the last handle closes and may then fail unseen:
// Wine accepts one for a file the host will not unlink (an immutable one)
// and leaves the file. An entry that can still be opened as the same file
// was not deleted; one whose delete is only pending (another handle is
// still open) cannot be opened.
bool OutlivedDelete(HANDLE dir, std::u16string_view name, uint64_t number) {
  FileHandle again;
  return Succeeded(OpenAt(dir, name, FILE_READ_ATTRIBUTES, kShareAll, FILE_OPEN,
                          FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, &again)) &&
         (number == 0 || EntryNumber(again.get()) == number);
}

Status DeleteOpenEntry(HANDLE dir, std::u16string_view name, FileHandle* entry, const std::u16string& path) {
  const uint64_t number = EntryNumber(entry->get());
  const NTSTATUS status = MarkForDeletion(entry->get());
  entry->reset();
  if (!Succeeded(status)) return NtFailure(status, "NtSetInformationFile", path);
  if (OutlivedDelete(dir, name, number)) return Status::Error(ERROR_ACCESS_DENIED, "NtSetInformationFile", path);
  return Status();
}

}  // namespace tidemirror::platform
