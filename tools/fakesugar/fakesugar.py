#!/usr/bin/python3
"""A fake SugarCRM server for tests, benchmarks and the demo.

Serves the SugarCRM REST API (OAuth2 tokens, metadata, module queries with
filters and paging, record changes, audit) from an SQLite database on
127.0.0.1, over HTTP or TLS, optionally with a CONNECT proxy, and a loopback
control endpoint for faults, switches and the request log.

The first line written to standard output is

    port=<api port> control=<control port> proxy=<proxy port or 0> tls=<0|1>

after which the server writes nothing more to standard output.
"""

import argparse
import json
import os
import signal
import ssl
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import sugar_api  # noqa: E402
import sugar_control  # noqa: E402
import sugar_data  # noqa: E402
import sugar_http  # noqa: E402
import sugar_proxy  # noqa: E402


def default_cache_dir():
    base = os.environ.get("TMPDIR") or "/tmp"
    return os.path.join(base, "fakesugar-cache-%d" % os.getuid())


class ServerState:
    def __init__(self, args):
        self.args = args
        self.stop = threading.Event()
        overrides = json.loads(args.config) if args.config else {}
        for switch in ("chunked", "case_sensitive", "cookies"):
            if getattr(args, switch):
                overrides[switch] = True
        if args.gzip:
            overrides["gzip"] = args.gzip
        if args.token_lifetime is not None:
            overrides["token_lifetime"] = args.token_lifetime
        if args.proxy_auth:
            overrides["proxy_auth"] = args.proxy_auth
        self.config = sugar_http.Config(**overrides)
        self.faults = sugar_http.FaultBook()
        self.log = sugar_http.RequestLog()
        self.api = sugar_api.Api(args.db, self.config)
        tls = None
        if args.tls_cert:
            tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls.load_cert_chain(args.tls_cert, args.tls_key or None)
        self.server = sugar_http.Server(self.api, self.config, self.faults, self.log, args.port, tls,
                                        "api", self.stop)
        self.control = sugar_http.Server(sugar_control.Control(self), sugar_http.Config(), None,
                                         sugar_http.RequestLog(limit=1), args.control_port, None,
                                         "control", self.stop)
        self.proxy = sugar_proxy.Proxy(self.config, self.faults, self.log, args.proxy_port, self.stop) \
            if args.proxy else None

    def info(self):
        return {"port": self.server.port, "control": self.control.port,
                "proxy": self.proxy.port if self.proxy else 0, "tls": bool(self.args.tls_cert),
                "db": os.path.abspath(self.args.db), "seed": self.args.seed, "rows": self.args.rows,
                "user": self.args.user}

    def start(self):
        self.server.start()
        self.control.start()
        if self.proxy:
            self.proxy.start()

    def request_shutdown(self):
        # Answer the control request first, then stop.
        threading.Timer(0.05, self.stop.set).start()

    def close(self):
        self.server.close()
        self.control.close()
        if self.proxy:
            self.proxy.close()


def parse_args(argv):
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--db", default="fakesugar.sqlite", help="SQLite database (made when missing)")
    p.add_argument("--rows", type=int, default=1000, help="number of Accounts (other modules scale from it)")
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--fresh", action="store_true", help="generate the database again")
    p.add_argument("--cache-dir", default=None,
                   help="keep pristine databases per seed and scale here (default: none; "
                        "'auto' for a per-user directory under TMPDIR)")
    p.add_argument("--generate-only", action="store_true", help="make the database and exit")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--control-port", type=int, default=0)
    p.add_argument("--proxy", action="store_true", help="also run the CONNECT proxy")
    p.add_argument("--proxy-port", type=int, default=0)
    p.add_argument("--proxy-auth", choices=["none", "basic", "digest"])
    p.add_argument("--tls-cert", help="serve TLS with this certificate (PEM, may hold the key)")
    p.add_argument("--tls-key")
    p.add_argument("--user", default="admin")
    p.add_argument("--password", default="asdf")
    p.add_argument("--chunked", action="store_true")
    p.add_argument("--gzip", choices=["off", "on", "always"])
    p.add_argument("--case-sensitive", action="store_true")
    p.add_argument("--cookies", action="store_true")
    p.add_argument("--token-lifetime", type=int)
    p.add_argument("--config", help="initial switches as a JSON object")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    cache = default_cache_dir() if args.cache_dir == "auto" else args.cache_dir
    sugar_data.ensure_database(args.db, args.seed, args.rows, args.user, args.password, cache, args.fresh)
    if args.generate_only:
        return 0
    state = ServerState(args)
    state.start()
    sys.stdout.write("port=%d control=%d proxy=%d tls=%d\n" % (
        state.server.port, state.control.port, state.proxy.port if state.proxy else 0,
        1 if args.tls_cert else 0))
    sys.stdout.flush()
    # Nothing more goes to standard output: a reader may have stopped reading.
    devnull = os.open(os.devnull, os.O_WRONLY)
    os.dup2(devnull, 1)
    os.close(devnull)

    def on_signal(signum, frame):
        state.stop.set()
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGPIPE, signal.SIG_IGN) if hasattr(signal, "SIGPIPE") else None
    while not state.stop.wait(0.5):
        pass
    state.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
