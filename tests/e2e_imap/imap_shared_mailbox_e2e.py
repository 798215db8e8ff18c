"""Several imaplib sessions on one mailbox of build/quillmere: each session keeps the view the
server's untagged responses give it (EXPUNGE, EXISTS, FETCH FLAGS), as a synchronising client
does, and after a NOOP or CHECK that view must be the mailbox on disk: the same count, the same
UID at every sequence number, the same flags. FETCH answers are checked against the msg-att
grammar, and the size and text of a message must never change."""

import imaplib
import os
import random
import re
import threading
import time
import unittest

from quill_server import QuillServer

ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "Alice"}
USER = ALICE["EmailAddress"]
# Three lines begin with ".": the stored form doubles them, the IMAP views never show it.
MESSAGE = (b"From: bob@x.test\r\nSubject: dots\r\n\r\n.one\r\n..two\r\n.\r\nend\r\n")
FLAG_MARKERS = {"+A": "\\Answered", "+F": "\\Flagged", "+D": "\\Deleted", "+S": "\\Seen", "+d": "\\Draft"}


def disk_flags(name):
    title = name[: -len(".eml")]
    return frozenset(flag for marker, flag in FLAG_MARKERS.items() if marker in title)


def disk_view(folder):
    """[(uid, flags)] of the mailbox folder in UID order."""
    names = [n for n in os.listdir(folder) if n.endswith(".eml") and not n.startswith(".")]
    entries = sorted((int(re.match(r"\d+", n).group()), disk_flags(n)) for n in names)
    return entries


# --- the msg-att grammar (RFC 3501 7.4.2) over a whole FETCH response with its literals ---------

