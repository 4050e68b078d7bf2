"""A small ODBC client over ctypes and the unixODBC driver manager.

Reads every column of a result twice over two executions: once by the C type
its described SQL type maps to (integers as integers, dates as date
structures, ...) and once as text (SQL_C_CHAR), so that a caller can check
that the two agree. No third-party module is needed.
"""
import ctypes
import datetime
import decimal

SQL_HANDLE_ENV, SQL_HANDLE_DBC, SQL_HANDLE_STMT = 1, 2, 3
SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, SQL_NO_DATA, SQL_ERROR = 0, 1, 100, -1
SQL_NULL_DATA, SQL_NTS = -1, -3
SQL_CLOSE, SQL_RESET_PARAMS = 0, 3
SQL_PARAM_INPUT = 1
SQL_ATTR_PARAMSET_SIZE, SQL_ATTR_PARAM_STATUS_PTR, SQL_ATTR_PARAMS_PROCESSED_PTR = 22, 20, 21

# SQL types
SQL_CHAR, SQL_NUMERIC, SQL_DECIMAL, SQL_INTEGER, SQL_SMALLINT = 1, 2, 3, 4, 5
SQL_FLOAT, SQL_REAL, SQL_DOUBLE, SQL_VARCHAR, SQL_LONGVARCHAR = 6, 7, 8, 12, -1
SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR = -8, -9, -10
SQL_BIT, SQL_TINYINT, SQL_BIGINT = -7, -6, -5
SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY = -2, -3, -4
SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP = 91, 92, 93
SQL_GUID = -11

# C types
SQL_C_CHAR, SQL_C_WCHAR, SQL_C_SLONG, SQL_C_SSHORT, SQL_C_STINYINT = 1, -8, -16, -15, -26
SQL_C_SBIGINT, SQL_C_DOUBLE, SQL_C_FLOAT, SQL_C_BIT, SQL_C_BINARY = -25, 8, 7, -7, -2
SQL_C_TYPE_DATE, SQL_C_TYPE_TIME, SQL_C_TYPE_TIMESTAMP = 91, 92, 93

TEXT_TYPES = (SQL_CHAR, SQL_VARCHAR, SQL_LONGVARCHAR, SQL_GUID)
WIDE_TYPES = (SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR)
BINARY_TYPES = (SQL_BINARY, SQL_VARBINARY, SQL_LONGVARBINARY)
EXACT_TYPES = (SQL_DECIMAL, SQL_NUMERIC)
INTEGER_C = {SQL_INTEGER: (SQL_C_SLONG, ctypes.c_int32), SQL_SMALLINT: (SQL_C_SSHORT, ctypes.c_int16),
             SQL_TINYINT: (SQL_C_STINYINT, ctypes.c_int8), SQL_BIGINT: (SQL_C_SBIGINT, ctypes.c_int64)}
FLOAT_TYPES = (SQL_FLOAT, SQL_REAL, SQL_DOUBLE)

SQLLEN = ctypes.c_long
SQLULEN = ctypes.c_ulong
HANDLE = ctypes.c_void_p


class Date(ctypes.Structure):
    _fields_ = [("year", ctypes.c_int16), ("month", ctypes.c_uint16), ("day", ctypes.c_uint16)]


class Time(ctypes.Structure):
    _fields_ = [("hour", ctypes.c_uint16), ("minute", ctypes.c_uint16), ("second", ctypes.c_uint16)]


class Timestamp(ctypes.Structure):
    _fields_ = [("year", ctypes.c_int16), ("month", ctypes.c_uint16), ("day", ctypes.c_uint16),
                ("hour", ctypes.c_uint16), ("minute", ctypes.c_uint16), ("second", ctypes.c_uint16),
                ("fraction", ctypes.c_uint32)]


class Bound:
    """A parameter's value with the C type it is bound as: "slong", "sbigint", "double", "float", "char" and
    "wchar" (text with its length given), "numeric" (text bound as SQL_NUMERIC with its own digits),
    "date", "time", "timestamp" (structures from "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS").
    A value of None is bound as NULL of that C type."""

    def __init__(self, value, ctype):
        self.value, self.ctype = value, ctype

    def __repr__(self):
        return "%s:%r" % (self.ctype, self.value)

    def __eq__(self, other):
        return isinstance(other, Bound) and (self.value, self.ctype) == (other.value, other.ctype)

    def __hash__(self):
        return hash((self.ctype, repr(self.value)))

    def text(self):
        v = self.value
        if isinstance(v, float):
            return repr(v)
        if isinstance(v, decimal.Decimal):
            return format(v, "f")
        return str(v)


