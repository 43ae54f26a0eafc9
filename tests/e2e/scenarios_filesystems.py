"""Scenarios on the file systems people mirror onto and from, each mounted
fresh in a private mount namespace (see mounts.py): loop images of ext4,
xfs and btrfs (a subvolume in the source), an overlay whose layers lie on
two other file systems, NTFS, exFAT and FAT through FUSE, and an SFTP mount.
Each kind is the destination in one row and the source in another: the
first mirror is equal, the rerun quiet, and a set of edits gives exactly
its actions, after which the trees are equal again."""

import os
import shlex
import shutil
import signal
import stat
import time

import mounts
import tree
from scenarios_attacks import as_nobody
from scenario import BANNER, MATCH_RERUN, Re, Scenario, add_rules, inject, steps, summary
from tree import T0, SECOND, File

# Names of mixed letter case, a blank, and a subdirectory two levels down.
TREE = {
    "Readme.TXT": "first version",
    "docs": {"old.txt": "old", "Guide.md": "guide", "deep": {"leaf.txt": "leaf"}},
    "gone": {"x.txt": "x", "inner": {"y.txt": "y"}},
    "sub": {"in-subvolume.txt": "s"},
}


# What an overlay destination's lower layer holds before the first run:
# entries to delete, to overwrite and to keep, each through the overlay.
STALE = {"Readme.TXT": "stale", "docs": {"old.txt": "old"}, "extra": {"e.txt": "e"}, "extra.txt": "x"}


def build_source(ctx, kind):
    """The source tree on a fresh file system of `kind`; on btrfs "sub" is a
    subvolume of its own."""
    os.mkdir(ctx.src)
    if kind == "overlayfs":
        # The tree in the lower layer: the edits copy up, and whiteouts hide.
        mounts.mount(ctx, kind, ctx.src, lower=lambda layer: tree.build(layer, TREE))
        return
    mounts.mount(ctx, kind, ctx.src)
    if kind == "btrfs":
        mounts.subvolume(ctx.src, "sub")
        tree.build(ctx.src, {k: v for k, v in TREE.items() if k != "sub"})
        tree.build(os.path.join(ctx.src, b"sub"), TREE["sub"])
    else:
        tree.build(ctx.src, TREE)


def edit(ctx):
    """One change of every kind in the source. Times are whole even
    seconds, which every kind holds exactly."""
    src = ctx.src
    later = T0 + 10 * SECOND
    with open(os.path.join(src, b"Readme.TXT"), "wb") as f:
        f.write(b"second, longer version")
    os.utime(os.path.join(src, b"Readme.TXT"), ns=(later, later))
    tree.build(os.path.join(src, b"docs"), {"New File.txt": File("new", later)})
    os.remove(os.path.join(src, b"docs", b"old.txt"))
    shutil.rmtree(os.path.join(src, b"gone"))
    os.mkdir(os.path.join(src, b"fresh"))
    tree.build(os.path.join(src, b"fresh"), {"f.txt": "f"})


EDIT_LINES = [
    "", "Directory: {D}", "-[gone]", "+[fresh]", "  Readme.TXT",
    "", "Directory: {D}docs{/}", "- old.txt", "+ New File.txt",
    "", "Directory: {D}fresh{/}", "+ f.txt",
    *summary(scanned=5, deleted_dirs=1, created_dirs=1, deleted_files=1, overwritten=1, copied=2),
]


def without_modes(snapshot):
    """A snapshot whose permission bits are not compared: FAT, exFAT and
    NTFS through FUSE show fixed ones."""
    return {rel: entry[:3] + (None,) for rel, entry in snapshot.items()}


def check_edits(test, ctx, result):
    edit(ctx)
    values = test._values(ctx)
    test.assert_lines(EDIT_LINES, ctx.runner(None).lines[len(BANNER):], values)
    diff = tree.differences(without_modes(tree.snapshot(ctx.src)), tree.snapshot(ctx.dst))
    test.assertEqual(diff, [], "the trees differ after the edits")
    test.assert_lines(summary(scanned=5), ctx.runner(None).lines[len(BANNER):], values)


def as_destination(kind):
    return Scenario(
        f"file system {kind} as the destination",
        src=TREE,
        dst=None,
        setup=lambda ctx: mounts.mount(ctx, kind, ctx.dst, lower=lambda layer: tree.build(layer, STALE)),
        rerun=MATCH_RERUN,
        check=check_edits,
        platforms=("native",),
    )


