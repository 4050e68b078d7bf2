#!/usr/bin/python3
"""Makes throw-away TLS certificates for tests with the openssl command.

    make_certs.py DIR

writes into DIR:
    ca.pem                      a test CA
    valid.pem / valid.key       signed by the CA for 127.0.0.1 and localhost
    expired.pem / expired.key   signed by the CA, for 127.0.0.1 and localhost, expired
    wronghost.pem / wronghost.key  signed by the CA for wrong.example.com only
    selfsigned.pem / selfsigned.key  self-signed, for 127.0.0.1 and localhost
Every key is an unencrypted EC P-256 key.
"""

import os
import subprocess
import sys

CA_CONF = """
[ ca ]
default_ca = testca
[ testca ]
dir = {dir}
database = {dir}/ca-index.txt
serial = {dir}/ca-serial
new_certs_dir = {dir}/ca-certs
default_md = sha256
policy = anything
copy_extensions = copy
unique_subject = no
[ anything ]
commonName = supplied
[ req ]
distinguished_name = dn
prompt = no
[ dn ]
CN = placeholder
[ leaf ]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = {san}
[ v3ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
"""


def run(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def write_conf(d, san):
    path = os.path.join(d, "ca.cnf")
    with open(path, "w") as f:
        f.write(CA_CONF.format(dir=d, san=san))
    return path


def new_key(path):
    run("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path)
    os.chmod(path, 0o600)


def leaf(d, name, cn, san, start, end):
    conf = write_conf(d, san)
    key = os.path.join(d, name + ".key")
    csr = os.path.join(d, name + ".csr")
    new_key(key)
    run("req", "-new", "-key", key, "-subj", "/CN=%s" % cn, "-out", csr, "-config", conf)
    run("ca", "-batch", "-config", conf, "-extensions", "leaf", "-cert", os.path.join(d, "ca.pem"),
        "-keyfile", os.path.join(d, "ca.key"), "-in", csr, "-out", os.path.join(d, name + ".pem"),
        "-startdate", start, "-enddate", end, "-notext")
    os.unlink(csr)


def make(d):
    d = os.path.abspath(d)
    os.makedirs(os.path.join(d, "ca-certs"), exist_ok=True)
    with open(os.path.join(d, "ca-index.txt"), "w"):
        pass
    with open(os.path.join(d, "ca-serial"), "w") as f:
        f.write("1000\n")
    loop_san = "DNS:localhost, IP:127.0.0.1"
    conf = write_conf(d, loop_san)
    new_key(os.path.join(d, "ca.key"))
    run("req", "-new", "-x509", "-key", os.path.join(d, "ca.key"), "-subj", "/CN=tvcrm test CA",
        "-days", "3650", "-extensions", "v3ca", "-config", conf, "-out", os.path.join(d, "ca.pem"))
    leaf(d, "valid", "127.0.0.1", loop_san, "20200101000000Z", "20491231235959Z")
    leaf(d, "expired", "127.0.0.1", loop_san, "20150101000000Z", "20160101000000Z")
    leaf(d, "wronghost", "wrong.example.com", "DNS:wrong.example.com", "20200101000000Z",
         "20491231235959Z")
    conf = write_conf(d, loop_san)
    new_key(os.path.join(d, "selfsigned.key"))
    run("req", "-new", "-x509", "-key", os.path.join(d, "selfsigned.key"), "-subj", "/CN=127.0.0.1",
        "-days", "3650", "-config", conf, "-extensions", "leaf",
        "-out", os.path.join(d, "selfsigned.pem"))
    return d


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.stderr.write("usage: make_certs.py DIR\n")
        sys.exit(2)
    try:
        make(sys.argv[1])
    except subprocess.CalledProcessError as e:
        sys.stderr.write("openssl failed: %s\n%s" % (" ".join(e.cmd), e.stderr.decode(errors="replace")))
        sys.exit(1)
