"""Start-up with port settings that are no port: each server takes its usual port and says so,
naming the setting, the stored text and the port used, on standard error and in its status row
of the activity log; a missing setting takes the usual port without a word, a port is used as
stored."""

import os
import sqlite3
import time
import unittest

from ports import free_port
from quill_server import QuillServer

USUAL = {"PortSMTP": (25, "SMTP"), "PortPOP3": (110, "POP3"), "PortIMAP": (143, "IMAP")}


def note(setting, text, language):
    port = USUAL[setting][0]
    if language == "zh":
        return "设置 %s 的值“%s”不是 1 到 65535 之间的端口，改用默认端口 %d。" % (setting, text, port)
    return ('The setting %s holds "%s", which is not a port from 1 to 65535: the usual port %d is used.'
            % (setting, text, port))


class StoredPortsAtStartUp(unittest.TestCase):
    def start(self, stored, missing=(), language="en"):
        srv = QuillServer(params=stored, wait_for=())
        self.addCleanup(srv.cleanup)
        self.addCleanup(srv.stop)
        if missing:
            db = sqlite3.connect(os.path.join(srv.home, "db.mdb"))
            db.executemany("delete from Config where ParamName=?", [(name,) for name in missing])
            db.commit()
            db.close()
        if language == "zh":
            srv.env["LANGUAGE"] = "zh_CN"
        srv.start()
        deadline = time.time() + 20
        while time.time() < deadline and srv.stderr_text().count("SMTP ") == 0:
            time.sleep(0.1)
        time.sleep(0.3)
        return srv

    def status_rows(self, srv):
        return [row[2] for row in srv.log_rows() if row[1] == "system" and row[3] == "start"]

    def test_texts_that_are_no_port_are_named_with_the_port_used(self):
        # Per server: what the Config table holds, in English and in Chinese.
        cases = [
            ("en", {"PortSMTP": "65536", "PortPOP3": "abc", "PortIMAP": "0"}),
            ("zh", {"PortSMTP": "-25", "PortPOP3": "", "PortIMAP": "99999999999"}),
            # Trailing characters make no port of the leading digits, which would be free ports.
            ("en", {"PortSMTP": "%d.9" % free_port(), "PortPOP3": "%dx" % free_port(),
                    "PortIMAP": "%d 7" % free_port()}),
        ]
        for language, stored in cases:
            with self.subTest(language=language):
                srv = self.start(stored, language=language)
                err, rows = srv.stderr_text(), self.status_rows(srv)
                for setting, text in stored.items():
                    name = USUAL[setting][1]
                    # Standard error's lines start with the date and time.
                    line = [l.split(" ", 2)[2] for l in err.splitlines() if l.split(" ")[2:3] == [name]]
                    self.assertEqual(len(line), 1, err)
                    self.assertTrue(line[0].endswith(note(setting, text, language)), line[0])
                    row = [r for r in rows if r.startswith(name + " ")]
                    self.assertEqual(row, line, rows)
                srv.stop()

    def test_a_missing_setting_takes_the_usual_port_silently_and_a_port_is_used(self):
        pop3 = free_port()
        srv = self.start({"PortPOP3": " %d" % pop3}, missing=("PortSMTP", "PortIMAP"))
        err = srv.stderr_text()
        self.assertIn("POP3 startup OK: port %d." % pop3, err)
        self.assertNotIn("The setting", err)
        self.assertFalse([r for r in self.status_rows(srv) if "The setting" in r])
        srv.stop()


if __name__ == "__main__":
    unittest.main()
