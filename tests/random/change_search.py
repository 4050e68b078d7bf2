#!/usr/bin/env python3
"""Random search for wrong changes: INSERT, UPDATE (by key and by condition) and
DELETE through the driver against the fake SugarCRM server.

A SQLite mirror holds the server's live rows of each module searched, every
stored column, as the server stores them. Each random statement runs through
the driver; when the driver takes it, the same change is made to the mirror.
After each statement:

  rows      the server's stored rows (read from its own database) equal the
            mirror's, every column but those the server keeps itself
            (date_modified and the like), so nothing else changed;
  count     SQLRowCount equals the number of rows the mirror changed;
  refused   a statement the driver refuses changed nothing, unless it stopped
            part-way and its diagnostics count and name the rows it changed
            before (exactly those the server changed), and a statement whose
            every value fits its column is not refused;
  taken     a parameter ODBC's conversions refuse for its column (a number
            with non-zero digits past a decimal's scale, a fraction for an
            integer, a flag other than 0 and 1) is refused: its statement (its
            parameter set in an array) is not made;
  state     such a statement is refused with the SQLSTATE ODBC names (22001
            for lost fraction digits, 22003 for a number out of range);
  partial   a change of several rows whose later row the server refuses (a
            fault planted on that record) keeps the rows changed before it,
            sends none after it, and answers SQL_ERROR with a second record
            saying which rows stay changed; in a parameter array that set is
            SQL_PARAM_ERROR and the call SQL_SUCCESS_WITH_INFO.

Values are of every column kind, NULL among them, texts of every length up to
the column's (and, as statements that may be refused, past it) and with U+0000
inside, numbers at and past each column's range and scale (fractions for
integers and flags, decimals of 16 to 20 digits with digits beyond their
scale, subnormal and extreme doubles), exact arithmetic in SET (literals
beside columns and beside long decimals), written as literals or as
parameters of every C type, in single statements and in parameter arrays;
INSERTs give NULL or '' for a field the server fills itself. Literals and
expressions are stored rounded (half away from zero) to the column's scale;
parameters carry every digit or are refused. A failing change is reduced
(fewer columns, fewer parameter sets, literals for parameters) and printed
with its seed and number.

usage: change_search.py --driver build/lib/libtvcrm.so [--seed N] [--count N] [--time SECONDS]
                        [--without NAME ...]
"""
import argparse
import decimal
import math
import os
import random
import re
import sqlite3
import struct
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE, "tools", "fakesugar"))
import odbc_client as oc  # noqa: E402
import random_search as rs  # noqa: E402
import sugar_schema as S  # noqa: E402
import sugar_values as V  # noqa: E402
from fakesugar_client import FakeSugar  # noqa: E402

# The modules searched and their columns changed: every storage kind the
# server has (texts short and long, a text kept in a varchar column, phone
# numbers and URLs, enumerations, integers of four widths, a double, decimals
# of scale 0, 6, 8 and 12, a flag, dates, times, timestamps).
MODULES = {
    "Accounts": ["name", "industry", "annual_revenue", "ticker_symbol", "description", "billing_address_street",
                 "phone_office", "website", "founded_c", "credit_limit_c", "score_c", "headcount_c", "market_cap_c",
                 "last_audit_c", "opening_time_c", "verified_c"],
    "tvx_Specimens": ["name", "catalog_code", "origin_country", "collector_phone", "info_url", "grade", "shelf",
                      "serial_number", "mass_ulong", "rebate", "value_estimate", "ratio", "lot_number",
                      "measured_at", "found_on", "found_at", "kind"],
}
# Fields the server fills itself when a new record gives them no value (NULL
# or ''): a record's assigned user becomes the user who creates it, the one
# the search logs in as.
SERVER_FILLED = {"assigned_user_id"}
LOGIN, CREATOR = "admin", "1"
OTHER_USERS = ["seed_jim_id", "seed_sally_id"]
# Columns the server keeps itself on every change.
VOLATILE = {"date_modified", "modified_user_id", "modified_by_name"}
# Integer ranges of the narrow integer types (as the driver describes them).
INT_RANGES = {"tinyint": (-128, 127), "short": (-32768, 32767), "smallint": (-32768, 32767),
              "int": (-2 ** 31, 2 ** 31 - 1), "integer": (-2 ** 31, 2 ** 31 - 1), "long": (-2 ** 63, 2 ** 63 - 1),
              "ulong": (0, 2 ** 63 - 1)}
# The size the driver describes a plain text field with (the field's own len
# is not relied on unless it is longer).
DESCRIBED_TEXT = 256
# The C types a column's values may be bound as in an array, where every set
# binds it alike.
ARRAY_CTYPES = {S.TEXT: ["char", "wchar"], S.INT: ["sbigint", "char", "double", "numeric"],
                S.BOOL: ["slong", "char", "double"], S.REAL: ["double", "char"],
                S.DEC: ["char", "numeric", "wchar", "double"], S.DATE: ["date", "char"], S.TIME: ["time", "char"],
                S.DT: ["timestamp", "char"]}
# Kinds of values and statements, each on unless turned off with --without.
SWITCHES = {
    "nul": "texts with U+0000 inside, bound as parameters",
    "fractions": "numbers with a fraction for integer and flag columns, and flags other than 0 and 1",
    "doubles": "subnormal, largest and smallest doubles",
    "scales": "decimals of 16 to 20 digits at each column's scale, past it, and with zeros past it",
    "arithmetic": "SET expressions: exact literals beside columns and beside decimals of 16 to 20 digits",
    "filled": "INSERTs giving NULL or '' for a field the server fills itself (assigned_user_id)",
    "partial": "changes of several rows whose later row the server refuses",
}
SQL_PARAM_ERROR = 5
DONE = (0, 6)  # SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO
RC_NAMES = {0: "SQL_SUCCESS", 1: "SQL_SUCCESS_WITH_INFO", -1: "SQL_ERROR", 100: "SQL_NO_DATA"}
# Exact decimal arithmetic: every digit of the widest value kept.
EXACT = decimal.Context(prec=400, Emax=999999, Emin=-999999)


class Failure(Exception):
    def __init__(self, check, detail):
        self.check, self.detail = check, detail
        super().__init__("%s: %s" % (check, detail))


# --- numbers -----------------------------------------------------------------
def dnorm(text):
    """A decimal's canonical text: its value, no trailing zeros."""
    d = decimal.Decimal(str(text)).normalize(EXACT)
    out = format(d, "f")
    return "0" if d == 0 else out


def round_away(d, places):
    """d rounded to places decimals, half away from zero."""
    return d.quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_HALF_UP, context=EXACT)


def beyond_scale(d, places):
    """Whether d has non-zero digits past places decimals."""
    return d != d.quantize(decimal.Decimal(1).scaleb(-places), rounding=decimal.ROUND_DOWN, context=EXACT)


def whole_digits(d):
    n = int(abs(d))
    return len(str(n)) if n else 0


def scale_of(field):
    """The decimals a decimal field keeps, from its definition (as the server keeps them)."""
    return int(field.attrs.get("precision", 6))


