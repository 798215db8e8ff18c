"""Peak memory of Quillmere builds for a message with a long To header: at SMTP delivery, at
FETCH ENVELOPE, and in a collection under a limit of the server's address space.

    PYTHONPATH=tests/peers:bench /usr/bin/python3 bench/long_header_memory.py \\
        --build before=OLD/quillmere --build after=build/quillmere [--addresses 1000000]

Each build's quill_seed must lie beside it. The To header holds `--addresses` addresses, one per
continuation line of 9 bytes ("\\tabc@x,\\r\\n"), so 1,000,000 addresses make 9 MB. For every build,
in a program folder of its own:

1. delivery: alice submits a small message and then the long one to herself in one SMTP
   session; for the long one, the server's peak resident memory
   (VmHWM of /proc/<pid>/status, set back to the current VmRSS through /proc/<pid>/clear_refs
   just before) less its resident memory at that moment;
2. envelope: alice fetches the small message's ENVELOPE and then the long one's over IMAP, the
   answer read whole; the same measure for the second, and the answer's size;
3. collection: a fresh server whose address space is limited to `--address-space` (1.5 GB, the
   prlimit of RLIMIT_AS, as `ulimit -v` sets it) collects from a scripted POP3 provider
   (tests/peers/pop3_script.py) a message whose To header holds `--collected-addresses`
   addresses (3,000,000: 27 MB) and then an ordinary one. Told: whether each message reached
   the bound local account within `--collect-seconds`, the provider's logins, the peak memory
   and the server's operator lines about the collection.
"""

import argparse
import os
import resource
import socket
import tempfile
import time

import pop3_script
from quill_server import QuillServer

EXT = "group@provider.test"
ALICE = {"EmailAddress": "alice@quill.test", "LoginPassword": "pw", "UserName": "alice",
         "ExternalEmailAddress": EXT}
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789"


