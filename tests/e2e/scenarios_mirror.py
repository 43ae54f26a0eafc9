"""Scenarios of the mirror itself and of the two directory arguments."""

import os

from scenario import MATCH_RERUN, MISSING, NOT_A_DIRECTORY, NOT_ABSOLUTE, Re, Scenario, immutable, summary
from switch_checks import undeletable
from tree import SECOND, T0, Fifo, File, Link


def shown_full_width_a(ctx):
    """The full-width A as the display shows it: the Windows display, in
    code page 1252, shows the nearest letter the code page has."""
    return "\uff21" if ctx.platform.name == "native" else "A"


MIRROR = [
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
            Re("ERROR: Deleting directory: Locked; .+"),  # the system's reason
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
            Re("ERROR: Deleting directory: Locked; .+"),
            *summary(scanned=3, errors=1),
        ],
    ),
    Scenario(
        "identical trees",
        src={"a": {"b": {"c.txt": "c"}, "d.txt": "d"}, "e.txt": "e"},
        dst={"a": {"b": {"c.txt": "c"}, "d.txt": "d"}, "e.txt": "e"},
        lines=summary(scanned=3),
        exit_code=0,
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
    # Names equal but for letter case are one entry on Windows: compared,
    # overwritten under the destination's own name, descended into, and
    # the header shows the source's spelling, by which Windows finds it.
    # On Linux, whose file systems keep such names apart, the
    # destination's entries are renamed to the source's spelling without
    # a copy, and a changed file is then copied over.
    Scenario(
        "names differing only in case (wine)",
        src={"Readme.TXT": File("new text", T0), "Docs": {"a.txt": "a"}, "same.TXT": "s"},
        dst={"README.txt": File("old", T0 - 10 * SECOND), "docs": {}, "SAME.txt": "s"},
        lines=["", "Directory: {D}", "  Readme.TXT", "", "Directory: {D}Docs{/}", "+ a.txt",
               *summary(scanned=2, overwritten=1, copied=1)],
        expect_dst={"README.txt": File("new text", T0), "docs": {"a.txt": "a"}, "SAME.txt": "s"},
        rerun=MATCH_RERUN,
        platforms=("wine",),
    ),
    Scenario(
        "names differing only in case (native)",
        src={"Readme.TXT": File("new text", T0), "Docs": {"a.txt": "a"}, "same.TXT": "s"},
        dst={"README.txt": File("old", T0 - 10 * SECOND), "docs": {}, "SAME.txt": "s"},
        lines=["", "Directory: {D}", "*[Docs]", "  Readme.TXT", "* same.TXT", "", "Directory: {D}Docs{/}", "+ a.txt",
               *summary(scanned=2, overwritten=1, copied=1, updated=2)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # Two source names equal but for case are two entries where the
    # destination keeps them apart, in the order of their code points
    # (onto FAT and exFAT, one is reported: scenarios_backup.py).
    Scenario(
        "names equal but for case in the source",
        src={"dup.txt": "lower", "DUP.TXT": "upper"},
        dst={},
        lines=["", "Directory: {D}", "+ DUP.TXT", "+ dup.txt", *summary(scanned=1, copied=2)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    # CAFÉ.TXT is café.txt on Windows; on Linux it is renamed so.
    *[
        Scenario(
            f"names beyond ASCII ({platform})",
            src={"Ünïcödé": {"Grüße.txt": "g"}, "café.txt": "c", "日本.txt": "o"},
            dst={"CAFÉ.TXT": "c"},
            lines=[
                "",
                "Directory: {D}",
                "+[Ünïcödé]",
                *renamed,
                "+ 日本.txt",
                "",
                "Directory: {D}Ünïcödé{/}",
                "+ Grüße.txt",
                *summary(scanned=2, created_dirs=1, copied=2, updated=len(renamed)),
            ],
            expect_dst={"Ünïcödé": {"Grüße.txt": "g"}, kept: "c", "日本.txt": "o"},
            platforms=(platform,),
        )
        for platform, renamed, kept in [("native", ["* café.txt"], "café.txt"), ("wine", [], "CAFÉ.TXT")]
    ],
    # Width is not case: a full-width A is another letter than A, so the
    # source holds two names, and the destination's A.txt stays as it is.
    Scenario(
        "full-width and ASCII letters are two names",
        src={"A.txt": "ascii", "\uff21.txt": "full width"},
        dst={"A.txt": "ascii"},
        lines=["", "Directory: {D}", Re("\\+ .\\.txt"), *summary(scanned=1, copied=1)],
        check=lambda t, ctx, r: t.assertEqual(r.lines[-4], "+ " + shown_full_width_a(ctx) + ".txt"),
        rerun=MATCH_RERUN,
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
        exit_code=1,  # a summary that counts errors
    ),
    # ---- The arguments: the first two are always the directories.
    Scenario(
        "relative source refused",
        argv=["Data", "{dst}"],
        lines=["", "Invalid source directory: Data", NOT_ABSOLUTE],
        expect_dst={},
        exit_code=2,  # nothing was done
    ),
    Scenario(
        "switch in place of the source refused",
        argv=["/ND", "{dst}"],
        # A name rooted on no drive is not absolute on Windows.
        lines=["", "Invalid source directory: /ND", Re(f"{MISSING}|{NOT_ABSOLUTE}")],
        expect_dst={},
    ),
    Scenario(
        "missing destination refused",
        src={"a.txt": "a"},
        dst=None,
        argv=["{src}", "{root}missing"],
        lines=["", "Invalid destination directory: {root}missing", MISSING],
        expect_dst=None,
    ),
    Scenario(
        "destination that is a file refused",
        src={"a.txt": "a"},
        dst=None,
        setup=lambda ctx: open(ctx.dst, "w").close(),
        lines=["", "Invalid destination directory: {dst}", NOT_A_DIRECTORY],
        expect_dst=None,
    ),
    Scenario(
        "same directory twice refused",
        src={"a.txt": "a"},
        argv=["{src}", "{S}"],
        lines=["", "Invalid combination of source and destination directories"],
        expect_dst={},
    ),
    # A destination inside the source is part of the source, which the
    # mirror would change: refused.
    Scenario(
        "destination inside the source refused",
        src={"a.txt": "a", "sub": {"b.txt": "b"}, "backup": {}},
        dst=None,
        argv=["{src}", "{S}backup"],
        lines=["", "Invalid combination of source and destination directories"],
        expect_dst=None,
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
]
