"""Scenarios of faults: failing file systems, hostile trees, bad input."""

import os

import tree
from fault_checks import (
    BIG_SIZE,
    TEMPORARY,
    beyond_size_limit,
    WIDE,
    check_beyond_path_limit,
    check_near_path_limit,
    check_summary,
    check_wide,
    device_kept,
    display_gone,
    display_gone_during_run,
    fill_up,
    killed_copy,
    killed_copy_in_time,
    make_device,
    make_outside,
    near_path_limit,
    outside_untouched,
    wide_tree,
)
from scenario import MATCH_RERUN, MISSING, Re, Scenario, immutable, inject, steps, summary, tmpfs
from tree import SECOND, T0, Fifo, File


def check_log_in_destination(t, ctx):
    """The log file in the destination is whole, and tells of no error."""
    with open(os.path.join(ctx.dst, b"run.log"), "rb") as f:
        log = f.read().decode("utf-8").split("\r\n")
    t.assertRegex(log[0], "^---------- Start: ")
    t.assertIn("Source and destination match", log)
    t.assertEqual([line for line in log if line.startswith("ERROR")], [])
    t.assertRegex(log[-3], "^Stop: ")


# Fault rules that kill a run after the first piece of its copy of big.bin
# is written (the copy made by read and write, for pieces).
KILL_AFTER_FIRST_WRITE = (
    ("copy_file_range", "before", "dst/" + TEMPORARY, "fail", 18),  # EXDEV
    ("write", "after", "dst/" + TEMPORARY, "run", "kill -9 $PPID"),
)

