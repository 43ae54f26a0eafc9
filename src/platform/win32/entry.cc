// Opening and deleting the entries of open directories on Windows.
#include "platform/win32/entry.h"

#include <vector>

#include "platform/win32/identity.h"
#include "platform/win32/list.h"

namespace tidemirror::platform {

using nt::Succeeded;

namespace {

// Whether the open entry `entry`, opened as `name` in the open directory
// `dir`, lies in that directory by their final paths, and is not something
// elsewhere that a link there led to (Wine follows the host's links even
// where the entry itself is asked for). Fails with the refusal of a link
// when it is not; `path` for messages.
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

// Wine opens what a Unix symbolic link points to even when asked for the
// link itself; the handle then shows no reparse point, and a delete
// through it would remove the target. Where the directory's listing shows
// the link, a handle that disagrees with it is not the entry named. Wine
// lists a link to a file as that file, though (with its number), so the
// handle's own path must also lie in the directory: a link followed leads
// elsewhere. Nothing is done through such a handle.
Status CheckNotFollowed(HANDLE dir, HANDLE entry, std::u16string_view name, const std::u16string& path,
                        ULONG attributes) {
  if (!RunsUnderWine()) return Status();
  Status checked = CheckLocation(dir, entry, name, path);
  if (checked.ok() && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    bool link = false;
    checked = ListedAsLink(dir, name, path, &link);
    if (checked.ok() && link) checked = Status::Error(kRefusedLinkError, "NtCreateFile", path);
  }
  return checked;
}

// FileAllInformation ends in the file's name, which may not fit: the
// fixed part before it is filled all the same.
NTSTATUS QueryAll(HANDLE file, EntryFacts* facts) {
  constexpr NTSTATUS kBufferOverflow = static_cast<NTSTATUS>(0x80000005);
  std::vector<uint64_t> buffer((sizeof(FILE_ALL_INFORMATION) + 512 * sizeof(wchar_t)) / sizeof(uint64_t) + 1);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtQueryInformationFile(file, &io, buffer.data(),
                                                 static_cast<ULONG>(buffer.size() * sizeof(uint64_t)), FileAllInformation);
  if (!Succeeded(status) && status != kBufferOverflow) return status;
  const auto* all = reinterpret_cast<const FILE_ALL_INFORMATION*>(buffer.data());
  facts->basic = all->BasicInformation;
  facts->standard = all->StandardInformation;
  facts->number = static_cast<uint64_t>(all->InternalInformation.IndexNumber.QuadPart);
  return 0;  // STATUS_SUCCESS
}

// Opens the entry and reads what `query` reads of it, which gives its
// attributes and, where asked for, its number.
template <typename Query>
Status OpenAndCheck(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                    ULONG options, const std::u16string& path, FileHandle* out, const Query& query) {
  NTSTATUS status = OpenAt(dir, name, access, share, FILE_OPEN,
                           options | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0, out);
  if (!Succeeded(status)) return NtFailure(status, "NtCreateFile", path);
  ULONG attributes = 0;
  uint64_t found = 0;
  status = query(out->get(), number != 0, &attributes, &found);
  if (!Succeeded(status)) {
    out->reset();
    return NtFailure(status, "NtQueryInformationFile", path);
  }
  // The entry opened must be the one listed, whatever happened to the name
  // in between. This also closes what the check below leaves open: a link
  // swapped in after that listing is read leads to another file.
  if (number != 0 && found != number) {
    out->reset();
    return Status::Found(Finding::kChanged, "NtCreateFile", path);
  }
  if (Status checked = CheckNotFollowed(dir, out->get(), name, path, attributes); !checked.ok()) {
    out->reset();
    return checked;
  }
  return Status();
}

}  // namespace

Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, FILE_BASIC_INFORMATION* basic) {
  return OpenAndCheck(dir, name, number, access, share, options, path, out,
                      [basic](HANDLE file, bool numbered, ULONG* attributes, uint64_t* found) {
                        const NTSTATUS status = QueryBasic(file, basic);
                        *attributes = basic->FileAttributes;
                        if (Succeeded(status) && numbered) *found = EntryNumber(file);
                        return status;
                      });
}

Status OpenEntry(HANDLE dir, std::u16string_view name, uint64_t number, ACCESS_MASK access, ULONG share,
                 ULONG options, const std::u16string& path, FileHandle* out, EntryFacts* facts) {
  return OpenAndCheck(dir, name, number, access, share, options, path, out,
                      [facts](HANDLE file, bool, ULONG* attributes, uint64_t* found) {
                        const NTSTATUS status = QueryAll(file, facts);
                        *attributes = facts->basic.FileAttributes;
                        *found = facts->number;
                        return status;
                      });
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
