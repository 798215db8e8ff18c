"""Collections from Dovecot killed with SIGKILL at every step they pass (download, copies staged,
plan written, id recorded, each copy put in place, deletion asked for), then run again: every
provider message reaches each local account exactly once, the provider ends up empty, and no
hidden file but the temporary ones that start-up removes is left. Once through quill_collect
(one collection per process), once through the running program, restarted as after a crash."""

import os
import subprocess
import unittest

import dovecot
from polling import wait_for
from quill_server import QuillServer, program_path

EXT = "team@provider.test"
TOOL = os.path.join(os.path.dirname(program_path()), "quill_collect")
RECEIVERS = ("alice@quill.test", "bob@quill.test")
MAILS = [b"From: someone@outside.test\r\nTo: Alice <team@provider.test>, Bob <team@provider.test>\r\n"
         b"Subject: first\r\n\r\nbody one\r\n",
         b"From: someone@outside.test\r\nTo: team@provider.test\r\nSubject: second\r\n\r\nbody two\r\n"]


def hidden_files(root, temporary_too):
    """The hidden files of the tree; without `temporary_too` only those that are not temporary
    (".<name>.tmp-<kind>", which start-up removes)."""
    left = []
    for folder, _, names in os.walk(root):
        left += [os.path.join(folder, n) for n in names
                 if n.startswith(".") and (temporary_too or ".tmp-" not in n)]
    return left


class KilledCollection(dovecot.ProviderPerClass, unittest.TestCase):
    def setup_account(self, user):
        self.dc.add_user(user, "pw")
        for m in MAILS:
            self.dc.seed(user, m)
        srv = QuillServer(
            local=[{"EmailAddress": a, "LoginPassword": "pw", "UserName": a.split("@")[0],
                    "ExternalEmailAddress": EXT} for a in RECEIVERS],
            external=[{"EmailAddress": EXT, "LoginUsername": user, "LoginPassword": "pw",
                       "Pop3ServerAddress": "127.0.0.1", "Pop3Port": self.dc.pop3_port, "Pop3Ssl": 0,
                       "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}],
            hooks={"collector-scan-ms": 100, "collector-wait-ms": 200}, wait_for=("pop3",))
        self.addCleanup(srv.cleanup)
        return srv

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
        return subprocess.run(args, capture_output=True, text=True, timeout=60)

    def test_collection_killed_at_each_step_and_run_again(self):
        step = 0
        while True:
            step += 1
            with self.subTest(step=step):
                user = "cut%d" % step
                srv = self.setup_account(user)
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
                user = "run%d" % step
                srv = self.setup_account(user)
                srv.hooks["kill-at-step"] = step
                srv.start()
                killed = wait_for(lambda: not srv.running(), 5)
                if killed:
                    self.assertEqual(srv.stop(), -9)
                    del srv.hooks["kill-at-step"]
                    srv.start()  # start-up finishes what was recorded, then collects again
                self.assertTrue(wait_for(lambda: self.dc.messages(user) == [], 10))
                self.assertTrue(wait_for(lambda: len(srv.messages("bob@quill.test", "inbox")) >= 2, 10))
                self.assertEqual(srv.stop(), 0)
                self.check_exactly_once(srv, user, restarted=True)
                if not killed:
                    break
        self.assertGreater(step, 20)


if __name__ == "__main__":
    unittest.main(verbosity=2)
