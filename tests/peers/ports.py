"""Free TCP ports for the servers and peers that the tests start.

Tests run in parallel, and a port that the system picks for bind(0) is free only until someone
else takes it: another test's server, or the local end of any outgoing connection. The ports
handed out here lie below the system's range for local ports, so no connection takes them, and
each is held through a lock file for the life of the process that took it, so that two tests
never pick the same one.
"""

import fcntl
import os
import random
import socket
import tempfile

_FOLDER = os.path.join(tempfile.gettempdir(), "quill-test-ports")
_held = {}


def _range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            first = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        first = 32768
    high = min(first - 1, 32000)
    return max(1024, high - 11000), high


def _bindable(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("0.0.0.0", port))
        except OSError:
            return False
    return True


def free_port():
    """A TCP port that nothing listens on and no other test process will be given."""
    os.makedirs(_FOLDER, mode=0o1777, exist_ok=True)
    low, high = _range()
    for _ in range(5000):
        port = random.randint(low, high)
        if port in _held:
            continue
        fd = os.open(os.path.join(_FOLDER, str(port)), os.O_CREAT | os.O_RDWR, 0o666)
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if _bindable(port):
            _held[port] = fd
            return port
        os.close(fd)
    raise RuntimeError("no free TCP port for a test in %d-%d" % (low, high))
