"""Runs the load generator against Dovecot and against Quillmere with the same messages and
prints messages per second, p50/p99 session latency, peak memory and the ratio Quillmere/Dovecot.
Started by bench/run.sh (see bench/README.md); needs /usr/bin/python3 and tests/peers on
PYTHONPATH.

Both servers run at the same time; every phase runs against one and then the other, the order
flipped on each repetition. Phases:
  pop3      USER/PASS, STAT, RETR every message, QUIT
  imap      LOGIN, SELECT Inbox, FETCH 1:* (UID FLAGS RFC822.SIZE), UID FETCH BODY.PEEK[] each
  submitN   N clients submitting into the filled mailboxes (Quillmere: SMTP with AUTH LOGIN;
            Dovecot: LMTP into Maildir; both fsync every message before the reply)
  freshN    the same into mailboxes that are empty when the phase starts
  oneN      the same, every client sending to one recipient (user1): placements into one folder
Each repetition also measures the disk's own limit and runs the scale run (single commands in
mailboxes of 100 to 100,000 messages, see scale_ops). Peak memory is the largest sum of PSS over
the server's processes seen while a phase runs (sampled every 100 ms); the scale run also gives
the memory that the servers keep after it.
"""

import argparse
import json
import os
import platform
import random
import shutil
import socket
import statistics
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


def write_submit_file(folder, message):
    """The message of the submission phases as a file in `folder`; its path."""
    path = os.path.join(folder, "submit.eml")
    with open(path, "wb") as f:
        f.write(message)
    return path


def pss_kb(pid):
    """Proportional set size: pages shared between processes are divided among them."""
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


class MemoryWatch:
    """Samples the summed PSS of the processes that pids() names until stopped; keeps the peak."""

    def __init__(self, pids):
        self.pids = pids
        self.peak_kb = 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _sample(self):
        self.peak_kb = max(self.peak_kb, sum(pss_kb(p) for p in self.pids()))

    def _run(self):
        while not self._stop.is_set():
            self._sample()
            self._stop.wait(0.1)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self._sample()


def run_loadgen(args, mode, port, clients, first=1, user_format=USER_FORMAT, extra=(),
                duration=None, quiet=False):
    cmd = [args.loadgen, "--mode", mode, "--port", str(port), "--clients", str(clients),
           "--users", str(min(clients, args.users)) if mode in ("smtp", "lmtp") else str(args.users),
           "--first-user", str(first), "--user-format", user_format, "--password", PASSWORD]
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


# Phases of the load runs: (mode, clients, mailboxes). "filled": the seeded mailboxes, which grow
# with every submission; "fresh": mailboxes that are empty when the phase starts.
def phase_table(args):
    table = {"pop3": ("pop3", args.clients, "filled"), "imap": ("imap", args.clients, "filled")}
    for clients in (1, 4, 16, 64):
        table["submit%d" % clients] = ("submit", clients, "filled")
    for clients in (16, 64):
        table["fresh%d" % clients] = ("submit", clients, "fresh")
        table["one%d" % clients] = ("submit", clients, "one")
    return table


FRESH_FORMAT = "fresh%d@bench.test"
SCALES = (100, 1000, 10000, 100000)
SCALE_FETCHES = ("FLAGS", "UID FLAGS RFC822.SIZE")
SCALE_OPS = (("pop3 PASS", "pop3 LIST", "pop3 UIDL", "STATUS", "SELECT") +
             tuple("FETCH 1:* (%s)" % i for i in SCALE_FETCHES) +
             ("UID FETCH 1:* (FLAGS)", "UID FETCH one", "UID SEARCH UNSEEN", "EXPUNGE 1,000"))
EXPUNGED = 1000  # messages of one timed EXPUNGE, in mailboxes of at least ten times as many
EXPUNGE_REPEAT = 5


def scale_user(n):
    return "scale%d@bench.test" % n