def long_to_message(addresses, to_first="Alice <%s>" % EXT, subject="long"):
    """A message whose To header names `to_first` and then `addresses` addresses, one per
    continuation line of 9 bytes."""
    n = len(ALPHABET)
    lines = [("\t%s%s%s@x,\r\n" % (ALPHABET[i // (n * n) % n], ALPHABET[i // n % n], ALPHABET[i % n])).encode()
             for i in range(min(addresses, n ** 3))]
    body = b"".join(lines) * (addresses // len(lines)) + b"".join(lines[:addresses % len(lines)])
    head = ("From: Sender <sender@outside.test>\r\nSubject: %s\r\nTo: %s,\r\n" % (subject, to_first)).encode()
    return head + body + b"\tlast@x\r\n\r\nbody\r\n", len(body)


def status_kb(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def reset_peak(pid):
    """Sets VmHWM back to the current VmRSS; returns that VmRSS in KB."""
    with open("/proc/%d/clear_refs" % pid, "w") as f:
        f.write("5")
    return status_kb(pid, "VmRSS")


def peak_rise_mb(pid, base_kb):
    return (status_kb(pid, "VmHWM") - base_kb) / 1024.0


def start_server(program, local, external=(), address_space=None):
    os.environ["QUILLMERE_BIN"] = program
    srv = QuillServer(local=local, external=external)
    srv.start()
    if address_space:
        resource.prlimit(srv.pid, resource.RLIMIT_AS, (address_space, address_space))
    time.sleep(1)  # start-up settled
    return srv


def imap_command(sock, buf, tag, command):
    """Sends a command and reads up to its tagged reply; returns the bytes received."""
    sock.sendall(b"%s %s\r\n" % (tag, command))
    end = b"\r\n" + tag + b" "
    data = buf[0]
    while True:
        at = data.find(end) if not data.startswith(tag + b" ") else -2
        if at != -1:
            stop = data.find(b"\r\n", at + 2 if at >= 0 else 0)
            if stop >= 0:
                buf[0] = data[stop + 2:]
                return data[:stop + 2]
        chunk = sock.recv(1 << 20)
        if not chunk:
            raise OSError("connection closed")
        data += chunk


def delivery_and_envelope(program, message):
    srv = start_server(program, [ALICE])
    try:
        with srv.smtp_login(ALICE["EmailAddress"], ALICE["LoginPassword"], timeout=600) as client:
            # A first small message: what the first login and delivery cost once is not counted.
            client.sendmail(ALICE["EmailAddress"], [ALICE["EmailAddress"]], b"Subject: first\r\n\r\nhi\r\n")
            base = reset_peak(srv.pid)
            client.sendmail(ALICE["EmailAddress"], [ALICE["EmailAddress"]], message)
            delivery = peak_rise_mb(srv.pid, base)

        sock = socket.create_connection(("127.0.0.1", srv.imap), timeout=600)
        buf = [b""]
        while b"\r\n" not in buf[0]:
            buf[0] += sock.recv(4096)
        buf[0] = buf[0].split(b"\r\n", 1)[1]
        imap_command(sock, buf, b"a1", b"LOGIN alice@quill.test pw")
        imap_command(sock, buf, b"a2", b"SELECT INBOX")
        imap_command(sock, buf, b"a0", b"FETCH 1 ENVELOPE")
        base = reset_peak(srv.pid)
        answer = imap_command(sock, buf, b"a3", b"FETCH 2 ENVELOPE")
        envelope = peak_rise_mb(srv.pid, base)
        sock.close()
        if b"a3 OK" not in answer:
            raise RuntimeError("FETCH ENVELOPE failed: %r" % answer[-200:])
        return delivery, envelope, len(answer)
    finally:
        srv.stop()
        srv.cleanup()


def collection(program, args):
    big, _ = long_to_message(args.collected_addresses)
    small = b"From: Sender <sender@outside.test>\r\nTo: Alice <%s>\r\nSubject: ordinary\r\n\r\nhi\r\n" % EXT.encode()
    peer = pop3_script.ScriptedPop3([big, small]).start()
    external = {"EmailAddress": EXT, "LoginUsername": "user", "LoginPassword": "pass",
                "Pop3ServerAddress": "127.0.0.1", "Pop3Port": peer.port, "Pop3Ssl": 0,
                "SmtpServerAddress": "127.0.0.1", "SmtpPort": 25}
    srv = start_server(program, [ALICE], [external], address_space=args.address_space)
    try:
        base = reset_peak(srv.pid)
        started = time.monotonic()
        got = []
        while time.monotonic() - started < args.collect_seconds and srv.running():
            got = srv.messages(ALICE["EmailAddress"], "inbox")
            if len(got) >= 2:
                break
            time.sleep(0.5)
        seconds = time.monotonic() - started
        subjects = []
        for name in got:
            with open(os.path.join(srv.folder(ALICE["EmailAddress"], "inbox"), name), "rb") as f:
                head = f.read(200)
            subjects.append("long" if b"Subject: long" in head else "ordinary")
        rise = peak_rise_mb(srv.pid, base) if srv.running() else float("nan")
        lines = [l for l in srv.stderr_text().splitlines() if "collection" in l]
        return {"delivered": subjects, "seconds": seconds, "logins": peer.commands.count("PASS pass"),
                "deleted": list(peer.deleted), "peak_mb": rise, "running": srv.running(), "lines": lines}
    finally:
        srv.stop()
        srv.cleanup()
        peer.stop()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", action="append", required=True, help="name=path of a quillmere program")
    p.add_argument("--addresses", type=int, default=1000000)
    p.add_argument("--collected-addresses", type=int, default=3000000)
    p.add_argument("--address-space", type=int, default=1536 * 1024 * 1024)
    p.add_argument("--collect-seconds", type=float, default=60)
    args = p.parse_args()
    builds = [(name, os.path.abspath(path)) for name, path in (b.split("=", 1) for b in args.build)]
    message, header = long_to_message(args.addresses)
    header_mb = header / 1e6
    print("To header: %d addresses, %.1f MB; message %.1f MB" % (args.addresses, header_mb, len(message) / 1e6))
    print("| build | delivery peak +MB | / header | ENVELOPE peak +MB | / header | answer MB |")
    print("|---|---:|---:|---:|---:|---:|")
    for name, program in builds:
        delivery, envelope, answer = delivery_and_envelope(program, message)
        print("| %s | %.1f | %.2f | %.1f | %.2f | %.1f |" % (name, delivery, delivery * 1.048576 / header_mb, envelope,
                                                            envelope * 1.048576 / header_mb, answer / 1e6))
    print()
    print("Collection under %.2f GB of address space: %d addresses (%.1f MB) then an ordinary message"
          % (args.address_space / 2 ** 30, args.collected_addresses, args.collected_addresses * 9 / 1e6))
    for name, program in builds:
        r = collection(program, args)
        print("%s: delivered %s after %.1f s, %d logins, deleted at the provider %s, peak +%.1f MB, server %s"
              % (name, r["delivered"] or "nothing", r["seconds"], r["logins"], r["deleted"], r["peak_mb"],
                 "running" if r["running"] else "gone"))
        for line in r["lines"][:5]:
            print("    " + line)


if __name__ == "__main__":
    main()