def room_of(field):
    """The digits a decimal field keeps before its point."""
    return int(field.attrs.get("len", 26)) - scale_of(field)


def int_range(field):
    return INT_RANGES.get(field.type, (-2 ** 31, 2 ** 31 - 1))


def arith(a, op, b):
    a, b = decimal.Decimal(str(a)), decimal.Decimal(str(b))
    if op == "+":
        return EXACT.add(a, b)
    if op == "-":
        return EXACT.subtract(a, b)
    return EXACT.multiply(a, b)


def as_parameter(field, d):
    """What a parameter of exact value d makes of field's column, as ODBC's conversions from C to
    SQL types say: (stored, fits, refuse), refuse being the SQLSTATEs it must be refused with (None
    when it is taken)."""
    kind = field.storage
    if kind == S.INT:
        lo, hi = int_range(field)
        whole = int(d)
        if d != whole:
            # Digits of the fraction lost (22001); one past the range (-0.5 for an unsigned
            # column) may be taken for a number out of range (22003).
            return None, False, frozenset({"22001"} | (set() if lo <= d <= hi else {"22003"}))
        return whole, lo <= whole <= hi, None
    if kind == S.BOOL:
        if d in (0, 1):
            return int(d), True, None
        return None, False, frozenset({"22001" if 0 < d < 2 else "22003"})
    if kind == S.DEC:
        if whole_digits(d) > room_of(field):
            return dnorm(d), False, None
        if beyond_scale(d, scale_of(field)):
            return None, False, frozenset({"22001"})
        return dnorm(d), True, None
    return float(d), True, None


def as_literal(field, d):
    """What an exact literal (or expression) of value d makes of field's column: rounded once, half
    away from zero, to the column's scale (an integer's is 0); a flag is true unless d is 0."""
    kind = field.storage
    if kind == S.INT:
        lo, hi = int_range(field)
        whole = int(round_away(d, 0))
        return whole, lo <= whole <= hi, None
    if kind == S.BOOL:
        return int(d != 0), True, None
    if kind == S.DEC:
        r = round_away(d, scale_of(field))
        return dnorm(r), whole_digits(r) <= room_of(field), None
    return float(d), True, None


def fits_column(field, value):
    """Whether a value computed for field's column (in the mirror's form) fits it."""
    if value is None:
        return True
    if field.storage == S.INT:
        lo, hi = int_range(field)
        return lo <= int(value) <= hi
    if field.storage == S.DEC:
        return whole_digits(decimal.Decimal(str(value))) <= room_of(field)
    return True


def float32(x):
    try:
        return struct.unpack("f", struct.pack("f", x))[0]
    except OverflowError:
        return None


def bound_value(d, ctype):
    """The exact value a parameter of value d bound as ctype holds."""
    if ctype == "double":
        return decimal.Decimal(float(d))
    if ctype == "float":
        return decimal.Decimal(float32(float(d)))
    return d


def ctypes_for(field, d):
    """The C types a parameter of exact value d may be bound as: texts always, integers when d is
    whole, NUMERIC within 38 digits, a double or float when the value it holds and its shortest
    text mean the same to the column (0.1 as a double is not 0.1 to a decimal of scale 6)."""
    out = ["char", "wchar"]
    if oc.numeric_digits(format(d, "f"))[0] <= 38:
        out.append("numeric")
    if d == int(d):
        if -2 ** 63 <= d < 2 ** 63:
            out.append("sbigint")
        if -2 ** 31 <= d < 2 ** 31:
            out.append("slong")
    f = float(d)
    if math.isfinite(f) and as_parameter(field, decimal.Decimal(f)) == as_parameter(field, decimal.Decimal(repr(f))):
        out.append("double")
        g = float32(f)
        if g is not None and decimal.Decimal(g) == d:
            out.append("float")
    return out


def bind(d, ctype):
    """A Bound of exact value d as ctype."""
    if ctype in ("slong", "sbigint"):
        return oc.Bound(int(d), ctype)
    if ctype in ("double", "float"):
        return oc.Bound(float(d), ctype)
    return oc.Bound(d, ctype)


def dexpr(kind, places, a, op, b):
    """The mirror's SET expression: a op b computed exactly, stored as a column of kind keeps it."""
    if a is None or b is None or a == "":
        return None
    d = arith(a, op, b)
    if kind == "dec":
        return dnorm(round_away(d, places))
    if kind == "int":
        whole = int(round_away(d, 0))
        # SQLite holds 64 bits: a result past them is handed over as its text (it fits no column).
        return whole if -2 ** 63 <= whole < 2 ** 63 else str(whole)
    return int(d != 0)


def canonical(field, stored):
    """A stored value in the mirror's form."""
    if stored is None:
        return None
    kind = field.storage
    if kind in (S.INT, S.BOOL):
        return int(stored)
    if kind == S.REAL:
        return float(stored)
    if kind == S.DEC:
        return None if stored == "" else dnorm(stored)
    return stored


def stored_columns(module):
    return [f for f in S.stored_fields(module)]


def stored_new(field, value):
    """What a new record stores for a value: NULL for a field with a default is the default,
    which the server gives a new record (as SugarCRM does)."""
    if value.stored is None and "default" in field.attrs:
        return canonical(field, V.to_storage(field, field.attrs["default"]))
    return value.stored


# The diagnostic after the failure that stopped a change of several rows part-way: how many
# rows it changed before, and their keys (the first ten).
STOPPED = re.compile(r"^(\d+) rows? (?:was|were) \w+ before .* and stays? \w+(?:: (.*?))?; no later row was \w+$")


def stopped_part_way(records):
    """(rows changed, keys named, whether every row is named) of a change that stopped part-way, or None."""
    for state, message in records:
        m = STOPPED.match(message) if state == "01000" else None
        if m:
            named = m.group(2) or ""
            more = re.search(r" and (\d+) more$", named)
            keys = [k for k in named[:more.start() if more else len(named)].split(", ") if k]
            return int(m.group(1)), keys, more is None and len(keys) == int(m.group(1))
    return None


