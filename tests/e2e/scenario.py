"""The shape of one end-to-end scenario and the helpers the table uses."""

import os
import re
import shlex
import shutil
import subprocess
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

import mounts

# The destination must afterwards equal the source's description.
SAME = "same as source"

BANNER = [
    "",
    "Tidemirror 0.9",
    "Fast file backup and mirroring",
    "Copyright (c) 2026 The Tidemirror authors, MIT licence",
    "https://tidemirror.example.org/",
]


@dataclass(frozen=True)
class Re:
    """An expected display line given as a regular expression (full match)."""

    pattern: str


def summary(scanned, deleted_dirs=0, created_dirs=0, deleted_files=0, overwritten=0, copied=0, errors=0,
            updated=0, changed_kept=0, extra_kept=0, retries=0):
    """The summary lines the program ends a run with; `changed_kept` and
    `extra_kept` count what /NW and /ND left as it differs."""
    counters = [
        ("Directories deleted: ", deleted_dirs),
        ("Directories created: ", created_dirs),
        ("Files deleted:       ", deleted_files),
        ("Files overwritten:   ", overwritten),
        ("New files copied:    ", copied),
        ("Entries updated:     ", updated),
        ("Changed files kept:  ", changed_kept),
        ("Extra entries kept:  ", extra_kept),
        ("Errors:              ", errors),
        ("Retries:             ", retries),
    ]
    lines = ["", f"Directories scanned: {scanned}"] + [f"{label}{n}" for label, n in counters if n]
    if not any(n for _, n in counters):
        lines.append("Source and destination match")
    return lines


# The line after a refused directory: why it was refused.
NOT_ABSOLUTE = "The path is not absolute"
MISSING = "The path does not exist"
NOT_A_DIRECTORY = "The path is not a directory"
PROTECTED = "The directory is a protected system folder"


MATCH_RERUN = object()  # a second run finds nothing to do

REFUSALS = ("Invalid source directory: ", "Invalid destination directory: ", "Invalid combination of source",
            "Invalid option: ", "Unknown option: /")


def expected_status(lines):
    """The exit status a run with these display lines must end with: 1 when
    its summary counts errors, it ended with the exception line or its log
    file failed, 2 when
    its command line was refused, 0 otherwise (the help screen too)."""
    if any(line.startswith(("Errors:              ", "EXCEPTION: ", "Log file error: ", "Interrupted: "))
           for line in lines):
        return 1
    ran = any(line.startswith("Directories scanned: ") for line in lines)
    if not ran and any(line.startswith(REFUSALS) for line in lines):
        return 2
    return 0


@dataclass
class Scenario:
    name: str
    src: Optional[dict] = field(default_factory=dict)  # None: not created
    dst: Optional[dict] = field(default_factory=dict)
    args: list = field(default_factory=list)  # switches after the two directories
    argv: Optional[list] = None  # the whole argument list instead
    lines: Optional[list] = None  # display lines after the banner
    expect_dst: object = SAME  # a tree, SAME, or None (not checked)
    rerun: object = None  # display lines of a second run, or MATCH_RERUN
    setup: Optional[Callable] = None  # setup(ctx): faults and the like
    check: Optional[Callable] = None  # check(ctx, result): further assertions
    platforms: tuple = ("native", "wine")
    # None: as the display says (expected_status); a number: that one.
    exit_code: Optional[int] = None
    src_may_change: tuple = ()  # source paths the run may write (a destination inside it)
    # Shell commands run as root in a private mount namespace of the
    # program's own, before every run of it (mounts over system directories
    # are seen by that run alone). The scenario is skipped where no such
    # namespace can be made.
    namespace: Optional[str] = None
    banner: bool = True  # False: the run shows no banner, `lines` are all it shows


@dataclass
class Result:
    returncode: int
    lines: list  # display lines, banner included
    stderr: str
    peak_rss_kib: int = 0  # when measured (under Wine, the loader's)


class Context:
    """One scenario's temporary root and the platform it runs on."""

    def __init__(self, root: bytes, platform, fault_shim=None):
        self.root = root
        self.src = os.path.join(root, b"src")
        self.dst = os.path.join(root, b"dst")
        self.platform = platform
        self.fault_shim = fault_shim
        self.faults = []  # rules for the fault shim on the next run
        # command(argv=None): the command line of the program with the
        # scenario's arguments, or with `argv`.
        self.command = None
        self.prefix = []  # put before the program's command line (a namespace)
        # runner(env, argv=None, measure=False) runs the program with the
        # scenario's arguments, or with `argv` (placeholders as in the table);
        # with `measure` the result tells the peak RSS.
        self.runner = None
        # True in the process the row runs in (row_process.py), which may
        # enter a private mount namespace for good.
        self.own_process = False
        self._cleanups = []

    def path(self, rel: str | bytes) -> bytes:
        return os.path.join(self.root, os.fsencode(rel))

    def arg(self, rel: str | bytes) -> str:
        """`rel` below the root as the program under test spells it."""
        return self.platform.arg(self.path(rel))

    def fault_env(self):
        """The environment of a run with the pending fault rules, or None."""
        if not self.faults:
            return None
        env = dict(os.environ)
        env.update(self.platform.preload(self.fault_shim))
        env["TIDEMIRROR_FAULTS"] = "\n".join("\t".join(rule) for rule in self.faults)
        env["TIDEMIRROR_FAULTS_FIRED"] = os.fsdecode(self.path("faults.fired"))
        # A sanitized program accepts a library loaded before its runtime.
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        return env

    def assert_faults_fired(self):
        """Every pending rule met its call in the last run; clears them."""
        if not self.faults:
            return
        fired_path = self.path("faults.fired")
        fired = set()
        if os.path.exists(fired_path):
            with open(fired_path) as f:
                fired = {int(line) for line in f if line.strip()}
            os.remove(fired_path)
        missed = [rule for i, rule in enumerate(self.faults) if i not in fired]
        self.faults = []
        if missed:
            raise AssertionError(f"fault rules that never met their call: {missed}")

    def run_with_faults(self, *rules):
        """Runs the program once with these fault rules (see inject())."""
        add_rules(self, rules)
        result = self.runner(self.fault_env())
        self.assert_faults_fired()
        return result

    def add_cleanup(self, fn):
        self._cleanups.append(fn)

    def cleanup(self):
        for fn in reversed(self._cleanups):
            try:
                fn()
            except Exception:
                pass


