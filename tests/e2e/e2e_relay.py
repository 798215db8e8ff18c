"""A plain relay to an aiosmtpd provider: the envelope, the rewritten From and Reply-to lines,
dots kept, local copies from the stored file, and the provider's refusal passed on."""

import smtplib
import unittest

from quill_server import QuillServer
from mail_trace import untraced
from smtp_provider import SmtpProvider

MESSAGE = (b"From: Alice Local <alice@quill.test>\r\n"
           b"Reply-To: alice@quill.test\r\n"
           b"To: Friend <friend@remote.test>, bob@quill.test\r\n"
           b"Subject: relayed\r\n"
           b"\r\n"
           b"From: not a header\r\n"
           b".starts with a dot\r\n"
           b"..two dots\r\n")


class Relay(unittest.TestCase):
    def run_server(self, provider, user_name="Alice Wong", auth=1):
        ext = {"EmailAddress": "alice.wong@provider.test", "LoginUsername": "awong",
               "LoginPassword": "provider-secret", "SmtpServerAddress": "127.0.0.1",
               "SmtpPort": provider.port, "SmtpAuth": auth, "Pop3ServerAddress": "127.0.0.1"}
        local = [{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": user_name,
                  "ExternalEmailAddress": "alice.wong@provider.test"},
                 {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}]
        srv = QuillServer(local=local, external=[ext]).start()
        self.addCleanup(srv.cleanup)
        return srv

    def send(self, srv, data=MESSAGE, rcpts=("friend@remote.test", "bob@quill.test")):
        with smtplib.SMTP("127.0.0.1", srv.smtp, timeout=30) as s:
            s.login("alice@quill.test", "apw")
            return s.sendmail("alice@quill.test", list(rcpts), data)

    def test_relay_with_login(self):
        with SmtpProvider(user="awong", password="provider-secret", require_auth=True,
                          username_prompt="User Name") as provider:
            srv = self.run_server(provider)
            self.assertEqual(self.send(srv), {})
            got = provider.wait_for(1)
            self.assertEqual(len(got), 1)
            msg = got[0]
            self.assertEqual(msg.login, "awong")
            self.assertEqual(msg.mail_from, "alice.wong@provider.test")
            self.assertEqual(msg.rcpt_tos, ["friend@remote.test"])
            expected = MESSAGE.replace(b"From: Alice Local <alice@quill.test>\r\n",
                                       b'From: "Alice Wong" <alice.wong@provider.test>\r\n', 1)
            expected = expected.replace(b"Reply-To: alice@quill.test\r\n",
                                        b'Reply-to: "Alice Wong" <alice.wong@provider.test>\r\n')
            # The relayed copy's trace names the envelope sender the provider was given.
            self.assertEqual(untraced(msg.data, "alice.wong@provider.test"), expected)
            # The stored copies keep the client's lines, dots doubled as on the wire.
            wire = MESSAGE.replace(b"\r\n.", b"\r\n..")
            with open(srv.folder("alice@quill.test", "sents", "1+S.eml"), "rb") as f:
                self.assertEqual(untraced(f.read(), "alice@quill.test"), wire)
            with open(srv.folder("bob@quill.test", "inbox", "1.eml"), "rb") as f:
                self.assertEqual(untraced(f.read(), "alice@quill.test"), wire)
            rows = [r[1:] for r in srv.log_rows()]
            self.assertIn(("alice@quill.test", "friend@remote.test", "send"), rows)
            self.assertIn(("alice@quill.test", "bob@quill.test", "send"), rows)

    def test_non_ascii_display_name_without_login(self):
        with SmtpProvider() as provider:
            srv = self.run_server(provider, user_name="王 \"小\" 明", auth=0)
            self.assertEqual(self.send(srv, rcpts=["friend@remote.test"]), {})
            msg = provider.wait_for(1)[0]
            self.assertIsNone(msg.login)
            from email import message_from_bytes
            from email.header import decode_header, make_header
            parsed = message_from_bytes(msg.data)
            self.assertEqual(str(make_header(decode_header(parsed["From"]))),
                             '王 "小" 明 <alice.wong@provider.test>')

    def test_refusal_at_end_of_data(self):
        with SmtpProvider(refuse_data="554 5.7.1 message refused") as provider:
            srv = self.run_server(provider, auth=0)
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                self.send(srv)
            self.assertEqual(caught.exception.smtp_code, 554)
            self.assertIn(b"message refused", caught.exception.smtp_error)
            # Nothing is kept: the client still holds the message and may send it again.
            self.assertEqual(srv.messages("bob@quill.test", "inbox"), [])
            self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
            self.assertEqual(srv.messages("alice@quill.test", "outbox"), [])
            self.assertFalse([r for r in srv.log_rows() if r[3] == "send"])
            # The operator reads the refusal with the client and the account on standard error.
            self.assertRegex(srv.stderr_text(), r"SMTP relay of a message from alice@quill.test \(client "
                             r"127\.0\.0\.1:\d+, external account alice.wong@provider.test\) failed: the "
                             r"provider refused the message: 554")

    def test_folded_from_and_reply_to_leave_no_local_address(self):
        folded = (b"From: Alice\r\n <alice@quill.test>\r\n"
                  b"Reply-To: Alice Local\r\n\t<alice@quill.test>,\r\n bob@quill.test\r\n"
                  b"To: friend@remote.test\r\nSubject: folded\r\n\r\nbody\r\n")
        with SmtpProvider() as provider:
            srv = self.run_server(provider, auth=0)
            self.assertEqual(self.send(srv, data=folded, rcpts=["friend@remote.test"]), {})
            relayed = untraced(provider.wait_for(1)[0].data, "alice.wong@provider.test")
            self.assertEqual(relayed, b'From: "Alice Wong" <alice.wong@provider.test>\r\n'
                                      b'Reply-to: "Alice Wong" <alice.wong@provider.test>\r\n'
                                      b"To: friend@remote.test\r\nSubject: folded\r\n\r\nbody\r\n")
            with open(srv.folder("alice@quill.test", "sents", "1+S.eml"), "rb") as f:
                self.assertEqual(untraced(f.read(), "alice@quill.test"), folded)

    def test_refused_recipient_and_wrong_provider_login(self):
        with SmtpProvider(user="awong", password="other", require_auth=True) as provider:
            srv = self.run_server(provider)
            with self.assertRaises(smtplib.SMTPServerDisconnected):
                self.send(srv)
            self.assertEqual(provider.auth_attempts, [("awong", "provider-secret")])
            self.assertIn("failed: the provider refused the greeting or the login", srv.stderr_text())
            self.assertNotIn("provider-secret", srv.stderr_text())
            self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
            self.assertEqual(srv.messages("bob@quill.test", "inbox"), [])
            # The server goes on serving.
            with smtplib.SMTP("127.0.0.1", srv.smtp, timeout=10) as s:
                s.login("alice@quill.test", "apw")
                self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test"], b"Subject: x\r\n\r\ny\r\n"), {})


if __name__ == "__main__":
    unittest.main(verbosity=2)
