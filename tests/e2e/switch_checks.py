"""Checks and set-ups of the scenarios for the switches: the log file, the
help screen and the attributes of copies."""

import os
import re
import stat

from scenario import BANNER, Re, immutable, matches


START = Re("---------- Start: .+, .+, .+ ----------")
STOP = [Re("Stop: .+"), "", ""]  # the stop line ends with an empty line of its own
OLD_LOG = b"line of an earlier run\r\n"


def write_old_log(ctx):
    with open(ctx.path("run.log"), "wb") as f:
        f.write(OLD_LOG)


def check_log(expected):
    """The log file holds `expected`, one item per CR LF-separated piece."""

    def check(t, ctx, result):
        with open(ctx.path("run.log"), "rb") as f:
            data = f.read()
        actual = data.decode("utf-8").split("\r\n")
        values = t._values(ctx)
        ok = len(expected) == len(actual) and all(matches(e, a, values, str) for e, a in zip(expected, actual))
        t.assertTrue(ok, f"log file differs:\n{actual!r}")

    return check


def check_log_untouched(t, ctx, result):
    with open(ctx.path("run.log"), "rb") as f:
        t.assertEqual(f.read(), OLD_LOG)


HELP = [
    "",
    "--- Basic usage ---",
    "",
    "{program} Source Destination [Options]",
    "",
    "- Source and Destination must be fully qualified directory paths",
    "- Source will never be written to or changed in any way",
    "- Destination will be modified in every possible way to match Source (WARNING)",
    "",
    "--- Options ---",
    "",
    "Inclusion/exclusion of directories/files. Wildcards allowed. Excludes come",
    "before includes. Defaults are to include everything and exclude nothing:",
    "",
    "/ID:name[;name]  List of directory names to include only",
    "/IF:name[;name]  List of file names to include only",
    "/ED:name[;name]  List of directory names to not include",
    "/EF:name[;name]  List of file names to not include",
    "",
    "Disabling of standard behaviors:",
    "",
    "/NA          Normal attributes on every copy",
    "/ND          No delete of directories/files",
    "/NW          No overwrite of existing files",
    "/TD:seconds  Maximum difference for timestamps to be considered equal",
    "             Default is 2 seconds (FAT time resolution)",
    "",
    "Logging:",
    "",
    "/LQ           Quiet. Log only errors to display (stdout)",
    "/LO:filename  Log to file. Overwrite existing file",
    "/LA:filename  Log to file. Append to existing file",
    "",
    "Additions:",
    "",
    "/DR          Dry run. Show what would be done, change nothing",
    "/HS          Include hidden and system files/directories",
    "/SL          Mirror symbolic links as links, never what they point to",
    "/MT:threads  Threads that list and copy. 1: one thing at a time",
    "/MON[:min]   Keep watching Source and mirror each change until stopped",
    "             A full pass every 1440 minutes (a day) unless given",
    "/R:n         Retry a copy, create or delete that failed for want of the",
    "             network or the medium n times. Default is no retries",
    "/W:seconds   Wait between retries. Default is 5 seconds",
]
HINT = re.compile(r" {14}To have fx a monthly file: /LA:%date:~\d+,[24]%-%date:~\d+,2%\.log")
# On Linux the shell makes the name, whatever the date format.
SHELL_HINT = " " * 14 + "To have fx a monthly file: /LA:mirror-$(date +%Y-%m).log"


def check_help(t, ctx, result):
    """The help screen under the program file's own name; the monthly hint
    depends on the user's date format and may be missing."""
    program = "tidemirror.exe" if ctx.platform.name == "wine" else "tidemirror"
    shown = result.lines[len(BANNER) :]
    expected = [line.replace("{program}", program) for line in HELP]
    if ctx.platform.name != "wine":
        t.assertEqual(shown[-1:], [SHELL_HINT])
        shown = shown[:-1]
    elif len(shown) == len(expected) + 1:
        t.assertRegex(shown[-1], HINT)
        shown = shown[:-1]
    t.assertEqual(shown, expected)


def write_bit(path: bytes) -> bool:
    return bool(os.stat(path).st_mode & stat.S_IWUSR)


def check_modes(reset):
    """Copies carry the source's read-only state over, or lose it with /NA.
    Linux keeps the exact permission bits; Windows has only the attribute,
    and Wine's copy over an existing file does not carry it."""

    def check(t, ctx, result):
        umask = os.umask(0)
        os.umask(umask)
        for name in (b"new.txt", b"changed.txt"):
            path = os.path.join(ctx.dst, name)
            if ctx.platform.name == "native":
                t.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o666 & ~umask if reset else 0o444, name)
            elif reset or name == b"new.txt":
                t.assertEqual(write_bit(path), reset, name)

    return check


def undeletable(rel):
    """A destination file that the program cannot delete: immutable (under
    Wine, whose delete of it reports success, the program finds it still
    there, and says so). A read-only file is no longer one: the program
    clears the bit and deletes it."""
    return immutable(rel)

