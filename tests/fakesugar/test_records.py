"""Records: value shapes, create/update/delete with Sugar's replies, audit, persistence."""

import json
import re
import unittest

from _common import ApiFailure, FakeSugar, SugarClient

ISO_OFFSET = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d$")


class Records(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.sugar = FakeSugar(rows=120)
        cls.api = SugarClient(cls.sugar.base_url)
        cls.api.login(cls.sugar.user, cls.sugar.password)

    @classmethod
    def tearDownClass(cls):
        cls.sugar.close()

    def setUp(self):
        self.api.login(self.sugar.user, self.sugar.password)

    def test_value_shapes(self):
        records = self.api.scan("Accounts", max_num=500)
        offsets = set()
        for rec in records:
            for name in ("date_modified", "date_entered", "last_audit_c"):
                if rec.get(name) is not None:
                    self.assertRegex(rec[name], ISO_OFFSET, name)
                    offsets.add(rec[name][-6:])
            self.assertIsInstance(rec["deleted"], bool)
            self.assertIn(type(rec["credit_limit_c"]), (str, type(None)), "decimals travel as text")
            self.assertIn(type(rec["headcount_c"]), (int, type(None)))
            self.assertIn(type(rec["score_c"]), (float, type(None)))
            self.assertIn(type(rec["regions_c"]), (list, type(None)))
            self.assertIn(type(rec["email"]), (list, type(None)))
            self.assertNotIn("contacts", rec, "link fields are not part of records")
        self.assertGreaterEqual(len(offsets), 4, "datetimes come in several UTC offsets")
        texts = [r["description"] for r in records if r.get("description")]
        self.assertTrue(any(len(t) > 10000 for t in texts))
        names = [r["name"] for r in records]
        self.assertIn(None, names)
        self.assertIn("", names)
        self.assertTrue(any(n and "\\" in n and '"' in n and "'" in n for n in names))
        self.assertTrue(any(n and re.search("[\u4e00-\u9fff]", n) for n in names))
        self.assertTrue(any(n and re.search("[\U0001F300-\U0001FAFF]", n) for n in names))
        # Decimals as their column decimal(26,8) holds them: the edge values at every digit it has.
        limits = [r["credit_limit_c"] for r in records]
        self.assertIn("999999999999999999.99999999", limits)
        self.assertIn("-0.00000001", limits)
        self.assertTrue({"1899-12-31", "2000-02-29", "9999-12-31"} <= {r["founded_c"] for r in records})
        email = next(r["email"] for r in records if r.get("email"))
        self.assertEqual(set(email[0]), {"email_address", "email_address_id", "primary_address",
                                         "reply_to_address", "invalid_email", "opt_out"})

    def test_create_update_delete(self):
        rec = self.api.call("POST", "Accounts", {
            "name": "Ærø Test Ltd", "regions_c": ["emea", "apac"], "verified_c": True,
            "credit_limit_c": "1234.5", "last_audit_c": "2014-03-31T23:30:00+02:00",
            "email": [{"email_address": "a@example.com", "primary_address": True}],
            "no_such_field": "ignored", "headcount_c": "77"})
        rid = rec["id"]
        self.assertRegex(rid, r"^[0-9a-f-]{36}$")
        self.assertEqual(rec["regions_c"], ["emea", "apac"])
        self.assertIs(rec["verified_c"], True)
        self.assertEqual(rec["credit_limit_c"], "1234.50000000")
        self.assertEqual(rec["headcount_c"], 77)
        self.assertEqual(rec["email"][0]["email_address"], "a@example.com")
        self.assertEqual(rec["email1"], "a@example.com")
        self.assertEqual(rec["created_by"], "1")
        # The instant survives whatever offset the record is written in.
        got = self.api.query("Accounts", filter=[{"last_audit_c": "2014-03-31T21:30:00+00:00"}], fields="id")
        self.assertIn(rid, [r["id"] for r in got["records"]])

        upd = self.api.call("PUT", "Accounts/" + rid, {"name": "Renamed", "industry": "Energy"})
        self.assertEqual((upd["name"], upd["industry"], upd["regions_c"]), ("Renamed", "Energy", ["emea", "apac"]))
        self.assertEqual(self.api.call("GET", "Accounts/" + rid)["name"], "Renamed")
        audit = self.api.call("GET", "Accounts/%s/audit" % rid)
        self.assertEqual(audit["next_offset"], -1)
        changes = {(a["field_name"], a["before"], a["after"]) for a in audit["records"]}
        self.assertIn(("name", "Ærø Test Ltd", "Renamed"), changes)
        self.assertEqual(audit["records"][0]["parent_id"], rid)
        self.assertEqual(audit["records"][0]["event_type"], "update")

        self.assertEqual(self.api.call("DELETE", "Accounts/" + rid), {"id": rid})
        for method in ("GET", "PUT", "DELETE"):
            with self.subTest(method):
                with self.assertRaises(ApiFailure) as cm:
                    self.api.call(method, "Accounts/" + rid, {"name": "x"} if method == "PUT" else None)
                self.assertEqual(cm.exception.status, 404)
                self.assertEqual(cm.exception.body, {
                    "error": "not_found",
                    "error_message": "Could not find record: %s in module: Accounts" % rid})

    def test_decimals_are_stored_as_their_column_holds_them(self):
        # A decimal(len,precision) column rounds a longer fraction half away
        # from zero and refuses more whole digits than it has (MySQL).
        rid = self.api.call("POST", "tvx_Specimens", {"name": "Decimals"})["id"]
        cases = [  # field (len, precision), value sent, value stored
            ("ratio", "2305235.916589165865", "2305235.916589165865"),  # (30,12): every digit
            ("ratio", "0.0000000000005", "0.000000000001"),
            ("ratio", "-0.0000000000005", "-0.000000000001"),
            ("ratio", "0.0000000000004", "0.000000000000"),
            ("value_estimate", "1.0000005", "1.000001"),  # currency (26,6)
            ("value_estimate", "-2.4999994", "-2.499999"),
            ("value_estimate", "99999999999999999999.9999994", "99999999999999999999.999999"),
            ("value_estimate", "12", "12.000000"),
        ]
        for field, sent, stored in cases:
            with self.subTest(field=field, sent=sent):
                self.assertEqual(self.api.call("PUT", "tvx_Specimens/" + rid, {field: sent})[field], stored)
        for field, sent in [("ratio", "1000000000000000000"), ("value_estimate", "99999999999999999999.9999995")]:
            with self.subTest(field=field, sent=sent):
                with self.assertRaises(ApiFailure) as cm:
                    self.api.call("PUT", "tvx_Specimens/" + rid, {field: sent})
                self.assertEqual(cm.exception.status, 422)
                self.assertIn("Out of range", json.dumps(cm.exception.body))
        self.assertEqual(self.api.call("GET", "tvx_Specimens/" + rid)["value_estimate"], "12.000000")

    def test_array_fields_sent_as_text_are_passed_over(self):
        # SugarCRM saves email addresses and tags only from a JSON array: a
        # string (even one holding the array's JSON text) leaves them as they were.
        rec = self.api.call("POST", "Contacts", {
            "last_name": "Text", "email": '[{"email_address": "t@example.com", "primary_address": true}]'})
        self.assertEqual((rec["email"] or [], rec["email1"], rec["full_name"]), ([], None, "Text"))
        rid = rec["id"]
        first = [{"email_address": "a@example.com", "primary_address": True}]
        self.assertEqual(self.api.call("PUT", "Contacts/" + rid, {"email": first})["email1"], "a@example.com")
        for ignored in ('[{"email_address": "b@example.com"}]', "b@example.com", None, {"email_address": "b@x.org"}):
            with self.subTest(ignored):
                upd = self.api.call("PUT", "Contacts/" + rid, {"email": ignored, "title": "Dr"})
                self.assertEqual([e["email_address"] for e in upd["email"]], ["a@example.com"])
                self.assertEqual(upd["title"], "Dr")
        upd = self.api.call("PUT", "Contacts/" + rid, {"email": []})
        self.assertEqual((upd["email"] or [], upd["email1"]), ([], None))
        upd = self.api.call("PUT", "Contacts/" + rid, {"tag": [{"name": "vip"}]})
        self.assertEqual([t["name"] for t in upd["tag"]], ["vip"])
        upd = self.api.call("PUT", "Contacts/" + rid, {"tag": '[{"name": "other"}]'})
        self.assertEqual([t["name"] for t in upd["tag"]], ["vip"])

    def test_saves_as_sugarcrm_does(self):
        # Read-only fields and the server's stamps keep their values; a
        # varchar or name field's text is trimmed; U+0000 is kept; related
        # records' ids are plain strings, a record's teams an array.
        rec = self.api.call("POST", "Accounts", {
            "name": "  Trimmed\t", "billing_address_city": " Köln ", "description": "a\u0000b\u0000",
            "date_entered": "2001-01-01T00:00:00+00:00", "created_by": "seed_sally_id",
            "locked_fields": [{"name": "x"}], "assigned_user_id": "seed_max_id", "deleted": True})
        rid = rec["id"]
        self.assertEqual((rec["name"], rec["billing_address_city"], rec["description"]),
                         ("Trimmed", "Köln", "a\u0000b\u0000"))
        self.assertNotEqual(rec["date_entered"][:4], "2001")
        self.assertEqual((rec["created_by"], rec["assigned_user_id"]), ("1", "seed_max_id"))
        self.assertIsNone(rec["locked_fields"])
        upd = self.api.call("PUT", "Accounts/" + rid, {
            "date_modified": "2001-01-01T00:00:00+00:00", "modified_user_id": "seed_sally_id",
            "assigned_user_id": "seed_jim_id", "deleted": True})
        self.assertNotEqual(upd["date_modified"][:4], "2001")
        self.assertEqual((upd["modified_user_id"], upd["assigned_user_id"]), ("1", "seed_jim_id"))
        self.assertEqual(self.api.call("GET", "Accounts/" + rid)["id"], rid)
        opp = self.api.call("POST", "Opportunities", {"name": "O", "amount_usdollar": "5", "account_id": "a-1"})
        self.assertEqual((opp["amount_usdollar"], opp["account_id"]), ("", "a-1"))
        spec = self.api.call("POST", "tvx_Specimens", {"name": "S", "team_id": "7"})
        self.assertEqual((spec["team_id"], spec["team_name"]), ("7", [{"id": "7", "name": "Team 7", "primary": True}]))
        meta = self.api.metadata()["modules"]["tvx_Specimens"]["fields"]
        self.assertEqual((meta["team_id"]["type"], meta["team_name"]["type"], meta["team_name"]["custom_type"]),
                         ("team_list", "relate", "teamset"))

    def test_columns_keep_what_their_definition_says(self):
        # A new record without an assigned user belongs to the user who creates it; a text field
        # kept in a varchar column is cut at its len and not trimmed; a decimal of precision 0 keeps
        # no fraction.
        meta = self.api.metadata()["modules"]
        street = meta["Accounts"]["fields"]["billing_address_street"]
        self.assertEqual((street["type"], street["dbType"], street["len"]), ("text", "varchar", 150))
        lot = meta["tvx_Specimens"]["fields"]["lot_number"]
        self.assertEqual((lot["type"], lot["len"], lot["precision"]), ("decimal", 18, 0))
        for given in ({}, {"assigned_user_id": None}, {"assigned_user_id": ""}):
            with self.subTest(given):
                rec = self.api.call("POST", "Accounts", dict(given, name="Owned"))
                self.assertEqual(rec["assigned_user_id"], "1")
        rec = self.api.call("POST", "Accounts", {"name": "Street", "billing_address_street": " " + "x" * 160})
        self.assertEqual(rec["billing_address_street"], " " + "x" * 149)
        upd = self.api.call("PUT", "Accounts/" + rec["id"], {"assigned_user_id": ""})
        self.assertEqual(upd["assigned_user_id"], "")
        spec = self.api.call("POST", "tvx_Specimens", {"name": "Lot", "lot_number": "-12345678901234567.5"})
        self.assertEqual(spec["lot_number"], "-12345678901234568")

    def test_texts_and_doubles_are_stored_exactly(self):
        # As MySQL under SugarCRM: U+0000 inside a varchar's text is kept
        # (trim() takes it only from the ends), a double is kept to its last
        # bit, subnormals and the extremes included, and a street (a text
        # field kept in a varchar of 150) is cut at its length.
        import sqlite3
        doubles = [1e-310, 5e-324, 2.225073858507201e-308, 2.2250738585072014e-308, 1.7976931348623157e308,
                   -1.7976931348623157e308, 0.1]
        rid = self.api.call("POST", "Accounts", {"name": "Exact"})["id"]
        for d in doubles:
            for sent in (d, repr(d).upper()):
                rec = self.api.call("PUT", "Accounts/" + rid, {"score_c": sent, "rating": "q\u0000z\u0000",
                                                               "billing_address_street": "s" * 151})
                self.assertEqual(rec["score_c"], d, sent)
        self.assertEqual((rec["rating"], rec["billing_address_street"]), ("q\u0000z", "s" * 150))
        meta = self.api.metadata()["modules"]["Accounts"]["fields"]["billing_address_street"]
        self.assertEqual((meta["type"], meta["dbType"], meta["len"]), ("text", "varchar", 150))
        db = sqlite3.connect(self.sugar.db)
        try:
            row = db.execute("SELECT score_c, rating, billing_address_street FROM accounts WHERE id = ?",
                             (rid,)).fetchone()
        finally:
            db.close()
        self.assertEqual(row, (0.1, "q\u0000z", "s" * 150))

    def test_change_reply_faults(self):
        rid = self.api.call("POST", "Accounts", {"name": "Faulted"})["id"]
        other = self.api.call("POST", "Accounts", {"name": "Other", "industry": "Energy"})["id"]
        cases = [
            ({"mode": "not_record", "body": "html"}, lambda st, b: st == 200 and b.startswith(b"<!DOCTYPE html>"), True),
            ({"mode": "not_record", "body": "empty"}, lambda st, b: st == 200 and b == b"", True),
            ({"mode": "not_record", "body": "truncated"},
             lambda st, b: st == 200 and b.startswith(b'{"id":') and not b.endswith(b"}"), True),
            ({"mode": "not_record", "body": "no_id"}, lambda st, b: st == 200 and "id" not in json.loads(b), True),
            ({"mode": "not_record", "body": "other_id", "other": "someone"},
             lambda st, b: json.loads(b)["id"] == "someone", True),
            ({"mode": "not_record", "body": "array"}, lambda st, b: json.loads(b) == [], True),
            ({"mode": "not_record", "body": "other_record", "other": other},
             lambda st, b: st == 200 and json.loads(b) == self.api.call("GET", "Accounts/" + other), True),
            ({"mode": "not_record", "body": "other_record"},
             lambda st, b: st == 200 and json.loads(b)["id"] not in (rid, "") and
             json.loads(b) == self.api.call("GET", "Accounts/" + json.loads(b)["id"]), True),
            ({"mode": "status", "status": 502, "after": True}, lambda st, b: st == 502, True),
            ({"mode": "status", "status": 502}, lambda st, b: st == 502, False),
            ({"mode": "drop_fields", "fields": ["industry"]},
             lambda st, b: json.loads(b)["name"].startswith("Faulted"), False),
        ]
        for n, (fault, check, made) in enumerate(cases):
            with self.subTest(fault):
                self.sugar.add_fault(method="PUT", **fault)
                name = "Faulted %d" % n
                status, _, body = self.api.raw("PUT", "Accounts/" + rid, {"name": name, "industry": name})
                self.assertTrue(check(status, body), (status, body[:200]))
                now = self.api.call("GET", "Accounts/" + rid)
                self.assertEqual(now["name"] == name, made or fault["mode"] == "drop_fields")
                self.assertEqual(now["industry"] == name, made)
        self.sugar.clear_faults()

    def test_refused_values_and_routes(self):
        for body in ({"last_audit_c": "not a date"}, {"founded_c": "2001-02-30"}, {"headcount_c": "many"}):
            with self.subTest(body):
                with self.assertRaises(ApiFailure) as cm:
                    self.api.call("POST", "Accounts", body)
                self.assertEqual((cm.exception.status, cm.exception.body["error"]), (422, "invalid_parameter"))
        for path in ("NoSuchModule", "Audit", "Home", "Accounts/x/y/z"):
            with self.subTest(path):
                with self.assertRaises(ApiFailure) as cm:
                    self.api.call("GET", path)
                self.assertEqual(cm.exception.status, 404)

    def test_audit_of_seeded_records(self):
        ids = [r["id"] for r in self.api.scan("Contacts", fields="id", max_num=500)]
        total = sum(len(self.api.call("GET", "Contacts/%s/audit" % i)["records"]) for i in ids[:40])
        self.assertGreater(total, 0)

    def test_relationships_and_module_metadata(self):
        meta = self.api.metadata("relationships")
        rels = meta["relationships"]
        self.assertIsInstance(rels["_hash"], str)
        rel = rels["accounts_contacts"]
        self.assertEqual((rel["lhs_module"], rel["rhs_module"], rel["join_table"]),
                         ("Accounts", "Contacts", "accounts_contacts"))
        self.assertIs(rel["primary_flag_default"], True)
        modules = self.api.metadata()["modules"]
        types = {f["type"] for m in modules.values() if isinstance(m, dict)
                 for f in m.get("fields", {}).values() if isinstance(f, dict)}
        for t in ("id", "varchar", "name", "text", "longtext", "enum", "multienum", "bool", "int", "long",
                  "decimal", "currency", "float", "date", "datetime", "datetimecombo", "time", "email",
                  "phone", "url", "relate", "link", "assigned_user_name", "tag", "locked_fields", "fullname",
                  "parent", "parent_type", "currency_id", "tinyint", "short", "smallint", "ulong", "discount",
                  "file", "image", "html", "json", "textarea", "collection", "encrypt", "radioenum", "iframe"):
            self.assertIn(t, types)
        fields = modules["Accounts"]["fields"]
        self.assertEqual((fields["credit_limit_c"]["len"], fields["credit_limit_c"]["precision"]), (26, 8))
        self.assertEqual(fields["contacts"]["relationship"], "accounts_contacts")
        self.assertIn("_internal_marker", modules["tvx_Specimens"]["fields"])
        only = self.api.call("GET", "metadata?type_filter=modules&module_filter=Contacts")["modules"]
        self.assertEqual(set(only), {"Contacts", "_hash"})


class Persistence(unittest.TestCase):
    def test_changes_survive_a_restart(self):
        with FakeSugar(rows=30) as sugar:
            api = SugarClient(sugar.base_url)
            api.login(sugar.user, sugar.password)
            rid = api.call("POST", "Leads", {"last_name": "Østergaard", "status": "New"})["id"]
            first = api.scan("Accounts", fields="id")[0]["id"]
            api.call("PUT", "Accounts/" + first, {"name": "Kept after restart"})
            sugar.restart()
            api = SugarClient(sugar.base_url)
            api.login(sugar.user, sugar.password)
            self.assertEqual(api.call("GET", "Leads/" + rid)["last_name"], "Østergaard")
            self.assertEqual(api.call("GET", "Accounts/" + first)["name"], "Kept after restart")


if __name__ == "__main__":
    unittest.main()
