#!/usr/bin/python3
"""Speed of the fake SugarCRM server, against SQLite reading the same rows.

    python3 bench/fakesugar_scan.py [--rows 100000]

Measures generating the database, then a full paged scan of Accounts with
max_num 1000 over HTTP (a few fields, then every field), each beside the
baseline: the same rows read straight from the server's SQLite file in the
same run. Prints seconds and the ratio server/baseline.
"""

import argparse
import json
import os
import socket
import sqlite3
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "fakesugar"))

import sugar_data  # noqa: E402
from fakesugar_client import FakeSugar, SugarClient  # noqa: E402


def http_scan(port, token, fields):
    offset, count, size = 0, 0, 0
    while offset >= 0:
        body = {"max_num": 1000}
        if offset:
            body["offset"] = offset
        if fields:
            body["fields"] = fields
        data = json.dumps(body).encode()
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /rest/v11_4/Accounts HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer %s\r\n"
                  b"Content-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                  % (token.encode(), len(data), data))
        reply = bytearray()
        while True:
            chunk = s.recv(1 << 20)
            if not chunk:
                break
            reply += chunk
        s.close()
        page = json.loads(bytes(reply).split(b"\r\n\r\n", 1)[1])
        count += len(page["records"])
        size += len(reply)
        offset = page["next_offset"]
    return count, size


def sqlite_scan(db_path, fields):
    db = sqlite3.connect(db_path)
    cols = ", ".join('"%s"' % f for f in fields.split(",")) if fields else "*"
    rows = db.execute('SELECT %s FROM accounts WHERE deleted = 0 ORDER BY date_modified DESC, id DESC'
                      % cols).fetchall()
    db.close()
    return len(rows)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--rows", type=int, default=100000)
    args = p.parse_args()
    with tempfile.TemporaryDirectory(prefix="fakesugar-bench-") as tmp:
        db = os.path.join(tmp, "bench.sqlite")
        t = time.time()
        sugar_data.generate(db, 1, args.rows)
        print("generate --rows %d: %.1f s" % (args.rows, time.time() - t))
        with FakeSugar(rows=args.rows, db=db, cache_dir=None) as sugar:
            api = SugarClient(sugar.base_url)
            api.login(sugar.user, sugar.password)
            for label, fields in (("3 fields", "id,name,date_modified"), ("every field", None)):
                t = time.time()
                n, size = http_scan(sugar.port, api.access_token, fields)
                server = time.time() - t
                t = time.time()
                m = sqlite_scan(db, fields)
                base = time.time() - t
                assert n == m, (n, m)
                print("full scan, %s, max_num 1000: %d records, %.1f MB, %.2f s; SQLite baseline %.2f s; "
                      "ratio %.1f" % (label, n, size / 1e6, server, base, server / base))


if __name__ == "__main__":
    main()
