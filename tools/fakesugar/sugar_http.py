"""A small HTTP/1.1 server core with byte-level control over replies.

It reads request heads whose lines end in CRLF or bare LF, bodies by
Content-Length or chunked, and writes replies with Content-Length, chunked or
gzip bodies.  Faults set through the control endpoint change how the next
matching reply goes out (a dropped connection, a short body, a huge length...).
Every request is recorded in the request log.
"""

import base64
import collections
import email.utils
import json
import random
import socket
import ssl
import struct
import threading
import time
import urllib.parse
import zlib

MAX_HEAD = 64 * 1024
MAX_BODY = 64 * 1024 * 1024

REASONS = {200: "OK", 201: "Created", 204: "No Content", 302: "Found", 400: "Bad Request",
           401: "Unauthorized", 403: "Forbidden", 404: "Not Found", 405: "Method Not Allowed",
           407: "Proxy Authentication Required", 409: "Conflict", 413: "Payload Too Large",
           422: "Unprocessable Entity", 429: "Too Many Requests",
           500: "Internal Server Error", 501: "Not Implemented", 502: "Bad Gateway",
           503: "Service Unavailable"}


class Config:
    """Switches that tests may change while the server runs."""

    DEFAULTS = {
        "chunked": False,           # replies in chunked transfer coding
        "chunk_size": 8192,
        "chunk_extensions": False,  # ";name=value" after each chunk size
        "trailers": [],             # header lines sent after the last chunk
        "gzip": "off",              # "off", "on" (when the client accepts gzip) or "always"
        "gzip_flags": [],           # any of "fname", "fextra", "fcomment", "fhcrc"
        "case_sensitive": False,    # text comparisons of filters
        "token_lifetime": 3600,
        "clients": {"sugar": ""},   # OAuth clients: id -> secret
        "refresh_lifetime": 1209600,
        "max_fetch": 1000,          # largest page a query returns
        "default_max_num": 20,
        "minute_limit": 100000,
        "day_limit": 10000000,
        "cookies": False,           # the token endpoint sets a session cookie
        "json_unicode": False,      # write non-ASCII text in replies as UTF-8 instead of \u escapes
        "proxy_auth": "none",       # "none", "basic" or "digest"
        "proxy_user": "proxyuser",
        "proxy_password": "proxypass",
        "digest_algorithm": "MD5",  # "MD5", "MD5-sess" or anything else (sent as given)
        "digest_qop": "auth",       # "", "auth", "auth-int" or "auth,auth-int"
        "digest_opaque": True,
        "proxy_realm": "fakesugar-proxy",
        # Persistent connections as Apache keeps them: an idle connection is
        # closed without a word after keepalive_timeout seconds, and the
        # keepalive_max-th reply on one connection says "Connection: close".
        "keepalive_timeout": 5.0,
        "keepalive_max": 100,
        # A server that closes kept connections on its own: close_after_reply
        # (seconds) closes every connection that long after each reply it
        # sent with "Connection: keep-alive" (0: the FIN rides with the
        # reply's last bytes); close_at_random (a probability) does so after
        # a reply at random, at a random moment within close_after_reply.
        # A request that arrives meanwhile crossed the close: it is read and
        # dropped unanswered (logged as kind "dropped"), as Apache drops what
        # comes in while it closes a connection whose keep-alive time ran out.
        "close_after_reply": None,
        "close_at_random": 0.0,
        "close_random_seed": 1,
    }

    def __init__(self, **overrides):
        self._lock = threading.Lock()
        self._values = dict(self.DEFAULTS)
        self.seedings = 0       # counts the settings of close_random_seed: each starts its sequence anew
        self.update(overrides)

    def update(self, values):
        with self._lock:
            for key, value in values.items():
                if key not in self.DEFAULTS:
                    raise KeyError(key)
                self._values[key] = value
            if "close_random_seed" in values:
                self.seedings += 1

    def get(self, key):
        with self._lock:
            return self._values[key]

    def snapshot(self):
        with self._lock:
            return dict(self._values)


