#!/usr/bin/env python3
"""Runs the scenario table against the real program on real temporary trees.

  run_e2e.py --program build/release/tidemirror --platform native
  run_e2e.py --program build/win64/tidemirror.exe --platform wine \
      --wine-run scripts/wine-run --wine-prefix build/win64/wineprefix
  run_e2e.py --program build/linux-arm64/tidemirror --platform native \
      --emulator scripts/qemu-arm64-run
"""

import argparse
import atexit
import copy as copy_module
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import mounts  # noqa: E402
import row_process  # noqa: E402
import scenarios  # noqa: E402
import tree  # noqa: E402
from scenario import BANNER, MATCH_RERUN, SAME, Context, Result, expand, expected_status, matches, summary  # noqa: E402

RUN_TIMEOUT = 300


class Native:
    name = "native"
    sep = "/"
    line_end = b"\n"

    def __init__(self, program, emulator=None):
        self.program = program
        # A starter that runs a program of another processor (qemu-user).
        self.emulator = [emulator] if emulator else []
        with open(program, "rb") as f:
            # Sanitizers multiply the memory a run takes.
            program = f.read()
            self.sanitized = b"__asan_init" in program or b"__tsan_init" in program

    def arg(self, path: bytes) -> str:
        return os.fsdecode(path)

    def command(self, args):
        return self.emulator + [self.program] + args

    def copied_to(self, folder: bytes):
        """The same platform with the program and its emulator's starter
        copied into `folder`, for a user who cannot reach the build tree
        (a clone in /root, which only root may enter)."""
        os.makedirs(folder, exist_ok=True)
        copy = copy_module.copy(self)

        def place(path):
            target = os.path.join(os.fsdecode(folder), os.path.basename(path))
            shutil.copy2(path, target)
            os.chmod(target, 0o755)
            return target

        copy.program = place(self.program)
        copy.emulator = [place(e) for e in self.emulator]
        return copy

    def preload(self, library):
        """The environment that preloads `library` into the program alone:
        under an emulator, LD_PRELOAD would reach the emulator itself."""
        if self.emulator:
            return {"QEMU_SET_ENV": f"LD_PRELOAD={library}"}
        return {"LD_PRELOAD": library}

    def decode(self, data: bytes) -> str:
        return data.decode("utf-8", "surrogateescape")

    def encode_expected(self, text: str) -> str:
        return text


class Wine:
    name = "wine"
    sep = "\\"
    line_end = b"\r\n"

    sanitized = False

    def __init__(self, program, wine_run, prefix):
        self.program, self.wine_run, self.prefix = program, os.path.abspath(wine_run), os.path.abspath(prefix)

    def start(self):
        """Creates the prefix and keeps one Wine server up for all runs; a
        server started afresh for each run costs seconds."""
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(self.command(["/?"]), timeout=RUN_TIMEOUT, **quiet)
        env = dict(os.environ, WINEPREFIX=self.prefix)
        server = "/usr/lib/wine/wineserver64"
        subprocess.run([server, "-p"], env=env, **quiet)
        atexit.register(lambda: subprocess.run([server, "-k"], env=env, **quiet))

    def arg(self, path: bytes) -> str:
        return "Z:" + os.fsdecode(path).replace("/", "\\")

    def command(self, args):
        return [self.wine_run, self.prefix, self.program] + args

    # Redirected output has no console: the ANSI code page applies.
    def decode(self, data: bytes) -> str:
        return data.decode("cp1252", "replace")

    def encode_expected(self, text: str) -> str:
        return text.encode("cp1252", "replace").decode("cp1252")


PEAK_RSS = []  # the starter that measures a program's peak memory, where built


def execute(command, cwd, env, measure=False):
    """Runs a command to its end: (exit status, stdout, stderr, peak RSS in
    KiB, or 0 unless measured). The status is negative for a signal, as in
    subprocess."""
    peak_file = None
    if measure and PEAK_RSS:
        fd, peak_file = tempfile.mkstemp(prefix="tm-peak-")
        os.close(fd)
        command = PEAK_RSS + [peak_file] + command
    try:
        # Output goes to files, not pipes: helper processes that outlive the
        # program (Wine's) would otherwise hold a pipe open.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.run(command, stdout=out, stderr=err, cwd=cwd, env=env, timeout=RUN_TIMEOUT)
            out.seek(0)
            err.seek(0)
            peak = 0
            if peak_file:
                with open(peak_file) as f:
                    peak = int(f.read())
            return proc.returncode, out.read(), err.read(), peak
    finally:
        if peak_file:
            os.remove(peak_file)


def in_namespace(commands):
    """The prefix that runs a program in a private mount namespace after
    `commands` (as root), or None where no such namespace can be made."""
    if os.geteuid() != 0 or subprocess.run(["unshare", "-m", "true"], capture_output=True).returncode != 0:
        return None
    return ["unshare", "-m", "--propagation", "private", "sh", "-c", commands + ' && exec "$0" "$@"']


