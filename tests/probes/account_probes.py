"""The account probes (quill_probe) against Dovecot (POP3, pop3s), aiosmtpd (SMTP, implicit TLS)
and scripted peers on 127.0.0.1: result codes, progress steps, the codes shown, and what the
peer sees."""

import itertools
import os
import shutil
import socket
import tempfile
import threading
import time
import unittest
import subprocess

import dovecot
import pop3_script
import ports
import smtp_provider
import testca
from smtp_provider import ScriptedSmtp
from quill_server import program_path, seed

TOOL = os.path.join(os.path.dirname(program_path()), "quill_probe")
# A name that fails locally: a label longer than 63 bytes is never sent to a resolver.
UNRESOLVABLE = "x" * 64 + ".test"
ADDRESS = "me@provider.test"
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
        # Waited for by hand so that the probe's peak memory can be read from its usage record.
        proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        killer = threading.Timer(120, proc.kill)
        killer.start()
        stdout, stderr = proc.stdout.read(), proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        killer.cancel()
        proc.returncode = os.waitstatus_to_exitcode(status)
        proc.stdout.close()
        proc.stderr.close()
        self.peak_kib = usage.ru_maxrss
        self.assertEqual(proc.returncode, 0, stderr)
        self.stderr = stderr
        out = dict(item.split("=", 1) for item in stdout.split())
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
        free = ports.free_port()  # nobody listens there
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

    def test_endless_reply_line_ends_the_probe(self):
        streamed = {"cut_off": False}

        def endless_ok(session, arg):
            try:
                session.send(b"+OK ")
                for _ in range(4000):  # 256 MiB at the most
                    session.send(b"x" * 65536)
            except OSError:
                streamed["cut_off"] = True
            return pop3_script.CLOSE

        with pop3_script.ScriptedPop3(replies={"USER": endless_ok}) as peer:
            self.assertEqual(self.pop3(peer.port, user="user", password="pass", reply_ms=1000), (-6, 3, [-6]))
        # The probe hung up on the line instead of draining it.
        self.assertTrue(streamed["cut_off"])
        self.assertEqual(peer.commands, ["USER user"])

    def test_ports_outside_the_tcp_range_are_refused(self):
        self.addCleanup(ports.hold_outside_range_peers())
        for port, listen in ports.OUTSIDE_TCP_RANGE:
            with self.subTest(port=port):
                try:
                    peer = pop3_script.ScriptedPop3(port=listen or 0).start()
                except OSError:
                    self.skipTest("port %s is taken" % listen)
                self.addCleanup(peer.stop)
                got = self.pop3(port, user="user", password="pass", reply_ms=1000)
                if port == 65535:
                    self.assertEqual(got, (1, 5, []))
                else:
                    self.assertEqual(got, (-2, 1, [-2]))
                    self.assertEqual(peer.sessions, 0)

    def test_login_too_long_for_the_command_buffer_is_not_sent(self):
        with pop3_script.ScriptedPop3() as peer:
            self.assertEqual(self.pop3(peer.port, user="u" * 1100, password="pass", reply_ms=1000),
                             (-6, 3, [-6]))
            self.assertEqual(peer.commands, [])


class SmtpProbeTests(ProbeCase):
    def smtp(self, port, ssl=0, auth=1, password="pw", host="127.0.0.1", email=ADDRESS, **kw):
        return self.probe("smtp", EmailAddress=email, SmtpServerAddress=host, SmtpPort=port,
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
        free = ports.free_port()
        self.assertEqual(self.smtp(free), (-5, 2, []))
        self.assertEqual(self.smtp(free, ssl=1), (-4, 2, []))
        # The dialog shows only the outcome; the operator reads the cause.
        self.assertIn("SMTP account test of %s at 127.0.0.1:%d failed: cannot connect to the provider: the "
                      "connection to 127.0.0.1:%d was refused" % (ADDRESS, free, free), self.stderr)

    def test_refused_certificate_is_named_on_standard_error(self):
        for kind in ("smtp", "pop3"):
            with self.subTest(kind), smtp_provider.SmtpProvider(tls=self.ca, cert="selfsigned") as sp:
                if kind == "smtp":
                    self.assertEqual(self.smtp(sp.port, ssl=1), (-4, 2, []))
                else:
                    self.assertEqual(self.probe("pop3", Pop3ServerAddress="127.0.0.1", Pop3Port=sp.port, Pop3Ssl=1,
                                                LoginUsername="u", LoginPassword="p"), (-3, 3, []))
                self.assertIn("127.0.0.1:%d failed: cannot connect%s: the server's certificate was refused: "
                              "self-signed certificate (checked against 127.0.0.1)"
                              % (sp.port, " to the provider" if kind == "smtp" else ""), self.stderr)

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

    def test_hostile_replies_fail_in_time_and_memory(self):
        # Cut after its first 1021 bytes, the line's tail would pass for the answer to RCPT.
        long_250 = b"250 " + b"x" * 1017 + b"250 " + b"x" * 2000 + b"\r\n"
        endless = lambda: itertools.repeat(b"220-" + b"x" * 1000 + b"\r\n", 300000)  # 300 MB at the most
        trickle = lambda: ((time.sleep(0.05), b"220-slow\r\n")[1] for _ in range(99))
        cases = [
            # (what, peer arguments, result, steps, the peer was cut off)
            ("a long 250 to MAIL FROM, then a refused RCPT",
             dict(replies=[("MAIL", long_250), ("RCPT", b"550 no such user\r\n")]), -7, 6, False),
            ("an endless multi-line greeting", dict(greeting=endless), -6, 3, True),
            ("a greeting that trickles past the reply limit", dict(greeting=trickle), -6, 3, True),
            ("101 lines in one reply", dict(replies=[("HELO", b"250-x\r\n" * 100 + b"250 ok\r\n")]), -6, 4, False),
            ("a reply line without end", dict(greeting=b"220 " + b"x" * 70000), -6, 3, False),
        ]
        for what, peer_args, result, steps, cut_off in cases:
            with self.subTest(what), ScriptedSmtp(**peer_args) as peer:
                self.assertEqual(self.smtp(peer.port, auth=0, reply_ms=1000), (result, steps, []))
                peer.join()
                self.assertEqual(peer.cut_off, cut_off)
                self.assertLess(self.peak_kib, 100 * 1024)

    def test_line_break_in_an_address_sends_nothing(self):
        cases = [
            # (what, typed address, settings)
            ("in the typed address", ADDRESS + "\r\nRSET", None),
            ("in the test recipient setting", ADDRESS, {"TestRecipient": "a@probe.test\nRSET"}),
        ]
        for what, email, params in cases:
            with self.subTest(what), ScriptedSmtp() as peer:
                if params:
                    seed(self.home, params)
                self.assertEqual(self.smtp(peer.port, auth=0, email=email), (-7, 1, []))
                self.assertFalse(peer.accepted)

    def test_ports_outside_the_tcp_range_are_refused(self):
        self.addCleanup(ports.hold_outside_range_peers())
        for port, listen in ports.OUTSIDE_TCP_RANGE:
            with self.subTest(port=port):
                try:
                    peer = ScriptedSmtp(port=listen or 0)
                except OSError:
                    self.skipTest("port %s is taken" % listen)
                with peer:
                    got = self.smtp(port, auth=0)
                    if port == 65535:
                        self.assertEqual(got, (1, 7, []))
                    else:
                        self.assertEqual(got, (-5, 2, []))
                        self.assertFalse(peer.accepted)


if __name__ == "__main__":
    unittest.main()
