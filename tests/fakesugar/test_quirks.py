"""SugarCRM's own ways with values and filters, checked on the server's SQLite data:
empty decimals written as "", rounded float/decimal/currency comparisons that
leave any $or, dropped conditions on fields that are no database column, the
order of unsorted replies and the empty fields of their first record."""

import decimal
import sqlite3
import unittest

from _common import ApiFailure, ServerTest


def rounded(value, digits, exact):
    """MySQL's ROUND(value, digits): decimals half away from zero, doubles as Python rounds them."""
    if exact:
        with decimal.localcontext(decimal.Context(prec=200)):
            return decimal.Decimal(value).quantize(decimal.Decimal(1).scaleb(-digits),
                                                   rounding=decimal.ROUND_HALF_UP)
    return round(float(value), digits)


def dec(text):
    return decimal.Decimal(text)


class Quirks(ServerTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        db = sqlite3.connect("file:%s?mode=ro" % cls.sugar.db, uri=True)
        db.row_factory = sqlite3.Row
        cls.accounts = [dict(r) for r in db.execute("SELECT * FROM accounts WHERE deleted = 0")]
        cls.opportunities = [dict(r) for r in db.execute("SELECT * FROM opportunities WHERE deleted = 0")]
        cls.contacts = [dict(r) for r in db.execute("SELECT * FROM contacts WHERE deleted = 0")]
        db.close()

    def ids(self, module, filter_def):
        return {r["id"] for r in self.api.scan(module, filter=filter_def, fields="id", max_num=250)}

    def test_empty_numbers_are_written_as_sugarcrm_writes_them(self):
        records = {r["id"]: r for r in self.api.scan(
            "Accounts", fields="credit_limit_c,score_c,headcount_c,market_cap_c,verified_c", max_num=500)}
        empty = {"credit_limit_c": "", "score_c": None, "headcount_c": None, "market_cap_c": None}
        seen = {k: 0 for k in empty}
        for row in self.accounts:
            rec = records[row["id"]]
            for key, written in empty.items():
                if row[key] is None:
                    seen[key] += 1
                    self.assertEqual(rec[key], written, key)
                else:
                    self.assertNotIn(rec[key], ("", None), key)
        for key, n in seen.items():
            self.assertGreater(n, 1, "the sample data must hold empty %s" % key)

    def test_float_decimal_and_currency_comparisons_are_rounded(self):
        def cmp(rows, key, op, bound, digits, exact):
            out = set()
            for r in rows:
                if r[key] is None:
                    continue
                x = rounded(r[key], digits, exact)
                b = dec(bound) if exact else float(bound)
                if {"<": x < b, ">=": x >= b, "=": x == b, "<>": x != b, ">": x > b}[op]:
                    out.add(r["id"])
            return out

        def plain(rows, key, test):
            return {r["id"] for r in rows if r[key] is not None and test(dec(r[key]))}

        a, o = self.accounts, self.opportunities
        cases = [
            # (name, module, filter, expected, the unrounded answer)
            ("float to whole", "Accounts", [{"score_c": {"$gt": 3}}],
             cmp(a, "score_c", ">", "3", 0, False), plain(a, "score_c", lambda x: x > 3)),
            ("float below zero", "Accounts", [{"score_c": {"$lt": 0}}],
             cmp(a, "score_c", "<", "0", 0, False), plain(a, "score_c", lambda x: x < 0)),
            ("float to the value's decimals", "Accounts", [{"score_c": {"$gte": "1000.5"}}],
             cmp(a, "score_c", ">=", "1000.5", 1, False), plain(a, "score_c", lambda x: x >= dec("1000.5"))),
            ("decimal above zero", "Accounts", [{"credit_limit_c": {"$gt": "0"}}],
             cmp(a, "credit_limit_c", ">", "0", 0, True), plain(a, "credit_limit_c", lambda x: x > 0)),
            ("decimal not equal", "Accounts", [{"credit_limit_c": {"$not_equals": "0"}}],
             cmp(a, "credit_limit_c", "<>", "0", 0, True), plain(a, "credit_limit_c", lambda x: x != 0)),
            ("currency to whole", "Opportunities", [{"amount": {"$gt": 0}}],
             cmp(o, "amount", ">", "0", 0, True), plain(o, "amount", lambda x: x > 0)),
            ("currency equal to a whole number", "Opportunities", [{"amount": {"$equals": "1"}}],
             cmp(o, "amount", "=", "1", 0, True), plain(o, "amount", lambda x: x == 1)),
            ("many decimals keep the value", "Accounts",
             [{"credit_limit_c": {"$lt": "5000000.000000000000000000000000000000"}}],
             plain(a, "credit_limit_c", lambda x: x < 5000000), plain(a, "credit_limit_c", lambda x: x < 5000000)),
            # The value is read as a PHP float and written back with its
            # decimals: 99999999999.99 becomes 99999999999.990005493164..., and
            # the stored 99999999999.990005 no longer lies above it.
            ("a value past a double's digits compares as the double", "Opportunities",
             [{"amount": {"$gt": "99999999999.99" + "0" * 28}}],
             plain(o, "amount", lambda x: x > dec(float("99999999999.99"))),
             plain(o, "amount", lambda x: x > dec("99999999999.99"))),
            ("between rounds to the upper bound's decimals", "Accounts",
             [{"credit_limit_c": {"$between": ["1000", "3000000.5"]}}],
             {r["id"] for r in a if r["credit_limit_c"] is not None
              and 1000 <= rounded(r["credit_limit_c"], 1, True) <= dec("3000000.5")},
             plain(a, "credit_limit_c", lambda x: 1000 <= x <= dec("3000000.5"))),
        ]
        differs = 0
        for name, module, filter_def, expected, unrounded in cases:
            with self.subTest(name):
                self.assertTrue(expected)
                self.assertEqual(self.ids(module, filter_def), expected)
                differs += expected != unrounded
        self.assertGreaterEqual(differs, 4, "the sample data must show the rounding")

    def test_a_rounded_comparison_leaves_its_or(self):
        got = self.ids("Accounts", [{"$or": [{"industry": "Banking"}, {"credit_limit_c": {"$gt": 1000}}]}])
        expected = {r["id"] for r in self.accounts if r["industry"] == "Banking" and r["credit_limit_c"] is not None
                    and rounded(r["credit_limit_c"], 0, True) > 1000}
        as_written = {r["id"] for r in self.accounts if r["industry"] == "Banking" or (
            r["credit_limit_c"] is not None and dec(r["credit_limit_c"]) > 1000)}
        self.assertTrue(expected)
        self.assertEqual(got, expected)
        self.assertNotEqual(got, as_written)

    def test_conditions_on_non_db_fields_are_dropped(self):
        every = {r["id"] for r in self.accounts}
        banking = {r["id"] for r in self.accounts if r["industry"] == "Banking"}
        for name, filter_def, expected in [
            ("alone", [{"following": {"$equals": 1}}], every),
            ("alone, false", [{"my_favorite": False}], every),
            ("in an or", [{"$or": [{"my_favorite": {"$in": [0]}}, {"industry": "Banking"}]}], banking),
            ("beside another", [{"following": 1, "industry": "Banking"}], banking),
            ("every alternative", [{"$or": [{"following": 0}, {"my_favorite": 0}]}], every),
        ]:
            with self.subTest(name):
                self.assertEqual(self.ids("Accounts", filter_def), expected)
                self.assertEqual(self.api.query("Accounts", filter=filter_def, max_num=1)["records"] != [],
                                 bool(expected))

    def test_unsorted_replies_and_their_first_record(self):
        for module, rows, empty in [("Accounts", self.accounts, ["founded_c", "credit_limit_c", "score_c"]),
                                    ("Contacts", self.contacts, ["birthdate", "account_id"][:1])]:
            with self.subTest(module):
                records = self.api.scan(module, fields="id,date_modified," + ",".join(empty), max_num=97)
                want = sorted(rows, key=lambda r: (r["date_modified"], r["id"]), reverse=True)
                self.assertEqual([r["id"] for r in records], [r["id"] for r in want])
                for key in empty:
                    self.assertIn(records[0][key], ("", None), key)
                    self.assertIsNone(want[0][key])

    def test_refused_rounded_values(self):
        with self.assertRaises(ApiFailure) as cm:
            self.api.query("Accounts", filter=[{"score_c": {"$lt": "abc"}}])
        self.assertEqual(cm.exception.status, 422)


if __name__ == "__main__":
    unittest.main()
