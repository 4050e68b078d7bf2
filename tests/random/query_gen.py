"""Random SELECTs over the fake SugarCRM server's modules, each written twice:
in the driver's SQL and in SQLite's, for the SQLite database the server keeps
(see tests/e2e/differential_test.cpp for the views the SQLite side reads).

A query is a tree of nodes; every node renders itself in both dialects and
offers simpler stand-ins of itself, which the reducer tries when a query
fails. Parameters are bound on the driver's side and written as literals on
SQLite's.
"""
import random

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
    def __init__(self, kind, value, param=False):
        self.kind, self.value, self.param = kind, value, param

    def sqlite_text(self):
        v = self.value
        if self.kind == "num":
            return "(%s)" % (repr(v) if isinstance(v, float) else str(v))
        return quote(v)

    def both(self, ctx):
        lite = self.sqlite_text()
        if self.param:
            ctx.params.append(self.value)
            return "?", lite
        if self.kind == "date":
            return "{d %s}" % quote(self.value), lite
        if self.kind == "datetime":
            return "{ts %s}" % quote(self.value), lite
        if self.kind == "time":
            return "{t %s}" % quote(self.value), lite
        return lite, lite

    def shrinks(self):
        return [Lit(self.kind, self.value)] if self.param else []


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
    """A decimal column as an exact text on SQLite's side, for dcmp()."""

    def __init__(self, col):
        self.col, self.kind = col, col.kind

    def both(self, ctx):
        text = "%s.%s" % (self.col.alias, self.col.column)
        return text, text + "__exact"


def is_decimal(e):
    return isinstance(e, Col) and e.ckind == "decimal"


