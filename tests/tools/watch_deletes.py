#!/usr/bin/env python3
"""Watches a directory that something exchanges again and again with
another (exchange.py --loop) while a tree delete may work in it, and tells
whether the delete went on in it after it had been moved. Every exchange
puts an entry of the directory's starting name into its starting parent;
the system reports those and the deletes in one queue, in order (inotify;
the directory's own move reports would not do, as the system merges
reports that are alike). Deletes between two exchanges are one stretch; a
delete that stops at the first move of its directory makes one stretch
(and the one delete under way as the move came). A report of an exchange
may come a little after the exchange, so where each stretch stood is not
told exactly; that the delete went on across moves is.

  watch_deletes.py --ready READY --result RESULT DIR

Writes READY once it watches, and RESULT ("deleted N", "late M": the
deletes after the first exchange that followed the first delete,
"moves K", "overflow 0") when it is stopped by SIGTERM.
"""

import argparse
import ctypes
import os
import select
import signal
import struct

IN_MOVED_TO = 0x80
IN_DELETE = 0x200
IN_Q_OVERFLOW = 0x4000
IN_NONBLOCK = 0o4000
EVENT = struct.Struct("iIII")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--result", required=True)
    parser.add_argument("dir")
    opts = parser.parse_args()
    libc = ctypes.CDLL(None, use_errno=True)
    path = os.path.abspath(os.fsencode(opts.dir))
    parent, name = os.path.split(path)
    fd = libc.inotify_init1(IN_NONBLOCK)
    watched = libc.inotify_add_watch(fd, path, IN_DELETE) if fd >= 0 else -1
    above = libc.inotify_add_watch(fd, parent, IN_MOVED_TO) if watched >= 0 else -1
    if above < 0:
        raise SystemExit(f"inotify: {os.strerror(ctypes.get_errno())}")
    counts = {"deleted": 0, "late": 0, "moves": 0, "overflow": 0}
    first_stretch = []  # the number of moves at the first delete
    stopping = []
    signal.signal(signal.SIGTERM, lambda *_: stopping.append(True))
    with open(opts.ready, "w") as f:
        f.write("ready")

    def drain():
        while True:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at < len(data):
                wd, mask, _, length = EVENT.unpack_from(data, at)
                entry = data[at + EVENT.size:at + EVENT.size + length].rstrip(b"\0")
                at += EVENT.size + length
                if mask & IN_Q_OVERFLOW:
                    counts["overflow"] += 1
                elif wd == above and mask & IN_MOVED_TO and entry == name:
                    counts["moves"] += 1
                elif wd == watched and mask & IN_DELETE:
                    counts["deleted"] += 1
                    if not first_stretch:
                        first_stretch.append(counts["moves"])
                    elif counts["moves"] != first_stretch[0]:
                        counts["late"] += 1

    while not stopping:
        try:
            select.select([fd], [], [], 0.1)
        except InterruptedError:
            pass
        drain()
    drain()
    with open(opts.result, "w") as f:
        f.write("".join(f"{k} {v}\n" for k, v in counts.items()))


if __name__ == "__main__":
    main()
