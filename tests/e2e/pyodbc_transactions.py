"""pyodbc in its default manual-commit mode against a server without
transactions: connect, read, write, commit and close raise nothing; a
rollback with nothing changed since the last commit succeeds (pyodbc also
rolls back when it closes); rollback() after a change raises HYC00 and the
server keeps the change. The server's own database is read to check what it
holds. Prints "pyodbc transactions ok" on success.

usage: pyodbc_transactions.py CONNECTION_STRING DATABASE
"""
import sqlite3
import sys

import pyodbc


def check(condition, what):
    if not condition:
        sys.exit("failed: " + what)


def stored_name(database, record_id):
    with sqlite3.connect(database) as db:
        row = db.execute("SELECT name FROM accounts WHERE deleted = 0 AND id = ?", (record_id,)).fetchone()
    return row[0] if row else None


def refused(action):
    """The pyodbc error an action raised, or None."""
    try:
        action()
    except pyodbc.Error as e:
        return e
    return None


def main():
    connection_string, database = sys.argv[1:3]

    # The everyday sequence: nothing here may raise.
    cnxn = pyodbc.connect(connection_string)
    check(not cnxn.autocommit, "pyodbc connects in manual-commit mode")
    cursor = cnxn.cursor()
    cursor.execute("SELECT TOP 3 id, name FROM Accounts").fetchall()
    cnxn.rollback()
    cursor.execute("INSERT INTO Accounts (id, name) VALUES (?, ?)", "e2e-pyt-1", "Manual")
    check(cursor.rowcount == 1, "one row inserted")
    cursor.execute("UPDATE Accounts SET name = ? WHERE id = ?", "Committed", "e2e-pyt-1")
    cnxn.commit()
    cnxn.rollback()
    cursor.execute("SELECT name FROM Accounts WHERE id = ?", "e2e-pyt-1")
    check(cursor.fetchone()[0] == "Committed", "the row reads back")
    cnxn.close()
    check(stored_name(database, "e2e-pyt-1") == "Committed", "the server holds the committed change")

    # rollback() after a change: the change was applied and stays.
    cnxn = pyodbc.connect(connection_string)
    cursor = cnxn.cursor()
    cursor.execute("UPDATE Accounts SET name = ? WHERE id = ?", "Not undone", "e2e-pyt-1")
    error = refused(cnxn.rollback)
    check(error is not None, "rollback() after an UPDATE raised nothing")
    check("HYC00" in str(error) and "cannot be rolled back" in str(error), "rollback() raised %s" % (error,))
    check(stored_name(database, "e2e-pyt-1") == "Not undone", "the server keeps the change")
    cnxn.rollback()
    cnxn.commit()

    # Closing with a change not committed: pyodbc's own rollback is not
    # reported, and the change stays.
    cursor.execute("DELETE FROM Accounts WHERE id = ?", "e2e-pyt-1")
    cnxn.close()
    check(stored_name(database, "e2e-pyt-1") is None, "the delete stays")

    # The context manager commits at its end.
    with pyodbc.connect(connection_string) as cnxn:
        cnxn.cursor().execute("INSERT INTO Accounts (id, name) VALUES (?, ?)", "e2e-pyt-2", "Context")
    check(stored_name(database, "e2e-pyt-2") == "Context", "the context manager's change stays")
    print("pyodbc transactions ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s" % (e,))
