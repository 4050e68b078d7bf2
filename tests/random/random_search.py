#!/usr/bin/env python3
"""Random differential search for wrong results and wrong column types.

Starts the fake SugarCRM server, then for each of COUNT random SELECTs (or
until TIME seconds have passed) checks, through the driver and unixODBC:

  rows    the driver's rows equal SQLite's on the server's own rows, as a
          multiset (in order when ORDER BY decides it);
  types   every value read by the C type of its described SQL type equals
          the same value read as text, fits the described size and digits,
          and reads without a warning;
  parts   (ternary partitioning, no SQLite needed) the rows of WHERE p,
          WHERE NOT p and WHERE p IS UNKNOWN together are the rows without
          p; the same for HAVING, and MIN/MAX/COUNT/SUM split by p;
  errors  the driver does not fail a statement SQLite runs;
  pushdown (no SQLite needed) the same statement on a second connection with
          filter_local=1, every condition evaluated by the driver alone,
          gives the same rows as with the conditions pushed to the server.

A failing query is reduced (smaller queries that fail the same check are
kept) and printed with its seed; the exit status is 1 when any failed.

usage: random_search.py --driver build/lib/libtvcrm.so [--seed N] [--count N]
                        [--time SECONDS] [--rows N] [--switch NAME ...]
"""
import argparse
import decimal
import math
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import odbc_client as oc  # noqa: E402
import query_gen as qg  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# Generator features on by default (--without turns one off); the features
# described below that are not among them are turned on with --switch.
DEFAULT_SWITCHES = {"params", "subqueries", "outer", "union", "coalesce", "sum_int", "avg_int", "decimal_fit",
                    "case_mixed", "neq_join", "param_typing", "param_wide", "decimal_double", "small_ints",
                    "param_lengths", "union_mixed", "param_abs", "exact_double_text", "sum_double",
                    "sum_decimal", "param_ctypes", "param_sizes", "param_positions", "date_exprs", "group_exprs",
                    "where_joins", "edge_literals", "pushdown", "ungrouped"}
OPTIONAL_SWITCHES = {
    "coalesce": "COALESCE in expressions (their described types)",
    "sum_int": "SUM over integer columns (overflow of the described INTEGER)",
    "avg_int": "AVG over integer columns",
    "exact_double_text": "a double's text must read back as the same double",
    "param_wide": "numeric parameters other than small integers (their typing)",
    "decimal_fit": "decimal values must fit the precision and scale their column describes",
    "union_mixed": "UNION members whose columns differ in type",
    "decimal_double": "a decimal column compared with a double column",
    "small_ints": "the custom module's tinyint and short fields (described SMALLINT)",
    "param_lengths": "text parameters bound with their length, not SQL_NTS (checked against the size in characters)",
    "param_typing": "parameters compared with literals (typed by the literal)",
    "param_abs": "ABS(?): the parameter takes its type (DOUBLE) from the function's argument",
    "case_mixed": "CASE whose branches differ in type (its described type)",
    "neq_join": "unequal comparisons between columns of two tables (joins on <, <>, ...)",
    "sum_double": "SUM and AVG over double columns (SQLite's compensated sums differ past nine digits "
                  "when 1e15 meets small values)",
    "sum_decimal": "SUM and AVG over decimal columns (summed exactly on SQLite's side)",
    "param_ctypes": "parameters bound as every C type their value may take (integers, doubles, texts, wide "
                    "texts, numeric texts, date, time and timestamp structures), dates and times among them",
    "param_sizes": "compared parameters longer, larger or finer than the column they meet",
    "param_positions": "parameters among a CASE's results and WHEN values, in COALESCE, IFNULL, NULLIF, beside "
                       "a CASE in IN lists and BETWEEN, as counts of SUBSTR, MOD and date arithmetic",
    "date_exprs": "date arithmetic: days and TIMESTAMPADD on dates, timestamps and times",
    "group_exprs": "GROUP BY and DISTINCT over expressions (date arithmetic, functions), not only columns",
    "where_joins": "inner joins written in WHERE (FROM a, b WHERE ...)",
    "edge_literals": "decimals of the data with every digit, NULL and '' in IN lists",
    "pushdown": "a third check: the rows with conditions pushed to the server equal those with filter_local=1",
    "ungrouped": "now and then a column beside set functions without GROUP BY, which must be refused (42000)",
}
# SQL's integer arithmetic raises 22003 on overflow where SQLite widens: such
# statements are skipped; so are those whose date arithmetic leaves the
# calendar (22008).
ARITHMETIC = (" + ", " - ", " * ", "ABS(", "MOD(", "SUM(")
DATE_ARITHMETIC = (" + ", " - ", "TIMESTAMPADD(")
MAX_ROWS = 4000
# Rows where a condition is neither true nor false ("p IS NULL" is not the driver's SQL).
UNKNOWN = "CASE WHEN {} THEN 0 WHEN NOT ({}) THEN 0 ELSE 1 END = 1"  # queries SQLite answers with more rows are skipped

