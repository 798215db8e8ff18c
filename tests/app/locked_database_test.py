"""Start-up while another process holds db.mdb locked: the program waits for the lock, then serves
on the configured ports; a lock that outlasts the limit ends it with a clear message, a non-zero
exit code and the file as it was."""

import os
import subprocess
import threading
import time
import unittest

from db_lock import hold_exclusive, readable_elsewhere
from ports import listens
from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "alice-pw", "UserName": "Alice"}


def digest(path):
    # Read in a child process: closing any descriptor of the file in this process would drop
    # the lock that this process holds on it (POSIX record locks are per process).
    return subprocess.run(["sha256sum", path], capture_output=True, text=True, check=True).stdout.split()[0]


class LockedDatabaseAtStartUp(unittest.TestCase):
    def setUp(self):
        self.srv = QuillServer(local=[ALICE], wait_for=("pop3", "smtp", "imap"),
                               hooks={"db-lock-limit-ms": 3000})
        self.db = os.path.join(self.srv.home, "db.mdb")
        self.before = digest(self.db)
        self.holder = hold_exclusive(self.db)
        self.assertFalse(readable_elsewhere(self.db), "the fixture's lock does not hold")

    def tearDown(self):
        self.holder.close()
        self.srv.cleanup()

    def test_waits_for_a_lock_released_after_a_few_seconds(self):
        # The limit is long enough here; the lock goes after 2 s.
        self.srv.hooks["db-lock-limit-ms"] = 30000
        threading.Timer(2.0, self.holder.close).start()
        released_at = time.monotonic() + 2.0
        self.srv.start(timeout=30)
        self.assertGreaterEqual(time.monotonic(), released_at - 0.1)
        err = self.srv.stderr_text()
        self.assertIn("is locked by another process; start-up waits", err)
        self.assertNotIn("cannot open", err)
        for name, port in (("POP3", self.srv.pop3), ("SMTP", self.srv.smtp), ("IMAP", self.srv.imap)):
            self.assertIn("%s startup OK: port %d." % (name, port), err)
        # The accounts are the seeded ones: nothing was created anew.
        pop = self.srv.pop3_login(ALICE["EmailAddress"], ALICE["LoginPassword"])
        pop.quit()

    def test_a_lock_past_the_limit_ends_the_start_with_the_file_untouched(self):
        with self.assertRaises(RuntimeError):
            self.srv.start(timeout=30)
        self.assertNotEqual(self.srv.proc.returncode, 0)
        err = self.srv.stderr_text()
        self.assertIn("is locked by another process; start-up waits for it (at most 3 s)", err)
        self.assertIn("stayed locked by another process", err)
        self.assertIn("Quillmere does not start", err)
        self.assertNotIn("startup OK", err)
        for port in (self.srv.pop3, self.srv.smtp, self.srv.imap):
            self.assertFalse(listens(port))
        self.holder.close()
        self.assertEqual(digest(self.db), self.before)


if __name__ == "__main__":
    unittest.main()
