"""A tiny scripted POP3 server on 127.0.0.1, for provider behaviour that Dovecot will not show.

    with pop3_script.ScriptedPop3([b"Subject: a\r\n\r\nbody\r\n"],
                                  replies={"DELE": "-ERR not today"}) as peer:
        ... collect from 127.0.0.1:peer.port as user "user", password "pass" ...
        peer.commands   # every command line received, in order
        peer.deleted    # uids whose deletion was committed at QUIT

The mailbox is a list of messages; each is sent by RETR exactly as given (so give it in wire form,
leading dots doubled, ending in CRLF), followed by ".\r\n". The standard commands USER, PASS,
STAT, LIST, UIDL, RETR, TOP, DELE, RSET, NOOP, QUIT and CAPA behave as RFC 1939 says; deletions
take effect at QUIT, and later sessions no longer see those messages.

Scripting:
  port=n                    listen on that port (default 0: the system's pick)
  greeting=None             never greet (the connection stays open and silent)
  list_sizes={n: size}      LIST announces that size for message n
  replies={key: reply}      key is a full command ("RETR 2") or a verb ("DELE"), upper case;
                            reply is a line (str, CRLF added), raw bytes, CLOSE (drop the
                            connection without a word), SILENT (answer nothing), or a
                            callable(session, arg) returning one of those or None (run the
                            standard command after all).
"""

import socket
import threading

CLOSE = object()
SILENT = object()


def dot_stuff(data):
    """Wire form of a message: every line that begins with "." gets a second dot."""
    lines = data.split(b"\n")
    return b"\n".join(b"." + l if l.startswith(b".") else l for l in lines)


class Session:
    """State of one connection, handed to reply callables."""

    def __init__(self, server, sock):
        self.server = server
        self.sock = sock
        self.user = None
        self.logged_in = False
        self.marked = set()  # messages marked for deletion in this session, by id() of their entry

    def send(self, data):
        self.sock.sendall(data.encode() + b"\r\n" if isinstance(data, str) else data)


class ScriptedPop3:
    def __init__(self, messages=(), uids=None, user="user", password="pass",
                 greeting="+OK scripted POP3 ready", list_sizes=None, replies=None, port=0):
        uids = list(uids) if uids is not None else ["uid-%d" % (i + 1) for i in range(len(messages))]
        self.mailbox = list(zip(uids, messages))
        self.user, self.password = user, password
        self.greeting = greeting
        self.list_sizes = dict(list_sizes or {})
        self.replies = dict(replies or {})
        self.commands = []
        self.deleted = []
        self.sessions = 0
        self._lock = threading.Lock()
        self._socks = []
        self._threads = []
        self._listener = None
        self.port = port

    # ---- lifecycle ---------------------------------------------------------------------------

    def start(self):
        self._listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", self.port))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        t = threading.Thread(target=self._accept_loop, name="pop3-script", daemon=True)
        t.start()
        self._threads.append(t)
        return self

    def stop(self):
        if self._listener is None:
            return
        try:
            self._listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._listener.close()
        with self._lock:
            socks = list(self._socks)
        for s in socks:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self._threads:
            t.join(5)
        self._listener = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    # ---- sessions ----------------------------------------------------------------------------

    def _accept_loop(self):
        while True:
            try:
                sock, _ = self._listener.accept()
            except OSError:
                return
            with self._lock:
                self.sessions += 1
                self._socks.append(sock)
            t = threading.Thread(target=self._serve, args=(sock,), daemon=True)
            t.start()
            self._threads.append(t)

    def _serve(self, sock):
        session = Session(self, sock)
        try:
            reader = sock.makefile("rb")
            if self.greeting is not None:
                session.send(self.greeting)
            for raw in reader:
                line = raw.rstrip(b"\r\n").decode("utf-8", "replace")
                with self._lock:
                    self.commands.append(line)
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                reply = self.replies.get((verb + " " + arg).strip(), self.replies.get(verb))
                if callable(reply):
                    reply = reply(session, arg)
                if reply is CLOSE:
                    break
                if reply is SILENT:
                    continue
                if reply is None:
                    reply = self._standard(session, verb, arg)
                session.send(reply)
                if verb == "QUIT":
                    break
        except OSError:
            pass
        finally:
            with self._lock:
                if sock in self._socks:
                    self._socks.remove(sock)
            sock.close()

    def _visible(self):
        with self._lock:
            return list(self.mailbox)

    def _message(self, session, arg):
        """(number, uid, data) of message `arg`, or None when there is no such message."""
        box = self._visible()
        try:
            n = int(arg)
        except ValueError:
            return None
        if n < 1 or n > len(box) or id(box[n - 1]) in session.marked:
            return None
        return n, box[n - 1][0], box[n - 1][1], box[n - 1]

    def _size(self, n, data):
        return self.list_sizes.get(n, len(data))

    def _standard(self, session, verb, arg):
        if verb == "CAPA":
            return b"+OK\r\nUSER\r\nUIDL\r\nTOP\r\n.\r\n"
        if verb == "QUIT":
            if session.logged_in:
                with self._lock:
                    self.deleted.extend(m[0] for m in self.mailbox if id(m) in session.marked)
                    self.mailbox = [m for m in self.mailbox if id(m) not in session.marked]
            return "+OK bye"
        if verb == "NOOP":
            return "+OK"
        if not session.logged_in:
            if verb == "USER":
                session.user = arg
                return "+OK"
            if verb == "PASS":
                if session.user == self.user and arg == self.password:
                    session.logged_in = True
                    return "+OK logged in"
                return "-ERR authentication failed"
            return "-ERR not logged in"
        box = [(i + 1, m[0], m[1]) for i, m in enumerate(self._visible()) if id(m) not in session.marked]
        if verb == "STAT":
            return "+OK %d %d" % (len(box), sum(self._size(n, d) for n, _, d in box))
        if verb in ("LIST", "UIDL"):
            def item(n, u, d):
                return "%d %s" % (n, self._size(n, d) if verb == "LIST" else u)
            if arg:
                m = self._message(session, arg)
                return "+OK " + item(*m[:3]) if m else "-ERR no such message"
            return ("+OK\r\n" + "".join(item(*m) + "\r\n" for m in box) + ".").encode() + b"\r\n"
        if verb in ("RETR", "TOP"):
            num, _, lines = arg.partition(" ")
            m = self._message(session, num)
            if not m:
                return "-ERR no such message"
            data = m[2]
            if verb == "TOP":
                head, sep, body = data.partition(b"\r\n\r\n")
                keep = b"".join(body.splitlines(keepends=True)[:int(lines or 0)])
                data = head + sep + keep if sep else data
            if data and not data.endswith(b"\r\n"):
                data += b"\r\n"
            return b"+OK %d octets\r\n" % self._size(m[0], m[2]) + data + b".\r\n"
        if verb == "DELE":
            m = self._message(session, arg)
            if not m:
                return "-ERR no such message"
            session.marked.add(id(m[3]))
            return "+OK marked"
        if verb == "RSET":
            session.marked.clear()
            return "+OK"
        return "-ERR unknown command"
