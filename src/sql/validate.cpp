// The validator's frame: the entry point, dispatch by statement kind, the
// error exits and the SELECT statements with ORDER BY and FOR UPDATE OF.
//
// Every validation error posts one diagnostic and throws EngineError, which
// sql92_validate catches; scopes that swap statement state (the parse handle
// of a sub-query) restore it while the exception unwinds.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "frame/handles.h"
#include "sql/parser.h"
#include "sql/promote.h"
#include "sql/validator_internal.h"
#include "support/diag.h"
#include "support/engine_error.h"

namespace {

// Messages are formatted into a bounded buffer: identifiers of any length
// reach a diagnostic cut, never overrunning anything.
enum { MESSAGE_SIZE = 512 };

// The single way out for errors. It posts nothing, so the diagnostic must already be there. ctx
// may be a caller's local copy, so the exception, not the error field, is what tells the outer
// frames.
[[noreturn]] void leave(VALIDATE_CTX* ctx) {
    ctx->error = -1;
    throw EngineError{};
}

// The text goes in as an argument of "%s", so a percent sign inside an identifier is printed and
// not read as a format.
void post(VALIDATE_CTX* ctx, const char* origin, const char* sqlstate, const char* text) {
    DIAG_HEADER* diag = vdiag(ctx);
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 1, 0, 0, 0, 0, origin, sqlstate, "%s", text);
}

}  // namespace

// ---------------------------------------------------------------------------
// Pool and list helpers

MEM_HANDLE vpool(VALIDATE_CTX* ctx) {
    // The statement pool is preferred and the general pool is the fallback. Everything the
    // validator builds comes from here, so records are not freed one by one on an error exit.
    STMT* s = ctx->stmt;
    return s->stmt_pool ? s->stmt_pool : s->pool;
}
DIAG_HEADER* vdiag(VALIDATE_CTX* ctx) { return ctx->stmt->diag; }
// Null when the statement has no connection.
DAL_HANDLE* vdal(VALIDATE_CTX* ctx) { return ctx->stmt->dbc ? ctx->stmt->dbc->dal : nullptr; }

namespace {
const TABLE_LOOKUP* vlookup(VALIDATE_CTX* ctx) { return ctx->stmt->dbc ? ctx->stmt->dbc->tables : nullptr; }
}  // namespace

// With no lookup function the answer is DAL_ERROR and not DAL_NOT_FOUND, because CREATE TABLE
// takes "not found" as leave to go ahead. Nothing is posted here; callers compare diagnostic
// counts to see whether a message is still needed.
DAL_RESULT vtable_info(VALIDATE_CTX* ctx, const char* link, int32_t link_len, const char* catalog,
                       int32_t catalog_len, const char* schema, int32_t schema_len, const char* table,
                       int32_t table_len, DAL_TABLEINFO* info) {
    const TABLE_LOOKUP* lookup = vlookup(ctx);
    if (!lookup || !lookup->table_info) return DAL_ERROR;
    return lookup->table_info(ctx->stmt, vdal(ctx), link, link_len, catalog, catalog_len, schema, schema_len, table,
                              table_len, info);
}

// Unlike the table lookup, a missing function here answers DAL_NOT_FOUND. The caller supplies
// columns with room for count entries.
DAL_RESULT vcolumn_info(VALIDATE_CTX* ctx, const char* catalog, int32_t catalog_len, const char* schema,
                        int32_t schema_len, const char* table, int32_t table_len, int32_t count,
                        DAL_COLUMNINFO* columns, DAL_TABLEINFO* info) {
    const TABLE_LOOKUP* lookup = vlookup(ctx);
    if (!lookup || !lookup->column_info) return DAL_NOT_FOUND;
    return lookup->column_info(ctx->stmt, vdal(ctx), catalog, catalog_len, schema, schema_len, table, table_len,
                               count, columns, info);
}

