"""Collections from Dovecot killed with SIGKILL at every step they pass (download, copies staged,
plan written, id recorded, each copy put in place, deletion asked for), then run again: every
provider message reaches each local account exactly once, the provider ends up empty, and no
hidden file but the temporary ones that start-up removes is left. Once through quill_collect
(one collection per process), once through the running program, restarted as after a crash."""

import os
import shutil
import subprocess
import tempfile
import unittest

import dovecot
from polling import wait_for
from quill_server import QuillServer, program_path, seed

EXT = "team@provider.test"
TOOL = os.path.join(os.path.dirname(program_path()), "quill_collect")
RECEIVERS = ("alice@quill.test", "bob@quill.test")
MAILS = [b"From: someone@outside.test\r\nTo: Alice <team@provider.test>, Bob <team@provider.test>\r\n"
         b"Subject: first\r\n\r\nbody one\r\n",
         b"From: someone@outside.test\r\nTo: team@provider.test\r\nSubject: second\r\n\r\nbody two\r\n"]
USER_BATCH = 30  # provider users made at once: Dovecot sees new ones only a second later
# The longest a collection (a start of the program included) may take before the test fails. It
# decides nothing: every wait ends as soon as what it waits for has happened.
WORK_LIMIT = 120


def hidden_files(root, temporary_too):
    """The hidden files of the tree; without `temporary_too` only those that are not temporary
    (".<name>.tmp-<kind>", which start-up removes)."""
    left = []
    for folder, _, names in os.walk(root):
        left += [os.path.join(folder, n) for n in names
                 if n.startswith(".") and (temporary_too or ".tmp-" not in n)]
    return left


class KilledCollection(dovecot.ProviderPerClass, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The receivers are seeded (their passwords hashed) once; each step's program folder
        # starts as a copy.
        cls.template = tempfile.mkdtemp(prefix="quill-crash-template-")
        seed(cls.template, local=[{"EmailAddress": a, "LoginPassword": "pw", "UserName": a.split("@")[0],
                                   "ExternalEmailAddress": EXT} for a in RECEIVERS])

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.template, ignore_errors=True)
        super().tearDownClass()

    def setup_account(self, prefix, step):
        """A provider user of its own with the mails, and a program folder whose external
        account collects it."""
        user = "%s%d" % (prefix, step)
        if user not in self.dc.users:
            self.dc.add_users({"%s%d" % (prefix, n): "pw" for n in range(step, step + USER_BATCH)})
        for m in MAILS:
            self.dc.seed(user, m)
        home = os.path.join(tempfile.mkdtemp(prefix="quill-crash-"), "home")
        self.addCleanup(shutil.rmtree, os.path.dirname(home), True)
        shutil.copytree(self.template, home)
        srv = QuillServer(
            external=[{"EmailAddress": EXT, "LoginUsername": user, "LoginPassword": "pw",
                       "Pop3ServerAddress": "127.0.0.1", "Pop3Port": self.dc.pop3_port, "Pop3Ssl": 0,
                       "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}],
            hooks={"collector-scan-ms": 100, "collector-wait-ms": 200}, wait_for=("pop3",), home=home)
        self.addCleanup(srv.cleanup)
        return user, srv

    def contents(self, srv, address, *folder):
        out = []
        for name in srv.messages(address, *folder):
            with open(os.path.join(srv.folder(address, *folder), name), "rb") as f:
                out.append(f.read())
        return sorted(out)

    def check_exactly_once(self, srv, user, restarted):
        # Every message once in each receiver's inbox and archive, and in the external
        # account's own inbox and archive.
        for address in RECEIVERS + (EXT,):
            for folder in (("inbox",), ("archive", "inbox")):
                self.assertEqual(self.contents(srv, address, *folder), sorted(MAILS), (address, folder))
        self.assertEqual(self.dc.messages(user), [])
        # After a start of the program nothing hidden is left at all.
        self.assertEqual(hidden_files(srv.mail_root, temporary_too=restarted), [])

    def collect(self, srv, kill_at=0):
        args = [TOOL, srv.home, EXT, "--line-idle-ms", "5000"]
        if kill_at:
            args += ["--kill-at-step", str(kill_at)]
        return subprocess.run(args, capture_output=True, text=True, timeout=WORK_LIMIT)

    def test_collection_killed_at_each_step_and_run_again(self):
        step = 0
        while True:
            step += 1
            with self.subTest(step=step):
                user, srv = self.setup_account("cut", step)
                first = self.collect(srv, kill_at=step)
                self.assertIn(first.returncode, (0, -9), first.stderr)
                # The next collection finishes what the killed one began and deletes at the
                # provider what was recorded; a third finds nothing more to do.
                for _ in range(2):
                    again = self.collect(srv)
                    self.assertEqual(again.returncode, 0, again.stderr)
                self.assertEqual(again.stdout.strip(), "0")
                self.check_exactly_once(srv, user, restarted=False)
                if first.returncode == 0:
                    break
        self.assertGreater(step, 20)  # every step of both messages was tried

    def test_program_killed_at_each_step_of_a_collection_and_restarted(self):
        step = 0
        while True:
            step += 1
            with self.subTest(step=step):
                user, srv = self.setup_account("run", step)
                srv.hooks["kill-at-step"] = step
                srv.wait_for = ()  # the kill may come before a client could read a greeting
                srv.start()
                # The collection ends in the kill, or, when it has fewer steps, at its QUIT,
                # which empties the provider: no step comes after that.
                self.assertTrue(wait_for(lambda: not srv.running() or self.dc.messages(user) == [],
                                         WORK_LIMIT))
                killed = not srv.running()
                if killed:
                    self.assertEqual(srv.stop(), -9)
                    del srv.hooks["kill-at-step"]
                    srv.wait_for = ("pop3",)
                    srv.start(timeout=WORK_LIMIT)  # start-up finishes what was recorded, then collects again
                self.assertTrue(wait_for(lambda: self.dc.messages(user) == [], WORK_LIMIT))
                self.assertTrue(wait_for(lambda: len(srv.messages("bob@quill.test", "inbox")) >= 2, WORK_LIMIT))
                self.assertEqual(srv.stop(), 0)
                self.check_exactly_once(srv, user, restarted=True)
                if not killed:
                    break
        self.assertGreater(step, 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
