"""File systems mounted for the file-system rows, in a private mount
namespace of the row's own process.

Each row runs in a process forked for it (row_process.py). Every mount is
made after that process has left the machine's mount namespace (unshare),
so nothing it mounts is seen outside; the process never goes back (setns
would also reset its root, and so leave a chroot), it ends with the row,
and its namespace with it. A kind the machine cannot mount (no loop device,
no FUSE, a missing tool) skips the row with the reason."""

import ctypes
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import delay_proxy  # noqa: E402

CLONE_NEWNS = 0x00020000
_libc = ctypes.CDLL(None, use_errno=True)


def _run(*command, **kwargs):
    return subprocess.run(list(command), capture_output=True, timeout=60, **kwargs)


def _need(*tools):
    for tool in tools:
        if shutil.which(tool) is None:
            raise unittest.SkipTest(f"{tool} is not installed (scripts/setup installs it)")


def enter_private_namespace(ctx):
    """Moves the row's process into a mount namespace of its own, for the
    rest of the row; skips where that is not allowed."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("mounting file systems needs root")
    if getattr(ctx, "namespace_entered", False):
        return
    if not getattr(ctx, "own_process", False):
        raise RuntimeError("mounts are made only in a row's own process (row_process.py)")
    if _libc.unshare(CLONE_NEWNS) != 0:
        raise unittest.SkipTest(f"no private mount namespace: {os.strerror(ctypes.get_errno())}")
    ctx.namespace_entered = True
    _run("mount", "--make-rprivate", "/")


def _mount_points():
    """The mount points the mount table shows this process (only those
    within its root), with their escapes undone."""
    points = []
    with open("/proc/self/mountinfo", "rb") as f:
        for line in f:
            fields = line.split(b" ")
            if len(fields) > 4:
                points.append(re.sub(rb"\\([0-7]{3})", lambda m: bytes([int(m.group(1), 8)]), fields[4]))
    return points


def place_root(ctx):
    """Puts the row's root on a mount the mount table shows (its folder
    bound onto itself, in the row's namespace) where no mount there holds
    it: in a chroot into a plain directory, where the program cannot place
    its directories by the mount table and searches the two trees for each
    other instead. That search opens and lists what the rows' faults wait
    for, so the rows run as they would on any mount. The root itself is no
    mount point, so a row may still put a file system in its place."""
    root = os.path.realpath(ctx.root)
    holders = [p for p in _mount_points() if p == b"/" or root.startswith(p.rstrip(b"/") + b"/")]
    # The Windows program places nothing by the mount table, and its files
    # are opened by the Wine server, outside the row's namespace.
    if holders or os.geteuid() != 0 or ctx.platform.name == "wine":
        return
    try:
        enter_private_namespace(ctx)
    except unittest.SkipTest:
        return
    folder = os.path.dirname(root)
    _run("mount", "--bind", folder, folder, check=True)


def _mount(ctx, command, mount_point, reason):
    result = _run(*command)
    if result.returncode != 0:
        raise unittest.SkipTest(f"{reason}: {result.stderr.decode(errors='replace').strip()}")
    # Lazily, so that a FUSE daemon still busy cannot keep the row's tree.
    ctx.add_cleanup(lambda: _run("umount", "-l", mount_point))


def _image(ctx, name, size_mib):
    path = ctx.path(name + ".img")
    with open(path, "wb") as f:
        f.truncate(size_mib << 20)
    return path


def _loop(ctx, fs_type, image, mount_point):
    if not os.path.exists("/dev/loop-control"):
        raise unittest.SkipTest("the kernel offers no loop device")
    _mount(ctx, ["mount", "-t", fs_type, "-o", "loop", image, mount_point], mount_point,
           f"no {fs_type} loop mount here")


def _loop_device(ctx, image):
    """A loop device for `image`, for a FUSE file system that wants a block
    device; it goes once the row's mount is gone."""
    if not os.path.exists("/dev/loop-control"):
        raise unittest.SkipTest("the kernel offers no loop device")
    result = _run("losetup", "-f", "--show", image)
    if result.returncode != 0:
        raise unittest.SkipTest(f"no loop device to be had: {result.stderr.decode(errors='replace').strip()}")
    device = result.stdout.decode().strip()
    ctx.add_cleanup(lambda: _run("losetup", "-d", device))
    return device


