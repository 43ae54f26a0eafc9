/*
 * An in-memory file system for tests, which can be told to fail, or to change under the caller, at
 * a chosen operation and path. MemoryTree owns a State holding the nodes, the planned faults and
 * hooks, and one mutex; the MemoryDirectory objects it opens share that State and act on its nodes
 * directly. Operations that can be disturbed start with State::Begin, which runs a waiting hook,
 * takes the lock and hands back a fault to report. Trees are written and read back as one-line
 * text entries, and MemoryFileSystem puts "/"-rooted paths, protected and remote directories and a
 * scripted watch on top.
 */
#include "testing/memory_directory.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/batched_listing.h"
#include "platform/directory.h"
#include "platform/interrupt.h"
#include "platform/temporary_name.h"
#include "platform/text.h"

namespace tidemirror {
namespace {

using platform::CopyOptions;
using platform::CopyResult;
using platform::Directory;
using platform::FileId;
using platform::ListedEntry;
using platform::Code;
using platform::ListOptions;
using platform::Status;

// The volume part of every id made here. All trees share it and each numbers its nodes from 1, so
// an id tells nodes apart only within one tree.
constexpr uint64_t kVolume = 7;

enum class Kind { kDirectory, kFile, kLink, kDevice };

// An entry of the tree without its name, which the parent's `children` holds. That lets one node
// stand under several names, and lets an opened directory outlive its removal from the tree.
struct Node {
  Kind kind = Kind::kDirectory;
  uint64_t number = 0;
  // Read-only, hidden and system bits; kAttrDirectory on a directory link.
  uint32_t attributes = 0;
  std::string contents;
  // Absolute; the text form gives it as an offset from kT0 and leaves it out when it equals kT0.
  uint64_t time = kT0;
  // A temporary file of the double's own copies, until the copy is done.
  bool own_temporary = false;
  platform::Access access;
  std::string target;  // a link's
  // In listing order, which is the order of making unless a name is
  // replaced in place.
  std::vector<std::pair<std::u16string, std::shared_ptr<Node>>> children;
};
using NodePtr = std::shared_ptr<Node>;

std::u16string Name(std::string_view bytes) { return platform::BytesToUtf16(bytes); }

// Names match exactly, code unit by code unit, with no folding of case. Null when there is no such
// entry.
NodePtr Find(const Node& dir, std::u16string_view name) {
  for (const auto& [n, node] : dir.children) {
    if (n == name) return node;
  }
  return nullptr;
}

// Whether `target` is `from` or can be reached from it.
bool Reaches(const Node& from, const Node& target) {
  // Nodes are compared by address, not by path, so a directory grafted under a second name is
  // recognised there too.
  if (&from == &target) return true;
  if (from.kind != Kind::kDirectory) return false;
  for (const auto& [name, child] : from.children) {
    if (Reaches(*child, target)) return true;
  }
  return false;
}

// Puts `node` under `name`: in place of an entry of that name, or last.
void Put(Node& dir, std::u16string_view name, NodePtr node) {
  for (auto& [n, old] : dir.children) {
    if (n == name) {
      // The name keeps its place in the listing order while the node, and with it the entry's
      // number, is a new one.
      old = std::move(node);
      return;
    }
  }
  dir.children.emplace_back(name, std::move(node));
}

bool Erase(Node& dir, std::u16string_view name) {
  return std::erase_if(dir.children, [&](const auto& child) { return child.first == name; }) > 0;
}

// Empty parts are dropped: "a//b/" gives a and b, and "" gives no names, which Resolve takes as
// the root.
std::vector<std::u16string> SplitPath(std::string_view path) {
  std::vector<std::u16string> names;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    if (slash != 0) names.push_back(Name(path.substr(0, slash)));
    // The last name has no slash after it. Without this break, npos + 1 would wrap to 0, nothing
    // would be removed and the loop would not end.
    if (slash == path.npos) break;
    path.remove_prefix(slash + 1);
  }
  return names;
}

// Entries of the root get no leading slash: "" and "a" give "a", then "a" and "b" give "a/b".
// Faults and hooks are matched against this exact spelling.
std::string JoinPath(const std::string& dir, std::u16string_view name) {
  return (dir.empty() ? "" : dir + "/") + platform::Utf16ToBytes(name);
}

uint32_t ListedAttributes(const Node& node) {
  switch (node.kind) {
    case Kind::kDirectory: return node.attributes | platform::kAttrDirectory;
    case Kind::kLink: return node.attributes | platform::kAttrReparsePoint;
    case Kind::kDevice: return node.attributes | platform::kAttrDevice;
    case Kind::kFile: break;
  }
  // The normal bit is reported only for a file with no other bit set, never beside one.
  return node.attributes == 0 ? platform::kAttrNormal : node.attributes;
}

// "@2.5" and the like: seconds from kT0, to 100 ns.
int64_t ParseSeconds(std::string_view text) {
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) text.remove_prefix(1);
  int64_t units = 0;
  int64_t scale = -1;  // units of the digit after the point; -1 before it
  for (char c : text) {
    if (c == '.') {
      // From here each digit is worth a tenth of the one before. For "2.5" the 2 adds 2 * kSecond
      // and the 5 adds 5 * (kSecond / 10).
      scale = static_cast<int64_t>(kSecond) / 10;
    } else if (scale < 0) {
      units = units * 10 + (c - '0') * static_cast<int64_t>(kSecond);
    } else {
      units += (c - '0') * scale;
      // Once the scale has come down to 0, further digits add nothing; 0 is not below 0, so they
      // are still read as part of the fraction.
      scale /= 10;
    }
  }
  return negative ? -units : units;
}

