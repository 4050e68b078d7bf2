"""What a browsing client (pyodbc, a report tool, LibreOffice Base) asks of a
data source when it opens it, against the driver and the fake server.

Checks the catalog results pyodbc reads (tables, columns with patterns and
exact names, primary keys, foreign keys, statistics, type information,
procedures, row-identifying and row-version columns): result-set column
names and types as ODBC 3 defines them, search patterns matched as ODBC
defines them (worked out here independently over the full lists), catalog
and schema arguments, and that every table's columns() agree with what a
SELECT of the table then describes. Also the SQLGetInfo answers such a client
reads, and that a query built from them (quoted, catalog-qualified names)
runs. Prints "pyodbc catalog ok" when all pass; otherwise exits with the
failures, one a line.

usage: pyodbc_catalog.py CONNECTION_STRING
"""
import datetime
import decimal
import re
import sys

import pyodbc

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
    return condition


def pattern_regex(pattern):
    """An ODBC search pattern as a regular expression: % any run, _ one
    character, a backslash takes the next character literally; letters match
    without regard to (ASCII) case, as names are read."""
    out, i = [], 0
    while i < len(pattern):
        ch = pattern[i]
        if ch == "\\" and i + 1 < len(pattern):
            i += 1
            out.append(re.escape(pattern[i]))
        elif ch == "%":
            out.append(".*")
        elif ch == "_":
            out.append(".")
        else:
            out.append(re.escape(ch))
        i += 1
    return re.compile("".join(out), re.S | re.I | re.A)


def matching(pattern, names):
    regex = pattern_regex(pattern)
    return [n for n in names if regex.fullmatch(n)]


# The result sets of the catalog functions as ODBC 3 defines them: column
# names in order (pyodbc gives them in lower case) and the Python type of
# each column (str for character columns, int for SMALLINT and INTEGER).
S, I = str, int
RESULT_SETS = {
    "tables": [("table_cat", S), ("table_schem", S), ("table_name", S), ("table_type", S), ("remarks", S)],
    "columns": [("table_cat", S), ("table_schem", S), ("table_name", S), ("column_name", S), ("data_type", I),
                ("type_name", S), ("column_size", I), ("buffer_length", I), ("decimal_digits", I),
                ("num_prec_radix", I), ("nullable", I), ("remarks", S), ("column_def", S), ("sql_data_type", I),
                ("sql_datetime_sub", I), ("char_octet_length", I), ("ordinal_position", I), ("is_nullable", S)],
    "primaryKeys": [("table_cat", S), ("table_schem", S), ("table_name", S), ("column_name", S), ("key_seq", I),
                    ("pk_name", S)],
    "foreignKeys": [("pktable_cat", S), ("pktable_schem", S), ("pktable_name", S), ("pkcolumn_name", S),
                    ("fktable_cat", S), ("fktable_schem", S), ("fktable_name", S), ("fkcolumn_name", S),
                    ("key_seq", I), ("update_rule", I), ("delete_rule", I), ("fk_name", S), ("pk_name", S),
                    ("deferrability", I)],
    "statistics": [("table_cat", S), ("table_schem", S), ("table_name", S), ("non_unique", I),
                   ("index_qualifier", S), ("index_name", S), ("type", I), ("ordinal_position", I),
                   ("column_name", S), ("asc_or_desc", S), ("cardinality", I), ("pages", I),
                   ("filter_condition", S)],
    "getTypeInfo": [("type_name", S), ("data_type", I), ("column_size", I), ("literal_prefix", S),
                    ("literal_suffix", S), ("create_params", S), ("nullable", I), ("case_sensitive", I),
                    ("searchable", I), ("unsigned_attribute", I), ("fixed_prec_scale", I),
                    ("auto_unique_value", I), ("local_type_name", S), ("minimum_scale", I), ("maximum_scale", I),
                    ("sql_data_type", I), ("sql_datetime_sub", I), ("num_prec_radix", I),
                    ("interval_precision", I)],
    "procedures": [("procedure_cat", S), ("procedure_schem", S), ("procedure_name", S),
                   ("num_input_params", I), ("num_output_params", I), ("num_result_sets", I), ("remarks", S),
                   ("procedure_type", I)],
    "procedureColumns": [("procedure_cat", S), ("procedure_schem", S), ("procedure_name", S),
                         ("column_name", S), ("column_type", I), ("data_type", I), ("type_name", S),
                         ("column_size", I), ("buffer_length", I), ("decimal_digits", I), ("num_prec_radix", I),
                         ("nullable", I), ("remarks", S), ("column_def", S), ("sql_data_type", I),
                         ("sql_datetime_sub", I), ("char_octet_length", I), ("ordinal_position", I),
                         ("is_nullable", S)],
    "rowIdColumns": [("scope", I), ("column_name", S), ("data_type", I), ("type_name", S), ("column_size", I),
                     ("buffer_length", I), ("decimal_digits", I), ("pseudo_column", I)],
}
RESULT_SETS["rowVerColumns"] = RESULT_SETS["rowIdColumns"]

