"""Each fault mode does what it says, for the requests it matches."""

import gzip
import json
import unittest
import zlib

from _common import ServerTest, data_request, exchange, header, split_reply


class Faults(ServerTest):
    rows = 60

    def get(self, path="/rest/v11_4/Accounts", body=b'{"max_num":5,"fields":"id,name"}', extra=b""):
        return exchange(self.sugar.port, data_request("GET", path, self.api.access_token, body, extra))

    def test_reply_faults(self):
        def content_length(raw):
            return int(header(split_reply(raw)[1], "Content-Length"))

        def not_json(body):
            try:
                json.loads(body)
                return False
            except ValueError:
                return True

        cases = [
            ({"mode": "status", "status": 500},
             lambda st, h, b, raw: st == 500 and json.loads(b)["error"] == "fatal_error"),
            ({"mode": "status", "status": 401, "body": "<html>denied</html>", "content_type": "text/html"},
             lambda st, h, b, raw: st == 401 and header(h, "Content-Type") == "text/html" and b == b"<html>denied</html>"),
            ({"mode": "status", "status": 503, "error": "maintenance", "message": "Down for maintenance"},
             lambda st, h, b, raw: st == 503 and json.loads(b) == {"error": "maintenance",
                                                                    "error_message": "Down for maintenance"}),
            ({"mode": "invalid_token"},
             lambda st, h, b, raw: st == 401 and json.loads(b) == {
                 "error": "invalid_grant", "error_message": "The access token provided is invalid."}),
            ({"mode": "malformed_json"},
             lambda st, h, b, raw: st == 200 and not_json(b) and content_length(raw) == len(b)),
            ({"mode": "drop_mid_body"},
             lambda st, h, b, raw: st == 200 and 0 < len(b) < content_length(raw)),
            ({"mode": "short_body", "missing": 10},
             lambda st, h, b, raw: len(b) == content_length(raw) - 10),
            ({"mode": "huge_length", "length": 99999999999999},
             lambda st, h, b, raw: content_length(raw) == 99999999999999 and json.loads(b)),
            ({"mode": "huge_chunk"},
             lambda st, h, b, raw: header(h, "Transfer-Encoding") == "chunked" and b.startswith(b"FFFFFFFFFFFFFFFF\r\n{")),
            ({"mode": "huge_chunk", "size_hex": "7FFFFFFF"},
             lambda st, h, b, raw: b.startswith(b"7FFFFFFF\r\n{")),
            ({"mode": "slow", "delay": 0.3},
             lambda st, h, b, raw: st == 200 and len(json.loads(b)["records"]) == 5),
            ({"mode": "never_end", "hold": 0.5},
             lambda st, h, b, raw: st == 200 and len(b) < content_length(raw)),
            ({"mode": "long_body", "extra": 1000},
             lambda st, h, b, raw: len(b) == content_length(raw) + 1000 and b.endswith(b"x" * 1000)),
            ({"mode": "huge_body", "size": 5 << 20},
             lambda st, h, b, raw: content_length(raw) == len(b) == 5 << 20 and len(json.loads(b)["records"]) == 5),
            ({"mode": "gzip_corrupt", "where": "header"},
             lambda st, h, b, raw: header(h, "Content-Encoding") == "gzip" and b[0] == 0x1e),
        ]
        for fault, check in cases:
            with self.subTest(fault):
                self.sugar.add_fault(**fault)
                raw = self.get()
                st, h, b = split_reply(raw)
                self.assertTrue(check(st, h, b, raw), raw[:400])
                st, _, b = split_reply(self.get())
                self.assertEqual(st, 200, "the fault was used once")
                self.assertEqual(len(json.loads(b)["records"]), 5)

    def test_length_faults_ignore_the_chunked_switch(self):
        self.sugar.configure(chunked=True)
        try:
            st, h, b = split_reply(self.get())
            self.assertEqual(header(h, "Transfer-Encoding"), "chunked", "the switch is on")
            cases = [
                ({"mode": "huge_length"}, lambda h, b: header(h, "Content-Length") == "99999999999999"
                 and json.loads(b)),
                ({"mode": "short_body", "missing": 10},
                 lambda h, b: len(b) == int(header(h, "Content-Length")) - 10),
                ({"mode": "drop_mid_body"}, lambda h, b: 0 < len(b) < int(header(h, "Content-Length"))),
                ({"mode": "long_body", "extra": 100}, lambda h, b: len(b) == int(header(h, "Content-Length")) + 100),
            ]
            for fault, check in cases:
                with self.subTest(fault):
                    self.sugar.add_fault(**fault)
                    st, h, b = split_reply(self.get())
                    self.assertIsNone(header(h, "Transfer-Encoding"))
                    self.assertTrue(check(h, b), h)
            # The control endpoint answers as before: its replies are not chunked.
            self.assertGreaterEqual(len(self.sugar.requests()), 5)
        finally:
            self.sugar.configure(chunked=False)

    def test_connection_faults(self):
        self.sugar.add_fault(mode="close")
        self.assertEqual(self.get(), b"")
        # A reset, unlike a close, is an error on the client's side of the socket.
        self.sugar.add_fault(mode="reset")
        with self.assertRaises(ConnectionResetError):
            self.get()
        self.sugar.add_fault(mode="raw", data="HTTP/1.1 200 OK\nContent-Length: 2\n\n{}")
        self.assertEqual(self.get(), b"HTTP/1.1 200 OK\nContent-Length: 2\n\n{}")
        self.sugar.add_fault(mode="raw", data_b64="SFRUUC8xLjEgMjA0IE5vIENvbnRlbnQNCg0K")
        self.assertEqual(self.get(), b"HTTP/1.1 204 No Content\r\n\r\n")

    def test_corrupt_gzip(self):
        for where in ("data", "crc", "truncate"):
            with self.subTest(where):
                self.sugar.add_fault(mode="gzip_corrupt", where=where)
                st, h, b = split_reply(self.get(extra=b"Accept-Encoding: gzip\r\n"))
                self.assertEqual(header(h, "Content-Encoding"), "gzip")
                with self.assertRaises((OSError, EOFError, zlib.error)):
                    gzip.decompress(b)

    def test_stuck_offset(self):
        self.sugar.add_fault(mode="stuck_offset", times=0)
        first = json.loads(split_reply(self.get(body=b'{"max_num":5}'))[2])
        self.assertEqual(first["next_offset"], 5)
        again = json.loads(split_reply(self.get(body=b'{"max_num":5,"offset":5}'))[2])
        self.assertEqual(again["next_offset"], 5, "next_offset does not advance")

    def test_matching_and_counts(self):
        self.sugar.add_fault(mode="status", status=500, path="/Contacts", method="POST", times=2)
        self.assertEqual(split_reply(self.get("/rest/v11_4/Contacts"))[0], 200, "GET does not match")
        post = lambda: exchange(self.sugar.port, data_request("POST", "/rest/v11_4/Contacts/filter",
                                                              self.api.access_token, b"{}"))
        self.assertEqual([split_reply(post())[0] for _ in range(3)], [500, 500, 200])
        self.sugar.add_fault(mode="status", status=502, times=0)
        self.assertEqual([split_reply(self.get())[0] for _ in range(3)], [502, 502, 502])
        self.assertEqual(len(self.sugar.control("GET", "/faults")["faults"]), 1)
        self.sugar.clear_faults()
        self.assertEqual(split_reply(self.get())[0], 200)

    def test_unknown_fault_is_refused(self):
        with self.assertRaises(RuntimeError):
            self.sugar.add_fault(mode="explode")


if __name__ == "__main__":
    unittest.main()
