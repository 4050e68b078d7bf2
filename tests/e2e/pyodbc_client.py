"""pyodbc as an application uses it, against the driver and the fake server.

Checks, each against the server's own rows read through the SQLite ODBC
driver where there is something to compare: parameters, fetchall and
fetchmany, cursor.description, tables() and columns(), executemany inserts,
UPDATE and DELETE with their row counts, texts with accents, CJK and emoji,
texts over 10,000 characters, NULLs, and dates, times, timestamps and
decimals read back as Python's own types. Prints "pyodbc client ok" when all
pass; otherwise exits with the failures, one a line.

usage: pyodbc_client.py CONNECTION_STRING SQLITE_DRIVER DATABASE
"""
import datetime
import decimal
import sqlite3
import sys

import pyodbc

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def live(table, columns, where=""):
    """The server's own query over the live rows of a table."""
    return "SELECT %s FROM %s WHERE deleted = 0%s" % (columns, table, " AND " + where if where else "")


def main():
    connection_string, sqlite_driver, database = sys.argv[1:4]
    crm = pyodbc.connect(connection_string, autocommit=True)
    lite = pyodbc.connect("DRIVER=%s;Database=%s" % (sqlite_driver, database))
    cur = crm.cursor()
    ref = lite.cursor()
    exact = sqlite3.connect(database)

    # Parameters of several types; fetchall equals the server's rows.
    cur.execute("SELECT id, name, headcount_c FROM Accounts WHERE headcount_c > ? AND name LIKE ?", 10000, "%o%")
    got = sorted(tuple(r) for r in cur.fetchall())
    want = sorted(tuple(r) for r in ref.execute(
        live("accounts", "id, name, headcount_c", "headcount_c > 10000 AND name LIKE '%o%'")))
    check(want and got == want, "parameters: %d rows, want %d" % (len(got), len(want)))

    # The same statement again with other values (prepared once by pyodbc).
    for low in (0, 50000, 2147483647):
        n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE headcount_c >= ?", low).fetchone()[0]
        m = ref.execute(live("accounts", "COUNT(*)", "headcount_c >= ?"), low).fetchone()[0]
        check(n == m, "re-executed with %d: %d rows, want %d" % (low, n, m))

    # cursor.description: names and Python types of the columns.
    cur.execute("SELECT id, name, headcount_c, market_cap_c, score_c, credit_limit_c, founded_c, "
                "opening_time_c, date_modified, verified_c, history_c FROM Accounts WHERE headcount_c = 42")
    names = [d[0] for d in cur.description]
    types = [d[1] for d in cur.description]
    check(names == ["id", "name", "headcount_c", "market_cap_c", "score_c", "credit_limit_c", "founded_c",
                    "opening_time_c", "date_modified", "verified_c", "history_c"], "description names %r" % names)
    check(types == [str, str, int, int, float, decimal.Decimal, datetime.date, datetime.time,
                    datetime.datetime, int, str], "description types %r" % types)
    check(cur.description[5][5] == 8, "decimal scale %r" % (cur.description[5],))
    cur.fetchall()

    # Values read back with Python's types and the server's values.
    cur.execute("SELECT id, credit_limit_c, founded_c, opening_time_c, date_modified, score_c, market_cap_c "
                "FROM Accounts")
    rows = {r[0]: r for r in cur.fetchall()}
    # Through Python's own sqlite3: the SQLite ODBC driver gives doubles to 15
    # digits and 64-bit integers of an INTEGER column cut to 32 bits.
    wanted = exact.execute(live("accounts", "id, credit_limit_c, founded_c, opening_time_c, date_modified, "
                           "score_c, CAST(market_cap_c AS TEXT)")).fetchall()
    check(len(rows) == len(wanted), "%d accounts, want %d" % (len(rows), len(wanted)))
    bad = []
    for w in wanted:
        r = rows.get(w[0])
        if r is None:
            bad.append("missing " + w[0])
            continue
        expect = (w[0],
                  None if w[1] is None else decimal.Decimal(w[1]),
                  None if w[2] is None else datetime.date.fromisoformat(w[2]),
                  None if w[3] is None else datetime.time.fromisoformat(w[3]),
                  None if w[4] is None else datetime.datetime.fromisoformat(w[4]),
                  w[5], None if w[6] is None else int(w[6]))
        if tuple(r) != expect:
            bad.append("%r != %r" % (tuple(r), expect))
    check(not bad, "typed values:\n  " + "\n  ".join(bad[:5]))

    # fetchmany walks every row in batches of arraysize.
    cur.arraysize = 7
    cur.execute("SELECT id FROM Contacts")
    seen, batches = [], 0
    while True:
        batch = cur.fetchmany()
        if not batch:
            break
        batches += 1
        check(len(batch) <= 7, "fetchmany gave %d rows" % len(batch))
        seen.extend(r[0] for r in batch)
    all_ids = sorted(r[0] for r in ref.execute(live("contacts", "id")))
    check(sorted(seen) == all_ids, "fetchmany saw %d of %d contacts" % (len(seen), len(all_ids)))

    # Catalog functions.
    tables = [r.table_name for r in cur.tables(tableType="TABLE")]
    for t in ("Accounts", "Contacts", "Leads", "Opportunities", "Cases", "Notes", "Calls", "Meetings", "Users"):
        check(t in tables, "tables() lacks %s" % t)
    columns = {r.column_name: r for r in cur.columns(table="Accounts")}
    check(columns.get("id") is not None and columns["id"].ordinal_position == 1, "columns(): id first")
    for name, python_type in (("headcount_c", int), ("credit_limit_c", decimal.Decimal),
                              ("founded_c", datetime.date), ("date_modified", datetime.datetime)):
        check(name in columns, "columns() lacks %s" % name)
    check(len(columns) >= 40, "columns() gave %d columns" % len(columns))

    # executemany inserts, then UPDATE and DELETE with row counts.
    texts = {
        "py-accents": "Ærøskøbing — naïve café Ünïcödé ß",
        "py-cjk": "株式会社 東京都 北京市 서울",
        "py-emoji": "🙂🚀 👩‍💻 family 👨‍👩‍👧",
        "py-long": ("Grüße 東京 🚀 " * 1200)[:12000],
        "py-null": None,
    }
    cur.fast_executemany = False
    cur.executemany("INSERT INTO Accounts (id, name, description, headcount_c, founded_c, credit_limit_c) "
                    "VALUES (?, ?, ?, ?, ?, ?)",
                    [(k, "pyodbc " + k, v, i, datetime.date(2001, 2, 3 + i), decimal.Decimal("1234.5678"))
                     for i, (k, v) in enumerate(texts.items())])
    for k, v in texts.items():
        row = cur.execute("SELECT name, description, headcount_c, founded_c, credit_limit_c FROM Accounts "
                          "WHERE id = ?", k).fetchone()
        if not check(row is not None, "inserted %s not found" % k):
            continue
        check(row[0] == "pyodbc " + k, "name of %s: %r" % (k, row[0]))
        check(row[1] == v, "description of %s: %d characters back, %s sent" %
              (k, len(row[1] or ""), "None" if v is None else len(v)))
        check(row[3] == datetime.date(2001, 2, 3 + list(texts).index(k)), "date of %s: %r" % (k, row[3]))
        check(row[4] == decimal.Decimal("1234.5678"), "decimal of %s: %r" % (k, row[4]))
        # A connection of its own sees what the server wrote since.
        fresh = pyodbc.connect("DRIVER=%s;Database=%s" % (sqlite_driver, database))
        stored = fresh.execute("SELECT description FROM accounts WHERE id = ?", k).fetchone()
        fresh.close()
        check(stored is not None and stored[0] == v, "the server holds %s as %r" % (k, stored and (stored[0] or "")[:40]))
    # A parameter of each of these texts finds its row (long texts compare with LIKE only).
    for k in ("py-accents", "py-cjk", "py-emoji"):
        n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE description LIKE ?", texts[k]).fetchone()[0]
        check(n == 1, "%s as a LIKE parameter found %d rows" % (k, n))
        n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE name = ?", "pyodbc " + k).fetchone()[0]
        check(n == 1, "%s as a parameter found %d rows" % (k, n))

    cur.execute("UPDATE Accounts SET headcount_c = headcount_c + 100, industry = ? WHERE id LIKE 'py-%'", "Média")
    check(cur.rowcount == len(texts), "UPDATE rowcount %d" % cur.rowcount)
    got = sorted(tuple(r) for r in cur.execute("SELECT id, headcount_c, industry FROM Accounts WHERE id LIKE 'py-%'"))
    check(got == sorted((k, i + 100, "Média") for i, k in enumerate(texts)), "after UPDATE %r" % got)
    cur.execute("DELETE FROM Accounts WHERE id = ?", "py-null")
    check(cur.rowcount == 1, "DELETE rowcount %d" % cur.rowcount)
    cur.execute("DELETE FROM Accounts WHERE id LIKE 'py-%'")
    check(cur.rowcount == len(texts) - 1, "DELETE rowcount %d" % cur.rowcount)
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE id LIKE 'py-%'").fetchone()[0]
    check(n == 0, "%d rows left after DELETE" % n)

    # NULL parameters and NULL results.
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE headcount_c IS NULL").fetchone()[0]
    m = ref.execute(live("accounts", "COUNT(*)", "headcount_c IS NULL")).fetchone()[0]
    check(n == m and n > 0, "NULL headcounts: %d, want %d" % (n, m))
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE headcount_c = ? OR industry = ?", None, None).fetchone()[0]
    check(n == 0, "NULL parameters matched %d rows" % n)
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE COALESCE(?, headcount_c) IS NULL", None).fetchone()[0]
    check(n == m, "COALESCE of a NULL parameter: %d, want %d" % (n, m))

    # Dates, timestamps and decimals as parameters.
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE founded_c < ?", datetime.date(1970, 1, 1)).fetchone()[0]
    m = ref.execute(live("accounts", "COUNT(*)", "founded_c < '1970-01-01'")).fetchone()[0]
    check(n == m, "date parameter: %d, want %d" % (n, m))
    n = cur.execute("SELECT COUNT(*) FROM Contacts WHERE date_modified >= ?",
                    datetime.datetime(2023, 6, 1, 12, 30)).fetchone()[0]
    m = ref.execute(live("contacts", "COUNT(*)", "date_modified >= '2023-06-01 12:30:00'")).fetchone()[0]
    check(n == m, "timestamp parameter: %d, want %d" % (n, m))
    n = cur.execute("SELECT COUNT(*) FROM Accounts WHERE credit_limit_c > ?", decimal.Decimal("5000000.5")).fetchone()[0]
    m = ref.execute(live("accounts", "COUNT(*)", "CAST(credit_limit_c AS REAL) > 5000000.5")).fetchone()[0]
    check(n == m, "decimal parameter: %d, want %d" % (n, m))

    # An error carries its SQLSTATE and the connection stays usable.
    try:
        cur.execute("SELECT nosuchcolumn FROM Accounts")
        check(False, "a bad column was accepted")
    except pyodbc.Error as e:
        check(e.args[0] in ("42S22", "HY000"), "bad column: %r" % (e.args,))
    check(cur.execute("SELECT COUNT(*) FROM Users").fetchone()[0] > 0, "the cursor works after an error")

    if failures:
        sys.exit("pyodbc client failures:\n" + "\n".join(failures))
    print("pyodbc client ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s\n%s" % (e, "\n".join(failures)))
