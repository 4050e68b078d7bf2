// An in-memory link for the engine's and the validator's tests: tables of
// typed rows that a test sets up, answered through the link interface as
// link 2 of a connection (the view and information-schema links are the
// real ones, or empty_ops() for a connection that has none, or view_ops()
// for one whose views are the tables marked view).
//
// The link applies the restrictions it is given (or ignores them, to prove
// that the engine's own check keeps the results right), answers the
// information items a test sets, reports index statistics, refuses the
// columns of a table marked so, fetches rows by key (a key "#-1" is the
// row's number, read as column -1), and logs every StartQuery with its
// restrictions (and whether its cursor was set to read fresh), every row
// fetched by key and every SetTimeout. The same rows
// can be loaded into SQLite, the oracle of the differential tests.
//
// With catalog_ops() the link also answers every catalog call (SQLTables,
// SQLColumns, ..., SQLStatistics) with the rows a test scripts for it and
// records each call's arguments, for the catalog functions' and the
// information-schema link's tests (stmt/catalog_fixture.h).
//
// slot_ops(i) puts one such link, with a state of its own, in each slot of a
// connection, for the multiplexor's and the connection functions' tests:
// each answers opening, connecting, DDL, changes and transactions as its
// state says, keeps what it was given (data source name, connection
// attributes, ODBC version), and every operation of every link is written
// to one journal in the order called.
//
// This header holds the link and its state and needs no test framework, so
// that benchmarks run over the same link; memory_link.h adds the tests'
// connection fixture and the SQLite copy of the tables.
#pragma once
#include <sql.h>
#include <sqlext.h>
#include <strings.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dal/dal.h"
#include "engine/like.h"
#include "frame/handles.h"
#include "frame/typeinfo.h"
#include "sql/nodes.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "support/value.h"

