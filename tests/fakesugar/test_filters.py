"""Filter semantics: each filter against the same condition evaluated on the server's SQLite data."""

import json
import sqlite3
import unittest

from _common import ApiFailure, ServerTest


def fold(s):
    return s.casefold().rstrip(" ")


def num(s):
    return None if s is None else float(s)


def has_email(row, test):
    return any(test(a["email_address"]) for a in json.loads(row["email"] or "[]"))


# (name, filter, predicate over the stored row, must the expected set be non-empty?)
CASES = [
    ("equals folds case", [{"industry": "banking"}],
     lambda r: r["industry"] is not None and fold(r["industry"]) == "banking", True),
    ("shorthand equals on several keys", [{"industry": "Retail", "verified_c": False}],
     lambda r: r["industry"] == "Retail" and r["verified_c"] == 0, True),
    ("not equals leaves NULL out", [{"industry": {"$not_equals": "Banking"}}],
     lambda r: r["industry"] is not None and fold(r["industry"]) != "banking", True),
    ("starts folds case", [{"name": {"$starts": "acme"}}],
     lambda r: r["name"] is not None and r["name"].casefold().startswith("acme"), True),
    ("starts folds non-ASCII case", [{"name": {"$starts": "ÜNÏ"}}],
     lambda r: r["name"] is not None and r["name"].casefold().startswith("ünï"), True),
    ("contains", [{"billing_address_city": {"$contains": "ü"}}],
     lambda r: r["billing_address_city"] is not None and "ü" in r["billing_address_city"].casefold(), True),
    ("the text NULL is not NULL", [{"name": {"$equals": "NULL"}}], lambda r: r["name"] == "NULL", True),
    ("trailing blanks are ignored", [{"name": "  PADDED both sides"}],
     lambda r: r["name"] is not None and fold(r["name"]) == "  padded both sides", True),
    ("is null", [{"name": {"$is_null": ""}}], lambda r: r["name"] is None, True),
    ("not null", [{"founded_c": {"$not_null": ""}}], lambda r: r["founded_c"] is not None, True),
    ("integer greater than", [{"headcount_c": {"$gt": 50000}}],
     lambda r: r["headcount_c"] is not None and r["headcount_c"] > 50000, True),
    ("integer compared with a text value", [{"headcount_c": {"$lte": "1000"}}],
     lambda r: r["headcount_c"] is not None and r["headcount_c"] <= 1000, True),
    ("decimal compared as a number", [{"credit_limit_c": {"$gte": "5000000"}}],
     lambda r: r["credit_limit_c"] is not None and num(r["credit_limit_c"]) >= 5000000, True),
    ("date before the 20th century", [{"founded_c": {"$lt": "1900-01-01"}}],
     lambda r: r["founded_c"] is not None and r["founded_c"] < "1900-01-01", True),
    ("datetime compared as an instant", [{"last_audit_c": {"$gte": "2000-01-01T01:00:00+01:00"}}],
     lambda r: r["last_audit_c"] is not None and r["last_audit_c"] >= "2000-01-01 00:00:00", True),
    ("datetime less than or equal", [{"last_audit_c": {"$lte": "1999-12-31T23:30:00-00:00"}}],
     lambda r: r["last_audit_c"] is not None and r["last_audit_c"] <= "1999-12-31 23:30:00", True),
    ("bool true", [{"verified_c": True}], lambda r: r["verified_c"] == 1, True),
    ("bool as text", [{"verified_c": {"$equals": "0"}}], lambda r: r["verified_c"] == 0, True),
    ("in", [{"industry": {"$in": ["Banking", "energy"]}}],
     lambda r: r["industry"] is not None and fold(r["industry"]) in ("banking", "energy"), True),
    ("not in leaves NULL out", [{"industry": {"$not_in": ["Banking", "Energy"]}}],
     lambda r: r["industry"] is not None and fold(r["industry"]) not in ("banking", "energy"), True),
    ("or with a nested and",
     [{"$or": [{"industry": "Banking"}, {"$and": [{"headcount_c": {"$lt": 20000}}, {"verified_c": True}]}]}],
     lambda r: r["industry"] == "Banking" or (r["headcount_c"] is not None and r["headcount_c"] < 20000
                                              and r["verified_c"] == 1), True),
    ("top-level items are ANDed", [{"verified_c": True}, {"headcount_c": {"$gte": 30000}}],
     lambda r: r["verified_c"] == 1 and r["headcount_c"] is not None and r["headcount_c"] >= 30000, True),
    ("multienum in", [{"regions_c": {"$in": ["emea"]}}],
     lambda r: r["regions_c"] is not None and "^emea^" in r["regions_c"], True),
    ("email starts", [{"email": {"$starts": "INFO."}}],
     lambda r: has_email(r, lambda a: a.casefold().startswith("info.")), True),
    ("between", [{"headcount_c": {"$between": [1000, 40000]}}],
     lambda r: r["headcount_c"] is not None and 1000 <= r["headcount_c"] <= 40000, True),
]


