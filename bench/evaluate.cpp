// Per-row evaluation of a WHERE condition with arithmetic, a comparison,
// LIKE and CASE over 1,000,000 in-memory rows, against SQLite's in-memory
// database running the same condition over the same rows in the same run.
//
//   a * 2 + b > 100 AND name LIKE 'ab%' AND CASE WHEN c = 1 THEN 1 ELSE 0 END = 1
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/evaluator.h"
#include "engine/execution.h"
#include "engine/like.h"
#include "frame/handles.h"
#include "sql/nodes.h"
#include "sql/validated.h"
#include "support/engine_error.h"

#ifdef TV_HAVE_SQLITE3
#include <sqlite3.h>
#endif

namespace {

constexpr int kRows = 1000000;

struct Rows {
    std::vector<int> a, b, c;
    std::vector<std::string> name;
    Rows() {
        unsigned seed = 12345;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
        const char* names[] = {"abacus", "abbey", "zebra", "Abner", "cabin", "ab", "xyzzy", "abc"};
        for (int i = 0; i < kRows; i++) {
            a.push_back(static_cast<int>(next() % 100));
            b.push_back(static_cast<int>(next() % 100));
            c.push_back(static_cast<int>(next() % 3));
            name.push_back(names[next() % 8]);
        }
    }
};
const Rows& rows() {
    static Rows r;
    return r;
}

// Totals of the timed loops, for the ratio printed at the end.
double engine_seconds = 0, sqlite_seconds = 0;
int64_t engine_runs = 0, sqlite_runs = 0;
long engine_count = -1, sqlite_count = -1;

struct Engine {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    DBC* dbc = new DBC{};
    STMT* stmt = new STMT{};
    EXECUTION run{};
    QUERY_SPEC* query;
    VALUE* columns[4];
    NODE* where;

