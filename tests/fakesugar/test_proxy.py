"""The CONNECT proxy: Basic and Digest authentication, tunnelling, refusals."""

import base64
import hashlib
import re
import socket
import unittest

from _common import ServerTest


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def challenge_params(value):
    return {m.group(1): m.group(3) if m.group(3) is not None else m.group(2)
            for m in re.finditer(r'(\w+)=("([^"]*)"|[^,\s]*)', value)}


def read_head(sock):
    """One reply head and its Content-Length body, read from sock without reading past it."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(1)
        if not chunk:
            break
        data += chunk
    head = data.decode("latin-1")
    m = re.search(r"Content-Length: (\d+)", head)
    body = b""
    while m and len(body) < int(m.group(1)):
        body += sock.recv(int(m.group(1)) - len(body))
    return head


class Proxy(ServerTest):
    rows = 10
    server_args = {"proxy": True}

    def tearDown(self):
        self.sugar.configure(proxy_auth="none", digest_algorithm="MD5", digest_qop="auth", digest_opaque=True)

    def connect(self, target, answer=None, user="proxyuser", password="proxypass"):
        """CONNECT with the driver's line ends; answer(challenge) gives the Proxy-Authorization value."""
        s = socket.create_connection(("127.0.0.1", self.sugar.proxy_port), timeout=10)
        req = "CONNECT %s HTTP/1.1\nUser-Agent: zaRURA/1.0\n\n" % target
        s.sendall(req.encode())
        head = read_head(s)
        if head.startswith("HTTP/1.1 407") and answer is not None:
            challenge = re.search(r"Proxy-Authenticate: (.*)\r\n", head).group(1)
            auth = answer(challenge, target, user, password)
            s.sendall(("CONNECT %s HTTP/1.1\nUser-Agent: zaRURA/1.0\nProxy-Authorization: %s\n\n"
                       % (target, auth)).encode())
            head = read_head(s)
        return s, head

    @staticmethod
    def basic(challenge, target, user, password):
        assert challenge.startswith("Basic ")
        return "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()

    @staticmethod
    def digest_answer(qop_choice):
        def answer(challenge, target, user, password):
            assert challenge.startswith("Digest ")
            p = challenge_params(challenge)
            alg = p.get("algorithm", "MD5")
            cnonce, nc = "0a1b2c3d", "00000001"
            ha1 = md5("%s:%s:%s" % (user, p["realm"], password))
            if alg.lower() == "md5-sess":
                ha1 = md5("%s:%s:%s" % (ha1, p["nonce"], cnonce))
            if qop_choice == "auth-int":
                ha2 = md5("CONNECT:%s:%s" % (target, md5("")))
            else:
                ha2 = md5("CONNECT:%s" % target)
            if qop_choice:
                resp = md5(":".join([ha1, p["nonce"], nc, cnonce, qop_choice, ha2]))
                extra = 'qop=%s, nc=%s, cnonce="%s", ' % (qop_choice, nc, cnonce)
            else:
                resp = md5("%s:%s:%s" % (ha1, p["nonce"], ha2))
                extra = ""
            out = 'Digest username="%s", realm="%s", nonce="%s", uri="%s", algorithm=%s, %sresponse="%s"' % (
                user, p["realm"], p["nonce"], target, alg, extra, resp)
            if "opaque" in p:
                out += ', opaque="%s"' % p["opaque"]
            return out
        return answer

    def assert_tunnel_works(self, sock):
        token = self.api.access_token
        sock.sendall(("GET /rest/v11_4/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                      "Connection: close\r\n\r\n" % token).encode())
        data = b""
        while True:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        sock.close()
        self.assertTrue(data.startswith(b"HTTP/1.1 200"), data[:100])
        self.assertTrue(data.endswith(b'"pong"'))

    def test_without_authentication(self):
        s, head = self.connect("127.0.0.1:%d" % self.sugar.port)
        self.assertTrue(head.startswith("HTTP/1.1 200"), head)
        self.assert_tunnel_works(s)
        log = self.sugar.requests("proxy")
        self.assertEqual((log[-1]["method"], log[-1]["outcome"]), ("CONNECT", "tunnel"))

    def test_schemes(self):
        target = "127.0.0.1:%d" % self.sugar.port
        cases = [
            ("basic", {}, self.basic, True),
            ("digest", {"digest_qop": "auth"}, self.digest_answer("auth"), True),
            ("digest", {"digest_qop": "auth-int"}, self.digest_answer("auth-int"), True),
            ("digest", {"digest_qop": "auth,auth-int"}, self.digest_answer("auth"), True),
            ("digest", {"digest_qop": "auth,auth-int"}, self.digest_answer("auth-int"), True),
            ("digest", {"digest_qop": "", "digest_opaque": False}, self.digest_answer(""), True),
            ("digest", {"digest_algorithm": "MD5-sess"}, self.digest_answer("auth"), True),
            ("digest", {"digest_qop": "auth"}, self.digest_answer("auth-int"), False),
            ("digest", {"digest_qop": "auth"}, self.digest_answer(""), False),
        ]
        for mode, switches, answer, ok in cases:
            with self.subTest(mode=mode, **switches, answer=answer.__qualname__):
                self.sugar.configure(proxy_auth=mode, digest_algorithm="MD5", digest_qop="auth",
                                     digest_opaque=True)
                self.sugar.configure(**switches)
                s, head = self.connect(target, answer)
                if ok:
                    self.assertTrue(head.startswith("HTTP/1.1 200"), head)
                    self.assert_tunnel_works(s)
                else:
                    self.assertTrue(head.startswith("HTTP/1.1 407"), head)
                    s.close()
                with self.subTest("wrong password"):
                    s, head = self.connect(target, answer, password="wrong")
                    self.assertTrue(head.startswith("HTTP/1.1 407"), head)
                    s.close()

    def test_challenge_format(self):
        self.sugar.configure(proxy_auth="digest", digest_qop="auth,auth-int", digest_algorithm="MD5")
        s, head = self.connect("127.0.0.1:%d" % self.sugar.port)
        s.close()
        self.assertTrue(head.startswith("HTTP/1.1 407 Proxy Authentication Required\r\n"))
        challenge = re.search(r"Proxy-Authenticate: (.*)\r\n", head).group(1)
        self.assertRegex(challenge, r'^Digest realm="[^"]+", nonce="[0-9a-f]+", qop="auth,auth-int", '
                                    r'algorithm=MD5, opaque="[0-9a-f]+"')
        self.sugar.configure(proxy_auth="basic")
        s, head = self.connect("127.0.0.1:%d" % self.sugar.port)
        s.close()
        self.assertIn('Proxy-Authenticate: Basic realm="fakesugar-proxy"\r\n', head)

    def test_only_loopback_targets(self):
        for target in ("192.0.2.1:443", "example.com:80", "127.0.0.1:notaport"):
            with self.subTest(target):
                s, head = self.connect(target)
                s.close()
                self.assertTrue(head.startswith("HTTP/1.1 403"), head)

    def test_refusal_by_fault(self):
        self.sugar.add_fault(mode="status", status=302, server="proxy")
        s, head = self.connect("127.0.0.1:%d" % self.sugar.port)
        s.close()
        self.assertTrue(head.startswith("HTTP/1.1 302"), head)


if __name__ == "__main__":
    unittest.main()
