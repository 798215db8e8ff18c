"""A server whose port needs a privilege that the program lacks (a port below 1024, started by a
user other than root and without the capability): its status row names the remedy, on
standard error and in the activity log, in the console's language, and the other servers serve."""

import os
import stat
import time
import unittest

from quill_server import QuillServer, program_path

REMEDY = {
    "en": ("Ports below 1024 need root, or once: sudo setcap cap_net_bind_service=+ep %s; or give the "
           "servers ports from 1024 up in Options, or with quill_seed --param PortSMTP=... PortPOP3=... "
           "PortIMAP=..."),
    "zh": ("1024 以下的端口需要 root 权限，或执行一次：sudo setcap cap_net_bind_service=+ep %s；也可以在“选项”中，"
           "或用 quill_seed --param PortSMTP=... PortPOP3=... PortIMAP=... 改用 1024 及以上的端口。"),
}
REFUSED = {"en": "IMAP startup failed: has no privilege to use port 143.",
           "zh": "IMAP 启动失败: 没有权限使用端口 143."}


def open_to_others(path):
    """True when a user who owns none of it may run the file at `path`: it and every folder above
    it may be searched by others (a checkout under /root, mode 0700, is not)."""
    path = os.path.realpath(path)
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        if path == "/":
            return True
        path = os.path.dirname(path)


@unittest.skipIf(os.geteuid() == 0 and not open_to_others(program_path()),
                 "the program is not open to the user the test runs it as")
@unittest.skipUnless(os.geteuid() == 0 or
                     int(open("/proc/sys/net/ipv4/ip_unprivileged_port_start").read()) > 143,
                     "port 143 needs no privilege here")
class PortPrivilege(unittest.TestCase):
    def test_the_refused_port_names_the_remedy_and_the_others_serve(self):
        for language in ("en", "zh"):
            with self.subTest(language=language):
                # Binding 143 fails for want of the privilege before anything looks at who holds it.
                srv = QuillServer(params={"PortIMAP": 143}, user=65534 if os.geteuid() == 0 else None)
                self.addCleanup(srv.cleanup)
                if language == "zh":
                    srv.env["LANGUAGE"] = "zh_CN"
                srv.start()  # POP3 and SMTP serve
                deadline = time.time() + 10
                while time.time() < deadline and "IMAP " not in srv.stderr_text():
                    time.sleep(0.1)
                expected = "%s %s" % (REFUSED[language], REMEDY[language] % os.path.realpath(program_path()))
                lines = [l.split(" ", 2)[2] for l in srv.stderr_text().splitlines() if " IMAP " in l]
                self.assertEqual(lines, [expected], srv.stderr_text())
                rows = [r[2] for r in srv.log_rows() if r[1] == "system" and r[2].startswith("IMAP ")]
                self.assertEqual(rows, [expected])
                srv.stop()


if __name__ == "__main__":
    unittest.main()
