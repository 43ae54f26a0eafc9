#!/usr/bin/env python3
"""Times Tidemirror against rsync, rclone, cp -a and a bare walk of the trees.

Scenarios, each on deterministic trees made by make_tree (--scenarios):
  first         first mirror of the tree (--files) into an empty destination
  nochange      rerun with nothing changed
  changes       rerun after 1% of the files changed, 1% added and 1% deleted
  cold          rerun with nothing changed, page cache dropped before each run
  cold-changes  rerun after 1% changes, page cache dropped before each run
  big           on the big tree (--big-files): rerun with nothing changed,
                warm and cold, and rerun after 1% changes
  big-first     first mirror of the big tree, one run of each tool (not in
                the default: it writes the whole big tree four times)
  flat          rerun on one directory of 10k, 100k and 1M files (--flat)
  network       onto an SFTP mount (sshfs) of an sshd on 127.0.0.1 reached
                through a proxy that holds every packet --network-delay ms
                each way, against rsync over ssh through the same proxy: a
                tree of --network-files small files, first mirror, rerun
                with nothing changed and after 1% changes (needs root, for
                a mount namespace of the benchmark's own and FUSE)

Tidemirror runs with its default threads, and with one thread (/MT:1) in the
reruns of trees. The peers are `rsync -a --delete --modify-window=2`,
`rclone sync --modify-window 2s` (where rclone is installed), `cp -a` (first
mirror) and bare_walk, which only lists both trees on one thread: the floor
of a rerun that finds nothing to do.

Where the page cache cannot be dropped (not root, or a container that forbids
it) the cold scenarios are skipped, and where rclone is not installed its rows
are left out; the report says so in a line each.

The tools of a scenario take turns, each round beginning one tool later (A B
C, B C A, C A B ...), so that the drift of a shared machine hits them alike
and no tool always runs after the same one. The report is a Markdown table of medians,
the ratios of Tidemirror's median to the others', the peak memory of each
tool, the growth in one directory and the goals met or not, preceded by the
command that made it.
"""

import argparse
import dataclasses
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

import network as net

RSYNC = ["rsync", "-a", "--delete", "--modify-window=2"]
# rclone compares size and last-write time by default, as the others do.
RCLONE = ["rclone", "sync", "--modify-window", "2s"]
TIME = "/usr/bin/time"  # GNU time, for CPU time and peak memory
DROP_CACHES = "/proc/sys/vm/drop_caches"

DEFAULT_SCENARIOS = "first,nochange,changes,cold,cold-changes,big,flat,network"
ALL_SCENARIOS = DEFAULT_SCENARIOS + ",big-first"

# Who runs in which scenario. rclone is left out where it is not installed.
FIRST_TOOLS = ["tidemirror", "rsync", "rclone", "cp -a"]
RERUN_TOOLS = ["tidemirror", "tidemirror /MT:1", "rsync", "rclone", "bare walk"]
FLAT_TOOLS = ["tidemirror", "rsync", "rclone", "bare walk"]
NETWORK_TOOLS = ["tidemirror", "rsync over ssh"]

# Single runs on a shared machine move by 10 to 20%: a time per n log2 n
# that grows by less than this over the sizes is taken as n log n.
GROWTH_SLACK = 1.25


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


def drop_caches():
    """Empties the page cache, dentries and inodes, so the next run reads the
    disk. The sync first: dirty pages cannot be dropped."""
    os.sync()
    with open(DROP_CACHES, "w") as f:
        f.write("3\n")


def cold_cache_refusal():
    """Why the page cache cannot be dropped here, or None where it can.

    Trying is the only sure test: a container may mount /proc/sys read-only
    or forbid the write to root. The try is a real drop, which does no harm.
    """
    try:
        drop_caches()
    except OSError as e:
        return f"{DROP_CACHES} cannot be written here ({e.strerror})"
    return None


