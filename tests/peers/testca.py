#!/usr/bin/python3
"""Test certificate authority for the TLS tests, made with the openssl command line tool.

As a module:

    ca = testca.make(outdir)            # login defaults to the user running the tests
    crl = ca.serve_crl()                # HTTP on 127.0.0.1:ca.crl_port, serves the CRL
    env["SSL_CERT_FILE"] = ca.ca_cert   # trust the test CA (OpenSSL honours it)
    ca.install_client_cert(config_home) # <config_home>/quillmere/certs/<login>.pem
    ...
    crl.close()

As a program:

    /usr/bin/python3 tests/peers/testca.py OUTDIR [--login NAME] [--crl-port PORT]

writes the files below into OUTDIR and a manifest OUTDIR/testca.json naming them.

Certificates (each NAME.pem with its key NAME.key; keys are EC P-256):
    ca          the test CA ("Quillmere Test CA")
    server      for 127.0.0.1 and localhost (IP and DNS subject alternative names)
    expired     as server, valid only in January 2020
    othername   for other.invalid only
    selfsigned  for 127.0.0.1 and localhost, self-signed (chains to no trusted root)
    revoked     as server, revoked; its CRL distribution point is
                http://127.0.0.1:<crl_port>/ca.crl
    client      client certificate whose subject CN is the login name
    otherclient client certificate with another CN ("not-<login>")
    expiredclient    client certificate for the login name, valid only in January 2020
    selfsignedclient client certificate for the login name, self-signed
ca.crl is the CA's CRL in DER (what the distribution point serves), ca.crl.pem the same in PEM.
Only the revoked certificate names a distribution point; the others carry no revocation data.
"""

import argparse
import http.server
import json
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import threading

from ports import free_port

CERT_NAMES = ("server", "expired", "othername", "selfsigned", "revoked", "client", "otherclient",
              "expiredclient", "selfsignedclient")


def login_name():
    """The login name of the user running the tests (as the program sees it)."""
    return pwd.getpwuid(os.geteuid()).pw_name


