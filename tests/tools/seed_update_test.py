"""The seed tool run again for an account that exists changes only the fields it is given: the
password, the name and the other columns stay, and the account still logs in. A new account
takes the usual defaults for the fields it is not given."""

import os
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

from quill_server import QuillServer, seed_path


def run_seed(home, *args):
    res = subprocess.run([seed_path(), home] + list(args), capture_output=True, text=True, timeout=60)
    if res.returncode != 0:
        raise AssertionError("quill_seed %s: %s" % (args, res.stderr))


def row(home, table, address):
    with sqlite3.connect(os.path.join(home, "db.mdb")) as db:
        db.row_factory = sqlite3.Row
        found = db.execute("select * from %s where emailaddress=?" % table, (address,)).fetchone()
        return dict(found) if found else None


class SeedUpdate(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quill-seed-")
        self.addCleanup(shutil.rmtree, self.home, True)

    def test_local_account_keeps_the_fields_not_given(self):
        run_seed(self.home, "--local", "EmailAddress=alice@seed.test", "LoginPassword=alice-pw",
                 "UserName=Alice", "Enabled=1")
        before = row(self.home, "LocalAccount", "alice@seed.test")
        run_seed(self.home, "--local", "EmailAddress=alice@seed.test",
                 "ExternalEmailAddress=me@provider.test")
        after = row(self.home, "LocalAccount", "alice@seed.test")
        self.assertEqual(after["ExternalEmailAddress"], "me@provider.test")
        self.assertEqual(after, dict(before, ExternalEmailAddress="me@provider.test"))

        with QuillServer(home=self.home) as server:
            server.pop3_login("alice@seed.test", "alice-pw").quit()

        # A password that is given is a new one; the name and the binding stay.
        run_seed(self.home, "--local", "EmailAddress=alice@seed.test", "LoginPassword=new-pw")
        again = row(self.home, "LocalAccount", "alice@seed.test")
        self.assertNotEqual(again["LoginPassword"], before["LoginPassword"])
        self.assertEqual((again["UserName"], again["ExternalEmailAddress"]), ("Alice", "me@provider.test"))

    def test_external_account_keeps_the_fields_not_given(self):
        run_seed(self.home, "--external", "EmailAddress=me@provider.test", "LoginUsername=me",
                 "LoginPassword=secret", "Pop3ServerAddress=127.0.0.1", "Pop3Port=2110", "Pop3Ssl=1",
                 "SmtpServerAddress=127.0.0.1", "SmtpPort=2465", "SmtpSsl=1", "SmtpAuth=0", "Enabled=0")
        before = row(self.home, "ExternalAccount", "me@provider.test")
        run_seed(self.home, "--external", "EmailAddress=me@provider.test", "SmtpPort=2587")
        after = row(self.home, "ExternalAccount", "me@provider.test")
        self.assertEqual(after, dict(before, SmtpPort=2587))

    def test_new_accounts_take_the_usual_defaults(self):
        run_seed(self.home, "--local", "EmailAddress=bob@seed.test", "LoginPassword=bob-pw",
                 "--external", "EmailAddress=you@provider.test")
        bob = row(self.home, "LocalAccount", "bob@seed.test")
        self.assertEqual((bob["Enabled"], bob["UserName"] or "", bob["ExternalEmailAddress"] or ""), (1, "", ""))
        you = row(self.home, "ExternalAccount", "you@provider.test")
        self.assertEqual({k: you[k] for k in ("Enabled", "Pop3Port", "Pop3Ssl", "SmtpPort", "SmtpSsl", "SmtpAuth")},
                         {"Enabled": 1, "Pop3Port": 110, "Pop3Ssl": 0, "SmtpPort": 25, "SmtpSsl": 0,
                          "SmtpAuth": 1})


if __name__ == "__main__":
    unittest.main(verbosity=2)