@dataclasses.dataclass(frozen=True)
class Scenario:
    kind: str  # "first", "nochange", "changes" or "flat"
    files: int
    cold: bool = False
    network: str = ""  # where the destination is, when it is across a network

    @property
    def label(self):
        if self.kind == "flat":
            return f"one directory, {self.files:,} files"
        what = {"first": "first mirror", "nochange": "rerun, no change",
                "changes": "rerun, 1% changed/added/deleted"}[self.kind]
        cache = ", cold cache" if self.cold else ""
        where = f", {self.network}" if self.network else ""
        return f"{what}{cache} ({self.files:,} files{where})"


@dataclasses.dataclass
class Result:
    wall: float  # seconds, median
    cpu: float  # seconds, median; None without GNU time
    peak: int  # KiB, the largest of the runs; None without GNU time


class TreeSet:
    """A tree made from the seed, its copy with 1% changes (made when first
    asked for) and the destination they are mirrored to. The sources are
    kept for the next run: the big one takes minutes to make."""

    def __init__(self, bench, prefix, files):
        self.bench = bench
        self.prefix = prefix
        self.files = files
        self.dest = bench.path(prefix + "dst")
        self._source = self._changed = None

    @property
    def source(self):
        if self._source is None:
            self._source = self.bench.cached_tree(self.prefix + "src", "tree", self.bench.args.seed, self.files)
        return self._source

    @property
    def changed(self):
        if self._changed is None:
            self._changed = self.bench.cached_tree(self.prefix + "src-changed", "change", self.bench.args.seed + 1,
                                                   10, base=self.source)
        return self._changed


