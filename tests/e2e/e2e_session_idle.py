"""How long a session waits for its client (the limits made short for the test): a logged-in
IMAP, POP3 or SMTP session waits for its next command far past the line limit and ends with a
word where its protocol has one; a connection that has not logged in, and a command that stops
half way (a literal, an AUTH exchange, a DATA block), keep the line limits."""

import base64
import socket
import time
import unittest

from e2e_idle_flood import closed_by_server
from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
LINE_IDLE_S = 1.5
SESSION_IDLE_S = 8
# Longer than the line limits, well under the session limit.
PAST_LINE_LIMIT_S = 3


def read_until_closed(sock, timeout):
    """Everything the server sends until it closes the connection; None when it stays open."""
    sock.settimeout(timeout)
    data = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            return None
        except OSError:
            return data
        if not chunk:
            return data
        data += chunk
    return None


class SessionIdle(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"line-idle-ms": int(LINE_IDLE_S * 1000), "login-idle-ms": 1000,
             "session-idle-ms": SESSION_IDLE_S * 1000, "login-delay-ms": 50}

    def log_in(self):
        user, password = ALICE["EmailAddress"], ALICE["LoginPassword"]
        imap = self.srv.imap_login(user, password)
        imap.select("INBOX")
        return imap, self.srv.pop3_login(user, password), self.srv.smtp_login(user, password)

    def test_logged_in_sessions_wait_past_the_line_limit_then_end_with_a_word(self):
        imap, pop, smtp = self.log_in()
        guest = socket.create_connection(("127.0.0.1", self.srv.imap), timeout=10)
        try:
            self.assertTrue(guest.recv(256).startswith(b"* OK"))
            time.sleep(PAST_LINE_LIMIT_S)
            self.assertEqual(imap.noop()[0], "OK")
            self.assertEqual(pop.stat(), (0, 0))
            self.assertEqual(smtp.noop()[0], 250)
            # The guest was closed at its own limit, told why.
            self.assertRegex(read_until_closed(guest, 1), rb"^\* BYE .*\r\n$")

            # Silent past the session limit, each one ends: IMAP with an untagged BYE, SMTP with
            # 421, POP3 (which has no word for it) by closing.
            limit = SESSION_IDLE_S + 10
            self.assertRegex(read_until_closed(imap.sock, limit), rb"^\* BYE .*\r\n$")
            self.assertRegex(read_until_closed(smtp.sock, limit), rb"^421 .*\r\n$")
            self.assertEqual(read_until_closed(pop.sock, limit), b"")
        finally:
            guest.close()

    def test_a_command_that_stops_half_way_keeps_the_line_limit(self):
        user, password = ALICE["EmailAddress"], ALICE["LoginPassword"]

        def imap_login(s):
            s.sendall(b"a LOGIN " + user.encode() + b" " + password.encode() + b"\r\n")
            return b"a OK"

        def imap_literal(s):
            imap_login(s)
            s.sendall(b"b APPEND INBOX {20}\r\n")
            return b"+ "

        def smtp_login(s):
            s.sendall(b"EHLO x\r\nAUTH LOGIN " + base64.b64encode(user.encode()) + b"\r\n"
                      + base64.b64encode(password.encode()) + b"\r\n")

        def smtp_auth(s):
            smtp_login(s)
            s.sendall(b"AUTH LOGIN\r\n")  # a second login, which stops after its first step
            return b"235 OK\r\n334 "

        def smtp_data(s):
            smtp_login(s)
            s.sendall(b"MAIL FROM:<" + user.encode() + b">\r\nRCPT TO:<" + user.encode() + b">\r\nDATA\r\n")
            return b"354 "

        def pop3_login_then_half_a_line(s):
            s.sendall(b"USER " + user.encode() + b"\r\nPASS " + password.encode() + b"\r\n")
            return b"+OK pop3 ready\r\n+OK \r\n+OK \r\n"

        cases = [("imap command line", self.srv.imap, imap_login, b"c NOO"),
                 ("imap literal", self.srv.imap, imap_literal, b"Subj"),
                 ("smtp auth exchange", self.srv.smtp, smtp_auth, b""),
                 ("smtp data", self.srv.smtp, smtp_data, b"Subject: x\r\n\r\nhalf"),
                 ("pop3 logged in", self.srv.pop3, pop3_login_then_half_a_line, None)]
        socks = []
        try:
            for name, port, start, partial in cases:
                s = socket.create_connection(("127.0.0.1", port), timeout=10)
                socks.append(s)
                expected = start(s)
                got = b""
                while expected not in got:
                    chunk = s.recv(4096)
                    self.assertTrue(chunk, name)
                    got += chunk
                if partial:
                    s.sendall(partial)
            # Those stopped half way are closed at the line limits; the logged-in POP3 session
            # between commands waits on.
            closed = closed_by_server(socks, SESSION_IDLE_S - 2)
            self.assertEqual(closed, [True] * (len(cases) - 1) + [False])
        finally:
            for s in socks:
                s.close()


if __name__ == "__main__":
    unittest.main()
