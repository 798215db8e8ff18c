"""The relay over TLS to an aiosmtpd provider that speaks TLS from the first byte: AUTH LOGIN, the
envelope and the rewritten From and Reply-to lines arrive; the provider's certificate is checked
against the account's server name; a certificate that is not trusted, not valid, for another
name or revoked makes the relay fail before any password is sent, with a 451 and an operator line
that name the verifier's reason, and nothing is filed; a slow answer to RCPT is waited for."""

import os
import re
import shutil
import smtplib
import subprocess
import tempfile
import unittest

import testca
from quill_server import QuillServer
from mail_trace import untraced
from smtp_provider import ScriptedSmtp, SmtpProvider

CA_DIR = tempfile.mkdtemp(prefix="quill-relay-tls-ca-")
CA = None

MESSAGE = (b"From: Alice Local <alice@quill.test>\r\n"
           b"reply-to: alice@quill.test\r\n"
           b"To: Friend <friend@remote.test>, bob@quill.test\r\n"
           b"Subject: relayed over tls\r\n"
           b"\r\n"
           b"From: not a header\r\n"
           b"..two dots\r\n")


def setUpModule():
    global CA
    CA = testca.make(CA_DIR)
    # A certificate that names only "localhost": it passes only when the relay checks the
    # server name that the account holds, not the address that name resolved to.
    cert, key = CA.path("nameonly.pem"), CA.path("nameonly.key")
    ext = CA.path("nameonly.ext")
    with open(ext, "w") as f:
        f.write("subjectAltName = DNS:localhost\nextendedKeyUsage = serverAuth\n")
    subprocess.run(["openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-subj", "/CN=localhost", "-out", cert + ".csr"],
                   check=True, capture_output=True)
    subprocess.run(["openssl", "x509", "-req", "-in", cert + ".csr", "-CA", CA.ca_cert,
                    "-CAkey", CA.ca_key, "-CAcreateserial", "-days", "30", "-extfile", ext,
                    "-out", cert], check=True, capture_output=True)


def tearDownModule():
    shutil.rmtree(CA_DIR, ignore_errors=True)


