// UPDATE ... WHERE CURRENT OF and the positioned DELETE. The cursor is found
// again by its name when the statement runs (it may have been closed,
// re-executed or freed since the statement was prepared), and must still
// read the table the statement was prepared for; the row changed is the
// cursor's current row (the rowset row SQLSetPos positioned to, else the
// first of the rowset).
#include <cstring>
#include <string>
#include <vector>

#include "engine/execution.h"
#include "engine/executor.h"
#include "engine/runners.h"
#include "frame/desc_records.h"
#include "stmt/engine_seam.h"
#include "support/engine_error.h"

namespace {

int post_general(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

bool same_table(const DAL_TABLEINFO& a, const DAL_TABLEINFO& b) {
    return a.link_index == b.link_index && a.column_count == b.column_count &&
           std::strcmp(a.catalog, b.catalog) == 0 && std::strcmp(a.schema, b.schema) == 0 &&
           std::strcmp(a.table, b.table) == 0 && std::strcmp(a.link_name, b.link_name) == 0;
}

// The cursor's statement, positioned on a row of a query that still reads
// the table; none after a diagnostic.
STMT* find_cursor(STMT* s, const char* name, int32_t table_index, const DAL_TABLEINFO& table, QUERY_SPEC** query) {
    STMT* cursor = get_stmt_by_cursor(s, name);
    if (!cursor || (cursor->state != S6 && cursor->state != S7) ||
        node_kind(current_exec_of(cursor)) != VK_QUERY_SPEC) {
        post_error(s->diag, "34000", "Invalid cursor name");
        return nullptr;
    }
    auto* q = reinterpret_cast<QUERY_SPEC*>(current_exec_of(cursor));
    if (table_index < 0 || table_index >= q->table_count || !same_table(q->tables[table_index]->info, table)) {
        post_general(s, "Table name not in cursor");
        return nullptr;
    }
    if (!RSHasCurrentRow(cursor->recordset)) {
        post_error(s->diag, "24000", "Invalid cursor state");
        return nullptr;
    }
    *query = q;
    return cursor;
}

// Brings the cursor's record set back to its current rowset row.
int position_cursor(STMT* cursor) {
    RECORDSET* rs = cursor->recordset;
    return RSPositionRow(rs, RSRowsetStart(rs) + cursor->current_row);
}

// While the cursor's record set finds and changes its row for a positioned
// statement, what it reports (a row gone at the server, a change refused)
// is that statement's diagnostic: the cursor made no call. The connection's
// lock is held throughout.
class ReportsTo {
public:
    ReportsTo(STMT* cursor, STMT* statement) : cursor_(cursor), own_(cursor->diag) { cursor->diag = statement->diag; }
    ~ReportsTo() { cursor_->diag = own_; }
    ReportsTo(const ReportsTo&) = delete;
    ReportsTo& operator=(const ReportsTo&) = delete;

private:
    STMT* cursor_;
    DIAG_HEADER* own_;
};

// Column references of SET expressions name columns of the cursor's table,
// each a column the cursor reads. They are read from the row as the server
// holds it when the statement runs (see FreshRow), as SQL reads them from the
// row being updated: the cursor's copy may be older than a change made since.
struct RefFix {
    int32_t table_index;
    TABLE_SLOT* slot;
    const char* missing;
    std::vector<COLUMN_REF*> refs;
};

void fix_reference(NODE* node, void* user) {
    if (node_kind(node) != NODE_COLUMN_REF) return;
    auto* ref = node_as<COLUMN_REF>(node);
    auto* fix = static_cast<RefFix*>(user);
    if (ref->owner || ref->select_item || ref->select_expr || ref->stored_value) return;
    ref->slot = fix->table_index;
    const int32_t c = ref->column_number;
    if (c < 0 || c >= fix->slot->info.column_count || !fix->slot->columns || !fix->slot->columns[c].used)
        fix->missing = ref->column && ref->column->text ? ref->column->text : "";
    else
        fix->refs.push_back(ref);
}

// The cursor's row read again from the server, lent to the SET expressions'
// column references for one run. The iterator stays open until the change
// is made (a long value is read from it when it is written).
class FreshRow {
public:
    FreshRow() = default;
    ~FreshRow() {
        for (COLUMN_REF* ref : lent_) ref->stored_value = nullptr;
        if (it_) DALCloseIterator(it_);
    }
    FreshRow(const FreshRow&) = delete;
    FreshRow& operator=(const FreshRow&) = delete;

    // Reads the row and the referenced columns' values into pool: 0, or -1
    // after a diagnostic on s (a row gone from the server is one).
    int read(STMT* s, STMT* cursor, const RefFix& fix, MEM_HANDLE pool) {
        const int rc = RSReadCurrentRow(cursor->recordset, fix.table_index, &it_);
        if (rc == -1) return -1;
        if (rc == SQL_NO_DATA) {
            const std::string text = "the cursor's row (record " +
                                     RSCurrentKeyText(cursor->recordset, fix.table_index) +
                                     ") is no longer at the server";
            return post_general(s, text.c_str());
        }
        std::vector<VALUE*> read(static_cast<size_t>(fix.slot->info.column_count), nullptr);
        for (COLUMN_REF* ref : fix.refs) {
            const int32_t c = ref->column_number;
            if (!read[c]) {
                VALUE* v = make_column_value(pool, &fix.slot->columns[c].type, fix.table_index, c, s);
                if (!v) {
                    post_error(s->diag, "HY001", "Memory allocation error");
                    return -1;
                }
                if (read_column_value(it_, c + 1, v, fix.slot) == DAL_ERROR) return -1;
                read[c] = v;
            }
            ref->stored_value = read[c];
            lent_.push_back(ref);
        }
        return 0;
    }

private:
    DAL_ITERATOR* it_ = nullptr;
    std::vector<COLUMN_REF*> lent_;
};

}  // namespace

int run_update_pos(STMT* s) {
    auto* rec = reinterpret_cast<UPDATE_POS_RECORD*>(current_validated_of(s));
    if (node_kind(rec) != VK_UPDATE_POS) return post_general(s, "positioned UPDATE record expected");
    QUERY_SPEC* q = nullptr;
    STMT* cursor = find_cursor(s, rec->cursor_name, rec->table_index, rec->table_info, &q);
    if (!cursor) return -1;
    TABLE_SLOT* slot = q->tables[rec->table_index];
    // A replicated table is refused before anything is changed, so that the
    // table and its replicas never differ.
    if (has_replica(s->dbc, &slot->info)) return post_general(s, "Positioned update not supported with replication");

    RefFix fix{rec->table_index, slot, nullptr, {}};
    for (void* item : ListItems(rec->set_list)) {
        auto* v = static_cast<VALUE_RECORD*>(item);
        if (v->expression) inorder_traverse_expression(v->expression, fix_reference, &fix);
    }
    if (fix.missing) {
        char text[300];
        std::snprintf(text, sizeof text, "column '%s' not found in cursor", fix.missing);
        return post_general(s, text);
    }
    ReportsTo reports{cursor, s};
    if (position_cursor(cursor) == -1) return -1;

    MEM_HANDLE pool = tv_mem_alloc_handle(s->pool);
    if (!pool) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    struct Release {
        MEM_HANDLE pool;
        ~Release() { tv_mem_release_handle(pool); }
    } release{pool};
    FreshRow row;
    if (!fix.refs.empty() && row.read(s, cursor, fix, pool) == -1) return -1;
    // Expressions read the row and this statement's parameters.
    STMT view = *s;
    EXECUTION run = s->execution ? *s->execution : EXECUTION{};
    run.stmt = &view;
    run.current_exec = current_exec_of(cursor);
    view.execution = &run;
    EVALCTX ctx = make_evalctx(&view, pool);
    std::vector<DAL_COLUMN_VALUE> values;
    try {
        for (void* item : ListItems(rec->set_list)) {
            auto* v = static_cast<VALUE_RECORD*>(item);
            if (v->column_index < 0 || v->column_index >= slot->info.column_count) continue;
            DAL_COLUMNINFO* column = &slot->columns[v->column_index];
            VALUE* value = nullptr;
            if (!v->is_default) {
                value = v->subquery ? update_subquery_value(v, &ctx, s)
                                    : evaluate_expr(v->expression, &ctx, nullptr, nullptr, 0);
                if (!value) return -1;
                value = value_for_column(value, column, &ctx, v->subquery ? nullptr : v->expression);
            }
            values.push_back(DAL_COLUMN_VALUE{column, v->column_index + 1, value, 1});
        }
    } catch (const EngineError&) {
        return -1;
    }
    int64_t count = 0;
    if (RSUpdateRecord(cursor->recordset, rec->table_index, static_cast<int>(values.size()), values.data(), &count) !=
        0)
        return -1;
    s->row_count += static_cast<SQLLEN>(count);
    return 0;
}

int run_delete_pos(STMT* s) {
    // The validator refuses DELETE WHERE CURRENT OF, so no statement text
    // leads here; a record of that kind is refused the same way.
    post_error(s->diag, "HY000", "Current driver is read only, DELETE WHERE CURRENT not supported");
    return -1;
}
