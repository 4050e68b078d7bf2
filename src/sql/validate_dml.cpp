// INSERT, UPDATE and DELETE: target tables, value lists, keyset queries and
// positioned updates.
#include <cstring>

#include "frame/handles.h"
#include "sql/cursor_query.h"
#include "sql/promote.h"
#include "sql/validator_internal.h"
#include "support/diag.h"

namespace {

// Looks the target up; views are refused. Returns the description.
void target_table(VALIDATE_CTX* ctx, const QUALIFIED_NAME* name, DAL_TABLEINFO* info) {
    // The record count is taken before the lookup so that a failure can be told apart later: if
    // the count has not moved, nothing described the problem and a general error is posted,
    // otherwise the records already there stand.
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vtable_info(ctx, extract_link(name), SQL_NTS, extract_catalog(name), SQL_NTS,
                               extract_schema(name), SQL_NTS, extract_name(name), SQL_NTS, info);
    if (r == DAL_NOT_FOUND) validate_table_not_found(ctx, name);
    if (r != DAL_OK && r != DAL_INFO) {
        if (DiagRecordCount(vdiag(ctx)) == before)
            validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetTableInfo");
        validate_link_error(ctx);
    }
    // link_index and the counts are read only after the result check, because a failed lookup need
    // not have filled info. Negative counts are then turned into zero, so that later allocations,
    // loops and the key test can take them as plain sizes.
    if (info->link_index == DAL_LINK_VIEWS) validate_iso_error(ctx, "HY000", "General error: %s", "Views are not updatable");
    if (info->column_count < 0) info->column_count = 0;
    if (info->key_count < 0) info->key_count = 0;
}

// Expects info to have passed through target_table, which leaves column_count at zero or more. A
// table without columns gets its empty array back and the column lookup is skipped. Otherwise the
// array holds one entry per column, and value records later point straight into it.
DAL_COLUMNINFO* target_columns(VALIDATE_CTX* ctx, DAL_TABLEINFO* info) {
    auto* rows = varray<DAL_COLUMNINFO>(ctx, info->column_count);
    if (info->column_count == 0) return rows;
    int before = DiagRecordCount(vdiag(ctx));
    DAL_RESULT r = vcolumn_info(ctx, info->catalog, SQL_NTS, info->schema, SQL_NTS, info->table,
                                SQL_NTS, info->column_count, rows, info);
    if (r != DAL_OK && r != DAL_INFO) {
        if (DiagRecordCount(vdiag(ctx)) == before)
            validate_iso_error(ctx, "HY000", "General error: %s", "error in DALGetColumnInfo");
        validate_link_error(ctx);
    }
    return rows;
}

// Returns the zero-based position of the first match, or -1 for no match or a missing name;
// callers must test for -1 before indexing. With honour_delimited false even a delimited name is
// compared inexactly, as for INSERT column lists and positioned SET items. Searched SET items and
// column references in values pass true.
int32_t find_column(const DAL_COLUMNINFO* rows, int32_t count, const IDENTIFIER* name, bool honour_delimited) {
    if (!name || !name->text) return -1;
    bool exact = honour_delimited && name->delimited;
    for (int32_t i = 0; i < count; ++i)
        if (names_equal(rows[i].column, name->text, exact)) return i;
    return -1;
}

[[noreturn]] void type_mismatch(VALIDATE_CTX* ctx) {
    validate_general_error(ctx, "Insert value list type does not match column list");
}

// A value of type v for column c: untyped markers take the column as their
// type source; other types must fit.
void check_value_type(VALIDATE_CTX* ctx, NODE* expression, int32_t v, DAL_COLUMNINFO* column, bool always_fits_char) {
    // An untyped expression that is not a parameter marker is accepted unchanged, as no type is
    // known to check. For a marker, type_source is cleared so that the column is its one source of
    // type.
    if (v == TYPE_UNTYPED) {
        if (node_kind(expression) == NODE_PARAM_MARKER) {
            auto* p = node_as<PARAM_MARKER>(expression);
            p->type_column = column;
            p->type_source = nullptr;
            p->compared = 0;  // stored: checked against its column
        }
        return;
    }
    if (v == TYPE_CONFLICT || v == TYPE_TRUTH)
        validate_general_error(ctx, "Invalid or unknown type in insert value list");
    if (v == TYPE_NULL) return;
    // VALUES entries pass true here and SET items pass false. A character value for an integer
    // column therefore gets past this point in an INSERT, while in an UPDATE it must satisfy
    // value_fits_column.
    if (always_fits_char && type_base(v) == TCLASS_CHARACTER) return;
    if (!value_fits_column(v, column->type.sql_type)) type_mismatch(ctx);
}

// State handed through the traversal's void pointer. parameters is the address of the record's
// list head, so that markers appended during the walk are seen by the caller. For INSERT values
// rows is null, which works because a column reference is refused before rows is read.
struct ValueWalk {
    VALIDATE_CTX* ctx;
    LIST** parameters;
    // Searched UPDATE: references resolve against the target table alone.
    DAL_COLUMNINFO* rows;
    int32_t row_count;
    int mode;  // 0 INSERT values, 1 searched UPDATE, 2 positioned UPDATE
};

void value_visitor(NODE* node, void* user) {
    auto* w = static_cast<ValueWalk*>(user);
    switch (node_kind(node)) {
        case NODE_PARAM_MARKER:
            *w->parameters = vappend_once(w->ctx, *w->parameters, node);
            break;
        case NODE_COLUMN_REF: {
            auto* ref = node_as<COLUMN_REF>(node);
            if (w->mode == 0) validate_distinct_error(w->ctx, "HY000", "Unexpected column name found in Value list");
            // A reference that is already bound is left alone, so the walk does not replace an
            // earlier resolution.
            if (ref->column_info || ref->owner || ref->select_item) break;
            int32_t i = find_column(w->rows, w->row_count, ref->column, true);
            if (i < 0)
                validate_column_not_found(w->ctx, ref->table, ref->column, "specified tables");
            // The number is the column's position in the target's array. Slot 0 fits because the
            // target is the one table such an expression can name.
            ref->column_info = &w->rows[i];
            ref->column_number = i;
            ref->slot = 0;
            break;
        }
        case NODE_EXISTS:
        case NODE_IN_QUERY:
        case NODE_QUANTIFIED:
        case NODE_QUERY:
        case NODE_SET_FUNCTION:
            validate_general_error(w->ctx, "sub-query or set function not allowed in value expression");
        default:
            break;
    }
}

// Validates a source or keyset query: a query of its own, which the engine
// runs as a child of the statement; nothing of the statement being validated
// (its current query, joins, set functions) reaches into it.
QUERY_SPEC* validate_own_query(VALIDATE_CTX* ctx, NODE* term) {
    // Work is done on a copy, so the caller's ctx->current still points at its INSERT or UPDATE
    // record afterwards. Validation reaches q through c.current, which is why q is created and
    // installed before validate_query_term runs. Clearing join_params keeps an enclosing join from
    // collecting this query's markers.
    VALIDATE_CTX c = *ctx;
    QUERY_SPEC* q = new_query_spec(ctx);
    c.current = reinterpret_cast<NODE*>(q);
    c.in_select_list = c.in_having = c.aggregate_seen = 0;
    c.join = nullptr;
    c.join_params = nullptr;
    validate_query_term(term, &c);
    return q;
}

// index must be a valid position in rows. A record left with no is_default flag, no expression and
// no subquery stands for NULL; the callers below rely on that for every form of NULL.
VALUE_RECORD* new_value_record(VALIDATE_CTX* ctx, DAL_COLUMNINFO* rows, int32_t index) {
    auto* v = vnew<VALUE_RECORD>(ctx, VK_VALUE_RECORD);
    v->column = &rows[index];
    v->column_index = index;
    return v;
}

// The keyset query SELECT ALL * FROM t [WHERE c].
QUERY_SPEC* keyset_query(VALIDATE_CTX* ctx, QUALIFIED_NAME* table, NODE* where) {
    // The tree is built by hand and then validated like a parsed query. The where node is used as
    // it is, not copied, so name resolution works on the statement's own condition. A null where
    // selects all rows of the table.
    auto* tref = vnew<TABLE_REF_NODE>(ctx, NODE_TABLE_REF);
    tref->table = table;
    QUERY_NODE* query = make_select_star(ctx, tref, where);
    QUERY_SPEC* q = validate_own_query(ctx, reinterpret_cast<NODE*>(query));
    check_columns(q, ctx);
    return q;
}

// Both tests are needed: the table may report a key that turns out to be unusable once the keyset
// query is validated. DELETE and UPDATE call this last, so errors in names, conditions or SET
// values are reported ahead of a missing key.
void require_keys(VALIDATE_CTX* ctx, const DAL_TABLEINFO* info, const QUERY_SPEC* keyset) {
    if (info->key_count < 1)
        validate_distinct_error(ctx, "HY000", "Base table has no distinct key information, so is not updatable");
    if (!keyset->keyset_capable) validate_distinct_error(ctx, "HY000", "Unable to form keyset query");
}

// SET items of a searched or positioned UPDATE.
void validate_set_list(VALIDATE_CTX* ctx, LIST_NODE* set_list, DAL_COLUMNINFO* rows, int32_t row_count,
                       const int32_t* update_flags, LIST** records, LIST** parameters, bool positioned) {
    for (void* x : ListItems(list_of(set_list))) {
        auto* item = node_as<SET_ITEM_NODE>(x);
        int32_t i = find_column(rows, row_count, item->column, !positioned);
        if (i < 0) validate_column_not_found(ctx, nullptr, item->column, "specified tables");
        // The flags run parallel to rows, so the position found by name also selects the flag. A
        // searched UPDATE passes null and skips the test.
        if (update_flags && !update_flags[i]) validate_distinct_error(ctx, "HY000", "Column not updatable");
        VALUE_RECORD* v = new_value_record(ctx, rows, i);
        if (item->set_default) {
            v->is_default = 1;
        } else if (item->set_null) {
            // no expression
        } else if (item->query) {
            QUERY_SPEC* q = validate_own_query(ctx, reinterpret_cast<NODE*>(item->query));
            if (q->item_count != 1) validate_distinct_error(ctx, "21S01", "Degree of sub query does not match column list");
            int32_t t = q->items[0]->sql_type;
            // A character result is accepted for any column at this stage, so SET n = (SELECT name
            // FROM t) passes even when n is numeric. Other types must fit. No expression node is
            // passed, since a sub-query's result is not a marker that could take the column's
            // type.
            if (type_base(t) != TCLASS_CHARACTER) check_value_type(ctx, nullptr, t, v->column, false);
            v->subquery = q;
            for (void* p : ListItems(q->parameters)) *parameters = vappend_once(ctx, *parameters, p);
        } else if (item->value) {
            if (node_kind(item->value) == NODE_VALUE && node_as<VALUE>(item->value)->type == VT_NULL) {
                // SET c = NULL written as a literal
            } else {
                // The walk comes before expression_type, because the type of a column reference
                // can be told only once the reference is bound to its column.
                ValueWalk w{ctx, parameters, rows, row_count, positioned ? 2 : 1};
                inorder_traverse_expression(item->value, value_visitor, &w);
                int32_t t = expression_type(item->value, ctx);
                check_value_type(ctx, item->value, t, v->column, false);
                v->expression = item->value;
            }
        }
        *records = vappend(ctx, *records, v);
    }
}

}  // namespace

