#!/usr/bin/env python3
"""Times Tidemirror against rsync, cp -a and a bare walk of the trees.

Scenarios, each on deterministic trees made by make_tree:
  first     first mirror into an empty destination
  nochange  rerun with nothing changed
  changes   rerun after 1% of the files changed, 1% added and 1% deleted
  flat      rerun on one directory of 10k, 100k and 1M files

The tools of a scenario take turns (A B C A B C ...), so that the drift of a
shared machine hits them alike. The report is a Markdown table of medians,
the ratios of Tidemirror's median to the others', and the peak memory of each
tool, preceded by the command that made it.
"""

import argparse
import math
import os
import platform
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RSYNC = ["rsync", "-a", "--delete", "--modify-window=2"]
TIME = "/usr/bin/time"  # GNU time, for CPU time and peak memory


def log(message):
    print(message, file=sys.stderr, flush=True)


def run_timed(argv):
    """Runs argv with its output thrown away.

    Returns (wall seconds, CPU seconds, peak KiB). CPU time and peak come
    from GNU time where it is installed: a child forked straight from this
    script would count the script's own memory, which it shares until exec.
    Without GNU time they are None.
    """
    with open(os.devnull, "wb") as null, tempfile.NamedTemporaryFile("r") as report:
        wrapper = [TIME, "-f", "%U %S %M", "-o", report.name] if os.path.exists(TIME) else []
        start = time.perf_counter()
        child = subprocess.run(wrapper + argv, stdout=null, stderr=subprocess.PIPE)
        seconds = time.perf_counter() - start
        if child.returncode != 0:
            sys.exit(f"run_bench: {shlex.join(argv)} failed ({child.returncode}): {child.stderr.decode(errors='replace')}")
        if not wrapper:
            return seconds, None, None
        user, system, peak = report.read().split()[-3:]
        return seconds, float(user) + float(system), int(peak)


def run(argv):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL)


def remove_tree(path):
    run(["rm", "-rf", path])  # much faster than shutil on a million files


