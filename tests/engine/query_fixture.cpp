// The query test fixture.
#include "engine/query_fixture.h"

#include <cstdio>

#include "engine/evaluator.h"
#include "engine/grouping.h"
#include "stmt/descriptor.h"
#include "stmt/recordset.h"
#include "support/connattr.h"
#include "support/longbuf.h"

namespace qtest {

// Row functions are static and receive only the statement and its execution, so next_row finds the
// scan position through this pointer. It is valid between SetUp and TearDown, for one fixture at a
// time.
QueryTest* QueryTest::current_ = nullptr;

namespace {

std::string number_text(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", d);
    return buffer;
}

std::string long_text(const VALUE* v) {
    LONGBUF* lb = v->longbuf;
    if (!lb || lb->is_null) return "NULL";
    std::string out;
    // The buffer keeps a read position. Rewinding before and after reading lets the same value be
    // rendered again from its start.
    rewind_long_buffer(lb);
    // A piece is appended as a terminated string, so it holds up to 256 characters and the
    // terminator. A result of 1 means that more follows: a body of 3000 characters takes eleven
    // full pieces and one of 184.
    char piece[257];
    for (;;) {
        int64_t length = 0;
        int r = extract_from_long_buffer(lb, piece, sizeof piece, &length, 0);
        if (length < 0) return "NULL";
        out += piece;
        if (r != 1) break;
    }
    rewind_long_buffer(lb);
    return out;
}

}  // namespace

std::string value_text(const VALUE* v) {
    if (!v) return "(none)";
    // Tested ahead of value_is_null, because the content of a long value lives in its buffer, and
    // long_text decides about NULL from that.
    if ((v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) && v->indicator == 0) return long_text(v);
    if (value_is_null(v)) return "NULL";
    switch (v->type) {
        case VT_INTEGER: case VT_BIT: return std::to_string(v->data.i);
        case VT_BIGINT: return std::to_string(v->data.big);
        case VT_DOUBLE: case VT_NUMERIC: return number_text(get_double_from_value(v));
        // The length comes from the value, not from a terminator.
        case VT_CHAR: return std::string(v->data.s, static_cast<size_t>(v->length));
        default: return "?type" + std::to_string(v->type);
    }
}

std::string show(const Rows& rows) {
    std::string out;
    for (const Row& r : rows) {
        out += "[";
        for (size_t i = 0; i < r.size(); ++i) out += (i ? ", " : "") + r[i];
        out += "] ";
    }
    return out;
}

void QueryTest::SetUp() {
    current_ = this;
    exec_ = nullptr;
    // Whatever an earlier test told the link about itself is forgotten.
    memlink::state.info.clear();
    memlink::state.ignore_restrictions = false;
    memlink::state.rows_fetched_by_key = 0;
    // A fatal assertion inside open would only leave open itself; this wrapper makes SetUp stop as
    // well.
    ASSERT_NO_FATAL_FAILURE(odbc_.open());
    DBC* dbc = as_dbc(dbc_);
    // The two lists are matched by position: the names for views and the information schema get
    // empty operations, and the last entry gets the in-memory tables.
    dal_set_link_tables(dbc->dal, {memlink::empty_ops(), memlink::empty_ops(), memlink::ops()},
                        {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""});
    attributes_ = init_con_str(nullptr);
    ASSERT_EQ(DAL_OK, DALConnect(dbc->dal, attributes_, nullptr));
    // DALConnect is called directly, so the connection's state machine is told by hand that
    // SQLDriverConnect succeeded. This has to come before a statement is allocated.
    ASSERT_EQ(0, dbc_state_transition(1, dbc, SQL_API_SQLDRIVERCONNECT));
    ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_));
}

