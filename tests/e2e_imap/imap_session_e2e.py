"""The IMAP server of build/quillmere, driven by independent clients: Python's imaplib with its
ordinary calls, and curl's imap:// URLs."""

import imaplib
import os
import shutil
import sqlite3
import subprocess
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pa ss\"w\\rd", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "hunter2", "UserName": "Bob"}

TREE = [b'(\\Marked) "/" Archive', b'(\\Marked) "/" Archive/Inbox', b'(\\Marked) "/" Archive/Sents',
        b'(\\Marked) "/" INBOX', b'(\\Marked) "/" Outbox', b'(\\Marked) "/" Sents']


def _close(m):
    try:
        m.shutdown()
    except OSError:
        pass  # logout() closed it already


class ImapSessionEndToEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # Refused logins are answered after a pause, shortened here.
        cls.srv = QuillServer(local=[ALICE, BOB], wait_for=("imap",), hooks={"login-delay-ms": 50}).start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def connect(self, user=ALICE):
        m = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=10)
        self.addCleanup(_close, m)
        self.assertEqual(m.login(user["EmailAddress"], user["LoginPassword"])[0], "OK")
        return m

    def test_imaplib_session(self):
        m = self.connect()
        self.assertEqual(m.list(), ("OK", TREE))
        self.assertEqual(m.lsub(), ("OK", TREE[1:]))  # everything but Archive itself

        self.assertEqual(m.create("Work")[0], "OK")
        self.assertEqual(m.create("Work/2024")[0], "OK")
        self.assertEqual(m.create("Work")[0], "NO")
        self.assertEqual(m.create("&g0l6Pw-")[0], "OK")
        self.assertTrue(os.path.isdir(os.path.join(self.srv.folder(ALICE["EmailAddress"]), "草稿")))
        with open(os.path.join(self.srv.folder(ALICE["EmailAddress"], "Work"), "3.eml"), "wb") as f:
            f.write(b"Subject: hi\r\n\r\nbody\r\n")

        typ, data = m.select("Work")
        self.assertEqual((typ, data), ("OK", [b"1"]))
        self.assertEqual(m.delete("Work")[0], "NO")  # it still holds a message
        self.assertEqual(m.rename("Work", "Play")[0], "OK")
        self.assertEqual(self.srv.messages(ALICE["EmailAddress"], "Play"), ["3.eml"])
        self.assertEqual(m.rename('"My Box"', '"Other Box"')[0], "NO")  # nothing to move
        self.assertEqual(m.create('"My Box"')[0], "OK")
        self.assertIn(b'(\\Marked) "/" "My Box"', m.list()[1])
        self.assertEqual(m.rename('"My Box"', '"Other Box"')[0], "OK")
        self.assertEqual(m.delete('"Other Box"')[0], "OK")
        self.assertEqual(m.delete("Play/2024")[0], "OK")
        self.assertEqual(m.delete("Inbox")[0], "NO")
        self.assertEqual(m.rename("Sents", "Gone")[0], "NO")
        self.assertEqual(m.list('""', "Play*")[1], [b'(\\Marked) "/" Play'])
        self.assertEqual(m.select("../bob@quill.test/Inbox")[0], "NO")
        self.assertEqual(m.logout()[0], "BYE")

    def test_wrong_password_is_refused(self):
        m = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=10)
        self.addCleanup(_close, m)
        with self.assertRaisesRegex(imaplib.IMAP4.error, "LOGIN failed"):
            m.login(BOB["EmailAddress"], "wrong")
        self.assertEqual(m.login(BOB["EmailAddress"], BOB["LoginPassword"])[0], "OK")

    @unittest.skipUnless(shutil.which("curl"), "curl is not installed")
    def test_curl_lists_mailboxes(self):
        url = "imap://127.0.0.1:%d/" % self.srv.imap
        res = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "bob@quill.test:hunter2", url],
                             capture_output=True, timeout=30)
        self.assertEqual(res.returncode, 0, res.stderr)
        lines = res.stdout.decode().splitlines()
        self.assertEqual(lines, ["* LIST " + t.decode() for t in TREE])
        res = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "bob@quill.test:hunter2",
                              url, "-X", "CREATE Curly"], capture_output=True, timeout=30)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.assertTrue(os.path.isdir(os.path.join(self.srv.folder(BOB["EmailAddress"]), "Curly")))
        res = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "bob@quill.test:wrong", url],
                             capture_output=True, timeout=30)
        self.assertNotEqual(res.returncode, 0)


