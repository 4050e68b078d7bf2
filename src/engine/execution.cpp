// The engine's record of a statement's execution (engine/execution.h).
#include "engine/execution.h"

#include "engine/sort.h"
#include "frame/handles.h"
#include "sql/cursor_query.h"
#include "sql/validated.h"

namespace {

// The validator reads a named cursor's query through this (sql/cursor_query.h).
QUERY_SPEC* open_query(const STMT* stmt) {
    NODE* exec = current_exec_of(stmt);
    return node_kind(exec) == VK_QUERY_SPEC ? reinterpret_cast<QUERY_SPEC*>(exec) : nullptr;
}

[[maybe_unused]] const bool cursor_query_registered = [] {
    register_cursor_query(open_query);
    return true;
}();

}  // namespace

EXECUTION* open_execution(STMT* stmt) {
    if (stmt->execution) return stmt->execution;
    auto* made = static_cast<EXECUTION*>(tv_mem_calloc(stmt->pool, sizeof(EXECUTION)));
    if (!made) return nullptr;
    made->stmt = stmt;
    stmt->execution = made;
    return made;
}

EXECUTION* open_child_execution(STMT* child, const EXECUTION* parent, MEM_HANDLE pool) {
    auto* made = static_cast<EXECUTION*>(tv_mem_calloc(pool, sizeof(EXECUTION)));
    if (!made) return nullptr;
    made->stmt = child;
    made->parent = const_cast<EXECUTION*>(parent);
    // The child's rows are never cut by the application's limit, and its sort
    // is its own; the switches of the select execution carry over (the
    // child's execution sets its own).
    if (parent) {
        made->aggregate_row_pending = parent->aggregate_row_pending;
        made->first_group_call = parent->first_group_call;
        made->tableless_row = parent->tableless_row;
        made->empty_aggregate = parent->empty_aggregate;
        made->accumulate = parent->accumulate;
        made->fresh_reads = parent->fresh_reads;
        // The text is the parent's: its validated statements, shared.
        made->validated = parent->validated;
    }
    child->execution = made;
    return made;
}

void release_execution_sort(EXECUTION* execution) {
    if (!execution) return;
    if (execution->sort) SORTend(execution->sort);
    execution->sort = nullptr;
}