class Mirror:
    """The server's live rows of the modules searched, in a SQLite database of their own."""

    def __init__(self, server_db):
        self.server_db = server_db
        self.db = sqlite3.connect(":memory:")
        self.db.create_function("dcmp", 2, rs.exact_compare, deterministic=True)
        self.db.create_function("dexpr", 5, dexpr, deterministic=True)
        for module in MODULES:
            cols = stored_columns(module)
            self.db.execute('CREATE TABLE "%s" (%s)' % (module, ", ".join('"%s"' % f.name for f in cols)))
            rows = self.server_rows(module)
            self.db.executemany('INSERT INTO "%s" VALUES (%s)' % (module, ", ".join("?" * len(cols))),
                                [r for r in rows.values()])

    def server_rows(self, module):
        """The server's live rows: id -> the tuple of every stored column, canonical."""
        cols = stored_columns(module)
        db = sqlite3.connect("file:%s?mode=ro" % self.server_db, uri=True)
        try:
            out = {}
            for row in db.execute('SELECT %s FROM "%s" WHERE deleted = 0'
                                  % (", ".join('"%s"' % f.name for f in cols), S.table_name(module))):
                out[row[0]] = tuple(canonical(f, v) for f, v in zip(cols, row))
            return out
        finally:
            db.close()

    def user_id(self, user_name):
        db = sqlite3.connect("file:%s?mode=ro" % self.server_db, uri=True)
        try:
            row = db.execute("SELECT id FROM users WHERE user_name = ?", (user_name,)).fetchone()
            return row and row[0]
        finally:
            db.close()

    def rows(self, module):
        cols = stored_columns(module)
        return {r[0]: tuple(r) for r in self.db.execute(
            'SELECT %s FROM "%s"' % (", ".join('"%s"' % f.name for f in cols), module))}

    def matching(self, module, cond):
        """The ids of the rows a mirror condition picks."""
        return sorted(r[0] for r in self.db.execute('SELECT id FROM "%s" WHERE %s' % (module, cond)))

    def change(self, sql, params=()):
        cur = self.db.execute(sql, [storable(p) for p in params])
        return cur.rowcount

    def add(self, module, row):
        cols = stored_columns(module)
        self.db.execute('INSERT INTO "%s" VALUES (%s)' % (module, ", ".join("?" * len(cols))),
                        [storable(v) for v in row])


def storable(value):
    """A value as the mirror holds it: an integer past 64 bits (a number past its column, which no
    server can hold) as its text."""
    if isinstance(value, int) and not -2 ** 63 <= value < 2 ** 63:
        return str(value)
    return value


def differences(module, server, mirror):
    """Where the server's rows and the mirror's differ, ignoring the columns the server keeps."""
    cols = stored_columns(module)
    keep = [i for i, f in enumerate(cols) if f.name not in VOLATILE]
    out = []
    for rid in sorted(set(server) | set(mirror)):
        a, b = server.get(rid), mirror.get(rid)
        if a is None or b is None:
            out.append("record %s %s" % (rid, "only at the server" if b is None else "missing at the server"))
            continue
        for i in keep:
            x, y = a[i], b[i]
            same = x == y or (isinstance(x, float) and isinstance(y, float) and x == y) or (
                cols[i].storage == S.DEC and x is not None and y is not None and dnorm(x) == dnorm(y))
            if not same:
                out.append("record %s %s: server %r, expected %r" % (rid, cols[i].name, x, y))
    return out


class Value:
    """A value written into a column: its SQL literal (None: written only as a parameter), the
    Bound it is as a parameter (None: written only as a literal), the value the server must store
    (canonical), whether it fits the column (a statement whose every value fits must not be
    refused), the SQLSTATEs it must be refused with (None: it may be taken), and for a value
    computed from the row it changes, the mirror's expression of it."""

    def __init__(self, literal, bound, stored, fits=True, refuse=None, mirror=None, field=None):
        self.literal, self.bound, self.stored, self.fits = literal, bound, stored, fits
        self.refuse, self.mirror, self.field = refuse, mirror, field

    def is_param(self, params):
        """Whether the value is written as a parameter in a statement of parameters (params) or of
        literals."""
        return self.bound is not None and (params or self.literal is None)

    def text(self, params):
        return "?" if self.is_param(params) else self.literal

    def __repr__(self):
        return "Value(%r, %r, %r%s%s)" % (self.literal, self.bound, self.stored, "" if self.fits else ", unfit",
                                          ", refuse %s" % sorted(self.refuse) if self.refuse else "")


