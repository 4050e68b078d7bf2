// An in-memory link for the engine's query tests: tables of typed columns
// and rows held as texts, GetInfo items a test sets, index statistics, a
// mode that ignores every restriction, and logs of what the engine asked
// (StartQuery restrictions, time-outs, open cursors, Prepare offers).
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/typeinfo.h"
#include "sql/nodes.h"

namespace memlink {

using Cell = std::optional<std::string>;  // none is NULL

// A size of 0 keeps the length that get_extended_type_info sets for the type; any other value
// replaces both length and column size in GetColumnInfo.
struct Column {
    std::string name;
    int sql_type;
    int size = 0;
};

// The order of columns is the key order: Statistics numbers them from 1 as they stand here. An
// absent cardinality is reported as NULL.
struct Index {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
    std::optional<int> cardinality;
};

// Each row needs one cell per column in the same order, because row_passes uses one column number
// to index both the row and the columns.
struct Table {
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::vector<Index> indexes;
    std::optional<int> cardinality;  // the statistics' table row (none: NULL)
};

// The settings are read at the time of each call, so a test can change them between queries. The
// logs and counters grow until reset() and are not cleared by opening or closing a link.
struct State {
    std::map<std::string, Table> tables;
    std::map<int, int32_t> info;           // GetInfo answers; absent items are not available
    std::optional<double> cost_factor;     // item 2
    bool statistics = false;               // Statistics answers (else fails)
    bool ignore_restrictions = false;      // every row, whatever the restrictions
    bool prepare = false;                  // Prepare takes whole queries
    int fail_get_data_column = 0;          // GetData of this column fails
    int fail_start_table_calls = 0;        // StartQuery fails after this many starts (0: never)
    // What the engine asked.
    std::vector<std::string> starts;       // "t1: a > 5 AND b < 'x'", "t1: a = 1 OR b = 2", "t1: (all)"
    std::vector<int> timeouts;
    int open_cursors = 0;
    int prepares = 0;
    // Counts rows actually delivered; the Fetch that finds the end adds nothing.
    int fetches = 0;
    // Set by Open and used by post() to send error messages to the engine.
    DAL_SERVICE service = nullptr;
};

// An inline variable, so every source file including this header shares the same tables, settings
// and logs.
inline State state;

// Replaces the tables as well, and cursors point into them, so call it only when no cursor is in
// use. It also drops the service, so post() sends no message until the next Open.
inline void reset() { state = State{}; }

// Table names compare without regard to case; the stored name is the one reported.
inline Table* find_table(const char* name, std::string* stored = nullptr) {
    // The map is keyed by exact spelling, so a lookup without regard to case has to walk it. Of
    // two names differing only in case, the first in map order wins; a null name finds nothing.
    for (auto& [n, t] : state.tables)
        if (name && strcasecmp(n.c_str(), name) == 0) {
            if (stored) *stored = n;
            return &t;
        }
    return nullptr;
}

// ---- Values -----------------------------------------------------------------------

inline bool is_numeric_type(int sql_type) {
    // Decides how compare_cell treats a column: the types listed compare as numbers, and the rest,
    // dates included, compare as text.
    switch (sql_type) {
        case SQL_INTEGER: case SQL_SMALLINT: case SQL_TINYINT: case SQL_BIT: case SQL_BIGINT:
        case SQL_DOUBLE: case SQL_FLOAT: case SQL_REAL: case SQL_NUMERIC: case SQL_DECIMAL:
            return true;
        default:
            return false;
    }
}

// A VALUE as the text a row holds (dates as YYYY-MM-DD).
inline std::string value_text(const VALUE* v) {
    char buf[64];
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: return std::to_string(v->data.i);
        case VT_BIGINT: return std::to_string(v->data.big);
        // Seventeen significant digits let strtod read back the same double, so an equality test
        // in compare_cell is not upset by the trip through text.
        case VT_DOUBLE: std::snprintf(buf, sizeof buf, "%.17g", v->data.d); return buf;
        case VT_CHAR: return std::string(v->data.s ? v->data.s : "");
        case VT_DATE:
            // Zero padding makes byte order the same as date order: "2024-03-09" sorts before
            // "2024-10-01". Rows must hold their dates in this form to compare correctly.
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", v->data.date.year, v->data.date.month, v->data.date.day);
            return buf;
        case VT_TIMESTAMP:
            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", v->data.ts.year, v->data.ts.month,
                          v->data.ts.day, v->data.ts.hour, v->data.ts.minute, v->data.ts.second);
            return buf;
        default: return "?";
    }
}

