"""The connection pool when every slot is taken (the pool made small for the test): silent
connections cannot lock clients out for long, a client that logs in at an ordinary pace keeps its
slot and later clients wait for one, sessions that have logged in are never dropped to make room,
and a connection that has not logged in reaches its idle limit sooner than a logged-in session."""

import base64
import poplib
import selectors
import smtplib
import socket
import threading
import time
import unittest

from conn_flood import ConnectionFlood
from polling import wait_for
from quill_server import QuillTestCase, raise_open_files

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
SLOTS = 20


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


def closed_by_server(socks, timeout):
    """For each socket, whether the server ends the connection within timeout seconds (what it
    sends before, such as its greeting, is read off)."""
    closed = [False] * len(socks)
    with selectors.DefaultSelector() as selector:
        for i, s in enumerate(socks):
            s.setblocking(False)
            selector.register(s, selectors.EVENT_READ, i)
        deadline = time.monotonic() + timeout
        while selector.get_map() and time.monotonic() < deadline:
            for key, _ in selector.select(max(0.0, deadline - time.monotonic())):
                try:
                    ended = not key.fileobj.recv(4096)
                except BlockingIOError:
                    continue
                except OSError:
                    ended = True
                if ended:
                    closed[key.data] = True
                    selector.unregister(key.fileobj)
    return closed


class IdleFlood(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    # Silent connections reach no idle limit while the test runs: only the pool can make room.
    FLOOD_SLOTS = 200
    HOOKS = {"pool-slots": FLOOD_SLOTS, "line-idle-ms": 300000, "login-idle-ms": 300000}
    # Nearly twice as many silent connections as slots, to all three servers: the pool is full of
    # them and the rest wait for a slot, ahead of the honest clients.
    SILENT = 360
    # A generous bound for an honest client: a slot frees once the oldest silent connections have
    # had their time to log in (4 s). Closing one a second, the pool would need minutes.
    CLIENT_TIMEOUT = 60

    def login_pop3(self):
        return self.srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"])

    def login_imap(self):
        return self.srv.imap_login(ALICE["EmailAddress"], ALICE["LoginPassword"])

    def test_clients_are_served_through_a_flood_of_silent_connections(self):
        raise_open_files(self.SILENT + 256)
        pop, imap = self.login_pop3(), self.login_imap()
        flood = []
        try:
            ports = (self.srv.pop3, self.srv.imap, self.srv.smtp)
            for i in range(self.SILENT):
                flood.append(socket.create_connection(("127.0.0.1", ports[i % 3]), timeout=10))
            user, password, timeout = ALICE["EmailAddress"], ALICE["LoginPassword"], self.CLIENT_TIMEOUT

            def pop3_client():
                self.srv.pop3_login(user, password, timeout=timeout).quit()
                return "served"

            def imap_client():
                client = self.srv.imap_login(user, password, timeout=timeout)
                client.select("INBOX")
                client.logout()
                return "served"

            def smtp_client():
                self.srv.smtp_login(user, password, timeout=timeout).quit()
                return "served"

            honest = [pop3_client, imap_client, smtp_client] * 6
            self.assertEqual(run_together(honest), ["served"] * len(honest))

            # The flood no longer waits: a newcomer is served.
            for _ in range(2):
                self.login_pop3().quit()

            # The sessions that logged in before the flood are still there.
            self.assertEqual(pop.noop(), b"+OK Noop")
            self.assertEqual(imap.noop()[0], "OK")
            # The oldest silent connections are gone; the ones that got a slot late still hold it.
            dropped = closed_by_server(flood, 2)
            self.assertTrue(dropped[0])
            self.assertFalse(all(dropped))
            pop.quit()
            imap.logout()
        finally:
            for s in flood:
                s.close()


    def test_slow_links_get_in_while_silent_connections_keep_arriving(self):
        # Clients on a slow link begin to log in 1 s after the greeting and send their password
        # at 5 s, past the grace of a silent connection, while silent connections keep arriving
        # from the same address and take every slot they may: each one that has begun to log in
        # keeps its slot.
        raise_open_files(self.SILENT + 3000)
        ports = (self.srv.pop3, self.srv.imap, self.srv.smtp)
        flood, done = [], threading.Event()

        def keep_flooding():
            i = 0
            while not done.is_set() and len(flood) < self.SILENT + 2500:
                try:
                    flood.append(socket.create_connection(("127.0.0.1", ports[i % 3]), timeout=10))
                except OSError:
                    pass
                i += 1
                if i > self.SILENT:
                    time.sleep(0.01)

        flooder = threading.Thread(target=keep_flooding)
        flooder.start()
        user, password, timeout = ALICE["EmailAddress"], ALICE["LoginPassword"], self.CLIENT_TIMEOUT

        def at(greeted, seconds):
            time.sleep(max(0.0, greeted + seconds - time.monotonic()))

        def pop3_client():
            client = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=timeout)
            greeted = time.monotonic()
            at(greeted, 1)
            client.user(user)
            at(greeted, 5)
            client.pass_(password)
            client.quit()
            return "served"

        def smtp_client():
            client = smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=timeout)
            greeted = time.monotonic()
            at(greeted, 1)
            client.ehlo()
            self.assertEqual(client.docmd("AUTH LOGIN", base64.b64encode(user.encode()).decode())[0], 334)
            at(greeted, 5)
            self.assertEqual(client.docmd(base64.b64encode(password.encode()).decode())[0], 235)
            client.quit()
            return "served"

        try:
            while len(flood) < self.SILENT:
                time.sleep(0.05)
            slow = [pop3_client, smtp_client] * 5
            self.assertEqual(run_together(slow), ["served"] * len(slow))
        finally:
            done.set()
            flooder.join()
            for s in flood:
                s.close()


