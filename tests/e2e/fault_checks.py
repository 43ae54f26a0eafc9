"""Checks and set-ups of the fault scenarios: hostile trees, runs killed
part way, memory of wide directories."""

import os
import re
import stat
import subprocess
import time
import unittest

import tree
from scenario import add_rules, summary
from tree import T0

BIG_SIZE = 3 * 1024 * 1024
HUGE_SIZE = 128 * 1024 * 1024
PATH_MAX = os.pathconf("/", "PC_PATH_MAX")
WIDE = 200_000


def outside_untouched(t, ctx, result):
    """The directory beside the trees that a link pointed to is as it was."""
    t.assertEqual(tree.differences(tree.expected_snapshot({"keep.txt": "k"}), tree.snapshot(ctx.path("outside"))), [])


def make_outside(ctx):
    os.mkdir(ctx.path("outside"))
    tree.build(ctx.path("outside"), {"keep.txt": "k"})


# The name pattern of the program's temporary files, for fault rules.
TEMPORARY = ".tidemirror-*.tmp"


def mark_leftover(rel):
    """Setup: the file `rel` below the root becomes one a killed copy of the
    Linux program leaves: marked with its own number in the program's
    extended attribute (skipped where the file system keeps none)."""

    def setup(ctx):
        path = ctx.path(rel)
        try:
            os.setxattr(path, "user.tidemirror.temporary", str(os.stat(path).st_ino).encode())
        except OSError as e:
            raise unittest.SkipTest(f"the temporary folder keeps no user extended attributes: {e}")

    return setup


def killed_copy(*rules, old=None):
    """Setup: a run killed while it copies big.bin. The copy is under way in
    a temporary file, so the target is as it was: missing, or the older copy
    `old` (a tree entry) byte for byte; the temporary file is left for the
    next run to clear away."""

    def setup(ctx):
        result = ctx.run_with_faults(*rules)
        if result.returncode != -9:
            raise AssertionError(f"the run was not killed: {result.returncode} {result.stderr}")
        expected = tree.expected_snapshot({"big.bin": old} if old is not None else {})
        found = {k: v for k, v in tree.snapshot(ctx.dst).items() if not k.startswith(b".tidemirror-")}
        if tree.differences(expected, found):
            raise AssertionError(f"the interrupted copy changed the target: {tree.differences(expected, found)}")
        if not any(name.startswith(b".tidemirror-") for name in os.listdir(ctx.dst)):
            raise AssertionError("the interrupted copy left no temporary file")

    return setup


def beyond_size_limit(limit):
    """Setup: a run under a file size limit of `limit` bytes, where at.bin
    (an older copy of `limit` bytes) fits and over.bin does not. The file
    beyond the limit is one error line, not the end of the run."""

    def setup(ctx):
        command = ["prlimit", f"--fsize={limit}", "--"] + ctx.command()
        proc = subprocess.run(command, capture_output=True, cwd=ctx.root, timeout=60)
        lines = proc.stdout.decode("utf-8", "replace").split("\n")
        if proc.returncode != 1:  # one error counted
            raise AssertionError(f"the limited run ended with {proc.returncode}: {lines[-8:]}")
        if "ERROR: Copying file: over.bin; File too large" not in lines or "Errors:              1" not in lines:
            raise AssertionError(f"the limited run did not report over.bin alone: {lines[-8:]}")
        with open(os.path.join(ctx.dst, b"at.bin"), "rb") as f:
            if f.read() != b"a" * limit:
                raise AssertionError("at.bin was not copied within the limit")
        if os.path.exists(os.path.join(ctx.dst, b"over.bin")):
            raise AssertionError("the failed copy of over.bin was left")

    return setup


