// Reading the entries of an open directory on Windows.
#ifndef TIDEMIRROR_PLATFORM_WIN32_LIST_H_
#define TIDEMIRROR_PLATFORM_WIN32_LIST_H_

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "platform/win32/nt.h"
#include "platform/status.h"
#include "platform/win32/util.h"

namespace tidemirror::platform {

using EntryVisitor = std::function<void(std::u16string_view name, const FILE_ID_BOTH_DIR_INFORMATION& info)>;

// Reads the entries of the directory open as `dir` from its start (those
// that match `pattern`, when it is not empty), calling `each` for every one
// but "." and "..". Only the end of the entries ends the listing well.
Status ReadEntries(HANDLE dir, std::u16string_view pattern, const std::u16string& path, const EntryVisitor& each);

// A handle of its own on the open directory `dir` to read a listing
// through: a listing's position belongs to the handle it is read through.
// The directory's own handle (held without FILE_SHARE_DELETE, or with
// DELETE access in a tree's removal) still keeps others from deleting it.
Status OpenListing(HANDLE dir, const std::u16string& path, FileHandle* listing);

// Whether the directory `dir` lists `name` as a link or junction. Read from
// the listing with the name as its pattern.
Status ListedAsLink(HANDLE dir, std::u16string_view name, const std::u16string& path, bool* link);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_LIST_H_