class FaultBook:
    """Faults waiting for the requests they match."""

    MODES = {"status", "invalid_token", "malformed_json", "drop_mid_body", "short_body",
             "huge_length", "huge_chunk", "slow", "never_end", "stuck_offset", "raw", "headers",
             "close", "reset", "gzip_corrupt", "long_body", "huge_body", "not_record",
             "drop_fields"}

    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        self._next_id = 1

    def add(self, fault):
        if not isinstance(fault, dict) or fault.get("mode") not in self.MODES:
            raise ValueError("unknown fault mode: %r" % (fault.get("mode") if isinstance(fault, dict) else fault))
        fault = dict(fault)
        fault.setdefault("times", 1)
        with self._lock:
            fault["id"] = self._next_id
            self._next_id += 1
            self._faults.append(fault)
        return fault["id"]

    def clear(self):
        with self._lock:
            self._faults = []

    def list(self):
        with self._lock:
            return [dict(f) for f in self._faults]

    def take(self, request, port_kind="api"):
        """The first fault matching request, counted as used."""
        with self._lock:
            for fault in self._faults:
                if fault.get("server", "api") != port_kind:
                    continue
                if "path" in fault and fault["path"] not in request.path:
                    continue
                if "method" in fault and fault["method"].upper() != request.method:
                    continue
                if "body_has" in fault and fault["body_has"].encode("utf-8") not in request.body:
                    continue
                if fault["times"] > 0:
                    fault["times"] -= 1
                    if fault["times"] == 0:
                        self._faults.remove(fault)
                return dict(fault)
        return None


class RequestLog:
    """The requests the server received, oldest first (bounded)."""

    def __init__(self, limit=20000, max_bytes=64 << 20):
        self._lock = threading.Lock()
        self._entries = collections.deque()
        self._limit = limit
        self._max_bytes = max_bytes
        self._bytes = 0
        self._seq = 0

    @staticmethod
    def _size(entry):
        return len(entry.get("body", "")) + len(entry.get("head", "")) + 256

    def add(self, entry):
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)
            self._bytes += self._size(entry)
            while len(self._entries) > 1 and (len(self._entries) > self._limit or self._bytes > self._max_bytes):
                self._bytes -= self._size(self._entries.popleft())
            return self._seq

    def since(self, seq=0):
        with self._lock:
            return [e for e in self._entries if e["seq"] > seq]

    def clear(self):
        with self._lock:
            self._entries.clear()
            self._bytes = 0


class Request:
    def __init__(self):
        self.method = ""
        self.target = ""
        self.path = ""
        self.query = ""
        self.version = ""
        self.headers = []
        self.body = b""
        self.raw_head = b""
        self.tls = False
        self.sni = None
        self.peer = None
        self.connection = 0     # serial number of the connection it came on
        self.sequence = 0       # its place among that connection's requests (1, 2, ...)
        self.fault = None       # the fault taken for this request, if any

    def header(self, name, default=None):
        low = name.lower()
        for k, v in self.headers:
            if k.lower() == low:
                return v
        return default

    def query_params(self):
        return urllib.parse.parse_qsl(self.query, keep_blank_values=True)

    def log_entry(self, kind="api"):
        return {
            "kind": kind,
            "time": time.time(),
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "query": self.query,
            "version": self.version,
            "headers": [[k, v] for k, v in self.headers],
            "head": self.raw_head.decode("latin-1"),
            "body": self.body[:256 << 10].decode("utf-8", "replace"),
            "body_length": len(self.body),
            "tls": self.tls,
            "sni": self.sni,
            "connection": self.connection,
        }


