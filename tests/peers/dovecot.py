"""Dovecot as the tests' mail provider: POP3, POP3 over implicit TLS, IMAP and LMTP on 127.0.0.1.

    with dovecot.Dovecot({"alice": "secret"}) as dc:
        dc.seed("alice", b"Subject: hi\r\n\r\nbody\r\n")
        poplib.POP3("127.0.0.1", dc.pop3_port) ...
        poplib.POP3_SSL("127.0.0.1", dc.pop3s_port, context=dc.client_context())

Dovecot runs in the foreground (`dovecot -F`) with its own configuration in a temporary folder:
passwd-file users with plain passwords, one Maildir per user, fsync on every write. TLS uses a
certificate of the test CA (testca.py); pass `ca=` to share a CA with the test and `cert=` to
serve another of its certificates (e.g. "expired", "selfsigned"). Logins and LMTP recipients may
carry a domain ("alice@example.test" is alice).

As root (CI), Dovecot's own users run the login and internal processes and the mail files belong
to the "dovecot" user; otherwise everything runs as the current user. `stop()` ends the master and
every process it started, by pid, and waits for them.
"""

import os
import pwd
import grp
import shutil
import signal
import ssl
import subprocess
import tempfile
import time

import ports
import testca

DOVECOT = "/usr/sbin/dovecot"


def _parents():
    """{pid: parent pid} of every live process, from one pass over /proc."""
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    return parents


