"""What a Linux backup keeps: names that differ only in letter case (on the
host's file system, and on exFAT and FAT through FUSE, which cannot keep
them apart), permission bits and owners of entries mirrored before, and
symbolic links under /SL; and on the Windows build, a read-only file the
source lacks, which is deleted like any other."""

import os
import re
import stat
import unittest

import mounts
import tree
from scenario import BANNER, MATCH_RERUN, Scenario, steps, summary
from scenarios_attacks import as_nobody
from tree import File, Link

# Perl's Pod/ beside pod/, netfilter's headers, FAQ.html beside faq.html,
# sharp s beside ss, an accent composed and decomposed, and a file whose
# name the edits change in letter case only.
NAMES = {
    "Pod": {"Usage.pm": "u", "Text.pm": "t"},
    "pod": {"perlfaq.pod": "f"},
    "xt_CONNMARK.h": "upper",
    "xt_connmark.h": "lower",
    "FAQ.html": "FAQ",
    "faq.html": "faq",
    "Straße.txt": "sharp s",
    "Strasse.txt": "ss",
    "caf\u00e9.txt": "composed",
    "cafe\u0301.txt": "decomposed",
    "File.txt": "renamed later",
}

# The collation's order, ties by code points.
NAMES_LINES = [
    "", "Directory: {D}", "+[Pod]", "+[pod]", "+ cafe\u0301.txt", "+ caf\u00e9.txt", "+ FAQ.html", "+ faq.html",
    "+ File.txt", "+ Strasse.txt", "+ Straße.txt", "+ xt_CONNMARK.h", "+ xt_connmark.h",
    "", "Directory: {D}Pod{/}", "+ Text.pm", "+ Usage.pm",
    "", "Directory: {D}pod{/}", "+ perlfaq.pod",
    *summary(scanned=3, created_dirs=2, copied=12),
]

LATER = tree.T0 + 10 * tree.SECOND


def edit_names(ctx):
    """A rename in letter case only, an edit of one of two spellings, and
    one of two spellings deleted."""
    src = ctx.src
    os.rename(os.path.join(src, b"File.txt"), os.path.join(src, b"file.txt"))
    tree.build(src, {"faq.html": File("faq, edited", LATER)})
    os.remove(os.path.join(src, b"xt_connmark.h"))
    os.rename(os.path.join(src, b"pod"), os.path.join(src, b"POD"))


def check_name_edits(t, ctx, result):
    """The rename keeps the data and takes the source's spelling: no copy."""
    before = os.stat(os.path.join(ctx.dst, b"File.txt")).st_ino
    edit_names(ctx)
    t.assert_lines([
        "", "Directory: {D}", "- xt_connmark.h", "*[POD]", "  faq.html", "* file.txt",
        *summary(scanned=3, deleted_files=1, overwritten=1, updated=2),
    ], ctx.runner(None).lines[len(BANNER):], t._values(ctx))
    t.assertEqual(os.stat(os.path.join(ctx.dst, b"file.txt")).st_ino, before, "copied again instead of renamed")
    t.assertEqual(tree.differences(tree.snapshot(ctx.src), tree.snapshot(ctx.dst)), [])
    t.assert_lines(summary(scanned=3), ctx.runner(None).lines[len(BANNER):], t._values(ctx))


def names_one_in_any_case(kind):
    """Setup: the destination on a file system that cannot keep the names
    apart."""
    return lambda ctx: mounts.mount(ctx, kind, ctx.dst)


DUPLICATE = re.compile(r"ERROR: Duplicate file or directory name: (.*)")
# fusefat keeps no names beyond ASCII, and refuses them.
REFUSED_BY_FAT = re.compile(r"ERROR: Copying file: (.*); Operation not permitted")


def one_of_each_pair(t, ctx, result):
    """Today's rule: one entry of each pair (whichever was listed first),
    one error line for the other, and a rerun that copies nothing back and
    forth. A later edit of a name's letter case keeps the destination's
    spelling."""
    shown = result.lines[len(BANNER):]
    refused = sorted(DUPLICATE.fullmatch(line).group(1) for line in shown if DUPLICATE.fullmatch(line))
    t.assertEqual(len(refused), 5, shown)
    failed = [REFUSED_BY_FAT.fullmatch(line).group(1) for line in shown if REFUSED_BY_FAT.fullmatch(line)]
    t.assertTrue(all(not name.isascii() for name in failed), shown)
    kept = sorted(os.fsdecode(name) for name in os.listdir(ctx.dst))
    t.assertEqual(sorted(kept + refused + failed), sorted(NAMES), "each name either kept or refused")
    for name in kept:
        if isinstance(NAMES[name], str):
            with open(os.path.join(ctx.dst, os.fsencode(name)), "rb") as f:
                t.assertEqual(f.read(), NAMES[name].encode(), name)
    errors = sorted(line for line in shown if line.startswith("ERROR: "))
    again = ctx.runner(None).lines[len(BANNER):]
    t.assertEqual(sorted(line for line in again if line.startswith("ERROR: ")), errors)
    t.assertEqual([line for line in again if line.startswith(("+", "-", "  ", "*"))], [], again)
    os.rename(os.path.join(ctx.src, b"File.txt"), os.path.join(ctx.src, b"file.txt"))
    tree.build(ctx.src, {"file.txt": File("edited", LATER)})
    edited = ctx.runner(None).lines[len(BANNER):]
    t.assertEqual([line for line in edited if line.startswith(("+", "-", "  ", "*"))], ["  file.txt"], edited)
    t.assertIn(b"File.txt", os.listdir(ctx.dst))
    with open(os.path.join(ctx.dst, b"File.txt"), "rb") as f:
        t.assertEqual(f.read(), b"edited")