WINE_CLIENT_FAILURE = b"wine client error"


def never_began(platform, returncode, out, err) -> bool:
    """Whether a Wine run ended before the program could act: its client
    lost the server, or it wrote nothing at all to either stream and ended
    with 1. The program writes its banner or its refusal before anything
    else, and a run whose display cannot be written says so on standard
    error; into the harness's files both can always be written. So nothing
    at all means the process never had working output handles, and the
    program never began."""
    if platform.name != "wine" or out:
        return False
    return WINE_CLIENT_FAILURE in err or (returncode == 1 and not err)


def run_program(platform, args, cwd, env=None, complete=True, measure=False, prefix=()) -> Result:
    """Runs the program; `complete` is false for a run that may be killed."""
    returncode, out, err, peak = execute(list(prefix) + platform.command(args), cwd, env, measure)
    if never_began(platform, returncode, out, err):
        # Run again, once; anything the program itself does still counts.
        free = shutil.disk_usage(tempfile.gettempdir()).free
        print(f"note: a Wine run ended with {returncode} before the program began "
              f"({err[:200]!r}, {free} bytes free for its output); run again", file=sys.stderr)
        returncode, out, err, peak = execute(list(prefix) + platform.command(args), cwd, env, measure)
    stderr = err.decode("utf-8", "replace")
    if not complete:
        lines = platform.decode(out).split(platform.decode(platform.line_end))
        if lines[-1] == "":
            lines.pop()  # after the last line end
        return Result(returncode, lines, stderr, peak)
    if out and not out.endswith(platform.line_end):
        raise AssertionError(f"output does not end with a line end: {out[-80:]!r}")
    if platform.line_end == b"\n" and b"\r" in out:
        raise AssertionError("CR in the display output of a POSIX build")
    if platform.line_end == b"\r\n" and out.replace(b"\r\n", b"").count(b"\n"):
        raise AssertionError("a line on the Windows display does not end in CR LF")
    text = platform.decode(out)
    lines = text.split(platform.decode(platform.line_end))[:-1] if text else []
    return Result(returncode, lines, stderr, peak)


class ScenarioTest(unittest.TestCase):
    platform = None  # set by main()
    fault_shim = None  # the fault-injection library, where built
    threads = None  # a /MT switch added to every run that has its two directories
    maxDiff = None

    def run_scenario(self, sc):
        if self.platform.name not in sc.platforms:
            self.skipTest(f"does not apply to the {self.platform.name} build")
        root = os.fsencode(tempfile.mkdtemp(prefix="tm-e2e-"))
        try:
            outcome = row_process.run(lambda: self._run_row(root, sc))
        finally:
            # rm copes with trees deeper than the path limit; rmtree does
            # not. What the row mounted went with its process's namespace.
            subprocess.run(["rm", "-rf", "--one-file-system", "--", root], check=False)
        row_process.report(self, outcome)

    def _run_row(self, root, sc):
        """The row, in its own process (see row_process.py)."""
        ctx = Context(root, self.platform, self.fault_shim)
        ctx.own_process = True
        try:
            mounts.place_root(ctx)
            self._run_in(ctx, sc)
        finally:
            ctx.cleanup()

    def _values(self, ctx):
        p = self.platform
        return {
            "src": ctx.arg("src"),
            "src_nodrive": ctx.arg("src")[1:],  # Windows: without the drive letter
            "dst": ctx.arg("dst"),
            "S": ctx.arg("src") + p.sep,
            "D": ctx.arg("dst") + p.sep,
            "root": ctx.arg(""),
            "log": ctx.arg("run.log"),
            "/": p.sep,
        }

    def _run_in(self, ctx, sc):
        for side, layout in ((ctx.src, sc.src), (ctx.dst, sc.dst)):
            if layout is not None:
                os.mkdir(side)
                tree.build(side, layout)
        values = self._values(ctx)
        if sc.namespace is not None:
            prefix = in_namespace(expand(sc.namespace, values))
            if prefix is None:
                self.skipTest("needs root and a private mount namespace (unshare -m)")
            ctx.prefix = prefix
        def arguments(argv=None):
            """The program's arguments: the scenario's, or `argv` (placeholders as in the table)."""
            if argv is None:
                argv = sc.argv if sc.argv is not None else ["{src}", "{dst}"] + sc.args
            return self.with_threads([expand(a, values) for a in argv])

        args = arguments()
        # ctx.platform, not self.platform: a row run by another user runs
        # a copy of the program that user can reach (scenario.run_as_nobody).
        ctx.command = lambda argv=None: ctx.prefix + ctx.platform.command(arguments(argv))
        ctx.runner = lambda env, argv=None, measure=False: run_program(
            ctx.platform, arguments(argv), ctx.root, env, False, measure, ctx.prefix)
        if sc.setup:
            sc.setup(ctx)
        src_before = tree.snapshot(ctx.src) if sc.src is not None else None

        result = run_program(ctx.platform, args, ctx.root, ctx.fault_env(), prefix=ctx.prefix)
        ctx.assert_faults_fired()
        status = expected_status(result.lines) if sc.exit_code is None else sc.exit_code
        self.assertEqual(result.returncode, status,
                         f"the exit status does not tell what the display says: {result.lines!r} {result.stderr}")
        self.assertEqual(result.stderr, "", "the program writes nothing to standard error")
        banner = BANNER if sc.banner else []
        self.assertEqual(result.lines[: len(banner)], banner)
        if sc.lines is not None:
            self.assert_lines(sc.lines, result.lines[len(banner) :], values)
        if sc.expect_dst is not None:
            expected = sc.src if sc.expect_dst is SAME else sc.expect_dst
            diff = tree.differences(tree.expected_snapshot(expected), tree.snapshot(ctx.dst))
            self.assertEqual(diff, [], "destination differs")
        if src_before is not None:
            ignored = tuple(os.fsencode(p) for p in sc.src_may_change)
            src_after = {k: v for k, v in tree.snapshot(ctx.src).items() if not k.startswith(ignored) or not ignored}
            src_before = {k: v for k, v in src_before.items() if not k.startswith(ignored) or not ignored}
            self.assertEqual(tree.differences(src_before, src_after), [], "the source changed")
        if sc.rerun is not None:
            again = run_program(ctx.platform, args, cwd=ctx.root, prefix=ctx.prefix)
            self.assertEqual(again.returncode, expected_status(again.lines))
            expected = sc.rerun
            if expected is MATCH_RERUN:
                expected = summary(scanned=count_dirs(ctx.src))
            self.assert_lines(expected, again.lines[len(BANNER) :], values)
        if sc.check:
            sc.check(self, ctx, result)

    def with_threads(self, args):
        """The arguments with the table's /MT switch last, where the run
        reads its switches (it has its two directories)."""
        if self.threads is None or len([a for a in args if a]) < 2:
            return args
        return args + [f"/MT:{self.threads}"]

    def assert_lines(self, expected, actual, values):
        encode = self.platform.encode_expected
        ok = len(expected) == len(actual) and all(
            matches(e, a, values, encode) for e, a in zip(expected, actual)
        )
        if not ok:
            shown = [e.pattern if hasattr(e, "pattern") else encode(expand(e, values)) for e in expected]
            self.assertEqual(shown, actual, "display lines differ")


