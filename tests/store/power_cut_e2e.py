"""A UID that IMAP EXPUNGE removed is never handed out again, also after a power cut: the program
folder lies on a loop-mounted ext4 image, and the image is copied while it stays mounted (what a
power cut leaves on the disk: what reached it, not what the page cache held), checked with fsck,
mounted again and served by a new quillmere.

Needs root and loop devices; elsewhere the test is skipped with a line that says why."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
MESSAGE = b"Subject: power\r\n\r\nbody\r\n"


def _run(*command):
    return subprocess.run(list(command), capture_output=True, text=True, timeout=120)


class LoopImage:
    """An ext4 image file mounted through a loop device; journal commits every second."""

    def __init__(self, folder, name, size_mb=64, make=True):
        self.image = os.path.join(folder, name + ".img")
        self.mount = os.path.join(folder, name)
        os.mkdir(self.mount)
        if make:
            with open(self.image, "wb") as f:
                f.truncate(size_mb << 20)
            res = _run("mkfs.ext4", "-q", "-F", self.image)
            if res.returncode != 0:
                raise OSError("mkfs.ext4: " + res.stderr.strip())
        self.mounted = False

    def attach(self):
        res = _run("mount", "-o", "loop,commit=1", self.image, self.mount)
        if res.returncode != 0:
            raise OSError("mount -o loop: " + (res.stderr.strip() or "failed"))
        self.mounted = True

    def detach(self):
        if self.mounted:
            _run("umount", self.mount)
            self.mounted = False


def _loop_unavailable():
    if os.geteuid() != 0:
        return "not root"
    for tool in ("mkfs.ext4", "e2fsck", "mount", "umount", "losetup"):
        if not shutil.which(tool):
            return tool + " is missing"
    if not os.path.exists("/dev/loop-control") and not os.path.exists("/dev/loop0"):
        return "no loop devices"
    return None


class PowerCut(unittest.TestCase):
    def setUp(self):
        reason = _loop_unavailable()
        if reason:
            print("power-cut test skipped: loop-mounted ext4 images are unavailable here (%s)" % reason)
            self.skipTest(reason)
        self.work = tempfile.mkdtemp(prefix="quill-powercut-")
        self.addCleanup(shutil.rmtree, self.work, True)
        try:
            self.disk = LoopImage(self.work, "disk")
            self.disk.attach()
        except OSError as e:
            print("power-cut test skipped: loop-mounted ext4 images are unavailable here (%s)" % e)
            self.skipTest(str(e))
        self.addCleanup(self.disk.detach)

    def serve(self, mount):
        srv = QuillServer(local=[ALICE], home=os.path.join(mount, "home"), wait_for=("imap",))
        srv.start()
        self.addCleanup(srv.cleanup)
        self.addCleanup(srv.stop)
        return srv

    def append(self, imap):
        typ, data = imap.append("INBOX", None, None, MESSAGE)
        self.assertEqual(typ, "OK", data)
        found = re.search(rb"APPENDUID (\d+) (\d+)", data[0])
        self.assertIsNotNone(found, data)
        return int(found.group(1)), int(found.group(2))

    def test_an_expunged_uid_stays_used_after_a_power_cut(self):
        os.mkdir(os.path.join(self.disk.mount, "home"))
        srv = self.serve(self.disk.mount)
        imap = srv.imap_login("alice@quill.test", "apw")
        appended = [self.append(imap) for _ in range(4)]
        validity = appended[0][0]
        self.assertEqual([uid for _, uid in appended], [1, 2, 3, 4])
        self.assertEqual(imap.select("INBOX")[0], "OK")
        self.assertEqual(imap.uid("STORE", "4", "+FLAGS", r"(\Deleted)")[0], "OK")
        typ, data = imap.expunge()
        self.assertEqual((typ, data), ("OK", [b"4"]))
        # The journal commits every second: after a few, the expunge is on the disk, while a
        # counter write left in the page cache is not (writeback waits far longer).
        time.sleep(4)
        copy = LoopImage(self.work, "copy", make=False)
        shutil.copyfile(self.disk.image, copy.image)
        imap.logout()
        srv.stop()

        fsck = _run("e2fsck", "-fy", copy.image)
        self.assertLess(fsck.returncode, 4, fsck.stdout + fsck.stderr)  # 0 to 3: clean or mended
        copy.attach()
        self.addCleanup(copy.detach)
        after = self.serve(copy.mount)
        imap = after.imap_login("alice@quill.test", "apw")
        new_validity, uid = self.append(imap)
        self.assertEqual(new_validity, validity)
        self.assertEqual(uid, 5)  # 4 was seen expunged: it is never handed out again
        imap.logout()


if __name__ == "__main__":
    unittest.main(verbosity=2)
