"""Scenarios of nothing outside the destination, ever: a tree delete that
stops where the destination stops, however its directories are moved about
while it works; the bits of a directory the run made, given to that one
only; source and destination judged overlapping where no mount table
places them; entries named like the program's temporary files, which are
the user's; the special bits of directories; extended attributes a
destination cannot hold; and the memory of a very deep tree."""

import os
import stat
import subprocess
import time
import unittest

import mounts
import tree
from scenario import BANNER, MATCH_RERUN, Scenario, add_rules, inject, steps, summary
from scenarios_filesystems import EXCHANGE, exchange_with_outside, stop_loop

COMBINATION = "Invalid combination of source and destination directories"
CHANGED = "ERROR: Deleting directory: x; Changed since it was listed"

# A directory outside the destination, full of canaries: none may go.
CANARIES = 300
OUTSIDE = {"keep.txt": "k", **{f"c{i:04}": "canary" for i in range(CANARIES)}}
DOOMED_INNER = {"i.txt": "i", "deeper": {"d.txt": "d"}}


def make_outside(ctx):
    os.mkdir(ctx.path("outside"))
    tree.build(ctx.path("outside"), OUTSIDE)


def outside_whole(t, ctx, result):
    t.assertEqual(tree.differences(tree.expected_snapshot(OUTSIDE), tree.snapshot(ctx.path("outside"))), [])


# The directory outside is exchanged into the destination in the place of
# one the tree delete is about to list, and out again once the delete has
# entered it and read its entries: from then on, nothing in it may go.
MOVE_IN_MOVE_OUT = Scenario(
    "directory moved into a tree delete and out again once entered",
    src={},
    dst={"x": {"a.txt": "a", "inner": DOOMED_INNER}},
    setup=steps(make_outside, inject(("readdir", "before", "dst/x", "run", exchange_with_outside("dst/x/inner")),
                                     ("readdir", "after", "dst/x/inner", "run",
                                      exchange_with_outside("dst/x/inner")))),
    lines=["", "Directory: {D}", CHANGED, *summary(scanned=1, errors=1)],
    expect_dst={"x": {"inner": DOOMED_INNER}},
    check=outside_whole,
    platforms=("native",),
)


WATCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "watch_deletes.py")


def exchange_loop(rel):
    """Setup: a watcher of the directory outside (tests/tools/watch_deletes.py)
    starts, and from the tree delete's first look at dst/x a loop exchanges
    `rel` with that directory again and again while the run goes on."""

    def setup(ctx):
        make_outside(ctx)
        ready = ctx.path("watch.ready")
        watcher = subprocess.Popen(["python3", WATCH, "--ready", ready, "--result", ctx.path("watch.result"),
                                    ctx.path("outside")])
        ctx.watcher = watcher
        ctx.add_cleanup(lambda: (watcher.terminate(), watcher.wait()))
        while not os.path.exists(ready):
            if watcher.poll() is not None:
                raise AssertionError("the watcher did not start")
            time.sleep(0.01)
        # The run goes on once the loop is under way; the loop goes before
        # the machine's other work (as root).
        command = (f"env -u LD_PRELOAD nice -n -15 python3 {EXCHANGE} --loop --seconds 3 "
                   f"--pid-file {{root}}/loop.pid {{root}}/{rel} {{root}}/outside & "
                   f"while [ ! -s {{root}}/loop.pid ]; do sleep 0.01; done; sleep 0.05")
        add_rules(ctx, [("open", "before", "dst/x", "run", command)])
        ctx.add_cleanup(lambda: stop_loop(ctx.path("loop.pid")))

    return setup


# The delete may find the directory from outside in the place of the one
# exchanged with it, since it was there, in the destination, when the
# delete listed its parent, and may delete in it while it stays there; but
# from the first move of a directory it works in on, it deletes nothing
# there. The watcher tells the deletes after that move: at most the one
# under way as it came.
MOST_LATE = 1


def nothing_deleted_outside(t, ctx, result):
    stop_loop(ctx.path("loop.pid"))
    ctx.watcher.terminate()
    ctx.watcher.wait(timeout=30)
    with open(ctx.path("watch.result")) as f:
        counts = {k: int(v) for k, v in (line.split() for line in f)}
    print(f"\n  watcher: {counts}")
    t.assertEqual(counts["overflow"], 0)
    t.assertLessEqual(counts["late"], MOST_LATE, counts)
    shown = result.lines[len(BANNER):]
    t.assertTrue(shown[2] in ("-[x]", CHANGED) or shown[2].startswith("ERROR: Deleting directory: x; "), shown)


