"""The connection pool when every slot is taken (the pool made small for the test): silent
connections cannot lock clients out for long, a client that logs in at an ordinary pace keeps its
slot and later clients wait for one, sessions that have logged in are never dropped to make room,
and a connection that has not logged in reaches its idle limit sooner than a logged-in session."""

import poplib
import socket
import threading
import time
import unittest

from polling import wait_for
from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
SLOTS = 20
# How long an honest client may wait behind a flood of silent connections: the idle limit of a
# connection that has not logged in (30 s), and a few seconds.
FLOOD_BOUND = 35


def run_together(clients):
    """Runs the callables at the same time; each one's result, or the exception it raised."""
    results = [None] * len(clients)

    def run(i):
        try:
            results[i] = clients[i]()
        except Exception as exc:  # reported by the test's assertions
            results[i] = exc

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(clients))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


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
            # Twice as many silent connections as the pool has slots, to all three servers: the
            # pool is full of them and the rest wait for a slot, ahead of the clients below.
            ports = (self.srv.pop3, self.srv.imap, self.srv.smtp)
            for i in range(2 * SLOTS):
                flood.append(socket.create_connection(("127.0.0.1", ports[i % 3]), timeout=10))
            started = time.monotonic()

            def pop3_client():
                self.srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"], timeout=60).quit()
                return time.monotonic() - started

            def imap_client():
                client = self.srv.imap_login(ALICE["EmailAddress"], ALICE["LoginPassword"], timeout=60)
                client.select("INBOX")
                client.logout()
                return time.monotonic() - started

            for waited in run_together([pop3_client, imap_client]):
                self.assertIsInstance(waited, float)
                self.assertLess(waited, FLOOD_BOUND)

            # The flood no longer waits: a newcomer is served at once.
            for _ in range(2):
                started = time.monotonic()
                self.login_pop3().quit()
                self.assertLess(time.monotonic() - started, 10)  # a bound far from any idle limit

            # The sessions that logged in before the flood are still there.
            self.assertEqual(pop.noop(), b"+OK Noop")
            self.assertEqual(imap.noop()[0], "OK")
            # The oldest silent connections are gone; the ones that got a slot late still hold it.
            dropped = [closed_by_server(s, 0.5) for s in flood]
            self.assertTrue(dropped[0])
            self.assertFalse(all(dropped))
            pop.quit()
            imap.logout()
        finally:
            for s in flood:
                s.close()


class SlowLoginBurst(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"pool-slots": SLOTS}

    def test_clients_that_log_in_after_a_pause_are_all_served(self):
        # More clients than slots, each logging in 2 s after its greeting: those without a slot
        # wait for one, and nobody is cut to make room.
        def client():
            pop = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=60)
            time.sleep(2)
            pop.user(ALICE["EmailAddress"])
            pop.pass_(ALICE["LoginPassword"])
            answer = pop.stat()
            pop.quit()
            return answer

        self.assertEqual(run_together([client] * (SLOTS + SLOTS // 2)), [(0, 0)] * (SLOTS + SLOTS // 2))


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
