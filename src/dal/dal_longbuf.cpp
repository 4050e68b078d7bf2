// Long values read again through the multiplexor: a long column of the
// iterator's current row is copied into the buffer piece by piece (held in
// memory while it is small, else spooled to the buffer's file).
#include <algorithm>
#include <cstdio>

#include "dal/dal.h"
#include "frame/handles.h"
#include "support/longbuf.h"

namespace {

bool spool(LONGBUF* b, const void* data, int64_t n) { return put_to_long_buffer(b, data, n) == 0; }

// A value that cannot be spooled is an error of the statement reading it,
// never a value cut short.
int32_t spool_error(LONGBUF* b, DAL_ITERATOR* it) {
    b->complete = 0;
    b->filled = 0;
    if (it && it->stmt && it->stmt->diag) {
        const char* why = long_buffer_failure(b);
        SetReturnCode(it->stmt->diag, SQL_ERROR);
        PostError(it->stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s",
                  why ? why : "cannot keep a long value");
    }
    return -1;
}

}  // namespace

extern "C" {

int32_t restart_long_buffer(LONGBUF* b, DAL_ITERATOR* it) {
    if (!b) return -1;
    b->iterator = it;
    b->complete = 0;
    b->is_null = 0;
    empty_long_buffer(b);
    bool character = b->sql_type == -1;
    const int64_t piece = character ? LONGBUF_CHUNK - 1 : LONGBUF_CHUNK;
    for (;;) {
        SQLLEN length = 0;
        DAL_RESULT r = DALGetData(it, b->column + 1, character ? SQL_C_CHAR : SQL_C_BINARY, b->chunk, LONGBUF_CHUNK,
                                  &length);
        if (r == DAL_ERROR) return -1;
        if (r == DAL_INFO) {
            if (!spool(b, b->chunk, piece)) return spool_error(b, it);
            continue;
        }
        if (r != DAL_OK) break;
        b->complete = 1;
        if (length == SQL_NULL_DATA) {
            b->is_null = 1;
            break;
        }
        // The last piece never extends past the transfer buffer.
        int64_t n = std::clamp<int64_t>(length, 0, piece);
        if (n > 0 && !spool(b, b->chunk, n)) return spool_error(b, it);
        break;
    }
    b->filled = b->complete;
    rewind_long_buffer(b);
    return 0;
}

int32_t restart_long_buffer_null(LONGBUF* b, DAL_ITERATOR* it) {
    if (!b) return 0;
    b->iterator = it;
    b->complete = 1;
    b->is_null = 1;
    empty_long_buffer(b);
    b->filled = 1;
    rewind_long_buffer(b);
    return 0;
}

int64_t long_buffer_length(LONGBUF* b) { return b ? b->total_length : 0; }

}  // extern "C"
