"""Collecting from scripted hostile providers (quill_collect): a message whose RETR answer never
ends is given up within its size limit or its time limit while the next message is collected,
and at the free-space margin, which ends the collection; NUL bytes arrive byte for byte, and "." lines that a bare LF or CR opens or
ends in the stored form of store/wire_form.h; a bound local account that cannot take its copy is
named to the operator and in the log."""

import contextlib
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import pop3_script
from pop3_script import CLOSE
from collect_sessions import EXT, CollectorCase, external, local, message
from quill_server import sanitized_build

MiB = 1024 * 1024


def endless(delay=0.0, watch=None, low=None):
    """A RETR reply that sends 1000-byte lines until the client goes away. With `watch`, the
    least free space seen on that folder's file system goes into low[0]."""
    def reply(session, arg):
        line = b"x" * 998 + b"\r\n"
        try:
            session.send(b"+OK endless\r\nSubject: endless\r\n\r\n")
            sent = 0
            while True:
                session.sock.sendall(line * (1 if delay else 64))
                sent += 1
                if delay:
                    time.sleep(delay)
                if watch and sent % 4 == 0:
                    st = os.statvfs(watch)
                    low[0] = min(low[0], st.f_bavail * st.f_frsize)
        except OSError:
            pass
        return CLOSE
    return reply


