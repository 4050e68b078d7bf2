// A child statement (a sub-query's, a derived table's, the rows a change
// walks) is made by init_child_statement: it runs with its parent's
// connection, diagnostics, text, attributes and run context, and takes none
// of the parent's execution, cursor, descriptors or asynchronous state; its
// execution record is its own, below the parent's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "engine/execution.h"
#include "engine/subquery.h"
#include "frame/handles.h"

namespace {

template <class T>
T* mark(uintptr_t n) {
    return reinterpret_cast<T*>(n);
}

TEST(ChildStatements, TakeTheParentsRunContextAndNoneOfItsCursor) {
    MEM_HANDLE parent_pool = tv_mem_alloc_handle(nullptr);
    ASSERT_NE(nullptr, parent_pool);
    STMT parent{};
    parent.kind = KIND_STMT;
    parent.pool = parent_pool;
    EXECUTION* parent_run = open_execution(&parent);
    ASSERT_NE(nullptr, parent_run);
    EXPECT_EQ(parent_run, open_execution(&parent)) << "a statement keeps its one record";
    EXPECT_EQ(&parent, parent_run->stmt);
    parent_run->aggregate_row_pending = 1;
    parent_run->tableless_row = 1;
    parent_run->empty_aggregate = 1;
    parent_run->accumulate = 1;
    parent_run->fresh_reads = 1;
    parent.env = mark<ENV>(0x10);
    parent.dbc = mark<DBC>(0x20);
    parent.diag = mark<DIAG_HEADER>(0x30);
    parent.parse = mark<PARSE_HANDLE>(0x40);
    parent_run->validated = mark<VALIDATED_LIST>(0x50);
    parent_run->validated_next = mark<LIST_CELL>(0x60);
    parent.query_timeout = 7;
    parent.max_length = 300;
    parent.retrieve_data = SQL_RD_OFF;
    parent.param_set_index = 2;
    parent.stmt_time = 1600000000;
    parent.fixed_stmt_time = 1600000001;
    parent.deadline = 123456;
    parent.cancel_requested = 1;
    // What is the parent's alone.
    parent.stmt_pool = mark<MEM_POOL>(0x70);
    parent_run->current_exec = mark<NODE>(0x80);
    parent_run->current_validated = mark<NODE>(0x90);
    parent.recordset = mark<RECORDSET>(0xa0);
    parent_run->sort = mark<SORT_HANDLE>(0xb0);
    parent.ard = parent.implicit_ard = mark<DESC>(0xd0);
    parent.ird = parent.implicit_ird = mark<DESC>(0xe0);
    parent.apd = parent.implicit_apd = mark<DESC>(0xf0);
    parent.ipd = parent.implicit_ipd = mark<DESC>(0x100);
    parent.next = mark<STMT>(0x110);
    parent.bookmark = mark<VALUE>(0x120);
    parent.max_rows = 10;
    parent_run->query_row_limit = 10;
    parent.use_bookmarks = SQL_UB_VARIABLE;
    parent.cursor_type = SQL_CURSOR_DYNAMIC;
    parent.cursor_scrollable = SQL_NONSCROLLABLE;
    parent.cursor_name_set = 1;
    parent.async_enable = 1;
    parent.async_result = 2;
    parent.async_function = SQL_API_SQLEXECDIRECT;
    parent.async_thread = mark<TV_THREAD>(0x130);
    parent.async_diag = mark<DIAG_HEADER>(0x140);
    parent.getdata_state = mark<GETDATA_STATE>(0x150);
    parent.wide_carry_length = 2;

    STMT child;
    std::memset(static_cast<void*>(&child), 0xab, sizeof child);  // whatever an earlier run left
    MEM_HANDLE pool = tv_mem_alloc_handle(parent_pool);
    ASSERT_NE(nullptr, pool);
    ASSERT_EQ(0, init_child_statement(&child, &parent, pool, 1001));

    EXPECT_EQ(KIND_STMT, child.kind);
    EXPECT_EQ(&parent, child.runs_for);
    EXPECT_EQ(pool, child.pool);
    EXPECT_EQ(pool, child.stmt_pool);
    EXPECT_EQ(parent.env, child.env);
    EXPECT_EQ(parent.dbc, child.dbc);
    EXPECT_EQ(parent.diag, child.diag) << "a child posts on its parent's diagnostics";
    EXPECT_EQ(parent.parse, child.parse);
    ASSERT_NE(nullptr, child.execution);
    EXPECT_EQ(parent_run->validated, child.execution->validated) << "a child runs on its parent's text";
    EXPECT_EQ(7, child.query_timeout);
    EXPECT_EQ(300, child.max_length);
    EXPECT_EQ(SQL_RD_OFF, child.retrieve_data);
    EXPECT_EQ(2, child.param_set_index);
    EXPECT_EQ(1600000000, child.stmt_time);
    EXPECT_EQ(1600000001, child.fixed_stmt_time);
    EXPECT_EQ(123456, child.deadline);
    EXPECT_EQ(1, child.cancel_requested);

    EXPECT_EQ(1001, child.cursor_type);
    EXPECT_EQ(SQL_SCROLLABLE, child.cursor_scrollable);
    EXPECT_EQ(0, child.max_rows) << "a child's rows are never cut by the application's limit";
    // The child's execution record: its own, below the parent's, with the
    // select execution's switches and neither its sort nor its row limit.
    ASSERT_NE(nullptr, child.execution);
    EXPECT_NE(parent.execution, child.execution);
    EXPECT_EQ(&child, child.execution->stmt);
    EXPECT_EQ(parent_run, child.execution->parent);
    EXPECT_EQ(nullptr, parent_run->parent);
    EXPECT_EQ(nullptr, child.execution->sort);
    EXPECT_EQ(0, child.execution->query_row_limit);
    EXPECT_EQ(1, child.execution->aggregate_row_pending);
    EXPECT_EQ(1, child.execution->tableless_row);
    EXPECT_EQ(1, child.execution->empty_aggregate);
    EXPECT_EQ(1, child.execution->accumulate);
    EXPECT_EQ(1, child.execution->fresh_reads) << "a change's walk reads fresh in its sub-queries too";
    EXPECT_EQ(0, child.execution->first_group_call);
    EXPECT_EQ(parent_run, parent.execution) << "the parent's record is left as it was";
    EXPECT_EQ(10, parent_run->query_row_limit);
    EXPECT_EQ(SQL_UB_OFF, child.use_bookmarks);
    const void* none[] = {child.execution->current_exec, child.execution->current_validated, child.recordset,   child.ard,
                          child.ird,          child.apd,               child.ipd,         child.implicit_ard,
                          child.next,         child.bookmark,          child.async_thread, child.async_diag,
                          child.getdata_state, child.execution->validated_next};
    for (size_t i = 0; i < sizeof none / sizeof none[0]; ++i) EXPECT_EQ(nullptr, none[i]) << "pointer " << i;
    EXPECT_EQ(0, child.cursor_name_set);
    EXPECT_EQ(0, child.async_enable);
    EXPECT_EQ(0, child.async_result);
    EXPECT_EQ(0, child.async_function);
    EXPECT_EQ(0, child.wide_carry_length);
    EXPECT_EQ(0, child.row_count);
    tv_mem_release_handle(parent_pool);
}

// The STMT record a query runs on as a child (a change's keyset or source
// query, SET c = (sub-query) once per changed row, a sub-query at each build)
// is made once in the pool of the statement's validated records and taken
// again while it is the statement's child; a record that is another
// statement's, or the statement itself, is never taken.
TEST(ChildStatements, AQueryRunsAgainOnTheChildRecordItRanOn) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    ASSERT_NE(nullptr, pool);
    STMT parent{}, other{};
    parent.kind = other.kind = KIND_STMT;
    parent.pool = other.pool = pool;
    parent.stmt_pool = tv_mem_alloc_handle(pool);
    ASSERT_NE(nullptr, parent.stmt_pool);
    QUERY_SPEC query{};
    STMT* first = child_record(&parent, &query);
    ASSERT_NE(nullptr, first);
    EXPECT_NE(&parent, first);
    EXPECT_EQ(KIND_STMT, first->kind);
    first->runs_for = &parent;
    query.owner = first;