void QueryTest::TearDown() {
    // Tests may tear down and set up again within their body: nothing that
    // goes here may be used again afterwards.
    // A failing fill releases the execution itself (the query forgets it).
    if (exec_ && stmt_ && query() && query()->exec == exec_) end_group_sort(exec_);
    exec_ = nullptr;
    if (stmt_ && query()) end_distinct_sort(query());
    if (stmt_) _SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    stmt_ = nullptr;
    DBC* dbc = as_dbc(dbc_);
    DALDisconnect(dbc->dal);
    // SQLDisconnect is not used here, so the state is put back by hand before the handles are
    // closed.
    dbc->state = C2_ALLOCATED;
    delete attributes_;
    attributes_ = nullptr;
    odbc_.close();
    memlink::reset_faults();
    current_ = nullptr;
    exec_ = nullptr;
    stmt_ = nullptr;
}

// Null when the statement's current record is something other than a query specification; prepare
// asserts against that.
QUERY_SPEC* QueryTest::query() {
    NODE* record = current_validated_of(stmt());
    return node_kind(record) == VK_QUERY_SPEC ? reinterpret_cast<QUERY_SPEC*>(record) : nullptr;
}

void QueryTest::prepare(const std::string& sql) {
    SQLRETURN rc = SQLPrepare(stmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
    ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) << sql << ": " << diagnostic();
    ASSERT_NE(nullptr, query()) << sql;
}

// Gives the first record only, as the five-character SQLSTATE, a blank and the message, or (none)
// if there is no record.
std::string QueryTest::diagnostic() {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, stmt_, 1, state, &native, text, sizeof text, &length) != SQL_SUCCESS)
        return "(none)";
    return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

Rows QueryTest::oracle(const std::string& sql) {
    // The copy is taken at each call and therefore includes rows that a test has added to the
    // tables.
    sqlite3* db = memlink::sqlite_copy();
    // Each cell in value_text's form.
    Rows rows = tvtest::sqlite_rows(db, sql, [](sqlite3_stmt* q, int i) -> std::string {
        switch (sqlite3_column_type(q, i)) {
            case SQLITE_NULL: return "NULL";
            case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(q, i));
            case SQLITE_FLOAT: return number_text(sqlite3_column_double(q, i));
            default: return tvtest::sqlite_text(q, i);
        }
    });
    sqlite3_close(db);
    return rows;
}

// Builds by hand the state the row functions expect, so prepare must have succeeded first. Values
// and row ids are allocated in a pool of the execution's own, below the statement's pool. The
// caller still has to set the row function it wants.
EXEC* QueryTest::begin_exec() {
    STMT* s = stmt();
    QUERY_SPEC* q = query();
    q->owner = s;
    EXPECT_NE(nullptr, open_execution(s));
    s->execution->current_exec = reinterpret_cast<NODE*>(q);
    auto* exec = static_cast<EXEC*>(newNode(sizeof(EXEC), EXEC_KIND, s->stmt_pool));
    exec->pool = tv_mem_alloc_handle(s->stmt_pool);
    exec->execlet_count = 1;
    exec->table_count = q->table_count;
    q->exec = exec;
    exec_ = exec;
    // Zeroed memory matters: a table without column information keeps a null entry here.
    q->column_values = static_cast<VALUE***>(tv_mem_calloc(exec->pool, sizeof(VALUE**) * (q->table_count + 1)));
    q->row_ids = static_cast<VALUE**>(tv_mem_calloc(exec->pool, sizeof(VALUE*) * (q->table_count + 1)));
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        q->row_ids[t] = NewValue(exec->pool, 0);
        set_value_to_int(q->row_ids[t], 0);
        if (!slot->columns) continue;
        q->column_values[t] = static_cast<VALUE**>(tv_mem_calloc(exec->pool, sizeof(VALUE*) * slot->info.column_count));
        for (int c = 0; c < slot->info.column_count; ++c) {
            VALUE* v = NewValue(exec->pool, 0);
            const int type = slot->columns[c].type.sql_type;
            if (type == SQL_LONGVARCHAR) {
                v->type = VT_LONG_CHAR;
                // The buffer is tagged with its table and column index and starts without data;
                // next_row leaves it alone.
                v->longbuf = allocate_long_buffer(exec->pool, t, c, nullptr, -1);
            } else {
                v->type = sql_to_value_type(type);
            }
            q->column_values[t][c] = v;
        }
    }
    // Rewinds the scan, so that a new execution starts at the first stored row again.
    position_ = 0;
    EXPECT_EQ(0, restart_accumulators(s->diag, q, exec->pool));
    return exec;
}