def _openssl(*args, cwd=None):
    r = subprocess.run(["openssl", *args], cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("openssl %s failed: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def _write(path, text, mode=0o644):
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


class TestCA:
    """Paths of one generated test CA; see the module text for what each file is."""

    def __init__(self, outdir, login, crl_port):
        self.dir = os.path.abspath(outdir)
        self.login = login
        self.crl_port = crl_port
        self.crl_url = "http://127.0.0.1:%d/ca.crl" % crl_port
        self.ca_cert = self.path("ca.pem")
        self.ca_key = self.path("ca.key")
        self.crl_der = self.path("ca.crl")
        self.crl_pem = self.path("ca.crl.pem")

    def path(self, name):
        return os.path.join(self.dir, name)

    def cert(self, name):
        """(certificate path, key path) of one of CERT_NAMES."""
        return self.path(name + ".pem"), self.path(name + ".key")

    def manifest(self):
        m = {"dir": self.dir, "login": self.login, "crl_port": self.crl_port,
             "crl_url": self.crl_url, "ca_cert": self.ca_cert, "ca_key": self.ca_key,
             "crl_der": self.crl_der, "crl_pem": self.crl_pem}
        for n in CERT_NAMES:
            m[n + "_cert"], m[n + "_key"] = self.cert(n)
        return m

    def install_client_cert(self, config_home, name="client"):
        """Place a client certificate with its key where Quillmere looks for it:
        <config_home>/quillmere/certs/<login>.pem (certificate and key in one file, mode 0600).
        Returns the file's path."""
        folder = os.path.join(config_home, "quillmere", "certs")
        os.makedirs(folder, mode=0o700, exist_ok=True)
        cert, key = self.cert(name)
        dest = os.path.join(folder, self.login + ".pem")
        with open(cert) as c, open(key) as k:
            _write(dest, c.read() + k.read(), 0o600)
        return dest

    def serve_crl(self, port=None):
        """Serve ca.crl over HTTP on 127.0.0.1 (default: the distribution point's port).
        Returns the server; call .close() when done. .requests counts the CRL fetches."""
        return CrlServer(self.crl_der, self.crl_port if port is None else port)


class CrlServer:
    def __init__(self, crl_path, port):
        with open(crl_path, "rb") as f:
            body = f.read()
        owner = self
        self.requests = 0

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.requests += 1
                self.send_response(200)
                self.send_header("Content-Type", "application/pkix-crl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        http.server.ThreadingHTTPServer.allow_reuse_address = True
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.httpd.daemon_threads = True
        self.port = self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()
        self.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


_CA_CONF = """\
[ ca ]
default_ca = testca

[ testca ]
dir = {work}
database = $dir/index.txt
new_certs_dir = $dir/newcerts
serial = $dir/serial
crlnumber = $dir/crlnumber
certificate = {ca_cert}
private_key = {ca_key}
default_md = sha256
default_days = 3650
default_crl_days = 3650
policy = policy_any
unique_subject = no
copy_extensions = none
email_in_dn = no

[ policy_any ]
commonName = supplied
"""

_SERVER_SAN = "IP:127.0.0.1, DNS:localhost"


def _ext(usage, san=None, crl_url=None):
    lines = ["[ ext ]", "basicConstraints = CA:FALSE",
             "keyUsage = critical, digitalSignature, keyEncipherment",
             "extendedKeyUsage = " + usage,
             "subjectKeyIdentifier = hash", "authorityKeyIdentifier = keyid"]
    if san:
        lines.append("subjectAltName = " + san)
    if crl_url:
        lines.append("crlDistributionPoints = URI:" + crl_url)
    return "\n".join(lines) + "\n"


def _new_key(path):
    _openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
    os.chmod(path, 0o600)


def make(outdir, login=None, crl_port=None):
    """Create the test CA and its certificates in outdir (created when missing; earlier files
    are replaced). Returns a TestCA."""
    os.makedirs(outdir, exist_ok=True)
    ca = TestCA(outdir, login or login_name(), crl_port or free_port())
    work = ca.path("ca-work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(os.path.join(work, "newcerts"))
    _write(os.path.join(work, "index.txt"), "")
    _write(os.path.join(work, "serial"), "1000\n")
    _write(os.path.join(work, "crlnumber"), "1000\n")
    conf = os.path.join(work, "ca.cnf")
    _write(conf, _CA_CONF.format(work=work, ca_cert=ca.ca_cert, ca_key=ca.ca_key))

    _new_key(ca.ca_key)
    _openssl("req", "-x509", "-new", "-key", ca.ca_key, "-subj", "/CN=Quillmere Test CA",
             "-days", "3650", "-sha256",
             "-addext", "basicConstraints = critical, CA:TRUE",
             "-addext", "keyUsage = critical, keyCertSign, cRLSign",
             "-out", ca.ca_cert)

    def issue(name, cn, ext, start=None, end=None):
        cert, key = ca.cert(name)
        _new_key(key)
        csr = os.path.join(work, name + ".csr")
        extfile = os.path.join(work, name + ".ext")
        _write(extfile, ext)
        _openssl("req", "-new", "-key", key, "-subj", "/CN=" + cn, "-out", csr)
        args = ["ca", "-batch", "-notext", "-config", conf, "-in", csr, "-out", cert,
                "-extfile", extfile, "-extensions", "ext"]
        if start:
            args += ["-startdate", start, "-enddate", end]
        _openssl(*args)

    issue("server", "localhost", _ext("serverAuth", _SERVER_SAN))
    issue("expired", "localhost", _ext("serverAuth", _SERVER_SAN),
          "20200101000000Z", "20200201000000Z")
    issue("othername", "other.invalid", _ext("serverAuth", "DNS:other.invalid"))
    issue("revoked", "localhost", _ext("serverAuth", _SERVER_SAN, ca.crl_url))
    issue("client", ca.login, _ext("clientAuth"))
    issue("otherclient", "not-" + ca.login, _ext("clientAuth"))
    issue("expiredclient", ca.login, _ext("clientAuth"), "20200101000000Z", "20200201000000Z")

    def self_signed(name, cn, *extensions):
        cert, key = ca.cert(name)
        _new_key(key)
        args = ["req", "-x509", "-new", "-key", key, "-subj", "/CN=" + cn, "-days", "3650"]
        for e in extensions:
            args += ["-addext", e]
        _openssl(*args, "-out", cert)

    self_signed("selfsigned", "localhost", "subjectAltName = " + _SERVER_SAN,
                "extendedKeyUsage = serverAuth")
    self_signed("selfsignedclient", ca.login, "extendedKeyUsage = clientAuth")

    _openssl("ca", "-batch", "-config", conf, "-revoke", ca.cert("revoked")[0])
    _openssl("ca", "-batch", "-config", conf, "-gencrl", "-out", ca.crl_pem)
    _openssl("crl", "-in", ca.crl_pem, "-outform", "DER", "-out", ca.crl_der)

    _write(ca.path("testca.json"), json.dumps(ca.manifest(), indent=2) + "\n")
    return ca


def main(argv):
    p = argparse.ArgumentParser(description="Make the test CA and certificates in OUTDIR.")
    p.add_argument("outdir")
    p.add_argument("--login", help="CN of the client certificate (default: the current user)")
    p.add_argument("--crl-port", type=int, help="port of the CRL distribution point URL")
    a = p.parse_args(argv)
    ca = make(a.outdir, a.login, a.crl_port)
    print(json.dumps(ca.manifest(), indent=2))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
