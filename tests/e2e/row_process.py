"""Each row of the table runs in a process of its own, forked from the
harness: a row may move that process into a private mount namespace (see
mounts.py) and never has to come back, because the process ends with the
row. The harness itself stays in the root and the mount namespace it
started in, whatever a row mounts, and a mount a row leaves behind goes
with its namespace."""

import os
import pickle
import sys
import traceback
import unittest


def run(fn):
    """Calls fn() in a forked child and returns its outcome: ("ok", None),
    ("skip", reason), ("fail", text) for a failed assertion, or ("error",
    text) for anything else."""
    read_end, write_end = os.pipe()
    sys.stdout.flush()
    sys.stderr.flush()
    pid = os.fork()
    if pid == 0:
        os.close(read_end)
        _child(fn, write_end)
    os.close(write_end)
    with os.fdopen(read_end, "rb") as f:
        data = f.read()
    _, status = os.waitpid(pid, 0)
    if data:
        return pickle.loads(data)
    return "error", f"the row's process ended without an outcome (wait status {status:#x})"


def _child(fn, write_end):
    outcome = "ok", None
    try:
        fn()
    except unittest.SkipTest as e:
        outcome = "skip", str(e)
    except AssertionError:
        outcome = "fail", traceback.format_exc()
    except BaseException:
        outcome = "error", traceback.format_exc()
    try:
        with os.fdopen(write_end, "wb") as f:
            f.write(pickle.dumps(outcome))
        sys.stdout.flush()
        sys.stderr.flush()
    finally:
        # No atexit handler of the harness (the Wine server's end) runs here.
        os._exit(0)


def report(test, outcome):
    """Raises the child's outcome in the harness's test method."""
    kind, text = outcome
    if kind == "skip":
        test.skipTest(text)
    if kind == "fail":
        raise test.failureException("in the row's process:\n" + text)
    if kind == "error":
        raise RuntimeError("in the row's process:\n" + text)
