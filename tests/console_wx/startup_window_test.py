"""A start-up that cannot open db.mdb, on a virtual display (run under xvfb-run) with a real window
manager (openbox). While another program holds db.mdb a small window says so and that Quillmere
waits; when the holder lets go the console opens and the small window is gone; when the wait
passes its limit, or db.mdb is damaged (random bytes, a broken header, cut short), a message box
names the file and the cause, and after it is answered the program ends with code 1 without
having served a port; SIGTERM or SIGINT while such a box waits ends the program as well. In English and in Chinese (screenshots build/startup-wait-<en|zh>.png,
build/startup-locked-<en|zh>.png, build/startup-damaged-<en|zh>.png)."""

import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

from db_lock import hold_exclusive, readable_elsewhere
from ports import listens
from polling import wait_for
import console_tray_test as desk
from console_tray_test import check, xdotool
from console_keys_test import main_window, press

BUILD = desk.BUILD
TEST_BIN = os.path.join(BUILD, "quillmere_console_test")
LOCK_LIMIT_MS = 6000  # a lock held past it ends the start
# A lock that is let go: the program's own limit, so that a slow start on a loaded machine never
# runs out of it before the test lets go.
RELEASED_LOCK_LIMIT_MS = 60000


def shoot(name):
    time.sleep(0.7)
    subprocess.run(["import", "-window", "root", os.path.join(BUILD, name)])


def ports_of(program):
    db = sqlite3.connect("file:%s?mode=ro" % os.path.join(program.home, "db.mdb"), uri=True)
    try:
        return [int(v) for (v,) in db.execute("select ParamValue from Config where ParamName like 'Port%'")]
    finally:
        db.close()


def viewable(window):
    return desk.map_state(window) == "IsViewable"


class Start:
    """The test build with the console in a program folder of its own, in one language."""

    def __init__(self, root, name, language):
        self.program = desk.Program(root, name + "-" + language, language)
        self.db = os.path.join(self.program.home, "db.mdb")
        self.ports = ports_of(self.program)
        self.proc = None

    def run(self, lock_limit_ms=LOCK_LIMIT_MS):
        self.proc = self.program.start(["--db-lock-limit-ms", str(lock_limit_ms), "--"], binary=TEST_BIN)
        return self.proc

    def windows(self):
        return [w for w in desk.top_windows(self.proc.pid) if viewable(w)]

    def message_box(self, what):
        """The message box, the program's only window."""
        box = wait_for(self.windows, timeout=20)
        if not check(box and len(box) == 1, "%s: no message box (%r): %s" % (what, box, self.program.stderr())):
            return None
        return box[0]

    def ends_unserved(self, box, what, sig=None):
        """Enter answers the message box, or the stop signal `sig` comes while it waits; then the
        program ends with 1, having served no port."""
        if sig:
            self.proc.send_signal(sig)
        else:
            press(box, "Return")
        code = desk.wait_exit(self.proc, timeout=5)
        check(code == 1, "%s: the program ended with %r: %s" % (what, code, self.program.stderr()))
        if sig:
            check("Quillmere stopping (signal %d)" % sig in self.program.stderr(), "%s: %s" % (what, self.program.stderr()))
        for port in self.ports:
            check(not listens(port), "%s: port %d was served" % (what, port))


def test_held_lock(root, language, release, sig=None):
    start = Start(root, ("held" if not release else "freed") + ("-signal" if sig else ""), language)
    holder = hold_exclusive(start.db)
    try:
        if not check(not readable_elsewhere(start.db), "the fixture's lock does not hold"):
            return
        proc = start.run(RELEASED_LOCK_LIMIT_MS if release else LOCK_LIMIT_MS)
        waiting = wait_for(start.windows, timeout=20)
        if not check(waiting and len(waiting) == 1, "no wait window: %r %s" % (waiting, start.program.stderr())):
            return
        # The line may follow the window by a moment on a loaded machine.
        check(wait_for(lambda: "is locked by another process; start-up waits" in start.program.stderr()),
              start.program.stderr())
        if not release:
            if not sig:
                shoot("startup-wait-%s.png" % language)
            # The limit passes: the wait window goes and the message box comes.
            box = wait_for(lambda: [w for w in start.windows() if w not in waiting], timeout=LOCK_LIMIT_MS / 1000 + 60)
            if not check(box, "no message box after the limit: %s" % start.program.stderr()):
                return
            check(not viewable(waiting[0]), "the wait window stayed with the message box")
            if not sig:
                shoot("startup-locked-%s.png" % language)
            check(wait_for(lambda: "stayed locked by another process" in start.program.stderr()), start.program.stderr())
            start.ends_unserved(box[0], "held lock", sig)
            return
        time.sleep(1)
        holder.close()
        holder = None
        # The wait window has the console's title too: until the window manager drops it from
        # its list, main_window may name it.
        frame = wait_for(lambda: [w for w in [main_window(proc.pid)] if w and w not in waiting], timeout=20)
        frame = frame[0] if frame else 0
        check(frame, "the console did not open after the lock went: %s" % start.program.stderr())
        check(wait_for(lambda: start.windows() == [frame]), "the wait window stayed: %r (wait window %r)" % (start.windows(), waiting))
        check(wait_for(lambda: "SMTP startup OK" in start.program.stderr()), start.program.stderr())
        check(listens(start.ports[0]), "no server after the lock went")
        proc.terminate()
        check(desk.wait_exit(proc) == 0, "the program did not end: %s" % start.program.stderr())
    finally:
        if holder:
            holder.close()
        start.program.stop()


def damage(path, how):
    with open(path, "rb") as f:
        data = f.read()
    if how == "random bytes":
        data = os.urandom(len(data))
    elif how == "broken header":
        data = b"not an SQLite file" + data[18:]
    else:  # cut short
        data = data[:len(data) // 3 + 100]
    with open(path, "wb") as f:
        f.write(data)


def test_damaged(root, language, how, sig=None):
    start = Start(root, "damaged-" + how.replace(" ", "-") + ("-signal" if sig else ""), language)
    damage(start.db, how)
    try:
        start.run()
        box = start.message_box(how)
        if not box:
            return
        if how == "broken header" and not sig:
            shoot("startup-damaged-%s.png" % language)
        err = start.program.stderr()
        check("Quillmere does not start" in err, "%s: %s" % (how, err))
        start.ends_unserved(box, how, sig)
    finally:
        start.program.stop()


def main():
    root = tempfile.mkdtemp(prefix="quill-startup-")
    helpers = desk.Helpers(root)
    try:
        if not check(helpers.start_wm(), "openbox did not start"):
            return 1
        test_held_lock(root, "en", release=True)
        for language in ("en", "zh"):
            test_held_lock(root, language, release=False)
        for how in ("random bytes", "broken header", "cut short"):
            test_damaged(root, "en", how)
        test_damaged(root, "zh", "broken header")
        # A stop signal while a box waits for its OK.
        test_held_lock(root, "en", release=False, sig=signal.SIGTERM)
        test_damaged(root, "en", "broken header", sig=signal.SIGINT)
    finally:
        helpers.stop_all()
        shutil.rmtree(root, ignore_errors=True)
    if not desk.failures:
        print("start-up window: the wait for db.mdb is shown, a failure is said before the end")
    return 1 if desk.failures else 0


if __name__ == "__main__":
    sys.exit(main())
