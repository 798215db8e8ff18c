"""What an IMAP EXPUNGE costs in Quillmere builds: each build runs in a program folder of its own
(all at once), and one imaplib client per build repeats APPEND of a small message, STORE
+FLAGS (\\Deleted) and EXPUNGE; the median and p90 time of the EXPUNGE alone and of the whole
round are printed, the builds in turn, the order flipped from one repetition to the next.

    PYTHONPATH=tests/peers /usr/bin/python3 bench/expunge_cost.py \\
        --build before=/tmp/old/build/quillmere --build after=build-bench/quillmere [--rounds 200]
"""

import argparse
import os
import re
import statistics
import time

import quill_server

USER = {"EmailAddress": "user1@bench.test", "LoginPassword": "bench-password", "UserName": "user1"}
MESSAGE = b"Subject: expunge\r\n\r\n" + b"line of the message body\r\n" * 40


def rounds(imap, count):
    expunge, whole = [], []
    for _ in range(count):
        t0 = time.perf_counter()
        typ, data = imap.append("INBOX", None, None, MESSAGE)
        uid = re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1).decode()
        imap.uid("STORE", uid, "+FLAGS", r"(\Deleted)")
        t1 = time.perf_counter()
        typ, _ = imap.expunge()
        t2 = time.perf_counter()
        if typ != "OK":
            raise SystemExit("EXPUNGE failed")
        expunge.append((t2 - t1) * 1000)
        whole.append((t2 - t0) * 1000)
    return expunge, whole


def p90(values):
    return sorted(values)[int(len(values) * 0.9)]


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", action="append", required=True, help="name=path of a quillmere program")
    p.add_argument("--rounds", type=int, default=200)
    p.add_argument("--reps", type=int, default=3)
    args = p.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.build]
    servers, clients = {}, {}
    results = {name: ([], []) for name, _ in builds}
    load_average = os.getloadavg()[0]
    try:
        for name, binary in builds:
            os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
            srv = quill_server.QuillServer(local=[USER], wait_for=("imap",))
            srv.start()
            servers[name] = srv
            imap = srv.imap_login(USER["EmailAddress"], USER["LoginPassword"])
            imap.select("INBOX")
            rounds(imap, 10)  # untimed
            clients[name] = imap
        for rep in range(args.reps):
            for name, _ in (builds if rep % 2 == 0 else builds[::-1]):
                e, w = rounds(clients[name], args.rounds)
                results[name][0].extend(e)
                results[name][1].extend(w)
    finally:
        for srv in servers.values():
            srv.stop()
    print()
    print("%d repetitions of %d rounds, load average %.1f at the start" % (args.reps, args.rounds, load_average))
    print()
    print("| build | EXPUNGE median ms | EXPUNGE p90 ms | APPEND+STORE+EXPUNGE median ms | p90 ms |")
    print("|---|---:|---:|---:|---:|")
    for name, _ in builds:
        e, w = results[name]
        print("| %s | %.2f | %.2f | %.2f | %.2f |" % (name, statistics.median(e), p90(e), statistics.median(w), p90(w)))


if __name__ == "__main__":
    main()
