"""Collecting one external account (quill_collect) from Dovecot and from a scripted POP3 peer:
download, routing by display names, dots, known ids, failed sessions, refused deletions, TLS."""

import base64
import os
import resource
import shutil
import sqlite3
import subprocess
import tempfile
import time
import unittest

import dovecot
import pop3_script
import ports
from pop3_script import CLOSE
from quill_server import QuillServer, program_path

EXT = "group@provider.test"
TOOL = os.path.join(os.path.dirname(program_path()), "quill_collect")


def message(to, cc=None, subject="test", body=b"body\r\n"):
    head = "From: Sender <sender@outside.test>\r\nTo: %s\r\n" % to
    if cc:
        head += "Cc: %s\r\n" % cc
    head += "Subject: %s\r\n\r\n" % subject
    return head.encode() + body


def external(port, ssl=0, address=EXT, user="user", password="pass"):
    return {"EmailAddress": address, "LoginUsername": user, "LoginPassword": password,
            "Pop3ServerAddress": "127.0.0.1", "Pop3Port": port, "Pop3Ssl": ssl,
            "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}


def local(name, user, ext=EXT, enabled=1):
    return {"EmailAddress": "%s@quill.test" % name, "LoginPassword": "pw", "UserName": user,
            "ExternalEmailAddress": ext, "Enabled": enabled}


class CollectorCase(unittest.TestCase):
    def setUp(self):
        self.servers = []
        self.config_home = tempfile.mkdtemp(prefix="quill-xdg-")  # no client certificate

    def tearDown(self):
        for srv in self.servers:
            srv.cleanup()
        shutil.rmtree(self.config_home, ignore_errors=True)

    def home(self, local=(), external=()):
        """A program folder with these accounts (the program itself is not started)."""
        srv = QuillServer(local=local, external=external)
        self.servers.append(srv)
        return srv

    def collect(self, srv, address=EXT, idle_ms=10000, ca=None, limits=(), address_space=None):
        """One collection; `limits` are more options of quill_collect ("--message-ms", "1500");
        `address_space` limits the tool's address space to that many bytes (as ulimit -v)."""
        env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
        env.pop("SSL_CERT_FILE", None)
        env.pop("SSL_CERT_DIR", None)
        if ca:
            env["SSL_CERT_FILE"] = ca
        def limit():
            if address_space:
                resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        res = subprocess.run([TOOL, srv.home, address, "--line-idle-ms", str(idle_ms)] + list(limits), env=env,
                             capture_output=True, text=True, timeout=60, preexec_fn=limit)
        self.assertEqual(res.returncode, 0, res.stderr)
        self.stderr = res.stderr
        return int(res.stdout.strip())

    def read(self, srv, address, folder, name):
        with open(os.path.join(srv.folder(address, *folder.split("/")), name), "rb") as f:
            return f.read()

    def contents(self, srv, address, folder="inbox"):
        return [self.read(srv, address, folder, n) for n in srv.messages(address, *folder.split("/"))]

    def downloads(self, srv):
        return [r[2] for r in srv.log_rows() if r[3] == "download" and r[1] == EXT]

    def recorded_ids(self, srv, address=EXT):
        db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
        try:
            return sorted(r[0] for r in db.execute("select uid from Pop3Uidl where ExternalAddress = ?", (address,)))
        finally:
            db.close()


class DovecotTests(dovecot.ProviderPerClass, CollectorCase):
    def provider_user(self, name):
        self.dc.add_user(name, "pw-" + name)
        return name

    def test_download_routing_archive_and_deletion(self):
        user = self.provider_user("routing")
        chinese = "张伟"
        encoded = "=?GB2312?B?%s?=" % base64.b64encode(chinese.encode("gb2312")).decode()
        # Lines with leading dots (stuffed on the wire and stored stuffed), a lone dot inside the
        # body, and lines around the reader's buffer size ending in a dot.
        long_lines = b"".join(b"a" * k + b".\r\n" for k in range(1012, 1030))
        dotted = b"first\r\n.hidden\r\n..two\r\n.\r\nafter\r\n" + long_lines
        mails = [
            message("Alice <%s>" % EXT, cc='"Bob" <%s>' % EXT, subject="to-alice-bob"),
            message("%s <%s>" % (encoded, EXT), subject="to-chinese"),
            message(EXT, subject="no-names", body=dotted),
            message("Nobody <%s>" % EXT, subject="no-match"),
        ]
        for m in mails:
            self.dc.seed(user, m)
        srv = self.home(
            local=[local("alice", "alice"), local("bob", "Bob"), local("carol", "Carol"),
                   local("zw", chinese), local("dan", "Dan", enabled=0),
                   local("eve", "Alice", ext="other@provider.test")],
            external=[external(self.dc.pop3_port, user=user, password="pw-" + user),
                      external(self.dc.pop3_port, address="other@provider.test")])

        self.assertEqual(self.collect(srv), 4)

        def subjects(name):
            return sorted(m.split(b"Subject: ")[1].split(b"\r\n")[0].decode()
                          for m in self.contents(srv, name + "@quill.test"))
        everyone = ["no-match", "no-names"]
        self.assertEqual(subjects("alice"), sorted(["to-alice-bob"] + everyone))
        self.assertEqual(subjects("bob"), sorted(["to-alice-bob"] + everyone))
        self.assertEqual(subjects("carol"), everyone)
        self.assertEqual(subjects("zw"), sorted(["to-chinese"] + everyone))
        self.assertEqual(subjects("dan"), everyone)  # disabled, bound: receives like the others
        self.assertEqual(subjects("eve"), [])        # bound to another external account
        self.assertEqual(len(srv.messages("alice@quill.test", "archive", "inbox")), 3)

        # The external account keeps each download and an archive copy under another number.
        inbox = srv.messages(EXT, "inbox")
        archive = srv.messages(EXT, "archive", "inbox")
        self.assertEqual(len(inbox), 4)
        self.assertEqual(len(archive), 4)
        self.assertTrue(all(n.endswith("+S.eml") for n in archive))
        self.assertFalse(set(n.split("+")[0] for n in archive) & set(n.split(".")[0] for n in inbox))
        stored = self.contents(srv, EXT)
        self.assertEqual(sorted(stored), sorted(pop3_script.dot_stuff(m) for m in mails))
        self.assertIn(b"\r\n..hidden\r\n...two\r\n..\r\nafter\r\n", b"".join(stored))

        self.assertEqual(self.dc.messages(user), [])  # deleted at the provider
        self.assertEqual(self.recorded_ids(srv), [])  # and QUIT confirmed it: no record is needed
        self.assertEqual(len(self.downloads(srv)), 4)
        receives = [r for r in srv.log_rows() if r[3] == "receive"]
        self.assertEqual(len(receives), 2 + 1 + 5 + 5)
        self.assertEqual(self.collect(srv), 0)

    def test_tls_with_trusted_and_untrusted_certificate(self):
        user = self.provider_user("tls")
        self.dc.seed(user, message("Alice <%s>" % EXT, subject="over-tls"))
        srv = self.home(local=[local("alice", "alice")],
                        external=[external(self.dc.pop3s_port, ssl=1, user=user, password="pw-" + user)])
        # Without the test CA among the trusted roots the server's certificate is refused, and the
        # operator reads why.
        self.assertEqual(self.collect(srv), 0)
        self.assertIn("from 127.0.0.1:%d failed: cannot connect over TLS: the server's certificate was refused: "
                      "unable to get local issuer certificate (checked against 127.0.0.1)" % self.dc.pop3s_port,
                      self.stderr)
        self.assertEqual(srv.messages(EXT, "inbox"), [])
        self.assertEqual(len(self.dc.messages(user)), 1)

        self.assertEqual(self.collect(srv, ca=self.dc.ca.ca_cert), 1)
        self.assertIn(b"over-tls", self.contents(srv, "alice@quill.test")[0])
        self.assertEqual(self.dc.messages(user), [])


class ScriptedTests(CollectorCase):
    def peer(self, messages, **kw):
        peer = pop3_script.ScriptedPop3(messages, **kw).start()
        self.addCleanup(peer.stop)
        return peer

    def session_commands(self, peer, since):
        return peer.commands[since:]

    def test_failed_session_keeps_provider_copies_and_a_later_one_deletes_them(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        peer = self.peer(mails, replies={"RETR 3": CLOSE})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])

        self.assertEqual(self.collect(srv), 2)
        self.assertIn("DELE 2", peer.commands)
        self.assertNotIn("QUIT", peer.commands)
        self.assertEqual(peer.deleted, [])  # no QUIT: the provider keeps all three
        self.assertEqual(len(srv.messages("alice@quill.test", "inbox")), 2)
        self.assertEqual(sorted(os.listdir(srv.folder(EXT, "inbox"))), srv.messages(EXT, "inbox"))

        peer.replies = {}
        first = len(peer.commands)
        self.assertEqual(self.collect(srv), 1)
        # The two recorded messages are downloaded again, known by their content and not stored
        # again, and their deletion is asked for again.
        self.assertEqual(self.session_commands(peer, first),
                         ["USER user", "PASS pass", "STAT", "UIDL 1", "UIDL 2", "UIDL 3", "LIST 1", "RETR 1", "DELE 1",
                          "LIST 2", "RETR 2", "DELE 2", "LIST 3", "RETR 3", "DELE 3", "QUIT"])
        self.assertEqual(peer.deleted, ["uid-1", "uid-2", "uid-3"])
        got = self.contents(srv, "alice@quill.test")
        self.assertEqual(sorted(got), sorted(mails))

    def test_refused_deletion_is_not_delivered_again(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        peer = self.peer(mails, replies={"DELE": "-ERR not today"})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 3)
        self.assertEqual(len(peer.mailbox), 3)
        # No deletion confirmed: each record names the id and the digest of the content.
        self.assertEqual([r.split(" ")[0] for r in self.recorded_ids(srv)], ["uid-1", "uid-2", "uid-3"])

        first = len(peer.commands)
        self.assertEqual(self.collect(srv), 0)
        self.assertEqual(self.session_commands(peer, first),
                         ["USER user", "PASS pass", "STAT", "UIDL 1", "UIDL 2", "UIDL 3", "LIST 1", "RETR 1", "DELE 1",
                          "LIST 2", "RETR 2", "DELE 2", "LIST 3", "RETR 3", "DELE 3", "QUIT"])
        self.assertEqual(len(srv.messages("alice@quill.test", "inbox")), 3)

    def test_ids_belong_to_their_account_and_compare_exactly(self):
        mail = message("Alice <%s>" % EXT)
        refuse = {"DELE": "-ERR kept"}
        first = self.peer([mail], uids=["AbC123"], replies=refuse)
        second = self.peer([mail], uids=["AbC123"], replies=refuse)
        srv = self.home(local=[local("alice", "alice"), local("bob", "bob", ext="b@provider.test")],
                        external=[external(first.port), external(second.port, address="b@provider.test")])
        self.assertEqual(self.collect(srv), 1)
        self.assertEqual(self.downloads(srv), ["AbC123"])
        self.assertEqual(self.collect(srv), 0)
        # The same id at another external account is another message.
        self.assertEqual(self.collect(srv, "b@provider.test"), 1)
        # An id that differs only in letter case is another message.
        first.mailbox = [("abc123", mail)]
        self.assertEqual(self.collect(srv), 1)
        self.assertEqual(len(srv.messages("alice@quill.test", "inbox")), 2)

    def test_without_a_delivery_the_message_stays_and_its_file_waits(self):
        mail = message("Alice <%s>" % EXT)
        for case in ("no bound account", "inbox cannot be written"):
            with self.subTest(case):
                peer = self.peer([mail])
                locals_ = [local("alice", "alice")] if case != "no bound account" else []
                srv = self.home(local=locals_, external=[external(peer.port)])
                if locals_:
                    inbox = srv.folder("alice@quill.test", "inbox")
                    shutil.rmtree(inbox)
                    open(inbox, "w").close()  # a file where the folder should be
                # Stored once: the next collection (another process) downloads it again to know it
                # by its content, and uses the file it kept.
                self.assertEqual([self.collect(srv), self.collect(srv)], [1, 0])
                self.assertEqual(peer.commands.count("RETR 1"), 2)
                self.assertNotIn("DELE 1", peer.commands)
                self.assertEqual(len(peer.mailbox), 1)
                self.assertEqual(len(srv.messages(EXT, "inbox")), 1)
                self.assertEqual(len(self.downloads(srv)), 1)

    def test_list_size_larger_than_the_data(self):
        mails = [message("Alice <%s>" % EXT, subject="big"), message("Alice <%s>" % EXT, subject="next")]
        peer = self.peer(mails, list_sizes={1: 100000})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        started = time.monotonic()
        self.assertEqual(self.collect(srv, idle_ms=20000), 2)
        self.assertLess(time.monotonic() - started, 10)
        self.assertEqual(sorted(self.contents(srv, EXT)), sorted(mails))
        self.assertEqual(peer.deleted, ["uid-1", "uid-2"])

    def test_sessions_that_end_before_the_mailbox(self):
        mail = message("Alice <%s>" % EXT)
        cases = [
            ("greeting never comes", dict(greeting=None), {}, []),
            ("greeting refused", dict(greeting="-ERR busy"), {}, []),
            ("password refused", {}, dict(password="wrong"), ["USER user", "PASS wrong"]),
            ("login holding a line break", {}, dict(user="user\r\nDELE 1"), []),
            ("STAT refused", dict(replies={"STAT": "-ERR no"}), {}, ["USER user", "PASS pass", "STAT"]),
            ("UIDL reply without an id", dict(replies={"UIDL": "+OK"}), {},
             ["USER user", "PASS pass", "STAT", "UIDL 1"]),
        ]
        for name, peer_kw, account_kw, commands in cases:
            with self.subTest(name):
                peer = self.peer([mail], **peer_kw)
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port, **account_kw)])
                started = time.monotonic()
                self.assertEqual(self.collect(srv, idle_ms=500), 0)
                self.assertLess(time.monotonic() - started, 10)
                self.assertEqual(peer.commands, commands)
                self.assertEqual(srv.messages(EXT, "inbox"), [])
                self.assertEqual(len(peer.mailbox), 1)

    def test_refused_uidl_list_or_retr_skips_only_that_message(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3, 4)]
        peer = self.peer(mails, replies={"UIDL 1": "-ERR", "LIST 2": "-ERR", "RETR 3": "-ERR"})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 1)
        self.assertEqual(peer.deleted, ["uid-4"])
        self.assertEqual(self.contents(srv, "alice@quill.test"), [mails[3]])

    def test_stored_port_outside_the_tcp_range_is_refused(self):
        mail = message("Alice <%s>" % EXT)
        self.addCleanup(ports.hold_outside_range_peers())
        for port, listen in ports.OUTSIDE_TCP_RANGE:
            with self.subTest(port=port):
                try:
                    peer = self.peer([mail], port=listen or 0)
                except OSError:
                    self.skipTest("port %s is taken" % listen)
                srv = self.home(local=[local("alice", "alice")], external=[external(port)])
                if port == 65535:
                    self.assertEqual(self.collect(srv), 1)
                    continue
                self.assertEqual(self.collect(srv), 0)
                self.assertEqual(peer.sessions, 0)
                self.assertIn('collection of %s from 127.0.0.1:%d failed: Pop3Port holds "%d", which is not a port '
                              'from 1 to 65535' % (EXT, port, port), self.stderr)

    def test_stored_values_written_by_another_tool_that_cannot_be_used_are_refused(self):
        # Values that earlier readings took for the listening peer's port, for the usual port 110,
        # or sent as they are; each fails the collection with its cause, and the peer hears nothing.
        mail = message("Alice <%s>" % EXT)
        peer = self.peer([mail])
        cases = [
            ("Pop3Port", "%dabc" % peer.port, 'Pop3Port holds "%dabc", which is not a port' % peer.port),
            ("Pop3Port", peer.port + 2 ** 32, 'Pop3Port holds "%d", which is not a port' % (peer.port + 2 ** 32)),
            ("Pop3Port", 99999999999, 'Pop3Port holds "99999999999", which is not a port from 1 to 65535'),
            ("Pop3Port", None, 'Pop3Port holds "", which is not a port'),
            ("LoginUsername", "us\0er", "LoginUsername holds a NUL byte"),
        ]
        for column, value, cause in cases:
            with self.subTest(column=column, value=value):
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
                db.execute("update ExternalAccount set %s=?" % column, (value,))
                db.commit()
                db.close()
                self.assertEqual(self.collect(srv), 0)
                self.assertEqual(peer.sessions, 0)
                self.assertIn("collection of %s from 127.0.0.1:" % EXT, self.stderr)
                self.assertIn(" failed: " + cause, self.stderr)
        # The same row with a port is collected.
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
