"""What STORE 1:* +FLAGS (\\Flagged) and STORE 1:* -FLAGS (\\Flagged) cost over a whole mailbox of
10,000 and 100,000 messages, in Dovecot (bench/compare.py's profile, fsync on) and in one or more
Quillmere builds, all running at once with the same messages. Each repetition times both
commands once on every server (the order of the servers flipped from one repetition to the
next), on a new connection that has selected the mailbox; the times are from the command to its
tagged reply, the untagged FETCH answers read on the way. Prints median, min and max seconds and
the ratio to Dovecot.

    bench/run.sh builds what this needs; then
    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/store_flags.py \\
        --build after=build-bench/quillmere [--build before=/tmp/main/build-bench/quillmere] \\
        [--scales 10000,100000] [--reps 5]

Each build runs in a program folder of its own; its quill_seed must lie beside it.
"""

import argparse
import os
import platform
import statistics
import sys
import time
import types

import compare

COMMANDS = ("STORE 1:* +FLAGS (\\Flagged)", "STORE 1:* -FLAGS (\\Flagged)")


class Mailbox:
    """One logged-in IMAP connection with the scale mailbox of n messages selected."""

    def __init__(self, server, n):
        self.server = server
        self.client = compare.LineClient(server.ports["imap"])
        self.client.sock.settimeout(1800)  # a slow build takes minutes over 100,000 messages
        self.client.line()
        self.run("LOGIN %s %s" % (compare.scale_user(n), compare.PASSWORD))
        self.run("SELECT INBOX")

    def run(self, text):
        """Seconds from the command to its tagged OK."""
        t = time.perf_counter()
        self.client.send("T %s\r\n" % text)
        reply = self.client.until(b"T ")
        took = time.perf_counter() - t
        if not reply.startswith(b"T OK"):
            raise RuntimeError("%s: %s: %r" % (self.server.name, text, reply))
        return took

    def close(self):
        self.client.send("Z LOGOUT\r\n")
        self.client.close()


def start_builds(builds, args, scale_messages):
    started = []
    for name, binary in builds:
        os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
        os.environ["QUILL_SEED"] = os.path.join(os.path.dirname(os.path.abspath(binary)), "quill_seed")
        srv, server = compare.start_quillmere(args, [], scale_messages)
        if not srv:
            raise SystemExit("cannot start %s" % binary)
        server.name = name
        started.append((srv, server))
    return started


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", action="append", required=True, help="name=path of a quillmere program")
    p.add_argument("--scales", default="10000,100000", help="mailbox sizes")
    p.add_argument("--reps", type=int, default=5)
    opts = p.parse_args()
    builds = [tuple(b.split("=", 1)) for b in opts.build]
    # The accounts of compare.py's start functions: the scale mailboxes only.
    args = types.SimpleNamespace(users=0, fresh_users=0, scales=[int(x) for x in opts.scales.split(",") if x],
                                 dovecot_profile="tuned")
    # Small messages: a flag change renames the file and never reads it, in both servers.
    scale_messages = [m for m in compare.make_messages(20) if len(m) < 4000]
    load_average = os.getloadavg()[0]
    times = {}  # (server, n, command) -> [seconds]
    dc = None
    quill = []
    try:
        dc, dserver = compare.start_dovecot(args, [], scale_messages)
        quill = start_builds(builds, args, scale_messages)
        servers = [dserver] + [server for _, server in quill]
        for n in args.scales:
            for s in servers:  # untimed: the first look at the folder and its files
                box = Mailbox(s, n)
                for command in COMMANDS:
                    box.run(command)
                box.close()
            for rep in range(opts.reps):
                for s in servers if rep % 2 == 0 else servers[::-1]:
                    # A connection of its own each time: one left idle while a slow build runs
                    # would be closed by its server.
                    box = Mailbox(s, n)
                    for command in COMMANDS:
                        took = box.run(command)
                        times.setdefault((s.name, n, command), []).append(took)
                        print("%s %d %s: %.3f s" % (s.name, n, command, took), flush=True)
                    box.close()
    except Exception:
        if dc:
            sys.stderr.write(dc.log_text()[-4000:])
        for srv, _ in quill:
            srv.dump()
        raise
    finally:
        for srv, _ in quill:
            srv.cleanup()
        if dc:
            dc.cleanup()
    print()
    print("machine: %d cores, %s; %s; load average %.1f at the start, %.1f at the end" % (
        os.cpu_count() or 0, platform.platform(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        load_average, os.getloadavg()[0]))
    print("%d repetitions, servers alternating (order flipped each repetition), Dovecot profile tuned" % opts.reps)
    print()
    print("| messages | command | server | seconds (min / median / max) | ratio to Dovecot (min / median / max) |")
    print("|---:|---|---|---|---|")
    for n in args.scales:
        for command in COMMANDS:
            d = times.get(("dovecot", n, command), [])
            for name in ["dovecot"] + [b[0] for b in builds]:
                q = times.get((name, n, command), [])
                ratio = "" if name == "dovecot" else compare.spread([b / a for a, b in zip(d, q) if a])
                print("| %d | %s | %s | %s | %s |" % (n, command, name, spread3(q), ratio))
    return 0


def spread3(values):
    if not values:
        return "-"
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


if __name__ == "__main__":
    sys.exit(main())
