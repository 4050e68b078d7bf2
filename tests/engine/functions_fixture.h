// A statement and evaluation context for calling scalar functions directly:
// argument builders, a stand-in evaluator for the arguments that handlers
// receive as nodes, and a text form of results and errors for tables.
// Runs with TZ=UTC and a fixed start instant (2020-09-13 12:26:40, a Sunday).
#pragma once
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "engine/evaluator.h"
#include "engine/scalar_functions.h"
#include "util/value_builders.h"
#include "frame/handles.h"
#include "sql/function_catalogue.h"
#include "sql/nodes.h"
#include "support/diag.h"
#include "support/engine_error.h"
#include "support/longbuf.h"
#include "support/value.h"

namespace fntest {

constexpr int64_t kStartInstant = 1600000000;  // 2020-09-13 12:26:40 UTC

// A node the stand-in evaluator refuses to evaluate: it raises 22012, so a
// handler that evaluates it when it should not is caught.
enum { NODE_TEST_FAILS = 999 };
struct FailingNode {
    int32_t kind;
};

class FunctionTest : public ::testing::Test, public tvtest::ValueBuilders {
public:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
        pool = tv_mem_alloc_handle(nullptr);
        dbc = new DBC{};
        dbc->kind = KIND_DBC;
        stmt = new STMT{};
        stmt->kind = KIND_STMT;
        stmt->pool = pool;
        stmt->dbc = dbc;
        stmt->diag = CreateErrorHeader(pool, nullptr);
        stmt->stmt_time = kStartInstant;
        ctx = EVALCTX{0, stmt, pool, fake_evaluate};
        evaluations = 0;
    }
    void TearDown() override {
        FreeErrorHeader(stmt->diag);
        delete stmt;
        delete dbc;
        tv_mem_release_handle(pool);
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

    // The stand-in evaluator: literals are copied, column references are
    // handed to the visit function, a failing node raises.
    static VALUE* fake_evaluate(NODE* node, EVALCTX* c, EVAL_VISIT visit, void* visit_arg, int) {
        ++evaluations;
        switch (node_kind(node)) {
            case NODE_VALUE:
                return duplicate_value(c->pool, reinterpret_cast<VALUE*>(node));
            case NODE_COLUMN_REF:
                if (visit) visit(node, visit_arg);
                return nullptr;
            case NODE_TEST_FAILS:
                SetReturnCode(c->statement->diag, SQL_ERROR);
                PostError(c->statement->diag, 1, 0, 0, 0, 0, "ODBC3.0", "22012", "Division by hsp");
                c->status = -1;
                throw EngineError{};
            default:
                return nullptr;
        }
    }

    // ---- Arguments: short names for ValueBuilders' values ----
    VALUE* I(int32_t i) { return v_int(i); }
    VALUE* B(int64_t i) { return v_bigint(i); }
    VALUE* D(double d) { return v_double(d); }
    VALUE* S(const std::string& s) { return v_text(s); }
    VALUE* BIN(const std::string& bytes) { return v_binary(bytes); }
    VALUE* NUL(int32_t type = VT_NULL) { return v_null(type); }
    VALUE* NUM(const char* text, int precision, int scale) { return v_numeric(text, precision, scale); }
    VALUE* DATE(int y, int m, int d) { return v_date(y, m, d); }
    VALUE* TIME(int h, int mi, int s) { return v_time(h, mi, s); }
    VALUE* TS(int y, int m, int d, int h = 0, int mi = 0, int s = 0, uint32_t fraction = 0) {
        return v_timestamp(y, m, d, h, mi, s, fraction);
    }
    VALUE* IVL(int code, int64_t total) { return v_interval_total(code, total); }
    VALUE* LONG(const std::string& s, bool binary = false, bool is_null = false) { return v_long(s, binary, is_null); }
    // A keyword argument as the parser passes it: a plain name.
    NODE* K(const char* name) {
        auto* id = make_node<IDENTIFIER>(NODE_IDENTIFIER, pool);
        id->text = tv_mem_strdup(pool, name);
        auto* c = make_node<COLUMN_REF>(NODE_COLUMN_REF, pool);
        c->column = id;
        return reinterpret_cast<NODE*>(c);
    }
    NODE* FAILS() { return reinterpret_cast<NODE*>(make_node<FailingNode>(NODE_TEST_FAILS, pool)); }

    // ---- Calls ----
    // Evaluates a TRIM form (side, trim character or none, source); the
    // result or the error as text.
    std::string trim(int side, VALUE* character, VALUE* source) {
        auto* t = make_node<TRIM_NODE>(NODE_TRIM, pool);
        t->side = side;
        t->character = reinterpret_cast<NODE*>(character);
        t->source = reinterpret_cast<NODE*>(source);
        return outcome([&] { return evaluate_trim(reinterpret_cast<NODE*>(t), &ctx); });
    }
    // Calls the named row (or the syntax row when syntax is set) the way the
    // evaluator does; the result or the error as text.
    std::string call(const char* name, std::vector<void*> args, int syntax = 0) {
        const FUNCTION_ENTRY* row = sql92_get_function_info(sql92_get_function_id(name, syntax));
        if (!row) return std::string("no row ") + name;
        return outcome([&] {
            return execute_function(row, &ctx, static_cast<int>(args.size()), args.data(), nullptr, nullptr);
        });
    }

    template <typename F>
    std::string outcome(F run) {
        SetupErrorHeader(stmt->diag, 0);
        ctx.status = 0;
        try {
            VALUE* v = run();
            EXPECT_EQ(DiagRecordCount(stmt->diag), 0);
            return describe(v);
        } catch (const EngineError&) {
            EXPECT_EQ(ctx.status, -1);
            return posted();
        }
    }

    // "SQLSTATE message" of the single record an error posted.
    std::string posted() {
        if (DiagRecordCount(stmt->diag) != 1) return "records: " + std::to_string(DiagRecordCount(stmt->diag));
        DiagRecordView r;
        DiagGetRecord(stmt->diag, 1, &r);
        std::string origin = r.origin == "ODBC3.0" && r.level == 1 ? "" : " [" + r.origin + "]";
        return r.sqlstate + " " + r.message + origin;
    }

    static std::string describe(const VALUE* v) {
        if (!v) return "none";
        static const std::pair<int, const char*> kNames[] = {
            {VT_INTEGER, "int"}, {VT_DOUBLE, "dbl"}, {VT_CHAR, "chr"}, {VT_DATE, "date"}, {VT_TIME, "time"},
            {VT_TIMESTAMP, "ts"}, {VT_NUMERIC, "num"}, {VT_BIGINT, "big"}, {VT_NULL, "null"}};
        const char* type = "?";
        for (auto& n : kNames)
            if (n.first == v->type) type = n.second;
        if (value_is_null(v)) return std::string("NULL ") + type;
        char b[160];
        switch (v->type) {
            case VT_INTEGER:
                std::snprintf(b, sizeof b, "%d", v->data.i);
                return b;
            case VT_BIGINT:
                std::snprintf(b, sizeof b, "big %" PRId64, v->data.big);
                return b;
            case VT_DOUBLE:
                std::snprintf(b, sizeof b, "dbl %.10g", v->data.d);
                return b;
            case VT_CHAR:
                return "'" + std::string(v->data.s, static_cast<size_t>(v->length)) + "'";
            case VT_DATE:
                std::snprintf(b, sizeof b, "date %04d-%02u-%02u", v->data.date.year, v->data.date.month,
                              v->data.date.day);
                return b;
            case VT_TIME:
                std::snprintf(b, sizeof b, "time %02u:%02u:%02u", v->data.time.hour, v->data.time.minute,
                              v->data.time.second);
                return b;
            case VT_TIMESTAMP: {
                const SQL_TIMESTAMP_STRUCT& t = v->data.ts;
                std::snprintf(b, sizeof b, "ts %04d-%02u-%02u %02u:%02u:%02u", t.year, t.month, t.day, t.hour,
                              t.minute, t.second);
                std::string s = b;
                if (t.fraction) s += "." + std::to_string(t.fraction);
                return s;
            }
            default: {
                value_as_text(v, b, sizeof b);
                return std::string(type) + " " + b;
            }
        }
    }

    DBC* dbc = nullptr;
    STMT* stmt = nullptr;
    EVALCTX ctx{};
    static inline int evaluations = 0;

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

// One row of a table: a call and what it gives.
struct Case {
    const char* name;
    std::vector<void*> args;
    std::string expect;
    int syntax = 0;
};

#define RUN_CASES(cases)                                                                               \
    for (const ::fntest::Case& c : cases)                                                             \
    EXPECT_EQ(call(c.name, c.args, c.syntax), c.expect) << c.name << " row " << (&c - &(cases)[0])

}  // namespace fntest
