"""The order of what a power cut needs in one SMTP delivery, read from strace of quillmere: the
message file is fsync'ed before any of its copies takes its final name, and every folder that
got a copy is fsync'ed after that rename and before the client hears 250.

Needs strace (and the right to trace a child); elsewhere the test is skipped with a line."""

import os
import re
import shutil
import signal
import smtplib
import subprocess
import tempfile
import unittest

import quill_server
from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "apw", "UserName": "Alice"}
BOB = {"EmailAddress": "bob@quill.test", "LoginPassword": "bpw", "UserName": "Bob"}
FINAL = re.compile(r"/(\d+)((\+[A-Za-z])*)\.eml$")


def _strace_unavailable():
    if not shutil.which("strace"):
        return "strace is missing"
    r = subprocess.run(["strace", "-f", "-o", "/dev/null", "true"], capture_output=True, text=True)
    return None if r.returncode == 0 else "strace cannot trace here: " + r.stderr.strip()


class Events:
    """The trace as a list of (kind, path, process) in the order the calls began or ended:
    ("fsync begun", p), ("fsync", p) when it ended well, ("rename", to), ("reply", text) for a
    socket write."""

    CALL = re.compile(r"^(\d+)\s+(?:<\.\.\. (\w+) resumed>(.*)|(\w+)\((.*))$")

    def __init__(self, text):
        self.items = []
        pending = {}
        for line in text.splitlines():
            m = self.CALL.match(line)
            if not m:
                continue
            pid, resumed, rest, name, args = m.groups()
            if resumed:
                if resumed in ("fsync", "fdatasync") and rest.rstrip().endswith("= 0") and pid in pending:
                    self.items.append(("fsync", pending.pop(pid), pid))
                continue
            if name in ("fsync", "fdatasync"):
                path = re.match(r"\d+<(.*?)>", args).group(1)
                self.items.append(("fsync begun", path, pid))
                if args.endswith("<unfinished ...>"):
                    pending[pid] = path
                elif args.rstrip().endswith("= 0"):
                    self.items.append(("fsync", path, pid))
            elif name in ("rename", "renameat2") and args.rstrip().endswith("= 0"):
                paths = re.findall(r'"([^"]*)"', args)
                if len(paths) >= 2:
                    self.items.append(("rename", paths[1], pid))
            elif name in ("write", "sendto") and "socket:" in args:
                text = re.search(r'"(.*)"', args)
                if text:
                    self.items.append(("reply", text.group(1), pid))


class DeliveryFsyncOrder(unittest.TestCase):
    def setUp(self):
        why = _strace_unavailable()
        if why:
            self.skipTest(why)
        self.work = tempfile.mkdtemp(prefix="quill-fsync-order-")
        self.addCleanup(shutil.rmtree, self.work, True)
        self.trace = os.path.join(self.work, "trace.txt")
        wrapper = os.path.join(self.work, "quillmere")
        with open(wrapper, "w") as f:
            f.write("#!/bin/sh\nexec strace -f -y -s 80 -o '%s' "
                    "-e trace=fsync,fdatasync,rename,renameat2,write,sendto '%s' \"$@\"\n"
                    % (self.trace, quill_server.program_path()))
        os.chmod(wrapper, 0o755)
        seed = quill_server.seed_path()
        old = {k: os.environ.get(k) for k in ("QUILLMERE_BIN", "QUILL_SEED")}
        os.environ["QUILL_SEED"] = seed
        os.environ["QUILLMERE_BIN"] = wrapper

        def restore():
            for k, v in old.items():
                if v is None:
                    os.environ.pop(k, None)
                else:
                    os.environ[k] = v
        self.addCleanup(restore)
        self.srv = QuillServer(local=[ALICE, BOB], wait_for=("smtp",))
        self.addCleanup(self.srv.cleanup)
        self.srv.start(timeout=60)
        self.addCleanup(self.stop)

    def stop(self):
        """Ends quillmere, strace's child: strace itself would leave it running when stopped."""
        if not self.srv.running():
            return
        pid = self.srv.pid
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            for child in f.read().split():
                os.kill(int(child), signal.SIGTERM)
        self.srv.stop()

    def test_the_file_then_each_copy_s_folder_is_synced_before_the_250(self):
        with smtplib.SMTP("127.0.0.1", self.srv.smtp, timeout=30) as s:
            s.login("alice@quill.test", "apw")
            s.sendmail("alice@quill.test", ["bob@quill.test"], "Subject: order\r\n\r\nbody\r\n")
        self.stop()
        with open(self.trace) as f:
            items = Events(f.read()).items
        start = next(i for i, (kind, text, _) in enumerate(items) if kind == "reply" and text.startswith("354"))
        ack = next(i for i, (kind, text, _) in enumerate(items)
                   if i > start and kind == "reply" and text.startswith("250"))
        delivery = items[start:ack]
        renames = [(i, p) for i, (kind, p, _) in enumerate(delivery) if kind == "rename" and FINAL.search(p)]
        folders = sorted(os.path.dirname(p).lower().split("/mail/")[1] for _, p in renames)
        self.assertEqual(folders, ["alice@quill.test/archive/sents", "alice@quill.test/sents",
                                   "bob@quill.test/archive/inbox", "bob@quill.test/inbox"])

        # The message file's bytes are on disk before the first copy takes its name.
        first = renames[0][0]
        synced_files = [p for kind, p, _ in delivery[:first] if kind == "fsync" and not os.path.isdir(p)]
        self.assertTrue(any("/outbox/" in p.lower() for p in synced_files), delivery[:first])

        # Each copy's folder: an fsync that began after its rename has ended well before the 250.
        for at, path in renames:
            folder = os.path.dirname(path)
            ended = False
            for i, (kind, p, pid) in enumerate(delivery):
                if i > at and kind == "fsync begun" and p == folder:
                    ended = ended or any(k == "fsync" and q == folder and who == pid
                                         for k, q, who in delivery[i + 1:])
            self.assertTrue(ended, "no fsync of %s that began after %s ended before the 250" % (folder, path))


if __name__ == "__main__":
    unittest.main()
