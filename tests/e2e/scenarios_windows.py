"""Scenarios of names that Win32 path parsing would rewrite, and of paths
beyond its classic limit: each entry is addressed exactly, relative to its
directory's handle, on the Windows build. (Linux makes these names in the
folders Wine maps.)"""

import os
import re
import shutil
import threading
import time
import uuid

import tree
from scenario import MATCH_RERUN, MISSING, Scenario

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


def build_pair(base, src, dst):
    """Setup: the two trees at `base` (relative to the scenario's root)
    instead of the usual place; the rows name them in their own argv."""

    def setup(ctx):
        for side, layout in (("src", src), ("dst", dst)):
            os.makedirs(ctx.path(os.path.join(base, side)))
            tree.build(ctx.path(os.path.join(base, side)), layout)

    return setup


def mirrored_at(base):
    def check(t, ctx, result):
        t.assertEqual(tree.differences(tree.snapshot(ctx.path(base + "/src")), tree.snapshot(ctx.path(base + "/dst"))),
                      [])

    return check


def shared_ancestor_not_listable(ctx):
    """Setup: "shared" above both directories may be passed through but not
    listed (Wine makes the mode a security descriptor that denies it)."""
    build_pair("shared", {"a.txt": "a"}, {})(ctx)
    os.chmod(ctx.path("shared"), 0o311)
    ctx.add_cleanup(lambda: os.chmod(ctx.path("shared"), 0o755))


# A root of 290 characters and more: three long names above it.
LONG_BASE = "/".join(c * 100 for c in "xyz")


class HostSwaps:
    """Swaps each of `rels` again and again for a link to `target` (paths
    relative to the scenario's root) from the host, behind Wine's back,
    until stopped; then leaves each as it was."""

    def __init__(self, ctx, rels, target):
        rels = [rels] if isinstance(rels, str) else rels
        self.paths = [(ctx.path(rel), ctx.path(rel + ".aside")) for rel in rels]
        self.target = ctx.path(target)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._loop, daemon=True)

    def _loop(self):
        while not self.stop.is_set():
            for path, aside in self.paths:
                try:
                    os.rename(path, aside)
                    os.symlink(self.target, path)
                except OSError:
                    pass  # the run deleted it meanwhile
            time.sleep(0.0003)
            self._restore()
            time.sleep(0.0003)

    def _restore(self):
        for path, aside in self.paths:
            if os.path.islink(path):
                os.unlink(path)
            if os.path.lexists(aside) and not os.path.lexists(path):
                os.rename(aside, path)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()


CANARIES = {f"c{i:02}.txt": "canary" for i in range(60)}
# Wine's server carries out a delete by the file's path once its last
# handle closes: it checks the path still names the file, then unlinks the
# path. A directory on that path swapped for a link between those two calls
# sends the unlink to the same name at the link's end, whatever the program
# did. So the directory a delete row leads to holds names the run never
# deletes: only a run that acts inside it through a link it followed (and
# lists it as its own) touches them.
OTHER_CANARIES = {f"k{i:02}.txt": "canary" for i in range(60)}
SECRETS = {f"c{i:02}.txt": "SECRET" for i in range(60)}
SWAP_RUNS = 6


def build_trees(ctx, src, dst):
    for side, layout in ((ctx.src, src), (ctx.dst, dst)):
        if os.path.lexists(side):
            shutil.rmtree(side)
        os.mkdir(side)
        tree.build(side, layout)


def link_target(outside):
    """What the links lead to: "outside", or its one file."""
    return "outside" if len(outside) > 1 else "outside/" + next(iter(outside))


def swapping_setup(swapped, src, dst, outside):
    """Setup: the trees, "outside", and swaps of `swapped` for a link to it
    that go on through the first run."""

    target = link_target(outside)

    def setup(ctx):
        build_trees(ctx, src, dst)
        os.mkdir(ctx.path("outside"))
        tree.build(ctx.path("outside"), outside)
        ctx.first_swaps = HostSwaps(ctx, swapped, target).__enter__()
        ctx.add_cleanup(ctx.first_swaps.__exit__)

    return setup