// Passes the key lookup on to the connection's function, with DAL_ERROR when there is no
// connection or no such function.
DAL_RESULT vpk_info(VALIDATE_CTX* ctx, const char* catalog, int32_t catalog_len, const char* schema,
                    int32_t schema_len, const char* table, int32_t table_len, int32_t count, DAL_PKINFO* keys,
                    DAL_TABLEINFO* info, void* extra) {
    const TABLE_LOOKUP* lookup = vlookup(ctx);
    if (!lookup || !lookup->pk_info) return DAL_ERROR;
    return lookup->pk_info(ctx->stmt, vdal(ctx), catalog, catalog_len, schema, schema_len, table, table_len, count,
                           keys, info, extra);
}

// Does not return null: a failed allocation leaves by exception, so callers use the result
// unchecked.
void* valloc(VALIDATE_CTX* ctx, size_t size) {
    void* p = tv_mem_calloc(vpool(ctx), size);
    if (!p) validate_memory_error(ctx);
    return p;
}

// Returns the list to store back, since a null list starts a new one. The item is kept as a
// pointer and must live as long as the list.
LIST* vappend(VALIDATE_CTX* ctx, LIST* list, void* item) {
    LIST* l = ListAppend(item, list, vpool(ctx));
    if (!l) validate_memory_error(ctx);
    return l;
}

// Compares addresses, not contents: two equal nodes at different addresses are both kept. The
// search is linear.
LIST* vappend_once(VALIDATE_CTX* ctx, LIST* list, void* item) {
    for (void* x : ListItems(list))
        if (x == item) return list;
    return vappend(ctx, list, item);
}

// A null text becomes an empty string, so a caller that must keep "absent" apart from "empty" has
// to test for null first.
char* vstrdup(VALIDATE_CTX* ctx, const char* text) {
    char* s = tv_mem_strdup(vpool(ctx), text ? text : "");
    if (!s) validate_memory_error(ctx);
    return s;
}

// The text is copied into the pool, so the caller's buffer need not outlive the call.
IDENTIFIER* vident(VALIDATE_CTX* ctx, const char* text, int32_t delimited) {
    auto* id = vnew<IDENTIFIER>(ctx, NODE_IDENTIFIER);
    id->text = vstrdup(ctx, text);
    id->delimited = delimited;
    return id;
}

QUERY_SPEC* new_query_spec(VALIDATE_CTX* ctx) {
    auto* q = vnew<QUERY_SPEC>(ctx, VK_QUERY_SPEC);
    q->keyset_capable = 1;
    return q;
}

// ---------------------------------------------------------------------------
// Error exits

void validate_general_error(VALIDATE_CTX* ctx, const char* format, ...) {
    // vsnprintf cuts the caller's text at 511 characters plus the terminator.
    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The 16 extra bytes hold the 14 characters of "General error " in front of the longest text:
    // 14 + 511 + 1 = 526 of 528, so the prefix causes no second cut.
    char message[MESSAGE_SIZE + 16];
    std::snprintf(message, sizeof message, "General error %s", text);
    post(ctx, "ODBC3.0", "S1000", message);
    leave(ctx);
}

// Takes finished text with no formatting and lets the caller choose the SQLSTATE. Like the other
// exits it does not return.
void validate_distinct_error(VALIDATE_CTX* ctx, const char* sqlstate, const char* text) {
    post(ctx, "ODBC3.0", sqlstate, text);
    leave(ctx);
}