void validate_insert(INSERT_NODE* stmt, VALIDATE_CTX* ctx) {
    ctx->in_select_list = ctx->in_having = ctx->aggregate_seen = 0;
    auto* rec = vnew<INSERT_RECORD>(ctx, VK_INSERT);
    ctx->current = reinterpret_cast<NODE*>(rec);
    target_table(ctx, stmt->table, &rec->info);
    rec->columns = target_columns(ctx, &rec->info);
    const int32_t ncols = rec->info.column_count;
    INSERT_SOURCE_NODE* src = stmt->source;
    // Without a value list there is nothing to match against the columns, so the record keeps an
    // empty values list.
    if (!src || src->default_values) {
        rec->pass_through = rec->info.pass_through ? 1 : 0;
        return;
    }
    const int listed = list_count(src->columns);
    // Maps the k-th value to a table column. For a table (a, b, c) and the list (c, a),
    // column_at(0) is 2 and column_at(1) is 0; without a list, k is the column itself. An unknown
    // name raises the error from here.
    auto column_at = [&](int k) -> int32_t {
        if (!src->columns) return k;
        auto* name = static_cast<IDENTIFIER*>(ListNth(list_of(src->columns), k));
        int32_t i = find_column(rec->columns, ncols, name, false);
        if (i < 0) validate_column_not_found(ctx, nullptr, name, "specified tables");
        return i;
    };
    // A column named twice would take one of two values.
    for (int k = 0; src->columns && k < listed; ++k)
        for (int j = 0; j < k; ++j)
            if (column_at(j) == column_at(k)) {
                auto* name = static_cast<IDENTIFIER*>(ListNth(list_of(src->columns), k));
                validate_iso_error(ctx, "42000", "Syntax error or access violation: column '%s' is named twice",
                                   name && name->text ? name->text : "");
            }
    if (src->query) {
        QUERY_SPEC* q = validate_own_query(ctx, reinterpret_cast<NODE*>(src->query));
        rec->source = q;
        // With a column list the query must deliver one item per listed name, otherwise one per
        // table column. For three columns, INSERT INTO t (a, b) needs two items and INSERT INTO t
        // needs three.
        int expected = src->columns ? listed : ncols;
        if (q->item_count != expected || q->item_count > ncols)
            validate_distinct_error(ctx, "21S01", "Insert value list does not match column list");
        for (int k = 0; k < q->item_count; ++k) {
            int32_t i = column_at(k);
            VALUE_RECORD* v = new_value_record(ctx, rec->columns, i);
            SELECT_ITEM* item = q->items[k];
            v->expression = node_as<SELECT_ITEM_NODE>(item->item)->expr;
            int32_t t = item->sql_type;
            if (t == TYPE_CONFLICT) validate_general_error(ctx, "Invalid or unknown type in insert value list");
            // NULL, untyped and character items pass for any column; the rest must fit.
            if (t != TYPE_NULL && t != TYPE_UNTYPED && type_base(t) != TCLASS_CHARACTER &&
                !value_fits_column(t, v->column->type.sql_type))
                type_mismatch(ctx);
            rec->values = vappend(ctx, rec->values, v);
        }
        for (void* p : ListItems(q->parameters)) rec->parameters = vappend_once(ctx, rec->parameters, p);
        rec->pass_through = 0;
        return;
    }
    const int nvalues = list_count(src->values);
    // The count is checked before the loop so that column_at is not asked for a position beyond
    // the list or the table. VALUES (1, 2) into a three-column table fails with 2 != 3, while the
    // same values with the list (a, b) pass.
    if (src->columns ? (listed != nvalues || nvalues > ncols) : nvalues != ncols)
        validate_distinct_error(ctx, "21S01", "Insert value list does not match column list");
    int k = 0;
    for (void* x : ListItems(list_of(src->values))) {
        // k advances for DEFAULT and NULL entries too, which keeps the later values lined up with
        // their columns.
        int32_t i = column_at(k++);
        VALUE_RECORD* v = new_value_record(ctx, rec->columns, i);
        auto* value = static_cast<NODE*>(x);
        if (node_kind(value) == NODE_VALUES_ENTRY) {
            // An entry of another kind gets neither flag nor expression and so ends up as NULL.
            if (node_as<VALUES_ENTRY_NODE>(value)->entry == VALUES_DEFAULT) v->is_default = 1;
        } else if (node_kind(value) == NODE_VALUE && node_as<VALUE>(value)->type == VT_NULL) {
            // NULL: no expression
        } else {
            ValueWalk w{ctx, &rec->parameters, nullptr, 0, 0};
            inorder_traverse_expression(value, value_visitor, &w);
            int32_t t = expression_type(value, ctx);
            check_value_type(ctx, value, t, v->column, true);
            v->expression = value;
        }
        rec->values = vappend(ctx, rec->values, v);
    }
    rec->pass_through = rec->info.pass_through ? 1 : 0;
}

