"""Scenarios of what a mirror's user reaches for beyond the basics: a dry
run, hidden and system entries on request, the progress of long copies on
a terminal. (The exit statuses are checked on every row of the table.)"""

import fcntl
import os
import re
import struct
import subprocess
import termios
import unittest

import tree
from fault_checks import TEMPORARY
from scenario import BANNER, Scenario, add_rules, summary
from tree import SECOND, T0, File, Link

OLDER = T0 - 10 * SECOND

# Trees on which a run does every kind of thing: deletes a directory and a
# file, creates directories (with files and directories inside to copy),
# copies and overwrites files, swaps a file for a directory and back, and
# meets names that differ only in case.
ALL_KINDS_SRC = {
    "New": {"inner.txt": "i", "deeper": {"x.txt": "x"}},
    "Sub": {"keep.txt": "k", "add.txt": "a"},
    "added.doc": "added",
    "changed.xls": File("new contents", T0),
    "a": {"in.txt": "i"},
    "b": "now a file",
    "Readme.TXT": File("new", T0),
}
ALL_KINDS_DST = {
    "Old": {"x.txt": "x", "Deeper": {".hidden": "h"}},
    "stale.txt": "stale",
    "changed.xls": File("old", OLDER),
    "Sub": {"keep.txt": "k", "gone.txt": "g"},
    "a": "was a file",
    "b": {"old.txt": "o"},
    "README.txt": File("old", OLDER),
    ".dotfile": "d",
}


def snapshot_dst(ctx):
    ctx.dst_before = tree.snapshot(ctx.dst)


def real_run_shows_the_same(args):
    """Check after a dry run: the destination is byte for byte as it was,
    and the real run that follows shows the dry run's lines and summary."""

    def check(t, ctx, dry):
        t.assertEqual(tree.differences(ctx.dst_before, tree.snapshot(ctx.dst)), [], "the dry run changed something")
        real = ctx.runner(None, ["{src}", "{dst}"] + args)
        shown = dry.lines[len(BANNER):]
        t.assertEqual(shown[:2], ["", "Dry run: nothing is changed"])
        t.assertEqual(shown[2:], real.lines[len(BANNER):])
        t.assertEqual(dry.returncode, real.returncode)
        t.assertNotEqual(tree.snapshot(ctx.dst), ctx.dst_before, "the real run did nothing: a poor test")

    return check


# The same without the entries that change kind, whose creation and copy
# fail when nothing is deleted.
SAME_KINDS_SRC = {k: v for k, v in ALL_KINDS_SRC.items() if k not in ("a", "b")}
SAME_KINDS_DST = {k: v for k, v in ALL_KINDS_DST.items() if k not in ("a", "b")}


def dry_run(name, args, src=ALL_KINDS_SRC, dst=ALL_KINDS_DST):
    return Scenario(
        f"dry run shows what the run does: {name}",
        src=src,
        dst=dst,
        args=["/DR"] + args,
        setup=snapshot_dst,
        expect_dst=None,
        check=real_run_shows_the_same(args),
    )


# Progress. A copy of 40 MiB goes in pieces of 8 MiB when a terminal shows
# its progress; the fault shim holds the copy after its second piece for
# longer than a second, so the transient line must come.
PROGRESS_SIZE = 40 << 20
LONG_NAME = "a-rather-long-name-of-a-disk-image-from-last-year-01.iso"  # 56 characters


def screen(raw: bytes) -> list:
    """What a terminal shows after `raw`: each carriage return takes the
    cursor back to the start of its line, and what follows writes over what
    stood there."""
    lines = []
    for text in raw.decode("utf-8", "replace").replace("\r\n", "\n").split("\n"):
        row = []
        column = 0
        for part in re.split("(\r)", text):
            if part == "\r":
                column = 0
                continue
            row[column:column + len(part)] = list(part)
            column += len(part)
        lines.append("".join(row).rstrip())
    if lines and lines[-1] == "":
        lines.pop()
    return lines


def progress_on_a_terminal(name="big.bin", columns=None):
    """Check: the same run again on a pseudo-terminal (`columns` wide): a
    transient progress line appears, never as wide as the terminal (one
    that wraps leaves a stale line at each refresh), and once it is erased
    the screen shows what the redirected run printed."""

    def check(t, ctx, redirected):
        raw = progress_run(ctx, columns)
        shown = re.escape(name) if columns is None else re.escape(name[:10]) + r".*"
        t.assertRegex(raw.decode("utf-8", "replace"), r"\r  " + shown + r"  \d+%  41\.9 MB  [\d.]+ [kMG]?B/s")
        if columns is not None:
            widest = max(len(part) for line in raw.decode("utf-8", "replace").split("\n") for part in line.split("\r"))
            t.assertLess(widest, columns, "a progress line as wide as the terminal")
        t.assertEqual(screen(raw), [line.rstrip() for line in redirected.lines])
        t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), [])

    return check


def on_terminal(ctx, columns=None):
    """Runs the program on a pseudo-terminal (`columns` wide, if given),
    with the row's fault rules: (exit status, what it wrote there)."""
    master, slave = os.openpty()
    if columns is not None:
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    proc = subprocess.Popen(ctx.command(), stdout=slave, stderr=subprocess.PIPE, env=ctx.fault_env(), cwd=ctx.root)
    os.close(slave)
    raw = b""
    while True:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the terminal's other end has closed
            break
        if not chunk:
            break
        raw += chunk
    os.close(master)
    status = proc.wait(timeout=60)
    ctx.assert_faults_fired()
    return status, raw


