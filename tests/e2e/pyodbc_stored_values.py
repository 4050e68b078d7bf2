"""Texts holding U+0000 and extreme doubles through pyodbc, as applications
write them: cursor.execute, executemany and fast_executemany, INSERT and
UPDATE, into name, varchar, phone and url fields and a float field. After
each statement the server's stored records (its SQLite file, read with
Python's sqlite3) must hold exactly the values sent; a text longer than its
field is refused whatever NUL it holds, and leaves the records as they were.
Prints "stored values ok" when all pass; otherwise exits with the failures,
one a line.

usage: pyodbc_stored_values.py CONNECTION_STRING DATABASE
"""
import sqlite3
import sys

import pyodbc

failures = []

TEXT_COLUMNS = ["name", "rating", "phone_office", "website"]


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def stored(db, ids, columns):
    """id -> the tuple of the columns as stored."""
    sql = "SELECT id, %s FROM accounts WHERE id IN (%s)" % (", ".join(columns), ", ".join("?" * len(ids)))
    return {r[0]: tuple(r[1:]) for r in db.execute(sql, ids)}


def everything(db):
    return db.execute("SELECT * FROM accounts ORDER BY id").fetchall()


def texts(tag):
    """A value for each text column, U+0000 inside each (and at the end of one)."""
    return ("%s\x00name" % tag, "r\x00%s" % tag, "555\x00%s" % tag, "http://%s\x00x\x00" % tag)


def expect(db, rows, what):
    """rows: id -> the texts sent; each must be stored as sent (the server trims
    U+0000 around a varchar's text, as PHP's trim does)."""
    got = stored(db, list(rows), TEXT_COLUMNS)
    for rid, sent in rows.items():
        want = tuple(t.strip("\x00") if c in ("name", "rating") else t for c, t in zip(TEXT_COLUMNS, sent))
        check(got.get(rid) == want, "%s: %s holds %r, want %r" % (what, rid, got.get(rid), want))


def refused(cur, db, sql, params, what, many=False):
    before = everything(db)
    try:
        if many:
            cur.executemany(sql, params)
        else:
            cur.execute(sql, params)
        failures.append("%s: taken, want 22001" % what)
    except pyodbc.Error as e:
        check(e.args[0] == "22001", "%s: %s, want 22001" % (what, e))
    check(everything(db) == before, "%s: the stored records changed" % what)


def main():
    connection_string, database = sys.argv[1:3]
    crm = pyodbc.connect(connection_string, autocommit=True)
    db = sqlite3.connect(database)
    columns = ", ".join(TEXT_COLUMNS)
    insert = "INSERT INTO Accounts (id, %s) VALUES (?, %s)" % (columns, ", ".join("?" * len(TEXT_COLUMNS)))
    update = "UPDATE Accounts SET %s WHERE id = ?" % ", ".join("%s = ?" % c for c in TEXT_COLUMNS)

    for mode in ("execute", "executemany", "fast_executemany"):
        cur = crm.cursor()
        cur.fast_executemany = mode == "fast_executemany"
        ids = ["nul-%s-%d" % (mode, i) for i in range(3)]
        rows = {rid: texts(rid) for rid in ids}
        if mode == "execute":
            for rid in ids:
                cur.execute(insert, (rid,) + rows[rid])
        else:
            cur.executemany(insert, [(rid,) + rows[rid] for rid in ids])
        expect(db, rows, "%s insert" % mode)

        changed = {rid: texts("u" + rid) for rid in ids}
        if mode == "execute":
            for rid in ids:
                cur.execute(update, changed[rid] + (rid,))
        else:
            cur.executemany(update, [changed[rid] + (rid,) for rid in ids])
        expect(db, changed, "%s update" % mode)

        # A NUL does not end the text for the length check: 202 characters
        # for a field of 100.
        long_text = "a\x00" + "b" * 200
        if mode == "execute":
            refused(cur, db, "UPDATE Accounts SET rating = ? WHERE id = ?", (long_text, ids[0]),
                    "%s of a long text" % mode)
        else:
            refused(cur, db, "UPDATE Accounts SET rating = ? WHERE id = ?", [(long_text, ids[0])],
                    "%s of a long text" % mode, many=True)

    # Subnormal and extreme doubles written by executemany to several rows:
    # each row is stored and none stops the others.
    cur = crm.cursor()
    doubles = [1e-310, 5e-324, 2.225073858507201e-308, 1.7976931348623157e308, -1.7976931348623157e308,
               2.2250738585072014e-308]
    ids = ["dbl-%d" % i for i in range(len(doubles))]
    cur.executemany("INSERT INTO Accounts (id, name) VALUES (?, ?)", [(rid, "Doubles") for rid in ids])
    cur.executemany("UPDATE Accounts SET score_c = ? WHERE id = ?", list(zip(doubles, ids)))
    got = stored(db, ids, ["score_c"])
    for rid, d in zip(ids, doubles):
        check(got.get(rid) == (d,), "executemany of doubles: %s holds %r, want %r" % (rid, got.get(rid), d))

    if failures:
        sys.exit("\n".join(failures))
    print("stored values ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s\n%s" % (e, "\n".join(failures)))
