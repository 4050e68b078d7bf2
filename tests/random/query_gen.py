"""Random SELECTs over the fake SugarCRM server's modules, each written twice:
in the driver's SQL and in SQLite's, for the SQLite database the server keeps
(see tests/e2e/differential_test.cpp for the views the SQLite side reads).

A query is a tree of nodes; every node renders itself in both dialects and
offers simpler stand-ins of itself, which the reducer tries when a query
fails. Parameters are bound on the driver's side and written as literals on
SQLite's.
"""
import decimal
import random

from odbc_client import Bound

# Kinds of values; numbers of every kind compare with one another.
NUM_KINDS = ("int", "bigint", "double", "decimal", "bool")

# module -> (alias prefix, [(column, kind)]); "id" columns are texts that link modules.
SCHEMA = {
    "Accounts": [("id", "id"), ("name", "text"), ("industry", "text"), ("account_type", "text"),
                 ("headcount_c", "int"), ("market_cap_c", "bigint"), ("score_c", "double"),
                 ("credit_limit_c", "decimal"), ("verified_c", "bool"), ("founded_c", "date"),
                 ("date_entered", "datetime"), ("opening_time_c", "time"), ("assigned_user_id", "id")],
    "Contacts": [("id", "id"), ("first_name", "text"), ("last_name", "text"), ("salutation", "text"),
                 ("do_not_call", "bool"), ("birthdate", "date"), ("account_id", "id"),
                 ("date_modified", "datetime"), ("assigned_user_id", "id")],
    "Opportunities": [("id", "id"), ("name", "text"), ("amount", "decimal"), ("probability", "int"),
                      ("date_closed", "date"), ("account_id", "id"), ("sales_stage", "text"),
                      ("assigned_user_id", "id")],
    "Users": [("id", "id"), ("user_name", "text"), ("first_name", "text"), ("last_name", "text"),
              ("status", "text"), ("is_admin", "bool"), ("date_entered", "datetime")],
    "Cases": [("id", "id"), ("name", "text"), ("case_number", "int"), ("priority", "text"),
              ("status", "text"), ("account_id", "id"), ("hours_to_first_response", "decimal"),
              ("resolved_datetime", "datetime"), ("portal_viewable", "bool"), ("assigned_user_id", "id")],
    "Calls": [("id", "id"), ("name", "text"), ("duration_hours", "int"), ("date_start", "datetime"),
              ("parent_id", "id"), ("status", "text"), ("assigned_user_id", "id")],
    # the custom module with the rarer field types
    "tvx_Specimens": [("id", "id"), ("name", "text"), ("kind", "text"), ("serial_number", "int"),
                      ("mass_ulong", "bigint"), ("rebate", "double"), ("value_estimate", "decimal"),
                      ("ratio", "decimal"), ("measured_at", "datetime"), ("found_on", "date"), ("found_at", "time"),
                      ("parent_id", "id"), ("assigned_user_id", "id")],
}
# tinyint and short fields, whose first rows hold 32-bit extremes
SMALL_INTS = {"tvx_Specimens": [("grade", "int"), ("shelf", "int"), ("bin_number", "int")]}
BIG = ("Accounts", "Contacts", "tvx_Specimens")  # joined to others by an equality only


def family(kind):
    if kind in NUM_KINDS:
        return "num"
    if kind == "id":
        return "text"
    return kind


def quote(text):
    return "'" + text.replace("'", "''") + "'"


class Ctx:
    """What rendering collects: the driver's parameters."""

    def __init__(self):
        self.params = []


class Node:
    kind = "num"  # value kind (family) of an expression

    def both(self, ctx):
        raise NotImplementedError

    def shrinks(self):
        return []

    def children(self):
        return []


class Col(Node):
    def __init__(self, alias, column, kind):
        self.alias, self.column, self.ckind = alias, column, kind
        self.kind = family(kind)

    def both(self, ctx):
        text = "%s.%s" % (self.alias, self.column)
        return text, text


class Lit(Node):
    """A literal, or a parameter (param) bound with the value as the C type ctype (None: the
    client's own choice by the value's Python type)."""

    def __init__(self, kind, value, param=False, ctype=None):
        self.kind, self.value, self.param, self.ctype = kind, value, param, ctype

    def sqlite_text(self):
        v = self.value
        if v is None:
            return "NULL"
        if self.kind == "num":
            return "(%s)" % number_text(v)
        return quote(v)

    def exact_text(self):
        """The value for dcmp(): a number's exact text (a decimal past a double's digits stays whole)."""
        v = self.value
        if v is None:
            return "NULL"
        return quote(number_text(v)) if self.kind == "num" else quote(v)

    def driver_text(self):
        v = self.value
        if v is None:
            return "NULL"
        if self.kind == "num":
            return number_text(v)
        return None

    def both(self, ctx):
        lite = self.sqlite_text()
        if self.param:
            ctx.params.append(Bound(self.value, self.ctype) if self.ctype else self.value)
            return "?", lite
        if self.value is None:
            # NULL stands as a value only as CAST(NULL AS type) in the driver's SQL.
            return "CAST(NULL AS %s)" % NULL_TYPES.get(self.kind, "VARCHAR(10)"), "NULL"
        if self.kind == "date":
            return "{d %s}" % quote(self.value), lite
        if self.kind == "datetime":
            return "{ts %s}" % quote(self.value), lite
        if self.kind == "time":
            return "{t %s}" % quote(self.value), lite
        return lite, lite

    def shrinks(self):
        return [Lit(self.kind, self.value)] if self.param and self.value is not None else []


NULL_TYPES = {"num": "INTEGER", "text": "VARCHAR(10)", "date": "DATE", "datetime": "TIMESTAMP", "time": "TIME"}


def number_text(v):
    """A number as the driver and SQLite read it: a decimal in full, a double by its shortest repr."""
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, decimal.Decimal):
        return format(v, "f")
    return str(v)


class Op(Node):
    """A node written by two format strings over its children's texts."""

    def __init__(self, kind, driver, lite, args):
        self.kind, self.driver, self.lite, self.args = kind, driver, lite, list(args)

    def both(self, ctx):
        texts = [a.both(ctx) for a in self.args]
        return self.driver.format(*[t[0] for t in texts]), self.lite.format(*[t[1] for t in texts])

    def children(self):
        return self.args

    def shrinks(self):
        return [a for a in self.args if a.kind == self.kind]


