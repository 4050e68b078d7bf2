// The images a scrollable record set keeps: row images (static mode) with
// copies of long values, key images (keyset mode), and the re-reading of a
// keyed row through the multiplexor.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "engine/evaluator.h"
#include "engine/execution.h"
#include "engine/executor.h"
#include "sql/validated.h"
#include "stmt/descriptor.h"
#include "stmt/recordset_internal.h"
#include "support/longbuf.h"
#include "support/rowimage.h"
#include "support/tempfile.h"

// Sits in a block of the record set's pool and is built there with placement new, so its
// destructor has to be called by hand before the block is freed.
struct LONG_STORE {
    FILE* file = nullptr;
    // Where the next value is appended, not the length of the file: a reset sets it back to 0 and
    // leaves the old bytes in place.
    int64_t size = 0;
    // Indexed by the record number itself. Records count from 1, so entry 0 stays empty.
    std::vector<LONGBUF*> buffers;  // per IRD record: where a restored long value is read from
    std::string dir;                // the file's directory
    // Empty text means that memory ran out; long_store_error depends on this.
    std::string failure;            // why the latest put or get failed
};

namespace {

// The text goes in as an argument of "%s", so a percent sign in it is printed as it is. The result
// is -1 so that callers can return the call directly.
int post_general(STMT* s, const char* text) {
    SetReturnCode(s->diag, SQL_ERROR);
    PostError(s->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", text);
    return -1;
}

// A long value the store could not keep or give back: why, or no memory.
int long_store_error(STMT* s, const LONG_STORE* store) {
    if (store->failure.empty()) {
        post_error(s->diag, "HY001", "Memory allocation error");
        return -1;
    }
    return post_general(s, store->failure.c_str());
}

// The NULL that stands for a missing value.
const VALUE* null_value() {
    // Built on the first call and shared from then on, hence const.
    static const VALUE v = [] {
        VALUE x{};
        x.kind = NODE_VALUE;
        x.type = VT_NULL;
        x.indicator = -1;
        return x;
    }();
    return &v;
}

// The layout is 4 + 4 + 8 + 8 = 24 bytes, exactly kLongSlot. It is copied in and out with memcpy,
// so a slot may lie at an unaligned address in the row image.
struct LongSlot {
    int32_t type;
    int32_t unused;
    int64_t offset;
    int64_t length;  // -1: NULL
};
// A larger struct would make the memcpy in keep_row_image run into the next column's slot.
static_assert(sizeof(LongSlot) <= kLongSlot, "long slot");

// Notes why the store's file failed (errno says why): false.
bool store_failed(LONG_STORE* store, WORK_FILE_STEP step) {
    // Reads errno, so nothing that could change it may come between the failed call and this one.
    store->failure = work_file_failure(store->dir, errno, step);
    return false;
}

// Notes why a long value's own buffer failed: false.
bool buffer_failed(LONG_STORE* store, const LONGBUF* buffer) {
    const char* why = long_buffer_failure(buffer);
    // The fallback text keeps failure from being empty, which would be reported as lack of memory.
    store->failure = why ? why : "cannot keep a long value";
    return false;
}

// Appends a long (or any character or binary) value to the store.
bool put_long(LONG_STORE* store, const VALUE* v, LongSlot* slot) {
    // Two values of 10 and 5 bytes get the offsets 0 and 10 and leave size at 15.
    slot->offset = store->size;
    slot->type = v ? v->type : VT_NULL;
    // NULL comes in three forms: no value at all, a value marked NULL, and a long value whose
    // buffer is marked NULL. None of them writes to the file or moves size.
    if (!v || value_is_null(v) || ((v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) && v->longbuf &&
                                   v->longbuf->is_null)) {
        slot->length = -1;
        return true;
    }
    // After a reset, or after a put that failed halfway, the stream stands somewhere other than
    // the append position.
    if (fseeko(store->file, static_cast<off_t>(store->size), SEEK_SET) != 0)
        return store_failed(store, WORK_FILE_WRITE);
    int64_t written = 0;
    if (v->type == VT_LONG_CHAR || v->type == VT_LONG_BINARY) {
        // Copying in pieces limits the memory used: 150000 bytes go in at most 65536 at a time,
        // for instance 65536, 65536 and 18928.
        std::vector<char> chunk(65536);
        int64_t total = v->longbuf ? v->longbuf->total_length : 0;
        while (written < total) {
            int64_t got = read_long_buffer_at(v->longbuf, written, chunk.data(),
                                              std::min<int64_t>(total - written, static_cast<int64_t>(chunk.size())));
            // Getting nothing before the total is reached has to end the loop, which would
            // otherwise never finish.
            if (got <= 0) return buffer_failed(store, v->longbuf);
            if (file_write(store->file, chunk.data(), got) != got) return store_failed(store, WORK_FILE_WRITE);
            written += got;
        }
    } else {
        const char* bytes = v->type == VT_CHAR ? v->data.s : reinterpret_cast<const char*>(v->data.b);
        int64_t n = v->type == VT_CHAR ? value_text_length(v) : v->length;
        if (n > 0 && bytes && file_write(store->file, bytes, n) != n) return store_failed(store, WORK_FILE_WRITE);
        written = std::max<int64_t>(n, 0);
    }
    slot->length = written;
    // Moves only once the value is written whole, so the next put overwrites what a failed one
    // left behind.
    store->size += written;
    return true;
}

// Refills the record's long-value buffer from the store.
bool get_long(RECORDSET* rs, int column, const LongSlot& slot, VALUE* v) {
    LONG_STORE* store = rs->longs;
    // Column 3 needs four entries, because entry 0 is counted too.
    if (store->buffers.size() <= static_cast<size_t>(column)) store->buffers.resize(column + 1, nullptr);
    // Each type other than the two binary ones comes back as long character data. A value kept as
    // VT_CHAR therefore returns as VT_LONG_CHAR.
    const bool binary = slot.type == VT_LONG_BINARY || slot.type == VT_BINARY;
    // A reference, so that the buffer allocated below lands in the store and later rows reuse it
    // for this column.
    LONGBUF*& lb = store->buffers[column];
    if (!lb) lb = allocate_long_buffer(rs->pool, 0, column, nullptr, binary ? -4 : -1, store->dir.c_str());
    if (!lb) {
        store->failure.clear();  // no memory
        return false;
    }
    // A reused buffer still holds the previous row's value. For a NULL slot this is all that has
    // to happen to it.
    set_long_buffer_null(lb);
    v->type = binary ? VT_LONG_BINARY : VT_LONG_CHAR;
    // The value only borrows the buffer. The store frees it in long_store_close, and the next row
    // restored for this column overwrites it.
    v->longbuf = lb;
    if (slot.length < 0) {
        v->indicator = -1;
        return true;
    }
    v->indicator = 0;
    // What the stream still holds reaches the file: a failure is a write's.
    if (std::fflush(store->file) != 0) return store_failed(store, WORK_FILE_WRITE);
    std::vector<char> chunk(65536);
    int64_t done = 0;
    if (append_to_long_buffer(lb, nullptr, 0) != 0) return buffer_failed(store, lb);  // not NULL, even when empty
    while (done < slot.length) {
        int64_t want = std::min<int64_t>(slot.length - done, static_cast<int64_t>(chunk.size()));
        // At the end of the file pread returns 0 and leaves errno alone. Without this line
        // store_failed would report the reason of some earlier error.
        errno = 0;
        // Reads at a given offset without moving the stream's position, and may return fewer bytes
        // than wanted; done then carries the loop on from there.
        ssize_t got = ::pread(fileno(store->file), chunk.data(), static_cast<size_t>(want),
                              static_cast<off_t>(slot.offset + done));
        if (got <= 0) return store_failed(store, WORK_FILE_READ);
        if (append_to_long_buffer(lb, chunk.data(), got) != 0) return buffer_failed(store, lb);
        done += got;
    }
    rewind_long_buffer(lb);
    return true;
}

// Null when the current node is not a query. keep_key_image then has nothing to do, while
// restore_key_values treats it as an error.
QUERY_SPEC* query_of(STMT* s) {
    return node_kind(current_exec_of(s)) == VK_QUERY_SPEC ? reinterpret_cast<QUERY_SPEC*>(current_exec_of(s)) : nullptr;
}

// A position of 0 or more is an index into the table's column values; a negative one selects the
// table's row id. Null means the query holds no value for this key.
VALUE* key_value(QUERY_SPEC* q, const RS_KEY& key) {
    if (key.position >= 0) {
        if (!q->column_values || !q->column_values[key.table]) return nullptr;
        return q->column_values[key.table][key.position];
    }
    return q->row_ids ? q->row_ids[key.table] : nullptr;
}

// A row that is gone reads as NULL in every bound column that has an
// indicator (its data buffer keeps what it held).
void deliver_deleted_row(STMT* s) {
    DESC* ard = s->ard;
    if (!ard || !ard->records) return;
    // Starts at record 1, so record 0 is left alone.
    for (int i = 1; i <= ard->count; ++i) {
        const DESCREC& a = ard->records[i];
        if (SQLLEN* indicator = bound_element(a.indicator_ptr, s->current_row, sizeof(SQLLEN), ard))
            *indicator = SQL_NULL_DATA;
        // Both pointers often name the same variable; the second write is needed only when they
        // differ.
        if (a.octet_length_ptr != a.indicator_ptr)
            if (SQLLEN* octet = bound_element(a.octet_length_ptr, s->current_row, sizeof(SQLLEN), ard))
                *octet = SQL_NULL_DATA;
    }
}

}  // namespace

// On failure returns null with the reason in errno. The caller has to put the result into
// rs->longs itself, since the other store functions look for it there.
LONG_STORE* long_store_open(RECORDSET* rs) {
    void* block = tv_mem_alloc(rs->pool, sizeof(LONG_STORE));
    if (!block) {
        errno = ENOMEM;
        return nullptr;
    }
    LONG_STORE* store = new (block) LONG_STORE();
    // Copying the directory name may throw; the half-built store is then taken down here and the
    // exception goes no further.
    try {
        store->dir = rs->row_store ? rs->row_store->work_dir : "";
    } catch (const std::bad_alloc&) {
        store->~LONG_STORE();
        tv_mem_free(rs->pool, block);
        errno = ENOMEM;
        return nullptr;
    }
    store->file = open_private_temp(store->dir, "rs", ".lng");
    if (!store->file) {
        // Saved because the clean-up below may change errno before the caller reads it.
        const int e = errno;
        store->~LONG_STORE();
        tv_mem_free(rs->pool, block);
        errno = e;
        return nullptr;
    }
    return store;
}

// Frees the buffers while the vector that lists them still exists, then the store, then its block.
// Clearing rs->longs turns a second call into a no-op.
void long_store_close(RECORDSET* rs) {
    LONG_STORE* store = rs->longs;
    if (!store) return;
    if (store->file) std::fclose(store->file);
    for (LONGBUF* lb : store->buffers)
        if (lb) free_long_buffer(lb);
    store->~LONG_STORE();
    tv_mem_free(rs->pool, store);
    rs->longs = nullptr;
}

// Later puts overwrite the file from the start, so a row image kept before the reset must not be
// restored after it.
void long_store_reset(RECORDSET* rs) {
    if (rs->longs) rs->longs->size = 0;
}

int keep_row_image(RECORDSET* rs) {
    STMT* s = rs->stmt;
    DESC* ird = rs->ird;
    int result = 0;
    // The room a field's value leaves unused is zero: the store packs it.
    const int32_t row_part = rs->key_image_offset >= 0 ? rs->key_image_offset : rs->image_length;
    // Stops where the key image begins. With key_image_offset 120 and image_length 150, only bytes
    // 0 to 119 are cleared and the keys survive.
    if (row_part > 0) std::memset(rs->record_buffer, 0, static_cast<size_t>(row_part));
    for (int i = 1; i <= ird->count && i <= rs->column_count; ++i) {
        // A negative offset marks a column that has no place in the image; restore_row_image skips
        // the same ones.
        if (rs->column_offsets[i] < 0) continue;
        DESCREC* r = &ird->records[i];
        const bool deferred = r->deferred != 0;
        // A deferred value is evaluated now, while its row is still current. Null is a failure
        // only here; for other columns it is stored as NULL.
        VALUE* v = deferred ? extract_deferred(r) : r->value;
        if (deferred && !v) return -1;  // the evaluation posted its diagnostic
        unsigned char* slot = rs->record_buffer + rs->column_offsets[i];
        // The width alone does not make a column long: the store must be open as well. Both
        // directions have to use the same test, or a slot would be read in the wrong format.
        if (rs->column_lengths[i] == kLongSlot && rs->longs) {
            LongSlot ls{};
            if (!put_long(rs->longs, v, &ls)) return long_store_error(s, rs->longs);
            std::memcpy(slot, &ls, sizeof ls);
            continue;
        }
        int rc = value_to_dm(slot, v ? v : null_value(), rs->column_lengths[i]);
        if (rc == -1) return post_general(s, "a value does not fit its row image");
        // A cut value only warns, and the remaining columns are still kept. The row being kept is
        // not yet counted in rows_held, so with 4 rows held the warning names row 5.
        if (rc == 1) {
            SetReturnCode(s->diag, SQL_SUCCESS_WITH_INFO);
            PostError(s->diag, 2, static_cast<int>(rs->rows_held + 1), i, 0, 0, "ISO 9075", "01004", "%s",
                      "String data, right truncated");
            result = 1;
        }
    }
    return result;
}

int restore_row_image(RECORDSET* rs) {
    STMT* s = rs->stmt;
    DESC* ird = rs->ird;
    for (int i = 1; i <= ird->count && i <= rs->column_count; ++i) {
        if (rs->column_offsets[i] < 0) continue;
        DESCREC* r = &ird->records[i];
        if (r->value) release_value(ird->record_pool, r->value);
        r->value = nullptr;
        // The value comes from the image, so no evaluation or outer-join step may remain pending
        // for this record.
        r->deferred = 0;
        r->outer_join_pending = 0;
        VALUE* v = NewValue(ird->record_pool, 0);
        if (!v) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
        // Attached before it is filled: if a later step fails, the record already owns the value
        // and the next restore releases it.
        r->value = v;
        const unsigned char* slot = rs->record_buffer + rs->column_offsets[i];
        if (rs->column_lengths[i] == kLongSlot && rs->longs) {
            LongSlot ls;
            std::memcpy(&ls, slot, sizeof ls);
            if (!get_long(rs, i, ls, v)) return long_store_error(s, rs->longs);
            continue;
        }
        if (dm_to_value(slot, v, ird->record_pool) == -1) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
    }
    return copy_ird_to_ard(s);
}

int keep_key_image(RECORDSET* rs) {
    QUERY_SPEC* q = query_of(rs->stmt);
    if (!q) return 0;
    for (int k = 0; k < rs->key_count; ++k) {
        VALUE* v = key_value(q, rs->key_columns[k]);
        // A deferred key must be read before the cursor leaves the row, as the image needs the
        // actual value.
        if (v && v->deferred && deferred_read(v) == -1) return -1;
        if (value_to_dm(rs->record_buffer + rs->key_offsets[k], v ? v : null_value(), rs->key_lengths[k]) == -1)
            return post_general(rs->stmt, "a key does not fit its key image");
    }
    return 0;
}

int restore_key_values(RECORDSET* rs) {
    STMT* s = rs->stmt;
    QUERY_SPEC* q = query_of(s);
    if (!q) return post_general(s, "keyset without a query");
    for (int k = 0; k < rs->key_count; ++k) {
        VALUE* v = key_value(q, rs->key_columns[k]);
        if (!v) continue;
        if (dm_to_value(rs->record_buffer + rs->key_offsets[k], v) == -1) {
            post_error(s->diag, "HY001", "Memory allocation error");
            return -1;
        }
        v->deferred = 0;  // the image holds the key: nothing is left to read
    }
    return 0;
}

// For each table, finds the row again by equality on its saved keys and refills the query's
// values. The IRD is then rebuilt from those values and delivered. q needs no check of its own,
// because restore_key_values fails without a query.
int reread_keyed_row(RECORDSET* rs, SQLUSMALLINT* status) {
    STMT* s = rs->stmt;
    QUERY_SPEC* q = query_of(s);
    // The keys back into the query's values.
    if (restore_key_values(rs) == -1) return -1;
    int result = 0;
    bool deleted = false;
    std::vector<RESTRICTION> keys;
    for (int t = 0; t < rs->table_count; ++t) {
        TABLE_SLOT* slot = q->tables[t];
        keys.clear();
        for (int k = 0; k < rs->key_count; ++k) {
            const RS_KEY& key = rs->key_columns[k];
            if (key.table != t) continue;
            RESTRICTION r{};
            r.column = key.position >= 0 && slot->columns ? &slot->columns[key.position] : nullptr;
            // Positions count from 0 and column numbers from 1, so position 2 becomes column 3. A
            // negative position passes through unchanged.
            r.column_number = key.position >= 0 ? key.position + 1 : key.position;
            r.op = DAL_OP_EQ;
            // Points at the query's own value rather than a copy, which is why the keys had to be
            // restored first.
            r.value = key_value(q, key);
            // The value stands as its own (literal) expression: a restriction
            // with a value, not one column against another.
            r.expression = reinterpret_cast<NODE*>(r.value);
            keys.push_back(r);
        }
        // A table without keys is not read again; its values stay as they are.
        if (keys.empty()) continue;
        DAL_ITERATOR* it = rs->table_iterators[t];
        DALResetIterator(it);
        DAL_RESULT rc = DALFetchRow(it, &slot->info, slot->columns, static_cast<int32_t>(keys.size()), keys.data(),
                                    rs->lock_request, nullptr);
        // Only DAL_NO_DATA means that the row is gone; these results end the whole re-read.
        if (rc == DAL_ERROR || rc == DAL_NOT_FOUND) return -1;
        VALUE** values = q->column_values ? q->column_values[t] : nullptr;
        if (rc == DAL_NO_DATA) {
            // The row is gone at the server: its columns read as NULL.
            for (int c = 0; values && c < slot->info.column_count; ++c)
                if (values[c] && slot->columns && slot->columns[c].used) values[c]->indicator = -1;
            // One missing table row makes the whole joined row count as deleted, but the remaining
            // tables are still read.
            deleted = true;
            continue;
        }
        if (rc == DAL_INFO) result = 1;
        for (int c = 0; values && c < slot->info.column_count; ++c) {
            VALUE* v = values[c];
            if (!v || !slot->columns || !slot->columns[c].used) continue;
            // Only notes where the value comes from: its source in owner and the column number,
            // counted from 1, in flags. The read itself is left for later.
            if (rs->table_deferred[t]) {
                v->deferred = 1;
                v->owner = &rs->sources[t];
                v->flags = c + 1;
                continue;
            }
            DAL_RESULT read = read_column_value(it, c + 1, v, slot);
            if (read == DAL_ERROR) return -1;
            if (read == DAL_INFO) result = 1;
        }
    }
    // Runs for a deleted row too, so that the IRD reflects the NULLs set above.
    if (populate_ird_from_row(s, q) == -1) return -1;
    if (deleted) {
        *status = SQL_ROW_DELETED;
        deliver_deleted_row(s);
        return 0;
    }
    int rc = copy_ird_to_ard(s);
    // A warning from the reads survives only if the copy returns 0; otherwise the copy's own code
    // wins, so 1 followed by -1 gives -1.
    return rc == 0 ? result : rc;
}
