"""Shared helpers of the fake SugarCRM server's own tests."""

import gzip
import os
import socket
import sys
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "fakesugar")
sys.path.insert(0, os.path.abspath(TOOLS))

from fakesugar_client import ApiFailure, FakeSugar, SugarClient  # noqa: E402,F401


def exchange(port, data, timeout=10, wrap=None):
    """Sends raw request bytes, returns every byte of the reply until the server closes."""
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    if wrap is not None:
        s = wrap(s)
    try:
        s.sendall(data)
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            out += chunk
        return out
    finally:
        s.close()


def split_reply(raw):
    """(status, [(name, value)], body bytes as sent) of a raw reply."""
    head, _, body = raw.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = [tuple(x.strip() for x in line.split(":", 1)) for line in lines[1:]]
    return status, headers, body


def header(headers, name):
    for k, v in headers:
        if k.lower() == name.lower():
            return v
    return None


def dechunk(body):
    """(payload, [chunk size lines], [trailer lines]) of a complete chunked body."""
    payload, sizes, pos = b"", [], 0
    while True:
        end = body.index(b"\r\n", pos)
        line = body[pos:end].decode()
        sizes.append(line)
        size = int(line.split(";")[0], 16)
        pos = end + 2
        if size == 0:
            trailers = body[pos:].decode().split("\r\n")
            return payload, sizes, [t for t in trailers if t]
        payload += body[pos:pos + size]
        assert body[pos + size:pos + size + 2] == b"\r\n"
        pos += size + 2


def data_request(method, path, token, body=b"", extra=b""):
    if isinstance(body, str):
        body = body.encode()
    return (b"%s %s HTTP/1.1\r\nHost: 127.0.0.1\nUser-Agent: tvhttp/1.0\r\n"
            b"Content-Type: application/json\r\nContent-Length: %d\r\nAccept: application/json\r\n"
            b"%sAuthorization: Bearer %s\r\nConnection: close\r\n\r\n%s"
            % (method.encode(), path.encode(), len(body), extra, token.encode(), body))


def decode_body(headers, body):
    if (header(headers, "Transfer-Encoding") or "").lower() == "chunked":
        body = dechunk(body)[0]
    if header(headers, "Content-Encoding") == "gzip":
        body = gzip.decompress(body)
    return body


class ServerTest(unittest.TestCase):
    """One server for the test class, a logged-in client, and a clean slate per test."""

    rows = 200
    server_args = {}

    @classmethod
    def setUpClass(cls):
        cls.sugar = FakeSugar(rows=cls.rows, **cls.server_args)
        cls.api = SugarClient(cls.sugar.base_url)
        cls.api.login(cls.sugar.user, cls.sugar.password)

    @classmethod
    def tearDownClass(cls):
        cls.sugar.close()

    def setUp(self):
        self.sugar.clear_faults()
        self.api.login(self.sugar.user, self.sugar.password)
        self.sugar.clear_log()