EXCHANGE_LOOPS = [
    Scenario(
        f"directory at depth {depth} exchanged again and again during a tree delete",
        src={},
        dst={"x": layout},
        setup=exchange_loop(rel),
        expect_dst=None,
        check=nothing_deleted_outside,
        platforms=("native",),
    )
    for depth, rel, layout in [
        (2, "dst/x/inner", {f"f{i:03}.txt": "f" for i in range(100)} | {"inner": DOOMED_INNER}),
        (3, "dst/x/a/inner", {"a": {f"f{i:03}.txt": "f" for i in range(100)} | {"inner": DOOMED_INNER}}),
    ]
]


# The directory the run made is exchanged with one outside once its copy
# has landed: the bits that shut its owner out go to the one made, through
# the handle it was filled through, never to the one now in its place.
def outside_mode_kept(t, ctx, result):
    t.assertEqual(oct(stat.S_IMODE(os.stat(ctx.path("dst/ro")).st_mode)), oct(0o755), "the directory from outside")
    t.assertEqual(oct(stat.S_IMODE(os.stat(ctx.path("outside")).st_mode)), oct(0o500), "the directory made")
    t.assertTrue(os.path.exists(ctx.path("outside/f.txt")))


DEFERRED_BITS = Scenario(
    "new directory exchanged before its deferred bits",
    src={"ro": {"f.txt": "f"}},
    dst={},
    setup=steps(lambda ctx: os.chmod(ctx.path("src/ro"), 0o500),
                lambda ctx: (os.mkdir(ctx.path("outside")), os.chmod(ctx.path("outside"), 0o755)),
                inject(("rename", "after", "dst/ro/f.txt", "run", exchange_with_outside("dst/ro")))),
    lines=["", "Directory: {D}", "+[ro]", "", "Directory: {D}ro{/}", "+ f.txt",
           *summary(scanned=2, created_dirs=1, copied=1)],
    expect_dst=None,
    check=outside_mode_kept,
    platforms=("native",),
)


# Where the mount table cannot place a directory, the trees are searched
# for each other's top: a destination bind-mounted from a folder of the
# source is refused all the same, in a chroot whose root lies inside a
# mount (which the table then does not show), and where a root's path
# reads like that of a deleted directory. An ordinary run in the chroot
# still runs.
SOURCE = {"a": {"b": {"f.txt": "f"}, "a.txt": "a"}, "t.txt": "t"}
JAIL_TOOLS = "mount -t proc proc {root}proc && mount --rbind /dev {root}dev"


def in_chroot(*binds):
    """A namespace command: the root becomes a chroot with the system's
    programs and libraries (read-only), /proc, the program's own folder,
    and these bind mounts (below the new root); the program runs in it."""

    def command(extra):
        jail = ("mkdir -p {root}usr {root}proc {root}dev {root}etc && mount --bind /usr {root}usr && "
                "mount -o remount,bind,ro {root}usr && mount --bind /etc {root}etc && "
                "for l in lib lib64 bin sbin; do [ -L /$l ] && ln -sfn usr/$l {root}$l; done; "
                + JAIL_TOOLS + ' && d=$(dirname "$0") && mkdir -p {root}$d && mount --bind $d {root}$d')
        return jail + "".join(f" && {b}" for b in extra) + ' && exec chroot {root} "$0" "$@"'

    return command(binds)


def source_kept(rel, layout):
    def check(t, ctx, result):
        t.assertEqual(tree.differences(tree.expected_snapshot(layout), tree.snapshot(ctx.path(rel))), [], rel)

    return check


def skip_under_emulator(ctx):
    if getattr(ctx.platform, "emulator", None) or ctx.platform.sanitized:
        raise unittest.SkipTest("the chroot holds the program alone, not an emulator or a sanitizer's runtime")


def deleted_looking_source(ctx):
    os.mkdir(ctx.path("data (deleted)"))
    tree.build(ctx.path("data (deleted)"), SOURCE)
    os.mkdir(ctx.path("m"))


