"""Transport: TLS with each certificate kind, chunked and gzip replies, cookies, head parsing."""

import gzip
import json
import os
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from _common import (FakeSugar, ServerTest, SugarClient, TOOLS, data_request, dechunk, exchange, header,
                     split_reply)


class Tls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="fakesugar-certs-")
        subprocess.run(["/usr/bin/python3", os.path.join(TOOLS, "make_certs.py"), cls.tmp.name], check=True)

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def cert(self, name):
        return os.path.join(self.tmp.name, name)

    def handshake(self, sugar, cafile, server_name="127.0.0.1"):
        ctx = ssl.create_default_context(cafile=cafile)
        return exchange(sugar.port, data_request("GET", "/rest/v11_4/ping", "x"),
                        wrap=lambda s: ctx.wrap_socket(s, server_hostname=server_name))

    def test_each_certificate_kind(self):
        ca = self.cert("ca.pem")
        cases = [
            ("valid", ca, "127.0.0.1", None),
            ("valid", ca, "localhost", None),
            ("selfsigned", ca, "127.0.0.1", "self-signed certificate"),
            ("selfsigned", self.cert("selfsigned.pem"), "127.0.0.1", None),
            ("expired", ca, "127.0.0.1", "certificate has expired"),
            ("wronghost", ca, "127.0.0.1", "IP address mismatch"),
            ("wronghost", ca, "wrong.example.com", None),
        ]
        for kind, cafile, name, failure in cases:
            with FakeSugar(rows=10, tls_cert=self.cert(kind + ".pem"), tls_key=self.cert(kind + ".key")) as sugar:
                with self.subTest(kind=kind, cafile=os.path.basename(cafile), name=name):
                    if failure:
                        with self.assertRaises(ssl.SSLCertVerificationError) as cm:
                            self.handshake(sugar, cafile, name)
                        self.assertIn(failure, str(cm.exception))
                    else:
                        status, _, _ = split_reply(self.handshake(sugar, cafile, name))
                        self.assertEqual(status, 401, "the request reached the API")
                        log = sugar.requests()
                        self.assertTrue(log[-1]["tls"])
                        self.assertEqual(log[-1]["sni"], None if name == "127.0.0.1" else name)

    def test_api_over_tls(self):
        with FakeSugar(rows=10, tls_cert=self.cert("valid.pem"), tls_key=self.cert("valid.key")) as sugar:
            self.assertTrue(sugar.base_url.startswith("https://"))
            api = SugarClient(sugar.base_url, cafile=self.cert("ca.pem"))
            api.login(sugar.user, sugar.password)
            self.assertEqual(len(api.scan("Accounts", max_num=3)), 10)


