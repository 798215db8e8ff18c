"""Mail between two local accounts with independent clients: smtplib and swaks send, poplib and
curl read, all with their default calls."""

import os
import poplib
import smtplib
import subprocess
import tempfile
import time
import unittest
from email.message import EmailMessage

from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "bob pw 2", "UserName": "Bob"}


def pop_login(srv, user=BOB["EmailAddress"], password=BOB["LoginPassword"]):
    return srv.pop3_login(user, password)


class LocalMail(QuillTestCase):
    LOCAL = [ALICE, BOB]

    def test_smtplib_to_poplib(self):
        msg = EmailMessage()
        msg["From"] = "Alice <alice@quill.test>"
        msg["To"] = "Bob <bob@quill.test>"
        msg["Subject"] = "lunch"
        msg.set_content("Shall we?\n.\n..two dots\n")
        with self.srv.smtp_login("alice@quill.test", "alice-pw") as s:
            self.assertEqual(s.send_message(msg), {})
        p = pop_login(self.srv)
        count, size = p.stat()
        self.assertEqual(count, 1)
        resp, lines, octets = p.retr(1)
        self.assertEqual(resp, b"+OK %d" % size)
        body = b"\r\n".join(lines)
        self.assertIn(b"Subject: lunch", body)
        self.assertIn(b"\r\nShall we?\r\n.\r\n..two dots", body)
        self.assertEqual(p.uidl(1).split()[-1], b"bob@quill.test-1")
        p.dele(1)
        p.quit()
        self.assertEqual(pop_login(self.srv).stat(), (0, 0))
        rows = self.srv.log_rows()
        self.assertIn(("bob@quill.test", "alice@quill.test", "receive"), [r[1:] for r in rows])
        self.assertIn(("bob@quill.test", "1", "download"), [r[1:] for r in rows])

    def test_swaks_to_curl(self):
        res = subprocess.run(
            ["swaks", "--server", "127.0.0.1", "--port", str(self.srv.smtp), "--auth", "LOGIN",
             "--auth-user", "alice@quill.test", "--auth-password", "alice-pw",
             "--from", "alice@quill.test", "--to", "bob@quill.test",
             "--header", "Subject: from swaks", "--body", "hello over swaks"],
            capture_output=True, text=True, timeout=30)
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        url = "pop3://127.0.0.1:%d/" % self.srv.pop3
        user = "bob@quill.test:bob pw 2"
        listing = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", user, url],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        self.assertRegex(listing.stdout, r"^1 \d+\r?\n$")
        message = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", user, url + "1"],
                                 capture_output=True, text=True, timeout=30)
        self.assertEqual(message.returncode, 0, message.stderr)
        self.assertIn("Subject: from swaks", message.stdout)
        self.assertIn("hello over swaks", message.stdout)

    def test_curl_smtp_and_login_case(self):
        with tempfile.NamedTemporaryFile("wb", suffix=".eml", delete=False) as f:
            f.write(b"From: Bob <bob@quill.test>\r\nTo: alice@quill.test\r\nSubject: curl\r\n\r\nvia curl\r\n")
            path = f.name
        try:
            res = subprocess.run(
                ["curl", "-sS", "--max-time", "20", "smtp://127.0.0.1:%d" % self.srv.smtp,
                 "-u", "Bob@Quill.Test:bob pw 2", "--mail-from", "bob@quill.test",
                 "--mail-rcpt", "alice@quill.test", "-T", path],
                capture_output=True, text=True, timeout=30)
        finally:
            os.unlink(path)
        self.assertEqual(res.returncode, 0, res.stderr)
        # A login in other letter case reaches the same mailbox and the same counter.
        p = pop_login(self.srv, "ALICE@quill.TEST", "alice-pw")
        self.assertEqual(p.stat()[0], 1)
        self.assertIn(b"via curl", b"\n".join(p.retr(1)[1]))
        self.assertEqual(p.uidl(1).split()[-1], b"alice@quill.test-1")
        p.quit()
        self.assertEqual(self.srv.messages("bob@quill.test", "sents"), ["1+S.eml"])
        self.assertEqual(sorted(os.listdir(self.srv.mail_root)), ["alice@quill.test", "bob@quill.test"])

    def test_curl_stuffs_the_dots_of_a_file_with_lf_ends_only_with_crlf(self):
        # A message ends only at a "." line between CR LFs: curl sends a file's bare LFs as they
        # are and doubles no dot behind them, so "..x" arrives as ".x"; --crlf sends CR LFs and
        # doubles the dots.
        for options, stored in (([], b"\r\n.x\r\n"), (["--crlf"], b"\r\n..x\r\n")):
            with self.subTest(options=options):
                with tempfile.NamedTemporaryFile("wb", suffix=".eml", delete=False) as f:
                    f.write(b"From: bob@quill.test\nSubject: dots %r\n\nbefore\n..x\nafter\n" % options)
                    path = f.name
                try:
                    res = subprocess.run(
                        ["curl", "-sS", "--max-time", "20", "smtp://127.0.0.1:%d" % self.srv.smtp,
                         "-u", "bob@quill.test:bob pw 2", "--mail-from", "bob@quill.test",
                         "--mail-rcpt", "alice@quill.test", "-T", path] + options,
                        capture_output=True, text=True, timeout=30)
                finally:
                    os.unlink(path)
                self.assertEqual(res.returncode, 0, res.stderr)
                p = pop_login(self.srv, "alice@quill.test", "alice-pw")
                count = p.stat()[0]
                message = b"\r\n".join(p.retr(count)[1]) + b"\r\n"
                p.quit()
                self.assertIn(b"\r\nbefore" + stored + b"after\r\n", message)

    def test_status_rows_and_stop_with_clients_connected(self):
        # The status rows are written once every server has started: wait for the last one.
        deadline = time.time() + 10
        while True:
            rows = [r[1:] for r in self.srv.log_rows()]
            if len(rows) >= 3 or time.time() > deadline:
                break
            time.sleep(0.05)
        self.assertIn(("system", "POP3 startup OK: port %d." % self.srv.pop3, "start"), rows)
        self.assertIn(("system", "SMTP startup OK: port %d." % self.srv.smtp, "start"), rows)
        self.assertIn("SMTP startup OK: port %d." % self.srv.smtp, self.srv.stderr_text())
        idle_pop = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=10)
        idle_smtp = smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=10)
        started = time.monotonic()
        self.assertEqual(self.srv.stop(), 0)
        self.assertLess(time.monotonic() - started, 6)
        for sock in (idle_pop.sock, idle_smtp.sock):
            sock.settimeout(5)
            self.assertEqual(sock.recv(100), b"")  # closed without a farewell line
            sock.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