inline const char* op_text(int op) {
    switch (op) {
        case DAL_OP_LT: return "<";
        case DAL_OP_GT: return ">";
        case DAL_OP_GE: return ">=";
        case DAL_OP_LE: return "<=";
        case DAL_OP_EQ: return "=";
        case DAL_OP_NE: return "<>";
        default: return "?";
    }
}

// Writes one restriction for the log in State::starts. LIKE, IS NULL and IN are handled first
// because they do not have the shape of column, operator and value. After them, a missing
// expression means a comparison with a second column, and a missing value means the expression has
// none to show.
inline std::string restriction_text(const RESTRICTION* r) {
    std::string subject = r->column ? r->column->column : "?";
    if (r->op == DAL_OP_LIKE) return subject + " LIKE";
    if (r->op == DAL_OP_IS_NULL) {
        // Both IS NULL and IS NOT NULL arrive under the same operator; only the node tells them
        // apart.
        bool negated = node_kind(r->expression) == NODE_IS_NULL && node_as<IS_NULL_NODE>(r->expression)->negated;
        return subject + (negated ? " IS NOT NULL" : " IS NULL");
    }
    if (r->op == DAL_OP_IN) return subject + " IN";
    if (!r->expression) return subject + " " + op_text(r->op) + " " + (r->second_column ? r->second_column->column : "?");
    if (!r->value) return subject + " " + op_text(r->op) + " (no value)";
    std::string v = value_text(r->value);
    if (r->value->type == VT_CHAR) v = "'" + v + "'";
    else if (r->value->type == VT_DATE) v = "{d " + v + "}";
    return subject + " " + op_text(r->op) + " " + v;
}