# The SQL types a select item of a known kind may be described as.
KIND_TYPES = {"int": (oc.SQL_INTEGER, oc.SQL_SMALLINT, oc.SQL_TINYINT, oc.SQL_BIT),
              "bigint": (oc.SQL_BIGINT,), "bool": (oc.SQL_BIT, oc.SQL_TINYINT, oc.SQL_SMALLINT, oc.SQL_INTEGER),
              "double": oc.FLOAT_TYPES, "decimal": oc.EXACT_TYPES,
              "date": (oc.SQL_TYPE_DATE,), "datetime": (oc.SQL_TYPE_TIMESTAMP,), "time": (oc.SQL_TYPE_TIME,)}

# SQLite sees each module as its live rows, decimals (text on the server) as numbers.
DECIMALS = {"accounts": ["credit_limit_c"],
            "opportunities": ["amount", "amount_usdollar", "base_rate", "best_case", "worst_case"],
            "cases": ["hours_to_first_response"], "tvx_specimens": ["value_estimate", "ratio"]}


def exact_compare(a, b):
    """-1, 0 or 1 comparing two numbers exactly (decimals kept as text); None with a NULL."""
    if a is None or b is None:
        return None
    x, y = (decimal.Decimal(repr(v) if isinstance(v, float) else str(v)) for v in (a, b))
    return (x > y) - (x < y)


def as_read(text):
    """A decimal field's text as the driver reads it: every digit (the field's own scale), the
    server's empty decimal as NULL."""
    return None if text is None or text == "" else text


EXACT = decimal.Context(prec=80)


class ExactSum:
    """SUM of decimal texts, exact: an integer when whole and beyond a double's digits."""

    def __init__(self):
        self.total, self.count = decimal.Decimal(0), 0

    def step(self, text):
        if text is not None and text != "":
            self.total = EXACT.add(self.total, decimal.Decimal(text))
            self.count += 1

    def finalize(self):
        if not self.count:
            return None
        if self.total == self.total.to_integral_value() and abs(self.total) >= 2 ** 53:
            return int(self.total)
        return float(self.total)


class ExactAvg(ExactSum):
    def finalize(self):
        return float(EXACT.divide(self.total, self.count)) if self.count else None


def reference(path):
    db = sqlite3.connect("file:%s?mode=ro" % path, uri=True)
    db.create_function("dcmp", 2, exact_compare, deterministic=True)
    db.create_function("dread", 1, as_read, deterministic=True)
    db.create_aggregate("dsum", 1, ExactSum)
    db.create_aggregate("davg", 1, ExactAvg)
    for module in qg.SCHEMA:
        table = module.lower()
        columns = [r[1] for r in db.execute("PRAGMA main.table_info(%s)" % table)]
        exprs = []
        for c in columns:
            if c in DECIMALS.get(table, []):
                exprs.append("CAST(dread(\"%s\") AS REAL) AS \"%s\"" % (c, c))
                exprs.append("dread(\"%s\") AS \"%s__exact\"" % (c, c))
            else:
                exprs.append('"%s"' % c)
        db.execute("CREATE TEMP VIEW %s AS SELECT %s FROM main.%s WHERE deleted = 0" % (table, ", ".join(exprs), table))
    return db


