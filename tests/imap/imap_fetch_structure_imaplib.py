"""FETCH answers through Python's imaplib against build/quillmere: body structures, envelopes,
nested and partial sections and the order of the items, over a few fixture messages."""

import base64
import imaplib
import os
import time
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
USER = ALICE["EmailAddress"]
FILE_TIME = time.mktime((2026, 6, 15, 12, 0, 0, 0, 0, -1))

DATA = bytes(range(256)) * 3
B64 = base64.encodebytes(DATA).replace(b"\n", b"\r\n").rstrip(b"\r\n")

# A multipart whose parts are a text with empty lines and no Content-Transfer-Encoding, a
# forwarded message (itself multipart) and a base64 attachment; its Subject is two encoded words
# folded over two lines.
TEXT1 = b"first line\r\n\r\nthird line\r\n"
INNER_PLAIN = b"inner text"
INNER_HTML = b"<p>inner=3D</p>"
INNER = (b"From: Dan <dan@w.test>\r\nSubject: inner\r\n"
         b"Content-Type: multipart/alternative; boundary=\"in\"\r\n\r\n"
         b"--in\r\nContent-Type: text/plain\r\n\r\n" + INNER_PLAIN + b"\r\n"
         b"--in\r\nContent-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
         + INNER_HTML + b"\r\n--in--")
INNER_HEADER = INNER[:INNER.index(b"\r\n\r\n") + 4]
PART2_MIME = b"Content-Type: message/rfc822\r\nContent-Description: forwarded\r\n\r\n"
PART3_MIME = (b"Content-Type: application/octet-stream; name=\"data.bin\"\r\n"
              b"Content-Disposition: attachment; filename=\"data.bin\"\r\n"
              b"Content-Transfer-Encoding: base64\r\n\r\n")
