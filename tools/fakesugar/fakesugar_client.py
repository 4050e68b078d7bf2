"""Starting, steering and calling the fake SugarCRM server from Python.

    with FakeSugar(rows=200) as sugar:
        api = SugarClient(sugar.base_url)
        api.login(sugar.user, sugar.password)
        page = api.query("Accounts", filter=[{"industry": "Banking"}], fields="id,name")
        sugar.add_fault(mode="status", status=500, path="/Contacts")
        print(sugar.requests()[-1]["head"])
"""

import http.client
import json
import os
import select
import ssl
import subprocess
import sys
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
PYTHON = "/usr/bin/python3" if os.access("/usr/bin/python3", os.X_OK) else sys.executable


class FakeSugar:
    """One server process on free loopback ports; stopped by stop() or on leaving a with block."""

    user = "admin"
    password = "asdf"
    proxy_user = "proxyuser"
    proxy_password = "proxypass"

    def __init__(self, rows=100, seed=1, db=None, tls_cert=None, tls_key=None, proxy=False,
                 proxy_auth=None, config=None, extra_args=(), cache_dir="auto", start=True):
        self.rows, self.seed = rows, seed
        self._tmp = None
        if db is None:
            import tempfile
            self._tmp = tempfile.TemporaryDirectory(prefix="fakesugar-")
            db = os.path.join(self._tmp.name, "sugar.sqlite")
        self.db = db
        self.tls = bool(tls_cert)
        self.args = [PYTHON, "-B", os.path.join(HERE, "fakesugar.py"), "--db", db, "--rows", str(rows),
                     "--seed", str(seed)]
        if cache_dir:
            self.args += ["--cache-dir", cache_dir]
        if tls_cert:
            self.args += ["--tls-cert", tls_cert] + (["--tls-key", tls_key] if tls_key else [])
        if proxy:
            self.args.append("--proxy")
        if proxy_auth:
            self.args += ["--proxy-auth", proxy_auth]
        if config:
            self.args += ["--config", json.dumps(config)]
        self.args += list(extra_args)
        self.proc = None
        self.port = self.control_port = self.proxy_port = 0
        if start:
            self.start()

    # -- life cycle --------------------------------------------------------------
    def start(self, timeout=300):
        self.proc = subprocess.Popen(self.args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        deadline = time.time() + timeout
        line = b""
        fd = self.proc.stdout.fileno()
        while not line.endswith(b"\n") and time.time() < deadline:
            ready, _, _ = select.select([fd], [], [], max(0.0, deadline - time.time()))
            if not ready:
                break
            chunk = os.read(fd, 1)
            if not chunk:
                break
            line += chunk
        self.proc.stdout.close()
        fields = dict(p.split("=", 1) for p in line.decode().split() if "=" in p)
        if "port" not in fields:
            self.stop()
            raise RuntimeError("the fake SugarCRM server did not start (first line %r)" % line)
        self.port = int(fields["port"])
        self.control_port = int(fields["control"])
        self.proxy_port = int(fields.get("proxy", 0))
        for _ in range(100):
            try:
                self.control("GET", "/ping")
                return self
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise RuntimeError("the fake SugarCRM server does not answer")

    def stop(self):
        if self.proc is None:
            return
        try:
            self.control("POST", "/shutdown")
        except (OSError, RuntimeError, http.client.HTTPException):
            pass
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc = None

    def restart(self):
        """Stops and starts the server on the same database (tokens are lost)."""
        self.stop()
        return self.start()

    def close(self):
        self.stop()
        if self._tmp is not None:
            self._tmp.cleanup()
            self._tmp = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- addresses -------------------------------------------------------------------
    @property
    def base_url(self):
        return "%s://127.0.0.1:%d" % ("https" if self.tls else "http", self.port)

    @property
    def proxy_url(self):
        return "http://127.0.0.1:%d" % self.proxy_port if self.proxy_port else None

    # -- control -----------------------------------------------------------------------
    def control(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.control_port, timeout=30)
        try:
            data = None if body is None else json.dumps(body)
            conn.request(method, path, body=data, headers={"Content-Type": "application/json"})
            resp = conn.getresponse()
            payload = resp.read()
        finally:
            conn.close()
        if resp.status != 200:
            raise RuntimeError("control %s %s: %s" % (method, path, payload.decode(errors="replace")))
        return json.loads(payload)

    def add_fault(self, **fault):
        return self.control("POST", "/faults", fault)["id"]

    def clear_faults(self):
        self.control("DELETE", "/faults")

    def configure(self, **switches):
        return self.control("POST", "/config", switches)

    def expire_tokens(self, refresh=False):
        self.control("POST", "/tokens/expire", {"refresh": refresh})

    def lapse_tokens(self):
        self.control("POST", "/tokens/expire", {"lapse": True})

    def requests(self, kind="api"):
        entries = self.control("GET", "/log")["requests"]
        return [e for e in entries if kind is None or e["kind"] == kind]

    def clear_log(self):
        self.control("DELETE", "/log")


class ApiFailure(Exception):
    def __init__(self, status, body):
        super().__init__("HTTP %d: %s" % (status, body))
        self.status, self.body = status, body


class SugarClient:
    """A plain client of the REST API, for tests of the server itself."""

    def __init__(self, base_url, version="v11_4", cafile=None, context=None):
        u = urllib.parse.urlsplit(base_url)
        self.host, self.port, self.scheme = u.hostname, u.port, u.scheme
        self.prefix = u.path.rstrip("/")
        self.version = version
        self.context = context
        if self.scheme == "https" and context is None:
            self.context = ssl.create_default_context(cafile=cafile)
        self.access_token = None
        self.refresh_token = None
        self.client_id, self.client_secret = "sugar", ""

    def _conn(self):
        if self.scheme == "https":
            return http.client.HTTPSConnection(self.host, self.port, context=self.context, timeout=60)
        return http.client.HTTPConnection(self.host, self.port, timeout=60)

    def raw(self, method, path, body=None, headers=None, auth=True):
        """(status, headers, body bytes) for one request on a connection of its own."""
        hdrs = {"Accept": "application/json"}
        if isinstance(body, (dict, list)):
            body = json.dumps(body)
            hdrs["Content-Type"] = "application/json"
        if auth and self.access_token:
            hdrs["Authorization"] = "Bearer " + self.access_token
        hdrs.update(headers or {})
        conn = self._conn()
        try:
            conn.request(method, "%s/rest/%s/%s" % (self.prefix, self.version, path.lstrip("/")),
                         body=body, headers=hdrs)
            resp = conn.getresponse()
            return resp.status, resp.getheaders(), resp.read()
        finally:
            conn.close()

    def call(self, method, path, body=None, **kw):
        status, _, data = self.raw(method, path, body, **kw)
        parsed = json.loads(data) if data else None
        if status != 200:
            raise ApiFailure(status, parsed)
        return parsed

    def login(self, user, password, platform="base"):
        form = urllib.parse.urlencode({"grant_type": "password", "username": user, "password": password,
                                       "client_id": self.client_id, "client_secret": self.client_secret,
                                       "platform": platform})
        reply = self.call("POST", "oauth2/token", form, auth=False,
                          headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.access_token, self.refresh_token = reply["access_token"], reply.get("refresh_token")
        return reply

    def refresh(self):
        reply = self.call("POST", "oauth2/token", {"grant_type": "refresh_token",
                                                   "refresh_token": self.refresh_token,
                                                   "client_id": self.client_id,
                                                   "client_secret": self.client_secret}, auth=False)
        self.access_token, self.refresh_token = reply["access_token"], reply.get("refresh_token")
        return reply

    def metadata(self, type_filter="full_module_list,modules"):
        return self.call("GET", "metadata?type_filter=" + type_filter)

    def query(self, module, filter=None, fields=None, max_num=None, offset=None, order_by=None,
              method="GET"):
        body = {}
        if filter is not None:
            body["filter"] = filter
        if fields is not None:
            body["fields"] = fields
        if max_num is not None:
            body["max_num"] = max_num
        if offset:
            body["offset"] = offset
        if order_by is not None:
            body["order_by"] = order_by
        if method == "GET":
            return self.call("GET", module, body)
        return self.call("POST", module + "/filter", body)

    def scan(self, module, max_num=1000, **kw):
        """Every record of a query, following next_offset."""
        records, offset = [], 0
        while True:
            page = self.query(module, max_num=max_num, offset=offset, **kw)
            records.extend(page["records"])
            if page["next_offset"] < 0:
                return records
            if page["next_offset"] <= offset:
                raise RuntimeError("next_offset does not advance")
            offset = page["next_offset"]
