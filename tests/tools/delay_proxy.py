#!/usr/bin/env python3
"""A TCP proxy that holds every piece of data it passes on for a set delay,
each way: a network of some distance between two programs on one machine
(there is no netem here). The delay is latency only: what arrives is queued
with the time it may leave, so a stream of data is not slowed beyond it.

  delay_proxy.py --target 127.0.0.1:2222 --delay-ms 2 --port-file PORT

listens on 127.0.0.1, on a free port written to --port-file once it
listens (and on standard output), and forwards each connection to the
target. The link can be dropped, to play a network that fails: SIGUSR1
drops every connection open at the time (later ones pass), and
--drop-after-bytes N drops the first connection once N bytes have gone
from the client to the target, once in the proxy's life. A dropped
connection is reset at both ends.

Also imported by the tests and the benchmark: start() runs one in a
process of its own and returns it with its port."""

import argparse
import collections
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

CHUNK = 256 * 1024


class Direction:
    """One way of one connection: a reader that stamps what it takes with
    the time it may leave, and a writer that sends it then."""

    def __init__(self, link, source, target, delay, counted):
        self.link, self.source, self.target, self.delay = link, source, target, delay
        self.counted = counted  # client to target: counted toward --drop-after-bytes
        self.queue = collections.deque()
        self.ready = threading.Condition()
        self.ended = False

    def read(self):
        try:
            while True:
                data = self.source.recv(CHUNK)
                if not data:
                    break
                with self.ready:
                    self.queue.append((time.monotonic() + self.delay, data))
                    self.ready.notify()
                if self.counted:
                    self.link.proxy.count(self.link, len(data))
        except OSError:
            pass
        with self.ready:
            self.ended = True
            self.ready.notify()

    def write(self):
        try:
            while True:
                with self.ready:
                    while not self.queue and not self.ended:
                        self.ready.wait()
                    if not self.queue:
                        break
                    due, data = self.queue.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                self.target.sendall(data)
            self.target.shutdown(socket.SHUT_WR)
        except OSError:
            self.link.drop()


class Link:
    def __init__(self, proxy, client, server, delay):
        self.proxy, self.client, self.server = proxy, client, server
        self.dropped = False
        self.ways = [Direction(self, client, server, delay, True), Direction(self, server, client, delay, False)]
        self.threads = [threading.Thread(target=fn, daemon=True) for way in self.ways for fn in (way.read, way.write)]

    def start(self):
        for thread in self.threads:
            thread.start()
        threading.Thread(target=self.close_when_done, daemon=True).start()

    def close_when_done(self):
        for thread in self.threads:
            thread.join()
        self.proxy.forget(self)
        for s in (self.client, self.server):
            s.close()

    def drop(self):
        """Resets both ends at once (SO_LINGER 0), as a broken network does."""
        if self.dropped:
            return
        self.dropped = True
        for s in (self.client, self.server):
            try:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for way in self.ways:
            with way.ready:
                way.queue.clear()
                way.ended = True
                way.ready.notify()


class Proxy:
    def __init__(self, target, delay, drop_after):
        self.target, self.delay, self.drop_after = target, delay, drop_after
        self.links = set()
        self.lock = threading.Lock()
        self.sent = 0  # bytes from clients, toward --drop-after-bytes
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]

    def serve(self):
        while True:
            client, _ = self.listener.accept()
            try:
                server = socket.create_connection(self.target)
            except OSError:
                client.close()
                continue
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            link = Link(self, client, server, self.delay)
            with self.lock:
                self.links.add(link)
            link.start()

    def count(self, link, n):
        drop = False
        with self.lock:
            if self.drop_after is not None:
                self.sent += n
                drop = self.sent >= self.drop_after
                if drop:
                    self.drop_after = None  # once
        if drop:
            link.drop()

    def forget(self, link):
        with self.lock:
            self.links.discard(link)

    def drop_all(self):
        with self.lock:
            links = list(self.links)
        for link in links:
            link.drop()


def start(target_port, delay_ms, work_dir, drop_after=None):
    """Starts a proxy in a process of its own in front of 127.0.0.1:`target_port`,
    with its port file in `work_dir`: (process, port). The caller stops it."""
    port_file = os.path.join(os.fsdecode(work_dir), "delay_proxy.port")
    if os.path.exists(port_file):
        os.remove(port_file)  # an earlier proxy's
    command = [sys.executable, os.path.abspath(__file__), "--target", f"127.0.0.1:{target_port}",
               "--delay-ms", str(delay_ms), "--port-file", port_file]
    if drop_after is not None:
        command += ["--drop-after-bytes", str(drop_after)]
    proc = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(200):
        try:
            with open(port_file) as f:
                text = f.read()
            if text.endswith("\n"):
                return proc, int(text)
        except FileNotFoundError:
            pass
        if proc.poll() is not None:
            raise RuntimeError("the delay proxy did not start")
        time.sleep(0.02)
    proc.kill()
    raise RuntimeError("the delay proxy did not listen")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--target", required=True, help="HOST:PORT to forward to")
    parser.add_argument("--delay-ms", type=float, default=0.0, help="delay each way, in milliseconds")
    parser.add_argument("--port-file", help="file to write the port to once listening")
    parser.add_argument("--drop-after-bytes", type=int, help="drop the first connection after this many bytes")
    args = parser.parse_args()
    host, _, port = args.target.rpartition(":")
    proxy = Proxy((host, int(port)), args.delay_ms / 1000.0, args.drop_after_bytes)
    signal.signal(signal.SIGUSR1, lambda *_: threading.Thread(target=proxy.drop_all, daemon=True).start())
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    if args.port_file:
        with open(args.port_file + ".part", "w") as f:
            f.write(f"{proxy.port}\n")
        os.replace(args.port_file + ".part", args.port_file)
    print(proxy.port, flush=True)
    proxy.serve()


if __name__ == "__main__":
    main()