class Reply:
    def __init__(self, status=200, body=b"", content_type="application/json; charset=UTF-8",
                 headers=None, reason=None):
        self.status = status
        self.reason = reason or REASONS.get(status, "Unknown")
        self.content_type = content_type
        self.headers = list(headers or [])
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.close = False

    @classmethod
    def json(cls, value, status=200, headers=None):
        # Non-ASCII text goes out as \u escapes (surrogate pairs beyond the BMP), as PHP writes it.
        return cls(status, json.dumps(value, separators=(",", ":")), headers=headers)

    @classmethod
    def error(cls, status, code, message, headers=None):
        return cls.json({"error": code, "error_message": message}, status, headers)


class BadRequest(Exception):
    pass


def read_line(rfile, limit):
    line = rfile.readline(limit + 1)
    if len(line) > limit:
        raise BadRequest("header line too long")
    return line


def read_request(rfile, send_continue=None):
    """One request from rfile, or None at the end of the stream.

    send_continue, when given, is called before the body is read of a request
    that asks for "Expect: 100-continue"."""
    req = Request()
    head = bytearray()
    # Skip blank lines before the request line (RFC 9112 leniency).
    while True:
        # What cannot begin a method (a TLS handshake, binary junk) is
        # refused at once, as Apache and nginx answer it, without waiting
        # for a line end that may never come.
        first = rfile.peek(1)[:1]
        if first and not (first.isalpha() or first in b"\r\n"):
            raise BadRequest("malformed request line")
        line = read_line(rfile, MAX_HEAD)
        if not line:
            return None
        if line.strip(b"\r\n"):
            break
    head += line
    parts = line.decode("latin-1").strip("\r\n").split(" ")
    if len(parts) != 3 or not parts[2].startswith("HTTP/"):
        raise BadRequest("malformed request line")
    req.method, req.target, req.version = parts
    while True:
        line = read_line(rfile, MAX_HEAD)
        if not line:
            raise BadRequest("end of stream in the request head")
        head += line
        if len(head) > MAX_HEAD:
            raise BadRequest("request head too long")
        text = line.decode("latin-1").rstrip("\r\n")
        if text == "":
            break
        name, sep, value = text.partition(":")
        if not sep or not name or name != name.strip():
            raise BadRequest("malformed header line")
        req.headers.append((name, value.strip(" \t")))
    req.raw_head = bytes(head)
    target = req.target
    if target.startswith("http://") or target.startswith("https://"):
        target = "/" + target.split("/", 3)[3] if target.count("/") >= 3 else "/"
    req.path, _, req.query = target.partition("?")
    if send_continue is not None and (req.header("Expect") or "").lower() == "100-continue":
        send_continue()
    te = (req.header("Transfer-Encoding") or "").lower()
    if "chunked" in te:
        body = bytearray()
        while True:
            size_line = read_line(rfile, 1024)
            try:
                size = int(size_line.split(b";")[0].strip(), 16)
            except ValueError:
                raise BadRequest("bad chunk size")
            if size == 0:
                while read_line(rfile, MAX_HEAD).strip(b"\r\n"):
                    pass
                break
            if len(body) + size > MAX_BODY:
                raise BadRequest("body too large")
            body += rfile.read(size)
            read_line(rfile, 1024)
        req.body = bytes(body)
    else:
        length = req.header("Content-Length")
        if length:
            try:
                n = int(length)
            except ValueError:
                raise BadRequest("bad Content-Length")
            if n < 0 or n > MAX_BODY:
                raise BadRequest("bad Content-Length")
            req.body = rfile.read(n)
            if len(req.body) < n:
                raise BadRequest("body shorter than Content-Length")
    return req


def gzip_member(data, flags=()):
    """A gzip member written by hand so that every header flag can be exercised."""
    flg = 0
    extra = b""
    if "fextra" in flags:
        flg |= 4
        payload = b"TV" + struct.pack("<H", 4) + b"\x01\x02\x03\x04"
        extra += struct.pack("<H", len(payload)) + payload
    if "fname" in flags:
        flg |= 8
        extra += b"reply.json\x00"
    if "fcomment" in flags:
        flg |= 16
        extra += b"fake sugar reply\x00"
    head = b"\x1f\x8b\x08" + bytes([flg]) + struct.pack("<I", 0) + b"\x00\x03" + extra
    if "fhcrc" in flags:
        flg |= 2
        head = head[:3] + bytes([flg]) + head[4:]
        head += struct.pack("<H", zlib.crc32(head) & 0xFFFF)
    comp = zlib.compressobj(6, zlib.DEFLATED, -15)
    body = comp.compress(data) + comp.flush()
    return head + body + struct.pack("<II", zlib.crc32(data) & 0xFFFFFFFF, len(data) & 0xFFFFFFFF)


