#include "platform/posix/mounts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>

#include "platform/posix/util.h"

namespace tidemirror::platform {
namespace {

// The mount table writes blanks, tabs, line ends and backslashes in a path
// as a backslash and three octal digits.
bool IsOctal(char c) { return c >= '0' && c <= '7'; }

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '\\' && i + 3 < text.size() && IsOctal(text[i + 1]) && IsOctal(text[i + 2]) &&
                        IsOctal(text[i + 3]);
    if (escape) {
      out.push_back(static_cast<char>(((text[i + 1] - '0') << 6) | ((text[i + 2] - '0') << 3) | (text[i + 3] - '0')));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// Fields are parted by blanks in the mount table and by tabs in a
// descriptor's information.
std::string_view NextField(std::string_view* rest) {
  const size_t start = rest->find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  const size_t end = rest->find_first_of(" \t", start);
  std::string_view field = rest->substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end);
  return field;
}

bool ToNumber(std::string_view text, uint64_t* out) {
  const char* end = text.data() + text.size();
  return !text.empty() && std::from_chars(text.data(), end, *out).ptr == end;
}

// The mount the descriptor was reached through. No mount has the number 0:
// a statx that gives it (an emulator's, passing the mask on without the
// number) tells nothing, and the descriptor's information is asked.
bool MountIdOf(int fd, uint64_t* id) {
  struct statx st;
  if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &st) == 0 && (st.stx_mask & STATX_MNT_ID) &&
      st.stx_mnt_id != 0) {
    *id = st.stx_mnt_id;
    return true;
  }
  // Older kernels tell it in the descriptor's information.
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  for (std::string line; std::getline(info, line);) {
    if (line.starts_with("mnt_id:")) {
      std::string_view rest = std::string_view(line).substr(7);
      return ToNumber(NextField(&rest), id);
    }
  }
  return false;
}

bool FindMount(uint64_t id, MountLine* out) {
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    if (ParseMountLine(line, out) && out->id == id) return true;
  }
  return false;
}

bool ReadPath(int fd, std::string* out) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buffer(4096, '\0');
  while (true) {
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<size_t>(n));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // A directory deleted meanwhile, or one outside the process's root, has
  // no path that places it.
  if (buffer.empty() || buffer[0] != '/' || buffer.ends_with(" (deleted)")) return false;
  *out = std::move(buffer);
  return true;
}

// The rest of `path` below `prefix`, when `prefix` is made of whole names
// of it ("/" is everything's prefix).
bool Below(std::string_view path, std::string_view prefix, std::string_view* rest) {
  if (prefix == "/") prefix = "";
  if (!path.starts_with(prefix) || (path.size() > prefix.size() && path[prefix.size()] != '/')) return false;
  *rest = path.substr(prefix.size());
  return true;
}

}  // namespace

bool ParseMountLine(std::string_view line, MountLine* out) {
  std::string_view rest = line;
  std::string_view id = NextField(&rest);
  NextField(&rest);  // the parent mount
  std::string_view device = NextField(&rest);
  std::string_view root = NextField(&rest);
  std::string_view mount_point = NextField(&rest);
  const size_t colon = device.find(':');
  uint64_t major = 0, minor = 0;
  if (!ToNumber(id, &out->id) || colon == std::string_view::npos || !ToNumber(device.substr(0, colon), &major) ||
      !ToNumber(device.substr(colon + 1), &minor) || root.empty() || mount_point.empty()) {
    return false;
  }
  out->fs = makedev(static_cast<unsigned>(major), static_cast<unsigned>(minor));
  out->root = Unescape(root);
  out->mount_point = Unescape(mount_point);
  // The options, the optional fields up to a lone "-", then the type.
  out->type.clear();
  for (std::string_view field = NextField(&rest); !field.empty(); field = NextField(&rest)) {
    if (field == "-") {
      out->type = NextField(&rest);
      break;
    }
  }
  return true;
}

std::string MountTypeOf(uint64_t fs) {
  std::ifstream table("/proc/self/mountinfo");
  MountLine mount;
  for (std::string line; std::getline(table, line);) {
    if (ParseMountLine(line, &mount) && mount.fs == fs) return mount.type;
  }
  return {};
}

Status PlaceOf(int fd, FsPlace* out) {
  uint64_t id = 0;
  MountLine mount;
  std::string path;
  std::string_view below;
  if (!MountIdOf(fd, &id) || !FindMount(id, &mount)) return Status::Error(ENOENT, "mountinfo");
  if (!ReadPath(fd, &path) || !Below(path, mount.mount_point, &below)) return Status::Error(ENOENT, "readlink");
  std::string place = mount.root == "/" ? std::string() : std::move(mount.root);
  place.append(below);
  if (place.empty()) place.push_back('/');
  out->fs = mount.fs;
  out->path = std::move(place);
  return Status();
}

const std::vector<std::pair<uint64_t, uint64_t>>& MountRootIds() {
  static const std::vector<std::pair<uint64_t, uint64_t>> ids = [] {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    std::ifstream table("/proc/self/mountinfo");
    MountLine mount;
    for (std::string line; std::getline(table, line);) {
      struct statx st;
      // No automount set off and no network file system asked anew.
      constexpr int kFlags = AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC;
      if (ParseMountLine(line, &mount) &&
          statx(AT_FDCWD, mount.mount_point.c_str(), kFlags, STATX_INO, &st) == 0) {
        out.emplace_back(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino);
      }
    }
    return out;
  }();
  return ids;
}

bool AtOrBelow(const FsPlace& inner, const FsPlace& outer) {
  std::string_view rest;
  return inner.fs == outer.fs && Below(inner.path, outer.path, &rest);
}

}  // namespace tidemirror::platform
