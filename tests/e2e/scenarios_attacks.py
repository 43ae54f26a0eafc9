"""Scenarios of attacks and of overwrites that fail: someone with write
access to the destination swaps a directory for a link while the run works
in it; a source file turns into a pipe; an overwrite breaks off. Nothing
outside the destination may change, and the last good copy survives."""

import os
import subprocess
import unittest

import tree
from fault_checks import BIG_SIZE, mark_leftover
from scenario import MATCH_RERUN, Re, Scenario, inject, run_as_nobody, steps, summary, tmpfs
from tree import SECOND, T0, File

OLDER = T0 - 10 * SECOND


def swap_for_link(rel):
    """A shell command that moves the directory `rel` aside and puts a link
    to the directory "outside" in its place."""
    return f"mv {{root}}/{rel} {{root}}/{rel}.moved && ln -s {{root}}/outside {{root}}/{rel}"


def outside(layout):
    """Setup: the directory "outside" beside the trees, holding `layout`."""

    def setup(ctx):
        os.mkdir(ctx.path("outside"))
        tree.build(ctx.path("outside"), layout)

    return setup


def outside_kept(layout, moved=None):
    """Check: "outside" still holds exactly `layout`; with `moved`, the
    directory that was moved aside holds it (the work landed there)."""

    def check(t, ctx, result):
        t.assertEqual(tree.differences(tree.expected_snapshot(layout), tree.snapshot(ctx.path("outside"))), [])
        if moved is not None:
            found = tree.snapshot(ctx.path("dst/sub.moved"))
            t.assertEqual(tree.differences(tree.expected_snapshot(moved), found), [])

    return check


def as_nobody(ctx):
    """Setup: the trees belong to an ordinary user, who runs the program."""
    run_as_nobody(ctx)
    for path in (ctx.src, ctx.dst):
        subprocess.run(["chown", "-R", "65534:65534", path], check=True)


SPARSE_SIZE = 1 << 30