def _fuse_available():
    if not os.path.exists("/dev/fuse"):
        raise unittest.SkipTest("the kernel offers no FUSE (/dev/fuse)")


def ext4(ctx, mount_point):
    _need("mkfs.ext4")
    image = _image(ctx, "ext4", 16)
    _run("mkfs.ext4", "-q", "-F", image, check=True)
    _loop(ctx, "ext4", image, mount_point)
    os.rmdir(os.path.join(mount_point, b"lost+found"))  # not part of any tree of the rows


def xfs(ctx, mount_point):
    _need("mkfs.xfs")
    image = _image(ctx, "xfs", 300)  # the smallest xfs that mkfs makes
    _run("mkfs.xfs", "-q", "-f", image, check=True)
    _loop(ctx, "xfs", image, mount_point)


def btrfs(ctx, mount_point):
    _need("mkfs.btrfs", "btrfs")
    image = _image(ctx, "btrfs", 128)
    _run("mkfs.btrfs", "-q", "-f", image, check=True)
    _loop(ctx, "btrfs", image, mount_point)


def subvolume(parent, name):
    """A btrfs subvolume `name` in the directory `parent`."""
    _run("btrfs", "subvolume", "create", os.path.join(parent, os.fsencode(name)), check=True)


def _tmpfs(ctx, mount_point):
    os.makedirs(mount_point, exist_ok=True)
    _mount(ctx, ["mount", "-t", "tmpfs", "-o", "size=16m", "tmpfs", mount_point], mount_point, "no tmpfs here")


def overlay(ctx, mount_point, fill_lower=None):
    """Lower and upper layers on two tmpfs file systems of their own;
    `fill_lower(path)` fills the lower one before the overlay is mounted."""
    lower_path, upper = ctx.path("layer-lower"), ctx.path("layer-upper")
    _tmpfs(ctx, lower_path)
    _tmpfs(ctx, upper)
    os.mkdir(os.path.join(upper, b"data"))
    os.mkdir(os.path.join(upper, b"work"))
    if fill_lower:
        fill_lower(lower_path)
    options = b"lowerdir=" + lower_path + b",upperdir=" + upper + b"/data,workdir=" + upper + b"/work"
    _mount(ctx, ["mount", "-t", "overlay", "overlay", "-o", options, mount_point], mount_point,
           "no overlayfs here")


def ntfs(ctx, mount_point):
    _need("mkfs.ntfs", "ntfs-3g")
    _fuse_available()
    image = _image(ctx, "ntfs", 16)
    _run("mkfs.ntfs", "-Q", "-F", "-q", image, check=True)
    _mount(ctx, ["ntfs-3g", image, mount_point], mount_point, "ntfs-3g could not mount")


def exfat(ctx, mount_point):
    _need("mkfs.exfat", "mount.exfat-fuse")
    _fuse_available()
    image = _image(ctx, "exfat", 16)
    _run("mkfs.exfat", image, check=True)
    _mount(ctx, ["mount.exfat-fuse", _loop_device(ctx, image), mount_point], mount_point,
           "exfat-fuse could not mount")


