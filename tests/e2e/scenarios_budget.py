"""What a run holds: its open descriptors grow with the depth of the walk
and the listings ahead, never with the number of directories; its threads
are the ones /MT asks for; and when its display goes part way, every
action it carried out is still in the log file."""

import os
import shutil
import subprocess
import time
import unittest

from scenario import NOBODY, Scenario, program_for_nobody

BUDGET_DIRS = 5000


def wide_tree(ctx, dirs, files):
    """Setup: a source of `dirs` directories of `files` small files each,
    in groups of 50 (so the walk goes two levels down), and an empty
    destination."""
    os.mkdir(ctx.src)
    os.mkdir(ctx.dst)
    for d in range(dirs):
        path = os.path.join(ctx.src, b"g%03d" % (d // 50), b"d%05d" % d)
        os.makedirs(path)
        for f in range(files):
            with open(os.path.join(path, b"f%d.txt" % f), "wb") as out:
                out.write(b"x")


def peak_use(command, cwd):
    """Runs a command to its end, reading its open descriptors and threads
    from /proc as often as it can: (exit status, peak descriptors, peak
    threads)."""
    proc = subprocess.Popen(command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    fds = threads = 0
    fd_dir, status_file = f"/proc/{proc.pid}/fd", f"/proc/{proc.pid}/status"
    while proc.poll() is None:
        try:
            fds = max(fds, len(os.listdir(fd_dir)))
            with open(status_file) as f:
                for line in f:
                    if line.startswith("Threads:"):
                        threads = max(threads, int(line.split()[1]))
        except (FileNotFoundError, ProcessLookupError):
            break
    return proc.wait(), fds, threads


def within_budget(ctx):
    """Setup: the first mirror of the wide tree, then a rescan, threaded and
    with one thread; each within its descriptors and threads."""
    wide_tree(ctx, BUDGET_DIRS, 1)
    for workers in (4, 1):
        for run in ("first mirror", "rescan"):
            if run == "first mirror":
                subprocess.run(["rm", "-rf", ctx.dst], check=True)
                os.mkdir(ctx.dst)
            command = ctx.platform.command([ctx.arg("src"), ctx.arg("dst"), f"/MT:{workers}"])
            status, fds, threads = peak_use(command, ctx.root)
            if status != 0:
                raise AssertionError(f"/MT:{workers} {run}: exit status {status}")
            # Standard streams, the two top directories, the path and the
            # listings ahead: a few dozen, whatever the size of the tree.
            if fds >= 64 * workers:
                raise AssertionError(f"/MT:{workers} {run}: {fds} descriptors open at once")
            if threads > workers + 2:
                raise AssertionError(f"/MT:{workers} {run}: {threads} threads")
    subprocess.run(["diff", "-r", ctx.src, ctx.dst], check=True)


def logged_actions(log_path):
    """The (directory, name) of every file the log file says was copied."""
    copied, directory = set(), None
    with open(log_path, "rb") as f:
        for line in f.read().decode("utf-8").split("\r\n"):
            if line.startswith("Directory: "):
                directory = line[len("Directory: "):]
            elif line.startswith("+ "):
                copied.add((directory.rstrip("/"), line[2:]))
    return copied


def display_gone_part_way(ctx):
    """Setup: a threaded run whose display's reader leaves after a few
    hundred lines. Whatever the run had copied by then is in the log file,
    each under its directory."""
    wide_tree(ctx, 40, 60)
    read_end, write_end = os.pipe()
    command = ctx.platform.command([ctx.arg("src"), ctx.arg("dst"), "/LO:" + ctx.arg("run.log"), "/MT:4"])
    proc = subprocess.Popen(command, stdout=write_end, stderr=subprocess.DEVNULL, cwd=ctx.root)
    os.close(write_end)
    taken = 0
    while taken < 8000:
        chunk = os.read(read_end, 4096)
        if not chunk:
            break
        taken += len(chunk)
    os.close(read_end)
    if proc.wait(timeout=120) != 1:
        raise AssertionError(f"exit status {proc.returncode} after the display went")
    on_disk = set()
    for dirpath, _, files in os.walk(ctx.dst):
        for name in files:
            on_disk.add((os.fsdecode(dirpath), os.fsdecode(name)))
    logged = logged_actions(ctx.path("run.log"))
    if not on_disk or on_disk == logged and len(on_disk) == 40 * 60:
        raise AssertionError("the display's going did not cut the run short; the row shows nothing")
    missing = sorted(on_disk - logged)
    if missing:
        raise AssertionError(f"{len(missing)} of {len(on_disk)} copies are not in the log file, e.g. {missing[:3]}")


def run_limited(ctx, limits, dst, threads, as_user=()):
    """Runs the program from the source to `dst` under `limits` (prlimit's
    options) with /MT:`threads`: (exit status, display)."""
    command = ["prlimit", *limits, "--", *as_user, *ctx.platform.command([ctx.arg("src"), ctx.arg(dst), f"/MT:{threads}"])]
    env = dict(os.environ)
    if ctx.platform.sanitized and any(limit.startswith("--nproc") for limit in limits):
        # The leak check at exit runs on a thread of its own, which a limit
        # of one thread does not allow: it would fail the run after the
        # program's own end. The program's threads are what is checked here.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
    proc = subprocess.run(command, cwd=ctx.root, capture_output=True, timeout=300, env=env)
    return proc.returncode, proc.stdout.decode("utf-8", "replace")


def shortages_as_one_thread(ctx):
    """Setup: too few descriptors, and (for an ordinary user) too few
    threads: a run on eight threads uses fewer, and shows, line for line,
    what one thread shows under the same limits, without an error, first
    mirror and rescan alike."""
    if shutil.which("prlimit") is None:
        raise unittest.SkipTest("prlimit is not installed (util-linux)")
    wide_tree(ctx, 500, 20)
    cases = [(["--nofile=32:32"], ()), (["--nofile=64:64"], ())]
    # qemu-user starts a thread of its own before the program runs, which a
    # limit of one thread refuses: the emulator aborts, whatever the program
    # would do. The limits of descriptors are still tested under it.
    if os.geteuid() == 0 and not getattr(ctx.platform, "emulator", None):
        program_for_nobody(ctx)
        subprocess.run(["chown", "-R", "65534:65534", ctx.src], check=True)
        cases.append((["--nproc=1:1"], tuple(NOBODY)))
    for limits, user in cases:
        shown = {}
        for threads in (8, 1):
            shutil.rmtree(ctx.dst, ignore_errors=True)
            os.mkdir(ctx.dst)
            if user:
                os.chown(ctx.dst, 65534, 65534)
            shown[threads] = [run_limited(ctx, limits, "dst", threads, user) for _ in ("first", "rescan")]
            subprocess.run(["diff", "-r", ctx.src, ctx.dst], check=True, capture_output=True)
        for (status, display), (_, alone) in zip(shown[8], shown[1]):
            if status != 0 or "ERROR" in display or "EXCEPTION" in display:
                raise AssertionError(f"{limits}: status {status}: {display[-600:]}")
            if display != alone:
                raise AssertionError(f"{limits}: the threaded run shows other lines than /MT:1")


BUDGET = [
    Scenario(
        f"descriptors and threads within budget on {BUDGET_DIRS} directories",
        src=None,
        dst=None,
        setup=within_budget,
        expect_dst=None,
        platforms=("native",),
    ),
    Scenario(
        "too few descriptors or threads: the lines of one thread",
        src=None,
        dst=None,
        setup=shortages_as_one_thread,
        expect_dst=None,
        platforms=("native",),
    ),
    Scenario(
        "every copy carried out is logged when the display goes part way",
        src=None,
        dst=None,
        setup=display_gone_part_way,
        expect_dst=None,
        platforms=("native",),
    ),
]
