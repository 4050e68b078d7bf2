"""Sugar's filter language compiled into SQLite conditions.

Text comparisons follow MySQL's default collation: case-insensitive (Unicode
case folding) with trailing blanks ignored, unless the server runs
case-sensitive.
"""

import decimal
import json
import re

import sugar_schema as S
import sugar_values as V


class FilterError(Exception):
    """A filter the API refuses (HTTP 422 invalid_parameter)."""


def _fold(text):
    return text.casefold().rstrip(" ")


def _collate_ci(a, b):
    a, b = _fold(a), _fold(b)
    return (a > b) - (a < b)


def _text_op(value, op, needle, cs):
    """starts / ends / contains on a text, case folded unless cs."""
    if value is None or needle is None:
        return None
    if not cs:
        value, needle = value.casefold(), needle.casefold()
    if op == "starts":
        return int(value.startswith(needle))
    if op == "ends":
        return int(value.rstrip(" ").endswith(needle.rstrip(" ")))
    return int(needle in value)


def _json_match(stored, key, op, needle, cs):
    """Whether an email or tag array has an item whose key matches."""
    if stored is None:
        return 0
    try:
        items = json.loads(stored)
    except ValueError:
        return 0
    for item in items if isinstance(items, list) else []:
        text = item.get(key) if isinstance(item, dict) else None
        if not isinstance(text, str):
            continue
        if op == "equals":
            hit = text == needle if cs else _fold(text) == _fold(needle)
        else:
            hit = _text_op(text, op, needle, cs)
        if hit:
            return 1
    return 0


def _json_count(stored):
    if stored is None:
        return 0
    try:
        items = json.loads(stored)
    except ValueError:
        return 0
    return len(items) if isinstance(items, list) else 0


def _menum_has(stored, option, cs):
    if stored is None or option is None:
        return 0
    opts = V.decode_multienum(stored)
    if cs:
        return int(option in opts)
    return int(_fold(option) in (_fold(o) for o in opts))


def php_text(value):
    """The text PHP makes of a decoded JSON value when it writes it into SQL."""
    if isinstance(value, bool):
        return "1" if value else ""
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        if value == int(value) and abs(value) < 1e15:
            return str(int(value))
        text = repr(value)
        if "e" in text:
            mantissa, _, exponent = text.partition("e")
            if "." not in mantissa:
                mantissa += ".0"
            sign = "-" if exponent.startswith("-") else "+"
            text = "%sE%s%s" % (mantissa, sign, exponent.lstrip("+-"))
        return text
    return "" if value is None else str(value)


def rounding_decimals(text):
    """Digits after the last point of a value's text (0 without one, as on PHP 8)."""
    _, point, after = text.rpartition(".")
    return len(after) if point else 0


def php_float_literal(text, digits):
    """The literal SugarCRM writes for a rounded comparison's value: the value
    read as a PHP float (a double) and printed with sprintf("%.<digits>F"),
    i.e. the double's exact value rounded to that many decimals. A decimal
    value that a double does not hold exactly (99999999999.99) so becomes a
    neighbour of itself (99999999999.990005493164...)."""
    with decimal.localcontext(decimal.Context(prec=400)):
        return decimal.Decimal(float(text)).quantize(decimal.Decimal(1).scaleb(-digits),
                                                    rounding=decimal.ROUND_HALF_EVEN)


def _round_cmp(stored, kind, digits, op, *bounds):
    """ROUND(stored, digits) <op> bound(s): 1, 0 or NULL, as MySQL compares them
    (a decimal column exactly with the literal, a float column as a double)."""
    if stored is None or stored == "":
        return None
    try:
        if kind == S.DEC:
            with decimal.localcontext(decimal.Context(prec=200)):
                x = decimal.Decimal(str(stored)).quantize(decimal.Decimal(1).scaleb(-digits),
                                                         rounding=decimal.ROUND_HALF_UP)
            b = [php_float_literal(t, digits) for t in bounds]
        else:
            x = round(float(stored), digits)
            b = [float(t) for t in bounds]
    except (decimal.InvalidOperation, ValueError, OverflowError):
        return None
    if op == "between":
        return int(b[0] <= x <= b[1])
    return int({"=": x == b[0], "<>": x != b[0], "<": x < b[0], "<=": x <= b[0], ">": x > b[0],
                ">=": x >= b[0]}[op])


