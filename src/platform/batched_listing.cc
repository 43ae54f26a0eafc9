#include "platform/batched_listing.h"

#include <deque>
#include <memory>
#include <string>

#include "platform/text.h"

namespace tidemirror::platform {
namespace {

// Passes the examined entries of `batch` on. A failed examination of an
// entry that is still there fails the listing: a listing without it must
// not be used.
Status Deliver(const BatchedDirectory& dir, const EntryBatch& batch, std::u16string* name,
               const std::function<void(const ListedEntry&)>& each) {
  for (size_t i = 0; i < batch.items.size(); ++i) {
    const Examined& x = batch.examined[i];
    name->clear();
    AppendBytesAsUtf16(batch.Name(i), name);
    if (x.gone) continue;
    if (x.error != 0) return Status::Error(x.error, dir.examine_op(), *name);
    ListedEntry entry;
    entry.name = *name;
    entry.attributes = x.attributes;
    entry.number = x.number;
    entry.data = x.data;
    entry.access = x.access;
    entry.link = x.link;
    each(entry);
  }
  return Status();
}

Status ExamineAndDeliver(const BatchedDirectory& dir, EntryBatch* batch, std::u16string* name,
                         const std::function<void(const ListedEntry&)>& each) {
  dir.ExamineBatch(batch);
  return Deliver(dir, *batch, name, each);
}

// The batches being examined by helpers. However the listing ends, each
// is finished before it goes: a helper must not outlive its batch.
struct Examining {
  std::unique_ptr<EntryBatch> batch;
  std::function<void()> finish;
};
struct UnderWay : std::deque<Examining> {
  ~UnderWay() {
    for (Examining& e : *this) {
      try {
        e.finish();
      } catch (...) {
        // The listing has already failed; what it failed with stands.
      }
    }
  }
};

// A few batches are under way at a time; the one read first is finished
// and passed on first.
Status ListWithHelpers(BatchedDirectory& dir, ListHelpers& helpers, EntryBatch* batch, bool* more, Status* failure,
                       std::u16string* name, const std::function<void(const ListedEntry&)>& each) {
  constexpr size_t kUnderWay = 4;
  UnderWay under_way;
  while (*more || !under_way.empty()) {
    if (*more && under_way.size() < kUnderWay) {
      auto next = std::make_unique<EntryBatch>(std::move(*batch));
      EntryBatch* examined = next.get();
      const BatchedDirectory& reader = dir;
      under_way.push_back({std::move(next), helpers.Start([&reader, examined] { reader.ExamineBatch(examined); })});
      *more = dir.ReadBatch(batch, failure);
      continue;
    }
    under_way.front().finish();
    const std::unique_ptr<EntryBatch> examined = std::move(under_way.front().batch);
    under_way.pop_front();
    if (Status status = Deliver(dir, *examined, name, each); !status.ok()) return status;
  }
  return Status();
}

}  // namespace

Status ListInBatches(BatchedDirectory& dir, ListHelpers* helpers,
                     const std::function<void(const ListedEntry&)>& each) {
  std::u16string name;
  EntryBatch batch;
  Status failure;
  if (!dir.ReadBatch(&batch, &failure)) return failure;
  if (Status status = ExamineAndDeliver(dir, &batch, &name, each); !status.ok()) return status;
  bool more = dir.ReadBatch(&batch, &failure);
  if (more && helpers != nullptr) {
    if (Status status = ListWithHelpers(dir, *helpers, &batch, &more, &failure, &name, each); !status.ok()) {
      return status;
    }
  }
  for (; more; more = dir.ReadBatch(&batch, &failure)) {
    if (Status status = ExamineAndDeliver(dir, &batch, &name, each); !status.ok()) return status;
  }
  return failure;
}

}  // namespace tidemirror::platform
