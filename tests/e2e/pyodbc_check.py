"""pyodbc against the driver: a filtered query's fetchall() equals the fake
server's own rows (read through the SQLite ODBC driver), and fetchmany with
arraysize 100 walks the whole table. Prints "pyodbc ok" on success.

usage: pyodbc_check.py CONNECTION_STRING SQLITE_DRIVER DATABASE
"""
import sys

import pyodbc


def main():
    connection_string, sqlite_driver, database = sys.argv[1:4]
    crm = pyodbc.connect(connection_string, autocommit=True)
    lite = pyodbc.connect("DRIVER=%s;Database=%s" % (sqlite_driver, database))

    query = "SELECT id, name, industry, headcount_c FROM %s WHERE industry = 'Banking'"
    got = sorted(tuple(r) for r in crm.cursor().execute(query % "Accounts").fetchall())
    want = sorted(tuple(r) for r in lite.cursor().execute(
        (query % "accounts") + " AND deleted = 0").fetchall())
    if not want:
        sys.exit("the sample data has no Banking accounts")
    if got != want:
        sys.exit("fetchall differs:\n%r\n%r" % (got[:5], want[:5]))

    cursor = crm.cursor()
    cursor.arraysize = 100
    cursor.execute("SELECT id FROM Accounts")
    ids = []
    while True:
        batch = cursor.fetchmany()
        if not batch:
            break
        if len(batch) > 100:
            sys.exit("fetchmany returned %d rows" % len(batch))
        ids.extend(r[0] for r in batch)
    all_ids = sorted(r[0] for r in lite.cursor().execute("SELECT id FROM accounts WHERE deleted = 0"))
    if sorted(ids) != all_ids:
        sys.exit("fetchmany saw %d ids, the server has %d" % (len(ids), len(all_ids)))
    print("pyodbc ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s" % (e,))
