#include "engine/record_store.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "frame/handles.h"
#include "support/connattr.h"
#include "support/tempfile.h"

namespace {

// The first valid work_dir_size of the process is kept for every later store.
std::atomic<int32_t> g_slot_count{0};
constexpr int32_t kDefaultSlots = 30;
// A store's cache is at most this large whatever work_dir_size says.
constexpr uint64_t kMaxCacheBytes = 1ull << 30;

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
    if (record < 0 || record > std::numeric_limits<off_t>::max() / rs->record_length) {
        errno = EFBIG;
        return false;
    }
    *offset = static_cast<off_t>(record) * rs->record_length;
    return true;
}

// Notes a failed file step of the current call (errno says why): false.
bool file_failed(RS_FILE* rs, WORK_FILE_STEP step) {
    rs->file_errno = errno ? errno : EIO;
    rs->file_step = static_cast<int32_t>(step) + 1;
    return false;
}

// Records at least this long are packed when they go to the file.
constexpr int32_t kPackedFrom = 256;

bool packed(const RS_FILE* rs) { return rs->record_length >= kPackedFrom; }

size_t packed_room(int32_t record_length) {
    // Worst case: all literal, a 4-byte head per 65,535 bytes.
    return static_cast<size_t>(record_length) + (static_cast<size_t>(record_length) / 65535 + 1) * 4;
}

// Packs a record: pieces of [literal count][literal bytes][zero count],
// counts as 2-byte numbers; zero runs are found a word at a time (a run
// that covers no whole 8-byte word of the record stays in the literal).
// The length packed.
size_t pack(const unsigned char* in, int32_t length, unsigned char* out) {
    auto word = [&](int32_t at) {
        uint64_t w;
        std::memcpy(&w, in + at, sizeof w);
        return w;
    };
    size_t at = 0;
    auto put16 = [&](int32_t v) {
        out[at++] = static_cast<unsigned char>(v & 0xff);
        out[at++] = static_cast<unsigned char>((v >> 8) & 0xff);
    };
    int32_t i = 0;
    while (i < length) {
        // The literal runs to the next zero word.
        int32_t j = i;
        while (j < length && (j & 7)) ++j;
        while (j + 8 <= length && word(j) != 0) j += 8;
        int32_t end = j + 8 <= length ? j : length;
        while (end > i && in[end - 1] == 0) --end;
        if (end - i > 65535) end = i + 65535;
        put16(end - i);
        std::memcpy(out + at, in + i, static_cast<size_t>(end - i));
        at += static_cast<size_t>(end - i);
        // The zero run from there.
        int32_t k = end;
        while (k < length && (k & 7) && in[k] == 0 && k - end < 65535) ++k;
        if (!(k & 7))
            while (k + 8 <= length && word(k) == 0 && k + 8 - end <= 65535) k += 8;
        while (k < length && in[k] == 0 && k - end < 65535) ++k;
        put16(k - end);
        i = k;
    }
    return at;
}

// Unpacks into length bytes: false when the packed text does not make them.
bool unpack(const unsigned char* in, size_t size, unsigned char* out, int32_t length) {
    size_t at = 0;
    int32_t filled = 0;
    auto get16 = [&](uint32_t* v) {
        if (at + 2 > size) return false;
        *v = static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8);
        at += 2;
        return true;
    };
    while (filled < length) {
        uint32_t literal = 0, zeros = 0;
        if (!get16(&literal) || at + literal > size || filled + static_cast<int64_t>(literal) > length) return false;
        std::memcpy(out + filled, in + at, literal);
        at += literal;
        filled += static_cast<int32_t>(literal);
        if (!get16(&zeros) || filled + static_cast<int64_t>(zeros) > length) return false;
        std::memset(out + filled, 0, zeros);
        filled += static_cast<int32_t>(zeros);
        if (literal == 0 && zeros == 0) return false;
    }
    return at == size;
}

