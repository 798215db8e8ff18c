"""The providers of the dialog tests: Dovecot (POP3) with one user and aiosmtpd (SMTP with AUTH
LOGIN) on 127.0.0.1. Prints "pop3=<port> smtp=<port> ca=<CA file>" once both listen, then runs
until its standard input closes.

    dialog_peers.py <user> <password>
"""

import os
import shutil
import sys
import tempfile

import dovecot
import smtp_provider
import testca


def main():
    user, password = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="quill-dialog-peers-")
    ca = testca.make(os.path.join(work, "ca"))
    dc = dovecot.Dovecot({user: password}, ca=ca)
    dc.start()
    sp = smtp_provider.SmtpProvider(user=user, password=password)
    sp.start()
    try:
        print("pop3=%d smtp=%d ca=%s" % (dc.pop3_port, sp.port, ca.ca_cert), flush=True)
        sys.stdin.read()
    finally:
        sp.stop()
        dc.cleanup()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
