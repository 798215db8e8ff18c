"""Free TCP ports for the servers and peers that the tests start.

Tests run in parallel, and a port that the system picks for bind(0) is free only until someone
else takes it: another test's server, or the local end of any outgoing connection. The ports
handed out here lie below the system's range for local ports, so no connection takes them, and
each is held through a lock file for the life of the process that took it, so that two tests
never pick the same one. The few tests that need fixed ports take turns on them through
the same lock files.
"""

import fcntl
import os
import random
import socket
import tempfile
import time

_FOLDER = os.path.join(tempfile.gettempdir(), "quill-test-ports")
_held = {}

# Ports as a database may hold them, each with the port where a cut to 16 bits would connect
# (where a test's peer listens and must see no one) or, for 65535, the port itself.
OUTSIDE_TCP_RANGE = [(0, None), (65535, 65535), (65536, None), (85536, 20000)]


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


def _lock_file(port):
    os.makedirs(_FOLDER, mode=0o1777, exist_ok=True)
    return os.open(os.path.join(_FOLDER, str(port)), os.O_CREAT | os.O_RDWR, 0o666)


def _wait_for_lock(port, deadline):
    fd = _lock_file(port)
    while True:
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return fd
        except OSError:
            if time.monotonic() > deadline:
                os.close(fd)
                raise RuntimeError("port %d stayed held by another test" % port)
            time.sleep(0.05)


def hold_outside_range_peers(timeout=120):
    """Waits until no other test process holds the fixed ports where the peers of
    OUTSIDE_TCP_RANGE listen, then holds them all (taken in one order everywhere, so that two
    tests never wait on each other); returns the function that lets them go (for addCleanup)."""
    deadline = time.monotonic() + timeout
    fds = [_wait_for_lock(port, deadline) for port in sorted(l for _, l in OUTSIDE_TCP_RANGE if l)]

    def let_go():
        for fd in fds:
            os.close(fd)
    return let_go


def free_port():
    """A TCP port that nothing listens on and no other test process will be given."""
    low, high = _range()
    for _ in range(5000):
        port = random.randint(low, high)
        if port in _held:
            continue
        fd = _lock_file(port)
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


def listens(port):
    """Whether something accepts connections on 127.0.0.1:port."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False