class Bench:
    def __init__(self, args):
        self.args = args
        self.work = os.path.abspath(args.work)
        self.results = {}  # (Scenario, tool) -> Result, in the order measured
        self.notes = []  # one line each: what was left out and why
        self.have_rclone = shutil.which("rclone") is not None
        if not self.have_rclone:
            self.notes.append("rclone is not installed: its rows are left out.")
        self.cold_refusal = None
        self.network = None  # the network of the network scenarios, while they run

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

    def empty_dir(self, path):
        remove_tree(path)
        os.mkdir(path)

    def mirror_with_rsync(self, source, dest):
        if not os.path.isdir(dest):
            os.mkdir(dest)
        run(RSYNC + [source + "/", dest + "/"])

    def warm(self, *roots):
        """Brings the trees' directories and entries into the cache, as a
        first round of every tool would, at a fraction of its time."""
        run([self.args.bare_walk, *roots])

    def warm_contents(self, root):
        """Brings the files' contents into the cache too, so that the first
        tool of a first mirror reads no more from the disk than the others."""
        run(["find", root, "-type", "f", "-exec", "cat", "{}", "+"])

    # ---- tools --------------------------------------------------------

    def tool(self, name, source, dest):
        if name == "rsync over ssh":
            return self.network.rsync_command(RSYNC, source, dest)
        if name == "tidemirror":
            return [self.args.program, source, dest]
        if name == "tidemirror /MT:1":
            return [self.args.program, source, dest, "/MT:1"]
        if name == "tidemirror baseline":
            return [self.args.baseline, source, dest]
        if name == "rsync":
            return RSYNC + [source + "/", dest + "/"]
        if name == "rclone":
            return RCLONE + [source, dest]
        if name == "cp -a":
            return ["cp", "-a", source + "/.", dest + "/"]
        if name == "bare walk":
            return [self.args.bare_walk, source, dest]
        raise ValueError(name)

    def present(self, tools):
        tools = [t for t in tools if t != "rclone" or self.have_rclone]
        if self.args.baseline and tools[0] == "tidemirror":
            tools.insert(1, "tidemirror baseline")  # just after the program it is compared with
        return tools

    def alternate(self, scenario, tools, source, dest, runs, setup=None):
        """Runs the tools in turn, setup before each run; records the median
        times and the peak memory. A `dest` that is a function gives the
        destination of a tool's run, made by its setup."""
        tools = self.present(tools)
        walls = {t: [] for t in tools}
        cpus = {t: [] for t in tools}
        peaks = {t: None for t in tools}
        # Each round begins one tool later than the one before, so that no
        # tool always runs right after the same one: after a rerun with
        # changes, the setup that undoes them leaves the next tool's caches
        # warmer than a setup with nothing to undo.
        for round_ in range(runs):
            for t in tools[round_ % len(tools):] + tools[:round_ % len(tools)]:
                if setup:
                    setup() if not callable(dest) else setup(t)
                wall, cpu, peak = run_timed(self.tool(t, source, dest(t) if callable(dest) else dest))
                walls[t].append(wall)
                if cpu is not None:
                    cpus[t].append(cpu)
                    peaks[t] = max(peaks[t] or 0, peak)
        for t in tools:
            result = Result(statistics.median(walls[t]), statistics.median(cpus[t]) if cpus[t] else None, peaks[t])
            self.results[(scenario, t)] = result
            log(f"  {scenario.label:<50} {t:<16} {result.wall:8.3f} s  cpu {result.cpu or 0:8.3f} s  "
                f"{result.peak or 0:>8} KiB")

    # ---- scenarios ----------------------------------------------------

    def first(self, trees, runs):
        source = trees.source

        def setup():
            self.empty_dir(trees.dest)
            sync()  # the last tool's writes are flushed now, not in the next tool's run

        self.warm_contents(source)
        self.alternate(Scenario("first", trees.files), FIRST_TOOLS, source, trees.dest, runs, setup)
        self.verify(source, trees.dest)

    def nochange(self, trees, runs, cold=False):
        if cold and self.cold_refusal:
            return
        self.mirror_with_rsync(trees.source, trees.dest)
        sync()
        if not cold:
            self.warm(trees.source, trees.dest)
        self.alternate(Scenario("nochange", trees.files, cold), RERUN_TOOLS, trees.source, trees.dest, runs,
                       drop_caches if cold else None)

    def changes(self, trees, runs, cold=False):
        if cold and self.cold_refusal:
            return
        source, changed = trees.source, trees.changed

        def setup():
            self.mirror_with_rsync(source, trees.dest)  # undoes the last tool's run
            if cold:
                drop_caches()
            else:
                sync()

        if not cold:
            self.warm(changed)  # the destination is warmed by each setup
        self.alternate(Scenario("changes", trees.files, cold), RERUN_TOOLS, changed, trees.dest, runs, setup)
        self.verify(changed, trees.dest)

    def flat(self, count):
        source = self.cached_tree(f"flat{count}", "flat", self.args.seed, count)
        dest = self.path(f"flat{count}-dst")
        self.mirror_with_rsync(source, dest)
        sync()
        self.warm(source, dest)
        self.alternate(Scenario("flat", count), FLAT_TOOLS, source, dest, self.args.flat_runs)
        remove_tree(dest)
        if not self.args.keep:
            remove_tree(source)
            os.unlink(source + ".made")

    def network_scenarios(self):
        """First mirror, rerun with nothing changed and after 1% changes,
        onto the SFTP mount and with rsync over ssh. Each timed run gets a
        destination of its own, made on the server's side before it (so
        that sshfs has cached nothing of it), from the state the scenario
        starts from."""
        args = self.args
        refusal = net.refusal()
        if refusal:
            self.notes.append(f"Network scenarios skipped: {refusal}.")
            return
        where = f"SFTP {args.network_delay:g} ms each way"
        source = self.path("net-src")
        changed = self.path("net-src-changed")
        net.make_small_tree(source, args.network_files, args.seed)
        remove_tree(changed)
        run(["cp", "-a", source, changed])
        net.change_small_tree(changed, args.seed + 1)
        try:
            network = net.Network(self.path("net"), args.network_delay).__enter__()
        except net.Refused as e:
            self.notes.append(f"Network scenarios skipped: {e}.")
            return
        try:
            self.network = network
            runs = args.network_runs
            starts = {"first": None, "nochange": source, "changes": source}
            for kind, start in starts.items():
                made = {}

                def setup(tool, start=start, made=made):
                    made[tool] = network.fresh_destination(tool, start)

                self.alternate(Scenario(kind, args.network_files, network=where), NETWORK_TOOLS,
                               changed if kind == "changes" else source, lambda tool: made[tool], runs, setup)
                for tool in NETWORK_TOOLS:
                    want = changed if kind == "changes" else source
                    self.verify_listing(want, network.on_server(made[tool]))
        finally:
            self.network = None
            network.__exit__(None, None, None)

    def verify(self, source, dest):
        """The mirror must hold what the source holds: names, sizes, times."""
        run([self.args.program, source, dest])  # brings the tree back to the source after other tools
        self.verify_listing(source, dest)

    def verify_listing(self, source, dest):
        """The mirror holds what the source holds: names, sizes, times."""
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

        a, b = listing(source), listing(dest)
        if a.keys() != b.keys():
            sys.exit(f"run_bench: {dest} differs from {source}: {sorted(a.keys() ^ b.keys())[:5]}")
        for key, value in a.items():
            if value and (value[0] != b[key][0] or abs(value[1] - b[key][1]) > 2_000_000_000):
                sys.exit(f"run_bench: {key} differs: {value} != {b[key]}")

    # ---- report -------------------------------------------------------

    def report(self, command, seconds):
        args = self.args
        lines = [f"Made with `{command}`", "",
                 f"Machine: {os.cpu_count()} cores, Linux {platform.release()}; seed {args.seed}; "
                 f"{self.runs_text()}; warm page cache unless marked cold, where it is dropped before every run; "
                 "output to /dev/null. Times are medians; CPU is user + system time; the ratios are Tidemirror's "
                 f"(default threads) over the row's. The run took {seconds / 60:.1f} min.", ""]
        lines += self.notes + ([""] if self.notes else [])
        lines += ["| Scenario | Tool | Wall time | Tidemirror / tool | CPU time | Tidemirror / tool | Peak memory |",
                  "|---|---|---:|---:|---:|---:|---:|"]
        for (scenario, tool), r in self.results.items():
            own = self.results[(scenario, "tidemirror")]
            mine = tool == "tidemirror"
            wall_ratio = "" if mine else f"{own.wall / r.wall:.2f}"
            cpu_text = "n/a" if r.cpu is None else f"{r.cpu * 1000:,.0f} ms"
            cpu_ratio = "" if mine or not r.cpu or own.cpu is None else f"{own.cpu / r.cpu:.2f}"
            peak_text = "n/a" if r.peak is None else f"{r.peak / 1024:,.1f} MiB"
            lines.append(f"| {scenario.label} | {tool} | {r.wall * 1000:,.0f} ms | {wall_ratio} | {cpu_text} "
                         f"| {cpu_ratio} | {peak_text} |")
        growth = self.growth()
        if len(growth) > 1:
            lines += ["", "Growth in one directory (Tidemirror's wall time per n log2 n):", ""]
            lines += [f"- {n:,} files: {ns:.1f} ns" for n, ns in growth]
        lines += ["", "Goals:", "", "| Goal | Measured | |", "|---|---|---|"]
        lines += [f"| {goal} | {measured} | {verdict} |" for goal, measured, verdict in self.goals()]
        return "\n".join(lines) + "\n"

    def runs_text(self):
        """How many timed runs each tool had, for the trees this run made."""
        args = self.args
        measured = {s for s, _ in self.results}
        parts = []
        for files, runs in ((args.files, args.runs), (args.big_files, args.big_runs)):
            if any(s.kind != "flat" and not s.network and s.files == files for s in measured):
                parts.append(f"{runs} on the tree of {files:,} files")
        if Scenario("first", args.big_files) in measured and args.big_runs != 1:
            parts[-1] += " (its first mirror: 1)"
        if any(s.kind == "flat" for s in measured):
            parts.append(f"{args.flat_runs} in one directory")
        if any(s.network for s in measured):
            parts.append(f"{args.network_runs} across the network")
        return "timed runs of each tool: " + ", ".join(parts)

    def growth(self):
        """(n, Tidemirror's nanoseconds per n log2 n) of each one-directory run."""
        return [(s.files, r.wall * 1e9 / (s.files * math.log2(s.files)))
                for (s, t), r in self.results.items() if s.kind == "flat" and t == "tidemirror"]

    def ratio(self, scenario, tool, limit, base=None):
        """Tidemirror's median over the tool's in the scenario (or over
        Tidemirror's own in `base`), as (text, verdict)."""
        mine = self.results.get((scenario, "tidemirror"))
        theirs = self.results.get((base or scenario, tool))
        if mine is None or theirs is None:
            return "not measured", ""
        text = f"{mine.wall / theirs.wall:.2f}"
        if mine.cpu and theirs.cpu:
            text += f" (CPU {mine.cpu / theirs.cpu:.2f})"
        return text, "met" if mine.wall <= limit * theirs.wall else "not met"

    def goals(self):
        """(goal, measured, verdict) of each goal, on the trees this run made."""
        rows = []
        measured = [s for s, t in self.results if t == "tidemirror"]
        for nochange in (s for s in measured if s.kind == "nochange" and not s.network):
            rows.append((f"{nochange.label}: at most 0.7 x the bare walk (one thread)",
                         *self.ratio(nochange, "bare walk", 0.7)))
        for changes in (s for s in measured if s.kind == "changes" and not s.network):
            nochange = Scenario("nochange", changes.files, changes.cold)
            rows.append((f"{changes.label}: at most 0.5 x rsync", *self.ratio(changes, "rsync", 0.5)))
            rows.append((f"{changes.label}: at most 1.3 x its own rerun with no change",
                         *self.ratio(changes, "tidemirror", 1.3, base=nochange)))
        for first in (s for s in measured if s.kind == "first" and not s.network):
            rows.append((f"{first.label}: at most 0.3 x `cp -a`", *self.ratio(first, "cp -a", 0.3)))
        for scenario in (s for s in measured if s.network):
            limit = 1.0 if scenario.kind == "first" else 0.5
            rows.append((f"{scenario.label}: at most {limit:g} x rsync over ssh",
                         *self.ratio(scenario, "rsync over ssh", limit)))
        rows += self.million_goals()
        rows.append(self.growth_goal())
        return rows

    def million_goals(self):
        million = Scenario("flat", 1_000_000)
        mine = self.results.get((million, "tidemirror"))
        if mine is None:
            return [("one directory of 1,000,000 files", "not measured", "")]
        peak = ("n/a", "") if mine.peak is None else (
            f"{mine.peak / 1024:,.1f} MiB", "met" if mine.peak <= 150 * 1024 else "not met")
        return [("one directory of 1,000,000 files: peak memory at most 150 MiB", *peak),
                ("one directory of 1,000,000 files: at most 0.6 x rsync", *self.ratio(million, "rsync", 0.6))]

    def growth_goal(self):
        growth = self.growth()
        goal = "one directory: growth n log n at most"
        if len(growth) < 2:
            return goal, "not measured", ""
        figures = ", ".join(f"{ns:.0f}" for _, ns in growth) + " ns per n log2 n for " + \
            ", ".join(f"{n:,}" for n, _ in growth)
        verdict = "met" if max(ns for _, ns in growth) <= GROWTH_SLACK * growth[0][1] else "not met"
        return goal + f" (within {GROWTH_SLACK - 1:.0%} of the smallest n)", figures, verdict


