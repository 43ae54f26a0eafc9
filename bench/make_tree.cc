// Makes deterministic test trees for the benchmark.
//
//   make_tree tree DIR SEED FILES     a tree of FILES files in a few thousand
//                                     directories, up to 6 levels deep
//   make_tree flat DIR SEED FILES     one directory of FILES small files
//   make_tree change DIR SEED PERMILLE
//                                     changes, adds and deletes PERMILLE/1000
//                                     of the files of the tree under DIR each
//
// The same seed and count give the same names, sizes, contents and
// last-write times. Names mix letter case and carry non-ASCII letters; every
// name holds a serial number, so no two names of one directory collate
// equal.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A fixed start for the last-write times: 2024-01-01 00:00:00 UTC.
constexpr int64_t kBaseTime = 1704067200;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "make_tree: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

const char* const kWords[] = {"report", "Budget", "photo", "IMG", "notes", "Draft", "invoice", "Backup",
                              "data", "Übersicht", "résumé", "café", "Straße", "naïve", "Ørsted",
                              "smörgåsbord", "Ελλάδα", "Москва", "日本語", "readme", "Setup", "log",
                              "archive", "Zeichnung", "año", "façade", "x", "Q"};
const char* const kExtensions[] = {".txt", ".DOC", ".jpg", ".pdf", ".xlsx", ".c", ".h", ".JSON", ".md", ""};

std::string MakeName(std::mt19937_64& rng, uint64_t serial, bool dir) {
  std::string name = kWords[rng() % std::size(kWords)];
  if (rng() % 3 == 0) {
    name.append(rng() % 2 ? " " : "_");
    name.append(kWords[rng() % std::size(kWords)]);
  }
  name.append(rng() % 2 ? "-" : " ");
  name.append(std::to_string(serial));
  if (!dir) name.append(kExtensions[rng() % std::size(kExtensions)]);
  return name;
}

// Mostly small files, a few of several MiB.
uint64_t PickSize(std::mt19937_64& rng) {
  const uint64_t roll = rng() % 1000;
  if (roll < 2) return (2 + rng() % 7) << 20;           // 0.2%: 2 to 8 MiB
  if (roll < 20) return (64 << 10) + rng() % (448 << 10);  // 1.8%: 64 to 512 KiB
  // Log-uniform from 16 bytes to 64 KiB.
  const double exponent = 4 + std::uniform_real_distribution<double>(0, 12)(rng);
  return static_cast<uint64_t>(std::exp2(exponent));
}

class Writer {
 public:
  explicit Writer(uint64_t seed) : block_(1 << 20) {
    std::mt19937_64 rng(seed);
    for (char& c : block_) c = static_cast<char>(rng());
  }

  void Write(const fs::path& path, uint64_t size, int64_t mtime, uint64_t salt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("open " + path.string());
    uint64_t offset = salt % (block_.size() / 2);
    uint64_t left = size;
    while (left > 0) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block_.size() - offset));
      if (write(fd, block_.data() + offset, n) != static_cast<ssize_t>(n)) Fail("write " + path.string());
      left -= n;
      offset = 0;
    }
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    if (futimens(fd, times) != 0 || close(fd) != 0) Fail("close " + path.string());
  }

 private:
  std::vector<char> block_;
};

void MakeDir(const fs::path& path) {
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Fail("mkdir " + path.string());
}

void MakeTree(const fs::path& root, uint64_t seed, uint64_t files) {
  std::mt19937_64 rng(seed);
  Writer writer(seed);
  MakeDir(root);
  struct Dir {
    fs::path path;
    int depth;
  };
  std::vector<Dir> dirs = {{root, 0}};
  // About 20 files a directory; each new directory hangs below a random
  // earlier one that is less than 6 levels deep.
  const uint64_t dir_count = std::max<uint64_t>(1, files / 20);
  uint64_t serial = 0;
  while (dirs.size() < dir_count) {
    const Dir& parent = dirs[rng() % dirs.size()];
    if (parent.depth >= 6) continue;
    Dir child{parent.path / MakeName(rng, ++serial, true), parent.depth + 1};
    MakeDir(child.path);
    dirs.push_back(std::move(child));
  }
  for (uint64_t i = 0; i < files; ++i) {
    const Dir& dir = dirs[rng() % dirs.size()];
    const fs::path path = dir.path / MakeName(rng, ++serial, false);
    writer.Write(path, PickSize(rng), kBaseTime + static_cast<int64_t>(rng() % 31536000), rng());
  }
}

void MakeFlat(const fs::path& root, uint64_t seed, uint64_t files) {
  std::mt19937_64 rng(seed);
  Writer writer(seed);
  MakeDir(root);
  for (uint64_t i = 0; i < files; ++i) {
    writer.Write(root / MakeName(rng, i + 1, false), rng() % 64, kBaseTime + static_cast<int64_t>(rng() % 31536000),
                 rng());
  }
}

// Every regular file and directory below `root`, in byte order of the
// paths, so the choice of what changes does not depend on listing order.
void Collect(const fs::path& root, std::vector<fs::path>* files, std::vector<fs::path>* dirs) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) dirs->push_back(entry.path());
    if (entry.is_regular_file()) files->push_back(entry.path());
  }
  std::sort(files->begin(), files->end());
  std::sort(dirs->begin(), dirs->end());
  dirs->insert(dirs->begin(), root);
}

void ChangeTree(const fs::path& root, uint64_t seed, uint64_t permille) {
  std::mt19937_64 rng(seed);
  Writer writer(seed + 1);
  std::vector<fs::path> files, dirs;
  Collect(root, &files, &dirs);
  const uint64_t count = files.size() * permille / 1000;
  std::shuffle(files.begin(), files.end(), rng);
  // The first `count` shuffled files change, the next `count` go.
  for (uint64_t i = 0; i < count && i < files.size(); ++i) {
    writer.Write(files[i], PickSize(rng), kBaseTime + 40000000 + static_cast<int64_t>(rng() % 1000000), rng());
  }
  for (uint64_t i = count; i < 2 * count && i < files.size(); ++i) {
    if (unlink(files[i].c_str()) != 0) Fail("unlink " + files[i].string());
  }
  // Serial numbers above any the tree was made with.
  uint64_t serial = 1000000000;
  for (uint64_t i = 0; i < count; ++i) {
    const fs::path& dir = dirs[rng() % dirs.size()];
    writer.Write(dir / MakeName(rng, ++serial, false), PickSize(rng), kBaseTime + static_cast<int64_t>(rng() % 31536000),
                 rng());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: make_tree tree|flat DIR SEED FILES\n       make_tree change DIR SEED PERMILLE\n");
    return 2;
  }
  const std::string mode = argv[1];
  const fs::path dir = argv[2];
  const uint64_t seed = std::strtoull(argv[3], nullptr, 10);
  const uint64_t count = std::strtoull(argv[4], nullptr, 10);
  if (mode == "tree") {
    MakeTree(dir, seed, count);
  } else if (mode == "flat") {
    MakeFlat(dir, seed, count);
  } else if (mode == "change") {
    ChangeTree(dir, seed, count);
  } else {
    std::fprintf(stderr, "make_tree: unknown mode %s\n", mode.c_str());
    return 2;
  }
  return 0;
}
