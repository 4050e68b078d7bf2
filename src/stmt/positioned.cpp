// Positioned operations on a scrollable result: SQLSetPos (position,
// refresh, update, delete, add) and SQLBulkOperations (add), and the
// deletes and updates of the current row that the UPDATE and DELETE runners
// use. The key values of the record set's current row, held in the query's
// current column values, become "=" restrictions, and the change goes to the
// table's link through the multiplexor.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "engine/evaluator.h"
#include "engine/execution.h"
#include "engine/runners.h"
#include "frame/handles.h"
#include "sql/nodes.h"
#include "sql/validated.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/param_values.h"
#include "stmt/recordset.h"
#include "stmt/recordset_internal.h"
#include "support/longbuf.h"

namespace {

int invalid_position(STMT* s) {
    post_error(s->diag, "HY109", "Invalid cursor position", "ODBC 3.0");
    return -1;
}

int option_out_of_range(STMT* s) {
    post_error(s->diag, "HY092", "Option type out of range");
    return -1;
}

int not_updatable(STMT* s) {
    post_error(s->diag, "HY000", "Cursor not updatable");
    return -1;
}

int degree_mismatch(STMT* s) {
    post_error(s->diag, "21S02", "Degree of derived table does not match column list");
    return -1;
}

QUERY_SPEC* query_of(STMT* s) {
    return node_kind(current_exec_of(s)) == VK_QUERY_SPEC ? reinterpret_cast<QUERY_SPEC*>(current_exec_of(s)) : nullptr;
}

// The "=" restrictions on the keys of one table of the query, with the
// current row's key values. False when a deferred key cannot be read.
bool key_restrictions(QUERY_SPEC* q, int table, std::vector<RESTRICTION>* keys) {
    TABLE_SLOT* slot = q->tables[table];
    keys->clear();
    for (int k = 0; slot->key_positions && k < slot->info.key_count; ++k) {
        int pos = slot->key_positions[k];
        RESTRICTION r{};
        r.op = DAL_OP_EQ;
        r.column_number = pos >= 0 ? pos + 1 : pos;
        if (pos >= 0) {
            r.column = slot->columns ? &slot->columns[pos] : nullptr;
            r.value = q->column_values && q->column_values[table] ? q->column_values[table][pos] : nullptr;
        } else {
            r.value = q->row_ids ? q->row_ids[table] : nullptr;
        }
        if (r.value && r.value->deferred && deferred_read(r.value) == -1) return false;
        // The value stands as its own (literal) expression: a restriction with
        // a value, not one column against another.
        r.expression = reinterpret_cast<NODE*>(r.value);
        keys->push_back(r);
    }
    return true;
}

// A DAL_ITERATOR for one change, closed when it goes.
struct ChangeIterator {
    DAL_ITERATOR* it;
    explicit ChangeIterator(STMT* s) : it(DALOpenIterator(s, s->dbc->dal)) {}
    ~ChangeIterator() {
        if (it) DALCloseIterator(it);
    }
};

// Makes row n (from 1) the record set's current row without touching the
// bound buffers: 0 or -1.
int reposition(RECORDSET* rs, int64_t n) {
    if (n == rs->current_row) return 0;
    if (rs->mode == RS_FORWARD || n < 1 || n > rs->rows_held) return invalid_position(rs->stmt);
    rs->skip_delivery = 1;
    SQLUSMALLINT status;
    int rc = rs_fetch_row(rs, n, &status);
    rs->skip_delivery = 0;
    if (rc == SQL_NO_DATA) return invalid_position(rs->stmt);
    return rc == -1 ? -1 : 0;
}

// The column a select item reads: none (21S02 posted) when the item is not a
// plain column of one of the query's tables.
COLUMN_REF* item_column(STMT* s, QUERY_SPEC* q, int i) {
    SELECT_ITEM* item = q->items[i - 1];
    NODE* expr = node_kind(item->item) == NODE_SELECT_ITEM ? reinterpret_cast<SELECT_ITEM_NODE*>(item->item)->expr
                                                            : item->item;
    auto* ref = node_kind(expr) == NODE_COLUMN_REF ? reinterpret_cast<COLUMN_REF*>(expr) : nullptr;
    if (!ref || ref->slot < 0 || ref->slot >= q->table_count || !q->tables[ref->slot]->columns ||
        ref->column_number < 0 || ref->column_number >= q->tables[ref->slot]->info.column_count) {
        degree_mismatch(s);
        return nullptr;
    }
    return ref;
}

bool at_execution(const SQLLEN* length) {
    return length && (*length == SQL_DATA_AT_EXEC || *length <= SQL_LEN_DATA_AT_EXEC_OFFSET);
}

// The length and indicator of one bound value: 0 when usable. Data at
// execution is not asked for here (it would be lost as a NULL), and a
// negative length of character or binary data that means nothing is refused
// rather than taken as NULL.
int check_length(STMT* s, int c_type, const SQLLEN* indicator, const SQLLEN* octet) {
    if (at_execution(indicator) || at_execution(octet)) {
        post_error(s->diag, "HYC00", "Optional feature not implemented");
        return -1;
    }
    if (indicator && *indicator == SQL_NULL_DATA) return 0;
    const bool variable = c_type == SQL_C_CHAR || c_type == SQL_C_WCHAR || c_type == SQL_C_BINARY;
    if (variable && octet && *octet < 0 && *octet != SQL_NTS && *octet != SQL_NULL_DATA) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return -1;
    }
    return 0;
}

