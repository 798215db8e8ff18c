"""An SMTP provider for the tests: aiosmtpd on 127.0.0.1, plain or implicit TLS, with AUTH LOGIN.

    with smtp_provider.SmtpProvider(user="me@example.test", password="pw") as sp:
        ... relay to 127.0.0.1:sp.port ...
        msg = sp.wait_for(1)[0]
        msg.mail_from, msg.rcpt_tos, msg.data, msg.login

Each received message is recorded as a `Received` (envelope sender, recipients, the message bytes
after the end-of-data dot and the transparency dots are removed, the AUTH login used or None).
`tls=ca` (a testca.TestCA) serves implicit TLS with its certificate (`cert=` picks another one).
`require_auth` refuses MAIL before a successful AUTH LOGIN. `data_delay` seconds pass before the
end of data is answered (a provider that scans content), `rcpt_delay` before each RCPT TO is
answered (a recipient check, a busy server). `refuse_data="554 ..."` answers the
end of data with that reply and records nothing; `refuse_rcpt={"addr": "550 ..."}` refuses those
recipients. `username_prompt` / `password_prompt` change the AUTH LOGIN challenges (plain text,
base64-encoded on the wire). `port` picks the port to listen on (0: the system's pick). Runs
only under /usr/bin/python3 (Debian's aiosmtpd).

ScriptedSmtp is a one-connection peer for replies that aiosmtpd will not give: see its text.
"""

import asyncio
import logging
import socket
import ssl
import threading
import warnings
import time
from dataclasses import dataclass, field

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

# aiosmtpd warns on every server that requires AUTH without TLS; the tests mean it.
logging.getLogger("mail.log").setLevel(logging.ERROR)
warnings.filterwarnings("ignore", message="Requiring AUTH while not requiring TLS")


@dataclass
class Received:
    mail_from: str
    rcpt_tos: list
    data: bytes
    login: str = None
    peer: tuple = field(default=None, repr=False)


class _Handler:
    def __init__(self, owner):
        self.owner = owner

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.owner.rcpt_delay:
            await asyncio.sleep(self.owner.rcpt_delay)
        reply = self.owner.refuse_rcpt.get(address)
        if reply:
            return reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        owner = self.owner
        if owner.data_delay:
            await asyncio.sleep(owner.data_delay)
        if owner.refuse_data:
            return owner.refuse_data
        login = None
        if session.authenticated and isinstance(session.auth_data, LoginPassword):
            login = session.auth_data.login.decode("utf-8", "replace")
        with owner._lock:
            owner.received.append(Received(envelope.mail_from, list(envelope.rcpt_tos),
                                           bytes(envelope.original_content), login, session.peer))
            owner._lock.notify_all()
        return "250 OK queued"


