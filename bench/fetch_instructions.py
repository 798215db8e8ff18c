#!/usr/bin/python3
"""Instructions a message of single IMAP commands, counted by callgrind in a running quillmere.

The server runs under `valgrind --tool=callgrind --instr-atstart=no` with one account whose
Inbox holds --messages messages (the message set of compare.py). For each command: one untimed
run, then the counters are zeroed, instrumentation is switched on for --reps runs and the count
(user-space instructions of every thread) is divided by the runs and by the messages.

    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/fetch_instructions.py \\
        --build build-bench/quillmere --messages 10000
"""

import argparse
import glob
import os
import shutil
import stat
import subprocess
import tempfile

import compare
import quill_server

USER = "count@bench.test"
COMMANDS = ("FETCH 1:* (FLAGS)", "FETCH 1:* (UID FLAGS RFC822.SIZE)", "UID FETCH 1:* (UID FLAGS RFC822.SIZE)",
            "SELECT INBOX", "NOOP")


def control(pid, *options):
    subprocess.run(["callgrind_control"] + list(options) + [str(pid)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", required=True, help="the quillmere program")
    p.add_argument("--messages", type=int, default=10000)
    p.add_argument("--reps", type=int, default=10)
    args = p.parse_args()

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
    for k in range(args.messages):
        with open(os.path.join(inbox, "%d.eml" % (k + 1)), "wb") as f:
            f.write(messages[k % len(messages)])
    try:
        srv.start(timeout=300)
        c = compare.LineClient(srv.imap)
        c.line()
        c.send("L LOGIN %s %s\r\n" % (USER, compare.PASSWORD))
        c.until(b"L ")
        c.send("S SELECT INBOX\r\n")
        c.until(b"S ")

        def run(text):
            c.send("T %s\r\n" % text)
            reply = c.until(b"T ")
            if not reply.startswith(b"T OK"):
                raise RuntimeError("%s: %r" % (text, reply))

        for text in COMMANDS:
            run(text)
            control(srv.pid, "--zero")
            control(srv.pid, "--instr=on")
            for _ in range(args.reps):
                run(text)
            control(srv.pid, "--instr=off")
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
            per_command = total / args.reps
            print("%-40s %12.0f instructions, %8.0f a message" % (text, per_command, per_command / args.messages),
                  flush=True)
        c.send("Z LOGOUT\r\n")
        c.close()
    finally:
        srv.stop(timeout=60)
        srv.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
