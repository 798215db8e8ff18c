"""fetchmail over POP3 against build/quillmere: every message reaches the delivery program
byte-equal to what the sender sent (behind the server's trace lines), UIDL lets a kept mailbox be
polled again without new downloads, and the server is left as fetchmail asked (keep or delete)."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import textwrap
import unittest

from mail_trace import untraced
from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "b pw 2", "UserName": "Bob"}

MESSAGES = [
    b"From: alice@quill.test\r\nTo: bob@quill.test\r\nSubject: dots\r\n\r\n.\r\n..\r\n.leading\r\nend\r\n",
    ("From: alice@quill.test\r\nTo: bob@quill.test\r\nSubject: =?UTF-8?B?5Lit5paH?=\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     "中文的信\r\n").encode("utf-8"),
    b"From: alice@quill.test\r\nTo: bob@quill.test\r\nSubject: long\r\n\r\n" + b"x" * 5000 + b"\r\n",
    b"From: alice@quill.test\r\nTo: bob@quill.test\r\nSubject: no body\r\n\r\n",
]

# The delivery program: each message on its standard input becomes one numbered file.
MDA = textwrap.dedent("""\
    import os, sys
    out = sys.argv[1]
    with open(os.path.join(out, "%04d" % len(os.listdir(out))), "wb") as f:
        f.write(sys.stdin.buffer.read())
    """)


class FetchmailPop3(QuillTestCase):
    LOCAL = [ALICE, BOB]

    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="quill-fetchmail-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.mda = os.path.join(self.work, "mda.py")
        with open(self.mda, "w") as f:
            f.write(MDA)
        self.runs = 0

    def send(self, messages):
        with self.srv.smtp_login("alice@quill.test", "apw") as s:
            for m in messages:
                self.assertEqual(s.sendmail("alice@quill.test", ["bob@quill.test"], m), {})

    def fetch(self, *options, uidl=False):
        """Runs fetchmail once with the user options given (and UIDL tracking when asked);
        returns the messages delivered."""
        self.runs += 1
        out = os.path.join(self.work, "out%d" % self.runs)
        os.mkdir(out)
        rc = os.path.join(self.work, "fetchmailrc")
        with open(rc, "w") as f:
            # The server speaks plain POP3 (no STLS); fetchmail is told so.
            f.write('set no bouncemail\n'
                    'poll 127.0.0.1 protocol pop3 port %d auth password timeout 20 %s\n'
                    '    user "bob@quill.test" there with password "b pw 2" is "bob" here\n'
                    '    mda "%s %s %s"\n'
                    "    sslproto '' no stripcr %s\n"
                    % (self.srv.pop3, "uidl" if uidl else "", sys.executable, self.mda, out, " ".join(options)))
        os.chmod(rc, stat.S_IRUSR | stat.S_IWUSR)
        env = dict(os.environ, FETCHMAILHOME=self.work, HOME=self.work, LC_ALL="C")
        res = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--invisible", "--norewrite", "-v"],
                             env=env, capture_output=True, text=True, timeout=120)
        # 0: messages were fetched; 1: there was no mail.
        self.assertIn(res.returncode, (0, 1), res.stdout + res.stderr)
        delivered = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                delivered.append(f.read())
        return delivered

    def assert_delivered(self, delivered, originals):
        self.assertEqual(len(delivered), len(originals))
        for got, sent in zip(delivered, originals):
            self.assertEqual(untraced(got, "alice@quill.test"), sent)

    def inbox(self):
        return self.srv.messages("bob@quill.test", "inbox")

    def test_keep_then_delete(self):
        self.send(MESSAGES)
        self.assert_delivered(self.fetch("keep", uidl=True), MESSAGES)
        self.assertEqual(len(self.inbox()), len(MESSAGES))
        # A second poll of the kept mailbox finds nothing new; a new message comes alone.
        self.assertEqual(self.fetch("keep", uidl=True), [])
        extra = b"From: alice@quill.test\r\nTo: bob@quill.test\r\nSubject: later\r\n\r\n..late\r\n"
        self.send([extra])
        self.assert_delivered(self.fetch("keep", uidl=True), [extra])
        self.assertEqual(len(self.inbox()), len(MESSAGES) + 1)
        # fetchall without keep: everything once more, and the server deletes what was fetched.
        self.assert_delivered(self.fetch("fetchall", "nokeep"), MESSAGES + [extra])
        self.assertEqual(self.inbox(), [])
        self.assertEqual(self.fetch("fetchall", "nokeep"), [])

    def test_delete_after_an_imap_flag_change(self):
        self.send(MESSAGES[:2])
        inbox = self.srv.folder("bob@quill.test", "inbox")
        first = self.inbox()[0]
        os.rename(os.path.join(inbox, first), os.path.join(inbox, first.replace(".eml", "+S.eml")))
        self.assert_delivered(self.fetch("nokeep"), MESSAGES[:2])
        self.assertEqual(self.inbox(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
