"""pyodbc's Decimal against the driver and the fake server: decimal fields
are described with the precision and scale of their definition, a Decimal
parameter (pyodbc binds it as text with its own digits) is stored with
every digit and read back equal, and one whose non-zero digits the field's
scale cannot keep is refused with 22001 and stores nothing. The server's own
stored records (its SQLite file) are the reference. Prints "pyodbc decimals
ok" when all pass; otherwise exits with the failures, one a line.

usage: pyodbc_decimals.py CONNECTION_STRING DATABASE
"""
import decimal
import sqlite3
import sys

import pyodbc

D = decimal.Decimal
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def main():
    crm = pyodbc.connect(sys.argv[1], autocommit=True)
    lite = sqlite3.connect("file:%s?mode=ro" % sys.argv[2], uri=True)
    cur = crm.cursor()

    def stored(rid):
        row = lite.execute("SELECT ratio, value_estimate FROM tvx_specimens WHERE id = ?", (rid,)).fetchone()
        return tuple(row) if row else None

    cur.execute("SELECT ratio, value_estimate FROM tvx_Specimens WHERE id = 'none'")
    described = [(d[0], d[1], d[4], d[5]) for d in cur.description]
    check(described == [("ratio", D, 30, 12), ("value_estimate", D, 26, 6)], "description %r" % (described,))

    rid = "e2e-pyodbc-dec"
    cur.execute("INSERT INTO tvx_Specimens (id, name, ratio, value_estimate) VALUES (?, ?, ?, ?)",
                rid, "Decimals", D("-4711.123456789012"), D("1.500000000"))
    check(stored(rid) == ("-4711.123456789012", "1.500000"), "stored after INSERT %r" % (stored(rid),))
    got = cur.execute("SELECT ratio, value_estimate FROM tvx_Specimens WHERE id = ?", rid).fetchone()
    check(got is not None and tuple(got) == (D("-4711.123456789012"), D("1.5")), "read back %r" % (got,))
    got = cur.execute("SELECT id FROM tvx_Specimens WHERE ratio = ?", D("-4711.123456789012")).fetchall()
    check([r[0] for r in got] == [rid], "found by its ratio %r" % (got,))

    # Seven and twelve decimals into a scale of 6: refused, nothing stored.
    for value in (D("0.00000001"), D("1E-12"), D("1.1234565")):
        try:
            cur.execute("UPDATE tvx_Specimens SET value_estimate = ? WHERE id = ?", value, rid)
            failures.append("%s was taken" % value)
        except pyodbc.Error as e:
            check(e.args[0] == "22001", "%s refused with %s" % (value, e.args[0]))
        check(stored(rid) == ("-4711.123456789012", "1.500000"), "stored after %s: %r" % (value, stored(rid)))
    cur.execute("UPDATE tvx_Specimens SET value_estimate = ? WHERE id = ?", D("-0.0000010"), rid)
    check(stored(rid)[1] == "-0.000001", "stored after -0.0000010 %r" % (stored(rid),))
    if failures:
        sys.exit("\n".join(failures))
    print("pyodbc decimals ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s" % (e,))
