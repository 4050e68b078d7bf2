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
            every value fits its column is not refused.

Values are of every column kind, NULL among them, texts of every length up
to the column's (and, as statements that may be refused, past it), written
as literals or as parameters of every C type, in single statements and in
parameter arrays. A failing change is reduced (fewer columns, fewer
parameter sets, literals for parameters) and printed with its seed and number.

usage: change_search.py --driver build/lib/libtvcrm.so [--seed N] [--count N] [--time SECONDS]
"""
import argparse
import decimal
import os
import random
import re
import sqlite3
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

# The modules searched and their columns changed: every storage kind the
# server has (texts short and long, enumerations, integers of four widths, a
# double, decimals of three precisions, a flag, dates, times, timestamps).
MODULES = {
    "Accounts": ["name", "industry", "annual_revenue", "ticker_symbol", "description", "founded_c",
                 "credit_limit_c", "score_c", "headcount_c", "market_cap_c", "last_audit_c", "opening_time_c",
                 "verified_c"],
    "tvx_Specimens": ["name", "catalog_code", "origin_country", "grade", "shelf", "serial_number", "mass_ulong",
                      "rebate", "value_estimate", "ratio", "measured_at", "found_on", "found_at", "kind"],
}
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
ARRAY_CTYPES = {S.TEXT: ["char", "wchar"], S.INT: ["sbigint", "char"], S.BOOL: ["slong", "char"],
                S.REAL: ["double", "char"], S.DEC: ["char", "numeric", "wchar"], S.DATE: ["date", "char"],
                S.TIME: ["time", "char"], S.DT: ["timestamp", "char"]}


class Failure(Exception):
    def __init__(self, check, detail):
        self.check, self.detail = check, detail
        super().__init__("%s: %s" % (check, detail))


def dnorm(text):
    """A decimal's canonical text: its value, no trailing zeros."""
    d = decimal.Decimal(str(text)).normalize()
    out = format(d, "f")
    return "0" if d == 0 else out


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

    def rows(self, module):
        cols = stored_columns(module)
        return {r[0]: tuple(r) for r in self.db.execute(
            'SELECT %s FROM "%s"' % (", ".join('"%s"' % f.name for f in cols), module))}

    def change(self, sql, params=()):
        cur = self.db.execute(sql, params)
        return cur.rowcount

    def add(self, module, row):
        cols = stored_columns(module)
        self.db.execute('INSERT INTO "%s" VALUES (%s)' % (module, ", ".join("?" * len(cols))), row)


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
    """A value written into a column: its SQL literal, the Bound it is as a parameter, the value
    the server must store (canonical), and whether it fits the column (a statement whose every
    value fits must not be refused)."""

    def __init__(self, literal, bound, stored, fits=True):
        self.literal, self.bound, self.stored, self.fits = literal, bound, stored, fits


