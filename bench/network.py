"""The benchmark's network: an sshd of its own on 127.0.0.1, the delaying
proxy of tests/tools/delay_proxy.py in front of it, and an sshfs mount
through the proxy, all in a mount namespace of the benchmark's own (as the
tests make them: tests/e2e/mounts.py); and the trees of small files it
mirrors."""

import os
import random
import shlex
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
import mounts  # noqa: E402
from scenario import Context  # noqa: E402

T0 = 1_600_000_000  # the files' times, in seconds


class Refused(Exception):
    """The machine cannot make the network (no namespace, no FUSE mount):
    the network scenarios are left out. Any other failure of the setup is
    a fault, and ends the benchmark."""


def refusal():
    """Why no network can be set up here, or None."""
    if os.geteuid() != 0:
        return "a mount namespace and an sshd of the benchmark's own need root"
    for tool in ("sshd", "ssh", "sshfs", "rsync"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed (scripts/setup installs it)"
    if not os.path.exists("/dev/fuse"):
        return "the kernel offers no FUSE (/dev/fuse)"
    return None


def make_small_tree(root, files, seed):
    """`files` files of 100 B to 8 KiB in a few dozen directories, up to
    three levels deep, made afresh from `seed`."""
    shutil.rmtree(root, ignore_errors=True)
    rng = random.Random(seed)
    dirs = [""]
    for d in range(1, max(4, files // 25)):
        parent = rng.choice(dirs)
        dirs.append(os.path.join(parent if parent.count(os.sep) < 2 else "", f"dir{d:03}"))
    for d in dirs:
        os.makedirs(os.path.join(root, d), exist_ok=True)
    for i in range(files):
        write_file(os.path.join(root, dirs[i % len(dirs)], f"file{i:05}.dat"), rng, T0 + i)


def write_file(path, rng, seconds):
    with open(path, "wb") as f:
        f.write(rng.randbytes(rng.randint(100, 8192)))
    os.utime(path, (seconds, seconds))


def change_small_tree(root, seed):
    """1% of the files changed, 1% added, 1% deleted."""
    rng = random.Random(seed)
    files = sorted(os.path.join(top, name) for top, _, names in os.walk(root) for name in names)
    count = max(1, len(files) // 100)
    picked = rng.sample(files, 2 * count)
    for path in picked[:count]:
        write_file(path, rng, T0 + 10_000_000)
    for path in picked[count:]:
        os.remove(path)
    for i in range(count):
        write_file(os.path.join(os.path.dirname(rng.choice(files)), f"added{i:03}.dat"), rng, T0 + 10_000_000)


class Network:
    """A server `delay_ms` away each way, mounted with sshfs at its default
    options, and reached by rsync over ssh through the same proxy."""

    def __init__(self, work, delay_ms):
        self.work, self.delay_ms = work, delay_ms
        self.runs = 0
        self.last = {}  # tool -> the server's directory of its last run

    def __enter__(self):
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.ctx = Context(os.fsencode(self.work), None)  # what mounts.py asks of a row
        # The benchmark is a process of its own, as a row is: it stays in
        # the namespace for the rest of its run (the network comes last).
        self.ctx.own_process = True
        try:
            mounts.enter_private_namespace(self.ctx)
            self.mount_point = os.path.join(self.work, "mnt")
            os.makedirs(self.mount_point)
            self.server = mounts.sftp(self.ctx, os.fsencode(self.mount_point), delay_ms=self.delay_ms)
        except unittest.SkipTest as e:
            self.ctx.cleanup()
            raise Refused(str(e)) from e
        self.remote = os.path.join(self.work, "remote")
        return self

    def __exit__(self, *exc):
        self.ctx.cleanup()
        shutil.rmtree(self.work, ignore_errors=True)

    def fresh_destination(self, tool, start=None):
        """A directory of the server's that no run has seen, holding a copy
        of `start` (or nothing), as `tool` names it: through the mount, or
        as rsync reaches it over ssh."""
        self.runs += 1
        name = f"run{self.runs:04}"
        if tool in self.last:
            shutil.rmtree(self.last[tool])
        on_server = self.last[tool] = os.path.join(self.remote, name)
        if start:
            subprocess.run(["cp", "-a", start, on_server], check=True)
        else:
            os.mkdir(on_server)
        return on_server if tool.startswith("rsync") else os.path.join(self.mount_point, name)

    def on_server(self, path):
        return os.path.join(self.remote, os.path.basename(path))

    def rsync_command(self, rsync, source, dest):
        ssh = ["ssh", "-p", str(self.server.port), "-i", os.fsdecode(self.server.key), "-o", "StrictHostKeyChecking=no",
               "-o", "UserKnownHostsFile=/dev/null", "-o", "BatchMode=yes", "-o", "LogLevel=ERROR"]
        return rsync + ["-e", shlex.join(ssh), source + "/", f"root@127.0.0.1:{dest}/"]
