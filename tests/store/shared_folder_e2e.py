"""One inbox used by POP3 and IMAP sessions at once, driven by poplib and imaplib against
build/quillmere: each session sees a new delivery, a flag change and a deletion made by another
session at its next command; a folder put back from an older copy while a session has it
selected continues above the UIDs that session was told."""

import os
import re
import unittest

from quill_server import QuillTestCase

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}


class SharedFolder(QuillTestCase):
    LOCAL = [ALICE, BOB]
    WAIT_FOR = ("pop3", "smtp", "imap")

    def send(self, subject):
        with self.srv.smtp_login("alice@quill.test", "apw") as s:
            s.sendmail("alice@quill.test", ["bob@quill.test"],
                       "Subject: %s\r\n\r\nbody of %s\r\n" % (subject, subject))

    def imap(self):
        c = self.srv.imap_login("bob@quill.test", "bpw")
        self.addCleanup(c.shutdown)
        typ, data = c.select("INBOX")
        self.assertEqual(typ, "OK")
        return c, int(data[0])

    def pop3(self):
        p = self.srv.pop3_login("bob@quill.test", "bpw")
        self.addCleanup(p.close)
        return p

    def uid_flags(self, c):
        typ, data = c.uid("FETCH", "1:*", "(UID FLAGS)")
        self.assertEqual(typ, "OK")
        out = {}
        for d in data:
            if not d:
                continue
            uid = re.search(rb"UID (\d+)", d)
            flags = re.search(rb"FLAGS \(([^)]*)\)", d)
            out[int(uid.group(1))] = flags.group(1).decode().split()
        return out

    def test_pop3_and_imap_see_each_others_changes(self):
        for subject in ("one", "two", "three"):
            self.send(subject)
        imap, exists = self.imap()
        self.assertEqual(exists, 3)
        pop = self.pop3()
        self.assertEqual(pop.stat()[0], 3)
        first, second, third = sorted(self.uid_flags(imap))

        # IMAP marks the first message seen (a rename of its file): POP3 still retrieves it, and
        # another IMAP session sees the flag.
        self.assertEqual(imap.uid("STORE", str(first), "+FLAGS", r"(\Seen)")[0], "OK")
        self.assertIn(b"body of one", b"\r\n".join(pop.retr(1)[1]))
        other, _ = self.imap()
        self.assertIn(r"\Seen", self.uid_flags(other)[first])

        # A new delivery shows at the next command of each session.
        self.send("four")
        flags = self.uid_flags(imap)
        self.assertEqual(len(flags), 4)
        fourth = max(flags)
        self.assertEqual(self.pop3().stat()[0], 4)

        # POP3 deletes the second message: both IMAP sessions no longer list it.
        pop.dele(2)
        pop.quit()
        for c in (imap, other):
            self.assertEqual(sorted(self.uid_flags(c)), [first, third, fourth])
        self.assertEqual(self.pop3().stat()[0], 3)
        self.assertEqual(int(self.imap()[1]), 3)

    def test_a_restored_older_folder_continues_above_the_uids_a_session_was_told(self):
        # Bob's inbox holds messages 1 to 19 and his counter says 19; a session selects it.
        inbox = self.srv.folder("bob@quill.test", "Inbox")
        counter = os.path.join(self.srv.folder("bob@quill.test"), "config.ini")
        for n in range(1, 20):
            with open(os.path.join(inbox, "%d.eml" % n), "wb") as f:
                f.write(b"Subject: old %d\r\n\r\nbody\r\n" % n)
        with open(counter, "w") as f:
            f.write("[UserInfo]\r\nMaxID=19\r\n")
        imap, exists = self.imap()
        self.assertEqual(exists, 19)
        validity = imap.response("UIDVALIDITY")[1][0]
        self.assertEqual(imap.response("UIDNEXT")[1][0], b"20")

        # The folder and the counter are put back from a copy taken at message 10, in place.
        for n in range(11, 20):
            os.remove(os.path.join(inbox, "%d.eml" % n))
        os.remove(counter)
        with open(counter, "w") as f:
            f.write("[UserInfo]\r\nMaxID=10\r\n")
        self.send("after the restore")

        flags = self.uid_flags(imap)
        self.assertEqual(len(flags), 11)
        self.assertGreater(max(flags), 19)
        self.assertEqual(imap.status("INBOX", "(UIDVALIDITY)")[1][0],
                         b"INBOX (UIDVALIDITY " + validity + b")")


if __name__ == "__main__":
    unittest.main()