class OddBytesInLogin(unittest.TestCase):
    """LOGIN arguments and account rows with bytes no address or password holds: each login is
    refused with the tagged NO, and the session goes on."""

    @classmethod
    def setUpClass(cls):
        carol = {"EmailAddress": "carol@quill.test", "LoginPassword": "cpw", "UserName": "Carol"}
        cls.srv = QuillServer(local=[ALICE, BOB, carol], wait_for=("imap",), hooks={"login-delay-ms": 50})
        # A row written by another tool: the address holds a line break.
        db = sqlite3.connect(os.path.join(cls.srv.home, "db.mdb"))
        db.execute("update LocalAccount set EmailAddress=? where EmailAddress=?",
                   ("car\r\nol@quill.test", "carol@quill.test"))
        db.commit()
        db.close()
        cls.srv.start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def raw(self, m, pieces):
        """Sends the pieces of one command, each after the server's go-ahead for a literal, and
        gives the line that answers it."""
        for i, piece in enumerate(pieces):
            if i:
                self.assertTrue(m.readline().startswith(b"+ "))
            m.send(piece)
        return m.readline()

    def test_refused_with_no_and_the_session_goes_on(self):
        password = BOB["LoginPassword"].encode()
        cases = [
            ("NUL in a literal user", [b"a1 LOGIN {5}\r\n", b"a\0b@h pw\r\n"], None),
            ("NUL behind the right password", [b"a1 LOGIN bob@quill.test " + password + b"\0\r\n"], None),
            ("NUL in a literal password", [b"a1 LOGIN bob@quill.test {%d}\r\n" % (len(password) + 1),
                                           password + b"\0\r\n"], None),
            ("NUL in a quoted user", [b'a1 LOGIN "a\0b" pw\r\n'], None),
            ("line break in the stored address", [b"a1 LOGIN {18}\r\n", b"car\r\nol@quill.test cpw\r\n"],
             'for "car  ol@quill.test": the address names no mail folder'),
        ]
        for name, pieces, told in cases:
            with self.subTest(name):
                m = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=10)
                self.addCleanup(_close, m)
                self.assertEqual(self.raw(m, pieces), b"a1 NO LOGIN failed\r\n")
                self.assertEqual(m.noop()[0], "OK")
                self.assertEqual(m.login(ALICE["EmailAddress"], ALICE["LoginPassword"])[0], "OK")
                if told:
                    self.assertIn("IMAP login refused from 127.0.0.1:%d %s" % (m.socket().getsockname()[1], told),
                                  self.srv.stderr_text())


def resident_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS for %d" % pid)


class FolderCycles(unittest.TestCase):
    """Folders made, selected, closed and deleted over and over: the process keeps nothing of
    the folders that are gone, so its resident memory stays where it was."""

    def test_memory_stays_after_create_select_close_delete_cycles(self):
        srv = QuillServer(local=[ALICE], wait_for=("imap",)).start()
        self.addCleanup(srv.cleanup)
        m = srv.imap_login(ALICE["EmailAddress"], ALICE["LoginPassword"])
        self.addCleanup(_close, m)

        def cycles(first, count):
            for i in range(first, first + count):
                name = "Cycle%d" % i
                self.assertEqual(m.create(name)[0], "OK")
                self.assertEqual(m.select(name)[0], "OK")
                self.assertEqual(m.close()[0], "OK")
                self.assertEqual(m.delete(name)[0], "OK")

        cycles(0, 1000)  # the heap and the pool's thread at their working size
        before = resident_kb(srv.pid)
        cycles(1000, 8000)
        grown = resident_kb(srv.pid) - before
        # Each folder's state kept for good would be about 1.9 KB: 15 MB here.
        self.assertLess(grown, 3000, "resident memory grew by %d KB" % grown)
        self.assertEqual(m.logout()[0], "BYE")


if __name__ == "__main__":
    unittest.main(verbosity=2)