def run_scenarios(bench, scenarios):
    """The scenarios asked for, in a fixed order: each tree set is made once
    and its destination mirrored once for all of its scenarios."""
    args = bench.args
    begin = time.monotonic()
    if any(s in scenarios for s in ("cold", "cold-changes", "big")):
        bench.cold_refusal = cold_cache_refusal()
        if bench.cold_refusal:
            bench.notes.append(f"Cold-cache scenarios skipped: {bench.cold_refusal}.")
    steps = []
    main = TreeSet(bench, "", args.files)
    steps += [("first", lambda: bench.first(main, args.runs)),
              ("nochange", lambda: bench.nochange(main, args.runs)),
              ("changes", lambda: bench.changes(main, args.runs)),
              ("cold", lambda: bench.nochange(main, args.runs, cold=True)),
              ("cold-changes", lambda: bench.changes(main, args.runs, cold=True))]
    if args.big_files:
        big = TreeSet(bench, "big-", args.big_files)
        steps += [("big-first", lambda: bench.first(big, 1)),
                  ("big", lambda: bench.nochange(big, args.big_runs)),
                  ("big", lambda: bench.nochange(big, args.big_runs, cold=True)),
                  ("big", lambda: bench.changes(big, args.big_runs))]
    for count in (int(c) for c in args.flat.split(",") if c):
        steps.append(("flat", lambda count=count: bench.flat(count)))
    steps.append(("network", bench.network_scenarios))
    for name, step in steps:
        if name in scenarios:
            start = time.monotonic()
            step()
            now = time.monotonic()
            log(f"({name}: {now - start:.0f} s; {(now - begin) / 60:.1f} min in all)")


