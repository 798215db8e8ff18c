"""End to end: Python's imaplib, poplib and smtplib and curl against build/quillmere, reading and
filing messages over IMAP."""

import imaplib
import os
import re
import subprocess
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
PLAIN = b"From: Ann <ann@x.test>\r\nSubject: hi\r\n\r\n..x\r\nbody\r\n"
SHOWN = b"From: Ann <ann@x.test>\r\nSubject: hi\r\n\r\n.x\r\nbody\r\n"


class ImapMessages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = QuillServer(local=[ALICE], wait_for=("imap", "pop3", "smtp")).start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def setUp(self):
        inbox = self.srv.folder("alice@quill.test", "inbox")
        for name in os.listdir(inbox):
            os.unlink(os.path.join(inbox, name))
        for name, data in (("1.eml", PLAIN), ("2+S.eml", PLAIN)):
            with open(os.path.join(inbox, name), "wb") as f:
                f.write(data)
        self.m = imaplib.IMAP4("127.0.0.1", self.srv.imap)
        self.assertEqual(self.m.login("alice@quill.test", "pw")[0], "OK")
        self.assertEqual(self.m.select("INBOX"), ("OK", [b"2"]))

    def tearDown(self):
        self.m.logout()

    def inbox(self):
        return self.srv.messages("alice@quill.test", "inbox")

    def test_fetch_sizes_flags_and_bodies(self):
        typ, data = self.m.fetch("1:*", "(UID FLAGS RFC822.SIZE)")
        self.assertEqual(typ, "OK")
        self.assertEqual(data, [b"1 (UID 1 FLAGS () RFC822.SIZE %d)" % len(SHOWN),
                                b"2 (UID 2 FLAGS (\\Seen) RFC822.SIZE %d)" % len(SHOWN)])
        typ, data = self.m.uid("FETCH", "1", "(BODY.PEEK[])")
        self.assertEqual((typ, data[0][1]), ("OK", SHOWN))
        self.assertEqual(self.inbox(), ["1.eml", "2+S.eml"])
        typ, data = self.m.uid("FETCH", "1", "(RFC822)")
        self.assertEqual((typ, data[0][1]), ("OK", SHOWN))
        self.assertEqual(self.inbox(), ["1+S.eml", "2+S.eml"])

    def test_flag_names_in_any_letter_case(self):
        # Each step on message 1, then the flags its file keeps.
        cases = [
            ("+FLAGS", "(\\FLAGGED)", "1+F.eml"),
            ("+FLAGS.SILENT", "(\\deleted \\Seen)", "1+F+D+S.eml"),
            ("-FLAGS", "(\\DELETED)", "1+F+S.eml"),
            ("FLAGS", "(\\seen \\answered \\Flagged)", "1+F+S+A.eml"),
            ("-FLAGS", "(\\answered)", "1+F+S.eml"),
            ("+FLAGS", "\\Answered \\Draft", "1+F+S+A+d.eml"),
            ("FLAGS.SILENT", "\\DRAFT", "1+d.eml"),
        ]
        for op, flags, name in cases:
            with self.subTest(op=op, flags=flags):
                self.assertEqual(self.m.store("1", op, flags)[0], "OK")
                self.assertEqual(self.inbox()[0], name)
        # \DELETED marks for EXPUNGE; SEARCH keys match in any case.
        self.assertEqual(self.m.store("2", "+FLAGS", "(\\DELETED)")[0], "OK")
        self.assertEqual(self.m.search(None, "deleted"), ("OK", [b"2"]))
        self.assertEqual(self.m.search(None, "UnDeleted Draft"), ("OK", [b"1"]))
        self.assertEqual(self.m.expunge(), ("OK", [b"2"]))
        self.assertEqual(self.inbox(), ["1+d.eml"])
        # APPEND keeps the flags it names, in any case.
        self.assertEqual(self.m.append("INBOX", "(\\SEEN \\flagged)", None, b"Subject: f\r\n\r\nx\r\n")[0], "OK")
        self.assertEqual(self.inbox()[1].split("+", 1)[1], "F+S.eml")

    def test_append_keeps_the_message_and_its_date(self):
        message = b"Subject: x\r\n\r\nbody text\r\n"  # no Message-ID
        for date in ('"01-Feb-2020 10:11:12 +0100"', '" 1-Feb-2020 10:11:12 +0100"'):
            with self.subTest(date=date):
                typ, data = self.m.append("INBOX", None, date, message)
                self.assertEqual(typ, "OK", data)
                uid = re.search(rb"APPENDUID \d+ (\d+)", data[0]).group(1).decode()
                typ, data = self.m.uid("FETCH", uid, "(RFC822.SIZE INTERNALDATE BODY.PEEK[])")
                self.assertEqual(data[0][1], message)
                self.assertIn(b"RFC822.SIZE %d " % len(message), data[0][0])
                self.assertEqual(imaplib.Internaldate2tuple(data[0][0]),
                                 imaplib.Internaldate2tuple(b'INTERNALDATE "01-Feb-2020 10:11:12 +0100"'))
        # Two messages appended in one second stay two messages with the same bytes.
        self.assertEqual(self.m.uid("SEARCH", None, "HEADER", "Subject", "x")[1][0].count(b" "), 1)
        # A date that is no date-time is refused, and nothing is stored.
        before = self.inbox()
        with self.assertRaises(imaplib.IMAP4.error):
            self.m.append("INBOX", None, '"Sat, 01 Feb 2020 10:11:12 +0100"', message)
        self.assertEqual(self.inbox(), before)

    def test_store_copy_and_expunge(self):
        typ, data = self.m.store("1", "+FLAGS", "(\\Flagged \\Answered)")
        self.assertEqual((typ, data), ("OK", [b"1 (FLAGS (\\Answered \\Flagged))"]))
        typ, data = self.m.store("1", "-FLAGS", "(\\Answered)")
        self.assertEqual((typ, data), ("OK", [b"1 (FLAGS (\\Flagged))"]))
        self.assertEqual(self.inbox(), ["1+F.eml", "2+S.eml"])

        self.m.create("Kept")
        self.assertEqual(self.m.copy("1:2", "Kept")[0], "OK")
        kept = self.srv.messages("alice@quill.test", "Kept")
        self.assertEqual([re.sub(r"^\d+", "", n) for n in kept], ["+F.eml", "+S.eml"])
        self.assertEqual(self.m.copy("1", "NoSuchBox")[0], "NO")

        self.m.store("1:2", "+FLAGS", "(\\Deleted)")
        typ, data = self.m.expunge()
        self.assertEqual(typ, "OK")
        self.assertEqual(data, [b"1", b"1"])  # the second message is 1 once the first is gone
        self.assertEqual(self.inbox(), [])
        self.assertEqual(len(self.srv.messages("alice@quill.test", "Kept")), 2)

    def test_append_with_and_without_final_line_end(self):
        self.assertEqual(self.m.append("INBOX", None, None, b"Subject: a\r\n\r\n.x\r\nend\r\n")[0], "OK")
        self.assertEqual(self.m.append("INBOX", "(\\Seen)", None, b"Subject: b\r\n\r\nno end")[0], "OK")
        self.assertEqual(self.m.noop()[0], "OK")  # the session goes on after both literals
        appended = self.inbox()[2:]
        self.assertEqual(len(appended), 2)
        self.assertFalse(appended[0].endswith("+S.eml"))  # the flags given, none for the first
        self.assertTrue(appended[1].endswith("+S.eml"))
        self.m.select("INBOX")
        number = appended[1].split("+")[0]  # a UID
        typ, data = self.m.uid("FETCH", number, "(BODY.PEEK[TEXT])")
        self.assertEqual(data[0][1], b"no end")

        # POP3 hands the appended message out intact: its ".x" line arrives as ".x".
        p = self.srv.pop3_login("alice@quill.test", "pw")
        bodies = [b"\r\n".join(p.retr(i + 1)[1]) for i in range(len(p.list()[1]))]
        p.quit()
        appended_a = [b for b in bodies if b"Subject: a" in b]
        self.assertEqual(len(appended_a), 1)
        self.assertEqual(appended_a[0], b"Subject: a\r\n\r\n.x\r\nend")

    def test_smtp_delivery_is_read_back_with_single_dots(self):
        with self.srv.smtp_login("alice@quill.test", "pw") as s:
            s.sendmail("alice@quill.test", ["alice@quill.test"],
                       b"Subject: via smtp\r\n\r\n.x\r\n..y\r\n")
        delivered = [n for n in self.inbox() if n not in ("1.eml", "2+S.eml")]
        self.assertEqual(len(delivered), 1)
        typ, data = self.m.uid("FETCH", delivered[0].split("+")[0].split(".")[0], "(BODY.PEEK[TEXT])")
        self.assertTrue(data[0][1].startswith(b".x\r\n..y\r\n"), data)

    def test_curl_reads_a_message(self):
        url = "imap://127.0.0.1:%d/INBOX;UID=1" % self.srv.imap
        r = subprocess.run(["curl", "-s", "--max-time", "20", "--user", "alice@quill.test:pw", url],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout, SHOWN)


if __name__ == "__main__":
    unittest.main(verbosity=2)
