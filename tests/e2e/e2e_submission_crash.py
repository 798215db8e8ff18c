"""A relayed submission (one local and one outside recipient) and the sender's Outbox: while the
provider has not answered, the message is not in the Outbox; a program killed with SIGKILL at any
step of the submission leaves nothing in the Outbox, nor any hidden file, once it has started
again; and without a kill the message ends in the sent folder only."""

import os
import smtplib
import threading
import unittest

from polling import wait_for
from quill_server import QuillServer
from smtp_provider import SmtpProvider

SENDER = "alice@quill.test"
MESSAGE = b"From: alice@quill.test\r\nTo: friend@remote.test, bob@quill.test\r\nSubject: s\r\n\r\nbody\r\n"


def all_files(folder):
    return [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names]


class SubmissionCrash(unittest.TestCase):
    def server(self, provider, hooks=None):
        ext = {"EmailAddress": "alice.wong@provider.test", "LoginUsername": "awong", "LoginPassword": "x",
               "SmtpServerAddress": "127.0.0.1", "SmtpPort": provider.port, "SmtpAuth": 0,
               "Pop3ServerAddress": "127.0.0.1"}
        local = [{"EmailAddress": SENDER, "LoginPassword": "apw", "UserName": "Alice",
                  "ExternalEmailAddress": "alice.wong@provider.test"},
                 {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}]
        srv = QuillServer(local=local, external=[ext], wait_for=("smtp",), hooks=hooks)
        self.addCleanup(srv.cleanup)
        return srv

    def send(self, srv):
        with srv.smtp_login(SENDER, "apw", timeout=30) as s:
            return s.sendmail(SENDER, ["friend@remote.test", "bob@quill.test"], MESSAGE)

    def test_message_is_not_in_the_outbox_while_the_provider_takes_it(self):
        with SmtpProvider(data_delay=1.5) as provider:
            srv = self.server(provider).start()
            sent = threading.Thread(target=self.send, args=(srv,))
            sent.start()
            outbox = srv.folder(SENDER, "outbox")
            # The message is complete on disk while the provider is still busy with it.
            self.assertTrue(wait_for(lambda: any(os.path.getsize(p) > 0 for p in all_files(outbox)), 5))
            self.assertEqual(srv.messages(SENDER, "outbox"), [])
            self.assertTrue(all(os.path.basename(p).startswith(".") for p in all_files(outbox)))
            sent.join()
            self.assertEqual(len(provider.wait_for(1)), 1)
            self.assertEqual(all_files(outbox), [])
            self.assertEqual(len(srv.messages(SENDER, "sents")), 1)

    def test_killed_at_each_step_leaves_no_outbox_copy_after_a_restart(self):
        step = 0
        killed = True
        while killed:
            step += 1
            with self.subTest(step=step), SmtpProvider() as provider:
                srv = self.server(provider, hooks={"kill-at-step": step}).start()
                try:
                    self.assertEqual(self.send(srv), {})
                    killed = False
                except (smtplib.SMTPServerDisconnected, ConnectionError):
                    pass
                if killed:
                    self.assertTrue(wait_for(lambda: not srv.running(), 5))
                    self.assertEqual(srv.stop(), -9)
                    srv.hooks = {}
                    srv.start()
                self.assertEqual(srv.stop(), 0)
                self.assertEqual(all_files(srv.folder(SENDER, "outbox")), [])
                hidden = [p for p in all_files(srv.mail_root) if os.path.basename(p).startswith(".")]
                self.assertEqual(hidden, [])
                if not killed:
                    self.assertEqual(len(srv.messages(SENDER, "sents")), 1)
        self.assertGreater(step, 5)  # staged and moved copies of bob's and the sender's


if __name__ == "__main__":
    unittest.main(verbosity=2)