FAULTS = [
    # -- Things that change under the run, made deterministic by the fault
    # shim: each is one error line at most, and the run goes on.
    Scenario(
        "source file deleted between listing and copy",
        src={"a.txt": "a", "gone.txt": "g", "z.txt": "z"},
        dst={"gone.txt": File("old", T0 - 10 * SECOND)},
        setup=inject(("open", "before", "src/gone.txt", "run", "rm {root}/src/gone.txt")),
        lines=[
            "",
            "Directory: {D}",
            "+ a.txt",
            "ERROR: Copying file: gone.txt; No such file or directory",
            "+ z.txt",
            *summary(scanned=1, copied=2, errors=1),
        ],
        # The old copy stays until a run finds the source without the file.
        expect_dst={"a.txt": "a", "gone.txt": File("old", T0 - 10 * SECOND), "z.txt": "z"},
        src_may_change=("gone.txt",),
        rerun=["", "Directory: {D}", "- gone.txt", *summary(scanned=1, deleted_files=1)],
        platforms=("native",),
    ),
    # Grown before the copy opens it: the copy takes the grown file and its
    # new time. Grown after the contents are copied, before the time is set:
    # the copy keeps the listed time, so the next run sees the change.
    Scenario(
        "source files grown during the run",
        src={"before.txt": "start", "during.txt": "start"},
        setup=inject(
            ("open", "before", "src/before.txt", "run", "printf more >> {root}/src/before.txt"),
            ("futimens#2", "before", "dst/" + TEMPORARY, "run", "printf more >> {root}/src/during.txt"),
        ),
        lines=["", "Directory: {D}", "+ before.txt", "+ during.txt", *summary(scanned=1, copied=2)],
        expect_dst=None,
        src_may_change=("before.txt", "during.txt"),
        rerun=["", "Directory: {D}", "  during.txt", *summary(scanned=1, overwritten=1)],
        check=lambda t, ctx, r: t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), []),
        platforms=("native",),
    ),
    Scenario(
        "source directory removed before it is entered",
        src={"a": {"x.txt": "x"}, "b": {"y.txt": "y"}},
        dst={"a": {"x.txt": "x", "extra.txt": "e"}, "b": {}},
        setup=inject(("open", "before", "src/a", "run", "rm -r {root}/src/a")),
        lines=[
            "",
            "Directory: {D}a{/}",
            "ERROR: Scanning source files: No such file or directory",
            "",
            "Directory: {D}b{/}",
            "+ y.txt",
            *summary(scanned=3, copied=1, errors=1),
        ],
        expect_dst={"a": {"x.txt": "x", "extra.txt": "e"}, "b": {"y.txt": "y"}},
        src_may_change=("a",),
        rerun=["", "Directory: {D}", "-[a]", *summary(scanned=2, deleted_dirs=1)],
        platforms=("native",),
    ),
    # A listing that fails part way is not used: on either side the pair is
    # left as it is, so nothing the source still has is deleted.
    Scenario(
        "listing that fails part way",
        src={"s": {"a.txt": "a", "b.txt": "b", "c.txt": "c"}, "d": {"new.txt": "n"}},
        dst={"s": {"a.txt": "a", "b.txt": "b", "c.txt": "c", "extra.txt": "e"}, "d": {"old.txt": "o"}},
        # The second read of each listing fails: after its first entry, or
        # after its first batch of entries.
        setup=inject(("readdir#2", "before", "src/s", "fail", 5), ("readdir#2", "before", "dst/d", "fail", 5)),
        lines=[
            "",
            "Directory: {D}d{/}",
            "ERROR: Scanning destination files: Input/output error",
            "",
            "Directory: {D}s{/}",
            "ERROR: Scanning source files: Input/output error",
            *summary(scanned=3, errors=2),
        ],
        expect_dst={"s": {"a.txt": "a", "b.txt": "b", "c.txt": "c", "extra.txt": "e"}, "d": {"old.txt": "o"}},
        platforms=("native",),
    ),
    Scenario(
        "destination entries removed or replaced by another process",
        src={"f.txt": File("new", T0), "sub": {"a.txt": "a"}},
        dst={"extra.txt": "e", "old": {"x": "x"}, "f.txt": File("old", T0 - 10 * SECOND), "sub": {}},
        setup=steps(
            make_outside,
            inject(
                ("open", "before", "dst/old", "run", "rm -r {root}/dst/old"),
                ("unlink", "before", "dst/extra.txt", "run", "rm {root}/dst/extra.txt"),
                ("rename", "before", "dst/f.txt", "run", "rm {root}/dst/f.txt && mkdir {root}/dst/f.txt"),
                ("open", "before", "dst/sub", "run", "rmdir {root}/dst/sub && ln -s {root}/outside {root}/dst/sub"),
            ),
        ),
        lines=[
            "",
            "Directory: {D}",
            "ERROR: Deleting directory: old; No such file or directory",
            "ERROR: Deleting file: extra.txt; No such file or directory",
            "ERROR: Copying file: f.txt; Is a directory",
            "",
            "Directory: {D}sub{/}",
            "ERROR: Scanning destination files: Not a directory",
            *summary(scanned=2, errors=4),
        ],
        expect_dst=None,
        # The link put in place of sub is passed over, never followed, and
        # the directory that could not be made in its place not entered.
        rerun=[
            "",
            "Directory: {D}",
            "-[f.txt]",
            "ERROR: Creating directory: sub; File exists",
            "+ f.txt",
            *summary(scanned=1, deleted_dirs=1, copied=1, errors=1),
        ],
        check=outside_untouched,
        platforms=("native",),
    ),
    # A run killed in the middle of a copy, and one killed after the
    # contents but before the time is set: the target is as it was, and the
    # next run clears the temporary file away and copies again.
    Scenario(
        "copy killed part way through the contents",
        src={"big.bin": File(b"x" * BIG_SIZE, T0)},
        setup=killed_copy(*KILL_AFTER_FIRST_WRITE),
        lines=["", "Directory: {D}", "+ big.bin", *summary(scanned=1, copied=1)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # The last good copy survives the interrupted overwrite byte for byte.
    Scenario(
        "copy over an older file killed part way",
        src={"big.bin": File(b"x" * BIG_SIZE, T0)},
        dst={"big.bin": File(b"y" * BIG_SIZE, T0 - 10 * SECOND)},
        setup=killed_copy(*KILL_AFTER_FIRST_WRITE, old=File(b"y" * BIG_SIZE, T0 - 10 * SECOND)),
        lines=["", "Directory: {D}", "  big.bin", *summary(scanned=1, overwritten=1)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # Under a file size limit: a file beyond it fails alone (no signal ends
    # the run), and an older copy of a file at the limit is still written
    # over although it cannot be marked unfinished by its size.
    Scenario(
        "files beyond the file size limit",
        src={"at.bin": File(b"a" * 4096, T0), "over.bin": File(b"o" * 8192, T0)},
        dst={"at.bin": File(b"b" * 4096, T0 - 10 * SECOND)},
        setup=beyond_size_limit(4096),
        lines=["", "Directory: {D}", "+ over.bin", *summary(scanned=1, copied=1)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # Without the shim (under Wine): killed by time, as soon as the copy of
    # a large file has begun.
    Scenario(
        "copy killed while it runs",
        setup=killed_copy_in_time,
        lines=["", "Directory: {D}", "  huge.bin", *summary(scanned=1, overwritten=1)],
        expect_dst=None,
        check=lambda t, ctx, r: t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), []),
        rerun=MATCH_RERUN,
        platforms=("wine",),
    ),
    Scenario(
        "copy killed before its time is set",
        src={"big.bin": File(b"x" * BIG_SIZE, T0)},
        setup=killed_copy(("futimens", "before", "dst/" + TEMPORARY, "run", "kill -9 $PPID")),
        lines=["", "Directory: {D}", "+ big.bin", *summary(scanned=1, copied=1)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # A destination file can share its contents with other names through
    # hard links: with a source file, or with an older generation of the
    # backup. Copying over it must write a new file, never into the shared
    # contents.
    Scenario(
        "hard-linked destination files",
        src={"a.txt": File("new contents", T0), "b.txt": File("new b", T0), "other.txt": "precious"},
        dst={"other.txt": "precious"},
        setup=lambda ctx: (
            os.link(os.path.join(ctx.src, b"other.txt"), os.path.join(ctx.dst, b"a.txt")),
            os.mkdir(ctx.path("generation")),
            tree.build(ctx.path("generation"), {"b.txt": File("old b", T0 - 10 * SECOND)}),
            os.link(ctx.path("generation/b.txt"), os.path.join(ctx.dst, b"b.txt")),
        ),
        lines=["", "Directory: {D}", "  a.txt", "  b.txt", *summary(scanned=1, overwritten=2)],
        check=lambda t, ctx, r: t.assertEqual(
            tree.differences(
                tree.expected_snapshot({"b.txt": File("old b", T0 - 10 * SECOND)}), tree.snapshot(ctx.path("generation"))
            ),
            [],
        ),
        platforms=("native", "wine"),
    ),
    # A pipe or device in the destination where the source has a file is
    # passed over by the listing; the copy must neither wait on it nor write
    # into it.
    Scenario(
        "pipe and device where a file belongs",
        src={"pipe": "data", "device": "data", "f.txt": "f"},
        dst={"pipe": Fifo()},
        setup=lambda ctx: make_device(os.path.join(ctx.dst, b"device")),
        lines=[
            "",
            "Directory: {D}",
            "ERROR: Copying file: device; File exists",
            "+ f.txt",
            "ERROR: Copying file: pipe; File exists",
            *summary(scanned=1, copied=1, errors=2),
        ],
        expect_dst=None,
        check=device_kept,
        platforms=("native",),
    ),
    # -- Hostile trees.
    # A chain of directories deeper than the path limit: mirrored whole (the
    # walk works through directory handles, not paths); no stack overflow.
    Scenario(
        "source tree deeper than the path limit",
        setup=lambda ctx: tree.chain(ctx.src, 2100, leaf={"f.txt": "f"}),
        expect_dst=None,
        check=check_beyond_path_limit,
        platforms=("native",),
    ),
    # A destination directory the source lacks, thousands of levels deep and
    # beyond the path limit, goes whole.
    Scenario(
        "destination tree deeper than the path limit deleted",
        src={"keep.txt": "k"},
        dst={"keep.txt": "k", "old": {}},
        setup=lambda ctx: tree.chain(os.path.join(ctx.dst, b"old"), 5000, leaf={"bottom.txt": "b"}),
        lines=["", "Directory: {D}", "-[old]", *summary(scanned=1, deleted_dirs=1)],
        platforms=("native",),
    ),
    # Entries are named relative to their directory's handle, so a tree with
    # paths beyond the classic Windows limit (260 characters) goes whole.
    Scenario(
        "destination tree beyond the Windows path limit deleted",
        src={"keep.txt": "k"},
        dst={"keep.txt": "k", "old": {}},
        setup=lambda ctx: tree.chain(os.path.join(ctx.dst, b"old"), 200, leaf={"bottom.txt": "b"}),
        lines=["", "Directory: {D}", "-[old]", *summary(scanned=1, deleted_dirs=1)],
        platforms=("wine",),
    ),
    # 200,000 entries in one directory: both sides' lists of it are held at
    # once (a few hundred bytes an entry). The same number of files spread
    # over 200 directories takes hardly more memory than an empty run: only
    # the directories on the current path are held. (On a tmpfs where
    # allowed, for speed.)
    Scenario(
        "200000 files in one directory",
        setup=steps(tmpfs("", size="2g", required=False), wide_tree(0)),
        expect_dst=None,
        check=check_wide(0, growth_kib=WIDE * 2 * 400 // 1024),
        platforms=("native",),
    ),
    Scenario(
        "200000 files in 200 directories",
        setup=steps(tmpfs("", size="2g", required=False), wide_tree(200)),
        expect_dst=None,
        check=check_wide(200, growth_kib=8 * 1024),
        platforms=("native",),
    ),
    # Wine looks names up in a directory by reading it through, so a copy
    # into a directory of n entries costs it time in proportion to n: fewer
    # entries there.
    Scenario(
        "5000 files in one directory",
        setup=steps(tmpfs("", size="1g", required=False), wide_tree(0, 5000)),
        expect_dst=None,
        check=check_wide(0, growth_kib=0, files=5000),
        platforms=("wine",),
    ),
    # Names at the edges of what file systems take: blanks and dots at
    # either end, ";" (the list separator of the switches), wildcard
    # characters, a backslash, 255 bytes in ASCII and in two-byte
    # characters. Mirrored under their exact names, equal on the next run.
    Scenario(
        "names at the edges",
        src={
            " leading blank.txt": "1",
            "trailing blank.txt ": "2",
            "trailing dots..": "3",
            "semi;colon.txt": "4",
            "star*question?.txt": "5",
            "back\\slash": "6",
            "n" * 251 + ".txt": "7",
            "\u00e9" * 127 + "x": "8",
            " blank dir ": {"x" * 255: {"inner.txt": "9"}},
        },
        check=check_summary(summary(scanned=3, created_dirs=2, copied=9)),
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # Paths beyond the limit on the destination side only: mirrored all the
    # same.
    Scenario(
        "destination paths beyond the limit",
        dst={"x" * 200: {}},
        argv=["{src}", "{D}" + "x" * 200],
        setup=near_path_limit,
        expect_dst=None,
        check=check_near_path_limit,
        platforms=("native",),
    ),
    # -- The display: closed, or a pipe whose reader has gone. A normal run
    # after each finds everything still to do.
    Scenario(
        "display closed",
        src={"a.txt": "a"},
        args=["/LO:{log}"],
        setup=display_gone("closed"),
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        platforms=("native", "wine"),
    ),
    Scenario(
        "display pipe without a reader",
        src={"a.txt": "a"},
        args=["/LO:{log}"],
        setup=display_gone("gone"),
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        platforms=("native", "wine"),
    ),
    Scenario(
        "display reader gone during the run",
        src={"first file with a long name.txt": "1", "second file with a long name.txt": "2", "third.txt": "3"},
        args=["/LO:{log}"],
        setup=display_gone_during_run,
        expect_dst=None,
        platforms=("native",),
    ),
    # -- Bad arguments.
    Scenario(
        "empty arguments are no arguments",
        src={"a.txt": "a"},
        dst={"old.txt": "o"},
        argv=["", "{src}", "", "{dst}", "", "/ND", ""],
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1, extra_kept=1)],
        expect_dst={"a.txt": "a", "old.txt": "o"},
    ),
    Scenario(
        "huge directory argument refused",
        argv=["{root}" + "x" * 100_000, "{dst}"],
        lines=["", "Invalid source directory: {root}" + "x" * 100_000, MISSING],
        platforms=("native",),  # beyond the length of a Windows command line
    ),
    # A pattern of 100,000 characters, 100,000 empty list items, a log file
    # name far beyond the path limit.
    Scenario(
        "huge switch values",
        src={"a.txt": "a", "sub": {"b.txt": "b"}},
        args=["/EF:" + "?" * 100_000, "/ED:" + "*a" * 50_000 + "*b", "/ID:" + ";" * 100_000, "/LO:{root}" + "l" * 100_000],
        lines=[
            "",
            Re("Log file error: .+"),
            "",
            "Directory: {D}",
            "+[sub]",
            "+ a.txt",
            "",
            "Directory: {D}sub{/}",
            "+ b.txt",
            *summary(scanned=2, created_dirs=1, copied=2),
        ],
        platforms=("native",),
    ),
    # Arguments that are not UTF-8 reach the file system byte for byte: a
    # source directory and an exclude pattern with such names.
    Scenario(
        "arguments that are not UTF-8",
        src=None,
        argv=["{root}s\udcff", "{dst}", "/EF:\udcfe.txt"],
        setup=lambda ctx: (
            os.mkdir(ctx.path(b"s\xff")),
            tree.build(ctx.path(b"s\xff"), {"a.txt": "a", b"\xfe.txt": "left out", b"\xfd.txt": "copied"}),
        ),
        lines=["", "Directory: {D}", "+ a.txt", "+ \ufffd.txt", *summary(scanned=1, copied=2)],
        expect_dst={"a.txt": "a", b"\xfd.txt": "copied"},
        platforms=("native",),
    ),
    Scenario(
        "switch that is not UTF-8 refused",
        argv=["{src}", "{dst}", "/\udcff"],
        lines=["", "Invalid option: /\ufffd"],
        platforms=("native",),
    ),
    # /TD at and beyond the limits of a 32-bit number: what reads is kept
    # within 0 to 65535, what does not read leaves the 2 seconds. Two files
    # tell the three apart: one 1 second off, one 3 seconds off.
    *[
        Scenario(
            f"time difference {value if len(value) < 20 else 'of a thousand digits'}",
            src={"one.txt": File("1234", T0), "three.txt": File("1234", T0)},
            dst={"one.txt": File("abcd", T0 + SECOND), "three.txt": File("abcd", T0 + 3 * SECOND)},
            args=[f"/TD:{value}"],
            lines=[
                *(["", "Directory: {D}"] if overwritten else []),
                *[f"  {name}" for name in overwritten],
                *summary(scanned=1, overwritten=len(overwritten)),
            ],
            expect_dst=None,
        )
        for value, overwritten in [
            ("2147483647", []),
            ("0x7FFFFFFF", []),
            ("2147483648", ["three.txt"]),
            ("-2147483649", ["three.txt"]),
            ("$100000000", ["three.txt"]),
            ("9" * 1000, ["three.txt"]),
            ("-2147483648", ["one.txt", "three.txt"]),
            ("$FFFFFFFF", ["one.txt", "three.txt"]),
        ]
    ],
    # -- Failing file systems: one error line per failed entry, and the run
    # ends with its summary. A directory that could not be made is not
    # entered: its subtree adds no line and no count.
    Scenario(
        "read-only destination",
        src={"new.txt": "n", "changed.txt": File("new", T0), "same.txt": "s",
             "sub": {"a.txt": "a", "deeper": {"b.txt": "b"}}},
        dst={"extra.txt": "e", "old": {"x": "x"}, "changed.txt": File("old", T0 - 10 * SECOND), "same.txt": "s"},
        setup=tmpfs("dst", size="1m", read_only=True),
        lines=[
            "",
            "Directory: {D}",
            Re("ERROR: Deleting directory: old; .+"),
            Re("ERROR: Deleting file: extra\\.txt; .+"),
            Re("ERROR: Creating directory: sub; .+"),
            Re("ERROR: Copying file: changed\\.txt; .+"),
            Re("ERROR: Copying file: new\\.txt; .+"),
            *summary(scanned=1, errors=5),
        ],
        expect_dst={"extra.txt": "e", "old": {"x": "x"}, "changed.txt": File("old", T0 - 10 * SECOND), "same.txt": "s"},
    ),
    # A copy that does not fit is removed again, so the files after it that
    # fit still find room.
    Scenario(
        "full destination",
        src={"a.txt": "a", "big1.bin": b"1" * BIG_SIZE, "big2.bin": b"2" * BIG_SIZE, "c.txt": "c", "d.txt": "d"},
        setup=tmpfs("dst", size="1m"),
        lines=[
            "",
            "Directory: {D}",
            "+ a.txt",
            Re("ERROR: Copying file: big1\\.bin; .+"),
            Re("ERROR: Copying file: big2\\.bin; .+"),
            "+ c.txt",
            "+ d.txt",
            *summary(scanned=1, copied=3, errors=2),
        ],
        expect_dst={"a.txt": "a", "c.txt": "c", "d.txt": "d"},
        rerun=[
            "",
            "Directory: {D}",
            Re("ERROR: Copying file: big1\\.bin; .+"),
            Re("ERROR: Copying file: big2\\.bin; .+"),
            *summary(scanned=1, errors=2),
        ],
    ),
    # The log file: a directory as its name, a directory that takes no new
    # file, a full file system. Each failure is a line on the display, also
    # when quiet; the mirror runs all the same.
    Scenario(
        "log file name that is a directory",
        src={"a.txt": "a"},
        setup=lambda ctx: os.mkdir(ctx.path("logdir")),
        args=["/LO:{root}logdir"],
        lines=["", Re("Log file error: .+"), "", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
    ),
    Scenario(
        "log file in a directory that takes no new file",
        src={"a.txt": "a"},
        setup=steps(lambda ctx: os.mkdir(ctx.path("logdir")), immutable("logdir")),
        args=["/LQ", "/LA:{root}logdir{/}run.log"],
        lines=["", Re("Log file error: .+"), *summary(scanned=1, copied=1)],
        check=lambda t, ctx, r: t.assertEqual(os.listdir(ctx.path("logdir")), []),
    ),
    # A log file inside the destination is open while the run deletes what
    # the source lacks: it is the run's own file, known by its identity
    # under any spelling of its path, and kept without a line, run after
    # run.
    *[
        Scenario(
            f"log file inside the destination kept{how}",
            src={"a.txt": "a"},
            args=[log],
            lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
            expect_dst=None,
            rerun=MATCH_RERUN,
            check=lambda t, ctx, r: check_log_in_destination(t, ctx),
        )
        for how, log in [("", "/LO:{D}run.log"), (" when named through another spelling", "/LA:{root}.{/}dst{/}{/}run.log")]
    ],
    Scenario(
        "log file on a full file system",
        src={"a.txt": "a"},
        setup=steps(lambda ctx: os.mkdir(ctx.path("logfs")), tmpfs("logfs", size="64k"), fill_up("logfs")),
        args=["/LQ", "/LO:{root}logfs{/}run.log"],
        # Every line for the log file fails: the start line, the directory
        # header, the copy, the summary lines (shown too), the stop line.
        lines=[
            *[line for _ in range(3) for line in ("", Re("Log file error: .+"))],
            "",
            "Directories scanned: 1",
            "",
            Re("Log file error: .+"),
            "New files copied:    1",
            "",
            Re("Log file error: .+"),
            "",
            Re("Log file error: .+"),
        ],
    ),
    # A source file whose size and time cannot be read (the disk fails) is
    # still there: its copy in the destination must not go.
    Scenario(
        "source entry that cannot be examined",
        src={"s": {"a.txt": "a", "b.txt": "b"}},
        dst={"s": {"a.txt": "a", "b.txt": "b"}},
        setup=inject(("fstatat", "before", "src/s/b.txt", "fail", 5)),
        lines=[
            "",
            "Directory: {D}s{/}",
            "ERROR: Scanning source files: Input/output error",
            *summary(scanned=2, errors=1),
        ],
        platforms=("native",),
    ),
]
