"""SMTP as RFC 5321 clients need it, driven by smtplib against build/quillmere with aiosmtpd as the
provider: the EHLO reply, the trace lines of a stored message, the sender checks before and after
the login, the recipient limit and duplicates, refused recipients that leave the session going,
the order of the provider's copy and the local copies (no retry stores a copy twice, no failed
copy is hidden behind a 250), the end of the data only at CR LF "." CR LF, and MAIL FROM and RCPT
TO parameters refused with the session going on."""

import os
import shutil
import smtplib
import socket
import subprocess
import unittest

from mail_trace import untraced
from quill_server import QuillServer
from smtp_provider import SmtpProvider

EXT = "alice.wong@provider.test"
ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice",
         "ExternalEmailAddress": EXT}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}
CAROL = {"EmailAddress": "carol@quill.test", "LoginPassword": "cpw", "UserName": "Carol", "Enabled": 0}
DAVE = {"EmailAddress": "dave@quill.test", "LoginPassword": "dpw", "UserName": "Dave"}  # bound to nothing

MESSAGE = b"From: Alice <alice@quill.test>\r\nTo: bob@quill.test\r\nSubject: hi\r\n\r\n.dot\r\nbody\r\n"
WIRE = MESSAGE.replace(b"\r\n.", b"\r\n..")