def value_pools(db):
    """Values of each column, the first rows' edge values among them, to draw literals from."""
    pools = {}
    for module, columns in qg.SCHEMA.items():
        for column, kind in columns + qg.SMALL_INTS.get(module, []):
            rows = db.execute('SELECT DISTINCT "%s" FROM %s WHERE "%s" IS NOT NULL LIMIT 40'
                              % (column, module.lower(), column)).fetchall()
            values = [r[0] for r in rows]
            if kind in ("int", "bigint", "bool"):
                values = [int(v) for v in values if isinstance(v, (int, float))]
            elif kind in ("double", "decimal"):
                values = [float(v) for v in values if isinstance(v, (int, float)) and not math.isinf(v)]
                if kind == "decimal":  # exact in both: few digits
                    values = [round(v, 4) for v in values if abs(v) < 1e12]
            else:
                values = [v for v in values if isinstance(v, str) and len(v) < 300]
            pools[(module, column)] = values
            if kind == "decimal":
                exact = db.execute('SELECT DISTINCT "%s__exact" FROM %s WHERE "%s__exact" IS NOT NULL LIMIT 40'
                                   % (column, module.lower(), column)).fetchall()
                pools[(module, column, "exact")] = [decimal.Decimal(r[0]) for r in exact if r[0]]
    return pools


# --- normal forms ---------------------------------------------------------
def norm(value):
    if value is None:
        return None
    if isinstance(value, bool):
        value = int(value)
    if isinstance(value, (int, decimal.Decimal)) and abs(value) >= 2 ** 53 and value == int(value):
        return str(int(value))  # integers beyond a double's: exactly (SQLite keeps them so)
    if isinstance(value, (int, float, decimal.Decimal)):
        # Decimals meet SQLite's REALs: every number goes through a double, to nine digits.
        f = float(value)
        return "%.9g" % (f if f else 0.0)
    if isinstance(value, tuple):
        return oc.typed_text(value)
    if isinstance(value, bytes):
        return value.hex()
    text = str(value)
    if len(text) > 19 and text[4:5] == "-" and text[10:11] == " " and text[19:20] == "." and not text[20:].strip("0"):
        return text[:19]
    return text


def exact(value):
    """A value's exact normal form, for comparing the driver's rows with its own."""
    if value is None:
        return None
    if isinstance(value, tuple):
        return oc.typed_text(value)
    if isinstance(value, decimal.Decimal):
        return str(value.normalize()) if value else "0"
    if isinstance(value, float):
        return repr(value + 0.0)
    return str(value)


def exact_rows(rows):
    return sorted((tuple(exact(v) for v in r) for r in rows), key=key)


def key(row):
    return tuple((v is None, v or "") for v in row)


def normal_rows(rows, ordered):
    out = [tuple(norm(v) for v in r) for r in rows]
    return out if ordered else sorted(out, key=key)


def decimal_ties(rows, columns):
    """Ordered rows cut into runs that share their leading values up to the first decimal
    column, each run as a multiset: SQLite orders decimals as REALs, so values that differ
    only past a double's digits tie there and are ordered by the next column instead."""
    exact_at = [i for i, c in enumerate(columns) if c.sql_type in oc.EXACT_TYPES]
    if not exact_at:
        return None
    lead = exact_at[0] + 1
    runs = []
    for r in rows:
        if runs and runs[-1][0] == r[:lead]:
            runs[-1][1].append(r)
        else:
            runs.append((r[:lead], [r]))
    return [(k, sorted(v, key=key)) for k, v in runs]


def double_totals(q, columns):
    """The positions of SUM and AVG items described as doubles: totals of doubles, whose last digits
    depend on the order the rows are added in."""
    out = []
    for i, (item, column) in enumerate(zip(q.items, columns)):
        if isinstance(item, qg.Agg) and item.driver[:4] in ("SUM(", "AVG(") and column.sql_type in oc.FLOAT_TYPES:
            out.append(i)
    return out


def approx_equal(got, want, loose):
    """Whether two row multisets agree with the columns at loose compared to a relative 1e-9."""
    if not loose or len(got) != len(want):
        return False

    def split(row):
        fixed = tuple(norm(v) for i, v in enumerate(row) if i not in loose)
        return fixed, [row[i] for i in loose]

    def order(row):
        fixed, numbers = split(row)
        return key(fixed), [(x is None, float(x) if x is not None else 0.0) for x in numbers]

    for a, b in zip(sorted(got, key=order), sorted(want, key=order)):
        (fa, na), (fb, nb) = split(a), split(b)
        if fa != fb:
            return False
        for x, y in zip(na, nb):
            if (x is None) != (y is None) or (x is not None and not math.isclose(float(x), float(y), rel_tol=1e-9,
                                                                                 abs_tol=1e-300)):
                return False
    return True


class Failure(Exception):
    def __init__(self, check, detail):
        self.check, self.detail = check, detail
        super().__init__("%s: %s" % (check, detail))


class Overflow(Exception):
    """A statement whose integer arithmetic overflows."""