// Whether a value is the current row's value of the column a select item
// reads (long values are never taken as equal: they are not compared).
bool same_as_current(QUERY_SPEC* q, const COLUMN_REF* ref, const VALUE* v) {
    VALUE* current = q->column_values && q->column_values[ref->slot] ? q->column_values[ref->slot][ref->column_number]
                                                                      : nullptr;
    if (!current || (current->deferred && deferred_read(current) == -1)) return false;
    const bool long_value = current->type == VT_LONG_CHAR || current->type == VT_LONG_BINARY ||
                            v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY;
    if (long_value) return false;
    if (value_is_null(current) || value_is_null(v)) return value_is_null(current) && value_is_null(v);
    return compare_values(current, v) == 0;
}

// Whether two values given for one column are the same value: the same
// text or bytes (long ones read through), numbers and datetimes by value,
// NULL only with NULL.
bool same_given_value(const VALUE* a, const VALUE* b) {
    if (value_is_null(a) || value_is_null(b)) return value_is_null(a) && value_is_null(b);
    const bool long_a = a->type == VT_LONG_CHAR || a->type == VT_LONG_BINARY;
    const bool long_b = b->type == VT_LONG_CHAR || b->type == VT_LONG_BINARY;
    if (long_a || long_b) {
        if (a->type != b->type || !a->longbuf || !b->longbuf) return false;
        const int64_t total = a->longbuf->total_length;
        if (total != b->longbuf->total_length) return false;
        char x[8192], y[8192];
        for (int64_t offset = 0; offset < total;) {
            const int64_t n = read_long_buffer_at(a->longbuf, offset, x, sizeof x);
            if (n <= 0 || read_long_buffer_at(b->longbuf, offset, y, n) != n ||
                std::memcmp(x, y, static_cast<size_t>(n)) != 0)
                return false;
            offset += n;
        }
        return true;
    }
    if (a->type == VT_CHAR || a->type == VT_BINARY || b->type == VT_CHAR || b->type == VT_BINARY) {
        if (a->type != b->type || a->length != b->length) return false;
        return a->length <= 0 || std::memcmp(a->data.s, b->data.s, static_cast<size_t>(a->length)) == 0;
    }
    return compare_values(a, b) == 0;
}

// 0 when every select item is a plain column, else -1 with 21S02.
int plain_columns_only(STMT* s) {
    QUERY_SPEC* q = query_of(s);
    if (!q) return degree_mismatch(s);
    for (int i = 1; i <= q->item_count; ++i)
        if (!item_column(s, q, i)) return -1;
    return 0;
}