def numeric_digits(text):
    """Precision and scale of a number's text (no exponent)."""
    body = text.lstrip("+-")
    whole, _, fraction = body.partition(".")
    digits = len((whole + fraction).lstrip("0")) or 1
    return max(digits, len(fraction), 1), len(fraction)


def bound_buffer(b):
    """(buffer, C type, SQL type, column size, decimal digits, indicator) for a Bound value."""
    kind, v = b.ctype, b.value
    if kind == "slong":
        holder, ctype, stype, size = ctypes.c_int32, SQL_C_SLONG, SQL_INTEGER, 10
    elif kind == "sbigint":
        holder, ctype, stype, size = ctypes.c_int64, SQL_C_SBIGINT, SQL_BIGINT, 19
    elif kind == "double":
        holder, ctype, stype, size = ctypes.c_double, SQL_C_DOUBLE, SQL_DOUBLE, 15
    elif kind == "float":
        holder, ctype, stype, size = ctypes.c_float, SQL_C_FLOAT, SQL_REAL, 7
    elif kind == "date":
        holder, ctype, stype, size = Date, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10
    elif kind == "time":
        holder, ctype, stype, size = Time, SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8
    elif kind == "timestamp":
        holder, ctype, stype, size = Timestamp, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19
    else:
        holder = None
    if holder is not None:
        if v is None:
            return holder(), ctype, stype, size, 0, SQL_NULL_DATA
        if kind in ("slong", "sbigint"):
            buf = holder(int(v))
        elif kind in ("double", "float"):
            buf = holder(float(v))
        elif kind == "date":
            y, m, d = (int(x) for x in str(v)[:10].split("-"))
            buf = holder(y, m, d)
        elif kind == "time":
            h, mi, sec = (int(x) for x in str(v).split(":"))
            buf = holder(h, mi, sec)
        else:
            date, _, clock = str(v).partition(" ")
            y, m, d = (int(x) for x in date.split("-"))
            h, mi, sec = (int(x) for x in (clock or "00:00:00").split(":"))
            buf = holder(y, m, d, h, mi, sec, 0)
        return buf, ctype, stype, size, 0, 0
    text = b.text()
    if kind == "wchar":
        data = text.encode("utf-16-le")
        buf = ctypes.create_string_buffer(data, len(data) + 2)
        ind = SQL_NULL_DATA if v is None else len(data)
        return buf, SQL_C_WCHAR, SQL_WVARCHAR, max(1, len(text)), 0, ind
    data = text.encode()
    buf = ctypes.create_string_buffer(data)
    ind = SQL_NULL_DATA if v is None else len(data)
    if kind == "numeric":
        precision, scale = numeric_digits(text)
        return buf, SQL_C_CHAR, SQL_NUMERIC, precision, scale, ind
    return buf, SQL_C_CHAR, SQL_VARCHAR, max(1, len(text)), 0, ind


class OdbcError(Exception):
    def __init__(self, where, records):
        self.where = where
        self.records = records  # [(sqlstate, message)]
        super().__init__("%s: %s" % (where, "; ".join("[%s] %s" % r for r in records) or "no diagnostic"))

    @property
    def sqlstate(self):
        return self.records[0][0] if self.records else ""


class Column:
    def __init__(self, name, sql_type, size, digits, nullable):
        self.name, self.sql_type, self.size, self.digits, self.nullable = name, sql_type, size, digits, nullable

    def __repr__(self):
        return "%s(type %d, size %d, digits %d)" % (self.name, self.sql_type, self.size, self.digits)


class Result:
    """Columns as described, and rows of typed values (None for NULL)."""

    def __init__(self, columns, rows, warnings):
        self.columns, self.rows, self.warnings = columns, rows, warnings


