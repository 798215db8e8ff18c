#!/usr/bin/python3
"""Instructions a message of single IMAP and POP3 commands, counted by callgrind in a running
quillmere.

The server runs under `valgrind --tool=callgrind --instr-atstart=no` with one account whose
Inbox holds --messages messages (the scale message set of compare.py). For each command: one
untimed run, then the counters are zeroed, instrumentation is switched on for --reps runs of the
command alone and the count (user-space instructions of every thread) is divided by the runs and
by the messages. The POP3 commands are PASS (the login, which lists the maildrop) and LIST in a
new session each run; EXPUNGE removes the first 1,000 messages, marked \\Deleted by an untimed
STORE, and the mailbox is filled up again after each run. With --keep FOLDER the callgrind files
stay there, one per command, for callgrind_annotate.

    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/command_instructions.py \\
        --build build-bench/quillmere --messages 100000 [--commands SELECT,EXPUNGE] [--keep /tmp/cg]
"""

import argparse
import glob
import os
import re
import shutil
import stat
import subprocess
import tempfile

import compare
import quill_server

USER = "count@bench.test"
IMAP_COMMANDS = ("FETCH 1:* (FLAGS)", "FETCH 1:* (UID FLAGS RFC822.SIZE)", "UID FETCH 1:* (UID FLAGS RFC822.SIZE)",
                 "SELECT INBOX", "STATUS INBOX (MESSAGES UIDNEXT UNSEEN)", "NOOP")
COMMANDS = IMAP_COMMANDS + ("POP3 PASS", "POP3 LIST", "EXPUNGE")
EXPUNGED = 1000


def control(pid, *options):
    subprocess.run(["callgrind_control"] + list(options) + [str(pid)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", required=True, help="the quillmere program")
    p.add_argument("--messages", type=int, default=10000)
    p.add_argument("--reps", type=int, default=10)
    p.add_argument("--commands", default=",".join(COMMANDS),
                   help="a comma-separated choice of: " + ", ".join(COMMANDS) + " (a prefix is enough)")
    p.add_argument("--keep", help="a folder that keeps the callgrind file of each command")
    args = p.parse_args()
    wanted = [x.strip() for x in args.commands.split(",") if x.strip()]
    chosen = [c for c in COMMANDS if any(c.startswith(w) for w in wanted)]

    work = tempfile.mkdtemp(prefix="qcount-")
    wrapper = os.path.join(work, "quillmere")
    with open(wrapper, "w") as f:
        f.write("#!/bin/sh\nexec valgrind --tool=callgrind --instr-atstart=no --callgrind-out-file=%s/cg.%%p %s \"$@\"\n"
                % (work, os.path.abspath(args.build)))
    os.chmod(wrapper, os.stat(wrapper).st_mode | stat.S_IXUSR)
    os.environ["QUILLMERE_BIN"] = wrapper
    # The seed tool lies beside the real program, not beside the wrapper.
    os.environ.setdefault("QUILL_SEED", os.path.join(os.path.dirname(os.path.abspath(args.build)), "quill_seed"))

    local = [{"EmailAddress": USER, "LoginPassword": compare.PASSWORD, "UserName": "count", "Enabled": 1}]
    srv = quill_server.QuillServer(local=local, wait_for=("imap",))
    messages = compare.make_messages(20)
    inbox = srv.folder(USER, "Inbox")
    added = [0]

    def add(count):
        for k in range(added[0], added[0] + count):
            path = os.path.join(inbox, ".count-new")
            with open(path, "wb") as f:
                f.write(messages[k % len(messages)])
            os.rename(path, os.path.join(inbox, "%d.eml" % (k + 1)))
        added[0] += count

    add(args.messages)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    try:
        srv.start(timeout=300)
        c = None

        def connect():
            """A new IMAP session with the inbox selected: a session left idle during the other
            commands may have timed out."""
            s = compare.LineClient(srv.imap)
            s.line()
            s.send("L LOGIN %s %s\r\n" % (USER, compare.PASSWORD))
            s.until(b"L ")
            s.send("S SELECT INBOX\r\n")
            s.until(b"S ")
            return s

        def imap(text):
            c.send("T %s\r\n" % text)
            reply = c.until(b"T ")
            if not reply.startswith(b"T OK"):
                raise RuntimeError("%s: %r" % (text, reply))

        def pop3(measured, list_too):
            """One POP3 session; measured(on) switches the count around PASS or LIST."""
            s = compare.LineClient(srv.pop3)
            s.line()
            s.send("USER %s\r\n" % USER)
            s.line()
            measured(not list_too)
            s.send("PASS %s\r\n" % compare.PASSWORD)
            if not s.line().startswith(b"+OK"):
                raise RuntimeError("PASS refused")
            measured(False)
            if list_too:
                measured(True)
                s.send("LIST\r\n")
                s.line()
                s.until(b".\r\n")
                measured(False)
            s.send("QUIT\r\n")
            s.line()
            s.close()

        def instrumented(on):
            control(srv.pid, "--instr=on" if on else "--instr=off")

        def run(name, measured):
            """One run of the command `name`; measured(True/False) brackets the counted part."""
            if name == "POP3 PASS":
                pop3(measured, False)
            elif name == "POP3 LIST":
                pop3(measured, True)
            elif name == "EXPUNGE":
                imap("STORE 1:%d +FLAGS.SILENT (\\Deleted)" % EXPUNGED)
                measured(True)
                imap("EXPUNGE")
                measured(False)
                add(EXPUNGED)
                imap("NOOP")
            else:
                measured(True)
                imap(name)
                measured(False)

        for name in chosen:
            if c:
                c.send("Z LOGOUT\r\n")
                c.close()
            c = connect()
            run(name, lambda on: None)
            control(srv.pid, "--zero")
            for _ in range(args.reps):
                run(name, instrumented)
            before = set(glob.glob(os.path.join(work, "cg.*")))
            control(srv.pid, "--dump")
            dumped = sorted(set(glob.glob(os.path.join(work, "cg.*"))) - before)
            total = 0
            for path in dumped:
                with open(path) as f:
                    for line in f:
                        if line.startswith("totals:"):
                            total += int(line.split()[1])
                            break
                if args.keep:
                    slug = re.sub(r"[^a-z0-9]+", "_", name.lower()).strip("_")
                    shutil.copy(path, os.path.join(args.keep, "%s.%s" % (slug, os.path.basename(path))))
            per_command = total / args.reps
            print("%-40s %12.0f instructions, %8.0f a message" % (name, per_command, per_command / args.messages),
                  flush=True)
        if c:
            c.send("Z LOGOUT\r\n")
            c.close()
    finally:
        srv.stop(timeout=60)
        srv.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