// -1, 0, 1 comparing a row's text with a restriction's value in the column's type.
inline int compare_cell(const std::string& cell, const std::string& other, int sql_type) {
    // As numbers "10" is greater than "9", while strcmp would put it first. Integers go through
    // double too, which is exact up to 2^53.
    if (is_numeric_type(sql_type)) {
        double a = std::strtod(cell.c_str(), nullptr), b = std::strtod(other.c_str(), nullptr);
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    int c = std::strcmp(cell.c_str(), other.c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Here c is the -1, 0 or 1 from compare_cell. An operator not listed passes the row, so the link
// returns too many rows rather than losing one.
inline bool holds(int op, int c) {
    switch (op) {
        case DAL_OP_LT: return c < 0;
        case DAL_OP_GT: return c > 0;
        case DAL_OP_GE: return c >= 0;
        case DAL_OP_LE: return c <= 0;
        case DAL_OP_EQ: return c == 0;
        case DAL_OP_NE: return c != 0;
        default: return true;
    }
}

// Whether a row satisfies one restriction as this link understands it
// (LIKE and IN pass every row: the engine filters them).
inline bool row_passes(const Table& t, const std::vector<Cell>& row, const RESTRICTION* r) {
    // Column numbers start at 1, hence the subtraction; they are not checked against the row's
    // size.
    const Cell& cell = row[static_cast<size_t>(r->column_number - 1)];
    const int type = t.columns[static_cast<size_t>(r->column_number - 1)].sql_type;
    switch (r->op) {
        case DAL_OP_LIKE:
        case DAL_OP_IN: return true;
        case DAL_OP_IS_NULL: {
            bool negated = node_kind(r->expression) == NODE_IS_NULL && node_as<IS_NULL_NODE>(r->expression)->negated;
            // For IS NULL negated is false, so an empty cell gives false == false and passes; for
            // IS NOT NULL a filled cell gives true == true.
            return cell.has_value() == negated;
        }
        default: break;
    }
    // A comparison with NULL is not true for any operator, so a NULL cell fails even for <>.
    if (!cell) return false;
    // Without an expression the restriction compares two columns of the same row, using the first
    // column's type. A NULL on the other side fails as well.
    if (!r->expression) {
        const Cell& other = row[static_cast<size_t>(r->second_column_number - 1)];
        return other && holds(r->op, compare_cell(*cell, *other, type));
    }
    // With no value to compare, the row is let through instead of being dropped on a guess.
    if (!r->value) return true;
    return holds(r->op, compare_cell(*cell, value_text(r->value), type));
}

// ---- The link's operations ------------------------------------------------------------

struct Cursor {
    // OpenIterator makes a blank cursor; StartQuery, Prepare or Statistics gives it a mode and its
    // rows; Fetch moves it and GetData reads from it. In ROWS mode it holds a pointer to the table
    // and row indexes, not copies, so the table must stay in place while the cursor is in use.
    enum Mode { NONE, ROWS, STATISTICS } mode = NONE;
    const Table* table = nullptr;
    std::vector<size_t> rows;                    // ROWS: matching row indexes
    std::vector<std::vector<Cell>> statistics;   // STATISTICS: result rows (columns 1..13)
    // -1 before the first Fetch, the row count after the last row, and otherwise an index into
    // rows or statistics.
    long position = -1;
};

// The handle is the address of the shared state, so all connections see the same tables. The
// latest Open decides which service receives errors.
inline DAL_RESULT Open(DBC*, void** h, DAL_SERVICE service, const char*) {
    state.service = service;
    *h = &state;
    return DAL_OK;
}
inline DAL_RESULT Close(void*) { return DAL_OK; }
inline DAL_RESULT Connect(void*, CONN_ATTR_LIST*, void*, char*, int32_t) { return DAL_OK; }
inline DAL_RESULT Disconnect(void*) { return DAL_OK; }

inline DAL_RESULT GetInfo(void*, int32_t item, void* answer) {
    // The cost factor is written as a double and the other items as a 32-bit integer, so the
    // caller's buffer must suit the item. When an item is absent, the answer is left untouched.
    if (item == DAL_INFO_COST_FACTOR) {
        if (!state.cost_factor) return DAL_NO_DATA;
        *static_cast<double*>(answer) = *state.cost_factor;
        return DAL_OK;
    }
    auto it = state.info.find(item);
    if (it == state.info.end()) return DAL_NO_DATA;
    *static_cast<int32_t*>(answer) = it->second;
    return DAL_OK;
}

inline DAL_RESULT GetTableInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t,
                               DAL_TABLEINFO* info) {
    std::string name;
    // Finds the table by name alone, ignoring catalog and schema, and returns the stored spelling:
    // a query on "T1" gets back "t1" if that is the key in the map.
    const Table* t = find_table(table, &name);
    if (!t) return DAL_NOT_FOUND;
    std::snprintf(info->table, sizeof info->table, "%s", name.c_str());
    info->column_count = static_cast<int32_t>(t->columns.size());
    info->key_count = 0;
    return DAL_OK;
}

inline DAL_RESULT GetColumnInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t,
                                int32_t count, DAL_COLUMNINFO* rows) {
    const Table* t = find_table(table);
    if (!t) return DAL_NOT_FOUND;
    // Fills the smaller of the space offered and the number of columns; entries beyond that keep
    // what they held.
    for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->columns.size()); ++i) {
        const Column& c = t->columns[static_cast<size_t>(i)];
        std::snprintf(rows[i].table, sizeof rows[i].table, "%s", table);
        std::snprintf(rows[i].column, sizeof rows[i].column, "%s", c.name.c_str());
        // Sets the defaults for the type first, so that the size given by the test can override
        // them on the next line.
        get_extended_type_info(&rows[i].type, c.sql_type);
        if (c.size) rows[i].type.length = rows[i].type.column_size = c.size;
        rows[i].ordinal = i + 1;
    }
    return DAL_OK;
}

