// Select execution: building a query's EXEC (one EXECLET per disjunct of its
// WHERE condition, one TABLE_CURSOR per FROM item), starting EXECLETs, the
// next accepted row across EXECLETs and parameter sets, the row functions
// the statement calls, re-runs and release.
#include "engine/executor.h"

#include <new>

#include "engine/execution.h"
#include "engine/grouping.h"
#include "engine/join_keys.h"
#include "engine/like.h"
#include "engine/optimiser.h"
#include "engine/row_sink.h"
#include "engine/scan_cache.h"
#include "engine/select_internal.h"
#include "engine/semi_join.h"
#include "engine/set_functions.h"
#include "engine/sort.h"
#include "engine/subquery.h"
#include "frame/desc_records.h"
#include "frame/handles.h"
#include "sql/nodes.h"
#include "stmt/engine_seam.h"
#include "support/diag.h"
#include "support/engine_error.h"

namespace {

// A cursor type outside ODBC's own values of 0 to 3. initialise_select_exec turns it into
// SQL_CURSOR_STATIC once it is clear that the engine runs the query itself.
enum { SUB_STATEMENT_CURSOR = 1001 };

// Joins the results of two steps: an error wins, then information over plain success, so worse(0,
// 1) is 1 and worse(1, -1) is -1. It is meant for 0, 1 and -1; an end of rows (100) would hide a
// 1.
int worse(int a, int b) {
    if (a == -1 || b == -1) return -1;
    return a > b ? a : b;
}

// Looks at the select list only. Set functions of HAVING are in a list of their own and do not by
// themselves make the query a one-row aggregate.
bool has_select_aggregates(const QUERY_SPEC* query) { return ListCount(query->select_aggregates) > 0; }

// A TOP 0 query, or a parameter array whose every set is ignored: no rows.
int fetch_no_row(STMT*, int, SQLLEN, NODE*) { return 100; }

// Compiles the patterns of the LIKE predicates whose pattern is a parameter
// with the current parameter values: 0, or -1 after a diagnostic.
int compile_like_parameters(STMT* stmt, QUERY_SPEC* query, EXEC* exec) {
    for (LISTPOS p = ListFirst(query->like_params); p; p = ListNext(p)) {
        auto* like = static_cast<LIKE_NODE*>(ListData(p));
        // The pattern of the previous parameter set goes.
        if (like->compiled && like->compiled->pool == exec->pool) release_value(exec->pool, like->compiled);
        // Cleared before compiling, so the node does not point at a released value while
        // compile_like runs. A pattern from another pool is only dropped here, since it is not
        // this execution's to release.
        like->compiled = nullptr;
        EVALCTX ctx = make_evalctx(stmt, exec->pool);
        if (compile_like(like, exec->pool, &ctx) != 0)
            return select_general_error(stmt->diag, 0, "Error in parameterised like");
    }
    return 0;
}

// Drops the pointers without releasing the values: they were compiled into the execution's pool,
// which goes as a whole. A pointer left behind would be followed by the pool test in
// compile_like_parameters at the next execution.
void forget_like_parameters(QUERY_SPEC* query) {
    for (LISTPOS p = ListFirst(query->like_params); p; p = ListNext(p))
        static_cast<LIKE_NODE*>(ListData(p))->compiled = nullptr;
}

// Covers both the select list and HAVING. It has to run while exec->pool still exists, because the
// set values are cleared against that pool.
void clear_accumulators(QUERY_SPEC* query, EXEC* exec) {
    LIST* lists[2] = {query->select_aggregates, query->having_aggregates};
    for (LIST* list : lists)
        for (LISTPOS p = ListFirst(list); p; p = ListNext(p))
            clear_set_value(static_cast<AGGREGATE_RECORD*>(ListData(p)), exec->pool);
}

// The column values, row identifiers and their text buffers of every table.
int make_table_values(STMT* stmt, QUERY_SPEC* query, EXEC* exec) {
    const int n = query->table_count;
    if (n == 0) return 0;
    MEM_HANDLE pool = exec->pool;
    // Indexed by FROM position, then by column: column_values[t][c]. The memory is zero-filled and
    // some entries stay null, so code that walks these arrays tests each pointer first.
    query->column_values = static_cast<VALUE***>(tv_mem_calloc(pool, sizeof(VALUE**) * static_cast<size_t>(n)));
    query->row_ids = static_cast<VALUE**>(tv_mem_calloc(pool, sizeof(VALUE*) * static_cast<size_t>(n)));
    query->row_id_text = static_cast<char**>(tv_mem_calloc(pool, sizeof(char*) * static_cast<size_t>(n)));
    if (!query->column_values || !query->row_ids || !query->row_id_text || !query_statistics(query, pool))
        return select_no_memory(stmt->diag);
    for (int t = 0; t < n; ++t) {
        TABLE_SLOT* slot = query->tables[t];
        // At least one entry, so that a table without columns does not ask for zero bytes and have
        // a null answer taken for lack of memory.
        const int columns = slot->column_count > 0 ? slot->column_count : 1;
        query->column_values[t] = static_cast<VALUE**>(tv_mem_calloc(pool, sizeof(VALUE*) * static_cast<size_t>(columns)));
        if (!query->column_values[t]) return select_no_memory(stmt->diag);
        slot->numeric_format_known = 0;
        slot->capabilities_known = 0;
        if (node_kind(slot->source) == NODE_JOINED_TABLE) {
            if (prepare_joined_table(stmt, slot) == -1) return -1;
            continue;
        }
        // A derived table gets its array of column pointers but no values and no row identifier
        // here; its entry in row_ids stays null.
        if (node_kind(slot->source) == NODE_QUERY) {
            slot->source_started = 0;
            continue;
        }
        query->row_ids[t] = NewValue(pool, 0);
        query->row_id_text[t] = static_cast<char*>(tv_mem_calloc(pool, 33));
        if (!query->row_ids[t] || !query->row_id_text[t]) return select_no_memory(stmt->diag);
        query->row_ids[t]->type = VT_INTEGER;
        for (int c = 0; slot->columns && c < slot->info.column_count; ++c) {
            const TYPEINFO* type = &slot->columns[c].type;
            VALUE* v = make_column_value(pool, type, t, c, stmt);
            if (!v) {
                // A null value has several causes, told apart by the type: VT_NONE is no error and
                // leaves a null entry, the two long types failed to open their working file, and
                // the rest ran out of memory.
                switch (sql_to_value_type(type->sql_type)) {
                    case VT_NONE: break;  // a type without values: never read
                    case VT_LONG_CHAR:
                        return select_general_error(stmt->diag, 0, "Unable to open working file for LONGVARCHAR field");
                    case VT_LONG_BINARY:
                        return select_general_error(stmt->diag, 0, "Unable to open working file for LONGVARBINARY field");
                    default: return select_no_memory(stmt->diag);
                }
            }
            query->column_values[t][c] = v;
        }
    }
    return 0;
}

// Frees a failed build: iterators closed, pool released, records cleared.
int discard_exec(STMT* stmt, QUERY_SPEC* query) {
    // Returns -1 so that a caller can leave with it directly. The EXEC is freed afterwards, so
    // neither exec nor its pool may be touched once this was called. The current record is cleared
    // even when it is no longer this query.
    release_exec_select(query, stmt);
    clear_current_exec(stmt);
    return -1;
}

// Chooses the row function and fills the sorts it reads from: 0, 1 or -1.
int choose_row_function(STMT* stmt, QUERY_SPEC* query, EXEC* exec) {
    // The source of rows before DISTINCT: groups when there is a group sort, else accepted rows as
    // they come. Without DISTINCT it becomes the row function itself; with DISTINCT it is kept as
    // inner_row_function and the application reads from the sort.
    const EXEC_ROW_FUNCTION inner = exec->group_sort ? fetch_grouped_row : fetch_plain_row;
    int result = 0;
    if (query->distinct && begin_distinct_sort(query, stmt) == -1) return -1;
    if (exec->group_sort) {
        result = fill_group_sort(stmt, exec);
        if (result == -1) return -1;
    }
    if (!query->distinct) {
        exec->row_function = inner;
        return result;
    }
    exec->inner_row_function = inner;
    int filled = fill_distinct_sort(stmt, exec);
    if (filled == -1) return -1;
    exec->row_function = fetch_sorted_row;
    // Information from either filling is kept: a group sort that gave 1 and a distinct sort that
    // gave 0 make 1.
    return worse(result, filled);
}

// Starts EXECLET 0 and chooses the row function (filling the sorts it
// reads): 0, 1, or -1 with the execution freed.
int start_from_first_execlet(STMT* stmt, QUERY_SPEC* query, EXEC* exec) {
    // The order matters. The group sort is prepared before a row is read, because fetch_joined_row
    // and choose_row_function both branch on exec->group_sort. The EXECLET is started before the
    // row function is chosen, because choosing it may already read all rows into a sort.
    exec->current = 0;
    if (prepare_group_sort(exec, stmt) == -1) return discard_exec(stmt, query);
    int result = restart_execlet(exec, 0, stmt);
    if (result == -1) return discard_exec(stmt, query);
    int chosen = choose_row_function(stmt, query, exec);
    if (chosen == -1) return discard_exec(stmt, query);
    return worse(result, chosen);
}

// Reads every deferred column value of the current row now, while the
// tables' iterators still stand on it.
int settle_deferred_values(QUERY_SPEC* query) {
    // Only a failed read stops the loop; information (1) from deferred_read counts as success and
    // is not passed on.
    for (int t = 0; t < query->table_count; ++t) {
        VALUE** values = query->column_values ? query->column_values[t] : nullptr;
        for (int c = 0; values && c < query->tables[t]->column_count; ++c)
            if (values[c] && values[c]->deferred && deferred_read(values[c]) == -1) return -1;
    }
    return 0;
}

// The current row becomes all NULL (an aggregate row over no rows).
void null_table_values(QUERY_SPEC* query) {
    for (int t = 0; t < query->table_count; ++t) {
        VALUE** values = query->column_values ? query->column_values[t] : nullptr;
        for (int c = 0; values && c < query->tables[t]->column_count; ++c)
            if (values[c]) {
                // The mark goes together with the NULL: a value still marked deferred would later
                // be read from an iterator that stands on no row.
                values[c]->deferred = 0;
                values[c]->indicator = -1;
            }
    }
}

// Moves on to the next parameter set that is not ignored and starts EXECLET
// 0 for it: 1 when a set was started, 0 when none is left.
int next_parameter_set(STMT* stmt, EXEC* exec) {
    DESC* apd = stmt->apd;
    const SQLULEN sets = apd ? apd->array_size : 0;
    // A child statement (a sub-query, a derived table, a join side) runs with
    // its parent's current set: the parent alone moves on to the next one.
    if (sets <= 1 || stmt->runs_for) return 0;
    const SQLUSMALLINT* operations = apd->array_status_ptr;
    SQLUSMALLINT* status = stmt->ipd ? stmt->ipd->array_status_ptr : nullptr;
    QUERY_SPEC* query = exec->query;
    for (;;) {
        // The search starts behind the current set. With 4 sets, the current one 0 and set 1
        // ignored, k becomes 2; if set 2 then fails to start, its status is SQL_PARAM_ERROR and
        // the next turn tries set 3. At k = 4 nothing is left.
        SQLULEN k = static_cast<SQLULEN>(stmt->param_set_index) + 1;
        while (k < sets && operations && operations[k] == SQL_PARAM_IGNORE) ++k;
        if (k >= sets) return 0;
        // Stored before the conversion below, which is given only the statement and so has to find
        // the set through it.
        stmt->param_set_index = static_cast<int32_t>(k);
        // Ignored and failed sets count as processed: moving to index 2 reports 3.
        if (stmt->ipd && stmt->ipd->rows_processed_ptr) *stmt->ipd->rows_processed_ptr = k + 1;
        // Done before current goes back to 0, since afterwards the EXECLET that was running could
        // no longer be found here. It also closes what a failed start in the previous turn left
        // open.
        close_execlet_iterators(&exec->execlets[exec->current]);
        exec->current = 0;
        int converted = copy_apd_to_ipd(stmt);
        int started = -1;
        // Each step needs the one before: the LIKE patterns are compiled from the converted
        // values, and the scans start last, when conditions can be evaluated with the new set. A
        // failure at any step leaves started at -1.
        if (converted >= 0 && converted <= 1 && compile_like_parameters(stmt, query, exec) == 0 &&
            restart_for_parameter_set(stmt, query) == 0)
            started = restart_execlet(exec, 0, stmt);
        if (started == -1) {
            // The set's failure stays posted; the next set is tried.
            if (status) status[k] = SQL_PARAM_ERROR;
            continue;
        }
        if (status) status[k] = (started == 1 || converted == 1) ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS;
        return 1;
    }
}

// Whether an earlier EXECLET already delivered the current row (its
// condition holds for it): 1 yes, 0 no, -1 evaluation error.
int delivered_before(STMT* stmt, EXEC* exec) {
    // A row may satisfy several disjuncts and is then found by several EXECLETs. For WHERE a = 1
    // OR b = 2 split in two, the row (1, 2) is delivered by EXECLET 0; when EXECLET 1 finds it,
    // disjunct 0 is TRUE and the row is skipped. Conditions are tested, not earlier rows compared,
    // so equal rows stored twice in a table are both kept. This works because the EXECLETs share
    // the query's column values.
    for (int j = 0; j < exec->current; ++j) {
        int truth = 0;
        if (test_execlet_restriction(&truth, &exec->execlets[j], stmt, exec) == -1) return -1;
        if (truth) return 1;
    }
    return 0;
}

// Adds the accepted row to every select item's set functions.
int accumulate_row(STMT* stmt, EXEC* exec) {
    QUERY_SPEC* query = exec->query;
    for (int i = 0; i < query->item_count; ++i)
        if (accumulate_set_functions(reinterpret_cast<NODE*>(query->items[i]), stmt, exec) == -1) return -1;
    return 0;
}

// Row status of the rowset row being delivered, and the rows-fetched count.
void set_row_status(STMT* stmt, int result) {
    DESC* ird = stmt->ird;
    DESC* ard = stmt->ard;
    // An array size of 0, or no descriptor, counts as a rowset of one row. A current row outside
    // the rowset leaves the status array untouched.
    const SQLULEN rows = ard && ard->array_size > 0 ? ard->array_size : 1;
    if (ird && ird->array_status_ptr && stmt->current_row >= 0 && static_cast<SQLULEN>(stmt->current_row) < rows) {
        SQLUSMALLINT& entry = ird->array_status_ptr[stmt->current_row];
        // The entry for the end of rows: a result of 100 matches none of the cases below and keeps
        // it.
        entry = SQL_ROW_NOROW;
        if (result == 0) entry = SQL_ROW_SUCCESS;
        else if (result == 1) entry = SQL_ROW_SUCCESS_WITH_INFO;
        else if (result == -1) entry = SQL_ROW_ERROR;
    }
    if (ird && ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
}

}  // namespace

// ---- Starting a query ---------------------------------------------------------------------

int32_t select_row_limit(const STMT* stmt, const QUERY_SPEC* query) {
    // The smaller of the two limits that are set: TOP 10 with a maximum of 5 gives 5, and in a
    // child statement TOP 10 stays 10 because the application's maximum is not applied there. 0
    // means no limit, so TOP 0 cannot be expressed here; initialise_select_exec handles it as a
    // query without rows.
    const int32_t t = query->top_given && query->top > 0 ? query->top : 0;
    const int32_t m = stmt->runs_for ? 0 : (stmt->max_rows > 0 ? stmt->max_rows : 0);
    if (t > 0 && m > 0) return t < m ? t : m;
    return t > 0 ? t : m;
}

// Runs the validated query that is loaded: offers it to the link, settles the first parameter set,
// builds the EXEC and fills the statement-level sort. The row limit and the row function are in
// place before that sort is called.
int initialise_select_exec(STMT* stmt) {
    if (node_kind(current_validated_of(stmt)) != VK_QUERY_SPEC) return select_general_error(stmt->diag, 10002, "Internal Error");
    if (!open_execution(stmt)) return select_no_memory(stmt->diag);
    auto* query = reinterpret_cast<QUERY_SPEC*>(current_validated_of(stmt));
    query->owner = stmt;
    // Only the function code: warnings of the parameter conversion stay.
    SetDynamicFunction(stmt->diag, SQL_DIAG_SELECT_CURSOR);
    // A child statement runs with its parent's current parameter set.
    DESC* apd = stmt->runs_for ? nullptr : stmt->apd;
    const bool parameter_array = apd && apd->array_size > 1;
    bool no_rows = query->top_given && query->top == 0;
    // A link given the whole query would run it for one parameter set only.
    if (query->handed_over && !no_rows && !parameter_array) {
        int offered = handover_query(stmt, query);
        // 2 means that the query was not taken over and the engine goes on to run it; another
        // result is final.
        if (offered != 2) return offered;
    }
    if (stmt->cursor_type == SUB_STATEMENT_CURSOR) stmt->cursor_type = SQL_CURSOR_STATIC;

    // A parameter array's first set may be marked to be ignored.
    int converted = 0;
    if (apd && apd->array_size > 1 && apd->array_status_ptr) {
        // Unlike next_parameter_set, this starts at the current set itself. Values are converted
        // again only when the set changes: with set 0 ignored and set 1 not, the index becomes 1
        // and set 1 is converted. When all remaining sets are ignored the query has no rows.
        SQLULEN k = static_cast<SQLULEN>(stmt->param_set_index);
        while (k < apd->array_size && apd->array_status_ptr[k] == SQL_PARAM_IGNORE) ++k;
        if (k >= apd->array_size) {
            no_rows = true;
        } else if (k != static_cast<SQLULEN>(stmt->param_set_index)) {
            stmt->param_set_index = static_cast<int32_t>(k);
            converted = copy_apd_to_ipd(stmt);
            if (converted < 0 || converted > 1) return -1;
        }
    }
    stmt->execution->query_row_limit = select_row_limit(stmt, query);
    if (no_rows) {
        // No EXEC is built, and fetch_no_row does not need one. A later release_exec_select finds
        // the null and skips the EXEC's clean-up.
        query->exec = nullptr;
        query->row_function = reinterpret_cast<void*>(fetch_no_row);
        stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
        return converted;
    }

    int result = build_select_exec(stmt, query);
    if (result < 0 || result > 1) return -1;
    result = worse(result, converted);
    if (query->next_member) query->keyset_capable = 0;
    stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
    // Reports the first set only; next_parameter_set writes the status of the later ones as it
    // reaches them.
    if (apd && apd->array_size > 1 && stmt->ipd && stmt->ipd->array_status_ptr)
        stmt->ipd->array_status_ptr[stmt->param_set_index] = result == 1 ? SQL_PARAM_SUCCESS_WITH_INFO : SQL_PARAM_SUCCESS;
    query->row_function = reinterpret_cast<void*>(fetch_select_row);
    // One statement-level sort at most: a UNION with ORDER BY takes this way and does not reach
    // sort_for_distinct_union.
    if (ListCount(query->order_by) > 0) return worse(result, sort_for_order_by(query, stmt));
    if (!query->next_member) return result;
    return worse(result, sort_for_distinct_union(query, stmt));
}

// Makes the EXEC for one query, down to its first EXECLET being started and its sorts filled. On
// failure nothing of it is left for the caller to free.
int build_select_exec(STMT* stmt, QUERY_SPEC* query) {
    if (!open_execution(stmt)) return select_no_memory(stmt->diag);
    MEM_HANDLE statement_pool = stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
    auto* exec = newNodeOf<EXEC>(EXEC_KIND, statement_pool);
    if (!exec) return select_no_memory(stmt->diag);
    exec->pool = tv_mem_alloc_handle(statement_pool);
    if (!exec->pool) {
        tv_mem_free(statement_pool, exec);
        return select_no_memory(stmt->diag);
    }
    // The evaluator reads the query's current row through the statement's
    // current execution record.
    exec->query = query;
    // From here discard_exec can find the half-built EXEC and free it; the two failures above had
    // to clean up by hand. Releasing copes with an EXEC whose EXECLET array was not made.
    query->exec = exec;
    query->owner = stmt;
    query->statistics = nullptr;
    stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
    stmt->execution->tableless_row = 0;
    stmt->execution->aggregate_row_pending = 0;
    stmt->execution->empty_aggregate = 0;

    // The rewriting is this execution's own (a disjunct list the validator
    // made for a join side is taken as it is).
    exec->condition = query_where(query);
    // Disjuncts left by an earlier rewriting are made anew; those of the validator are kept, as
    // where_rewritten is 0 for them.
    if (exec->condition && (!query->disjuncts || query->where_rewritten)) expand_where_query(stmt, query);
    // Two disjuncts give two EXECLETs, run one after the other. Without a list there is one
    // EXECLET, which tests the whole condition.
    exec->execlet_count = query->disjuncts ? ListCount(query->disjuncts) : 1;
    exec->execlets = static_cast<EXECLET*>(
        tv_mem_calloc(exec->pool, sizeof(EXECLET) * static_cast<size_t>(exec->execlet_count)));
    if (!exec->execlets) {
        select_no_memory(stmt->diag);
        return discard_exec(stmt, query);
    }
    if (compile_like_parameters(stmt, query, exec) == -1) return discard_exec(stmt, query);
    LISTPOS disjunct = ListFirst(query->disjuncts);
    for (int i = 0; i < exec->execlet_count; ++i) {
        EXECLET* execlet = &exec->execlets[i];
        // May be null when the query has no condition; test_execlet_restriction takes that as
        // TRUE.
        execlet->restriction = disjunct ? static_cast<NODE*>(ListData(disjunct)) : exec->condition;
        if (disjunct) disjunct = ListNext(disjunct);
        if (!query->joined) check_for_dead_ends(stmt, execlet);
    }
    if (make_table_values(stmt, query, exec) == -1) return discard_exec(stmt, query);
    if (prepare_subqueries(stmt, query) == -1) return discard_exec(stmt, query);
    stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
    if (has_select_aggregates(query)) {
        // The one result row is due whether or not a row matches; fetch_plain_row clears this when
        // it starts on it. Such a row stands for many table rows, so the query cannot serve a
        // keyset.
        stmt->execution->aggregate_row_pending = 1;
        query->keyset_capable = 0;
    }
    if (ListCount(query->having_aggregates) > 0) query->keyset_capable = 0;
    if (restart_accumulators(stmt->diag, query, exec->pool) == -1) return discard_exec(stmt, query);

    return start_from_first_execlet(stmt, query, exec);
}

// ---- EXECLETs -----------------------------------------------------------------------------

void close_execlet_iterators(EXECLET* execlet) {
    // An EXECLET that was not started yet has no ordered array and nothing to close.
    if (!execlet || !execlet->ordered) return;
    // The ordered array ends with a null entry.
    for (TABLE_CURSOR** p = execlet->ordered; *p; ++p) {
        TABLE_CURSOR* cursor = *p;
        if (cursor->iterator) DALCloseIterator(cursor->iterator);
        cursor->iterator = nullptr;
        // The source carries its own copy of the iterator for reading deferred values, so it is
        // cleared too; otherwise such a read could reach a closed iterator.
        cursor->source.iterator = nullptr;
    }
}

// Brings an EXECLET to the point just before its first row: the outer tables stand on a row and
// the innermost scan is started but not fetched from. A result of 0 or 1 does not promise that a
// row exists; the next fetch finds that out.
int restart_execlet(EXEC* exec, int index, STMT* stmt) {
    EXECLET* execlet = &exec->execlets[index];
    QUERY_SPEC* query = exec->query;
    const int n = query->table_count;
    // The arrays and the join order are made once and reused by later restarts. The ordered
    // pointer tells whether that is done, so the failures below set it back to null and a later
    // call plans again.
    if (!execlet->ordered) {
        exec->table_count = n;
        if (n > 0) {
            const size_t count = static_cast<size_t>(n);
            execlet->cursors = static_cast<TABLE_CURSOR*>(tv_mem_calloc(exec->pool, sizeof(TABLE_CURSOR) * count));
            // One entry more than there are tables: the zero-filled last one ends the walk in
            // close_execlet_iterators.
            execlet->ordered = static_cast<TABLE_CURSOR**>(tv_mem_calloc(exec->pool, sizeof(TABLE_CURSOR*) * (count + 1)));
            execlet->restrictions =
                static_cast<RESTRICTION_LIST*>(tv_mem_calloc(exec->pool, sizeof(RESTRICTION_LIST) * count));
            execlet->ordered_restrictions =
                static_cast<RESTRICTION_LIST**>(tv_mem_calloc(exec->pool, sizeof(RESTRICTION_LIST*) * count));
            if (!execlet->cursors || !execlet->ordered || !execlet->restrictions || !execlet->ordered_restrictions) {
                execlet->ordered = nullptr;
                return select_no_memory(stmt->diag);
            }
        }
        for (int t = 0; t < n; ++t) {
            TABLE_CURSOR* cursor = &execlet->cursors[t];
            cursor->table = query->tables[t];
            // The slot is the position in FROM and indexes the query's arrays; the position in
            // ordered is the join order and may differ.
            cursor->slot = t;
            cursor->fetched = 0;
            cursor->source.table = cursor->table;
        }
        if (n > 0 && optimise_query_select(stmt, query, execlet, exec) == -1) {
            execlet->ordered = nullptr;
            return -1;
        }
    }
    if (n == 0) return 0;

    // Position the cursors from the outermost inward: each position gets its
    // first row before the one inside it is started.
    TABLE_CURSOR** ordered = execlet->ordered;
    RESTRICTION_LIST** restrictions = execlet->ordered_restrictions;
    bool info = false;
    // Notes information for the final result and says whether the scan was started. Results other
    // than DAL_OK and DAL_INFO count as failure.
    auto start = [&](int p) {
        DAL_RESULT rc = start_scan_checked(ordered[p], restrictions[p], stmt, exec);
        if (rc == DAL_INFO) info = true;
        return rc == DAL_OK || rc == DAL_INFO;
    };
    // The outermost table is at n - 1, the innermost at 0. With three tables: start 2, fetch from
    // 2, start 1, fetch from 1, start 0, done. If 1 has no row, 2 is moved to its next row and 1
    // is started again for it.
    int p = n - 1;
    if (!start(p)) return -1;
    while (p > 0) {
        DAL_RESULT rc = fetch_table_row(ordered[p], restrictions[p], stmt, execlet, exec);
        if (rc == DAL_ERROR) return -1;
        if (rc == DAL_INFO) info = true;
        if (rc == DAL_OK || rc == DAL_INFO) {
            if (!start(--p)) return -1;
            continue;
        }
        // No row here for the rows outside: the next row further out.
        int outer = p + 1;
        // Goes outward until a table still has a row. With four tables and position 1 empty, 2 is
        // tried; if 2 is at its end, 3 is moved on, and then 2 is started afresh, because an inner
        // scan belongs to the row outside it.
        for (;;) {
            if (outer > n - 1) return info ? 1 : 0;  // the outermost table is done: no rows
            rc = fetch_table_row(ordered[outer], restrictions[outer], stmt, execlet, exec);
            if (rc == DAL_ERROR) return -1;
            if (rc == DAL_INFO) info = true;
            if (rc == DAL_OK || rc == DAL_INFO) break;
            ++outer;
        }
        p = outer - 1;
        if (!start(p)) return -1;
    }
    return info ? 1 : 0;
}

// ---- Rows ---------------------------------------------------------------------------------

int test_execlet_restriction(int* truth, EXECLET* execlet, STMT* stmt, EXEC* exec) {
    *truth = 0;
    // No condition accepts the row without calling the evaluator.
    if (!execlet->restriction) {
        *truth = 1;
        return 0;
    }
    EVALCTX ctx = make_evalctx(stmt, exec->pool);
    try {
        // Only TRUE accepts a row, so UNKNOWN, as from a comparison with NULL, rejects it just as
        // FALSE does. That is why an AND may stop at a left side that is not TRUE.
        VALUE* v = evaluate_expr(execlet->restriction, &ctx, nullptr, nullptr, EVAL_AND_EARLY_STOP);
        *truth = get_trivalue_from_value(v) == TRUTH_TRUE ? 1 : 0;
        // The value is the caller's to release; kept, it would make the execution's pool grow with
        // each tested row.
        release_value(exec->pool, v);
    } catch (const EngineError&) {
        // The evaluator posted the diagnostic before throwing, so only the result is passed on and
        // the exception does not leave this function.
        return -1;
    }
    return 0;
}

// Gives the next row of the join that the WHERE condition accepts, going through the EXECLETs and
// then the parameter sets as one stream. It returns 0, 1 with information, 100 at the end or -1.
int fetch_joined_row(STMT* stmt, EXEC* exec) {
    // A destructor, so that the switch is cleared on each way out, errors and the end of rows
    // included.
    struct ClearFirstCall {
        STMT* s;
        ~ClearFirstCall() { s->execution->first_group_call = 0; }
    } clear{stmt};
    QUERY_SPEC* query = exec->query;
    bool info = false;
    if (query->table_count == 0) {
        // SELECT of expressions only: one row.
        if (stmt->execution->tableless_row) return 100;
        // Marks the single row as given: the first call returns 0, the next one 100.
        stmt->execution->tableless_row = 1;
        if (has_select_aggregates(query) && !exec->group_sort && accumulate_row(stmt, exec) == -1) return -1;
        return 0;
    }
    for (;;) {
        EXECLET* execlet = &exec->execlets[exec->current];
        int rc = advance_nested_loop(execlet->ordered, exec->table_count - 1, execlet->ordered_restrictions, stmt,
                                     execlet, exec);
        if (rc == -1) return -1;
        if (rc == 100) {
            if (exec->current + 1 < exec->execlet_count) {
                // The finished EXECLET is closed before the next is started, which keeps to one
                // open EXECLET at a time. Code that closes only exec->current relies on this.
                close_execlet_iterators(execlet);
                ++exec->current;
                int started = restart_execlet(exec, exec->current, stmt);
                if (started == -1) return -1;
                if (started == 1) info = true;
                continue;
            }
            // A started set has put current back to 0, so the loop goes on with its rows; 100 is
            // returned only after the last set.
            if (next_parameter_set(stmt, exec)) continue;
            return 100;
        }
        if (rc == 1) info = true;
        if (execlet->restriction) {
            // Sub-queries that read this query's columns are reset before the condition is
            // evaluated, since the join has just moved to another row.
            if (ListCount(query->correlated_inner) > 0 && restart_correlated_queries(query) == -1) return -1;
            int truth = 0;
            if (test_execlet_restriction(&truth, execlet, stmt, exec) == -1) return -1;
            if (!truth) continue;
            int seen = delivered_before(stmt, exec);
            if (seen == -1) return -1;
            if (seen) continue;
        }
        // Reached only by accepted rows that no earlier EXECLET delivered, so a row is not counted
        // twice. With a group sort the row is not added here.
        if (has_select_aggregates(query) && !exec->group_sort && accumulate_row(stmt, exec) == -1) return -1;
        return info ? 1 : 0;
    }
}

int fetch_plain_row(STMT* stmt, EXEC* exec) {
    QUERY_SPEC* query = exec->query;
    int result;
    if (has_select_aggregates(query)) {
        // Set functions without grouping give one row for the whole execution, so the second call
        // ends here.
        if (!stmt->execution->aggregate_row_pending) return 100;
        stmt->execution->aggregate_row_pending = 0;
        result = fetch_joined_row(stmt, exec);
        if (result == 100) {
            // Set functions over no rows: one row; its plain columns are NULL.
            null_table_values(query);
            // Switched on only while the row is taken, so that set functions are evaluated as over
            // no rows. SELECT COUNT(*), a FROM t with no match still gives one row, and its a is
            // NULL.
            stmt->execution->empty_aggregate = 1;
            row_sink().take_row(stmt, query);
            stmt->execution->empty_aggregate = 0;
            result = 0;
        } else {
            bool info = false;
            // Reads the join to its end within one call. The set functions grow inside
            // fetch_joined_row; taking each row here leaves the plain columns with the last one.
            while (result == 0 || result == 1) {
                if (result == 1) info = true;
                // Plain columns keep the last row's values after its tables move on.
                if (settle_deferred_values(query) == -1) {
                    select_general_error(stmt->diag, 10004, "Data Read Error");
                    result = -1;
                    break;
                }
                row_sink().take_row(stmt, query);
                result = fetch_joined_row(stmt, exec);
            }
            // The end of the join is the normal way out and becomes the result of the one row:
            // fetches of 0, 1, 0, 100 give 1. An error passes through unchanged.
            if (result == 100) result = info ? 1 : 0;
        }
    } else if (query->table_count == 0) {
        if (stmt->execution->tableless_row) return 100;
        stmt->execution->tableless_row = 1;
        result = row_sink().take_row(stmt, query);
    } else {
        result = fetch_joined_row(stmt, exec);
        if (result == 0 || result == 1) {
            int attached = row_sink().take_row(stmt, query);
            if (attached == -1) result = -1;
        }
    }
    set_row_status(stmt, result);
    if (result == 100 || result == -1) return result;
    int converted = row_sink().deliver_row(stmt);
    // Information from the fetch shows only when delivery was plain success; otherwise the result
    // of the delivery stands.
    return converted == 0 && result == 1 ? 1 : converted;
}

// ---- Re-running and releasing -------------------------------------------------------------

int restart_single_exec(STMT* stmt, QUERY_SPEC* query, EXEC* exec) {
    if (!exec) return select_general_error(stmt->diag, 10002, "Internal Error");
    if (!open_execution(stmt)) return select_no_memory(stmt->diag);
    stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
    query->owner = stmt;
    end_group_sort(exec);
    end_distinct_sort(query);
    stmt->execution->tableless_row = 0;
    stmt->execution->aggregate_row_pending = has_select_aggregates(query) ? 1 : 0;
    if (restart_accumulators(stmt->diag, query, exec->pool) == -1) return discard_exec(stmt, query);
    if (ListCount(query->select_aggregates) + ListCount(query->having_aggregates) > 0) query->keyset_capable = 0;
    // Comes before start_from_first_execlet sets current to 0. The other EXECLETs were closed when
    // the rows moved past them.
    close_execlet_iterators(&exec->execlets[exec->current]);
    return start_from_first_execlet(stmt, query, exec);
}

// Frees what one execution made and leaves the query ready for another build. A second call is
// harmless to the EXEC, as query->exec is null by then.
void release_exec_select(QUERY_SPEC* query, STMT* stmt) {
    if (!query) return;
    release_semi_join(query);
    auto* exec = static_cast<EXEC*>(query->exec);
    if (!exec) {
        release_handover(query);
        return;
    }
    if (stmt->recordset) RSUnlockAll(stmt->recordset);
    for (int i = 0; exec->execlets && i < exec->execlet_count; ++i) {
        EXECLET* execlet = &exec->execlets[i];
        close_execlet_iterators(execlet);
        // Kept rows last as long as the execution: its re-runs for new outer
        // values read them again.
        for (int t = 0; execlet->cursors && t < query->table_count; ++t) {
            // Done after the iterators are closed and before the pool goes, because the cursors
            // themselves lie in that pool.
            release_scan_cache(&execlet->cursors[t]);
            release_join_keys(execlet->cursors[t].derived_keys);
            execlet->cursors[t].derived_keys = nullptr;
            execlet->cursors[t].derived_keyed = 0;
        }
    }
    release_sub_statements(query);
    release_joined_tables(query);
    for (LISTPOS p = ListFirst(query->derived); p; p = ListNext(p))
        if (auto* derived = static_cast<QUERY_SPEC*>(ListData(p))) derived->dependencies = nullptr;
    end_group_sort(exec);
    end_distinct_sort(query);
    clear_accumulators(query, exec);
    forget_like_parameters(query);
    // This pointer and those cleared below lead into the execution's pool, so they go before it
    // does; the query outlives it.
    query->statistics = nullptr;
    if (query->where_rewritten) {
        // The disjuncts lived in the execution's pool.
        query->disjuncts = nullptr;
        // Tells the next build that no rewritten list is left, so it expands the condition again.
        query->where_rewritten = 0;
    }
    query->column_values = nullptr;
    query->row_ids = nullptr;
    query->row_id_text = nullptr;
    tv_mem_release_handle(exec->pool);
    MEM_HANDLE statement_pool = stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
    // The EXEC was made in the statement's pool, not in its own, so it is freed separately. The
    // choice of pool has to match the one in build_select_exec.
    tv_mem_free(statement_pool, exec);
    query->exec = nullptr;
    // Only when it is this query: other members of a UNION are released while the running one is
    // still current.
    if (current_exec_of(stmt) == reinterpret_cast<NODE*>(query)) clear_current_exec(stmt);
}

// Releases all members of a UNION from whichever one is given. A query outside a UNION is its own
// head and is released once, by the last call.
void release_select_statement(QUERY_SPEC* query, STMT* stmt) {
    QUERY_SPEC* head = query;
    for (int depth = 0; head && head->prev_member && depth < SQL92_MAX_DEPTH; ++depth) head = head->prev_member;
    int depth = 0;
    // Going back at most SQL92_MAX_DEPTH steps spans one member more than that, hence the <= here.
    // The bounds also end the walk if the links should form a ring.
    for (QUERY_SPEC* m = head; m && depth <= SQL92_MAX_DEPTH; m = m->next_member, ++depth)
        if (m != query) release_exec_select(m, stmt);
    // The running member last: the statement's current execution is its.
    release_exec_select(query, stmt);
}