// The inverse of ParseSeconds, without the "@". Trailing zeros of the fraction are dropped, so
// equal times always give equal text.
std::string FormatSeconds(uint64_t time) {
  const int64_t offset = static_cast<int64_t>(time - kT0);
  // The negation is done unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t magnitude = offset < 0 ? 0 - static_cast<uint64_t>(offset) : static_cast<uint64_t>(offset);
  std::string text = (offset < 0 ? "-" : "") + std::to_string(magnitude / kSecond);
  if (const uint64_t fraction = magnitude % kSecond; fraction != 0) {
    // Adding kSecond, a power of ten, keeps the fraction's leading zeros, and substr(1) drops the
    // 1 it puts in front. A twentieth of a second becomes "05" after trimming, so the text ends in
    // ".05". The trimming stops because the fraction is not zero.
    std::string digits = std::to_string(kSecond + fraction).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

// "%640" or "%640.1000.100": the bits in octal, the owner and group.
std::string FormatAccess(const platform::Access& access) {
  char bits[16];
  std::snprintf(bits, sizeof bits, "%o", access.mode);
  std::string text = bits;
  // Left out when both are 0, which is also what ParseAccess gives for parts that are missing.
  if (access.owner != 0 || access.group != 0) {
    text += "." + std::to_string(access.owner) + "." + std::to_string(access.group);
  }
  return text;
}

// Reads what FormatAccess writes, without the "%". "640.1000.100" gives mode 416 (octal 640),
// owner 1000 and group 100; an empty text gives all zeros.
platform::Access ParseAccess(std::string_view text) {
  platform::Access access;
  // Each call takes the digits up to the next dot, and the dot itself, off the front of `text`, so
  // the three calls below must stay in this order. Digits are not checked.
  const auto number = [&](int base) {
    uint32_t value = 0;
    while (!text.empty() && text[0] != '.') {
      value = value * static_cast<uint32_t>(base) + static_cast<uint32_t>(text[0] - '0');
      text.remove_prefix(1);
    }
    if (!text.empty()) text.remove_prefix(1);
    return value;
  };
  access.mode = number(8);
  access.owner = number(10);
  access.group = number(10);
  return access;
}

// The letters MemoryTree::Add understands, in a fixed order so that dumps can be compared as text.
std::string Flags(const Node& node) {
  std::string flags;
  if (node.attributes & platform::kAttrHidden) flags += 'h';
  if (node.attributes & platform::kAttrSystem) flags += 's';
  if (node.attributes & platform::kAttrReadOnly) flags += 'r';
  if (node.kind == Kind::kLink) flags += 'l';
  if (node.kind == Kind::kDevice) flags += 'd';
  if (node.own_temporary) flags += 't';
  return flags;
}

// Writes one line for each entry, with its path from the dumped directory, and a directory's line
// before those of its contents. The parts come in the order Add can read: contents, time, target,
// access, flags.
void DumpInto(const Node& dir, const std::string& prefix, std::string* out) {
  std::vector<std::pair<std::string, const Node*>> sorted;
  for (const auto& [name, node] : dir.children) sorted.emplace_back(platform::Utf16ToBytes(name), node.get());
  // Sorted by the bytes of the name, so the dump does not depend on the order in which entries
  // were made.
  std::sort(sorted.begin(), sorted.end());
  for (const auto& [name, node] : sorted) {
    // A link to a directory gets the slash as well; its "l" flag tells it from a real directory.
    const bool as_dir = node->kind == Kind::kDirectory || (node->attributes & platform::kAttrDirectory);
    std::string line = prefix + name + (as_dir ? "/" : "");
    // Contents and time are shown for files only, so a change to another entry's time does not
    // appear in a dump.
    if (node->kind == Kind::kFile) {
      if (!node->contents.empty()) line += "=" + node->contents;
      if (node->time != kT0) line += "@" + FormatSeconds(node->time);
    }
    if (node->kind == Kind::kLink && !node->target.empty()) line += ">" + node->target;
    if (node->access != platform::Access()) line += "%" + FormatAccess(node->access);
    if (const std::string flags = Flags(*node); !flags.empty()) line += ":" + flags;
    *out += line + "\n";
    if (node->kind == Kind::kDirectory) DumpInto(*node, prefix + name + "/", out);
  }
}

}  // namespace

// Shared by the tree and each directory opened from it, so it lives as long as the last of them.
// Apart from NewNode in the constructor, the functions that touch nodes expect the caller to hold
// `mutex`; ExamineHook and Begin take it themselves.
struct MemoryTree::State {
  struct Fault {
    MemoryOp op;
    std::string path;
    Status status;
    // Read only for a listing: how many entries it still gives before it fails.
    size_t after;
    size_t times = SIZE_MAX;  // the failures still to come (SIZE_MAX: for good)
  };
  // Runs once: Begin takes it out of the list before calling it. Several for the same operation
  // and path run one per call, in the order they were added.
  struct Hook {
    MemoryOp op;
    std::string path;
    std::function<void()> run;
  };

  std::mutex mutex;
  NodePtr root;
  uint64_t next_number = 1;  // 0 stands for an unknown number
  // Counts the temporary names asked for, so that each copy starts from a different seed.
  uint64_t temporaries = 0;
  std::vector<Fault> faults;
  std::vector<Hook> hooks;
  // Unlike `hooks`, these stay in place after they have run.
  std::vector<std::pair<std::string, std::function<void()>>> examine_hooks;
  std::vector<std::string> remote;  // directories across a network

  // What runs at every examination of a batch of the directory `path`.
  std::function<void()> ExamineHook(const std::string& path) {
    std::lock_guard lock(mutex);
    for (const auto& [p, hook] : examine_hooks) {
      if (p == path) return hook;
    }
    return nullptr;
  }

  // Weak, so that the index does not keep removed nodes alive. A directory that is still open
  // holds its own node and can still be found here.
  std::map<uint64_t, std::weak_ptr<Node>> by_number;

  // Numbers are handed out in rising order and not used again, so an entry replaced under the same
  // name is noticed by its number. The node is not in any directory until the caller puts it
  // there.
  NodePtr NewNode(Kind kind) {
    auto node = std::make_shared<Node>();
    node->kind = kind;
    node->number = next_number++;
    by_number[node->number] = node;
    return node;
  }

  // The node of a directory of this tree, found by its identity: a
  // directory is known to the service by what it is, never by its type.
  NodePtr ById(const FileId& id) const {
    if (id.volume != kVolume) return nullptr;
    const auto it = by_number.find(id.low);
    // An expired entry gives null, just as an unknown number does.
    return it == by_number.end() ? nullptr : it->second.lock();
  }

  // "" gives the root. Links are not followed: a path that goes on below anything but a directory
  // gives null, though the last name may be of any kind.
  NodePtr Resolve(std::string_view path) const {
    NodePtr node = root;
    for (const std::u16string& name : SplitPath(path)) {
      if (node->kind != Kind::kDirectory || !(node = Find(*node, name))) return nullptr;
    }
    return node;
  }

  // The directory that holds `path`, made as needed (a non-directory in the
  // way is replaced), and the last name of the path.
  std::pair<NodePtr, std::u16string> Parent(std::string_view path) {
    std::vector<std::u16string> names = SplitPath(path);
    // `path` must hold at least one name. For "a/b/c" the result is the directory a/b and the name
    // c, whether or not c exists.
    std::u16string last = names.back();
    names.pop_back();
    NodePtr dir = root;
    for (const std::u16string& name : names) {
      NodePtr next = Find(*dir, name);
      if (!next || next->kind != Kind::kDirectory) Put(*dir, name, next = NewNode(Kind::kDirectory));
      dir = next;
    }
    return {dir, last};
  }

  // The hook of `op` on `path` runs, outside the lock, before the lock is
  // taken for the operation itself.
  std::unique_lock<std::mutex> Begin(MemoryOp op, const std::string& path, std::optional<Fault>* fault) {
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex);
      const auto it = std::find_if(hooks.begin(), hooks.end(), [&](const Hook& h) { return h.op == op && h.path == path; });
      if (it != hooks.end()) {
        // Taken out under the lock and run after it is released: a hook may change the tree
        // through methods that lock the same mutex, which is not recursive.
        hook = std::move(it->run);
        hooks.erase(it);
      }
    }
    if (hook) hook();
    std::unique_lock lock(mutex);
    // Looked up after the hook has run, so a fault the hook sets already applies to this call. The
    // first match wins, and `*fault` stays empty when there is none.
    const auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) { return f.op == op && f.path == path; });
    if (it != faults.end()) {
      *fault = *it;
      // The caller already has its copy, so the last failure is still reported. With `times` 2,
      // the first call leaves 1, the second erases the fault, and the third goes through.
      if (it->times != SIZE_MAX && --it->times == 0) faults.erase(it);
    }
    return lock;
  }

  // For entries met while a tree is being removed. It runs no hooks and does not count down
  // `times`.
  std::optional<Fault> FaultAt(MemoryOp op, const std::string& path) const {
    for (const Fault& f : faults) {
      if (f.op == op && f.path == path) return f;
    }
    return std::nullopt;
  }

  // Removes what may be removed below `dir`, deepest first; an entry with a
  // fault stays, and with it the directories above it.
  Status Empty(Node& dir, const std::string& path) {
    Status failure;
    // The predicate does the work: it empties a child first and lets it be erased only if that
    // went well. With a fault on a/x, a/y is removed while a/x and a stay.
    std::erase_if(dir.children, [&](const auto& child) {
      const std::string child_path = JoinPath(path, child.first);
      const bool is_dir = child.second->kind == Kind::kDirectory;
      Status status;
      // A directory with a fault of its own is not entered, so its whole contents stay. Files and
      // links, like devices, are looked up under kRemoveFile.
      if (std::optional<Fault> f = FaultAt(is_dir ? MemoryOp::kRemoveTree : MemoryOp::kRemoveFile, child_path)) {
        status = f->status;
      } else if (is_dir) {
        status = Empty(*child.second, child_path);
      }
      // The first failure is the one reported; the later children are still tried.
      if (!status.ok() && failure.ok()) failure = status;
      return status.ok();
    });
    return failure;
  }
};

