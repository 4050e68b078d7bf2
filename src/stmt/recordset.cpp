// Record sets: creation and release, the rowset functions of the three cursor
// modes with every fetch orientation, and the row layer that takes new rows
// from the query and brings held rows back from their images.
#include "stmt/recordset.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "dal/dal.h"
#include "engine/evaluator.h"
#include "engine/execution.h"
#include "engine/executor.h"
#include "engine/sort.h"
#include "sql/validated.h"
#include "stmt/convert.h"
#include "stmt/descriptor.h"
#include "stmt/recordset_internal.h"
#include "support/rowimage.h"
#include "support/tempfile.h"

namespace {

constexpr int64_t kMaxImage = 0x7fffffff;

int general_error(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

// The row store failed: its own account of what failed, where and why.
int store_error(STMT* s, RS_FILE* store) {
    const char* text = nullptr;
    rs_file_error(store, nullptr, &text);
    return general_error(s, text ? text : "");
}

int fetch_type_error(STMT* s) {
    post_error(s->diag, "HY106", "Fetch type out of range");
    return -1;
}

bool is_character(int type) {
    switch (type) {
        case SQL_CHAR: case SQL_VARCHAR: case SQL_WCHAR: case SQL_WVARCHAR: return true;
        default: return false;
    }
}

bool is_long(int type) {
    return type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY || type == SQL_WLONGVARCHAR;
}

// Slot size of one result column in the row image: room for the whole value
// (character data in UTF-8 at up to four bytes a character) and the header.
int64_t column_slot(const DESCREC* r) {
    if (is_long(r->concise_type)) return kLongSlot;
    int64_t payload = get_dm_length(r->concise_type, r->octet_length);
    if (is_character(r->concise_type)) payload = std::max<int64_t>(payload, int64_t(r->length) * 4 + 1);
    return payload + DM_HEADER_SIZE;
}

QUERY_SPEC* query_of(STMT* s) {
    return node_kind(current_exec_of(s)) == VK_QUERY_SPEC ? reinterpret_cast<QUERY_SPEC*>(current_exec_of(s)) : nullptr;
}

ROW_FUNCTION rowset_function(int mode) {
    switch (mode) {
        case RS_STATIC: return rs_fetch_static;
        case RS_KEYSET: return rs_fetch_keyset;
        default: return rs_fetch_forward;
    }
}

// The key slots of every table of the query.
bool lay_out_keys(RECORDSET* rs, QUERY_SPEC* q, int64_t* length) {
    int count = 0;
    for (int t = 0; t < q->table_count; ++t)
        if (q->tables[t]->key_positions) count += std::max(0, q->tables[t]->info.key_count);
    rs->key_count = count;
    if (count == 0) return true;
    rs->key_columns = static_cast<RS_KEY*>(tv_mem_calloc(rs->pool, sizeof(RS_KEY) * count));
    rs->key_offsets = static_cast<int32_t*>(tv_mem_calloc(rs->pool, sizeof(int32_t) * count));
    rs->key_lengths = static_cast<int32_t*>(tv_mem_calloc(rs->pool, sizeof(int32_t) * count));
    if (!rs->key_columns || !rs->key_offsets || !rs->key_lengths) return false;
    int k = 0;
    for (int t = 0; t < q->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        if (!slot->key_positions) continue;
        for (int i = 0; i < slot->info.key_count; ++i, ++k) {
            int pos = slot->key_positions[i];
            rs->key_columns[k] = {t, pos};
            int64_t size;
            if (pos == KEY_ROW_ID_INT) size = 16;
            else if (pos == KEY_ROW_ID_TEXT) size = 48;  // 32 characters, NUL and header
            else if (pos >= 0 && pos < slot->info.column_count && slot->columns)
                size = get_dm_length(slot->columns[pos].type.sql_type, slot->columns[pos].type.length) + DM_HEADER_SIZE;
            else
                size = DM_HEADER_SIZE;
            rs->key_offsets[k] = static_cast<int32_t>(*length);
            rs->key_lengths[k] = static_cast<int32_t>(size);
            *length += size;
            if (*length > kMaxImage) return false;
        }
    }
    return true;
}

}  // namespace

// ---- Creating and releasing ---------------------------------------------------------------

RECORDSET* RSCreate(STMT* s, MEM_HANDLE pool, int mode, DESC* ird, int key) {
    NODE* record = current_exec_of(s);
    QUERY_SPEC* q = query_of(s);
    if (mode == RS_KEYSET && !q) mode = RS_STATIC;  // only a query has tables to key
    void* block = tv_mem_calloc(pool, sizeof(RECORDSET));
    if (!block) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return nullptr;
    }
    RECORDSET* rs = new (block) RECORDSET();
    rs->mode = mode;
    rs->pool = pool;
    rs->ird = ird;
    rs->stmt = s;
    rs->key_image_offset = -1;
    rs->saved_row_function = exec_row_function(record);
    if (!rs->saved_row_function) {
        tv_mem_free(pool, rs);
        post_error(s->diag, "24000", "Invalid cursor state");
        return nullptr;
    }
    auto fail_memory = [&]() -> RECORDSET* {
        set_exec_row_function(record, rs->saved_row_function);
        RSRelease(rs);
        post_error(s->diag, "HY001", "Memory allocation error");
        return nullptr;
    };
    set_exec_row_function(record, rowset_function(mode));