namespace memlink {

// A cell: NULL, an integer, a double or a text (dates and timestamps are
// texts "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS").
using Cell = std::variant<std::monostate, int64_t, double, std::string>;
using Row = std::vector<Cell>;

// Cells as the tests write their rows: i(3), d(2.5), s("x"), null.
inline Cell i(int64_t v) { return v; }
inline Cell d(double v) { return v; }
inline Cell s(const std::string& v) { return v; }
inline const Cell null{};

struct Column {
    std::string name;
    int32_t sql_type;
    int32_t size = 0;
};

struct Index {
    std::string name;
    bool unique = false;
    std::vector<std::string> columns;
    int32_t cardinality = -1;  // -1: NULL
};

struct Table {
    std::vector<Column> columns = {};
    std::vector<Row> rows = {};
    std::vector<std::string> keys = {};  // key column names; "#-1" for the row's number
    std::vector<Index> indexes = {};
    int32_t cardinality = -1;        // the table statistics row; -1: NULL
    bool statistics_fail = false;
    DAL_RESULT column_result = DAL_OK;  // GetColumnInfo answers this, with an error posted, when not DAL_OK
    bool view = false;                  // only view_ops() knows the table (a view of the view link)
};

// A scripted catalog row: NULL, an integer or a text.
using ScriptCell = std::variant<std::monostate, int, std::string>;
using ScriptRow = std::vector<ScriptCell>;

struct CatalogScript {
    // Rows per catalog call ("Tables", "Columns", "Statistics", ...).
    std::map<std::string, std::vector<ScriptRow>> rows;
    // The arguments of the last call of each kind, as texts ("<null>" for none).
    std::map<std::string, std::vector<std::string>> arguments;
    DAL_RESULT result = DAL_OK;  // what every catalog call answers
    int calls = 0;
};

struct State {
    std::map<std::string, Table> tables;
    CatalogScript script;  // the catalog answers of catalog_ops() and slot_ops()
    // Information items the link answers; an item not here is not available.
    std::map<int32_t, std::variant<int32_t, double>> info;
    bool ignore_restrictions = false;
    std::vector<std::string> starts;   // "t: a > 5 AND b = 'x'", "t: a = 1 OR b = 2", "t: -"
    std::vector<std::string> fresh_starts;  // the entries of starts whose cursor was set to read fresh
    std::vector<int32_t> timeouts;     // SetTimeout values
    int open_iterators = 0;
    int fetches = 0;                   // rows delivered
    int rows_fetched_by_key = 0;       // FetchRow calls
    DAL_SERVICE service = nullptr;
    // Faults and whole-query hand-over.
    int32_t fail_get_data_column = 0;  // reading this column fails (0: none)
    int fail_start_after = -1;         // StartQuery fails once this many starts were logged (-1: never)
    bool offers_prepare = false;       // the link has a Prepare operation (set before connecting)
    bool takes_queries = false;        // and its Prepare takes the query offered
    int prepares = 0;                  // offers received
    bool fail_open_iterator = false;   // OpenIterator gives no cursor
    // What the life-cycle, transaction and change operations answer.
    DAL_RESULT open_result = DAL_OK;         // Open (the link stays unopened past DAL_INFO)
    DAL_RESULT connect_result = DAL_OK;      // Connect
    std::string connect_output;              // the connection string Connect writes back
    DAL_RESULT start_result = DAL_OK;        // StartQuery, once the scan is set up
    DAL_RESULT create_table_result = DAL_OK; // CreateTable (which creates nothing)
    DAL_RESULT transaction_result = DAL_OK;  // StartTransaction and EndTransaction
    int64_t changed_rows = 0;                // what Insert, UpdateRow and DeleteRow (which change nothing) report
    // What the link was given.
    std::optional<std::string> dsn;          // Open's data source name (none for NULL)
    CONN_ATTR_LIST attributes;               // the list Connect received
    int32_t odbc_version = -1;               // SetInfo option 0
};

// One state per slot of a connection (slot_ops(i) answers from states[i]);
// the link of the engine's, the validator's and the catalog functions' tests
// is the one in the server's slot, state.
inline State states[3];
inline State& state = states[DAL_LINK_SUGAR];

// Every operation called, in order, as "L<i>:<Operation>" (i the state's
// index), for the tests that check which link was asked what.
inline std::vector<std::string> journal;

inline std::vector<std::string> calls_of(const std::string& operation) {
    std::vector<std::string> out;
    for (const std::string& entry : journal)
        if (entry.size() > 3 && entry.compare(3, std::string::npos, operation) == 0) out.push_back(entry);
    return out;
}

// Every state as new and the journal empty.
inline void reset() {
    for (State& s : states) s = State{};
    journal.clear();
}

// Names compare without regard to case; *stored gets the name as the table
// was set up (the one the link reports).
inline Table* find_table(const char* name, std::string* stored = nullptr, State& in = state) {
    for (auto& [n, t] : in.tables)
        if (name && strcasecmp(n.c_str(), name) == 0) {
            if (stored) *stored = n;
            return &t;
        }
    return nullptr;
}

inline int column_index(const Table& t, const char* name) {
    for (size_t i = 0; i < t.columns.size(); ++i)
        if (strcasecmp(t.columns[i].name.c_str(), name) == 0) return static_cast<int>(i);
    return -1;
}

// The cell as an engine value of the column's type, in pool.
inline VALUE* cell_value(const Column& c, const Cell& cell, MEM_HANDLE pool) {
    VALUE* v = NewValue(pool, 0);
    if (std::holds_alternative<std::monostate>(cell)) {
        set_value_to_null(v, sql_to_value_type(c.sql_type));
        return v;
    }
    switch (c.sql_type) {
        case SQL_INTEGER:
        case SQL_SMALLINT: set_value_to_int(v, static_cast<int32_t>(std::get<int64_t>(cell))); break;
        case SQL_BIGINT: set_value_to_bigint(v, std::get<int64_t>(cell)); break;
        case SQL_DOUBLE: set_value_to_double(v, std::get<double>(cell)); break;
        case SQL_TYPE_DATE: {
            int y = 0, m = 0, d = 0;
            std::sscanf(std::get<std::string>(cell).c_str(), "%d-%d-%d", &y, &m, &d);
            v->type = VT_DATE;
            v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
            break;
        }
        case SQL_TYPE_TIMESTAMP: {
            int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
            std::sscanf(std::get<std::string>(cell).c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
            v->type = VT_TIMESTAMP;
            v->data.ts = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo), static_cast<SQLUSMALLINT>(d),
                          static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                          0};
            break;
        }
        default: set_value_to_text(v, std::get<std::string>(cell).c_str(), -1, pool); break;
    }
    return v;
}

inline std::string cell_text(const Cell& cell) {
    if (std::holds_alternative<int64_t>(cell)) return std::to_string(std::get<int64_t>(cell));
    if (std::holds_alternative<double>(cell)) {
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", std::get<double>(cell));
        return text;
    }
    if (std::holds_alternative<std::string>(cell)) return std::get<std::string>(cell);
    return "";
}

inline const char* op_text(int op) {
    switch (op) {
        case DAL_OP_LT: return "<";
        case DAL_OP_GT: return ">";
        case DAL_OP_GE: return ">=";
        case DAL_OP_LE: return "<=";
        case DAL_OP_EQ: return "=";
        case DAL_OP_NE: return "<>";
        case DAL_OP_LIKE: return "LIKE";
        case DAL_OP_IN: return "IN";
        default: return "?";
    }
}

// "a > 5", "b = 'x'", "a = c", "b IS NOT NULL", "b LIKE".
inline std::string restriction_text(const RESTRICTION* r) {
    std::string s = r->column ? r->column->column : "?";
    if (r->op == DAL_OP_IS_NULL) {
        bool negated = node_kind(r->expression) == NODE_IS_NULL && node_as<IS_NULL_NODE>(r->expression)->negated;
        return s + (negated ? " IS NOT NULL" : " IS NULL");
    }
    s += std::string(" ") + op_text(r->op);
    if (!r->expression) return s + " " + (r->second_column ? r->second_column->column : "?");
    if (r->op == DAL_OP_LIKE || r->op == DAL_OP_IN) return s;
    if (!r->value || value_is_null(r->value)) return s + " NULL";
    char text[256];
    value_as_text(r->value, text, sizeof text);
    return s + " " + (r->value->type == VT_CHAR ? "'" + std::string(text) + "'" : std::string(text));
}