class Agg(Op):
    """A set function: no stand-in drops it (a bare column is no group's value)."""

    def shrinks(self):
        return []


class Exact(Node):
    """A decimal column, or a number literal or parameter, as an exact text on SQLite's side, for
    dcmp(); any other operand as it is."""

    def __init__(self, col):
        self.col, self.kind = col, col.kind

    def both(self, ctx):
        if isinstance(self.col, Lit):
            driver, _ = self.col.both(ctx)
            return driver, self.col.exact_text()
        if not isinstance(self.col, Col) or self.col.ckind != "decimal":
            return self.col.both(ctx)
        text = "%s.%s" % (self.col.alias, self.col.column)
        return text, text + "__exact"

    def children(self):
        return [self.col]


class Again(Node):
    """A node written a second time on SQLite's side (BETWEEN and IN as dcmp() comparisons): its
    parameters were already counted where the driver's text has them."""

    def __init__(self, node):
        self.node, self.kind = node, node.kind

    def both(self, ctx):
        return self.node.both(Ctx())

    def children(self):
        return [self.node]


def is_decimal(e):
    return isinstance(e, Col) and e.ckind == "decimal"


def double_literal(text):
    """SQL's rule, the driver's: a number with an exponent is approximate, a DOUBLE (1e-10); one
    written with a point is an exact numeric whatever its digits (0.1, -2.5, 3.14159265358979)."""
    return "e" in text or "E" in text


def exact_literal(x):
    """A number literal the driver holds exactly where SQLite would read a REAL: a decimal, or a
    double written with a point rather than an exponent."""
    if not isinstance(x, Lit) or x.kind != "num" or x.value is None:
        return False
    if isinstance(x.value, decimal.Decimal):
        return True
    return isinstance(x.value, float) and not x.param and not double_literal(repr(x.value))


def needs_exact(operands):
    """Whether SQLite must compare these operands exactly (dcmp): a decimal column among them, or a
    number the driver reads exactly (a decimal literal, a long double literal). A parameter beside
    a double column is that column's type, a double, as it is on SQLite's side."""
    if any(isinstance(x, Col) and x.ckind == "decimal" for x in operands):
        return True
    double = any(isinstance(x, Col) and x.ckind == "double" for x in operands)
    return any(exact_literal(x) and not (x.param and double) for x in operands)


def compare(op, left, right):
    """left op right; SQLite compares decimals by their exact text through dcmp()."""
    if all(isinstance(x, Lit) and x.param for x in (left, right)):
        left = Lit(left.kind, left.value)  # "? > ?" has no type to go by
    if left.kind != "num" or not needs_exact((left, right)):
        return Op("bool", "{} %s {}" % op, "{} %s {}" % op, [left, right])
    args = [Exact(x) if isinstance(x, Lit) or is_decimal(x) else x for x in (left, right)]
    return Op("bool", "{} %s {}" % op, "dcmp({}, {}) %s 0" % op, args)


class Sub(Node):
    """A sub-query with its own FROM; renders through a callback."""

    def __init__(self, kind, render, parts):
        self.kind, self.render, self.parts = kind, render, parts

    def both(self, ctx):
        return self.render(ctx, self.parts)

    def children(self):
        return [p for p in self.parts if isinstance(p, Node)]


class Select:
    def __init__(self):
        self.distinct = False
        self.items = []          # expressions
        self.tables = []         # (module, alias)
        self.joins = []          # (kind "JOIN"/"LEFT JOIN", predicate) for tables[1:]
        self.where = None
        self.group = []          # expressions (columns)
        self.having = None
        self.order = False       # ORDER BY every column, in order
        self.union = None        # ("UNION"|"UNION ALL", Select)
        self.comma = False       # inner joins written in WHERE: FROM a t0, b t1 WHERE <join> AND ...

    def copy(self):
        other = Select()
        other.__dict__.update({k: (list(v) if isinstance(v, list) else v) for k, v in self.__dict__.items()})
        return other

    def both(self, ctx, with_order=True, as_real=None):
        items = [i.both(ctx) for i in self.items]
        if as_real is None and self.union is not None:
            # A UNION column where a double meets an integer is a DOUBLE (the common type
            # of an approximate and an exact number): SQLite keeps the integers exact.
            kinds = [{ckind(i), ckind(o)} for i, o in zip(self.items, self.union[1].items)]
            as_real = [k & {"double"} != set() and k & {"int", "bigint"} != set() for k in kinds]
        if as_real:
            items = [(d, "CAST(%s AS REAL)" % lite if real else lite)
                     for (d, lite), real in zip(items, as_real + [False] * len(items))]
        out = []
        for side in (0, 1):
            out.append("SELECT " + ("DISTINCT " if self.distinct else "") + ", ".join(t[side] for t in items))
        frm = ["FROM %s %s" % self.tables[0]] * 2
        conditions = []
        for (module, alias), (join, pred) in zip(self.tables[1:], self.joins):
            p = pred.both(ctx)
            for side in (0, 1):
                if self.comma:
                    frm[side] += ", %s %s" % (module, alias)
                else:
                    frm[side] += " %s %s %s ON %s" % (join, module, alias, p[side])
            if self.comma:
                conditions.append(p)
        out = [out[i] + " " + frm[i] for i in (0, 1)]
        if self.where is not None:
            conditions.append(self.where.both(ctx))
        if conditions:
            if len(conditions) == 1:
                out = [out[i] + " WHERE " + conditions[0][i] for i in (0, 1)]
            else:
                out = [out[i] + " WHERE " + " AND ".join("(%s)" % c[i] for c in conditions) for i in (0, 1)]
        if self.group:
            g = [e.both(ctx) for e in self.group]
            out = [out[i] + " GROUP BY " + ", ".join(t[i] for t in g) for i in (0, 1)]
        if self.having is not None:
            h = self.having.both(ctx)
            out = [out[i] + " HAVING " + h[i] for i in (0, 1)]
        if self.union is not None:
            u = self.union[1].both(ctx, with_order=False, as_real=as_real or [])
            out = [out[i] + " " + self.union[0] + " " + u[i] for i in (0, 1)]
        if self.order and with_order:
            order = ", ".join(str(n + 1) for n in range(len(self.items)))
            out = [out[i] + " ORDER BY " + order for i in (0, 1)]
        return out[0], out[1]

    def render(self):
        ctx = Ctx()
        driver, lite = self.both(ctx)
        return driver, lite, ctx.params