    // The row image over the IRD's used records (a forward-only cursor
    // keeps no rows: it has none).
    int count = ird ? ird->count : 0;
    rs->column_count = count;
    rs->column_offsets = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * (count + 1)));
    rs->column_lengths = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * (count + 1)));
    if (!rs->column_offsets || !rs->column_lengths) return fail_memory();
    int64_t length = 0;
    bool has_long = false;
    for (int i = 0; i <= count; ++i) {
        rs->column_offsets[i] = -1;
        DESCREC* r = desc_record(ird, i);
        if (i == 0 || !r || !r->used || mode == RS_FORWARD) continue;
        int64_t slot = column_slot(r);
        has_long = has_long || is_long(r->concise_type);
        rs->column_offsets[i] = static_cast<int32_t>(length);
        rs->column_lengths[i] = static_cast<int32_t>(std::min(slot, kMaxImage));
        length += slot;
        if (length > kMaxImage) {
            set_exec_row_function(record, rs->saved_row_function);
            RSRelease(rs);
            general_error(s, "the result row is too long to be kept");
            return nullptr;
        }
    }
    int64_t store_length = length;
    if (key && q && mode != RS_FORWARD) {
        // A keyset keeps the keys alone; a static cursor keeps them beside
        // its row image, to find its rows again for positioned changes.
        rs->key_image_offset = static_cast<int32_t>(length);
        if (!lay_out_keys(rs, q, &length)) return fail_memory();
        store_length = mode == RS_KEYSET ? length - rs->key_image_offset : length;
    }
    rs->image_length = static_cast<int32_t>(length);
    rs->store_length = static_cast<int32_t>(std::max<int64_t>(store_length, 1));
    rs->record_buffer = static_cast<unsigned char*>(tv_mem_calloc(pool, static_cast<size_t>(length) + 1));
    if (!rs->record_buffer) return fail_memory();

    if (mode != RS_FORWARD) {
        // The store makes no file yet: only memory can run out here.
        rs->row_store = rs_open_file_dbc(rs->store_length, s->dbc);
        if (!rs->row_store) return fail_memory();
        // The rows a query keeps for itself (a join's inner side, a
        // sub-query read again) are read back at random, once per probe:
        // they stay in memory up to work_mem_size instead of going to the
        // file once the cache's few slots are full.
        if (s->runs_for) rs_file_keep_in_memory(rs->row_store, sort_memory_budget(s));
        if (mode == RS_STATIC && has_long) {
            rs->longs = long_store_open(rs);
            if (!rs->longs) {
                const int e = errno;
                if (e == ENOMEM) return fail_memory();
                set_exec_row_function(record, rs->saved_row_function);
                general_error(s, work_file_failure(rs->row_store->work_dir, e, WORK_FILE_CREATE).c_str());
                RSRelease(rs);
                return nullptr;
            }
        }
    }
    if (mode == RS_KEYSET) {
        rs->table_count = q->table_count;
        rs->table_iterators = static_cast<DAL_ITERATOR**>(tv_mem_calloc(pool, sizeof(void*) * (q->table_count + 1)));
        rs->table_deferred = static_cast<int32_t*>(tv_mem_calloc(pool, sizeof(int32_t) * (q->table_count + 1)));
        rs->sources = static_cast<DEFERRED_SOURCE*>(tv_mem_calloc(pool, sizeof(DEFERRED_SOURCE) * (q->table_count + 1)));
        if (!rs->table_iterators || !rs->table_deferred || !rs->sources) return fail_memory();
        for (int t = 0; t < q->table_count; ++t) {
            rs->table_iterators[t] = DALOpenIterator(s, s->dbc->dal);
            if (!rs->table_iterators[t]) {
                set_exec_row_function(record, rs->saved_row_function);
                general_error(s, "Error in DALOpenIterator");
                RSRelease(rs);
                return nullptr;
            }
            int32_t deferred = 0;
            if (DALGetInfo(rs->table_iterators[t], &q->tables[t]->info, DAL_INFO_DEFERRED, &deferred) > DAL_INFO)
                deferred = 0;
            rs->table_deferred[t] = deferred != 0;
            rs->sources[t] = DEFERRED_SOURCE{rs->table_iterators[t], q->tables[t]};
        }
    }
    return rs;
}

