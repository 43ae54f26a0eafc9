// Listings of open directories on Windows, read in large batches through
// the native directory query.
#include "platform/win32/list.h"

#include <vector>

#include "platform/win32/nt_file.h"

namespace tidemirror::platform {

using nt::Succeeded;

// Each call fills the buffer with a chain of records, which the inner loop walks before the next
// call overwrites them. The name and record given to `each` are therefore good only during that
// call.
Status ReadEntries(HANDLE dir, std::u16string_view pattern, const std::u16string& path, const EntryVisitor& each) {
  UNICODE_STRING mask{};
  mask.Buffer = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(pattern.data()));
  // Counted names are measured in bytes: a pattern of 5 characters has length 10.
  mask.Length = mask.MaximumLength = static_cast<USHORT>(pattern.size() * sizeof(wchar_t));
  // Many entries per call; the buffer is kept 8-byte aligned for the records.
  std::vector<uint64_t> buffer(64 * 1024 / sizeof(uint64_t));
  const ULONG size = static_cast<ULONG>(buffer.size() * sizeof(uint64_t));
  // Only the first call restarts the scan; the later ones go on from the position kept in the
  // handle.
  for (bool first = true;; first = false) {
    IO_STATUS_BLOCK io{};
    const NTSTATUS status = NtQueryDirectoryFile(dir, nullptr, nullptr, nullptr, &io, buffer.data(), size,
                                                 FileIdBothDirectoryInformation, FALSE, pattern.empty() ? nullptr : &mask, first);
    // A pattern that matches nothing gives "no such file" on the first call, which is an empty
    // listing and no error. On a later call the same code is a failure.
    if (status == nt::kStatusNoMoreFiles || (first && status == nt::kStatusNoSuchFile)) return Status();
    if (!Succeeded(status)) return NtFailure(status, "NtQueryDirectoryFile", path);
    // Success without data would leave old or zeroed records in the buffer to be walked as if new.
    if (io.Information == 0) return Status::Error(ERROR_INVALID_DATA, "NtQueryDirectoryFile", path);
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.data());
    for (size_t offset = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(bytes + offset);
      // The name in a record has no terminator; its length, in bytes, bounds it.
      const std::u16string_view name(reinterpret_cast<const char16_t*>(info->FileName),
                                     info->FileNameLength / sizeof(wchar_t));
      if (name != u"." && name != u"..") each(name, *info);
      if (info->NextEntryOffset == 0) break;
      // The offset counts from the current record, not from the start of the buffer, hence the
      // sum.
      offset += info->NextEntryOffset;
    }
  }
}

// The empty name relative to `dir` opens the same directory again. OpenAt adds synchronous access,
// which lets ReadEntries pass no event and use the result as soon as the query returns.
Status OpenListing(HANDLE dir, const std::u16string& path, FileHandle* listing) {
  const NTSTATUS status = OpenAt(dir, u"", FILE_LIST_DIRECTORY, kShareAll, FILE_OPEN,
                                 FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT | FILE_OPEN_FOR_BACKUP_INTENT, 0,
                                 listing);
  return Succeeded(status) ? Status() : NtFailure(status, "NtCreateFile", path);
}

// `link` is set only when the exact name was listed; otherwise it keeps its value and the status
// is a failure.
Status ListedAsLink(HANDLE dir, std::u16string_view name, const std::u16string& path, bool* link) {
  FileHandle listing;
  if (Status opened = OpenListing(dir, path, &listing); !opened.ok()) return opened;
  bool found = false;
  // A pattern may match more than the name itself (case, wildcard
  // characters a Unix name may hold): only the exact name counts.
  Status read = ReadEntries(listing.get(), name, path,
                            [&](std::u16string_view listed, const FILE_ID_BOTH_DIR_INFORMATION& info) {
                              if (listed != name) return;
                              found = true;
                              *link = (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
                            });
  if (!read.ok()) return read;
  return found ? Status() : Status::Error(ERROR_FILE_NOT_FOUND, "NtQueryDirectoryFile", path);
}

}  // namespace tidemirror::platform
