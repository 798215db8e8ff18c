"""Bad input over raw sockets: each gets its reply or the close, the server keeps serving the
others, and no half-written message becomes visible."""

import base64
import os
import poplib
import smtplib
import socket
import time
import unittest

from quill_server import QuillTestCase


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Raw:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                return b""
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line + b"\n"

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def closed(self):
        try:
            return self.sock.recv(100) == b""
        except ConnectionResetError:
            return True
        finally:
            self.sock.close()

    def close(self):
        self.sock.close()


class BadInput(QuillTestCase):
    LOCAL = [{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"},
             {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}]
    HOOKS = {"login-delay-ms": 50}  # the pause before a refused login is answered

    def smtp_logged_in(self):
        c = Raw(self.srv.smtp)
        self.assertEqual(c.line(), b"220 smtp ready\r\n")
        self.assertEqual(c.ask("HELO me"), b"250 OK\r\n")
        self.assertEqual(c.ask("AUTH LOGIN"), b"334 VXNlcm5hbWU6\r\n")
        self.assertEqual(c.ask(b64("alice@quill.test")), b"334 UGFzc3dvcmQ6\r\n")
        self.assertEqual(c.ask(b64("apw")), b"235 OK\r\n")
        return c

    def assert_still_serving(self):
        with self.srv.smtp_login("alice@quill.test", "apw") as s:
            s.sendmail("alice@quill.test", ["bob@quill.test"], b"Subject: ok\r\n\r\nfine\r\n")
        p = self.srv.pop3_login("bob@quill.test", "bpw")
        count = p.stat()[0]
        p.quit()
        return count

    def test_unknown_commands(self):
        c = Raw(self.srv.smtp)
        c.line()
        self.assertEqual(c.ask("EXPN staff"), b"501 bad command\r\n")
        self.assertTrue(c.closed())
        p = Raw(self.srv.pop3)
        self.assertEqual(p.line(), b"+OK pop3 ready\r\n")
        self.assertEqual(p.ask("XTND"), b"-ERR unknown command\r\n")
        self.assertEqual(p.ask("NOOP"), b"+OK Noop\r\n")  # POP3 goes on
        p.close()
        self.assertEqual(self.assert_still_serving(), 1)

    def test_over_long_lines(self):
        c = Raw(self.srv.smtp)
        c.line()
        # A line over the limit is refused whole: no part of it runs as a command.
        self.assertEqual(c.ask("HELO " + "h" * 5000), b"500 line too long\r\n")
        self.assertEqual(c.ask("HELO me"), b"250 OK\r\n")
        c.close()
        p = Raw(self.srv.pop3)
        p.line()
        self.assertEqual(p.ask("NOOP" + "x" * 3000), b"-ERR line too long\r\n")
        self.assertEqual(p.ask("NOOP"), b"+OK Noop\r\n")
        p.close()
        self.assertEqual(self.assert_still_serving(), 1)

    def test_wrong_passwords(self):
        c = Raw(self.srv.smtp)
        c.line()
        c.ask("EHLO me")
        c.line()
        c.line()
        self.assertEqual(c.ask("AUTH LOGIN " + b64("alice@quill.test")), b"334 UGFzc3dvcmQ6\r\n")
        self.assertEqual(c.ask(b64("wrong")), b"535 authentication failed\r\n")
        self.assertEqual(c.ask("NOOP"), b"250 OK\r\n")  # the session goes on (RFC 4954)
        c.close()
        p = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=10)
        p.user("bob@quill.test")
        with self.assertRaises(poplib.error_proto):
            p.pass_("wrong")
        p.close()
        with self.assertRaises(smtplib.SMTPAuthenticationError):
            with smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=10) as s:
                s.login("bob@quill.test", "")
        self.assertEqual(self.assert_still_serving(), 1)

    def test_client_vanishes_mid_data(self):
        c = self.smtp_logged_in()
        self.assertEqual(c.ask("MAIL FROM:<alice@quill.test>"), b"250 OK\r\n")
        self.assertEqual(c.ask("RCPT TO:<bob@quill.test>"), b"250 OK\r\n")
        self.assertEqual(c.ask("DATA"), b"354 OK\r\n")
        c.sock.sendall(b"Subject: half\r\n\r\n" + b"x" * 200000 + b"\r\nno end")
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        c.close()
        time.sleep(0.5)
        for folder in (("alice@quill.test", "outbox"), ("alice@quill.test", "sents"), ("bob@quill.test", "inbox")):
            path = self.srv.folder(*folder)
            self.assertEqual(os.listdir(path), [], folder)
        self.assertEqual(self.assert_still_serving(), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