def show(rows, limit=6):
    lines = ["    " + " | ".join("NULL" if v is None else str(v)[:40] for v in r) for r in rows[:limit]]
    if len(rows) > limit:
        lines.append("    ... %d more" % (len(rows) - limit))
    return "\n".join(lines)


def diff(got, want):
    g, w = list(got), list(want)
    only_g = [r for r in g if r not in w or g.count(r) > w.count(r)]
    only_w = [r for r in w if r not in g or w.count(r) > g.count(r)]
    return ("driver %d rows, expected %d\n  only through the driver:\n%s\n  only expected:\n%s"
            % (len(g), len(w), show(sorted(set(only_g), key=key)), show(sorted(set(only_w), key=key))))


# --- checks ---------------------------------------------------------------
def check_value(column, typed, text, switches):
    """Why a value read by its described C type disagrees with its text; None when it agrees."""
    if typed is None or text is None:
        return None if typed is None and text is None else "NULL only one way"
    t = column.sql_type
    if t in oc.INTEGER_C or t == oc.SQL_BIT:
        return None if text == str(typed) else "integer %r, text %r" % (typed, text)
    if t in oc.FLOAT_TYPES:
        try:
            back = float(text)
        except ValueError:
            return "double %r, text %r" % (typed, text)
        if back == typed:
            return None
        if "exact_double_text" not in switches and math.isclose(back, typed, rel_tol=1e-14):
            return None
        return "double %r, text %r" % (typed, text)
    if t in oc.EXACT_TYPES:
        if "decimal_fit" not in switches:
            return None
        digits = typed.as_tuple()
        scale = max(0, -digits.exponent)
        precision = max(len(digits.digits), scale)
        if scale > column.digits or precision - scale > column.size - column.digits:
            return "%s does not fit DECIMAL(%d,%d)" % (text, column.size, column.digits)
        return None
    if t in (oc.SQL_TYPE_DATE, oc.SQL_TYPE_TIME, oc.SQL_TYPE_TIMESTAMP):
        return None if norm(typed) == norm(text) else "date/time %s, text %r" % (oc.typed_text(typed), text)
    if t in oc.BINARY_TYPES:
        return None
    if typed != text:
        return "text %r, wide text %r" % (text, typed)
    if column.size and len(typed) > column.size and t not in (oc.SQL_LONGVARCHAR, oc.SQL_WLONGVARCHAR):
        return "%d characters in a column of %d" % (len(typed), column.size)
    return None