class GrammarError(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data, self.pos = data, 0

    def peek(self):
        return self.data[self.pos:self.pos + 1]

    def expect(self, text):
        if not self.data.startswith(text, self.pos):
            raise GrammarError("expected %r at %d in %r" % (text, self.pos, self.data[:300]))
        self.pos += len(text)

    def atom(self):
        m = re.compile(rb"[^ ()\"{\x00-\x1f\x7f]+").match(self.data, self.pos)
        if not m:
            raise GrammarError("no atom at %d in %r" % (self.pos, self.data[:300]))
        self.pos = m.end()
        return m.group()

    def number(self):
        text = self.atom()
        if not text.isdigit():
            raise GrammarError("not a number: %r" % text)
        return int(text)

    def string(self):
        """A quoted string or a literal; returns its bytes."""
        if self.peek() == b'"':
            m = re.compile(rb'"((?:[^"\\\r\n]|\\["\\])*)"').match(self.data, self.pos)
            if not m:
                raise GrammarError("bad quoted string at %d" % self.pos)
            self.pos = m.end()
            return m.group(1)
        m = re.compile(rb"\{(\d+)\}\r\n").match(self.data, self.pos)
        if not m:
            raise GrammarError("no string at %d in %r" % (self.pos, self.data[:300]))
        size = int(m.group(1))
        start = m.end()
        if len(self.data) < start + size:
            raise GrammarError("literal shorter than announced")
        self.pos = start + size
        return self.data[start:start + size]

    def nstring(self):
        if self.data.startswith(b"NIL", self.pos):
            self.pos += 3
            return None
        return self.string()

    def value(self):
        """Any value of a parenthesised list (body structures, envelopes)."""
        c = self.peek()
        if c == b"(":
            return self.plist()
        if c in (b'"', b"{"):
            return self.string()
        return self.atom()

    def plist(self):
        self.expect(b"(")
        items = []
        while self.peek() != b")":
            if items:
                self.expect(b" ")
            items.append(self.value())
        self.expect(b")")
        return items


def parse_fetch(data):
    """The attributes of one FETCH response body "n (att val ...)"; raises GrammarError."""
    r = Reader(data)
    seq = r.number()
    r.expect(b" (")
    atts = {}
    while True:
        name = r.atom()
        if name.startswith((b"BODY[", b"BINARY[")) and b"]" not in name:
            # a section with a header field list: "BODY[HEADER.FIELDS (A B)]"
            r.expect(b" ")
            r.plist()
            name += b" (...)" + r.atom()
        r.expect(b" ")
        upper = name.upper()
        if upper in (b"UID", b"RFC822.SIZE"):
            atts[upper] = r.number()
        elif upper == b"FLAGS":
            flags = r.plist()
            if not all(isinstance(f, bytes) and re.fullmatch(rb"\\?[!#-'*-Z^-~]+", f) for f in flags):
                raise GrammarError("bad flag list %r" % flags)
            atts[upper] = frozenset(f.decode() for f in flags)
        elif upper == b"INTERNALDATE":
            if r.peek() != b'"':
                raise GrammarError("INTERNALDATE without its date")
            atts[upper] = r.string()
        elif upper in (b"ENVELOPE", b"BODYSTRUCTURE", b"BODY"):
            if r.peek() != b"(":
                raise GrammarError("%s without its list" % upper.decode())
            atts[upper] = r.plist()
            if upper == b"ENVELOPE" and len(atts[upper]) != 10:
                raise GrammarError("an envelope of %d fields" % len(atts[upper]))
        elif upper.startswith(b"BODY[") or upper in (b"RFC822", b"RFC822.HEADER", b"RFC822.TEXT"):
            atts[upper] = r.nstring()
        else:
            raise GrammarError("unknown item %r" % name)
        if r.peek() == b")":
            break
        r.expect(b" ")
    r.expect(b")")
    if r.pos != len(data):
        raise GrammarError("bytes after the response: %r" % data[r.pos:])
    return seq, atts


# --- a client that keeps its view ----------------------------------------------------------------

class ViewClient(imaplib.IMAP4):
    """imaplib with the untagged responses kept in the order they came, FETCH responses whole."""

    def __init__(self, port):
        self.events = []
        self._partial = None
        super().__init__("127.0.0.1", port, timeout=20)

    def _append_untagged(self, typ, dat):
        if typ == "FETCH":
            if isinstance(dat, tuple):
                head, literal = dat
                self._partial = (self._partial or b"") + head + b"\r\n" + literal
            else:
                whole = (self._partial or b"") + dat
                self._partial = None
                self.events.append(("FETCH", whole))
        elif typ in ("EXPUNGE", "EXISTS"):
            self.events.append((typ, dat))
        super()._append_untagged(typ, dat)

    def _get_response(self):
        resp = super()._get_response()
        if resp is None:  # a continuation request
            self.events.append(("+", b""))
        return resp


class View:
    """What one session has been told about the selected mailbox."""

    def __init__(self, client, mailbox="INBOX"):
        self.c = client
        self.uids, self.flags = [], {}
        self.sizes = {}  # UID -> (RFC822.SIZE, BODY[]) as first seen
        self.grammar_errors = []
        typ, data = client.select(mailbox)
        assert typ == "OK", data
        self.apply()
        self.learn()

    def apply(self):
        """Takes in the untagged responses received so far, in their order."""
        events, self.c.events = self.c.events, []
        self.c.untagged_responses.pop("FETCH", None)  # imaplib would hand them to the next fetch
        for i, (typ, dat) in enumerate(events):
            if typ == "+":
                # A client waiting for the request to send its literal may take nothing else.
                if i > 0 and events[i - 1][0] != "+":
                    self.grammar_errors.append("%s before a continuation request" % events[i - 1][0])
            elif typ == "EXPUNGE":
                n = int(dat)
                uid = self.uids.pop(n - 1)
                self.flags.pop(uid, None)
            elif typ == "EXISTS":
                n = int(dat)
                if n < len(self.uids):
                    raise AssertionError("EXISTS %d below the %d messages known" % (n, len(self.uids)))
                self.uids.extend([None] * (n - len(self.uids)))
            else:
                try:
                    seq, atts = parse_fetch(dat)
                except GrammarError as e:
                    self.grammar_errors.append("%s: %r" % (e, dat[:200]))
                    continue
                if not 1 <= seq <= len(self.uids):
                    raise AssertionError("FETCH for message %d of %d" % (seq, len(self.uids)))
                uid = atts.get(b"UID")
                if uid is not None:
                    if self.uids[seq - 1] not in (None, uid):
                        raise AssertionError("message %d is UID %s, the server says %d" % (seq, self.uids[seq - 1], uid))
                    self.uids[seq - 1] = uid
                uid = self.uids[seq - 1]
                if b"FLAGS" in atts and uid is not None:
                    self.flags[uid] = atts[b"FLAGS"] - {"\\Recent"}
                self.note_size(uid, atts)

    def note_size(self, uid, atts):
        if uid is None:
            return
        size, text = atts.get(b"RFC822.SIZE"), atts.get(b"BODY[]")
        seen = self.sizes.setdefault(uid, [None, None])
        for i, value in ((0, size), (1, text)):
            if value is None:
                continue
            if seen[i] is None:
                seen[i] = value
            elif seen[i] != value:
                self.grammar_errors.append("UID %d changed its %s" % (uid, ("size", "text")[i]))
        if seen[0] is not None and seen[1] is not None and seen[0] != len(seen[1]):
            self.grammar_errors.append("UID %d: RFC822.SIZE %d, BODY[] of %d" % (uid, seen[0], len(seen[1])))

    def learn(self):
        """Asks for the UIDs and flags of the messages announced without them."""
        self.apply()
        unknown = [i + 1 for i, uid in enumerate(self.uids) if uid is None or uid not in self.flags]
        if unknown:
            typ, data = self.c.fetch("%d:%d" % (unknown[0], unknown[-1]), "(UID FLAGS)")
            assert typ in ("OK", "NO"), data
            self.apply()

    def command(self, name, *args):
        typ, data = getattr(self.c, name)(*args)
        self.apply()
        return typ, data

    def store_silent(self, first, last, flag):
        """STORE first:last +FLAGS.SILENT (flag): no answer, so the client notes the flag itself."""
        typ, data = self.command("store", "%d:%d" % (first, last), "+FLAGS.SILENT", "(%s)" % flag)
        if typ == "OK":
            for uid in self.uids[first - 1:last]:
                if uid in self.flags:
                    self.flags[uid] = self.flags[uid] | {flag}
        return typ, data

    def state(self):
        return [(uid, frozenset(self.flags.get(uid, ()))) for uid in self.uids]


class SharedMailboxBase(unittest.TestCase):
    maxDiff = None

    def fresh(self):
        """A server with an inbox of four messages, files 1 to 4."""
        self.srv = QuillServer(local=[ALICE], wait_for=("imap",)).start()
        self.addCleanup(self.srv.cleanup)
        self.inbox = self.srv.folder(USER, "inbox")
        for n in (1, 2, 3, 4):
            with open(os.path.join(self.inbox, "%d.eml" % n), "wb") as f:
                f.write(b"Subject: m%d\r\n\r\nbody %d\r\n" % (n, n))
        self.bump_counter(4)

    def bump_counter(self, last):
        with open(os.path.join(self.srv.folder(USER), "config.ini"), "w") as f:
            f.write("[UserInfo]\nMaxID=%d\n" % last)

    def session(self):
        c = ViewClient(self.srv.imap)
        self.addCleanup(lambda: c.shutdown() if c.state != "LOGOUT" else None)
        self.assertEqual(c.login(USER, ALICE["LoginPassword"])[0], "OK")
        return c

    def deliver(self, number):
        with open(os.path.join(self.inbox, "%d.eml" % number), "wb") as f:
            f.write(b"Subject: delivered\r\n\r\nhello\r\n")
        self.bump_counter(number)

    def assertViewsAreTheMailbox(self, views, label=""):
        truth = disk_view(self.inbox)
        for i, v in enumerate(views):
            v.learn()
            self.assertEqual(v.state(), truth, "session %d %s" % (i, label))
            self.assertEqual(v.grammar_errors, [], "session %d %s" % (i, label))


class SharedMailboxTest(SharedMailboxBase):
    def test_interleavings_of_expunge_append_and_copy(self):
        append = lambda v: v.command("append", "INBOX", None, None, b"Subject: new\r\n\r\nnew\r\n")
        expunge_2 = lambda v: (v.command("store", "2", "+FLAGS.SILENT", "(\\Deleted)"), v.command("expunge"))
        copy_1 = lambda v: v.command("copy", "1", "INBOX")
        noop = lambda v: v.command("noop")
        check = lambda v: v.command("check")
        deliver = lambda v: self.deliver(9)
        reselect = lambda v: v.__init__(v.c)
        # (name, steps as (session index, action)); three sessions A, B, C.
        cases = [
            ("expunge then append", [(1, expunge_2), (0, append), (0, noop)]),
            ("append then expunge", [(0, append), (1, expunge_2), (0, noop)]),
            ("expunge then copy into the mailbox", [(1, expunge_2), (0, copy_1), (0, check)]),
            ("copy by another then expunge", [(1, copy_1), (1, expunge_2), (0, noop)]),
            ("third session appends between", [(1, expunge_2), (2, append), (0, append), (2, expunge_2), (0, noop)]),
            ("delivery between", [(1, expunge_2), (0, deliver), (0, append), (0, check)]),
            ("selected again between", [(1, expunge_2), (0, reselect), (2, append), (0, noop)]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                self.fresh()
                views = [View(self.session()) for _ in range(3)]
                for who, action in steps:
                    action(views[who])
                for v in views:
                    v.command("noop")
                self.assertViewsAreTheMailbox(views, name)
                # STORE by the session's own numbers lands on the right message.
                a = views[0]
                seq = len(a.uids)
                a.command("store", str(seq), "+FLAGS", "(\\Flagged)")
                self.assertIn("\\Flagged", dict(disk_view(self.inbox))[a.uids[seq - 1]])
                for v in views:
                    v.command("noop")
                self.assertViewsAreTheMailbox(views, name + ", after a STORE")

    def test_flag_changes_new_messages_seen_and_recent_are_announced(self):
        self.fresh()
        a, b = View(self.session()), View(self.session())
        # The first session to select holds the four messages as recent.
        typ, data = a.c.fetch("1", "(FLAGS)")
        self.assertEqual(data, [b"1 (FLAGS (\\Recent))"])
        typ, data = b.c.fetch("1", "(FLAGS)")
        self.assertEqual(data, [b"1 (FLAGS ())"])
        a.apply(), b.apply()

        # Another session's STORE reaches NOOP and CHECK as FETCH FLAGS.
        b.command("store", "2:3", "+FLAGS", "(\\Flagged)")
        a.c.events.clear()
        self.assertEqual(a.c.noop()[0], "OK")
        self.assertEqual(a.c.events, [("FETCH", b"2 (FLAGS (\\Flagged \\Recent))"),
                                      ("FETCH", b"3 (FLAGS (\\Flagged \\Recent))")])
        a.apply()
        b.command("store", "2", "-FLAGS", "(\\Flagged)")
        self.assertEqual(a.c.check()[0], "OK")
        self.assertEqual(a.c.events, [("FETCH", b"2 (FLAGS (\\Recent))")])
        a.apply()
        # The session's own STORE is not told again.
        a.store_silent(4, 4, "\\Answered")
        a.c.noop()
        self.assertEqual(a.c.events, [])

        # APPEND to the selected mailbox: EXISTS before the tagged OK.
        typ, data = a.c.append("INBOX", None, None, b"Subject: new\r\n\r\nnew\r\n")
        self.assertEqual(typ, "OK")
        self.assertIn(("EXISTS", b"5"), a.c.events)
        a.apply()

        # A FETCH that sets \Seen tells the new flags in its answer.
        b.command("noop")
        typ, data = b.c.fetch("1", "(BODY[TEXT])")
        self.assertEqual(data[0][0], b"1 (BODY[TEXT] {8}")
        self.assertEqual(data[1], b" FLAGS (\\Seen))")
        typ, data = b.c.fetch("1", "(FLAGS BODY[TEXT])")
        self.assertEqual(data[0][0], b"1 (FLAGS (\\Seen) BODY[TEXT] {8}")
        b.apply()
        self.assertViewsAreTheMailbox([a, b])

    def test_fetch_of_a_message_renamed_or_expunged_meanwhile(self):
        self.fresh()
        with open(os.path.join(self.inbox, "5.eml"), "wb") as f:
            f.write(MESSAGE.replace(b"\r\n.", b"\r\n.."))
        self.bump_counter(5)
        a = View(self.session())
        # Renamed behind the session's listing: every item answered from the file as it is now.
        os.rename(os.path.join(self.inbox, "5.eml"), os.path.join(self.inbox, "5+F.eml"))
        typ, data = a.c.fetch("5", "(RFC822.SIZE BODYSTRUCTURE ENVELOPE BODY.PEEK[] FLAGS)")
        self.assertEqual(typ, "OK", data)
        a.apply()
        self.assertEqual(a.sizes[5], [len(MESSAGE), MESSAGE])
        self.assertEqual(a.grammar_errors, [])
        # Expunged behind a FETCH that may not tell it: NO, and no response without its values.
        os.unlink(os.path.join(self.inbox, "5+F.eml"))
        a.c.events.clear()
        typ, data = a.c.fetch("4:5", "(UID RFC822.SIZE BODYSTRUCTURE)")
        self.assertEqual(typ, "NO", data)
        self.assertEqual([e[1][:2] for e in a.c.events], [b"4 "])
        a.apply()
        self.assertEqual(a.grammar_errors, [])
        a.command("noop")
        self.assertViewsAreTheMailbox([a])


class ConcurrentSessionsTest(SharedMailboxBase):
    """Several sessions doing random STORE, EXPUNGE, APPEND and FETCH on one mailbox."""

    SESSIONS = 5
    SECONDS = 8
    FETCHES = ["(UID FLAGS)", "(RFC822.SIZE BODYSTRUCTURE)", "(BODY.PEEK[] RFC822.SIZE)", "(BODY[])",
               "(ENVELOPE BODY FLAGS)", "FAST", "(UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])"]
    FLAGS = ["\\Seen", "\\Flagged", "\\Answered", "\\Deleted", "\\Draft"]

    def test_random_commands_leave_every_view_the_mailbox(self):
        self.fresh()
        for n in range(5, 21):
            with open(os.path.join(self.inbox, "%d.eml" % n), "wb") as f:
                f.write(MESSAGE.replace(b"\r\n.", b"\r\n.."))
        self.bump_counter(20)
        views = [View(self.session()) for _ in range(self.SESSIONS)]
        failures = []
        deadline = time.monotonic() + self.SECONDS

        def run(view, seed):
            rnd = random.Random(seed)
            try:
                while time.monotonic() < deadline:
                    count = len(view.uids)
                    pick = rnd.random()
                    if count and pick < 0.35:
                        seq = rnd.randint(1, count)
                        last, flag = min(count, seq + rnd.randint(0, 2)), rnd.choice(self.FLAGS)
                        if rnd.random() < 0.2:
                            view.store_silent(seq, last, flag)
                        else:
                            view.command("store", "%d:%d" % (seq, last), rnd.choice(["+FLAGS", "-FLAGS"]),
                                         "(%s)" % flag)
                    elif pick < 0.45:
                        view.command("expunge")
                    elif pick < 0.55 or count < 3:
                        view.command("append", "INBOX", None, None, MESSAGE)
                    elif pick < 0.6:
                        view.command("uid", "FETCH", "1:*", "(FLAGS)")
                    elif pick < 0.9:
                        seq = rnd.randint(1, count)
                        typ, data = view.command("fetch", "%d:%d" % (seq, min(count, seq + 3)),
                                                 rnd.choice(self.FETCHES))
                        if typ not in ("OK", "NO"):
                            failures.append("FETCH %s %r" % (typ, data))
                    else:
                        view.command("noop")
                    view.learn()
            except Exception as e:  # noqa: BLE001 - reported by the test
                failures.append("%s: %s" % (type(e).__name__, e))

        threads = [threading.Thread(target=run, args=(v, i)) for i, v in enumerate(views)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(failures, [])
        for v in views:
            v.command("check")
        self.assertViewsAreTheMailbox(views, "after the run")



class LargeMailboxRolesTest(SharedMailboxBase):
    """Four sessions with roles on a large mailbox: two append, one changes flags, one lists every
    flag; after the run each view must be the mailbox. QUILL_RANDOM_SEED repeats a run; the seed is in
    every failure."""

    MESSAGES = 3000
    SECONDS = 8
    APPENDS = 300  # per appending session

    def test_no_session_misses_a_message_added_while_it_lists(self):
        seed = int(os.environ.get("QUILL_RANDOM_SEED", random.randrange(1 << 30)))
        self.fresh()
        body = b"Subject: old\r\n\r\nold\r\n"
        for n in range(5, self.MESSAGES + 1):
            with open(os.path.join(self.inbox, "%d.eml" % n), "wb") as f:
                f.write(body)
        self.bump_counter(self.MESSAGES)
        views = [View(self.session()) for _ in range(4)]
        failures = []
        deadline = time.monotonic() + self.SECONDS

        def append(view, rnd):
            for _ in range(self.APPENDS):
                if time.monotonic() >= deadline:
                    return
                view.command("append", "INBOX", None, None, MESSAGE)
                if rnd.random() < 0.3:
                    view.command("noop")

        def change_flags(view, rnd):
            while time.monotonic() < deadline:
                seq = rnd.randint(1, len(view.uids))
                last = min(len(view.uids), seq + rnd.randint(0, 20))
                view.command("store", "%d:%d" % (seq, last), rnd.choice(["+FLAGS", "-FLAGS"]),
                             "(%s)" % rnd.choice(["\\Seen", "\\Flagged", "\\Answered"]))
                view.learn()

        def list_flags(view, rnd):
            while time.monotonic() < deadline:
                view.command(*rnd.choice([("uid", "FETCH", "1:*", "(FLAGS)"), ("noop",), ("check",)]))
                view.learn()

        def run(role, view, rnd):
            try:
                role(view, rnd)
            except Exception as e:  # noqa: BLE001 - reported by the test
                failures.append("%s: %s: %s" % (role.__name__, type(e).__name__, e))

        roles = [append, append, change_flags, list_flags]
        threads = [threading.Thread(target=run, args=(role, v, random.Random(seed + i)))
                   for i, (role, v) in enumerate(zip(roles, views))]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        self.assertEqual(failures, [], "seed %d" % seed)
        for v in views:
            v.command("check")
        truth = dict(disk_view(self.inbox))
        for i, v in enumerate(views):
            v.learn()
            told = dict(v.state())
            missing = sorted(set(truth) - set(told))
            extra = sorted(set(told) - set(truth))
            flags = [uid for uid in sorted(truth) if uid in told and told[uid] != truth[uid]]
            self.assertEqual((missing, extra, flags[:10], v.uids == sorted(v.uids), v.grammar_errors),
                             ([], [], [], True, []), "session %d (%s), seed %d" % (i, roles[i].__name__, seed))


class FlagTogglerTest(SharedMailboxBase):
    """COPY and SEARCH in one session while another toggles \\Seen on every message."""

    NEEDLES = 200
    ROUNDS = 3
    SEARCHES = 15

    def test_copy_and_search_while_another_session_toggles_seen(self):
        self.fresh()  # messages 1 to 4 hold no needle
        for n in range(5, 5 + self.NEEDLES):
            with open(os.path.join(self.inbox, "%d.eml" % n), "wb") as f:
                f.write(b"Subject: hay %d\r\n\r\na needle in it\r\n" % n)
        self.bump_counter(4 + self.NEEDLES)
        total = 4 + self.NEEDLES
        a, b = self.session(), self.session()
        self.assertEqual(a.create("Archive2")[0], "OK")
        archive = self.srv.folder(USER, "Archive2")
        a.select("INBOX")
        b.select("INBOX")
        stop = threading.Event()
        toggles, failures = [0], []

        def toggle():
            try:
                while not stop.is_set() and toggles[0] < 2000:
                    typ, data = b.store("1:*", "+FLAGS" if toggles[0] % 2 == 0 else "-FLAGS", "(\\Seen)")
                    if typ != "OK":
                        failures.append("STORE %s %r" % (typ, data))
                    toggles[0] += 1
            except Exception as e:  # noqa: BLE001 - reported by the test
                failures.append("%s: %s" % (type(e).__name__, e))

        toggler = threading.Thread(target=toggle)
        toggler.start()
        try:
            needles = [str(n) for n in range(5, total + 1)]
            for round in range(self.ROUNDS):
                typ, data = a.copy("1:%d" % total, "Archive2")
                self.assertEqual(typ, "OK", data)
                self.assertEqual(len([n for n in os.listdir(archive) if n.endswith(".eml")]),
                                 total * (round + 1))
            for _ in range(self.SEARCHES):
                typ, data = a.search(None, "BODY", "needle")
                self.assertEqual((typ, data[0].split()), ("OK", [n.encode() for n in needles]))
                typ, data = a.search(None, "NOT", "BODY", "needle")
                self.assertEqual((typ, data[0].split()), ("OK", [b"1", b"2", b"3", b"4"]))
        finally:
            stop.set()
            toggler.join(60)
        self.assertEqual(failures, [])
        self.assertGreater(toggles[0], 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