namespace {

// A listing's snapshot of a directory, handed out a batch at a time.
class MemoryBatches final : public platform::BatchedDirectory {
 public:
  // Small, so that a modest test directory already takes several batches.
  static constexpr size_t kBatch = 16;

  explicit MemoryBatches(std::function<void()> examine_hook) : examine_hook_(std::move(examine_hook)) {}

  void Add(std::u16string_view name, const ListedEntry& entry) {
    std::string bytes = platform::Utf16ToBytes(name);
    entries_.emplace(bytes, entry);
    order_.push_back(std::move(bytes));
  }
  // The listing fails once `after` entries have been read.
  void FailAfter(size_t after, Status failure) {
    // The names past `after` are cut off, so the reader meets the failure where it would otherwise
    // meet the end.
    order_.resize(std::min(after, order_.size()));
    failure_ = std::move(failure);
  }

  bool ReadBatch(platform::EntryBatch* batch, Status* failure) override {
    // The end of the listing and its failure come the same way; without FailAfter, `failure_` is a
    // default Status.
    if (next_ == order_.size()) {
      *failure = failure_;
      return false;
    }
    batch->Clear();
    // Of 40 entries the batches hold 16, 16 and 8, and the fourth call returns false. Cut after
    // 20, they hold 16 and 4 before the failure.
    for (const size_t end = std::min(next_ + kBatch, order_.size()); next_ < end; ++next_) {
      batch->AddName(order_[next_], 0);
    }
    return true;
  }

