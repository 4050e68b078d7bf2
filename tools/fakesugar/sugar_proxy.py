"""An HTTP CONNECT proxy that tunnels to loopback ports only.

It asks for Basic or Digest (MD5, MD5-sess; qop auth, auth-int or none)
Proxy-Authorization with a 407 challenge and keeps the connection open so
that the client can answer the challenge on the same connection.
"""

import base64
import hashlib
import re
import secrets
import select
import socket
import threading
import time

from sugar_http import BadRequest, Listener, read_request

LOOPBACK_NAMES = {"localhost", "127.0.0.1", "::1", "[::1]"}


def _h(algorithm, text):
    name = "sha256" if algorithm.upper().startswith("SHA-256") else "md5"
    return hashlib.new(name, text.encode("utf-8")).hexdigest()


def parse_auth_params(text):
    """'a="x, y", b=z' -> {'a': 'x, y', 'b': 'z'}; also reports whether each was quoted."""
    params = {}
    quoted = {}
    for m in re.finditer(r'\s*([A-Za-z0-9_-]+)\s*=\s*("((?:[^"\\]|\\.)*)"|[^,]*)\s*,?', text):
        name = m.group(1).lower()
        if m.group(3) is not None:
            params[name] = m.group(3)
            quoted[name] = True
        else:
            params[name] = m.group(2).strip()
            quoted[name] = False
    return params, quoted


class SockReader:
    """readline/read over a socket that leaves unread bytes in .buffer."""

    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""

    def _fill(self):
        data = self.sock.recv(65536)
        self.buffer += data
        return bool(data)

    def readline(self, limit=-1):
        while b"\n" not in self.buffer and (limit < 0 or len(self.buffer) < limit):
            if not self._fill():
                break
        end = self.buffer.find(b"\n") + 1 or len(self.buffer)
        if limit >= 0:
            end = min(end, limit)
        line, self.buffer = self.buffer[:end], self.buffer[end:]
        return line

    def peek(self, n=1):
        """At least n bytes when they come (more when buffered), none at the end."""
        while len(self.buffer) < n and self._fill():
            pass
        return self.buffer

    def read(self, n):
        while len(self.buffer) < n:
            if not self._fill():
                break
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data


def is_loopback(host):
    return host in LOOPBACK_NAMES or host.startswith("127.")