struct Cursor {
    Table* table = nullptr;
    std::vector<size_t> rows;      // rows of a scan, in order
    size_t next = 0;
    const Row* current = nullptr;
    int64_t current_number = 0;    // the current row's number (from 1) in its table
    std::vector<Row> statistics;   // rows of a statistics call
    bool statistics_mode = false;
    int32_t partial_column = 0;    // chunked character reads
    size_t partial_offset = 0;
    STMT* stmt = nullptr;          // where the link's diagnostics go
    bool fresh = false;            // SetFreshReads: the cursor's queries read the server as it is now
    const std::vector<ScriptRow>* script_rows = nullptr;  // a scripted catalog call's rows
    const ScriptRow* script_current = nullptr;
};

// Whether the row satisfies one restriction (a restriction the fake cannot
// judge lets the row through).
inline bool passes(Table& t, const Row& row, const RESTRICTION* r, MEM_HANDLE pool) {
    int i = r->column_number - 1;
    if (i < 0 || i >= static_cast<int>(t.columns.size())) return true;
    const Column& col = t.columns[static_cast<size_t>(i)];
    VALUE* v = cell_value(col, row[static_cast<size_t>(i)], pool);
    if (r->op == DAL_OP_IS_NULL) {
        bool negated = node_kind(r->expression) == NODE_IS_NULL && node_as<IS_NULL_NODE>(r->expression)->negated;
        return value_is_null(v) != negated;
    }
    if (r->op == DAL_OP_LIKE) {
        if (value_is_null(v)) return false;
        int m = check_like(node_as<LIKE_NODE>(r->expression), v);
        bool negated = node_as<LIKE_NODE>(r->expression)->negated;
        return m < 0 ? true : (m == 1) != negated;
    }
    if (r->op < DAL_OP_LT || r->op > DAL_OP_NE) return true;
    VALUE* other = r->value;
    if (!r->expression) {
        int j = r->second_column_number - 1;
        if (j < 0 || j >= static_cast<int>(t.columns.size())) return true;
        other = cell_value(t.columns[static_cast<size_t>(j)], row[static_cast<size_t>(j)], pool);
    }
    if (value_is_null(v) || !other || value_is_null(other)) return false;
    int c = compare_values(v, other);
    switch (r->op) {
        case DAL_OP_LT: return c < 0;
        case DAL_OP_GT: return c > 0;
        case DAL_OP_GE: return c >= 0;
        case DAL_OP_LE: return c <= 0;
        case DAL_OP_EQ: return c == 0;
        default: return c != 0;
    }
}