  // Reads only what was fixed before the listing began and writes only to the batch it is given,
  // so batches can be examined apart from the reading. Results go by position, matching `items`.
  void ExamineBatch(platform::EntryBatch* batch) const override {
    if (examine_hook_) examine_hook_();
    batch->examined.resize(batch->items.size());
    for (size_t i = 0; i < batch->items.size(); ++i) {
      const ListedEntry& e = entries_.at(batch->Name(i));
      batch->examined[i] = {0, false, e.attributes, e.number, e.data, e.access, e.link};
    }
  }

  const char* examine_op() const override { return "stat"; }

 private:
  const std::function<void()> examine_hook_;
  std::map<std::string, ListedEntry> entries_;
  std::vector<std::string> order_;
  size_t next_ = 0;
  Status failure_;
};

class MemoryDirectory final : public Directory {
 public:
  using State = MemoryTree::State;

  MemoryDirectory(std::shared_ptr<State> state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)), id_{kVolume, 0, node_->number} {}

  const FileId& id() const override { return id_; }

  // Read a few names at a time, as a system reads a large directory, and
  // examined batch by batch, on the listing's helpers where it has them.
  Status List(const std::function<void(const ListedEntry&)>& each, const ListOptions& options) override {
    // Fetched before Begin, since both take the lock. An examination hook that the kList hook adds
    // therefore counts from the next listing on.
    MemoryBatches batches(state_->ExamineHook(path_));
    {
      std::optional<State::Fault> fault;
      auto lock = state_->Begin(MemoryOp::kList, path_, &fault);
      // The whole directory is copied under the lock. Changes made by the kList hook are seen,
      // while changes made during the callbacks are not.
      for (const auto& [name, node] : node_->children) {
        ListedEntry e;
        e.attributes = ListedAttributes(*node);
        e.number = node->number;
        e.access = node->access;
        e.link = node->kind == Kind::kLink;
        // Size and time are given for files only; other kinds keep the defaults.
        if (node->kind == Kind::kFile) e.data = {node->contents.size(), node->time};
        batches.Add(name, e);
      }
      if (fault) batches.FailAfter(fault->after, fault->status);
    }
    // The lock has been released by now, so `each` and the examination hook may use the tree
    // themselves.
    return platform::ListInBatches(batches, options.helpers, each);
  }