NAME_CASES = [
    Scenario(
        "names apart by letter case on the host's file system",
        src=NAMES,
        dst={},
        lines=NAMES_LINES,
        rerun=MATCH_RERUN,
        check=check_name_edits,
        platforms=("native",),
    ),
    *[
        Scenario(
            f"names apart by letter case onto {kind}, which keeps them one",
            src=NAMES,
            dst=None,
            setup=names_one_in_any_case(kind),
            expect_dst=None,
            check=one_of_each_pair,
            platforms=("native",),
        )
        for kind in ("exFAT", "FAT")
    ],
    # A dry run finds the same without writing a probe: the destination's
    # own names tell.
    Scenario(
        "names apart by letter case in a dry run onto exFAT",
        src={"FAQ.html": "a", "faq.html": "b", "z.txt": "z"},
        dst=None,
        args=["/DR"],
        setup=lambda ctx: (mounts.mount(ctx, "exFAT", ctx.dst), tree.build(ctx.dst, {"Readme.TXT": "r"})),
        expect_dst={"Readme.TXT": "r"},
        check=lambda t, ctx, result: t.assertEqual(
            len([line for line in result.lines if DUPLICATE.fullmatch(line)]), 1, result.lines),
        platforms=("native",),
    ),
]


# Bits and owners of entries mirrored before.
def chmod_in_source(ctx):
    os.chmod(os.path.join(ctx.src, b"secret.txt"), 0o600)
    os.chmod(os.path.join(ctx.src, b"private"), 0o700)
    os.chmod(os.path.join(ctx.dst, b"secret.txt"), 0o644)
    os.chmod(os.path.join(ctx.dst, b"private"), 0o755)


def modes(expected):
    def check(t, ctx, result):
        for rel, mode in expected.items():
            actual = stat.S_IMODE(os.stat(os.path.join(ctx.dst, os.fsencode(rel))).st_mode)
            t.assertEqual(oct(actual), oct(mode), rel)

    return check


BITS_TREE = {"secret.txt": "s", "private": {"p.txt": "p"}, "same.txt": "same"}

PERMISSIONS = [
    Scenario(
        f"permission bits of mirrored entries follow the source{how}",
        src=BITS_TREE,
        dst=BITS_TREE,
        setup=steps(*setups, chmod_in_source),
        lines=["", "Directory: {D}", "*[private]", "* secret.txt", *summary(scanned=2, updated=2)],
        rerun=MATCH_RERUN,
        check=modes({"secret.txt": 0o600, "private": 0o700}),
        platforms=("native",),
    )
    for how, setups in [("", []), (" for an ordinary user", [as_nobody])]
] + [
    Scenario(
        "permission bits of mirrored entries left under /NA",
        src=BITS_TREE,
        dst=BITS_TREE,
        args=["/NA"],
        setup=chmod_in_source,
        lines=summary(scanned=2),
        check=modes({"secret.txt": 0o644, "private": 0o755}),
        platforms=("native",),
    ),
]

OWNED = {"theirs": {"work.txt": "w"}, "mine.txt": "m"}


