"""APPENDs while other sessions of the same account store, expunge, copy and fetch in the same
mailbox, for a bounded time: every APPEND gets its continuation request and its tagged OK, and no
APPEND is held while the other sessions go on working. The appending clients write the literal and
its closing CR LF separately, on sockets with the Nagle algorithm on, as mail programs do."""

import imaplib
import os
import random
import re
import threading
import time
import unittest

from quill_server import QuillServer
from raw_imap import RawImap

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
USER = ALICE["EmailAddress"]
FLAGS = ["\\Seen", "\\Flagged", "\\Answered", "\\Deleted", "\\Draft"]


def message(n):
    body = b"".join(b"line %d of message %d, as a client copies it\r\n" % (i, n) for i in range(24))
    return b"From: bob@quill.test\r\nSubject: stress %d\r\n\r\n" % n + body


class Counter:
    """APPENDs answered, to all the appending sessions together."""

    def __init__(self):
        self.lock = threading.Lock()
        self.done = 0

    def count(self):
        with self.lock:
            self.done += 1

    def now(self):
        with self.lock:
            return self.done


class Appender(RawImap):
    """A raw IMAP connection that appends, timing the steps of each APPEND."""

    def __init__(self, port, timeout):
        super().__init__(port, timeout, prefix=b"s")
        self.command(b"LOGIN " + USER.encode() + b" " + ALICE["LoginPassword"].encode())

    def append(self, mailbox, data):
        """The tagged answer (or the refusal that came instead of the continuation request)."""
        tag = self.next_tag()
        self.sock.sendall(tag + b" APPEND " + mailbox + b" (\\Answered \\Flagged \\Seen) {%d}\r\n" % len(data))
        while True:
            line = self.line()
            if line.startswith(b"+"):
                break
            if line.startswith(tag + b" "):
                return line
        self.sock.sendall(data)
        self.sock.sendall(b"\r\n")
        return self.tagged(tag)


class AppendStressTest(unittest.TestCase):
    SECONDS = 12
    APPENDERS = 4
    # The longest a client waits for any answer: above the server's own waits for a client (its
    # 60 s idle and I/O limits), so that a session they end shows as an error, not a time-out.
    TIMEOUT = 90
    # An APPEND is held when the other appending sessions get this many APPENDs answered while it
    # waits: each of theirs is the same work through the same locks and the same disk, and its
    # fair share is one each (a few under an unfair lock), so this many mean that the APPEND
    # waits not for its turn but for something else.
    HELD_AFTER = 100

    def setUp(self):
        self.srv = QuillServer(local=[ALICE], wait_for=("imap",)).start()
        self.addCleanup(self.srv.cleanup)

    def test_appends_are_answered_while_others_store_expunge_copy_and_fetch(self):
        setup = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=self.TIMEOUT)
        setup.login(USER, ALICE["LoginPassword"])
        self.assertEqual(setup.create("Work")[0], "OK")
        for n in range(20):
            self.assertEqual(setup.append("INBOX", None, None, message(n))[0], "OK")
        setup.logout()

        appended, failures, held, answered = Counter(), [], [], []
        deadline = time.monotonic() + self.SECONDS

        def appender(index):
            rnd = random.Random(index)
            client = Appender(self.srv.imap, self.TIMEOUT)
            uids = []
            n = 0
            while time.monotonic() < deadline:
                n += 1
                mailbox = b"INBOX" if rnd.random() < 0.8 else b"Work"
                before = appended.now()
                reply = client.append(mailbox, message(1000 * index + n))
                others = appended.now() - before
                appended.count()
                if not re.match(rb"s\d+ OK \[APPENDUID \d+ \d+\]", reply):
                    failures.append("APPEND %d.%d: %r" % (index, n, reply))
                    continue
                if others >= self.HELD_AFTER:
                    held.append("APPEND %d.%d waited while %d other APPENDs were answered" % (index, n, others))
                if mailbox == b"INBOX":
                    uids.append(int(reply.split()[4].rstrip(b"]")))
            client.command(b"LOGOUT")
            client.sock.close()
            answered.append(n)
            if uids != sorted(uids) or len(set(uids)) != len(uids):
                failures.append("appender %d got UIDs out of order: %r" % (index, uids))

        def worker(index, kind):
            rnd = random.Random(100 + index)
            client = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=self.TIMEOUT)
            client.login(USER, ALICE["LoginPassword"])
            client.select("INBOX")
            while time.monotonic() < deadline:
                count = int(client.select("INBOX")[1][0]) if kind == "expunge" else None
                if kind == "store":
                    typ, data = client.store("%d:%d" % (rnd.randint(1, 5), rnd.randint(6, 12)),
                                             rnd.choice(["+FLAGS", "-FLAGS"]), "(%s)" % rnd.choice(FLAGS))
                elif kind == "expunge":
                    typ, data = client.expunge() if count else ("OK", None)
                elif kind == "copy":
                    typ, data = client.copy("%d:%d" % (rnd.randint(1, 3), rnd.randint(4, 6)), "Work")
                else:
                    typ, data = client.fetch("%d:*" % rnd.randint(1, 10),
                                             rnd.choice(["(FLAGS)", "(BODY.PEEK[] RFC822.SIZE)", "(ENVELOPE)"]))
                # A message set beyond the messages left after an expunge is refused: that is no fault.
                if typ not in ("OK", "NO"):
                    failures.append("%s: %s %r" % (kind, typ, data))
            client.logout()

        def run(fn, *args):
            try:
                fn(*args)
            except Exception as exc:  # noqa: BLE001 - reported by the test
                failures.append("%s%r: %s: %s" % (fn.__name__, args, type(exc).__name__, exc))

        kinds = ["store", "store", "expunge", "copy", "fetch", "fetch"]
        threads = [threading.Thread(target=run, args=(appender, i)) for i in range(self.APPENDERS)]
        threads += [threading.Thread(target=run, args=(worker, i, kind)) for i, kind in enumerate(kinds)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(held, [])
        self.assertEqual(len(answered), self.APPENDERS)
        self.assertTrue(all(n > 0 for n in answered))

        # What the sessions were told is what the folders hold.
        check = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=self.TIMEOUT)
        check.login(USER, ALICE["LoginPassword"])
        for mailbox, folder in (("INBOX", "inbox"), ("Work", "Work")):
            files = [f for f in os.listdir(self.srv.folder(USER, folder)) if f.endswith(".eml")]
            self.assertEqual(int(check.select(mailbox)[1][0]), len(files), mailbox)
        check.logout()


if __name__ == "__main__":
    unittest.main()
