// Symbolic links and junctions on Windows, read and made as themselves
// relative to an open directory's handle: their reparse points.
#ifndef TIDEMIRROR_PLATFORM_WIN32_LINKS_H_
#define TIDEMIRROR_PLATFORM_WIN32_LINKS_H_

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

// Whether a listed entry with these attributes and this reparse tag (what
// the listing gives in place of the size of its extended attributes) is a
// symbolic link or a junction, which /SL mirrors as itself.
bool IsLinkEntry(ULONG attributes, ULONG reparse_tag);

// The target of the link `name` of `dir`, listed with `number`; `path` for
// messages. A junction that mounts a volume is no link.
Status ReadLinkAt(HANDLE dir, std::u16string_view name, uint64_t number, const std::u16string& path,
                  LinkTarget* out);

// Makes `name` in `dir` a link to `target` under a temporary name, which
// is then renamed to `name`: over the link listed there with `replaced`,
// or, when that is 0, only where no entry has the name. Symbolic links
// need the right to make them (or developer mode): a refusal fails.
Status MakeLinkAt(HANDLE dir, std::u16string_view name, const LinkTarget& target, uint64_t replaced,
                  const std::u16string& path);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_WIN32_LINKS_H_