class FilterSemantics(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        db = sqlite3.connect("file:%s?mode=ro" % cls.sugar.db, uri=True)
        db.row_factory = sqlite3.Row
        cls.rows_ = [dict(r) for r in db.execute("SELECT * FROM accounts WHERE deleted = 0")]
        db.close()

    def ids(self, filter_def, method):
        return {r["id"] for r in self.api.scan("Accounts", filter=filter_def, fields="id", max_num=37,
                                               method=method)}

    def test_each_filter_matches_the_same_rows_as_its_condition(self):
        for name, filter_def, pred, nonempty in CASES:
            expected = {r["id"] for r in self.rows_ if pred(r)}
            with self.subTest(name):
                if nonempty:
                    self.assertTrue(expected, "the sample data must exercise this case")
                self.assertEqual(self.ids(filter_def, "GET"), expected)
                self.assertEqual(self.ids(filter_def, "POST"), expected)

    def test_case_sensitive_switch(self):
        try:
            self.sugar.configure(case_sensitive=True)
            self.assertEqual(self.ids([{"industry": "banking"}], "GET"), set())
            exact = {r["id"] for r in self.rows_ if r["industry"] == "Banking"}
            self.assertTrue(exact)
            self.assertEqual(self.ids([{"industry": "Banking"}], "GET"), exact)
        finally:
            self.sugar.configure(case_sensitive=False)

    def test_refused_filters(self):
        for filter_def, message in [
            ([{"no_such_field": "x"}], "Unknown field: no_such_field"),
            ([{"name": {"$sounds_like": "x"}}], "Did not recognize the operand: $sounds_like"),
            ([{"$xor": []}], "Did not recognize the operand: $xor"),
            ([{"industry": {"$in": "Banking"}}], "$in requires an array"),
            ([{"contacts": "x"}], "Unknown field: contacts"),
        ]:
            with self.subTest(message):
                with self.assertRaises(ApiFailure) as cm:
                    self.api.query("Accounts", filter=filter_def)
                self.assertEqual(cm.exception.status, 422)
                self.assertEqual(cm.exception.body, {"error": "invalid_parameter", "error_message": message})

    def test_query_string_filter_in_bracket_form(self):
        status, _, body = self.api.raw("GET", "Accounts/filter?filter[0][industry][$in][]=Banking"
                                              "&filter[0][industry][$in][]=Energy&fields=id,industry&max_num=500")
        self.assertEqual(status, 200)
        got = {r["id"] for r in json.loads(body)["records"]}
        self.assertEqual(got, {r["id"] for r in self.rows_ if r["industry"] in ("Banking", "Energy")})

    def test_count_answers_the_records_a_filter_matches(self):
        # GET <module>/count counts every record; <module>/filter/count and a
        # filter given to count (in a GET body as the driver sends it, or a
        # POST body) count the records the filter matches.
        status, _, body = self.api.raw("GET", "Accounts/count")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body), {"record_count": len(self.rows_)})
        for name, filter_def, test, nonempty in CASES[:6]:
            with self.subTest(name):
                want = sum(1 for r in self.rows_ if test(r))
                for method in ("GET", "POST"):
                    for path in ("Accounts/count", "Accounts/filter/count"):
                        status, _, body = self.api.raw(method, path, body={"filter": filter_def})
                        self.assertEqual(status, 200, body)
                        self.assertEqual(json.loads(body)["record_count"], want)


if __name__ == "__main__":
    unittest.main()
