// A directory read a batch of names at a time, each batch examined entry by
// entry: the listing that the systems whose directory reads give names
// without sizes and times share, and the in-memory double with them.
#ifndef TIDEMIRROR_PLATFORM_BATCHED_LISTING_H_
#define TIDEMIRROR_PLATFORM_BATCHED_LISTING_H_

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/directory.h"
#include "platform/status.h"

namespace tidemirror::platform {

// What examining one entry found.
struct Examined {
  uint32_t error = 0;  // the system's code when the examination failed
  bool gone = false;   // not there any more: left out
  uint32_t attributes = 0;
  uint64_t number = 0;
  FileData data;
  Access access;
  bool link = false;
};

// The entries of one read: their names, what the read said of their type,
// and once examined, what was found.
struct EntryBatch {
  std::vector<char> names;  // each name's bytes followed by a NUL
  std::vector<std::pair<uint32_t, unsigned char>> items;  // name offset, type
  std::vector<Examined> examined;

  void Clear() {
    names.clear();
    items.clear();
  }
  // `name` must be followed by a NUL in memory (a directory record's name,
  // a std::string's text): both go in at once.
  void AddName(std::string_view name, unsigned char type) {
    items.emplace_back(static_cast<uint32_t>(names.size()), type);
    names.insert(names.end(), name.data(), name.data() + name.size() + 1);
  }
  const char* Name(size_t i) const { return names.data() + items[i].first; }
};

class BatchedDirectory {
 public:
  virtual ~BatchedDirectory() = default;
  // Reads the next batch; false at the end, with `failure` set when the
  // read failed.
  virtual bool ReadBatch(EntryBatch* batch, Status* failure) = 0;
  // Fills `batch->examined`, one for each item. Several batches may be
  // examined at once, on other threads than the reading one.
  virtual void ExamineBatch(EntryBatch* batch) const = 0;
  // The operation a failed examination is reported as.
  virtual const char* examine_op() const = 0;
};

// Lists `dir` as Directory::List describes: a directory that one read
// takes in whole is examined on this thread; the batches of a larger one,
// with helpers at hand, are examined on them while the reading goes on,
// and reach `each` in the order they were read, from this thread.
Status ListInBatches(BatchedDirectory& dir, ListHelpers* helpers,
                     const std::function<void(const ListedEntry&)>& each);

}  // namespace tidemirror::platform

#endif  // TIDEMIRROR_PLATFORM_BATCHED_LISTING_H_