def as_source(kind):
    return Scenario(
        f"file system {kind} as the source",
        src=None,  # made on the mounted file system
        expect_dst=TREE,
        setup=lambda ctx: build_source(ctx, kind),
        rerun=MATCH_RERUN,
        check=check_edits,
        platforms=("native",),
    )




# Destinations that ignore letter case or keep coarse times (FAT: 2 s,
# SFTP: 1 s; exFAT: 10 ms): a source file matched to one of another
# spelling is written under the destination's own name where the
# destination keeps the two spellings one (FAT, exFAT), and renamed to the
# source's first where it keeps them apart (NTFS through ntfs-3g, SFTP);
# a time between what the file system keeps is within the default
# tolerance.
def case_and_time_setup(kind):
    def setup(ctx):
        mounts.mount(ctx, kind, ctx.dst)
        tree.build(ctx.dst, {"notes.txt": File("old", T0 - 100 * SECOND)})

    return setup


def one_file(name, content):
    def check(t, ctx, result):
        t.assertEqual(os.listdir(ctx.dst), [os.fsencode(name)])
        with open(os.path.join(ctx.dst, os.fsencode(name)), "rb") as f:
            t.assertEqual(f.read(), content)

    return check


CASE_AND_TIME = [
    Scenario(
        f"file system {kind} as the destination: letter case and coarse times",
        src={"Notes.TXT": File("new, and longer", T0 + 1_500_000_000)},
        dst=None,
        setup=case_and_time_setup(kind),
        lines=["", "Directory: {D}", "  Notes.TXT", *summary(scanned=1, overwritten=1)],
        expect_dst=None,
        rerun=MATCH_RERUN,
        check=one_file(name, b"new, and longer"),
        platforms=("native",),
    )
    for kind, name in (("FAT", "notes.txt"), ("exFAT", "notes.txt"), ("NTFS", "Notes.TXT"), ("SFTP", "Notes.TXT"))
]

# Bind mounts name a directory apart from its true place: the two trees are
# still refused as overlapping, two levels down and more, either way.
COMBINATION = "Invalid combination of source and destination directories"
HOLDS_DEEP = {"dsub": {"deep": {"f.txt": "f"}}, "k.txt": "k"}
SOURCE_DEEP = {"a": {"b": {"c": {"c.txt": "c"}}}, "t.txt": "t"}


def make_dirs(*rels):
    return lambda ctx: [os.mkdir(ctx.path(rel)) for rel in rels]


BIND_MOUNTS = [
    Scenario(
        f"bind mount: {how}",
        src=src,
        dst=dst,
        argv=argv,
        setup=make_dirs("X", "Y"),
        namespace=namespace,
        lines=["", COMBINATION],
        expect_dst=dst,
        platforms=("native",),
    )
    for how, src, dst, argv, namespace in [
        ("the source is a directory two levels inside the destination", None, HOLDS_DEEP, ["{root}X", "{dst}"],
         "mount --bind {D}dsub/deep {root}X"),
        ("the destination is a directory three levels inside the source", SOURCE_DEEP, None, ["{src}", "{root}Y"],
         "mount --bind {S}a/b/c {root}Y"),
        ("both directories through bind mounts, the source inside", None, HOLDS_DEEP, ["{root}X", "{root}Y"],
         "mount --bind {D}dsub/deep {root}X && mount --bind {dst} {root}Y"),
        ("both directories through bind mounts, the destination inside", SOURCE_DEEP, None, ["{root}X", "{root}Y"],
         "mount --bind {src} {root}X && mount --bind {S}a/b {root}Y"),
    ]
]