// Entries of a per-record table that reach record m, doubled from count
// (64 to start); -1 past what a table can hold.
int64_t table_entries(int64_t count, int64_t m) {
    int64_t n = count > 0 ? count : 64;
    while (n <= m) {
        if (n > (INT64_MAX / 2) / static_cast<int64_t>(sizeof(int64_t))) return -1;
        n *= 2;
    }
    return n;
}

// Bytes of one entry of a pair of per-record tables: an offset and a length.
constexpr int64_t kEntryBytes = sizeof(int64_t) + sizeof(uint32_t);

// Grows a pair of per-record tables (offsets, -1 for a record not there, and
// lengths) of count entries so that they reach record m.
bool grow_tables(int64_t** offsets, uint32_t** lengths, int64_t* count, int64_t m) {
    if (m < *count) return true;
    const int64_t n = table_entries(*count, m);
    if (n < 0) {
        errno = EFBIG;
        return false;
    }
    auto* at = static_cast<int64_t*>(std::realloc(*offsets, sizeof(int64_t) * static_cast<size_t>(n)));
    if (!at) return false;
    *offsets = at;
    auto* grown = static_cast<uint32_t*>(std::realloc(*lengths, sizeof(uint32_t) * static_cast<size_t>(n)));
    if (!grown) return false;
    *lengths = grown;
    for (int64_t k = *count; k < n; ++k) at[k] = -1;
    *count = n;
    return true;
}

// Appends a packed record where the file ends.
bool write_packed(RS_FILE* rs, int32_t s) {
    const int64_t m = rs->slot_record[s];
    if (m < 0 || !grow_tables(&rs->packed_at, &rs->packed_length, &rs->packed_count, m)) {
        if (m < 0) errno = EINVAL;
        return false;
    }
    const size_t len = static_cast<size_t>(rs->record_length);
    const size_t n = pack(rs->slot_data + static_cast<size_t>(s) * len, rs->record_length, rs->packed_buffer);
    if (rs->file_end != rs->file_position && fseeko(rs->file, static_cast<off_t>(rs->file_end), SEEK_SET) != 0)
        return file_failed(rs, WORK_FILE_WRITE);
    rs->file_position = -1;
    if (std::fwrite(rs->packed_buffer, 1, n, rs->file) != n) return file_failed(rs, WORK_FILE_WRITE);
    rs->packed_at[m] = rs->file_end;
    rs->packed_length[m] = static_cast<uint32_t>(n);
    rs->file_end += static_cast<int64_t>(n);
    rs->file_position = rs->file_end;
    rs->unflushed = 1;
    return true;
}

bool in_memory(const RS_FILE* rs, int64_t record) {
    return record >= 0 && record < rs->memory_count && rs->memory_at[record] >= 0;
}

// Keeps the record of slot s in memory: 1 kept, 0 no room within the
// budget (the record goes to the file), -1 error.
int write_to_memory(RS_FILE* rs, int32_t s) {
    const int64_t m = rs->slot_record[s];
    if (m < 0) {
        errno = EINVAL;
        return -1;
    }
    const int64_t at = m < rs->memory_count ? rs->memory_at[m] : -1;
    // The budget holds the records and their tables.
    const int64_t entries = table_entries(rs->memory_count, m);
    if (entries < 0 || entries > rs->memory_budget / kEntryBytes) return 0;
    const int64_t limit = rs->memory_budget - entries * kEntryBytes;
    if (at < 0 && rs->memory_used + 4 > limit) return 0;  // full: not even packed to find out
    const size_t len = static_cast<size_t>(rs->record_length);
    const unsigned char* bytes = rs->slot_data + static_cast<size_t>(s) * len;
    size_t n = len;
    if (packed(rs)) {
        n = pack(bytes, rs->record_length, rs->packed_buffer);
        bytes = rs->packed_buffer;
    }
    if (at >= 0 && rs->memory_length[m] >= n) {  // rewritten in its own place
        std::memcpy(rs->memory + at, bytes, n);
        rs->memory_length[m] = static_cast<uint32_t>(n);
        return 1;
    }
    if (at >= 0) rs->memory_at[m] = -1;
    const int64_t need = rs->memory_used + static_cast<int64_t>(n);
    if (need > limit) return 0;
    if (!grow_tables(&rs->memory_at, &rs->memory_length, &rs->memory_count, m)) return -1;
    if (need > rs->memory_room) {
        int64_t room = rs->memory_room > 0 ? rs->memory_room : 65536;
        while (room < need) room *= 2;
        room = std::min(room, limit);
        auto* grown = static_cast<unsigned char*>(std::realloc(rs->memory, static_cast<size_t>(room)));
        if (!grown) return 0;  // the file takes it
        rs->memory = grown;
        rs->memory_room = room;
    }
    std::memcpy(rs->memory + rs->memory_used, bytes, n);
    rs->memory_at[m] = rs->memory_used;
    rs->memory_length[m] = static_cast<uint32_t>(n);
    rs->memory_used = need;
    return 1;
}

