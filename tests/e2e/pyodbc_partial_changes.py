"""pyodbc and a change of several rows that the server refuses part-way.
The server keeps no transaction, so the rows changed before the refusal stay
changed: cursor.execute() of an UPDATE, a DELETE or an INSERT ... SELECT
that stops there raises (the driver answers SQL_ERROR, the server's refusal
as the first diagnostic), and the server's records show exactly the rows
changed before it. An array of parameter sets keeps ODBC's rule: with
fast_executemany a refused set is SQL_PARAM_ERROR and the call succeeds with
information, so pyodbc raises nothing and gives no row count (-1); the other
sets are stored and the refused one is not, which only reading the records
back shows. executemany without fast_executemany runs one set at a time and
raises at the refused set, after which no set runs. The server's own
database (its SQLite file) is read to check what it holds. Prints "pyodbc
partial changes ok" when all pass; otherwise exits with the failures.

usage: pyodbc_partial_changes.py CONNECTION_STRING DATABASE CONTROL_PORT
"""
import http.client
import json
import sqlite3
import sys

import pyodbc

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


class Control:
    """The fake server's control endpoint: faults on the next requests."""

    def __init__(self, port):
        self.port = port

    def call(self, method, path, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request(method, path, json.dumps(body) if body is not None else None,
                     {"Content-Type": "application/json"})
        reply = conn.getresponse().read()
        conn.close()
        return reply

    def refuse(self, method, path, after):
        """The request after `after` good ones of that method and path is refused with a 500."""
        self.call("DELETE", "/faults")
        if after:
            self.call("POST", "/faults", {"mode": "slow", "delay": 0, "times": after, "method": method, "path": path})
        self.call("POST", "/faults", {"mode": "status", "status": 500, "error": "fatal_error",
                                      "message": "disk full", "method": method, "path": path})


def stored(db, table, where, columns="id"):
    return db.execute("SELECT %s FROM %s WHERE %s ORDER BY id" % (columns, table, where)).fetchall()


def raised(action):
    try:
        action()
    except pyodbc.Error as e:
        return e
    return None


def main():
    connection_string, database, control_port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    control = Control(control_port)
    crm = pyodbc.connect(connection_string, autocommit=True)
    db = sqlite3.connect(database)
    cur = crm.cursor()
    ids = ["pyp-%02d" % i for i in range(1, 6)]
    for i in ids:
        cur.execute("INSERT INTO Accounts (id, name, industry) VALUES (?, 'pyp', 'Energy')", i)

    def everything_else():
        return stored(db, "accounts", "id NOT LIKE 'pyp-%'", "id, name, industry, deleted")

    others = everything_else()

    # execute(): the third PUT is refused after two rows were changed.
    control.refuse("PUT", "/Accounts/", 2)
    e = raised(lambda: cur.execute("UPDATE Accounts SET industry = 'Banking' WHERE name = 'pyp'"))
    if check(e is not None, "an UPDATE refused at its third row raised nothing"):
        check(e.args[0] == "HY000" and "disk full" in e.args[1], "the error is the server's refusal: %r" % (e.args,))
    changed = stored(db, "accounts", "id LIKE 'pyp-%' AND industry = 'Banking'")
    check(len(changed) == 2, "the UPDATE changed %d rows at the server, not the 2 before the refusal" % len(changed))

    # An INSERT ... SELECT refused at its second new record keeps the first.
    control.refuse("POST", "/Notes", 1)
    e = raised(lambda: cur.execute("INSERT INTO Notes (name, description) SELECT 'pyp-note', id FROM Accounts "
                                   "WHERE name = 'pyp'"))
    check(e is not None and "disk full" in e.args[1], "an INSERT ... SELECT refused part-way: %r" % (e,))
    notes = stored(db, "notes", "name = 'pyp-note' AND deleted = 0")
    check(len(notes) == 1, "the INSERT ... SELECT made %d records, not the 1 before the refusal" % len(notes))

    # A DELETE refused at its second row.
    control.refuse("DELETE", "/Accounts/", 1)
    e = raised(lambda: cur.execute("DELETE FROM Accounts WHERE id IN ('pyp-04', 'pyp-05')"))
    check(e is not None and "disk full" in e.args[1], "a DELETE refused part-way: %r" % (e,))
    gone = stored(db, "accounts", "id IN ('pyp-04', 'pyp-05') AND deleted = 1")
    check(len(gone) == 1, "the DELETE deleted %d records, not the 1 before the refusal" % len(gone))

    # fast_executemany: the second set is refused; the call raises nothing.
    control.refuse("PUT", "/Accounts/", 1)
    cur.fast_executemany = True
    sets = [("Retail", "pyp-01"), ("Retail", "pyp-02"), ("Retail", "pyp-03")]
    e = raised(lambda: cur.executemany("UPDATE Accounts SET industry = ? WHERE id = ?", sets))
    check(e is None, "fast_executemany raised for one refused set: %r" % (e,))
    check(cur.rowcount == -1, "fast_executemany gave the row count %r" % cur.rowcount)
    retail = [r[0] for r in stored(db, "accounts", "id LIKE 'pyp-%' AND industry = 'Retail'")]
    check(retail == ["pyp-01", "pyp-03"], "fast_executemany stored %r, not the sets before and after the refused one"
          % retail)

    # executemany without it: one set at a time, raising at the refused one.
    control.refuse("PUT", "/Accounts/", 1)
    cur.fast_executemany = False
    sets = [("Media", "pyp-01"), ("Media", "pyp-02"), ("Media", "pyp-03")]
    e = raised(lambda: cur.executemany("UPDATE Accounts SET industry = ? WHERE id = ?", sets))
    check(e is not None and "disk full" in e.args[1], "executemany went past a refused set: %r" % (e,))
    media = [r[0] for r in stored(db, "accounts", "id LIKE 'pyp-%' AND industry = 'Media'")]
    check(media == ["pyp-01"], "executemany stored %r, not only the set before the refused one" % media)

    control.call("DELETE", "/faults")
    check(everything_else() == others, "records other than the test's changed")
    crm.close()
    if failures:
        sys.exit("\n".join(failures))
    print("pyodbc partial changes ok")


if __name__ == "__main__":
    main()
