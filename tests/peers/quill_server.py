"""Starts build/quillmere as a process in its own temporary program folder, for end-to-end tests
and benchmarks.

    from quill_server import QuillServer

    with QuillServer(local=[{"EmailAddress": "alice@quill.test", "LoginPassword": "pw",
                             "UserName": "Alice"}]) as srv:
        poplib.POP3("127.0.0.1", srv.pop3)

The program folder is seeded before the start through the seed tool (quill_seed, beside the
program in the build folder): the three ports, which are free high ports picked here, and the
local and external accounts given, as dictionaries keyed by the database's column names
(LocalAccount: EmailAddress, LoginPassword, UserName, ExternalEmailAddress, Enabled;
ExternalAccount: EmailAddress, Enabled, LoginUsername, LoginPassword, Pop3ServerAddress,
Pop3Port, Pop3Ssl, SmtpServerAddress, SmtpPort, SmtpSsl, SmtpAuth). More accounts can be added
while it runs with seed(). start() waits until the servers named in wait_for accept connections;
stop() ends the process by its pid. When start fails, or the with-block raises, the process's
standard error and today's activity log are printed. pop3_login, smtp_login and imap_login give
a client of Python's own libraries logged in to one of the servers. raise_open_files lets the
test process hold many connections.

hooks={"login-delay-ms": 50, ...} runs the test build of the program (quillmere_test, beside it),
whose fixed time limits can be shortened from its command line: login-delay-ms, line-idle-ms,
login-idle-ms, collector-scan-ms, collector-wait-ms, db-lock-limit-ms, relay-reply-ms,
relay-dialogue-ms, relay-end-of-data-ms, session-idle-ms; pool-slots makes the connection pool
smaller. The production program has no such way.

user=65534 starts the program as that user (the tests run as root): the program folder is then
handed to that user before the start.
"""

import csv
import glob
import imaplib
import io
import os
import poplib
import resource
import shutil
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from ports import free_port

_HERE = os.path.dirname(os.path.abspath(__file__))
_REPO = os.path.dirname(os.path.dirname(_HERE))


def program_path():
    """Path of the quillmere program under test."""
    if os.environ.get("QUILLMERE_BIN"):
        return os.environ["QUILLMERE_BIN"]
    build = os.environ.get("QUILL_BUILD_DIR") or os.path.join(_REPO, "build")
    return os.path.join(build, "quillmere")


def test_program_path():
    """Path of the test build of the program, with its time-limit options (quillmere_test)."""
    return os.path.join(os.path.dirname(program_path()), "quillmere_test")


def seed_path():
    """Path of the seed tool: QUILL_SEED, else beside the program."""
    if os.environ.get("QUILL_SEED"):
        return os.environ["QUILL_SEED"]
    return os.path.join(os.path.dirname(program_path()), "quill_seed")


def _number_of(name):
    head = name.split("+")[0].split(".")[0]
    return int(head) if head.isdigit() else -1


def _fields(record):
    return ["%s=%s" % (k, v) for k, v in record.items()]


def seed(home, params=None, local=(), external=()):
    """Writes settings and accounts into the program folder `home` through the seed tool."""
    args = [seed_path(), home]
    for name, value in (params or {}).items():
        args += ["--param", "%s=%s" % (name, value)]
    for acc in external:
        args += ["--external"] + _fields(acc)
    for acc in local:
        args += ["--local"] + _fields(acc)
    res = subprocess.run(args, capture_output=True, text=True, timeout=60)
    if res.returncode != 0:
        raise RuntimeError("quill_seed failed (%d): %s%s" % (res.returncode, res.stdout, res.stderr))


