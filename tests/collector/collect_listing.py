"""Collecting from scripted providers whose listings break the rules (quill_collect): ids that more
than one message carries, ids handed out again after a deletion (its record pruned or not), ids
recorded by earlier builds, message counts that the provider's own answers contradict, a provider
without UIDL, and ids that POP3 does not allow."""

import os
import sqlite3
import subprocess
import time
import unittest

import pop3_script
from pop3_script import CLOSE
from collect_hostile import endless
from collect_sessions import EXT, TOOL, CollectorCase, external, local, message


def retrieved_before_deleted(commands, numbers=None):
    """Every DELE n of a session (of the messages `numbers`, all when None) follows a RETR n of
    the same session: nothing deleted unread."""
    read = set()
    for c in commands:
        verb, _, arg = c.partition(" ")
        if verb == "PASS":
            read = set()
        elif verb == "RETR":
            read.add(arg)
        elif verb == "DELE" and arg not in read and (numbers is None or arg in numbers):
            return False
    return True


class ProviderListings(CollectorCase):
    def peer(self, messages, **kw):
        peer = pop3_script.ScriptedPop3(messages, **kw).start()
        self.addCleanup(peer.stop)
        return peer

    def told(self, text):
        return [l for l in self.stderr.splitlines() if text in l]

    def test_messages_that_share_an_id_are_each_collected_once(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        own = message("Alice <%s>" % EXT, subject="own")
        shared_line = "collection of %s from 127.0.0.1:%%d: more than one message carries the id same" % EXT
        # The first session ends as it should, or is cut before its QUIT commits the deletions:
        # the next one downloads the messages again, knows them by their content and only
        # deletes them.
        for quit_reply in (None, CLOSE):
            with self.subTest(quit=quit_reply):
                peer = self.peer(mails + [own],
                                 uids=["same", "same", "same", "own"],
                                 replies={"QUIT": quit_reply} if quit_reply else {})
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                self.assertEqual(self.collect(srv), 4, self.stderr)
                self.assertEqual(len(self.told(shared_line % peer.port)), 1, self.stderr)
                if quit_reply:
                    self.assertEqual(peer.deleted, [])
                    peer.replies = {}
                    self.assertEqual(self.collect(srv), 0, self.stderr)
                self.assertEqual(peer.deleted, ["same", "same", "same", "own"])
                self.assertTrue(retrieved_before_deleted(peer.commands, ("1", "2", "3")), peer.commands)
                self.assertEqual(sorted(self.contents(srv, "alice@quill.test")), sorted(mails + [own]))
                self.assertEqual(len(srv.messages(EXT, "inbox")), 4)

    def test_messages_that_share_an_id_reach_alice_once_when_killed_at_any_step(self):
        """quill_collect killed with SIGKILL at each step it passes, then run twice more."""
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        step = 0
        while True:
            step += 1
            with self.subTest(step=step):
                peer = self.peer(mails, uids=["same", "own", "same"])
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                env = dict(os.environ, XDG_CONFIG_HOME=self.config_home)
                first = subprocess.run([TOOL, srv.home, EXT, "--kill-at-step", str(step)], env=env,
                                       capture_output=True, text=True, timeout=60)
                self.assertIn(first.returncode, (0, -9), first.stderr)
                self.collect(srv)
                self.assertEqual(self.collect(srv), 0, self.stderr)
                self.assertEqual(peer.mailbox, [])
                for folder in ("inbox", "archive/inbox"):
                    self.assertEqual(sorted(self.contents(srv, "alice@quill.test", folder)), sorted(mails))
                    self.assertEqual(sorted(self.contents(srv, EXT, folder)), sorted(mails))
                self.assertEqual(self.recorded_ids(srv), [])
                left = [n for _, _, names in os.walk(srv.mail_root) for n in names
                        if n.startswith(".") and ".tmp-" not in n]
                self.assertEqual(left, [])
                if first.returncode == 0:
                    break
        self.assertGreater(step, 20)

    def test_the_message_left_of_those_that_shared_an_id_is_not_stored_again(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2)]
        peer = self.peer(mails, uids=["same", "same"], replies={"DELE 2": "-ERR not today"})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 2, self.stderr)
        self.assertEqual(peer.mailbox, [("same", mails[1])])
        # Alone in the listing now, it is known by its content.
        self.assertEqual(self.collect(srv), 0, self.stderr)
        self.assertEqual(peer.mailbox, [])
        self.assertEqual(sorted(self.contents(srv, "alice@quill.test")), sorted(mails))

    def test_an_id_handed_out_again_after_a_deletion_is_a_new_message(self):
        """A provider whose ids are message numbers: each new message is listed as "1" again
        once the one before was deleted. Also when the records stay after QUIT's +OK confirmed
        the deletion (the process died before it pruned them; here a trigger keeps them): each
        new message is downloaded and collected, none deleted unread."""
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        for records_kept in (False, True):
            with self.subTest(records_kept=records_kept):
                peer = self.peer([], uids=[])
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                if records_kept:
                    db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
                    db.execute("create trigger kept before delete on Pop3Uidl begin select raise(ignore); end")
                    db.commit()
                    db.close()
                for i, mail in enumerate(mails):
                    peer.mailbox = [("1", mail)]
                    self.assertEqual(self.collect(srv), 1, self.stderr)
                    self.assertEqual(peer.mailbox, [])
                    self.assertEqual(self.contents(srv, "alice@quill.test"), mails[:i + 1])
                self.assertTrue(retrieved_before_deleted(peer.commands), peer.commands)
                if records_kept:
                    # Each record names the id and the content: a message listed again is only
                    # deleted.
                    self.assertEqual([r.split(" ")[0] for r in self.recorded_ids(srv)], ["1", "1", "1"])
                    peer.mailbox = [("1", mails[1])]
                    self.assertEqual(self.collect(srv), 0, self.stderr)
                    self.assertEqual(peer.mailbox, [])
                    self.assertEqual(self.contents(srv, "alice@quill.test"), mails)

    def test_an_id_recorded_alone_by_an_earlier_build_is_only_deleted(self):
        """Earlier builds recorded the id without the content: a message still listed under such a
        record (a crash before its QUIT) is deleted as those builds did, not collected again."""
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2)]
        peer = self.peer(mails)
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
        db.execute("insert into Pop3Uidl(uid, ExternalAddress) values ('uid-1', ?)", (EXT,))
        db.commit()
        db.close()
        self.assertEqual(self.collect(srv), 1, self.stderr)
        self.assertEqual(peer.deleted, ["uid-1", "uid-2"])
        self.assertNotIn("RETR 1", peer.commands)
        self.assertEqual(self.contents(srv, "alice@quill.test"), mails[1:])
        self.assertEqual(self.recorded_ids(srv), [])

    def test_a_count_the_provider_contradicts_ends_the_collection(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        gone = "-ERR no such message"
        untrue = "the provider's message count cannot be true: "
        cases = [
            ({"STAT": "+OK 4294967297 12"}, untrue + "+OK 4294967297 12"),
            ({"STAT": "+OK -3 -100"}, untrue + "+OK -3 -100"),
            ({"STAT": "+OK 3 -100"}, untrue + "+OK 3 -100"),
            ({"STAT": "+OK 99999999999999999999 12"}, untrue + "+OK 99999999999999999999 12"),
            ({"STAT": "+OK 1000001 12"}, untrue + "+OK 1000001 12"),
            ({"STAT": "+OK 1000000 300"}, "the provider counts 1000000 messages, but has no message 4: " + gone),
            ({"UIDL 2": gone, "LIST 2": gone}, "the provider counts 3 messages, but has no message 2: " + gone),
        ]
        for replies, cause in cases:
            with self.subTest(replies):
                peer = self.peer(mails, replies=replies)
                srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
                started = time.monotonic()
                self.assertEqual(self.collect(srv), 0)
                self.assertLess(time.monotonic() - started, 10)
                lines = self.stderr.splitlines()
                self.assertEqual(len(lines), 1, self.stderr)
                self.assertTrue(lines[0].endswith(" collection of %s from 127.0.0.1:%d failed: %s"
                                                  % (EXT, peer.port, cause)), lines[0])
                self.assertEqual(peer.commands[-1], "QUIT")
                self.assertLess(len(peer.commands), 12)
                self.assertEqual(len(peer.mailbox), 3)
                self.assertEqual(self.contents(srv, "alice@quill.test"), [])

    def test_a_provider_without_ids_is_told_once_while_it_lasts(self):
        """Four collections in one process: without UIDL at the first two and the fourth, with it
        at the third (which cannot delete): a line at the first and at the fourth."""
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2)]
        without = lambda session, arg: None if session.server.sessions == 3 else "-ERR unknown command"
        peer = self.peer(mails, replies={"UIDL": without, "DELE": "-ERR not today"})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv, limits=["--collections", "4"]), 2, self.stderr)
        told = self.told("collection of %s from 127.0.0.1:%d: the provider gives no message ids (UIDL), so its "
                         "mail is not collected" % (EXT, peer.port))
        self.assertEqual(len(told), 2, self.stderr)
        self.assertEqual(len(self.stderr.splitlines()), 2, self.stderr)
        self.assertEqual(peer.commands.count("QUIT"), 4)
        self.assertEqual(sorted(self.contents(srv, "alice@quill.test")), sorted(mails))

    def test_an_id_that_pop3_does_not_allow_leaves_only_that_message(self):
        mails = [message("Alice <%s>" % EXT, subject="m%d" % i) for i in (1, 2, 3)]
        # (the id of message 2 as the provider sends it, how the operator's line shows it)
        cases = [
            (b"", ""),
            (b"a\0b", "a?b"),
            (b"\0", "?"),
            (b"a b", "a b"),
            (b"a\tb", "a b"),
            (b"a\x7fb", "a?b"),
            (b"caf\xc3\xa9", "caf\u00e9"),
            (b"x" * 71, "x" * 71),
            (b"x" * 1000, "x" * 100 + "..."),
        ]
        for uid, shown in cases:
            with self.subTest(uid=uid[:20]):
                peer = self.peer(mails, replies={"UIDL 2": b"+OK 2 " + uid + b"\r\n"})
                srv = self.home(local=[local("alice", "alice"), local("bob", "bob")], external=[external(peer.port)])
                self.assertEqual(self.collect(srv), 2, self.stderr)
                lines = self.stderr.splitlines()
                self.assertEqual(len(lines), 1, self.stderr)
                self.assertTrue(lines[0].endswith(
                    ' collection of %s from 127.0.0.1:%d: message 2 has an id that POP3 does not allow, "%s"; kept '
                    "at the provider" % (EXT, peer.port, shown)), lines[0])
                self.assertEqual(peer.deleted, ["uid-1", "uid-3"])
                self.assertEqual(peer.commands[-1], "QUIT")
                self.assertEqual(sorted(self.contents(srv, "alice@quill.test")), sorted([mails[0], mails[2]]))
                left = [os.path.join(d, n) for d, _, names in os.walk(srv.mail_root) for n in names
                        if n.startswith(".")]
                self.assertEqual(left, [])
        # A message given up makes the collection read the listing again on a new connection:
        # what the listing shows is told once all the same.
        peer = self.peer([b"unused\r\n"] + mails, uids=["uid-1", "uid-2", "same", "same"],
                         replies={"RETR 1": endless(), "UIDL 2": "+OK 2 "})
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv, limits=["--message-bytes", str(1024 * 1024)]), 2, self.stderr)
        self.assertEqual(peer.commands.count("PASS pass"), 2)
        self.assertEqual(len(self.told('message 2 has an id that POP3 does not allow, ""')), 1, self.stderr)
        self.assertEqual(len(self.told("more than one message carries the id same")), 1, self.stderr)
        self.assertEqual(peer.deleted, ["same", "same"])
        # The longest id that POP3 allows is collected.
        peer = self.peer(mails[:1], uids=["~" * 70])
        srv = self.home(local=[local("alice", "alice")], external=[external(peer.port)])
        self.assertEqual(self.collect(srv), 1, self.stderr)
        self.assertEqual(peer.deleted, ["~" * 70])
        self.assertEqual(self.stderr, "")


if __name__ == "__main__":
    unittest.main(verbosity=2)