def parse_args():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", required=True, help="the tidemirror program")
    parser.add_argument("--baseline", help="another tidemirror program (an earlier build) that takes its turns "
                                           "beside the program, with its default threads")
    parser.add_argument("--make-tree", required=True, help="the make_tree program")
    parser.add_argument("--bare-walk", required=True, help="the bare_walk program")
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "benchdata"),
                        help="where the trees go (about 26 GB with the defaults); the trees are kept for the "
                             "next run, the one-directory trees only with --keep")
    parser.add_argument("--seed", type=int, default=1, help="seed of the trees (default 1)")
    parser.add_argument("--files", type=int, default=50000, help="files of the tree (default 50000)")
    parser.add_argument("--runs", type=int, default=5, help="timed runs of each tool on that tree (default 5)")
    parser.add_argument("--big-files", type=int, default=200000,
                        help="files of the big tree (default 200000; 0 leaves it out)")
    parser.add_argument("--big-runs", type=int, default=3,
                        help="timed runs of each tool on the big tree (default 3)")
    parser.add_argument("--flat", default="10000,100000,1000000",
                        help="file counts of the one-directory runs (default 10000,100000,1000000)")
    parser.add_argument("--flat-runs", type=int, default=3,
                        help="timed runs of each tool in one directory (default 3)")
    parser.add_argument("--network-files", type=int, default=800,
                        help="files of the tree mirrored across the network (default 800)")
    parser.add_argument("--network-delay", type=float, default=2.0,
                        help="the network's delay each way, in milliseconds (default 2)")
    parser.add_argument("--network-runs", type=int, default=3,
                        help="timed runs of each tool across the network (default 3)")
    parser.add_argument("--scenarios", help=f"which scenarios, comma-separated (default {DEFAULT_SCENARIOS}; "
                                            f"with --smoke all of them)")
    parser.add_argument("--keep", action="store_true", help="keep the one-directory trees for the next run")
    parser.add_argument("--out", help="also write the report to this file")
    parser.add_argument("--smoke", action="store_true",
                        help="tiny trees, one run each, every scenario: checks the machinery, times nothing")
    args = parser.parse_args()
    if args.smoke:
        args.files, args.big_files, args.flat, args.network_files = 300, 600, "200,400", 40
        args.runs = args.big_runs = args.flat_runs = args.network_runs = 1
    if args.big_files == args.files:
        parser.error("--big-files must differ from --files: their rows would be one")
    if args.scenarios is None:
        args.scenarios = ALL_SCENARIOS if args.smoke else DEFAULT_SCENARIOS
    unknown = set(args.scenarios.split(",")) - set(ALL_SCENARIOS.split(","))
    if unknown:
        parser.error(f"unknown scenarios: {', '.join(sorted(unknown))}")
    return args


def main():
    args = parse_args()
    for tool in ("rsync", "cp"):
        if shutil.which(tool) is None:
            sys.exit(f"run_bench: {tool} is needed")

    start = time.monotonic()
    command = shlex.join(["bench/run_bench.py"] + sys.argv[1:])
    bench = Bench(args)
    os.makedirs(bench.work, exist_ok=True)
    run_scenarios(bench, args.scenarios.split(","))
    table = bench.report(command, time.monotonic() - start)
    print(table)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table)


if __name__ == "__main__":
    main()