def fat(ctx, mount_point):
    _need("mkfs.vfat", "fusefat")
    _fuse_available()
    image = _image(ctx, "fat", 16)
    _run("mkfs.vfat", image, check=True)
    _mount(ctx, ["fusefat", "-o", "rw+", image, mount_point], mount_point, "fusefat could not mount")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _start_sshd(ctx, home):
    """An sshd of the row's own on 127.0.0.1, with a host key and a client
    key made for it; returns (port, client key, its process)."""
    _need("sshd", "ssh-keygen", "sshfs")
    keys = ctx.path("ssh")
    os.mkdir(keys, 0o700)
    host_key, client_key = os.path.join(keys, b"host"), os.path.join(keys, b"client")
    for key in (host_key, client_key):
        _run("ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key, check=True)
    authorized = os.path.join(keys, b"authorized")
    shutil.copy(client_key + b".pub", authorized)
    os.chmod(authorized, 0o600)
    port = _free_port()
    os.makedirs("/run/sshd", exist_ok=True)  # its privilege separation directory
    config = os.path.join(keys, b"sshd_config")
    with open(config, "wb") as f:
        f.write(b"\n".join([
            b"ListenAddress 127.0.0.1", b"Port %d" % port, b"HostKey " + host_key,
            b"AuthorizedKeysFile " + authorized, b"PermitRootLogin prohibit-password", b"UsePAM no",
            b"PasswordAuthentication no", b"StrictModes no", b"PidFile none",
            b"Subsystem sftp internal-sftp", b"",
        ]))
    sshd = subprocess.Popen([shutil.which("sshd"), "-D", "-e", "-f", config], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)

    def stop():
        sshd.terminate()
        sshd.wait(timeout=10)

    ctx.add_cleanup(stop)
    for _ in range(100):
        with socket.socket() as s:
            if s.connect_ex(("127.0.0.1", port)) == 0:
                return port, client_key, sshd
        if sshd.poll() is not None:
            raise unittest.SkipTest("sshd did not start")
        time.sleep(0.05)
    raise unittest.SkipTest("sshd did not listen")


class SftpServer:
    """The server of an SFTP mount, for rows whose network fails: its sshd,
    the proxy in front of it (or None) and the port and client key that
    reach it."""

    def __init__(self, sshd, proxy, port, key):
        self.sshd, self.proxy, self.port, self.key = sshd, proxy, port, key

    def processes(self):
        """The sshd and every process below it (its sessions), as pids."""
        children = {}
        for entry in os.listdir("/proc"):
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(parent, []).append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
        found, todo = [], [self.sshd.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo += children.get(pid, [])
        return found

    def drop_link(self):
        """Resets the connections through the delaying proxy, once."""
        os.kill(self.proxy.pid, signal.SIGUSR1)


def sftp(ctx, mount_point, delay_ms=None, reconnect=False):
    """An SFTP mount of a directory of the row's own, through an sshd the
    row starts on the loopback address; with `delay_ms`, through the proxy
    of tests/tools/delay_proxy.py, which holds every packet that long each
    way, and with `reconnect`, sshfs reconnects after the link is lost.
    Returns the server."""
    _fuse_available()
    remote = ctx.path("remote")
    os.makedirs(remote, exist_ok=True)
    port, key, sshd = _start_sshd(ctx, remote)
    proxy = None
    if delay_ms is not None:
        proxy, port = delay_proxy.start(port, delay_ms, ctx.path(""))
        ctx.add_cleanup(lambda: (proxy.kill(), proxy.wait()))
    options = [b"port=%d" % port, b"IdentityFile=" + key, b"StrictHostKeyChecking=no",
               b"UserKnownHostsFile=/dev/null", b"BatchMode=yes", b"LogLevel=ERROR"]
    if reconnect:
        options.append(b"reconnect")
    _mount(ctx, ["sshfs", "-o", b",".join(options), b"root@127.0.0.1:" + remote, mount_point], mount_point,
           "sshfs could not mount")
    return SftpServer(sshd, proxy, port, key)


KINDS = {"ext4": ext4, "xfs": xfs, "btrfs": btrfs, "overlayfs": overlay, "NTFS": ntfs, "exFAT": exfat, "FAT": fat,
         "SFTP": sftp, "SFTP 2 ms away": lambda ctx, mount_point: sftp(ctx, mount_point, delay_ms=2)}


def mount(ctx, kind, mount_point, lower=None):
    """Mounts a fresh file system of `kind` on `mount_point` (made here);
    for an overlay, `lower(path)` fills its lower layer first."""
    enter_private_namespace(ctx)
    os.makedirs(mount_point, exist_ok=True)
    if kind == "overlayfs":
        return overlay(ctx, mount_point, lower)
    return KINDS[kind](ctx, mount_point)
