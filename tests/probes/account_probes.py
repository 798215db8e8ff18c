"""The account probes (quill_probe) against Dovecot (POP3, pop3s), aiosmtpd (SMTP, implicit TLS)
and scripted peers on 127.0.0.1: result codes, progress steps, the codes shown, and what the
peer sees."""

import os
import shutil
import socket
import tempfile
import threading
import unittest
import subprocess

import dovecot
import pop3_script
import smtp_provider
import testca
from quill_server import program_path, seed

TOOL = os.path.join(os.path.dirname(program_path()), "quill_probe")
# A name that fails locally: a label longer than 63 bytes is never sent to a resolver.
UNRESOLVABLE = "x" * 64 + ".test"
ADDRESS = "me@provider.test"


class ScriptedSmtp:
    """A one-connection SMTP peer that answers from a table and records every line it got and
    whether the client closed after QUIT or without it."""

    def __init__(self, replies):
        self.replies = replies  # [(prefix of the command in upper case, reply bytes)]
        self.lines = []
        self.closed_without_quit = None
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        conn, _ = self._listener.accept()
        with conn:
            conn.sendall(b"220 scripted ready\r\n")
            data = b""
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    self.closed_without_quit = not any(l.upper().startswith("QUIT") for l in self.lines)
                    return
                data += chunk
                while b"\r\n" in data:
                    line, data = data.split(b"\r\n", 1)
                    text = line.decode()
                    self.lines.append(text)
                    reply = next((r for p, r in self.replies if text.startswith(p) or text.upper().startswith(p)),
                                 b"250 OK\r\n")
                    conn.sendall(reply)

    def join(self):
        self._thread.join(10)
        self._listener.close()


class ProbeCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="quill-probe-")
        cls.ca = testca.make(os.path.join(cls.work, "ca"))
        cls.config_home = os.path.join(cls.work, "config")  # no client certificate
        os.makedirs(cls.config_home)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quill-home-", dir=self.work)

    def probe(self, kind, reply_ms=None, **fields):
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home, SSL_CERT_FILE=self.ca.ca_cert)
        env.pop("SSL_CERT_DIR", None)
        args = [TOOL, self.home, kind] + ["%s=%s" % kv for kv in fields.items()]
        if reply_ms:
            args += ["--reply-ms", str(reply_ms)]
        res = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
        self.assertEqual(res.returncode, 0, res.stderr)
        out = dict(item.split("=", 1) for item in res.stdout.split())
        shown = [int(c) for c in out["shown"].split(",") if c]
        return int(out["result"]), int(out["steps"]), shown


