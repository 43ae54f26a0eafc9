"""Scenarios of the switches, the name filters and the help screen."""

from scenario import Re, Scenario, summary
from switch_checks import START, STOP, check_help, check_log, check_log_untouched, check_modes, undeletable, write_old_log
from tree import SECOND, T0, File


SWITCHES = [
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
        # All four are what the source lacks, filtered or not.
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1, extra_kept=4)],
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
        lines=["", "Directory: {D}", "+ new.txt", *summary(scanned=1, copied=1, changed_kept=1)],
        expect_dst={"changed.txt": File("old", T0 - 10 * SECOND), "new.txt": "n"},
    ),
    # What /NW and /ND leave as it differs is counted, below as well as at
    # the top, and a run that did nothing else claims no match; once the
    # trees are equal, it does.
    Scenario(
        "no overwrite and no delete leave differences, and no match is claimed",
        src={"changed.txt": File("new", T0), "same.txt": "s", "Sub": {"c.txt": File("new", T0)}},
        dst={"changed.txt": File("old", T0 - 10 * SECOND), "same.txt": "s", "extra.txt": "e", "Gone": {"g": "g"},
             "Sub": {"c.txt": File("old", T0 - 10 * SECOND), "x.txt": "x"}},
        args=["/NW", "/ND"],
        lines=summary(scanned=2, changed_kept=2, extra_kept=3),
        expect_dst=None,
        rerun=summary(scanned=2, changed_kept=2, extra_kept=3),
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
    # A thread count that is not one refuses the run before anything is done.
    *[
        Scenario(
            f"thread count {value!r} refused",
            src={"a.txt": "a"},
            dst={"stale.txt": "s"},
            args=[f"/MT:{value}", "/ND"],
            lines=["", f"Invalid option: /MT:{value}"],
            expect_dst={"stale.txt": "s"},
            exit_code=2,
        )
        for value in ("0", "65", "four")
    ],
    Scenario(
        "switch without its slash refused",
        src={"a.txt": "a"},
        dst={"stale.txt": "s"},
        args=["/NW", "ND"],
        lines=["", "Invalid option: ND"],
        expect_dst={"stale.txt": "s"},
    ),
    # The version alone, as the banner's first line has it, for scripts that
    # check which program they have.
    *[
        Scenario(
            f"version asked for with {spelling}",
            src=None,
            dst=None,
            argv=[spelling],
            banner=False,
            lines=["Tidemirror 0.9"],
            expect_dst=None,
            exit_code=0,
        )
        for spelling in ("--version", "/ver")
    ],
    # "/?" anywhere wins over everything else, a refused switch included.
    Scenario(
        "help asked for after the directories",
        src={"a.txt": "a"},
        dst={"stale.txt": "s"},
        args=["/XY", "/?"],
        expect_dst={"stale.txt": "s"},
        check=check_help,
    ),
]
