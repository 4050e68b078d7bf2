"""OAuth2 tokens: the password and refresh grants, expiry, rotation and refusals."""

import json
import time
import unittest
import urllib.parse

from _common import ApiFailure, FakeSugar, ServerTest, SugarClient

INVALID = {"error": "invalid_grant", "error_message": "The access token provided is invalid."}
EXPIRED = {"error": "invalid_grant", "error_message": "The access token provided has expired."}


class Tokens(ServerTest):
    def fresh_client(self):
        return SugarClient(self.sugar.base_url)

    def test_parameters_from_query_form_or_json(self):
        params = {"grant_type": "password", "username": "admin", "password": "asdf",
                  "client_id": "sugar", "client_secret": "", "platform": "base"}
        c = self.fresh_client()
        forms = [
            ("query", "oauth2/token?" + urllib.parse.urlencode(params), None, {}),
            ("form", "oauth2/token", urllib.parse.urlencode(params),
             {"Content-Type": "application/x-www-form-urlencoded"}),
            ("json", "oauth2/token", json.dumps(params), {"Content-Type": "application/json"}),
        ]
        for name, path, body, headers in forms:
            with self.subTest(name):
                status, _, data = c.raw("POST", path, body, headers=headers, auth=False)
                self.assertEqual(status, 200, data)
                reply = json.loads(data)
                self.assertEqual(reply["expires_in"], 3600)
                self.assertEqual(reply["token_type"], "bearer")
                c.access_token = reply["access_token"]
                self.assertEqual(c.call("GET", "ping"), "pong")

    def test_refusals(self):
        c = self.fresh_client()
        base = {"grant_type": "password", "username": "admin", "password": "asdf", "client_id": "sugar",
                "client_secret": ""}
        cases = [
            ("wrong password", dict(base, password="nope"), 401, "need_login"),
            ("unknown user", dict(base, username="nobody"), 401, "need_login"),
            ("no grant", {k: v for k, v in base.items() if k != "grant_type"}, 400, "invalid_request"),
            ("odd grant", dict(base, grant_type="client_credentials"), 400, "unsupported_grant_type"),
            ("wrong client", dict(base, client_id="other"), 400, "invalid_client"),
            ("bad refresh token", dict(base, grant_type="refresh_token", refresh_token="x"), 400,
             "invalid_grant"),
        ]
        for name, params, status, code in cases:
            with self.subTest(name):
                st, _, data = c.raw("POST", "oauth2/token", json.dumps(params), auth=False,
                                    headers={"Content-Type": "application/json"})
                self.assertEqual(st, status)
                self.assertEqual(json.loads(data)["error"], code)

    def test_non_ascii_credentials(self):
        c = self.fresh_client()
        c.login("zoë@example.com", "zoë-pässwörd")
        self.assertEqual(c.call("GET", "me")["current_user"]["user_name"], "zoë@example.com")

    def test_bad_and_missing_tokens(self):
        c = self.fresh_client()
        st, _, data = c.raw("GET", "Accounts")
        self.assertEqual((st, json.loads(data)["error"]), (401, "need_login"))
        c.access_token = "forged"
        st, _, data = c.raw("GET", "Accounts")
        self.assertEqual((st, json.loads(data)), (401, INVALID))
        good = self.api.access_token
        st, _, _ = c.raw("GET", "ping", headers={"OAuth-Token": good}, auth=False)
        self.assertEqual(st, 200, "OAuth-Token header is accepted too")

    def test_expiry_and_refresh_rotation(self):
        c = self.fresh_client()
        c.login("admin", "asdf")
        self.sugar.expire_tokens()
        with self.assertRaises(ApiFailure) as cm:
            c.call("GET", "ping")
        self.assertEqual((cm.exception.status, cm.exception.body), (401, INVALID))
        old_refresh = c.refresh_token
        c.refresh()
        self.assertNotEqual(c.refresh_token, old_refresh, "refresh tokens rotate")
        self.assertEqual(c.call("GET", "ping"), "pong")
        c2 = self.fresh_client()
        c2.refresh_token = old_refresh
        with self.assertRaises(ApiFailure) as cm:
            c2.refresh()
        self.assertEqual(cm.exception.body["error"], "invalid_grant", "a used refresh token is spent")
        self.sugar.expire_tokens(refresh=True)
        with self.assertRaises(ApiFailure):
            c.refresh()

    def test_tokens_run_out_after_their_lifetime(self):
        try:
            self.sugar.configure(token_lifetime=1)
            c = self.fresh_client()
            reply = c.login("admin", "asdf")
            self.assertEqual(reply["expires_in"], 1)
            time.sleep(1.2)
            with self.assertRaises(ApiFailure) as cm:
                c.call("GET", "ping")
            self.assertEqual((cm.exception.status, cm.exception.body), (401, EXPIRED))
        finally:
            self.sugar.configure(token_lifetime=3600)

    def test_lapsed_tokens_are_answered_as_expired_and_renewed_by_refresh(self):
        c = self.fresh_client()
        c.login("admin", "asdf")
        self.sugar.lapse_tokens()
        with self.assertRaises(ApiFailure) as cm:
            c.call("GET", "ping")
        self.assertEqual((cm.exception.status, cm.exception.body), (401, EXPIRED))
        c.refresh()
        self.assertEqual(c.call("GET", "ping"), "pong")
        # A token the server never issued stays invalid, not expired.
        st, _, body = c.raw("GET", "ping", headers={"OAuth-Token": "never-issued"}, auth=False)
        self.assertEqual((st, json.loads(body)), (401, INVALID))

    def test_own_oauth_clients_are_configured(self):
        try:
            self.sugar.configure(clients={"sugar": "", "erp": "s3cret"})
            for client_id, secret, ok in [("erp", "s3cret", True), ("erp", "wrong", False),
                                          ("erp", "", False), ("sugar", "", True), ("other", "", False)]:
                c = self.fresh_client()
                c.client_id, c.client_secret = client_id, secret
                if ok:
                    c.login("admin", "asdf")
                    self.assertEqual(c.call("GET", "ping"), "pong")
                else:
                    with self.assertRaises(ApiFailure) as cm:
                        c.login("admin", "asdf")
                    self.assertEqual((cm.exception.status, cm.exception.body["error"]), (400, "invalid_client"))
        finally:
            self.sugar.configure(clients={"sugar": ""})

    def test_invalid_token_fault_once(self):
        self.sugar.add_fault(mode="invalid_token", path="/Accounts")
        with self.assertRaises(ApiFailure) as cm:
            self.api.query("Accounts", max_num=1)
        self.assertEqual(cm.exception.body, INVALID)
        self.assertEqual(len(self.api.query("Accounts", max_num=1)["records"]), 1)


class Versions(unittest.TestCase):
    def test_versions_and_path_prefix(self):
        with FakeSugar(rows=20) as sugar:
            for version, ok in [("v10", True), ("v11", True), ("v11_4", True), ("v11_23", True),
                                ("v9", False), ("v12", False)]:
                c = SugarClient(sugar.base_url + "/sugar", version=version)
                with self.subTest(version):
                    st, _, _ = c.raw("POST", "oauth2/token", "grant_type=password&username=admin&password=asdf"
                                     "&client_id=sugar&client_secret=", auth=False,
                                     headers={"Content-Type": "application/x-www-form-urlencoded"})
                    self.assertEqual(st == 200, ok)


if __name__ == "__main__":
    unittest.main()