class Generator:
    def __init__(self, seed, mirror, unfit=True, switches=None):
        self.rng = random.Random(seed)
        self.mirror = mirror
        self.unfit = unfit  # also values that do not fit their column
        self.switches = set(SWITCHES) if switches is None else set(switches)

    def on(self, name):
        return name in self.switches

    def value(self, field, ctype=None, fit=False, columns=False):
        """A value for a column, NULL now and then, sometimes one that does not fit (unless fit, or
        the generator makes only fitting values); bound as ctype when given (every set of an array
        binds a column alike), computed from the row now and then when columns."""
        for _ in range(30):
            v = self._value(field, ctype, columns)
            if v.fits or (self.unfit and not fit):
                v.field = field
                return v
        return Value("NULL", oc.Bound(None, ctype or "char"), None, field=field)

    def array_ctype(self, field):
        """The C type every set of an array binds a column's values as."""
        return self.rng.choice(ARRAY_CTYPES[field.storage])

    def _value(self, field, ctype, columns):
        r = self.rng
        kind = field.storage
        if field.name in SERVER_FILLED:
            return self._filled(ctype)
        if r.random() < 0.1:
            null_ctype = {S.INT: "sbigint", S.BOOL: "slong", S.REAL: "double", S.DEC: "char", S.DT: "timestamp",
                          S.DATE: "date", S.TIME: "time"}.get(kind, "char")
            return Value("NULL", oc.Bound(None, ctype or null_ctype), None)
        if kind in (S.INT, S.BOOL, S.DEC) and ctype is None and self.on("arithmetic") and r.random() < 0.12:
            return self._expression(field, columns)
        if kind == S.TEXT:
            v = self._text(field)
        elif kind in (S.INT, S.BOOL, S.DEC):
            v = None
            for _ in range(10):
                v = self._number(field, decimal.Decimal(self._number_text(field)), ctype)
                if v is not None:
                    break
            if v is None:
                v = self._number(field, decimal.Decimal(0), ctype)
            return v
        elif kind == S.REAL:
            return self._double(ctype)
        elif kind == S.DATE:
            v = self._date(ctype is None)
        elif kind == S.TIME:
            v = self._time(ctype is None)
        elif kind == S.DT:
            v = self._datetime(ctype is None)
        else:
            raise ValueError(kind)
        if ctype is not None:
            v.bound, v.literal = oc.Bound(v.bound.value, ctype), None
        return v

    # -- texts ---------------------------------------------------------------
    def _text(self, field):
        r = self.rng
        limit = field.max_len or DESCRIBED_TEXT
        if field.attrs.get("options"):
            options = S.DROPDOWNS.get(field.attrs["options"], ["x"])
            text = r.choice(options)
        else:
            n = r.choice([0, 1, 2, 5, limit - 1, limit, min(limit, 40), min(limit, DESCRIBED_TEXT)])
            text = "".join(r.choice("abcXYZ 09'%_Üß🙂") for _ in range(max(n, 0)))[:limit]
        fits = True
        if r.random() < 0.06:
            text = text + "+" * (limit + 1 - len(text))  # longer than the column
            fits = False
        if self.on("nul") and r.random() < 0.1:
            # A U+0000 inside: it counts in the length and is stored like any other character.
            text = self._with_nul(text, limit)
        ctype = r.choice(["char", "wchar"])
        stored = text
        if field.type in ("varchar", "name") and "len" in field.attrs:
            stored = text.strip(V.PHP_TRIMMED)  # the server trims these texts on save
        return Value(None if "\x00" in text else rs.qg.quote(text), oc.Bound(text, ctype), stored, fits)

    def _with_nul(self, text, limit):
        """text with one character inside it (between two the server does not trim) made U+0000."""
        core = text.strip(V.PHP_TRIMMED)
        if len(core) < 3:
            return "a\x00b" if limit >= 3 and len(text) <= limit else text
        k = text.index(core) + self.rng.randint(1, len(core) - 2)
        return text[:k] + "\x00" + text[k + 1:]

    def _filled(self, ctype):
        """A value for a field the server fills itself: NULL or '' (the server's own value), or a
        user's id."""
        r = self.rng
        form = r.choice(["null", "empty", "user"])
        if form == "null":
            return Value("NULL", oc.Bound(None, ctype or "char"), CREATOR)
        if form == "empty":
            return Value("''", oc.Bound("", ctype or r.choice(["char", "wchar"])), CREATOR)
        user = r.choice(OTHER_USERS)
        return Value(rs.qg.quote(user), oc.Bound(user, ctype or "char"), user)

    # -- numbers -------------------------------------------------------------
    def _number_text(self, field):
        """An exact number for an integer, flag or decimal column, as text."""
        r = self.rng
        kind = field.storage
        if kind == S.INT:
            lo, hi = int_range(field)
            if self.on("fractions") and r.random() < 0.25:
                return r.choice(["4.5", "-5.7", "0.5", "-0.5", "2.5", "-2.5", "0.4", "-0.4", "1.5", "42.0",
                                 "-7.000", "%d.4" % hi, "%d.5" % hi, "%d.5" % lo])
            if r.random() < 0.05 and hi < 2 ** 63 - 1:
                return str(hi + 1)  # past the column's range
            return str(r.choice([lo, hi, 0, 1, -1, 42, r.randint(max(lo, -1000), min(hi, 1000))]))
        if kind == S.BOOL:
            if self.on("fractions") and r.random() < 0.3:
                return r.choice(["0.5", "-0.5", "1.5", "2", "-1", "0.0", "1.0", "0.25", "3", "0.001", "-2.5",
                                 "1.999"])
            return r.choice(["0", "1"])
        if self.on("scales") and r.random() < 0.4:
            return self._scaled_decimal(field)
        return r.choice(["0", "1", "-1.5", "0.000001", "12345678901234.123456", "-99999999999.99", "42.42",
                         "99999999999.990005"])

    def _long_decimal(self, field):
        """A decimal of 16 to 20 significant digits with as many decimals as field keeps."""
        r = self.rng
        places, room = scale_of(field), room_of(field)
        hi = min(room, 20 - places)
        lo = min(max(1, 16 - places), hi)
        k = r.randint(lo, hi)
        whole = str(r.randint(10 ** (k - 1), 10 ** k - 1))
        fraction = "".join(r.choice("0123456789") for _ in range(places - 1)) + r.choice("123456789") \
            if places else ""
        return r.choice(["", "-"]) + whole + ("." + fraction if places else "")

    def _scaled_decimal(self, field):
        """A decimal at field's scale, past it, or with zeros past it."""
        r = self.rng
        places = scale_of(field)
        at = self._long_decimal(field)
        point = "" if "." in at else "."
        form = r.choice(["at", "at", "beyond", "half", "zeros", "tiny", "known", "wide"])
        if form == "at":
            return at
        if form == "beyond":
            return at + point + "".join(r.choice("0123456789") for _ in range(r.randint(0, 2))) \
                + r.choice("123456789")
        if form == "half":
            return at + point + "5"
        if form == "zeros":
            return at + point + "000"
        if form == "tiny":
            return r.choice(["", "-"]) + "0." + "0" * places + r.choice("159")
        if form == "wide":
            return "1" + "0" * room_of(field)  # a digit more than the column keeps before its point
        return r.choice(["4503599627370495.5", "1046652.555657157531", "2305235.916589165865", "0.00000001",
                         "-0.0000005", "1.5", "-2.5", "0.0000000000005"])

    def _number(self, field, d, ctype=None):
        """A Value of exact number d for an integer, flag or decimal column: a literal, a parameter of
        a C type that carries d, or both when they mean the same to the column; None when ctype
        cannot carry d."""
        r = self.rng
        choices = ctypes_for(field, d)
        literal = format(d, "f")
        if ctype is not None:
            if ctype not in choices:
                return None
            return Value(None, bind(d, ctype), *as_parameter(field, bound_value(d, ctype)))
        ctype = r.choice(choices)
        par = as_parameter(field, bound_value(d, ctype))
        lit = as_literal(field, d)
        if lit == par:
            return Value(literal, bind(d, ctype), *par)
        if r.random() < 0.5:
            return Value(literal, None, *lit)
        return Value(None, bind(d, ctype), *par)

    def _double(self, ctype=None):
        r = self.rng
        if self.on("doubles") and r.random() < 0.3:
            x = r.choice([5e-324, -5e-324, 1e-310, 2.225073858507201e-308, 2.2250738585072014e-308,
                          1.7976931348623157e308, -1.7976931348623157e308, 4.9406564584124654e-324])
        else:
            x = r.choice([0.0, 0.5, -2.5, 1e-10, 123456.789, 1e15, -0.001, 3.141592653589793])
        choices = ["double", "char"] + (["float"] if float32(x) == x else [])
        if ctype not in choices:
            ctype = r.choice(choices)
        bound = oc.Bound(repr(x), "char") if ctype == "char" else oc.Bound(x, ctype)
        return Value(repr(x), bound, x)

    def _expression(self, field, columns):
        """An exact expression for an integer, flag or decimal column, literal only: a column op a
        literal (when columns; computed from each row it changes), or a long decimal op a literal."""
        r = self.rng
        kind, name = field.storage, field.name
        if kind == S.DEC:
            if columns and r.random() < 0.6:
                op = r.choice(["+", "-", "*", "+r"])
                other = r.choice(["2", "3", "0.5", "1.5", "0.1"]) if op == "*" else \
                    r.choice(["0.25", "0.5", "1", "0.000001", "0.00000001", "0.0000000000005", "0.000000000001",
                              "0.125", "1000000.000001"])
                return self._column_expression(field, "dec", scale_of(field), op, other)
            a = r.choice([self._long_decimal(field), "4503599626463264.5", "4503599627370495.50",
                          "2305235.916589165865", "1046652.555657157531"])
            op, b = r.choice([("+", "0.25"), ("-", "0.25"), ("+", "0.5"), ("+", "0.0000000000005"),
                              ("-", "0.000001"), ("*", "2"), ("*", "0.5"), ("*", "1.5")])
        elif kind == S.INT:
            if columns and r.random() < 0.6:
                op, other = r.choice([("+", "0.5"), ("-", "0.5"), ("*", "1.5"), ("+", "1"), ("-", "0.4")])
                return self._column_expression(field, "int", 0, op, other)
            a, op, b = r.choice([("4", "+", "0.5"), ("-5", "-", "0.7"), ("7", "*", "0.5"), ("3", "*", "1.5"),
                                 ("10", "-", "0.4"), ("1", "+", "0.25")])
        else:
            a, op, b = r.choice([("1", "-", "0.5"), ("0.5", "-", "0.5"), ("2", "*", "0"), ("0", "-", "1"),
                                 ("0.25", "+", "0.25"), ("3", "-", "3")])
        stored, fits, _ = as_literal(field, arith(a, op, b))
        return Value("(%s %s %s)" % (a, op, b), None, stored, fits)

    def _column_expression(self, field, kind, places, op, other):
        name = field.name
        if op == "+r":  # the literal first
            return Value("(%s + %s)" % (other, name), None, None,
                         mirror="dexpr('%s', %d, '%s', '+', \"%s\")" % (kind, places, other, name))
        return Value("(%s %s %s)" % (name, op, other), None, None,
                     mirror="dexpr('%s', %d, \"%s\", '%s', '%s')" % (kind, places, name, op, other))

    # -- dates and times ---------------------------------------------------------
    def _date(self, other_forms):
        r = self.rng
        text = "%04d-%02d-%02d" % (r.choice([1000, 1900, 1999, 2000, 2024, 9999]), r.randint(1, 12),
                                  r.randint(1, 28))
        if other_forms and r.random() < 0.3:
            # A timestamp: taken at midnight; with a time of day it does not fit (a value
            # stored without its time would be lost without a word).
            clock = "00:00:00"
            if r.random() < 0.4:
                clock = "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59), r.randint(1, 59))
            stamp = "%s %s" % (text, clock)
            fits = clock == "00:00:00"
            return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, r.choice(["timestamp", "char"])),
                         text if fits else stamp, fits)
        return Value("{d '%s'}" % text, oc.Bound(text, r.choice(["date", "char", "timestamp"])), text)

    def _time(self, other_forms):
        r = self.rng
        text = "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))
        if other_forms and r.random() < 0.3:
            # A timestamp: its date is ignored; a fraction of a second does not fit.
            stamp = "%04d-%02d-%02d %s" % (r.choice([1970, 2001, 2024]), r.randint(1, 12), r.randint(1, 28), text)
            if r.random() < 0.3:
                stamp += ".5"
                return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, "char"), stamp, False)
            return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, r.choice(["timestamp", "char"])),
                         text)
        return Value("{t '%s'}" % text, oc.Bound(text, r.choice(["time", "char"])), text)

    def _datetime(self, other_forms):
        r = self.rng
        if other_forms and r.random() < 0.2:
            # A date: its midnight.
            day = "%04d-%02d-%02d" % (r.choice([1900, 2000, 2015]), r.randint(1, 12), r.randint(1, 28))
            return Value(self._datetime_literal("d", day), oc.Bound(day, r.choice(["date", "char"])),
                         day + " 00:00:00")
        text = "%04d-%02d-%02d %02d:%02d:%02d" % (r.choice([1900, 2000, 2015, 2023, 2099]), r.randint(1, 12),
                                                    r.randint(1, 28), r.randint(0, 23), r.randint(0, 59),
                                                    r.randint(0, 59))
        return Value("{ts '%s'}" % text, oc.Bound(text, r.choice(["timestamp", "char"])), text)

    def _datetime_literal(self, escape, text):
        """A datetime written as an escape, a typed literal or a plain text."""
        form = self.rng.choice(["escape", "typed", "text"])
        if form == "escape":
            return "{%s '%s'}" % (escape, text)
        if form == "typed":
            return "%s '%s'" % ({"d": "DATE", "t": "TIME", "ts": "TIMESTAMP"}[escape], text)
        return "'%s'" % text

    # -- statements ----------------------------------------------------------------
    def some_ids(self, module, k):
        ids = sorted(self.mirror.rows(module))
        return self.rng.sample(ids, min(k, len(ids))) if ids else []

    def condition(self, module):
        """A condition that picks a few records: (driver text, mirror text)."""
        r = self.rng
        ids = self.some_ids(module, r.randint(1, 4))
        listed = "id IN (%s)" % ", ".join(rs.qg.quote(i) for i in ids)
        fields = S.field_map(module)
        name = r.choice(MODULES[module])
        f = fields[name]
        form = r.random()
        if form < 0.3:
            return listed, listed
        if form < 0.5:
            return "%s IS NULL AND %s" % (name, listed), '"%s" IS NULL AND %s' % (name, listed)
        # A comparison with a value the column holds.
        held = [row[[c.name for c in stored_columns(module)].index(name)] for row in self.mirror.rows(module).values()]
        held = [h for h in held if h is not None]
        if not held or f.storage in (S.TEXT,) and f.type == "text":
            return listed, listed
        v = r.choice(held)
        op = r.choice(["=", "<", ">=", "<>"])
        if f.storage == S.DEC:
            return ("%s %s %s AND %s" % (name, op, v, listed), 'dcmp("%s", %s) %s 0 AND %s'
                    % (name, rs.qg.quote(v), op, listed))
        if f.storage in (S.INT, S.BOOL, S.REAL):
            lit = repr(v) if isinstance(v, float) else str(v)
            if isinstance(v, float) and "e" in lit and f.storage == S.REAL:
                return listed, listed
            return "%s %s %s AND %s" % (name, op, lit, listed), '"%s" %s %s AND %s' % (name, op, lit, listed)
        if "\x00" in v:
            return listed, listed
        escape = {S.DATE: "{d %s}", S.TIME: "{t %s}", S.DT: "{ts %s}"}.get(f.storage, "%s")
        return ("%s %s %s AND %s" % (name, op, escape % rs.qg.quote(v), listed),
                '"%s" %s %s AND %s' % (name, op, rs.qg.quote(v), listed))

    def fault(self, module, cond, method):
        """Now and then, when cond picks several rows, a fault for one of them: the server refuses
        the change of that record."""
        r = self.rng
        if not self.on("partial") or r.random() >= 0.3:
            return None
        matched = self.mirror.matching(module, cond)
        if len(matched) < 2:
            return None
        return {"id": r.choice(matched), "method": method, "status": r.choice([500, 422])}

    def statement(self):
        """A random change: a dict with its driver text, values (a list of sets, one for a single
        statement), its condition in both dialects and the fault planted for it, if any."""
        r = self.rng
        module = r.choice(list(MODULES))
        fields = S.field_map(module)
        kind = r.choices(["insert", "update_key", "update_where", "delete", "insert_array", "update_array"],
                         weights=[3, 4, 3, 1, 1, 1])[0]
        use_params = r.random() < 0.5
        if kind in ("insert", "insert_array"):
            names = r.sample(MODULES[module], r.randint(1, len(MODULES[module])))
            if self.on("filled") and r.random() < 0.15:
                names.insert(r.randint(0, len(names)), r.choice(sorted(SERVER_FILLED)))
            if kind == "insert_array":
                ctypes = [self.array_ctype(fields[n]) for n in names]
                sets = [[self.value(fields[n], c) for n, c in zip(names, ctypes)] for _ in range(r.randint(2, 4))]
            else:
                sets = [[self.value(fields[n]) for n in names]]
            return render({"kind": kind, "module": module, "names": names, "sets": sets,
                           "params": kind == "insert_array" or use_params})
        if kind == "delete":
            cond, mirror_cond = self.condition(module)
            return render({"kind": kind, "module": module, "names": [], "sets": [[]], "params": False,
                           "cond": cond, "mirror_cond": mirror_cond,
                           "fault": self.fault(module, mirror_cond, "DELETE")})
        names = r.sample(MODULES[module], r.randint(1, 3))
        if kind == "update_array":
            # Now and then two records a set (id IN (?, ?)), one of them refused by the server.
            per = 2 if self.on("partial") and r.random() < 0.4 else 1
            picked = self.some_ids(module, per * r.randint(2, 4))
            ids = [tuple(picked[k:k + per]) for k in range(0, len(picked) - per + 1, per)]
            if not ids:
                return render({"kind": "delete", "module": module, "names": [], "sets": [[]], "params": False,
                               "cond": "id = 'none'", "mirror_cond": "id = 'none'"})
            fault = None
            if per == 2 and ids and r.random() < 0.6:
                fault = {"id": r.choice(r.choice(ids)), "method": "PUT", "status": r.choice([500, 422])}
            ctypes = [self.array_ctype(fields[n]) for n in names]
            sets = [[self.value(fields[n], c, fit=fault is not None) for n, c in zip(names, ctypes)] for _ in ids]
            return render({"kind": kind, "module": module, "names": names, "sets": sets, "ids": ids,
                           "params": True, "fault": fault})
        if kind == "update_key":
            ids = self.some_ids(module, 1)
            cond = mirror_cond = "id = %s" % rs.qg.quote(ids[0] if ids else "none")
            fault = None
        else:
            cond, mirror_cond = self.condition(module)
            fault = self.fault(module, mirror_cond, "PUT")
        values = [self.value(fields[n], fit=fault is not None, columns=fault is None) for n in names]
        return render({"kind": kind, "module": module, "names": names, "sets": [values], "params": use_params,
                       "cond": cond, "mirror_cond": mirror_cond, "fault": fault})