class Generator:
    def __init__(self, seed, mirror, unfit=True):
        self.rng = random.Random(seed)
        self.mirror = mirror
        self.unfit = unfit  # also values that do not fit their column

    def value(self, field, ctype=None):
        """A value for a column, NULL now and then, sometimes one that does not fit; bound as
        ctype when given (every set of an array binds a column alike)."""
        # A value bound alike in every set is written in its column's own form.
        v = self._value(field, other_forms=ctype is None)
        if ctype is not None:
            v.bound = oc.Bound(v.bound.value, ctype)
        return v

    def array_ctype(self, field):
        """The C type every set of an array binds a column's values as."""
        return self.rng.choice(ARRAY_CTYPES[field.storage])

    def _value(self, field, other_forms=True):
        r = self.rng
        kind = field.storage
        if r.random() < 0.1:
            ctype = {S.INT: "sbigint", S.BOOL: "slong", S.REAL: "double", S.DEC: "char", S.DT: "timestamp",
                     S.DATE: "date", S.TIME: "time"}.get(kind, "char")
            return Value("NULL", oc.Bound(None, ctype), None)
        if kind == S.TEXT:
            limit = field.max_len or DESCRIBED_TEXT
            if field.attrs.get("options"):
                options = S.DROPDOWNS.get(field.attrs["options"], ["x"])
                text = r.choice(options)
            else:
                n = r.choice([0, 1, 2, 5, limit - 1, limit, min(limit, 40), min(limit, DESCRIBED_TEXT)])
                text = "".join(r.choice("abcXYZ 09'%_Üß🙂") for _ in range(max(n, 0)))[:limit]
            fits = True
            if self.unfit and r.random() < 0.06:
                text = text + "+" * (limit + 1 - len(text))  # longer than the column
                fits = False
            ctype = r.choice(["char", "wchar"])
            stored = text
            if field.type in ("varchar", "name") and "len" in field.attrs:
                stored = text.strip(V.PHP_TRIMMED)  # the server trims these texts on save
            return Value(rs.qg.quote(text), oc.Bound(text, ctype), stored, fits)
        if kind in (S.INT, S.BOOL):
            if kind == S.BOOL:
                n = r.choice([0, 1])
            else:
                lo, hi = INT_RANGES.get(field.type, (-2 ** 31, 2 ** 31 - 1))
                n = r.choice([lo, hi, 0, 1, -1, 42, r.randint(max(lo, -1000), min(hi, 1000))])
            fits = True
            if self.unfit and kind == S.INT and r.random() < 0.05:
                lo, hi = INT_RANGES.get(field.type, (-2 ** 31, 2 ** 31 - 1))
                if hi < 2 ** 63 - 1:
                    n, fits = hi + 1, False
            ctype = r.choice(["slong", "sbigint", "char"]) if -2 ** 31 <= n < 2 ** 31 else r.choice(["sbigint",
                                                                                                  "char"])
            return Value(str(n), oc.Bound(n, ctype), n, fits)
        if kind == S.REAL:
            x = r.choice([0.0, 0.5, -2.5, 1e-10, 123456.789, 1e15, -0.001, 3.141592653589793])
            ctype = r.choice(["double", "char"])
            text = repr(x)
            return Value(text if "e" in text else text, oc.Bound(x, ctype), x)
        if kind == S.DEC:
            text = r.choice(["0", "1", "-1.5", "0.000001", "12345678901234.123456", "-99999999999.99", "42.42",
                             "99999999999.990005"])
            d = decimal.Decimal(text)
            ctype = r.choice(["char", "numeric", "wchar"])
            return Value(text, oc.Bound(d, ctype), dnorm(V.format_decimal(text, field.attrs.get("precision", 6))))
        if kind == S.DATE:
            text = "%04d-%02d-%02d" % (r.choice([1000, 1900, 1999, 2000, 2024, 9999]), r.randint(1, 12),
                                      r.randint(1, 28))
            if other_forms and r.random() < 0.3:
                # A timestamp: taken at midnight; with a time of day it does not fit (a value
                # stored without its time would be lost without a word).
                clock = "00:00:00"
                if self.unfit and r.random() < 0.4:
                    clock = "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59), r.randint(1, 59))
                stamp = "%s %s" % (text, clock)
                fits = clock == "00:00:00"
                return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, r.choice(["timestamp", "char"])),
                             text if fits else stamp, fits)
            return Value("{d '%s'}" % text, oc.Bound(text, r.choice(["date", "char", "timestamp"])), text)
        if kind == S.TIME:
            text = "%02d:%02d:%02d" % (r.randint(0, 23), r.randint(0, 59), r.randint(0, 59))
            if other_forms and r.random() < 0.3:
                # A timestamp: its date is ignored; a fraction of a second does not fit.
                stamp = "%04d-%02d-%02d %s" % (r.choice([1970, 2001, 2024]), r.randint(1, 12), r.randint(1, 28),
                                               text)
                if self.unfit and r.random() < 0.3:
                    stamp += ".5"
                    return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, "char"), stamp, False)
                return Value(self._datetime_literal("ts", stamp), oc.Bound(stamp, r.choice(["timestamp", "char"])),
                             text)
            return Value("{t '%s'}" % text, oc.Bound(text, r.choice(["time", "char"])), text)
        if kind == S.DT:
            if other_forms and r.random() < 0.2:
                # A date: its midnight.
                day = "%04d-%02d-%02d" % (r.choice([1900, 2000, 2015]), r.randint(1, 12), r.randint(1, 28))
                return Value(self._datetime_literal("d", day), oc.Bound(day, r.choice(["date", "char"])),
                             day + " 00:00:00")
            text = "%04d-%02d-%02d %02d:%02d:%02d" % (r.choice([1900, 2000, 2015, 2023, 2099]), r.randint(1, 12),
                                                        r.randint(1, 28), r.randint(0, 23), r.randint(0, 59),
                                                        r.randint(0, 59))
            return Value("{ts '%s'}" % text, oc.Bound(text, r.choice(["timestamp", "char"])), text)
        raise ValueError(kind)

    def _datetime_literal(self, escape, text):
        """A datetime written as an escape, a typed literal or a plain text."""
        form = self.rng.choice(["escape", "typed", "text"])
        if form == "escape":
            return "{%s '%s'}" % (escape, text)
        if form == "typed":
            return "%s '%s'" % ({"d": "DATE", "t": "TIME", "ts": "TIMESTAMP"}[escape], text)
        return "'%s'" % text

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
        escape = {S.DATE: "{d %s}", S.TIME: "{t %s}", S.DT: "{ts %s}"}.get(f.storage, "%s")
        return ("%s %s %s AND %s" % (name, op, escape % rs.qg.quote(v), listed),
                '"%s" %s %s AND %s' % (name, op, rs.qg.quote(v), listed))

    def statement(self):
        """A random change: a dict with its driver text, parameters (a list, or a list of sets for
        an array), the mirror's change and whether every value fits."""
        r = self.rng
        module = r.choice(list(MODULES))
        fields = S.field_map(module)
        kind = r.choices(["insert", "update_key", "update_where", "delete", "insert_array", "update_array"],
                         weights=[3, 4, 3, 1, 1, 1])[0]
        use_params = r.random() < 0.5
        if kind in ("insert", "insert_array"):
            names = r.sample(MODULES[module], r.randint(1, len(MODULES[module])))
            if kind == "insert_array":
                ctypes = [self.array_ctype(fields[n]) for n in names]
                sets = [[self.value(fields[n], c) for n, c in zip(names, ctypes)] for _ in range(r.randint(2, 4))]
            else:
                sets = [[self.value(fields[n]) for n in names]]
            return render({"kind": kind, "module": module, "names": names, "sets": sets,
                           "params": kind == "insert_array" or use_params})
        if kind == "delete":
            cond, mirror_cond = self.condition(module)
            return {"kind": kind, "module": module, "sql": "DELETE FROM %s WHERE %s" % (module, cond),
                    "mirror": 'DELETE FROM "%s" WHERE %s' % (module, mirror_cond), "sets": [[]], "params": False}
        names = r.sample(MODULES[module], r.randint(1, 3))
        if kind == "update_array":
            ids = self.some_ids(module, r.randint(2, 4))
            ctypes = [self.array_ctype(fields[n]) for n in names]
            sets = [[self.value(fields[n], c) for n, c in zip(names, ctypes)] for _ in ids]
            return render({"kind": kind, "module": module, "names": names, "sets": sets, "ids": ids,
                           "params": True})
        values = [self.value(fields[n]) for n in names]
        if kind == "update_key":
            ids = self.some_ids(module, 1)
            cond = mirror_cond = "id = %s" % rs.qg.quote(ids[0] if ids else "none")
        else:
            cond, mirror_cond = self.condition(module)
        return render({"kind": kind, "module": module, "names": names, "sets": [values], "params": use_params,
                       "cond": cond, "mirror_cond": mirror_cond})


