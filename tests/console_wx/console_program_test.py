"""build/quillmere as a desktop program on a virtual display (run under xvfb-run):
a second start brings the running copy forward and ends without starting anything, "-uninstall"
closes it once the exit question is answered and removes the automatic start; without a display
the program runs headless, "close" stops it at once, and two copies started together never both
start their servers."""

import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from ports import free_port

BIN = os.environ["QUILLMERE_BIN"]
SEED = os.path.join(os.environ["QUILL_BUILD_DIR"], "quill_seed")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)


def operator_line(text, stderr):
    """Whether standard error holds `text` as an operator line: after its date and time."""
    return re.search(r"(?m)^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d " + re.escape(text) + "$", stderr) is not None


class Folder:
    """A program folder with its own runtime and configuration folders and free ports."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="quill-console-")
        self.home = os.path.join(self.root, "home")
        os.makedirs(self.home)
        self.smtp, self.pop3, self.imap = (free_port() for _ in range(3))
        subprocess.run([SEED, self.home, "--param", "PortSMTP=%d" % self.smtp, "--param", "PortPOP3=%d" % self.pop3,
                        "--param", "PortIMAP=%d" % self.imap], check=True, capture_output=True)
        self.env = dict(os.environ, QUILLMERE_HOME=self.home, XDG_RUNTIME_DIR=self.path("run"),
                        XDG_CONFIG_HOME=self.path("config"), LANG="C.UTF-8")
        for name in ("LANGUAGE", "LC_ALL", "LC_MESSAGES"):
            self.env.pop(name, None)
        os.makedirs(self.path("run"), mode=0o700)

    def path(self, name):
        return os.path.join(self.root, name)

    def headless_env(self):
        env = dict(self.env)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        return env

    def start(self, args=(), env=None, name="a"):
        err = open(self.path(name + ".err"), "wb")
        proc = subprocess.Popen([BIN] + list(args), env=env or self.env, stdin=subprocess.DEVNULL,
                                stdout=err, stderr=err, cwd=self.home)
        err.close()
        return proc

    def stderr(self, name="a"):
        with open(self.path(name + ".err"), "rb") as f:
            return f.read().decode("utf-8", "replace")

    def start_rows(self):
        rows = 0
        for log in glob.glob(os.path.join(self.home, "log", "*v2.csv")):
            with open(log, encoding="utf-8") as f:
                rows += sum(1 for line in f if '"system"' in line and line.rstrip().endswith('"start"'))
        return rows

    def wait_listening(self, timeout=15):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                with socket.create_connection(("127.0.0.1", self.pop3), timeout=1):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def close(self, *procs):
        for proc in procs:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def windows(name="^Quillmere$"):
    res = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", name], capture_output=True, text=True)
    return res.stdout.split()


def wait_windows(count, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = windows()
        if len(found) >= count:
            return found
        time.sleep(0.1)
    return windows()


def wait_exit(proc, timeout):
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def test_window_second_start_and_uninstall():
    f = Folder()
    first = f.start()
    uninstall = None
    try:
        check(f.wait_listening(), "the console copy does not listen")
        frame = wait_windows(1)
        check(len(frame) == 1, "no main window appeared: %r" % f.stderr())
        time.sleep(0.5)
        check(f.start_rows() == 3, "the window wrote %d start rows, not 3" % f.start_rows())

        second = f.start(name="b")
        code = wait_exit(second, 10)
        check(code == 0, "the second start ended with %r" % code)
        check("brought to the front" in f.stderr("b"), "the second start says: %r" % f.stderr("b"))
        check(f.start_rows() == 3, "the second start opened the data: %d start rows" % f.start_rows())
        check(first.poll() is None, "the first copy ended after the second start")
        check(len(windows()) == 1, "the window is not shown after the second start")

        autostart = os.path.join(f.path("config"), "autostart", "quillmere.desktop")
        os.makedirs(os.path.dirname(autostart))
        with open(autostart, "w") as out:
            out.write("[Desktop Entry]\nType=Application\nExec=\"%s\" -mini\n" % BIN)
        uninstall = f.start(["-uninstall"], name="u")
        found = wait_windows(2)
        check(len(found) == 2, "no exit question appeared for -uninstall")
        time.sleep(1.0)
        check(uninstall.poll() is None, "-uninstall did not wait for the answer")
        check(first.poll() is None, "the copy ended before its user answered")
        if len(found) == 2:
            question = found[-1]
            subprocess.run(["xdotool", "mousemove", "--window", question, "5", "5"], check=False)
            subprocess.run(["xdotool", "key", "--clearmodifiers", "alt+y"], check=False)
        code = wait_exit(first, 15)
        check(code == 0, "the running copy ended with %r after Yes: %s" % (code, f.stderr()))
        check("Quillmere stopped" in f.stderr(), "the copy did not stop in order: %r" % f.stderr())
        code = wait_exit(uninstall, 10)
        check(code == 0, "-uninstall ended with %r" % code)
        check(not os.path.exists(autostart), "-uninstall left the automatic start")
        socket_files = glob.glob(os.path.join(f.path("run"), "quillmere-*.sock"))
        check(not socket_files, "the ended copy left its socket: %r" % socket_files)
    finally:
        f.close(first, *(p for p in [uninstall] if p))


def test_signal_stops_the_console():
    f = Folder()
    first = f.start(["-MINI"])
    uninstall = None
    try:
        check(f.wait_listening(), "the -MINI copy does not listen")
        check(len(wait_windows(1)) == 1, "no window for -MINI (iconified where no notification area exists)")
        # SIGTERM while the exit question of an "-uninstall" is open: the question ends with the
        # program, which stops in the exit's order.
        uninstall = f.start(["-uninstall"], name="u")
        check(len(wait_windows(2)) == 2, "no exit question appeared for -uninstall")
        first.send_signal(signal.SIGTERM)
        code = wait_exit(first, 15)
        check(code == 0, "SIGTERM ended the console with %r: %s" % (code, f.stderr()))
        check(operator_line("Quillmere stopping (signal 15)", f.stderr()) and
              operator_line("Quillmere stopped", f.stderr()),
              "SIGTERM did not stop the console in order: %r" % f.stderr())
        check(wait_exit(uninstall, 10) == 0, "-uninstall did not end with the copy it closed")
    finally:
        f.close(first, *(p for p in [uninstall] if p))


def test_headless():
    f = Folder()
    env = f.headless_env()
    # Two copies started together: one serves, the other ends at once.
    a = f.start(env=env, name="a")
    b = f.start(env=env, name="b")
    try:
        check(f.wait_listening(), "no headless copy listens")
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and a.poll() is None and b.poll() is None:
            time.sleep(0.05)
        ended = [p for p in (a, b) if p.poll() is not None]
        running = [p for p in (a, b) if p.poll() is None]
        check(len(ended) == 1 and len(running) == 1, "two copies together: %d ended" % len(ended))
        time.sleep(0.5)
        check(f.start_rows() == 3, "two copies wrote %d start rows, not 3" % f.start_rows())
        serving = "a" if running and running[0] is a else "b"
        check("no display" in f.stderr(serving), "the headless copy does not say so: %r" % f.stderr(serving))
        # Without a window "close" stops it without a question.
        u = f.start(["-uninstall"], env=env, name="u")
        check(wait_exit(u, 10) == 0, "headless -uninstall did not end")
        if running:
            code = wait_exit(running[0], 10)
            check(code == 0, "the headless copy ended with %r after close" % code)
        check(operator_line("Quillmere stopping (close request)", f.stderr(serving)) and
              operator_line("Quillmere stopped", f.stderr(serving)),
              "the headless copy did not stop in order: %r" % f.stderr(serving))
    finally:
        f.close(a, b)


def main():
    test_window_second_start_and_uninstall()
    test_signal_stops_the_console()
    test_headless()
    if not failures:
        print("console program: second start, -uninstall, signals and headless runs behave")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