// Builds column values from the bound buffers of the current rowset row and
// inserts them (insert) or updates the current row with them: 0, 1 or -1.
int gather_row_values(RECORDSET* rs, SQLLEN* rows, bool insert) {
    STMT* s = rs->stmt;
    QUERY_SPEC* q = query_of(s);
    if (!q) return degree_mismatch(s);
    DESC* ard = s->ard;
    std::vector<std::vector<DAL_COLUMN_VALUE>> values(static_cast<size_t>(q->table_count));
    // The result column each of those values came from.
    std::vector<std::vector<int>> items(static_cast<size_t>(q->table_count));
    MEM_HANDLE pool = s->stmt_pool ? s->stmt_pool : s->pool;
    struct Release {
        MEM_HANDLE pool;
        std::vector<std::vector<DAL_COLUMN_VALUE>>& values;
        ~Release() {
            for (auto& table : values)
                for (auto& v : table)
                    if (v.value) release_value(pool, v.value);
        }
    } release{pool, values};
    for (int i = 1; i <= q->item_count; ++i) {
        COLUMN_REF* ref = item_column(s, q, i);
        if (!ref) return -1;
        TABLE_SLOT* slot = q->tables[ref->slot];
        DESCREC* a = desc_record(ard, i);
        if (!a || !a->data_ptr) continue;
        DAL_COLUMNINFO* column = &slot->columns[ref->column_number];
        int c_type = a->concise_type;
        const SQLLEN size =
            static_cast<SQLLEN>(get_buffer_length(a->octet_length, c_type, desc_record(s->ird, i)));
        SQLPOINTER data = bound_element(static_cast<char*>(a->data_ptr), s->current_row, size, ard);
        SQLLEN* octet = bound_element(a->octet_length_ptr, s->current_row, sizeof(SQLLEN), ard);
        SQLLEN* indicator = bound_element(a->indicator_ptr, s->current_row, sizeof(SQLLEN), ard);
        // A column the application marked SQL_COLUMN_IGNORE is left as it is.
        if ((indicator && *indicator == SQL_COLUMN_IGNORE) || (octet && *octet == SQL_COLUMN_IGNORE)) continue;
        if (int rc = check_length(s, c_type, indicator, octet)) return rc;
        VALUE* v = extract_value_from_param(s, data, octet, c_type, a->precision, indicator,
                                            written_type(column), column->type.datetime_code, column->type.length,
                                            pool, nullptr, column->type.precision, column->type.scale);
        if (!v) return -1;
        if (!text_fits_column(v, column)) {
            release_value(pool, v);
            post_error(s->diag, "22001", "String data, right truncated");
            return -1;
        }
        if (!fraction_fits_column(v, column)) {
            release_value(pool, v);
            post_error(s->diag, "22008", fraction_overflow(column).c_str());
            return -1;
        }
        // A column bound through two result columns takes one value: the
        // same in both buffers, or the row is refused (nothing is sent).
        auto& table = values[static_cast<size_t>(ref->slot)];
        auto earlier = std::find_if(table.begin(), table.end(), [&](const DAL_COLUMN_VALUE& given) {
            return given.column_number == ref->column_number + 1;
        });
        if (earlier != table.end()) {
            const bool same = same_given_value(earlier->value, v);
            release_value(pool, v);
            if (same) continue;
            SetReturnCode(s->diag, SQL_ERROR);
            PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000",
                      "General error: column '%s' of %s is bound through two result columns holding different "
                      "values (columns %d and %d)",
                      column->column, slot->info.table, items[static_cast<size_t>(ref->slot)][static_cast<size_t>(earlier - table.begin())],
                      i);
            return -1;
        }
        // An update writes the columns whose value the application changed:
        // a bound column that still holds the row's value (its key, a field
        // the server keeps its own value of) is no change.
        const int32_t changed = insert || !same_as_current(q, ref, v) ? 1 : 0;
        table.push_back(DAL_COLUMN_VALUE{column, ref->column_number + 1, v, changed});
        items[static_cast<size_t>(ref->slot)].push_back(i);
    }
    for (auto& table : values)
        if (table.empty()) return degree_mismatch(s);
    int result = 0;
    for (int t = 0; t < q->table_count; ++t) {
        auto& table = values[static_cast<size_t>(t)];
        int64_t changed = 0;
        if (insert) {
            ChangeIterator change(s);
            if (!change.it) return -1;
            DAL_RESULT rc = DALInsert(change.it, &q->tables[t]->info, static_cast<int32_t>(table.size()),
                                      table.data(), &changed, nullptr);
            if (rc != DAL_OK && rc != DAL_INFO) return -1;
            if (rc == DAL_INFO) result = 1;
        } else if (RSUpdateRecord(rs, t, static_cast<int>(table.size()), table.data(), &changed) != 0) {
            return -1;
        }
        if (rows) *rows += static_cast<SQLLEN>(changed);
    }
    return result;
}

