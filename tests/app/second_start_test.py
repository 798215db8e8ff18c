"""A second start of build/quillmere for the same folder while a copy runs without a window: it
says that the running copy has no window to bring to the front, opens nothing and ends with 0,
and the running copy serves on."""

import os
import subprocess
import unittest

from quill_server import QuillServer, program_path


class SecondStart(unittest.TestCase):
    def test_a_second_start_beside_a_copy_without_a_window_says_so(self):
        srv = QuillServer(wait_for=("smtp",))
        self.addCleanup(srv.cleanup)
        srv.start()
        env = dict(os.environ, QUILLMERE_HOME=srv.home, LANG="C.UTF-8")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        second = subprocess.run([program_path()], env=env, cwd=srv.home, stdin=subprocess.DEVNULL,
                                capture_output=True, timeout=20)
        self.assertEqual(second.returncode, 0, second.stderr)
        said = second.stderr.decode()
        self.assertIn("Quillmere runs already for %s without a window: there is nothing to bring to the front"
                      % srv.home, said)
        self.assertNotIn("brought to the front", said)
        self.assertTrue(srv.running())
        self.assertEqual(len([l for l in srv.stderr_text().splitlines() if "SMTP startup OK" in l]), 1)


if __name__ == "__main__":
    unittest.main()
