// Helpers of the grouped, sorted and UNION row functions: diagnostics, field
// lengths of row images, row statuses and quiet delivery while sorts fill.
#include <algorithm>
#include <cstdio>
#include <new>

#include "engine/execution.h"
#include "engine/sorted_internal.h"
#include "frame/desc_records.h"
#include "support/engine_error.h"
#include "support/rowimage.h"

namespace sorted {

namespace {
// Turns failures into diagnostics plus a -1 that callers can return directly, sizes row-image
// fields, and controls what a row function reports to the application. Sort failures go through
// sort_error, which posts a time-out or hands its text to general_error. While a QuietDelivery
// object lives, the statement's ARD and the IRD's status and count pointers are swapped out, so
// note_row_status finds nowhere to write. Evaluation errors leave evaluate as a null value instead
// of an exception.
constexpr int32_t kUnknownTextLength = 4000;
}  // namespace

int general_error(DIAG_HEADER* diag, const char* text, int native) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, native, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

int memory_error(DIAG_HEADER* diag) {
    SetReturnCode(diag, SQL_ERROR);
    PostError(diag, 2, 0, 0, 0, 0, "ISO 9075", "HY001", "Memory allocation error");
    return -1;
}

int sort_error(STMT* s, SORT_HANDLE* sort, int result) {
    // A sort stopped by the statement's time-out or by SQLCancel says so
    // (HYT00, HY008), as the rest of the statement's work does.
    if (result == SORT_TIMEOUT) {
        post_timeout(s);
        return -1;
    }
    char text[SORT_ERROR_SIZE] = "";
    if (sort) SORTerror(sort, text);
    // The text stays empty without a sort handle or when the sort recorded nothing; result 2 then
    // reads "sort failed with code 2".
    if (!text[0]) std::snprintf(text, sizeof text, "sort failed with code %d", result);
    return general_error(s->diag, text);
}

QUERY_SPEC* running_query(const EXECUTION* execution) {
    if (!execution || node_kind(execution->current_exec) != VK_QUERY_SPEC) return nullptr;
    return reinterpret_cast<QUERY_SPEC*>(execution->current_exec);
}

int32_t field_length(int sql_type, int64_t length) {
    switch (sql_type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR:
        case SQL_BINARY: case SQL_VARBINARY:
            if (length < 1) length = kUnknownTextLength;
            break;
        default:
            break;
    }
    int64_t n = get_dm_length(sql_type, length);
    // A character column's length counts characters, which take up to four
    // bytes each in UTF-8: a field of one byte a character would cut them.
    if ((sql_type == SQL_CHAR || sql_type == SQL_VARCHAR) && length < INT32_MAX / 4) n = std::max(n, length * 4 + 1);
    n += DM_HEADER_SIZE;
    // The sum is made in 64 bits and capped before narrowing, so the result cannot wrap to a
    // negative size.
    return n > INT32_MAX / 4 ? INT32_MAX / 4 : static_cast<int32_t>(n);
}

int32_t field_length(const DESCREC* r) {
    if (!r) return DM_HEADER_SIZE;
    // A length of zero or less in the record falls back to its octet length.
    int64_t length = r->length > 0 ? r->length : r->octet_length;
    return field_length(r->concise_type, length);
}

int expression_sql_type(NODE* expression, STMT* stmt, TYPEINFO* type) {
    *type = TYPEINFO{};
    STMT* context = stmt;
    extract_extended_type(expression, &context, type);
    return type->sql_type;
}

NODE* item_expression(const SELECT_ITEM* item) {
    if (!item || !item->item) return nullptr;
    if (node_kind(item->item) == NODE_SELECT_ITEM) return node_as<SELECT_ITEM_NODE>(item->item)->expr;
    return item->item;
}

bool is_long_sql_type(int t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY || t == SQL_WLONGVARCHAR; }

void note_row_status(STMT* s, int result) {
    DESC* ird = s->ird;
    DESC* ard = s->ard;
    if (!ird) return;
    if (ird->array_status_ptr && ard && s->current_row >= 0 && static_cast<SQLULEN>(s->current_row) < ard->array_size) {
        // Any result other than 0, 1 or -1, such as an end of rows, is reported as no row.
        SQLUSMALLINT status = SQL_ROW_NOROW;
        if (result == 0) status = SQL_ROW_SUCCESS;
        else if (result == 1) status = SQL_ROW_SUCCESS_WITH_INFO;
        else if (result == -1) status = SQL_ROW_ERROR;
        ird->array_status_ptr[s->current_row] = status;
    }
    // The count is set even when the current row lies outside the status array.
    if (ird->rows_processed_ptr) *ird->rows_processed_ptr = 1;
}

QuietDelivery::QuietDelivery(STMT* s)
    : stmt_(s), ard_(s->ard), status_(nullptr), processed_(nullptr), quiet_ard_{} {
    quiet_ard_.kind = KIND_DESC;
    quiet_ard_.desc_kind = DESC_ARD;
    quiet_ard_.array_size = 1;
    // The statement now points into this object, so nested scopes must end in reverse order and
    // the IRD must not be exchanged meanwhile.
    s->ard = &quiet_ard_;
    if (s->ird) {
        status_ = s->ird->array_status_ptr;
        processed_ = s->ird->rows_processed_ptr;
        s->ird->array_status_ptr = nullptr;
        s->ird->rows_processed_ptr = nullptr;
    }
}

QuietDelivery::~QuietDelivery() {
    stmt_->ard = ard_;
    if (stmt_->ird) {
        stmt_->ird->array_status_ptr = status_;
        stmt_->ird->rows_processed_ptr = processed_;
    }
}

VALUE* evaluate(NODE* node, STMT* stmt, MEM_HANDLE pool, int flags) {
    EVALCTX ctx = make_evalctx(stmt, pool);
    try {
        // The caller owns the value and releases it with the same pool, for example through
        // OwnedValue.
        return evaluate_expr(node, &ctx, nullptr, nullptr, flags);
    } catch (const EngineError&) {
        return nullptr;
    } catch (const std::bad_alloc&) {
        // Unlike an evaluation error, running out of memory has no diagnostic yet, so one is
        // posted here.
        memory_error(stmt->diag);
        return nullptr;
    }
}

}  // namespace sorted