// The formatted variant, posted under the ISO 9075 origin. Callers with a ready message pass it
// through "%s" so that its content is not taken for a format.
void validate_iso_error(VALIDATE_CTX* ctx, const char* sqlstate, const char* format, ...) {
    char text[MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    post(ctx, "ISO 9075", sqlstate, text);
    leave(ctx);
}

// Adds no diagnostic, since the link is expected to have posted its own; look_up and
// validate_create_table post a general one first when it has not.
void validate_link_error(VALIDATE_CTX* ctx) { leave(ctx); }

// Posts fixed text, so reporting a full pool takes no further memory from that pool.
void validate_memory_error(VALIDATE_CTX* ctx) { validate_distinct_error(ctx, "HY001", "Memory allocation error"); }

// The string from create_name is a temporary that lives until the call has finished, long enough
// for its text to be copied into the message.
void validate_table_not_found(VALIDATE_CTX* ctx, const QUALIFIED_NAME* name) {
    validate_iso_error(ctx, "42S02", "Base table or view %s not found", create_name(name).c_str());
}

// where completes the sentence, as in "Column 'T.C' not found in specified tables".
void validate_column_not_found(VALIDATE_CTX* ctx, const IDENTIFIER* qualifier, const IDENTIFIER* column,
                               const char* where) {
    const char* name = column && column->text ? column->text : "";
    // An empty qualifier counts as none, which avoids a message such as '.C'. The call inside does
    // not return, so the line below it serves only unqualified names.
    if (qualifier && qualifier->text && *qualifier->text)
        validate_iso_error(ctx, "42S22", "Column '%s.%s' not found in %s", qualifier->text, name, where);
    validate_iso_error(ctx, "42S22", "Column '%s' not found in %s", name, where);
}

// ---------------------------------------------------------------------------
// SELECT statements

namespace {

// The expression a select item computes.
NODE* item_expr(const SELECT_ITEM* item) {
    // Unwraps a select-item node to its expression; any other node is taken as the expression
    // itself. Null means there is nothing to examine.
    if (!item || !item->item) return nullptr;
    if (node_kind(item->item) == NODE_SELECT_ITEM) return node_as<SELECT_ITEM_NODE>(item->item)->expr;
    return item->item;
}

// Turns the literal of an ORDER BY key into a column number. Whatever cannot be one becomes -1,
// which the caller's range test then refuses.
int32_t order_by_number(const VALUE* v) {
    switch (v->type) {
        case VT_INTEGER:
        case VT_BIT:
            return v->data.i;
        case VT_BIGINT:
            // The range is tested before the cast: 4294967297 would otherwise be cut to 1 and sort
            // by the first column.
            return (v->data.big < -1 || v->data.big > INT32_MAX) ? -1 : static_cast<int32_t>(v->data.big);
        case VT_DOUBLE:
            // The fraction is dropped, so 2.0 gives 2, while 0.5 gives 0 and is refused by the
            // caller. NaN fails both comparisons and gives -1.
            return (v->data.d >= 0 && v->data.d <= INT32_MAX) ? static_cast<int32_t>(v->data.d) : -1;
        default:
            return -1;  // not a column number
    }
}

// The number of the select item written as expr when expr holds a set
// function; 0 when none.
int32_t select_item_written_as(const QUERY_SPEC* q, NODE* expr) {
    // Only keys with a set function are matched by text; plain columns and other expressions are
    // left for the caller to resolve.
    if (!holds_set_function(expr)) return 0;
    // Both sides are rendered by the same function and compared as text. For SELECT A, SUM(B) with
    // ORDER BY SUM(B), the second item matches at k = 1 and the result is 2.
    const std::string text = sql92_expression_text(expr);
    for (int32_t k = 0; k < q->item_count; ++k) {
        NODE* item = q->items[k]->item;
        if (node_kind(item) != NODE_SELECT_ITEM) continue;
        NODE* e = node_as<SELECT_ITEM_NODE>(item)->expr;
        // One-based, like a number written in ORDER BY, which leaves 0 free for "none". The first
        // match wins when an item is repeated.
        if (e && sql92_expression_text(e) == text) return k + 1;
    }
    return 0;
}

// Settles each sort key as either a select item's number or an expression. It must run after the
// query expression is validated, because it reads the select items and their types.
void validate_order_by(LIST_NODE* order_by, VALIDATE_CTX* ctx) {
    QUERY_SPEC* last = ctx_query(ctx);
    // Works on a copy so that clearing in_select_list does not reach the caller's context.
    VALIDATE_CTX c = *ctx;
    c.in_select_list = 0;
    for (void* x : ListItems(list_of(order_by))) {
        auto* item = node_as<ORDER_ITEM_NODE>(x);
        if (node_kind(item->expr) == NODE_VALUE) {
            int32_t n = order_by_number(node_as<VALUE>(item->expr));
            // Also catches the -1 of an unusable literal. It throws, so the indexing with n - 1
            // below stays inside the list.
            if (n < 1 || n > last->item_count) validate_general_error(&c, "ORDER BY column number out of range");
            refuse_long_key(&c, item_expr(last->items[n - 1]), last->items[n - 1]->sql_type, "ORDER BY");
            item->column_number = n;
        } else if (int32_t n = select_item_written_as(last, item->expr)) {
            // A set function sorts by the select item that computes it.
            item->column_number = n;
        } else {
            // Resolving comes first, since the type asked for on the next line depends on what the
            // names refer to.
            walk_resolve(item->expr, &c);
            refuse_long_key(&c, item->expr, expression_type(item->expr, &c), "ORDER BY");
            // Tells mark_query to walk this key's expression; numbered keys are skipped there.
            item->column_number = -1;
        }
        // The parse node itself goes on the list, carrying the column_number just set.
        last->order_by = vappend(&c, last->order_by, item);
    }
}

// Whether the member's select list names the column as a plain column of
// its own table.
bool selects_column(const QUERY_SPEC* m, int32_t slot, int32_t column) {
    for (int32_t k = 0; k < m->item_count; ++k) {
        NODE* e = item_expr(m->items[k]);
        if (!e || node_kind(e) != NODE_COLUMN_REF) continue;
        const auto* ref = node_as<COLUMN_REF>(e);
        // A reference through a derived table or another select item does not count: it must name
        // the column directly, in the same slot, because the same table may stand in FROM twice.
        if (!ref->owner && !ref->select_item && !ref->select_expr && ref->slot == slot && ref->column_number == column)
            return true;
    }
    return false;
}

}  // namespace

// DISTINCT and UNION tell long values apart by the row each was read from,
// which is telling them apart by content only when the row's key is among the
// columns compared; any other long result column is refused.
void refuse_long_distinct(QUERY_SPEC* head, VALIDATE_CTX* ctx) {
    // One DISTINCT member, or one UNION without ALL, makes the check apply to all members from
    // head on. A UNION ALL B alone does not, but A UNION B UNION ALL C does, C included. The last
    // member has no following one, so its union_all is not consulted.
    bool distinct = false;
    for (QUERY_SPEC* m = head; m; m = m->next_member)
        if (m->distinct || (m->next_member && !m->union_all)) distinct = true;
    if (!distinct) return;
    for (QUERY_SPEC* m = head; m; m = m->next_member) {
        for (int32_t i = 0; i < m->item_count; ++i) {
            NODE* e = item_expr(m->items[i]);
            bool keyed = false;
            if (e && node_kind(e) == NODE_COLUMN_REF) {
                const auto* ref = node_as<COLUMN_REF>(e);
                // Slot numbers count within this member's own tables. A reference into a derived
                // table, or a slot outside the range, gives null and so counts as having no key.
                const TABLE_SLOT* slot =
                    !ref->owner && ref->slot >= 0 && ref->slot < m->table_count ? m->tables[ref->slot] : nullptr;
                // Without known key positions there is no key to rely on, and the item stays
                // unkeyed.
                keyed = slot && slot->key_positions && slot->info.key_count > 0;
                // Every key column must be selected. For a key on columns 0 and 2, selecting only
                // column 0 ends the loop with keyed false; a negative position ends it too.
                for (int32_t k = 0; keyed && k < slot->info.key_count; ++k)
                    keyed = slot->key_positions[k] >= 0 && selects_column(m, ref->slot, slot->key_positions[k]);
            }
            // Items of ordinary types come here as well; the type is passed along so that only
            // long ones are refused.
            if (!keyed) refuse_long_key(ctx, e, m->items[i]->sql_type, "DISTINCT or UNION without its table's key");
        }
    }
}

// Validates a SELECT in a fixed order: the record is made current first, the query expression
// fills it in, and only then can ORDER BY be matched against the select items.
void validate_select_stmt(QUERY_STMT_NODE* stmt, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = new_query_spec(ctx);
    q->statement_node = reinterpret_cast<NODE*>(stmt);
    ctx->current = reinterpret_cast<NODE*>(q);
    ctx->in_having = 0;
    validate_query_expression(reinterpret_cast<NODE*>(stmt->query), ctx);
    if (stmt->order_by) {
        validate_order_by(stmt->order_by, ctx);
        // The ORDER BY list lives on the last member; mark what it reads.
        check_columns(ctx_query(ctx), ctx);
    }
    // Runs with or without ORDER BY, once the select items have their types.
    refuse_long_distinct(ctx_query(ctx), ctx);
}

// FOR UPDATE takes a single query specification, so the record is tied to that node directly
// instead of going through validate_query_expression. It then flags which columns may be updated.
void validate_select_upd_stmt(FOR_UPDATE_NODE* stmt, VALIDATE_CTX* ctx) {
    QUERY_SPEC* q = new_query_spec(ctx);
    q->for_update = 1;
    q->statement_node = reinterpret_cast<NODE*>(stmt);
    q->query_node = reinterpret_cast<NODE*>(stmt->spec);
    ctx->current = reinterpret_cast<NODE*>(q);
    ctx->in_having = 0;
    // Without FROM there are no tables to set up, so only the select list is validated.
    if (stmt->spec->from) validate_from_and_select(stmt->spec, ctx);
    else validate_select_list_without_from(stmt->spec, ctx);
    extract_keyset_values(ctx);
    // A column list limits updating to the columns named; without one, every column of every table
    // in the query is opened.
    if (stmt->columns) {
        VALIDATE_CTX c = *ctx;
        c.in_select_list = 0;
        for (void* x : ListItems(list_of(stmt->columns))) {
            auto* ref = node_as<COLUMN_REF>(x);
            // Fills in the links and slot number that the next test reads, so the two cannot
            // change places.
            walk_resolve(reinterpret_cast<NODE*>(ref), &c);
            // Only a column of a base table of this query can be updated.
            if (!ref->column_info || ref->owner || ref->slot < 0 || ref->slot >= q->table_count)
                validate_column_not_found(&c, ref->table, ref->column, "specified tables");
            // The test above has thrown for a slot outside the table list, so this index is in
            // range.
            TABLE_SLOT* slot = q->tables[ref->slot];
            // Both arrays are indexed by the column's zero-based number in its table and are set
            // together.
            slot->column_flags[ref->column_number] = COLUMN_FLAG_UPDATABLE;
            slot->update_flags[ref->column_number] = 1;
        }
    } else {
        for (int32_t t = 0; t < q->table_count; ++t) {
            TABLE_SLOT* slot = q->tables[t];
            for (int32_t i = 0; i < slot->column_count; ++i) {
                slot->column_flags[i] = COLUMN_FLAG_UPDATABLE;
                slot->update_flags[i] = 1;
            }
        }
    }
    // Done last, when the references are resolved. The FOR UPDATE OF list is not part of what this
    // walk visits.
    check_columns(q, ctx);
}

// ---------------------------------------------------------------------------
// Dispatch

namespace {

// Two yes-or-no answers in one value: whether the statement counts as a result set, and whether
// apply_transaction_step follows. The record is appended in all four cases.
enum Disposition { APPEND, APPEND_TRANSACTION, RESULT_SET, RESULT_SET_TRANSACTION };

// A bare node is enough for COMMIT and ROLLBACK, which carry nothing but their kind.
void make_record(VALIDATE_CTX* ctx, int32_t kind) { ctx->current = vnew<NODE>(ctx, kind); }

// Being noreturn, it lets a case end here without a break or a return and still not run into the
// next one.
[[noreturn]] void refuse(VALIDATE_CTX* ctx, const char* message) { validate_distinct_error(ctx, "HY000", message); }

void validate_create_user(CREATE_USER_NODE* n, VALIDATE_CTX* ctx);
void validate_drop_user(DROP_USER_NODE* n, VALIDATE_CTX* ctx);

// Validates one statement into ctx->current; the disposition says what the
// dispatcher does afterwards.
Disposition validate_statement(NODE* node, VALIDATE_CTX* ctx, int* function_code) {
    // Each case sets up the diagnostic header before it validates, so an error posted on the way
    // is reported under that statement's function code.
    switch (node_kind(node)) {
        case NODE_ALTER_ADD:
        case NODE_ALTER_DROP:
        case NODE_CREATE_INDEX:
        case NODE_CREATE_TABLE:
        case NODE_DROP_INDEX:
        case NODE_DROP_TABLE:
            // Six kinds share this case; validate_ddl_function_code tells them apart, and ALTER
            // ADD and ALTER DROP get the same code.
            SetupErrorHeader(vdiag(ctx), *function_code = validate_ddl_function_code(node_kind(node)));
            validate_ddl(node, ctx);
            return APPEND_TRANSACTION;
        case NODE_CREATE_VIEW:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_CREATE_VIEW);
            refuse(ctx, "Current driver is read only, CREATE VIEW not supported");
        case NODE_DELETE_POSITIONED:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_DYNAMIC_DELETE_CURSOR);
            validate_delete_pos(node_as<DELETE_POSITIONED_NODE>(node), ctx);
            return APPEND_TRANSACTION;
        case NODE_DELETE_SEARCHED:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_DELETE_WHERE);
            validate_delete(node_as<DELETE_SEARCHED_NODE>(node), ctx);
            return APPEND_TRANSACTION;
        case NODE_DROP_VIEW:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_DROP_VIEW);
            refuse(ctx, "Current driver is read only, DROP VIEW not supported");
        case NODE_GRANT:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_GRANT);
            refuse(ctx, "GRANT not supported at this time");
        case NODE_INSERT:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_INSERT);
            validate_insert(node_as<INSERT_NODE>(node), ctx);
            return APPEND_TRANSACTION;
        case NODE_REVOKE:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_REVOKE);
            refuse(ctx, "REVOKE not supported at this time");
        case NODE_QUERY_STMT:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_SELECT_CURSOR);
            validate_select_stmt(node_as<QUERY_STMT_NODE>(node), ctx);
            return RESULT_SET;
        // Has the function code of a plain SELECT, but its disposition also asks for the
        // transaction step.
        case NODE_FOR_UPDATE:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_SELECT_CURSOR);
            validate_select_upd_stmt(node_as<FOR_UPDATE_NODE>(node), ctx);
            return RESULT_SET_TRANSACTION;
        case NODE_UPDATE_POSITIONED:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_DYNAMIC_UPDATE_CURSOR);
            validate_update_pos(node_as<UPDATE_POSITIONED_NODE>(node), ctx);
            return APPEND_TRANSACTION;
        case NODE_UPDATE_SEARCHED:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_UPDATE_WHERE);
            validate_update(node_as<UPDATE_SEARCHED_NODE>(node), ctx);
            return APPEND_TRANSACTION;
        case NODE_CALL:
            SetupErrorHeader(vdiag(ctx), *function_code = SQL_DIAG_CALL);
            refuse(ctx, "Stored procedures not supported in the release");
        // COMMIT and ROLLBACK are themselves the transaction action, so they return APPEND and no
        // transaction step is added after them.
        case NODE_COMMIT:
            SetupErrorHeader(vdiag(ctx), *function_code = 0);
            make_record(ctx, VK_COMMIT);
            return APPEND;
        case NODE_ROLLBACK:
            SetupErrorHeader(vdiag(ctx), *function_code = 0);
            make_record(ctx, VK_ROLLBACK);
            return APPEND;
        case NODE_CREATE_USER:
            SetupErrorHeader(vdiag(ctx), *function_code = 0);
            validate_create_user(node_as<CREATE_USER_NODE>(node), ctx);
            return APPEND;
        case NODE_DROP_USER:
            SetupErrorHeader(vdiag(ctx), *function_code = 0);
            validate_drop_user(node_as<DROP_USER_NODE>(node), ctx);
            return APPEND;
        default:
            SetupErrorHeader(vdiag(ctx), *function_code = 0);
            // Does not return, which is why no value is needed after the switch.
            validate_general_error(ctx, "UNKNOWN STMT statement not supported");
    }
}

