"""Checks of watching runs (/MON): the program is started in the background,
the source is changed the way a user changes it, and each change must reach
the mirror. Timing is never assumed: every check polls for the state it
expects, with a deadline generous enough for a loaded machine."""

import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time

import tree
from scenario import BANNER

DEADLINE = 60  # seconds for one change to reach the mirror, at worst
BURST = 3000
WATCHING = re.compile(r"Watching for changes \(.+\)")


class Watcher:
    """A watching run in the background, its display collected in a file."""

    def __init__(self, t, ctx, command, env=None):
        self.t, self.ctx = t, ctx
        self.out = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(command, stdout=self.out, stderr=subprocess.PIPE, cwd=ctx.root, env=env)
        ctx.add_cleanup(self.kill)

    def lines(self):
        # Read without moving the file's offset, which the run writes at:
        # a seek to the start while it writes would have its next lines
        # overwrite its first.
        fd = self.out.fileno()
        text = self.ctx.platform.decode(os.pread(fd, os.fstat(fd).st_size, 0))
        return text.replace("\r\n", "\n").split("\n")

    def wait_for_line(self, pattern, deadline=DEADLINE):
        end = time.monotonic() + deadline
        while time.monotonic() < end:
            if any(pattern.fullmatch(line) for line in self.lines()):
                return
            self.t.assertIsNone(self.proc.poll(), f"the watching run ended: {self.lines()[-12:]!r}")
            time.sleep(0.05)
        self.t.fail(f"no line {pattern.pattern!r} in time: {self.lines()[-12:]!r}")

    def wait_until_mirrored(self, what, deadline=DEADLINE):
        """Polls until the destination equals the source."""
        end = time.monotonic() + deadline
        diff = None
        while time.monotonic() < end:
            try:
                diff = tree.differences(tree.snapshot(self.ctx.src), tree.snapshot(self.ctx.dst))
            except FileNotFoundError:  # a temporary file of a copy, gone while it was read
                diff = ["changing"]
            if not diff:
                return
            self.t.assertIsNone(self.proc.poll(), f"the watching run ended: {self.lines()[-12:]!r}")
            time.sleep(0.05)
        self.t.fail(f"{what}: the mirror differs after {deadline} s: {diff[:10]!r}")

    def cpu_ticks(self):
        with open(f"/proc/{self.proc.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])

    def wait_until_idle(self, quiet=1.5):
        """Polls until the run has used no processor time for `quiet`
        seconds: its pass is over and it waits for changes. (The mirror can
        be equal while a pass still walks the rest of the tree.)"""
        end = time.monotonic() + DEADLINE
        ticks, since = self.cpu_ticks(), time.monotonic()
        while time.monotonic() < end:
            time.sleep(0.25)
            now = self.cpu_ticks()
            if now != ticks:
                ticks, since = now, time.monotonic()
            elif time.monotonic() - since >= quiet:
                return
        self.t.fail("the watching run never came to rest")

    def stop(self, sig=signal.SIGTERM):
        """Stops the run, once it waits for changes, as a service manager
        does; its display afterwards."""
        self.wait_until_idle()
        self.proc.send_signal(sig)
        _, err = self.proc.communicate(timeout=DEADLINE)
        return self.proc.returncode, self.lines(), err.decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


def stop_signal(ctx):
    """How a watching run is stopped: SIGTERM natively; under Wine, SIGINT,
    which Wine hands to the program as the console's Ctrl-C."""
    return signal.SIGINT if ctx.platform.name == "wine" else signal.SIGTERM


def write(path, content, mtime_ns=None):
    with open(path, "wb") as f:
        f.write(content)
    if mtime_ns is not None:
        os.utime(path, ns=(mtime_ns, mtime_ns))


def each_change_reaches_the_mirror(t, ctx, result):
    """After the run of the table, a watching run: each kind of change in
    turn reaches the mirror, then a burst of thousands of new files; the
    run ends cleanly on its stop signal with the summary of all passes."""
    w = Watcher(t, ctx, ctx.command(["{src}", "{dst}", "/MON"]))
    w.wait_for_line(WATCHING)
    src = ctx.src
    steps = [
        ("a new file", lambda: write(os.path.join(src, b"new.txt"), b"new")),
        ("an edit", lambda: write(os.path.join(src, b"docs", b"a.txt"), b"edited, longer")),
        ("a delete", lambda: os.remove(os.path.join(src, b"docs", b"b.txt"))),
        ("a deleted directory", lambda: shutil.rmtree(os.path.join(src, b"old"))),
        ("a renamed directory", lambda: os.rename(os.path.join(src, b"docs"), os.path.join(src, b"papers"))),
        ("a new directory with a file", lambda: (os.mkdir(os.path.join(src, b"fresh")),
                                                 write(os.path.join(src, b"fresh", b"f.txt"), b"f"))),
    ]
    for what, change in steps:
        change()
        w.wait_until_mirrored(what)
    burst = os.path.join(src, b"burst")
    os.mkdir(burst)
    # Wine copies a file in milliseconds more: fewer, to keep the table's time.
    count = BURST if ctx.platform.name == "native" else BURST // 3
    tree.many_files(burst, count)
    w.wait_until_mirrored("a burst of new files", deadline=4 * DEADLINE)
    status, lines, err = w.stop(stop_signal(ctx))
    t.assertEqual(err, "")
    t.assertEqual(status, 0, lines[-12:])
    t.assertEqual(lines[: len(BANNER)], BANNER)
    t.assertNotIn("Interrupted: the run was stopped before it was done", lines)
    # new.txt, papers/a.txt, fresh/f.txt and the burst; the edit overwrote.
    t.assertIn(f"New files copied:    {3 + count}", lines[-9:])


def overflow_ends_in_a_full_pass(t, ctx, result):
    """With the test hook that turns a change of the entry "overflow.txt"
    into an overflow of the watch, the next pass is a full one: it also
    restores a file deleted from the destination by hand, which no watch
    sees, and the log says why."""
    env = dict(os.environ, TIDEMIRROR_TEST_WATCH_OVERFLOW="overflow.txt")
    w = Watcher(t, ctx, ctx.command(["{src}", "{dst}", "/MON", "/LO:{log}"]), env=env)
    w.wait_for_line(WATCHING)
    os.remove(os.path.join(ctx.dst, b"docs", b"a.txt"))
    write(os.path.join(ctx.src, b"overflow.txt"), b"o")
    w.wait_until_mirrored("a full pass after the overflow")
    w.wait_for_line(re.compile(r"Full pass: the watch overflowed"))
    status, lines, _ = w.stop(stop_signal(ctx))
    t.assertEqual(status, 0, lines[-12:])
    with open(ctx.path("run.log"), "rb") as f:
        t.assertIn(b"Full pass: the watch overflowed\r\n", f.read())


def unit_command_line(unit_path, environment):
    """ExecStart of a systemd unit file with its variables put in as
    systemd does: ${NAME} as one word, $NAME split at blanks."""
    with open(unit_path) as f:
        line = next(line for line in f if line.startswith("ExecStart="))
    words = []
    for word in line[len("ExecStart="):].split():
        whole = re.fullmatch(r"\$\{(\w+)\}", word)
        split = re.fullmatch(r"\$(\w+)", word)
        if whole:
            words.append(environment.get(whole.group(1), ""))
        elif split:
            words.extend(environment.get(split.group(1), "").split())
        else:
            words.append(word)
    return words


def environment_file(path, **replaced):
    """The variables of a systemd environment file, some replaced."""
    values = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                values[name] = value
    values.update(replaced)
    return values


REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def service_runs_its_command_line(t, ctx, result):
    """The service's command line, exactly as its unit file writes it, with
    the sample configuration's variables set to temporary trees (and the
    log beside them): it mirrors, follows a change, and ends on SIGTERM with
    status 0, as the service manager stops it."""
    unit = os.path.join(REPO, "packaging", "linux", "tidemirror@.service")
    conf = environment_file(os.path.join(REPO, "packaging", "linux", "tidemirror.conf"),
                            SOURCE=os.fsdecode(ctx.src), DEST=os.fsdecode(ctx.dst),
                            SWITCHES=f"/LA:{os.fsdecode(ctx.path('service.log'))}")
    words = unit_command_line(unit, conf)
    t.assertEqual(words[0], "/usr/bin/tidemirror")
    command = ctx.prefix + ctx.platform.command(words[1:])
    w = Watcher(t, ctx, command)
    w.wait_for_line(WATCHING)
    w.wait_until_mirrored("the first pass")
    write(os.path.join(ctx.src, b"later.txt"), b"later")
    w.wait_until_mirrored("a change")
    status, lines, err = w.stop(signal.SIGTERM)
    t.assertEqual((status, err), (0, ""), lines[-12:])
    with open(ctx.path("service.log"), "rb") as f:
        log = f.read()
    t.assertIn(b"+ later.txt\r\n", log)
    t.assertRegex(log, rb"Stop: [^\r\n]*\r\n\r\n$")
