"""The IMAP server of build/quillmere as RFC 3501 has it, driven by Python's imaplib: sequence
numbers and UIDs, FETCH answers, SEARCH keys, STATUS, EXAMINE, EXPUNGE renumbering, LOGOUT and
arguments left over."""

import imaplib
import os
import time
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
USER = ALICE["EmailAddress"]
DAY = time.mktime((2026, 6, 15, 12, 0, 0, 0, 0, -1))  # local noon, 15 Jun 2026

# file name: (bytes, arrival time)
MESSAGES = {
    "1.eml": (b"From: =?UTF-8?Q?Ren=C3=A9e?= <renee@x.test>\r\nTo: alice@quill.test\r\n"
              b"Cc: carl@x.test\r\nSubject: =?UTF-8?B?Q2Fmw6kgbWVldGluZw==?=\r\n"
              b"Date: Tue, 15 Dec 2026 10:30:00 +0100\r\nX-Mailer: Quillpost\r\n\r\nSee you.\r\n",
              DAY),
    "3+S+A.eml": (b"From: Bob <bob@x.test>\r\nTo: alice@quill.test\r\nBcc: hidden@x.test\r\n"
                  b"Subject: report\r\nDate: 2 Jan 2026 08:00:00 -0800\r\nMIME-Version: 1.0\r\n"
                  b"Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                  b"c2VjcmV0IHBhc3N3b3Jk\r\n", DAY - 86400),
    "5+F+D.eml": (b"From: Ann <ann@x.test>\r\nSubject: big\r\n\r\n" + b"x" * 2000 + b"\r\n",
                  DAY + 86400),
    "7+d.eml": (b"From: alice@quill.test\r\nSubject: draft\r\n\r\nunfinished\r\n", DAY),
}


class ImapRfcCases(unittest.TestCase):
    def setUp(self):
        self.srv = QuillServer(local=[ALICE], wait_for=("imap",)).start()
        self.addCleanup(self.srv.cleanup)
        self.inbox = self.srv.folder(USER, "inbox")
        for name, (data, when) in MESSAGES.items():
            path = os.path.join(self.inbox, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (when, when))
        self.m = self.login()

    def login(self):
        m = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=10)
        self.addCleanup(lambda: m.shutdown() if m.state != "LOGOUT" else None)
        self.assertEqual(m.login(USER, ALICE["LoginPassword"])[0], "OK")
        return m

    def test_select_numbers_fetch_and_status(self):
        m = self.m
        self.assertEqual(m.select("INBOX"), ("OK", [b"4"]))
        self.assertEqual(m.response("UNSEEN"), ("UNSEEN", [b"1"]))
        self.assertEqual(m.response("PERMANENTFLAGS"),
                         ("PERMANENTFLAGS", [b"(\\Answered \\Flagged \\Deleted \\Seen \\Draft)"]))
        self.assertEqual(m.response("UIDNEXT"), ("UIDNEXT", [b"8"]))
        validity = m.response("UIDVALIDITY")[1][0]
        self.assertNotEqual(validity, b"0")
        # Files 1, 3, 5 and 7 are messages 1 to 4, "*" the last of them.
        self.assertEqual(m.fetch("1:4", "(UID)")[1], [b"1 (UID 1)", b"2 (UID 3)", b"3 (UID 5)", b"4 (UID 7)"])
        self.assertEqual(m.fetch("*", "(UID)")[1], [b"4 (UID 7)"])
        # The first session to select holds every message as recent.
        self.assertEqual(m.uid("FETCH", "4:6", "(FLAGS)")[1], [b"3 (UID 5 FLAGS (\\Flagged \\Deleted \\Recent))"])
        self.assertEqual(m.uid("FETCH", "*", "(FLAGS)")[1], [b"4 (UID 7 FLAGS (\\Draft \\Recent))"])
        # The header with its empty line and the text make up the whole message.
        typ, data = m.fetch("2", "(RFC822.HEADER BODY.PEEK[TEXT] BODY.PEEK[])")
        parts = {item[0].split()[-2].lstrip(b"("): item[1] for item in data if isinstance(item, tuple)}
        self.assertEqual(parts[b"RFC822.HEADER"] + parts[b"BODY[TEXT]"], parts[b"BODY[]"])
        self.assertTrue(parts[b"RFC822.HEADER"].endswith(b"\r\n\r\n"))
        self.assertEqual(parts[b"BODY[]"], MESSAGES["3+S+A.eml"][0])

        m.create("Work")
        self.assertEqual(m.status("INBOX", "(MESSAGES RECENT UIDNEXT UIDVALIDITY UNSEEN)"),
                         ("OK", [b"INBOX (MESSAGES 4 RECENT 0 UIDNEXT 8 UIDVALIDITY " + validity + b" UNSEEN 3)"]))
        self.assertEqual(m.status("Work", "(MESSAGES UNSEEN)"), ("OK", [b"Work (MESSAGES 0 UNSEEN 0)"]))
        self.assertEqual(m.status("Nowhere", "(MESSAGES)")[0], "NO")
        # "" and "/" would be the account folder itself, beside config.ini: no mailbox.
        for name in ('""', '"/"', "/"):
            with self.subTest(name=name):
                self.assertEqual(m.status(name, "(MESSAGES)")[0], "NO")
                self.assertEqual(m.append(name, None, None, b"Subject: lost\r\n\r\nx\r\n")[0], "NO")
                self.assertEqual(m.select(name, readonly=True)[0], "NO")
        self.assertEqual(self.srv.messages(USER), [])
        self.assertEqual(m.select("INBOX"), ("OK", [b"4"]))

    def test_search_keys(self):
        m = self.m
        m.select("INBOX")
        cases = [
            ("ALL", b"1 2 3 4"),
            ("UNSEEN UNDELETED", b"1 4"),
            ("SEEN", b"2"), ("ANSWERED", b"2"), ("UNANSWERED", b"1 3 4"),
            ("FLAGGED", b"3"), ("UNFLAGGED", b"1 2 4"), ("DELETED", b"3"), ("UNDELETED", b"1 2 4"),
            ("DRAFT", b"4"), ("UNDRAFT", b"1 2 3"),
            ("NOT SEEN", b"1 3 4"), ("OR SEEN FLAGGED", b"2 3"), ("(SEEN ANSWERED)", b"2"),
            ("OR (SEEN ANSWERED) (DRAFT)", b"2 4"), ("NOT (UNSEEN UNDELETED)", b"2 3"),
            ("RECENT", b"1 2 3 4"), ("NEW", b"1 3 4"), ("OLD", b""),
            ("2:3", b"2 3"), ("*", b"4"), ("UID 3:5", b"2 3"), ("UID 6:*", b"4"),
            ("LARGER 1000", b"3"), ("SMALLER 100", b"4"),
            ("SUBJECT caf\xc3\xa9", b"1"), ("SUBJECT MEETING", b"1"), ('SUBJECT "report"', b"2"),
            ("FROM ren\xc3\xa9e", b"1"), ("FROM x.test", b"1 2 3"), ("TO alice", b"1 2"),
            ("CC carl", b"1"), ("BCC hidden", b"2"), ("HEADER X-Mailer quill", b"1"),
            ('HEADER X-Mailer ""', b"1"), ("BODY unfinished", b"4"), ("BODY password", b"2"),
            ("TEXT quillpost", b"1"), ("TEXT xxxxx", b"3"), ("BODY report", b""),
            ("SENTON 15-Dec-2026", b"1"), ("SENTBEFORE 1-Feb-2026", b"2"),
            ("SENTSINCE 1-Dec-2026", b"1"),
            ("ON 15-Jun-2026", b"1 4"), ("BEFORE 15-Jun-2026", b"2"), ("SINCE 16-Jun-2026", b"3"),
            ("KEYWORD $Junk", b""), ("UNKEYWORD $Junk", b"1 2 3 4"),
        ]
        for key, expected in cases:
            with self.subTest(key=key):
                charset = "UTF-8" if any(c > 127 for c in key.encode("latin-1", "ignore")) else None
                args = [key.encode("latin-1")] if charset else [key]
                typ, data = m._simple_command("SEARCH", *(["CHARSET", "UTF-8"] if charset else []), *args)
                self.assertEqual(typ, "OK", data)
                self.assertEqual(m._untagged_response(typ, data, "SEARCH")[1], [expected])
        self.assertEqual(m.uid("SEARCH", "UNSEEN"), ("OK", [b"1 5 7"]))
        self.assertEqual(m.search("US-ASCII", "ALL"), ("OK", [b"1 2 3 4"]))
        typ, data = m.search("ISO-8859-1", "ALL")
        self.assertEqual((typ, data), ("NO", [b"[BADCHARSET (US-ASCII UTF-8)] SEARCH failed"]))
        for bad in ("FOO", "SINCE yesterday", "LARGER many", "OR SEEN", "(SEEN", "1:x"):
            with self.subTest(bad=bad), self.assertRaisesRegex(imaplib.IMAP4.error, "BAD"):
                m.search(None, bad)

    def test_expunge_renumbers_examine_and_logout(self):
        m = self.m
        m.select("INBOX")
        m.store("1:2", "+FLAGS", "(\\Deleted)")
        # Messages 1, 2 and 3 are deleted: each EXPUNGE names the number at the time it is sent.
        self.assertEqual(m.expunge(), ("OK", [b"1", b"1", b"1"]))
        self.assertEqual(m.fetch("1:*", "(UID)")[1], [b"1 (UID 7)"])
        self.assertEqual(self.srv.messages(USER, "inbox"), ["7+d.eml"])

        # EXAMINE: the same data, read-only, and nothing changes.
        self.assertEqual(m.select("INBOX", readonly=True), ("OK", [b"1"]))
        self.assertIn("READ-ONLY", m.untagged_responses)
        typ, data = m.store("1", "+FLAGS", "(\\Seen)")
        self.assertEqual(typ, "NO", data)
        m.fetch("1", "(BODY[])")
        self.assertEqual(self.srv.messages(USER, "inbox"), ["7+d.eml"])

        # Arguments left over: BAD, and nothing is done.
        with self.assertRaisesRegex(imaplib.IMAP4.error, "BAD"):
            m._simple_command("CREATE", "Work", "Stuff")
        self.assertFalse(os.path.exists(os.path.join(self.srv.folder(USER), "Work")))

        # LOGOUT: BYE, then the tagged OK, then the connection closes.
        self.assertEqual(m.logout()[0], "BYE")
        self.assertEqual(m.sock.recv(1) if m.sock.fileno() >= 0 else b"", b"")


if __name__ == "__main__":
    unittest.main(verbosity=2)