void validate_delete(DELETE_SEARCHED_NODE* stmt, VALIDATE_CTX* ctx) {
    ctx->in_select_list = ctx->in_having = ctx->aggregate_seen = 0;
    auto* rec = vnew<DELETE_RECORD>(ctx, VK_DELETE);
    ctx->current = reinterpret_cast<NODE*>(rec);
    target_table(ctx, stmt->table, &rec->info);
    rec->keyset = keyset_query(ctx, stmt->table, stmt->where);
    // A DELETE has no values of its own, so it shares the keyset query's parameter list instead of
    // merging into a second one.
    rec->parameters = rec->keyset->parameters;
    rec->pass_through = 0;
    require_keys(ctx, &rec->info, rec->keyset);
}

void validate_update(UPDATE_SEARCHED_NODE* stmt, VALIDATE_CTX* ctx) {
    ctx->in_select_list = ctx->in_having = ctx->aggregate_seen = 0;
    auto* rec = vnew<UPDATE_RECORD>(ctx, VK_UPDATE);
    ctx->current = reinterpret_cast<NODE*>(rec);
    target_table(ctx, stmt->table, &rec->info);
    rec->columns = target_columns(ctx, &rec->info);
    rec->keyset = keyset_query(ctx, stmt->table, stmt->where);
    // Markers of the WHERE condition enter the list before those of the SET items. For UPDATE t
    // SET a = ? WHERE b = ? the marker for b is appended first, so list order must not be taken
    // for text order.
    for (void* p : ListItems(rec->keyset->parameters)) rec->parameters = vappend_once(ctx, rec->parameters, p);
    validate_set_list(ctx, stmt->set_list, rec->columns, rec->info.column_count, nullptr, &rec->set_list,
                      &rec->parameters, false);
    rec->pass_through = 0;
    require_keys(ctx, &rec->info, rec->keyset);
}