def install(db):
    db.create_function("sugar_round_cmp", -1, _round_cmp, deterministic=True)
    db.create_collation("SUGAR_CI", _collate_ci)
    db.create_function("sugar_text_op", 4, _text_op, deterministic=True)
    db.create_function("sugar_json_match", 5, _json_match, deterministic=True)
    db.create_function("sugar_json_count", 1, _json_count, deterministic=True)
    db.create_function("sugar_menum_has", 3, _menum_has, deterministic=True)


COMPARISONS = {"$equals": "=", "$not_equals": "<>", "$lt": "<", "$lte": "<=", "$gt": ">",
               "$gte": ">="}

# Field types SugarCRM compares in a filter as ROUND(field, d) <op> value, d
# being the number of digits after the point in the value's text.  The
# comparison is added to the query's WHERE on its own (beside the whole
# filter, so outside any $or or $and it was written in), the value written
# into the SQL as a literal printed from the value read as a PHP float
# (SugarFieldFloat::fixForFilter: sprintf("%.{d}F", $value)): past a
# double's digits the literal is not the value sent.
ROUNDED_TYPES = ("float", "decimal", "currency")
ROUNDED_OPS = dict(COMPARISONS, **{"$between": "between"})

_NUMBER_RE = re.compile(r"^\s*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?\s*$")


def dropped(f):
    """Whether SugarCRM ignores a condition on f: a field that is no database
    column and that it cannot reach through a join or a concatenation."""
    return f.attrs.get("source") == "non-db" and f.storage is None and f.computed not in ("full_name", "email1")