def progress_run(ctx, columns):
    """What the run shows on a pseudo-terminal, with a copy held long
    enough for its progress to come."""
    subprocess.run(["rm", "-rf", "--", ctx.dst], check=True)
    os.mkdir(ctx.dst)
    add_rules(ctx, [("copy_file_range#2", "after", "dst/" + TEMPORARY, "run", "sleep 1.3")])
    return on_terminal(ctx, columns)[1]


USER_XATTRS = {"user.origin": b"downloaded", "user.tag": b"\x00binary\xff"}


def user_xattrs_on_source(ctx):
    """Setup: user extended attributes on a source file (skipped where the
    temporary folder's file system keeps none), and "plain", a directory
    with a ramfs mounted on it, which keeps none."""
    path = os.path.join(ctx.src, b"tagged.txt")
    try:
        for name, value in USER_XATTRS.items():
            os.setxattr(path, name, value)
    except OSError as e:
        raise unittest.SkipTest(f"the temporary folder keeps no user extended attributes: {e}")
    os.mkdir(ctx.path("plain"))
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "ramfs", "ramfs", ctx.path("plain")],
                                           capture_output=True).returncode:
        raise unittest.SkipTest("mounting a ramfs needs root and a machine that allows it")
    ctx.add_cleanup(lambda: subprocess.run(["umount", ctx.path("plain")], capture_output=True))


def user_xattrs_copied(t, ctx, result):
    """Check: the copy has the source's user extended attributes; into a
    file system without them, the copy is made all the same, with a line
    for each attribute left behind."""
    copy = os.path.join(ctx.dst, b"tagged.txt")
    t.assertEqual({n: os.getxattr(copy, n) for n in os.listxattr(copy) if n.startswith("user.")}, USER_XATTRS)
    plain = ctx.runner(None, ["{src}", "{root}plain"])
    left = [f"ERROR: Extended attribute left behind: tagged.txt ({name}); Operation not supported"
            for name in USER_XATTRS]
    t.assertEqual(sorted(line for line in plain.lines if line.startswith("ERROR")), sorted(left))
    t.assertEqual(plain.lines[-3:], summary(scanned=1, copied=2, errors=2)[1:])
    with open(ctx.path("plain/tagged.txt"), "rb") as f:
        t.assertEqual(f.read(), b"tagged")


ADDITIONS = [
    dry_run("every kind of action", []),
    dry_run("with filters", ["/EF:*.doc", "/ID:\\Sub;New;a"]),
    dry_run("without deleting or overwriting", ["/ND", "/NW"], SAME_KINDS_SRC, SAME_KINDS_DST),
    dry_run("with hidden entries", ["/HS"]),
    # With /HS hidden entries take part like any other (on Linux the names
    # that begin with a dot); links are still passed over, and the
    # program's own temporary files never take part.
    Scenario(
        "hidden entries mirrored on request",
        src={".ssh": {"id": "key"}, ".bashrc": "b", "a.txt": "a"},
        dst={".old": "o", ".cache": {"x": "x"}},
        args=["/HS"],
        lines=[
            "",
            "Directory: {D}",
            "-[.cache]",
            "- .old",
            "+[.ssh]",
            "+ .bashrc",
            "+ a.txt",
            "",
            "Directory: {D}.ssh{/}",
            "+ id",
            *summary(scanned=2, deleted_dirs=1, created_dirs=1, deleted_files=1, copied=3),
        ],
        rerun=summary(scanned=2),
    ),
    Scenario(
        "hidden entries on request with links passed over and a temporary-looking name mirrored",
        src={".config": {"app": Link("/nonexistent")}, ".tidemirror-0000000000000000.tmp": "x", "a.txt": "a"},
        dst={".link": Link("/nonexistent")},
        args=["/HS"],
        lines=["", "Directory: {D}", "+[.config]", "+ .tidemirror-0000000000000000.tmp", "+ a.txt",
               *summary(scanned=2, created_dirs=1, copied=2)],
        expect_dst={".config": {}, ".link": Link("/nonexistent"), ".tidemirror-0000000000000000.tmp": "x",
                    "a.txt": "a"},
        platforms=("native",),
    ),
    Scenario(
        "progress of a long copy on a terminal",
        src={"big.bin": File(b"p" * PROGRESS_SIZE, T0)},
        lines=["", "Directory: {D}", "+ big.bin", *summary(scanned=1, copied=1)],
        check=progress_on_a_terminal(),
        platforms=("native",),
    ),
    Scenario(
        "progress of a long copy with a long name on a terminal of 80 columns",
        src={LONG_NAME: File(b"p" * PROGRESS_SIZE, T0)},
        lines=["", "Directory: {D}", "+ " + LONG_NAME, *summary(scanned=1, copied=1)],
        check=progress_on_a_terminal(LONG_NAME, 80),
        platforms=("native",),
    ),
    # Extended attributes of the user namespace go with the copy, where
    # the destination keeps them.
    Scenario(
        "user extended attributes copied, and left behind with a line where the destination keeps none",
        src={"tagged.txt": "tagged", "plain.txt": "plain"},
        setup=user_xattrs_on_source,
        check=user_xattrs_copied,
        platforms=("native",),
    ),
]
