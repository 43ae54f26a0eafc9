"""The shape of one end-to-end scenario and the helpers the table uses."""

import os
import re
import shutil
import subprocess
import unittest
from dataclasses import dataclass, field
from typing import Callable, Optional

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


def summary(scanned, deleted_dirs=0, created_dirs=0, deleted_files=0, overwritten=0, copied=0, errors=0):
    """The summary lines the program ends a run with."""
    lines = ["", f"Directories scanned: {scanned}"]
    for label, n in [
        ("Directories deleted: ", deleted_dirs),
        ("Directories created: ", created_dirs),
        ("Files deleted:       ", deleted_files),
        ("Files overwritten:   ", overwritten),
        ("New files copied:    ", copied),
        ("Errors:              ", errors),
    ]:
        if n:
            lines.append(f"{label}{n}")
    if not any([deleted_dirs, created_dirs, deleted_files, overwritten, copied, errors]):
        lines.append("Source and destination match")
    return lines


MATCH_RERUN = object()  # a second run finds nothing to do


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
    exit_code: int = 0
    src_may_change: tuple = ()  # source paths the run may write (a destination inside it)


@dataclass
class Result:
    returncode: int
    lines: list  # display lines, banner included
    stderr: str


class Context:
    """One scenario's temporary root and the platform it runs on."""

    def __init__(self, root: bytes, platform):
        self.root = root
        self.src = os.path.join(root, b"src")
        self.dst = os.path.join(root, b"dst")
        self.platform = platform
        self._cleanups = []

    def path(self, rel: str | bytes) -> bytes:
        return os.path.join(self.root, os.fsencode(rel))

    def arg(self, rel: str | bytes) -> str:
        """`rel` below the root as the program under test spells it."""
        return self.platform.arg(self.path(rel))

    def add_cleanup(self, fn):
        self._cleanups.append(fn)

    def cleanup(self):
        for fn in reversed(self._cleanups):
            try:
                fn()
            except Exception:
                pass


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


def expand(text: str, values: dict) -> str:
    for key, value in values.items():
        text = text.replace("{" + key + "}", value)
    return text


def matches(expected, actual: str, values: dict, encode) -> bool:
    if isinstance(expected, Re):
        escaped = {k: re.escape(v) for k, v in values.items()}
        return re.fullmatch(expand(expected.pattern, escaped), actual) is not None
    return encode(expand(expected, values)) == actual