// Records written out one after another (the usual case: the cache is
// filled in record order) stay in the stream's buffer and go to the file
// together; the stream is positioned only when a record goes elsewhere.
bool write_slot(RS_FILE* rs, int32_t s) {
    if (rs->memory_budget > 0) {
        const int kept = write_to_memory(rs, s);
        if (kept != 0) return kept == 1;
    }
    if (!rs->file) {
        rs->file = open_private_temp(rs->work_dir, "rs", ".tmp");
        if (!rs->file) return file_failed(rs, WORK_FILE_CREATE);
        rs->file_position = 0;
    }
    if (packed(rs)) return write_packed(rs, s);
    off_t offset = 0;
    if (!record_offset(rs, rs->slot_record[s], &offset)) return false;
    if (offset != rs->file_position && fseeko(rs->file, offset, SEEK_SET) != 0)
        return file_failed(rs, WORK_FILE_WRITE);
    size_t len = static_cast<size_t>(rs->record_length);
    rs->file_position = -1;
    if (std::fwrite(rs->slot_data + static_cast<size_t>(s) * len, 1, len, rs->file) != len)
        return file_failed(rs, WORK_FILE_WRITE);
    rs->file_position = offset + static_cast<off_t>(len);
    rs->unflushed = 1;
    return true;
}

