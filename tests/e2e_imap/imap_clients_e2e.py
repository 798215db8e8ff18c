"""The IMAP server of build/quillmere with real mail programs from Debian: isync's mbsync keeping a
Maildir in step both ways, fetchmail collecting over IMAP into a delivery script, imapfilter
running a Lua rule file, and mailutils' movemail over IMAP and over POP3. Every message must
arrive byte for byte (line ends aside, which some programs turn into LF) and the server must be
left in the state the program asked for."""

import base64
import poplib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
USER = ALICE["EmailAddress"]

# Messages as the server stores them: the wire form, with a leading dot doubled.
STORED = {
    "1.eml": b"From: Ann <ann@x.test>\r\nTo: alice@quill.test\r\nSubject: one\r\n"
             b"Message-ID: <one@x.test>\r\n\r\n..dot line\r\nbody one\r\n",
    "3+S.eml": b"From: Bob <bob@x.test>\r\nSubject: =?UTF-8?B?w6l0w6k=?=\r\n"
               b"Message-ID: <two@x.test>\r\n\r\nseen already\r\n",
    "5+F.eml": b"From: Cy <cy@x.test>\r\nSubject: three\r\nMessage-ID: <three@x.test>\r\n"
               b"Content-Type: text/plain\r\n\r\n" + b"long line " * 500 + b"\r\nend\r\n",
}
ATTACHMENT = bytes(range(256)) * 4
# A multipart with a text, a forwarded message and a base64 attachment.
MIXED = (b"From: Eve <eve@x.test>\r\nSubject: files\r\nMessage-ID: <mixed@x.test>\r\n"
         b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
         b"--b\r\nContent-Type: text/plain\r\n\r\nsee\r\n\r\nattached\r\n"
         b"--b\r\nContent-Type: message/rfc822\r\n\r\nFrom: Fay <fay@x.test>\r\nSubject: old\r\n\r\n"
         b"forwarded\r\n"
         b"--b\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\n"
         b"Content-Disposition: attachment; filename=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         + base64.encodebytes(ATTACHMENT).replace(b"\n", b"\r\n") + b"--b--\r\n")
NEW_ON_SERVER = b"From: Dee <dee@x.test>\r\nSubject: later\r\nMessage-ID: <four@x.test>\r\n\r\nnew\r\n"
NEW_IN_MAILDIR = b"From: alice@quill.test\nSubject: from the maildir\nMessage-ID: <five@x.test>\n\n.x\nup\n"


def shown(stored):
    """A stored message as a client receives it: the doubled leading dots undone, LF line ends."""
    return re.sub(rb"(?m)^\.\.", b".", stored).replace(b"\r\n", b"\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def without_tuid(message):
    """mbsync marks a message it uploads with an X-TUID line of its own to find it again."""
    return re.sub(rb"(?m)^X-TUID: [^\n]*\n", b"", message)


class ImapClientsEndToEnd(unittest.TestCase):
    def setUp(self):
        self.srv = QuillServer(local=[ALICE], wait_for=("imap", "pop3")).start()
        self.addCleanup(self.srv.cleanup)
        self.work = tempfile.mkdtemp(prefix="quill-clients-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.inbox = self.srv.folder(USER, "inbox")
        for name, data in STORED.items():
            write(os.path.join(self.inbox, name), data)

    def server(self, folder="inbox"):
        """{file name: message as shown} of a folder of the server."""
        path = self.srv.folder(USER, folder)
        return {n: shown(read(os.path.join(path, n))) for n in self.srv.messages(USER, folder)}

    # -- mbsync ------------------------------------------------------------------------------
    def mbsync(self):
        config = os.path.join(self.work, "mbsyncrc")
        maildir = os.path.join(self.work, "mail")
        os.makedirs(maildir, exist_ok=True)
        write(config, ("IMAPAccount quill\nHost 127.0.0.1\nPort %d\nUser %s\nPass %s\n"
                       "SSLType None\nAuthMechs LOGIN\n\nIMAPStore far\nAccount quill\n\n"
                       "MaildirStore near\nPath %s/\nInbox %s/INBOX\n\n"
                       "Channel c\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Both\n"
                       "Expunge Both\nSyncState *\n"
                       % (self.srv.imap, USER, ALICE["LoginPassword"], maildir, maildir)).encode())
        res = subprocess.run(["mbsync", "-c", config, "-a"], capture_output=True, timeout=120,
                             env=dict(os.environ, HOME=self.work))
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        return res

    def maildir(self):
        """{file name: (flags, content)} of the Maildir's inbox."""
        out = {}
        for sub in ("new", "cur"):
            d = os.path.join(self.work, "mail", "INBOX", sub)
            for name in os.listdir(d) if os.path.isdir(d) else ():
                flags = name.split(":2,")[1] if ":2," in name else ""
                out[os.path.join(sub, name)] = (flags, read(os.path.join(d, name)))
        return out

    def by_content(self, maildir):
        return {without_tuid(content): flags for flags, content in maildir.values()}

    @unittest.skipUnless(shutil.which("mbsync"), "isync (mbsync) is not installed")
    def test_mbsync_keeps_a_maildir_in_step_both_ways(self):
        # First sync: every message arrives intact with its flags.
        self.mbsync()
        near = self.by_content(self.maildir())
        self.assertEqual(near, {shown(STORED["1.eml"]): "", shown(STORED["3+S.eml"]): "S",
                                shown(STORED["5+F.eml"]): "F"})
        self.assertEqual(sorted(self.server()), ["1.eml", "3+S.eml", "5+F.eml"])

        # Changes on both sides: on the Maildir a flag, a deletion and a new message; on the
        # server a delivery and a flag set by another client.
        box = os.path.join(self.work, "mail", "INBOX")
        for path, (flags, content) in self.maildir().items():
            if without_tuid(content) == shown(STORED["1.eml"]):
                name = os.path.basename(path).split(":2,")[0]
                os.rename(os.path.join(box, path), os.path.join(box, "cur", name + ":2,F"))
            elif without_tuid(content) == shown(STORED["3+S.eml"]):
                os.unlink(os.path.join(box, path))
        write(os.path.join(self.work, "mail", "INBOX", "new", "100.quill"), NEW_IN_MAILDIR)
        write(os.path.join(self.inbox, "7.eml"), NEW_ON_SERVER)
        m = self.srv.imap_login(USER, ALICE["LoginPassword"])
        m.select("INBOX")
        m.uid("STORE", "5", "+FLAGS", "(\\Seen)")
        m.logout()

        self.mbsync()
        server = self.server()
        uploaded = [n for n in server if n not in ("1+F.eml", "5+F+S.eml", "7.eml")]
        self.assertEqual(len(uploaded), 1, server)
        self.assertEqual(sorted(server), sorted(["1+F.eml", "5+F+S.eml", "7.eml"] + uploaded))
        self.assertEqual(without_tuid(server[uploaded[0]]), NEW_IN_MAILDIR)
        self.assertEqual(server["7.eml"], shown(NEW_ON_SERVER))
        near = self.by_content(self.maildir())
        self.assertEqual(near, {shown(STORED["1.eml"]): "F", shown(STORED["5+F.eml"]): "FS",
                                shown(NEW_ON_SERVER): "", NEW_IN_MAILDIR: ""})

        # A second sync without changes changes nothing on either side.
        before = (self.server(), self.maildir())
        self.mbsync()
        self.assertEqual((self.server(), self.maildir()), before)

    # -- fetchmail ---------------------------------------------------------------------------
    def fetchmail(self, *options):
        """Runs one fetchmail poll that hands each message to a script writing it to a file;
        returns the messages delivered, in order."""
        out = os.path.join(self.work, "delivered-%d" % len(os.listdir(self.work)))
        os.makedirs(out)
        deliver = os.path.join(self.work, "deliver.py")
        write(deliver, b"import sys, os\nd = sys.argv[1]\n"
                       b"open(os.path.join(d, '%05d' % len(os.listdir(d))), 'wb').write(sys.stdin.buffer.read())\n")
        rc = os.path.join(self.work, "fetchmailrc")
        write(rc, ('poll 127.0.0.1 protocol IMAP port %d auth password user "%s" password "%s" '
                   'mda "/usr/bin/python3 %s %s" sslproto ""\n'
                   % (self.srv.imap, USER, ALICE["LoginPassword"], deliver, out)).encode())
        os.chmod(rc, 0o600)
        res = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--nodetach", "-v",
                              "--pidfile", os.path.join(self.work, "fetchmail.pid")] + list(options),
                             capture_output=True, timeout=120,
                             env=dict(os.environ, HOME=self.work, FETCHMAILHOME=self.work))
        # 0: mail was delivered; 1: there was none to deliver.
        self.assertIn(res.returncode, (0, 1), res.stdout + res.stderr)
        return [self.unreceived(read(os.path.join(out, n))) for n in sorted(os.listdir(out))]

    @staticmethod
    def unreceived(message):
        """fetchmail puts a Received line of its own in front of the message."""
        return re.sub(rb"\AReceived: [^\n]*\n(?:[ \t][^\n]*\n)*", b"", message)

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_new_mail_fetchall_and_delete(self):
        # A poll for new mail, keeping it: the unseen messages, which become seen.
        got = self.fetchmail("--keep")
        self.assertEqual(got, [shown(STORED["1.eml"]), shown(STORED["5+F.eml"])])
        self.assertEqual(sorted(self.server()), ["1+S.eml", "3+S.eml", "5+F+S.eml"])
        self.assertEqual(self.fetchmail("--keep"), [])

        # Everything, kept.
        got = self.fetchmail("--keep", "--all")
        self.assertEqual(got, [shown(STORED[n]) for n in ("1.eml", "3+S.eml", "5+F.eml")])
        self.assertEqual(sorted(self.server()), ["1+S.eml", "3+S.eml", "5+F+S.eml"])

        # Everything, deleted from the server afterwards.
        write(os.path.join(self.inbox, "7.eml"), NEW_ON_SERVER)
        got = self.fetchmail("--all", "--nokeep")
        self.assertEqual(got, [shown(STORED[n]) for n in ("1.eml", "3+S.eml", "5+F.eml")] +
                         [shown(NEW_ON_SERVER)])
        self.assertEqual(self.server(), {})


    # -- imapfilter --------------------------------------------------------------------------
    @unittest.skipUnless(shutil.which("imapfilter"), "imapfilter is not installed")
    def test_imapfilter_reads_structures_and_files_messages(self):
        write(os.path.join(self.inbox, "9.eml"), MIXED)
        report = os.path.join(self.work, "report")
        attachment = os.path.join(self.work, "attachment")
        rules = os.path.join(self.work, "config.lua")
        write(rules, ("""
options.timeout = 20
options.starttls = false
options.create = true
options.subscribe = false
local account = IMAP { server = '127.0.0.1', port = %d, username = '%s', password = '%s' }
local out = io.open('%s', 'w')
for _, message in ipairs(account.INBOX:select_all()) do
  local mailbox, uid = table.unpack(message)
  local parts = {}
  for part, info in pairs(mailbox[uid]:fetch_structure()) do
    table.insert(parts, part .. '=' .. info.type .. ':' .. tostring(info.size) .. ':' .. tostring(info.name))
  end
  table.sort(parts)
  local flags = mailbox[uid]:fetch_flags()
  table.sort(flags)
  out:write(uid .. ' ' .. table.concat(parts, ',') .. ' ' .. table.concat(flags, ',') .. '\\n')
end
out:close()
local file = io.open('%s', 'w')
file:write(account.INBOX[9]:fetch_part('3'))
file:close()
account.INBOX:contain_subject('files'):copy_messages(account.Kept)
account.INBOX:is_flagged():move_messages(account.Moved)
account.INBOX:contain_subject('one'):delete_messages()
""" % (self.srv.imap, USER, ALICE["LoginPassword"], report, attachment)).encode())
        res = subprocess.run(["imapfilter", "-c", rules], capture_output=True, timeout=120,
                             env=dict(os.environ, HOME=self.work))
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        size = len(base64.encodebytes(ATTACHMENT).replace(b"\n", b"\r\n")) - 2
        self.assertEqual(read(report).decode().splitlines(), [
            # The session that selects first holds the messages as \Recent.
            "1 1=TEXT/PLAIN:21:nil \\Recent",
            "3 1=TEXT/PLAIN:14:nil \\Recent,\\Seen",
            "5 1=TEXT/PLAIN:5007:nil \\Flagged,\\Recent",
            "9 1=TEXT/PLAIN:15:nil,2.1=TEXT/PLAIN:9:nil,2=message/rfc822:49:nil,"
            "3=APPLICATION/OCTET-STREAM:%d:a.bin \\Recent" % size,
        ])
        self.assertEqual(base64.b64decode(read(attachment)), ATTACHMENT)
        self.assertEqual(sorted(self.server()), ["3+S.eml", "9.eml"])
        self.assertEqual(list(self.server("Kept").values()), [shown(MIXED)])
        self.assertEqual(list(self.server("Moved").values()), [shown(STORED["5+F.eml"])])

    # -- movemail ----------------------------------------------------------------------------
    def movemail(self, source, *options):
        """Runs movemail from the source URL into an mbox file; returns the file's messages."""
        mbox = os.path.join(self.work, "mbox")
        res = subprocess.run(["movemail", "--no-config"] + list(options) +
                             [source % (USER.replace("@", "%40"), ALICE["LoginPassword"]), mbox],
                             capture_output=True, timeout=120, env=dict(os.environ, HOME=self.work))
        self.assertEqual(res.returncode, 0, res.stdout + res.stderr)
        text = read(mbox) if os.path.exists(mbox) else b""
        return [m for m in re.split(rb"(?m)^From [^\n]*\n", text) if m]

    @staticmethod
    def body_lines(message):
        """The lines of a message as an mbox holds it, without the header lines movemail adds."""
        header, _, body = message.partition(b"\n\n")
        kept = [l for l in header.split(b"\n") if not l.startswith((b"X-IMAPbase", b"X-UID", b"Status",
                                                                      b"X-Status"))]
        return b"\n".join(kept) + b"\n\n" + body

    @unittest.skipUnless(shutil.which("movemail"), "mailutils' movemail is not installed")
    def test_movemail_over_imap_moves_every_message(self):
        got = self.movemail("imap://%s:%s@127.0.0.1:" + str(self.srv.imap) + "/INBOX")
        self.assertEqual(len(got), 3, got)
        for message, name in zip(got, ("1.eml", "3+S.eml", "5+F.eml")):
            self.assertTrue(self.body_lines(message).startswith(shown(STORED[name]).rstrip(b"\n")),
                            message)
        self.assertEqual(self.server(), {})

    @unittest.skipUnless(shutil.which("movemail"), "mailutils' movemail is not installed")
    def test_movemail_over_pop3_with_uidl_takes_each_message_once(self):
        # The server tells what it supports beyond the minimal commands (RFC 2449).
        p = poplib.POP3("127.0.0.1", self.srv.pop3, timeout=10)
        self.assertEqual(p.capa(), {"USER": [], "TOP": [], "UIDL": []})
        p.quit()
        source = "pop://%s:%s@127.0.0.1:" + str(self.srv.pop3)
        got = self.movemail(source, "--uidl", "--keep-messages")
        self.assertEqual(len(got), 3, got)
        for message, name in zip(got, ("1.eml", "3+S.eml", "5+F.eml")):
            self.assertIn(shown(STORED[name]).split(b"\n\n", 1)[1].rstrip(b"\n"), message)
        # The second run finds every UIDL in the mbox already: nothing more arrives.
        self.assertEqual(len(self.movemail(source, "--uidl", "--keep-messages")), 3)
        self.assertEqual(sorted(self.server()), ["1.eml", "3+S.eml", "5+F.eml"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
