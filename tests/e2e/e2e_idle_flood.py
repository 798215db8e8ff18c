"""Silent connections cannot lock clients out: with every slot of a pool made small for the test
taken by connections that never send a byte, ordinary POP3 and IMAP clients are still served at
once, and sessions that have logged in are never dropped to make room. A connection that has not
logged in reaches its idle limit sooner than a logged-in session."""

import socket
import time
import unittest

from polling import wait_for
from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
SLOTS = 20


def closed_by_server(sock, timeout):
    """True when the server ends the connection within timeout seconds."""
    sock.settimeout(timeout)
    try:
        while True:
            data = sock.recv(4096)
            if not data:
                return True
    except socket.timeout:
        return False
    except OSError:
        return True


class IdleFlood(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"pool-slots": SLOTS}

    def login_pop3(self):
        return self.srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"])

    def login_imap(self):
        return self.srv.imap_login(ALICE["EmailAddress"], ALICE["LoginPassword"])

    def test_clients_are_served_through_a_flood_of_silent_connections(self):
        pop, imap = self.login_pop3(), self.login_imap()
        flood = []
        try:
            # Twice as many silent connections as the pool has slots, to all three servers.
            ports = (self.srv.pop3, self.srv.imap, self.srv.smtp)
            for i in range(2 * SLOTS):
                flood.append(socket.create_connection(("127.0.0.1", ports[i % 3]), timeout=10))
            # The pool is full of them: the newest ones got a greeting.
            self.assertTrue(wait_for(lambda: flood[-1].recv(64) != b"", timeout=10))

            for _ in range(3):
                started = time.monotonic()
                self.login_pop3().quit()
                client = self.login_imap()
                client.select("INBOX")
                client.logout()
                self.assertLess(time.monotonic() - started, 10)  # a bound far from any idle limit

            # The sessions that logged in before the flood are still there.
            self.assertEqual(pop.noop(), b"+OK Noop")
            self.assertEqual(imap.noop()[0], "OK")
            # The oldest silent connections made room; others still hold their slots (which of
            # the newer ones depends on the order in which the three servers accepted them).
            dropped = [closed_by_server(s, 0.5) for s in flood]
            self.assertTrue(dropped[0])
            self.assertFalse(all(dropped))
            pop.quit()
            imap.logout()
        finally:
            for s in flood:
                s.close()


class LoginIdleLimit(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"line-idle-ms": 6000, "login-idle-ms": 1000}

    def test_a_connection_that_has_not_logged_in_is_closed_sooner(self):
        pop = self.srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"])
        imap = self.srv.imap_login(ALICE["EmailAddress"], ALICE["LoginPassword"])
        silent = [socket.create_connection(("127.0.0.1", port), timeout=10)
                  for port in (self.srv.pop3, self.srv.imap, self.srv.smtp)]
        try:
            for s in silent:
                s.recv(256)  # the greeting
            for s in silent:
                self.assertTrue(closed_by_server(s, 4))
            # Quiet for as long, the logged-in sessions answer.
            self.assertEqual(pop.noop(), b"+OK Noop")
            self.assertEqual(imap.noop()[0], "OK")
            pop.quit()
            imap.logout()
        finally:
            for s in silent:
                s.close()


if __name__ == "__main__":
    unittest.main()
