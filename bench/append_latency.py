#!/usr/bin/python3
"""The time of APPENDs whose client writes the literal's closing CR LF in a write of its own, as
a client with the Nagle algorithm on (mutt, Python's imaplib) does, against Dovecot in one run.

    /usr/bin/python3 bench/append_latency.py [--appends 100] [--reps 3] [--size 1186]

quillmere (QUILLMERE_BIN, else build-bench/quillmere) and Dovecot (tests/peers/dovecot.py, in
bench/compare.py's tuned profile) run side by side. On one logged-in connection to each, without TCP_NODELAY, the benchmark sends
--appends APPENDs of one message of --size bytes into INBOX in two ways: "split" writes the
command line, waits for the continuation, writes the literal and then the closing CR LF on its
own; "one" writes the literal and its CR LF in one write. It prints, for each way and server, the
median over --reps repetitions of the time of all the APPENDs, and the ratio Quillmere / Dovecot.
"""

import argparse
import os
import statistics
import sys
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

import dovecot  # noqa: E402
from compare import DOVECOT_TUNED  # noqa: E402
from quill_server import QuillServer  # noqa: E402
from raw_imap import RawImap  # noqa: E402

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}


def message(size):
    head = b"From: bob@quill.test\r\nTo: alice@quill.test\r\nSubject: append latency\r\n\r\n"
    body = b""
    while len(head) + len(body) < size:
        body += b"A line of the message body, as a mail client copies it.\r\n"
    return head + body[:size - len(head) - 2] + b"\r\n"


class Client(RawImap):
    """A raw IMAP connection with the socket's default (Nagle on); a refused command fails."""

    def __init__(self, port):
        super().__init__(port, 30)

    def tagged(self, tag):
        line = super().tagged(tag)
        if not line.startswith(tag + b" OK"):
            raise RuntimeError(line.decode(errors="replace"))
        return line

    def append(self, data, split):
        tag = self.next_tag()
        self.sock.sendall(tag + b" APPEND INBOX {%d}\r\n" % len(data))
        while not self.line().startswith(b"+"):
            pass
        if split:
            self.sock.sendall(data)
            self.sock.sendall(b"\r\n")
        else:
            self.sock.sendall(data + b"\r\n")
        self.tagged(tag)

    def close(self):
        try:
            self.command(b"LOGOUT")
        except (OSError, RuntimeError):
            pass
        self.sock.close()


def time_appends(port, user, password, data, count, split):
    client = Client(port)
    client.command(b"LOGIN " + user.encode() + b" " + password.encode())
    client.append(data, split)  # untimed: the first append opens what the next ones reuse
    started = time.monotonic()
    for _ in range(count):
        client.append(data, split)
    elapsed = time.monotonic() - started
    client.close()
    return elapsed


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--appends", type=int, default=100)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--size", type=int, default=1186)
    args = parser.parse_args()
    data = message(args.size)

    tuned = DOVECOT_TUNED.format(cores=os.cpu_count() or 4, clients=4)
    with dovecot.Dovecot({"alice": "alice-pw"}, extra_conf=tuned) as dc, \
            QuillServer(local=[ALICE], wait_for=("imap",)) as srv:
        servers = {"dovecot": (dc.imap_port, "alice", "alice-pw"),
                   "quillmere": (srv.imap, ALICE["EmailAddress"], ALICE["LoginPassword"])}
        times = {}
        for rep in range(args.reps):
            order = ["dovecot", "quillmere"] if rep % 2 == 0 else ["quillmere", "dovecot"]
            for way in ("split", "one"):
                for name in order:
                    port, user, password = servers[name]
                    elapsed = time_appends(port, user, password, data, args.appends, way == "split")
                    times.setdefault((way, name), []).append(elapsed)
        print("%d APPENDs of %d bytes, median of %d repetitions" % (args.appends, len(data), args.reps))
        print("| closing CR LF | Dovecot s | Quillmere s | Quillmere ms per APPEND | ratio Q/D |")
        print("|---|---:|---:|---:|---:|")
        for way in ("split", "one"):
            d = statistics.median(times[(way, "dovecot")])
            q = statistics.median(times[(way, "quillmere")])
            label = "its own write" if way == "split" else "with the literal"
            print("| %s | %.3f | %.3f | %.1f | %.2f |" % (label, d, q, q * 1000 / args.appends, q / d))


if __name__ == "__main__":
    main()
