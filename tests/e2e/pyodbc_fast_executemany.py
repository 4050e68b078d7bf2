"""pyodbc's fast_executemany against the driver and the fake server: arrays
of parameter sets bound row-wise in one buffer of the sizes SQLDescribeParam
gives, for INSERT, UPDATE and DELETE over every column type the server has
(text, long text, integer, bigint, decimal, float, bool, date, time,
datetime), with NULLs and empty texts in the first rows, texts with accents,
CJK and emoji, and long texts. After each statement the server's own stored
records (its SQLite file, read with Python's sqlite3) must hold exactly the
values sent (a new record given NULL for a field with a default holds the
default), and no other record may have changed. Prints "fast executemany
ok" when all pass; otherwise exits with the failures, one a line.

usage: pyodbc_fast_executemany.py CONNECTION_STRING DATABASE
"""
import datetime
import decimal
import math
import sqlite3
import sys

import pyodbc

failures = []

COLUMNS = ["name", "description", "headcount_c", "market_cap_c", "credit_limit_c", "score_c", "verified_c",
           "founded_c", "opening_time_c", "last_audit_c", "history_c"]


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def long_text(n, seed):
    out = []
    i = 0
    while sum(len(p) for p in out) < n:
        out.append("%s%d " % (seed, i))
        i += 1
    return "".join(out)[:n]


def stored_form(column, value):
    """The value as the server stores it (None for NULL)."""
    if value is None:
        return None
    if column == "verified_c":
        return 1 if value else 0
    if column == "credit_limit_c":
        return decimal.Decimal(value)
    if column == "last_audit_c":
        return value.strftime("%Y-%m-%d %H:%M:%S")
    if column in ("founded_c", "opening_time_c"):
        return value.isoformat()
    return value


def same(column, got, want):
    if want is None or got is None:
        return got is None and want is None
    if column == "credit_limit_c":
        return decimal.Decimal(str(got)) == want
    if column == "score_c":
        return math.isclose(float(got), want, rel_tol=1e-12)
    if column in ("headcount_c", "market_cap_c", "verified_c"):
        return int(got) == want
    return got == want


def stored_rows(db, table, columns, prefix):
    """The live records whose name starts with prefix, by name."""
    sql = "SELECT %s FROM %s WHERE deleted = 0 AND name LIKE ? ORDER BY name" % (", ".join(columns), table)
    return {r[0]: r for r in db.execute(sql, (prefix + "%",))}


def other_records(db, table, prefix):
    """Every record not made by this test, as stored (deleted ones too)."""
    return db.execute("SELECT * FROM %s WHERE name IS NULL OR name NOT LIKE ? ORDER BY id" % table,
                      (prefix + "%",)).fetchall()


def compare(db, table, columns, prefix, expected, what):
    got = stored_rows(db, table, columns, prefix)
    check(sorted(got) == sorted(expected), "%s: names %r, want %r" % (what, sorted(got), sorted(expected)))
    for name, want in expected.items():
        row = got.get(name)
        if row is None:
            continue
        for column, value, wanted in zip(columns, row, want):
            if not same(column, value, stored_form(column, wanted)):
                shown = repr(value)
                failures.append("%s: %s.%s is %s (%d chars), want %r" % (
                    what, name, column, shown[:80], len(shown), repr(wanted)[:80]))