class Generator:
    def __init__(self, rng, pools, switches):
        self.rng = rng
        self.pools = pools          # (module, column) -> sample of values from the server's rows
        self.switches = switches    # names of features the generator may use
        self.alias_count = 0

    def on(self, name):
        return name in self.switches

    # --- values -------------------------------------------------------
    def literal(self, kind, near=None, compared=False):
        """A literal of kind, often one of the column near's values; sometimes a parameter. A
        compared literal (one a column is compared with) may be a parameter bound with a longer
        text or a larger number than the column holds, or as another C type."""
        r = self.rng
        pool = self.pools.get(near) if near else None
        exact_pool = self.pools.get(near + ("exact",)) if near and self.on("edge_literals") else None
        if kind == "num":
            if exact_pool and r.random() < 0.3:
                v = r.choice(exact_pool)  # a decimal of the data with every digit
            elif pool and r.random() < 0.6:
                v = r.choice(pool)
                if isinstance(v, float) and r.random() < 0.3:
                    v = r.choice([v + 0.5, v - 0.5, v * (1 + 2 ** -40), -v])
                elif isinstance(v, int) and r.random() < 0.3 and abs(v) < 2 ** 40:
                    v += r.choice([-1, 1])
            else:
                v = r.choice([0, 1, -1, 2, 5, 10, 42, 100, 1000, 50000, -2.5, 0.5, 0.1, 1.0e-10, 3.14159265358979,
                              2147483647, -2147483648])
            if isinstance(v, str):
                v = float(v) if "." in v or "e" in v else int(v)
            param = self.on("params") and r.random() < 0.15
            if param and not self.on("param_wide") and not (isinstance(v, int) and abs(v) < 100000):
                param = False
            if isinstance(v, decimal.Decimal) and not (param and compared):
                param = False
            return self.bound(Lit("num", v, param=param), compared)
        if kind in ("text", "id"):
            if pool and r.random() < 0.6:
                v = r.choice(pool)
            else:
                v = r.choice(["", "a", "A", "Banking", "banking", "Other", "M", "z", " ", "Acme", "NULL",
                              "Ünïcödé", "x y", "Z"])
            return self.bound(Lit("text", v, param=self.on("params") and r.random() < 0.15), compared)
        param = self.on("params") and self.on("param_ctypes") and r.random() < 0.15
        if pool and r.random() < 0.7:
            return self.bound(Lit(kind, r.choice(pool), param=param), compared)
        return self.bound(Lit(kind, {"date": lambda: "%04d-%02d-%02d" % (r.choice([1000, 1899, 1970, 2000, 2020, 2099,
                                                                                  9999]),
                                                                          r.randint(1, 12), r.randint(1, 28)),
                                     "datetime": lambda: "%04d-%02d-%02d %02d:%02d:%02d" % (
                                         r.choice([2000, 2015, 2020, 2023]), r.randint(1, 12), r.randint(1, 28),
                                         r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)),
                                     "time": lambda: "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59),
                                                                         r.randint(0, 59)),
                                     }[kind](), param=param), compared)

    def bound(self, lit, compared=False):
        """The parameter lit bound as one of the C types its value may be bound as; a compared one
        sometimes with a longer text or a larger or finer number than the column it meets."""
        if not lit.param or not self.on("param_ctypes"):
            return lit
        r = self.rng
        v = lit.value
        if compared and self.on("param_sizes") and r.random() < 0.3:
            if lit.kind == "text":
                v = v + "~" * r.choice([1, 40, 300])
            elif isinstance(v, bool):
                pass
            elif isinstance(v, int):
                v = r.choice([v + 2 ** 40, v - 2 ** 35, decimal.Decimal(v) + decimal.Decimal("0.5")])
            elif isinstance(v, decimal.Decimal):
                v = v + decimal.Decimal("0.00000000012345678")
        if lit.kind == "num":
            if isinstance(v, decimal.Decimal):
                ctypes = ["char", "wchar", "numeric"] if compared else []
            elif isinstance(v, float):
                ctypes = ["double"] + (["char", "numeric"] if compared and "e" not in repr(v) else [])
            else:
                ctypes = (["slong"] if -2 ** 31 <= v < 2 ** 31 else []) + ["sbigint"]
                if compared:
                    ctypes += ["char", "wchar", "numeric"] + (["double"] if abs(v) < 2 ** 53 else [])
            if not ctypes:
                return Lit(lit.kind, float(v), param=True, ctype="double")
        elif lit.kind == "text":
            ctypes = ["char", "wchar"]
        elif lit.kind == "date":
            ctypes = ["date", "char", "timestamp"]
        elif lit.kind == "datetime":
            ctypes = ["timestamp", "char"]
        else:
            ctypes = ["time", "char"]
        return Lit(lit.kind, v, param=True, ctype=r.choice(ctypes))

    def in_list(self, scope, kind, col):
        """The values of an IN list: the column's values, edge values among them, a NULL or an
        empty text now and then."""
        r = self.rng
        near = self.pool_key(scope, col)
        items = [self.literal(kind, near, compared=True) for _ in range(r.randint(1, 4))]
        if self.on("edge_literals") and r.random() < 0.2:
            items.insert(r.randrange(len(items) + 1), Lit(kind if kind != "id" else "text", None))
        if self.on("edge_literals") and kind == "text" and r.random() < 0.2:
            items.append(Lit("text", ""))
        return items

    def columns(self, scope, kind=None):
        out = []
        for module, alias in scope:
            extra = SMALL_INTS.get(module, []) if self.on("small_ints") else []
            for column, ckind in SCHEMA[module] + extra:
                if kind is None or family(ckind) == kind:
                    out.append(Col(alias, column, ckind))
        return out

    def column(self, scope, kind=None):
        cols = self.columns(scope, kind)
        return self.rng.choice(cols) if cols else None

    def pool_key(self, scope, col):
        module = dict((a, m) for m, a in scope)[col.alias]
        return (module, col.column)

    # --- expressions --------------------------------------------------
    def expr(self, scope, kind, depth=0):
        r = self.rng
        choice = r.random()
        if depth > 1 or choice < 0.55:
            col = self.column(scope, kind)
            if col is not None and r.random() < 0.85:
                return col
            return self.literal(kind, self.pool_key(scope, col) if col is not None else None)
        if kind == "num":
            return self.num_expr(scope, depth)
        if kind == "text":
            return self.text_expr(scope, depth)
        if kind in ("date", "datetime", "time") and self.on("date_exprs"):
            e = self.date_expr(scope, kind)
            if e is not None:
                return e
        return self.expr(scope, kind, depth + 2)

    def count_param(self, n):
        """A whole count (days, hours, a position): sometimes a parameter, bound as an integer."""
        lit = Lit("num", n, param=self.on("params") and self.on("param_positions") and self.rng.random() < 0.3)
        return self.bound(lit)

    def date_expr(self, scope, kind):
        """Date arithmetic over a column of kind, the same on SQLite's side: a date moved by days
        or weeks stays a date, a timestamp by days or hours a timestamp, a time of day by seconds
        or minutes a time (within the day)."""
        r = self.rng
        col = self.column(scope, kind)
        if col is None:
            return None
        n = self.count_param(r.choice([1, 2, 7, 30, 59, 365, -1, -59]))
        forms = {
            "date": [("({1} + {0})", "date({1}, ({0}) || ' days')"),
                     ("({1} - {0})", "date({1}, -({0}) || ' days')"),
                     ("{{fn TIMESTAMPADD(SQL_TSI_DAY, {0}, {1})}}", "date({1}, ({0}) || ' days')"),
                     ("{{fn TIMESTAMPADD(SQL_TSI_WEEK, {0}, {1})}}", "date({1}, (({0}) * 7) || ' days')")],
            "datetime": [("({1} + {0})", "datetime({1}, ({0}) || ' days')"),
                         ("({1} - {0})", "datetime({1}, -({0}) || ' days')"),
                         ("{{fn TIMESTAMPADD(SQL_TSI_DAY, {0}, {1})}}", "datetime({1}, ({0}) || ' days')"),
                         ("{{fn TIMESTAMPADD(SQL_TSI_HOUR, {0}, {1})}}", "datetime({1}, ({0}) || ' hours')")],
            "time": [("({1} + {0})", "time({1}, ({0}) || ' seconds')"),
                     ("({1} - {0})", "time({1}, -({0}) || ' seconds')"),
                     ("{{fn TIMESTAMPADD(SQL_TSI_MINUTE, {0}, {1})}}", "time({1}, ({0}) || ' minutes')")],
        }[kind]
        driver, lite = r.choice(forms)
        return Op(kind, driver, lite, [n, col])

    def group_expr(self, scope):
        """An expression to group or tell rows apart by: date arithmetic, a function of a text or
        a number, a date's field. No parameters."""
        saved = self.switches
        self.switches = self.switches - {"params"}
        try:
            r = self.rng
            kind = r.choice(["date", "date", "datetime", "time", "num", "text"])
            if kind in ("date", "datetime", "time"):
                e = self.date_expr(scope, kind)
                if e is not None and r.random() < 0.8:
                    return e
                d = self.column(scope, "date") or self.column(scope, "datetime")
                if d is not None:
                    fn, fmt = r.choice([("YEAR", "%Y"), ("MONTH", "%m"), ("DAYOFMONTH", "%d")])
                    return Op("num", fn + "({})", "CAST(strftime('" + fmt + "', {}) AS INTEGER)", [d])
            if kind == "text":
                return self.text_expr(scope, 1)
            return self.num_expr(scope, 1)
        finally:
            self.switches = saved

    def num_expr(self, scope, depth):
        r = self.rng
        col = self.column(scope, "num")
        small = Col(col.alias, col.column, col.ckind) if col.ckind in ("int", "bool", "double") else None
        a = small or self.literal("num")
        forms = ["arith", "abs", "case", "coalesce", "datepart", "length", "cast"]
        if self.on("param_positions"):
            forms.append("mod")
        form = r.choice(forms)
        if form == "mod" and col.ckind == "int":
            # MOD by a positive count; the sign follows the dividend on both sides.
            return Op("num", "{{fn MOD({}, {})}}", "({} % {})", [col, self.count_param(r.choice([2, 3, 7, 1000]))])
        if form == "arith":
            b = self.literal("num") if r.random() < 0.6 else self.expr(scope, "num", depth + 1)
            if isinstance(b, Col) and b.ckind in ("bigint", "decimal"):
                b = self.literal("num")
            if isinstance(b, Lit) and isinstance(b.value, int) and abs(b.value) > 100000:
                b = Lit("num", 7)
            if isinstance(a, Lit) and a.param and isinstance(b, Lit) and b.param:
                b = Lit(b.kind, b.value)  # ? + ?: neither side gives the other a type
            op = r.choice(["+", "-", "*"])
            return Op("num", "({} %s {})" % op, "({} %s {})" % op, [a, b])
        if form == "abs":
            if isinstance(a, Lit) and not self.on("param_abs"):  # ABS(?) kept out
                a = Lit(a.kind, a.value)
            return Op("num", "ABS({})", "abs({})", [a])
        if form in ("case", "coalesce") and isinstance(a, Lit):
            a = Lit(a.kind, a.value)  # a CASE or COALESCE of parameters alone has no type to go by
        if form == "case":
            other = self.literal("num") if self.on("case_mixed") else self.same_type(scope, a)
            return Op("num", "CASE WHEN {} THEN {} ELSE {} END", "CASE WHEN {} THEN {} ELSE {} END",
                      [self.pred(scope, depth + 1), a, other])
        if form == "coalesce" and self.on("coalesce"):
            return Op("num", "COALESCE({}, {})", "coalesce({}, {})", [a, self.literal("num")])
        if form == "datepart":
            d = self.column(scope, "date") or self.column(scope, "datetime")
            if d is not None:
                fn, fmt = r.choice([("YEAR", "%Y"), ("MONTH", "%m"), ("DAYOFMONTH", "%d")])
                return Op("num", fn + "({})", "CAST(strftime('" + fmt + "', {}) AS INTEGER)", [d])
        if form == "length":
            t = self.column(scope, "text")
            if t is not None:
                return Op("num", "CHAR_LENGTH({})", "length({})", [t])
        if form == "cast" and small is not None and small.ckind in ("int", "bool"):
            return Op("num", "CAST({} AS DOUBLE)", "CAST({} AS REAL)", [small])
        return a

    def mixable(self, a, b):
        """Whether two operands may be compared: a decimal column with a double one only on request."""
        kinds = {x.ckind for x in (a, b) if isinstance(x, Col)}
        return self.on("decimal_double") or kinds != {"decimal", "double"}

    def same_type(self, scope, e):
        """Another value of e's own type: a column of its kind, or a literal like it."""
        if isinstance(e, Col):
            return self.rng.choice([c for c in self.columns(scope) if c.ckind == e.ckind])
        if isinstance(e, Lit) and isinstance(e.value, int):
            return Lit("num", self.rng.choice([0, 1, 7, 100, -3]))
        if isinstance(e, Lit) and isinstance(e.value, float):
            # a literal with a point is exact, one with an exponent a DOUBLE
            return Lit("num", self.rng.choice([0.5, -2.5, 1.5])) if not double_literal(repr(e.value)) else e
        return e

    def text_expr(self, scope, depth):
        r = self.rng
        t = self.column(scope, "text")
        form = r.choice(["ucase", "lcase", "substr", "concat", "case", "coalesce", "cast"])
        if form == "ucase":
            return Op("text", "UCASE({})", "upper({})", [t])
        if form == "lcase":
            return Op("text", "LCASE({})", "lower({})", [t])
        if form == "substr":
            start, count = self.count_param(r.randint(1, 4)), self.count_param(r.randint(1, 5))
            return Op("text", "SUBSTR({}, {}, {})", "substr({}, {}, {})", [t, start, count])
        if form == "concat":
            return Op("text", "({} || {})", "({} || {})", [t, self.literal("text")])
        if form == "case":
            return Op("text", "CASE WHEN {} THEN {} ELSE {} END", "CASE WHEN {} THEN {} ELSE {} END",
                      [self.pred(scope, depth + 1), t, self.literal("text")])
        if form == "coalesce" and self.on("coalesce"):
            return Op("text", "COALESCE({}, {})", "coalesce({}, {})", [t, self.literal("text")])
        if form == "cast":
            i = self.column(scope, "num")
            if i is not None and i.ckind in ("int", "bigint"):
                return Op("text", "CAST({} AS VARCHAR(40))", "CAST({} AS TEXT)", [i])
        return t

    # --- predicates ---------------------------------------------------
    def pred(self, scope, depth=0, outer=None):
        r = self.rng
        x = r.random()
        if depth < 2 and x < 0.25:
            a, b = self.pred(scope, depth + 1, outer), self.pred(scope, depth + 1, outer)
            op = r.choice(["AND", "OR"])
            return Op("bool", "({} %s {})" % op, "({} %s {})" % op, [a, b])
        if depth < 2 and x < 0.32:
            return Op("bool", "NOT ({})", "NOT ({})", [self.pred(scope, depth + 1, outer)])
        if depth < 2 and x < 0.42 and self.on("subqueries"):
            return self.sub_pred(scope, depth)
        if x < 0.52 and self.on("params") and self.on("param_positions"):
            return self.param_pred(scope, depth)
        return self.simple_pred(scope, depth)

    def param_pred(self, scope, depth):
        """A condition with a parameter where it takes its type from an expression, not a column:
        among a CASE's results or as a CASE's WHEN value, in COALESCE, IFNULL or NULLIF, in an IN
        list or as a BETWEEN bound beside a CASE."""
        r = self.rng
        kind = r.choice(["num", "num", "text", "date", "datetime", "time"])
        cols = [c for c in self.columns(scope, kind) if c.ckind not in ("decimal", "bool")]
        if not cols:
            return self.simple_pred(scope, depth)
        col = r.choice(cols)
        near = self.pool_key(scope, col)

        def marker(compared):
            lit = self.literal(kind, near)
            if lit.value is None:
                return lit
            return self.bound(Lit(lit.kind, lit.value, param=True), compared)

        def value():  # a literal, never a parameter: the other side must have a type
            lit = self.literal(kind, near)
            return Lit(lit.kind, lit.value)

        op = r.choice(["=", "<>", "<", "<=", ">", ">="])
        form = r.choice(["case_result", "case_when", "coalesce", "ifnull", "nullif", "case_in", "case_between"])
        if form == "case_result":
            e = Op(kind, "CASE WHEN {} THEN {} ELSE {} END", "CASE WHEN {} THEN {} ELSE {} END",
                   [self.simple_pred(scope, depth + 1), marker(False), col])
            return compare(op, e, value())
        if form == "case_when":
            return Op("bool", "CASE {} WHEN {} THEN 1 ELSE 0 END = 1", "CASE {} WHEN {} THEN 1 ELSE 0 END = 1",
                      [col, marker(True)])
        if form == "coalesce":
            return compare(op, Op(kind, "COALESCE({}, {})", "coalesce({}, {})", [col, marker(False)]), value())
        if form == "ifnull":
            return compare(op, Op(kind, "{{fn IFNULL({}, {})}}", "ifnull({}, {})", [col, marker(False)]), value())
        if form == "nullif":
            neg = "NOT " if r.random() < 0.5 else ""
            return Op("bool", "NULLIF({}, {}) IS %sNULL" % neg, "nullif({}, {}) IS %sNULL" % neg, [col, marker(True)])
        other = r.choice(cols)
        e = Op(kind, "CASE WHEN {} THEN {} ELSE {} END", "CASE WHEN {} THEN {} ELSE {} END",
               [self.simple_pred(scope, depth + 1), col, other])
        neg = "NOT " if r.random() < 0.3 else ""
        if form == "case_in":
            items = [marker(True) if r.random() < 0.6 else value() for _ in range(r.randint(1, 3))]
            holes = ", ".join("{}" for _ in items)
            return Op("bool", "{} %sIN (%s)" % (neg, holes), "{} %sIN (%s)" % (neg, holes), [e] + items)
        return Op("bool", "{} %sBETWEEN {} AND {}" % neg, "{} %sBETWEEN {} AND {}" % neg, [e, value(), marker(True)])

    def simple_pred(self, scope, depth):
        r = self.rng
        kind = r.choice(["num", "num", "num", "text", "text", "date", "datetime", "time"])
        col = self.column(scope, kind)
        if col is None:
            kind = "num"
            col = self.column(scope, kind)
        left = col if r.random() < 0.7 else self.expr(scope, kind, depth + 1)
        if isinstance(left, Lit):  # "? IN (?, ...)" has no type to go by
            left = Lit(left.kind, left.value)
        saved = self.switches
        if isinstance(left, Lit) and not self.on("param_typing"):
            self.switches = self.switches - {"params"}  # a parameter typed by a literal
        try:
            return self._simple_pred(scope, depth, kind, col, left)
        finally:
            self.switches = saved

    def _simple_pred(self, scope, depth, kind, col, left):
        r = self.rng
        form = r.random()
        if form < 0.5:
            op = r.choice(["=", "<>", "<", "<=", ">", ">="])
            near = self.pool_key(scope, col)
            right = self.literal(kind, near, compared=True) if r.random() < 0.75 else self.expr(scope, kind, 2)
            if op != "=" and not self.on("neq_join") and isinstance(right, Col) and right.alias != col.alias:
                right = self.literal(kind, near, compared=True)
            if not self.mixable(left, right):
                right = self.literal(kind, near, compared=True)
            if r.random() < 0.2:
                left, right = right, left
            return compare(op, left, right)
        if form < 0.62:
            return self.null_pred(left)
        if form < 0.75:
            near = self.pool_key(scope, col)
            lo, hi = self.literal(kind, near, compared=True), self.literal(kind, near, compared=True)
            neg = "NOT " if r.random() < 0.3 else ""
            if kind == "num" and needs_exact((left, lo, hi)):
                return Op("bool", "{0} %sBETWEEN {1} AND {2}" % neg,
                          "%s(dcmp({3}, {1}) >= 0 AND dcmp({3}, {2}) <= 0)" % neg,
                          [left, Exact(lo), Exact(hi), Again(Exact(left))])
            return Op("bool", "{} %sBETWEEN {} AND {}" % neg, "{} %sBETWEEN {} AND {}" % neg, [left, lo, hi])
        if form < 0.88:
            items = self.in_list(scope, kind, col)
            neg = "NOT " if r.random() < 0.3 else ""
            holes = ", ".join("{}" for _ in items)
            if kind == "num" and needs_exact([left] + items):
                n = len(items)
                driver = "{0} %sIN (%s)" % (neg, ", ".join("{%d}" % (i + 1) for i in range(n)))
                lite = "%s(%s)" % (neg, " OR ".join("dcmp({%d}, {%d}) = 0" % (n + 1, i + 1) for i in range(n)))
                return Op("bool", driver, lite, [left] + [Exact(i) for i in items] + [Again(Exact(left))])
            return Op("bool", "{} %sIN (%s)" % (neg, holes), "{} %sIN (%s)" % (neg, holes), [left] + items)
        t = self.column(scope, "text")
        if t is not None:
            pattern = r.choice(["%a%", "A%", "%s", "_%", "M%", "%e_", "", "%", "B_nking", "%ö%"])
            neg = "NOT " if r.random() < 0.3 else ""
            return Op("bool", "{} %sLIKE %s" % (neg, quote(pattern)), "{} %sLIKE %s" % (neg, quote(pattern)), [t])
        return self.null_pred(left)

    def null_pred(self, e):
        neg = "NOT " if self.rng.random() < 0.4 else ""
        return Op("bool", "{} IS %sNULL" % neg, "{} IS %sNULL" % neg, [e])

    def new_alias(self):
        self.alias_count += 1
        return "s%d" % self.alias_count

    def sub_pred(self, scope, depth):
        """IN / EXISTS / ANY / ALL over a sub-query correlated or not with scope."""
        r = self.rng
        module = r.choice(list(SCHEMA))
        alias = self.new_alias()
        inner = [(module, alias)]
        kind = r.choice(["num", "text", "num"])
        inner_col = self.column(inner, kind)
        where = None
        if r.random() < 0.7:
            where = self.simple_pred(inner, 2)
        if r.random() < 0.4:
            outer_col = self.column(scope, kind)
            inner_c = self.column(inner, kind)
            if self.mixable(inner_c, outer_col):
                corr = compare("=", inner_c, outer_col)
                where = corr if where is None else Op("bool", "({} AND {})", "({} AND {})", [where, corr])
        outer_expr = self.column(scope, kind)
        form = r.choice(["in", "exists", "any", "all"])
        neg = "NOT " if r.random() < 0.3 else ""
        op = r.choice(["=", "<>", "<", "<=", ">", ">="])

        def render(ctx, parts):
            form, neg, op, outer_expr, inner_col, where = parts
            frm = "FROM %s %s" % (module, alias)
            w = where.both(ctx) if where is not None else None
            wd = (" WHERE " + w[0]) if w else ""
            wl = (" WHERE " + w[1]) if w else ""
            if form == "exists":
                return ("%sEXISTS (SELECT 1 %s%s)" % (neg, frm, wd), "%sEXISTS (SELECT 1 %s%s)" % (neg, frm, wl))
            o = outer_expr.both(ctx)
            i = inner_col.both(ctx)
            decimals = is_decimal(outer_expr) or is_decimal(inner_col)
            if form == "in" and not decimals:
                return ("%s %sIN (SELECT %s %s%s)" % (o[0], neg, i[0], frm, wd),
                        "%s %sIN (SELECT %s %s%s)" % (o[1], neg, i[1], frm, wl))
            if form == "in":  # x IN (S) is x = ANY (S)
                driver = "%s %sIN (SELECT %s %s%s)" % (o[0], neg, i[0], frm, wd)
                form, op = "any", "="
            else:
                quant = "ANY" if form == "any" else "ALL"
                driver = "%s(%s %s %s (SELECT %s %s%s))" % (neg, o[0], op, quant, i[0], frm, wd)
            # SQLite has no ANY/ALL: three-valued by hand; decimals compared exactly.
            cond = (" AND " + w[1]) if w else ""
            if decimals:
                exact = [Exact(x).both(ctx)[1] if is_decimal(x) else t[1]
                         for x, t in ((outer_expr, o), (inner_col, i))]
                test = "dcmp(%s, %s) %s 0" % (exact[0], exact[1], op)
            else:
                test = "%s %s %s" % (o[1], op, i[1])
            hit = "EXISTS (SELECT 1 %s WHERE (%s)%s)" % (frm, test, cond)
            miss = "EXISTS (SELECT 1 %s WHERE NOT (%s)%s)" % (frm, test, cond)
            unknown = "EXISTS (SELECT 1 %s WHERE (%s) IS NULL%s)" % (frm, test, cond)
            if form == "any":
                lite = "CASE WHEN %s THEN 1 WHEN %s THEN NULL ELSE 0 END" % (hit, unknown)
            else:
                lite = "CASE WHEN %s THEN 0 WHEN %s THEN NULL ELSE 1 END" % (miss, unknown)
            return driver, "%s(%s)" % (neg, lite)

        return Sub("bool", render, [form, neg, op, outer_expr, inner_col, where])

    # --- queries ------------------------------------------------------
    def from_clause(self, q):
        r = self.rng
        count = r.choices([1, 2, 3, 4], weights=[4, 4, 2, 1])[0]
        modules = [r.choice(list(SCHEMA))]
        for _ in range(count - 1):
            modules.append(r.choice(list(SCHEMA)))
        big = 0
        for i, module in enumerate(modules):
            alias = "t%d" % i
            q.tables.append((module, alias))
            if i == 0:
                continue
            scope_before = q.tables[:-1]
            mine = [(module, alias)]
            kinds = ["id", "num", "text", "date", "datetime"]
            kind = r.choice(kinds)
            need_eq = module in BIG or any(m in BIG for m, _ in scope_before) and big >= 1
            if kind == "id" or need_eq:
                kind = "id"
            a = self.column(mine, "text" if kind == "id" else kind)
            if kind == "id":
                a = r.choice([c for c in self.columns(mine) if c.ckind == "id"])
                b = r.choice([c for c in self.columns(scope_before) if c.ckind == "id"])
            else:
                b = self.column(scope_before, kind)
                if a is None or b is None:
                    a = Col(alias, "id", "id")
                    b = r.choice([c for c in self.columns(scope_before) if c.ckind == "id"])
            op = "=" if need_eq or r.random() < 0.5 or not self.on("neq_join") else r.choice(
                ["<>", "<", "<=", ">", ">="])
            if not self.mixable(a, b):
                a = Col(alias, "id", "id")
                b = r.choice([c for c in self.columns(scope_before) if c.ckind == "id"])
                op = "="
            pred = compare(op, a, b)
            if op != "=":
                big += 1
            join = "LEFT JOIN" if self.on("outer") and r.random() < 0.25 else "JOIN"
            q.joins.append((join, pred))
        # Inner joins written in WHERE, their conditions ANDed with the query's own.
        q.comma = self.on("where_joins") and len(q.joins) > 0 and all(j == "JOIN" for j, _ in q.joins) and \
            r.random() < 0.4
        return q.tables

    def item(self, scope):
        """A select-list column: no parameters there."""
        saved = self.switches
        self.switches = self.switches - {"params"}
        try:
            return self._item(scope)
        finally:
            self.switches = saved

    def _item(self, scope):
        r = self.rng
        kind = r.choice(["num", "num", "text", "text", "date", "datetime", "time"])
        e = self.expr(scope, kind) if r.random() < 0.4 else self.column(scope, kind)
        if kind in ("date", "datetime", "time") and isinstance(e, Op) and r.random() < 0.3:
            # A moved date's text: a date's, not a timestamp's.
            return Op("text", "CAST({} AS VARCHAR(30))", "CAST({} AS TEXT)", [e])
        return e if e is not None else self.column(scope)

    def aggregate(self, scope):
        r = self.rng
        col = self.column(scope)
        forms = ["COUNT(*)", "COUNT", "MIN", "MAX"]
        if col.kind == "num" and col.ckind != "bool":
            forms += ["SUM", "AVG"]
        f = r.choice(forms)
        if f == "COUNT(*)":
            return Agg("num", "COUNT(*)", "COUNT(*)", [])
        if f == "SUM" and col.ckind in ("int", "bigint") and not self.on("sum_int"):
            f = "MAX"
        if f == "AVG" and col.ckind in ("int", "bigint") and not self.on("avg_int"):
            f = "MIN"
        if f in ("SUM", "AVG") and col.ckind == "decimal" and not self.on("sum_decimal"):
            f = "MAX"
        if f in ("SUM", "AVG") and col.ckind == "double" and not self.on("sum_double"):
            f = "MIN"
        kind = "num" if f in ("COUNT", "SUM", "AVG") else col.kind
        if f in ("SUM", "AVG") and col.ckind == "decimal":
            # SQLite would sum them as REALs: summed exactly on its side
            return Agg(kind, f + "({})", "d%s({})" % f.lower(), [Exact(col)])
        return Agg(kind, f + "({})", f + "({})", [col])

    def having_pred(self, q, depth=0):
        """A condition on a grouped query's groups: over its keys and set functions."""
        r = self.rng
        if depth < 1 and r.random() < 0.3:
            op = r.choice(["AND", "OR"])
            return Op("bool", "({} %s {})" % op, "({} %s {})" % op,
                      [self.having_pred(q, depth + 1), self.having_pred(q, depth + 1)])
        if depth < 1 and r.random() < 0.1:
            return Op("bool", "NOT ({})", "NOT ({})", [self.having_pred(q, depth + 1)])
        if r.random() < 0.5:
            key = r.choice(q.group)
            near = (dict((a, m) for m, a in q.tables)[key.alias], key.column) if isinstance(key, Col) else None
            if r.random() < 0.2:
                return self.null_pred(key)
            return compare(r.choice(["=", "<>", "<", "<=", ">", ">="]), key,
                           self.literal(key.kind, near, compared=True))
        agg = self.aggregate(q.tables)
        return compare(r.choice(["=", "<>", "<", "<=", ">", ">="]), agg, self.literal(agg.kind, compared=True))

    def select(self, allow_union=True):
        r = self.rng
        q = Select()
        scope = self.from_clause(q)
        if r.random() < 0.6:
            q.where = self.pred(scope)
        if r.random() < 0.25:
            q.group = [self.group_expr(scope) if self.on("group_exprs") and r.random() < 0.4 else self.column(scope)
                       for _ in range(r.randint(1, 2))]
            q.items = list(q.group) + [self.aggregate(scope) for _ in range(r.randint(1, 2))]
            if r.random() < 0.5:
                agg = self.aggregate(scope)
                lit = self.literal(agg.kind, compared=True)
                op = r.choice(["=", "<>", "<", ">", "<=", ">="])
                q.having = compare(op, agg, lit)
        else:
            q.items = [self.item(scope) for _ in range(r.randint(1, 4))]
            q.distinct = r.random() < 0.2
            if q.distinct and self.on("group_exprs") and r.random() < 0.3:
                q.items[0] = self.group_expr(scope)
        if allow_union and self.on("union") and not q.group and r.random() < 0.12:
            other = self.select(allow_union=False)
            tries = 0
            while tries < 20 and (other.group or [i.kind for i in other.items] != [i.kind for i in q.items]):
                other = self.select(allow_union=False)
                other.items = other.items[:len(q.items)]
                tries += 1
            if [i.kind for i in other.items] == [i.kind for i in q.items] and not other.group and (
                    self.on("union_mixed") or [ckind(i) for i in other.items] == [ckind(i) for i in q.items]):
                other.distinct = False
                q.union = (r.choice(["UNION", "UNION ALL"]), other)
        q.order = r.random() < 0.3
        return q


