// Handing a whole query to its link: when global rewriting found that every
// table of a query lives on one link, the link's Prepare operation is offered
// the query and, when it takes it, delivers finished rows through an
// iterator. A refusal is no error: the engine runs its own plan.
#include <sqlext.h>

#include "engine/execution.h"
#include "engine/executor.h"
#include "engine/row_sink.h"
#include "engine/select_internal.h"
#include "frame/desc_records.h"
#include "frame/handles.h"

namespace {

enum { SUB_STATEMENT_CURSOR = 1001 };

// row_function is stored as void*, so the compiler can't check this signature against the call;
// only the statement is needed here.
int fetch_handed_over_row(STMT* stmt, int, SQLLEN, NODE*) { return fetch_relational(stmt); }

// The description a result column's value is made from.
TYPEINFO record_type(const DESCREC& r) {
    TYPEINFO type{};
    type.sql_type = r.concise_type;
    type.datetime_code = r.datetime_interval_code;
    type.interval_precision = r.datetime_interval_precision;
    // A length of zero or less falls back to octet_length: length 0 with octet_length 40 gives 40,
    // which column_size then takes too.
    type.length = r.length > 0 ? r.length : r.octet_length;
    type.column_size = type.length;
    type.precision = r.precision;
    type.scale = r.scale;
    return type;
}

// Forgets the result values that live in the hand-over pool.
void drop_handover_values(QUERY_SPEC* query) {
    // Call this before the pool is released, because the test below reads each value's own pool
    // field. Values from other pools stay in their records.
    STMT* stmt = query->owner;
    MEM_HANDLE pool = query->handover_pool;
    if (!stmt || !pool || !stmt->ird || !stmt->ird->records) return;
    for (int i = 1; i <= stmt->ird->count; ++i) {
        DESCREC& r = stmt->ird->records[i];
        if (r.value && r.value->pool == pool) r.value = nullptr;
    }
}

void close_handover_iterator(QUERY_SPEC* query) {
    if (query->handover_iterator) DALCloseIterator(static_cast<DAL_ITERATOR*>(query->handover_iterator));
    query->handover_iterator = nullptr;
}

}  // namespace

// Answers 0 when the link takes the query, 2 when it is refused and the engine must run its own
// plan, -1 on an error. The checks that need no iterator come first, so those refusals leave
// nothing to close.
int handover_query(STMT* stmt, QUERY_SPEC* query) {
    if (stmt->cursor_scrollable == SQL_SCROLLABLE) return 2;
    if (stmt->cursor_type == SUB_STATEMENT_CURSOR) stmt->cursor_type = SQL_CURSOR_STATIC;
    if (stmt->cursor_type != SQL_CURSOR_FORWARD_ONLY && stmt->cursor_type != SQL_CURSOR_STATIC) return 2;
    if (query->table_count < 1) return 2;
    for (int i = 0; i < query->item_count; ++i) {
        const int type = query->items[i]->sql_type;
        if (type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY) return 2;
    }
    // All tables share one link, so the first one stands for the whole query in the calls below.
    TABLE_SLOT* first = query->tables[0];
    auto* it = static_cast<DAL_ITERATOR*>(query->handover_iterator);
    bool reused = it != nullptr;
    if (it) {
        // A re-run keeps its iterator and with it the deferred_read answer obtained when it was
        // opened.
        DALResetIterator(it);
    } else {
        it = DALOpenIterator(stmt, stmt->dbc->dal);
        if (!it) return -1;
        query->handover_iterator = it;
        int32_t deferred = 0;
        if (DALGetInfo(it, &first->info, DAL_INFO_DEFERRED, &deferred) != DAL_OK) deferred = 0;
        first->deferred_read = deferred;
    }
    DALSetTimeout(it, statement_time_left(stmt->deadline));
    PARSE_HANDLE* parse = query->parse ? query->parse : stmt->parse;
    const int columns = stmt->ird ? stmt->ird->count : 0;
    if (DALPrepare(it, &first->info, parse, query->link_index, nullptr, query, columns) != DAL_OK) {
        close_handover_iterator(query);
        return 2;
    }
    // The owner must be set before any cleanup below: drop_handover_values returns early without
    // it, and the records would keep pointers into a released pool.
    query->owner = stmt;
    if (reused && query->handover_pool) {
        drop_handover_values(query);
        tv_mem_release_handle(query->handover_pool);
    }
    query->handover_pool = tv_mem_alloc_handle(stmt->stmt_pool ? stmt->stmt_pool : stmt->pool);
    if (!query->handover_pool) {
        close_handover_iterator(query);
        return select_no_memory(stmt->diag);
    }
    if (row_sink().describe(stmt, reinterpret_cast<NODE*>(query)) == -1) {
        release_handover(query);
        return -1;
    }
    DESC* ird = stmt->ird;
    for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
        DESCREC& r = ird->records[i];
        TYPEINFO type = record_type(r);
        VALUE* v = make_column_value(query->handover_pool, &type, 0, i - 1, stmt);
        // A null value is a failure only for types that have a value type; other columns keep a
        // null value and are skipped at fetch.
        if (!v && sql_to_value_type(type.sql_type) != VT_NONE) {
            release_handover(query);
            return select_no_memory(stmt->diag);
        }
        // On a re-run the previous hand-over values were already set to null, so what is released
        // here came from elsewhere.
        if (r.value) release_value(ird->record_pool, r.value);
        r.value = v;
        r.deferred = 0;
    }
    // The query itself becomes the current record, with no EXEC behind it; fetch_relational checks
    // for this node kind and otherwise answers 100.
    stmt->execution->current_exec = reinterpret_cast<NODE*>(query);
    stmt->execution->query_row_limit = select_row_limit(stmt, query);
    query->keyset_capable = 0;
    query->exec = nullptr;
    query->row_function = reinterpret_cast<void*>(fetch_handed_over_row);
    return 0;
}

// Answers 100 at the end, -1 on an error, and otherwise whatever the row sink's deliver_row
// returns.
int fetch_relational(STMT* stmt) {
    if (node_kind(current_exec_of(stmt)) != VK_QUERY_SPEC) return 100;
    auto* query = reinterpret_cast<QUERY_SPEC*>(current_exec_of(stmt));
    auto* it = static_cast<DAL_ITERATOR*>(query->handover_iterator);
    if (!it) return 100;
    DAL_RESULT rc = DALFetch(it);
    if (rc == DAL_NO_DATA) return 100;
    if (rc == DAL_ERROR) return -1;
    DESC* ird = stmt->ird;
    for (int i = 1; ird && ird->records && i <= ird->count; ++i) {
        VALUE* v = ird->records[i].value;
        // Iterator columns and descriptor records both count from 1, while make_column_value was
        // given i - 1: record 3 reads column 3 but was made with 2.
        if (v && read_column_value(it, i, v, query->tables[0]) == DAL_ERROR) return -1;
    }
    return row_sink().deliver_row(stmt);
}

// Can be called repeatedly, since both handles are null afterwards; a later fetch_relational then
// answers 100.
void release_handover(QUERY_SPEC* query) {
    close_handover_iterator(query);
    if (query->handover_pool) {
        drop_handover_values(query);
        tv_mem_release_handle(query->handover_pool);
    }
    query->handover_pool = nullptr;
}
