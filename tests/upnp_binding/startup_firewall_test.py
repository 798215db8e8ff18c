"""The program's start-up enters itself in the firewall once, through the library beside it:
a copy of build/quillmere runs beside the binding's test module, which records the call."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from ports import free_port
from quill_server import seed


def main():
    work = tempfile.mkdtemp(prefix="quill-upnp-")
    try:
        program = os.path.join(work, "quillmere")
        shutil.copy2(os.environ["QUILLMERE_BIN"], program)
        shutil.copy2(os.environ["QUILL_UPNP_TEST_MODULE"], os.path.join(work, "libUpnp.so"))
        home = os.path.join(work, "home")
        os.mkdir(home)
        seed(home, params={"PortSMTP": free_port(), "PortPOP3": free_port(), "PortIMAP": free_port()})
        record = os.path.join(work, "firewall.txt")
        env = dict(os.environ, QUILLMERE_HOME=home, QUILL_UPNP_TEST_RECORD=record)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        proc = subprocess.Popen([program], env=env, cwd=work, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        try:
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not os.path.exists(record) and proc.poll() is None:
                time.sleep(0.05)
            time.sleep(0.5)  # a second call, if any, would come within the start-up
        finally:
            proc.send_signal(signal.SIGTERM)
            try:
                _, err = proc.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                proc.kill()
                _, err = proc.communicate()
        calls = open(record).read().splitlines() if os.path.exists(record) else []
        expected = ["%s|Quillmere" % program]
        if calls != expected:
            print("FAIL: firewall calls %r, expected %r; stderr: %r" % (calls, expected, err))
            return 1
        print("start-up called _FirewallAddApplication once with its own path")
        return 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