class Search:
    def __init__(self, conn, lite, switches, local=None):
        self.conn, self.lite, self.switches, self.local = conn, lite, switches, local
        self.stats = {"queries": 0, "skipped": 0, "refused": 0, "parts": 0, "pushdown": 0}

    def driver(self, sql, params, lite_sql=None, conn=None):
        try:
            return (conn or self.conn).query(sql, params, text_lengths="param_lengths" in self.switches)
        except oc.OdbcError as e:
            if e.sqlstate == "22003" and any(a in sql for a in ARITHMETIC):
                raise Overflow()
            # Date arithmetic past year 9999 (or before year 1) is an error SQLite does not make.
            if e.sqlstate == "22008" and any(a in sql for a in DATE_ARITHMETIC):
                raise Overflow()
            # A SUM past BIGINT in a partition's HAVING: SQLite's sum overflows too.
            if e.sqlstate == "22003" and lite_sql and "overflow" in (self.sqlite(lite_sql)[1] or ""):
                raise Overflow()
            raise Failure("errors", "%s\n  in: %s %s" % (e, sql, list(params) if params else ""))

    def sqlite(self, sql):
        try:
            cur = self.lite.execute(sql)
            rows = cur.fetchmany(MAX_ROWS + 1)
        except (sqlite3.Error, OverflowError) as e:
            return None, str(e)
        if len(rows) > MAX_ROWS:
            return None, "too many rows"
        return rows, None

    def check_rows(self, q):
        """Raises Failure when the driver disagrees with SQLite or with itself."""
        driver_sql, lite_sql, params = q.render()
        want, why = self.sqlite(lite_sql)
        if want is None:
            return "skip: " + why
        try:
            got = self.driver(driver_sql, params)
        except Overflow:
            return "skip: integer overflow"
        if got.warnings:
            raise Failure("types", "warnings reading by type: %s" % got.warnings)
        why = self.described_kinds(q, got.columns)
        if why:
            raise Failure("types", why)
        try:
            text = self.conn.query(driver_sql, params, as_text=True,
                                   text_lengths="param_lengths" in self.switches)
        except oc.OdbcError as e:
            raise Failure("types", "reading as text: %s" % e)
        if len(text.rows) != len(got.rows):
            raise Failure("types", "%d rows by type, %d as text" % (len(got.rows), len(text.rows)))
        why = self.disagreement(got.columns, got.rows, text.rows)
        if why and not q.order:  # the two executions may deliver the rows in another order
            why = self.disagreement(
                got.columns, sorted(got.rows, key=lambda r: key([exact(v) for v in r])),
                sorted(text.rows, key=lambda r: key([exact(oc.parse_text(c, v)) for c, v in zip(got.columns, r)])))
        if why:
            raise Failure("types", why)
        g, w = normal_rows(got.rows, q.order), normal_rows(want, q.order)
        if g != w and q.order and decimal_ties(g, got.columns) == decimal_ties(w, got.columns) is not None:
            g = w
        # DISTINCT or UNION over decimals: values a double cannot tell apart are one row to SQLite
        deduplicated = q.distinct or (q.union is not None and q.union[0] == "UNION")
        if g != w and deduplicated and any(c.sql_type in oc.EXACT_TYPES for c in got.columns) and \
                set(g) == set(w) and len(set(w)) == len(w):
            g = w
        # Double totals: SQLite adds a group's rows in another order, and doubles' sums depend on it.
        if g != w and not q.order and approx_equal(got.rows, want, double_totals(q, got.columns)):
            g = w
        if g != w:
            raise Failure("rows", diff(g, w) + ("\n  (ordered)" if q.order else ""))
        return None

    def described_kinds(self, q, columns):
        """Why a select item whose type the generator knows is described as another; None when
        each is described as its kind (a column's own, ABS keeping its argument's, date
        arithmetic keeping a date a date)."""
        if q.union is not None:
            return None
        for c, (item, column) in enumerate(zip(q.items, columns)):
            want = KIND_TYPES.get(qg.described_kind(item))
            if want is not None and column.sql_type not in want:
                return "column %d %r: %s is described as type %d" % (c + 1, column, qg.described_kind(item),
                                                                    column.sql_type)
        return None

    def refused_ungrouped(self, q):
        """Raises Failure unless a column beside set functions without GROUP BY is refused (42000)."""
        sql, _, params = q.render()
        try:
            self.conn.query(sql, params)
        except oc.OdbcError as e:
            if e.sqlstate == "42000":
                return
            raise Failure("ungrouped", "refused with %s, not 42000\n  in: %s" % (e, sql))
        raise Failure("ungrouped", "a column beside set functions without GROUP BY was accepted\n  in: %s" % sql)

    def disagreement(self, columns, typed_rows, text_rows):
        for r, (typed, texts) in enumerate(zip(typed_rows, text_rows)):
            for c, column in enumerate(columns):
                why = check_value(column, typed[c], texts[c], self.switches)
                if why:
                    return "row %d column %d %r: %s" % (r + 1, c + 1, column, why)
        return None

    def pushdown(self, q):
        """Raises Failure when the rows with the conditions pushed to the server differ from those
        with filter_local=1 (every condition evaluated by the driver)."""
        sql, _, params = q.render()
        pushed = exact_rows(self.driver(sql, params).rows)
        local = exact_rows(self.driver(sql, params, conn=self.local).rows)
        if pushed != local:
            raise Failure("pushdown", "with the filter pushed to the server: " + diff(pushed, local))
        self.stats["pushdown"] += 1

    # ternary partitioning
    def parts(self, q, p):
        """Raises Failure when WHERE/HAVING p, NOT p and p-unknown do not add up."""
        unknown_d = UNKNOWN
        base = q.copy()
        base.order, base.union = False, None
        target = "having" if base.group else "where"
        w = getattr(base, target)

        def variant(form):
            c = base.copy()
            part = qg.Op("bool", form, form, [p] * form.count("{}"))
            setattr(c, target, part if w is None else qg.Op("bool", "({}) AND ({})", "({}) AND ({})", [w, part]))
            sql, lite_sql, params = c.render()
            try:
                return exact_rows(self.driver(sql, params, lite_sql).rows)
            except Failure as f:
                # SUM past BIGINT in a group SQLite's HAVING never summed (it stops at a false AND)
                if "[22003]" in f.detail and "SUM(" in sql:
                    raise Overflow()
                raise

        sql, _, params = base.render()
        whole = exact_rows(self.driver(sql, params).rows)
        if len(whole) > MAX_ROWS:
            return
        split = variant("{}") + variant("NOT ({})") + variant(unknown_d)
        if base.distinct:
            split = sorted(set(split), key=key)
        else:
            split = sorted(split, key=key)
        if split != whole:
            raise Failure("parts", "on %s: %s" % (target.upper(), diff(split, whole)))
        self.stats["parts"] += 1

    def parts_aggregate(self, q, p, col):
        """MIN, MAX, COUNT of a column over p, NOT p, p unknown, against the whole."""
        base = q.copy()
        base.order, base.union, base.group, base.having, base.distinct = False, None, [], None, False
        base.items = [qg.Op("num", "MIN({})", "", [col]), qg.Op("num", "MAX({})", "", [col]),
                      qg.Op("num", "COUNT({})", "", [col]), qg.Op("num", "COUNT(*)", "", [])]
        w = base.where
        results = []
        for form in ("{}", "NOT ({})", UNKNOWN, None):
            c = base.copy()
            if form is not None:
                part = qg.Op("bool", form, form, [p] * form.count("{}"))
                c.where = part if w is None else qg.Op("bool", "({}) AND ({})", "({}) AND ({})", [w, part])
            sql, _, params = c.render()
            results.append(self.driver(sql, params).rows[0])
        whole = results.pop()
        present = [r for r in results if r[0] is not None]
        lo = min((r[0] for r in present), default=None)
        hi = max((r[1] for r in present), default=None)
        combined = (lo, hi, sum(r[2] for r in results), sum(r[3] for r in results))
        if [exact(v) for v in combined] != [exact(v) for v in whole]:
            raise Failure("parts", "aggregates split by the condition give %s, the whole %s" % (combined, whole))
        self.stats["parts"] += 1