def swaps_touch_nothing_outside(swapped, src, dst, outside):
    """Check: more runs on the trees made afresh, each with the swaps going
    on all along, leave "outside" as it was and copy nothing of it into the
    destination (its files say SECRET, or canary)."""

    target = link_target(outside)

    def check(t, ctx, result):
        ctx.first_swaps.__exit__()
        for _ in range(SWAP_RUNS):
            build_trees(ctx, src, dst)
            with HostSwaps(ctx, swapped, target):
                ctx.runner(None)
        t.assertEqual(tree.differences(tree.expected_snapshot(outside), tree.snapshot(ctx.path("outside"))), [])
        for where, _, files in os.walk(ctx.dst):
            for name in files:
                with open(os.path.join(where, name), "rb") as f:
                    content = f.read()
                t.assertNotIn(b"SECRET", content, os.path.join(where, name))
                t.assertNotIn(b"canary", content, os.path.join(where, name))

    return check


def swap_row(name, swapped, src, dst, outside):
    return Scenario(name, src=None, dst=None, setup=swapping_setup(swapped, src, dst, outside), expect_dst=None,
                    check=swaps_touch_nothing_outside(swapped, src, dst, outside), platforms=("wine",))


# The share the UNC row names: the prefix's dosdevices/unc/SERVER/SHARE
# leads to the scenario's root.
UNC_SERVER = "tm-server"
UNC_SHARE = "tm" + uuid.uuid4().hex[:12]


def unc_share(ctx):
    unc = os.path.join(ctx.platform.prefix, "dosdevices", "unc", UNC_SERVER)
    os.makedirs(unc, exist_ok=True)
    os.symlink(ctx.root, os.path.join(unc, UNC_SHARE))
    ctx.add_cleanup(lambda: os.unlink(os.path.join(unc, UNC_SHARE)))


UNC = "\\\\" + UNC_SERVER + "\\" + UNC_SHARE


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
    # Wine follows the host's links even where the program asks for the
    # link itself: a directory or file swapped for one between the listing
    # and the act would lead the act outside. Every entry opened must be
    # the one listed, so the swaps cost error lines and nothing else.
    swap_row("destination directory swapped for a link again and again during deletes", "dst/sub", {"sub": {}},
             {"sub": dict({f"c{i:02}.txt": "extra" for i in range(60)}, old={"c00.txt": "old", "c01.txt": "old"})},
             OTHER_CANARIES),
    swap_row("destination directory swapped for a link again and again during overwrites", "dst/sub",
             {"sub": {f"c{i:02}.txt": "public" for i in range(60)}}, {"sub": {f"c{i:02}.txt": "stale" for i in range(60)}},
             CANARIES),
    swap_row("source directory swapped for a link to secrets again and again during copies", "src/sub",
             {"sub": {f"c{i:02}.txt": "public" for i in range(60)}}, {"sub": {"c00.txt": "stale copy"}}, SECRETS),
    swap_row("source files swapped for links to a secret again and again during copies",
             [f"src/c{i:02}.txt" for i in range(0, 60, 3)], {f"c{i:02}.txt": "public" for i in range(60)},
             {"c00.txt": "stale copy"}, {"secret.txt": "SECRET"}),
    # Only what the two directories are decides whether they overlap: the
    # directory above them need not be listed.
    Scenario(
        "shared ancestor that can be passed through but not listed",
        src=None,
        dst=None,
        argv=["{root}shared{/}src", "{root}shared{/}dst"],
        setup=shared_ancestor_not_listable,
        expect_dst=None,
        check=mirrored_at("shared"),
        platforms=("wine",),
    ),
    Scenario(
        "directories of more than 260 characters",
        src=None,
        dst=None,
        argv=["{root}" + LONG_BASE.replace("/", "{/}") + "{/}src", "{root}" + LONG_BASE.replace("/", "{/}") + "{/}dst"],
        setup=build_pair(LONG_BASE, {"a.txt": "a", "sub": {"b.txt": "b"}}, {"old.txt": "o"}),
        expect_dst=None,
        check=mirrored_at(LONG_BASE),
        platforms=("wine",),
    ),
    Scenario(
        "UNC directories",
        src={"a.txt": "a", "sub": {"b.txt": "b"}},
        dst={"old.txt": "o"},
        argv=[UNC + "\\src", UNC + "\\dst"],
        setup=unc_share,
        rerun=MATCH_RERUN,
        platforms=("wine",),
    ),
    Scenario(
        "UNC directory on a share that is not there",
        argv=["{src}", "\\\\" + UNC_SERVER + "\\no-such-share\\dst"],
        lines=["", "Invalid destination directory: \\\\" + UNC_SERVER + "\\no-such-share\\dst", MISSING],
        expect_dst={},
        platforms=("wine",),
    ),
]