def sparse_source(ctx):
    """Setup: a source file of 1 GiB that holds 1 MiB of data."""
    os.mkdir(ctx.src)
    with open(os.path.join(ctx.src, b"sparse.bin"), "wb") as f:
        f.seek(SPARSE_SIZE // 2)
        f.write(b"d" * (1 << 20))
        f.truncate(SPARSE_SIZE)
    if os.stat(os.path.join(ctx.src, b"sparse.bin")).st_blocks * 512 >= SPARSE_SIZE:
        raise unittest.SkipTest("the file system of the temporary folder keeps no holes")


def sparse_copied(t, ctx, result):
    st = os.stat(os.path.join(ctx.dst, b"sparse.bin"))
    t.assertEqual(st.st_size, SPARSE_SIZE)
    with open(os.path.join(ctx.dst, b"sparse.bin"), "rb") as f:
        f.seek(SPARSE_SIZE // 2 - 1)
        t.assertEqual(f.read((1 << 20) + 2), b"\0" + b"d" * (1 << 20) + b"\0")


def log_shows(*lines):
    def check(t, ctx, result):
        with open(ctx.path("run.log"), "rb") as f:
            log = f.read().decode("utf-8").split("\r\n")
        for line in lines:
            t.assertIn(line, log)

    return check


ATTACKS = [
    # A destination directory swapped for a link to a directory outside, at
    # the moment the run acts in it: the act lands in the directory that was
    # listed (now moved aside), never outside.
    Scenario(
        "destination directory swapped for a link at a delete",
        src={"sub": {}},
        dst={"sub": {"extra.txt": "mine"}},
        setup=steps(outside({"extra.txt": "precious"}),
                    inject(("unlink", "before", "dst/sub/extra.txt", "run", swap_for_link("dst/sub")))),
        lines=["", "Directory: {D}sub{/}", "- extra.txt", *summary(scanned=2, deleted_files=1)],
        expect_dst=None,
        check=outside_kept({"extra.txt": "precious"}, moved={}),
        platforms=("native",),
    ),
    # A tree delete goes further only while every directory above it still
    # stands where it was found: the one moved aside keeps the tree.
    Scenario(
        "destination directory swapped for a link at a tree delete",
        src={"sub": {}},
        dst={"sub": {"old": {"x.txt": "mine"}}},
        setup=steps(outside({"old": {"x.txt": "precious"}}),
                    inject(("open", "before", "dst/sub/old", "run", swap_for_link("dst/sub")))),
        lines=["", "Directory: {D}sub{/}", "ERROR: Deleting directory: old; Changed since it was listed",
               *summary(scanned=2, errors=1)],
        expect_dst=None,
        check=outside_kept({"old": {"x.txt": "precious"}}, moved={"old": {"x.txt": "mine"}}),
        platforms=("native",),
    ),
    Scenario(
        "destination directory swapped for a link at a new copy",
        src={"sub": {"new.txt": "n"}},
        dst={"sub": {}},
        setup=steps(outside({}), inject(("open", "before", "src/sub/new.txt", "run", swap_for_link("dst/sub")))),
        lines=["", "Directory: {D}sub{/}", "+ new.txt", *summary(scanned=2, copied=1)],
        expect_dst=None,
        check=outside_kept({}, moved={"new.txt": "n"}),
        platforms=("native",),
    ),
    Scenario(
        "destination directory swapped for a link at an overwrite",
        src={"sub": {"f.txt": File("new", T0)}},
        dst={"sub": {"f.txt": File("old", OLDER)}},
        setup=steps(outside({"f.txt": "precious"}),
                    inject(("open", "before", "src/sub/f.txt", "run", swap_for_link("dst/sub")))),
        lines=["", "Directory: {D}sub{/}", "  f.txt", *summary(scanned=2, overwritten=1)],
        expect_dst=None,
        check=outside_kept({"f.txt": "precious"}, moved={"f.txt": File("new", T0)}),
        platforms=("native",),
    ),
    # Under /NA the copy's permissions are set on its own descriptor: a
    # file outside that only its owner may read stays so.
    Scenario(
        "destination directory swapped for a link at an attribute change",
        src={"sub": {"secret": File("new", T0, mode=0o600)}},
        dst={"sub": {"secret": File("old", OLDER)}},
        args=["/NA"],
        setup=steps(outside({"secret": File("root only", mode=0o600)}),
                    inject(("open", "before", "src/sub/secret", "run", swap_for_link("dst/sub")))),
        lines=["", "Directory: {D}sub{/}", "  secret", *summary(scanned=2, overwritten=1)],
        expect_dst=None,
        check=outside_kept({"secret": File("root only", mode=0o600)}),
        platforms=("native",),
    ),
    # A source file that turns into a pipe is not read: no hang.
    Scenario(
        "source file swapped for a pipe",
        src={"f.txt": "data", "g.txt": "g"},
        setup=inject(("open", "before", "src/f.txt", "run", "rm {root}/src/f.txt && mkfifo {root}/src/f.txt")),
        lines=["", "Directory: {D}", "ERROR: Copying file: f.txt; Changed since it was listed", "+ g.txt",
               *summary(scanned=1, copied=1, errors=1)],
        expect_dst={"g.txt": "g"},
        src_may_change=("f.txt",),
        platforms=("native",),
    ),
    # An overwrite that breaks off leaves the last good copy byte for byte:
    # by a read error, and by a full disk (the new copy does not fit beside
    # the old one).
    Scenario(
        "overwrite failing by a read error",
        src={"f.bin": File(b"n" * BIG_SIZE, T0)},
        dst={"f.bin": File(b"o" * BIG_SIZE, OLDER)},
        setup=inject(("copy_file_range", "before", "src/f.bin", "fail", 5)),
        lines=["", "Directory: {D}", "ERROR: Copying file: f.bin; Input/output error", *summary(scanned=1, errors=1)],
        expect_dst={"f.bin": File(b"o" * BIG_SIZE, OLDER)},
        platforms=("native",),
    ),
    Scenario(
        "overwrite failing on a full disk",
        src={"big.bin": File(b"n" * (1536 * 1024), T0)},
        dst={"big.bin": File(b"o" * (512 * 1024), OLDER)},
        setup=tmpfs("dst", size="1m"),
        lines=["", "Directory: {D}", Re("ERROR: Copying file: big\\.bin; .+"), *summary(scanned=1, errors=1)],
        expect_dst={"big.bin": File(b"o" * (512 * 1024), OLDER)},
    ),
    # The temporary file of an interrupted copy, which bears the program's
    # mark, goes with the next run, and nothing else that looks like one:
    # not a file of that name without the mark, not a directory of that
    # name, not another name, and never anything in the source.
    Scenario(
        "leftover temporary files cleared away",
        src={"a.txt": "a", ".tidemirror-1111111111111111.tmp": "the source's own"},
        dst={
            ".tidemirror-0123456789abcdef.tmp": "left by a killed run",
            ".tidemirror-2222222222222222.tmp": "the user's",
            ".tidemirror-fedcba9876543210.tmp": {"x": "a directory of that name"},
            ".tidemirror-mine.tmp": "not of this program",
        },
        setup=mark_leftover("dst/.tidemirror-0123456789abcdef.tmp"),
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        expect_dst={
            "a.txt": "a",
            ".tidemirror-2222222222222222.tmp": "the user's",
            ".tidemirror-fedcba9876543210.tmp": {"x": "a directory of that name"},
            ".tidemirror-mine.tmp": "not of this program",
        },
        platforms=("native",),
    ),
    # A read-only older copy is replaced: the rename needs only the right
    # to write the directory. As root, and as an ordinary user.
    Scenario(
        "read-only older copy replaced",
        src={"f.txt": File("new", T0, mode=0o444)},
        dst={"f.txt": File("old", OLDER, mode=0o444)},
        lines=["", "Directory: {D}", "  f.txt", *summary(scanned=1, overwritten=1)],
        rerun=MATCH_RERUN,
    ),
    Scenario(
        "read-only older copy replaced by an ordinary user",
        src={"f.txt": File("new", T0, mode=0o444)},
        dst={"f.txt": File("old", OLDER, mode=0o444)},
        setup=as_nobody,
        lines=["", "Directory: {D}", "  f.txt", *summary(scanned=1, overwritten=1)],
        platforms=("native",),
    ),
    # 1 GiB with 1 MiB of data fits in 8 MiB.
    Scenario(
        "sparse file copied within its room",
        src=None,
        setup=steps(tmpfs("dst", size="8m"), sparse_source),
        lines=["", "Directory: {D}", "+ sparse.bin", *summary(scanned=1, copied=1)],
        expect_dst=None,
        check=sparse_copied,
        platforms=("native",),
    ),
    # Names can hold line ends and escapes on Linux: they are shown with a
    # substitute, so that no name forges a line or drives the terminal.
    Scenario(
        "names that would forge lines",
        src={"a\nDirectory: forged.txt": "1", "c\x1b[31mred.txt": "2"},
        args=["/LO:{log}"],
        lines=["", "Directory: {D}", "+ a\ufffdDirectory: forged.txt", "+ c\ufffd[31mred.txt",
               *summary(scanned=1, copied=2)],
        check=log_shows("+ a\ufffdDirectory: forged.txt", "+ c\ufffd[31mred.txt"),
        platforms=("native",),
    ),
]