def render(st):
    """A change's driver text from its columns, values and condition."""
    module, names, sets = st["module"], st["names"], st["sets"]
    kind = st["kind"]
    st = dict(st)
    if kind in ("insert", "insert_array"):
        values = ", ".join(v.text(st["params"]) for v in sets[0])
        st["sql"] = "INSERT INTO %s (%s) VALUES (%s)" % (module, ", ".join(names), values)
    elif kind == "update_array":
        ids = st["ids"][0] if st["ids"] else (None,)
        where = "id = ?" if len(ids) == 1 else "id IN (%s)" % ", ".join("?" * len(ids))
        st["sql"] = "UPDATE %s SET %s WHERE %s" % (module, ", ".join("%s = ?" % n for n in names), where)
    elif kind == "delete":
        st["sql"] = "DELETE FROM %s WHERE %s" % (module, st["cond"])
    else:
        assignments = ", ".join("%s = %s" % (n, v.text(st["params"])) for n, v in zip(names, sets[0]))
        st["sql"] = "UPDATE %s SET %s WHERE %s" % (module, assignments, st["cond"])
    return st


def parameters(st):
    """The parameters a change binds: one list of Bound values, or one a set for an array."""
    if st["kind"] == "update_array":
        return [[v.bound for v in s] + [oc.Bound(i, "char") for i in ids] for s, ids in zip(st["sets"], st["ids"])]
    if st["kind"] == "insert_array":
        return [[v.bound for v in s] for s in st["sets"]]
    return [v.bound for v in st["sets"][0] if v.is_param(st["params"])]


