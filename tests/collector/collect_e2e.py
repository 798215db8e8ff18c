"""End to end: mail seeded at Dovecot reaches a local user of the running program, collected at
start-up and then, within seconds, when the user logs in over POP3."""

import os
import shutil
import tempfile
import time
import unittest

import dovecot
from polling import wait_for
from quill_server import QuillServer

EXT = "team@provider.test"


def mail(subject):
    return ("From: Outside <someone@outside.test>\r\nTo: Alice <%s>\r\nSubject: %s\r\n\r\n"
            "Hello from outside.\r\n.dotted line\r\n" % (EXT, subject)).encode()


class CollectorEndToEnd(unittest.TestCase):
    def setUp(self):
        self.dc = dovecot.Dovecot({"team": "team-pw"})
        self.dc.start()
        self.addCleanup(self.dc.cleanup)
        self.config_home = tempfile.mkdtemp(prefix="quill-xdg-")
        self.addCleanup(shutil.rmtree, self.config_home, True)

    def server(self, port, ssl):
        env = {"XDG_CONFIG_HOME": self.config_home, "SSL_CERT_FILE": self.dc.ca.ca_cert}
        srv = QuillServer(
            local=[{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice",
                    "ExternalEmailAddress": EXT}],
            external=[{"EmailAddress": EXT, "LoginUsername": "team", "LoginPassword": "team-pw",
                       "Pop3ServerAddress": "127.0.0.1", "Pop3Port": port, "Pop3Ssl": ssl,
                       "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}],
            env=env)
        self.addCleanup(srv.cleanup)
        return srv

    def pop3_messages(self, srv):
        """Logs in as alice; the message texts her POP3 mailbox offers."""
        box = srv.pop3_login("alice@quill.test", "apw")
        try:
            count = len(box.list()[1])
            return [b"\r\n".join(box.retr(n)[1]) for n in range(1, count + 1)]
        finally:
            box.quit()

    def run_case(self, port, ssl):
        self.dc.seed("team", mail("at-start"))
        with self.server(port, ssl) as srv:
            # The first collection comes with the master's first scan, about 5 s after start.
            self.assertTrue(wait_for(lambda: srv.messages("alice@quill.test", "inbox"), 15),
                            self.dc.log_text())
            self.assertTrue(wait_for(lambda: self.dc.messages("team") == [], 5))
            self.dc.seed("team", mail("after-login"))
            # The account's job now waits 300 s; the login cuts that short.
            self.pop3_messages(srv)
            started = time.monotonic()
            self.assertTrue(wait_for(
                lambda: len(srv.messages("alice@quill.test", "inbox")) == 2, 10))
            self.assertLess(time.monotonic() - started, 10)  # instead of the 300 s wait
            texts = self.pop3_messages(srv)
            self.assertEqual(len(texts), 2)
            self.assertTrue(any(b"Subject: after-login" in t for t in texts))
            # poplib undoes the dot-stuffing that the store kept.
            self.assertTrue(all(b"\r\n.dotted line" in t for t in texts))
            self.assertTrue(wait_for(lambda: self.dc.messages("team") == [], 5))  # at QUIT
            rows = srv.log_rows()
            self.assertEqual(len([r for r in rows if r[3] == "download" and r[1] == EXT]), 2)
            self.assertEqual(srv.stop(), 0)  # the collector's jobs end with the program

    def test_plain_provider(self):
        self.run_case(self.dc.pop3_port, 0)

    def test_tls_provider(self):
        self.run_case(self.dc.pop3s_port, 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