# The Python type pyodbc makes of each SQL type a column can have.
PYTHON_TYPE = {-9: str, -10: str, 12: str, -1: str, 1: str, -8: str, 2: decimal.Decimal, 3: decimal.Decimal,
               4: int, 5: int, -6: int, -5: int, 8: float, 6: float, 7: float, 91: datetime.date,
               92: datetime.time, 93: datetime.datetime}


def check_result_set(what, cursor):
    want = RESULT_SETS[what]
    got = [(d[0], d[1]) for d in cursor.description]
    names_ok = [g[0] for g in got] == [w[0] for w in want]
    types_ok = len(got) == len(want) and all(g[1] is w[1] for g, w in zip(got, want))
    check(names_ok, "%s: columns %r" % (what, [g[0] for g in got]))
    check(types_ok, "%s: column types %r" % (what, [(g[0], g[1].__name__) for g in got]))


def main():
    connection_string = sys.argv[1]
    crm = pyodbc.connect(connection_string, autocommit=True)
    cur = crm.cursor()

    # ---- Every catalog call pyodbc has, on a module table --------------------------------
    calls = {
        "tables": lambda: cur.tables(),
        "columns": lambda: cur.columns(table="Accounts"),
        "primaryKeys": lambda: cur.primaryKeys("Accounts"),
        "foreignKeys": lambda: cur.foreignKeys(table="Accounts"),
        "statistics": lambda: cur.statistics("Accounts"),
        "getTypeInfo": lambda: cur.getTypeInfo(),
        "procedures": lambda: cur.procedures(),
        "procedureColumns": lambda: cur.procedureColumns(),
        "rowIdColumns": lambda: cur.rowIdColumns("Accounts"),
        "rowVerColumns": lambda: cur.rowVerColumns("Accounts"),
    }
    results = {}
    for what, call in calls.items():
        try:
            call()
            check_result_set(what, cur)
            results[what] = cur.fetchall()
        except pyodbc.Error as e:
            check(False, "%s: %s" % (what, e))
            results[what] = []
    # A column that holds NULL is described as nullable.
    for what, rows in results.items():
        for row in rows:
            for name, value in zip([d[0] for d in row.cursor_description], row):
                if value is None:
                    nullable = [d[6] for d in row.cursor_description if d[0] == name][0]
                    check(nullable, "%s: %s is NULL and described as not nullable" % (what, name))
            break
    for empty in ("foreignKeys", "procedures", "procedureColumns", "rowVerColumns"):
        check(results[empty] == [], "%s gave %d rows" % (empty, len(results[empty])))

    tables = [r.table_name for r in results["tables"]]
    check(len(tables) >= 10 and "Accounts" in tables and "tvx_Specimens" in tables, "tables(): %r" % tables)
    check(tables == sorted(tables), "tables() out of order: %r" % tables)
    check(all((r.table_cat, r.table_schem, r.table_type) == ("SUGAR", "DBO", "TABLE") for r in results["tables"]),
          "tables(): catalog, schema and type")

    # ---- Table-name patterns, worked out here over the full list -------------------------
    for pattern in ("Acc%", "%s", "%ts", "_ases", "C%s", "A%o%s", "%", "%%", "Accounts", "tvx_Specimens",
                    "tvx\\_%", "tvx_%", "%\\_%", "%e%e%", "____", "Relationship_", "accounts", "", "Acc\\%",
                    "NoSuchTable%"):
        got = [r.table_name for r in cur.tables(table=pattern).fetchall()]
        check(got == matching(pattern, tables), "tables(table=%r): %r" % (pattern, got))
    for types, want in (("TABLE", tables), ("'TABLE'", tables), ("TABLE,VIEW", tables), ("%", tables),
                        ("VIEW", []), ("SYSTEM TABLE", [])):
        got = [r.table_name for r in cur.tables(tableType=types).fetchall()]
        check(got == want, "tables(tableType=%r): %d rows" % (types, len(got)))
    # The one catalog, the one schema and the table types, as ODBC lists them.
    got = [tuple(r) for r in cur.tables(catalog="%", schema="", table="").fetchall()]
    check(got == [("SUGAR", None, None, None, None)], "catalog list %r" % got)
    got = [tuple(r) for r in cur.tables(catalog="", schema="%", table="").fetchall()]
    check(got == [(None, "DBO", None, None, None)], "schema list %r" % got)
    got = [tuple(r) for r in cur.tables(catalog="", schema="", table="", tableType="%").fetchall()]
    check(got == [(None, None, None, "TABLE", None)], "table type list %r" % got)
    # Catalog and schema arguments: the link's own restrict nothing, any other gives no rows.
    # (LibreOffice asks for every table with schema and table patterns "%".)
    got = [r.table_name for r in cur.tables(schema="%", table="%", tableType="TABLE,VIEW").fetchall()]
    check(got == tables, "tables(schema='%%', table='%%'): %r" % got)
    for catalog, schema, found in (("SUGAR", "DBO", True), ("SUGAR", None, True), (None, "DBO", True),
                                   ("%", "%", True),
                                   ("SUGAR", "D%", True), ("OTHER", None, False), (None, "OTHER", False),
                                   ("SUGAR", "DB", False)):
        where = "catalog %r schema %r" % (catalog, schema)
        n = len(cur.tables(table="Accounts", catalog=catalog, schema=schema).fetchall())
        check(n == (1 if found else 0), "tables(%s): %d rows" % (where, n))
        n = len(cur.columns(table="Accounts", column="id", catalog=catalog, schema=schema).fetchall())
        check(n == (1 if found else 0), "columns(%s): %d rows" % (where, n))
        if "%" in (schema or ""):
            continue  # the calls below take names, not patterns
        n = len(cur.primaryKeys("Accounts", catalog=catalog, schema=schema).fetchall())
        check(n == (1 if found else 0), "primaryKeys(%s): %d rows" % (where, n))
        n = len(cur.statistics("Accounts", catalog=catalog, schema=schema).fetchall())
        check(n == (2 if found else 0), "statistics(%s): %d rows" % (where, n))
        n = len(cur.rowIdColumns("Accounts", catalog=catalog, schema=schema).fetchall())
        check(n == (1 if found else 0), "rowIdColumns(%s): %d rows" % (where, n))

    # ---- Each table: columns() against the SELECT of it ----------------------------------
    type_info = results["getTypeInfo"]
    type_codes = {r.data_type for r in type_info}
    all_columns = {}
    for table in tables:
        rows = cur.columns(table=table).fetchall()
        all_columns[table] = [r.column_name for r in rows]
        check(rows and [r.ordinal_position for r in rows] == list(range(1, len(rows) + 1)),
              "%s: ordinal positions" % table)
        check(all(r.table_name == table for r in rows), "%s: columns() of other tables" % table)
        described = cur.execute('SELECT * FROM "%s" WHERE 1 = 0' % table).description
        check([d[0] for d in described] == [r.column_name for r in rows],
              "%s: SELECT * names %r, columns() %r" % (table, [d[0] for d in described],
                                                      [r.column_name for r in rows]))
        for r, d in zip(rows, described):
            where = "%s.%s" % (table, r.column_name)
            check(r.data_type in type_codes, "%s: DATA_TYPE %d not in getTypeInfo()" % (where, r.data_type))
            check(PYTHON_TYPE.get(r.data_type) is d[1],
                  "%s: DATA_TYPE %d, SELECT gives %s" % (where, r.data_type, d[1].__name__))
            check(d[3] == r.column_size and d[4] == r.column_size,
                  "%s: COLUMN_SIZE %r, SELECT describes %r" % (where, r.column_size, d[3]))
            check(d[5] == (r.decimal_digits or 0),
                  "%s: DECIMAL_DIGITS %r, SELECT describes %r" % (where, r.decimal_digits, d[5]))
            check(d[6] == (r.nullable == 1), "%s: NULLABLE %r, SELECT describes %r" % (where, r.nullable, d[6]))
            check(r.is_nullable == ("YES" if r.nullable == 1 else "NO"), "%s: IS_NULLABLE %r" % (where, r.is_nullable))
            if r.data_type in (-9, -8):
                check(r.char_octet_length == 2 * r.column_size, "%s: CHAR_OCTET_LENGTH %r" % (where, r.char_octet_length))
        # Keys, row identifiers and statistics agree with the key column of columns().
        keys = [k.column_name for k in cur.primaryKeys(table).fetchall()]
        want = ["id"] if rows and rows[0].column_name == "id" and rows[0].nullable == 0 else []
        check(keys == want, "%s: primaryKeys %r" % (table, keys))
        best = cur.rowIdColumns(table).fetchall()
        check([b.column_name for b in best] == want, "%s: rowIdColumns %r" % (table, best))
        for b in best:
            check((b.data_type, b.type_name, b.column_size) == (rows[0].data_type, rows[0].type_name, rows[0].column_size),
                  "%s: rowIdColumns %r, columns() %r" % (table, tuple(b), tuple(rows[0])))
        stats = cur.statistics(table).fetchall()
        check([s.type for s in stats] == [0] + [3] * len(want), "%s: statistics types %r" % (table, stats))
        check([s.column_name for s in stats[1:]] == want, "%s: statistics columns" % table)
        check(cur.rowVerColumns(table).fetchall() == [], "%s: rowVerColumns" % table)

    # As a browser walks it: a tables() cursor still open while other cursors
    # ask for each table's columns and keys, with a query's rows pending on a third.
    walker, pending = crm.cursor(), crm.cursor()
    pending.execute("SELECT id FROM Accounts")
    first = pending.fetchone()
    walked = {}
    for r in walker.tables():
        walked[r.table_name] = [c.column_name for c in cur.columns(table=r.table_name).fetchall()]
        cur.primaryKeys(r.table_name).fetchall()
    check(walked == all_columns, "walking tables() with columns() on another cursor")
    rest = pending.fetchall()
    n = cur.execute("SELECT COUNT(*) FROM Accounts").fetchone()[0]
    check(first is not None and len(rest) + 1 == n, "a pending query gave %d of %d rows" % (len(rest) + 1, n))

    # ---- Column-name patterns, in one table and across tables -----------------------------
    # Every column of every table, in table order and then column order.
    got = [(r.table_name, r.column_name) for r in cur.columns().fetchall()]
    check(got == [(t, c) for t in sorted(tables) for c in all_columns[t]],
          "columns() of every table: %d rows" % len(got))
    for table_pattern, column_pattern in (("Accounts", "%name"), ("Accounts", "name"), ("Accounts", "NAME"),
                                          ("Accounts", "billing\\_address\\_%"), ("Accounts", "%_c"),
                                          ("Accounts", "i_"), ("Acc%", "id"), ("%", "date\\_modified"),
                                          ("C%", "%status%"), ("tvx\\_Specimens", "%"), ("Accounts", ""),
                                          ("NoSuchTable", "%")):
        got = [(r.table_name, r.column_name)
               for r in cur.columns(table=table_pattern, column=column_pattern).fetchall()]
        want = [(t, c) for t in matching(table_pattern, tables) for c in matching(column_pattern, all_columns[t])]
        check(got == want, "columns(table=%r, column=%r): %d rows, want %d: %r" %
              (table_pattern, column_pattern, len(got), len(want), got[:4]))

    # ---- Type information: every type, one type at a time ---------------------------------
    codes = [r.data_type for r in type_info]
    check(codes == sorted(codes), "getTypeInfo() not ordered by DATA_TYPE")
    for code in sorted(set(codes)):
        rows = cur.getTypeInfo(code).fetchall()
        check(rows and all(r.data_type == code for r in rows) and len(rows) == codes.count(code),
              "getTypeInfo(%d): %d rows" % (code, len(rows)))
    check(cur.getTypeInfo(pyodbc.SQL_GUID).fetchall() == [], "getTypeInfo(SQL_GUID) gave rows")
    for r in type_info:
        check(r.type_name and r.nullable in (0, 1, 2) and r.searchable in (0, 1, 2, 3),
              "getTypeInfo row %r" % (tuple(r),))

    # ---- Driver information a browsing client reads ---------------------------------------
    info = {
        "SQL_IDENTIFIER_QUOTE_CHAR": '"', "SQL_CATALOG_NAME_SEPARATOR": ".", "SQL_CATALOG_USAGE": 1,
        "SQL_SCHEMA_USAGE": 1, "SQL_CATALOG_LOCATION": 1, "SQL_CATALOG_NAME": True, "SQL_CATALOG_TERM": "DATABASE",
        "SQL_SCHEMA_TERM": "SCHEMA", "SQL_TABLE_TERM": "table", "SQL_PROCEDURE_TERM": "QUERY",
        "SQL_DBMS_NAME": "Tavelin Marlpit Driver", "SQL_DBMS_VER": "01.00.0017", "SQL_DRIVER_ODBC_VER": "03.51",
        "SQL_GETDATA_EXTENSIONS": 11, "SQL_SQL_CONFORMANCE": 1, "SQL_ODBC_INTERFACE_CONFORMANCE": 2,
        "SQL_TXN_CAPABLE": 0, "SQL_CURSOR_COMMIT_BEHAVIOR": 2, "SQL_CURSOR_ROLLBACK_BEHAVIOR": 2,
        "SQL_DEFAULT_TXN_ISOLATION": 0, "SQL_TXN_ISOLATION_OPTION": 0, "SQL_MULTIPLE_ACTIVE_TXN": False, "SQL_IDENTIFIER_CASE": 4, "SQL_QUOTED_IDENTIFIER_CASE": 4,
        "SQL_SEARCH_PATTERN_ESCAPE": "\\", "SQL_MAX_CATALOG_NAME_LEN": 16, "SQL_MAX_SCHEMA_NAME_LEN": 25,
        "SQL_MAX_TABLE_NAME_LEN": 64, "SQL_MAX_COLUMN_NAME_LEN": 64, "SQL_MAX_IDENTIFIER_LEN": 64,
        "SQL_USER_NAME": "admin", "SQL_CONVERT_INTEGER": 16547839, "SQL_CONVERT_VARCHAR": 16777215,
        "SQL_CONVERT_DATE": 15109889, "SQL_CONVERT_TIMESTAMP": 15175425, "SQL_PROCEDURES": False,
        "SQL_ACCESSIBLE_TABLES": True, "SQL_DATA_SOURCE_READ_ONLY": False, "SQL_NULL_COLLATION": 0,
    }
    for name, want in info.items():
        try:
            got = crm.getinfo(getattr(pyodbc, name))
            check(got == want, "getinfo(%s) = %r, want %r" % (name, got, want))
        except pyodbc.Error as e:
            check(False, "getinfo(%s): %s" % (name, e))
    keywords = crm.getinfo(pyodbc.SQL_KEYWORDS)
    check(keywords.startswith("ADD,ALL,ALTER") and "SELECT" in keywords.split(","), "SQL_KEYWORDS %r" % keywords)
    # Every name the catalog gives fits in the maximum lengths the driver states.
    longest_table = max(len(t) for t in tables)
    longest_column = max(len(c) for cols in all_columns.values() for c in cols)
    check(longest_table <= crm.getinfo(pyodbc.SQL_MAX_TABLE_NAME_LEN), "a table name of %d" % longest_table)
    check(longest_column <= crm.getinfo(pyodbc.SQL_MAX_COLUMN_NAME_LEN), "a column name of %d" % longest_column)
    # A query as LibreOffice builds it from those answers: quoted, catalog- and
    # schema-qualified names, and the rows are those of the plain query.
    quote, separator = crm.getinfo(pyodbc.SQL_IDENTIFIER_QUOTE_CHAR), crm.getinfo(pyodbc.SQL_CATALOG_NAME_SEPARATOR)
    for table in ("Accounts", "tvx_Specimens", "Relationships"):
        first = all_columns[table][0]
        q = lambda name: quote + name + quote
        qualified = "SELECT %s FROM %s" % (q(first), separator.join(q(n) for n in ("SUGAR", "DBO", table)))
        try:
            got = sorted(r[0] for r in cur.execute(qualified).fetchall())
            want = sorted(r[0] for r in cur.execute('SELECT "%s" FROM %s' % (first, table)).fetchall())
            check(got == want, "%s: %d rows, want %d" % (qualified, len(got), len(want)))
        except pyodbc.Error as e:
            check(False, "%s: %s" % (qualified, e))

    if failures:
        sys.exit("pyodbc catalog failures:\n" + "\n".join(failures))
    print("pyodbc catalog ok")


if __name__ == "__main__":
    try:
        main()
    except pyodbc.Error as e:
        sys.exit("pyodbc error: %s\n%s" % (e, "\n".join(failures)))