def ckind(e):
    """The column kind of a select-list item: a column's own; a computed item's is its own alone."""
    if isinstance(e, Op) and e.driver == "CAST({} AS DOUBLE)":
        return "double"
    if isinstance(e, Lit) and isinstance(e.value, float) and double_literal(repr(e.value)):
        return "double"
    if isinstance(e, Op) and e.driver == "ABS({})":
        # ABS keeps a whole or exact number's type, and makes a double of a double.
        a = e.args[0]
        if isinstance(a, Lit):
            return "double" if isinstance(a.value, float) and double_literal(repr(a.value)) else \
                "int" if isinstance(a.value, int) else "computed num %d" % id(e)
        inner = ckind(a)
        return "int" if inner == "bool" else inner
    if isinstance(e, Op) and e.driver in ("({} + {})", "({} - {})", "({} * {})", "COALESCE({}, {})") and \
            any(ckind(a) == "double" for a in e.args):
        return "double"  # x * 0.5: DOUBLE as an operand is
    return e.ckind if isinstance(e, Col) else "computed %s %d" % (e.kind, id(e))


def described_kind(e):
    """The kind a select item must be described as, where the generator knows it: a column's own,
    ABS keeping its argument's, date arithmetic keeping its column's; None otherwise."""
    if isinstance(e, Col):
        return e.ckind if e.ckind not in ("id", "text") else None
    if isinstance(e, Op) and e.driver == "ABS({})" and isinstance(e.args[0], Col):
        k = e.args[0].ckind
        return "int" if k == "bool" else k
    if isinstance(e, Op) and e.kind in ("date", "datetime", "time") and e.args and isinstance(e.args[-1], Col) \
            and e.args[-1].ckind == e.kind:
        return e.kind
    return None