class Encodings(ServerTest):
    rows = 60

    def fetch(self, extra=b"", body=b'{"max_num":50}'):
        raw = exchange(self.sugar.port, data_request("GET", "/rest/v11_4/Accounts", self.api.access_token,
                                                     body, extra))
        return split_reply(raw)

    def tearDown(self):
        self.sugar.configure(chunked=False, gzip="off", gzip_flags=[], chunk_extensions=False, trailers=[],
                             chunk_size=8192, cookies=False)

    def test_content_length_by_default(self):
        status, headers, body = self.fetch()
        self.assertEqual(status, 200)
        self.assertEqual(int(header(headers, "Content-Length")), len(body))
        self.assertEqual(header(headers, "Connection"), "close")
        self.assertTrue(header(headers, "Content-Type").startswith("application/json"))
        self.assertIsNotNone(header(headers, "X-MinLimit-Remaining"))
        self.assertIsNotNone(header(headers, "X-DayLimit-Remaining"))
        self.assertEqual(len(json.loads(body)["records"]), 50)

    def test_non_ascii_escaped_or_raw(self):
        body = b'{"filter":[{"name":{"$starts":"\xe5\x8c\x97\xe4\xba\xac"}}],"fields":"id,name"}'
        _, _, escaped = self.fetch(body=body)
        self.assertIn(b"\\u5317\\u4eac", escaped)
        self.assertTrue(escaped.isascii())
        self.sugar.configure(json_unicode=True)
        try:
            _, _, raw = self.fetch(body=body)
        finally:
            self.sugar.configure(json_unicode=False)
        self.assertIn("北京".encode(), raw)
        self.assertEqual(json.loads(raw), json.loads(escaped))
        self.assertTrue(json.loads(raw)["records"])

    def test_chunked_with_extensions_and_trailers(self):
        self.sugar.configure(chunked=True, chunk_size=1000, chunk_extensions=True, trailers=["X-Checksum: 1"])
        status, headers, body = self.fetch()
        self.assertEqual(header(headers, "Transfer-Encoding"), "chunked")
        self.assertIsNone(header(headers, "Content-Length"))
        payload, sizes, trailers = dechunk(body)
        self.assertGreater(len(sizes), 3)
        self.assertTrue(all(s.endswith(";tv=1") for s in sizes))
        self.assertEqual(trailers, ["X-Checksum: 1"])
        self.assertEqual(len(json.loads(payload)["records"]), 50)

    def test_gzip_only_when_accepted_unless_forced(self):
        self.sugar.configure(gzip="on", gzip_flags=["fname", "fextra", "fcomment", "fhcrc"])
        _, headers, body = self.fetch()
        self.assertIsNone(header(headers, "Content-Encoding"))
        _, headers, body = self.fetch(b"Accept-Encoding: gzip, deflate\r\n")
        self.assertEqual(header(headers, "Content-Encoding"), "gzip")
        self.assertEqual(body[3], 2 | 4 | 8 | 16, "every header flag set")
        self.assertEqual(len(json.loads(gzip.decompress(body))["records"]), 50)
        self.sugar.configure(gzip="always", gzip_flags=[], chunked=True)
        _, headers, body = self.fetch()
        self.assertEqual(header(headers, "Content-Encoding"), "gzip")
        self.assertEqual(len(json.loads(gzip.decompress(dechunk(body)[0]))["records"]), 50)

    def test_session_cookie_changes_with_each_login(self):
        self.sugar.configure(cookies=True)
        c = SugarClient(self.sugar.base_url)
        values = []
        for _ in range(2):
            status, headers, _ = c.raw("POST", "oauth2/token", "grant_type=password&username=admin&password=asdf"
                                       "&client_id=sugar&client_secret=", auth=False,
                                       headers={"Content-Type": "application/x-www-form-urlencoded"})
            self.assertEqual(status, 200)
            values.append(header(headers, "Set-Cookie"))
        self.assertTrue(all(v.startswith("PHPSESSID=") for v in values))
        self.assertNotEqual(values[0], values[1])

    def test_cookie_set_and_deleted_by_fault(self):
        self.sugar.add_fault(mode="headers", path="/ping", times=1,
                             headers=["Set-Cookie: sid=abc; Path=/", "Set-Cookie: old=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"])
        raw = exchange(self.sugar.port, data_request("GET", "/rest/v11_4/ping", self.api.access_token))
        _, headers, _ = split_reply(raw)
        cookies = [v for k, v in headers if k == "Set-Cookie"]
        self.assertEqual(cookies, ["sid=abc; Path=/", "old=; Expires=Thu, 01 Jan 1970 00:00:00 GMT"])

    def test_request_heads(self):
        # Bare LF line ends, and a Cookie line, as the driver writes them.
        req = (b"GET /rest/v11_4/ping HTTP/1.1\nHost: 127.0.0.1\nCookie: a=1; b=2\n"
               b"Authorization: Bearer %s\nConnection: close\n\n" % self.api.access_token.encode())
        status, _, body = split_reply(exchange(self.sugar.port, req))
        self.assertEqual((status, body), (200, b'"pong"'))
        self.assertEqual(self.sugar.requests()[-1]["head"], req.decode())
        status, _, _ = split_reply(exchange(self.sugar.port, b"BROKEN\r\n\r\n"))
        self.assertEqual(status, 400)

    def test_keep_alive_serves_several_requests(self):
        token = self.api.access_token.encode()
        one = b"GET /rest/v11_4/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n" % token
        last = b"GET /rest/v11_4/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n" % token
        raw = exchange(self.sugar.port, one + one + last)
        self.assertEqual(raw.count(b"HTTP/1.1 200 OK"), 3)

    def test_persistent_connections_close_when_idle_or_after_the_last_allowed_reply(self):
        token = self.api.access_token.encode()
        ping = b"GET /rest/v11_4/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n" % token

        def replies(sock, count):
            """The Connection header of each of count replies read from sock."""
            f = sock.makefile("rb")
            out = []
            for _ in range(count):
                headers = {}
                status = f.readline()
                self.assertIn(b" 200 ", status)
                while True:
                    line = f.readline().decode("latin-1").strip()
                    if not line:
                        break
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                f.read(int(headers["content-length"]))
                out.append(headers.get("connection"))
            return out, f

        cases = [  # (switches, requests, Connection headers expected, closed at the end)
            ({"keepalive_max": 3, "keepalive_timeout": 5}, 3, ["keep-alive", "keep-alive", "close"], True),
            ({"keepalive_max": 100, "keepalive_timeout": 0.3}, 2, ["keep-alive", "keep-alive"], True),
            ({"keepalive_max": 100, "keepalive_timeout": 5}, 4, ["keep-alive"] * 4, False),
        ]
        try:
            for switches, count, expected, closed in cases:
                with self.subTest(switches=switches):
                    self.sugar.configure(**switches)
                    self.sugar.clear_log()
                    with socket.create_connection(("127.0.0.1", self.sugar.port), timeout=10) as s:
                        s.sendall(ping * count)
                        got, f = replies(s, count)
                        self.assertEqual(got, expected)
                        s.settimeout(1.5)
                        try:
                            rest = f.read(1)  # the end of the stream once the server closes
                        except (socket.timeout, OSError):
                            rest = None
                        self.assertEqual(rest == b"", closed)
                    log = self.sugar.requests()
                    self.assertEqual([e["connection"] for e in log], [log[0]["connection"]] * count)
        finally:
            self.sugar.configure(keepalive_max=100, keepalive_timeout=5)

    def test_server_closes_kept_connections_on_its_own(self):
        token = self.api.access_token.encode()
        ping = b"GET /rest/v11_4/ping HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n\r\n" % token

        def reply(f):
            """The Connection header of the next reply, None at the end of the stream."""
            status = f.readline()
            if not status:
                return None
            self.assertIn(b" 200 ", status)
            headers = {}
            while True:
                line = f.readline().decode("latin-1").strip()
                if not line:
                    break
                name, _, value = line.partition(":")
                headers[name.strip().lower()] = value.strip()
            f.read(int(headers["content-length"]))
            return headers.get("connection")

        def closed(sock, f, within):
            sock.settimeout(within)
            try:
                return f.read(1) == b""
            except (socket.timeout, OSError):
                return False

        try:
            # 0: the FIN follows the reply at once, though it said keep-alive.
            self.sugar.configure(close_after_reply=0)
            with socket.create_connection(("127.0.0.1", self.sugar.port), timeout=10) as s:
                f = s.makefile("rb")
                s.sendall(ping)
                self.assertEqual(reply(f), "keep-alive")
                self.assertTrue(closed(s, f, 0.5))
            # A request sent before the close crosses it: read, dropped, never answered.
            self.sugar.configure(close_after_reply=0.3)
            self.sugar.clear_log()
            with socket.create_connection(("127.0.0.1", self.sugar.port), timeout=10) as s:
                f = s.makefile("rb")
                s.sendall(ping)
                self.assertEqual(reply(f), "keep-alive")
                s.sendall(ping)
                self.assertTrue(closed(s, f, 2))
            self.assertEqual(len(self.sugar.requests()), 1)
            dropped = 0
            for _ in range(100):  # logged once the server has read them
                dropped = sum(e["bytes"] for e in self.sugar.requests("dropped"))
                if dropped:
                    break
                time.sleep(0.02)
            self.assertEqual(dropped, len(ping))
            # At random: the same seed closes after the same replies.
            patterns = []
            for _ in range(2):
                self.sugar.configure(close_after_reply=None, close_at_random=0.5, close_random_seed=5)
                pattern = []
                for _ in range(16):
                    with socket.create_connection(("127.0.0.1", self.sugar.port), timeout=10) as s:
                        f = s.makefile("rb")
                        s.sendall(ping)
                        self.assertEqual(reply(f), "keep-alive")
                        pattern.append(closed(s, f, 0.3))
                patterns.append(pattern)
            self.assertEqual(patterns[0], patterns[1])
            self.assertTrue(0 < sum(patterns[0]) < 16, patterns[0])
        finally:
            self.sugar.configure(close_after_reply=None, close_at_random=0.0)

    def test_tls_handshake_on_the_plain_port_is_answered_400_at_once(self):
        ctx = ssl.create_default_context()
        ctx.check_hostname = False
        ctx.verify_mode = ssl.CERT_NONE
        incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        client = ctx.wrap_bio(incoming, outgoing, server_hostname="localhost")
        with self.assertRaises(ssl.SSLWantReadError):
            client.do_handshake()
        hello = outgoing.read()
        self.assertEqual(hello[0], 0x16)
        started = time.time()
        status, _, _ = split_reply(exchange(self.sugar.port, hello, timeout=10))
        self.assertEqual(status, 400)
        self.assertLess(time.time() - started, 5)

    def test_request_body_in_chunks(self):
        body = b'{"max_num":3}'
        req = (b"POST /rest/v11_4/Accounts/filter HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %s\r\n"
               b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
               b"%X\r\n%s\r\n0\r\n\r\n" % (self.api.access_token.encode(), len(body), body))
        status, _, reply = split_reply(exchange(self.sugar.port, req))
        self.assertEqual(status, 200)
        self.assertEqual(len(json.loads(reply)["records"]), 3)


class RateLimits(ServerTest):
    rows = 10

    def test_minute_limit(self):
        try:
            self.sugar.configure(minute_limit=3)
            seen = []
            for _ in range(4):
                st, headers, _ = self.api.raw("GET", "ping")
                seen.append((st, header(headers, "X-MinLimit-Remaining"), header(headers, "X-Rate-Limit-Problem")))
            self.assertEqual(seen[-1][0], 429)
            self.assertTrue(seen[-1][2].startswith("Minute"))
            self.assertEqual(seen[-1][1], "0")
        finally:
            self.sugar.configure(minute_limit=100000)


if __name__ == "__main__":
    unittest.main()
