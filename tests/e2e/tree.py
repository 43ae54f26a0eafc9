"""Building directory trees from a compact description, and reading them back.

A tree is a dict: name -> content. A name is str or bytes (bytes for names
that are not valid UTF-8). Content is one of
  str / bytes    a file with that content and the default time T0
  File(...)      a file with its own time or permission bits
  dict           a directory
  Link(target)   a symbolic link
  Fifo()         a named pipe
"""

import os
import stat
from dataclasses import dataclass
from typing import Optional

# Default last-write time of every file: a whole number of 100-ns units.
T0 = 1_700_000_000 * 10**9
SECOND = 10**9


@dataclass(frozen=True)
class File:
    content: bytes | str = b""
    mtime: int = T0  # nanoseconds since 1970
    mode: Optional[int] = None  # checked only when given


@dataclass(frozen=True)
class Link:
    target: str


@dataclass(frozen=True)
class Fifo:
    pass


def _bytes(content):
    return content.encode() if isinstance(content, str) else content


def _name(name):
    return os.fsencode(name)


def build(root: bytes, tree: dict):
    """Creates `tree` below the existing directory `root` (bytes path)."""
    for name, content in tree.items():
        path = os.path.join(root, _name(name))
        if isinstance(content, dict):
            os.mkdir(path)
            build(path, content)
        elif isinstance(content, Link):
            os.symlink(os.fsencode(content.target), path)
        elif isinstance(content, Fifo):
            os.mkfifo(path)
        else:
            f = content if isinstance(content, File) else File(content)
            with open(path, "wb") as out:
                out.write(_bytes(f.content))
            if f.mode is not None:
                os.chmod(path, f.mode)
            os.utime(path, ns=(f.mtime, f.mtime))


def _listdir(fd) -> list[bytes]:
    return [os.fsencode(name) for name in os.listdir(fd)]


def snapshot(root: bytes) -> dict:
    """Everything below `root`: relative path -> (kind, content, time, mode).

    Times are in 100-ns units, the precision both systems keep. The walk
    goes by directory descriptors and keeps its own stack, so trees of any
    depth, also beyond the path limit, can be read."""
    result = {}
    top = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    stack = [(top, b"", _listdir(top))]
    while stack:
        fd, prefix, names = stack[-1]
        if not names:
            os.close(fd)
            stack.pop()
            continue
        name = names.pop()
        rel = prefix + name
        st = os.stat(name, dir_fd=fd, follow_symlinks=False)
        if stat.S_ISLNK(st.st_mode):
            result[rel] = ("link", os.readlink(name, dir_fd=fd), None, None)
        elif stat.S_ISDIR(st.st_mode):
            result[rel] = ("dir", None, None, None)
            child = os.open(name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW, dir_fd=fd)
            stack.append((child, rel + b"/", _listdir(child)))
        elif stat.S_ISREG(st.st_mode):
            data = b""
            if st.st_size:
                with os.fdopen(os.open(name, os.O_RDONLY, dir_fd=fd), "rb") as opened:
                    data = opened.read()
            result[rel] = ("file", data, st.st_mtime_ns // 100, stat.S_IMODE(st.st_mode))
        else:
            result[rel] = ("other", None, None, None)
    return result


def many_files(root: bytes, count: int, pattern: str = "file{:06}.txt"):
    """Creates `count` empty files in the existing directory `root`."""
    fd = os.open(root, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for i in range(count):
            os.close(os.open(pattern.format(i), os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd))
    finally:
        os.close(fd)


def chain(root: bytes, depth: int, name: bytes = b"d", leaf: Optional[dict] = None):
    """Builds `depth` nested directories named `name` below `root`, and the
    tree `leaf` in the deepest. Built by directory descriptors, so the chain
    may reach beyond the path limit."""
    fds = [os.open(root, os.O_RDONLY | os.O_DIRECTORY)]
    try:
        for _ in range(depth):
            os.mkdir(name, dir_fd=fds[-1])
            fds.append(os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fds[-1]))
        for leaf_name, content in (leaf or {}).items():
            f = os.open(_name(leaf_name), os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fds[-1])
            with os.fdopen(f, "wb") as out:
                out.write(_bytes(content))
            os.utime(_name(leaf_name), ns=(T0, T0), dir_fd=fds[-1])
    finally:
        for fd in fds:
            os.close(fd)


def expected_snapshot(tree: dict, prefix: bytes = b"") -> dict:
    """What snapshot() must find for a tree built from `tree`; the mode is
    None where the description leaves it open."""
    result = {}
    for name, content in tree.items():
        rel = os.path.join(prefix, _name(name)) if prefix else _name(name)
        if isinstance(content, dict):
            result[rel] = ("dir", None, None, None)
            result.update(expected_snapshot(content, rel))
        elif isinstance(content, Link):
            result[rel] = ("link", os.fsencode(content.target), None, None)
        elif isinstance(content, Fifo):
            result[rel] = ("other", None, None, None)
        else:
            f = content if isinstance(content, File) else File(content)
            result[rel] = ("file", _bytes(f.content), f.mtime // 100, f.mode)
    return result


def differences(expected: dict, actual: dict) -> list[str]:
    """Readable differences between an expected and an actual snapshot."""
    out = []
    for rel in sorted(set(expected) | set(actual)):
        name = os.fsdecode(rel)
        if rel not in actual:
            out.append(f"missing: {name}")
        elif rel not in expected:
            out.append(f"unexpected: {name}")
        else:
            e, a = expected[rel], actual[rel]
            if e[0] != a[0]:
                out.append(f"{name}: is {a[0]}, expected {e[0]}")
            elif e[1] != a[1]:
                out.append(f"{name}: content {a[1][:40]!r}, expected {e[1][:40]!r}")
            elif e[2] != a[2]:
                out.append(f"{name}: time {a[2]}, expected {e[2]}")
            elif e[3] is not None and e[3] != a[3]:
                out.append(f"{name}: mode {oct(a[3])}, expected {oct(e[3])}")
    return out
