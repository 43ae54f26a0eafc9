#!/usr/bin/env python3
"""Measures a watching run (/MON) against its goals, on a source of many
files in temporary trees: how long a single change takes to reach the
mirror, the processor time the run uses while nothing changes, its memory,
and how long a burst of new and edited files takes to end equal.

  monitor_goals.py --program build/release/tidemirror --files 20000
  monitor_goals.py --program build/release/tidemirror --files 200000 --idle-only
"""

import argparse
import os
import random
import shutil
import subprocess
import tempfile
import time

PER_DIR = 100
TICKS = os.sysconf("SC_CLK_TCK")


def make_tree(root, files):
    for d in range((files + PER_DIR - 1) // PER_DIR):
        path = os.path.join(root, f"d{d // 100:03}", f"d{d:05}")
        os.makedirs(path, exist_ok=True)
        for f in range(min(PER_DIR, files - d * PER_DIR)):
            with open(os.path.join(path, f"f{f:03}.txt"), "w") as out:
                out.write("x")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def rss_mib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0.0


def wait_for(predicate, deadline=600):
    start = time.monotonic()
    while not predicate():
        if time.monotonic() - start > deadline:
            raise TimeoutError
        time.sleep(0.01)
    return time.monotonic() - start


def output_has(path, text):
    with open(path, "rb") as f:
        return text in f.read()


def same_file(a, b):
    try:
        sa, sb = os.stat(a), os.stat(b)
    except FileNotFoundError:
        return False
    return sa.st_size == sb.st_size and sa.st_mtime_ns == sb.st_mtime_ns


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--idle-only", action="store_true")
    opts = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tm-monitor-")
    src, dst = os.path.join(root, "src"), os.path.join(root, "dst")
    os.mkdir(src)
    os.mkdir(dst)
    out = os.path.join(root, "out.txt")
    try:
        make_tree(src, opts.files)
        print(f"load: {os.getloadavg()}")
        with open(out, "wb") as display:
            proc = subprocess.Popen([os.path.abspath(opts.program), src, dst, "/MON"], stdout=display)
        try:
            first = wait_for(lambda: output_has(out, b"Watching for changes"))
            print(f"{opts.files} files: first pass and watch set up in {first:.1f} s")
            time.sleep(1)
            before = cpu_seconds(proc.pid)
            time.sleep(3)
            print(f"idle: {cpu_seconds(proc.pid) - before:.3f} s of processor time in 3 s, "
                  f"resident memory {rss_mib(proc.pid):.1f} MiB")
            if opts.idle_only:
                return
            dirs = sorted(os.path.relpath(p, src) for p, _, files in os.walk(src) if files)
            rng = random.Random(1)
            latencies = []
            for i in range(10):
                rel = os.path.join(rng.choice(dirs), f"new{i}.txt")
                with open(os.path.join(src, rel), "w") as f:
                    f.write("new")
                latencies.append(wait_for(lambda: same_file(os.path.join(src, rel), os.path.join(dst, rel))))
                edited = os.path.join(rng.choice(dirs), "f000.txt")
                with open(os.path.join(src, edited), "w") as f:
                    f.write(f"edited {i}")
                latencies.append(wait_for(lambda: same_file(os.path.join(src, edited), os.path.join(dst, edited))))
                time.sleep(0.3)
            print(f"single changes: {len(latencies)} reached the mirror in {min(latencies):.2f} to "
                  f"{max(latencies):.2f} s (median {sorted(latencies)[len(latencies) // 2]:.2f} s)")
            burst_dir = os.path.join(src, "burst")
            os.mkdir(burst_dir)
            start = time.monotonic()
            for i in range(5000):
                with open(os.path.join(burst_dir, f"b{i:05}.txt"), "w") as f:
                    f.write("b")
            edits = [os.path.join(d, f"f{n:03}.txt") for d in dirs[:30] for n in range(PER_DIR)][:3000]
            for rel in edits:
                with open(os.path.join(src, rel), "w") as f:
                    f.write("burst edit")
            made = time.monotonic() - start
            last = [os.path.join("burst", "b04999.txt")] + edits
            wait_for(lambda: all(same_file(os.path.join(src, r), os.path.join(dst, r)) for r in last))
            print(f"burst: 5000 new and 3000 edited files made in {made:.1f} s, equal "
                  f"{time.monotonic() - start:.1f} s after the first")
            diff = subprocess.run(["diff", "-r", src, dst], capture_output=True)
            print("trees equal" if diff.returncode == 0 else f"trees differ: {diff.stdout[:300]!r}")
        finally:
            proc.terminate()
            proc.wait()
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