class Connection:
    def __init__(self, connection_string, library="libodbc.so.2"):
        self.lib = lib = ctypes.CDLL(library)
        self.env, self.dbc, self.stmt = HANDLE(), HANDLE(), HANDLE()
        self._check(lib.SQLAllocHandle(SQL_HANDLE_ENV, None, ctypes.byref(self.env)), None, 0, "env")
        lib.SQLSetEnvAttr(self.env, 200, ctypes.c_void_p(3), 0)  # ODBC 3
        self._check(lib.SQLAllocHandle(SQL_HANDLE_DBC, self.env, ctypes.byref(self.dbc)), self.env,
                    SQL_HANDLE_ENV, "dbc")
        out = ctypes.create_string_buffer(2048)
        out_len = ctypes.c_short()
        rc = lib.SQLDriverConnect(self.dbc, None, connection_string.encode(), SQL_NTS, out, 2048,
                                  ctypes.byref(out_len), 0)
        self._check(rc, self.dbc, SQL_HANDLE_DBC, "SQLDriverConnect")
        self._check(lib.SQLAllocHandle(SQL_HANDLE_STMT, self.dbc, ctypes.byref(self.stmt)), self.dbc,
                    SQL_HANDLE_DBC, "stmt")

    def close(self):
        lib = self.lib
        if self.stmt:
            lib.SQLFreeHandle(SQL_HANDLE_STMT, self.stmt)
        if self.dbc:
            lib.SQLDisconnect(self.dbc)
            lib.SQLFreeHandle(SQL_HANDLE_DBC, self.dbc)
        if self.env:
            lib.SQLFreeHandle(SQL_HANDLE_ENV, self.env)
        self.stmt = self.dbc = self.env = None

    def diagnostics(self, handle, kind):
        records = []
        state = ctypes.create_string_buffer(6)
        native = ctypes.c_int()
        message = ctypes.create_string_buffer(1024)
        length = ctypes.c_short()
        for i in range(1, 1000):
            rc = self.lib.SQLGetDiagRec(kind, handle, i, state, ctypes.byref(native), message, 1024,
                                        ctypes.byref(length))
            if rc not in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
                break
            records.append((state.value.decode(), message.value.decode("utf-8", "replace")))
        return records

    def _check(self, rc, handle, kind, where):
        if rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO):
            return rc
        records = self.diagnostics(handle, kind) if handle is not None else []
        raise OdbcError(where, records)

    def _stmt_check(self, rc, where):
        try:
            return self._check(rc, self.stmt, SQL_HANDLE_STMT, where)
        except OdbcError:
            self.lib.SQLFreeStmt(self.stmt, SQL_CLOSE)
            self.lib.SQLFreeStmt(self.stmt, SQL_RESET_PARAMS)
            raise

    def _param_size(self, number):
        """The size SQLDescribeParam gives parameter number (0 when it gives none)."""
        stype, size, digits, nullable = ctypes.c_short(), SQLULEN(), ctypes.c_short(), ctypes.c_short()
        rc = self.lib.SQLDescribeParam(self.stmt, number, ctypes.byref(stype), ctypes.byref(size),
                                       ctypes.byref(digits), ctypes.byref(nullable))
        return size.value if rc in (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO) else 0

    def _bind(self, params, text_lengths=False):
        keep = []
        for i, value in enumerate(params, 1):
            ind = SQLLEN(0)
            if isinstance(value, Bound):
                buf, ctype, stype, size, digits, ind.value = bound_buffer(value)
                keep.append((buf, ind))
                rc = self.lib.SQLBindParameter(self.stmt, i, SQL_PARAM_INPUT, ctype, stype, SQLULEN(size), digits,
                                               ctypes.byref(buf), SQLLEN(ctypes.sizeof(buf)), ctypes.byref(ind))
                self._stmt_check(rc, "SQLBindParameter %d" % i)
                continue
            if value is None:
                buf, ctype, stype, size, ind.value = ctypes.create_string_buffer(1), SQL_C_CHAR, SQL_VARCHAR, 1, SQL_NULL_DATA
            elif isinstance(value, bool) or isinstance(value, int):
                buf, ctype, stype, size = ctypes.c_int64(int(value)), SQL_C_SBIGINT, SQL_BIGINT, 19
            elif isinstance(value, float):
                buf, ctype, stype, size = ctypes.c_double(value), SQL_C_DOUBLE, SQL_DOUBLE, 15
            else:
                data = str(value).encode()
                buf, ctype, stype, size = ctypes.create_string_buffer(data), SQL_C_CHAR, SQL_VARCHAR, max(1, len(data))
                # With SQL_NTS the text is taken whole; with its length it must fit the size
                # (in characters) the parameter takes from what it is compared with, and a
                # longer text is rightly refused (22001): that one goes as SQL_NTS.
                ind.value = len(data) if text_lengths and len(str(value)) <= self._param_size(i) else SQL_NTS
            keep.append((buf, ind))
            rc = self.lib.SQLBindParameter(self.stmt, i, SQL_PARAM_INPUT, ctype, stype, SQLULEN(size), 0,
                                           ctypes.byref(buf), SQLLEN(ctypes.sizeof(buf)), ctypes.byref(ind))
            self._stmt_check(rc, "SQLBindParameter %d" % i)
        return keep

    def _execute(self, sql, params, text_lengths):
        lib = self.lib
        keep = None
        if params:
            self._stmt_check(lib.SQLPrepare(self.stmt, sql.encode(), SQL_NTS), "SQLPrepare")
            keep = self._bind(params, text_lengths)
            rc = lib.SQLExecute(self.stmt)
        else:
            rc = lib.SQLExecDirect(self.stmt, sql.encode(), SQL_NTS)
        self._stmt_check(rc, "SQLExecute" if params else "SQLExecDirect")
        return keep

    def describe(self):
        count = ctypes.c_short()
        self._stmt_check(self.lib.SQLNumResultCols(self.stmt, ctypes.byref(count)), "SQLNumResultCols")
        columns = []
        for c in range(1, count.value + 1):
            name = ctypes.create_string_buffer(256)
            name_len, sql_type, digits, nullable = ctypes.c_short(), ctypes.c_short(), ctypes.c_short(), ctypes.c_short()
            size = SQLULEN()
            rc = self.lib.SQLDescribeCol(self.stmt, c, name, 256, ctypes.byref(name_len), ctypes.byref(sql_type),
                                         ctypes.byref(size), ctypes.byref(digits), ctypes.byref(nullable))
            self._stmt_check(rc, "SQLDescribeCol %d" % c)
            columns.append(Column(name.value.decode("utf-8", "replace"), sql_type.value, size.value, digits.value,
                                  nullable.value))
        return columns

    def _get_chunks(self, c, ctype, unit, warnings):
        """A character or binary value read in pieces; None for NULL."""
        pieces = []
        while True:
            buf = ctypes.create_string_buffer(8192)
            ind = SQLLEN()
            rc = self.lib.SQLGetData(self.stmt, c, ctype, buf, 8192, ctypes.byref(ind))
            if rc == SQL_NO_DATA:
                break
            self._stmt_check(rc, "SQLGetData %d" % c)
            if ind.value == SQL_NULL_DATA:
                return None
            if rc == SQL_SUCCESS_WITH_INFO:
                states = [s for s, _ in self.diagnostics(self.stmt, SQL_HANDLE_STMT)]
                if states != ["01004"]:
                    warnings.append("column %d: %s" % (c, states))
                room = 8192 - (0 if ctype == SQL_C_BINARY else unit)
                pieces.append(buf.raw[:room])
                continue
            pieces.append(buf.raw[:ind.value])
            break
        return b"".join(pieces)

    def _get_fixed(self, c, ctype, holder, warnings):
        ind = SQLLEN()
        rc = self.lib.SQLGetData(self.stmt, c, ctype, ctypes.byref(holder), ctypes.sizeof(holder), ctypes.byref(ind))
        self._stmt_check(rc, "SQLGetData %d" % c)
        if rc == SQL_SUCCESS_WITH_INFO:
            warnings.append("column %d: %s" % (c, self.diagnostics(self.stmt, SQL_HANDLE_STMT)))
        return ind.value != SQL_NULL_DATA

    def _typed(self, c, column, warnings):
        t = column.sql_type
        if t in INTEGER_C:
            ctype, holder = INTEGER_C[t]
            h = holder()
            return h.value if self._get_fixed(c, ctype, h, warnings) else None
        if t in FLOAT_TYPES:
            h = ctypes.c_float() if t == SQL_REAL else ctypes.c_double()
            return h.value if self._get_fixed(c, SQL_C_FLOAT if t == SQL_REAL else SQL_C_DOUBLE, h, warnings) else None
        if t == SQL_BIT:
            h = ctypes.c_uint8()
            return h.value if self._get_fixed(c, SQL_C_BIT, h, warnings) else None
        if t == SQL_TYPE_DATE:
            h = Date()
            return (h.year, h.month, h.day) if self._get_fixed(c, SQL_C_TYPE_DATE, h, warnings) else None
        if t == SQL_TYPE_TIME:
            h = Time()
            return (h.hour, h.minute, h.second) if self._get_fixed(c, SQL_C_TYPE_TIME, h, warnings) else None
        if t == SQL_TYPE_TIMESTAMP:
            h = Timestamp()
            if not self._get_fixed(c, SQL_C_TYPE_TIMESTAMP, h, warnings):
                return None
            return (h.year, h.month, h.day, h.hour, h.minute, h.second, h.fraction)
        if t in EXACT_TYPES:
            raw = self._get_chunks(c, SQL_C_CHAR, 1, warnings)
            return None if raw is None else decimal.Decimal(raw.decode())
        if t in WIDE_TYPES:
            raw = self._get_chunks(c, SQL_C_WCHAR, 2, warnings)
            return None if raw is None else raw.decode("utf-16-le")
        if t in BINARY_TYPES:
            return self._get_chunks(c, SQL_C_BINARY, 0, warnings)
        raw = self._get_chunks(c, SQL_C_CHAR, 1, warnings)
        return None if raw is None else raw.decode("utf-8")

    def change(self, sql, params=()):
        """Runs a change with its parameters; SQLRowCount (0 when it reports SQL_NO_DATA: a
        searched UPDATE or DELETE that matched no row). The return code of the execution is left
        in last_rc, with its diagnostics in last_diagnostics when it succeeded with information;
        an error raises OdbcError with every diagnostic record."""
        lib = self.lib
        keep = None
        self.last_diagnostics = []
        if params:
            self._stmt_check(lib.SQLPrepare(self.stmt, sql.encode(), SQL_NTS), "SQLPrepare")
            keep = self._bind(params)
            rc = lib.SQLExecute(self.stmt)
        else:
            rc = lib.SQLExecDirect(self.stmt, sql.encode(), SQL_NTS)
        self.last_rc = rc
        if rc == SQL_NO_DATA:
            lib.SQLFreeStmt(self.stmt, SQL_CLOSE)
            lib.SQLFreeStmt(self.stmt, SQL_RESET_PARAMS)
            return 0
        self._stmt_check(rc, "SQLExecute" if params else "SQLExecDirect")
        if rc == SQL_SUCCESS_WITH_INFO:
            self.last_diagnostics = self.diagnostics(self.stmt, SQL_HANDLE_STMT)
        try:
            count = SQLLEN()
            self._stmt_check(self.lib.SQLRowCount(self.stmt, ctypes.byref(count)), "SQLRowCount")
            return count.value
        finally:
            del keep
            self.lib.SQLFreeStmt(self.stmt, SQL_CLOSE)
            self.lib.SQLFreeStmt(self.stmt, SQL_RESET_PARAMS)

    def change_array(self, sql, rows):
        """Runs a change once for each of rows (parameter sets of Bound values, the same C type in
        each set's position), bound column-wise as one array; SQLRowCount and the status of each set.
        The return code is left in last_rc and its diagnostics in last_diagnostics; an execution
        that fails with no set done raises OdbcError."""
        lib = self.lib
        n = len(rows)
        keep = []
        try:
            self._stmt_check(lib.SQLPrepare(self.stmt, sql.encode(), SQL_NTS), "SQLPrepare")
            self._stmt_check(lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(n), 0),
                             "SQLSetStmtAttr")
            status = (ctypes.c_ushort * n)()
            processed = SQLULEN()
            lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAM_STATUS_PTR, ctypes.byref(status), 0)
            lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, ctypes.byref(processed), 0)
            keep += [status, processed]
            for i in range(len(rows[0])):
                made = [bound_buffer(row[i]) for row in rows]
                width = max(ctypes.sizeof(m[0]) for m in made)
                data = ctypes.create_string_buffer(width * n)
                ind = (SQLLEN * n)()
                for k, (buf, _, _, _, _, indicator) in enumerate(made):
                    ctypes.memmove(ctypes.addressof(data) + k * width, ctypes.addressof(buf), ctypes.sizeof(buf))
                    ind[k] = indicator
                # One SQL type for the column of every set: the scale of the finest value and
                # room for the widest whole part.
                _, ctype, stype, _, _, _ = made[0]
                digits = max(m[4] for m in made)
                size = max(m[3] - m[4] for m in made) + digits
                keep += [data, ind]
                rc = lib.SQLBindParameter(self.stmt, i + 1, SQL_PARAM_INPUT, ctype, stype, SQLULEN(size), digits,
                                          data, SQLLEN(width), ind)
                self._stmt_check(rc, "SQLBindParameter %d" % (i + 1))
            rc = lib.SQLExecute(self.stmt)
            self.last_rc = rc
            if rc == SQL_NO_DATA:
                self.last_diagnostics = []
                return 0, list(status)
            if rc == SQL_ERROR and any(x == 0 or x == 6 for x in status):
                # Some sets failed, others were done: the count of those done.
                pass
            else:
                try:
                    self._stmt_check(rc, "SQLExecute")
                except OdbcError as e:
                    e.status = list(status)
                    raise
            self.last_diagnostics = self.diagnostics(self.stmt, SQL_HANDLE_STMT)
            count = SQLLEN()
            self._stmt_check(lib.SQLRowCount(self.stmt, ctypes.byref(count)), "SQLRowCount")
            return count.value, list(status)
        finally:
            del keep
            lib.SQLFreeStmt(self.stmt, SQL_CLOSE)
            lib.SQLFreeStmt(self.stmt, SQL_RESET_PARAMS)
            lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAMSET_SIZE, ctypes.c_void_p(1), 0)
            lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAM_STATUS_PTR, None, 0)
            lib.SQLSetStmtAttr(self.stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, None, 0)

    def query(self, sql, params=(), as_text=False, text_lengths=False):
        """Runs a statement; rows of typed values, or of texts with as_text."""
        keep = self._execute(sql, params, text_lengths)
        try:
            columns = self.describe()
            rows, warnings = [], []
            while True:
                rc = self.lib.SQLFetch(self.stmt)
                if rc == SQL_NO_DATA:
                    break
                self._stmt_check(rc, "SQLFetch")
                row = []
                for c, column in enumerate(columns, 1):
                    if as_text:
                        raw = self._get_chunks(c, SQL_C_CHAR, 1, warnings)
                        row.append(None if raw is None else raw.decode("utf-8"))
                    else:
                        row.append(self._typed(c, column, warnings))
                rows.append(tuple(row))
            return Result(columns, rows, warnings)
        finally:
            del keep
            self.lib.SQLFreeStmt(self.stmt, SQL_CLOSE)
            self.lib.SQLFreeStmt(self.stmt, SQL_RESET_PARAMS)


def typed_text(value):
    """The text a typed value has in the driver's character form."""
    if isinstance(value, tuple) and len(value) == 3 and value[0] > 24:
        return "%04d-%02d-%02d" % value
    if isinstance(value, tuple) and len(value) == 3:
        return "%02d:%02d:%02d" % value
    if isinstance(value, tuple):
        text = "%04d-%02d-%02d %02d:%02d:%02d" % value[:6]
        return text + (".%09d" % value[6]).rstrip("0") if value[6] else text
    return str(value)


def parse_text(column, text):
    """A value read as text in the form reading it by type gives (for ordering the two alike)."""
    if text is None:
        return None
    t = column.sql_type
    try:
        if t in INTEGER_C or t == SQL_BIT:
            return int(text)
        if t in FLOAT_TYPES:
            return float(text)
        if t in EXACT_TYPES:
            return decimal.Decimal(text)
    except (ValueError, decimal.InvalidOperation):
        pass
    return text


_ = datetime  # dates are kept as tuples: the driver's years reach 9999 and below 1