MIXED_HEADER = (b"From: Ann <ann@x.test>\r\nTo: Bob <bob@y.test>, carol@z.test\r\n"
                b"Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\r\n =?UTF-8?Q?_aus_Berlin?=\r\n"
                b"Date: Tue, 1 Dec 2026 08:00:00 +0100\r\nMessage-Id: <m1@x.test>\r\n"
                b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n")
MIXED_BODY = (b"preamble\r\n--out\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n" + TEXT1 +
              b"\r\n--out\r\n" + PART2_MIME + INNER + b"\r\n--out\r\n" + PART3_MIME + B64 +
              b"\r\n--out--\r\n")
MIXED = MIXED_HEADER + MIXED_BODY

# A plain message without Date or MIME header whose body holds empty lines.
PLAIN_TEXT = b"one\r\n\r\n\r\nfour\r\n"
PLAIN = b"From: ann@x.test\r\nSubject: plain\r\n\r\n" + PLAIN_TEXT


def lines(data):
    return data.count(b"\n") + (0 if data.endswith(b"\n") else 1)


def n(data):
    return str(len(data)).encode()


INNER_ENVELOPE = (b'(NIL "inner" (("Dan" NIL "dan" "w.test")) (("Dan" NIL "dan" "w.test")) '
                  b'(("Dan" NIL "dan" "w.test")) NIL NIL NIL NIL NIL)')


def mixed_structure(ext):
    e1 = b" NIL NIL NIL" if ext else b""
    return (b'(("TEXT" "PLAIN" ("CHARSET" "utf-8") NIL NIL "7BIT" ' + n(TEXT1) + b" " +
            str(lines(TEXT1)).encode() + e1 + b')'
            b'("MESSAGE" "RFC822" NIL NIL "forwarded" "7BIT" ' + n(INNER) + b" " + INNER_ENVELOPE +
            b' (("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" ' + n(INNER_PLAIN) + b" 1" + e1 +
            b')("TEXT" "HTML" ("CHARSET" "US-ASCII") NIL NIL "quoted-printable" ' + n(INNER_HTML) +
            b" 1" + e1 + b') "ALTERNATIVE"' + (b' ("BOUNDARY" "in") NIL NIL' if ext else b"") + b") " +
            str(lines(INNER)).encode() + e1 + b')'
            b'("APPLICATION" "OCTET-STREAM" ("NAME" "data.bin") NIL NIL "base64" ' + n(B64) +
            (b' NIL ("attachment" ("FILENAME" "data.bin")) NIL' if ext else b"") + b') "MIXED"' +
            (b' ("BOUNDARY" "out") NIL NIL' if ext else b"") + b")")


def raw(data):
    """The answers of one FETCH as they came, each without its "* " and final line end."""
    out, answers = b"", []
    for item in data:
        if isinstance(item, tuple):
            out += item[0] + b"\r\n" + item[1]
        else:
            out += item
            answers.append(out)
            out = b""
    return answers


class FetchStructure(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = QuillServer(local=[ALICE], wait_for=("imap",)).start()

    @classmethod
    def tearDownClass(cls):
        cls.srv.cleanup()

    def setUp(self):
        self.inbox = self.srv.folder(USER, "inbox")
        for name in os.listdir(self.inbox):
            os.unlink(os.path.join(self.inbox, name))
        for name, data in (("1.eml", MIXED), ("2.eml", PLAIN)):
            path = os.path.join(self.inbox, name)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (FILE_TIME, FILE_TIME))
        self.m = imaplib.IMAP4("127.0.0.1", self.srv.imap, timeout=10)
        self.addCleanup(self.m.logout)
        self.assertEqual(self.m.login(USER, "pw")[0], "OK")
        self.assertEqual(self.m.select("INBOX"), ("OK", [b"2"]))

    def fetch(self, uid, items):
        typ, data = self.m.uid("FETCH", uid, items)
        self.assertEqual(typ, "OK", data)
        return raw(data)

    def test_structures_and_envelopes(self):
        # INTERNALDATE reads back through imaplib's own parser as the file's time.
        date = self.fetch("2", "(INTERNALDATE)")[0]
        self.assertEqual(time.mktime(imaplib.Internaldate2tuple(b"* " + date)), FILE_TIME)
        cases = [
            ("1", "BODYSTRUCTURE", b"BODYSTRUCTURE " + mixed_structure(True)),
            ("1", "BODY", b"BODY " + mixed_structure(False)),
            ("2", "BODYSTRUCTURE",
             b'BODYSTRUCTURE ("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 15 4 NIL NIL NIL)'),
            ("2", "BODY", b'BODY ("TEXT" "PLAIN" ("CHARSET" "US-ASCII") NIL NIL "7BIT" 15 4)'),
            # Unfolded, not decoded; the Date field; one entry per address.
            ("1", "ENVELOPE",
             b'ENVELOPE ("Tue, 1 Dec 2026 08:00:00 +0100" "=?UTF-8?Q?Gr=C3=BC=C3=9Fe?= '
             b'=?UTF-8?Q?_aus_Berlin?=" (("Ann" NIL "ann" "x.test")) (("Ann" NIL "ann" "x.test")) '
             b'(("Ann" NIL "ann" "x.test")) (("Bob" NIL "bob" "y.test")(NIL NIL "carol" '
             b'"z.test")) NIL NIL NIL "<m1@x.test>")'),
            # No Date: NIL; a bare address has no name.
            ("2", "ENVELOPE",
             b'ENVELOPE (NIL "plain" ((NIL NIL "ann" "x.test")) '
             b'((NIL NIL "ann" "x.test")) ((NIL NIL "ann" "x.test")) NIL NIL NIL '
             b"NIL NIL)"),

        ]
        for uid, item, expected in cases:
            with self.subTest(uid=uid, item=item):
                self.assertEqual(self.fetch(uid, "(%s)" % item),
                                 [uid.encode() + b" (UID " + uid.encode() + b" " + expected + b")"])

    def test_sections_nested_and_partial(self):
        header_fields = b"Subject: inner\r\n\r\n"
        cases = [
            ("BODY.PEEK[1]", b"BODY[1]", TEXT1),
            ("BODY.PEEK[1.MIME]", b"BODY[1.MIME]", b"Content-Type: text/plain; charset=utf-8\r\n\r\n"),
            ("BODY.PEEK[2]", b"BODY[2]", INNER),
            ("BODY.PEEK[2.MIME]", b"BODY[2.MIME]", PART2_MIME),
            ("BODY.PEEK[2.HEADER]", b"BODY[2.HEADER]", INNER_HEADER),
            ("BODY.PEEK[2.TEXT]", b"BODY[2.TEXT]", INNER[len(INNER_HEADER):]),
            ("BODY.PEEK[2.HEADER.FIELDS (subject)]", b"BODY[2.HEADER.FIELDS (subject)]", header_fields),
            ("BODY.PEEK[2.1]", b"BODY[2.1]", INNER_PLAIN),
            ("BODY.PEEK[2.2]", b"BODY[2.2]", INNER_HTML),
            ("BODY.PEEK[2.2.MIME]", b"BODY[2.2.MIME]",
             b"Content-Type: text/html\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"),
            ("BODY.PEEK[3.MIME]", b"BODY[3.MIME]", PART3_MIME),
            ("BODY.PEEK[HEADER.FIELDS.NOT (From To Subject Date Message-Id)]",
             b"BODY[HEADER.FIELDS.NOT (From To Subject Date Message-Id)]",
             b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"out\"\r\n\r\n"),
            ("BODY.PEEK[HEADER]", b"BODY[HEADER]", MIXED_HEADER),
            ("BODY.PEEK[]<0.100>", b"BODY[]<0>", MIXED[:100]),
            ("BODY.PEEK[TEXT]<10.20>", b"BODY[TEXT]<10>", MIXED_BODY[10:30]),
            ("BODY.PEEK[3]<4.8>", b"BODY[3]<4>", B64[4:12]),
            ("BODY.PEEK[]<99999.5>", b"BODY[]<99999>", b""),
            # No such part: an empty text.
            ("BODY.PEEK[4]", b"BODY[4]", b""),
            ("BODY.PEEK[1.2]", b"BODY[1.2]", b""),
            ("BODY.PEEK[1.HEADER]", b"BODY[1.HEADER]", b""),
        ]
        for item, name, expected in cases:
            with self.subTest(item=item):
                self.assertEqual(self.fetch("1", "(%s)" % item),
                                 [b"1 (UID 1 " + name + b" {" + n(expected) + b"}\r\n" + expected + b")"])
        # The plain message is part 1 of itself; RFC822.TEXT marks it seen and tells so.
        self.assertEqual(self.fetch("2", "(BODY.PEEK[1] RFC822.TEXT)"),
                         [b"2 (UID 2 BODY[1] {15}\r\n" + PLAIN_TEXT + b" RFC822.TEXT {15}\r\n" +
                          PLAIN_TEXT + b" FLAGS (\\Seen))"])

    def test_attachment_decodes_to_the_file(self):
        typ, data = self.m.uid("FETCH", "1", "(BODY.PEEK[3])")
        self.assertEqual(base64.b64decode(data[0][1]), DATA)
        self.assertEqual(self.srv.messages(USER, "inbox"), ["1.eml", "2.eml"])

    def test_items_in_the_order_asked_and_seen_marks(self):
        # The size before the message data, as asked: a client stores the data it sees sized.
        self.assertEqual(self.fetch("1", "(UID RFC822.SIZE BODY.PEEK[])"),
                         [b"1 (UID 1 RFC822.SIZE " + n(MIXED) + b" BODY[] {" + n(MIXED) + b"}\r\n" +
                          MIXED + b")"])
        self.assertEqual(self.fetch("2", "(FLAGS BODY.PEEK[HEADER.FIELDS (Subject)] UID)"),
                         [b"2 (UID 2 FLAGS () BODY[HEADER.FIELDS (Subject)] {18}\r\nSubject: plain"
                          b"\r\n\r\n)"])
        for bad in ("(BODY.PEEK[0])", "(FLAGS FROB)", "(BODY.PEEK[]<5>)"):
            with self.assertRaisesRegex(imaplib.IMAP4.error, "FETCH arguments invalid"):
                self.m.uid("FETCH", "1", bad)
        # A non-peek nested part and RFC822.TEXT set \Seen.
        self.fetch("1", "(BODY[2.1])")
        self.fetch("2", "(RFC822.TEXT)")
        self.assertEqual(self.srv.messages(USER, "inbox"), ["1+S.eml", "2+S.eml"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