# A directory exchanged into the destination (renameat2, RENAME_EXCHANGE)
# after it was listed is not the one to delete: it is left, whole, with one
# line, at the top of a tree delete and at any level below.
EXCHANGE = shlex.quote(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools", "exchange.py"))
OUTSIDE = {"keep.txt": "k", "kept": {"also.txt": "a"}}
DOOMED = {"a.txt": "a", "inner": {"i.txt": "i", "deeper": {"d.txt": "d"}}, "z.txt": "z"}
CHANGED = "ERROR: Deleting directory: x; Changed since it was listed"


def make_outside(ctx):
    os.mkdir(ctx.path("outside"))
    tree.build(ctx.path("outside"), OUTSIDE)


def exchange_with_outside(rel):
    """A fault rule's command: `rel` below the root and "outside" swap places."""
    return f"env -u LD_PRELOAD python3 {EXCHANGE} {{root}}/{rel} {{root}}/outside"


def holds(rel, layout):
    def check(t, ctx, result):
        t.assertEqual(tree.differences(tree.expected_snapshot(layout), tree.snapshot(ctx.path(rel))), [], rel)

    return check


def exchange_loop(ctx):
    """Setup: at the tree delete's first look at dst/x, a loop starts that
    swaps it with "outside" again and again while the run goes on."""
    pid_file = ctx.path("loop.pid")
    command = (f"env -u LD_PRELOAD python3 {EXCHANGE} --loop --seconds 3 --pid-file {{root}}/loop.pid "
               f"{{root}}/dst/x {{root}}/outside & sleep 0.2")
    add_rules(ctx, [("open", "before", "dst/x", "run", command)])
    ctx.add_cleanup(lambda: stop_loop(pid_file))


def stop_loop(pid_file):
    try:
        with open(pid_file) as f:
            pid = int(f.read())
    except (OSError, ValueError):
        return
    try:
        os.kill(pid, signal.SIGTERM)
        while True:  # until it is gone
            os.kill(pid, 0)
            time.sleep(0.01)
    except ProcessLookupError:
        pass


def outside_whole_somewhere(t, ctx, result):
    """The directory that was never listed is whole, wherever the loop left
    it; the listed one went or was left with one line. Which line depends on
    where in the delete the exchange struck: seen changed, or a delete that
    could not be finished (a directory not empty, an entry gone)."""
    stop_loop(ctx.path("loop.pid"))
    shown = result.lines[len(BANNER):]
    t.assertTrue(shown[2] in ("-[x]", CHANGED) or shown[2].startswith("ERROR: Deleting directory: x; "), shown)
    expected = tree.expected_snapshot(OUTSIDE)
    places = [p for p in (ctx.path("outside"), ctx.path("dst/x")) if os.path.isdir(p)]
    t.assertTrue(any(tree.differences(expected, tree.snapshot(p)) == [] for p in places),
                 "the directory that was swapped in lost entries")


EXCHANGES = [
    *[
        Scenario(
            f"directory exchanged {how}",
            src={},
            dst={"x": DOOMED},
            setup=steps(make_outside, inject(("open", "before", rel, "run", exchange_with_outside(rel)))),
            lines=["", "Directory: {D}", CHANGED, *summary(scanned=1, errors=1)],
            expect_dst=left,
            check=holds("outside", swapped_out),
            platforms=("native",),
        )
        for how, rel, left, swapped_out in [
            ("into the destination before its tree delete", "dst/x", {"x": OUTSIDE}, DOOMED),
            ("into a tree being deleted", "dst/x/inner", {"x": {"inner": OUTSIDE}}, DOOMED["inner"]),
        ]
    ],
    Scenario(
        "directory exchanged again and again during its tree delete",
        src={},
        dst={"x": {**DOOMED, **{f"f{i:03}.txt": "f" for i in range(200)}}},
        setup=steps(make_outside, exchange_loop),
        expect_dst=None,
        check=outside_whole_somewhere,
        platforms=("native",),
    ),
    # A file put in the place of a listed one is not deleted either.
    Scenario(
        "file replaced in the destination before its delete",
        src={},
        dst={"f.txt": "listed"},
        setup=steps(lambda ctx: tree.build(ctx.root, {"other.txt": "not listed"}),
                    inject(("fstatat#2", "before", "dst/f.txt", "run", "mv {root}/other.txt {root}/dst/f.txt"))),
        lines=["", "Directory: {D}", "ERROR: Deleting file: f.txt; Changed since it was listed",
               *summary(scanned=1, errors=1)],
        expect_dst={"f.txt": "not listed"},
        platforms=("native",),
    ),
    # The source moved into a directory of the destination once the run has
    # begun: that directory is not deleted, and the source stays whole.
    Scenario(
        "source moved into a destination directory during the run",
        src={"data": {"s.txt": "s", "sub": {"t.txt": "t"}}},
        dst={"extra": {}},
        argv=["{S}data", "{dst}"],
        setup=inject(("readdir", "after", "src/data", "run", "mv {root}/src/data {root}/dst/extra/data")),
        lines=["", "Directory: {D}", "ERROR: Deleting directory: extra; The directory is part of the other tree",
               "+[sub]", "+ s.txt",
               "", "Directory: {D}sub{/}", "+ t.txt", *summary(scanned=2, created_dirs=1, copied=2, errors=1)],
        expect_dst={"extra": {"data": {"s.txt": "s", "sub": {"t.txt": "t"}}}, "s.txt": "s", "sub": {"t.txt": "t"}},
        src_may_change=("data",),
        platforms=("native",),
    ),
]

# A directory the mirror creates gets its source directory's bits (normal
# ones under /NA), also those that shut its owner out, once it is filled;
# one that exists gets them too ("*[existing]"), but under /NA keeps its
# own.
DIR_MODES = {"private": 0o700, "readonly": 0o550, "readonly/inner": 0o500, "shared": 0o755, "existing": 0o700}
DIR_TREE = {"private": {"p.txt": "p"}, "readonly": {"r.txt": "r", "inner": {"i.txt": "i"}}, "shared": {"s.txt": "s"},
            "existing": {"e.txt": "e"}}


def dir_modes(ctx):
    for rel, mode in DIR_MODES.items():
        os.chmod(os.path.join(ctx.src, os.fsencode(rel)), mode)
    os.chmod(os.path.join(ctx.dst, b"existing"), 0o751)


def dest_modes(normal):
    umask = os.umask(0)
    os.umask(umask)

    def check(t, ctx, result):
        for rel, mode in DIR_MODES.items():
            expected = (0o751 if normal else mode) if rel == "existing" else (0o777 & ~umask if normal else mode)
            actual = stat.S_IMODE(os.stat(os.path.join(ctx.dst, os.fsencode(rel))).st_mode)
            t.assertEqual(oct(actual), oct(expected), rel)

    return check


DIRECTORY_BITS = [
    Scenario(
        f"directory permission bits{how}",
        src=DIR_TREE,
        dst={"existing": {}},
        args=args,
        setup=steps(*setups, dir_modes),
        rerun=MATCH_RERUN,
        check=dest_modes(normal="/NA" in args),
        platforms=("native",),
    )
    for how, args, setups in [("", [], []), (" under /NA", ["/NA"], []), (" for an ordinary user", [], [as_nobody])]
]

# A destination across a network that fails: an SFTP mount 2 ms away (the
# delaying proxy of tests/tools/delay_proxy.py in front of the row's sshd).
def sftp_destination(ctx, reconnect=False):
    mounts.enter_private_namespace(ctx)
    os.makedirs(ctx.dst, exist_ok=True)
    return mounts.sftp(ctx, ctx.dst, delay_ms=2, reconnect=reconnect)


def server_goes_away(ctx):
    """Setup: the server and its sessions are killed when the first copy of
    the second directory begins."""
    pids = " ".join(str(pid) for pid in sftp_destination(ctx).processes())
    inject(("open", "before", "src/d1/f00.txt", "run", f"kill -KILL {pids}"))(ctx)
    ctx.began = time.monotonic()


def failed_and_ended(t, ctx, result):
    """Error lines and their count; done in seconds, not hung on the server."""
    shown = result.lines[len(BANNER):]
    t.assertTrue(any(line.startswith("ERROR: ") for line in shown), shown)
    t.assertTrue(any(line.startswith("Errors:              ") for line in shown), shown)
    t.assertLess(time.monotonic() - ctx.began, 60, "the run waited on a server that was gone")


def link_dropped_once(ctx):
    """Setup: the link is reset once, as the copy begins to write; sshfs
    reconnects."""
    server = sftp_destination(ctx, reconnect=True)
    inject(("write", "before", "dst/.tidemirror-*.tmp", "run", f"kill -USR1 {server.proxy.pid}; sleep 0.5"))(ctx)


NETWORK_FAILURES = [
    Scenario(
        "SFTP destination whose server goes away during the run",
        src={f"d{d}": {f"f{f:02}.txt": "x" * 200 for f in range(20)} for d in range(3)},
        dst=None,
        setup=server_goes_away,
        expect_dst=None,
        exit_code=1,
        check=failed_and_ended,
        platforms=("native",),
    ),
    Scenario(
        "SFTP destination whose link drops once: /R:2 /W:1 tries the copy again",
        src={"big.bin": "b" * 2_000_000},
        dst=None,
        args=["/R:2", "/W:1"],
        setup=link_dropped_once,
        lines=["", "Directory: {D}", Re(r"RETRY 1 of 2: Copying file: big\.bin; .+"), "+ big.bin",
               *summary(scanned=1, copied=1, retries=1)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
]

FILESYSTEMS = [row(kind) for kind in mounts.KINDS for row in (as_destination, as_source)] + CASE_AND_TIME + BIND_MOUNTS + EXCHANGES + DIRECTORY_BITS + NETWORK_FAILURES