class SmtpRfc(unittest.TestCase):
    def setUp(self):
        self.provider = SmtpProvider().start()
        self.addCleanup(self.provider.stop)
        ext = {"EmailAddress": EXT, "SmtpServerAddress": "127.0.0.1", "SmtpPort": self.provider.port,
               "SmtpAuth": 0, "Pop3ServerAddress": "127.0.0.1"}
        self.srv = QuillServer(local=[ALICE, BOB, CAROL, DAVE], external=[ext]).start()
        self.addCleanup(self.srv.cleanup)

    def client(self, user=None, password=None):
        s = smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=30, local_hostname="client.test")
        self.addCleanup(s.close)
        if user:
            s.login(user, password)
        return s

    def stored(self, address, *folder):
        """The contents of the message files of one folder, by name."""
        out = {}
        for name in self.srv.messages(address, *folder):
            with open(os.path.join(self.srv.folder(address, *folder), name), "rb") as f:
                out[name] = f.read()
        return out

    def counts(self):
        return {"bob inbox": len(self.srv.messages("bob@quill.test", "inbox")),
                "bob archive": len(self.srv.messages("bob@quill.test", "archive", "inbox")),
                "alice outbox": len(self.srv.messages("alice@quill.test", "outbox")),
                "alice sents": len(self.srv.messages("alice@quill.test", "sents")),
                "alice archive": len(self.srv.messages("alice@quill.test", "archive", "sents")),
                "provider": len(self.provider.received)}

    def test_ehlo_names_the_host_then_the_extensions(self):
        s = self.client()
        code, text = s.ehlo("client.test")
        self.assertEqual(code, 250)
        self.assertEqual(text.split(b"\n")[0], socket.gethostname().encode() + b" hello client.test")
        self.assertIn("auth", s.esmtp_features)
        s.login("alice@quill.test", "apw")  # smtplib finds LOGIN among the extensions

    def test_stored_copies_carry_return_path_and_received(self):
        s = self.client("alice@quill.test", "apw")
        self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test"], MESSAGE), {})
        for copy in (list(self.stored("bob@quill.test", "inbox").values()) +
                     list(self.stored("alice@quill.test", "sents").values())):
            self.assertEqual(untraced(copy, "alice@quill.test", helo="client.test"), WIRE)

    def test_sender_checks(self):
        # Before a login every sender gets the same answer, local account or not.
        for sender in ("alice@quill.test", "carol@quill.test", "nobody@quill.test", ""):
            with self.subTest(sender=sender):
                s = self.client()
                s.ehlo()
                self.assertEqual(s.mail(sender), (550, b"this server requires ESMTP authentication"))
        s = self.client("alice@quill.test", "apw")
        self.assertEqual(s.mail("Bob@quill.test"), (550, b"sender <bob@quill.test> is not the logged-in account"))

    def test_recipient_limit_and_duplicates(self):
        s = self.client("alice@quill.test", "apw")
        self.assertEqual(s.mail("alice@quill.test")[0], 250)
        for i in range(1000):
            self.assertEqual(s.rcpt("bob@quill.test" if i % 2 else "Bob@Quill.Test")[0], 250)
        outside = ["r%03d@remote.test" % i for i in range(99)]
        for r in outside:
            self.assertEqual(s.rcpt(r)[0], 250, r)
        self.assertEqual(s.rcpt("one-too-many@remote.test"), (452, b"4.5.3 too many recipients"))
        self.assertEqual(s.rcpt("r000@remote.test")[0], 250)  # named again: no new recipient
        self.assertEqual(s.data(MESSAGE)[0], 250)
        self.assertEqual(self.provider.wait_for(1)[0].rcpt_tos, outside)
        self.assertEqual(self.counts(), {"bob inbox": 1, "bob archive": 1, "alice outbox": 0, "alice sents": 1,
                                         "alice archive": 1, "provider": 1})
        sends = [r for r in self.srv.log_rows() if r[3] == "send"]
        self.assertEqual(len(sends), 100)

    def test_refused_recipients_leave_the_session_going(self):
        # dave has no external account: an outside address cannot be relayed for him.
        s = self.client("dave@quill.test", "dpw")
        refused = s.sendmail("dave@quill.test", ["carol@quill.test", "out@remote.test", "bob@quill.test"], MESSAGE)
        self.assertEqual(sorted(refused), ["carol@quill.test", "out@remote.test"])
        self.assertEqual(refused["carol@quill.test"][0], 550)
        self.assertEqual(refused["out@remote.test"][0], 550)
        self.assertEqual(len(self.srv.messages("bob@quill.test", "inbox")), 1)
        self.assertEqual(s.noop()[0], 250)

    def test_data_ends_only_at_crlf_dot_crlf(self):
        # Each trick is followed by a second envelope for dave; it must stay in the one message,
        # which goes to bob and through the provider to friend alone.
        smuggled = (b"MAIL FROM:<alice@quill.test>\r\nRCPT TO:<dave@quill.test>\r\nRCPT TO:<other@remote.test>\r\n"
                    b"DATA\r\nSubject: smuggled\r\n\r\nsecond\r\n")
        content = b"Subject: a\r\n\r\nfirst\r\n.\r\n" + smuggled  # as the receiver reads it back
        for n, trick in enumerate([b"\n.\n", b"\r\n.\n", b"\n.\r\n", b"\r.\r"], start=1):
            with self.subTest(trick=trick):
                s = self.client("alice@quill.test", "apw")
                self.assertEqual(s.mail("alice@quill.test")[0], 250)
                self.assertEqual(s.rcpt("bob@quill.test")[0], 250)
                self.assertEqual(s.rcpt("friend@remote.test")[0], 250)
                self.assertEqual(s.docmd("DATA")[0], 354)
                s.send(b"Subject: a\r\n\r\nfirst" + trick + smuggled + b".\r\n")
                self.assertEqual(s.getreply(), (250, b"OK queued"))
                self.assertEqual(s.noop()[0], 250)
                received = self.provider.wait_for(n)
                self.assertEqual(len(received), n)
                self.assertEqual(received[-1].rcpt_tos, ["friend@remote.test"])
                self.assertEqual(untraced(received[-1].data, EXT), content)
                p = self.srv.pop3_login("bob@quill.test", "bpw")
                self.assertEqual(p.stat()[0], n)
                self.assertEqual(untraced(b"\r\n".join(p.retr(n)[1]) + b"\r\n", "alice@quill.test"), content)
                p.quit()
        self.assertEqual(self.srv.messages("dave@quill.test", "inbox"), [])

    def test_smtplib_stuffing_behind_a_bare_lf_is_undone(self):
        # smtplib, given bytes, doubles the dot of every line, also of one that a bare LF opens.
        s = self.client("alice@quill.test", "apw")
        data = b"Subject: dots\r\n\r\nfirst\n.after-lf\r\n.after-crlf\n..two\r\n"
        self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test", "friend@remote.test"], data), {})
        content = b"Subject: dots\r\n\r\nfirst\r\n.after-lf\r\n.after-crlf\r\n..two\r\n"
        self.assertEqual(untraced(self.provider.wait_for(1)[-1].data, EXT), content)
        p = self.srv.pop3_login("bob@quill.test", "bpw")
        self.assertEqual(untraced(b"\r\n".join(p.retr(1)[1]) + b"\r\n", "alice@quill.test"), content)
        p.quit()

    def test_parameters_are_refused_and_the_session_goes_on(self):
        s = self.client("alice@quill.test", "apw")
        for options in ("SIZE=100", "BODY=8BITMIME", "SMTPUTF8"):  # smtplib itself keeps SMTPUTF8 back
            self.assertEqual(s.docmd("MAIL FROM:<alice@quill.test> " + options),
                             (555, b"MAIL FROM parameters not recognized or not implemented"))
        self.assertEqual(s.mail("alice@quill.test")[0], 250)
        self.assertEqual(s.rcpt("bob@quill.test", ["NOTIFY=NEVER"]),
                         (555, b"RCPT TO parameters not recognized or not implemented"))
        self.assertEqual(s.rcpt("bob@quill.test")[0], 250)
        self.assertEqual(s.data(MESSAGE)[0], 250)
        self.assertEqual(len(self.srv.messages("bob@quill.test", "inbox")), 1)

    def test_nul_bytes_in_the_data_are_kept(self):
        message = b"Subject: nul\r\n\r\nbefore\x00after\r\n\x00\r\nlast\x00\r\n"
        s = self.client("alice@quill.test", "apw")
        self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test", "friend@remote.test"], message), {})
        self.assertEqual(untraced(self.provider.wait_for(1)[0].data, EXT), message)
        for copy in self.stored("bob@quill.test", "inbox").values():
            self.assertEqual(untraced(copy, "alice@quill.test"), message)

    def test_provider_refusal_keeps_nothing_and_a_retry_stores_once(self):
        self.provider.refuse_data = "554 5.7.1 refused as spam"
        s = self.client("alice@quill.test", "apw")
        with self.assertRaises(smtplib.SMTPDataError) as caught:
            s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE)
        self.assertEqual((caught.exception.smtp_code, caught.exception.smtp_error), (554, b"5.7.1 refused as spam"))
        zero = {"bob inbox": 0, "bob archive": 0, "alice outbox": 0, "alice sents": 0, "alice archive": 0,
                "provider": 0}
        self.assertEqual(self.counts(), zero)
        self.assertFalse([r for r in self.srv.log_rows() if r[3] in ("send", "receive")])
        self.provider.refuse_data = None
        self.assertEqual(s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE), {})
        self.provider.wait_for(1)
        self.assertEqual(self.counts(), dict(zero, **{"bob inbox": 1, "bob archive": 1, "alice sents": 1,
                                                     "alice archive": 1, "provider": 1}))

    def test_failed_local_copy_keeps_the_provider_from_the_message(self):
        # bob's counter cannot be written, so no number can be given to his copy.
        counter = os.path.join(self.srv.folder("bob@quill.test"), "config.ini")
        if os.path.exists(counter):
            os.unlink(counter)
        os.mkdir(counter)
        s = self.client("alice@quill.test", "apw")
        with self.assertRaises(smtplib.SMTPDataError) as caught:
            s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE)
        self.assertEqual((caught.exception.smtp_code, caught.exception.smtp_error), (451, b"mail store failed"))
        self.assertEqual(self.provider.wait_for(1, timeout=1), [])
        self.assertEqual(self.counts(), {"bob inbox": 0, "bob archive": 0, "alice outbox": 0, "alice sents": 0,
                                         "alice archive": 0, "provider": 0})
        for folder in (("alice@quill.test", "outbox"), ("alice@quill.test", "sents"), ("bob@quill.test", "inbox")):
            path = self.srv.folder(*folder)
            self.assertEqual(os.listdir(path) if os.path.isdir(path) else [], [], folder)
        shutil.rmtree(counter)
        s = self.client("alice@quill.test", "apw")
        self.assertEqual(s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE), {})
        self.provider.wait_for(1)
        self.assertEqual(self.counts(), {"bob inbox": 1, "bob archive": 1, "alice outbox": 0, "alice sents": 1,
                                         "alice archive": 1, "provider": 1})

    def test_a_message_that_cannot_be_stored_is_answered_4xx_and_told_to_the_operator(self):
        outbox = self.srv.folder("alice@quill.test", "outbox")
        big = MESSAGE + (b"y" * 998 + b"\r\n") * 2000  # 2 MB, more than the full disk holds

        def disk_full():
            os.makedirs(outbox, exist_ok=True)
            if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", outbox]).returncode:
                self.skipTest("cannot mount a tmpfs here")
            return lambda: subprocess.run(["umount", outbox])

        def outbox_a_file():
            shutil.rmtree(outbox, ignore_errors=True)
            open(outbox, "w").close()
            return lambda: os.unlink(outbox)

        cases = [
            # (what, breaks the store and gives its mending, the message, the reply, the operator's cause)
            ("disk full", disk_full, big, (452, b"mail store failed: insufficient storage"), "No space left on device"),
            ("the outbox is a file", outbox_a_file, MESSAGE, (451, b"mail store failed"), "Not a directory"),
        ]
        for i, (what, breaks, data, reply, cause) in enumerate(cases):
            with self.subTest(what):
                before = self.counts()
                mend = breaks()
                s = self.client("alice@quill.test", "apw")
                try:
                    with self.assertRaises(smtplib.SMTPDataError) as caught:
                        s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], data)
                    self.assertEqual((caught.exception.smtp_code, caught.exception.smtp_error), reply)
                    self.assertEqual(self.counts(), before)
                finally:
                    mend()
                lines = [l for l in self.srv.stderr_text().splitlines() if "not stored" in l]
                self.assertEqual(len(lines), i + 1, lines)
                self.assertRegex(lines[-1], r"SMTP: message from alice@quill.test \(client 127\.0\.0\.1:\d+\) "
                                           r"not stored: " + cause)
                # The session goes on, and the client's next try stores the message once.
                self.assertEqual(s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE), {})
                self.provider.wait_for(before["provider"] + 1)
                self.assertEqual(self.counts(), {k: v + (k != "alice outbox") for k, v in before.items()})


if __name__ == "__main__":
    unittest.main(verbosity=2)