class RelayTls(unittest.TestCase):
    def run_server(self, provider, host="127.0.0.1", hooks=None):
        config = tempfile.mkdtemp(prefix="quill-relay-tls-config-")
        self.addCleanup(shutil.rmtree, config, True)
        ext = {"EmailAddress": "alice.wong@provider.test", "LoginUsername": "awong",
               "LoginPassword": "provider-secret", "SmtpServerAddress": host,
               "SmtpPort": provider.port, "SmtpSsl": 1, "SmtpAuth": 1,
               "Pop3ServerAddress": "127.0.0.1"}
        local = [{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice Wong",
                  "ExternalEmailAddress": "alice.wong@provider.test"},
                 {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}]
        # The test CA is trusted; no client certificate of the user running the tests is found.
        srv = QuillServer(local=local, external=[ext],
                          env={"SSL_CERT_FILE": CA.ca_cert, "XDG_CONFIG_HOME": config}, hooks=hooks).start()
        self.addCleanup(srv.cleanup)
        return srv

    def send(self, srv, rcpts=("friend@remote.test", "bob@quill.test")):
        with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
            return s.sendmail("alice@quill.test", list(rcpts), MESSAGE)

    def test_relay_with_login(self):
        for host, cert in (("127.0.0.1", "server"), ("localhost", "nameonly")):
            with self.subTest(host=host, cert=cert), \
                    SmtpProvider(user="awong", password="provider-secret", require_auth=True,
                                 tls=CA, cert=cert) as provider:
                srv = self.run_server(provider, host)
                self.assertEqual(self.send(srv), {})
                got = provider.wait_for(1)
                self.assertEqual(len(got), 1)
                msg = got[0]
                self.assertEqual(provider.auth_attempts, [("awong", "provider-secret")])
                self.assertEqual(msg.login, "awong")
                self.assertEqual(msg.mail_from, "alice.wong@provider.test")
                self.assertEqual(msg.rcpt_tos, ["friend@remote.test"])
                expected = (b'From: "Alice Wong" <alice.wong@provider.test>\r\n'
                            b'Reply-to: "Alice Wong" <alice.wong@provider.test>\r\n'
                            + MESSAGE.split(b"\r\n", 2)[2])
                self.assertEqual(untraced(msg.data, "alice.wong@provider.test"), expected)
                # The stored copies keep the client's lines as they came over the wire.
                wire = MESSAGE.replace(b"\r\n.", b"\r\n..")
                with open(srv.folder("alice@quill.test", "sents", "1+S.eml"), "rb") as f:
                    self.assertEqual(untraced(f.read(), "alice@quill.test"), wire)
                with open(srv.folder("bob@quill.test", "inbox", "1.eml"), "rb") as f:
                    self.assertEqual(untraced(f.read(), "alice@quill.test"), wire)
                rows = [r[1:] for r in srv.log_rows() if r[3] == "send"]
                self.assertEqual(sorted(rows), [("alice@quill.test", "bob@quill.test", "send"),
                                                ("alice@quill.test", "friend@remote.test", "send")])

    def test_slow_answer_to_the_end_of_data(self):
        # Longer than a TLS line read waits: the answer to the end of data is awaited as long
        # as over a plain connection.
        with SmtpProvider(user="awong", password="provider-secret", tls=CA, data_delay=7) as provider:
            srv = self.run_server(provider)
            self.assertEqual(self.send(srv), {})
            self.assertEqual(len(provider.wait_for(1)), 1)
            self.assertEqual(srv.messages("bob@quill.test", "inbox"), ["1.eml"])
            self.assertEqual(srv.messages("alice@quill.test", "sents"), ["1+S.eml"])

    def test_slow_answer_to_rcpt(self):
        # A TLS line read and the generic reply wait give up after 2 s here; the provider's
        # answer to each RCPT TO comes after 3 s, within the relay's wait for a reply.
        with SmtpProvider(user="awong", password="provider-secret", tls=CA, rcpt_delay=3) as provider:
            srv = self.run_server(provider, hooks={"line-idle-ms": 2000, "relay-reply-ms": 6000})
            self.assertEqual(self.send(srv), {})
            self.assertEqual(len(provider.wait_for(1)), 1)

    def test_refused_certificate_fails_the_relay(self):
        crl = CA.serve_crl()
        self.addCleanup(crl.close)
        # The relay's 451 and the operator's line tell a refused certificate, with the verifier's
        # reason and the name it was checked against, from a failed handshake.
        refused = "cannot connect to the provider: the server's certificate was refused: %s (checked against 127.0.0.1)"
        cases = [
            ("selfsigned", lambda: SmtpProvider(tls=CA, cert="selfsigned"), re.escape(refused % "self-signed certificate")),
            ("expired", lambda: SmtpProvider(tls=CA, cert="expired"), re.escape(refused % "certificate has expired")),
            ("othername", lambda: SmtpProvider(tls=CA, cert="othername"), re.escape(refused % "IP address mismatch")),
            ("revoked", lambda: SmtpProvider(tls=CA, cert="revoked"), re.escape(refused % "certificate revoked")),
            ("a plain provider on the TLS port", lambda: ScriptedSmtp(),
             r"cannot connect to the provider: the TLS handshake with 127\.0\.0\.1:\d+ failed: .+"),
        ]
        for what, make, cause in cases:
            with self.subTest(what), make() as provider:
                srv = self.run_server(provider)
                with self.assertRaises(smtplib.SMTPDataError) as caught:
                    self.send(srv)
                self.assertEqual(caught.exception.smtp_code, 451)
                self.assertRegex(caught.exception.smtp_error.decode(), "^relay failed: " + cause + "$")
                self.assertRegex(srv.stderr_text(), r"external account alice\.wong@provider\.test\) failed: " + cause)
                if isinstance(provider, SmtpProvider):
                    self.assertEqual(provider.wait_for(1, timeout=0.5), [])
                    self.assertEqual(provider.auth_attempts, [])
                self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
                self.assertEqual(srv.messages("bob@quill.test", "inbox"), [])
                self.assertFalse([r for r in srv.log_rows() if r[3] == "send"])
                # The server goes on serving.
                self.assertEqual(self.send(srv, rcpts=["bob@quill.test"]), {})
                self.assertEqual(srv.messages("bob@quill.test", "inbox"), ["1.eml"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