def shrink_change(st):
    """Smaller changes than st: one column fewer, one parameter set fewer, literals for parameters."""
    out = []
    names = st.get("names", [])
    if len(names) > 1:
        for k in range(len(names)):
            out.append(render(dict(st, names=names[:k] + names[k + 1:], sets=[s[:k] + s[k + 1:] for s in st["sets"]])))
    if st["kind"] in ("insert_array", "update_array") and len(st["sets"]) > 1:
        for k in range(len(st["sets"])):
            smaller = dict(st, sets=st["sets"][:k] + st["sets"][k + 1:])
            if "ids" in st:
                smaller["ids"] = st["ids"][:k] + st["ids"][k + 1:]
            out.append(render(smaller))
    if st["kind"] in ("insert", "update_key", "update_where") and st["params"] and all(
            v.literal is not None for v in st["sets"][0]):
        out.append(render(dict(st, params=False)))
    return out


def reduce_change(conn, db_path, st, failure, budget=40, sugar=None):
    """Delta reduction of a failing change: keeps any smaller change that fails the same check,
    each tried against a mirror read again from the server's rows."""
    changed = True
    while changed and budget > 0:
        changed = False
        for candidate in shrink_change(st):
            budget -= 1
            if budget < 0:
                break
            mirror = Mirror(db_path)
            try:
                run_statement(conn, mirror, candidate, sugar=sugar)
            except Failure as f:
                if f.check == failure.check:
                    st, failure, changed = candidate, f, True
                    break
            finally:
                mirror.db.close()
    return st, failure


def judged(mirror, st):
    """The values of st's single set, those computed from the row judged on the rows they change:
    one that does not fit one of them does not fit."""
    out = []
    for v in st["sets"][0]:
        if v.mirror:
            results = mirror.db.execute('SELECT %s FROM "%s" WHERE %s'
                                        % (v.mirror, st["module"], st["mirror_cond"])).fetchall()
            if not all(fits_column(v.field, x) for (x,) in results):
                v = Value(v.literal, v.bound, v.stored, False, v.refuse, v.mirror, v.field)
        out.append(v)
    return out


def sent_changes(sugar, module):
    """The ids of the records of module the driver sent a change of (PUT or DELETE), in order."""
    out = []
    for e in sugar.requests():
        head, _, rid = e.get("path", "").rpartition("/")
        if e.get("method") in ("PUT", "DELETE") and head.endswith("/" + module):
            out.append(rid)
    return out


def split_at_fault(sent, fault_id, ids=None):
    """The records changed before the faulted one and those sent after it, among ids (all when
    None); None when the faulted record was not sent."""
    if ids is not None:
        sent = [i for i in sent if i in ids]
    if fault_id not in sent:
        return None
    k = sent.index(fault_id)
    return sent[:k], sent[k + 1:]


def mirror_update(module, names, values, cond, only=None):
    """The mirror's UPDATE of names to values where cond (and id is among only): (sql, params)."""
    assignments = ", ".join('"%s" = %s' % (n, v.mirror or "?") for n, v in zip(names, values))
    params = [v.stored for v in values if not v.mirror]
    where = "(%s)" % cond
    if only is not None:
        where += " AND id IN (%s)" % ", ".join("?" * len(only))
        params += list(only)
    return 'UPDATE "%s" SET %s WHERE %s' % (module, assignments, where), params


def describe(names, values):
    return ", ".join("%s = %r" % (n, v.bound if v.is_param(True) and v.literal is None else v.literal)
                     for n, v in zip(names, values))