def main():
    connection_string, database = sys.argv[1:3]
    crm = pyodbc.connect(connection_string, autocommit=True)
    db = sqlite3.connect(database)
    cur = crm.cursor()
    cur.fast_executemany = True

    # The sizes SQLDescribeParam gives are what pyodbc allocates per set:
    # every one of them must be one an application can allocate.
    cur.execute("SELECT 1 FROM Accounts WHERE 1 = 0")
    prefix = "fem-"
    before = other_records(db, "accounts", prefix)

    day = datetime.date(2001, 2, 3)
    rows = [
        # NULLs and an empty text first: pyodbc picks its buffer types from
        # the first row and from the descriptions.
        ("fem-00", None, None, None, None, None, None, None, None, None, None),
        ("fem-01", "", 0, 0, decimal.Decimal("0"), 0.0, False, day, datetime.time(0, 0, 0),
         datetime.datetime(2001, 2, 3, 0, 0, 0), ""),
        ("fem-02 \u00e4\u00f6\u00fc \u4e2d\u6587 \U0001F600", "short \u00e9", -7, 2 ** 40,
         decimal.Decimal("-12345.67890123"), -1.5, True, datetime.date(1999, 12, 31), datetime.time(23, 59, 59),
         datetime.datetime(2020, 2, 29, 12, 30, 45), long_text(3000, "h")),
        ("fem-03", long_text(5000, "d"), 2147483647, -(2 ** 62), decimal.Decimal("99999999.5"), 1e300, False,
         datetime.date(2024, 2, 29), datetime.time(12, 0, 1), datetime.datetime(1970, 1, 1, 0, 0, 1),
         long_text(20000, "x")),
        ("fem-04", long_text(65535, "m"), -2147483648, 1, decimal.Decimal("0.00000001"), 2.5e-300, True,
         datetime.date(1, 1, 1), datetime.time(0, 0, 1), datetime.datetime(2038, 1, 19, 3, 14, 8), None),
        ("fem-05", "line\nbreak\ttab 'quote' \"double\" \\", 42, None, None, 3.25, None, None, None, None,
         "\u00a9" * 100),
        ("fem-06", "last", 1, 2, decimal.Decimal("1.5"), 0.1, True, day, datetime.time(1, 2, 3),
         datetime.datetime(2001, 2, 3, 4, 5, 6), "last"),
    ]
    insert = "INSERT INTO Accounts (%s) VALUES (%s)" % (", ".join(COLUMNS), ", ".join("?" * len(COLUMNS)))
    cur.executemany(insert, rows)
    # A new record given NULL for a field with a default (the flag's false)
    # holds the default, as SugarCRM gives it.
    expected = {r[0]: tuple(False if c == "verified_c" and v is None else v for c, v in zip(COLUMNS, r))
                for r in rows}
    compare(db, "accounts", COLUMNS, prefix, expected, "insert")

    # UPDATE: every set finds its record by name and changes all its columns.
    changed = [
        ("changed \U0001F600" + long_text(7000, "u"), 5, 3, decimal.Decimal("2.25"), 7.5, True,
         datetime.date(2002, 3, 4), datetime.time(5, 6, 7), datetime.datetime(2002, 3, 4, 5, 6, 7), None, "fem-00"),
        (None, None, None, None, None, None, None, None, None, "h" * 10, "fem-03"),
        ("", -1, -1, decimal.Decimal("-0.5"), -0.25, False, datetime.date(2010, 10, 10), datetime.time(10, 10, 10),
         datetime.datetime(2010, 10, 10, 10, 10, 10), "", "fem-05"),
    ]
    update = "UPDATE Accounts SET %s WHERE name = ?" % ", ".join("%s = ?" % c for c in COLUMNS[1:])
    cur.executemany(update, changed)
    for c in changed:
        expected[c[-1]] = (c[-1],) + c[:-1]
    compare(db, "accounts", COLUMNS, prefix, expected, "update")

    # DELETE: the named records go, the others stay as they are.
    gone = [("fem-01",), ("fem-04",), ("fem-06",)]
    cur.executemany("DELETE FROM Accounts WHERE name = ?", gone)
    for (name,) in gone:
        del expected[name]
    compare(db, "accounts", COLUMNS, prefix, expected, "delete")
    check(other_records(db, "accounts", prefix) == before, "records not named by the statements changed")

    # The statement of the report: five notes, each stored as sent.
    notes = [("fen-%d" % i, "x" if i % 2 else "note %d" % i) for i in range(5)]
    cur.executemany("INSERT INTO Notes (name, description) VALUES (?, ?)", notes)
    compare(db, "notes", ["name", "description"], "fen-", {n[0]: n for n in notes}, "notes")

    if failures:
        sys.exit("\n".join(failures))
    print("fast executemany ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s\n%s" % (e, "\n".join(failures)))
