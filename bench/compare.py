"""Runs the load generator against Dovecot and against Quillmere with the same messages and
prints messages per second, p50/p99 session latency, peak memory and the ratio Quillmere/Dovecot.
Started by bench/run.sh (see bench/README.md); needs /usr/bin/python3 and tests/peers on
PYTHONPATH.

Phases, in this order (the submissions come last because they add to the mailboxes):
  pop3    USER/PASS, STAT, RETR every message, QUIT
  imap    LOGIN, SELECT Inbox, FETCH 1:* (UID FLAGS RFC822.SIZE), UID FETCH BODY.PEEK[] each
  submit  Quillmere: SMTP with AUTH LOGIN; Dovecot: LMTP into Maildir; both fsync every message
Peak memory is the largest sum of VmHWM over the server's processes seen while a phase runs
(sampled every 50 ms; for Quillmere one process).
"""

import argparse
import json
import os
import platform
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import dovecot

USER_FORMAT = "user%d@bench.test"
PASSWORD = "bench-password"
SIZES = (1500, 3000, 6000, 12000, 25000, 60000)
WORDS = ("mail server group message folder account inbox archive provider relay collector "
         "quill mere report figure latency memory sample value table result session").split()


def make_messages(count):
    """The message set: deterministic texts with CR LF line ends and no line starting with a
    dot, so that the stored form is the same for both servers."""
    rnd = random.Random(20261215)
    out = []
    for i in range(count):
        head = ("From: Sender %d <sender%d@bench.test>\r\nTo: Bench User <user@bench.test>\r\n"
                "Subject: benchmark message %d\r\nDate: Tue, 1 Dec 2026 10:%02d:00 +0000\r\n"
                "Message-ID: <bench-%d@bench.test>\r\nMIME-Version: 1.0\r\n"
                "Content-Type: text/plain; charset=us-ascii\r\n\r\n" % (i, i, i, i % 60, i))
        body = []
        size = len(head)
        while size < SIZES[i % len(SIZES)]:
            line = " ".join(rnd.choice(WORDS) for _ in range(11)).capitalize() + ".\r\n"
            body.append(line)
            size += len(line)
        out.append((head + "".join(body)).encode())
    return out


