"""The seed tool answers --help and an option in place of the program folder with its usage,
and makes no folder of that name."""

import os
import subprocess
import tempfile
import unittest

from quill_server import seed_path


class SeedUsage(unittest.TestCase):
    def run_seed(self, *args):
        with tempfile.TemporaryDirectory() as cwd:
            res = subprocess.run([seed_path()] + list(args), cwd=cwd, capture_output=True, text=True,
                                 timeout=30)
            return res, os.listdir(cwd)

    def test_usage(self):
        cases = [
            (["--help"], 0, "stdout"),
            (["-h"], 0, "stdout"),
            ([], 2, "stderr"),
            (["--local", "EmailAddress=a@b.test"], 2, "stderr"),
            (["--param", "PortSMTP=2525"], 2, "stderr"),
            ([""], 2, "stderr"),
        ]
        for args, code, stream in cases:
            with self.subTest(args):
                res, made = self.run_seed(*args)
                self.assertEqual(res.returncode, code)
                self.assertIn("usage: quill_seed <program folder>", getattr(res, stream))
                self.assertEqual(made, [])  # no folder named after the option

    def test_a_folder_is_still_seeded(self):
        with tempfile.TemporaryDirectory() as home:
            res = subprocess.run([seed_path(), home, "--param", "PortSMTP=2525"], capture_output=True,
                                 text=True, timeout=30)
            self.assertEqual(res.returncode, 0, res.stderr)
            self.assertTrue(os.path.exists(os.path.join(home, "db.mdb")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
