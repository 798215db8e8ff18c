"""build/quillmere stops cleanly and promptly on SIGTERM and on SIGINT."""

import os
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time


def wait_started(proc, timeout=5.0):
    """Waits for the program's first line on standard error (its start-up report)."""
    sel = selectors.DefaultSelector()
    sel.register(proc.stderr, selectors.EVENT_READ)
    deadline = time.monotonic() + timeout
    text = b""
    while time.monotonic() < deadline and b"\n" not in text:
        if proc.poll() is not None:
            break
        if sel.select(timeout=0.1):
            chunk = os.read(proc.stderr.fileno(), 4096)
            if not chunk:
                break
            text += chunk
    sel.close()
    return text


def run_once(sig):
    home = tempfile.mkdtemp(prefix="quill-app-")
    env = dict(os.environ, QUILLMERE_HOME=home)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    proc = subprocess.Popen([os.environ["QUILLMERE_BIN"]], env=env, cwd=home,
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        started = wait_started(proc)
        if proc.poll() is not None:
            return "exited before the signal with %r: %r" % (proc.returncode, started)
        proc.send_signal(sig)
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            return "still running 10 s after %s" % sig.name
        if code != 0:
            return "exit code %r after %s; stderr: %r" % (code, sig.name, started + proc.stderr.read())
        return None
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        proc.stderr.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    failures = [f for f in (run_once(signal.SIGTERM), run_once(signal.SIGINT)) if f]
    for f in failures:
        print("FAIL:", f)
    if not failures:
        print("quillmere exits 0 on SIGTERM and SIGINT")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