void RSRelease(RECORDSET* rs) {
    if (!rs) return;
    if (rs->row_store) rs_file_close(rs->row_store);
    if (rs->value_store) rs_file_close(rs->value_store);
    long_store_close(rs);
    if (rs->table_iterators)
        for (int t = 0; t < rs->table_count; ++t)
            if (rs->table_iterators[t]) DALCloseIterator(rs->table_iterators[t]);
    MEM_HANDLE pool = rs->pool;
    for (void* p : {static_cast<void*>(rs->column_offsets), static_cast<void*>(rs->column_lengths),
                    static_cast<void*>(rs->key_columns), static_cast<void*>(rs->key_offsets),
                    static_cast<void*>(rs->key_lengths), static_cast<void*>(rs->record_buffer),
                    static_cast<void*>(rs->table_iterators), static_cast<void*>(rs->table_deferred),
                    static_cast<void*>(rs->sources)})
        if (p) tv_mem_free(pool, p);
    tv_mem_free(pool, rs);
}

void RSReset(RECORDSET* rs) {
    rs->current_row = 0;
    rs->rows_held = 0;
    rs->position = 0;
    rs->rowset_rows = 0;
    rs->after_end = 0;
    rs->end_known = 0;
    rs->no_store = 0;
    if (rs->row_store) rs_file_reset(rs->row_store);
    long_store_reset(rs);
}

void RSReset_no_append(RECORDSET* rs) {
    RSReset(rs);
    rs->no_store = 1;
}

int64_t RSRowCount(RECORDSET* rs) { return rs->rows_held; }

ROW_FUNCTION RSSubclassFetcher(RECORDSET* rs, ROW_FUNCTION function) {
    ROW_FUNCTION previous = rs->saved_row_function;
    rs->saved_row_function = function;
    return previous;
}

// ---- Taking and restoring rows ---------------------------------------------------------------