def run_one(search, gen_seed, switches, pools, verbose):
    gen = qg.new_generator(gen_seed, pools, switches)
    q = gen.select()
    scope = q.tables
    p = gen.having_pred(q) if q.group else gen.pred(scope)
    agg_col = gen.column(scope, gen.rng.choice(["num", "text", "date", "datetime"]))
    do_parts = gen.rng.random() < 0.5

    def attempt(q, p, agg_col, only=None):
        try:
            if only in (None, "pushdown") and search.local is not None:
                search.pushdown(q)
            if only in (None, "rows", "types", "errors"):
                skip = search.check_rows(q)
                if skip and only is None:
                    search.stats["skipped"] += 1
                    if verbose:
                        print("  %s: %s" % (skip, q.render()[0]))
                    return None
            if only in (None, "parts") and do_parts and (only == "parts" or not skip):
                search.parts(q, p)
                if agg_col is not None and not q.group:
                    search.parts_aggregate(q, p, agg_col)
        except Failure as f:
            return f
        except Overflow:
            search.stats["skipped"] += 1
        return None

    failure = attempt(q, p, agg_col)
    search.stats["queries"] += 1
    if failure is None and "ungrouped" in switches and not q.group and q.union is None and \
            gen.rng.random() < 0.05:
        # A column beside set functions without GROUP BY: SQLite picks some row, SQL refuses.
        u = q.copy()
        u.distinct, u.order = False, False
        u.items = [gen.column(scope), gen.aggregate(scope)]
        try:
            search.refused_ungrouped(u)
        except Failure as f:
            return u, p, f
    if failure is None:
        return None
    if verbose:
        print("  before reducing: %s %s\n  %s" % (q.render()[0], q.render()[2], failure.detail))
    return reduce_failure(q, p, failure, lambda cq, cp, check: attempt(cq, cp, agg_col, check))


def same_fault(a, b):
    """The same check failing, and for a driver error the same SQLSTATE: reducing must not
    drift from one error to another (ABS(?) > 1 to ? > 1)."""
    if a.check != b.check:
        return False
    if a.check != "errors":
        return True
    state = re.compile(r"\[(\w+)\]")
    sa, sb = state.search(a.detail), state.search(b.detail)
    return (sa and sa.group(1)) == (sb and sb.group(1))