def _alive(pid):
    """True while pid exists and is not a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except OSError:
        pass


class Dovecot:
    """One Dovecot instance; see the module text. Ports are chosen free at start."""

    def __init__(self, users, ca=None, cert="server", workdir=None, extra_conf=""):
        self.users = dict(users)
        self.extra_conf = extra_conf
        self._own_dir = workdir is None
        self.dir = os.path.abspath(workdir or tempfile.mkdtemp(prefix="qdc-"))
        os.makedirs(self.dir, exist_ok=True)
        self.ca = ca or testca.make(os.path.join(self.dir, "ca"))
        self.cert_file, self.key_file = self.ca.cert(cert)
        self.log_file = os.path.join(self.dir, "dovecot.log")
        self.conf_file = os.path.join(self.dir, "dovecot.conf")
        self.passwd_file = os.path.join(self.dir, "passwd")
        self.proc = None
        self.pop3_port = self.pop3s_port = self.imap_port = self.lmtp_port = 0
        if os.geteuid() == 0:
            mail = pwd.getpwnam("dovecot")
            self.mail_uid, self.mail_gid = mail.pw_uid, mail.pw_gid
            self.internal_user, self.login_user = "dovecot", "dovenull"
            os.chmod(self.dir, 0o755)  # the login and auth processes read below it
        else:
            self.mail_uid, self.mail_gid = os.getuid(), os.getgid()
            self.internal_user = self.login_user = pwd.getpwuid(os.getuid()).pw_name
        self.internal_group = grp.getgrgid(self.mail_gid).gr_name
        for user in self.users:
            self._make_maildir(user)

    # ---- files -------------------------------------------------------------------------------

    def home(self, user):
        return os.path.join(self.dir, "home", user)

    def maildir(self, user):
        return os.path.join(self.home(user), "Maildir")

    def _own(self, path):
        if os.geteuid() == 0:
            os.chown(path, self.mail_uid, self.mail_gid)

    def _make_maildir(self, user):
        os.makedirs(os.path.join(self.dir, "home"), exist_ok=True)
        for path in (self.home(user), self.maildir(user)) + tuple(
                os.path.join(self.maildir(user), d) for d in ("new", "cur", "tmp")):
            os.makedirs(path, mode=0o700, exist_ok=True)
            self._own(path)

    def _write_passwd(self):
        tmp = self.passwd_file + ".tmp"
        with open(tmp, "w") as f:
            for user, password in self.users.items():
                f.write("%s:{PLAIN}%s:%d:%d::%s::\n"
                        % (user, password, self.mail_uid, self.mail_gid, self.home(user)))
        os.chmod(tmp, 0o644)
        os.rename(tmp, self.passwd_file)

    def add_user(self, user, password):
        """Add (or change) a user; a running Dovecot sees it at the next login."""
        self.add_users({user: password})

    def add_users(self, users):
        """Add (or change) several users ({user: password}) with one wait for Dovecot to see them."""
        for user, password in users.items():
            self.users[user] = password
            self._make_maildir(user)
        self._write_passwd()
        if self.proc is not None and self.proc.poll() is None:
            # Dovecot looks at the passwd file at most once a second: a user added in the second
            # of an earlier login would stay unknown until then.
            time.sleep(1.05 - time.time() % 1)

    _seq = 0

    def seed(self, user, data, flags=None):
        """Deliver one message (bytes, stored as given) into the user's Maildir: written in tmp/,
        then renamed into new/ (or into cur/ with Maildir flags such as "S" when flags is given).
        Returns the file's path."""
        Dovecot._seq += 1
        name = "%d.Q%dP%d.quilltest" % (time.time(), Dovecot._seq, os.getpid())
        md = self.maildir(user)
        tmp = os.path.join(md, "tmp", name)
        with open(tmp, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        self._own(tmp)
        final = (os.path.join(md, "new", name) if flags is None
                 else os.path.join(md, "cur", name + ":2," + flags))
        os.rename(tmp, final)
        return final

    def messages(self, user):
        """Contents of the messages now in the user's inbox (new/ and cur/), oldest name first."""
        md = self.maildir(user)
        # Dovecot may move or delete a file between the listing and the read (a session of the
        # collector is running): then the folder is listed again.
        while True:
            paths = [os.path.join(md, d, n) for d in ("new", "cur")
                     for n in os.listdir(os.path.join(md, d))]
            try:
                out = []
                for p in sorted(paths, key=os.path.basename):
                    with open(p, "rb") as f:
                        out.append(f.read())
                return out
            except FileNotFoundError:
                continue

    def log_text(self):
        """Dovecot's log and its standard output, for printing when a test fails."""
        text = []
        for path in (self.log_file, os.path.join(self.dir, "dovecot.out")):
            try:
                with open(path, errors="replace") as f:
                    text.append(f.read())
            except OSError:
                pass
        return "".join(text)

    def client_context(self):
        """A client TLS context that trusts the test CA and checks 127.0.0.1."""
        return ssl.create_default_context(cafile=self.ca.ca_cert)

    # ---- process -----------------------------------------------------------------------------

    def _write_conf(self):
        d = self.dir
        # Without root, Dovecot can neither chroot nor change users.
        unprivileged = "" if os.geteuid() == 0 else "".join(
            "service %s {\n  chroot =\n}\n" % s for s in ("anvil", "pop3-login", "imap-login"))
        conf = f"""\
base_dir = {d}/run
state_dir = {d}/state
log_path = {self.log_file}
protocols = pop3 imap lmtp
listen = 127.0.0.1
ssl = yes
ssl_cert = <{self.cert_file}
ssl_key = <{self.key_file}
disable_plaintext_auth = no
auth_mechanisms = plain login
auth_verbose = yes
auth_failure_delay = 0
first_valid_uid = {self.mail_uid}
first_valid_gid = {self.mail_gid}
default_internal_user = {self.internal_user}
default_login_user = {self.login_user}
default_internal_group = {self.internal_group}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%n {self.passwd_file}
}}
userdb {{
  driver = passwd-file
  args = username_format=%n {self.passwd_file}
}}
mail_location = maildir:~/Maildir
mail_fsync = always
service pop3-login {{
  inet_listener pop3 {{
    port = {self.pop3_port}
  }}
  inet_listener pop3s {{
    port = {self.pop3s_port}
    ssl = yes
  }}
}}
service imap-login {{
  inet_listener imap {{
    port = {self.imap_port}
  }}
  inet_listener imaps {{
    port = 0
  }}
}}
service lmtp {{
  inet_listener lmtp {{
    address = 127.0.0.1
    port = {self.lmtp_port}
  }}
}}
{unprivileged}{self.extra_conf}
"""
        with open(self.conf_file, "w") as f:
            f.write(conf)

    def ports(self):
        return [self.pop3_port, self.pop3s_port, self.imap_port, self.lmtp_port]

    def start(self, timeout=15):
        """Start Dovecot and wait until its listeners are bound. Raises RuntimeError with the log
        when it does not come up."""
        self._write_passwd()
        for _attempt in range(5):
            self.pop3_port, self.pop3s_port, self.imap_port, self.lmtp_port = (
                ports.free_port() for _ in range(4))
            self._write_conf()
            started_before = self.log_text().count(" starting up ")
            out = open(os.path.join(self.dir, "dovecot.out"), "ab")
            self.proc = subprocess.Popen([DOVECOT, "-F", "-c", self.conf_file],
                                         stdin=subprocess.DEVNULL, stdout=out, stderr=out)
            out.close()
            deadline = time.monotonic() + timeout
            while time.monotonic() < deadline and self.proc.poll() is None:
                # The master logs "starting up" once all its listeners are bound.
                if self.log_text().count(" starting up ") > started_before:
                    return self
                time.sleep(0.05)
            running = self.proc.poll() is None
            self.stop()
            if running or "in use" not in self.log_text():
                break  # not a port race: retrying will not help
        raise RuntimeError("Dovecot did not start:\n" + self.log_text())

    def pids(self):
        """The master's pid and those of every process below it."""
        if self.proc is None or self.proc.poll() is not None:
            return []
        children = {}
        for pid, parent in _parents().items():
            children.setdefault(parent, []).append(pid)
        found, todo = [], [self.proc.pid]
        while todo:
            pid = todo.pop()
            found.append(pid)
            todo.extend(children.get(pid, ()))
        return found

    def stop(self, grace=1.0, timeout=10):
        """End the master and every process it started, and wait for them. The master alone
        may wait several seconds for login processes of connections that just closed, so
        every process of the tree gets SIGTERM, and what still runs after `grace` seconds
        gets SIGKILL (LMTP has fsynced every message it acknowledged)."""
        if self.proc is None:
            return
        seen = set(self.pids())
        for pid in seen:
            _signal(pid, signal.SIGTERM)
        try:
            self.proc.wait(grace)
        except subprocess.TimeoutExpired:
            seen.update(self.pids())
            for pid in seen:
                _signal(pid, signal.SIGKILL)
            self.proc.wait()
        # Children end soon after the master; make sure of it before returning.
        deadline = time.monotonic() + timeout
        while any(_alive(p) for p in seen) and time.monotonic() < deadline:
            time.sleep(0.02)
        for pid in seen:
            if _alive(pid):
                _signal(pid, signal.SIGKILL)
        self.proc = None

    def cleanup(self):
        self.stop()
        if self._own_dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.cleanup()
            raise

    def __exit__(self, *exc):
        self.cleanup()


class ProviderPerClass:
    """A unittest.TestCase mixin: one Dovecot without users, started for all the tests of the
    class and reached as self.dc."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.dc = Dovecot({})
        cls.dc.start()

    @classmethod
    def tearDownClass(cls):
        cls.dc.cleanup()
        super().tearDownClass()
