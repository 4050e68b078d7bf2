// A fake statement for evaluator tests: a connection and statement record
// with diagnostics, a current query whose column values the tests set, fake
// sub-queries whose rows the tests list, and node builders (the values are
// engine/value_builders.h's).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/evaluator.h"
#include "engine/execution.h"
#include "util/value_builders.h"
#include "frame/handles.h"
#include "stmt/descriptor.h"
#include "sql/nodes.h"
#include "sql/validated.h"
#include "support/diag.h"
#include "support/engine_error.h"
#include "support/numeric.h"
#include "support/value.h"

namespace evaltest {

// A sub-query answered from a list of first-column values.
struct FakeSubquery {
    QUERY_SPEC* spec = nullptr;
    QUERY_NODE* node = nullptr;
    STMT* child = nullptr;
    std::vector<VALUE*> rows;
    size_t position = 0;
    int fetches = 0;        // row-function calls
    int refreshes = 0;
    int fail_at = -1;       // the fetch (counted from 0 within a scan) that fails
    int scan_fetch = 0;
    int rerun_next = 0;     // what the next refresh reports
    bool refresh_fails = false;
};

class EvalTest : public ::testing::Test, public tvtest::ValueBuilders {
public:
    void SetUp() override {
        current_ = this;
        pool = tv_mem_alloc_handle(nullptr);
        dbc = new DBC{};
        dbc->kind = KIND_DBC;
        stmt = make_statement();
        query = make_node<QUERY_SPEC>(VK_QUERY_SPEC, pool);
        stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
        query->owner = stmt;
        ctx = make_evalctx(stmt, pool);
        ctx.subqueries = &fake_subqueries_;
    }
    void TearDown() override {
        for (STMT* s : statements_) {
            FreeErrorHeader(s->diag);
            delete s;
        }
        delete dbc;
        tv_mem_release_handle(pool);
        current_ = nullptr;
    }

    STMT* make_statement() {
        STMT* s = new STMT{};
        s->kind = KIND_STMT;
        s->dbc = dbc;
        s->diag = CreateErrorHeader(pool, nullptr);
        s->pool = pool;
        EXPECT_NE(nullptr, open_execution(s));
        s->stmt_time = 1600000000;  // 2020-09-13 12:26:40 UTC
        // Result and parameter descriptors with a few records each.
        s->ird = make_descriptor(DESC_IRD, 4);
        s->apd = make_descriptor(DESC_APD, 8);
        s->ipd = make_descriptor(DESC_IPD, 8);
        statements_.push_back(s);
        return s;
    }
    DESC* make_descriptor(int kind, int count) {
        DESC* d = make_node<DESC>(KIND_DESC, pool);
        d->desc_kind = kind;
        d->count = static_cast<int16_t>(count);
        d->records = static_cast<DESCREC*>(tv_mem_calloc(pool, sizeof(DESCREC) * (count + 1)));
        d->records_allocated = count + 1;
        return d;
    }
    // Binds parameter number (from 0) to value: an APD data pointer and the
    // IPD record's value, as the statement layer leaves them.
    void bind_parameter(int number, VALUE* value) {
        static int32_t buffer;
        stmt->apd->records[number + 1].data_ptr = &buffer;
        stmt->ipd->records[number + 1].value = value;
    }

    // ---- Literals (values from ValueBuilders) ----
    static NODE* lit(VALUE* v) { return reinterpret_cast<NODE*>(v); }

