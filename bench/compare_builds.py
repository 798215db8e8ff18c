"""Runs the POP3, IMAP and SMTP load of bench/compare.py against two builds of Quillmere at the
same time (for example main's and a change's) and prints each build's messages per second and
p99 session latency with the ratio after / before.

    /usr/bin/python3 bench/compare_builds.py --loadgen build-bench/bench/quill_loadgen \\
        --before /path/to/main/build/quillmere --after build-bench/quillmere [--duration 5] \\
        [--phases pop3,imap,submit1,submit4,submit16,submit64,fresh16,fresh64,one16,one64] \\
        [--scales 10000] [--disk-seconds 3]

Each build runs in a program folder of its own with the same accounts and messages (its
quill_seed must lie beside it). Every phase runs against one build and then the other, the
order flipped on each repetition; with --scales, each repetition ends with bench/compare.py's
scale run (single commands timed in mailboxes of that many messages) against both. With
--disk-seconds, each repetition begins with the disk's own limit (bench/compare.py), and the
rates of the fresh and one-mailbox phases are also given over its 16-writer figure. Needs
tests/peers and bench on PYTHONPATH (bench/run.sh's environment).
"""

import argparse
import os
import statistics
import tempfile

import compare


def start(binary, args, messages, scale_messages):
    os.environ["QUILLMERE_BIN"] = os.path.abspath(binary)
    srv, server = compare.start_quillmere(args, messages, scale_messages)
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
    p.add_argument("--phases", default="pop3,imap,submit16",
                   help="phases of bench/compare.py, fresh16 and fresh64 included")
    p.add_argument("--scales", default="", help="sizes of the scale run's mailboxes, e.g. 10000")
    p.add_argument("--disk-seconds", type=float, default=0, help="seconds of each disk limit run; 0: none")
    args = p.parse_args()
    args.phases = [x for x in args.phases.split(",") if x]
    args.scales = [int(x) for x in args.scales.split(",") if x]
    fresh_phases = [ph for ph in args.phases if ph.startswith("fresh")]
    args.fresh_users = 16 * len(fresh_phases) * args.reps
    messages = compare.make_messages(args.messages)
    scale_messages = compare.make_messages(20)
    work = tempfile.mkdtemp(prefix="qbuilds-")
    args.submit_file = compare.write_submit_file(work, messages[1])
    load_average = os.getloadavg()[0]
    table = compare.phase_table(args)
    runs = {"before": {}, "after": {}}
    scale = {"before": [], "after": []}
    disk = {}
    servers = {}
    try:
        for name in ("before", "after"):
            servers[name] = start(getattr(args, name), args, messages, scale_messages)
        for rep in range(args.reps):
            order = ("before", "after") if rep % 2 == 0 else ("after", "before")
            if args.disk_seconds > 0:
                for writers in (1, 16):
                    disk.setdefault(writers, []).append(
                        compare.disk_limit(os.path.join(work, "disk"), writers, args.disk_seconds))
            for phase in args.phases:
                block = 1 + 16 * (args.reps * fresh_phases.index(phase) + rep) if phase in fresh_phases else 1
                for name in order:
                    r = compare.run_phase(args, servers[name][1], phase, table[phase], block)
                    runs[name].setdefault(phase, []).append(r or {})
            for name in order if args.scales else ():
                scale[name].append({n: compare.scale_ops(servers[name][1], n, 20) for n in args.scales})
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
    if disk:
        print()
        print("| disk's own limit: 4 KiB write, fsync, rename, folder fsync | files/s (min / median / max) |")
        print("|---|---|")
        for writers, values in sorted(disk.items()):
            print("| %d writer%s | %.0f / %.0f / %.0f |" % (writers, "s" if writers > 1 else "", min(values),
                                                           compare.med(values), max(values)))
        for line in compare.limit_lines({"before": runs["before"], "after": runs["after"]}, disk):
            print(line)
    if args.scales:
        print()
        print("| messages | operation | before ms | after ms | ratio after/before (min / median / max) |")
        print("|---:|---|---:|---:|---|")
        for n in args.scales:
            for op in scale["before"][0][n]:
                b = [r[n][op] for r in scale["before"]]
                a = [r[n][op] for r in scale["after"]]
                print("| %d | %s | %.3f | %.3f | %s |" % (n, op, statistics.median(b), statistics.median(a),
                                                          compare.spread([y / x for x, y in zip(b, a) if x])))


if __name__ == "__main__":
    main()