void validate_update_pos(UPDATE_POSITIONED_NODE* stmt, VALIDATE_CTX* ctx) {
    auto* rec = vnew<UPDATE_POS_RECORD>(ctx, VK_UPDATE_POS);
    ctx->current = reinterpret_cast<NODE*>(rec);
    const char* cursor = stmt->cursor && stmt->cursor->text ? stmt->cursor->text : "";
    STMT* target = get_stmt_by_cursor(ctx->stmt, cursor);
    // S6 and S7 are the ODBC states of a cursor positioned by a fetch. A cursor that is open but
    // not yet fetched has no current row and is answered like an unknown name, with 34000.
    QUERY_SPEC* q = target && (target->state == S6 || target->state == S7) ? cursor_open_query(target) : nullptr;
    if (!q) validate_distinct_error(ctx, "34000", "Invalid cursor name");
    if (!q->for_update || !q->keyset_capable) validate_distinct_error(ctx, "HY000", "Cursor not updatable");
    int32_t index = -1;
    // The first matching table wins, so a cursor that joins a table to itself is updated through
    // its first occurrence. Entries without a table name, such as derived tables, are passed over.
    for (int32_t t = 0; t < q->table_count && index < 0; ++t) {
        auto* tref = node_as<TABLE_REF_NODE>(q->tables[t]->from_item);
        if (tref->table && compare_names(reinterpret_cast<NODE*>(stmt->table), reinterpret_cast<NODE*>(tref->table)) == 0)
            index = t;
    }
    if (index < 0) validate_distinct_error(ctx, "HY000", "Table name not in cursor");
    TABLE_SLOT* slot = q->tables[index];
    rec->cursor_stmt = target;
    rec->table_index = index;
    rec->table_info = slot->info;
    // snprintf cuts a name that is too long for the buffer and still terminates it.
    std::snprintf(rec->cursor_name, sizeof rec->cursor_name, "%s", cursor);
    // The value records point into the cursor query's own column array, so they depend on that
    // query staying alive.
    validate_set_list(ctx, stmt->set_list, slot->columns, slot->info.column_count, slot->update_flags, &rec->set_list,
                      &rec->parameters, true);
}

// Refused before the cursor is looked up, so an unknown cursor name gets this same message.
void validate_delete_pos(DELETE_POSITIONED_NODE* stmt, VALIDATE_CTX* ctx) {
    (void)stmt;
    validate_distinct_error(ctx, "HY000", "Current driver is read only, DELETE WHERE CURRENT not supported");
}
