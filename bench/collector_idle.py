#!/usr/bin/python3
"""What the collector costs an idle server: CPU time and thread wake-ups of a running quillmere
whose external accounts wait between collections.

    /usr/bin/python3 bench/collector_idle.py [--accounts 0,50] [--seconds 10]

For each account count, quillmere (QUILLMERE_BIN, else build-bench/quillmere) starts in a
temporary program folder with that many external accounts, each with one bound local account
and a provider port that nothing serves (every collection fails at once). After the first
collections (7 s) it prints the CPU seconds the process used and its voluntary context switches
per second over the measured seconds. Run it on an idle machine.
"""

import argparse
import glob
import os
import sys
import time

_REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(_REPO, "tests", "peers"))
os.environ.setdefault("QUILLMERE_BIN", os.path.join(_REPO, "build-bench", "quillmere"))

from ports import free_port  # noqa: E402
from quill_server import QuillServer  # noqa: E402


def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def wake_ups(pid):
    total = 0
    for path in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(path) as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def measure(count, seconds):
    dead = free_port()
    external = [{"EmailAddress": "ext%d@provider.test" % i, "LoginUsername": "u", "LoginPassword": "p",
                 "Pop3ServerAddress": "127.0.0.1", "Pop3Port": dead, "SmtpServerAddress": "127.0.0.1"}
                for i in range(count)]
    local = [{"EmailAddress": "user%d@bench.test" % i, "LoginPassword": "pw", "UserName": "user%d" % i,
              "ExternalEmailAddress": "ext%d@provider.test" % i} for i in range(count)]
    with QuillServer(local=local, external=external) as srv:
        time.sleep(7)
        cpu, wakes = cpu_seconds(srv.pid), wake_ups(srv.pid)
        time.sleep(seconds)
        return cpu_seconds(srv.pid) - cpu, (wake_ups(srv.pid) - wakes) / seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--accounts", default="0,50")
    parser.add_argument("--seconds", type=int, default=10)
    args = parser.parse_args()
    for count in (int(c) for c in args.accounts.split(",")):
        cpu, wakes = measure(count, args.seconds)
        print("%4d accounts: %.3f s CPU in %d s, %.0f wake-ups/s" % (count, cpu, args.seconds, wakes))


if __name__ == "__main__":
    main()
