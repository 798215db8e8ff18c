"""SMTP sessions that send messages one after the other (6 KB, one local recipient each), against
Quillmere and Postfix at the same time, both durable: Quillmere answers once the copies are in
the recipient's folders, Postfix once its queue file is synced (it delivers into Maildir later).

    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/smtp_postfix.py \\
        --loadgen build-bench/bench/quill_loadgen --after build-bench/quillmere \\
        [--before /path/to/main/build/quillmere] [--sessions 1,16,64] [--duration 5] [--reps 3]

Each phase is N sessions at once, each sending until the duration has passed; every phase runs
against each server in turn, the order rotated on each repetition; after a Postfix phase the
next waits until Postfix's queue is empty. Messages per second are printed as min / median / max
over the repetitions with the ratios to Postfix and to the --before build. Each repetition begins
with the disk's own limit for one writer (bench/compare.py: a file written and fsync'ed, renamed,
its folder fsync'ed). Postfix (/usr/sbin/postfix, run as root) gets its own instance from a
configuration folder in /tmp, listening on a free 127.0.0.1 port, delivering to Maildir through
its virtual agent; without it the Postfix half is skipped with a line.
"""

import argparse
import os
import pwd
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

import compare
from ports import free_port

DOMAIN = "bench.test"
USER_FORMAT = "user%d@" + DOMAIN
POSTFIX = "/usr/sbin/postfix"


def make_message(size):
    row = "The quick brown fox jumps over the lazy dog, again and again, line after line, and on.\r\n"
    text = ("From: Bench <user1@%s>\r\nTo: Bench <user2@%s>\r\nSubject: one after the other\r\n"
            "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" % (DOMAIN, DOMAIN))
    while len(text) < size:
        text += row
    return text.encode()


class Quillmere:
    def __init__(self, name, binary, users):
        import quill_server
        os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
        local = [{"EmailAddress": USER_FORMAT % (i + 1), "LoginPassword": compare.PASSWORD,
                  "UserName": "user%d" % (i + 1), "Enabled": 1} for i in range(users)]
        self.name = name
        self.srv = quill_server.QuillServer(local=local, wait_for=("smtp",)).start()
        self.port = self.srv.smtp
        self.extra = []

    def settle(self):
        pass

    def stop(self):
        self.srv.stop()
        self.srv.cleanup()