class SmtpProvider:
    """One aiosmtpd server in a thread of its own; see the module text."""

    def __init__(self, user=None, password=None, tls=None, cert="server", require_auth=False,
                 refuse_data=None, refuse_rcpt=None, username_prompt=None, password_prompt=None,
                 data_delay=0, rcpt_delay=0, port=0):
        self.user, self.password = user, password
        self.require_auth = require_auth
        self.refuse_data = refuse_data
        self.data_delay = data_delay
        self.rcpt_delay = rcpt_delay
        self.refuse_rcpt = dict(refuse_rcpt or {})
        self.received = []
        self.auth_attempts = []  # (login, password) of each AUTH, right or wrong
        self._lock = threading.Condition()
        self._ssl = None
        if tls is not None:
            self._ssl = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self._ssl.load_cert_chain(*tls.cert(cert))
        self._prompts = {}
        if username_prompt is not None:
            self._prompts["AuthLoginUsernameChallenge"] = username_prompt
        if password_prompt is not None:
            self._prompts["AuthLoginPasswordChallenge"] = password_prompt
        self._loop = None
        self._server = None
        self._thread = None
        self.port = port

    def _authenticate(self, server, session, envelope, mechanism, auth_data):
        if not isinstance(auth_data, LoginPassword):
            return AuthResult(success=False, handled=False)
        login = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        self.auth_attempts.append((login, password))
        ok = self.user is not None and login == self.user and password == self.password
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    def _make_protocol(self):
        smtp = SMTP(_Handler(self), hostname="provider.test", authenticator=self._authenticate,
                    auth_required=self.require_auth, auth_require_tls=False,
                    auth_exclude_mechanism=["PLAIN"], decode_data=False)
        for name, text in self._prompts.items():
            setattr(smtp, name, text)
        return smtp

    def start(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind(("127.0.0.1", self.port))
        self.port = sock.getsockname()[1]
        self._loop = asyncio.new_event_loop()
        ready = threading.Event()

        def run():
            asyncio.set_event_loop(self._loop)
            self._server = self._loop.run_until_complete(
                self._loop.create_server(self._make_protocol, sock=sock, ssl=self._ssl))
            ready.set()
            self._loop.run_forever()
            self._server.close()
            self._loop.run_until_complete(self._server.wait_closed())
            pending = asyncio.all_tasks(self._loop)
            for task in pending:
                task.cancel()
            self._loop.run_until_complete(asyncio.gather(*pending, return_exceptions=True))
            self._loop.close()

        self._thread = threading.Thread(target=run, name="smtp-provider", daemon=True)
        self._thread.start()
        if not ready.wait(10):
            raise RuntimeError("the SMTP provider did not start")
        return self

    def stop(self):
        if self._thread is None:
            return
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)
        self._thread = None

    def wait_for(self, count, timeout=10):
        """Wait until at least count messages arrived; returns the list of them (may be short
        when the time ran out)."""
        deadline = time.monotonic() + timeout
        with self._lock:
            while len(self.received) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    break
                self._lock.wait(left)
            return list(self.received)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class ScriptedSmtp:
    """A one-connection SMTP peer that answers from a table and records every line it got and
    whether the client closed after QUIT or without it.

    replies: [(prefix of the command, in upper case or as sent, reply)], where a reply (and the
    greeting) is bytes, or a callable that returns an iterable of byte chunks, which are sent one
    by one (a hostile peer streaming or trickling its answer; `after` makes one that waits first,
    `staggered` one whose chunks go out as separate segments with pauses between them). `cut_off`
    tells whether the client
    closed while such an answer was still going out; `chunks_sent` counts its chunks. Commands
    without a reply of their own get "250 OK". `accepted` tells whether a client came at all.
    `close_after`: the prefix of a command after whose reply the peer takes one more chunk of
    bytes and closes the connection (a provider that dies mid-message). A reply (or greeting) of
    None closes the connection instead of answering. After a reply whose first
    chunk begins with "354" the lines of the data get no reply up to the "." line, which gets
    `end_reply` (None: the connection closes there).
    """

    def __init__(self, replies=(), greeting=b"220 scripted ready\r\n", port=0, close_after=None,
                 end_reply=b"250 OK\r\n"):
        self.replies = list(replies)
        self.close_after = close_after
        self.end_reply = end_reply
        self.greeting = greeting
        self.lines = []
        self.closed_without_quit = None
        self.accepted = False
        self.cut_off = False
        self.chunks_sent = 0
        self._listener = socket.socket()
        self._listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._listener.bind(("127.0.0.1", port))
        self._listener.listen(1)
        self.port = self._listener.getsockname()[1]
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    @staticmethod
    def after(seconds, reply):
        """A reply that goes out `seconds` after the command came (a slow provider)."""
        def chunks():
            time.sleep(seconds)
            yield reply
        return chunks

    @staticmethod
    def staggered(*parts):
        """A reply in chunks, each a separate segment: a number in `parts` is a pause in seconds."""
        def chunks():
            for part in parts:
                if isinstance(part, bytes):
                    yield part
                else:
                    time.sleep(part)
        return chunks

    def _send(self, conn, reply):
        """Sends a reply; its first chunk."""
        if not callable(reply):
            conn.sendall(reply)
            return reply
        first = None
        try:
            for chunk in reply():
                conn.sendall(chunk)
                first = chunk if first is None else first
                self.chunks_sent += 1
        except OSError:
            self.cut_off = True
            raise
        return first or b""

    def _serve(self):
        try:
            conn, _ = self._listener.accept()
        except OSError:
            return
        self.accepted = True
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)  # each chunk its own segment
        with conn:
            try:
                if self.greeting is None:
                    return
                self._send(conn, self.greeting)
                data = b""
                in_data = False
                while True:
                    chunk = conn.recv(4096)
                    if not chunk:
                        self.closed_without_quit = not any(l.upper().startswith("QUIT") for l in self.lines)
                        return
                    data += chunk
                    while b"\r\n" in data:
                        line, data = data.split(b"\r\n", 1)
                        text = line.decode("utf-8", "replace")
                        self.lines.append(text)
                        if in_data:
                            in_data = text != "."
                            if not in_data:
                                if self.end_reply is None:
                                    return
                                self._send(conn, self.end_reply)
                            continue
                        reply = next((r for p, r in self.replies if text.startswith(p) or text.upper().startswith(p)),
                                     b"250 OK\r\n")
                        if reply is None:
                            return
                        in_data = self._send(conn, reply).startswith(b"354")
                        if self.close_after and text.upper().startswith(self.close_after):
                            conn.recv(4096)
                            return
            except OSError:
                return

    def join(self, timeout=10):
        self._thread.join(timeout)
        self.close()

    def close(self):
        try:
            self._listener.shutdown(socket.SHUT_RDWR)  # wakes a pending accept
        except OSError:
            pass
        try:
            self._listener.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