class Server:
    """One server under test: its name, ports, processes and submission mode; add(n, count) puts
    count more messages of the scale set at the end of mailbox scale<n> while it runs, the way it
    was seeded (written aside, then renamed in)."""

    def __init__(self, name, ports, pids, submit_mode, add=None):
        self.name, self.ports, self.pids, self.submit_mode, self.add = name, ports, pids, submit_mode, add


def run_phase(args, server, phase, spec, fresh_block):
    mode, clients, boxes = spec
    mode = server.submit_mode if mode == "submit" else mode
    port = server.ports.get(mode)
    if not port or not port_served(port):
        return None
    extra = ["--message-file", args.submit_file] if mode in ("smtp", "lmtp") else []
    if boxes == "one":
        extra += ["--rcpt-format", USER_FORMAT % 1]
    first, fmt = 1, USER_FORMAT
    if boxes == "fresh":
        first, fmt = fresh_block, FRESH_FORMAT
    if mode in ("pop3", "imap"):  # one untimed pass first: caches, first-login work
        run_loadgen(args, mode, port, clients, first, fmt, extra, quiet=True)
    elif boxes == "fresh" and server.ports.get("pop3"):
        # The first login of an account pays for its password check; a POP3 login to the empty
        # mailboxes takes that out of the timed submissions and stores nothing.
        run_loadgen(args, "pop3", server.ports["pop3"], min(clients, args.users), first, fmt, quiet=True)
    with MemoryWatch(server.pids) as mem:
        r = run_loadgen(args, mode, port, clients, first, fmt, extra, duration=args.duration)
    r["pss_mb"] = mem.peak_kb / 1024.0
    print("%s %s: %s" % (server.name, phase, json.dumps(r)), flush=True)
    return r


# --- the scale run: single commands against mailboxes of 100 to 10,000 messages -----------------

class LineClient:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=60)
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(1 << 16)
            if not data:
                raise OSError("connection closed")
            self.buf += data
        line, _, self.buf = self.buf.partition(b"\n")
        return line + b"\n"

    def until(self, prefix):
        """Reads lines until one starts with prefix and returns that line; the lines before it
        are skipped without being split one by one, so the client's own cost stays small beside
        the server's on a reply of many lines (literals are read as lines: the bench messages
        hold no line that starts with the tag)."""
        needle = b"\n" + prefix
        while True:
            if self.buf.startswith(prefix):
                start = 0
            else:
                found = self.buf.find(needle)
                start = found + 1 if found >= 0 else -1
            if start >= 0:
                end = self.buf.find(b"\n", start)
                if end >= 0:
                    line, self.buf = self.buf[start:end + 1], self.buf[end + 1:]
                    return line
            else:
                # Only the last, unfinished line can still hold the start of the tagged one.
                self.buf = self.buf[self.buf.rfind(b"\n") + 1:]
            data = self.sock.recv(1 << 16)
            if not data:
                raise OSError("connection closed")
            self.buf += data

    def send(self, text):
        self.sock.sendall(text.encode())

    def close(self):
        self.sock.close()


def timed(fn, repeat):
    fn()  # warm: the first look at a folder builds the servers' indexes
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t) * 1000.0)
    return statistics.median(times)