  // A planned fault comes before the look at the tree, so it is reported even for a name that does
  // not exist. A `number` of 0 means that any directory of that name will do.
  Status OpenDirectory(std::u16string_view name, uint64_t number, std::unique_ptr<Directory>* out) override {
    const std::string path = JoinPath(path_, name);
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kOpen, path, &fault);
    if (fault) return fault->status;
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "open", std::u16string(name));
    // Links are refused, one to a directory included, so opening never leads out through a link.
    if (child->kind == Kind::kLink) return Status::Failure(Code::kOther, "open", std::u16string(name));
    if (child->kind != Kind::kDirectory) return Status::Failure(Code::kNotADirectory, "open", std::u16string(name));
    if (number != 0 && number != child->number) {
      return Status::Found(platform::Finding::kChanged, "open", std::u16string(name));
    }
    *out = std::make_unique<MemoryDirectory>(state_, child, path);
    return Status();
  }

  Status MakeDirectory(std::u16string_view name) override {
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kMakeDirectory, JoinPath(path_, name), &fault);
    if (fault) return fault->status;
    if (Find(*node_, name)) return Status::Failure(Code::kExists, "mkdir", std::u16string(name));
    Put(*node_, name, state_->NewNode(Kind::kDirectory));
    return Status();
  }

  // The fake keeps no numbers of files: `number` is not checked.
  Status RemoveFile(std::u16string_view name, uint64_t /*number*/) override {
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kRemoveFile, JoinPath(path_, name), &fault);
    if (fault) return fault->status;
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "unlink", std::u16string(name));
    if (child->kind == Kind::kDirectory) return Status::Failure(Code::kIsADirectory, "unlink", std::u16string(name));
    Erase(*node_, name);
    return Status();
  }

  Status RemoveTree(std::u16string_view name, uint64_t number, Directory* keep) override {
    // Comes before Begin, so a refused removal uses up neither a hook nor a fault.
    if (Status status = CheckTreeToRemove(name, number, keep); !status.ok()) return status;
    const std::string path = JoinPath(path_, name);
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kRemoveTree, path, &fault);
    if (fault) return fault->status;
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "remove-tree", std::u16string(name));
    if (child->kind != Kind::kDirectory) return Status::Failure(Code::kNotADirectory, "remove-tree", std::u16string(name));
    // The directory to keep, anywhere inside: the tree stays whole.
    if (const NodePtr kept = keep ? state_->ById(keep->id()) : nullptr; kept && Reaches(*child, *kept)) {
      return Status::Found(platform::Finding::kOtherTree, "remove-tree", std::u16string(name));
    }
    // What could be removed is gone even when this fails; the directory itself then stays, holding
    // what is left.
    if (Status status = state_->Empty(*child, path); !status.ok()) return status;
    Erase(*node_, name);
    return Status();
  }

  // Made under a temporary name, given its attributes, then renamed over
  // `name`; the lock is let go between, as a real copy takes its time.
  CopyResult CopyFileFrom(Directory& source, std::u16string_view source_name, std::u16string_view name,
                          const CopyOptions& options) override {
    NodePtr from_node;
    {
      // The source is found by its id, so it must belong to this tree. The lock is let go again
      // because Begin below takes it.
      std::lock_guard lock(state_->mutex);
      from_node = state_->ById(source.id());
    }
    if (!from_node) return {Status::Failure(Code::kInvalid, "open", std::u16string(source_name)), {}};
    const std::string path = JoinPath(path_, name);
    const std::u16string target(name);
    CopyResult result;
    NodePtr copy;
    std::u16string temporary;
    {
      std::optional<State::Fault> fault;
      auto lock = state_->Begin(MemoryOp::kCopy, path, &fault);
      if (fault) return {fault->status, {}};
      const NodePtr original = Find(*from_node, source_name);
      if (!original) return {Status::Failure(Code::kNotFound, "open", std::u16string(source_name)), {}};
      if (original->kind != Kind::kFile) {
        return {Status::Found(platform::Finding::kChanged, "open", std::u16string(source_name)), {}};
      }
      // Only a plain file may be replaced, and not by itself. The old file is left alone until the
      // rename, so a copy that fails later does not lose it.
      if (const NodePtr old = Find(*node_, name)) {
        if (old->kind == Kind::kDirectory) return {Status::Failure(Code::kIsADirectory, "rename", target), {}};
        if (old->kind != Kind::kFile) return {Status::Failure(Code::kExists, "open", target), {}};
        if (old == original) return {Status::Failure(Code::kInvalid, "open", target), {}};
      }
      copy = state_->NewNode(Kind::kFile);
      copy->contents = original->contents;
      copy->time = original->time;
      copy->attributes = original->attributes;
      copy->access = original->access;
      temporary = platform::MakeTemporaryName(++state_->temporaries * 0x9E3779B97F4A7C15u);
      copy->own_temporary = true;
      // From here the unfinished copy shows in listings and dumps, with its "t" flag, as a
      // leftover would.
      Put(*node_, temporary, copy);
    }
    // Called once, with the full size as both numbers. The lock is not held, so the callback may
    // change the tree, even the temporary file.
    if (options.progress) (*options.progress)(copy->contents.size(), copy->contents.size());
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kAttributes, path, &fault);
    // A failure to set attributes ends the copy, and the temporary file is cleared away. With
    // reset_attributes the copy goes on, keeps the source's attributes and reports the failure in
    // `result.attributes`.
    if (fault && !options.reset_attributes) {
      Erase(*node_, temporary);
      return {fault->status, {}};
    }
    if (fault) {
      result.attributes = fault->status;
    } else if (options.reset_attributes) {
      copy->attributes = 0;
    }
    // The rename, refused by a directory put in the target's place, or
    // failing when the temporary file went meanwhile.
    if (Find(*node_, temporary) != copy) return {Status::Failure(Code::kNotFound, "rename", target), {}};
    // Checked again, because a hook or the progress callback may have changed the target since the
    // first look. A file or link put there meanwhile is replaced.
    if (const NodePtr old = Find(*node_, name); old && old->kind == Kind::kDirectory) {
      Erase(*node_, temporary);
      return {Status::Failure(Code::kIsADirectory, "rename", target), {}};
    }
    // The copy leaves its temporary name and loses its mark before it takes the target's. A
    // replaced name keeps its place in the listing; a new one goes last.
    Erase(*node_, temporary);
    copy->own_temporary = false;
    Put(*node_, name, copy);
    return result;
  }

  // Changes only the name: the node, its number and its place in the listing stay. It does not go
  // through Begin, so faults and hooks do not touch it. A `new_name` equal to `name` gives
  // kExists.
  Status RenameEntry(std::u16string_view name, uint64_t number, std::u16string_view new_name) override {
    std::lock_guard lock(state_->mutex);
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "rename", std::u16string(name));
    if (number != 0 && child->number != number) return Status::Found(platform::Finding::kChanged, "rename");
    if (Find(*node_, new_name)) return Status::Failure(Code::kExists, "rename", std::u16string(new_name));
    for (auto& [n, node] : node_->children) {
      if (n == name) n = new_name;
    }
    return Status();
  }

  // `bits` and `owner` choose which parts of `access` are taken; the others keep their values.
  // `*changed` is true only if the stored access really differs afterwards, so setting equal
  // values leaves it false.
  Status SetAccess(std::u16string_view name, uint64_t number, const platform::Access& access, bool bits, bool owner,
                   bool* changed) override {
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kAttributes, JoinPath(path_, name), &fault);
    *changed = false;
    if (fault) return fault->status;
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "chmod", std::u16string(name));
    if (number != 0 && child->number != number) return Status::Found(platform::Finding::kChanged, "chmod");
    const platform::Access before = child->access;
    // A link has no mode of its own here; asking for bits on one is not an error but has no
    // effect.
    if (bits && child->kind != Kind::kLink) child->access.mode = access.mode;
    if (owner) {
      child->access.owner = access.owner;
      child->access.group = access.group;
    }
    *changed = child->access != before;
    return Status();
  }

  Status ReadLink(std::u16string_view name, uint64_t number, platform::LinkTarget* out) override {
    std::lock_guard lock(state_->mutex);
    const NodePtr child = Find(*node_, name);
    if (!child) return Status::Failure(Code::kNotFound, "readlink", std::u16string(name));
    // An entry that is no longer a link counts as changed, not as a failure, like one with another
    // number.
    if (child->kind != Kind::kLink || (number != 0 && child->number != number)) {
      return Status::Found(platform::Finding::kChanged, "readlink", std::u16string(name));
    }
    out->kind = (child->attributes & platform::kAttrDirectory) ? platform::LinkTarget::kDirectoryLink
                                                               : platform::LinkTarget::kFileLink;
    out->text = Name(child->target);
    return Status();
  }

  // A `replaced` of 0 asks for a free name; otherwise the entry must still be the link with that
  // number. Faults and hooks for it are those of kCopy, as for a copied file.
  Status MakeLink(std::u16string_view name, const platform::LinkTarget& target, const platform::Access* owner,
                  uint64_t replaced) override {
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kCopy, JoinPath(path_, name), &fault);
    if (fault) return fault->status;
    const NodePtr old = Find(*node_, name);
    if (replaced == 0 && old) return Status::Failure(Code::kExists, "symlink", std::u16string(name));
    if (replaced != 0 && (!old || old->kind != Kind::kLink || old->number != replaced)) {
      return Status::Found(platform::Finding::kChanged, "rename", std::u16string(name));
    }
    NodePtr link = state_->NewNode(Kind::kLink);
    link->target = platform::Utf16ToBytes(target.text);
    // The directory bit is the only record of the link's kind; ReadLink works the kind out from it
    // again.
    if (target.kind != platform::LinkTarget::kFileLink) link->attributes = platform::kAttrDirectory;
    // Only the owner and group are taken over; the mode stays 0.
    if (owner) link->access = {0, owner->owner, owner->group};
    Put(*node_, name, link);
    return Status();
  }

  // The name alone is not enough: a file that merely looks like a temporary one, without the
  // double's own mark, is not a leftover.
  bool IsLeftover(std::u16string_view name) override {
    std::lock_guard lock(state_->mutex);
    const NodePtr child = Find(*node_, name);
    return platform::IsTemporaryName(name) && child && child->kind == Kind::kFile && child->own_temporary;
  }

  Status RemoveTemporaryFile(std::u16string_view name) override {
    std::optional<State::Fault> fault;
    auto lock = state_->Begin(MemoryOp::kRemoveFile, JoinPath(path_, name), &fault);
    if (fault) return fault->status;
    const NodePtr child = Find(*node_, name);
    // Refuses a name that is not a temporary one even if nothing has it, and otherwise an entry
    // that is not the double's own. Only after that can the answer be kNotFound.
    if (!platform::IsTemporaryName(name) || (child && (child->kind != Kind::kFile || !child->own_temporary))) {
      return Status::Failure(Code::kInvalid, "unlink", std::u16string(name));
    }
    if (!child) return Status::Failure(Code::kNotFound, "unlink", std::u16string(name));
    Erase(*node_, name);
    return Status();
  }

 private:
  // Members are initialised in the order they are declared: `id_` reads the number from `node_`,
  // so it must come after it.
  const std::shared_ptr<State> state_;
  const NodePtr node_;
  const std::string path_;  // as opened, for faults and hooks
  const FileId id_;
};

}  // namespace

