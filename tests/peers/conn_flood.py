"""A flood of connections that hold a server's connection slots without logging in, for the
tests and benchmarks of a full connection pool. Each connection comes from one source address
(127.0.0.2 and the rest of 127.0.0.0/8 are loopback too) and is opened again at once when the
server shuts it down. Silent ones send nothing; talking ones send one line after the greeting
(CAPA, a NOOP or EHLO, by the port's protocol) and then nothing."""

import errno
import selectors
import socket
import threading

LINES = {"pop3": b"CAPA\r\n", "imap": b"a NOOP\r\n", "smtp": b"EHLO x\r\n"}


class ConnectionFlood:
    def __init__(self, ports, count, source="127.0.0.2", talking=False):
        """ports: (protocol, port) pairs, taken in turn; count: the connections kept open."""
        self.ports = list(ports)
        self.count = count
        self.source = source
        self.talking = talking
        self.greeted = 0  # connections that got their greeting
        self.shut = 0  # greeted connections that the server ended
        self._lock = threading.Lock()
        self._done = threading.Event()
        self._thread = None

    def start(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._done.set()
        if self._thread:
            self._thread.join()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def _open(self, selector, i):
        protocol, port = self.ports[i % len(self.ports)]
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        try:
            s.bind((self.source, 0))
            result = s.connect_ex(("127.0.0.1", port))
        except OSError:
            s.close()
            return False
        if result not in (0, errno.EINPROGRESS):
            s.close()
            return False
        # [slot, protocol, greeted]
        selector.register(s, selectors.EVENT_READ, [i, protocol, False])
        return True

    def _run(self):
        with selectors.DefaultSelector() as selector:
            pending = list(range(self.count))
            while not self._done.is_set():
                # Reopens what the server ended (a connect that fails now is tried again later).
                pending = [i for i in pending if not self._open(selector, i)]
                for key, _ in selector.select(0.05):
                    s, state = key.fileobj, key.data
                    try:
                        data = s.recv(4096)
                    except BlockingIOError:
                        continue
                    except OSError:
                        data = b""
                    if data:
                        if not state[2]:
                            state[2] = True
                            with self._lock:
                                self.greeted += 1
                            if self.talking:
                                try:
                                    s.send(LINES[state[1]])
                                except OSError:
                                    pass
                        continue
                    selector.unregister(s)
                    s.close()
                    if state[2]:
                        with self._lock:
                            self.shut += 1
                    pending.append(state[0])
            for key in list(selector.get_map().values()):
                key.fileobj.close()
