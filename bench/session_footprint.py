"""Memory and open descriptors of Quillmere builds holding many logged-in POP3 sessions, and
their durable submission at 64 clients against the disk's 16-writer limit.

    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/session_footprint.py \\
        --loadgen build-bench/bench/quill_loadgen \\
        --build before=/tmp/old/build/quillmere --build after=build-bench/quillmere [--sessions 800]

Each build runs in a program folder of its own with the same accounts (its quill_seed must lie
beside it), all builds at once. In every repetition, in turn (the order flipped from one
repetition to the next), each build gets `--sessions` POP3 connections that log in (USER, PASS)
and stay open; its resident memory (VmRSS) and open descriptors (/proc/<pid>/fd) are read at
rest before, with all sessions logged in, and again `--settle` seconds after they all sent QUIT.
Then the submission phase of bench/compare.py at 64 clients runs against each build, and the
disk's own limit (16 writers) is measured on the file system of the program folders.
"""

import argparse
import os
import resource
import socket
import statistics
import tempfile
import time

import compare


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def descriptors(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def footprint(pid):
    return {"rss_mb": rss_kb(pid) / 1024.0, "fds": descriptors(pid)}


def read_reply(sock, buf):
    while b"\r\n" not in buf[0]:
        data = sock.recv(4096)
        if not data:
            raise OSError("connection closed")
        buf[0] += data
    line, _, buf[0] = buf[0].partition(b"\r\n")
    return line


def hold_sessions(port, count, users):
    """Opens `count` POP3 sessions that log in; returns the open sockets."""
    socks = []
    for i in range(count):
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        buf = [b""]
        read_reply(s, buf)
        user = compare.USER_FORMAT % (i % users + 1)
        s.sendall(b"USER %s\r\nPASS %s\r\n" % (user.encode(), compare.PASSWORD.encode()))
        for _ in range(2):
            reply = read_reply(s, buf)
            if not reply.startswith(b"+OK"):
                raise OSError("login %d refused: %r" % (i, reply))
        socks.append(s)
    return socks


def quit_sessions(socks):
    for s in socks:
        try:
            s.sendall(b"QUIT\r\n")
        except OSError:
            pass
    for s in socks:
        try:
            s.settimeout(10)
            s.recv(64)
        except OSError:
            pass
        s.close()


def measure(server, pid, args):
    before = footprint(pid)
    socks = hold_sessions(server.ports["pop3"], args.sessions, args.users)
    time.sleep(1)
    held = footprint(pid)
    quit_sessions(socks)
    time.sleep(args.settle)
    after = footprint(pid)
    return before, held, after


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--loadgen", required=True)
    p.add_argument("--build", action="append", required=True, help="name=path of a quillmere program")
    p.add_argument("--sessions", type=int, default=800)
    p.add_argument("--users", type=int, default=16)
    p.add_argument("--messages", type=int, default=50)
    p.add_argument("--reps", type=int, default=2)
    p.add_argument("--settle", type=float, default=5)
    p.add_argument("--duration", type=float, default=5, help="seconds of the submission phase")
    p.add_argument("--disk-seconds", type=float, default=3)
    args = p.parse_args()
    builds = [tuple(b.split("=", 1)) for b in args.build]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    args.clients, args.scales, args.fresh_users = 64, [], 0
    messages = compare.make_messages(args.messages)
    work = tempfile.mkdtemp(prefix="qfootprint-")
    args.submit_file = compare.write_submit_file(work, messages[1])
    load_average = os.getloadavg()[0]
    table = compare.phase_table(args)
    servers = {}
    figures = {name: [] for name, _ in builds}
    submits = {name: [] for name, _ in builds}
    disk = []
    try:
        for name, binary in builds:
            os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
            srv, server = compare.start_quillmere(args, messages, [])
            if not srv:
                raise SystemExit("cannot start %s" % binary)
            servers[name] = (srv, server)
            # Every account logs in once, so that the first login's slow hash is not measured.
            quit_sessions(hold_sessions(server.ports["pop3"], args.users, args.users))
        for rep in range(args.reps):
            order = builds if rep % 2 == 0 else builds[::-1]
            for name, _ in order:
                srv, server = servers[name]
                figures[name].append(measure(server, srv.pid, args))
            for name, _ in order:
                r = compare.run_phase(args, servers[name][1], "submit64", table["submit64"], 1)
                submits[name].append((r or {}).get("msgs_per_s", 0.0))
            folder = os.path.join(os.path.dirname(servers[builds[0][0]][0].home), "qdisk-%d" % rep)
            disk.append(compare.disk_limit(folder, 16, args.disk_seconds))
    finally:
        for srv, _ in servers.values():
            srv.stop()

    def med(values):
        return statistics.median(values) if values else float("nan")
    print()
    print("%d repetitions, %d POP3 sessions, load average %.1f at the start" % (
        args.reps, args.sessions, load_average))
    print()
    print("| build | at rest MB / fds | %d sessions MB / fds | %.0f s after QUIT MB / fds | "
          "submit64 msgs/s | / 16-writer limit |" % (args.sessions, args.settle))
    print("|---|---:|---:|---:|---:|---:|")
    limit = med(disk)
    for name, _ in builds:
        rows = figures[name]
        cells = []
        for k in range(3):
            cells.append("%.1f / %d" % (med([r[k]["rss_mb"] for r in rows]), med([r[k]["fds"] for r in rows])))
        s = med(submits[name])
        print("| %s | %s | %s | %s | %.0f | %.2f |" % (name, cells[0], cells[1], cells[2], s, s / limit))
    print()
    print("16-writer limit: %.0f files/s (median of %s)" % (limit, ", ".join("%.0f" % d for d in disk)))
    first = builds[0][0]
    for name, _ in builds[1:]:
        for k, label in ((1, "with sessions"), (2, "after QUIT")):
            mb = med([r[k]["rss_mb"] for r in figures[name]]) / med([r[k]["rss_mb"] for r in figures[first]])
            fds = med([r[k]["fds"] for r in figures[name]]) / med([r[k]["fds"] for r in figures[first]])
            print("%s / %s %s: memory %.2fx, descriptors %.2fx" % (name, first, label, mb, fds))


if __name__ == "__main__":
    main()
