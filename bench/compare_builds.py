"""Runs the POP3, IMAP and SMTP load of bench/compare.py against two builds of Quillmere at the
same time (for example main's and a change's) and prints each build's messages per second and
p99 session latency with the ratio after / before.

    /usr/bin/python3 bench/compare_builds.py --loadgen build-bench/bench/quill_loadgen \\
        --before /path/to/main/build/quillmere --after build-bench/quillmere [--duration 5]

Each build runs in a program folder of its own with the same accounts and messages (its
quill_seed must lie beside it). Every phase runs against one build and then the other, the
order flipped on each repetition. Needs tests/peers and bench on PYTHONPATH (bench/run.sh's
environment).
"""

import argparse
import os
import statistics
import tempfile

import compare


def start(binary, args, messages):
    os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
    srv, server = compare.start_quillmere(args, messages, [])
    if not srv:
        raise SystemExit("cannot start %s" % binary)
    return srv, server


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--loadgen", required=True)
    p.add_argument("--before", required=True, help="the quillmere program measured first")
    p.add_argument("--after", required=True, help="the quillmere program it is compared with")
    p.add_argument("--clients", type=int, default=16)
    p.add_argument("--users", type=int, default=16)
    p.add_argument("--messages", type=int, default=50)
    p.add_argument("--duration", type=float, default=5)
    p.add_argument("--reps", type=int, default=3)
    p.add_argument("--phases", default="pop3,imap,submit16")
    args = p.parse_args()
    args.phases = [x for x in args.phases.split(",") if x]
    args.scales, args.fresh_users = [], 0
    messages = compare.make_messages(args.messages)
    work = tempfile.mkdtemp(prefix="qbuilds-")
    args.submit_file = compare.write_submit_file(work, messages[1])
    load_average = os.getloadavg()[0]
    table = compare.phase_table(args)
    runs = {"before": {}, "after": {}}
    servers = {}
    try:
        for name in ("before", "after"):
            servers[name] = start(getattr(args, name), args, messages)
        for rep in range(args.reps):
            order = ("before", "after") if rep % 2 == 0 else ("after", "before")
            for phase in args.phases:
                for name in order:
                    r = compare.run_phase(args, servers[name][1], phase, table[phase], 1)
                    runs[name].setdefault(phase, []).append(r or {})
    finally:
        for srv, _ in servers.values():
            srv.stop()
    print()
    print("%d repetitions of %g s, %d clients, load average %.1f at the start" % (
        args.reps, args.duration, args.clients, load_average))
    print()
    print("| phase | before msgs/s | after msgs/s | ratio after/before msgs/s | before p99 ms | after p99 ms |")
    print("|---|---:|---:|---:|---:|---:|")
    for phase in args.phases:
        b, a = runs["before"].get(phase, []), runs["after"].get(phase, [])

        def med(rows, key):
            values = [r.get(key, 0) for r in rows if r]
            return statistics.median(values) if values else float("nan")
        print("| %s | %.0f | %.0f | %.2f | %.1f | %.1f |" % (
            phase, med(b, "msgs_per_s"), med(a, "msgs_per_s"),
            med(a, "msgs_per_s") / med(b, "msgs_per_s") if med(b, "msgs_per_s") else float("nan"),
            med(b, "p99_ms"), med(a, "p99_ms")))


if __name__ == "__main__":
    main()
