// What the comparison of two files needs: size and last-write time; and the
// file's number as its listing gave it, to check that the file acted on
// later is the one listed.
#ifndef TIDEMIRROR_ENGINE_FILE_INFO_H_
#define TIDEMIRROR_ENGINE_FILE_INFO_H_

#include <cstdint>

#include "platform/directory.h"

namespace tidemirror {

// Who may use an entry (platform::Access), as one number. A tree holds a
// handful of distinct bits and owners, kept once for the run: so an entry
// of a million-file directory's lists grows by four bytes, not twelve.
// Equal keys are equal access; the key of platform::Access{} is 0.
struct AccessKey {
  uint32_t index;  // no initializer: a plain word, for the packed entries
  bool operator==(const AccessKey&) const = default;
  platform::Access Get() const;
};
AccessKey KeyOf(const platform::Access& access);

// Kept four-byte aligned: in a list entry, beside two four-byte words.
class [[gnu::packed, gnu::aligned(4)]] TFileInfo {
 public:
  explicit TFileInfo(const platform::FileData& FindData, uint64_t number = 0, const platform::Access& access = {})
      : FileSize1(static_cast<uint32_t>(FindData.size)),
        FileSize2(static_cast<uint32_t>(FindData.size >> 32)),
        TimeStamp(FindData.last_write),
        Number(number),
        Access(KeyOf(access)) {}

  // Equal sizes, and last-write times at most `TimeTolerance` (100-ns units)
  // apart.
  bool IsEqualTo(const TFileInfo& Other, int64_t TimeTolerance) const {
    if (FileSize1 != Other.FileSize1 || FileSize2 != Other.FileSize2) return false;
    const int64_t difference = static_cast<int64_t>(TimeStamp - Other.TimeStamp);
    // The magnitude of the most negative difference does not fit; as an
    // unsigned value it is still larger than any tolerance.
    const uint64_t magnitude = difference < 0 ? 0 - static_cast<uint64_t>(difference) : static_cast<uint64_t>(difference);
    return TimeTolerance >= 0 && magnitude <= static_cast<uint64_t>(TimeTolerance);
  }

  uint64_t Size() const { return (uint64_t{FileSize2} << 32) | FileSize1; }

  uint32_t FileSize1;  // low 32 bits of the size
  uint32_t FileSize2;  // high 32 bits
  uint64_t TimeStamp;  // last-write time, 100-ns units since 1601 (UTC)
  uint64_t Number;     // ListedEntry::number; 0 when unknown
  AccessKey Access;    // bits, owner and group, where the system keeps them
};

// What the mirror keeps of a directory or a link: its number, to check
// that the one acted on later is the one listed, and who may use it.
struct [[gnu::packed, gnu::aligned(4)]] EntryInfo {
  EntryInfo(uint64_t number = 0, const platform::Access& access = {}) : Number(number), Access(KeyOf(access)) {}
  bool operator==(const EntryInfo&) const = default;

  uint64_t Number;
  AccessKey Access;
};

}  // namespace tidemirror

#endif  // TIDEMIRROR_ENGINE_FILE_INFO_H_