def make_device(path):
    """A character device node (that of /dev/null); needs root."""
    try:
        os.mknod(path, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        raise unittest.SkipTest("creating a device node needs root")


def fill_up(rel):
    """Setup: fills the file system of the directory `rel` to the last byte."""

    def setup(ctx):
        fd = os.open(os.path.join(ctx.path(rel), b"filler"), os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, b"\0" * 4096):
                pass
        except OSError:
            pass
        finally:
            os.close(fd)

    return setup


def check_summary(expected):
    """The display ends with the summary `expected`."""
    return lambda t, ctx, result: t.assertEqual(result.lines[-len(expected) :], expected)


LONG = b"n" * 255


def near_path_limit(ctx):
    """Setup: a chain of 255-byte directory names in the source, and at its
    bottom a file and a directory whose names make paths that fit below the
    source but not below the destination (200 bytes further down)."""
    levels = (PATH_MAX - 2 - 101 - len(ctx.src)) // 256
    tree.chain(ctx.src, levels, name=b"n" * 255)
    bottom = os.path.join(ctx.src, *[b"n" * 255] * levels)
    length = min(PATH_MAX - 2 - len(bottom), 255)  # the longest name that fits there
    ctx.names = ("f" * length, "d" * (length - 1))
    with open(os.path.join(bottom, os.fsencode(ctx.names[0])), "wb") as f:
        f.write(b"far")
    os.mkdir(os.path.join(bottom, os.fsencode(ctx.names[1])))
    ctx.levels = levels


def check_near_path_limit(t, ctx, result):
    """Every entry is reached through the handle of its directory, so paths
    beyond the limit are no obstacle."""
    t.assertEqual([line for line in result.lines if line.startswith("ERROR")], [])
    t.assertEqual(result.lines[-4:], summary(scanned=ctx.levels + 2, created_dirs=ctx.levels + 1, copied=1))
    t.assertEqual(ctx.runner(None).lines[-3:], summary(scanned=ctx.levels + 2))


def killed_copy_in_time(ctx):
    """Setup without the fault shim: a run killed as soon as its copy of a
    large file has begun. If the copy was quicker than the kill, there is
    nothing to see and the scenario is skipped."""
    path = os.path.join(ctx.src, b"huge.bin")
    with open(path, "wb") as f:
        for _ in range(HUGE_SIZE // (1 << 20)):
            f.write(b"h" * (1 << 20))
    os.utime(path, ns=(T0, T0))
    target = os.path.join(ctx.dst, b"huge.bin")
    proc = subprocess.Popen(ctx.command(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while proc.poll() is None and not (os.path.exists(target) and os.stat(target).st_size > 0):
            time.sleep(0.002)
    finally:
        proc.kill()
        proc.wait()
    st = os.stat(target)
    if st.st_size == HUGE_SIZE and st.st_mtime_ns == T0:
        raise unittest.SkipTest("the copy was done before the run could be killed")


def device_kept(t, ctx, result):
    t.assertTrue(stat.S_ISCHR(os.lstat(os.path.join(ctx.dst, b"device")).st_mode))


def check_beyond_path_limit(t, ctx, result):
    """The chain is mirrored whole, far beyond the path limit, and the next
    run finds it equal; the run ends with its summary."""
    levels = 2100
    t.assertEqual([line for line in result.lines if line.startswith("ERROR")], [])
    t.assertEqual(result.lines[-4:], summary(scanned=levels + 1, created_dirs=levels, copied=1))
    t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), [])
    t.assertEqual(ctx.runner(None).lines[-3:], summary(scanned=levels + 1))


def wide_tree(directories, files=WIDE):
    """Setup: `files` empty files in the source, spread over `directories`
    directories (in the source itself when 0)."""

    def setup(ctx):
        if directories == 0:
            tree.many_files(ctx.src, files)
        for d in range(directories):
            path = os.path.join(ctx.src, b"dir%04d" % d)
            os.mkdir(path)
            tree.many_files(path, files // directories)

    return setup


def check_wide(directories, growth_kib, files=WIDE):
    """The tree is mirrored whole; a second run finds it equal, and takes no
    more than `growth_kib` of memory over a run on two empty directories."""

    def check(t, ctx, result):
        scanned = directories + 1
        t.assertEqual(result.lines[-4 if directories else -3 :],
                      summary(scanned=scanned, created_dirs=directories, copied=files))
        t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), [])
        again = ctx.runner(None, measure=True)
        t.assertEqual(again.lines[-3:], summary(scanned=scanned))
        if not again.peak_rss_kib or ctx.platform.sanitized or getattr(ctx.platform, "emulator", None):
            # Not measured here; or a sanitized program's memory, or an
            # emulator's (its code cache grows with the code it has run),
            # says nothing of the program's.
            return
        os.mkdir(ctx.path("empty_src"))
        os.mkdir(ctx.path("empty_dst"))
        base = ctx.runner(None, ["{root}empty_src", "{root}empty_dst"], measure=True)
        print(f"\n  peak RSS: {again.peak_rss_kib} KiB; on empty directories {base.peak_rss_kib} KiB")
        t.assertLess(again.peak_rss_kib - base.peak_rss_kib, growth_kib)

    return check


def display_gone(how):
    """Setup: a run whose display cannot be written from the start: standard
    output "closed", or a pipe whose reader has "gone". The banner cannot be
    shown, and that failure, outside the synchronisation, ends the program
    with status 1 and a message on standard error, before anything else
    happens: no log file, no change in the destination. A pipe must not
    kill it with SIGPIPE."""

    def setup(ctx):
        before = tree.snapshot(ctx.dst)
        if how == "closed":
            proc = subprocess.run(ctx.command(), capture_output=False, stderr=subprocess.PIPE,
                                  preexec_fn=lambda: os.close(1), timeout=60)
        else:
            read_end, write_end = os.pipe()
            os.close(read_end)
            proc = subprocess.run(ctx.command(), stdout=write_end, stderr=subprocess.PIPE, timeout=60)
            os.close(write_end)
        stderr = proc.stderr.decode("utf-8", "replace")
        # The number and what it means: "I/O error 32 (Broken pipe)."
        cause = r"I/O error 32 \(Broken pipe\)\." if how == "pipe" and ctx.platform.name == "native" else r"I/O error \d+ \(.+\)\."
        if proc.returncode != 1 or not re.search(cause, stderr):
            raise AssertionError(f"display {how}: status {proc.returncode}, standard error {stderr!r}")
        if os.path.exists(ctx.path("run.log")) or tree.snapshot(ctx.dst) != before:
            raise AssertionError(f"display {how}: the run went on")

    return setup


def display_gone_during_run(ctx):
    """Setup: the display's reader takes the banner and goes; the program,
    held by the fault shim at its first listing until then, next fails to
    write the display inside the synchronisation: that ends the
    synchronisation with the exception line in the log file, followed by
    the stop line, and the program with status 1."""
    if ctx.fault_shim is None:
        raise unittest.SkipTest("faults are injected only into the Linux program (LD_PRELOAD)")
    gate = ctx.path("gate")
    os.mkfifo(gate)
    add_rules(ctx, [("open", "before", "src", "run", "cat {root}/gate >/dev/null")])
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(ctx.command(), stdout=write_end, stderr=subprocess.PIPE, env=ctx.fault_env())
    os.close(write_end)
    banner = b""
    while len(banner) < 128:
        chunk = os.read(read_end, 128 - len(banner))
        if not chunk:
            break
        banner += chunk
    os.close(read_end)
    os.close(os.open(gate, os.O_WRONLY))  # lets the program go on
    _, stderr = proc.communicate(timeout=60)
    ctx.assert_faults_fired()
    if proc.returncode != 1 or stderr:
        raise AssertionError(f"status {proc.returncode}, standard error {stderr!r}")
    with open(ctx.path("run.log"), "rb") as f:
        log = f.read().decode("utf-8").split("\r\n")
    ending = ["", "EXCEPTION: I/O error 32; synchronization terminated!", log[-3], "", ""]
    if log[-5:] != ending or not log[-3].startswith("Stop: "):
        raise AssertionError(f"log file: {log!r}")