def vm_hwm_kb(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemoryWatch:
    """Samples the summed VmHWM of the processes that pids() names until stopped."""

    def __init__(self, pids):
        self.pids = pids
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        self.peak_kb = max(self.peak_kb, sum(vm_hwm_kb(p) for p in self.pids()))

    def _run(self):
        while not self._stop.is_set():
            self._sample()
            self._stop.wait(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sample()


def run_loadgen(args, mode, port, extra=(), duration=None, quiet=False):
    cmd = [args.loadgen, "--mode", mode, "--port", str(port), "--clients", str(args.clients),
           "--users", str(args.users), "--user-format", USER_FORMAT, "--password", PASSWORD]
    cmd += ["--duration", str(duration)] if duration else ["--sessions", "1"]
    cmd += list(extra)
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.stderr and not quiet:
        sys.stderr.write(r.stderr)
    result = {"ok": r.returncode == 0}
    for line in r.stdout.splitlines():
        if line.startswith("RESULT "):
            for item in line.split()[1:]:
                key, _, value = item.partition("=")
                result[key] = value if key == "mode" else float(value)
    return result


def port_served(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
            s.settimeout(2)
            return bool(s.recv(64))
    except OSError:
        return False


def run_phases(args, name, pids, ports, submit_mode, submit_file):
    """Runs every phase against one server; returns {phase: result}."""
    results = {}
    for phase in args.phases:
        mode = submit_mode if phase == "submit" else phase
        port = ports.get(mode)
        if not port or not port_served(port):
            print("%s: %s is not served, phase skipped" % (name, mode.upper()), flush=True)
            continue
        extra = ["--message-file", submit_file] if phase == "submit" else []
        if phase != "submit":  # one untimed pass first: caches, first-login work
            run_loadgen(args, mode, port, extra, quiet=True)
        with MemoryWatch(pids) as mem:
            r = run_loadgen(args, mode, port, extra, duration=args.duration)
        r["peak_mb"] = mem.peak_kb / 1024.0
        results[phase] = r
        print("%s %s: %s" % (name, phase, json.dumps(r)), flush=True)
    return results


DOVECOT_TUNED = """\
service pop3-login {{
  service_count = 0
  process_min_avail = {cores}
}}
service imap-login {{
  service_count = 0
  process_min_avail = {cores}
}}
service pop3 {{
  service_count = 100
  process_min_avail = {clients}
}}
service imap {{
  service_count = 100
  process_min_avail = {clients}
}}
service lmtp {{
  process_min_avail = {cores}
}}
"""


def bench_dovecot(args, messages, submit_file):
    # Dovecot takes the part before "@" as the user name, so logins are the same addresses.
    users = {(USER_FORMAT % (i + 1)).split("@")[0]: PASSWORD for i in range(args.users)}
    extra = ""
    if args.dovecot_profile == "tuned":
        extra = DOVECOT_TUNED.format(cores=os.cpu_count() or 4, clients=args.clients)
    dc = dovecot.Dovecot(users, extra_conf=extra)
    try:
        dc.start()
        for user in users:
            for m in messages:
                dc.seed(user, m)
        ports = {"pop3": dc.pop3_port, "imap": dc.imap_port, "lmtp": dc.lmtp_port}
        return run_phases(args, "dovecot", dc.pids, ports, "lmtp", submit_file)
    except Exception:
        sys.stderr.write(dc.log_text()[-4000:])
        raise
    finally:
        dc.cleanup()


def bench_quillmere(args, messages, submit_file):
    try:
        import quill_server
    except ImportError:
        print("quillmere: tests/peers/quill_server.py is missing, Quillmere half skipped")
        return None
    for tool in (quill_server.program_path(), quill_server.seed_path()):
        if not os.access(tool, os.X_OK):
            print("quillmere: %s is missing (not built yet), Quillmere half skipped" % tool)
            return None
    local = [{"EmailAddress": USER_FORMAT % (i + 1), "LoginPassword": PASSWORD,
              "UserName": "User %d" % (i + 1), "Enabled": 1} for i in range(args.users)]
    srv = quill_server.QuillServer(local=local, wait_for=("pop3", "smtp"))
    try:
        for acc in local:
            inbox = srv.folder(acc["EmailAddress"], "Inbox")
            os.makedirs(inbox, exist_ok=True)
            for n, m in enumerate(messages, 1):
                with open(os.path.join(inbox, "%d.eml" % n), "wb") as f:
                    f.write(m)
        srv.start()
        ports = {"pop3": srv.pop3, "imap": srv.imap, "smtp": srv.smtp}
        return run_phases(args, "quillmere", lambda: [srv.pid] if srv.running() else [],
                          ports, "smtp", submit_file)
    except Exception:
        srv.dump()
        raise
    finally:
        srv.cleanup()


def ratio(q, d, key):
    return q[key] / d[key] if d.get(key) else float("nan")


def report(args, messages, results):
    sizes = [len(m) for m in messages]
    print()
    print("machine: %d cores, %s, Python %s; %s" % (
        os.cpu_count() or 0, platform.platform(), platform.python_version(),
        time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime())))
    print("load: %d clients, %d mailboxes of %d messages (%d to %d bytes, mean %d), "
          "%g s per phase; Dovecot profile: %s" % (
              args.clients, args.users, len(messages), min(sizes), max(sizes),
              sum(sizes) // len(sizes), args.duration, args.dovecot_profile))
    print()
    header = "%-8s %-11s %10s %9s %9s %9s %7s" % ("phase", "server", "msgs/s", "p50 ms",
                                                  "p99 ms", "peak MB", "errors")
    print(header)
    print("-" * len(header))
    for phase in args.phases:
        rows = {s: results.get(s, {}).get(phase) for s in ("dovecot", "quillmere")}
        for server, r in rows.items():
            if r:
                print("%-8s %-11s %10.1f %9.2f %9.2f %9.1f %7d" % (
                    phase, server, r.get("msgs_per_s", 0), r.get("p50_ms", 0),
                    r.get("p99_ms", 0), r["peak_mb"], r.get("errors", 0)))
        q, d = rows["quillmere"], rows["dovecot"]
        if q and d:
            print("%-8s %-11s %10.2f %9.2f %9.2f %9.2f" % (
                phase, "ratio Q/D", ratio(q, d, "msgs_per_s"), ratio(q, d, "p50_ms"),
                ratio(q, d, "p99_ms"), ratio(q, d, "peak_mb")))
            if phase != "submit" and q.get("messages") and d.get("messages"):
                qb, db = q["bytes"] / q["messages"], d["bytes"] / d["messages"]
                if abs(qb - db) > 2:
                    print("  note: bytes per message differ (quillmere %.0f, dovecot %.0f)"
                          % (qb, db))
    print("(msgs/s: higher is better; latency and memory: lower is better)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--loadgen", required=True, help="path of quill_loadgen")
    p.add_argument("--clients", type=int, default=16)
    p.add_argument("--users", type=int, default=16, help="mailboxes (one per client by default)")
    p.add_argument("--messages", type=int, default=50, help="messages per mailbox")
    p.add_argument("--duration", type=float, default=10, help="seconds per phase")
    p.add_argument("--phases", default="pop3,imap,submit")
    p.add_argument("--servers", default="dovecot,quillmere")
    p.add_argument("--dovecot-profile", choices=("tuned", "default"), default="tuned",
                   help="tuned: Dovecot's long-lived login and mail processes; default: a new "
                        "process per connection")
    p.add_argument("--json", help="also write the results to this file")
    args = p.parse_args()
    args.phases = [x for x in args.phases.split(",") if x]
    messages = make_messages(args.messages)
    work = tempfile.mkdtemp(prefix="qbench-")
    submit_file = os.path.join(work, "submit.eml")
    with open(submit_file, "wb") as f:
        f.write(messages[2])  # a 6 KB message
    results = {}
    servers = args.servers.split(",")
    try:
        if "dovecot" in servers:
            results["dovecot"] = bench_dovecot(args, messages, submit_file)
        if "quillmere" in servers:
            q = bench_quillmere(args, messages, submit_file)
            if q is not None:
                results["quillmere"] = q
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(args, messages, results)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cores": os.cpu_count(), "clients": args.clients, "results": results},
                      f, indent=2)
    failed = any(not r.get("ok", True) for s in results.values() for r in s.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
