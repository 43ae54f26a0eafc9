#include "engine/file_info.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace tidemirror {
namespace {

uint64_t Packed(const platform::Access& a) { return (uint64_t{a.owner} << 32) | a.group; }

struct AccessHash {
  size_t operator()(const platform::Access& a) const {
    return std::hash<uint64_t>{}(Packed(a) * 0x9E3779B97F4A7C15u ^ a.mode);
  }
};

// Every distinct access the run has met, by its key. Only ever grows;
// a deque keeps what was handed out where it is.
class AccessTable {
 public:
  AccessTable() { Index(platform::Access{}); }

  uint32_t Index(const platform::Access& access) {
    const std::lock_guard lock(mutex_);
    const auto [it, added] = keys_.try_emplace(access, static_cast<uint32_t>(values_.size()));
    if (added) values_.push_back(access);
    return it->second;
  }
  platform::Access Get(uint32_t index) {
    const std::lock_guard lock(mutex_);
    return values_[index];
  }

 private:
  std::mutex mutex_;
  std::unordered_map<platform::Access, uint32_t, AccessHash> keys_;
  std::deque<platform::Access> values_;
};

AccessTable& Table() {
  static AccessTable table;
  return table;
}

}  // namespace

// The entries of a directory mostly share their access: the last one each
// thread met is known without asking the table.
AccessKey KeyOf(const platform::Access& access) {
  thread_local platform::Access last{};
  thread_local uint32_t last_index = 0;
  if (access != last) {
    last_index = Table().Index(access);
    last = access;
  }
  return {last_index};
}

platform::Access AccessKey::Get() const { return index == 0 ? platform::Access{} : Table().Get(index); }

}  // namespace tidemirror