@contextlib.contextmanager
def small_disk(case, folder, size):
    """`folder` on a tmpfs of `size` ("24m") while the block runs."""
    if os.geteuid() != 0:
        case.skipTest("mounting a small file system needs root")
    os.makedirs(folder, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0700" % size, "tmpfs", folder]).returncode:
        case.skipTest("cannot mount a tmpfs here")
    try:
        yield
    finally:
        subprocess.run(["umount", folder])


class HostileProviders(CollectorCase):
    def peer(self, messages, **kw):
        peer = pop3_script.ScriptedPop3(messages, **kw).start()
        self.addCleanup(peer.stop)
        return peer

    def assert_no_partial_files(self, srv):
        inbox = srv.folder(EXT, "inbox")
        self.assertEqual(sorted(n for n in os.listdir(inbox) if n != "lost+found"),
                         srv.messages(EXT, "inbox"))

    def assert_given_up(self, srv, peer, cause, second):
        """Message 1 given up with `cause`, message 2 collected on a second connection."""
        self.assertIn("collection of %s from 127.0.0.1:%d: message uid-1 not collected: %s; kept at the provider"
                      % (EXT, peer.port, cause), self.stderr)
        self.assertEqual(self.contents(srv, "alice@quill.test"), [second])
        self.assertEqual(peer.deleted, ["uid-2"])
        self.assertEqual([u for u, _ in peer.mailbox], ["uid-1"])
        self.assertEqual(peer.commands.count("PASS pass"), 2)
        self.assert_no_partial_files(srv)

    def test_endless_message_is_bounded_by_size_and_time(self):
        second = message("Alice <%s>" % EXT, subject="next")
        cases = [
            ("size", endless(), ["--message-bytes", str(2 * MiB)], "it is larger than %d bytes" % (2 * MiB)),
            ("time", endless(delay=0.02), ["--message-ms", "1500"], "its download took longer than 2 s"),
        ]
        for name, reply, limits, cause in cases:
            with self.subTest(name):
                peer = self.peer([b"unused\r\n", second], replies={"RETR 1": reply})
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                started = time.monotonic()
                self.assertEqual(self.collect(srv, limits=limits), 1, self.stderr)
                self.assertLess(time.monotonic() - started, 20)
                self.assert_given_up(srv, peer, cause, second)
                # The next collection tries it again and gives it up again.
                self.assertEqual(self.collect(srv, limits=limits), 0)
                self.assertEqual(peer.commands.count("RETR 1"), 2)
                self.assertIn(cause, self.stderr)
                self.assert_no_partial_files(srv)

    def test_long_to_header_under_an_address_space_limit(self):
        """A To header of 3,000,000 addresses (27 MB) ahead of an ordinary message, with 1.5 GB of
        address space: the long one is routed as one that names nobody, told once, and both are
        collected."""
        long_one = (("From: s@outside.test\r\nSubject: long\r\nTo: Alice <%s>,\r\n" % EXT).encode() +
                    b"\tabc@x,\r\n" * 3000000 + b"\tlast@x\r\n\r\nbody\r\n")
        ordinary = message("Bob <%s>" % EXT, subject="ordinary")
        peer = self.peer([long_one, ordinary])
        srv = self.home(local=[local("alice", "alice"), local("bob", "bob")], external=[external(peer.port)])
        space = None if sanitized_build() else 1536 * MiB
        self.assertEqual(self.collect(srv, address_space=space), 2, self.stderr)
        self.assertEqual(self.contents(srv, "alice@quill.test"), [long_one])
        self.assertEqual(self.contents(srv, "bob@quill.test"), [long_one, ordinary])
        self.assertEqual(peer.deleted, ["uid-1", "uid-2"])
        told = [l for l in self.stderr.splitlines() if "uid-1" in l]
        self.assertEqual(len(told), 1, self.stderr)
        self.assertIn("collection of %s from 127.0.0.1:%d: message uid-1: its To and Cc lines hold more than"
                      % (EXT, peer.port), told[0])

    def test_long_unfolded_to_lines(self):
        """One unfolded To line of 400 named addresses (about 13 KB), Alice first and Bob last,
        reaches both; one longer than the routing bound is routed as one that names nobody, and
        told."""
        names = ["Alice"] + ["User%d" % i for i in range(398)] + ["Bob"]
        wide = message(", ".join("%s <%s>" % (n, EXT) for n in names), subject="wide")
        over = message("Alice <%s>, %s@x.test" % (EXT, "x" * (300 * 1024)), subject="over")
        peer = self.peer([wide, over])
        srv = self.home(local=[local("alice", "alice"), local("bob", "Bob"), local("carol", "carol")],
                        external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 2, self.stderr)
        self.assertEqual(self.contents(srv, "alice@quill.test"), [wide, over])
        self.assertEqual(self.contents(srv, "bob@quill.test"), [wide, over])
        self.assertEqual(self.contents(srv, "carol@quill.test"), [over])
        self.assertEqual(peer.deleted, ["uid-1", "uid-2"])
        self.assertNotIn("uid-1", self.stderr)
        self.assertIn("collection of %s from 127.0.0.1:%d: message uid-2: its To and Cc lines hold more than"
                      % (EXT, peer.port), self.stderr)

    def assert_disk_ends_the_collection(self, srv, peer):
        """Message 1 given up for the disk in one operator line, and the collection over."""
        lines = self.stderr.splitlines()
        self.assertEqual(len(lines), 1, self.stderr)
        self.assertTrue(lines[0].endswith(
            " collection of %s from 127.0.0.1:%d: message uid-1 not collected: the disk of the mail folders is "
            "nearly full; kept at the provider" % (EXT, peer.port)), lines[0])
        self.assertEqual(peer.commands.count("PASS pass"), 1)
        self.assertNotIn("RETR 2", peer.commands)
        self.assertEqual(peer.deleted, [])
        self.assertEqual(self.contents(srv, "alice@quill.test"), [])
        self.assert_no_partial_files(srv)

    def test_endless_message_leaves_the_free_space_margin(self):
        second = message("Alice <%s>" % EXT, subject="next")
        peer = self.peer([b"unused\r\n", second])
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        inbox = srv.folder(EXT, "inbox")
        with small_disk(self, inbox, "24m"):
            low = [24 * MiB]
            peer.replies = {"RETR 1": endless(watch=inbox, low=low)}
            self.assertEqual(self.collect(srv), 0)
            self.assert_disk_ends_the_collection(srv, peer)
            self.assertGreaterEqual(low[0], 10 * MiB)
            self.assertLess(low[0], 14 * MiB)  # the download did fill the disk up to the margin

    def test_short_disk_ends_the_collection_at_its_first_message(self):
        # Free space just above the 10 MiB margin, but too little for a download to start.
        peer = self.peer([message("Alice <%s>" % EXT, subject="m%d" % i) for i in range(20)])
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        with small_disk(self, srv.folder(EXT, "inbox"), "11m"):
            for _ in range(2):  # and so at every collection
                peer.commands.clear()
                self.assertEqual(self.collect(srv), 0)
                self.assert_disk_ends_the_collection(srv, peer)
                self.assertEqual(len(peer.mailbox), 20)

    def test_nul_bytes_and_bare_line_ends_arrive_byte_for_byte(self):
        head = ("From: Sender <sender@outside.test>\r\nTo: Alice <%s>\r\nSubject: s\r\n\r\n" % EXT).encode()
        # (what the provider sends between the RETR reply and its last ".", what the file holds)
        cases = [
            (b"abc\0def\r\nsecond line\r\n", None),
            (b"first\r\nlast \0 line\r\n", None),
            (b"\0\r\n.\0\r\n", None),
            (b"first\n.\nMAIL FROM:<a@b.test>\r\n", b"first\r\n..\r\nMAIL FROM:<a@b.test>\r\n"),
            (b"first\r\n.\nMAIL FROM:<a@b.test>\r\n", b"first\r\n..\r\nMAIL FROM:<a@b.test>\r\n"),
            (b"first\n.\r\nMAIL FROM:<a@b.test>\r\n", b"first\r\n..\r\nMAIL FROM:<a@b.test>\r\n"),
            (b"first\r.\rMAIL FROM:<a@b.test>\r\n", b"first\r\n..\r\nMAIL FROM:<a@b.test>\r\n"),
            (b"first\r\n.\rMAIL\r\n..\r\nafter\r\n", b"first\r\n..\r\nMAIL\r\n..\r\nafter\r\n"),
            (b"first\r\n.abc\nsecond\r\n", b"first\r\n.abc\r\nsecond\r\n"),
            (b"first\n..two\nlast\r\n", b"first\r\n..two\r\nlast\r\n"),
        ]
        mails = [head + body for body, _ in cases]
        peer = self.peer(mails)
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), len(cases))
        want = sorted(head + (stored if stored is not None else body) for body, stored in cases)
        self.assertEqual(sorted(self.contents(srv, EXT)), want)
        self.assertEqual(sorted(self.contents(srv, "alice@quill.test")), want)
        self.assertEqual(len(peer.deleted), len(cases))

    def test_bound_account_that_cannot_take_its_copy_is_named(self):
        mail = message(EXT, subject="for-both")
        peer = self.peer([mail])
        srv = self.home(local=[local("alice", "alice"), local("bob", "bob")], external=[external(peer.port)])
        inbox = srv.folder("bob@quill.test", "inbox")
        shutil.rmtree(inbox)
        open(inbox, "w").close()  # a file where bob's Inbox should be

        self.assertEqual(self.collect(srv), 1)
        self.assertEqual(self.contents(srv, "alice@quill.test"), [mail])
        self.assertEqual(peer.deleted, ["uid-1"])
        self.assertIn("collection of %s from 127.0.0.1:%d: message uid-1: local account bob@quill.test missed "
                      "its copy" % (EXT, peer.port), self.stderr)
        self.assertIn(("bob@quill.test", "uid-1", "receive failed"), [r[1:4] for r in srv.log_rows()])
        self.assertNotIn("alice@quill.test missed", self.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