def sync():
    os.sync()


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.rows = []  # (scenario, tool, wall s, CPU s or None, peak KiB or None)

    def path(self, *parts):
        return os.path.join(self.work, *parts)

    # ---- trees --------------------------------------------------------

    def cached_tree(self, name, mode, seed, count, base=None):
        """Makes a tree once; a marker file names what it was made from."""
        root = self.path(name)
        marker = root + ".made"
        wanted = f"{mode} {seed} {count}\n"
        if base is not None:
            wanted += "from " + open(base + ".made").read()
        if os.path.exists(marker) and open(marker).read() == wanted:
            return root
        log(f"making {name} ({mode}, seed {seed}, {count})")
        remove_tree(root)
        if base is None:
            run([self.args.make_tree, mode, root, str(seed), str(count)])
        else:
            run(["cp", "-a", base, root])
            run([self.args.make_tree, "change", root, str(seed), str(count)])
        with open(marker, "w") as f:
            f.write(wanted)
        return root

    def empty_dir(self, name):
        root = self.path(name)
        remove_tree(root)
        os.mkdir(root)
        return root

    def mirror_with_rsync(self, source, dest):
        if not os.path.isdir(dest):
            os.mkdir(dest)
        run(RSYNC + [source + "/", dest + "/"])

    # ---- tools --------------------------------------------------------

    def tool(self, name, source, dest):
        if name == "tidemirror":
            return [self.args.program, source, dest]
        if name == "rsync":
            return RSYNC + [source + "/", dest + "/"]
        if name == "cp -a":
            return ["cp", "-a", source + "/.", dest + "/"]
        if name == "bare walk":
            return [self.args.bare_walk, source, dest]
        raise ValueError(name)

    def alternate(self, scenario, tools, source, dest, runs, setup=None, warmup=0):
        """Runs the tools in turn; records median times and peak memory."""
        walls = {t: [] for t in tools}
        cpus = {t: [] for t in tools}
        peaks = {t: None for t in tools}
        for i in range(warmup + runs):
            for t in tools:
                if setup:
                    setup()
                wall, cpu, peak = run_timed(self.tool(t, source, dest))
                if i < warmup:
                    continue
                walls[t].append(wall)
                if cpu is not None:
                    cpus[t].append(cpu)
                    peaks[t] = max(peaks[t] or 0, peak)
        for t in tools:
            wall = statistics.median(walls[t])
            cpu = statistics.median(cpus[t]) if cpus[t] else None
            self.rows.append((scenario, t, wall, cpu, peaks[t]))
            log(f"  {scenario:<32} {t:<11} {wall:8.3f} s  cpu {cpu or 0:8.3f} s  {peaks[t] or 0:>8} KiB")

    # ---- scenarios ----------------------------------------------------

    def first(self, source):
        dest = self.path("dst")

        def setup():
            self.empty_dir("dst")
            sync()

        self.alternate("first mirror", ["tidemirror", "rsync", "cp -a"], source, dest, self.args.runs, setup)
        self.verify(source, dest)

    def nochange(self, source):
        dest = self.path("dst")
        self.mirror_with_rsync(source, dest)
        sync()
        self.alternate("rerun, no change", ["tidemirror", "rsync", "bare walk"], source, dest, self.args.runs,
                       warmup=1)

    def changes(self, source, changed):
        dest = self.path("dst")

        def setup():
            self.mirror_with_rsync(source, dest)
            sync()

        self.alternate("rerun, 1% changed/added/deleted", ["tidemirror", "rsync", "bare walk"], changed, dest,
                       self.args.runs, setup)
        self.verify(changed, dest)

    def flat(self, count):
        source = self.cached_tree(f"flat{count}", "flat", self.args.seed, count)
        dest = self.path(f"flat{count}-dst")
        self.mirror_with_rsync(source, dest)
        sync()
        self.alternate(f"one directory, {count:,} files", ["tidemirror", "rsync", "bare walk"], source, dest,
                       self.args.flat_runs, warmup=1)
        remove_tree(dest)
        if not self.args.keep:
            remove_tree(source)
            os.unlink(source + ".made")

    def verify(self, source, dest):
        """The mirror must hold what the source holds: names, sizes, times."""
        def listing(root):
            result = {}
            for top, dirs, files in os.walk(root):
                dirs[:] = [d for d in dirs if not d.startswith(".")]
                for name in files:
                    if name.startswith("."):
                        continue
                    st = os.lstat(os.path.join(top, name))
                    result[os.path.relpath(os.path.join(top, name), root)] = (st.st_size, st.st_mtime_ns)
                for name in dirs:
                    result[os.path.relpath(os.path.join(top, name), root) + "/"] = None
            return result

        run([self.args.program, source, dest])  # brings the tree back to the source after other tools
        a, b = listing(source), listing(dest)
        if a.keys() != b.keys():
            sys.exit(f"run_bench: {dest} differs from {source}: {sorted(a.keys() ^ b.keys())[:5]}")
        for key, value in a.items():
            if value and (value[0] != b[key][0] or abs(value[1] - b[key][1]) > 2_000_000_000):
                sys.exit(f"run_bench: {key} differs: {value} != {b[key]}")

    # ---- report -------------------------------------------------------

    def report(self, command):
        lines = [f"Made with `{command}`", "",
                 f"Machine: {os.cpu_count()} cores, Linux {platform.release()}, "
                 f"{self.args.files:,} files (seed {self.args.seed}), warm page cache, "
                 f"{self.args.runs} timed runs per tool (one directory: {self.args.flat_runs}), "
                 "output to /dev/null. Times are medians; CPU is user + system time.", "",
                 "| Scenario | Tool | Wall time | Tidemirror / tool | CPU time | Tidemirror / tool | Peak memory |",
                 "|---|---|---:|---:|---:|---:|---:|"]
        rows = {(s, t): (w, c) for s, t, w, c, _ in self.rows}
        for scenario, tool, wall, cpu, peak in self.rows:
            own_wall, own_cpu = rows[(scenario, "tidemirror")]
            mine = tool == "tidemirror"
            wall_ratio = "" if mine else f"{own_wall / wall:.2f}"
            cpu_text = "n/a" if cpu is None else f"{cpu * 1000:,.0f} ms"
            cpu_ratio = "" if mine or cpu is None or own_cpu is None or cpu == 0 else f"{own_cpu / cpu:.2f}"
            peak_text = "n/a" if peak is None else f"{peak / 1024:,.1f} MiB"
            lines.append(f"| {scenario} | {tool} | {wall * 1000:,.0f} ms | {wall_ratio} | {cpu_text} | {cpu_ratio} "
                         f"| {peak_text} |")
        flat = [(s, w) for (s, t), (w, _) in rows.items() if t == "tidemirror" and s.startswith("one directory")]
        if len(flat) > 1:
            lines += ["", "Growth in one directory (Tidemirror's wall time per n log2 n):", ""]
            for scenario, wall in flat:
                n = int(scenario.split()[2].replace(",", ""))
                lines.append(f"- {n:,} files: {wall * 1e9 / (n * math.log2(n)):.1f} ns")
        return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the tidemirror program")
    parser.add_argument("--make-tree", required=True, help="the make_tree program")
    parser.add_argument("--bare-walk", required=True, help="the bare_walk program")
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "benchdata"),
                        help="where the trees go (needs room for three copies of the tree)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--files", type=int, default=50000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--flat", default="10000,100000,1000000", help="file counts of the one-directory runs")
    parser.add_argument("--flat-runs", type=int, default=3)
    parser.add_argument("--scenarios", default="first,nochange,changes,flat")
    parser.add_argument("--keep", action="store_true", help="keep the one-directory trees for the next run")
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--smoke", action="store_true", help="tiny trees, one run each: checks the machinery")
    args = parser.parse_args()
    if args.smoke:
        args.files, args.runs, args.flat, args.flat_runs = 300, 1, "200,400", 1
    for tool in ("rsync", "cp"):
        if shutil.which(tool) is None:
            sys.exit(f"run_bench: {tool} is needed")

    command = shlex.join(["bench/run_bench.py"] + sys.argv[1:])
    bench = Bench(args)
    os.makedirs(bench.work, exist_ok=True)
    scenarios = args.scenarios.split(",")
    source = bench.cached_tree("src", "tree", args.seed, args.files)
    if "first" in scenarios:
        bench.first(source)
    if "nochange" in scenarios:
        bench.nochange(source)
    if "changes" in scenarios:
        changed = bench.cached_tree("src-changed", "change", args.seed + 1, 10, base=source)
        bench.changes(source, changed)
    if "flat" in scenarios:
        for count in (int(c) for c in args.flat.split(",") if c):
            bench.flat(count)
    table = bench.report(command)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