    STMT others_child{};
    others_child.kind = KIND_STMT;
    others_child.runs_for = &other;
    struct Case {
        const char* name;
        STMT* owner;
        bool taken;
    } cases[] = {
        {"the statement's child", first, true},
        {"another statement's child", &others_child, false},
        {"the statement itself", &parent, false},
        {"none yet", nullptr, false},
    };
    for (const Case& c : cases) {
        query.owner = c.owner;
        const size_t before = tv_mem_pool_bytes(parent.stmt_pool);
        STMT* got = child_record(&parent, &query);
        ASSERT_NE(nullptr, got) << c.name;
        if (c.taken) {
            EXPECT_EQ(c.owner, got) << c.name;
            EXPECT_EQ(before, tv_mem_pool_bytes(parent.stmt_pool)) << c.name << ": nothing new is made";
        } else {
            EXPECT_NE(c.owner, got) << c.name;
            EXPECT_NE(&parent, got) << c.name;
            EXPECT_GE(tv_mem_pool_bytes(parent.stmt_pool), before + sizeof(STMT))
                << c.name << ": a new record in the pool of the statement's records";
        }
    }
    tv_mem_release_handle(pool);
}

// The engine finds the statement a child runs inside through the execution
// records, so a child always has its parent's: a parent that never ran gets
// its record when its first child is made, and a grandchild's record hangs
// below the child's. The handle's link names the statement each runs for.
TEST(ChildStatements, HangBelowTheirParentsExecutionEvenBeforeTheParentRan) {
    MEM_HANDLE parent_pool = tv_mem_alloc_handle(nullptr);
    ASSERT_NE(nullptr, parent_pool);
    STMT parent{};
    parent.kind = KIND_STMT;
    parent.pool = parent_pool;
    ASSERT_EQ(nullptr, parent.execution);
    STMT child, grandchild;
    MEM_HANDLE child_pool = tv_mem_alloc_handle(parent_pool);
    MEM_HANDLE grandchild_pool = tv_mem_alloc_handle(child_pool);
    ASSERT_EQ(0, init_child_statement(&child, &parent, child_pool, 1001));
    ASSERT_EQ(0, init_child_statement(&grandchild, &child, grandchild_pool, 1001));
    ASSERT_NE(nullptr, parent.execution) << "made for the child";
    EXPECT_EQ(&parent, parent.execution->stmt);
    EXPECT_EQ(nullptr, parent.execution->parent);
    ASSERT_NE(nullptr, grandchild.execution);
    ASSERT_NE(nullptr, child.execution);
    EXPECT_EQ(child.execution, grandchild.execution->parent);
    EXPECT_EQ(parent.execution, child.execution->parent);
    EXPECT_EQ(&child, grandchild.runs_for);
    EXPECT_EQ(&parent, child.runs_for);
    EXPECT_EQ(nullptr, parent.runs_for);
    tv_mem_release_handle(parent_pool);
}

}  // namespace