OVERLAP_UNPLACED = [
    Scenario(
        "bind mount of a source folder as the destination in a chroot",
        src=SOURCE,
        dst={},
        argv=["/src", "/dst"],
        setup=skip_under_emulator,
        namespace=in_chroot("mount --bind {S}a/b {dst}"),
        lines=["", COMBINATION],
        expect_dst=None,
        platforms=("native",),
    ),
    Scenario(
        "ordinary run in a chroot",
        src=SOURCE,
        dst={"old.txt": "o"},
        argv=["/src", "/dst"],
        setup=skip_under_emulator,
        namespace=in_chroot(),
        lines=["", "Directory: /dst/", "- old.txt", "+[a]", "+ t.txt", "", "Directory: /dst/a/", "+[b]", "+ a.txt",
               "", "Directory: /dst/a/b/", "+ f.txt", *summary(scanned=3, created_dirs=2, deleted_files=1, copied=3)],
        platforms=("native",),
    ),
    Scenario(
        "bind mount of a source folder as the destination, the source's path ending in (deleted)",
        src=None,
        dst=None,
        argv=["{root}data (deleted)", "{root}m"],
        setup=deleted_looking_source,
        namespace="mount --bind '{root}data (deleted)/a' {root}m",
        lines=["", COMBINATION],
        expect_dst=None,
        check=source_kept("data (deleted)", SOURCE),
        platforms=("native",),
    ),
]


# Names like those of the program's temporary files are the user's: in the
# source they are mirrored like any other (with /HS, as names that begin
# with a dot are hidden); in the destination only a file the program
# marked as its own goes without a line, and /ND deletes nothing else.
USERS_FILE = ".tidemirror-0123456789abcdef.tmp"
USERS_DIR = ".tidemirror-fedcba9876543210.tmp"
LEFTOVER = ".tidemirror-00000000000000aa.tmp"


def mark_leftover(ctx):
    """Setup: the destination holds a file as a killed copy leaves it, with
    the program's mark (skipped where the file system keeps none)."""
    path = ctx.path("dst/" + LEFTOVER)
    with open(path, "wb") as f:
        f.write(b"partial")
    try:
        os.setxattr(path, "user.tidemirror.temporary", str(os.stat(path).st_ino).encode())
    except OSError as e:
        raise unittest.SkipTest(f"the temporary folder keeps no user extended attributes: {e}")


TEMPORARY_NAMES = [
    Scenario(
        "temporary-looking names in the source mirrored",
        src={USERS_FILE: "mine", USERS_DIR: {"in.txt": "i"}, "a.txt": "a"},
        args=["/HS"],
        lines=["", "Directory: {D}", f"+[{USERS_DIR}]", f"+ {USERS_FILE}", "+ a.txt",
               "", f"Directory: {{D}}{USERS_DIR}{{/}}", "+ in.txt", *summary(scanned=2, created_dirs=1, copied=3)],
        rerun=summary(scanned=2),
        platforms=("native",),
    ),
    Scenario(
        "temporary-looking names in the destination deleted as entries the source lacks",
        src={"a.txt": "a"},
        dst={USERS_FILE: "mine", USERS_DIR: {"in.txt": "i"}, "a.txt": "a"},
        args=["/HS"],
        setup=mark_leftover,
        lines=["", "Directory: {D}", f"-[{USERS_DIR}]", f"- {USERS_FILE}",
               *summary(scanned=1, deleted_dirs=1, deleted_files=1)],
        platforms=("native",),
    ),
    Scenario(
        "temporary-looking names in the destination kept under /ND",
        src={"a.txt": "a"},
        dst={USERS_FILE: "mine", USERS_DIR: {"in.txt": "i"}},
        args=["/HS", "/ND"],
        setup=mark_leftover,
        lines=["", "Directory: {D}", "+ a.txt", *summary(scanned=1, copied=1, extra_kept=2)],
        expect_dst={USERS_FILE: "mine", USERS_DIR: {"in.txt": "i"}, "a.txt": "a"},
        platforms=("native",),
    ),
]


# The sticky bit keeps a shared directory's files to their owners; setgid
# gives new entries the directory's group.
SPECIAL_MODES = {"shared": 0o1777, "group": 0o2750, "both": 0o3770}


def special_modes(ctx):
    for rel, mode in SPECIAL_MODES.items():
        os.chmod(ctx.path("src/" + rel), mode)


def special_modes_kept(t, ctx, result):
    for rel, mode in SPECIAL_MODES.items():
        t.assertEqual(oct(stat.S_IMODE(os.stat(ctx.path("dst/" + rel)).st_mode)), oct(mode), rel)


SPECIAL_BITS = Scenario(
    "sticky and setgid directories",
    src={"shared": {"s.txt": "s"}, "group": {"g.txt": "g"}, "both": {}},
    setup=special_modes,
    rerun=MATCH_RERUN,
    check=special_modes_kept,
    platforms=("native",),
)