class Pop3ProbeTests(ProbeCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dc = dovecot.Dovecot({"alice": "secret"}, ca=cls.ca)
        cls.dc.start()

    @classmethod
    def tearDownClass(cls):
        cls.dc.cleanup()
        super().tearDownClass()

    def pop3(self, port, ssl=0, user="alice", password="secret", host="127.0.0.1", **kw):
        return self.probe("pop3", Pop3ServerAddress=host, Pop3Port=port, Pop3Ssl=ssl,
                          LoginUsername=user, LoginPassword=password, **kw)

    def test_dovecot_plain_and_tls(self):
        cases = [
            # (what, port, ssl, password, result, steps, shown)
            ("plain login", self.dc.pop3_port, 0, "secret", 1, 5, []),
            ("plain wrong password", self.dc.pop3_port, 0, "wrong", -8, 4, [-8]),
            ("tls login", self.dc.pop3s_port, 1, "secret", 1, 6, []),
            ("tls wrong password", self.dc.pop3s_port, 1, "wrong", -3, 5, []),
            ("tls to the plain port", self.dc.pop3_port, 1, "secret", -3, 3, []),
            ("plain to the tls port", self.dc.pop3s_port, 0, "secret", -3, 2, [-3]),
        ]
        for what, port, ssl, password, result, steps, shown in cases:
            with self.subTest(what):
                reply_ms = 1000 if "plain to the tls" in what else None
                self.assertEqual(self.pop3(port, ssl, password=password, reply_ms=reply_ms),
                                 (result, steps, shown))

    def test_no_server(self):
        free = testca.free_port()  # nobody listens there
        self.assertEqual(self.pop3(free), (-2, 1, [-2]))
        self.assertEqual(self.pop3(free, ssl=1), (-3, 3, []))
        # A name that cannot resolve: -1 before any step, and nothing shown.
        self.assertEqual(self.pop3(110, host=UNRESOLVABLE), (-1, 0, []))
        self.assertEqual(self.pop3(110, ssl=1, host=UNRESOLVABLE), (-1, 0, []))
        self.assertEqual(self.pop3(110, host=""), (-1, 0, []))

    def test_scripted_greetings_and_replies(self):
        cases = [
            # (what, peer arguments, result, steps, shown)
            ("silent server", dict(greeting=None), -3, 2, [-3]),
            ("lower-case +ok", dict(greeting="+ok hello", replies={"USER": "+ok", "PASS": "+ok welcome"}), 1, 5, []),
            ("greeting refused", dict(greeting="-ERR busy"), -4, 2, [-4]),
            ("user refused", dict(replies={"USER": "-ERR who?"}), -6, 3, [-6]),
            ("no answer to user", dict(replies={"USER": pop3_script.SILENT}), -5, 3, [-5]),
            ("no answer to pass", dict(replies={"PASS": pop3_script.SILENT}), -7, 4, [-7]),
            ("greeting longer than the buffer", dict(greeting="+OK " + "x" * 3000), 1, 5, []),
        ]
        for what, peer_args, result, steps, shown in cases:
            with self.subTest(what), pop3_script.ScriptedPop3(**peer_args) as peer:
                self.assertEqual(self.pop3(peer.port, user="user", password="pass", reply_ms=1000),
                                 (result, steps, shown))
                if result == 1:
                    # Logged in with the typed values, and closed without QUIT.
                    self.assertEqual(peer.commands, ["USER user", "PASS pass"])

    def test_login_too_long_for_the_command_buffer_is_not_sent(self):
        with pop3_script.ScriptedPop3() as peer:
            self.assertEqual(self.pop3(peer.port, user="u" * 1100, password="pass", reply_ms=1000),
                             (-6, 3, [-6]))
            self.assertEqual(peer.commands, [])


class SmtpProbeTests(ProbeCase):
    def smtp(self, port, ssl=0, auth=1, password="pw", host="127.0.0.1", **kw):
        return self.probe("smtp", EmailAddress=ADDRESS, SmtpServerAddress=host, SmtpPort=port,
                          SmtpSsl=ssl, SmtpAuth=auth, LoginUsername=ADDRESS, LoginPassword=password, **kw)

    def test_aiosmtpd_plain_and_tls(self):
        with smtp_provider.SmtpProvider(user=ADDRESS, password="pw") as plain, \
                smtp_provider.SmtpProvider(user=ADDRESS, password="pw", tls=self.ca) as tls:
            cases = [
                # (what, port, ssl, auth, password, result, steps)
                ("plain with login", plain.port, 0, 1, "pw", 1, 10),
                ("plain without login", plain.port, 0, 0, "pw", 1, 7),
                ("plain wrong password", plain.port, 0, 1, "wrong", -6, 7),
                ("tls with login", tls.port, 1, 1, "pw", 1, 10),
                ("tls without login", tls.port, 1, 0, "pw", 1, 7),
                ("tls to the plain port", plain.port, 1, 1, "pw", -4, 2),
            ]
            for what, port, ssl, auth, password, result, steps in cases:
                with self.subTest(what):
                    self.assertEqual(self.smtp(port, ssl, auth, password), (result, steps, []))
            self.assertEqual(plain.received + tls.received, [])  # nothing is ever sent
            self.assertIn((ADDRESS, "wrong"), plain.auth_attempts)

    def test_no_server_or_nothing_to_test(self):
        self.assertEqual(self.smtp(25, host=""), (1, 1, []))
        self.assertEqual(self.smtp(25, host=UNRESOLVABLE), (-4, 1, []))
        free = testca.free_port()
        self.assertEqual(self.smtp(free), (-5, 2, []))
        self.assertEqual(self.smtp(free, ssl=1), (-4, 2, []))

    def test_refused_recipient_and_the_test_recipient_settings(self):
        # Without settings the account's own address is offered; with them, the setting of the
        # connection's kind.
        with smtp_provider.SmtpProvider(user=ADDRESS, password="pw", refuse_rcpt={ADDRESS: "550 not here"}) as sp:
            self.assertEqual(self.smtp(sp.port), (-7, 9, []))
        seed(self.home, {"TestRecipient": "plain@probe.test", "TlsTestRecipient": "tls@probe.test"})
        with smtp_provider.SmtpProvider(user=ADDRESS, password="pw", refuse_rcpt={"plain@probe.test": "550 no"}) as sp:
            self.assertEqual(self.smtp(sp.port), (-7, 9, []))
        with smtp_provider.SmtpProvider(user=ADDRESS, password="pw", tls=self.ca,
                                        refuse_rcpt={"plain@probe.test": "550 no"}) as sp:
            self.assertEqual(self.smtp(sp.port, ssl=1), (1, 10, []))
        with smtp_provider.SmtpProvider(user=ADDRESS, password="pw", tls=self.ca,
                                        refuse_rcpt={"tls@probe.test": "550 no"}) as sp:
            self.assertEqual(self.smtp(sp.port, ssl=1), (-7, 9, []))

    def test_password_first_prompt_and_close_without_quit(self):
        import base64
        b64 = lambda s: base64.b64encode(s.encode()).decode()
        peer = ScriptedSmtp([("EHLO", b"250-provider\r\n250 AUTH LOGIN\r\n"),
                             ("AUTH LOGIN", ("334 %s\r\n" % b64("Password:")).encode()),
                             (b64("pw"), ("334 %s\r\n" % b64("Username:")).encode()),
                             (b64(ADDRESS), b"235 ok\r\n")])
        self.assertEqual(self.smtp(peer.port), (1, 10, []))
        peer.join()
        self.assertEqual(peer.lines[2:], [b64("pw"), b64(ADDRESS), "MAIL FROM: <%s>" % ADDRESS,
                                          "RCPT TO: <%s>" % ADDRESS])
        self.assertTrue(peer.closed_without_quit)

    def test_multiline_replies_are_judged_by_their_last_line(self):
        peer = ScriptedSmtp([("HELO", b"250-first\r\n250 last\r\n"),
                             ("RCPT", b"250-maybe\r\n550 refused\r\n")])
        self.assertEqual(self.smtp(peer.port, auth=0), (-7, 6, []))
        peer.join()
        self.assertTrue(peer.closed_without_quit)


if __name__ == "__main__":
    unittest.main()