// Scans the first table only. It returns 0 with the values of the next row that passes WHERE,
// SQL_NO_DATA at the end, and -1 if the table is missing or the condition fails to evaluate.
int QueryTest::next_row(STMT* s, EXEC* exec) {
    QueryTest* self = current_;
    QUERY_SPEC* q = reinterpret_cast<QUERY_SPEC*>(current_exec_of(s));
    TABLE_SLOT* slot = q->tables[0];
    const memlink::Table* found = memlink::find_table(slot->info.table);
    if (!found) return -1;
    const memlink::Table& table = *found;
    NODE* where = node_as<QUERY_SPEC_NODE>(q->query_node)->where;
    while (self->position_ < table.rows.size()) {
        // The position moves on before the row is tested, so a rejected row is not visited again.
        const size_t r = self->position_++;
        const auto& row = table.rows[r];
        // Row ids count from 1: the row at index 0 gets id 1.
        set_value_to_int(q->row_ids[0], static_cast<int32_t>(r + 1));
        for (int c = 0; c < slot->info.column_count; ++c) {
            VALUE* v = q->column_values[0][c];
            const Cell& cell = row[static_cast<size_t>(c)];
            if (v->type == VT_LONG_CHAR) continue;  // read by key when delivered
            if (std::holds_alternative<std::monostate>(cell)) {
                set_value_to_null(v, v->type);
            } else if (auto* n = std::get_if<int64_t>(&cell)) {
                // An integer cell in a double column is converted, so the value keeps the type its
                // column was given.
                if (v->type == VT_DOUBLE) set_value_to_double(v, static_cast<double>(*n));
                else set_value_to_int(v, static_cast<int32_t>(*n));
            } else if (auto* d = std::get_if<double>(&cell)) {
                set_value_to_double(v, *d);
            } else {
                const std::string& text = std::get<std::string>(cell);
                set_value_to_text(v, text.data(), static_cast<int64_t>(text.size()), exec->pool);
            }
        }
        if (!where) return 0;
        int truth = 0;
        if (check_expression(&truth, where, exec->pool, s) != 0) return -1;
        if (truth) return 0;
    }
    return SQL_NO_DATA;
}

// Adds delivery to the scan: the row goes to the implementation row descriptor and from there to
// the application's. End of data and errors pass through unchanged.
int QueryTest::plain_row(STMT* s, EXEC* exec) {
    int r = next_row(s, exec);
    if (r != 0) return r;
    QUERY_SPEC* q = reinterpret_cast<QUERY_SPEC*>(current_exec_of(s));
    if (populate_ird_from_row(s, q) == -1) return -1;
    return copy_ird_to_ard(s);
}

Row QueryTest::ird_row() {
    Row row;
    DESC* ird = stmt()->ird;
    // Records count from 1, since ODBC keeps record 0 for the bookmark. Deferred values are
    // obtained here, at the moment a row is read.
    for (int i = 1; i <= ird->count; ++i) row.push_back(value_text(extract_deferred(&ird->records[i])));
    return row;
}

// The limit ends a row function that never reports SQL_NO_DATA. A result of 1 still delivers a
// row; any other failure is recorded and the rows so far are returned.
Rows QueryTest::drain(EXEC_ROW_FUNCTION fn, EXEC* exec, size_t limit) {
    Rows rows;
    for (size_t n = 0; n < limit; ++n) {
        int r = fn(stmt(), exec);
        if (r == SQL_NO_DATA) break;
        if (r != 0 && r != 1) {
            ADD_FAILURE() << "row function failed: " << diagnostic();
            break;
        }
        rows.push_back(ird_row());
    }
    return rows;
}

}  // namespace qtest