class Postfix:
    """An instance of its own: configuration, queue and mailboxes in one temporary folder."""

    def __init__(self, users):
        self.name = "postfix"
        self.home = tempfile.mkdtemp(prefix="qbench-postfix-", dir="/tmp")
        self.port = free_port()
        self.extra = ["--no-auth"]
        owner = pwd.getpwnam("nobody")
        mail = os.path.join(self.home, "mail")
        os.makedirs(mail)
        os.chown(mail, owner.pw_uid, owner.pw_gid)
        with open(os.path.join(self.home, "vmailbox"), "w") as f:
            for i in range(users):
                f.write("%s user%d/\n" % (USER_FORMAT % (i + 1), i + 1))
        main = {
            "compatibility_level": "3.6",
            "queue_directory": os.path.join(self.home, "queue"),
            "data_directory": os.path.join(self.home, "data"),
            "maillog_file": os.path.join(self.home, "maillog"),
            "maillog_file_prefixes": self.home,
            "myhostname": "postfix.bench.local",
            "mydestination": "",
            "inet_interfaces": "127.0.0.1",
            "inet_protocols": "ipv4",
            "mynetworks": "127.0.0.0/8",
            "smtpd_relay_restrictions": "permit_mynetworks, reject",
            "smtpd_recipient_restrictions": "permit_mynetworks, reject",
            "virtual_mailbox_domains": DOMAIN,
            "virtual_mailbox_base": mail,
            "virtual_mailbox_maps": "texthash:" + os.path.join(self.home, "vmailbox"),
            "virtual_uid_maps": "static:%d" % owner.pw_uid,
            "virtual_gid_maps": "static:%d" % owner.pw_gid,
            "virtual_minimum_uid": "1",
            "alias_maps": "",
            "alias_database": "",
            "smtputf8_enable": "no",
            "biff": "no",
            "default_process_limit": "200",
            "smtpd_client_connection_count_limit": "0",
            "smtpd_client_connection_rate_limit": "0",
            "smtpd_client_message_rate_limit": "0",
            "anvil_rate_time_unit": "60s",
            "in_flow_delay": "0",
        }
        with open(os.path.join(self.home, "main.cf"), "w") as f:
            for key, value in main.items():
                f.write("%s = %s\n" % (key, value))
        with open("/etc/postfix/master.cf") as f:
            lines = f.read().splitlines()
        with open(os.path.join(self.home, "master.cf"), "w") as f:
            for line in lines:
                if line.split()[:2] == ["smtp", "inet"]:
                    line = "127.0.0.1:%d inet n - y - - smtpd" % self.port
                f.write(line + "\n")
        os.chmod(self.home, 0o755)
        os.makedirs(os.path.join(self.home, "queue"))
        os.makedirs(os.path.join(self.home, "data"))
        os.chown(os.path.join(self.home, "data"), pwd.getpwnam("postfix").pw_uid, -1)
        self._postfix("start")
        deadline = time.time() + 30
        while not compare.port_served(self.port):
            if time.time() > deadline:
                raise RuntimeError("postfix did not listen on %d" % self.port)
            time.sleep(0.1)

    def _postfix(self, command):
        r = subprocess.run([POSTFIX, "-c", self.home, command], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("postfix %s: %s%s" % (command, r.stdout, r.stderr))

    def settle(self, limit=120):
        """Waits until the queue is empty: the deliveries into Maildir that follow a phase would
        otherwise share the disk with the next one."""
        deadline = time.time() + limit
        while time.time() < deadline:
            queued = sum(len(files) for part in ("maildrop", "incoming", "active", "deferred")
                         for _, _, files in os.walk(os.path.join(self.home, "queue", part)))
            if queued == 0:
                return
            time.sleep(0.2)

    def stop(self):
        pid_file = os.path.join(self.home, "queue", "pid", "master.pid")
        try:
            with open(pid_file) as f:
                pid = int(f.read().split()[0])
            os.kill(pid, signal.SIGTERM)  # the master ends its own children
            deadline = time.time() + 10
            while time.time() < deadline and os.path.exists("/proc/%d" % pid):
                time.sleep(0.1)
        except (OSError, ValueError):
            pass
        shutil.rmtree(self.home, ignore_errors=True)


def start_postfix(users):
    if not os.access(POSTFIX, os.X_OK):
        print("postfix: %s is not installed, Postfix half skipped" % POSTFIX)
        return None
    if os.geteuid() != 0 or not os.path.exists("/etc/postfix/master.cf"):
        print("postfix: needs root and /etc/postfix/master.cf, Postfix half skipped")
        return None
    return Postfix(users)


def send(args, server, sessions, duration):
    # Session i sends as user i + 1 to user i + 2 (of at least two users).
    extra = ["--users", str(max(sessions, 2)), "--message-file", args.message_file,
             "--per-session", "1000000000"] + server.extra
    return compare.run_loadgen(args, "smtp", server.port, sessions, 1, USER_FORMAT, extra, duration=duration)


def spread(values):
    values = sorted(values)
    if not values:
        return "-"
    return "%.0f / %.0f / %.0f" % (values[0], statistics.median(values), values[-1])


def ratio(a, b):
    out = [x / y for x, y in zip(a, b) if y]
    if not out:
        return "-"
    out.sort()
    return "%.2f / %.2f / %.2f" % (out[0], statistics.median(out), out[-1])


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--loadgen", required=True)
    p.add_argument("--after", required=True, help="the quillmere program measured")
    p.add_argument("--before", help="a quillmere program to compare it with (for example main's)")
    p.add_argument("--sessions", default="1,16,64")
    p.add_argument("--duration", type=float, default=5)
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--size", type=int, default=6 * 1024, help="bytes of the message")
    p.add_argument("--no-postfix", action="store_true", help="Quillmere's builds alone")
    p.add_argument("--disk-seconds", type=float, default=2, help="seconds of each disk limit run; 0: none")
    args = p.parse_args()
    counts = [int(x) for x in args.sessions.split(",") if x]
    args.users = max(counts + [2])
    work = tempfile.mkdtemp(prefix="qbench-smtp-")
    args.message_file = os.path.join(work, "message.eml")
    with open(args.message_file, "wb") as f:
        f.write(make_message(args.size))

    servers = []
    try:
        servers.append(Quillmere("after", args.after, args.users))
        if args.before:
            servers.append(Quillmere("before", args.before, args.users))
        postfix = None if args.no_postfix else start_postfix(args.users)
        if postfix:
            servers.append(postfix)
        for s in servers:  # first logins and first deliveries of every account, untimed
            send(args, s, args.users, 1)
            s.settle()
        load = os.getloadavg()
        rates = {s.name: {n: [] for n in counts} for s in servers}
        disk = []
        for rep in range(args.reps):
            if args.disk_seconds > 0:
                disk.append(compare.disk_limit(os.path.join(work, "disk"), 1, args.disk_seconds))
                print("disk, one writer: %.0f files/s" % disk[-1], flush=True)
            order = servers[rep % len(servers):] + servers[:rep % len(servers)]
            for n in counts:
                for s in order:
                    r = send(args, s, n, args.duration)
                    s.settle()
                    rates[s.name][n].append(r.get("msgs_per_s", 0) if r.get("ok") else 0)
                    print("%s %d sessions: %.0f msgs/s%s" % (s.name, n, rates[s.name][n][-1],
                                                            "" if r.get("ok") else " (errors)"), flush=True)
        print()
        print("load average at start: %.1f %.1f %.1f; %d x %.0f s; message %d bytes"
              % (load + (args.reps, args.duration, args.size)))
        if disk:
            print("disk's limit for one writer (file + folder fsync): %s files/s" % spread(disk))
        names = [s.name for s in servers]
        head = "| sessions | " + " | ".join("%s msgs/s" % n for n in names)
        if "postfix" in names:
            head += " | after / postfix"
        if "before" in names:
            head += " | after / before"
        print(head + " |")
        print("|---" * (head.count("|")) + "|")
        for n in counts:
            row = "| %d | " % n + " | ".join(spread(rates[name][n]) for name in names)
            if "postfix" in names:
                row += " | " + ratio(rates["after"][n], rates["postfix"][n])
            if "before" in names:
                row += " | " + ratio(rates["after"][n], rates["before"][n])
            print(row + " |")
    finally:
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
