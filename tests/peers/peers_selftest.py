"""The test peers work as the other tests expect: Dovecot (POP3, POP3 over TLS, IMAP, LMTP), the
aiosmtpd provider (plain, TLS, AUTH LOGIN, refusals) and the scripted POP3 peer."""

import base64
import imaplib
import poplib
import shutil
import smtplib
import socket
import ssl
import sys
import tempfile
import unittest

import dovecot
import pop3_script
import smtp_provider
import testca

LOGS = []
CA_DIR = tempfile.mkdtemp(prefix="qpeers-ca-")
CA = testca.make(CA_DIR)


def untrusting_context():
    """A client context whose trust store holds nothing of the test CA."""
    ctx = ssl.create_default_context(cafile=CA.cert("selfsigned")[0])
    return ctx


class DovecotPeer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dc = dovecot.Dovecot({"alice": "alice-pw", "bob": "bob-pw"}, ca=CA)
        try:
            cls.dc.start()
        except BaseException:
            LOGS.append(cls.dc.log_text())
            cls.dc.cleanup()
            raise

    @classmethod
    def tearDownClass(cls):
        LOGS.append(cls.dc.log_text())
        pids = cls.dc.pids()
        cls.dc.cleanup()
        left = [p for p in pids if dovecot._alive(p)]
        assert not left, "Dovecot processes left running: %s" % left

    def test_pop3_plain_serves_seeded_messages_and_deletes(self):
        first = b"From: a@example.test\r\nSubject: one\r\n\r\n.leading dot\r\nbody\r\n"
        second = b"Subject: two\r\n\r\nsecond\r\n"
        self.dc.seed("alice", first)
        self.dc.seed("alice", second)
        p = poplib.POP3("127.0.0.1", self.dc.pop3_port, timeout=5)
        p.user("alice")
        p.pass_("alice-pw")
        self.assertEqual(p.stat(), (2, len(first) + len(second)))
        uids = p.uidl()[1]
        self.assertEqual(len(set(uids)), 2)
        self.assertEqual(b"\r\n".join(p.retr(1)[1]) + b"\r\n", first)  # poplib undoes the dots
        p.dele(1)
        p.quit()
        self.assertEqual(self.dc.messages("alice"), [second])

    def test_pop3_tls_trusts_only_the_test_ca(self):
        self.dc.seed("bob", b"Subject: tls\r\n\r\nover tls\r\n")
        p = poplib.POP3_SSL("127.0.0.1", self.dc.pop3s_port, context=self.dc.client_context(),
                            timeout=5)
        p.user("bob@example.test")  # a domain in the login names the same user
        p.pass_("bob-pw")
        self.assertGreaterEqual(p.stat()[0], 1)
        p.quit()
        with self.assertRaises(ssl.SSLError):
            poplib.POP3_SSL("127.0.0.1", self.dc.pop3s_port, context=untrusting_context(),
                            timeout=5)

    def test_wrong_password_is_refused(self):
        p = poplib.POP3("127.0.0.1", self.dc.pop3_port, timeout=5)
        p.user("alice")
        with self.assertRaises(poplib.error_proto):
            p.pass_("wrong")
        p.close()

    def test_lmtp_delivery_is_read_over_imap(self):
        body = b"Subject: lmtp\r\nMessage-Id: <lmtp-1@example.test>\r\n\r\nvia lmtp\r\n"
        with smtplib.LMTP("127.0.0.1", self.dc.lmtp_port, timeout=5) as lmtp:
            self.assertEqual(lmtp.sendmail("x@example.test", ["bob@example.test"], body), {})
        self.assertTrue(any(b"<lmtp-1@example.test>" in m for m in self.dc.messages("bob")))
        imap = imaplib.IMAP4("127.0.0.1", self.dc.imap_port, timeout=5)
        imap.login("bob", "bob-pw")
        typ, data = imap.select("INBOX")
        self.assertEqual(typ, "OK")
        count = int(data[0])
        typ, data = imap.fetch("1:*", "(UID FLAGS RFC822.SIZE)")
        self.assertEqual((typ, len(data)), ("OK", count))
        typ, data = imap.search(None, "HEADER", "Message-Id", "lmtp-1@example.test")
        num = data[0].split()[0]
        typ, data = imap.fetch(num, "(BODY.PEEK[])")
        self.assertIn(b"via lmtp", data[0][1])
        imap.logout()


class DovecotCertificates(unittest.TestCase):
    def test_other_certificates_are_served_and_refused(self):
        # The collector's TLS tests start Dovecot with these; a client that trusts the test CA
        # and checks 127.0.0.1 must refuse each of them.
        for cert in ("selfsigned", "expired", "othername"):
            with self.subTest(cert=cert), dovecot.Dovecot({"alice": "pw"}, ca=CA, cert=cert) as dc:
                with self.assertRaises(ssl.SSLCertVerificationError):
                    poplib.POP3_SSL("127.0.0.1", dc.pop3s_port, context=dc.client_context(),
                                    timeout=5)
                ctx = ssl.create_default_context()
                ctx.check_hostname = False
                ctx.verify_mode = ssl.CERT_NONE
                p = poplib.POP3_SSL("127.0.0.1", dc.pop3s_port, context=ctx, timeout=5)
                p.user("alice")
                p.pass_("pw")
                p.quit()


