#!/usr/bin/python3
"""Kill -9 soak of the SMTP path: every message the server acknowledged is stored exactly once
and whole, however often the process is killed.

    /usr/bin/python3 bench/smtp_kill_soak.py [--clients 16] [--kills 40] [--pause 0.3,1.5]

quillmere (QUILLMERE_BIN, else build-bench/quillmere) runs in a temporary program folder with
one sender account per client and four recipient accounts. Each client submits messages over
SMTP (AUTH LOGIN, MAIL, RCPT to one or two local recipients, DATA) in a loop; a message counts
as acknowledged when the reply to its end of data is 250. Meanwhile the process is killed with
SIGKILL after a random pause and started again on the same folder, --kills times. At the end it
is stopped with SIGTERM and the folders are checked:

- every acknowledged message: exactly one copy in each recipient's inbox and archive, and one
  in the sender's sents and archive folders, each holding the submitted bytes whole;
- every message that was not acknowledged (the kill came during its DATA): at most one copy in
  each folder, whole;
- no temporary file left in the mail tree.

It prints the counts and exits with 1 when any check failed. Nothing here runs in ctest.
"""

import argparse
import os
import random
import signal
import smtplib
import sys
import threading
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

from quill_server import QuillServer  # noqa: E402

RECIPIENTS = ["rcpt%d@soak.test" % i for i in range(4)]


def sender(i):
    return "sender%d@soak.test" % i


def message_for(token, rng):
    """The message of one submission: its id, then body lines from a seed, then its end line.
    No body line starts with a dot, so the stored bytes equal these bytes."""
    lines = ["From: %s" % token.split("/")[0], "Subject: soak %s" % token, "X-Soak-Id: %s" % token, ""]
    for n in range(rng.randint(1, 400)):
        lines.append("%s line %d %s" % (token, n, "x" * rng.randint(0, 120)))
    lines.append("end of %s" % token)
    return ("\r\n".join(lines) + "\r\n").encode()


class Soak:
    def __init__(self, args):
        self.args = args
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.sent = {}        # token -> (bytes, sender, recipients, acknowledged)
        self.attempts = 0
        self.errors = 0
        self.kills = 0
        self.srv = QuillServer(
            local=[{"EmailAddress": sender(i), "LoginPassword": "pw%d" % i, "UserName": "Sender %d" % i}
                   for i in range(args.clients)] +
                  [{"EmailAddress": r, "LoginPassword": "rpw", "UserName": r.split("@")[0]} for r in RECIPIENTS],
            wait_for=("smtp",))

    def client(self, i):
        rng = random.Random(i)
        seq = 0
        while not self.stop.is_set():
            seq += 1
            token = "%s/%d" % (sender(i), seq)
            rcpts = rng.sample(RECIPIENTS, rng.choice([1, 1, 2]))
            data = message_for(token, rng)
            with self.lock:
                self.sent[token] = [data, sender(i), rcpts, False]
                self.attempts += 1
            try:
                with smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=15) as s:
                    s.login(sender(i), "pw%d" % i)
                    refused = s.sendmail(sender(i), rcpts, data)
                    if not refused:
                        with self.lock:
                            self.sent[token][3] = True
            except (OSError, smtplib.SMTPException):
                with self.lock:
                    self.errors += 1
                time.sleep(0.05)  # the server is down or restarting

    def killer(self):
        low, high = self.args.pause
        while self.kills < self.args.kills:
            time.sleep(random.uniform(low, high))
            self.srv.stop(sig=signal.SIGKILL)
            self.kills += 1
            self.srv.start(timeout=30)
        self.stop.set()

    def run(self):
        self.srv.start()
        threads = [threading.Thread(target=self.client, args=(i,)) for i in range(self.args.clients)]
        for t in threads:
            t.start()
        started = time.monotonic()
        self.killer()
        for t in threads:
            t.join()
        elapsed = time.monotonic() - started
        code = self.srv.stop()
        return elapsed, code

    def stored(self):
        """token -> folder key -> list of file contents."""
        found = {}
        temporaries = 0
        for root, _dirs, files in os.walk(self.srv.mail_root):
            for name in files:
                path = os.path.join(root, name)
                if name.startswith(".") and ".tmp-" in name:
                    temporaries += 1
                    continue
                if not name.endswith(".eml"):
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                marker = data.find(b"X-Soak-Id: ")
                if marker < 0:
                    continue
                token = data[marker + 11:data.index(b"\r\n", marker)].decode()
                relative = os.path.relpath(root, self.srv.mail_root).lower()
                found.setdefault(token, {}).setdefault(relative, []).append(data)
        return found, temporaries

    def check(self):
        found, temporaries = self.stored()
        problems = {"missing": 0, "doubled": 0, "cut": 0, "unacked doubled": 0}
        acked = unacked_stored = 0
        for token, (data, who, rcpts, ok) in self.sent.items():
            folders = [r + "/inbox" for r in rcpts] + [r + "/archive/inbox" for r in rcpts] + \
                      [who + "/sents", who + "/archive/sents"]
            copies = found.get(token, {})
            if ok:
                acked += 1
            elif copies:
                unacked_stored += 1
            for folder in folders:
                files = copies.get(folder, [])
                if ok and len(files) == 0:
                    problems["missing"] += 1
                if len(files) > 1:
                    problems["doubled" if ok else "unacked doubled"] += 1
                problems["cut"] += sum(1 for f in files if not f.endswith(data))
        return acked, unacked_stored, temporaries, problems


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--clients", type=int, default=16)
    parser.add_argument("--kills", type=int, default=40)
    parser.add_argument("--pause", default="0.3,1.5", help="seconds between kills: low,high")
    args = parser.parse_args()
    args.pause = tuple(float(x) for x in args.pause.split(","))
    if not os.path.exists(os.environ["QUILLMERE_BIN"]):
        sys.exit("no program at %s (build it, or set QUILLMERE_BIN)" % os.environ["QUILLMERE_BIN"])

    soak = Soak(args)
    try:
        elapsed, code = soak.run()
        acked, unacked_stored, temporaries, problems = soak.check()
    finally:
        soak.srv.cleanup()
    print("clients %d, kills %d, %.1f s" % (args.clients, soak.kills, elapsed))
    print("submissions %d, acknowledged %d, failed or cut by a kill %d, unacknowledged but stored %d"
          % (soak.attempts, acked, soak.attempts - acked, unacked_stored))
    print("acknowledged copies missing %d, doubled %d; copies cut %d; unacknowledged doubled %d"
          % (problems["missing"], problems["doubled"], problems["cut"], problems["unacked doubled"]))
    print("temporary files left %d; final SIGTERM exit code %s" % (temporaries, code))
    bad = any(problems.values()) or temporaries or code != 0
    print("RESULT %s" % ("FAIL" if bad else "OK"))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