def render(st):
    """A change's driver text (and the mirror's, for an UPDATE by condition) from its columns,
    values and condition."""
    module, names, sets = st["module"], st["names"], st["sets"]
    kind = st["kind"]
    st = dict(st)
    if kind in ("insert", "insert_array"):
        values = ", ".join("?" * len(names)) if st["params"] else ", ".join(v.literal for v in sets[0])
        st["sql"] = "INSERT INTO %s (%s) VALUES (%s)" % (module, ", ".join(names), values)
    elif kind == "update_array":
        st["sql"] = "UPDATE %s SET %s WHERE id = ?" % (module, ", ".join("%s = ?" % n for n in names))
    else:
        assignments = ", ".join("%s = %s" % (n, "?" if st["params"] else v.literal) for n, v in zip(names, sets[0]))
        st["sql"] = "UPDATE %s SET %s WHERE %s" % (module, assignments, st["cond"])
        st["mirror"] = 'UPDATE "%s" SET %s WHERE %s' % (module, ", ".join('"%s" = ?' % n for n in names),
                                                       st["mirror_cond"])
    return st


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
    if st["kind"] in ("insert", "update_key", "update_where") and st["params"]:
        out.append(render(dict(st, params=False)))
    return out


def reduce_change(conn, db_path, st, failure, budget=40):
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
                run_statement(conn, mirror, candidate)
            except Failure as f:
                if f.check == failure.check:
                    st, failure, changed = candidate, f, True
                    break
            finally:
                mirror.db.close()
    return st, failure