MemoryTree::MemoryTree() : state_(std::make_shared<State>()) { state_->root = state_->NewNode(Kind::kDirectory); }

void MemoryTree::Add(std::string_view description) {
  std::lock_guard lock(state_->mutex);
  while (!description.empty()) {
    const size_t end = std::min(description.find_first_of(" \n"), description.size());
    std::string_view entry = description.substr(0, end);
    description.remove_prefix(std::min(end + 1, description.size()));
    if (entry.empty()) continue;
    const size_t path_end = std::min(entry.find_first_of("=@:%>"), entry.size());
    std::string_view path = entry.substr(0, path_end);
    const bool is_dir = path.ends_with('/');
    if (is_dir) path.remove_suffix(1);
    std::string_view contents, seconds, flags, target, access;
    for (std::string_view rest = entry.substr(path_end); !rest.empty();) {
      const char mark = rest[0];
      rest.remove_prefix(1);
      // Contents run up to the next "@", ":", "%" or ">", so they may hold an "=" but none of
      // those. Flags run on past the other marks, which is why they go last.
      const size_t part_end = std::min(rest.find_first_of(mark == '=' ? "@:%>" : mark == ':' ? ":" : "@:%>"),
                                       rest.size());
      (mark == '=' ? contents : mark == '@' ? seconds : mark == '>' ? target : mark == '%' ? access : flags) =
          rest.substr(0, part_end);
      rest.remove_prefix(part_end);
    }
    // The flags win over the slash: "d/:l" is a link to a directory, not a directory.
    const Kind kind = flags.find('l') != flags.npos   ? Kind::kLink
                      : flags.find('d') != flags.npos ? Kind::kDevice
                      : is_dir                        ? Kind::kDirectory
                                                      : Kind::kFile;
    uint32_t attributes = is_dir && kind == Kind::kLink ? uint32_t{platform::kAttrDirectory} : 0;
    if (flags.find('h') != flags.npos) attributes |= platform::kAttrHidden;
    if (flags.find('s') != flags.npos) attributes |= platform::kAttrSystem;
    if (flags.find('r') != flags.npos) attributes |= platform::kAttrReadOnly;
    auto [parent, name] = state_->Parent(path);
    NodePtr node = Find(*parent, name);
    // Describing an existing directory again keeps its node and its children and sets only its
    // properties. In every other case a new node, with a new number, takes the name.
    if (!node || node->kind != Kind::kDirectory || kind != Kind::kDirectory) {
      Put(*parent, name, node = state_->NewNode(kind));
    }
    node->attributes = attributes;
    node->contents = contents;
    node->time = kT0 + ParseSeconds(seconds);
    node->own_temporary = flags.find('t') != flags.npos;
    node->target = target;
    node->access = ParseAccess(access);
  }
}

