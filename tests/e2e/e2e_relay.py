"""A plain relay to an aiosmtpd provider: the envelope, the rewritten From and Reply-to lines,
dots kept, local copies from the stored file, and the provider's refusal passed on; against
scripted providers, hostile replies, a line break in the sender and stored ports out of range;
every failed relay (a provider's line before the end of the data or one that is no reply among
them) answered with its cause, nothing kept, and the session going on; a relayed copy placed after
a local one is told to a polling session above the UIDNEXT given meanwhile."""

import itertools
import os
import re
import smtplib
import sqlite3
import threading
import time
import unittest

import ports
from quill_server import QuillServer
from mail_trace import untraced
from smtp_provider import ScriptedSmtp, SmtpProvider

MESSAGE = (b"From: Alice Local <alice@quill.test>\r\n"
           b"Reply-To: alice@quill.test\r\n"
           b"To: Friend <friend@remote.test>, bob@quill.test\r\n"
           b"Subject: relayed\r\n"
           b"\r\n"
           b"From: not a header\r\n"
           b".starts with a dot\r\n"
           b"..two dots\r\n")


def peak_kib(pid):
    """The peak resident memory of a running process, in KiB."""
    with open("/proc/%d/status" % pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmHWM:"))


class Relay(unittest.TestCase):
    def run_server(self, provider, user_name="Alice Wong", auth=1, start=True, hooks=None):
        external = "alice.wong@provider.test"
        ext = {"EmailAddress": external, "LoginUsername": "awong",
               "LoginPassword": "provider-secret", "SmtpServerAddress": "127.0.0.1",
               "SmtpPort": provider.port, "SmtpAuth": auth, "Pop3ServerAddress": "127.0.0.1"}
        local = [{"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": user_name,
                  "ExternalEmailAddress": external},
                 {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}]
        srv = QuillServer(local=local, external=[ext], hooks=hooks)
        self.addCleanup(srv.cleanup)
        return srv.start() if start else srv

    def send(self, srv, data=MESSAGE, rcpts=("friend@remote.test", "bob@quill.test")):
        with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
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

    def test_a_relayed_copy_placed_after_a_local_one_is_told_to_every_session(self):
        # Alice's copy for Bob waits for the provider's answer to the end of data; meanwhile a
        # message from Carol reaches Bob. Bob's polling session must be told all of them, and the
        # UIDNEXT that a SELECT gives meanwhile must lie at or below every UID still to come.
        with SmtpProvider(data_delay=3) as provider:
            srv = self.run_server(provider, auth=0, start=False)
            srv.seed(local=[{"EmailAddress": "carol@quill.test", "LoginPassword": "cpw", "UserName": "Carol"}])
            srv.wait_for = ("smtp", "imap")
            srv.start()
            inbox = srv.folder("bob@quill.test", "inbox")

            def from_carol(subject):
                with srv.smtp_login("carol@quill.test", "cpw") as s:
                    s.sendmail("carol@quill.test", ["bob@quill.test"], b"Subject: %s\r\n\r\nhi\r\n" % subject)

            def numbers():
                return sorted(int(re.match(r"\d+", n).group()) for n in srv.messages("bob@quill.test", "inbox"))

            from_carol(b"first")
            polling = srv.imap_login("bob@quill.test", "bpw")
            self.addCleanup(polling.logout)
            told = int(polling.select("INBOX")[1][0])
            sent = threading.Thread(target=self.send, args=(srv,))
            sent.start()
            deadline = time.monotonic() + 10
            while not any(n.startswith(".") for n in os.listdir(inbox)) and time.monotonic() < deadline:
                time.sleep(0.05)  # Alice's copy is staged: the provider has the data
            from_carol(b"second")
            other = srv.imap_login("bob@quill.test", "bpw")
            self.addCleanup(other.logout)
            other.select("INBOX")
            uidnext = int(other.response("UIDNEXT")[1][-1])
            before = numbers()
            while sent.is_alive() or told < len(numbers()):
                polling.noop()
                counts = polling.response("EXISTS")[1]
                told = int(counts[-1]) if counts and counts[-1] else told
                time.sleep(0.2)
                self.assertLess(time.monotonic(), deadline + 10, "told %d of %s" % (told, numbers()))
            sent.join()
            self.assertEqual(len(provider.wait_for(1)), 1)
            self.assertEqual(len(numbers()), 3)
            self.assertEqual(told, 3)
            uids = [int(u) for u in polling.uid("SEARCH", "ALL")[1][0].split()]
            self.assertEqual(uids, numbers())
            for uid in set(numbers()) - set(before):
                self.assertGreaterEqual(uid, uidnext, "a UID below the UIDNEXT %d given before it" % uidnext)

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

    def test_failed_relays_are_answered_with_their_cause(self):
        # The provider that dies after DATA takes one chunk of a message far larger than that.
        big = MESSAGE + (b"y" * 998 + b"\r\n") * 4000
        cases = [
            # (what, the provider, SmtpAuth, the message, the client's reply code and text)
            ("login refused", lambda: SmtpProvider(user="awong", password="other", require_auth=True), 1, MESSAGE,
             554, "relay failed: the provider refused the greeting or the login: 535 5.7.8 Authentication "
                  "credentials invalid"),
            ("nothing listening", ScriptedSmtp, 0, MESSAGE, 451,
             "relay failed: cannot connect to the provider: the connection to 127.0.0.1:{port} was refused"),
            ("cut mid-message", lambda: ScriptedSmtp(replies=[("DATA", b"354 go\r\n")], close_after="DATA"), 0, big,
             451, "relay failed: the message did not reach the provider whole"),
            # Only the answer to the end of the data counts.
            ("a reply before the end of the data",
             lambda: ScriptedSmtp(replies=[("DATA", b"354 go\r\n250 early\r\n")], end_reply=b"554 late\r\n"), 0,
             MESSAGE, 451, "relay failed: the provider answered before the end of the data: 250 early"),
            ("no reply to the end of the data", lambda: ScriptedSmtp(replies=[("DATA", b"354 go\r\n")],
                                                                    end_reply=b"hello there\r\n"), 0, MESSAGE,
             451, "relay failed: the provider's answer to the end of the data is no SMTP reply: hello there"),
        ]
        for what, make, auth, data, code, text in cases:
            with self.subTest(what), make() as provider:
                text = text.format(port=provider.port)
                if what == "nothing listening":
                    provider.close()
                srv = self.run_server(provider, auth=auth)
                with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
                    with self.assertRaises(smtplib.SMTPDataError) as caught:
                        s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], data)
                    self.assertEqual((caught.exception.smtp_code, caught.exception.smtp_error.decode()), (code, text))
                    # Nothing of the message is kept, and the session goes on.
                    self.assertEqual(srv.messages("bob@quill.test", "inbox"), [])
                    self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
                    self.assertEqual(srv.messages("alice@quill.test", "outbox"), [])
                    self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test"], b"Subject: x\r\n\r\ny\r\n"), {})
                self.assertEqual(len(srv.messages("bob@quill.test", "inbox")), 1)
                self.assertIn("failed: " + text[len("relay failed: "):], srv.stderr_text())
                self.assertNotIn("provider-secret", srv.stderr_text())
                self.assertFalse([r for r in srv.log_rows() if r[3] == "send" and r[2] == "friend@remote.test"])

    def test_scripted_provider_waits_refusals_and_dialogue_in_step(self):
        # The generic reply wait and line idle limit are 2 s here; the relay waits 6 s for each
        # reply of the provider and 9 s for the dialogue up to the 354.
        hooks = {"line-idle-ms": 2000, "relay-reply-ms": 6000, "relay-dialogue-ms": 9000}
        after, staggered = ScriptedSmtp.after, ScriptedSmtp.staggered
        quit_221 = ("QUIT", b"221 bye\r\n")
        data_354 = ("DATA", b"354 go\r\n")
        refused_rcpt = b"550-Mailbox refused here.\r\n550 See the policy page.\r\n"
        long_refusal = b"".join(b"550-line %d %s\r\n" % (n, b"x" * 60) for n in range(1, 20)) + b"550 line 20\r\n"
        out_of_step = r"relay failed: the provider( answered before the end of the data|'s replies were out of step)"
        cases = [
            # (what, peer arguments, SmtpAuth, the client's reply code, a pattern of its text (None: the message
            # is taken), whether the relay's last command was QUIT (None: not looked at))
            ("a greeting after 3 s", dict(greeting=after(3, b"220 slow\r\n"), replies=[data_354, quit_221]), 0, 250, None,
             True),
            ("RCPT answered after 3 s", dict(replies=[("RCPT", after(3, b"250 ok\r\n")), data_354, quit_221]), 0, 250, None,
             True),
            ("RCPT never answered", dict(replies=[("RCPT", after(30, b""))]), 0, 451,
             r"relay failed: the provider did not answer RCPT TO <friend@remote\.test> within 6 s$", None),
            ("the dialogue's deadline", dict(greeting=after(4, b"220 slow\r\n"), replies=[("HELO", after(30, b""))]),
             0, 451, r"relay failed: the provider did not answer HELO within [\d.]+ s \(the 9 s for the whole "
                     r"dialogue ran out\)$", None),
            ("a multi-line 550 to RCPT", dict(replies=[("RCPT", refused_rcpt), quit_221]), 0, 554,
             r"relay failed: the provider refused the recipient <friend@remote\.test>: 550 Mailbox refused here\. "
             r"See the policy page\.$", True),
            ("a 550 of 20 lines to RCPT", dict(replies=[("RCPT", long_refusal), quit_221]), 0, 554,
             r"relay failed: the provider refused the recipient <friend@remote\.test>: 550 line 1 x+ line 2 x+ .*",
             True),
            ("closed before the greeting", dict(greeting=None), 0, 451,
             r"relay failed: the provider closed the connection before it sent its greeting$", False),
            ("closed at RCPT", dict(replies=[("RCPT", None)]), 0, 451,
             r"relay failed: the provider closed the connection before it answered RCPT TO <friend@remote\.test>$",
             False),
            ("no SMTP reply to MAIL FROM", dict(replies=[("MAIL", b"hello there\r\n"), quit_221]), 0, 451,
             r"relay failed: the provider's answer to MAIL FROM is no SMTP reply: hello there$", True),
            ("a 535 to the login",
             dict(replies=[("EHLO", b"250 AUTH LOGIN\r\n"), ("AUTH", b"334 VXNlcm5hbWU6\r\n"),
                           ("YXdvbmc", b"334 UGFzc3dvcmQ6\r\n"), ("cHJvdmlkZXItc2VjcmV0", b"535 5.7.8 no\r\n"),
                           quit_221]), 1, 554,
             r"relay failed: the provider refused the greeting or the login: 535 5\.7\.8 no$", True),
            ("an early 250 right behind the 354",
             dict(replies=[("DATA", staggered(b"354 go\r\n", b"250 early\r\n")), quit_221],
                  end_reply=b"554 refused\r\n"), 0, 451, out_of_step, None),
            ("an early 250 0.3 s after the 354",
             dict(replies=[("DATA", staggered(b"354 go\r\n", 0.3, b"250 early\r\n")), quit_221],
                  end_reply=b"554 refused\r\n"), 0, 451, out_of_step, None),
            ("a reply behind the 221", dict(replies=[data_354, ("QUIT", b"221 bye\r\n250 more\r\n")]), 0, 451,
             r"relay failed: the provider's replies were out of step, .*: 221 bye \(more came behind it\)$", True),
        ]
        for what, peer_args, auth, code, pattern, quit in cases:
            with self.subTest(what), ScriptedSmtp(**peer_args) as peer:
                srv = self.run_server(peer, auth=auth, hooks=hooks)
                with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
                    if pattern is None:
                        self.assertEqual(s.sendmail("alice@quill.test", ["friend@remote.test"], MESSAGE), {})
                        self.assertEqual(srv.messages("alice@quill.test", "sents"), ["1+S.eml"])
                        self.assertIn(".", peer.lines)
                    else:
                        with self.assertRaises(smtplib.SMTPDataError) as caught:
                            s.sendmail("alice@quill.test", ["friend@remote.test", "bob@quill.test"], MESSAGE)
                        self.assertEqual(caught.exception.smtp_code, code)
                        self.assertRegex(caught.exception.smtp_error.decode(), pattern)
                        # One reply line of at most 512 bytes with its code and CR LF.
                        self.assertLessEqual(len(caught.exception.smtp_error) + 6, 512)
                        # Nothing is kept, and the session goes on.
                        self.assertEqual(srv.messages("bob@quill.test", "inbox"), [])
                        self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
                        self.assertFalse([r for r in srv.log_rows() if r[3] == "send"])
                        self.assertEqual(s.noop()[0], 250)
                        cause = pattern.split("relay failed: ", 1)[1].rstrip("$")
                        self.assertRegex(srv.stderr_text(), r"external account alice\.wong@provider\.test\) failed: "
                                         + cause)
                if what.startswith("a 550 of 20 lines"):
                    self.assertIn(" line 19 %s line 20\n" % ("x" * 60), srv.stderr_text())  # the operator's line is whole
                if quit is not None:
                    peer.join()
                    self.assertEqual(peer.lines[-1:] == ["QUIT"], quit, peer.lines)

    def test_answers_to_quit_after_the_end_of_the_data(self):
        # Only a reply that can be the real answer to the end of the data (a completion reply
        # other than 221 where the answer to QUIT belongs, or more behind it) puts the dialogue out
        # of step; anything else after the provider's answer keeps the message and its copies.
        hooks = {"line-idle-ms": 2000, "relay-reply-ms": 2000}
        endless = lambda: itertools.repeat(b"221-" + b"x" * 1000 + b"\r\n", 300000)
        odd = "the provider answered QUIT with neither 221 nor 421: "
        out_of_step = "the provider's replies were out of step, so its answer to the end of the data cannot be " \
                      "trusted; QUIT was answered: "
        taken, refused = (250, b"2.0.0 queued"), (554, b"5.7.1 refused")
        cases = [
            # (what, the answer to the end of the data, the answer to QUIT, the client's reply, the
            # operator's line (None: none about the relay))
            ("221", b"250 2.0.0 queued\r\n", b"221 bye\r\n", taken, None),
            ("421", b"250 2.0.0 queued\r\n", b"421 4.3.2 service shutting down, closing channel\r\n", taken, None),
            ("a close", b"250 2.0.0 queued\r\n", None, taken, None),
            ("no answer in time", b"250 2.0.0 queued\r\n", ScriptedSmtp.after(30, b""), taken, None),
            ("an endless answer", b"250 2.0.0 queued\r\n", endless, taken, None),
            ("a 451", b"250 2.0.0 queued\r\n", b"451 4.3.0 later\r\n", taken, odd + "451 4.3.0 later"),
            ("no SMTP reply, with a NUL", b"250 2.0.0 queued\r\n", b"\0bye\r\n", taken, odd + "?bye"),
            ("a refusal, then 421", b"554 5.7.1 refused\r\n", b"421 closing\r\n", refused,
             "failed: the provider refused the message: 554 5.7.1 refused"),
            ("a 250", b"250 2.0.0 queued\r\n", b"250 2.0.0 queued\r\n", None, out_of_step + "250 2.0.0 queued"),
            ("a 554 ended by a bare LF", b"250 2.0.0 queued\r\n", b"554 5.7.1 refused\n", None,
             out_of_step + "554 5.7.1 refused"),
            ("a 421 with more behind it", b"250 2.0.0 queued\r\n", b"421 closing\r\n250 late\r\n", None,
             out_of_step + "421 closing (more came behind it)"),
        ]
        for what, end_reply, quit, reply, line in cases:
            with self.subTest(what), ScriptedSmtp(replies=[("DATA", b"354 go\r\n"), ("QUIT", quit)],
                                                  end_reply=end_reply) as peer:
                srv = self.run_server(peer, auth=0, hooks=hooks)
                with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
                    s.mail("alice@quill.test")
                    s.rcpt("friend@remote.test")
                    s.rcpt("bob@quill.test")
                    got = s.data(MESSAGE)
                    self.assertEqual(s.noop()[0], 250)  # the session goes on
                kept = reply == taken
                if reply is None:
                    self.assertEqual(got[0], 451)
                    self.assertEqual(got[1].decode(), "relay failed: " + line)
                else:
                    self.assertEqual(got, reply)
                self.assertEqual(len(srv.messages("bob@quill.test", "inbox")), 1 if kept else 0)
                self.assertEqual(srv.messages("alice@quill.test", "sents"), ["1+S.eml"] if kept else [])
                self.assertEqual(srv.messages("alice@quill.test", "outbox"), [])
                sends = sorted(r[2] for r in srv.log_rows() if r[3] == "send")
                self.assertEqual(sends, ["bob@quill.test", "friend@remote.test"] if kept else [])
                relay_lines = [l for l in srv.stderr_text().splitlines() if "SMTP relay of a message" in l]
                self.assertEqual(len(relay_lines), 0 if line is None else 1, relay_lines)
                if line is not None:
                    self.assertTrue(relay_lines[0].endswith(line), relay_lines)
                self.assertEqual(peer.lines[-1:], ["QUIT"])

    def test_the_client_hears_its_reply_within_the_wait_behind_its_end_of_the_data(self):
        # The client's reply is due 3 s after its end of the data here, whatever the provider's
        # greeting took; each reply of the provider may take 6 s, the dialogue up to the 354 9 s.
        hooks = {"line-idle-ms": 2000, "relay-reply-ms": 6000, "relay-dialogue-ms": 9000,
                 "relay-end-of-data-ms": 3000}
        after, staggered = ScriptedSmtp.after, ScriptedSmtp.staggered
        unanswered = r"the provider did not answer the end of the data within [\d.]+ s \(the 3 s from the " \
                     r"client's end of the data ran out\)"
        endless = lambda: itertools.repeat(b"250-" + b"x" * 1000 + b"\r\n", 300000)
        cases = [
            # (what, peer arguments, the client's reply code, a pattern of its text (None: taken),
            # whether the operator reads that the provider may still deliver the message)
            ("the end answered after 1 s, QUIT never",
             dict(end_reply=after(1, b"250 2.0.0 queued\r\n"), replies=[("QUIT", after(30, b""))]), 250, None,
             False),
            ("the greeting after 2 s, the end answered 2 s later",
             dict(greeting=after(2, b"220 slow\r\n"), end_reply=after(2, b"250 2.0.0 queued\r\n")), 451,
             unanswered, True),
            ("the end never answered", dict(end_reply=after(30, b"")), 451, unanswered, True),
            ("an answer to the end that does not end", dict(end_reply=staggered(b"250 2.0.0 que", 30)), 451,
             r"the provider's answer to the end of the data did not end within [\d.]+ s \(the 3 s from the "
             r"client's end of the data ran out\)", True),
            ("closed at the end", dict(end_reply=None), 451,
             r"the provider closed the connection before it answered the end of the data", False),
            ("an endless answer to the end", dict(end_reply=endless), 451,
             r"the provider's answer to the end of the data is longer than 100 lines or 64 KiB", False),
        ]
        for what, peer_args, code, pattern, may_deliver in cases:
            peer_args["replies"] = [("DATA", b"354 go\r\n")] + peer_args.get("replies", [("QUIT", b"221 bye\r\n")])
            with self.subTest(what), ScriptedSmtp(**peer_args) as peer:
                srv = self.run_server(peer, auth=0, hooks=hooks)
                with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
                    s.mail("alice@quill.test")
                    s.rcpt("friend@remote.test")
                    s.rcpt("bob@quill.test")
                    started = time.monotonic()
                    got = s.data(MESSAGE)
                    waited = time.monotonic() - started
                    self.assertEqual(s.noop()[0], 250)
                # Under the provider's own reply wait: the 3 s bound the client's wait.
                self.assertLess(waited, 5, got)
                self.assertEqual(got[0], code, got)
                kept = pattern is None
                self.assertEqual(len(srv.messages("bob@quill.test", "inbox")), 1 if kept else 0)
                self.assertEqual(srv.messages("alice@quill.test", "sents"), ["1+S.eml"] if kept else [])
                self.assertEqual(bool([r for r in srv.log_rows() if r[3] == "send"]), kept)
                if not kept:
                    self.assertRegex(got[1].decode(), "^relay failed: " + pattern + "$")
                    # A provider that had the whole message and gave no answer in time may deliver
                    # it, and the client may send it again.
                    tail = "; the provider may still deliver the message" if may_deliver else ""
                    self.assertRegex(srv.stderr_text(), r"external account alice\.wong@provider\.test\) failed: " +
                                     pattern + tail + "\n")
                self.assertLess(peak_kib(srv.pid), 200 * 1024)

    def assert_not_relayed(self, srv, cause):
        self.assertIn("external account alice.wong@provider.test) failed: " + cause, srv.stderr_text())
        self.assertEqual(srv.messages("alice@quill.test", "sents"), [])
        self.assertEqual(srv.messages("alice@quill.test", "outbox"), [])
        self.assertFalse([r for r in srv.log_rows() if r[3] == "send"])

    def test_provider_refusal_reaches_the_client_whole(self):
        for what, text, shown in [("over 1 KB", "5.7.1 " + "x" * 2000, "5.7.1 " + "x" * 2000),
                                  ("with a NUL byte", "5.7.1 bad\0byte", "5.7.1 bad?byte")]:
            with self.subTest(what), SmtpProvider(refuse_data="554 " + text) as provider:
                srv = self.run_server(provider, auth=0)
                with self.assertRaises(smtplib.SMTPDataError) as caught:
                    self.send(srv)
                self.assertEqual(caught.exception.smtp_code, 554)
                self.assertEqual(caught.exception.smtp_error, shown.encode())

    def test_provider_bytes_outside_printable_ascii_reach_the_client_as_the_operator_reads_them(self):
        quit_221 = ("QUIT", b"221 bye\r\n")
        cases = [
            # (what, peer arguments, the client's reply, the operator's line (None: none))
            ("no SMTP reply to MAIL FROM", dict(replies=[("MAIL", b"\0\xff250 sender ok\r\n"), quit_221]),
             (451, b"relay failed: the provider's answer to MAIL FROM is no SMTP reply: ??250 sender ok"),
             "failed: the provider's answer to MAIL FROM is no SMTP reply: ??250 sender ok"),
            ("a refused RCPT TO", dict(replies=[("RCPT", b"550-no \x1b[31mred\r\n550 \xc2\x9b1m \xe2\x80\r\n"), quit_221]),
             (554, b"relay failed: the provider refused the recipient <friend@remote.test>: 550 no ?[31mred ??1m ??"),
             "failed: the provider refused the recipient <friend@remote.test>: 550 no ?[31mred ??1m ??"),
            ("a refusal of the message", dict(replies=[("DATA", b"354 go\r\n"), quit_221],
                                              end_reply=b"554 5.7.1 bad\0byte \xff\x07\r\n"),
             (554, b"5.7.1 bad?byte ??"), "failed: the provider refused the message: 554 5.7.1 bad?byte ??"),
            ("an accepted message", dict(replies=[("DATA", b"354 go\r\n"), quit_221],
                                         end_reply=b"250-ok \x07bell\r\n250 queued \xc3\xa9t\xc3\xa9\r\n"),
             (250, "ok ?bell\nqueued été".encode()), None),
            ("an accepted message in lines ended by bare LFs",
             dict(replies=[("DATA", b"354 go\r\n"), quit_221], end_reply=b"250-ok\n250 queued\n"),
             (250, b"ok\nqueued"), None),
        ]
        for what, peer_args, reply, line in cases:
            with self.subTest(what), ScriptedSmtp(**peer_args) as peer:
                srv = self.run_server(peer, auth=0)
                with srv.smtp_login("alice@quill.test", "apw", timeout=30) as s:
                    s.mail("alice@quill.test")
                    s.rcpt("friend@remote.test")
                    self.assertEqual(s.data(MESSAGE), reply)
                if line is not None:
                    self.assertIn("external account alice.wong@provider.test) " + line + "\n", srv.stderr_text())

    def test_hostile_provider_replies_fail_the_relay(self):
        # Cut after its first 1021 bytes, the line's tail would pass for the answer to RCPT.
        long_250 = b"250 " + b"x" * 1017 + b"250 " + b"x" * 2000 + b"\r\n"
        endless = lambda: itertools.repeat(b"220-" + b"x" * 1000 + b"\r\n", 300000)  # 300 MB at the most
        cases = [
            # (what, peer arguments, operator cause, the peer was cut off)
            ("a long 250 to MAIL FROM, then a refused RCPT",
             dict(replies=[("MAIL", long_250), ("RCPT", b"550 no such user\r\n")]),
             "the provider refused the recipient <friend@remote.test>: 550 no such user", False),
            ("an endless multi-line greeting", dict(greeting=endless),
             "the provider's greeting is longer than 100 lines or 64 KiB", True),
        ]
        for what, peer_args, cause, cut_off in cases:
            with self.subTest(what), ScriptedSmtp(**peer_args) as peer:
                srv = self.run_server(peer, auth=0)
                with self.assertRaises(smtplib.SMTPDataError) as caught:
                    self.send(srv)
                self.assertIn(cause, caught.exception.smtp_error.decode())
                peer.join()
                self.assertEqual(peer.cut_off, cut_off)
                self.assertFalse(any(l.upper().startswith("DATA") for l in peer.lines))
                self.assert_not_relayed(srv, cause)
                self.assertLess(peak_kib(srv.pid), 200 * 1024)

    def test_line_break_in_the_sender_address_sends_nothing(self):
        with ScriptedSmtp() as peer:
            srv = self.run_server(peer, auth=0, start=False)
            # Written past the program's own checks, as another tool might have left it.
            with sqlite3.connect(os.path.join(srv.home, "db.mdb")) as db:
                sender = "alice.wong@provider.test\r\nRSET"
                db.execute("UPDATE ExternalAccount SET EmailAddress = ?", (sender,))
                db.execute("UPDATE LocalAccount SET ExternalEmailAddress = ? WHERE EmailAddress = ?",
                           (sender, "alice@quill.test"))
            db.close()
            srv.start()
            with self.assertRaises(smtplib.SMTPDataError) as caught:
                self.send(srv)
            self.assertEqual(caught.exception.smtp_code, 451)
            self.assertFalse(peer.accepted)
            self.assertIn("failed: the sender or a recipient address holds a line break", srv.stderr_text())

    def test_stored_port_outside_the_tcp_range_is_refused(self):
        self.addCleanup(ports.hold_outside_range_peers())
        for port, listen in ports.OUTSIDE_TCP_RANGE:
            with self.subTest(port=port):
                try:
                    peer = SmtpProvider(port=listen).start() if port == 65535 else ScriptedSmtp(port=listen or 0)
                except (OSError, RuntimeError):
                    self.skipTest("port %s is taken" % listen)
                self.addCleanup(peer.stop if port == 65535 else peer.close)
                peer.port = port
                srv = self.run_server(peer, auth=0)
                if port == 65535:
                    self.assertEqual(self.send(srv), {})
                    self.assertEqual(len(peer.wait_for(1)), 1)
                    continue
                with self.assertRaises(smtplib.SMTPDataError) as caught:
                    self.send(srv)
                self.assertEqual(caught.exception.smtp_code, 451)
                self.assertFalse(peer.accepted)
                self.assert_not_relayed(srv, 'the external account\'s SmtpPort holds "%d", which is not a port from 1 '
                                             'to 65535' % port)

    def test_stored_values_written_by_another_tool_that_cannot_be_used_are_refused(self):
        # Values that earlier readings took for the provider's port, for the usual port 25, or
        # sent as they are: each fails the relay with its cause, and the provider hears nothing.
        with SmtpProvider() as provider:
            cases = [
                ("SmtpPort", "%dabc" % provider.port, 'SmtpPort holds "%dabc", which is not a port' % provider.port),
                ("SmtpPort", provider.port + 2 ** 32,
                 'SmtpPort holds "%d", which is not a port' % (provider.port + 2 ** 32)),
                ("LoginUsername", "aw\0ong", "LoginUsername holds a NUL byte"),
            ]
            for column, value, cause in cases:
                with self.subTest(column=column, value=value):
                    srv = self.run_server(provider, start=False)
                    db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
                    db.execute("update ExternalAccount set %s=?" % column, (value,))
                    db.commit()
                    db.close()
                    srv.start()
                    with self.assertRaises(smtplib.SMTPDataError) as caught:
                        self.send(srv)
                    self.assertEqual(caught.exception.smtp_code, 451)
                    self.assertIn(cause.encode(), caught.exception.smtp_error)
                    self.assert_not_relayed(srv, "the external account's " + cause)
                    srv.stop()
            self.assertEqual((provider.received, provider.auth_attempts), ([], []))


if __name__ == "__main__":
    unittest.main(verbosity=2)