// A missing user name becomes an empty string, while a missing authorization or IN text stays
// null, so for those two the runner can tell "not given" from "given but empty".
void validate_create_user(CREATE_USER_NODE* n, VALIDATE_CTX* ctx) {
    auto* r = vnew<CREATE_USER_RECORD>(ctx, VK_CREATE_USER);
    r->user = vstrdup(ctx, n->user ? n->user->text : "");
    r->authorization = n->authorization ? vstrdup(ctx, n->authorization->text) : nullptr;
    r->in = n->in ? vstrdup(ctx, n->in->text) : nullptr;
    ctx->current = reinterpret_cast<NODE*>(r);
}

// Follows the same rule as CREATE USER: the user text is never null, the IN text may be.
void validate_drop_user(DROP_USER_NODE* n, VALIDATE_CTX* ctx) {
    auto* r = vnew<DROP_USER_RECORD>(ctx, VK_DROP_USER);
    r->user = vstrdup(ctx, n->user ? n->user->text : "");
    r->in = n->in ? vstrdup(ctx, n->in->text) : nullptr;
    ctx->current = reinterpret_cast<NODE*>(r);
}

}  // namespace

// Validates all statements of the parse handle into one list. The result is 0 with the list handed
// out, or -1 with *validated left null: one failing statement discards the records of those before
// it.
int sql92_validate(STMT* stmt, VALIDATED_LIST** validated) {
    *validated = nullptr;
    // There is no statement to post a diagnostic on, so the return code alone reports this.
    if (!stmt) return -1;
    // Makes the same choice as vpool, repeated because no context exists yet.
    MEM_HANDLE pool = stmt->stmt_pool ? stmt->stmt_pool : stmt->pool;
    auto* list = static_cast<VALIDATED_LIST*>(newNode(sizeof(VALIDATED_LIST), VK_VALIDATED_LIST, pool));
    // The error exits need a context and a surrounding try, and neither is in place here, so the
    // diagnostic is posted by hand.
    if (!list) {
        SetReturnCode(stmt->diag, SQL_ERROR);
        PostError(stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
        return -1;
    }
    VALIDATE_CTX ctx{};
    ctx.stmt = stmt;
    PARSE_HANDLE* parse = stmt->parse;
    try {
        // Nothing parsed is not an error: the caller gets an empty list and 0.
        if (parse && parse->statements) {
            for (void* x : ListItems(list_of(parse->statements))) {
                // Starts from zero for each statement, so one that returns rows brings it to 1 and
                // the others leave it at 0.
                stmt->result_sets_validated = 0;
                // A fresh copy for each statement keeps flags such as in_having from carrying over
                // to the next one.
                VALIDATE_CTX c = ctx;
                c.current = nullptr;
                int function_code = 0;
                Disposition d = validate_statement(static_cast<NODE*>(x), &c, &function_code);
                if (d == RESULT_SET || d == RESULT_SET_TRANSACTION) stmt->result_sets_validated += 1;
                list->count += 1;
                // Appended in statement order, before any transaction step is applied.
                list->records = vappend(&c, list->records, c.current);
                if (d == APPEND_TRANSACTION || d == RESULT_SET_TRANSACTION) apply_transaction_step(&c);
            }
        }
        // Reached only when all statements passed. The flag keeps a name that is already set,
        // including one generated by an earlier call.
        if (!stmt->cursor_name_set) {
            generate_cursor_name(stmt);
            stmt->cursor_name_set = 1;
        }
        *validated = list;
        return 0;
    } catch (const EngineError&) {
        // The statement's parse handle is restored by the scope that swapped it.
        return -1;
    } catch (const std::bad_alloc&) {
        // Covers C++ allocations such as std::string. A full pool arrives as EngineError instead,
        // with its diagnostic already posted.
        SetReturnCode(stmt->diag, SQL_ERROR);
        PostError(stmt->diag, 1, 0, 0, 0, 0, "ODBC3.0", "HY001", "Memory allocation error");
        return -1;
    }
}

// Entry for callers that work with return codes: the exception stops here. bad_alloc is not caught
// and passes through.
int validate_query_specification(NODE* query, VALIDATE_CTX* ctx) {
    try {
        validate_query_term(query, ctx);
        return 0;
    } catch (const EngineError&) {
        // Set again here because the throw may have marked only a local copy of the context.
        ctx->error = -1;
        return -1;
    }
}

// Returns the type, or TYPE_CONFLICT when typing the expression failed; the diagnostic is already
// posted by then and ctx->error tells the failure apart.
int extract_type_from_node(NODE* node, VALIDATE_CTX* ctx) {
    try {
        return expression_type(node, ctx);
    } catch (const EngineError&) {
        ctx->error = -1;
        return TYPE_CONFLICT;
    }
}
