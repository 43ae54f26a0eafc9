#!/usr/bin/env python3
"""Exchanges two directories atomically (renameat2 with RENAME_EXCHANGE),
once, or with --loop again and again until --seconds have passed or the
process is stopped; with --pid-file the loop writes its process number
there first.

  exchange.py A B
  exchange.py --loop --seconds 5 --pid-file P A B
"""

import argparse
import ctypes
import os
import sys
import time

AT_FDCWD = -100
RENAME_EXCHANGE = 2


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--loop", action="store_true")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--pid-file")
    parser.add_argument("a")
    parser.add_argument("b")
    opts = parser.parse_args()
    libc = ctypes.CDLL(None, use_errno=True)
    a, b = os.fsencode(opts.a), os.fsencode(opts.b)

    def exchange():
        return libc.renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE) == 0

    if not opts.loop:
        if not exchange():
            sys.exit(f"renameat2: {os.strerror(ctypes.get_errno())}")
        return
    if opts.pid_file:
        with open(opts.pid_file, "w") as f:
            f.write(str(os.getpid()))
    end = time.monotonic() + opts.seconds
    while time.monotonic() < end:
        exchange()  # fails while one side is gone: the loop goes on


if __name__ == "__main__":
    main()