// Deletes the current row from every table of the query: 0 or -1.
int delete_current(RECORDSET* rs, SQLLEN* rows) {
    QUERY_SPEC* q = query_of(rs->stmt);
    if (!q) return invalid_position(rs->stmt);
    for (int t = 0; t < q->table_count; ++t) {
        int64_t deleted = 0;
        int rc = RSDeleteRecord(rs, t, &deleted);
        if (rc == -1 || rc == -2) return -1;
        if (rc == SQL_NO_DATA) return invalid_position(rs->stmt);
        if (rows) *rows += static_cast<SQLLEN>(deleted);
    }
    return 0;
}

// A link that cannot name the row by these keys changed nothing: a failure
// with a diagnostic, never a silent success. A change that went out without
// an answer is -2 (the link said so).
int change_result(STMT* s, DAL_RESULT rc) {
    if (rc == DAL_OK || rc == DAL_INFO) return 0;
    if (rc == DAL_UNKNOWN) return -2;
    if (rc != DAL_ERROR) {
        SetReturnCode(s->diag, SQL_ERROR);
        PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s",
                  "Row cannot be identified by its key");
    }
    return -1;
}

bool ignored(const DESC* ard, SQLULEN i) {
    return ard->array_status_ptr && ard->array_status_ptr[i] == SQL_ROW_IGNORE;
}

void set_status(STMT* s, SQLULEN i, SQLUSMALLINT status) {
    if (s->ird->array_status_ptr) s->ird->array_status_ptr[i] = status;
}

}  // namespace

int RSPositionRow(RECORDSET* rs, int64_t n) { return reposition(rs, n); }

bool RSHasCurrentRow(const RECORDSET* rs) { return rs && rs->current_row >= 1 && rs->position >= 1; }

int64_t RSRowsetStart(const RECORDSET* rs) { return rs->position; }

int RSGetDataRow(RECORDSET* rs) {
    STMT* s = rs->stmt;
    if (rs->position < 1 || rs->rowset_rows < 1) return 0;  // no rowset: SQLGetData says so itself
    if (rs->mode == RS_FORWARD) {
        // The values are those of the rowset's last row.
        if (s->current_row == rs->rowset_rows - 1) return 0;
        post_error(s->diag, "HYC00", "Optional feature not implemented");
        return -1;
    }
    return reposition(rs, rs->position + s->current_row);
}

namespace {

// What a change of the current row needs: its query, an iterator and the
// key restrictions of the table. 0 ready, 100 without a current row, -1.
struct RowChange {
    QUERY_SPEC* q = nullptr;
    std::vector<RESTRICTION> keys;
};

int prepare_change(RECORDSET* rs, int table, RowChange* change) {
    STMT* s = rs->stmt;
    change->q = query_of(s);
    if (rs->current_row < 1 || !change->q || table < 0 || table >= change->q->table_count) return SQL_NO_DATA;
    if (!key_restrictions(change->q, table, &change->keys)) return -1;
    if (change->keys.empty()) return invalid_position(s);  // a row without keys cannot be found again
    return 0;
}

}  // namespace

std::string RSCurrentKeyText(RECORDSET* rs, int table) {
    QUERY_SPEC* q = query_of(rs->stmt);
    std::vector<RESTRICTION> keys;
    if (rs->current_row < 1 || !q || table < 0 || table >= q->table_count || !key_restrictions(q, table, &keys))
        return "";
    std::string text;
    for (const RESTRICTION& k : keys) {
        char piece[256];
        value_as_text(k.value, piece, sizeof piece);
        if (!text.empty()) text += ", ";
        text += piece;
    }
    return text;
}

int RSDeleteRecord(RECORDSET* rs, int table, int64_t* rows) {
    RowChange change;
    if (int rc = prepare_change(rs, table, &change)) return rc;
    ChangeIterator it(rs->stmt);
    if (!it.it) return -1;
    DAL_RESULT rc = DALDeleteRow(it.it, &change.q->tables[table]->info, static_cast<int32_t>(change.keys.size()),
                                 change.keys.data(), rows);
    return change_result(rs->stmt, rc);
}

int RSUpdateRecord(RECORDSET* rs, int table, int count, DAL_COLUMN_VALUE* values, int64_t* rows) {
    RowChange change;
    if (int rc = prepare_change(rs, table, &change)) return rc;
    ChangeIterator it(rs->stmt);
    if (!it.it) return -1;
    DAL_RESULT rc = DALUpdateRow(it.it, &change.q->tables[table]->info, static_cast<int32_t>(change.keys.size()),
                                 change.keys.data(), count, values, rows, rs->stmt->dbc);
    return change_result(rs->stmt, rc);
}