class FloodFromAnotherAddress(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    # The flood reaches no idle limit while the test runs: only the pool can make room.
    FLOOD_SLOTS = 200
    HOOKS = {"pool-slots": FLOOD_SLOTS, "line-idle-ms": 300000, "login-idle-ms": 300000}
    FLOOD = 360  # nearly twice the slots, each connection opened again when it is shut down
    CLIENT_TIMEOUT = 60

    def test_the_address_that_holds_the_most_guests_gives_them_up_first(self):
        # Connections from 127.0.0.2 that each send one line (CAPA, a NOOP, EHLO) and then idle:
        # they have not begun to log in, so they keep their slots no longer than silent ones,
        # and they are shut down before any guest of 127.0.0.1, the honest clients' address.
        raise_open_files(self.FLOOD + 256)
        user, password, timeout = ALICE["EmailAddress"], ALICE["LoginPassword"], self.CLIENT_TIMEOUT
        # A client that connected before the flood and takes long to log in, past every grace:
        # the oldest guest of all, but not of the address that holds the most.
        early = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=timeout)
        ports = [("pop3", self.srv.pop3), ("imap", self.srv.imap), ("smtp", self.srv.smtp)]
        with ConnectionFlood(ports, self.FLOOD, "127.0.0.2", talking=True) as flood:
            self.assertTrue(wait_for(lambda: flood.shut >= self.FLOOD, timeout=120))

            def early_client():
                early.user(user)
                early.pass_(password)
                return early.stat()

            def pop3_client():
                self.srv.pop3_login(user, password, timeout=timeout).quit()
                return "served"

            def imap_client():
                self.srv.imap_login(user, password, timeout=timeout).logout()
                return "served"

            def smtp_client():
                self.srv.smtp_login(user, password, timeout=timeout).quit()
                return "served"

            honest = [early_client] + [pop3_client, imap_client, smtp_client] * 3
            self.assertEqual(run_together(honest), [(0, 0)] + ["served"] * (len(honest) - 1))
            early.quit()
            self.assertGreater(flood.shut, self.FLOOD)


class SlowLoginBurst(QuillTestCase):
    LOCAL = [ALICE]
    WAIT_FOR = ("pop3", "smtp", "imap")
    HOOKS = {"pool-slots": SLOTS}

    def test_clients_that_log_in_after_a_pause_are_all_served(self):
        # More clients than slots, each logging in 2 s after its greeting: those without a slot
        # wait for one, and nobody is cut to make room. The USER comes well within a silent
        # connection's grace, counted from the greeting; then the client has the longer grace of
        # one that has spoken for the rest of its login, however long the server takes for it
        # (the first logins of an account all run the slow password hash at once).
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
            self.assertEqual(closed_by_server(silent, 4), [True] * len(silent))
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