template <int I>
struct Ops {
    static State& st() { return states[I]; }
    static void note(const char* operation) { journal.push_back("L" + std::to_string(I) + ":" + operation); }
    static DAL_RESULT Open(DBC*, void** h, DAL_SERVICE service, const char* dsn) {
        note("Open");
        st().service = service;
        st().dsn = dsn ? std::optional<std::string>(dsn) : std::nullopt;
        if (st().open_result <= DAL_INFO) *h = &st();
        return st().open_result;
    }
    static DAL_RESULT Close(void*) {
        note("Close");
        return DAL_OK;
    }
    static DAL_RESULT Connect(void*, CONN_ATTR_LIST* attributes, void*, char* out, int32_t size) {
        note("Connect");
        st().attributes = attributes ? *attributes : CONN_ATTR_LIST{};
        if (out && size >= 0) std::snprintf(out, static_cast<size_t>(size) + 1, "%s", st().connect_output.c_str());
        return st().connect_result;
    }
    static DAL_RESULT Disconnect(void*) {
        note("Disconnect");
        return DAL_OK;
    }
    static DAL_RESULT GetInfo(void*, int32_t item, void* answer) {
        note("GetInfo");
        auto it = st().info.find(item);
        if (it == st().info.end()) return DAL_NO_DATA;
        if (std::holds_alternative<double>(it->second))
            *static_cast<double*>(answer) = std::get<double>(it->second);
        else
            *static_cast<int32_t*>(answer) = std::get<int32_t>(it->second);
        return DAL_OK;
    }
    static DAL_RESULT SetInfo(void*, int32_t option, int32_t value) {
        note("SetInfo");
        if (option == 0) st().odbc_version = value;
        return DAL_OK;
    }
    static DAL_RESULT table_info(DAL_TEXT table, bool views, DAL_TABLEINFO* info) {
        std::string name;
        Table* t = find_table(table, &name, st());
        if (!t || t->view != views) return DAL_NOT_FOUND;
        std::snprintf(info->table, sizeof info->table, "%s", name.c_str());
        std::snprintf(info->schema, sizeof info->schema, "MEM");
        info->column_count = static_cast<int32_t>(t->columns.size());
        info->key_count = static_cast<int32_t>(t->keys.size());
        return DAL_OK;
    }
    static DAL_RESULT GetTableInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t,
                                   DAL_TABLEINFO* info) {
        note("GetTableInfo");
        return table_info(table, false, info);
    }
    static DAL_RESULT GetViewInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t,
                                  DAL_TABLEINFO* info) {
        note("GetViewInfo");
        return table_info(table, true, info);
    }
    static DAL_RESULT GetColumnInfo(void* caller, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table,
                                    int32_t, int32_t count, DAL_COLUMNINFO* rows) {
        note("GetColumnInfo");
        Table* t = find_table(table, nullptr, st());
        if (!t) return DAL_NOT_FOUND;
        if (t->column_result != DAL_OK) {
            DAL_REQUEST r{};
            r.post = DAL_REQ_POST{caller, "Tavelin Marlpit Driver", 0, "HY000", "link refused the columns"};
            if (st().service) st().service(DAL_REQUEST_POST_ERROR, &r);
            return t->column_result;
        }
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->columns.size()); ++i) {
            const Column& c = t->columns[static_cast<size_t>(i)];
            std::snprintf(rows[i].table, sizeof rows[i].table, "%s", table);
            std::snprintf(rows[i].schema, sizeof rows[i].schema, "MEM");
            std::snprintf(rows[i].column, sizeof rows[i].column, "%s", c.name.c_str());
            get_extended_type_info(&rows[i].type, c.sql_type);
            if (c.size) rows[i].type.length = rows[i].type.column_size = c.size;
            rows[i].ordinal = i + 1;
        }
        return DAL_OK;
    }
    static DAL_RESULT TablePKInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t,
                                  int32_t count, DAL_PKINFO* keys, DAL_TABLEINFO*, void*) {
        note("TablePKInfo");
        Table* t = find_table(table, nullptr, st());
        if (!t) return DAL_ERROR;
        for (int32_t i = 0; i < count && i < static_cast<int32_t>(t->keys.size()); ++i) {
            const std::string& k = t->keys[static_cast<size_t>(i)];
            if (k[0] == '#') {
                keys[i].position = std::stoi(k.substr(1));
            } else {
                std::snprintf(keys[i].column, sizeof keys[i].column, "%s", k.c_str());
                keys[i].position = i + 1;
            }
        }
        return DAL_OK;
    }
    static void* OpenIterator(STMT* stmt, void*) {
        note("OpenIterator");
        if (st().fail_open_iterator) return nullptr;
        ++st().open_iterators;
        auto* cursor = new Cursor;
        cursor->stmt = stmt;
        return cursor;
    }
    static void CloseIterator(void* c) {
        note("CloseIterator");
        --st().open_iterators;
        delete static_cast<Cursor*>(c);
    }
    static void ResetIterator(void* c) {
        note("ResetIterator");
        clear(static_cast<Cursor*>(c));
    }
    static void clear(Cursor* cursor) {
        cursor->rows.clear();
        cursor->next = 0;
        cursor->current = nullptr;
        cursor->statistics.clear();
        cursor->statistics_mode = false;
        cursor->script_rows = nullptr;
        cursor->script_current = nullptr;
    }
    static DAL_RESULT Fetch(void* c) {
        note("Fetch");
        auto* cursor = static_cast<Cursor*>(c);
        cursor->partial_column = 0;
        if (cursor->script_rows) {
            if (cursor->next >= cursor->script_rows->size()) return DAL_NO_DATA;
            cursor->script_current = &(*cursor->script_rows)[cursor->next++];
            return DAL_OK;
        }
        if (cursor->statistics_mode) {
            if (cursor->next >= cursor->statistics.size()) return DAL_NO_DATA;
            cursor->current = &cursor->statistics[cursor->next++];
            return DAL_OK;
        }
        if (!cursor->table || cursor->next >= cursor->rows.size()) {
            cursor->current = nullptr;
            return DAL_NO_DATA;
        }
        cursor->current_number = static_cast<int64_t>(cursor->rows[cursor->next]) + 1;
        cursor->current = &cursor->table->rows[cursor->rows[cursor->next++]];
        ++st().fetches;
        return DAL_OK;
    }
    static DAL_RESULT Statistics(void* c, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT table, int32_t, int32_t,
                                 int32_t) {
        note("Statistics");
        auto* cursor = static_cast<Cursor*>(c);
        Table* t = find_table(table, nullptr, st());
        if (!t || t->statistics_fail) return DAL_ERROR;
        cursor->statistics.clear();
        cursor->statistics_mode = true;
        cursor->next = 0;
        // NON_UNIQUE, INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, CARDINALITY at 4, 6, 7, 8, 9, 11.
        auto stat_row = [](Cell non_unique, Cell name, int64_t type, Cell ordinal, Cell column, int32_t card) {
            Row r(13);
            r[3] = non_unique;
            r[5] = name;
            r[6] = type;
            r[7] = ordinal;
            r[8] = column;
            if (card >= 0) r[10] = static_cast<int64_t>(card);
            return r;
        };
        cursor->statistics.push_back(stat_row({}, {}, SQL_TABLE_STAT, {}, {}, t->cardinality));
        for (const Index& ix : t->indexes)
            for (size_t k = 0; k < ix.columns.size(); ++k)
                cursor->statistics.push_back(stat_row(static_cast<int64_t>(ix.unique ? 0 : 1), ix.name,
                                                      SQL_INDEX_OTHER, static_cast<int64_t>(k + 1), ix.columns[k],
                                                      ix.cardinality));
        return DAL_OK;
    }
    static DAL_RESULT fail(Cursor* cursor, const char* message) {
        DAL_REQUEST r{};
        r.post = DAL_REQ_POST{cursor->stmt, "Tavelin Marlpit Driver", 0, "HY000", message};
        if (st().service) st().service(DAL_REQUEST_POST_ERROR, &r);
        return DAL_ERROR;
    }
    static DAL_RESULT GetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN size, SQLLEN* length) {
        note("GetData");
        auto* cursor = static_cast<Cursor*>(c);
        if (cursor->script_rows) return script_data(cursor, column, c_type, buffer, size, length);
        if (st().fail_get_data_column && column == st().fail_get_data_column && !cursor->statistics_mode)
            return fail(cursor, "the memory link cannot read that column");
        const Cell number = cursor->current_number;
        if (!cursor->current || column == 0 || column < -1 || static_cast<size_t>(column) > cursor->current->size()) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        const Cell& cell = column == -1 ? number : (*cursor->current)[static_cast<size_t>(column - 1)];
        if (std::holds_alternative<std::monostate>(cell)) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        switch (c_type) {
            case SQL_C_LONG:
            case SQL_C_SLONG: {
                int32_t v = std::holds_alternative<int64_t>(cell)  ? static_cast<int32_t>(std::get<int64_t>(cell))
                            : std::holds_alternative<double>(cell) ? static_cast<int32_t>(std::get<double>(cell))
                                                                   : std::atoi(std::get<std::string>(cell).c_str());
                std::memcpy(buffer, &v, 4);
                *length = 4;
                return DAL_OK;
            }
            case SQL_C_SBIGINT: {
                int64_t v = std::holds_alternative<int64_t>(cell)  ? std::get<int64_t>(cell)
                            : std::holds_alternative<double>(cell) ? static_cast<int64_t>(std::get<double>(cell))
                                                                   : std::atoll(std::get<std::string>(cell).c_str());
                std::memcpy(buffer, &v, 8);
                *length = 8;
                return DAL_OK;
            }
            case SQL_C_DOUBLE: {
                double v = std::holds_alternative<double>(cell)    ? std::get<double>(cell)
                           : std::holds_alternative<int64_t>(cell) ? static_cast<double>(std::get<int64_t>(cell))
                                                                   : std::atof(std::get<std::string>(cell).c_str());
                std::memcpy(buffer, &v, 8);
                *length = 8;
                return DAL_OK;
            }
            case SQL_C_TYPE_DATE:
            case SQL_C_TYPE_TIMESTAMP: {
                MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
                Column col{"", c_type == SQL_C_TYPE_DATE ? SQL_TYPE_DATE : SQL_TYPE_TIMESTAMP};
                VALUE* v = cell_value(col, cell, pool);
                if (c_type == SQL_C_TYPE_DATE) {
                    std::memcpy(buffer, &v->data.date, 6);
                    *length = 6;
                } else {
                    std::memcpy(buffer, &v->data.ts, 16);
                    *length = 16;
                }
                tv_mem_release_handle(pool);
                return DAL_OK;
            }
            default: {
                // Character (and binary) data, in pieces when the buffer is short.
                std::string text = cell_text(cell);
                if (cursor->partial_column != column) {
                    cursor->partial_column = column;
                    cursor->partial_offset = 0;
                }
                size_t from = std::min(cursor->partial_offset, text.size());
                size_t rest = text.size() - from;
                size_t room = c_type == SQL_C_CHAR ? static_cast<size_t>(size > 0 ? size - 1 : 0)
                                                   : static_cast<size_t>(size > 0 ? size : 0);
                size_t n = std::min(rest, room);
                std::memcpy(buffer, text.data() + from, n);
                if (c_type == SQL_C_CHAR && size > 0) static_cast<char*>(buffer)[n] = '\0';
                cursor->partial_offset = from + n;
                *length = static_cast<SQLLEN>(rest);
                return n < rest ? DAL_INFO : DAL_OK;
            }
        }
    }
    // ---- Scripted catalog calls (catalog_ops()) ----
    static std::string arg(DAL_TEXT text, int32_t length) {
        if (!text) return "<null>";
        return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
    }
    static DAL_RESULT script_start(void* c, const char* kind, std::vector<std::string> args) {
        note(kind);
        auto* cursor = static_cast<Cursor*>(c);
        clear(cursor);
        ++st().script.calls;
        st().script.arguments[kind] = std::move(args);
        cursor->script_rows = &st().script.rows[kind];
        return st().script.result;
    }
    static DAL_RESULT script_data(Cursor* cursor, int32_t column, int32_t c_type, void* buffer, SQLLEN size,
                                  SQLLEN* length) {
        const ScriptRow* row = cursor->script_current;
        if (!row || column < 1 || static_cast<size_t>(column) > row->size()) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        const ScriptCell& cell = (*row)[static_cast<size_t>(column - 1)];
        if (std::holds_alternative<std::monostate>(cell)) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        if (c_type == SQL_C_CHAR) {
            std::string text =
                std::holds_alternative<int>(cell) ? std::to_string(std::get<int>(cell)) : std::get<std::string>(cell);
            SQLLEN n = std::min<SQLLEN>(static_cast<SQLLEN>(text.size()), size - 1);
            std::memcpy(buffer, text.data(), static_cast<size_t>(n));
            static_cast<char*>(buffer)[n] = '\0';
            *length = static_cast<SQLLEN>(text.size());
            return n < static_cast<SQLLEN>(text.size()) ? DAL_INFO : DAL_OK;
        }
        int32_t v = std::holds_alternative<int>(cell) ? std::get<int>(cell) : std::stoi(std::get<std::string>(cell));
        std::memcpy(buffer, &v, sizeof v);
        *length = sizeof v;
        return DAL_OK;
    }
    static DAL_RESULT ScriptTables(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                                   DAL_TEXT y, int32_t yl) {
        return script_start(c, "Tables", {arg(a, al), arg(b, bl), arg(t, tl), arg(y, yl)});
    }
    static DAL_RESULT ScriptColumns(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                                    DAL_TEXT n, int32_t nl) {
        return script_start(c, "Columns", {arg(a, al), arg(b, bl), arg(t, tl), arg(n, nl)});
    }
    static DAL_RESULT ScriptColumnPrivileges(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                             int32_t tl, DAL_TEXT n, int32_t nl) {
        return script_start(c, "ColumnPrivileges", {arg(a, al), arg(b, bl), arg(t, tl), arg(n, nl)});
    }
    static DAL_RESULT ScriptPrimaryKeys(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                        int32_t tl) {
        return script_start(c, "PrimaryKeys", {arg(a, al), arg(b, bl), arg(t, tl)});
    }
    static DAL_RESULT ScriptSpecialColumns(void* c, int32_t type, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl,
                                           DAL_TEXT t, int32_t tl, int32_t scope, int32_t nullable) {
        return script_start(c, "SpecialColumns",
                            {std::to_string(type), arg(a, al), arg(b, bl), arg(t, tl), std::to_string(scope),
                             std::to_string(nullable)});
    }
    static DAL_RESULT ScriptStatistics(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                       int32_t tl, int32_t unique, int32_t reserved) {
        return script_start(c, "Statistics",
                            {arg(a, al), arg(b, bl), arg(t, tl), std::to_string(unique), std::to_string(reserved)});
    }
    static DAL_RESULT ScriptForeignKeys(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                        int32_t tl, DAL_TEXT d, int32_t dl, DAL_TEXT e, int32_t el, DAL_TEXT f,
                                        int32_t fl) {
        return script_start(c, "ForeignKeys",
                            {arg(a, al), arg(b, bl), arg(t, tl), arg(d, dl), arg(e, el), arg(f, fl)});
    }
    static DAL_RESULT ScriptTablePrivileges(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                            int32_t tl) {
        return script_start(c, "TablePrivileges", {arg(a, al), arg(b, bl), arg(t, tl)});
    }

    static DAL_RESULT StartQuery(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t*, int32_t count,
                                 RESTRICTION** restrictions) {
        note("StartQuery");
        auto* cursor = static_cast<Cursor*>(c);
        Table* t = find_table(info->table, nullptr, st());
        if (!t) return DAL_NOT_FOUND;
        if (st().fail_start_after >= 0 && static_cast<int>(st().starts.size()) >= st().fail_start_after)
            return fail(static_cast<Cursor*>(c), "the memory link cannot start the query");
        bool alternatives = false;
        const int n = restriction_list(count, restrictions, &restrictions, &alternatives);
        std::string entry = std::string(info->table) + ":";
        if (n == 0) entry += " -";
        for (int i = 0; i < n; ++i)
            entry += std::string(i ? (alternatives ? " OR " : " AND ") : " ") + restriction_text(restrictions[i]);
        st().starts.push_back(entry);
        if (cursor->fresh) st().fresh_starts.push_back(entry);
        cursor->table = t;
        cursor->statistics_mode = false;
        cursor->rows.clear();
        cursor->next = 0;
        cursor->current = nullptr;
        MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
        for (size_t r = 0; r < t->rows.size(); ++r) {
            bool keep = true;
            if (!st().ignore_restrictions && n > 0) {
                keep = !alternatives;
                for (int i = 0; i < n; ++i) {
                    bool p = passes(*t, t->rows[r], restrictions[i], pool);
                    if (alternatives && p) keep = true;
                    if (!alternatives && !p) keep = false;
                }
            }
            if (keep) cursor->rows.push_back(r);
        }
        tv_mem_release_handle(pool);
        return st().start_result;
    }
    static void SetFreshReads(void* c, int32_t on) {
        note("SetFreshReads");
        static_cast<Cursor*>(c)->fresh = on != 0;
    }
    static void SetTimeout(void*, int32_t seconds) {
        note("SetTimeout");
        st().timeouts.push_back(seconds);
    }
    // One row by its key values (a column -1 is the row's number).
    static bool key_matches(const Cell& cell, int64_t number, int32_t column, const VALUE* v) {
        if (column == -1) return v && v->type == VT_INTEGER && v->data.i == number;
        if (!v || value_is_null(v)) return false;
        if (std::holds_alternative<int64_t>(cell)) return get_bigint_from_value(v) == std::get<int64_t>(cell);
        if (std::holds_alternative<std::string>(cell))
            return v->type == VT_CHAR &&
                   std::string(v->data.s, static_cast<size_t>(v->length)) == std::get<std::string>(cell);
        return false;
    }
    static DAL_RESULT FetchRow(void* c, DAL_TABLEINFO* info, DAL_COLUMNINFO*, int32_t key_count, RESTRICTION* keys,
                               int32_t, void*) {
        note("FetchRow");
        auto* cursor = static_cast<Cursor*>(c);
        Table* t = find_table(info->table, nullptr, st());
        if (!t) return DAL_NOT_FOUND;
        ++st().rows_fetched_by_key;
        cursor->table = t;
        cursor->statistics_mode = false;
        cursor->partial_column = 0;
        for (size_t r = 0; r < t->rows.size(); ++r) {
            bool all = true;
            for (int32_t k = 0; k < key_count && all; ++k) {
                const int32_t column = keys[k].column_number;
                const Cell none;
                const Cell& cell = column >= 1 ? t->rows[r][static_cast<size_t>(column - 1)] : none;
                all = key_matches(cell, static_cast<int64_t>(r) + 1, column, keys[k].value);
            }
            if (all) {
                cursor->current = &t->rows[r];
                cursor->current_number = static_cast<int64_t>(r) + 1;
                return DAL_OK;
            }
        }
        cursor->current = nullptr;
        return DAL_NO_DATA;
    }
    // The link of a connection without views or information schema: it
    // knows no table.
    static DAL_RESULT NoTable(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                              DAL_TABLEINFO*) {
        return DAL_NOT_FOUND;
    }
    // A whole query: this fake serves every row of the first table, the
    // first n columns.
    static DAL_RESULT Prepare(void* c, DAL_TABLEINFO* info, PARSE_HANDLE*, int32_t, void*, void*, int32_t) {
        note("Prepare");
        ++st().prepares;
        if (!st().takes_queries) return DAL_ERROR;
        auto* cursor = static_cast<Cursor*>(c);
        Table* t = find_table(info->table, nullptr, st());
        if (!t) return DAL_ERROR;
        cursor->table = t;
        cursor->statistics_mode = false;
        cursor->rows.clear();
        for (size_t r = 0; r < t->rows.size(); ++r) cursor->rows.push_back(r);
        cursor->next = 0;
        cursor->current = nullptr;
        return DAL_OK;
    }
    static DAL_RESULT StartTransaction(DBC*, void*) {
        note("StartTransaction");
        return st().transaction_result;
    }
    static DAL_RESULT EndTransaction(DBC*, void*, int32_t) {
        note("EndTransaction");
        return st().transaction_result;
    }
    // DDL and changes answer as the state says and leave the tables alone
    // (slot_ops(): the multiplexor's tests follow the calls, not the data).
    static DAL_RESULT CreateTable(void*, DAL_TABLEINFO*, int32_t, void*, int32_t, void*, int32_t, void*) {
        note("CreateTable");
        return st().create_table_result;
    }
    static DAL_RESULT Insert(void*, DAL_TABLEINFO*, int32_t, DAL_COLUMN_VALUE*, int64_t* rows, void*) {
        note("Insert");
        *rows = st().changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT DeleteRow(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int64_t* rows) {
        note("DeleteRow");
        *rows = st().changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT UpdateRow(void*, DAL_TABLEINFO*, int32_t, RESTRICTION*, int32_t, DAL_COLUMN_VALUE*,
                                int64_t* rows, void*) {
        note("UpdateRow");
        *rows = st().changed_rows;
        return DAL_OK;
    }
    static DAL_RESULT CreateUser(void*, const char*, const char*) {
        note("CreateUser");
        return DAL_OK;
    }

    // Every catalog call answered from the state's script.
    static DAL_LINK_OPS scripted(DAL_LINK_OPS o) {
        o.Tables = ScriptTables;
        o.Columns = ScriptColumns;
        o.ColumnPrivileges = ScriptColumnPrivileges;
        o.PrimaryKeys = ScriptPrimaryKeys;
        o.SpecialColumns = ScriptSpecialColumns;
        o.Statistics = ScriptStatistics;
        o.ForeignKeys = ScriptForeignKeys;
        o.TablePrivileges = ScriptTablePrivileges;
        return o;
    }
    // The link in slot I for the multiplexor's tests.
    static DAL_LINK_OPS slot() {
        DAL_LINK_OPS o = scripted(table());
        if (I != DAL_LINK_SUGAR) {
            o.GetInfo = nullptr;
            o.SetInfo = nullptr;
        }
        o.CreateTable = CreateTable;
        o.Insert = Insert;
        o.DeleteRow = DeleteRow;
        o.UpdateRow = UpdateRow;
        return o;
    }

    static DAL_LINK_OPS table() {
        DAL_LINK_OPS o{};
        o.Open = Open;
        o.Close = Close;
        o.Connect = Connect;
        o.Disconnect = Disconnect;
        o.GetInfo = GetInfo;
        o.SetInfo = SetInfo;
        o.GetTableInfo = GetTableInfo;
        o.GetColumnInfo = GetColumnInfo;
        o.TablePKInfo = TablePKInfo;
        o.OpenIterator = OpenIterator;
        o.CloseIterator = CloseIterator;
        o.ResetIterator = ResetIterator;
        o.Fetch = Fetch;
        o.Statistics = Statistics;
        o.GetData = GetData;
        o.StartQuery = StartQuery;
        o.FetchRow = FetchRow;
        o.StartTransaction = StartTransaction;
        o.EndTransaction = EndTransaction;
        o.SetFreshReads = SetFreshReads;
        o.SetTimeout = SetTimeout;
        return o;
    }
};

inline const DAL_LINK_OPS* ops() {
    static const DAL_LINK_OPS table = Ops<DAL_LINK_SUGAR>::table();
    static const DAL_LINK_OPS with_prepare = [] {
        DAL_LINK_OPS o = Ops<DAL_LINK_SUGAR>::table();
        o.Prepare = Ops<DAL_LINK_SUGAR>::Prepare;
        return o;
    }();
    return state.offers_prepare ? &with_prepare : &table;
}

inline const DAL_LINK_OPS* empty_ops() {
    static const DAL_LINK_OPS empty = [] {
        DAL_LINK_OPS o = Ops<DAL_LINK_SUGAR>::table();
        o.GetTableInfo = Ops<DAL_LINK_SUGAR>::NoTable;
        return o;
    }();
    return &empty;
}

// The link answering every catalog call from state.script.
inline const DAL_LINK_OPS* catalog_ops() {
    static const DAL_LINK_OPS scripted = Ops<DAL_LINK_SUGAR>::scripted(Ops<DAL_LINK_SUGAR>::table());
    return &scripted;
}

// The link in slot i (0-2) of a connection, answering from states[i], for
// the tests of the multiplexor and of connecting: every catalog call answers
// from the script; CreateTable, Insert, UpdateRow and DeleteRow answer as
// the state says; slots 0 and 1 have no information items (GetInfo,
// SetInfo), as the view and information-schema links have none.
inline const DAL_LINK_OPS* slot_ops(int i) {
    static const DAL_LINK_OPS tables[3] = {Ops<0>::slot(), Ops<1>::slot(), Ops<2>::slot()};
    return &tables[i];
}

// Slot 2's link with CreateUser as well.
inline const DAL_LINK_OPS* slot_ops_with_users() {
    static const DAL_LINK_OPS table = [] {
        DAL_LINK_OPS o = Ops<DAL_LINK_SUGAR>::slot();
        o.CreateUser = Ops<DAL_LINK_SUGAR>::CreateUser;
        return o;
    }();
    return &table;
}

// The view link of a connection whose views are the tables marked view.
inline const DAL_LINK_OPS* view_ops() {
    static const DAL_LINK_OPS views = [] {
        DAL_LINK_OPS o = Ops<DAL_LINK_SUGAR>::table();
        o.GetTableInfo = Ops<DAL_LINK_SUGAR>::GetViewInfo;
        return o;
    }();
    return &views;
}

// Forgets the faults, the hand-over and the counts a test set.
inline void reset_faults() {
    state.fail_get_data_column = 0;
    state.fail_start_after = -1;
    state.offers_prepare = false;
    state.takes_queries = false;
    state.prepares = 0;
    state.rows_fetched_by_key = 0;
    state.fail_open_iterator = false;
}

}  // namespace memlink