def compare(op, left, right):
    """left op right; SQLite compares decimals by their exact text through dcmp()."""
    if all(isinstance(x, Lit) and x.param for x in (left, right)):
        left = Lit(left.kind, left.value)  # "? > ?" has no type to go by
    decimal = [isinstance(x, Col) and x.ckind == "decimal" for x in (left, right)]
    if not any(decimal):
        return Op("bool", "{} %s {}" % op, "{} %s {}" % op, [left, right])
    args = [Exact(x) if d else x for x, d in zip((left, right), decimal)]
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
        for (module, alias), (join, pred) in zip(self.tables[1:], self.joins):
            p = pred.both(ctx)
            for side in (0, 1):
                frm[side] += " %s %s %s ON %s" % (join, module, alias, p[side])
        out = [out[i] + " " + frm[i] for i in (0, 1)]
        if self.where is not None:
            w = self.where.both(ctx)
            out = [out[i] + " WHERE " + w[i] for i in (0, 1)]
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
    def literal(self, kind, near=None):
        r = self.rng
        pool = self.pools.get(near) if near else None
        if kind == "num":
            if pool and r.random() < 0.6:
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
            return Lit("num", v, param=param)
        if kind in ("text", "id"):
            if pool and r.random() < 0.6:
                v = r.choice(pool)
            else:
                v = r.choice(["", "a", "A", "Banking", "banking", "Other", "M", "z", " ", "Acme", "NULL",
                              "Ünïcödé", "x y", "Z"])
            return Lit("text", v, param=self.on("params") and r.random() < 0.15)
        if pool and r.random() < 0.7:
            return Lit(kind, r.choice(pool))
        return Lit(kind, {"date": lambda: "%04d-%02d-%02d" % (r.choice([1000, 1899, 1970, 2000, 2020, 2099, 9999]),
                                                               r.randint(1, 12), r.randint(1, 28)),
                          "datetime": lambda: "%04d-%02d-%02d %02d:%02d:%02d" % (
                              r.choice([2000, 2015, 2020, 2023]), r.randint(1, 12), r.randint(1, 28),
                              r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)),
                          "time": lambda: "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59), r.randint(0, 59)),
                          }[kind]())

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
        if kind == "date" and self.on("datefn"):
            return self.expr(scope, kind, depth + 2)
        return self.expr(scope, kind, depth + 2)

    def num_expr(self, scope, depth):
        r = self.rng
        col = self.column(scope, "num")
        small = Col(col.alias, col.column, col.ckind) if col.ckind in ("int", "bool", "double") else None
        a = small or self.literal("num")
        forms = ["arith", "abs", "case", "coalesce", "datepart", "length", "cast"]
        form = r.choice(forms)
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
            # a literal's digits decide its type (0.5 DOUBLE, 3.14159265358979 NUMERIC)
            return Lit("num", self.rng.choice([0.5, -2.5, 1.5])) if len(repr(e.value)) <= 4 else e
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
            start, count = r.randint(1, 4), r.randint(1, 5)
            return Op("text", "SUBSTR({}, %d, %d)" % (start, count), "substr({}, %d, %d)" % (start, count), [t])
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
        return self.simple_pred(scope, depth)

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
            right = self.literal(kind, self.pool_key(scope, col)) if r.random() < 0.75 else self.expr(scope, kind, 2)
            if op != "=" and not self.on("neq_join") and isinstance(right, Col) and right.alias != col.alias:
                right = self.literal(kind, self.pool_key(scope, col))
            if not self.mixable(left, right):
                right = self.literal(kind, self.pool_key(scope, col))
            if r.random() < 0.2:
                left, right = right, left
            return compare(op, left, right)
        if form < 0.62:
            return self.null_pred(left)
        if form < 0.75:
            lo, hi = self.literal(kind, self.pool_key(scope, col)), self.literal(kind, self.pool_key(scope, col))
            neg = "NOT " if r.random() < 0.3 else ""
            if is_decimal(left):
                return Op("bool", "{0} %sBETWEEN {1} AND {2}" % neg,
                          "%s(dcmp({3}, {1}) >= 0 AND dcmp({3}, {2}) <= 0)" % neg, [left, lo, hi, Exact(left)])
            return Op("bool", "{} %sBETWEEN {} AND {}" % neg, "{} %sBETWEEN {} AND {}" % neg, [left, lo, hi])
        if form < 0.88:
            items = [self.literal(kind, self.pool_key(scope, col)) for _ in range(r.randint(1, 4))]
            neg = "NOT " if r.random() < 0.3 else ""
            holes = ", ".join("{}" for _ in items)
            if is_decimal(left):
                n = len(items)
                driver = "{0} %sIN (%s)" % (neg, ", ".join("{%d}" % (i + 1) for i in range(n)))
                lite = "%s(%s)" % (neg, " OR ".join("dcmp({%d}, {%d}) = 0" % (n + 1, i + 1) for i in range(n)))
                return Op("bool", driver, lite, [left] + items + [Exact(left)])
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
            module = dict((a, m) for m, a in q.tables)[key.alias]
            if r.random() < 0.2:
                return self.null_pred(key)
            return compare(r.choice(["=", "<>", "<", "<=", ">", ">="]), key,
                           self.literal(key.kind, (module, key.column)))
        agg = self.aggregate(q.tables)
        return compare(r.choice(["=", "<>", "<", "<=", ">", ">="]), agg, self.literal(agg.kind))

    def select(self, allow_union=True):
        r = self.rng
        q = Select()
        scope = self.from_clause(q)
        if r.random() < 0.6:
            q.where = self.pred(scope)
        if r.random() < 0.25:
            q.group = [self.column(scope) for _ in range(r.randint(1, 2))]
            q.items = list(q.group) + [self.aggregate(scope) for _ in range(r.randint(1, 2))]
            if r.random() < 0.5:
                agg = self.aggregate(scope)
                lit = self.literal(agg.kind) if agg.kind in ("num", "text") else self.literal(agg.kind)
                op = r.choice(["=", "<>", "<", ">", "<=", ">="])
                q.having = Op("bool", "{} %s {}" % op, "{} %s {}" % op, [agg, lit])
        else:
            q.items = [self.item(scope) for _ in range(r.randint(1, 4))]
            q.distinct = r.random() < 0.2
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


def double_literal(text):
    """The driver's rule: a number with an exponent, or of at most six digits on each side
    of its point, is a DOUBLE (0.1, -2.5, 1e-10); 3.14159265358979 is a NUMERIC."""
    if "e" in text or "E" in text:
        return True
    whole, _, fraction = text.lstrip("-").partition(".")
    return len(whole) <= 6 and len(fraction) <= 6


def ckind(e):
    """The column kind of a select-list item: a column's own; a computed item's is its own alone."""
    if isinstance(e, Op) and e.driver == "CAST({} AS DOUBLE)":
        return "double"
    if isinstance(e, Lit) and isinstance(e.value, float) and double_literal(repr(e.value)):
        return "double"
    if isinstance(e, Op) and e.driver == "ABS({})" and ckind(e.args[0]) != "decimal":
        return "double"  # ABS is a DOUBLE unless of an exact decimal (ABS(0) too)
    if isinstance(e, Op) and e.driver in ("({} + {})", "({} - {})", "({} * {})", "COALESCE({}, {})") and \
            any(ckind(a) == "double" for a in e.args):
        return "double"  # x * 0.5: DOUBLE as an operand is
    return e.ckind if isinstance(e, Col) else "computed %s %d" % (e.kind, id(e))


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