def scale_ops(server, n, repeat):
    """Median milliseconds of each of SCALE_OPS in the mailbox of n messages: the POP3 PASS (from
    the command to its reply), LIST and UIDL, and the IMAP commands on one connection. EXPUNGE
    removes the first EXPUNGED messages, marked \\Deleted by an untimed STORE, and the mailbox is
    filled up again after each one, so every try starts from n messages."""
    user = scale_user(n)
    out = {}

    def pop3(command=None):
        c = LineClient(server.ports["pop3"])
        c.line()
        c.send("USER %s\r\n" % user)
        c.line()
        t = time.perf_counter()
        c.send("PASS %s\r\n" % PASSWORD)
        reply = c.line()
        took = time.perf_counter() - t
        if not reply.startswith(b"+OK"):
            raise RuntimeError("%s: PASS refused: %r" % (server.name, reply))
        if command:
            t = time.perf_counter()
            c.send(command + "\r\n")
            if not c.line().startswith(b"+OK"):
                raise RuntimeError("%s: %s refused" % (server.name, command))
            c.until(b".\r\n")
            took = time.perf_counter() - t
        c.send("QUIT\r\n")
        c.line()
        c.close()
        return took * 1000.0

    def pop3_median(command, times):
        pop3(command)
        return statistics.median([pop3(command) for _ in range(times)])

    few = max(3, repeat // 4)
    out["pop3 PASS"] = pop3_median(None, repeat)
    out["pop3 LIST"] = pop3_median("LIST", few)
    out["pop3 UIDL"] = pop3_median("UIDL", few)

    c = LineClient(server.ports["imap"])
    c.line()
    c.send("L LOGIN %s %s\r\n" % (user, PASSWORD))
    c.until(b"L ")

    def command(text):
        def run():
            c.send("T %s\r\n" % text)
            reply = c.until(b"T ")
            if not reply.startswith(b"T OK"):
                raise RuntimeError("%s: %s: %r" % (server.name, text, reply))
        return run

    out["STATUS"] = timed(command("STATUS INBOX (MESSAGES UIDNEXT UNSEEN)"), repeat)
    out["SELECT"] = timed(command("SELECT INBOX"), repeat)
    for items in SCALE_FETCHES:
        out["FETCH 1:* (%s)" % items] = timed(command("FETCH 1:* (%s)" % items), few)
    out["UID FETCH 1:* (FLAGS)"] = timed(command("UID FETCH 1:* (FLAGS)"), few)
    out["UID FETCH one"] = timed(command("UID FETCH %d (FLAGS RFC822.SIZE BODY.PEEK[])" % (n // 2)), repeat)
    out["UID SEARCH UNSEEN"] = timed(command("UID SEARCH UNSEEN"), few)
    if n >= 10 * EXPUNGED and server.add:
        times = []
        for _ in range(EXPUNGE_REPEAT + 1):  # the first one untimed, as in timed()
            command("STORE 1:%d +FLAGS.SILENT (\\Deleted)" % EXPUNGED)()
            t = time.perf_counter()
            command("EXPUNGE")()
            times.append((time.perf_counter() - t) * 1000.0)
            server.add(n, EXPUNGED)
            command("NOOP")()
        out["EXPUNGE 1,000"] = statistics.median(times[1:])
    c.send("Z LOGOUT\r\n")
    c.close()
    return out


# --- the disk's own limit ------------------------------------------------------------------------

def disk_limit(folder, writers, seconds):
    """Files per second of 4 KiB written, fsync'ed, renamed and their folder fsync'ed, by
    `writers` threads each in a folder of its own."""
    data = os.urandom(4096)
    count = [0] * writers
    stop = time.time() + seconds

    def writer(i):
        d = os.path.join(folder, "w%d" % i)
        os.makedirs(d, exist_ok=True)
        dfd = os.open(d, os.O_RDONLY | os.O_DIRECTORY)
        n = 0
        while time.time() < stop:
            tmp = os.path.join(d, ".t%d" % n)
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            os.write(fd, data)
            os.fsync(fd)
            os.close(fd)
            os.rename(tmp, os.path.join(d, "%d" % n))
            os.fsync(dfd)
            n += 1
        os.close(dfd)
        count[i] = n

    threads = [threading.Thread(target=writer, args=(i,)) for i in range(writers)]
    t = time.time()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    elapsed = time.time() - t
    shutil.rmtree(folder, ignore_errors=True)
    return sum(count) / elapsed


# --- the servers ---------------------------------------------------------------------------------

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


def all_users(args):
    users = [USER_FORMAT % (i + 1) for i in range(args.users)]
    users += [FRESH_FORMAT % (i + 1) for i in range(args.fresh_users)]
    users += [scale_user(n) for n in args.scales]
    return users


def start_dovecot(args, messages, scale_messages):
    # Dovecot takes the part before "@" as the user name, so logins are the same addresses.
    users = {u.split("@")[0]: PASSWORD for u in all_users(args)}
    extra = ""
    if args.dovecot_profile == "tuned":
        extra = DOVECOT_TUNED.format(cores=os.cpu_count() or 4, clients=64)
    dc = dovecot.Dovecot(users, extra_conf=extra)
    dc.start()
    for i in range(args.users):
        for m in messages:
            dc.seed("user%d" % (i + 1), m)
    count = {}

    def add(n, more):
        md = dc.maildir("scale%d" % n)
        for k in range(count.get(n, 0), count.get(n, 0) + more):
            name = "%d.B%d.bench" % (1700000000 + k, k)
            path = os.path.join(md, "tmp", name)
            with open(path, "wb") as f:
                f.write(scale_messages[k % len(scale_messages)])
            dc._own(path)
            os.rename(path, os.path.join(md, "cur", name + ":2,"))
        count[n] = count.get(n, 0) + more

    for n in args.scales:
        add(n, n)
    ports = {"pop3": dc.pop3_port, "imap": dc.imap_port, "lmtp": dc.lmtp_port}
    return dc, Server("dovecot", ports, dc.pids, "lmtp", add)


def start_quillmere(args, messages, scale_messages):
    try:
        import quill_server
    except ImportError:
        print("quillmere: tests/peers/quill_server.py is missing, Quillmere half skipped")
        return None, None
    for tool in (quill_server.program_path(), quill_server.seed_path()):
        if not os.access(tool, os.X_OK):
            print("quillmere: %s is missing (not built yet), Quillmere half skipped" % tool)
            return None, None
    local = [{"EmailAddress": u, "LoginPassword": PASSWORD, "UserName": u.split("@")[0],
              "Enabled": 1} for u in all_users(args)]
    srv = quill_server.QuillServer(local=local, wait_for=("pop3", "smtp"))
    for i in range(args.users):
        inbox = srv.folder(USER_FORMAT % (i + 1), "Inbox")
        for n, m in enumerate(messages, 1):
            with open(os.path.join(inbox, "%d.eml" % n), "wb") as f:
                f.write(m)
    count = {}

    def add(n, more):
        inbox = srv.folder(scale_user(n), "Inbox")
        for k in range(count.get(n, 0), count.get(n, 0) + more):
            path = os.path.join(inbox, ".bench-new")
            with open(path, "wb") as f:
                f.write(scale_messages[k % len(scale_messages)])
            os.rename(path, os.path.join(inbox, "%d.eml" % (k + 1)))
        count[n] = count.get(n, 0) + more

    for n in args.scales:
        add(n, n)
    srv.start()
    ports = {"pop3": srv.pop3, "imap": srv.imap, "smtp": srv.smtp}
    return srv, Server("quillmere", ports, lambda: [srv.pid] if srv.running() else [], "smtp", add)


# --- the report ----------------------------------------------------------------------------------

def spread(values, form="%.2f"):
    values = [v for v in values if v == v]
    if not values:
        return "-"
    return " / ".join(form % v for v in (min(values), statistics.median(values), max(values)))


def med(values):
    return statistics.median(values) if values else float("nan")


def limit_lines(loads, disk):
    """Table rows: the median rate of each fresh and one-mailbox phase of each load in
    `loads` ({name: {phase: [results]}}) over the median 16-writer limit of `disk`."""
    lines = []
    for name, load in loads.items():
        for phase, what in (("fresh16", "fresh submission at 16 clients"), ("fresh64", "fresh submission at 64 clients"),
                            ("one16", "16 clients into one mailbox"), ("one64", "64 clients into one mailbox")):
            q = [r.get("msgs_per_s", 0) for r in load.get(phase, []) if r]
            if q and disk.get(16):
                lines.append("| %s %s / 16-writer limit | %.2f |" % (name, what, med(q) / med(disk[16])))
    return lines


def report(args, messages, load, scale, disk, memory):
    sizes = [len(m) for m in messages]
    print()
    print("machine: %d cores, %s; %s; load average %s" % (
        os.cpu_count() or 0, platform.platform(), time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
        args.load_average))
    print("%d repetitions, phases alternating (order flipped each repetition), %g s per phase; "
          "%d filled mailboxes of %d messages (%d to %d bytes), Dovecot profile %s" % (
              args.reps, args.duration, args.users, len(messages), min(sizes), max(sizes),
              args.dovecot_profile))
    print()
    print("| phase | clients | Dovecot msgs/s | Quillmere msgs/s | ratio Q/D msgs/s (min / median / max) "
          "| ratio Q/D p99 | Dovecot PSS MB | Quillmere PSS MB | errors D/Q |")
    print("|---|---:|---:|---:|---|---|---:|---:|---|")
    for phase, spec in phase_table(args).items():
        if phase not in args.phases:
            continue
        d = [r for r in load["dovecot"].get(phase, []) if r]
        q = [r for r in load["quillmere"].get(phase, []) if r]
        if not d and not q:
            continue
        pairs = list(zip(d, q))
        name = {"pop3": "pop3 retrieval", "imap": "imap fetch"}.get(
            phase, "submit, one mailbox" if spec[2] == "one" else "submit, %s mailboxes" % spec[2])
        print("| %s | %d | %.0f | %.0f | %s | %s | %.0f | %.0f | %d/%d |" % (
            name, spec[1], med([r.get("msgs_per_s", 0) for r in d]), med([r.get("msgs_per_s", 0) for r in q]),
            spread([b.get("msgs_per_s", 0) / a["msgs_per_s"] for a, b in pairs if a.get("msgs_per_s")]),
            spread([b.get("p99_ms", 0) / a["p99_ms"] for a, b in pairs if a.get("p99_ms")]),
            med([r["pss_mb"] for r in d]), med([r["pss_mb"] for r in q]),
            sum(r.get("errors", 0) for r in d), sum(r.get("errors", 0) for r in q)))
    if disk:
        print()
        print("| disk's own limit: 4 KiB write, fsync, rename, folder fsync | files/s (min / median / max) |")
        print("|---|---|")
        for writers, values in sorted(disk.items()):
            print("| %d writer%s | %.0f / %.0f / %.0f |" % (writers, "s" if writers > 1 else "",
                                                           min(values), med(values), max(values)))
        for line in limit_lines({"Quillmere": load["quillmere"]}, disk):
            print(line)
    if scale and args.scales:
        print()
        # growth: the median time at this size over that at the size before it (Q / D)
        print("| messages | operation | Dovecot ms (min / median / max) | Quillmere ms (min / median / max) "
              "| ratio Q/D (min / median / max) | growth from the size before (Q / D) |")
        print("|---:|---|---|---|---|---|")
        times = lambda name, n, op: [r[n][op] for r in scale.get(name, []) if n in r and op in r[n]]
        for i, n in enumerate(args.scales):
            for op in SCALE_OPS:
                d, q = times("dovecot", n, op), times("quillmere", n, op)
                if not d and not q:
                    continue
                growth = ""
                if i > 0:
                    before = args.scales[i - 1]
                    growth = "%.1fx / %.1fx" % (med(q) / med(times("quillmere", before, op) or [float("nan")]) if q else float("nan"),
                                                med(d) / med(times("dovecot", before, op) or [float("nan")]) if d else float("nan"))
                print("| %d | %s | %s | %s | %s | %s |" % (
                    n, op, spread(d, "%.3f"), spread(q, "%.3f"), spread([b / a for a, b in zip(d, q) if a]), growth))
        total = sum(args.scales)
        print()
        print("| after the scale runs (%d messages in the scale mailboxes) | Dovecot | Quillmere |" % total)
        print("|---|---:|---:|")
        after = lambda name: memory.get(name, [0, 0])[-1] / 1024.0
        held = lambda name: (memory[name][1] - memory[name][0]) * 1024.0 / total if len(memory.get(name, [])) > 1 else float("nan")
        print("| PSS MB of the server's processes | %.1f | %.1f |" % (after("dovecot"), after("quillmere")))
        print("| bytes held per message (PSS growth over the first scale run) | %.0f | %.0f |" % (
            held("dovecot"), held("quillmere")))
    print("(msgs/s: higher is better; latency, time and memory: lower is better)")


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--loadgen", required=True, help="path of quill_loadgen")
    p.add_argument("--clients", type=int, default=16, help="clients of the pop3 and imap phases")
    p.add_argument("--users", type=int, default=16, help="filled mailboxes")
    p.add_argument("--messages", type=int, default=50, help="messages per filled mailbox")
    p.add_argument("--duration", type=float, default=5, help="seconds per phase")
    p.add_argument("--reps", type=int, default=3, help="repetitions (at least 3 for a sound figure)")
    p.add_argument("--phases", default="pop3,imap,submit1,submit4,submit16,submit64,fresh16,fresh64")
    p.add_argument("--scales", default=",".join(str(n) for n in SCALES),
                   help="sizes of the scale run's mailboxes; empty: no scale run")
    p.add_argument("--disk-seconds", type=float, default=3, help="0: no disk limit run")
    p.add_argument("--dovecot-profile", choices=("tuned", "default"), default="tuned",
                   help="tuned: Dovecot's long-lived login and mail processes; default: a new "
                        "process per connection")
    p.add_argument("--json", help="also write the results to this file")
    args = p.parse_args()
    args.phases = [x for x in args.phases.split(",") if x]
    args.scales = [int(x) for x in args.scales.split(",") if x]
    fresh_phases = [ph for ph in args.phases if ph.startswith("fresh")]
    args.fresh_users = 16 * len(fresh_phases) * args.reps
    args.load_average = "%.1f" % os.getloadavg()[0]
    messages = make_messages(args.messages)
    scale_messages = make_messages(20)
    work = tempfile.mkdtemp(prefix="qbench-")
    args.submit_file = write_submit_file(work, messages[2])  # a 6 KB message
    load = {"dovecot": {}, "quillmere": {}}
    scale = {"dovecot": [], "quillmere": []}
    memory = {}  # server: [PSS KB before the first scale run, after each scale run]
    disk = {}
    dc = srv = None
    try:
        # Both servers run at once; each phase runs against one, then the other, the order
        # flipped on each repetition, so that drifts of the machine fall on both alike.
        dc, dserver = start_dovecot(args, messages, scale_messages)
        srv, qserver = start_quillmere(args, messages, scale_messages)
        servers = [dserver] + ([qserver] if qserver else [])
        table = phase_table(args)
        for rep in range(args.reps):
            order = servers if rep % 2 == 0 else servers[::-1]
            if args.disk_seconds > 0:
                for writers in (1, 16):
                    disk.setdefault(writers, []).append(
                        disk_limit(os.path.join(work, "disk"), writers, args.disk_seconds))
            for phase in args.phases:
                block = 1 + 16 * (args.reps * fresh_phases.index(phase) + rep) if phase in fresh_phases else 1
                for server in order:
                    load[server.name].setdefault(phase, []).append(
                        run_phase(args, server, phase, table[phase], block))
            if args.scales:
                for server in order:
                    held = memory.setdefault(server.name, [])
                    if not held:
                        held.append(sum(pss_kb(p) for p in server.pids()))
                    scale[server.name].append({n: scale_ops(server, n, 20) for n in args.scales})
                    held.append(sum(pss_kb(p) for p in server.pids()))
                    print("%s scale: %s" % (server.name, json.dumps(scale[server.name][-1])), flush=True)
    except Exception:
        if dc:
            sys.stderr.write(dc.log_text()[-4000:])
        if srv:
            srv.dump()
        raise
    finally:
        if srv:
            srv.cleanup()
        if dc:
            dc.cleanup()
        shutil.rmtree(work, ignore_errors=True)
    report(args, messages, load, scale, disk, memory)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"cores": os.cpu_count(), "load": load, "scale": scale, "disk": disk, "memory": memory}, f, indent=2)
    failed = any(r and not r.get("ok", True) for s in load.values() for rs in s.values() for r in rs)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