int RSReadCurrentRow(RECORDSET* rs, int table, DAL_ITERATOR** out) {
    *out = nullptr;
    RowChange change;
    if (int rc = prepare_change(rs, table, &change)) return rc == SQL_NO_DATA ? invalid_position(rs->stmt) : rc;
    STMT* s = rs->stmt;
    TABLE_SLOT* slot = change.q->tables[table];
    DAL_ITERATOR* it = DALOpenIterator(s, s->dbc->dal);
    if (!it) return -1;
    DAL_RESULT rc = DALFetchRow(it, &slot->info, slot->columns, static_cast<int32_t>(change.keys.size()),
                                change.keys.data(), 0, nullptr);
    if (rc != DAL_OK && rc != DAL_INFO) {
        DALCloseIterator(it);
        if (rc == DAL_NO_DATA) return SQL_NO_DATA;
        if (rc != DAL_ERROR) change_result(s, DAL_NOT_FOUND);
        return -1;
    }
    *out = it;
    return 0;
}

int set_pos(STMT* s, SQLSETPOSIROW row, int operation, int lock) {
    RECORDSET* rs = s->recordset;
    if (s->cursor_type == SQL_CURSOR_FORWARD_ONLY || !rs || rs->mode == RS_FORWARD) return invalid_position(s);
    int lock_request;
    switch (lock) {
        case SQL_LOCK_NO_CHANGE: lock_request = 0; break;
        case SQL_LOCK_EXCLUSIVE: lock_request = 1; break;
        case SQL_LOCK_UNLOCK: lock_request = 2; break;
        default: return option_out_of_range(s);
    }
    if (lock_request && s->cursor_type == SQL_CURSOR_STATIC) return option_out_of_range(s);
    // Rows are numbered within the rowset the last fetch made (SQLExtendedFetch
    // makes it of SQL_ROWSET_SIZE rows); rows to add are the application's
    // array of buffers.
    const SQLULEN buffers = s->ard->array_size > 0 ? s->ard->array_size : 1;
    const SQLULEN n = operation != SQL_ADD && rs->rowset_rows > 0 && rs->rowset_span > 0
                          ? static_cast<SQLULEN>(rs->rowset_span)
                          : buffers;
    const int64_t first = rs->position;  // the current rowset's first row
    const int64_t k = static_cast<int64_t>(row);
    if (k > static_cast<int64_t>(n)) return invalid_position(s);
    const bool read_only = s->concurrency == SQL_CONCUR_READ_ONLY;
    if (operation != SQL_ADD && first < 1) return invalid_position(s);  // no current rowset
    // A row past the end of the last, partial rowset is no row.
    if (operation != SQL_ADD && k > rs->rowset_rows) return invalid_position(s);

    switch (operation) {
        case SQL_POSITION: {
            if (k < 1) return option_out_of_range(s);
            rs->lock_request = lock_request;
            int rc = reposition(rs, first + k - 1);
            rs->lock_request = 0;
            if (rc == -1) return -1;
            s->current_row = static_cast<int32_t>(k - 1);
            if (GETDATA_STATE* state = stmt_getdata_state(s)) {
                stmt_forget_getdata(s);
                state->no_row = 0;
            }
            return 0;
        }
        case SQL_REFRESH: {
            rs->lock_request = lock_request;
            int result = 0;
            if (k == 0) {
                // The whole rowset again, at the size it was fetched.
                struct Size {
                    DESC* ard;
                    SQLULEN saved;
                    ~Size() { ard->array_size = saved; }
                } size{s->ard, s->ard->array_size};
                s->ard->array_size = n;
                result = fetch_positioned(s, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(first));
            } else {
                s->current_row = static_cast<int32_t>(k - 1);
                SQLUSMALLINT status;
                result = rs_fetch_row(rs, first + k - 1, &status);
                if (result != SQL_NO_DATA) set_status(s, static_cast<SQLULEN>(k - 1), status);
            }
            rs->lock_request = 0;
            stmt_forget_getdata(s);
            return result == -1 ? -1 : result == 1 ? 1 : 0;
        }
        case SQL_UPDATE:
        case SQL_DELETE: {
            if (read_only) return option_out_of_range(s);
            // Only a row with keys is found again: the image of a sorted,
            // grouped or joined result holds none, and the query's own
            // values belong to whichever row it read last.
            if (!RSHasKeys(rs)) {
                if (operation == SQL_UPDATE && plain_columns_only(s) == -1) return -1;
                return not_updatable(s);
            }
            const bool update = operation == SQL_UPDATE;
            if (k > 0) {
                if (reposition(rs, first + k - 1) == -1) return -1;
                s->current_row = static_cast<int32_t>(k - 1);
                SQLLEN rows = 0;
                int rc = update ? gather_row_values(rs, &rows, false) : delete_current(rs, &rows);
                if (rc != -1) {
                    s->row_count = rows;
                    s->row_count_of_setpos = 1;
                    set_status(s, static_cast<SQLULEN>(k - 1), update ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
                }
                return rc;
            }
            int result = 0;
            SQLLEN rows = 0;
            // The rows of the current rowset, however many the application's
            // rows-fetched buffer says (it may have none).
            const SQLULEN held = static_cast<SQLULEN>(std::max<int64_t>(rs->rowset_rows, 0));
            // A row that fails keeps SQL_ROW_ERROR and the others are still
            // changed (the links have no transactions to undo the rest).
            SQLULEN tried = 0, failed = 0;
            for (SQLULEN i = 0; i < n && i < held; ++i) {
                if (ignored(s->ard, i)) continue;
                ++tried;
                int rc = reposition(rs, first + static_cast<int64_t>(i));
                SQLLEN changed = 0;
                if (rc != -1) {
                    s->current_row = static_cast<int32_t>(i);
                    rc = update ? gather_row_values(rs, &changed, false) : delete_current(rs, &changed);
                }
                if (rc == -1) {
                    set_status(s, i, SQL_ROW_ERROR);
                    ++failed;
                    continue;
                }
                set_status(s, i, update ? SQL_ROW_UPDATED : SQL_ROW_DELETED);
                rows += 1;
                if (rc == 1) result = 1;
            }
            s->row_count = rows;
            s->row_count_of_setpos = 1;
            if (failed == 0) return result;
            return failed == tried ? -1 : 1;
        }
        case SQL_ADD: {
            if (read_only) return option_out_of_range(s);
            SQLULEN failed = 0, tried = 0;
            SQLLEN rows = 0;
            for (SQLULEN i = 0; i < n; ++i) {
                if (ignored(s->ard, i)) continue;
                ++tried;
                s->current_row = static_cast<int32_t>(i);
                SQLLEN added = 0;
                int rc = gather_row_values(rs, &added, true);
                if (rc == -1) {
                    set_status(s, i, SQL_ROW_ERROR);
                    ++failed;
                    continue;
                }
                set_status(s, i, SQL_ROW_ADDED);
                rows += 1;
            }
            s->row_count = rows;
            s->row_count_of_setpos = 1;
            if (failed == 0) return 0;
            return failed == tried ? -1 : 1;
        }
        default:
            return 0;
    }
}

extern "C" {

SQLRETURN SQL_API SQLSetPos(SQLHSTMT handle, SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lock) {
    return traced_call("SQLSetPos", handle, row, operation, lock)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLSETPOS, FRAME_ASYNC}, [=](STMT* s) -> SQLRETURN {
            return run_statement_work(s, SQL_API_SQLSETPOS,
                                      [s, row, operation, lock]() { return static_cast<SQLRETURN>(set_pos(s, row, operation, lock)); });
        });
    });
}

SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT handle, SQLSMALLINT operation) {
    return traced_call("SQLBulkOperations", handle, operation)([&]() -> SQLRETURN {
        if (operation != SQL_ADD) {
            return call_frame<STMT>(handle, {SQL_API_SQLBULKOPERATIONS, FRAME_NO_MACHINE},
                                    [](STMT* s) -> SQLRETURN {
                SetReturnCode(s->diag, SQL_ERROR);
                PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s",
                          "SQLBulkOperations not implemented");
                return SQL_ERROR;
            });
        }
        return call_frame<STMT>(handle, {SQL_API_SQLBULKOPERATIONS, FRAME_PHASE0_ONLY},
                                [](STMT* s) -> SQLRETURN {
            return static_cast<SQLRETURN>(set_pos(s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE));
        });
    });
}

}  // extern "C"