def shrink_select(q):
    """Simpler versions of a query, most drastic first."""
    out = []
    if q.union is not None:
        c = q.copy(); c.union = None; out.append(c)
    if q.order:
        c = q.copy(); c.order = False; out.append(c)
    if q.having is not None:
        c = q.copy(); c.having = None; out.append(c)
    if q.where is not None:
        c = q.copy(); c.where = None; out.append(c)
    if q.distinct:
        c = q.copy(); c.distinct = False; out.append(c)
    if len(q.tables) > 1:
        # drop the last table when nothing else names it
        alias = q.tables[-1][1]
        c = q.copy(); c.tables = q.tables[:-1]; c.joins = q.joins[:-1]
        if not mentions(c, alias):
            out.append(c)
    if not q.group:
        for i in range(len(q.items)):
            if len(q.items) > 1:
                c = q.copy(); del c.items[i]
                if c.union is None:
                    out.append(c)
    # simpler sub-trees
    for name in ("where", "having"):
        node = getattr(q, name)
        if node is not None:
            for smaller in node_shrinks(node):
                c = q.copy(); setattr(c, name, smaller); out.append(c)
    for i, item in enumerate(q.items):
        if q.group and i < len(q.group):
            continue
        for smaller in node_shrinks(item):
            if smaller.kind == item.kind:
                c = q.copy(); c.items[i] = smaller; out.append(c)
    for i, (join, pred) in enumerate(q.joins):
        if join != "JOIN":
            c = q.copy(); c.joins[i] = ("JOIN", pred); out.append(c)
        for smaller in node_shrinks(pred):
            c = q.copy(); c.joins[i] = (join, smaller); out.append(c)
    if q.union is not None:
        for smaller in shrink_select(q.union[1]):
            if len(smaller.items) == len(q.items):
                c = q.copy(); c.union = (q.union[0], smaller); out.append(c)
    return out


def node_shrinks(node):
    """Stand-ins for node or for one node inside it."""
    out = list(node.shrinks())
    if isinstance(node, Op):
        for i, child in enumerate(node.args):
            for smaller in node_shrinks(child):
                if smaller.kind == child.kind:
                    out.append(Op(node.kind, node.driver, node.lite, node.args[:i] + [smaller] + node.args[i + 1:]))
    if isinstance(node, Sub):
        parts = node.parts
        if parts[5] is not None:
            out.append(Sub(node.kind, node.render, parts[:5] + [None]))
            for smaller in node_shrinks(parts[5]):
                out.append(Sub(node.kind, node.render, parts[:5] + [smaller]))
    return out


def mentions(q, alias):
    def walk(node):
        if node is None:
            return False
        if isinstance(node, Col):
            return node.alias == alias
        return any(walk(c) for c in node.children())
    nodes = list(q.items) + list(q.group) + [q.where, q.having] + [p for _, p in q.joins]
    return any(walk(n) for n in nodes)


def new_generator(seed, pools, switches):
    return Generator(random.Random(seed), pools, switches)