inline void* OpenIterator(STMT*, void*) {
    // Raised here and lowered in CloseIterator, so a count above zero after a query shows a cursor
    // that was not closed.
    ++state.open_cursors;
    return new Cursor;
}
inline void CloseIterator(void* c) {
    --state.open_cursors;
    delete static_cast<Cursor*>(c);
}
// Returns the cursor to mode NONE with no rows, but it still counts as open.
inline void ResetIterator(void* c) { *static_cast<Cursor*>(c) = Cursor{}; }

inline DAL_RESULT Fetch(void* c) {
    auto* cursor = static_cast<Cursor*>(c);
    // A cursor with no query takes the second branch, where statistics is empty, so its first
    // Fetch reports no data.
    const long n = cursor->mode == Cursor::ROWS ? static_cast<long>(cursor->rows.size())
                                                : static_cast<long>(cursor->statistics.size());
    if (cursor->position + 1 >= n) {
        // Stays past the end, so further calls also return no data and GetData finds no current
        // row. With 3 rows, the fourth Fetch sets position to 3.
        cursor->position = n;
        return DAL_NO_DATA;
    }
    ++cursor->position;
    ++state.fetches;
    return DAL_OK;
}

// Returns DAL_ERROR so that an operation can report and fail in one statement. Before any Open
// there is no service, and only the return code is seen.
inline DAL_RESULT post(const char* message) {
    DAL_REQUEST r{};
    r.post = DAL_REQ_POST{nullptr, "Tavelin Marlpit Driver", 0, "HY000", message};
    if (state.service) state.service(DAL_REQUEST_POST_ERROR, &r);
    return DAL_ERROR;
}

// Converts a cell's text to the C type asked for and sets *out to the byte length. Text that does
// not parse as a number becomes 0, without an error.
inline DAL_RESULT deliver_text(const std::string& text, int32_t c_type, void* buffer, SQLLEN length, SQLLEN* out) {
    switch (c_type) {
        case SQL_C_LONG: *static_cast<int32_t*>(buffer) = std::atoi(text.c_str()); *out = 4; return DAL_OK;
        case SQL_C_SBIGINT: *static_cast<int64_t*>(buffer) = std::strtoll(text.c_str(), nullptr, 10); *out = 8; return DAL_OK;
        case SQL_C_DOUBLE: *static_cast<double*>(buffer) = std::strtod(text.c_str(), nullptr); *out = 8; return DAL_OK;
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT d{};
            int y = 0, m = 0, day = 0;
            // Reads only the leading date, so the text of a timestamp gives its date part.
            std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &day);
            d.year = static_cast<SQLSMALLINT>(y);
            d.month = static_cast<SQLUSMALLINT>(m);
            d.day = static_cast<SQLUSMALLINT>(day);
            std::memcpy(buffer, &d, sizeof d);
            *out = sizeof d;
            return DAL_OK;
        }
        case SQL_C_CHAR: {
            *out = static_cast<SQLLEN>(text.size());
            // *out already holds the full length, so a call with no room still tells the caller
            // how much to allocate. With a length of 4, "hello" gives "hel", a terminator, 5 in
            // *out and DAL_INFO. No read position is kept: each call starts again from the
            // beginning of the text.
            if (length <= 0) return DAL_INFO;
            size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
            std::memcpy(buffer, text.data(), n);
            static_cast<char*>(buffer)[n] = 0;
            return n < text.size() ? DAL_INFO : DAL_OK;
        }
        default:
            return post("the in-memory link cannot deliver that type");
    }
}

