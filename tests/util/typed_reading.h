// Reads a result twice, the way typed clients do and as text: every column
// is bound with the C type its description calls for (as pyodbc, .NET and
// report tools choose it from SQLDescribeCol) and read again as text with
// SQLGetData. A row fails when the two readings disagree, when the typed
// reading is refused or cut, or when a value does not fit the described
// length, precision or scale.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tvtest {

struct ColumnDescription {
    std::string name;
    SQLSMALLINT type = 0;
    SQLULEN size = 0;
    SQLSMALLINT digits = 0;
    SQLLEN display = 0;       // SQL_DESC_DISPLAY_SIZE
    SQLLEN octet_length = 0;  // SQL_DESC_OCTET_LENGTH
};

// The typed reading of one column: its buffer and C type.
struct TypedColumn {
    ColumnDescription described;
    SQLSMALLINT c_type = SQL_C_CHAR;
    std::vector<unsigned char> buffer;
    SQLLEN indicator = 0;
    bool bound = false;
};

inline bool is_text_type(SQLSMALLINT t) {
    return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
           t == SQL_WLONGVARCHAR || t == SQL_GUID;
}

// The C type a typed client reads a described SQL type with; 0 for the
// types read as text only (texts, intervals).
inline SQLSMALLINT client_c_type(SQLSMALLINT t) {
    switch (t) {
        case SQL_BIT:
            return SQL_C_BIT;
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
            return SQL_C_SBIGINT;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return SQL_C_DOUBLE;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return SQL_C_CHAR;  // as pyodbc: the text, made a decimal of the described scale
        case SQL_TYPE_DATE:
            return SQL_C_TYPE_DATE;
        case SQL_TYPE_TIME:
            return SQL_C_TYPE_TIME;
        case SQL_TYPE_TIMESTAMP:
            return SQL_C_TYPE_TIMESTAMP;
        case SQL_BINARY:
        case SQL_VARBINARY:
            return SQL_C_BINARY;
        default:
            return 0;
    }
}

inline std::vector<ColumnDescription> describe_columns(SQLHSTMT stmt) {
    std::vector<ColumnDescription> out;
    SQLSMALLINT count = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(stmt, &count))) return out;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(count); ++c) {
        ColumnDescription d;
        SQLCHAR name[256] = "";
        SQLSMALLINT name_length = 0, nullable = 0;
        SQLDescribeCol(stmt, c, name, sizeof name, &name_length, &d.type, &d.size, &d.digits, &nullable);
        d.name = reinterpret_cast<char*>(name);
        SQLColAttribute(stmt, c, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &d.display);
        SQLColAttribute(stmt, c, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &d.octet_length);
        out.push_back(d);
    }
    return out;
}

// Binds every column a typed client reads by a fixed C type (none when
// typed is false: the columns are then read as text only).
inline std::vector<TypedColumn> bind_typed(SQLHSTMT stmt, std::string* error, bool typed = true) {
    std::vector<TypedColumn> columns;
    for (const ColumnDescription& d : describe_columns(stmt)) {
        TypedColumn t;
        t.described = d;
        t.c_type = typed ? client_c_type(d.type) : 0;
        columns.push_back(t);
    }
    for (size_t i = 0; i < columns.size(); ++i) {
        TypedColumn& t = columns[i];
        if (!t.c_type) continue;
        size_t size = 64;
        if (t.c_type == SQL_C_BINARY) size = t.described.size + 1;
        if (t.c_type == SQL_C_CHAR) size = t.described.size + 3;
        t.buffer.assign(size < 64 ? 64 : size, 0);
        SQLRETURN rc = SQLBindCol(stmt, static_cast<SQLUSMALLINT>(i + 1), t.c_type, t.buffer.data(),
                                  static_cast<SQLLEN>(t.buffer.size()), &t.indicator);
        if (!SQL_SUCCEEDED(rc)) {
            *error = "SQLBindCol " + std::to_string(i + 1) + " failed";
            return columns;
        }
        t.bound = true;
    }
    return columns;
}

inline std::string two_digits(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v);
    return b;
}

// "2023-01-02 03:04:05" and "2023-01-02 03:04:05.5" (no trailing zeros, no
// zero fraction): the form both readings are compared in.
inline std::string trimmed_fraction(std::string text) {
    size_t dot = text.find('.');
    if (dot == std::string::npos) return text;
    while (!text.empty() && text.back() == '0') text.pop_back();
    if (text.size() == dot + 1) text.pop_back();
    return text;
}