def run_statement(conn, mirror, st):
    """Runs one change and checks it; raises Failure."""
    module = st["module"]
    before = mirror.server_rows(module)
    fits = all(v.fits for s in st["sets"] for v in s)
    is_array = st["kind"] in ("insert_array", "update_array")
    params = []
    if is_array:
        rows = [[v.bound for v in s] + ([oc.Bound(i, "char")] if st["kind"] == "update_array" else [])
                for s, i in zip(st["sets"], st.get("ids", [None] * len(st["sets"])))]
    elif st["params"]:
        params = [v.bound for v in st["sets"][0]]
    status = None
    try:
        if is_array:
            count, status = conn.change_array(st["sql"], rows)
            done = [x in (0, 6) for x in status]
            for s, ok in zip(st["sets"], done):
                if not ok and all(v.fits for v in s):
                    raise Failure("refused", "a parameter set whose every value fits was refused (statuses %s): %s"
                                  % (status, "; ".join("[%s] %s" % d for d in conn.last_diagnostics)))
            st = dict(st)
            st["sets"] = [s for s, ok in zip(st["sets"], done) if ok]
            if "ids" in st:
                st["ids"] = [i for i, ok in zip(st["ids"], done) if ok]
        else:
            count = conn.change(st["sql"], params)
    except oc.OdbcError as e:
        after = mirror.server_rows(module)
        if after != before:
            # A change of several rows that stopped part-way keeps the rows it changed before:
            # its diagnostics must count and name exactly those, and the mirror takes the
            # same change for them alone.
            touched = sorted(rid for rid in set(after) | set(before) if after.get(rid) != before.get(rid))
            stopped = stopped_part_way(e.records)
            if (stopped is None or stopped[0] != len(touched) or not set(stopped[1]) <= set(touched)
                    or (stopped[2] and set(stopped[1]) != set(touched)) or "mirror" not in st):
                raise Failure("refused", "refused (%s) but changed: %s" % (e, differences(module, after, before)[:5]))
            keys = ", ".join(rs.qg.quote(rid) for rid in touched)
            params = [v.stored for v in st["sets"][0]] if st["kind"] != "delete" else []
            mirror.change("%s) AND id IN (%s)" % (st["mirror"].replace(" WHERE ", " WHERE (", 1), keys), params)
            why = differences(module, after, mirror.rows(module))
            if why:
                raise Failure("rows", "stopped part-way: " + "\n    ".join(why[:8]))
            return "refused"
        if fits:
            raise Failure("refused", "a change whose every value fits was refused: %s" % e)
        return "refused"
    after = mirror.server_rows(module)
    # The same change on the mirror.
    if st["kind"] in ("insert", "insert_array"):
        new = sorted(set(after) - set(before))
        if len(new) != len(st["sets"]):
            raise Failure("rows", "%d records inserted, %d asked for" % (len(new), len(st["sets"])))
        cols = [f.name for f in stored_columns(module)]
        # New records take the server's own values where the statement names no column; which
        # new record holds which set is told by their values.
        unmatched = list(st["sets"])
        for rid in new:
            row = list(after[rid])
            fields = S.field_map(module)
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
        expected_count = len(new)
    elif st["kind"] == "update_array":
        expected_count = 0
        for s, rid in zip(st["sets"], st["ids"]):
            expected_count += mirror.change('UPDATE "%s" SET %s WHERE id = ?' % (
                module, ", ".join('"%s" = ?' % n for n in st["names"])), [v.stored for v in s] + [rid])
    elif st["kind"] == "delete":
        expected_count = mirror.change(st["mirror"])
    else:
        expected_count = mirror.change(st["mirror"], [v.stored for v in st["sets"][0]])
    why = differences(module, after, mirror.rows(module))
    if why:
        unfit = {n for s in st["sets"] for n, v in zip(st.get("names", []), s) if not v.fits}
        # A value that does not fit its column, taken and stored otherwise (cut): no error said so.
        check = "unfit" if unfit and all(w.split(":")[0].split(" ")[-1] in unfit for w in why) else "rows"
        raise Failure(check, "\n    ".join(why[:8]) + (" (and %d more)" % (len(why) - 8) if len(why) > 8 else ""))
    if count != expected_count:
        raise Failure("count", "SQLRowCount %d, %d rows changed" % (count, expected_count))
    if not fits:
        return "accepted"
    return "ok"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--driver", default=os.path.join(SOURCE, "build/lib/libtvcrm.so"))
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--count", type=int, default=500)
    ap.add_argument("--time", type=float, default=0, help="stop after this many seconds (0: no limit)")
    ap.add_argument("--rows", type=int, default=60, help="Accounts in the fake server's data")
    ap.add_argument("--max-failures", type=int, default=5)
    ap.add_argument("--fitting", action="store_true",
                    help="only values that fit their column (no texts longer than it, no numbers past its range)")
    ap.add_argument("--verbose", action="store_true")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="tv-changes-")
    server, port, db_path = rs.start_server(args.rows, 1, work)
    started = time.monotonic()
    failures = 0
    stats = {"ok": 0, "refused": 0, "accepted": 0}
    checks = {}
    try:
        conn = oc.Connection("DRIVER=%s;uri=http://127.0.0.1:%d;UID=admin;PWD=asdf" % (args.driver, port))
        mirror = Mirror(db_path)
        gen = Generator(args.seed, mirror, unfit=not args.fitting)
        for i in range(args.count):
            if args.time and time.monotonic() - started > args.time:
                break
            st = gen.statement()
            try:
                outcome = run_statement(conn, mirror, st)
                stats[outcome] += 1
                if args.verbose:
                    print("%s %s" % (outcome, st["sql"]))
            except Failure as f:
                failures += 1
                checks[f.check] = checks.get(f.check, 0) + 1
                print("FAIL [%s] seed %d change %d" % (f.check, args.seed, i))
                if args.verbose:
                    print("  before reducing: %s" % st["sql"])
                st, f = reduce_change(conn, db_path, st, f)
                print("  driver: %s" % st["sql"])
                values = [[v.bound for v in s] for s in st["sets"]]
                if st.get("params"):
                    print("  parameters: %r" % (values if len(values) > 1 else values[0]))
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
        server.terminate()
        server.wait()
        for name in os.listdir(work):
            os.unlink(os.path.join(work, name))
        os.rmdir(work)
    print("change search seed %d: %d changes (%d refused, %d accepted past a column's size), %d failed%s, %.0f s"
          % (args.seed, sum(stats.values()) + failures, stats["refused"], stats["accepted"], failures,
             " (%s)" % ", ".join("%s %d" % kv for kv in sorted(checks.items())) if checks else "",
             time.monotonic() - started))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