class Compiler:
    """Builds a WHERE condition and its parameters from a filter definition."""

    def __init__(self, module, case_sensitive=False, user_id=None):
        self.module = module
        self.fields = S.field_map(module)
        self.cs = case_sensitive
        self.user_id = user_id
        self.params = []
        self.raw = []         # rounded comparisons, ANDed with the whole filter

    # The SQL expression for a field and how its values compare.
    def column(self, name):
        f = self.fields.get(name)
        if f is None or f.type == "link":
            raise FilterError("Unknown field: %s" % name)
        if f.computed == "full_name":
            return f, "TRIM(COALESCE(\"first_name\", '') || ' ' || COALESCE(\"last_name\", ''))", S.TEXT
        if f.computed == "email1":
            return f, '"email"', "email1"
        if f.computed in ("false", "null"):
            return f, "NULL", S.TEXT
        if f.storage is None:
            raise FilterError("Unknown field: %s" % name)
        return f, '"%s"' % name, f.storage

    def value(self, f, kind, value):
        """A filter value -> the parameter compared with the stored column."""
        if kind == S.BOOL:
            return V.to_bool(value)
        if kind in (S.INT, S.REAL, S.DEC):
            return V.to_number(value)
        try:
            if kind == S.DT:
                return V.parse_datetime(value)
            if kind == S.DATE:
                return V.parse_date(value)
            if kind == S.TIME:
                return V.parse_time(value)
        except V.ValueError422 as e:
            raise FilterError(str(e))
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, (dict, list)):
            raise FilterError("Invalid value for field %s" % f.name)
        return None if value is None else str(value)

    def p(self, value):
        self.params.append(value)
        return "?"

    def compare(self, expr, kind, sql_op, param):
        if kind in (S.INT, S.REAL, S.DEC):
            lhs = "CAST(%s AS REAL)" % expr if kind == S.DEC else expr
            return "%s %s %s" % (lhs, sql_op, self.p(param))
        collate = "" if (self.cs or kind in (S.DT, S.DATE, S.TIME, S.BOOL)) else " COLLATE SUGAR_CI"
        return "%s %s %s%s" % (expr, sql_op, self.p(param), collate)

    def rounded(self, f, expr, kind, op, arg):
        """A float, decimal or currency comparison: ROUND(field, d) <op> value."""
        if op == "$between":
            if not isinstance(arg, list) or len(arg) != 2:
                raise FilterError("$between requires an array with two values.")
            texts = [php_text(v) for v in arg]
            digits = rounding_decimals(texts[1])
        else:
            texts = [php_text(arg)]
            digits = rounding_decimals(texts[0])
        for t in texts:
            if not _NUMBER_RE.match(t):
                raise FilterError("Invalid value for field %s: %s" % (f.name, t))
        # The texts are checked numbers: written into the condition, so that
        # its place after the filter's other conditions needs no parameters.
        args = ", ".join("'%s'" % t.strip() for t in texts)
        self.raw.append("sugar_round_cmp(%s, '%s', %d, '%s', %s) = 1" % (
            expr, S.DEC if kind == S.DEC else S.REAL, digits, ROUNDED_OPS[op], args))

    def field_op(self, name, op, arg):
        """The condition of one operator on a field; None when it adds none."""
        f, expr, kind = self.column(name)
        cs = 1 if self.cs else 0
        if dropped(f):
            return None
        if f.type in ROUNDED_TYPES and op in ROUNDED_OPS and arg is not None:
            self.rounded(f, expr, kind, op, arg)
            return None
        if op == "$is_null":
            if kind in (S.JSON, "email1"):
                return "sugar_json_count(%s) = 0" % expr
            return "%s IS NULL" % expr
        if op == "$not_null":
            if kind in (S.JSON, "email1"):
                return "sugar_json_count(%s) > 0" % expr
            return "%s IS NOT NULL" % expr
        if op == "$empty":
            if kind in (S.JSON, "email1"):
                return "sugar_json_count(%s) = 0" % expr
            return "(%s IS NULL OR %s = '')" % (expr, expr)
        if op == "$not_empty":
            if kind in (S.JSON, "email1"):
                return "sugar_json_count(%s) > 0" % expr
            return "(%s IS NOT NULL AND %s <> '')" % (expr, expr)
        if kind in (S.JSON, "email1"):
            key = "name" if f.type == "tag" else "email_address"
            if op in ("$equals", "$starts", "$ends", "$contains"):
                return "sugar_json_match(%s, '%s', '%s', %s, %d) = 1" % (
                    expr, key, op[1:], self.p(self.text_arg(arg)), cs)
            if op in ("$in", "$not_in"):
                items = self.list_arg(op, arg)
                if not items:
                    return "0" if op == "$in" else "1"
                parts = ["sugar_json_match(%s, '%s', 'equals', %s, %d) = 1" % (
                    expr, key, self.p(self.text_arg(v)), cs) for v in items]
                joined = " OR ".join(parts)
                return "(%s)" % joined if op == "$in" else "NOT (%s)" % joined
            if op == "$not_equals":
                return "sugar_json_match(%s, '%s', 'equals', %s, %d) = 0" % (
                    expr, key, self.p(self.text_arg(arg)), cs)
            raise FilterError("Did not recognize the operand: %s" % op)
        if kind == S.MENUM:
            if op in ("$equals", "$contains", "$not_equals"):
                test = "sugar_menum_has(%s, %s, %d)" % (expr, self.p(self.text_arg(arg)), cs)
                return "%s = %d" % (test, 0 if op == "$not_equals" else 1)
            if op in ("$in", "$not_in"):
                items = self.list_arg(op, arg)
                if not items:
                    return "0" if op == "$in" else "1"
                parts = ["sugar_menum_has(%s, %s, %d) = 1" % (expr, self.p(self.text_arg(v)), cs)
                         for v in items]
                joined = " OR ".join(parts)
                return "(%s)" % joined if op == "$in" else "(%s IS NOT NULL AND NOT (%s))" % (expr, joined)
            raise FilterError("Did not recognize the operand: %s" % op)
        if op in COMPARISONS:
            if arg is None:
                return "0"          # MySQL: a comparison with NULL is never true
            return self.compare(expr, kind, COMPARISONS[op], self.value(f, kind, arg))
        if op in ("$starts", "$ends", "$contains", "$not_contains"):
            test = "sugar_text_op(%s, '%s', %s, %d)" % (
                expr, "contains" if op == "$not_contains" else op[1:], self.p(self.text_arg(arg)), cs)
            return "%s = %d" % (test, 0 if op == "$not_contains" else 1)
        if op in ("$in", "$not_in"):
            items = self.list_arg(op, arg)
            if not items:
                return "0" if op == "$in" else "%s IS NOT NULL" % expr
            parts = [self.compare(expr, kind, "=", self.value(f, kind, v)) for v in items if v is not None]
            if not parts:
                return "0" if op == "$in" else "%s IS NOT NULL" % expr
            joined = " OR ".join(parts)
            return "(%s)" % joined if op == "$in" else "(%s IS NOT NULL AND NOT (%s))" % (expr, joined)
        if op in ("$between", "$dateBetween"):
            if not isinstance(arg, list) or len(arg) != 2:
                raise FilterError("%s requires an array with two values." % op)
            return "(%s AND %s)" % (self.compare(expr, kind, ">=", self.value(f, kind, arg[0])),
                                    self.compare(expr, kind, "<=", self.value(f, kind, arg[1])))
        raise FilterError("Did not recognize the operand: %s" % op)

    @staticmethod
    def text_arg(arg):
        if isinstance(arg, bool):
            return "1" if arg else "0"
        if isinstance(arg, (dict, list)) or arg is None:
            raise FilterError("Invalid filter value")
        return str(arg)

    @staticmethod
    def list_arg(op, arg):
        if not isinstance(arg, list):
            raise FilterError("%s requires an array" % op)
        return arg

    def clause(self, obj):
        """One filter object: its members are ANDed. None when no member adds
        a condition (a group without conditions is left out, as SugarCRM does)."""
        if not isinstance(obj, dict):
            raise FilterError("Invalid filter definition")
        parts = []
        for key, cond in obj.items():
            if key in ("$or", "$and"):
                if not isinstance(cond, list):
                    raise FilterError("%s requires an array" % key)
                inner = [c for c in (self.clause(o) for o in cond) if c is not None]
                if not inner:
                    continue
                parts.append("(%s)" % (" OR " if key == "$or" else " AND ").join(inner))
            elif key in ("$owner", "$creator"):
                col = "assigned_user_id" if key == "$owner" else "created_by"
                parts.append('"%s" = %s' % (col, self.p(self.user_id)))
            elif key in ("$favorite", "$following"):
                parts.append("0")
            elif key.startswith("$"):
                raise FilterError("Did not recognize the operand: %s" % key)
            elif isinstance(cond, dict):
                if not cond:
                    raise FilterError("Invalid filter definition for field %s" % key)
                parts.extend(c for c in (self.field_op(key, op, arg) for op, arg in cond.items())
                             if c is not None)
            else:
                c = self.field_op(key, "$equals", cond)
                if c is not None:
                    parts.append(c)
        return "(%s)" % " AND ".join(parts) if parts else None

    def compile(self, filter_def):
        """A filter definition (an array of objects, or one object) -> SQL condition."""
        if filter_def is None:
            return "1"
        if isinstance(filter_def, dict):
            filter_def = [filter_def]
        if not isinstance(filter_def, list):
            raise FilterError("Invalid filter definition")
        parts = [c for c in (self.clause(o) for o in filter_def) if c is not None]
        parts.extend(self.raw)
        return " AND ".join(parts) if parts else "1"

    def order_by(self, cond):
        """"name:asc,date_modified:desc" -> ORDER BY terms (id added as the last key)."""
        terms = []
        seen_id = False
        if cond is None or cond == "":
            cond = "date_modified:desc"
        items = cond if isinstance(cond, list) else str(cond).split(",")
        for item in items:
            item = str(item).strip()
            if not item:
                continue
            name, _, direction = item.partition(":")
            direction = direction.strip().lower() or "asc"
            if direction not in ("asc", "desc"):
                raise FilterError("Invalid order by direction: %s" % direction)
            f, expr, kind = self.column(name.strip())
            collate = " COLLATE SUGAR_CI" if kind == S.TEXT and not self.cs else ""
            if kind == S.DEC:
                expr = "CAST(%s AS REAL)" % expr
            terms.append("%s%s %s" % (expr, collate, direction.upper()))
            if name.strip() == "id":
                seen_id = True
        if not seen_id:
            last = terms[-1].rsplit(" ", 1)[1] if terms else "DESC"
            terms.append('"id" %s' % last)
        return ", ".join(terms)