def reduce_failure(q, p, failure, attempt, budget=300):
    """Delta reduction: keeps any simpler query (or condition) that fails the same check."""
    changed = True
    while changed and budget > 0:
        changed = False
        candidates = [(c, p) for c in qg.shrink_select(q)]
        if failure.check == "parts":
            candidates += [(q, s) for s in qg.node_shrinks(p) if s.kind == "bool"]
        for cq, cp in candidates:
            budget -= 1
            if budget <= 0:
                break
            f = attempt(cq, cp, failure.check)
            if f is not None and same_fault(f, failure):
                q, p, failure = cq, cp, f
                changed = True
                break
    return q, p, failure


def start_server(rows, seed, work):
    cmd = [sys.executable, "-B", os.path.join(SOURCE, "tools/fakesugar/fakesugar.py"), "--db",
           os.path.join(work, "sugar.sqlite"), "--rows", str(rows), "--seed", str(seed), "--cache-dir", "auto"]
    server = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    line = server.stdout.readline()
    if not line.startswith("port="):
        server.kill()
        sys.exit("the fake SugarCRM server did not start")
    return server, int(line.split()[0].split("=")[1]), os.path.join(work, "sugar.sqlite")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", default=os.path.join(SOURCE, "build/lib/libtvcrm.so"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=1000)
    ap.add_argument("--time", type=float, default=0, help="stop after this many seconds (0: no limit)")
    ap.add_argument("--rows", type=int, default=200, help="Accounts in the fake server's data")
    ap.add_argument("--switch", action="append", default=[], help="turn on a generator feature: %s"
                    % ", ".join(sorted(OPTIONAL_SWITCHES)))
    ap.add_argument("--without", action="append", default=[], help="turn off a default feature: %s"
                    % ", ".join(sorted(DEFAULT_SWITCHES)))
    ap.add_argument("--query", type=int, help="run only the query of this number (as printed)")
    ap.add_argument("--max-failures", type=int, default=5)
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    unknown = set(args.switch) - set(OPTIONAL_SWITCHES) - DEFAULT_SWITCHES | set(args.without) - DEFAULT_SWITCHES
    if unknown:
        sys.exit("unknown switch: %s" % ", ".join(sorted(unknown)))
    switches = (DEFAULT_SWITCHES - set(args.without)) | set(args.switch)

    work = tempfile.mkdtemp(prefix="tv-random-")
    server, port, db_path = start_server(args.rows, 1, work)
    started = time.monotonic()
    failures = 0
    try:
        connection = "DRIVER=%s;uri=http://127.0.0.1:%d;UID=admin;PWD=asdf" % (args.driver, port)
        conn = oc.Connection(connection)
        local = oc.Connection(connection + ";filter_local=1") if "pushdown" in switches else None
        lite = reference(db_path)
        search = Search(conn, lite, switches, local)
        pools = value_pools(lite)
        for i in ([args.query] if args.query is not None else range(args.count)):
            if args.time and time.monotonic() - started > args.time:
                break
            gen_seed = args.seed * 1000003 + i
            out = run_one(search, gen_seed, switches, pools, args.verbose)
            if out is None:
                continue
            q, p, failure = out
            failures += 1
            driver_sql, lite_sql, params = q.render()
            print("FAIL [%s] seed %d query %d (generator seed %d)" % (failure.check, args.seed, i, gen_seed))
            print("  driver: %s" % driver_sql)
            if params:
                print("  parameters: %r" % (params,))
            print("  sqlite: %s" % lite_sql)
            if failure.check == "parts":
                print("  condition: %s" % p.both(qg.Ctx())[0])
            print("  " + failure.detail.replace("\n", "\n  "))
            sys.stdout.flush()
            if failures >= args.max_failures:
                break
        conn.close()
        if local is not None:
            local.close()
    finally:
        server.terminate()
        server.wait()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    s = search.stats
    print("random search seed %d: %d queries (%d skipped), %d partition checks, %d pushdown checks, %d failed, "
          "%.0f s, switches %s"
          % (args.seed, s["queries"], s["skipped"], s["parts"], s["pushdown"], failures, time.monotonic() - started,
             ",".join(sorted(switches))))
    return 1 if failures else 0


if __name__ == "__main__":
    # A seed repeats its run only when sets iterate in the same order: strings hash alike in
    # every run of the search.
    if os.environ.get("PYTHONHASHSEED") != "0":
        flags = ["-B"] if sys.flags.dont_write_bytecode else []
        os.execve(sys.executable, [sys.executable] + flags + sys.argv, dict(os.environ, PYTHONHASHSEED="0"))
    sys.exit(main())