# A 64 KiB attribute, which tmpfs keeps, does not fit ext4's one block: the
# copy lands without it, with one line, and the rerun has nothing to do.
BIG_VALUE = b"v" * 65536


def big_xattr_onto_ext4(ctx):
    mounts.mount(ctx, "ext4", ctx.dst)
    os.makedirs(ctx.src)
    mounts._tmpfs(ctx, ctx.src)
    tree.build(ctx.src, {"big.txt": "contents", "small.txt": "s"})
    try:
        os.setxattr(os.path.join(ctx.src, b"big.txt"), "user.big", BIG_VALUE)
        os.setxattr(os.path.join(ctx.src, b"big.txt"), "user.small", b"kept")
    except OSError as e:
        raise unittest.SkipTest(f"this tmpfs keeps no 64 KiB user attribute: {e}")


def small_xattr_kept(t, ctx, result):
    copy = os.path.join(ctx.dst, b"big.txt")
    t.assertEqual(os.getxattr(copy, "user.small"), b"kept")
    t.assertNotIn("user.big", os.listxattr(copy))


XATTR_TOO_LARGE = Scenario(
    "extended attribute too large for the destination",
    src=None,
    dst=None,
    setup=big_xattr_onto_ext4,
    lines=["", "Directory: {D}", "+ big.txt",
           "ERROR: Extended attribute left behind: big.txt (user.big); No space left on device", "+ small.txt",
           *summary(scanned=1, copied=2, errors=1)],
    expect_dst={"big.txt": "contents", "small.txt": "s"},
    rerun=summary(scanned=1),
    check=small_xattr_kept,
    platforms=("native",),
)


# A chain 10,000 levels deep takes memory in proportion to its depth: the
# walk keeps one path, and each pair's position shares what lies above it.
# The walk holds the two directories of every level open, so the chain is
# as deep as the limit of open files allows, up to 10,000 levels.
DEEP_GROWTH_KIB = 32 * 1024


def deep_levels():
    import resource
    return min(10_000, (resource.getrlimit(resource.RLIMIT_NOFILE)[0] - 200) // 2)


def deep_chain_in(name):
    def setup(ctx):
        if deep_levels() < 5_000:
            raise unittest.SkipTest("the limit of open files allows no chain 5,000 levels deep")
        os.mkdir(ctx.path(name))
        tree.chain(ctx.path(name), deep_levels(), leaf={"leaf.txt": "l"})
    return setup


def deep_chain_memory(t, ctx, result):
    levels = deep_levels()
    t.assertEqual([line for line in result.lines if line.startswith("ERROR")], [])
    t.assertEqual(result.lines[-4:], summary(scanned=levels + 1, created_dirs=levels, copied=1))
    subprocess.run(["rm", "-rf", "--", ctx.dst], check=True)
    os.mkdir(ctx.dst)
    again = ctx.runner(None, measure=True)
    t.assertEqual(again.lines[-4:], summary(scanned=levels + 1, created_dirs=levels, copied=1))
    if not again.peak_rss_kib or ctx.platform.sanitized or getattr(ctx.platform, "emulator", None):
        return  # not measured here, or not the program's own memory
    os.mkdir(ctx.path("empty_src"))
    os.mkdir(ctx.path("empty_dst"))
    base = ctx.runner(None, ["{root}empty_src", "{root}empty_dst"], measure=True)
    print(f"\n  {levels} levels: peak RSS {again.peak_rss_kib} KiB; on empty directories {base.peak_rss_kib} KiB")
    t.assertLess(again.peak_rss_kib - base.peak_rss_kib, DEEP_GROWTH_KIB)


# The same where the source's path reads as that of a deleted directory, so
# that no mount table places it: the search of both trees for the other's
# top goes down the whole chain before the run, within the same bound.
DEEP_MEMORY = [
    Scenario(
        f"very deep chain within its memory bound{title}",
        src=None,
        dst={},
        argv=[f"{{root}}{name}", "{dst}", "/LQ"],  # a header line per level would be a hundred megabytes
        setup=deep_chain_in(name),
        expect_dst=None,
        check=deep_chain_memory,
        platforms=("native",),
    )
    for title, name in [("", "src"), (", its source's path ending in (deleted)", "data (deleted)")]
]

OUTSIDE_ROWS = ([MOVE_IN_MOVE_OUT] + EXCHANGE_LOOPS + [DEFERRED_BITS] + OVERLAP_UNPLACED + TEMPORARY_NAMES +
                [SPECIAL_BITS, XATTR_TOO_LARGE] + DEEP_MEMORY)
