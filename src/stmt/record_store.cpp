/*
 * Keeps fixed-length records in a memory cache that spills to a temporary file. A record has one
 * possible slot, its number modulo the slot count, and is written out only when another record
 * needs that slot, so the file is not created before the first such clash. Callers open a store,
 * seek to a record, then read or write at an offset inside it. A slot holds record -1 while empty
 * and is marked clean while it matches the file. The slot count setting is shared by the process
 * through an atomic; a store's own state has no locking, so calls on one store must not overlap.
 */
#include "stmt/record_store.h"

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame/handles.h"
#include "support/connattr.h"
#include "support/strcopy.h"
#include "support/tempfile.h"

namespace {

// The first valid work_dir_size of the process is kept for every later store.
std::atomic<int32_t> g_slot_count{0};
constexpr int32_t kDefaultSlots = 30;
// A store's cache is at most this large whatever work_dir_size says.
constexpr uint64_t kMaxCacheBytes = 1ull << 30;

// Returns 0 for text that is not wholly a number from 1 to RS_MAX_SLOTS, so "30x" is refused
// rather than read as 30.
int32_t parse_slot_count(const char* text) {
    if (!text || !*text) return 0;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(text, &end, 10);
    if (errno || end == text || *end || v <= 0 || v > RS_MAX_SLOTS) return 0;
    return static_cast<int32_t>(v);
}

// The file offset of a record; false (errno set) when it would not fit the
// file offset type.
bool record_offset(const RS_FILE* rs, int64_t record, off_t* offset) {
    // Dividing the limit keeps the multiplication below from overflowing; record_length is above 0
    // because rs_open_file refuses anything else.
    if (record < 0 || record > std::numeric_limits<off_t>::max() / rs->record_length) {
        errno = EFBIG;
        return false;
    }
    *offset = static_cast<off_t>(record) * rs->record_length;
    return true;
}

// Records written out one after another (the usual case: the cache is
// filled in record order) stay in the stream's buffer and go to the file
// together; the stream is positioned only when a record goes elsewhere.
bool write_slot(RS_FILE* rs, int32_t s) {
    if (!rs->file) {
        rs->file = open_private_temp(rs->work_dir, "rs", ".tmp");
        if (!rs->file) return false;
        rs->file_position = 0;
    }
    off_t offset = 0;
    if (!record_offset(rs, rs->slot_record[s], &offset)) return false;
    if (offset != rs->file_position && fseeko(rs->file, offset, SEEK_SET) != 0) return false;
    size_t len = static_cast<size_t>(rs->record_length);
    // The position counts as unknown until the write succeeds. After a failed one, no offset
    // equals -1, so the next write has to seek.
    rs->file_position = -1;
    if (std::fwrite(rs->slot_data + static_cast<size_t>(s) * len, 1, len, rs->file) != len) return false;
    rs->file_position = offset + static_cast<off_t>(len);
    rs->unflushed = 1;
    return true;
}

// Reads a record straight from the file (one call, the stream's position
// left as it is): false with errno set.
bool read_record(RS_FILE* rs, int64_t record, unsigned char* into) {
    off_t offset = 0;
    if (!record_offset(rs, record, &offset)) return false;
    // pread bypasses the stream's buffer, so records still waiting there must reach the file
    // first.
    if (rs->unflushed) {
        if (std::fflush(rs->file) != 0) return false;
        rs->unflushed = 0;
    }
    size_t len = static_cast<size_t>(rs->record_length);
    // A read past the end of the file is short without setting errno; clearing it here lets that
    // case be reported as EIO.
    errno = 0;
    ssize_t n = pread(fileno(rs->file), into, len, offset);
    if (n != static_cast<ssize_t>(len)) {
        if (!errno) errno = EIO;
        return false;
    }
    return true;
}

// With 30 slots, records 5 and 35 both map to slot 5 and displace each other.
int32_t slot_of(const RS_FILE* rs, int64_t record) {
    return static_cast<int32_t>(record % rs->slot_count);
}

}  // namespace

void rs_file_forget_slot_count() { g_slot_count.store(0); }

