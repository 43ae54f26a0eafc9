"""Scenarios of names that Win32 path parsing would rewrite, and of paths
beyond its classic limit: each entry is addressed exactly, relative to its
directory's handle, on the Windows build. (Linux makes these names in the
folders Wine maps.)"""

import re

import tree
from scenario import MATCH_RERUN, Scenario

# Names Win32 rewrites or takes for devices: trailing dots and blanks
# vanish, CON and aux.txt name devices.
ODD_NAMES = {"report": "r", "data.": "d", "trail ": "t", "CON": "c", "aux.txt": "a", "NUL.txt": "n", "COM1": "1"}


def action_lines(result):
    return sorted(line for line in result.lines if re.match(r"(\+|-|  )[ \[]|ERROR: ", line))


def shows_exactly(*lines):
    """Check: these action lines and no others, in any order (the order is
    the system's collation's)."""

    def check(t, ctx, result):
        t.assertEqual(action_lines(result), sorted(lines))

    return check


def mirrored_whole(t, ctx, result):
    t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), [])


WINDOWS = [
    # Beside "report", its look-alikes "report " and "report." are entries
    # of their own: each deleted as itself, and "report" kept.
    Scenario(
        "names that Win32 would rewrite",
        src=ODD_NAMES,
        dst={"report": "r", "report ": "blank", "report.": "dot"},
        check=shows_exactly("- report ", "- report.", "+ data.", "+ trail ", "+ CON", "+ aux.txt", "+ NUL.txt",
                            "+ COM1"),
        rerun=MATCH_RERUN,
        platforms=("wine",),
    ),
    # A colon in a name would make NTFS read the rest as a stream: such a
    # name is one error line, and no other entry is touched.
    Scenario(
        "name with a colon",
        src={"a:b": "stream?", "a": "plain"},
        dst={"a": "plain"},
        expect_dst={"a": "plain"},
        check=lambda t, ctx, r: t.assertRegex("\n".join(action_lines(r)), r"^ERROR: Copying file: a:b; .+$"),
        platforms=("wine",),
    ),
    Scenario(
        "source tree beyond the Windows path limit mirrored",
        setup=lambda ctx: tree.chain(ctx.src, 150, leaf={"f.txt": "f"}),
        expect_dst=None,
        check=mirrored_whole,
        rerun=MATCH_RERUN,
        platforms=("wine",),
    ),
]