inline std::string typed_text(const TypedColumn& t) {
    const unsigned char* b = t.buffer.data();
    char out[96];
    switch (t.c_type) {
        case SQL_C_BIT:
            return std::to_string(static_cast<int>(b[0]));
        case SQL_C_SBIGINT: {
            SQLBIGINT v;
            std::memcpy(&v, b, sizeof v);
            return std::to_string(v);
        }
        case SQL_C_DOUBLE: {
            double v;
            std::memcpy(&v, b, sizeof v);
            std::snprintf(out, sizeof out, "%.17g", v);
            return out;
        }
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT d;
            std::memcpy(&d, b, sizeof d);
            std::snprintf(out, sizeof out, "%04d-%s-%s", d.year, two_digits(d.month).c_str(), two_digits(d.day).c_str());
            return out;
        }
        case SQL_C_TYPE_TIME: {
            SQL_TIME_STRUCT d;
            std::memcpy(&d, b, sizeof d);
            return two_digits(d.hour) + ":" + two_digits(d.minute) + ":" + two_digits(d.second);
        }
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT d;
            std::memcpy(&d, b, sizeof d);
            std::snprintf(out, sizeof out, "%04d-%s-%s %s:%s:%s.%09u", d.year, two_digits(d.month).c_str(),
                          two_digits(d.day).c_str(), two_digits(d.hour).c_str(), two_digits(d.minute).c_str(),
                          two_digits(d.second).c_str(), static_cast<unsigned>(d.fraction));
            return trimmed_fraction(out);
        }
        case SQL_C_BINARY: {
            std::string hex;
            for (SQLLEN i = 0; i < t.indicator; ++i) {
                std::snprintf(out, sizeof out, "%02X", b[i]);
                hex += out;
            }
            return hex;
        }
        default:
            return std::string(reinterpret_cast<const char*>(b));
    }
}

inline size_t utf8_characters(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Whether a decimal text fits the described precision and scale.
inline bool fits_exact(const std::string& text, SQLULEN precision, SQLSMALLINT scale) {
    size_t start = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    size_t dot = text.find('.');
    std::string whole = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    size_t lead = whole.find_first_not_of('0');
    size_t whole_digits = lead == std::string::npos ? 0 : whole.size() - lead;
    if (fraction.size() > static_cast<size_t>(scale)) return false;
    return whole_digits + static_cast<size_t>(scale) <= precision;
}

// The disagreement of the two readings of one value ("" when none). text is
// the value read as SQL_C_CHAR; returned is what a typed client sees wrong.
inline std::string typed_problem(const TypedColumn& t, const std::string& text, bool text_null) {
    const ColumnDescription& d = t.described;
    std::string where = "column " + d.name + " (type " + std::to_string(d.type) + ", size " + std::to_string(d.size) +
                        ", digits " + std::to_string(d.digits) + "): ";
    if (is_text_type(d.type) && d.type != SQL_LONGVARCHAR && d.type != SQL_WLONGVARCHAR && !text_null &&
        utf8_characters(text) > d.size)
        return where + "'" + text + "' is longer than the described size";
    if (!t.bound) return "";
    if ((t.indicator == SQL_NULL_DATA) != text_null) return where + "NULL in one reading only";
    if (text_null) return "";
    const std::string typed = typed_text(t);
    bool same = typed == text;
    switch (t.c_type) {
        case SQL_C_SBIGINT:
        case SQL_C_BIT: {
            char* end = nullptr;
            errno = 0;
            long long v = std::strtoll(text.c_str(), &end, 10);
            same = end && *end == '\0' && errno == 0 && std::to_string(v) == typed;
            const size_t digits = text.size() - (text[0] == '-' || text[0] == '+' ? 1 : 0);
            if (same && d.type != SQL_BIT && digits > d.size)
                return where + text + " has more digits than the described precision";
            break;
        }
        case SQL_C_DOUBLE: {
            char* end = nullptr;
            double v = std::strtod(text.c_str(), &end);
            double w = std::strtod(typed.c_str(), nullptr);
            same = end && *end == '\0' && (v == w || (d.type == SQL_REAL && std::fabs(v - w) <= std::fabs(v) * 1e-6));
            break;
        }
        case SQL_C_CHAR:
            if ((d.type == SQL_NUMERIC || d.type == SQL_DECIMAL) && !fits_exact(text, d.size, d.digits))
                return where + text + " does not fit the described precision and scale";
            break;
        case SQL_C_TYPE_TIMESTAMP:
            same = typed == trimmed_fraction(text);
            break;
        default:
            break;
    }
    if (!same) return where + "typed reading '" + typed + "', text '" + text + "'";
    return "";
}

// Reads one row already fetched into the bound columns: each column again as
// text (SQLGetData). texts and nulls receive the text forms; the
// result is the first disagreement, "" when the readings agree.
inline std::string read_row_twice(SQLHSTMT stmt, const std::vector<TypedColumn>& columns,
                                  std::vector<std::string>* texts, std::vector<bool>* nulls, std::string* error) {
    std::string problem;
    texts->clear();
    nulls->clear();
    for (size_t i = 0; i < columns.size(); ++i) {
        std::string value;
        bool null = false;
        for (;;) {
            char buffer[4096];
            SQLLEN length = 0;
            SQLRETURN got = SQLGetData(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, buffer, sizeof buffer,
                                       &length);
            if (got == SQL_NO_DATA) break;
            if (!SQL_SUCCEEDED(got)) {
                *error = "SQLGetData as text of column " + std::to_string(i + 1) + " failed";
                return "";
            }
            if (length == SQL_NULL_DATA) {
                null = true;
                break;
            }
            value += buffer;
            if (got == SQL_SUCCESS) break;
        }
        texts->push_back(value);
        nulls->push_back(null);
        if (problem.empty()) problem = typed_problem(columns[i], value, null);
    }
    return problem;
}

// Diagnostic record i (from 1) of a statement as "SQLSTATE message"; false
// when there is no such record.
inline bool diagnostic_record(SQLHSTMT stmt, SQLSMALLINT i, std::string* text) {
    SQLCHAR state[6] = "", message[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, i, state, &native, message, sizeof message, &length)))
        return false;
    *text = std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message);
    return true;
}