// For contents the text form cannot hold, such as those with spaces. `time` is absolute here, not
// an offset from kT0.
void MemoryTree::AddFile(std::string_view path, std::string_view contents, uint64_t time, uint32_t attributes) {
  std::lock_guard lock(state_->mutex);
  auto [parent, name] = state_->Parent(path);
  NodePtr node = state_->NewNode(Kind::kFile);
  node->contents = contents;
  node->time = time;
  node->attributes = attributes;
  Put(*parent, name, node);
}

// Puts the node of `target` under a second path: it is the same node, so both paths give the same
// id and show the same changes. `target` must exist, and it is looked up before Parent can replace
// anything on the way.
void MemoryTree::Graft(std::string_view path, std::string_view target) {
  std::lock_guard lock(state_->mutex);
  NodePtr node = state_->Resolve(target);
  auto [parent, name] = state_->Parent(path);
  Put(*parent, name, node);
}

// The new directory is empty and has a new number, even if a directory was there before; what was
// below the old one leaves the tree.
void MemoryTree::ReplaceWithDirectory(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  auto [parent, name] = state_->Parent(path);
  Put(*parent, name, state_->NewNode(Kind::kDirectory));
}

void MemoryTree::Remove(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  auto [parent, name] = state_->Parent(path);
  Erase(*parent, name);
}

// Gives "" for a path that is missing or is not a directory, and so for an empty directory too.
std::string MemoryTree::Dump(std::string_view path) const {
  std::lock_guard lock(state_->mutex);
  std::string out;
  if (const NodePtr dir = state_->Resolve(path); dir && dir->kind == Kind::kDirectory) DumpInto(*dir, "", &out);
  return out;
}

// Brings a description to the form Dump gives, so that a test can compare the two whatever order
// it was written in: "b a" and "a b" both give "a\nb\n".
std::string MemoryTree::Canonical(std::string_view description) { return MemoryTree(description).Dump(""); }

// The path is kept as spelled and becomes the start of the paths below it. "a//b" opens the same
// directory as "a/b", but faults and hooks set for "a/b" will not match it.
Status MemoryTree::Open(std::string_view path, std::unique_ptr<Directory>* out) {
  std::optional<State::Fault> fault;
  auto lock = state_->Begin(MemoryOp::kOpen, std::string(path), &fault);
  if (fault) return fault->status;
  const NodePtr node = state_->Resolve(path);
  if (!node) return Status::Failure(Code::kNotFound, "open", Name(path));
  if (node->kind != Kind::kDirectory) return Status::Failure(Code::kNotADirectory, "open", Name(path));
  *out = std::make_unique<MemoryDirectory>(state_, node, std::string(path));
  return Status();
}

// Lasts for good, since `times` keeps its default. `path` must be spelled as the operations build
// it: names joined by single slashes, with none at the start, and "" for the root.
void MemoryTree::Fail(MemoryOp op, std::string_view path, Status status, size_t after) {
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({op, std::string(path), std::move(status), after});
}

// Only the text is kept; it is looked up each time IsRemote asks, so the directory may be made
// later.
void MemoryTree::MakeRemote(std::string_view path) {
  std::lock_guard lock(state_->mutex);
  state_->remote.emplace_back(path);
}

void MemoryTree::FailTimes(MemoryOp op, std::string_view path, Status status, size_t times) {
  // A count of 0 must not be stored: the countdown in Begin would wrap it to SIZE_MAX, which means
  // for good.
  if (times == 0) return;
  std::lock_guard lock(state_->mutex);
  state_->faults.push_back({op, std::string(path), std::move(status), 0, times});
}