inline DAL_RESULT GetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN length, SQLLEN* out) {
    auto* cursor = static_cast<Cursor*>(c);
    // Tested before the row and column checks, so the chosen column fails wherever the cursor
    // stands; 0 turns this off.
    if (state.fail_get_data_column && column == state.fail_get_data_column) return post("the column cannot be read");
    const std::vector<Cell>* row = nullptr;
    if (cursor->mode == Cursor::ROWS && cursor->position >= 0 && cursor->position < static_cast<long>(cursor->rows.size()))
        row = &cursor->table->rows[cursor->rows[static_cast<size_t>(cursor->position)]];
    if (cursor->mode == Cursor::STATISTICS && cursor->position >= 0 &&
        cursor->position < static_cast<long>(cursor->statistics.size()))
        row = &cursor->statistics[static_cast<size_t>(cursor->position)];
    if (!row) return post("no current row");
    // Column -1 gives a row's index in its table, not its place in the result: if rows 0 and 3
    // passed the restrictions, the second row fetched answers 3.
    if (column == -1) return deliver_text(std::to_string(cursor->rows[static_cast<size_t>(cursor->position)]), c_type,
                                          buffer, length, out);
    if (column < 1 || column > static_cast<int32_t>(row->size())) return post("no such column");
    const Cell& cell = (*row)[static_cast<size_t>(column - 1)];
    // NULL is reported through *out alone, and the buffer is left as it was.
    if (!cell) {
        *out = SQL_NULL_DATA;
        return DAL_OK;
    }
    return deliver_text(*cell, c_type, buffer, length, out);
}

inline DAL_RESULT StartQuery(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t*, int32_t count,
                             RESTRICTION** restrictions) {
    auto* cursor = static_cast<Cursor*>(c);
    // Failed starts are not logged, so with a setting of 2 the first two calls go through and
    // every later one fails until the log is cleared.
    if (state.fail_start_table_calls && static_cast<int>(state.starts.size()) >= state.fail_start_table_calls)
        return post("the link cannot start the query");
    const Table* t = find_table(info->table);
    if (!t) return DAL_NOT_FOUND;
    // The sign of count carries the logic: 2 means both restrictions must hold, -2 means either is
    // enough.
    const bool alternatives = count < 0;
    const int n = alternatives ? -count : count;
    std::string log = std::string(info->table) + ": ";
    if (n == 0) log += "(all)";
    for (int i = 0; i < n; ++i) log += (i ? (alternatives ? " OR " : " AND ") : "") + restriction_text(restrictions[i]);
    // Logged before any filtering, so the restrictions are recorded even when ignore_restrictions
    // makes the link return every row.
    state.starts.push_back(log);
    *cursor = Cursor{};
    cursor->mode = Cursor::ROWS;
    cursor->table = t;
    for (size_t k = 0; k < t->rows.size(); ++k) {
        bool keep = true;
        if (!state.ignore_restrictions && n > 0) {
            // For AND a row starts as kept and one failure drops it; for OR it starts as dropped
            // and one pass keeps it. With no restrictions this block is skipped and the row stays.
            keep = !alternatives;
            for (int i = 0; i < n; ++i) {
                bool passes = row_passes(*t, t->rows[k], restrictions[i]);
                if (alternatives && passes) keep = true;
                if (!alternatives && !passes) keep = false;
            }
        }
        if (keep) cursor->rows.push_back(k);
    }
    return DAL_OK;
}