class Proxy(Listener):
    def __init__(self, config, faults, log, port=0, stop_event=None):
        super().__init__(port, "proxy", stop_event)
        self.config = config
        self.faults = faults
        self.log = log
        self.nonces = {}
        self.nonce_lock = threading.Lock()

    # -- replies ----------------------------------------------------------------
    @staticmethod
    def _reply(conn, status, reason, headers=(), body=b""):
        head = "HTTP/1.1 %d %s\r\n" % (status, reason)
        head += "".join("%s: %s\r\n" % h for h in headers)
        head += "Content-Length: %d\r\n\r\n" % len(body)
        conn.sendall(head.encode("latin-1") + body)

    def _challenge(self, cfg):
        if cfg["proxy_auth"] == "basic":
            return 'Basic realm="%s"' % cfg["proxy_realm"]
        nonce = secrets.token_hex(16)
        with self.nonce_lock:
            self.nonces[nonce] = time.time()
        parts = ['realm="%s"' % cfg["proxy_realm"], 'nonce="%s"' % nonce]
        if cfg["digest_qop"]:
            parts.append('qop="%s"' % cfg["digest_qop"])
        if cfg["digest_algorithm"]:
            parts.append("algorithm=%s" % cfg["digest_algorithm"])
        if cfg["digest_opaque"]:
            parts.append('opaque="%s"' % secrets.token_hex(8))
        parts.append("stale=false")
        return "Digest " + ", ".join(parts)

    def _authorised(self, req, cfg):
        """None when the credentials are good, else the reason they are not."""
        mode = cfg["proxy_auth"]
        if mode == "none":
            return None
        value = req.header("Proxy-Authorization")
        if not value:
            return "no credentials"
        scheme, _, rest = value.partition(" ")
        if mode == "basic":
            if scheme != "Basic":
                return "wrong scheme"
            try:
                decoded = base64.b64decode(rest.strip(), validate=True).decode("utf-8")
            except (ValueError, UnicodeDecodeError):
                return "bad Basic credentials"
            ok = decoded == "%s:%s" % (cfg["proxy_user"], cfg["proxy_password"])
            return None if ok else "wrong user or password"
        if scheme != "Digest":
            return "wrong scheme"
        p, _ = parse_auth_params(rest)
        with self.nonce_lock:
            known = p.get("nonce") in self.nonces
        if not known:
            return "unknown nonce"
        if p.get("username") != cfg["proxy_user"] or p.get("realm") != cfg["proxy_realm"]:
            return "wrong user or realm"
        if p.get("uri") != req.target:
            return "uri does not name the CONNECT target"
        algorithm = p.get("algorithm", "MD5") or "MD5"
        if algorithm.lower() != (cfg["digest_algorithm"] or "MD5").lower():
            return "unexpected algorithm"
        ha1 = _h(algorithm, "%s:%s:%s" % (cfg["proxy_user"], cfg["proxy_realm"], cfg["proxy_password"]))
        if algorithm.lower().endswith("-sess"):
            ha1 = _h(algorithm, "%s:%s:%s" % (ha1, p.get("nonce"), p.get("cnonce", "")))
        qop = p.get("qop")
        offered = [q.strip() for q in (cfg["digest_qop"] or "").split(",") if q.strip()]
        if qop:
            if qop not in offered:
                return "qop not offered"
            if qop == "auth-int":
                ha2 = _h(algorithm, "CONNECT:%s:%s" % (req.target, _h(algorithm, req.body.decode("latin-1"))))
            else:
                ha2 = _h(algorithm, "CONNECT:%s" % req.target)
            expected = _h(algorithm, "%s:%s:%s:%s:%s:%s" % (ha1, p.get("nonce"), p.get("nc", ""),
                                                            p.get("cnonce", ""), qop, ha2))
        else:
            if offered:
                return "qop missing"
            ha2 = _h(algorithm, "CONNECT:%s" % req.target)
            expected = _h(algorithm, "%s:%s:%s" % (ha1, p.get("nonce"), ha2))
        return None if p.get("response") == expected else "wrong response"

    # -- one client -----------------------------------------------------------------
    def _serve(self, conn, peer):
        try:
            rfile = SockReader(conn)
            while not self.stop_event.is_set():
                try:
                    req = read_request(rfile)
                except BadRequest:
                    self._reply(conn, 400, "Bad Request")
                    return
                if req is None:
                    return
                entry = req.log_entry("proxy")
                cfg = self.config.snapshot()
                fault = self.faults.take(req, "proxy") if self.faults else None
                if req.method != "CONNECT":
                    entry["outcome"] = "not CONNECT"
                    self.log.add(entry)
                    self._reply(conn, 405, "Method Not Allowed", [("Allow", "CONNECT")])
                    return
                host, _, port = req.target.rpartition(":")
                if fault:
                    entry["outcome"] = "fault %s" % fault["mode"]
                    self.log.add(entry)
                    if fault["mode"] == "status":
                        status = int(fault.get("status", 502))
                        self._reply(conn, status, fault.get("reason", "Proxy Refused"),
                                    [("Location", "http://127.0.0.1/")] if 300 <= status < 400 else [])
                    return
                if not is_loopback(host) or not port.isdigit():
                    entry["outcome"] = "refused target"
                    self.log.add(entry)
                    self._reply(conn, 403, "Forbidden", [("Content-Type", "text/plain")],
                                b"this proxy tunnels to loopback addresses only\n")
                    return
                problem = self._authorised(req, cfg)
                if problem is not None:
                    entry["outcome"] = "407: %s" % problem
                    self.log.add(entry)
                    body = b"<html><body><h1>407 Proxy Authentication Required</h1></body></html>"
                    self._reply(conn, 407, "Proxy Authentication Required",
                                [("Proxy-Authenticate", self._challenge(cfg)),
                                 ("Content-Type", "text/html")], body)
                    continue            # the client may answer on this connection
                try:
                    upstream = socket.create_connection(("127.0.0.1", int(port)), timeout=10)
                except OSError as e:
                    entry["outcome"] = "502: %s" % e
                    self.log.add(entry)
                    self._reply(conn, 502, "Bad Gateway")
                    return
                entry["outcome"] = "tunnel"
                self.log.add(entry)
                upstream.settimeout(None)
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if rfile.buffer:
                    upstream.sendall(rfile.buffer)
                self._pump(conn, upstream)
                return
        except OSError:
            pass
        finally:
            try:
                conn.close()
            except OSError:
                pass

    @staticmethod
    def _at_end(sock):
        """True when the peer has closed its end and nothing more is to be read."""
        try:
            return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
        except (BlockingIOError, InterruptedError):
            return False
        except OSError:
            return True

    def _pump(self, a, b):
        socks = [a, b]
        try:
            while not self.stop_event.is_set():
                ready, _, _ = select.select(socks, [], [], 0.2)
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    other = b if s is a else a
                    if not self._at_end(s):
                        other.sendall(data)
                        continue
                    # The last bytes before a close go on with the close
                    # (corked, the FIN rides with them), as one segment came.
                    other.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 1)
                    other.sendall(data)
                    other.shutdown(socket.SHUT_WR)
                    other.setsockopt(socket.IPPROTO_TCP, socket.TCP_CORK, 0)
                    return
        except OSError:
            pass
        finally:
            b.close()