    // ---- Nodes ----
    NODE* op(int code, NODE* left, NODE* right) {
        OPERATOR_NODE* n = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
        n->op_class = OPC_OPERATOR;
        n->op = code;
        n->left = left;
        n->right = right;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* logic(int cls, NODE* left, NODE* right) {
        OPERATOR_NODE* n = make_node<OPERATOR_NODE>(NODE_OPERATOR, pool);
        n->op_class = cls;
        n->left = left;
        n->right = right;
        return reinterpret_cast<NODE*>(n);
    }
    NODE* truth(int t) {
        if (t == TRUTH_UNKNOWN) return op(OP_EQ, lit(v_null()), lit(v_int(1)));
        return op(OP_EQ, lit(v_int(1)), lit(v_int(t == TRUTH_TRUE ? 1 : 0)));
    }
    NODE* list(std::vector<NODE*> items) {
        LIST_NODE* l = make_node<LIST_NODE>(NODE_LIST, pool);
        for (NODE* n : items) l->list = ListAppend(n, l->list, pool);
        return reinterpret_cast<NODE*>(l);
    }
    NODE* param(int number) {
        PARAM_MARKER* p = make_node<PARAM_MARKER>(NODE_PARAM_MARKER, pool);
        p->number = number;
        return reinterpret_cast<NODE*>(p);
    }

    // A table of the current query with `columns` column values.
    int add_table(std::vector<VALUE*> values) {
        int slot = query->table_count++;
        TABLE_SLOT** tables = static_cast<TABLE_SLOT**>(tv_mem_calloc(pool, sizeof(TABLE_SLOT*) * query->table_count));
        VALUE*** cols = static_cast<VALUE***>(tv_mem_calloc(pool, sizeof(VALUE**) * query->table_count));
        for (int i = 0; i < slot; i++) {
            tables[i] = query->tables[i];
            cols[i] = query->column_values[i];
        }
        tables[slot] = make_node<TABLE_SLOT>(VK_TABLE_SLOT, pool);
        tables[slot]->column_count = static_cast<int32_t>(values.size());
        cols[slot] = static_cast<VALUE**>(tv_mem_calloc(pool, sizeof(VALUE*) * (values.size() + 1)));
        for (size_t i = 0; i < values.size(); i++) cols[slot][i] = values[i];
        query->tables = tables;
        query->column_values = cols;
        return slot;
    }
    NODE* column(int slot, int number) {
        COLUMN_REF* c = make_node<COLUMN_REF>(NODE_COLUMN_REF, pool);
        c->slot = slot;
        c->column_number = number;
        return reinterpret_cast<NODE*>(c);
    }

    // A sub-query node answered by the rows given (first-column values).
    FakeSubquery* subquery(std::vector<VALUE*> rows) {
        subs_.emplace_back(new FakeSubquery);
        FakeSubquery* f = subs_.back().get();
        f->child = make_statement();
        f->spec = make_node<QUERY_SPEC>(VK_QUERY_SPEC, pool);
        f->spec->owner = f->child;
        f->spec->exec = f;  // an execution identity
        f->child->execution->current_exec = reinterpret_cast<NODE*>(f->spec);
        f->node = make_node<QUERY_NODE>(NODE_QUERY, pool);
        f->node->validated = f->spec;
        f->rows = std::move(rows);
        return f;
    }

    // ---- Evaluation ----
    // The value, or none after an error (ctx.status then -1).
    VALUE* eval(NODE* node, int flags = 0) {
        ctx.status = 0;
        try {
            return evaluate_expr(node, &ctx, nullptr, nullptr, flags);
        } catch (const EngineError&) {
            return nullptr;
        }
    }
    int truth_of(NODE* node, int flags = 0) {
        VALUE* v = eval(node, flags);
        EXPECT_NE(nullptr, v);
        return v ? get_trivalue_from_value(v) : -1;
    }
    static std::string text_of(const VALUE* v) {
        char buf[256];
        value_as_text(v, buf, sizeof buf);
        return buf;
    }
    int diag_count() { return DiagRecordCount(stmt->diag); }
    DiagRecordView diag(int record = 1) {
        DiagRecordView view;
        DiagGetRecord(stmt->diag, record, &view);
        return view;
    }
    void clear_diags() { SetupErrorHeader(stmt->diag, 0); }

    DBC* dbc = nullptr;
    STMT* stmt = nullptr;
    QUERY_SPEC* query = nullptr;
    EVALCTX ctx{};
    std::vector<std::unique_ptr<FakeSubquery>> subs_;

private:
    static EvalTest* current_;
    static const SUBQUERY_ACCESS fake_subqueries_;
    std::vector<STMT*> statements_;

    FakeSubquery* find(STMT* child) {
        for (auto& f : subs_)
            if (f->child == child) return f.get();
        return nullptr;
    }
    static int fake_fetch(STMT* child, int orientation, SQLLEN) {
        FakeSubquery* f = current_->find(child);
        if (!f) return -1;
        f->fetches++;
        if (orientation == SQL_FETCH_FIRST) {
            f->position = 0;
            f->scan_fetch = 0;
        } else {
            f->position++;
            f->scan_fetch++;
        }
        if (f->scan_fetch == f->fail_at) return -1;
        // The row's first column, where the record set leaves it: the IRD.
        child->ird->records[1].value = f->position < f->rows.size() ? f->rows[f->position] : nullptr;
        return f->position < f->rows.size() ? 0 : SQL_NO_DATA;
    }
    static int fake_refresh(QUERY_SPEC* spec, int* changed) {
        for (auto& f : current_->subs_)
            if (f->spec == spec) {
                f->refreshes++;
                *changed = f->rerun_next;
                f->rerun_next = 0;
                return f->refresh_fails ? -1 : 0;
            }
        *changed = 0;
        return 0;
    }
};

inline EvalTest* EvalTest::current_ = nullptr;
inline const SUBQUERY_ACCESS EvalTest::fake_subqueries_ = {EvalTest::fake_refresh, EvalTest::fake_fetch};

}  // namespace evaltest