namespace {

// What one record of the row store holds: the row image (static, with the
// keys after it when it has keys) or the key image (keyset).
unsigned char* stored_image(RECORDSET* rs) {
    return rs->mode == RS_KEYSET ? rs->record_buffer + std::max(0, rs->key_image_offset) : rs->record_buffer;
}

// The rows a result may have: a query's row limit (TOP and
// SQL_ATTR_MAX_ROWS, set when it started), SQL_ATTR_MAX_ROWS for the rest.
bool at_row_limit(RECORDSET* rs) {
    STMT* s = rs->stmt;
    const int64_t limit = !query_of(s) ? s->max_rows : s->execution ? s->execution->query_row_limit : 0;
    return limit > 0 && rs->rows_held >= limit;
}

// Takes the next row from the execution record's row function and keeps its
// image: 0, 1, 100 or -1.
int take_row(RECORDSET* rs) {
    STMT* s = rs->stmt;
    if (rs->end_known || at_row_limit(rs)) {
        rs->end_known = 1;
        return SQL_NO_DATA;
    }
    rs->delivering = rs->rows_held + 1;
    int rc = rs->saved_row_function(s, SQL_FETCH_NEXT, 0, current_exec_of(s));
    if (rc == SQL_NO_DATA) {
        rs->end_known = 1;
        return rc;
    }
    if (rc != 0 && rc != 1) return -1;
    if (rs->mode != RS_FORWARD && !rs->no_store) {
        int kept = rs->mode == RS_STATIC ? keep_row_image(rs) : 0;
        if (kept == -1) return -1;
        if (kept == 1) rc = 1;
        if (RSHasKeys(rs) && keep_key_image(rs) == -1) return -1;
        rs_file_seek(rs->row_store, rs->rows_held);
        if (rs_file_write(stored_image(rs), rs->store_length, rs->row_store) != rs->store_length)
            return store_error(s, rs->row_store);
    }
    rs->rows_held += 1;
    rs->current_row = rs->rows_held;
    return rc;
}

}  // namespace

bool RSHasKeys(const RECORDSET* rs) { return rs->key_image_offset >= 0 && rs->key_count > 0; }

int RSRestoreKeys(RECORDSET* rs, int64_t n) {
    if (rs->mode == RS_FORWARD || !RSHasKeys(rs) || rs->no_store || n < 1 || n > rs->rows_held) return 1;
    rs_file_seek(rs->row_store, n - 1);
    if (rs_file_read(stored_image(rs), rs->store_length, rs->row_store) != rs->store_length)
        return store_error(rs->stmt, rs->row_store);
    if (restore_key_values(rs) == -1) return -1;
    rs->current_row = n;
    rs->delivering = n;
    return 0;
}

int rs_fetch_row(RECORDSET* rs, int64_t n, SQLUSMALLINT* status) {
    STMT* s = rs->stmt;
    *status = SQL_ROW_NOROW;
    if (check_timeout(s)) {
        post_timeout(s);
        return -1;
    }
    if (n < 1) n = 1;
    if (rs->rows_held < n) {
        // Rows before n are taken without being delivered.
        int result = 0;
        while (rs->rows_held < n) {
            rs->skip_delivery = rs->rows_held + 1 < n;
            int rc = take_row(rs);
            rs->skip_delivery = 0;
            if (rc == SQL_NO_DATA) return rc;
            if (rc == -1) {
                *status = SQL_ROW_ERROR;
                return -1;
            }
            if (rc == 1 && rs->rows_held == n) result = 1;
        }
        *status = result ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
        return result;
    }
    // A held row comes back from its image.
    rs->current_row = n;
    rs->delivering = n;
    rs_file_seek(rs->row_store, n - 1);
    if (rs_file_read(stored_image(rs), rs->store_length, rs->row_store) != rs->store_length) {
        *status = SQL_ROW_ERROR;
        return store_error(s, rs->row_store);
    }
    // A static row is the one its execution read (its keys go back into the
    // query for a positioned change); a keyset row is read again.
    int rc;
    if (rs->mode == RS_STATIC)
        rc = RSHasKeys(rs) && restore_key_values(rs) == -1 ? -1 : restore_row_image(rs);
    else
        rc = reread_keyed_row(rs, status);
    if (rc == -1) {
        *status = SQL_ROW_ERROR;
        return -1;
    }
    if (*status == SQL_ROW_DELETED) return 0;
    *status = rc == 1 ? SQL_ROW_SUCCESS_WITH_INFO : SQL_ROW_SUCCESS;
    return rc;
}

