"""The one table of end-to-end scenarios, run against every build.

Display lines use placeholders: {src} and {dst} are the two directories as
typed, {S} and {D} the same with the separator, {/} the separator, {log} a
file beside them, {root} their parent."""

import os

import tree
from fault_checks import (
    BIG_SIZE,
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
from scenario import MATCH_RERUN, Re, Scenario, immutable, inject, steps, summary, tmpfs
from switch_checks import START, STOP, check_help, check_log, check_log_untouched, check_modes, undeletable, write_old_log
from tree import SECOND, T0, Fifo, File, Link

def check_log_in_destination(t, ctx):
    with open(os.path.join(ctx.dst, b"run.log"), "rb") as f:
        log = f.read().decode("utf-8").split("\r\n")
    t.assertRegex(log[0], "^---------- Start: ")
    t.assertIn("+ a.txt", log)
    t.assertTrue(any(line.startswith("ERROR: Deleting file: run.log; ") for line in log))
    t.assertRegex(log[-3], "^Stop: ")


def check_first_duplicate_kept(t, ctx, result):
    """The copied name is the one not reported, with its own contents."""
    refused = result.lines[-6].rsplit(": ", 1)[1]
    copied = result.lines[-5][2:]
    t.assertNotEqual(refused, copied)
    t.assertEqual(os.listdir(ctx.dst), [os.fsencode(copied)])
    with open(os.path.join(ctx.dst, os.fsencode(copied)), "rb") as f:
        t.assertEqual(f.read(), b"lower" if copied == "dup.txt" else b"upper")


SCENARIOS = [
    # The sample run: extra directory and file deleted, a new directory and
    # file copied, a changed file overwritten, and an extra directory below
    # that cannot be deleted.
    Scenario(
        "example run",
        src={"New": {}, "Sub": {}, "added.doc": "added", "changed.xls": "new contents"},
        dst={
            "Old": {"x.txt": "x", "Deeper": {".hidden": "h"}},
            "Sub": {"Locked": {"pinned.txt": "p"}},
            "stale.txt": "stale",
            "changed.xls": "old",
        },
        setup=immutable("dst/Sub/Locked/pinned.txt"),
        lines=[
            "",
            "Directory: {D}",
            "-[Old]",
            "- stale.txt",
            "+[New]",
            "+ added.doc",
            "  changed.xls",
            "",
            "Directory: {D}Sub{/}",
            "ERROR: Deleting directory: Locked",
            *summary(scanned=3, deleted_dirs=1, created_dirs=1, deleted_files=1, overwritten=1, copied=1, errors=1),
        ],
        expect_dst={
            "New": {},
            "Sub": {"Locked": {"pinned.txt": "p"}},
            "added.doc": "added",
            "changed.xls": "new contents",
        },
        rerun=[
            "",
            "Directory: {D}Sub{/}",
            "ERROR: Deleting directory: Locked",
            *summary(scanned=3, errors=1),
        ],
    ),
    Scenario(
        "identical trees",
        src={"a": {"b": {"c.txt": "c"}, "d.txt": "d"}, "e.txt": "e"},
        dst={"a": {"b": {"c.txt": "c"}, "d.txt": "d"}, "e.txt": "e"},
        lines=summary(scanned=3),
    ),
    Scenario(
        "first mirror into an empty destination",
        src={"A": {"B": {"C": {"deep.txt": "deep"}}, "empty": {}}, "top.txt": "top"},
        lines=[
            "",
            "Directory: {D}",
            "+[A]",
            "+ top.txt",
            "",
            "Directory: {D}A{/}",
            "+[B]",
            "+[empty]",
            "",
            "Directory: {D}A{/}B{/}",
            "+[C]",
            "",
            "Directory: {D}A{/}B{/}C{/}",
            "+ deep.txt",
            *summary(scanned=5, created_dirs=4, copied=2),
        ],
        rerun=MATCH_RERUN,
    ),
    Scenario(
        "one file deep in the tree",
        src={"a": {"b": {"c": {"new.txt": "n", "same.txt": "s"}}}},
        dst={"a": {"b": {"c": {"same.txt": "s"}}}},
        lines=["", "Directory: {D}a{/}b{/}c{/}", "+ new.txt", *summary(scanned=4, copied=1)],
    ),
    # Same size: times up to the tolerance (2 s) apart are equal, one unit
    # (100 ns) more is a change; the same time with another size is a change
    # too, and so is a newer destination: the source always wins.
    Scenario(
        "tolerance edges",
        src={
            "at_edge.txt": File("1234", T0),
            "past_edge.txt": File("1234", T0),
            "size_differs.txt": File("12345", T0),
            "dst_newer.txt": File("1234", T0),
        },
        dst={
            "at_edge.txt": File("abcd", T0 + 2 * SECOND),
            "past_edge.txt": File("abcd", T0 + 2 * SECOND + 100),
            "size_differs.txt": File("1234", T0),
            "dst_newer.txt": File("abcd", T0 + 3 * SECOND),
        },
        lines=["", "Directory: {D}", "  dst_newer.txt", "  past_edge.txt", "  size_differs.txt",
               *summary(scanned=1, overwritten=3)],
        expect_dst={
            "at_edge.txt": File("abcd", T0 + 2 * SECOND),
            "past_edge.txt": File("1234", T0),
            "size_differs.txt": File("12345", T0),
            "dst_newer.txt": File("1234", T0),
        },
    ),
    # A directory where the destination has a file of that name, and a file
    # where it has a directory: deleted first, then created or copied.
    Scenario(
        "file and directory swap kinds",
        src={"a": {"inner.txt": "i"}, "b": "now a file"},
        dst={"a": "was a file", "b": {"old.txt": "o"}},
        lines=[
            "",
            "Directory: {D}",
            "-[b]",
            "- a",
            "+[a]",
            "+ b",
            "",
            "Directory: {D}a{/}",
            "+ inner.txt",
            *summary(scanned=2, deleted_dirs=1, created_dirs=1, deleted_files=1, copied=2),
        ],
        rerun=MATCH_RERUN,
    ),
    # Hidden entries and links are passed over on both sides: neither copied
    # nor deleted.
    Scenario(
        "hidden entries and links passed over",
        src={
            ".hidden.txt": "h",
            ".hiddendir": {"x.txt": "x"},
            "file_link": Link("visible.txt"),
            "dir_link": Link("sub"),
            "visible.txt": "v",
            "sub": {},
        },
        dst={".kept": "k", "stale_link": Link("/nonexistent"), "sub": {}},
        lines=["", "Directory: {D}", "+ visible.txt", *summary(scanned=2, copied=1)],
        expect_dst={".kept": "k", "stale_link": Link("/nonexistent"), "sub": {}, "visible.txt": "v"},
        platforms=("native",),
    ),
    Scenario(
        "devices passed over",
        src={"pipe": Fifo(), "f.txt": "f"},
        dst={},
        lines=["", "Directory: {D}", "+ f.txt", *summary(scanned=1, copied=1)],
        expect_dst={"f.txt": "f"},
        platforms=("native",),
    ),
    # Names equal but for letter case are one entry: compared, overwritten
    # under the destination's own name, descended into under it.
    Scenario(
        "names differing only in case",
        src={"Readme.TXT": File("new text", T0), "Docs": {"a.txt": "a"}, "same.TXT": "s"},
        dst={"README.txt": File("old", T0 - 10 * SECOND), "docs": {}, "SAME.txt": "s"},
        lines=[
            "",
            "Directory: {D}",
            "  Readme.TXT",
            "",
            "Directory: {D}docs{/}",
            "+ a.txt",
            *summary(scanned=2, overwritten=1, copied=1),
        ],
        expect_dst={"README.txt": File("new text", T0), "docs": {"a.txt": "a"}, "SAME.txt": "s"},
        rerun=MATCH_RERUN,
    ),
    # Two source names equal but for case: the one listed first is mirrored,
    # the other reported. Which comes first is the file system's order.
    Scenario(
        "duplicate names in the source",
        src={"dup.txt": "lower", "DUP.TXT": "upper"},
        dst={},
        lines=[
            "",
            "Directory: {D}",
            Re("ERROR: Duplicate file or directory name: (dup\\.txt|DUP\\.TXT)"),
            Re("\\+ (dup\\.txt|DUP\\.TXT)"),
            *summary(scanned=1, copied=1, errors=1),
        ],
        expect_dst=None,
        check=lambda t, ctx, r: check_first_duplicate_kept(t, ctx, r),
        platforms=("native",),
    ),
    Scenario(
        "names beyond ASCII",
        src={"Ünïcödé": {"Grüße.txt": "g"}, "café.txt": "c", "日本.txt": "o"},
        dst={"CAFÉ.TXT": "c"},
        lines=[
            "",
            "Directory: {D}",
            "+[Ünïcödé]",
            "+ 日本.txt",
            "",
            "Directory: {D}Ünïcödé{/}",
            "+ Grüße.txt",
            *summary(scanned=2, created_dirs=1, copied=2),
        ],
        expect_dst={"Ünïcödé": {"Grüße.txt": "g"}, "CAFÉ.TXT": "c", "日本.txt": "o"},
    ),
    # Names are bytes on Linux: one that is not UTF-8 is mirrored under its
    # exact bytes (the display shows a substitute).
    Scenario(
        "names that are not UTF-8",
        src={b"caf\xe9.txt": "latin-1 name", b"dir\xff": {b"\xfe": "x"}},
        dst={},
        lines=[
            "",
            "Directory: {D}",
            "+[dir\ufffd]",
            "+ caf\ufffd.txt",
            "",
            "Directory: {D}dir\ufffd{/}",
            "+ \ufffd",
            *summary(scanned=2, created_dirs=1, copied=2),
        ],
        platforms=("native",),
    ),
    # A real fault: an undeletable file is one error line; the run goes on.
    Scenario(
        "undeletable file",
        src={"keep.txt": "k", "new.txt": "n"},
        dst={"keep.txt": "k", "extra1.txt": "e", "pinned.txt": "p", "zz.txt": "z"},
        setup=immutable("dst/pinned.txt"),
        lines=[
            "",
            "Directory: {D}",
            "- extra1.txt",
            Re("ERROR: Deleting file: pinned\\.txt; .+"),
            "- zz.txt",
            "+ new.txt",
            *summary(scanned=1, deleted_files=2, copied=1, errors=1),
        ],
        expect_dst={"keep.txt": "k", "new.txt": "n", "pinned.txt": "p"},
    ),
    # ---- The arguments: the first two are always the directories.
    Scenario(
        "relative source refused",
        argv=["Data", "{dst}"],
        lines=["", "Invalid source directory: Data"],
        expect_dst={},
    ),
    Scenario(
        "switch in place of the source refused",
        argv=["/ND", "{dst}"],
        lines=["", "Invalid source directory: /ND"],
        expect_dst={},
    ),
    Scenario(
        "missing destination refused",
        src={"a.txt": "a"},
        dst=None,
        argv=["{src}", "{root}missing"],
        lines=["", "Invalid destination directory: {root}missing"],
        expect_dst=None,
    ),
    Scenario(
        "destination that is a file refused",
        src={"a.txt": "a"},
        dst=None,
        setup=lambda ctx: open(ctx.dst, "w").close(),
        lines=["", "Invalid destination directory: {dst}"],
        expect_dst=None,
    ),
    Scenario(
        "system folder as destination refused",
        src={"a.txt": "a"},
        argv=["{src}", "/usr/"],
        lines=["", "Invalid destination directory: /usr/"],
        expect_dst={},
        platforms=("native",),
    ),
    Scenario(
        "same directory twice refused",
        src={"a.txt": "a"},
        argv=["{src}", "{S}"],
        lines=["", "Invalid combination of source and destination directories"],
        expect_dst={},
    ),
    # A destination inside the source is accepted and left out of the
    # source's tree, so it does not nest copies of itself.
    Scenario(
        "destination inside the source accepted",
        src={"a.txt": "a", "sub": {"b.txt": "b"}, "backup": {}},
        dst=None,
        argv=["{src}", "{S}backup"],
        lines=[
            "",
            "Directory: {S}backup{/}",
            "+[sub]",
            "+ a.txt",
            "",
            "Directory: {S}backup{/}sub{/}",
            "+ b.txt",
            *summary(scanned=2, created_dirs=1, copied=2),
        ],
        expect_dst=None,
        rerun=summary(scanned=2),
        src_may_change=("backup/",),
        check=lambda t, ctx, r: t.assertEqual(sorted(os.listdir(ctx.path("src/backup"))), [b"a.txt", b"sub"]),
    ),
    # A source inside the destination would be deleted as an entry the
    # source lacks: refused.
    Scenario(
        "source inside the destination refused",
        src=None,
        dst={"Data": {"a.txt": "a"}, "other.txt": "o"},
        argv=["{D}Data", "{dst}"],
        lines=["", "Invalid combination of source and destination directories"],
        expect_dst={"Data": {"a.txt": "a"}, "other.txt": "o"},
    ),
    # ---- Switches, filters and the help screen.
    # Filters act on the source listing; what they leave out is deleted from
    # the destination like anything else the source lacks.
    Scenario(
        "include files by pattern in every directory",
        src={"a.doc": "a", "b.TXT": "b", "c.xls": "c", "Sub": {"d.doc": "d", "e.xls": "e"}},
        dst={"old.xls": "o", "Sub": {"f.xls": "f"}},
        args=["/IF:*.doc;*.txt"],
        lines=[
            "",
            "Directory: {D}",
            "- old.xls",
            "+ a.doc",
            "+ b.TXT",
            "",
            "Directory: {D}Sub{/}",
            "- f.xls",
            "+ d.doc",
            *summary(scanned=2, deleted_files=2, copied=3),
        ],
        expect_dst={"a.doc": "a", "b.TXT": "b", "Sub": {"d.doc": "d"}},
        rerun=summary(scanned=2),
    ),
    Scenario(
        "excluded entries kept in the destination with no delete",
        src={"a.txt": "a", "b.tmp": "b", "Cache": {"c.txt": "c"}},
        dst={"old.tmp": "o", "Cache": {"x.txt": "x"}, "Gone": {}, "gone.txt": "g"},
        args=["/EF:*.tmp", "/ED:Cache", "/ND"],
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        expect_dst={"a.txt": "a", "old.tmp": "o", "Cache": {"x.txt": "x"}, "Gone": {}, "gone.txt": "g"},
    ),
    # A root-only include restricts the top directory only.
    Scenario(
        "root-only include of one directory",
        src={"Projects": {"Sub": {"p.txt": "p"}, "Other": {"q.txt": "q"}}, "Other": {"o.txt": "o"}, "top.txt": "t"},
        dst={"Other": {"o.txt": "o"}},
        args=["/ID:\\Projects"],
        lines=[
            "",
            "Directory: {D}",
            "-[Other]",
            "+[Projects]",
            "+ top.txt",
            "",
            "Directory: {D}Projects{/}",
            "+[Other]",
            "+[Sub]",
            "",
            "Directory: {D}Projects{/}Other{/}",
            "+ q.txt",
            "",
            "Directory: {D}Projects{/}Sub{/}",
            "+ p.txt",
            *summary(scanned=4, deleted_dirs=1, created_dirs=3, copied=3),
        ],
        expect_dst={"Projects": {"Sub": {"p.txt": "p"}, "Other": {"q.txt": "q"}}, "top.txt": "t"},
    ),
    Scenario(
        "root-only and everywhere exclusions of directories",
        src={"Temp": {"t.txt": "t"}, "Cache": {"c.txt": "c"}, "Work": {"Temp": {"t2.txt": "t"}, "Cache": {}, "w.txt": "w"}},
        dst={"Cache": {"old.txt": "o"}},
        args=["/ED:\\Temp;Cache"],
        lines=[
            "",
            "Directory: {D}",
            "-[Cache]",
            "+[Work]",
            "",
            "Directory: {D}Work{/}",
            "+[Temp]",
            "+ w.txt",
            "",
            "Directory: {D}Work{/}Temp{/}",
            "+ t2.txt",
            *summary(scanned=3, deleted_dirs=1, created_dirs=2, copied=2),
        ],
        expect_dst={"Work": {"Temp": {"t2.txt": "t"}, "w.txt": "w"}},
    ),
    Scenario(
        "a lone star excludes nothing",
        src={"a.txt": "a", "Sub": {"b.txt": "b"}},
        args=["/EF:*"],
        lines=[
            "",
            "Directory: {D}",
            "+[Sub]",
            "+ a.txt",
            "",
            "Directory: {D}Sub{/}",
            "+ b.txt",
            *summary(scanned=2, created_dirs=1, copied=2),
        ],
    ),
    Scenario(
        "a root-only star excludes the top directory's files",
        src={"a.txt": "a", "Sub": {"b.txt": "b"}},
        dst={"stale.txt": "s"},
        args=["/EF:\\*"],
        lines=[
            "",
            "Directory: {D}",
            "- stale.txt",
            "+[Sub]",
            "",
            "Directory: {D}Sub{/}",
            "+ b.txt",
            *summary(scanned=2, created_dirs=1, deleted_files=1, copied=1),
        ],
        expect_dst={"Sub": {"b.txt": "b"}},
    ),
    Scenario(
        "no overwrite leaves changed files",
        src={"changed.txt": File("new", T0), "new.txt": "n"},
        dst={"changed.txt": File("old", T0 - 10 * SECOND)},
        args=["/NW"],
        lines=["", "Directory: {D}", "+ new.txt", *summary(scanned=1, copied=1)],
        expect_dst={"changed.txt": File("old", T0 - 10 * SECOND), "new.txt": "n"},
    ),
    # The time difference: below 0 it is 0, so only equal times are equal.
    Scenario(
        "time difference below zero",
        src={"equal.txt": File("1234", T0), "apart.txt": File("1234", T0)},
        dst={"equal.txt": File("abcd", T0), "apart.txt": File("abcd", T0 + 100)},
        args=["/TD:-5"],
        lines=["", "Directory: {D}", "  apart.txt", *summary(scanned=1, overwritten=1)],
        expect_dst={"equal.txt": File("abcd", T0), "apart.txt": File("1234", T0)},
    ),
    # Above 65535 it is 65535: that far apart, either way, is still equal.
    Scenario(
        "time difference above its maximum",
        src={name: File("1234", T0) for name in ("later.txt", "earlier.txt", "past.txt")},
        dst={
            "later.txt": File("abcd", T0 + 65535 * SECOND),
            "earlier.txt": File("abcd", T0 - 65535 * SECOND),
            "past.txt": File("abcd", T0 + 65535 * SECOND + 100),
        },
        args=["/TD:100000"],
        lines=["", "Directory: {D}", "  past.txt", *summary(scanned=1, overwritten=1)],
        expect_dst={
            "later.txt": File("abcd", T0 + 65535 * SECOND),
            "earlier.txt": File("abcd", T0 - 65535 * SECOND),
            "past.txt": File("1234", T0),
        },
    ),
    Scenario(
        "time difference that does not read keeps the one before",
        src={"apart.txt": File("1234", T0)},
        dst={"apart.txt": File("abcd", T0 + SECOND)},
        args=["/TD:0", "/TD:1s"],
        lines=["", "Directory: {D}", "  apart.txt", *summary(scanned=1, overwritten=1)],
        expect_dst={"apart.txt": File("1234", T0)},
    ),
    # Attributes (Linux: permission bits) travel with a copy unless /NA
    # resets them, for new files and overwritten ones alike.
    Scenario(
        "copies keep the source's attributes",
        src={"new.txt": File("n", mode=0o444), "changed.txt": File("new", mode=0o444)},
        dst={"changed.txt": File("old", T0 - 10 * SECOND)},
        lines=["", "Directory: {D}", "  changed.txt", "+ new.txt", *summary(scanned=1, overwritten=1, copied=1)],
        expect_dst={"new.txt": "n", "changed.txt": "new"},
        check=check_modes(reset=False),
    ),
    Scenario(
        "attribute reset gives copies normal attributes",
        src={"new.txt": File("n", mode=0o444), "changed.txt": File("new", mode=0o444)},
        dst={"changed.txt": File("old", T0 - 10 * SECOND)},
        args=["/NA"],
        lines=["", "Directory: {D}", "  changed.txt", "+ new.txt", *summary(scanned=1, overwritten=1, copied=1)],
        expect_dst={"new.txt": "n", "changed.txt": "new"},
        check=check_modes(reset=True),
    ),
    # Quiet: errors and the summary stay on the display; the log file, new
    # here, keeps everything.
    Scenario(
        "quiet display with an error",
        src={"keep.txt": "k", "new.txt": "n"},
        dst={"keep.txt": "k", "pinned.txt": "p"},
        setup=undeletable("dst/pinned.txt"),
        args=["/LQ", "/LA:{log}"],
        lines=[Re("ERROR: Deleting file: pinned\\.txt; .+"), *summary(scanned=1, copied=1, errors=1)],
        expect_dst={"keep.txt": "k", "new.txt": "n", "pinned.txt": "p"},
        check=check_log(
            [
                START,
                "",
                "Directory: {D}",
                Re("ERROR: Deleting file: pinned\\.txt; .+"),
                "+ new.txt",
                *summary(scanned=1, copied=1, errors=1),
                *STOP,
            ]
        ),
    ),
    Scenario(
        "log file overwritten",
        src={"a.txt": "a"},
        setup=write_old_log,
        args=["/LO:{log}"],
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        check=check_log([START, "", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1), *STOP]),
    ),
    Scenario(
        "log file appended to",
        src={"a.txt": "a"},
        setup=write_old_log,
        args=["/LA:{log}"],
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        check=check_log(
            ["line of an earlier run", START, "", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1), *STOP]
        ),
    ),
    # A log file that cannot be opened is reported, also when quiet, and the
    # mirror runs all the same.
    Scenario(
        "log file that cannot be opened",
        src={"a.txt": "a"},
        args=["/LQ", "/LO:{root}missing{/}run.log"],
        lines=["", Re("Log file error: .+"), *summary(scanned=1, copied=1)],
    ),
    # The first refused switch ends the program: nothing after it is read,
    # no log file is touched, the destination stays as it was.
    Scenario(
        "unknown switch stops everything",
        src={"a.txt": "a"},
        dst={"stale.txt": "s"},
        setup=write_old_log,
        args=["/LO:{log}", "/xy:1", "/ND"],
        lines=["", "Unknown option: /XY"],
        expect_dst={"stale.txt": "s"},
        check=check_log_untouched,
    ),
    Scenario(
        "switch without its slash refused",
        src={"a.txt": "a"},
        dst={"stale.txt": "s"},
        args=["/NW", "ND"],
        lines=["", "Invalid option: ND"],
        expect_dst={"stale.txt": "s"},
    ),
    # "/?" anywhere wins over everything else, a refused switch included.
    Scenario(
        "help asked for after the directories",
        src={"a.txt": "a"},
        dst={"stale.txt": "s"},
        args=["/XY", "/?"],
        expect_dst={"stale.txt": "s"},
        check=check_help,
    ),
    # ---- Faults: failing file systems, hostile trees, bad input.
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
            ("futimens", "before", "dst/during.txt", "run", "printf more >> {root}/src/during.txt"),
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
                ("open", "before", "dst/f.txt", "run", "rm {root}/dst/f.txt && mkdir {root}/dst/f.txt"),
                ("open", "before", "dst/sub", "run", "rmdir {root}/dst/sub && ln -s {root}/outside {root}/dst/sub"),
            ),
        ),
        lines=[
            "",
            "Directory: {D}",
            "ERROR: Deleting directory: old",
            "ERROR: Deleting file: extra.txt; No such file or directory",
            "ERROR: Copying file: f.txt; Is a directory",
            "",
            "Directory: {D}sub{/}",
            "ERROR: Scanning destination files: Not a directory",
            *summary(scanned=2, errors=4),
        ],
        expect_dst=None,
        # The link put in place of sub is passed over, never followed.
        rerun=[
            "",
            "Directory: {D}",
            "-[f.txt]",
            "ERROR: Creating directory: sub; File exists",
            "+ f.txt",
            "",
            "Directory: {D}sub{/}",
            "ERROR: Scanning destination files: Not a directory",
            *summary(scanned=2, deleted_dirs=1, copied=1, errors=2),
        ],
        check=outside_untouched,
        platforms=("native",),
    ),
    # A run killed in the middle of a copy, and one killed after the
    # contents but before the time is set: the next run repairs the copy.
    Scenario(
        "copy killed part way through the contents",
        src={"big.bin": File(b"x" * BIG_SIZE, T0)},
        setup=killed_copy(
            ("copy_file_range", "before", "dst/big.bin", "fail", 18),  # EXDEV: copied by read and write
            ("write", "after", "dst/big.bin", "run", "kill -9 $PPID"),
            shorter=True,
        ),
        lines=["", "Directory: {D}", "  big.bin", *summary(scanned=1, overwritten=1)],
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
        setup=killed_copy(("futimens", "before", "dst/big.bin", "run", "kill -9 $PPID"), shorter=False),
        lines=["", "Directory: {D}", "  big.bin", *summary(scanned=1, overwritten=1)],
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
    # A chain of directories deeper than the path limit: mirrored as far as
    # paths reach, the rest reported; no stack overflow, no crash.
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
    # Windows deletes no tree with paths beyond its limit (260 characters):
    # reported, and left whole.
    Scenario(
        "destination tree beyond the Windows path limit",
        src={"keep.txt": "k"},
        dst={"keep.txt": "k", "old": {}},
        setup=lambda ctx: tree.chain(os.path.join(ctx.dst, b"old"), 200, leaf={"bottom.txt": "b"}),
        lines=["", "Directory: {D}", "ERROR: Deleting directory: old", *summary(scanned=1, errors=1)],
        expect_dst=None,
        check=lambda t, ctx, r: t.assertEqual(len(tree.snapshot(ctx.dst)), 203),  # keep.txt, old, 200 below, bottom.txt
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
    # A path beyond the limit on the destination side only: the source
    # entry is listed, its copy or creation is reported, and the run goes on.
    Scenario(
        "destination path beyond the limit",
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
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1)],
        expect_dst={"a.txt": "a", "old.txt": "o"},
    ),
    Scenario(
        "huge directory argument refused",
        argv=["{root}" + "x" * 100_000, "{dst}"],
        lines=["", "Invalid source directory: {root}" + "x" * 100_000],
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
    # ends with its summary.
    Scenario(
        "read-only destination",
        src={"new.txt": "n", "changed.txt": File("new", T0), "same.txt": "s", "sub": {"a.txt": "a"}},
        dst={"extra.txt": "e", "old": {"x": "x"}, "changed.txt": File("old", T0 - 10 * SECOND), "same.txt": "s"},
        setup=tmpfs("dst", size="1m", read_only=True),
        lines=[
            "",
            "Directory: {D}",
            "ERROR: Deleting directory: old",
            Re("ERROR: Deleting file: extra\\.txt; .+"),
            Re("ERROR: Creating directory: sub; .+"),
            Re("ERROR: Copying file: changed\\.txt; .+"),
            Re("ERROR: Copying file: new\\.txt; .+"),
            "",
            "Directory: {D}sub{/}",
            Re("ERROR: Scanning destination files: .+"),
            *summary(scanned=2, errors=6),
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
    # the source lacks: it is kept, with one error line, as on Windows,
    # where an open log cannot be deleted.
    Scenario(
        "log file inside the destination kept",
        src={"a.txt": "a"},
        args=["/LO:{D}run.log"],
        lines=["", "Directory: {D}", Re("ERROR: Deleting file: run\\.log; .+"), "+ a.txt",
               *summary(scanned=1, copied=1, errors=1)],
        expect_dst=None,
        check=lambda t, ctx, r: check_log_in_destination(t, ctx),
    ),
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