NOBODY = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]


def program_for_nobody(ctx):
    """Lets an ordinary user (65534) run the program: that user gets the
    row's root to enter and a copy of the program inside it, which the
    row's runs use from then on. The clone may lie where only its owner can
    go (/root), and the user's own directories are left as they are."""
    if os.geteuid() != 0:
        raise unittest.SkipTest("changing to another user needs root")
    os.chmod(ctx.root, 0o755)
    ctx.platform = ctx.platform.copied_to(ctx.path("program-for-nobody"))


def run_as_nobody(ctx):
    """Makes the row's runs those of an ordinary user (65534)."""
    program_for_nobody(ctx)
    ctx.prefix = NOBODY


# Faults. Each is a setup function; it skips the scenario where the machine
# does not allow the fault.


def immutable(*rels):
    """Makes entries undeletable and unchangeable (chattr +i, root on ext4)."""

    def setup(ctx):
        if os.geteuid() != 0 or shutil.which("chattr") is None:
            raise unittest.SkipTest("chattr +i needs root and the chattr tool")
        for rel in rels:
            path = ctx.path(rel)
            if subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
                raise unittest.SkipTest("this file system does not support chattr +i")
            ctx.add_cleanup(lambda p=path: subprocess.run(["chattr", "-i", p], capture_output=True))

    return setup


def tmpfs(*rels, size="64m", read_only=False, required=True):
    """Mounts a fresh tmpfs of `size` on each directory `rel` below the
    root, keeping what the directory held; with `read_only` it is remounted
    read-only after. Needs root and a machine that allows mounting: the
    scenario is skipped otherwise, or, when not `required`, runs on the
    directories as they are."""

    def setup(ctx):
        for rel in rels:
            if not _mount_tmpfs(ctx, rel, size, read_only):
                if required:
                    raise unittest.SkipTest("mounting a tmpfs needs root and a machine that allows it")
                return

    return setup


def _mount_tmpfs(ctx, rel, size, read_only) -> bool:
    if os.geteuid() != 0 or shutil.which("mount") is None:
        return False
    # Under Wine the program's files are opened by the Wine server, which
    # runs beside the harness: the tmpfs goes where the server sees it, in
    # the harness's own namespace, and is unmounted when the row ends.
    if ctx.platform.name != "wine":
        try:
            mounts.enter_private_namespace(ctx)
        except unittest.SkipTest:
            return False
    path = ctx.path(rel).rstrip(b"/")  # "" is the root itself
    kept = path + b".unmounted"
    os.rename(path, kept)
    os.mkdir(path)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], capture_output=True).returncode:
        os.rmdir(path)
        os.rename(kept, path)
        return False
    ctx.add_cleanup(lambda: subprocess.run(["umount", path], capture_output=True))
    subprocess.run(["cp", "-a", kept + b"/.", path], check=True)
    subprocess.run(["rm", "-rf", kept], check=True)
    if read_only:
        subprocess.run(["mount", "-o", "remount,ro", path], check=True)
    return True


def steps(*setups):
    """Several setup functions, run in order."""

    def setup(ctx):
        for fn in setups:
            fn(ctx)

    return setup


def add_rules(ctx, rules):
    if ctx.fault_shim is None:
        raise unittest.SkipTest("faults are injected only into the Linux program (LD_PRELOAD)")
    root = shlex.quote(os.fsdecode(ctx.root))
    for call, when, rel, action, argument in rules:
        path = os.fsdecode(ctx.path(rel)).rstrip("/")
        ctx.faults.append((call, when, path, action, str(argument).replace("{root}", root)))


def inject(*rules):
    """Runs the program under the fault shim (tests/tools/fault_shim.c). A rule is
    (call, "before" | "after", path below the root, "fail", errno) or
    (call, "before" | "after", path, "run", shell command); {root} in a
    command is the scenario's root. Each rule must fire in the run."""

    def setup(ctx):
        add_rules(ctx, rules)

    return setup


def expand(text: str, values: dict) -> str:
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def matches(expected, actual: str, values: dict, encode) -> bool:
    if isinstance(expected, Re):
        escaped = {k: re.escape(v) for k, v in values.items()}
        return re.fullmatch(expand(expected.pattern, escaped), actual) is not None
    return encode(expand(expected, values)) == actual