def http_date():
    return email.utils.formatdate(usegmt=True)


class ReplyWriter:
    """Writes one reply, honouring the switches and the request's fault."""

    LENGTH_FAULTS = ("drop_mid_body", "short_body", "huge_length", "long_body", "huge_body", "never_end")

    def __init__(self, sock, config, stop_event):
        self.sock = sock
        self.config = config
        self.stop = stop_event
        self.reset = False      # the connection is to end with a reset, not a close

    def send(self, data):
        self.sock.sendall(data)

    def hold_open(self, seconds):
        """Keeps the connection open without sending (a reply that never ends)."""
        deadline = time.time() + seconds
        while time.time() < deadline and not self.stop.is_set():
            time.sleep(0.05)

    def write(self, request, reply, fault=None):
        """Returns False when the connection must be closed afterwards."""
        cfg = self.config.snapshot()
        mode = fault["mode"] if fault else None
        if mode == "close":
            return False
        if mode == "reset":
            # Closed at once with unread data discarded: the peer sees a reset.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.reset = True
            return False
        if mode == "raw":
            data = fault.get("data", "")
            raw = base64.b64decode(fault["data_b64"]) if "data_b64" in fault else data.encode("latin-1")
            self.send(raw)
            return False
        if mode == "slow":
            delay = float(fault.get("delay", 2))
            end = time.time() + delay
            while time.time() < end and not self.stop.is_set():
                time.sleep(0.02)

        body = reply.body
        headers = [("Date", http_date()), ("Server", "Apache"),
                   ("X-Powered-By", "PHP/8.2.11")]
        if reply.content_type:
            headers.append(("Content-Type", reply.content_type))
        headers.append(("Cache-Control", "no-store, no-cache, must-revalidate"))
        headers.extend(reply.headers)
        if mode == "headers":
            for line in fault.get("headers", []):
                name, _, value = line.partition(":")
                headers.append((name.strip(), value.strip()))

        accepts_gzip = "gzip" in (request.header("Accept-Encoding") or "").lower() if request else False
        use_gzip = (cfg["gzip"] == "always" or (cfg["gzip"] == "on" and accepts_gzip)
                    or mode == "gzip_corrupt") and body and request is not None and request.method != "HEAD"
        if use_gzip:
            body = gzip_member(body, cfg["gzip_flags"])
            if mode == "gzip_corrupt":
                where = fault.get("where", "data")
                b = bytearray(body)
                if where == "header":
                    b[0] = 0x1e
                elif where == "crc":
                    b[-8] ^= 0xFF
                elif where == "truncate":
                    b = b[:max(11, len(b) // 2)]
                else:
                    mid = 10 + (len(b) - 18) // 2
                    for k in range(mid, min(mid + 8, len(b) - 8)):
                        b[k] ^= 0x5A
                body = bytes(b)
            headers.append(("Content-Encoding", "gzip"))
            headers.append(("Vary", "Accept-Encoding"))

        keep = (request is not None and request.version == "HTTP/1.1"
                and (request.header("Connection") or "").lower() != "close" and not reply.close
                and getattr(request, "sequence", 1) < int(cfg["keepalive_max"]))
        # Faults about the Content-Length framing keep it whatever the chunked switch says.
        chunked = ((cfg["chunked"] and mode not in self.LENGTH_FAULTS) or mode == "huge_chunk") \
            and reply.status != 204
        if chunked:
            headers.append(("Transfer-Encoding", "chunked"))
        elif mode == "huge_length":
            headers.append(("Content-Length", str(fault.get("length", 99999999999999))))
        elif mode == "huge_body":
            padding = max(0, int(fault.get("size", 300 << 20)) - len(body))
            headers.append(("Content-Length", str(padding + len(body))))
        else:
            headers.append(("Content-Length", str(len(body))))
        if mode in ("drop_mid_body", "short_body", "huge_length", "huge_chunk", "never_end", "long_body",
                    "huge_body"):
            keep = False
        headers.append(("Connection", "keep-alive" if keep else "close"))

        head = "HTTP/1.1 %d %s\r\n" % (reply.status, reply.reason)
        head += "".join("%s: %s\r\n" % (k, v) for k, v in headers) + "\r\n"
        head = head.encode("latin-1", "replace")

        if mode == "drop_mid_body":
            self.send(head + body[:len(body) // 2])
            return False
        if mode == "short_body":
            missing = int(fault.get("missing", max(1, len(body) // 3)))
            self.send(head + body[:max(0, len(body) - missing)])
            return False
        if mode == "long_body":
            self.send(head + body + b"x" * int(fault.get("extra", 65536)))
            return False
        if mode == "huge_body":
            # Valid JSON led by blanks, streamed so that it never sits in memory whole.
            self.send(head)
            block = b" " * (1 << 20)
            while padding > 0 and not self.stop.is_set():
                n = min(padding, len(block))
                self.send(block[:n])
                padding -= n
            self.send(body)
            return False
        if mode == "huge_chunk":
            size = fault.get("size_hex", "FFFFFFFFFFFFFFFF")
            self.send(head + size.encode() + b"\r\n" + body)
            return False
        if mode == "never_end":
            self.send(head + body[:len(body) // 2])
            self.hold_open(float(fault.get("hold", 60)))
            return False
        if chunked:
            self.send(head)
            step = max(1, int(cfg["chunk_size"]))
            ext = b";tv=1" if cfg["chunk_extensions"] else b""
            for k in range(0, len(body), step):
                piece = body[k:k + step]
                self.send(b"%X%s\r\n%s\r\n" % (len(piece), ext, piece))
            trailer = "".join("%s\r\n" % t for t in cfg["trailers"]).encode("latin-1")
            self.send(b"0" + ext + b"\r\n" + trailer + b"\r\n")
        else:
            self.send(head + body)
        return keep


class Listener:
    """A loopback listening socket whose connections each get a thread running _serve."""

    def __init__(self, port, kind, stop_event=None):
        self.kind = kind
        self.stop_event = stop_event or threading.Event()
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", port))
        self.sock.listen(128)
        self.port = self.sock.getsockname()[1]
        self._accepted = 0
        self._accepted_lock = threading.Lock()

    def next_connection(self):
        """The serial number of a connection just accepted (1, 2, ...)."""
        with self._accepted_lock:
            self._accepted += 1
            return self._accepted

    def start(self):
        threading.Thread(target=self._accept_loop, name="%s-accept" % self.kind, daemon=True).start()

    def close(self):
        self.stop_event.set()
        try:
            self.sock.close()
        except OSError:
            pass

    def _accept_loop(self):
        self.sock.settimeout(0.2)
        while not self.stop_event.is_set():
            try:
                conn, peer = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            conn.settimeout(None)
            threading.Thread(target=self._serve, args=(conn, peer), daemon=True).start()

    def _serve(self, conn, peer):
        raise NotImplementedError


class Server(Listener):
    """A threaded TCP (optionally TLS) server calling handler(request) -> Reply."""

    def __init__(self, handler, config, faults, log, port=0, tls_context=None, kind="api",
                 stop_event=None):
        super().__init__(port, kind, stop_event)
        self.handler = handler
        self.config = config
        self.faults = faults
        self.log = log
        self.tls_context = tls_context
        if tls_context is not None:
            tls_context.sni_callback = self._remember_sni
        self._random_lock = threading.Lock()
        self._random_seed = None
        self._random = None

    def _close_delay(self):
        """Seconds after the coming reply at which the server closes the
        connection on its own (close_after_reply, close_at_random); None when
        it keeps it."""
        cfg = self.config.snapshot()
        after = cfg["close_after_reply"]
        chance = float(cfg["close_at_random"] or 0)
        if chance <= 0:
            return None if after is None else max(0.0, float(after))
        with self._random_lock:
            seeding = (cfg["close_random_seed"], self.config.seedings)
            if self._random is None or self._random_seed != seeding:
                self._random_seed = seeding
                self._random = random.Random(seeding[0])
            if self._random.random() >= chance:
                return None
            return self._random.uniform(0.0, max(0.0, float(after or 0)))

    def _linger_close(self, conn, serial, delay, corked):
        """Closes a kept connection delay seconds after its reply: a FIN, then
        whatever the client sends is read and dropped unanswered until it
        closes its end (at most 2 s), as a server does that closes while a
        request is on its way."""
        end = time.time() + delay
        while time.time() < end and not self.stop_event.is_set():
            time.sleep(min(0.002, max(0.0, end - time.time())))
        try:
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            return
        if corked:
            conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
        deadline = time.time() + 2.0
        try:
            while time.time() < deadline and not self.stop_event.is_set():
                conn.settimeout(max(0.01, min(0.2, deadline - time.time())))
                try:
                    data = conn.recv(65536)
                except socket.timeout:
                    continue
                if not data:
                    break
                self.log.add({"kind": "dropped", "time": time.time(), "connection": serial, "bytes": len(data)})
        except OSError:
            pass

    @staticmethod
    def _remember_sni(sslsock, name, _ctx):
        sslsock.tv_sni = name

    def _serve(self, conn, peer):
        sni = None
        tls = False
        writer = None
        try:
            if self.tls_context is not None:
                conn.settimeout(30)
                try:
                    conn = self.tls_context.wrap_socket(conn, server_side=True)
                except (ssl.SSLError, OSError, socket.timeout) as e:
                    self.log.add({"kind": "tls_error", "time": time.time(), "error": str(e)})
                    return
                conn.settimeout(None)
                tls = True
                sni = getattr(conn, "tv_sni", None)
            rfile = conn.makefile("rb")
            writer = ReplyWriter(conn, self.config, self.stop_event)
            serial = self.next_connection()
            sequence = 0
            while not self.stop_event.is_set():
                if sequence:    # an idle persistent connection waits this long for the next request
                    conn.settimeout(float(self.config.get("keepalive_timeout")))
                try:
                    req = read_request(rfile, lambda: conn.sendall(b"HTTP/1.1 100 Continue\r\n\r\n"))
                except BadRequest as e:
                    writer.write(None, Reply.error(400, "bad_request", str(e)))
                    # Closed once the client has read the answer, whatever
                    # else it sent.
                    self._linger_close(conn, serial, 0, False)
                    break
                except socket.timeout:
                    break
                if req is None:
                    break
                conn.settimeout(None)
                sequence += 1
                req.tls, req.sni, req.peer = tls, sni, peer
                req.connection, req.sequence = serial, sequence
                self.log.add(req.log_entry(self.kind))
                req.fault = self.faults.take(req, self.kind) if self.faults else None
                try:
                    reply = self.handler(req)
                except Exception as e:  # a server bug must not kill the connection thread silently
                    import traceback
                    traceback.print_exc()
                    reply = Reply.error(500, "fatal_error", "Internal error: %s" % e)
                if reply is None:       # the handler took the connection over
                    return
                close_delay = self._close_delay()
                # Corked, a FIN sent at once after the reply rides with its last bytes.
                corked = close_delay == 0
                if corked:
                    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                if not writer.write(req, reply, req.fault):
                    break
                if close_delay is not None:
                    self._linger_close(conn, serial, close_delay, corked)
                    break
        except (OSError, ssl.SSLError):
            pass
        finally:
            if not (writer is not None and writer.reset):
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            conn.close()