// Reads a record straight from the file (one call, the stream's position
// left as it is): false with errno set.
bool read_record(RS_FILE* rs, int64_t record, unsigned char* into) {
    if (in_memory(rs, record)) {
        const unsigned char* kept = rs->memory + rs->memory_at[record];
        const size_t n = rs->memory_length[record];
        if (packed(rs)) {
            if (unpack(kept, n, into, rs->record_length)) return true;
            errno = EIO;
            return false;
        }
        std::memcpy(into, kept, n);
        return true;
    }
    off_t offset = 0;
    if (!record_offset(rs, record, &offset)) return false;
    if (rs->unflushed) {
        // What the stream still holds reaches the file: a failure is a write's.
        if (std::fflush(rs->file) != 0) return file_failed(rs, WORK_FILE_WRITE);
        rs->unflushed = 0;
    }
    if (packed(rs)) {
        if (record >= rs->packed_count || rs->packed_at[record] < 0) {
            errno = ENOENT;  // never written out
            return false;
        }
        const size_t n = rs->packed_length[record];
        errno = 0;
        if (pread(fileno(rs->file), rs->packed_buffer, n, static_cast<off_t>(rs->packed_at[record])) !=
                static_cast<ssize_t>(n) ||
            !unpack(rs->packed_buffer, n, into, rs->record_length)) {
            if (!errno) errno = EIO;
            return file_failed(rs, WORK_FILE_READ);
        }
        return true;
    }
    size_t len = static_cast<size_t>(rs->record_length);
    errno = 0;
    ssize_t n = pread(fileno(rs->file), into, len, offset);
    if (n != static_cast<ssize_t>(len)) {
        if (!errno) errno = EIO;
        return file_failed(rs, WORK_FILE_READ);
    }
    return true;
}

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
            if (!g_slot_count.compare_exchange_strong(expected, slots)) slots = expected;
        } else {
            slots = kDefaultSlots;
        }
    }
    // Keep the cache within bounds for long records.
    uint64_t bytes = static_cast<uint64_t>(slots) * static_cast<uint64_t>(record_length);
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
    rs->work_dir = strdup(work_directory(dir).c_str());
    rs->slot_data = static_cast<unsigned char*>(std::malloc(bytes));
    rs->slot_record = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * static_cast<size_t>(slots)));
    rs->slot_clean = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(slots), 1));
    if (packed(rs)) rs->packed_buffer = static_cast<unsigned char*>(std::malloc(packed_room(record_length)));
    if (!rs->work_dir || !rs->slot_data || !rs->slot_record || !rs->slot_clean ||
        (packed(rs) && !rs->packed_buffer)) {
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
    rs->file_step = 0;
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
    rs->file_step = 0;
    if (length < 0 || rs->current < 0 || rs->offset > rs->record_length - length) {
        errno = EINVAL;
        return -1;
    }
    int32_t s = slot_of(rs, rs->current);
    size_t len = static_cast<size_t>(rs->record_length);
    unsigned char* slot = rs->slot_data + static_cast<size_t>(s) * len;
    if (rs->slot_record[s] != rs->current) {
        if (rs->slot_record[s] != -1 && !rs->slot_clean[s] && !write_slot(rs, s)) return -1;
        if (!rs->file && !in_memory(rs, rs->current)) {
            errno = ENOENT;  // the record was never written
            return -1;
        }
        if (!read_record(rs, rs->current, slot)) {
            rs->slot_record[s] = -1;
            return -1;
        }
        rs->slot_record[s] = rs->current;
        rs->slot_clean[s] = 1;
    }
    std::memcpy(buffer, slot + rs->offset, static_cast<size_t>(length));
    rs->offset += length;
    return length;
}

void rs_file_reset(RS_FILE* rs) {
    rs->offset = 0;
    rs->current = 0;
    rs->slot_record[0] = -1;
    rs->slot_clean[0] = 0;
    // The records are written afresh: packed ones from the file's start again.
    if (packed(rs)) {
        rs->file_end = 0;
        for (int64_t k = 0; k < rs->packed_count; ++k) rs->packed_at[k] = -1;
    }
    rs->memory_used = 0;
    for (int64_t k = 0; k < rs->memory_count; ++k) rs->memory_at[k] = -1;
}

void rs_file_keep_in_memory(RS_FILE* rs, int64_t bytes) {
    if (rs) rs->memory_budget = bytes > 0 ? bytes : 0;
}

int rs_file_close(RS_FILE* rs) {
    if (!rs) return 0;
    int r = rs->file ? std::fclose(rs->file) : 0;
    std::free(rs->slot_data);
    std::free(rs->slot_record);
    std::free(rs->slot_clean);
    std::free(rs->packed_at);
    std::free(rs->packed_length);
    std::free(rs->packed_buffer);
    std::free(rs->memory);
    std::free(rs->memory_at);
    std::free(rs->memory_length);
    std::free(rs->work_dir);
    std::free(rs->error_text);
    std::free(rs);
    return r;
}

const char* rs_file_error(RS_FILE* rs, int* error_number, const char** text) {
    int e = errno;
    const char* t = std::strerror(e);
    if (rs && rs->file_step) {
        e = rs->file_errno;
        std::free(rs->error_text);
        rs->error_text =
            strdup(work_file_failure(rs->work_dir, e, static_cast<WORK_FILE_STEP>(rs->file_step - 1)).c_str());
        if (rs->error_text) t = rs->error_text;
    }
    if (error_number) *error_number = e;
    if (text) *text = t;
    return t;
}

RS_FILE* rs_open_file_dbc(int32_t record_length, DBC* dbc) {
    return rs_open_file(record_length, dbc ? dbc->attributes : nullptr);
}