class SmtpProviderPeer(unittest.TestCase):
    MESSAGE = b"From: me@example.test\r\nSubject: s\r\n\r\n.dot line\r\nbody\r\n"

    def test_plain_auth_login_records_the_message(self):
        with smtp_provider.SmtpProvider("me@example.test", "pw", require_auth=True) as sp:
            with smtplib.SMTP("127.0.0.1", sp.port, timeout=5) as c:
                c.ehlo()
                with self.assertRaises(smtplib.SMTPSenderRefused):
                    c.sendmail("me@example.test", ["you@example.test"], self.MESSAGE)
                c.rset()
                with self.assertRaises(smtplib.SMTPAuthenticationError):
                    c.login("me@example.test", "wrong")
                c.login("me@example.test", "pw")  # AUTH LOGIN: PLAIN is not offered
                c.sendmail("me@example.test", ["you@example.test", "x@example.test"],
                           self.MESSAGE)
            got = sp.wait_for(1)
        self.assertEqual(len(got), 1)
        self.assertEqual((got[0].mail_from, got[0].rcpt_tos, got[0].login),
                         ("me@example.test", ["you@example.test", "x@example.test"],
                          "me@example.test"))
        self.assertEqual(got[0].data, self.MESSAGE)  # smtplib doubled the dot, the server undid it

    def test_tls_with_the_test_ca(self):
        with smtp_provider.SmtpProvider("me", "pw", tls=CA) as sp:
            ctx = ssl.create_default_context(cafile=CA.ca_cert)
            with smtplib.SMTP_SSL("127.0.0.1", sp.port, context=ctx, timeout=5) as c:
                c.login("me", "pw")
                c.sendmail("me@example.test", ["you@example.test"], self.MESSAGE)
            self.assertEqual(sp.wait_for(1)[0].login, "me")
            with self.assertRaises(ssl.SSLError):
                smtplib.SMTP_SSL("127.0.0.1", sp.port, context=untrusting_context(), timeout=5)

    def test_refusals(self):
        with smtp_provider.SmtpProvider(refuse_data="554 5.6.0 not wanted",
                                        refuse_rcpt={"no@example.test": "550 5.1.1 no such user"}) as sp:
            with smtplib.SMTP("127.0.0.1", sp.port, timeout=5) as c:
                with self.assertRaises(smtplib.SMTPRecipientsRefused):
                    c.sendmail("me@example.test", ["no@example.test"], self.MESSAGE)
                with self.assertRaises(smtplib.SMTPDataError) as e:
                    c.sendmail("me@example.test", ["yes@example.test"], self.MESSAGE)
                self.assertEqual(e.exception.smtp_code, 554)
            self.assertEqual(sp.wait_for(1, timeout=0.2), [])

    def test_custom_login_prompts(self):
        with smtp_provider.SmtpProvider("u", "p", username_prompt="Username:",
                                        password_prompt="Password:") as sp:
            with socket.create_connection(("127.0.0.1", sp.port), timeout=5) as s:
                f = s.makefile("rb")
                f.readline()
                s.sendall(b"EHLO t\r\n")
                while not f.readline().startswith(b"250 "):
                    pass
                s.sendall(b"AUTH LOGIN\r\n")
                self.assertEqual(f.readline(), b"334 " + base64.b64encode(b"Username:") + b"\r\n")
                s.sendall(base64.b64encode(b"u") + b"\r\n")
                self.assertEqual(f.readline(), b"334 " + base64.b64encode(b"Password:") + b"\r\n")
                s.sendall(base64.b64encode(b"p") + b"\r\n")
                self.assertTrue(f.readline().startswith(b"235 "))


class ScriptedPop3Peer(unittest.TestCase):
    MSGS = [b"Subject: 1\r\n\r\n..dotted\r\n", b"Subject: 2\r\n\r\ntwo\r\n"]

    def test_standard_dialogue_commits_deletions_at_quit(self):
        with pop3_script.ScriptedPop3(self.MSGS, list_sizes={2: 9999}) as peer:
            p = poplib.POP3("127.0.0.1", peer.port, timeout=5)
            p.user("user")
            p.pass_("pass")
            self.assertEqual(p.list()[1], [b"1 %d" % len(self.MSGS[0]), b"2 9999"])
            self.assertEqual(p.uidl()[1], [b"1 uid-1", b"2 uid-2"])
            self.assertEqual(p.retr(1)[1], [b"Subject: 1", b"", b".dotted"])
            p.dele(1)
            with self.assertRaises(poplib.error_proto):
                p.retr(1)
            p.quit()
            self.assertEqual(peer.deleted, ["uid-1"])
            p = poplib.POP3("127.0.0.1", peer.port, timeout=5)
            p.user("user")
            p.pass_("pass")
            self.assertEqual(p.uidl()[1], [b"1 uid-2"])
            p.close()

    def test_scripted_replies(self):
        replies = {"DELE": "-ERR deletion refused", "RETR 2": pop3_script.CLOSE}
        with pop3_script.ScriptedPop3(self.MSGS, replies=replies) as peer:
            p = poplib.POP3("127.0.0.1", peer.port, timeout=5)
            p.user("user")
            p.pass_("pass")
            with self.assertRaises(poplib.error_proto):
                p.dele(1)
            with self.assertRaises((poplib.error_proto, EOFError, OSError)):
                p.retr(2)
            p.close()
            self.assertIn("RETR 2", peer.commands)
            self.assertEqual(peer.deleted, [])

    def test_greeting_that_never_comes(self):
        with pop3_script.ScriptedPop3(self.MSGS, greeting=None) as peer:
            with socket.create_connection(("127.0.0.1", peer.port), timeout=5) as s:
                s.settimeout(0.3)
                with self.assertRaises(socket.timeout):
                    s.recv(100)
        # stop() returned although the session was still waiting


if __name__ == "__main__":
    try:
        result = unittest.main(exit=False, verbosity=2).result
    finally:
        shutil.rmtree(CA_DIR, ignore_errors=True)
    if not result.wasSuccessful():
        for log in LOGS:
            sys.stderr.write("---- Dovecot log ----\n" + log)
    sys.exit(0 if result.wasSuccessful() else 1)