def count_dirs(root: bytes) -> int:
    """Directories the program scans in a mirrored tree: the top and every
    directory not passed over (hidden names and links are)."""
    n = 1
    for dirpath, dirnames, _ in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(b".") and not os.path.islink(os.path.join(dirpath, d))]
        n += len(dirnames)
    return n


def add_tests():
    seen = set()
    for sc in scenarios.SCENARIOS:
        slug = "".join(c if c.isalnum() else "_" for c in sc.name.lower()).strip("_")
        assert slug not in seen, f"two scenarios named {sc.name!r}"
        seen.add(slug)
        setattr(ScenarioTest, f"test_{slug}", lambda self, sc=sc: self.run_scenario(sc))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--platform", choices=["native", "wine"], default="native")
    parser.add_argument("--wine-run")
    parser.add_argument("--wine-prefix")
    parser.add_argument("--fault-shim", help="library that injects faults into the Linux program")
    parser.add_argument("--peak-rss", help="starter that measures the peak memory of the Linux program")
    parser.add_argument("--emulator", help="starter that runs the Linux program of another processor (qemu-user)")
    parser.add_argument("-k", dest="pattern", action="append", help="only scenarios whose test name has this text")
    parser.add_argument("--threads", type=int, help="add /MT:N to every run (1: one thing at a time)")
    opts, rest = parser.parse_known_args()
    if opts.platform == "wine":
        ScenarioTest.platform = Wine(os.path.abspath(opts.program), opts.wine_run, opts.wine_prefix)
        ScenarioTest.platform.start()
    else:
        ScenarioTest.platform = Native(os.path.abspath(opts.program), opts.emulator and os.path.abspath(opts.emulator))
    if opts.fault_shim and opts.platform == "native":
        ScenarioTest.fault_shim = os.path.abspath(opts.fault_shim)
    if opts.peak_rss and opts.platform == "native":
        global PEAK_RSS
        # Built for the program's processor: it runs under the same emulator.
        PEAK_RSS = ScenarioTest.platform.emulator + [os.path.abspath(opts.peak_rss)]
    ScenarioTest.threads = opts.threads
    add_tests()
    argv = [sys.argv[0], "-v"] + rest
    for p in opts.pattern or []:
        argv += ["-k", p]
    unittest.main(module=__name__, argv=argv)


if __name__ == "__main__":
    main()
