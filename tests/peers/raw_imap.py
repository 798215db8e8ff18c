"""A raw IMAP connection for tests and benchmarks that control their own writes: the socket keeps
its defaults (the Nagle algorithm on, as in mail programs), replies are read line by line, and
commands are tagged with a prefix and a running number."""

import socket


class RawImap:
    def __init__(self, port, timeout, prefix=b"a"):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.buf, self.tag, self.prefix = b"", 0, prefix
        self.line()  # the greeting

    def line(self):
        """The next line of the server, without its CR LF."""
        while b"\r\n" not in self.buf:
            data = self.sock.recv(65536)
            if not data:
                raise ConnectionError("closed by the server")
            self.buf += data
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def next_tag(self):
        self.tag += 1
        return self.prefix + b"%d" % self.tag

    def tagged(self, tag):
        """The tagged answer to `tag`; the untagged lines before it are read off."""
        while True:
            line = self.line()
            if line.startswith(tag + b" "):
                return line

    def command(self, text):
        """Sends one command line and returns its tagged answer."""
        tag = self.next_tag()
        self.sock.sendall(tag + b" " + text + b"\r\n")
        return self.tagged(tag)
