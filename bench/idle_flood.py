#!/usr/bin/python3
"""How long a flood of connections that do not log in keeps honest clients out of a full
connection pool.

    /usr/bin/python3 bench/idle_flood.py [--flood 2000] [--kinds silent,talking]
        [--from 127.0.0.2,127.0.0.1] [--clients-every 2] [--clients 20]

For each kind of flood and each flood address in turn, quillmere (QUILLMERE_BIN, else
build-bench/quillmere, with its production pool of 1503 slots) starts in a temporary program
folder with one local account. --flood connections from the flood address (127.0.0.2 is loopback
beside the honest clients' 127.0.0.1; 127.0.0.1 shares their address) are spread over the POP3,
IMAP and SMTP ports and each is opened again as soon as the server shuts it down: silent ones
send nothing, talking ones send CAPA, a NOOP or EHLO after the greeting and then idle. Every
--clients-every seconds one honest client connects from 127.0.0.1 and logs in (--clients of them,
POP3, IMAP and SMTP in turn, each allowed 120 s); every fourth is a slow link instead, which
begins its POP3 or SMTP login 1 s after the greeting and sends its password 5 s later. It prints
the time each honest client waited for the server (from its connect to the answer of its login,
less a slow link's own pauses), and the median and longest wait of each run.
"""

import argparse
import base64
import imaplib
import os
import poplib
import smtplib
import statistics
import sys
import threading
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

from conn_flood import ConnectionFlood  # noqa: E402
from quill_server import QuillServer, raise_open_files  # noqa: E402

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
TIMEOUT = 120
SLOW_FIRST_S, SLOW_PASSWORD_S = 1.0, 5.0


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


def slow_log_in(protocol, port, started):
    """A slow link: begins its login SLOW_FIRST_S after the greeting and sends its password
    SLOW_PASSWORD_S later. Returns the time it waited for the server."""
    user, password = ALICE["EmailAddress"], ALICE["LoginPassword"]
    if protocol == "pop3":
        client = poplib.POP3("127.0.0.1", port, timeout=TIMEOUT)
    else:
        client = smtplib.SMTP("127.0.0.1", port, timeout=TIMEOUT)
    greeted = time.monotonic()
    time.sleep(SLOW_FIRST_S)
    if protocol == "pop3":
        client.user(user)
    else:
        client.ehlo()
        code, _ = client.docmd("AUTH LOGIN", base64.b64encode(user.encode()).decode())
        assert code == 334, code
    time.sleep(SLOW_PASSWORD_S)
    if protocol == "pop3":
        client.pass_(password)
    else:
        code, reply = client.docmd(base64.b64encode(password.encode()).decode())
        assert code == 235, reply
    waited = time.monotonic() - started - SLOW_FIRST_S - SLOW_PASSWORD_S
    client.quit()
    return waited


def honest_client(protocol, port, slow, results, index):
    started = time.monotonic()
    try:
        if slow:
            results[index] = slow_log_in(protocol, port, started)
        else:
            end = log_in(protocol, port)
            results[index] = time.monotonic() - started
            end()
    except Exception as exc:  # printed as the client's result
        results[index] = exc


def one_run(args, kind, source):
    """One flood of that kind from that address beside the honest clients; their waits."""
    with QuillServer(local=[ALICE], wait_for=("pop3", "smtp", "imap")) as srv:
        srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"]).quit()  # the first login's hash
        ports = {"pop3": srv.pop3, "imap": srv.imap, "smtp": srv.smtp}
        protocols = ("pop3", "imap", "smtp")
        flood = ConnectionFlood([(p, ports[p]) for p in protocols], args.flood, source, kind == "talking")
        flood_started = time.monotonic()
        with flood:
            results = [None] * args.clients
            kinds = []
            threads = []
            for i in range(args.clients):
                at = flood_started + i * args.clients_every
                time.sleep(max(0.0, at - time.monotonic()))
                slow = i % 4 == 3
                protocol = ("pop3", "smtp")[(i // 4) % 2] if slow else protocols[i % 3]
                kinds.append(protocol + (" slow" if slow else ""))
                t = threading.Thread(target=honest_client, args=(protocol, ports[protocol], slow, results, i))
                t.start()
                threads.append(t)
            for t in threads:
                t.join()
            greeted, shut = flood.greeted, flood.shut
        print("%s flood of %d from %s: %d greetings, %d shut down by the server"
              % (kind, args.flood, source, greeted, shut))
        for i, result in enumerate(results):
            start = i * args.clients_every
            if isinstance(result, float):
                print("  %-9s client at %5.1f s: waited %.1f s" % (kinds[i], start, result))
            else:
                print("  %-9s client at %5.1f s: %r" % (kinds[i], start, result))
        waits = [r for r in results if isinstance(r, float)]
        if waits:
            print("  median wait %.1f s, longest %.1f s (%d of %d clients served)"
                  % (statistics.median(waits), max(waits), len(waits), len(results)))
        return waits


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--flood", type=int, default=2000)
    parser.add_argument("--kinds", default="silent,talking")
    parser.add_argument("--from", dest="sources", default="127.0.0.2,127.0.0.1")
    parser.add_argument("--clients-every", type=float, default=2.0)
    parser.add_argument("--clients", type=int, default=20)
    args = parser.parse_args()
    raise_open_files(args.flood + args.clients + 256)
    for source in args.sources.split(","):
        for kind in args.kinds.split(","):
            one_run(args, kind, source)


if __name__ == "__main__":
    main()
