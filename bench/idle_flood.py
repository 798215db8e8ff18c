#!/usr/bin/python3
"""How long a flood of silent connections keeps an honest client out of a full connection pool.

    /usr/bin/python3 bench/idle_flood.py [--silent 2000] [--clients-every 5] [--clients 6]

quillmere (QUILLMERE_BIN, else build-bench/quillmere, with its production pool of 1503 slots)
starts in a temporary program folder with one local account. The benchmark opens --silent
connections that never send a byte, spread over the POP3, IMAP and SMTP ports, as fast as it
can; then every --clients-every seconds one honest POP3 client connects and logs in (--clients
of them, each allowed 120 s). It prints the time each honest client waited, from its connect to
the answer of its login, and the longest one.
"""

import argparse
import os
import poplib
import resource
import socket
import sys
import threading
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

from quill_server import QuillServer  # noqa: E402

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}


def honest_client(port, results, index):
    started = time.monotonic()
    try:
        pop = poplib.POP3("127.0.0.1", port, timeout=120)
        pop.user(ALICE["EmailAddress"])
        pop.pass_(ALICE["LoginPassword"])
        results[index] = time.monotonic() - started
        pop.quit()
    except Exception as exc:  # printed as the client's result
        results[index] = exc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--silent", type=int, default=2000)
    parser.add_argument("--clients-every", type=float, default=5.0)
    parser.add_argument("--clients", type=int, default=6)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    with QuillServer(local=[ALICE], wait_for=("pop3", "smtp", "imap")) as srv:
        srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"]).quit()  # the first login's hash
        ports = (srv.pop3, srv.imap, srv.smtp)
        flood_started = time.monotonic()
        flood = [socket.create_connection(("127.0.0.1", ports[i % 3]), timeout=30)
                 for i in range(args.silent)]
        print("%d silent connections opened in %.1f s" % (len(flood), time.monotonic() - flood_started))
        results = [None] * args.clients
        threads = []
        for i in range(args.clients):
            at = flood_started + i * args.clients_every
            time.sleep(max(0.0, at - time.monotonic()))
            t = threading.Thread(target=honest_client, args=(srv.pop3, results, i))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
        for i, result in enumerate(results):
            start = i * args.clients_every
            if isinstance(result, float):
                print("client at %5.1f s: logged in after %.1f s" % (start, result))
            else:
                print("client at %5.1f s: %r" % (start, result))
        waits = [r for r in results if isinstance(r, float)]
        if waits:
            print("longest wait: %.1f s (%d of %d clients served)" % (max(waits), len(waits), len(results)))
        for s in flood:
            s.close()


if __name__ == "__main__":
    main()