// ---- Rowsets ---------------------------------------------------------------------------------

namespace {

SQLULEN rowset_size(STMT* s) { return s->ard->array_size > 0 ? s->ard->array_size : 1; }

void set_status(STMT* s, SQLULEN i, SQLUSMALLINT status) {
    if (s->ird->array_status_ptr) s->ird->array_status_ptr[i] = status;
}

void set_processed(STMT* s, SQLULEN rows) {
    if (s->ird->rows_processed_ptr) *s->ird->rows_processed_ptr = rows;
}

RECORDSET* recordset_of(STMT* s) { return s->recordset; }

// Fills the rowset from row `start` (from 1): 0, 1, 100 (no row at all) or -1.
int fill_rowset(RECORDSET* rs, int64_t start) {
    STMT* s = rs->stmt;
    SQLULEN n = rowset_size(s);
    for (SQLULEN i = 0; i < n; ++i) set_status(s, i, SQL_ROW_NOROW);
    set_processed(s, 0);
    int result = 0;
    SQLULEN got = 0;
    for (SQLULEN i = 0; i < n; ++i) {
        s->current_row = static_cast<int32_t>(i);
        SQLUSMALLINT status;
        int rc = rs_fetch_row(rs, start + static_cast<int64_t>(i), &status);
        if (rc == SQL_NO_DATA) break;
        set_status(s, i, status);
        if (rc == -1) {
            set_processed(s, i + 1);
            s->row_number = 0;
            return -1;
        }
        if (rc == 1) result = 1;
        ++got;
    }
    s->current_row = 0;
    set_processed(s, got);
    if (got == 0) {
        rs->position = 0;
        rs->rowset_rows = 0;
        rs->after_end = 1;
        s->row_number = 0;
        return SQL_NO_DATA;
    }
    rs->position = start;
    rs->rowset_span = static_cast<int64_t>(n);
    rs->rowset_rows = static_cast<int64_t>(got);
    rs->after_end = 0;
    s->row_number = static_cast<int32_t>(std::min<int64_t>(start, INT32_MAX));
    return result;
}

int before_start(RECORDSET* rs) {
    STMT* s = rs->stmt;
    SQLULEN n = rowset_size(s);
    for (SQLULEN i = 0; i < n; ++i) set_status(s, i, SQL_ROW_NOROW);
    set_processed(s, 0);
    rs->position = 0;
    rs->rowset_rows = 0;
    rs->after_end = 0;
    rs->current_row = 0;
    s->row_number = 0;
    return SQL_NO_DATA;
}

// Takes every remaining row: 0, 1 or -1.
int take_all(RECORDSET* rs) {
    int result = 0;
    rs->skip_delivery = 1;
    while (!rs->end_known) {
        int rc = take_row(rs);
        if (rc == SQL_NO_DATA) break;
        if (rc == -1) {
            rs->skip_delivery = 0;
            return -1;
        }
        if (rc == 1) result = 1;
    }
    rs->skip_delivery = 0;
    return result;
}

// The bookmark a BOOKMARK fetch starts from; false (diagnostic posted) when
// there is none.
bool fetch_bookmark(RECORDSET* rs, SQLLEN offset, int64_t* bookmark) {
    STMT* s = rs->stmt;
    if (s->use_bookmarks == SQL_UB_OFF) return false;
    if (s->extended_fetch) {
        *bookmark = offset;
        return true;
    }
    if (s->fetch_bookmark_ptr) {
        int32_t b;
        std::memcpy(&b, s->fetch_bookmark_ptr, sizeof b);
        *bookmark = b;
        return true;
    }
    DESCREC* r0 = desc_record(s->ard, 0);
    if (r0 && r0->data_ptr) {
        if (s->use_bookmarks == SQL_UB_VARIABLE && r0->octet_length != 4) return false;
        int32_t b;
        std::memcpy(&b, r0->data_ptr, sizeof b);
        *bookmark = b;
        return true;
    }
    return false;
}

// a + b, held at the ends of the range: an offset far past either end of
// the result lands past that end.
int64_t saturated_sum(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? INT64_MAX : INT64_MIN;
}

// The rowset asked for would begin before the first row but reaches into
// the result: the first rowset, with a warning that says so.
int first_rowset_instead(RECORDSET* rs) {
    int rc = fill_rowset(rs, 1);
    if (rc == -1 || rc == SQL_NO_DATA) return rc;
    post_warning(rs->stmt->diag, "01S06", "Attempt to fetch before the result set returned the first rowset",
                 "ODBC 3.0");
    return 1;
}

// A fetch result, with the information of the rows taken on the way to it.
int with_taken(int rc, int taken) { return rc == 0 && taken == 1 ? 1 : rc; }

// The rowset that ends with the last row (from the first when the result is
// shorter than a rowset); before the start for an empty result. warn_short:
// a result shorter than a rowset gives the first rowset with 01S06 (PRIOR
// from after the end).
int rowset_at_end(RECORDSET* rs, int64_t n, bool warn_short) {
    int taken = take_all(rs);
    if (taken == -1) return -1;
    const int64_t last = rs->rows_held;
    if (last == 0) return before_start(rs);
    if (last < n) return with_taken(warn_short ? first_rowset_instead(rs) : fill_rowset(rs, 1), taken);
    return with_taken(fill_rowset(rs, last - n + 1), taken);
}

// SQL_FETCH_ABSOLUTE: row k from the start, or for a negative k the row
// |k| from the end; 0 is before the start.
int fetch_absolute(RECORDSET* rs, int64_t n, SQLLEN k) {
    if (k == 0) return before_start(rs);
    if (k > 0) return fill_rowset(rs, k);
    int taken = take_all(rs);
    if (taken == -1) return -1;
    const uint64_t back = 0 - static_cast<uint64_t>(k);  // |k|, also for the most negative offset
    const int64_t last = rs->rows_held;
    if (back <= static_cast<uint64_t>(last)) return with_taken(fill_rowset(rs, last - static_cast<int64_t>(back) + 1), taken);
    if (back > static_cast<uint64_t>(n)) return before_start(rs);
    return with_taken(first_rowset_instead(rs), taken);
}

// Moves the cursor as SQLFetchScroll's cursor-positioning rules say. The
// rowset size of a NEXT is that of the fetch that made the current rowset;
// every other move takes the size in force now.
int fetch_scrollable(STMT* s, int orientation, SQLLEN offset) {
    RECORDSET* rs = recordset_of(s);
    if (!rs) return fetch_type_error(s);
    const int64_t n = static_cast<int64_t>(rowset_size(s));
    const int64_t start = rs->position;  // 0: before the start, or after the end
    const bool before = start < 1 && !rs->after_end;
    switch (orientation) {
        case SQL_FETCH_NEXT:
            if (rs->after_end) return fill_rowset(rs, rs->rows_held + 1);
            return fill_rowset(rs, before ? 1 : start + std::max<int64_t>(rs->rowset_span, 1));
        case SQL_FETCH_FIRST:
            return fill_rowset(rs, 1);
        case SQL_FETCH_LAST:
            return rowset_at_end(rs, n, false);
        case SQL_FETCH_PRIOR:
            if (rs->after_end) return rowset_at_end(rs, n, true);
            if (before || start == 1) return before_start(rs);
            if (start <= n) return first_rowset_instead(rs);
            return fill_rowset(rs, start - n);
        case SQL_FETCH_ABSOLUTE:
            return fetch_absolute(rs, n, offset);
        case SQL_FETCH_RELATIVE: {
            if (rs->after_end) {
                if (offset >= 0) return fill_rowset(rs, rs->rows_held + 1);
                return fetch_absolute(rs, n, offset);
            }
            if (before) return offset > 0 ? fill_rowset(rs, offset) : before_start(rs);
            const int64_t target = saturated_sum(start, offset);
            if (target >= 1) return fill_rowset(rs, target);
            // Before the first row: the first rowset when the move is no
            // longer than a rowset and did not start there.
            if (start == 1 || 0 - static_cast<uint64_t>(offset) > static_cast<uint64_t>(n)) return before_start(rs);
            return first_rowset_instead(rs);
        }
        case SQL_FETCH_BOOKMARK: {
            int64_t bookmark = 0;
            if (!fetch_bookmark(rs, offset, &bookmark)) return fetch_type_error(s);
            if (bookmark < 1 || bookmark > rs->rows_held) {
                post_error(s->diag, "HY111", "Invalid bookmark value", "ODBC 3.0");
                return -1;
            }
            int64_t target = saturated_sum(bookmark, s->extended_fetch ? 0 : offset);
            if (target < 1) return before_start(rs);
            return fill_rowset(rs, target);
        }
        default:
            return fetch_type_error(s);
    }
}

}  // namespace

