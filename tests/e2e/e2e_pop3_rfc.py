"""POP3 as RFC 1939 clients need it, driven by poplib against build/quillmere: sizes as the client
receives the message, -ERR (and the session goes on) for bad numbers and line counts and for
commands before the login, deleted messages gone until RSET, messages found by number after
IMAP renamed them, and appended messages whose "." lines a bare LF ends arriving whole."""

import os
import poplib
import unittest

from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}

# Lines that begin with a dot travel (and are stored) with the dot doubled.
MESSAGES = [
    b"Subject: one\r\n\r\n.starts with a dot\r\n..two dots\r\n.\r\nend\r\n",
    b"Subject: two\r\n\r\nplain\r\n",
    b"Subject: three\r\n\r\n.a\r\n.b\r\n.c\r\n",
]


class Pop3Rfc(QuillTestCase):
    LOCAL = [ALICE, BOB]
    WAIT_FOR = ("pop3", "smtp", "imap")

    def setUp(self):
        super().setUp()
        with self.srv.smtp_login("alice@quill.test", "apw") as s:
            for m in MESSAGES:
                s.sendmail("alice@quill.test", ["bob@quill.test"], m)
        self.assertEqual(len(self.srv.messages("bob@quill.test", "inbox")), 3)

    def login(self):
        p = self.srv.pop3_login("bob@quill.test", "bpw")
        self.addCleanup(p.close)
        return p

    def assert_err(self, call, *args):
        with self.assertRaises(poplib.error_proto) as caught:
            call(*args)
        self.assertTrue(str(caught.exception).startswith("b'-ERR"), caught.exception)

    def test_sizes_count_the_octets_the_client_receives(self):
        p = self.login()
        count, total = p.stat()
        self.assertEqual(count, 3)
        listing = {int(n): int(size) for n, size in (line.split() for line in p.list()[1])}
        received = 0
        for n in range(1, 4):
            resp, lines, octets = p.retr(n)
            self.assertEqual(int(resp.split()[1]), octets, n)
            self.assertEqual(listing[n], octets, n)
            self.assertEqual(int(p.list(n).split()[2]), octets, n)
            self.assertTrue(b"\r\n".join(lines).endswith(MESSAGES[n - 1].rstrip(b"\r\n")), n)
            received += octets
        self.assertEqual(total, received)

    def test_bad_numbers_and_early_commands_answer_err_and_the_session_goes_on(self):
        p = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=10)
        self.addCleanup(p.close)
        for call, args in ((p.stat, ()), (p.list, ()), (p.list, (1,)), (p.uidl, ()), (p.retr, (1,)),
                           (p.top, (1, 0)), (p.dele, (1,))):
            with self.subTest(before_login=call.__name__):
                self.assert_err(call, *args)
                self.assertEqual(p.noop(), b"+OK Noop")
        p.user("bob@quill.test")
        p.pass_("bpw")
        for number in ("4", "0", "-1", "x", "1x", "99999999999"):
            for call in (p.list, p.uidl, p.dele, p.retr):
                with self.subTest(call=call.__name__, number=number):
                    self.assert_err(call, number)
                    self.assertEqual(p.noop(), b"+OK Noop")
            with self.subTest(call="top", number=number):
                self.assert_err(p.top, number, 0)
                self.assertEqual(p.noop(), b"+OK Noop")
        for count in ("-1", "x", "1x", "99999999999"):
            with self.subTest(call="top", count=count):
                self.assert_err(p.top, 2, count)
                self.assertEqual(p.noop(), b"+OK Noop")
        self.assertEqual(p.stat()[0], 3)
        p.quit()
        self.assertEqual(len(self.srv.messages("bob@quill.test", "inbox")), 3)

    def test_deleted_message_is_gone_until_rset(self):
        p = self.login()
        sizes = {int(n): int(size) for n, size in (line.split() for line in p.list()[1])}
        p.dele(2)
        for call, args in ((p.retr, (2,)), (p.top, (2, 0)), (p.list, (2,)), (p.uidl, (2,)), (p.dele, (2,))):
            with self.subTest(call=call.__name__):
                self.assert_err(call, *args)
        self.assertEqual(p.stat(), (2, sizes[1] + sizes[3]))
        self.assertEqual([line.split()[0] for line in p.list()[1]], [b"1", b"3"])
        self.assertEqual([line.split()[0] for line in p.uidl()[1]], [b"1", b"3"])
        p.rset()
        self.assertEqual(p.stat(), (3, sum(sizes.values())))
        self.assertEqual(p.retr(2)[2], sizes[2])
        p.dele(2)
        p.quit()
        self.assertEqual(len(self.srv.messages("bob@quill.test", "inbox")), 2)

    def test_appended_message_with_bare_lf_dot_lines_arrives_whole(self):
        imap = self.srv.imap_login("bob@quill.test", "bpw")
        message = b"Subject: lf\n\nfirst\n.\nsecond\r\n.\r\n.third\nlast\n"
        self.assertEqual(imap.append("INBOX", None, None, message)[0], "OK")
        imap.logout()
        p = self.login()
        count = p.stat()[0]
        self.assertEqual(count, 4)
        # Behind the header lines that the store may have added.
        lines = p.retr(count)[1]
        self.assertEqual(lines[lines.index(b"Subject: lf"):],
                         [b"Subject: lf", b"", b"first", b".", b"second", b".", b".third", b"last"])
        lines = p.top(count, 1)[1]
        self.assertEqual(lines[lines.index(b"Subject: lf"):], [b"Subject: lf", b"", b"first"])
        self.assertEqual(p.noop(), b"+OK Noop")

    def test_messages_are_found_by_number_after_an_imap_flag_change(self):
        p = self.login()
        uids = p.uidl()[1]
        inbox = self.srv.folder("bob@quill.test", "inbox")
        names = self.srv.messages("bob@quill.test", "inbox")
        # What an IMAP client's STORE +FLAGS (\Seen) does to the files meanwhile.
        for name in names:
            os.rename(os.path.join(inbox, name), os.path.join(inbox, name.replace(".eml", "+S.eml")))
        self.assertEqual(p.uidl()[1], uids)
        self.assertTrue(b"\r\n".join(p.retr(1)[1]).endswith(MESSAGES[0].rstrip(b"\r\n")))
        self.assertIn(b"Subject: two", p.top(2, 0)[1])
        os.rename(os.path.join(inbox, names[2].replace(".eml", "+S.eml")),
                  os.path.join(inbox, names[2].replace(".eml", "+S+F.eml")))
        p.dele(1)
        p.dele(3)
        p.quit()
        self.assertEqual(self.srv.messages("bob@quill.test", "inbox"), [names[1].replace(".eml", "+S.eml")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
