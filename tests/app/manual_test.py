"""The user's manual that Help opens: quillmere.pdf beside the program, typeset by the build from
docs/manual.man (the test command installs groff, whose PDF output makes it)."""

import os
import re
import subprocess
import unittest

from quill_server import program_path


SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "manual.man")


class Manual(unittest.TestCase):
    def test_the_source_typesets_without_a_warning(self):
        res = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", SOURCE], capture_output=True, text=True,
                             timeout=60)
        self.assertEqual((res.returncode, res.stderr), (0, ""))

    def test_the_manual_is_a_pdf_beside_the_program(self):
        path = os.path.join(os.path.dirname(os.path.realpath(program_path())), "quillmere.pdf")
        self.assertTrue(os.path.isfile(path),
                        "%s was not built: the configure step did not find groff's PDF output" % path)
        with open(path, "rb") as f:
            data = f.read()
        self.assertTrue(data.startswith(b"%PDF-"), data[:16])
        self.assertIn(b"%%EOF", data[-64:])
        # The manual has several pages, not an empty document.
        self.assertGreaterEqual(len(re.findall(rb"/Type\s*/Page\b", data)), 2)


if __name__ == "__main__":
    unittest.main()
