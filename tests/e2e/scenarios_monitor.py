"""Scenarios of watching runs (/MON), of runs stopped part way, and of a
command line with a source alone."""

import fnmatch
import os

from fault_checks import TEMPORARY
from monitor_checks import each_change_reaches_the_mirror, overflow_ends_in_a_full_pass, service_runs_its_command_line
from scenario import Re, Scenario, add_rules, inject
from scenarios_additions import on_terminal, screen
from switch_checks import check_help

TREE = {"docs": {"a.txt": "a", "b.txt": "b"}, "old": {"x": {"y.txt": "y"}}, "top.txt": "t"}
BIG = 48 << 20


def big_source(ctx):
    """Setup: a source file large enough to be copied in several pieces."""
    with open(ctx.path("src/big.bin"), "wb") as f:
        f.truncate(0)
        for _ in range(BIG >> 20):
            f.write(b"b" * (1 << 20))


def no_temporary_file_left(t, ctx):
    left = [n for n in os.listdir(ctx.dst) if fnmatch.fnmatch(os.fsdecode(n), TEMPORARY)]
    t.assertEqual(left, [], "a temporary file stayed in the destination")
    t.assertFalse(os.path.exists(ctx.path("dst/big.bin")))


def stopped_cleanly_on_a_terminal(t, ctx, result):
    """No temporary file is left; and the same run on a terminal, stopped
    while its progress line shows, leaves the screen as the redirected run
    printed it: the progress line is gone."""
    no_temporary_file_left(t, ctx)
    add_rules(ctx, [("copy_file_range#2", "after", "dst/" + TEMPORARY, "run", "sleep 1.3"),
                    ("copy_file_range#3", "after", "dst/" + TEMPORARY, "run", "kill -TERM $PPID; sleep 1")])
    status, raw = on_terminal(ctx)
    t.assertEqual(status, 1)
    t.assertRegex(raw.decode("utf-8", "replace"), r"\r  big\.bin  \d+%")
    t.assertEqual(screen(raw)[:-1], [line.rstrip() for line in result.lines[:-1]])
    no_temporary_file_left(t, ctx)


MONITOR = [
    # Wine maps ReadDirectoryChangesW onto inotify, so the row runs there
    # too, with these shortfalls: Wine watches a subdirectory only once the
    # program has opened it (the first pass opens them all, and a pass opens
    # each directory it creates); the stop is SIGINT, which Wine hands on as
    # the console's Ctrl-C (it has no SIGTERM counterpart); and the burst is
    # a third as large, since each copy costs more there.
    Scenario(
        "watching run mirrors each change until stopped",
        src=TREE,
        lines=None,
        check=each_change_reaches_the_mirror,
    ),
    Scenario(
        "watching run makes a full pass after the watch overflows",
        src=TREE,
        lines=None,
        check=overflow_ends_in_a_full_pass,
    ),
    Scenario(
        "the service's command line keeps a mirror in step",
        src=TREE,
        lines=None,
        check=service_runs_its_command_line,
        platforms=("native",),
    ),
    # The signal comes while the copy of big.bin is under way (after its
    # first piece): the copy is given up, its temporary file deleted, and
    # the run ends with the interrupted line, its summary and status 1; on a
    # terminal, its progress line goes.
    Scenario(
        "SIGTERM during a large copy leaves no temporary file",
        src={},
        dst={},
        setup=lambda ctx: (big_source(ctx), inject(
            ("copy_file_range#1", "after", "dst/" + TEMPORARY, "run", "kill -TERM $PPID; sleep 1"))(ctx)),
        lines=["", "Interrupted: the run was stopped before it was done", "", "Directories scanned: 1", Re(".*")],
        expect_dst=None,
        exit_code=1,
        check=stopped_cleanly_on_a_terminal,
        platforms=("native",),
    ),
    # A source alone is what a script with an empty variable for the
    # destination runs: the help screen, and the status of a refused
    # command line, so that the script sees the failure.
    Scenario(
        "a source without a destination shows the help and is refused",
        argv=["{src}"],
        dst=None,
        expect_dst=None,
        check=check_help,
        exit_code=2,
    ),
]
