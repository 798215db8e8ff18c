#!/usr/bin/python3
"""How long a flood of silent connections keeps honest clients out of a full connection pool.

    /usr/bin/python3 bench/idle_flood.py [--silent 2000] [--clients-every 2] [--clients 20]

quillmere (QUILLMERE_BIN, else build-bench/quillmere, with its production pool of 1503 slots)
starts in a temporary program folder with one local account. The benchmark opens --silent
connections that never send a byte, spread over the POP3, IMAP and SMTP ports, as fast as it
can; then every --clients-every seconds one honest client connects and logs in (--clients of
them, POP3, IMAP and SMTP in turn, each allowed 120 s). It prints the time each honest client
waited, from its connect to the answer of its login, and the median and longest wait.
"""

import argparse
import imaplib
import os
import poplib
import smtplib
import socket
import statistics
import sys
import threading
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

from quill_server import QuillServer, raise_open_files  # noqa: E402

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
TIMEOUT = 120


def log_in(protocol, port):
    """Connects and logs in; returns when the login was answered, with a function that ends the
    session."""
    user, password = ALICE["EmailAddress"], ALICE["LoginPassword"]
    if protocol == "pop3":
        client = poplib.POP3("127.0.0.1", port, timeout=TIMEOUT)
        client.user(user)
        client.pass_(password)
        return client.quit
    if protocol == "imap":
        client = imaplib.IMAP4("127.0.0.1", port, timeout=TIMEOUT)
        client.login(user, password)
        return client.logout
    client = smtplib.SMTP("127.0.0.1", port, timeout=TIMEOUT)
    client.login(user, password)
    return client.quit


def honest_client(protocol, port, results, index):
    started = time.monotonic()
    try:
        end = log_in(protocol, port)
        results[index] = time.monotonic() - started
        end()
    except Exception as exc:  # printed as the client's result
        results[index] = exc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--silent", type=int, default=2000)
    parser.add_argument("--clients-every", type=float, default=2.0)
    parser.add_argument("--clients", type=int, default=20)
    args = parser.parse_args()
    raise_open_files(args.silent + args.clients + 256)

    with QuillServer(local=[ALICE], wait_for=("pop3", "smtp", "imap")) as srv:
        srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"]).quit()  # the first login's hash
        ports = {"pop3": srv.pop3, "imap": srv.imap, "smtp": srv.smtp}
        protocols = ("pop3", "imap", "smtp")
        flood_started = time.monotonic()
        flood = [socket.create_connection(("127.0.0.1", ports[protocols[i % 3]]), timeout=30)
                 for i in range(args.silent)]
        print("%d silent connections opened in %.1f s" % (len(flood), time.monotonic() - flood_started))
        results = [None] * args.clients
        threads = []
        for i in range(args.clients):
            at = flood_started + i * args.clients_every
            time.sleep(max(0.0, at - time.monotonic()))
            protocol = protocols[i % 3]
            t = threading.Thread(target=honest_client, args=(protocol, ports[protocol], results, i))
            t.start()
            threads.append(t)
        for t in threads:
            t.join()
        for i, result in enumerate(results):
            start = i * args.clients_every
            protocol = protocols[i % 3]
            if isinstance(result, float):
                print("%s client at %5.1f s: logged in after %.1f s" % (protocol, start, result))
            else:
                print("%s client at %5.1f s: %r" % (protocol, start, result))
        waits = [r for r in results if isinstance(r, float)]
        if waits:
            print("median wait %.1f s, longest %.1f s (%d of %d clients served)"
                  % (statistics.median(waits), max(waits), len(waits), len(results)))
        for s in flood:
            s.close()


if __name__ == "__main__":
    main()
