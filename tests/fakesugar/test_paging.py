"""Paging: every record exactly once, max_num defaults and caps, next_offset."""

import sqlite3
import unittest

from _common import ServerTest


class Paging(ServerTest):
    rows = 300

    def stored_ids(self, table, where="deleted = 0"):
        db = sqlite3.connect("file:%s?mode=ro" % self.sugar.db, uri=True)
        try:
            return [r[0] for r in db.execute("SELECT id FROM %s WHERE %s" % (table, where))]
        finally:
            db.close()

    def test_scans_return_every_record_once(self):
        for module, table in [("Accounts", "accounts"), ("Contacts", "contacts"), ("Users", "users")]:
            expected = self.stored_ids(table)
            for max_num in (1, 7, 50, 1000):
                if max_num == 1 and len(expected) > 200:
                    continue
                with self.subTest(module=module, max_num=max_num):
                    got = [r["id"] for r in self.api.scan(module, max_num=max_num, fields="id")]
                    self.assertEqual(len(got), len(set(got)), "a record came twice")
                    self.assertEqual(set(got), set(expected))

    def test_order_by_keeps_paging_stable(self):
        expected = self.stored_ids("accounts")
        for order in ("name:asc", "headcount_c:desc,name", "date_entered"):
            with self.subTest(order):
                got = [r["id"] for r in self.api.scan("Accounts", max_num=23, fields="id,name",
                                                      order_by=order)]
                self.assertEqual(sorted(got), sorted(expected))

    def test_default_page_size_and_cap(self):
        page = self.api.query("Accounts")
        self.assertEqual(len(page["records"]), 20)
        self.assertEqual(page["next_offset"], 20)
        self.assertGreater(len(page["records"][0]), 30, "without fields every field comes back")
        for key in ("_acl", "_module", "date_modified", "id"):
            self.assertIn(key, page["records"][0])
        self.assertEqual(page["records"][0]["_module"], "Accounts")
        page = self.api.query("Accounts", max_num=0)
        self.assertEqual(len(page["records"]), 20, "max_num 0 means the default")
        try:
            self.sugar.configure(max_fetch=25)
            page = self.api.query("Accounts", max_num=1000)
            self.assertEqual(len(page["records"]), 25)
            self.assertEqual(page["next_offset"], 25)
        finally:
            self.sugar.configure(max_fetch=1000)

    def test_last_page_and_past_the_end(self):
        total = len(self.stored_ids("accounts"))
        page = self.api.query("Accounts", max_num=10, offset=total - 4)
        self.assertEqual(len(page["records"]), 4)
        self.assertEqual(page["next_offset"], -1)
        page = self.api.query("Accounts", max_num=10, offset=total + 10)
        self.assertEqual(page, {"next_offset": -1, "records": []})
        page = self.api.query("Accounts", max_num=total)
        self.assertEqual(page["next_offset"], -1, "an exactly full last page ends the scan")

    def test_deleted_records_are_not_listed(self):
        rec = self.api.call("POST", "Accounts", {"name": "to be deleted"})
        ids = {r["id"] for r in self.api.scan("Accounts", fields="id")}
        self.assertIn(rec["id"], ids)
        self.api.call("DELETE", "Accounts/" + rec["id"])
        ids = {r["id"] for r in self.api.scan("Accounts", fields="id")}
        self.assertNotIn(rec["id"], ids)


if __name__ == "__main__":
    unittest.main()