int rs_fetch_forward(STMT* s, int orientation, SQLLEN, NODE*) {
    if (orientation != SQL_FETCH_NEXT) return fetch_type_error(s);
    RECORDSET* rs = recordset_of(s);
    if (!rs) return fetch_type_error(s);
    return fill_rowset(rs, rs->rows_held + 1);
}

int rs_fetch_static(STMT* s, int orientation, SQLLEN offset, NODE*) { return fetch_scrollable(s, orientation, offset); }

int rs_fetch_keyset(STMT* s, int orientation, SQLLEN offset, NODE*) { return fetch_scrollable(s, orientation, offset); }

int RSTakeAll(RECORDSET* rs) { return take_all(rs); }

// ---- Locking -------------------------------------------------------------------------------------

namespace {

int run_detached(RECORDSET* rs, std::initializer_list<std::pair<int, int>> steps) {
    STMT* s = rs->stmt;
    SQLUSMALLINT* saved_status = s->ird->array_status_ptr;
    SQLULEN* saved_processed = s->ird->rows_processed_ptr;
    s->ird->array_status_ptr = nullptr;
    s->ird->rows_processed_ptr = nullptr;
    int rc = 0;
    for (auto [orientation, lock] : steps) {
        rs->lock_request = lock;
        rc = fetch_positioned(s, orientation, 0);
        if (rc == -1) break;
    }
    rs->lock_request = 0;
    s->ird->array_status_ptr = saved_status;
    s->ird->rows_processed_ptr = saved_processed;
    return rc;
}

}  // namespace

int RSLockAll(RECORDSET* rs) {
    if (rs->stmt->concurrency != SQL_CONCUR_LOCK) return 0;
    int rc = run_detached(rs, {{SQL_FETCH_LAST, 0}, {SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 1}});
    rs->position = 0;
    rs->rowset_rows = 0;
    rs->after_end = 0;
    rs->stmt->row_number = 0;
    rs->stmt->current_row = 0;
    return rc == -1 ? -1 : 0;
}

int RSUnlockAll(RECORDSET* rs) {
    if (!rs || rs->stmt->concurrency != SQL_CONCUR_LOCK || rs->mode == RS_FORWARD) return 0;
    int rc = run_detached(rs, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 2}});
    return rc == -1 ? -1 : 0;
}