// Runs once for each batch, not for each entry, and on the listing's helpers if it has them. If
// several are set for one path, only the first is used.
void MemoryTree::AtEveryExamination(std::string_view path, std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->examine_hooks.emplace_back(std::string(path), std::move(hook));
}

// The hook runs once, just before the next such operation on `path`, and without the lock, so it
// can change the tree as another program would.
void MemoryTree::At(MemoryOp op, std::string_view path, std::function<void()> hook) {
  std::lock_guard lock(state_->mutex);
  state_->hooks.push_back({op, std::string(path), std::move(hook)});
}

namespace {

// The tree path a command-line path names: the text after its "/".
std::string TreePath(const std::u16string& path) { return platform::Utf16ToBytes(path).substr(1); }

}  // namespace

// Kept as text and looked up when asked, so the directory need not exist yet.
void MemoryFileSystem::Protect(std::string_view path) { protected_.emplace_back(path); }

bool MemoryFileSystem::IsRelativePath(const std::u16string& path) const { return !path.starts_with(u"/"); }

bool MemoryFileSystem::IsExistingDirectory(const std::u16string& path) {
  std::unique_ptr<Directory> dir;
  return OpenDirectoryPath(path, &dir).ok();
}

// A file fails to open with kNotADirectory, and a link with kOther, so any answer but kNotFound
// means that something is there.
bool MemoryFileSystem::IsExistingEntry(const std::u16string& path) {
  std::unique_ptr<Directory> dir;
  return OpenDirectoryPath(path, &dir).code() != Code::kNotFound;
}

bool MemoryFileSystem::IsSystemFolder(const std::u16string& path) {
  std::unique_ptr<Directory> dir;
  return OpenDirectoryPath(path, &dir).ok() && IsProtectedDirectory(*dir);
}

Status MemoryFileSystem::OpenDirectoryPath(const std::u16string& path, std::unique_ptr<Directory>* out) {
  // Must come before TreePath, which drops the first character without a look. "/" becomes "", the
  // root.
  if (IsRelativePath(path)) return Status::Failure(Code::kNotFound, "open", path);
  return tree_.Open(TreePath(path), out);
}

Status MemoryFileSystem::TreesOverlap(Directory& a, Directory& b, bool* overlap) {
  *overlap = true;
  std::lock_guard lock(tree_.state_->mutex);
  // Compared by node and in both directions: a and a/b overlap whichever is given first, and so do
  // trees joined by a graft. If either id is unknown, `*overlap` stays true, the careful answer.
  const NodePtr node_a = tree_.state_->ById(a.id()), node_b = tree_.state_->ById(b.id());
  if (!node_a || !node_b) return Status::Failure(Code::kInvalid, "overlap");
  *overlap = Reaches(*node_a, *node_b) || Reaches(*node_b, *node_a);
  return Status();
}

namespace {

class ScriptedWatch final : public platform::TreeWatch {
 public:
  explicit ScriptedWatch(std::vector<MemoryWatchStep> steps) : steps_(std::move(steps)) {}

  // A step comes after a quiet wait, so that each is a pass of its own.
  void Wait(std::chrono::milliseconds, platform::WatchChanges* changes) override {
    // Two steps take five calls: step, quiet, step, quiet, then the stop request. The timeout is
    // ignored, so no call really waits.
    if (quiet_next_) {
      quiet_next_ = false;
      return;
    }
    // With the script used up, the program is asked to stop, as if interrupted, so a watching loop
    // can end.
    if (next_ == steps_.size()) {
      platform::RequestStop();
      return;
    }
    MemoryWatchStep& step = steps_[next_++];
    // The tree is changed before the changes are reported, as a real watch would find it.
    if (step.change) step.change();
    *changes = step.changes;
    quiet_next_ = true;
  }

  std::u16string_view Mechanism() const override { return u"script"; }

 private:
  std::vector<MemoryWatchStep> steps_;
  size_t next_ = 0;
  bool quiet_next_ = false;
};

}  // namespace

Status MemoryFileSystem::WatchTree(Directory&, std::unique_ptr<platform::TreeWatch>* out) {
  // The steps are moved into the first watch, so a script serves one watch, and another needs new
  // steps.
  if (watch_steps_.empty()) return Status::Failure(Code::kInvalid, "WatchTree");
  *out = std::make_unique<ScriptedWatch>(std::move(watch_steps_));
  return Status();
}

// Compares ids, so `dir` is found however it was opened. A path that does not open is no match. It
// goes through MemoryTree::Open, which takes the lock and uses up hooks and counted faults of
// kOpen on those paths.
bool MemoryFileSystem::IsOneOf(const Directory& dir, const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    std::unique_ptr<Directory> opened;
    if (tree_.Open(path, &opened).ok() && opened->id() == dir.id()) return true;
  }
  return false;
}

bool MemoryFileSystem::IsProtectedDirectory(const Directory& dir) { return IsOneOf(dir, protected_); }

bool MemoryFileSystem::IsRemote(const Directory& dir) {
  std::vector<std::string> remote;
  {
    // Copied under the lock, which is released before IsOneOf, because Open takes the same mutex
    // again.
    std::lock_guard lock(tree_.state_->mutex);
    remote = tree_.state_->remote;
  }
  return IsOneOf(dir, remote);
}

}  // namespace tidemirror
