// Parse plus validation of SELECT * over a 300-column table with 50 column
// references in WHERE, against SQLite preparing the same statement on the
// same schema, in one run. The driver's side runs on a fresh statement pool
// each iteration, as a prepare does.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sqlext.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"
#include "sql/parser.h"
#include "sql/validated.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "util/memory_link_ops.h"

namespace {

constexpr int kColumns = 300;
constexpr int kReferences = 50;

std::string column_name(int i) { return "c" + std::to_string(i); }

// The wide table in the tests' memory link: integers in the even columns,
// texts in the odd ones, c0 the key.
void define_wide_table() {
    memlink::Table wide;
    for (int i = 0; i < kColumns; ++i) wide.columns.push_back({column_name(i), (i % 2) ? SQL_VARCHAR : SQL_INTEGER});
    wide.keys = {column_name(0)};
    memlink::state.tables["wide"] = wide;
}

struct Driver {
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    CONN_ATTR_LIST* attributes = nullptr;
    Driver() {
        _SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        _SQLSetEnvAttr(as_env(env), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        _SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        define_wide_table();
        dal_set_link_tables(as_dbc(dbc)->dal, {memlink::empty_ops(), memlink::empty_ops(), memlink::ops()},
                            {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""});
        attributes = init_con_str(nullptr);
        DALConnect(as_dbc(dbc)->dal, attributes, nullptr);
        // Connected as SQLDriverConnect leaves a connection: statements may
        // be allocated on it.
        as_dbc(dbc)->state = C4_CONNECTED;
        _SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
    }
    ~Driver() {
        _SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        DALDisconnect(as_dbc(dbc)->dal);
        as_dbc(dbc)->state = C2_ALLOCATED;
        delete attributes;
        _SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        _SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

template <typename T>
T* make(MEM_HANDLE pool, int32_t kind) {
    return static_cast<T*>(newNode(sizeof(T), kind, pool));
}

// SELECT * FROM wide WHERE c0 = 0 AND c2 = 2 AND ... (50 references).
NODE* build_statement(MEM_HANDLE pool) {
    auto ident = [&](const std::string& s) {
        auto* id = make<IDENTIFIER>(pool, NODE_IDENTIFIER);
        id->text = tv_mem_strdup(pool, s.c_str());
        return id;
    };
    NODE* where = nullptr;
    for (int i = 0; i < kReferences; ++i) {
        auto* ref = make<COLUMN_REF>(pool, NODE_COLUMN_REF);
        ref->column = ident(column_name(i * 2));
        auto* v = make<VALUE>(pool, NODE_VALUE);
        v->type = VT_INTEGER;
        v->data.i = i;
        auto* eq = make<OPERATOR_NODE>(pool, NODE_OPERATOR);
        eq->op_class = OPC_OPERATOR;
        eq->op = OP_EQ;
        eq->left = reinterpret_cast<NODE*>(ref);
        eq->right = reinterpret_cast<NODE*>(v);
        if (!where) {
            where = reinterpret_cast<NODE*>(eq);
        } else {
            auto* conj = make<OPERATOR_NODE>(pool, NODE_OPERATOR);
            conj->op_class = OPC_AND;
            conj->left = where;
            conj->right = reinterpret_cast<NODE*>(eq);
            where = reinterpret_cast<NODE*>(conj);
        }
    }
    auto* tref = make<TABLE_REF_NODE>(pool, NODE_TABLE_REF);
    tref->table = make<QUALIFIED_NAME>(pool, NODE_QUALIFIED_NAME);
    tref->table->table = ident("wide");
    auto* from = make<LIST_NODE>(pool, NODE_LIST);
    from->list = ListAppend(tref, nullptr, pool);
    auto* spec = make<QUERY_SPEC_NODE>(pool, NODE_QUERY_SPEC);
    spec->from = from;
    spec->where = where;
    auto* query = make<QUERY_NODE>(pool, NODE_QUERY);
    query->spec = spec;
    auto* expr = make<QUERY_EXPR_NODE>(pool, NODE_QUERY_EXPR);
    expr->query = query;
    auto* select = make<QUERY_STMT_NODE>(pool, NODE_QUERY_STMT);
    select->query = expr;
    return reinterpret_cast<NODE*>(select);
}

std::string statement_text() {
    std::string sql = "SELECT * FROM wide WHERE ";
    for (int i = 0; i < kReferences; ++i) sql += (i ? " AND " : "") + column_name(i * 2) + " = " + std::to_string(i);
    return sql;
}

void BM_DriverParseAndValidate(benchmark::State& state) {
    Driver driver;
    if (!driver.stmt) return state.SkipWithError("no statement");
    STMT* stmt = as_stmt(driver.stmt);
    const std::string sql = statement_text();
    for (auto _ : state) {
        stmt->stmt_pool = tv_mem_alloc_handle(stmt->pool);
        std::string text = sql;
        PARSE_HANDLE* parse = sql92_alloc_handle(stmt->stmt_pool);
        if (!parse || sql92_parse(parse, text.data()) != 0) state.SkipWithError("parse failed");
        stmt->parse = parse;
        VALIDATED_LIST* validated = nullptr;
        if (sql92_validate(stmt, &validated) != 0) state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(validated);
        stmt->parse = nullptr;
        memlink::journal.clear();
        sql92_free_handle(parse);
        tv_mem_release_handle(stmt->stmt_pool);
        stmt->stmt_pool = nullptr;
    }
}
BENCHMARK(BM_DriverParseAndValidate);

// Validation alone, on a tree built as the parser leaves it.
void BM_DriverValidateOnly(benchmark::State& state) {
    Driver driver;
    if (!driver.stmt) return state.SkipWithError("no statement");
    STMT* stmt = as_stmt(driver.stmt);
    for (auto _ : state) {
        stmt->stmt_pool = tv_mem_alloc_handle(stmt->pool);
        PARSE_HANDLE parse{};
        auto* statements = make<LIST_NODE>(stmt->stmt_pool, NODE_LIST);
        statements->list = ListAppend(build_statement(stmt->stmt_pool), nullptr, stmt->stmt_pool);
        parse.statements = statements;
        stmt->parse = &parse;
        VALIDATED_LIST* validated = nullptr;
        if (sql92_validate(stmt, &validated) != 0) state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(validated);
        stmt->parse = nullptr;
        memlink::journal.clear();
        tv_mem_release_handle(stmt->stmt_pool);
        stmt->stmt_pool = nullptr;
    }
}
BENCHMARK(BM_DriverValidateOnly);

void BM_SqlitePrepare(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    std::string create = "CREATE TABLE wide (";
    for (int i = 0; i < kColumns; ++i) create += (i ? ", " : "") + column_name(i) + ((i % 2) ? " VARCHAR(255)" : " INTEGER");
    create += ", PRIMARY KEY (c0))";
    sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr);
    const std::string sql = statement_text();
    for (auto _ : state) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) state.SkipWithError("prepare failed");
        sqlite3_finalize(s);
    }
    sqlite3_close(db);
}
BENCHMARK(BM_SqlitePrepare);

}  // namespace

BENCHMARK_MAIN();
