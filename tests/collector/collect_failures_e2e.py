"""The collector of the running program against Dovecot when things go wrong: a message that no
local account could receive is downloaded once, kept at the provider and handed on from its file
once the local inbox works again; a refused provider login is one line on standard error; an
account for the relay alone (no POP3 server) is not collected, with one line, until it has a server.
Collector periods are shortened through the test build of the program."""

import os
import shutil
import tempfile
import time
import unittest

import dovecot
from polling import wait_for
from quill_server import QuillServer

EXT = "team@provider.test"
HOOKS = {"collector-scan-ms": 200, "collector-wait-ms": 300}


class CollectorFailures(unittest.TestCase):
    def setUp(self):
        self.dc = dovecot.Dovecot({"team": "team-pw"})
        self.dc.start()
        self.addCleanup(self.dc.cleanup)

    def server(self, password="team-pw", pop3_server="127.0.0.1"):
        srv = QuillServer(
            local=[{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice",
                    "ExternalEmailAddress": EXT}],
            external=[{"EmailAddress": EXT, "LoginUsername": "team", "LoginPassword": password,
                       "Pop3ServerAddress": pop3_server, "Pop3Port": self.dc.pop3_port, "Pop3Ssl": 0,
                       "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}],
            hooks=HOOKS, wait_for=("pop3",))
        self.addCleanup(srv.cleanup)
        return srv

    def test_undelivered_message_is_downloaded_once_and_handed_on_later(self):
        srv = self.server()
        # Alice's inbox cannot be written: a file stands where its folder should be.
        inbox = srv.folder("alice@quill.test", "inbox")
        shutil.rmtree(inbox)
        with open(inbox, "w") as f:
            f.write("not a folder")
        self.dc.seed("team", b"From: someone@outside.test\r\nTo: Alice <team@provider.test>\r\n"
                             b"Subject: held\r\n\r\nbody\r\n")
        srv.start()
        self.assertTrue(wait_for(lambda: "reached no local account" in srv.stderr_text(), 10),
                        srv.stderr_text())
        time.sleep(2.5)  # several more periods of 0.3 s
        self.assertEqual(len(srv.messages(EXT, "inbox")), 1)
        self.assertEqual(len(srv.messages(EXT, "archive", "inbox")), 1)
        self.assertEqual(len(self.dc.messages("team")), 1)  # still at the provider
        downloads = [r for r in srv.log_rows() if r[3] == "download"]
        self.assertEqual(len(downloads), 1)
        self.assertFalse([r for r in srv.log_rows() if r[3] == "receive"])

        os.remove(inbox)
        os.mkdir(inbox)
        self.assertTrue(wait_for(lambda: len(srv.messages("alice@quill.test", "inbox")) == 1, 10))
        self.assertTrue(wait_for(lambda: self.dc.messages("team") == [], 5))
        with open(os.path.join(srv.folder("alice@quill.test", "inbox"),
                               srv.messages("alice@quill.test", "inbox")[0]), "rb") as f:
            self.assertIn(b"Subject: held", f.read())
        self.assertEqual(len(srv.messages(EXT, "inbox")), 1)
        self.assertEqual(len([r for r in srv.log_rows() if r[3] == "download"]), 1)
        self.assertEqual(len([r for r in srv.log_rows() if r[3] == "receive"]), 1)
        self.assertEqual(srv.stop(), 0)

    def test_refused_provider_login_is_reported(self):
        srv = self.server(password="wrong")
        srv.start()
        line = "collection of %s from 127.0.0.1:%d failed: PASS refused" % (EXT, self.dc.pop3_port)
        self.assertTrue(wait_for(lambda: line in srv.stderr_text(), 10), srv.stderr_text())
        self.assertNotIn("wrong", srv.stderr_text())  # the password itself is never written
        self.assertEqual(srv.stop(), 0)

    def test_account_without_pop3_server_is_not_collected(self):
        srv = self.server(pop3_server="")
        self.dc.seed("team", b"From: someone@outside.test\r\nTo: team@provider.test\r\n"
                             b"Subject: waits\r\n\r\nbody\r\n")
        srv.start()
        line = "collection of %s: the account has no POP3 server address and is not collected" % EXT
        self.assertTrue(wait_for(lambda: line in srv.stderr_text(), 10), srv.stderr_text())
        time.sleep(2)  # several periods of 0.2 s; a login asks for a collection too
        srv.pop3_login("alice@quill.test", "apw").quit()
        time.sleep(0.5)
        self.assertEqual(len(self.dc.messages("team")), 1)

        # Given a server, the account is collected at the next period.
        srv.seed(external=[{"EmailAddress": EXT, "Pop3ServerAddress": "127.0.0.1"}])
        self.assertTrue(wait_for(lambda: len(srv.messages("alice@quill.test", "inbox")) == 1, 10),
                        srv.stderr_text())
        err = srv.stderr_text()
        self.assertEqual(err.count(line), 1, err)
        self.assertNotIn("failed", err)
        self.assertEqual(srv.stop(), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