inline DAL_RESULT Statistics(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t, int32_t, int32_t) {
    auto* cursor = static_cast<Cursor*>(c);
    const Table* t = find_table(table);
    // The cursor is left as it was when there are no statistics to give.
    if (!state.statistics || !t) return DAL_NO_DATA;
    *cursor = Cursor{};
    cursor->mode = Cursor::STATISTICS;
    // Lays out one row in the column order of SQLStatistics. Positions here start at 0 while
    // GetData counts from 1, so r[3] is read as column 4; the positions not set stay NULL.
    auto row = [](Cell non_unique, Cell name, int type, int ordinal, Cell column, Cell cardinality) {
        std::vector<Cell> r(13);
        r[3] = non_unique;
        r[5] = name;
        r[6] = std::to_string(type);
        r[7] = std::to_string(ordinal);
        r[8] = column;
        r[10] = cardinality;
        return r;
    };
    Cell card = t->cardinality ? Cell(std::to_string(*t->cardinality)) : Cell();
    // The table's own row comes first. It belongs to no index, so its index name and column are
    // NULL and its ordinal is 0.
    cursor->statistics.push_back(row(Cell(), Cell(), SQL_TABLE_STAT, 0, Cell(), card));
    for (const Index& index : t->indexes) {
        int ordinal = 0;
        for (const std::string& column : index.columns) {
            Cell c_card = index.cardinality ? Cell(std::to_string(*index.cardinality)) : Cell();
            // One row per index column, numbered from 1, each repeating the cardinality of the
            // whole index. The flag says non-unique, so a unique index gives "0".
            cursor->statistics.push_back(
                row(Cell(index.unique ? "0" : "1"), index.name, SQL_INDEX_OTHER, ++ordinal, column, c_card));
        }
    }
    return DAL_OK;
}

inline DAL_RESULT Prepare(void* c, DAL_TABLEINFO* info, PARSE_HANDLE*, int32_t, void*, void*, int32_t) {
    // Counted before the decision, so a test also sees the offers that were refused.
    ++state.prepares;
    if (!state.prepare) return DAL_ERROR;
    auto* cursor = static_cast<Cursor*>(c);
    const Table* t = find_table(info->table);
    if (!t) return DAL_ERROR;
    *cursor = Cursor{};
    cursor->mode = Cursor::ROWS;
    cursor->table = t;
    // An accepted query returns every row of the table; the parse tree passed in is not looked at,
    // and nothing is added to starts.
    for (size_t k = 0; k < t->rows.size(); ++k) cursor->rows.push_back(k);
    return DAL_OK;
}

// Only records the request; no operation here ever times out.
inline void SetTimeout(void*, int32_t seconds) { state.timeouts.push_back(seconds); }

inline DAL_LINK_OPS ops() {
    // Value-initialised, so any operation not assigned below stays null.
    DAL_LINK_OPS o{};
    o.Open = Open;
    o.Close = Close;
    o.Connect = Connect;
    o.Disconnect = Disconnect;
    o.GetInfo = GetInfo;
    o.GetTableInfo = GetTableInfo;
    o.GetColumnInfo = GetColumnInfo;
    o.OpenIterator = OpenIterator;
    o.CloseIterator = CloseIterator;
    o.ResetIterator = ResetIterator;
    o.Fetch = Fetch;
    o.Statistics = Statistics;
    o.GetData = GetData;
    o.StartQuery = StartQuery;
    o.Prepare = Prepare;
    o.SetTimeout = SetTimeout;
    return o;
}

// A link that knows no table (stands in for the view and INFO_SCHEMA links).
inline DAL_RESULT NoTable(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TABLEINFO*) {
    return DAL_NOT_FOUND;
}
// Sets only what is needed to connect and look up a table. Open is shared with ops(), so opening
// this link also replaces the service that post() uses.
inline DAL_LINK_OPS empty_ops() {
    DAL_LINK_OPS o{};
    o.Open = Open;
    o.Close = Close;
    o.Connect = Connect;
    o.Disconnect = Disconnect;
    o.GetTableInfo = NoTable;
    return o;
}

}  // namespace memlink