def insert_into_mirror(mirror, st, sets, before, after):
    """Adds the new records to the mirror; their number."""
    module = st["module"]
    new = sorted(set(after) - set(before))
    if len(new) != len(sets):
        raise Failure("rows", "%d records inserted, %d reported made: %s" % (
            len(new), len(sets), differences(module, {i: after[i] for i in new}, {})[:5]))
    cols = [f.name for f in stored_columns(module)]
    fields = S.field_map(module)
    # New records take the server's own values where the statement names no column; which
    # new record holds which set is told by their values.
    unmatched = list(sets)
    for rid in new:
        row = list(after[rid])
        for s in list(unmatched):
            if all(row[cols.index(n)] == stored_new(fields[n], v) or (
                    v.stored is not None and row[cols.index(n)] is not None
                    and fields[n].storage == S.DEC and dnorm(row[cols.index(n)]) == dnorm(v.stored))
                   for n, v in zip(st["names"], s)):
                unmatched.remove(s)
                break
        else:
            s = unmatched.pop(0) if unmatched else []
            for n, v in zip(st["names"], s):
                row[cols.index(n)] = stored_new(fields[n], v)
        mirror.add(module, row)
    return len(new)


def check_rows(mirror, st, after, sets):
    module = st["module"]
    why = differences(module, after, mirror.rows(module))
    if why:
        unfit = {n for s in sets for n, v in zip(st.get("names", []), s) if not v.fits}
        # A value that does not fit its column, taken and stored otherwise (cut): no error said so.
        check = "unfit" if unfit and all(w.split(":")[0].split(" ")[-1] in unfit for w in why) else "rows"
        raise Failure(check, "\n    ".join(why[:8]) + (" (and %d more)" % (len(why) - 8) if len(why) > 8 else ""))


def run_statement(conn, mirror, st, sugar=None):
    """Runs one change and checks it; raises Failure."""
    fault = st.get("fault") if sugar is not None else None
    if fault:
        sugar.clear_faults()
        sugar.clear_log()
        sugar.add_fault(mode="status", status=fault["status"], method=fault["method"],
                        path="/%s/%s" % (st["module"], fault["id"]), times=1)
    try:
        if st["kind"] in ("insert_array", "update_array"):
            return run_array(conn, mirror, st, sugar if fault else None)
        return run_single(conn, mirror, st, sugar if fault else None)
    finally:
        if fault:
            sugar.clear_faults()


def run_single(conn, mirror, st, sugar):
    module, kind, names = st["module"], st["kind"], st["names"]
    before = mirror.server_rows(module)
    values = judged(mirror, st) if kind in ("update_key", "update_where") else st["sets"][0]
    fits = all(v.fits for v in values)
    refusing = [(n, v) for n, v in zip(names, values) if v.refuse and v.is_param(st["params"])]
    matched = None if kind in ("insert", "delete") else mirror.matching(module, st["mirror_cond"])
    error, count = None, None
    try:
        count = conn.change(st["sql"], parameters(st))
    except oc.OdbcError as e:
        error = e
    after = mirror.server_rows(module)
    split = split_at_fault(sent_changes(sugar, module), st["fault"]["id"]) if sugar else None
    if split is not None:
        # The server refused the change of one of the rows: those before it stay changed, none after
        # it is sent, and the statement fails saying so.
        changed, later = split
        if later:
            raise Failure("partial", "after the change of record %s failed, %d later rows were sent: %s"
                          % (st["fault"]["id"], len(later), ", ".join(later)))
        if changed and kind == "delete":
            mirror.change('DELETE FROM "%s" WHERE (%s) AND id IN (%s)' % (
                module, st["mirror_cond"], ", ".join("?" * len(changed))), changed)
        elif changed:
            mirror.change(*mirror_update(module, names, values, st["mirror_cond"], changed))
        check_rows(mirror, st, after, [values])
        if error is None:
            raise Failure("partial", "the change of record %s failed (the server answered %d) after %d changed "
                          "rows were sent, but the statement answered %s: %s"
                          % (st["fault"]["id"], st["fault"]["status"], len(changed), RC_NAMES.get(conn.last_rc),
                             "; ".join("[%s] %s" % d for d in conn.last_diagnostics)))
        if changed and len(error.records) < 2:
            raise Failure("partial", "%d rows stay changed, but no second record says so: %s" % (len(changed), error))
        return "partial"
    if error is not None:
        if after != before:
            # A change of several rows that stopped part-way (a later row's value does not fit)
            # keeps the rows it changed before: its diagnostics must count and name exactly
            # those, and the mirror takes the same change for them alone.
            touched = sorted(rid for rid in set(after) | set(before) if after.get(rid) != before.get(rid))
            stopped = stopped_part_way(error.records)
            if (kind == "insert" or stopped is None or stopped[0] != len(touched)
                    or not set(stopped[1]) <= set(touched) or (stopped[2] and set(stopped[1]) != set(touched))):
                raise Failure("refused", "refused (%s) but changed: %s" % (error, differences(module, after, before)[:5]))
            if kind == "delete":
                mirror.change('DELETE FROM "%s" WHERE (%s) AND id IN (%s)' % (
                    module, st["mirror_cond"], ", ".join("?" * len(touched))), touched)
            else:
                mirror.change(*mirror_update(module, names, values, st["mirror_cond"], touched))
            check_rows(mirror, st, after, [values])
            return "refused"
        if fits:
            raise Failure("refused", "a change whose every value fits was refused: %s" % error)
        if refusing and all(v.fits or v.refuse for v in values):
            allowed = set().union(*(v.refuse for _, v in refusing))
            if not any(state in allowed for state, _ in error.records):
                raise Failure("state", "refused with %s, not %s, for %s"
                              % (error, " or ".join(sorted(allowed)), describe(*zip(*refusing))))
        return "refused"
    # A parameter that no row took need not be converted: only one that changed a row must be refused.
    if refusing and (matched is None or matched):
        raise Failure("taken", "the change was made though %s must be refused (%s)" % (
            describe(*zip(*refusing)), " or ".join(sorted(set().union(*(v.refuse for _, v in refusing))))))
    # The same change on the mirror.
    if kind == "insert":
        expected_count = insert_into_mirror(mirror, st, [values], before, after)
    elif kind == "delete":
        expected_count = mirror.change('DELETE FROM "%s" WHERE %s' % (module, st["mirror_cond"]))
    else:
        expected_count = mirror.change(*mirror_update(module, names, values, st["mirror_cond"]))
    check_rows(mirror, st, after, [values])
    if count != expected_count:
        raise Failure("count", "SQLRowCount %d, %d rows changed" % (count, expected_count))
    return "ok" if fits else "accepted"