    VALUE* literal_int(int i) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_int(v, i);
        return v;
    }
    NODE* op(int cls, int code, NODE* l, NODE* r) {
        OPERATOR_NODE* n = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
        n->op_class = cls;
        n->op = code;
        n->left = l;
        n->right = r;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* column(int number) {
        COLUMN_REF* c = make_node<COLUMN_REF>(NODE_COLUMN_REF, pool);
        c->slot = 0;
        c->column_number = number;
        return reinterpret_cast<NODE*>(c);
    }
    NODE* lit(VALUE* v) { return reinterpret_cast<NODE*>(v); }

    Engine() {
        dbc->kind = KIND_DBC;
        stmt->kind = KIND_STMT;
        stmt->dbc = dbc;
        stmt->diag = CreateErrorHeader(pool, nullptr);
        query = make_node<QUERY_SPEC>(VK_QUERY_SPEC, pool);
        run.stmt = stmt;
        run.current_exec = reinterpret_cast<NODE*>(query);
        stmt->execution = &run;
        query->table_count = 1;
        query->tables = static_cast<TABLE_SLOT**>(tv_mem_calloc(pool, sizeof(TABLE_SLOT*)));
        query->tables[0] = make_node<TABLE_SLOT>(VK_TABLE_SLOT, pool);
        query->tables[0]->column_count = 4;
        query->column_values = static_cast<VALUE***>(tv_mem_calloc(pool, sizeof(VALUE**)));
        query->column_values[0] = columns;
        for (int i = 0; i < 4; i++) columns[i] = literal_int(0);
        // The text column: a buffer the row's text is read into.
        columns[3] = NewValue(pool, 34);
        columns[3]->type = VT_CHAR;
        columns[3]->length = 32;

        NODE* arith = op(OPC_OPERATOR, OP_GT,
                         op(OPC_OPERATOR, OP_ADD, op(OPC_OPERATOR, OP_MUL, column(0), lit(literal_int(2))), column(1)),
                         lit(literal_int(100)));
        LIKE_NODE* like = make_node<LIKE_NODE>(NODE_LIKE, pool);
        like->expr = column(3);
        VALUE* pattern = NewValue(pool, 0);
        set_value_to_text(pattern, "ab%", 3, pool);
        like->pattern = lit(pattern);
        compile_like(like, pool, nullptr);
        WHEN_NODE* when = make_node<WHEN_NODE>(NODE_WHEN, pool);
        when->condition = op(OPC_OPERATOR, OP_EQ, column(2), lit(literal_int(1)));
        when->result = lit(literal_int(1));
        LIST_NODE* whens = make_node<LIST_NODE>(NODE_LIST, pool);
        whens->list = ListAppend(when, nullptr, pool);
        CASE_NODE* case_node = make_node<CASE_NODE>(NODE_CASE, pool);
        case_node->whens = whens;
        case_node->else_expr = lit(literal_int(0));
        case_node->result_type = SQL_INTEGER;
        NODE* case_test = op(OPC_OPERATOR, OP_EQ, reinterpret_cast<NODE*>(case_node), lit(literal_int(1)));
        where = op(OPC_AND, 0, op(OPC_AND, 0, arith, reinterpret_cast<NODE*>(like)), case_test);
    }
    ~Engine() {
        FreeErrorHeader(stmt->diag);
        delete stmt;
        delete dbc;
        tv_mem_release_handle(pool);
    }

    long count_matches() {
        const Rows& r = rows();
        EVALCTX ctx = make_evalctx(stmt, pool);
        long matches = 0;
        for (int i = 0; i < kRows; i++) {
            // What a fetch does: the row's values into the column values.
            columns[0]->data.i = r.a[i];
            columns[1]->data.i = r.b[i];
            columns[2]->data.i = r.c[i];
            std::memcpy(columns[3]->data.s, r.name[i].c_str(), r.name[i].size() + 1);
            VALUE* v = evaluate_expr(where, &ctx, nullptr, nullptr, EVAL_AND_EARLY_STOP);
            if (get_trivalue_from_value(v) == 1) matches++;
            release_value(pool, v);
        }
        return matches;
    }
};

void BM_Evaluator(benchmark::State& state) {
    rows();
    Engine engine;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        long n = engine.count_matches();
        engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        engine_runs++;
        engine_count = n;
        benchmark::DoNotOptimize(n);
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Evaluator)->Unit(benchmark::kMillisecond);

#ifdef TV_HAVE_SQLITE3
void BM_SQLiteMemory(benchmark::State& state) {
    const Rows& r = rows();
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t(a INTEGER, b INTEGER, c INTEGER, name TEXT)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; i++) {
        sqlite3_bind_int(insert, 1, r.a[i]);
        sqlite3_bind_int(insert, 2, r.b[i]);
        sqlite3_bind_int(insert, 3, r.c[i]);
        sqlite3_bind_text(insert, 4, r.name[i].c_str(), -1, SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT count(*) FROM t WHERE a * 2 + b > 100 AND name LIKE 'ab%' "
                       "AND CASE WHEN c = 1 THEN 1 ELSE 0 END = 1",
                       -1, &query, nullptr);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        sqlite3_step(query);
        long n = sqlite3_column_int64(query, 0);
        sqlite3_reset(query);
        sqlite_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        sqlite_runs++;
        sqlite_count = n;
        benchmark::DoNotOptimize(n);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SQLiteMemory)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (engine_runs && sqlite_runs) {
        double ours = engine_seconds / engine_runs, theirs = sqlite_seconds / sqlite_runs;
        std::printf("rows matched: evaluator %ld, sqlite %ld%s\n", engine_count, sqlite_count,
                    engine_count == sqlite_count ? "" : "  (MISMATCH)");
        std::printf("evaluator %.1f ms, sqlite :memory: %.1f ms per %d rows: ratio %.2f\n", ours * 1e3,
                    theirs * 1e3, kRows, ours / theirs);
    }
    return 0;
}