def owned_by_others(ctx):
    """Setup (as root): a directory and a file of the source owned by
    ordinary users."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("files of other owners need root")
    os.chown(os.path.join(ctx.src, b"theirs"), 1000, 1000)
    os.chown(os.path.join(ctx.src, b"theirs", b"work.txt"), 1001, 1002)


def owners(expected):
    def check(t, ctx, result):
        for rel, owner in expected.items():
            st = os.stat(os.path.join(ctx.dst, os.fsencode(rel)), follow_symlinks=False)
            t.assertEqual((st.st_uid, st.st_gid), owner, rel)

    return check


def chown_later(t, ctx, result):
    """A chown in the source reaches the mirror, without a copy."""
    owners({"theirs": (1000, 1000), "theirs/work.txt": (1001, 1002), "mine.txt": (0, 0)})(t, ctx, result)
    os.chown(os.path.join(ctx.src, b"mine.txt"), 1003, 1004)
    t.assert_lines(["", "Directory: {D}", "* mine.txt", *summary(scanned=2, updated=1)],
                   ctx.runner(None).lines[len(BANNER):], t._values(ctx))
    owners({"mine.txt": (1003, 1004)})(t, ctx, result)


def root_owned_in_source(ctx):
    """Setup, after as_nobody: one source file stays root's (readable by
    all), which the ordinary user cannot give to root."""
    os.chown(os.path.join(ctx.src, b"mine.txt"), 0, 0)


OWNERS = [
    Scenario(
        "owners kept as root: copies, new directories, a later chown",
        src=OWNED,
        dst={},
        setup=owned_by_others,
        rerun=MATCH_RERUN,
        check=chown_later,
        platforms=("native",),
    ),
    Scenario(
        "owners as an ordinary user: the run's own, and no error",
        src=OWNED,
        dst={},
        setup=steps(as_nobody, root_owned_in_source),
        rerun=MATCH_RERUN,
        check=owners({"mine.txt": (65534, 65534), "theirs/work.txt": (65534, 65534)}),
        platforms=("native",),
    ),
]

# Links under /SL: the same target text, never followed; dangling and
# absolute ones too, and a link to a directory is not entered. Linux only:
# Wine shows the host's links as what they name (a link to a file as that
# file), and makes no reparse point itself (ERROR_NOT_SUPPORTED), so the
# Windows build's links are tested only where it can make them
# (src/platform/win32/directory_test.cc).
LINKS_SRC = {
    "target.txt": "t",
    "relative": Link("target.txt"),
    "absolute": Link("/nonexistent/elsewhere"),
    "to-dir": Link("sub"),
    "sub": {"in.txt": "i"},
    "changed": Link("new-target"),
    "kind": Link("target.txt"),
    "was-link": "a file now",
}
LINKS_DST = {
    "changed": Link("old-target"),
    "stale": Link("gone"),
    "kind": "a file",
    "was-link": Link("target.txt"),
}


def untouched_links(t, ctx, result):
    t.assertEqual(os.readlink(os.path.join(ctx.dst, b"stale")), b"gone")
    t.assertFalse(os.path.lexists(os.path.join(ctx.dst, b"relative")))


LINKS = [
    Scenario(
        "symbolic links mirrored as links under /SL",
        src=LINKS_SRC,
        dst=LINKS_DST,
        args=["/SL"],
        lines=["", "Directory: {D}", "- kind", "- stale", "- was-link", "+[sub]", "+ target.txt", "+ was-link",
               "+ absolute", "  changed", "+ kind", "+ relative", "+ to-dir",
               "", "Directory: {D}sub{/}", "+ in.txt",
               *summary(scanned=2, created_dirs=1, deleted_files=3, overwritten=1, copied=7)],
        rerun=MATCH_RERUN,
        platforms=("native",),
    ),
    Scenario(
        "symbolic links left alone without /SL",
        src={"relative": Link("x"), "f.txt": "f"},
        dst={"stale": Link("gone")},
        lines=["", "Directory: {D}", "+ f.txt", *summary(scanned=1, copied=1)],
        expect_dst={"stale": Link("gone"), "f.txt": "f"},
        check=untouched_links,
        platforms=("native",),
    ),
    Scenario(
        "symbolic links of other owners kept as root under /SL",
        src={"link": Link("somewhere")},
        dst={},
        args=["/SL"],
        setup=lambda ctx: owned_by_others_link(ctx),
        rerun=MATCH_RERUN,
        check=owners({"link": (1000, 1000)}),
        platforms=("native",),
    ),
]


def owned_by_others_link(ctx):
    if os.geteuid() != 0:
        raise unittest.SkipTest("links of other owners need root")
    os.chown(os.path.join(ctx.src, b"link"), 1000, 1000, follow_symlinks=False)


# Windows refuses to delete a read-only file: the program clears the bit
# first (Wine maps it to the file's write bits).
READ_ONLY_LEFTOVER = [
    Scenario(
        "a read-only file the source lacks is deleted",
        src={"kept.txt": "k"},
        dst={"kept.txt": "k", "plain": File("read-only", mode=0o444)},
        lines=["", "Directory: {D}", "- plain", *summary(scanned=1, deleted_files=1)],
        expect_dst={"kept.txt": "k"},
        rerun=MATCH_RERUN,
    ),
]

BACKUP = NAME_CASES + PERMISSIONS + OWNERS + LINKS + READ_ONLY_LEFTOVER
