"""Scenarios of directories judged by what they are: every spelling, link
and mount of the two directories named on the command line, and of the
system directories no mirror may be made into."""

import os

from fault_checks import make_outside, outside_untouched
from scenario import PROTECTED, Scenario, summary
from tree import Link

COMBINATION = "Invalid combination of source and destination directories"

# The destination with the source inside it, left as it is by a refusal.
NESTED = {"Data": {"a.txt": "a"}, "other.txt": "o"}


def linked(name, target):
    """Setup: a link `name` beside the trees, pointing at `target` below the
    scenario's root (or at `target` itself when it is absolute)."""
    return lambda ctx: os.symlink(target if target.startswith("/") else ctx.path(target), ctx.path(name))


# The system directory a guard row spells otherwise: a tmpfs is mounted on
# it in the run's own mount namespace, so the machine's never takes part.
GUARDED = "/srv"

IDENTITY = [
    # The source inside the destination would be deleted as an entry the
    # source lacks, whatever the spelling.
    *[
        Scenario(
            f"source inside the destination through {how}",
            src=None,
            dst=NESTED,
            argv=[spelling, "{dst}"],
            setup=setup,
            lines=["", COMBINATION],
            expect_dst=NESTED,
            platforms=platforms,
        )
        for how, spelling, setup, platforms in [
            ("a dot", "{D}.{/}Data", None, ("native", "wine")),
            ("a parent step", "{D}Data{/}..{/}Data", None, ("native", "wine")),
            ("a doubled separator", "{D}{/}Data", None, ("native", "wine")),
            ("a link", "{root}link", linked("link", "dst/Data"), ("native",)),
        ]
    ],
    # A destination inside the source is part of the source.
    Scenario(
        "destination inside the source through a link",
        src={"a.txt": "a", "backup": {}},
        dst=None,
        argv=["{src}", "{root}link"],
        setup=linked("link", "src/backup"),
        lines=["", COMBINATION],
        expect_dst=None,
        platforms=("native",),
    ),
    *[
        Scenario(
            f"same directory through {how}",
            src={"a.txt": "a"},
            dst=None,
            argv=["{src}", spelling],
            setup=setup,
            lines=["", COMBINATION],
            expect_dst=None,
            platforms=platforms,
        )
        for how, spelling, setup, platforms in [
            ("a link", "{root}link", linked("link", "src"), ("native",)),
            ("a doubled separator", "{root}{/}src", None, ("native", "wine")),
            ("a dot and a drive letter in lower case", "z{src_nodrive}{/}.", None, ("wine",)),
        ]
    ],
    # A mount inside the destination is passed over like a link: neither
    # entered nor deleted, so the tree mounted there is never touched, not
    # even when it is the source itself.
    Scenario(
        "bind mount of the source inside the destination",
        src={"a.txt": "a"},
        dst={"m": {}, "old.txt": "o"},
        namespace="mount --bind {src} {D}m",
        lines=["", "Directory: {D}", "- old.txt", "+ a.txt", *summary(scanned=1, deleted_files=1, copied=1)],
        expect_dst={"m": {}, "a.txt": "a"},
        platforms=("native",),
    ),
    Scenario(
        "bind mount of another tree inside the destination",
        src={"a.txt": "a"},
        dst={"m": {}, "old.txt": "o"},
        setup=make_outside,
        namespace="mount --bind {root}outside {D}m",
        lines=["", "Directory: {D}", "- old.txt", "+ a.txt", *summary(scanned=1, deleted_files=1, copied=1)],
        expect_dst={"m": {}, "a.txt": "a"},
        check=outside_untouched,
        platforms=("native",),
    ),
    # A system directory in any spelling, or through a link, is refused.
    *[
        Scenario(
            f"system directory spelt {spelling} refused",
            src={"a.txt": "a"},
            dst=None,
            argv=["{src}", spelling],
            setup=linked("link", GUARDED) if spelling == "{root}link" else None,
            namespace=f"mount -t tmpfs tmpfs {GUARDED}",
            lines=["", f"Invalid destination directory: {spelling}", PROTECTED],
            expect_dst=None,
            platforms=("native",),
        )
        for spelling in [GUARDED + "/", "/" + GUARDED, GUARDED + "/.", "/." + GUARDED, "/tmp/.." + GUARDED,
                         "{root}link"]
    ],
]
