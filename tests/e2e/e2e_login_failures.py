"""Refused logins against the running program, with real clients: each refusal comes after the
pause, the connection stays usable for two refusals and closes after the third, and every
refusal writes one line with the peer and the cause to standard error."""

import imaplib
import poplib
import smtplib
import time
import unittest

from quill_server import QuillTestCase

DELAY = 0.4  # the pause the test program is given, in seconds

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
CAROL = {"EmailAddress": "carol@quill.test", "LoginPassword": "cpw", "UserName": "Carol", "Enabled": 0}


def pop3_client(srv):
    c = poplib.POP3("127.0.0.1", srv.pop3, timeout=10)

    def login(user, password):
        c.user(user)
        c.pass_(password)
    return c, login, poplib.error_proto, c.noop, lambda: c.sock.getsockname()[1]


def smtp_client(srv):
    c = smtplib.SMTP("127.0.0.1", srv.smtp, timeout=10)
    c.ehlo()
    return c, c.login, smtplib.SMTPAuthenticationError, c.noop, lambda: c.sock.getsockname()[1]


def imap_client(srv):
    c = imaplib.IMAP4("127.0.0.1", srv.imap, timeout=10)
    return c, c.login, imaplib.IMAP4.error, c.noop, lambda: c.socket().getsockname()[1]


CLIENTS = [("POP3", pop3_client), ("SMTP", smtp_client), ("IMAP", imap_client)]


class LoginFailures(QuillTestCase):
    LOCAL = [ALICE, CAROL]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"login-delay-ms": int(DELAY * 1000)}

    def refused(self, login, error, user, password):
        started = time.monotonic()
        with self.assertRaises(error):
            login(user, password)
        self.assertGreaterEqual(time.monotonic() - started, DELAY * 0.95)

    def test_two_refusals_then_the_right_login(self):
        for name, make in CLIENTS:
            with self.subTest(name):
                client, login, error, noop, port = make(self.srv)
                port = port()
                self.refused(login, error, "alice@quill.test", "wrong")
                self.refused(login, error, "nobody@quill.test", "apw")
                noop()
                login("alice@quill.test", "apw")
                noop()
                lines = [l for l in self.srv.stderr_text().splitlines()
                         if "%s login refused from 127.0.0.1:%d " % (name, port) in l]
                self.assertEqual(len(lines), 2, self.srv.stderr_text())
                self.assertIn("wrong password", lines[0])
                self.assertIn("no such account", lines[1])

    def test_the_third_refusal_closes(self):
        for name, make in CLIENTS:
            with self.subTest(name):
                client, login, error, noop, port = make(self.srv)
                port = port()
                for user, password in (("alice@quill.test", "x"), ("carol@quill.test", "cpw"),
                                       ("alice@quill.test", "y")):
                    self.refused(login, error, user, password)
                with self.assertRaises(Exception):
                    noop()
                text = self.srv.stderr_text()
                self.assertIn("account disabled", text)
                self.assertIn("%s login refused from 127.0.0.1:%d for \"alice@quill.test\": wrong "
                              "password; connection closed" % (name, port), text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
