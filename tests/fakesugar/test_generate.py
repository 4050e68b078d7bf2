"""The data generator: deterministic per seed and scale, and reused when present."""

import hashlib
import os
import sqlite3
import tempfile
import unittest

import _common  # noqa: F401  (puts the server's modules on the path)
import sugar_data
import sugar_schema


def digest(path):
    db = sqlite3.connect(path)
    h = hashlib.sha256()
    for (table,) in db.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"):
        for row in db.execute('SELECT * FROM "%s" ORDER BY 1' % table):
            h.update(repr(row).encode())
    db.close()
    return h.hexdigest()


class Generator(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="fakesugar-gen-")

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.tmp.name, name)

    def test_same_seed_same_data(self):
        sugar_data.generate(self.path("a"), 7, 80)
        sugar_data.generate(self.path("b"), 7, 80)
        sugar_data.generate(self.path("c"), 8, 80)
        self.assertEqual(digest(self.path("a")), digest(self.path("b")))
        self.assertNotEqual(digest(self.path("a")), digest(self.path("c")))

    def test_integers_stay_within_their_column_types(self):
        # MySQL's columns behind the integer field types: a real server holds nothing wider.
        ranges = {"tinyint": (-128, 127), "short": (-32768, 32767), "smallint": (-32768, 32767),
                  "int": (-2 ** 31, 2 ** 31 - 1), "integer": (-2 ** 31, 2 ** 31 - 1),
                  "long": (-2 ** 63, 2 ** 63 - 1),
                  # BIGINT UNSIGNED, within what SQLite (and a BIGINT) holds as an integer
                  "ulong": (0, 2 ** 63 - 1)}
        sugar_data.generate(self.path("r"), 7, 60)
        db = sqlite3.connect(self.path("r"))
        checked = set()
        for module in sugar_schema.MODULES:
            for f in sugar_schema.stored_fields(module):
                if f.type not in ranges or f.name in ("deleted",):
                    continue
                low, high = ranges[f.type]
                table = sugar_schema.table_name(module)
                row = db.execute('SELECT MIN("%s"), MAX("%s") FROM "%s"' % (f.name, f.name, table)).fetchone()
                if row[0] is None:
                    continue
                with self.subTest(module=module, field=f.name):
                    self.assertGreaterEqual(row[0], low)
                    self.assertLessEqual(row[1], high)
                checked.add(f.type)
        db.close()
        self.assertTrue({"tinyint", "short", "int", "long", "ulong"} <= checked, checked)

    def test_scale_and_reuse(self):
        db = self.path("s.sqlite")
        self.assertEqual(sugar_data.ensure_database(db, 1, 40, "admin", "asdf"), "generated")
        conn = sqlite3.connect(db)
        counts = {t: conn.execute('SELECT COUNT(*) FROM "%s"' % t).fetchone()[0]
                  for t in ("accounts", "contacts", "leads", "users")}
        conn.execute("UPDATE accounts SET name = 'changed' WHERE rowid = 1")
        conn.commit()
        conn.close()
        self.assertEqual(counts["accounts"], 40)
        self.assertEqual(counts["contacts"], 20)
        self.assertGreaterEqual(counts["users"], 8)
        self.assertEqual(sugar_data.ensure_database(db, 1, 40, "admin", "asdf"), "reused")
        conn = sqlite3.connect(db)
        self.assertEqual(conn.execute("SELECT name FROM accounts WHERE rowid = 1").fetchone()[0], "changed")
        conn.close()
        self.assertEqual(sugar_data.ensure_database(db, 1, 41, "admin", "asdf"), "generated")
        cache = self.path("cache")
        other = self.path("o.sqlite")
        self.assertEqual(sugar_data.ensure_database(other, 2, 30, "admin", "asdf", cache), "copied")
        self.assertEqual(len(os.listdir(cache)), 1)
        self.assertEqual(digest(other), digest(os.path.join(cache, os.listdir(cache)[0])))


if __name__ == "__main__":
    unittest.main()