def raise_open_files(count):
    """Raises this process's soft limit of open files to `count` when it is lower, but never
    beyond the hard limit: for tests and benchmarks that hold many connections at once."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard != resource.RLIM_INFINITY:
        count = min(count, hard)
    if soft != resource.RLIM_INFINITY and soft < count:
        resource.setrlimit(resource.RLIMIT_NOFILE, (count, hard))


class QuillServer:
    def __init__(self, local=(), external=(), params=None, wait_for=("pop3", "smtp"),
                 home=None, env=None, args=(), hooks=None, user=None):
        self.home = home or tempfile.mkdtemp(prefix="quill-home-")
        self._own_home = home is None
        self.smtp = free_port()
        self.pop3 = free_port()
        self.imap = free_port()
        self.params = {"PortSMTP": self.smtp, "PortPOP3": self.pop3, "PortIMAP": self.imap}
        self.params.update(params or {})
        self.wait_for = tuple(wait_for)
        self.env = dict(env or {})
        self.args = list(args)
        self.hooks = dict(hooks or {})
        self.user = user
        self.proc = None
        self._stderr_path = os.path.join(tempfile.mkdtemp(prefix="quill-stderr-"), "stderr.txt")
        seed(self.home, self.params, local, external)

    # -- paths ---------------------------------------------------------------------------------
    @property
    def mail_root(self):
        return os.path.join(self.home, "mail")

    def folder(self, address, *parts):
        """The path of an account's folder, found without regard to letter case as the server
        does (for example folder("alice@quill.test", "inbox"))."""
        path = self.mail_root
        for name in (address,) + parts:
            found = name
            if os.path.isdir(path):
                for entry in os.listdir(path):
                    if entry.lower() == name.lower():
                        found = entry
                        break
            path = os.path.join(path, found)
        return path

    def messages(self, address, *parts):
        """The .eml file names in one folder of an account, sorted by number."""
        d = self.folder(address, *parts)
        if not os.path.isdir(d):
            return []
        names = [n for n in os.listdir(d) if n.endswith(".eml")]
        return sorted(names, key=_number_of)

    # -- clients -------------------------------------------------------------------------------
    def pop3_login(self, address, password, timeout=10):
        """A poplib client that has logged in with USER and PASS."""
        client = poplib.POP3("127.0.0.1", self.pop3, timeout=timeout)
        client.user(address)
        client.pass_(password)
        return client

    def smtp_login(self, address, password, timeout=10):
        """An smtplib client that has logged in (AUTH LOGIN after EHLO); also a context manager."""
        client = smtplib.SMTP("127.0.0.1", self.smtp, timeout=timeout)
        client.login(address, password)
        return client

    def imap_login(self, address, password, timeout=10):
        """An imaplib client that has logged in."""
        client = imaplib.IMAP4("127.0.0.1", self.imap, timeout=timeout)
        client.login(address, password)
        return client

    # -- process -------------------------------------------------------------------------------
    def seed(self, local=(), external=(), params=None):
        seed(self.home, params, local, external)

    def start(self, timeout=15):
        env = dict(os.environ)
        env.update({"QUILLMERE_HOME": self.home, "LANG": "C.UTF-8"})
        env.pop("LANGUAGE", None)
        env.pop("LC_ALL", None)
        env.pop("LC_MESSAGES", None)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        env.update(self.env)
        err = open(self._stderr_path, "ab")
        command = [program_path()] + self.args
        if self.hooks:
            command = [test_program_path()]
            for name, value in self.hooks.items():
                command += ["--" + name, str(value)]
            command += ["--"] + self.args
        if self.user is not None:
            for folder, _, files in os.walk(self.home):
                for path in [folder] + [os.path.join(folder, name) for name in files]:
                    os.chown(path, self.user, -1)
        self.proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                     stdout=err, stderr=err, cwd=self.home, user=self.user)
        err.close()
        deadline = time.time() + timeout
        pending = [getattr(self, name) for name in self.wait_for]
        while pending:
            if self.proc.poll() is not None:
                self.dump()
                raise RuntimeError("quillmere ended at start with code %d" % self.proc.returncode)
            if time.time() > deadline:
                self.dump()
                self.stop()
                raise RuntimeError("quillmere did not listen on %s within %ds" % (pending, timeout))
            port = pending[0]
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                    s.settimeout(2)
                    s.recv(256)  # the greeting: the port is served, not just bound
                pending.pop(0)
            except OSError:
                time.sleep(0.05)
        return self

    @property
    def pid(self):
        return self.proc.pid if self.proc else None

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, timeout=10, sig=signal.SIGTERM):
        """Sends `sig` to the process and waits for it; returns its exit code (None when it had
        to be killed after `timeout` seconds)."""
        if self.proc is None:
            return None
        proc, self.proc = self.proc, None
        if proc.poll() is None:
            os.kill(proc.pid, sig)
            try:
                proc.wait(timeout)
            except subprocess.TimeoutExpired:
                os.kill(proc.pid, signal.SIGKILL)
                proc.wait()
                self.dump()
                return None
        return proc.returncode

    def restart(self, timeout=15):
        self.stop()
        return self.start(timeout)

    # -- what it wrote -------------------------------------------------------------------------
    def stderr_text(self):
        try:
            with open(self._stderr_path, "rb") as f:
                return f.read().decode("utf-8", "replace")
        except OSError:
            return ""

    def log_rows(self):
        """Rows of the activity log files (all days), as (time, source, dest, cmd) tuples."""
        rows = []
        for path in sorted(glob.glob(os.path.join(self.home, "log", "*v2.csv"))):
            with open(path, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            reader = csv.reader(io.StringIO(text, newline=""))
            for i, row in enumerate(reader):
                if i == 0 or not row:
                    continue
                rows.append(tuple(row + [""] * (4 - len(row)))[:4])
        return rows

    def dump(self, out=None):
        out = out or sys.stderr
        print("---- quillmere stderr (%s) ----" % self.home, file=out)
        print(self.stderr_text(), file=out)
        print("---- activity log ----", file=out)
        for row in self.log_rows():
            print(",".join(row), file=out)
        print("----", file=out)

    def cleanup(self):
        if self.proc is not None and self.proc.poll() not in (None, 0):
            self.dump()  # it ended on its own with an error: show why
        self.stop()
        shutil.rmtree(os.path.dirname(self._stderr_path), ignore_errors=True)
        if self._own_home:
            shutil.rmtree(self.home, ignore_errors=True)

    def __enter__(self):
        if self.proc is None:
            self.start()
        return self

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.dump()
        self.cleanup()
        return False


class QuillTestCase(unittest.TestCase):
    """A test case that runs its own Quillmere for every test: the class attributes LOCAL and
    EXTERNAL (lists of account dictionaries), PARAMS and WAIT_FOR are given to QuillServer, and
    self.srv is the started server. When a test fails, the server's stderr and log are printed;
    at the end the server must stop cleanly on SIGTERM."""

    LOCAL = ()
    EXTERNAL = ()
    PARAMS = None
    WAIT_FOR = ("pop3", "smtp")
    HOOKS = None

    def setUp(self):
        self.srv = QuillServer(local=self.LOCAL, external=self.EXTERNAL, params=self.PARAMS,
                               wait_for=self.WAIT_FOR, hooks=self.HOOKS).start()

    def _failed(self):
        result = getattr(self._outcome, "result", None)
        problems = (getattr(result, "failures", []) or []) + (getattr(result, "errors", []) or [])
        return any(test is self for test, _ in problems)

    def tearDown(self):
        if self._failed():
            self.srv.dump()
        was_running = self.srv.running()
        code = self.srv.stop()
        self.srv.cleanup()
        if was_running:
            self.assertEqual(code, 0, "quillmere did not end cleanly on SIGTERM")
