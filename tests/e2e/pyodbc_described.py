"""pyodbc reads each statement of a file (one a line) as a typed client does:
by the types the driver describes. Prints, for each statement, a line
"@ statement" and then one line per row, the values in a plain text form
joined by " | " with backslashes, line ends and bars escaped (None as <NULL>, decimals as their digits, floats as the
shortest text that reads back, dates and times in ISO form), or a line
"! error" when pyodbc could not read the statement.

usage: pyodbc_described.py CONNECTION_STRING STATEMENTS_FILE
"""
import datetime
import decimal
import sys

import pyodbc


def text(value):
    if value is None:
        return "<NULL>"
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, decimal.Decimal):
        return str(value)
    if isinstance(value, datetime.datetime):
        out = value.strftime("%Y-%m-%d %H:%M:%S")
        if value.microsecond:
            out += (".%06d" % value.microsecond).rstrip("0")
        return out
    if isinstance(value, (datetime.date, datetime.time)):
        return value.isoformat()
    if isinstance(value, (bytes, bytearray)):
        return value.hex().upper()
    return str(value)


def escaped(value):
    """The text with backslashes, line ends and the separator made visible."""
    return text(value).replace("\\", "\\\\").replace("\n", "\\n").replace("\r", "\\r").replace("|", "\\|")


def main():
    connection_string, statements = sys.argv[1:3]
    connection = pyodbc.connect(connection_string, autocommit=True)
    with open(statements, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for sql in lines:
        print("@ " + sql)
        try:
            cursor = connection.cursor()
            cursor.execute(sql)
            for row in cursor.fetchall():
                print(" | ".join(escaped(v) for v in row))
            cursor.close()
        except pyodbc.Error as e:
            print("! " + " ".join(str(e).split()))
    print("pyodbc described done")


if __name__ == "__main__":
    main()