def run_array(conn, mirror, st, sugar):
    module, kind, names = st["module"], st["kind"], st["names"]
    before = mirror.server_rows(module)
    sets = st["sets"]
    error, count, status = None, None, None
    try:
        count, status = conn.change_array(st["sql"], parameters(st))
        rc = conn.last_rc
    except oc.OdbcError as e:
        error, status, rc = e, getattr(e, "status", None), oc.SQL_ERROR
    after = mirror.server_rows(module)
    diagnostics = "; ".join("[%s] %s" % d for d in (error.records if error else conn.last_diagnostics))
    if status is None:
        # Refused before any set was run.
        if after != before:
            raise Failure("refused", "refused (%s) but changed: %s" % (error, differences(module, after, before)[:5]))
        if all(v.fits for s in sets for v in s):
            raise Failure("refused", "a change whose every value fits was refused: %s" % error)
        return "refused"
    done = [x in DONE for x in status]
    faulted, changed_there = None, None
    if sugar:
        sent = sent_changes(sugar, module)
        for k, ids in enumerate(st["ids"]):
            split = split_at_fault(sent, st["fault"]["id"], ids)
            if split is not None:
                faulted, (changed_there, later) = k, split
                if later:
                    raise Failure("partial", "after the change of record %s failed, %d later rows of its set were "
                                  "sent: %s" % (st["fault"]["id"], len(later), ", ".join(later)))
    for k, (s, ok) in enumerate(zip(sets, done)):
        if k == faulted:
            continue
        if not ok and all(v.fits for v in s):
            raise Failure("refused", "a parameter set whose every value fits was refused (statuses %s): %s"
                          % (status, diagnostics))
        refusing = [(n, v) for n, v in zip(names, s) if v.refuse]
        if ok and refusing:
            raise Failure("taken", "parameter set %d was done (statuses %s) though %s must be refused (%s)" % (
                k + 1, status, describe(*zip(*refusing)),
                " or ".join(sorted(set().union(*(v.refuse for _, v in refusing))))))
    # The same change on the mirror: the sets done, and the rows of the faulted set changed before
    # its failing row.
    if kind == "insert_array":
        expected_count = insert_into_mirror(mirror, st, [s for s, ok in zip(sets, done) if ok], before, after)
    else:
        expected_count = 0
        for k, (s, ids, ok) in enumerate(zip(sets, st["ids"], done)):
            if k == faulted:
                if changed_there:
                    mirror.change(*mirror_update(module, names, s, "1", changed_there))
            elif ok:
                expected_count += mirror.change(*mirror_update(module, names, s, "1", ids))
    check_rows(mirror, st, after, [s for s, ok in zip(sets, done) if ok])
    if faulted is not None:
        others = any(ok for k, ok in enumerate(done) if k != faulted)
        want = oc.SQL_SUCCESS_WITH_INFO if others else oc.SQL_ERROR
        if status[faulted] != SQL_PARAM_ERROR or rc != want:
            raise Failure("partial", "the change of record %s of parameter set %d failed (the server answered %d) "
                          "after %d of its changed rows were sent: the set's status is %d, not SQL_PARAM_ERROR (%d), "
                          "and the call answered %s, not %s: %s"
                          % (st["fault"]["id"], faulted + 1, st["fault"]["status"], len(changed_there),
                             status[faulted], SQL_PARAM_ERROR, RC_NAMES.get(rc, rc), RC_NAMES[want], diagnostics))
        return "partial"
    if error is not None and not any(done):
        if after != before:
            raise Failure("refused", "refused (%s) but changed: %s" % (error, differences(module, after, before)[:5]))
        return "refused"
    if count != expected_count:
        raise Failure("count", "SQLRowCount %d, %d rows changed" % (count, expected_count))
    return "ok" if all(v.fits for s in sets for v in s) else "accepted"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", default=os.path.join(SOURCE, "build/lib/libtvcrm.so"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=500)
    ap.add_argument("--time", type=float, default=0, help="stop after this many seconds (0: no limit)")
    ap.add_argument("--rows", type=int, default=60, help="Accounts in the fake server's data")
    ap.add_argument("--max-failures", type=int, default=5)
    ap.add_argument("--fitting", action="store_true",
                    help="only values that fit their column (no texts longer than it, no numbers past its range "
                         "or scale, none a column must refuse)")
    ap.add_argument("--without", action="append", default=[],
                    help="turn off a kind of value or statement: %s"
                         % "; ".join("%s (%s)" % kv for kv in sorted(SWITCHES.items())))
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    unknown = set(args.without) - set(SWITCHES)
    if unknown:
        sys.exit("unknown switch: %s" % ", ".join(sorted(unknown)))
    work = tempfile.mkdtemp(prefix="tv-changes-")
    sugar = FakeSugar(rows=args.rows, seed=1, db=os.path.join(work, "sugar.sqlite"))
    db_path = sugar.db
    started = time.monotonic()
    failures = 0
    stats = {"ok": 0, "refused": 0, "accepted": 0, "partial": 0}
    checks = {}
    try:
        conn = oc.Connection("DRIVER=%s;uri=http://127.0.0.1:%d;UID=%s;PWD=asdf" % (args.driver, sugar.port, LOGIN))
        mirror = Mirror(db_path)
        if mirror.user_id(LOGIN) != CREATOR:
            sys.exit("the fake server's %s is not user %s" % (LOGIN, CREATOR))
        gen = Generator(args.seed, mirror, unfit=not args.fitting, switches=set(SWITCHES) - set(args.without))
        for i in range(args.count):
            if args.time and time.monotonic() - started > args.time:
                break
            st = gen.statement()
            try:
                outcome = run_statement(conn, mirror, st, sugar=sugar)
                stats[outcome] += 1
                if args.verbose:
                    print("%s %s" % (outcome, st["sql"]))
            except Failure as f:
                failures += 1
                checks[f.check] = checks.get(f.check, 0) + 1
                print("FAIL [%s] seed %d change %d" % (f.check, args.seed, i))
                if args.verbose:
                    print("  before reducing: %s" % st["sql"])
                st, f = reduce_change(conn, db_path, st, f, sugar=sugar)
                print("  driver: %s" % st["sql"])
                values = parameters(st)
                if values:
                    print("  parameters: %r" % (values,))
                if st.get("fault"):
                    print("  the server refuses the change of record %s (status %d)"
                          % (st["fault"]["id"], st["fault"]["status"]))
                print("  " + f.detail.replace("\n", "\n  "))
                sys.stdout.flush()
                # Start again from the server's rows, so one fault is reported once.
                mirror.db.close()
                mirror = Mirror(db_path)
                gen.mirror = mirror
                if failures >= args.max_failures:
                    break
        conn.close()
    finally:
        sugar.stop()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    print("change search seed %d: %d changes (%d refused, %d accepted past a column's size, %d partly made), "
          "%d failed%s, %.0f s"
          % (args.seed, sum(stats.values()) + failures, stats["refused"], stats["accepted"], stats["partial"],
             failures, " (%s)" % ", ".join("%s %d" % kv for kv in sorted(checks.items())) if checks else "",
             time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    # A seed repeats its run only when sets iterate in the same order: strings hash alike in
    # every run of the search.
    if os.environ.get("PYTHONHASHSEED") != "0":
        flags = ["-B"] if sys.flags.dont_write_bytecode else []
        os.execve(sys.executable, [sys.executable] + flags + sys.argv, dict(os.environ, PYTHONHASHSEED="0"))
    sys.exit(main())
