"""A run that lists and copies on threads shows, line for line, what a run
that does one thing at a time shows, and leaves the same destination: on a
tree of 20,000 entries with every kind of action and faults injected by
path."""

import os
import subprocess

import tree
from scenario import Scenario, add_rules
from tree import SECOND, T0, File

DIRS, FILES = 100, 200


def stress_trees(ctx):
    """Setup: the trees, a copy of the destination for the run that does
    one thing at a time, and the faults for both runs."""
    os.mkdir(ctx.src)
    os.mkdir(ctx.dst)
    for d in range(DIRS):
        src = {f"f{i:04d}.txt": File(f"{d}/{i}", T0) for i in range(FILES)}
        src["sub"] = {"inner.txt": f"inner {d}"}
        if d % 10 == 0:
            src[f"newdir{d}"] = {"a.txt": "a", "deeper": {"b.txt": "b"}}
        dst = {}
        for i in range(FILES):
            if i % 50 == 1:
                continue  # missing: copied
            changed = i % 40 == 2
            dst[f"f{i:04d}.txt"] = File(f"old {d}/{i}" if changed else f"{d}/{i}", T0 - 10 * SECOND if changed else T0)
        dst["sub"] = {"inner.txt": f"inner {d}", "stale.txt": "s"}
        for i in range(3):
            dst[f"extra{i:04d}"] = "e"  # deleted
        if d % 7 == 0:
            dst["olddir"] = {"x": {"y.txt": "y"}, "z.txt": "z"}  # deleted whole
        if d % 13 == 0:
            dst["f0003.txt"] = {"now": "a directory"}  # the source has a file there
        name = f"d{d:03d}"
        os.mkdir(os.path.join(ctx.src, name.encode()))
        tree.build(os.path.join(ctx.src, name.encode()), src)
        os.mkdir(os.path.join(ctx.dst, name.encode()))
        tree.build(os.path.join(ctx.dst, name.encode()), dst)
    subprocess.run(["cp", "-a", ctx.dst, ctx.path("dst_seq")], check=True)
    add_rules(ctx, faults("dst"))


def faults(dst):
    return [
        ("copy_file_range", "before", "src/d013/f0042.txt", "fail", 5),  # a read error: the old copy stays
        ("readdir", "before", f"{dst}/d027", "fail", 5),  # a listing that fails
        ("unlink", "before", f"{dst}/d050/extra0001", "fail", 13),  # an undeletable file
        ("mkdir", "before", f"{dst}/d070/newdir70", "fail", 13),  # a directory that cannot be made
        ("fstatat", "before", "src/d088/f0100.txt", "fail", 5),  # a source entry that cannot be examined
    ]


def same_as_one_at_a_time(t, ctx, parallel):
    add_rules(ctx, faults("dst_seq"))
    sequential = ctx.runner(ctx.fault_env(), ["{src}", "{root}dst_seq", "/MT:1"])
    ctx.assert_faults_fired()
    seq_dst = os.fsdecode(ctx.path("dst_seq"))
    shown = [line.replace(seq_dst, os.fsdecode(ctx.dst)) for line in sequential.lines]
    t.assertGreater(len(parallel.lines), 1500)
    t.assertEqual(parallel.lines, shown)
    t.assertEqual(tree.differences(tree.snapshot(ctx.path("dst_seq")), tree.snapshot(ctx.dst)), [])


PARALLEL = [
    Scenario(
        "threads show what one thing at a time shows, on 20000 entries with faults",
        src=None,
        dst=None,
        setup=stress_trees,
        expect_dst=None,
        check=same_as_one_at_a_time,
        platforms=("native",),
    ),
]