RS_FILE* rs_open_file(int32_t record_length, const CONN_ATTR_LIST* attrs) {
    if (record_length <= 0) return nullptr;
    int32_t slots = g_slot_count.load();
    if (slots <= 0) {
        slots = parse_slot_count(attrs ? get_attribute_value(attrs, "work_dir_size") : nullptr);
        if (slots > 0) {
            int32_t expected = 0;
            // If another thread stored a count first, the exchange fails and puts that count in
            // expected, so both use the same one. The default is never stored, which leaves a
            // later valid setting free to take effect.
            if (!g_slot_count.compare_exchange_strong(expected, slots)) slots = expected;
        } else {
            slots = kDefaultSlots;
        }
    }
    // Keep the cache within bounds for long records.
    uint64_t bytes = static_cast<uint64_t>(slots) * static_cast<uint64_t>(record_length);
    // For example, 30 slots of 100,000,000 bytes exceed the limit and become 10. A record longer
    // than the limit still gets one slot, as slot_of divides by the count.
    if (bytes > kMaxCacheBytes) {
        slots = static_cast<int32_t>(kMaxCacheBytes / static_cast<uint64_t>(record_length));
        if (slots < 1) slots = 1;
        bytes = static_cast<uint64_t>(slots) * static_cast<uint64_t>(record_length);
    }
    auto* rs = static_cast<RS_FILE*>(std::calloc(1, sizeof(RS_FILE)));
    if (!rs) return nullptr;
    rs->record_length = record_length;
    rs->slot_count = slots;
    rs->attrs = attrs;
    const char* dir = attrs ? get_attribute_value(attrs, "work_dir_path") : nullptr;
    copy_fixed(rs->work_dir, sizeof rs->work_dir, dir && *dir ? dir : ".");
    rs->slot_data = static_cast<unsigned char*>(std::malloc(bytes));
    rs->slot_record = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * static_cast<size_t>(slots)));
    rs->slot_clean = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(slots), 1));
    // The zeroed structure lets rs_file_close free whichever of the three buffers were allocated.
    if (!rs->slot_data || !rs->slot_record || !rs->slot_clean) {
        rs_file_close(rs);
        return nullptr;
    }
    for (int32_t s = 0; s < slots; ++s) rs->slot_record[s] = -1;
    return rs;
}

int rs_file_seek(RS_FILE* rs, int64_t record) {
    rs->current = record;
    rs->offset = 0;
    return 0;
}

int64_t rs_file_tell(RS_FILE* rs) { return rs->current; }

int64_t rs_file_write(const void* data, int64_t length, RS_FILE* rs) {
    // The range must stay inside one record: at offset 60 of a 100-byte record, a length of 50 is
    // refused.
    if (length < 0 || rs->current < 0 || rs->offset > rs->record_length - length) {
        errno = EINVAL;
        return -1;
    }
    int32_t s = slot_of(rs, rs->current);
    if (rs->slot_record[s] != rs->current) {
        if (rs->slot_record[s] != -1 && !rs->slot_clean[s] && !write_slot(rs, s)) return -1;
        // A clean slot is already on file as it is.
        rs->slot_record[s] = rs->current;
    }
    rs->slot_clean[s] = 0;
    std::memcpy(rs->slot_data + static_cast<size_t>(s) * static_cast<size_t>(rs->record_length) +
                    static_cast<size_t>(rs->offset),
                data, static_cast<size_t>(length));
    rs->offset += length;
    rs->current += 1;
    return length;
}

int64_t rs_file_read(void* buffer, int64_t length, RS_FILE* rs) {
    if (length < 0 || rs->current < 0 || rs->offset > rs->record_length - length) {
        errno = EINVAL;
        return -1;
    }
    int32_t s = slot_of(rs, rs->current);
    size_t len = static_cast<size_t>(rs->record_length);
    unsigned char* slot = rs->slot_data + static_cast<size_t>(s) * len;
    if (rs->slot_record[s] != rs->current) {
        if (rs->slot_record[s] != -1 && !rs->slot_clean[s] && !write_slot(rs, s)) return -1;
        if (!rs->file) {
            errno = ENOENT;  // the record was never written
            return -1;
        }
        if (!read_record(rs, rs->current, slot)) {
            // The failed read may have overwritten part of the slot, so it no longer stands for
            // any record.
            rs->slot_record[s] = -1;
            return -1;
        }
        rs->slot_record[s] = rs->current;
        rs->slot_clean[s] = 1;
    }
    std::memcpy(buffer, slot + rs->offset, static_cast<size_t>(length));
    // Only the offset moves, so a record can be read in consecutive parts.
    rs->offset += length;
    return length;
}

void rs_file_reset(RS_FILE* rs) {
    rs->offset = 0;
    rs->current = 0;
    rs->slot_record[0] = -1;
    rs->slot_clean[0] = 0;
}

// Slots not yet written out are dropped, not saved; the result is that of fclose, or 0 without a
// file.
int rs_file_close(RS_FILE* rs) {
    if (!rs) return 0;
    int r = rs->file ? std::fclose(rs->file) : 0;
    std::free(rs->slot_data);
    std::free(rs->slot_record);
    std::free(rs->slot_clean);
    std::free(rs);
    return r;
}

const char* rs_file_error(RS_FILE*, int* error_number, const char** text) {
    // Taken before any other call can change errno, so callers must ask right after the failure.
    int e = errno;
    const char* t = std::strerror(e);
    if (error_number) *error_number = e;
    if (text) *text = t;
    return t;
}

RS_FILE* rs_open_file_dbc(int32_t record_length, DBC* dbc) {
    return rs_open_file(record_length, dbc ? dbc->attributes : nullptr);
}