// SQLFetch's answer for a typed client: an error (07006, 22003, ...), or a
// warning that the value of a bound column was cut (01004, 01S07), is a
// disagreement. Warnings about no bound column are not the typed reading's.
inline std::string fetch_problem(SQLHSTMT stmt, SQLRETURN rc, const std::vector<TypedColumn>& columns) {
    if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) return "";
    std::string text, record;
    for (SQLSMALLINT i = 1; diagnostic_record(stmt, i, &record); ++i) {
        SQLLEN column = 0;
        SQLGetDiagField(SQL_HANDLE_STMT, stmt, i, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr);
        const bool bound = column >= 1 && static_cast<size_t>(column) <= columns.size() &&
                           columns[static_cast<size_t>(column - 1)].bound;
        if (rc == SQL_SUCCESS_WITH_INFO && !bound) continue;
        text += " " + record + " (column " + std::to_string(column) + ")";
    }
    if (text.empty()) return "";
    return (rc == SQL_ERROR ? "typed fetch failed:" : "typed fetch warned:") + text;
}

// Every row of an executed statement, each value read by its described type
// and as text: the text forms ("<NULL>" for NULL) into rows, and the first
// disagreement, failed read or failed fetch into problem ("" when none);
// *fetched (when given) gets the last SQLFetch's answer; with typed false
// the values are read as text only (still checked against the described
// sizes). Unbinds the columns again; the cursor stays open.
inline void read_rows_twice(SQLHSTMT stmt, std::vector<std::vector<std::string>>* rows, std::string* problem,
                            SQLRETURN* fetched = nullptr, bool typed = true) {
    rows->clear();
    problem->clear();
    std::string error;
    std::vector<TypedColumn> columns = bind_typed(stmt, &error, typed);
    SQLRETURN rc = SQL_NO_DATA;
    while (error.empty() && SQL_SUCCEEDED(rc = SQLFetch(stmt))) {
        std::string found = fetch_problem(stmt, rc, columns);
        std::vector<std::string> texts;
        std::vector<bool> nulls;
        std::string read = read_row_twice(stmt, columns, &texts, &nulls, &error);
        if (problem->empty()) *problem = found.empty() ? read : found;
        for (size_t c = 0; c < texts.size(); ++c)
            if (nulls[c]) texts[c] = "<NULL>";
        rows->push_back(texts);
    }
    if (!error.empty()) *problem = error;
    else if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(rc) && problem->empty()) *problem = fetch_problem(stmt, rc, columns);
    if (fetched) *fetched = rc;
    SQLFreeStmt(stmt, SQL_UNBIND);
}

// "SQLSTATE message" of each diagnostic record of a statement, a line each.
inline std::string statement_diagnostics(SQLHSTMT stmt) {
    std::string text, record;
    for (SQLSMALLINT i = 1; diagnostic_record(stmt, i, &record); ++i) text += record + "\n";
    return text;
}

// Runs sql on the statement and reads every row twice (read_rows_twice):
// false, with the diagnostics or the readings' disagreement in *error, when
// the execution fails or a row is read wrong. The cursor is closed after.
inline bool query_rows(SQLHSTMT stmt, const std::string& sql, std::vector<std::vector<std::string>>* rows,
                       std::string* error) {
    rows->clear();
    error->clear();
    SQLRETURN rc = SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
        *error = statement_diagnostics(stmt);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return false;
    }
    std::string problem;
    read_rows_twice(stmt, rows, &problem);
    if (!problem.empty()) *error = problem + "\n" + statement_diagnostics(stmt);
    SQLFreeStmt(stmt, SQL_CLOSE);
    return problem.empty();
}

}  // namespace tvtest
