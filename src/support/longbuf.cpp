// Long-value buffers: long character and binary values held in memory while
// they are small, spooled to a private temporary file when they grow, and
// read back in pieces.
#include "support/longbuf.h"

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/config.h"
#include "support/tempfile.h"

namespace {

// The directory for spool files: the given one, else the data source's
// work_dir_path when set, else $TMPDIR, else /tmp.
std::string spool_directory(const char* work_dir, REGISTRY* config) {
    if (work_dir && *work_dir) return work_dir;
    if (config) {
        const std::string dsn = get_dsn(config);
        if (!dsn.empty()) {
            // The profile interface fills a buffer; a path that fills it
            // completely may have been cut and is not used.
            char path[4096];
            int n = get_profile_string(config, PROFILE_DSN, dsn.c_str(), "work_dir_path", "", path, sizeof path);
            // With 4096 bytes the longest path accepted is 4094 characters; 4095 falls through to
            // the default directory.
            if (n > 0 && n < static_cast<int>(sizeof path) - 1) return std::string(path, static_cast<size_t>(n));
        }
    }
    return work_directory(nullptr);
}

// Adapter with the signature the pool's release hook takes. The buffer's heap block and stream do
// not come from the pool, so they need this call when the pool goes.
void close_spool(void* arg) { free_long_buffer(static_cast<LONGBUF*>(arg)); }

// Keeps why the spool file failed (errno says why) for long_buffer_failure.
void spool_failed(const LONGBUF* buffer, WORK_FILE_STEP step) {
    // Saved first, because building the directory name and the text below may change errno.
    const int e = errno;
    auto* b = const_cast<LONGBUF*>(buffer);
    if (!b->pool) return;
    // Works the directory out again instead of storing it; spool_fallback tells whether the file
    // ended up in the default one.
    const std::string dir =
        b->spool_fallback ? spool_directory(nullptr, nullptr) : spool_directory(b->work_dir, b->config);
    char* text = tv_mem_strdup(b->pool, work_file_failure(dir, e, step).c_str());
    // The new text is copied before the old one is freed, so when the copy fails the earlier
    // message stays.
    if (!text) return;
    if (b->failure) tv_mem_free(b->pool, b->failure);
    b->failure = text;
}

// Reads n bytes at offset into data through the stream: the count read or -1.
int64_t read_at(LONGBUF* buffer, int64_t offset, void* data, int64_t n) {
    if (n <= 0) return 0;
    FILE* file = buffer->file;
    // Seeking writes what the stream still holds: a failure is a write's.
    if (fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
        spool_failed(buffer, WORK_FILE_WRITE);
        return -1;
    }
    size_t got = std::fread(data, 1, static_cast<size_t>(n), file);
    if (got < static_cast<size_t>(n) && std::ferror(file)) {
        spool_failed(buffer, WORK_FILE_READ);
        // The stream's error flag is sticky; left set, it would make a later short read at end of
        // file look like a failure.
        std::clearerr(file);
        return -1;
    }
    return static_cast<int64_t>(got);
}

// Makes room for `size` bytes in the buffer's memory.
bool reserve_memory(LONGBUF* buffer, int64_t size) {
    if (size <= buffer->memory_size) return true;
    // Doubling keeps repeated small appends from reallocating each time. From an empty buffer,
    // 5000 bytes gives a block of 5000; one more byte then grows it to 10000, subject to the cap.
    // The caller has checked size against LONGBUF_MEMORY, so the cap cannot cut below the request.
    int64_t grown = buffer->memory_size < 4096 ? 4096 : buffer->memory_size * 2;
    if (grown < size) grown = size;
    if (grown > LONGBUF_MEMORY) grown = LONGBUF_MEMORY;
    void* block = std::realloc(buffer->memory, static_cast<size_t>(grown));
    // A failed realloc leaves the old block valid, and put_to_long_buffer then turns to the spool
    // file with the bytes intact.
    if (!block) return false;
    buffer->memory = static_cast<unsigned char*>(block);
    buffer->memory_size = grown;
    return true;
}

// Opens the buffer's spool file (at its first spill).
bool open_spool(LONGBUF* buffer) {
    // A file opened for an earlier value is used again, since emptying the buffer does not close
    // it.
    if (buffer->file) return true;
    const bool chosen = (buffer->work_dir && *buffer->work_dir) || buffer->config;
    FILE* file = open_private_temp(spool_directory(buffer->work_dir, buffer->config), "tvlong", ".tmp");
    if (!file) {
        // Told by the chosen directory's failure when the default fails too.
        const int e = errno;
        if (chosen) file = open_private_temp(spool_directory(nullptr, nullptr), "tvlong", ".tmp");
        if (!file) {
            errno = e;
            spool_failed(buffer, WORK_FILE_CREATE);
            return false;
        }
        buffer->spool_fallback = chosen ? 1 : 0;
    }
    buffer->file = file;
    return true;
}

// Moves the bytes held in memory to the start of the spool file and lets
// the memory go.
bool move_to_file(LONGBUF* buffer) {
    if (!open_spool(buffer)) return false;
    size_t n = static_cast<size_t>(buffer->total_length);
    // With nothing held yet, as when the first piece alone exceeds the memory limit, the write is
    // skipped and memory may be null.
    if (fseeko(buffer->file, 0, SEEK_SET) != 0 || (n > 0 && std::fwrite(buffer->memory, 1, n, buffer->file) != n)) {
        spool_failed(buffer, WORK_FILE_WRITE);
        std::clearerr(buffer->file);
        return false;
    }
    // Set only after the whole copy succeeded; until then the bytes in memory remain the valid
    // value. total_length is the same in both places and also hides leftover bytes of an earlier,
    // longer value in the file.
    buffer->in_file = 1;
    // The memory is not needed while the value is in the file.
    std::free(buffer->memory);
    buffer->memory = nullptr;
    buffer->memory_size = 0;
    return true;
}

}  // namespace

LONGBUF* allocate_long_buffer(MEM_HANDLE pool, int table, int column, REGISTRY* config, int sql_type,
                              const char* work_dir) {
    if (!pool) return nullptr;
    auto* lb = static_cast<LONGBUF*>(tv_mem_calloc(pool, sizeof(LONGBUF)));
    if (!lb) return nullptr;
    if (work_dir && *work_dir) {
        // The directory name is copied, but config below is kept as a bare pointer and is used
        // when the spool file is opened, so it must live that long.
        lb->work_dir = tv_mem_strdup(pool, work_dir);
        if (!lb->work_dir) {
            tv_mem_free(pool, lb);
            return nullptr;
        }
    }
    // Without the hook the heap block and the stream would outlive the pool, so a failed
    // registration undoes the allocation.
    if (!tv_mem_on_release(pool, close_spool, lb)) {
        if (lb->work_dir) tv_mem_free(pool, lb->work_dir);
        tv_mem_free(pool, lb);
        return nullptr;
    }
    lb->column = column;
    lb->table = table;
    lb->config = config;
    lb->pool = pool;
    // Types -1 and -10 are both stored as -1 and get mode 0; another type, say -4, is stored
    // unchanged with mode 1.
    lb->sql_type = (sql_type == -1 || sql_type == -10) ? -1 : sql_type;
    lb->mode = lb->sql_type == -1 ? 0 : 1;
    lb->complete = 1;
    return lb;
}

void free_long_buffer(LONGBUF* buffer) {
    if (!buffer) return;
    // Marks the buffer as finished: later puts, and reads that need bytes, fail. The structure
    // itself stays in the pool, and the pointers are cleared so that the release hook can run
    // again after an explicit call.
    buffer->closed = 1;
    std::free(buffer->memory);
    buffer->memory = nullptr;
    buffer->memory_size = 0;
    if (!buffer->file) return;
    std::fclose(buffer->file);
    buffer->file = nullptr;
}

void empty_long_buffer(LONGBUF* buffer) {
    if (!buffer) return;
    if (buffer->failure && buffer->pool) tv_mem_free(buffer->pool, buffer->failure);
    buffer->failure = nullptr;
    buffer->total_length = 0;
    buffer->position = 0;
    // Sends the next value to memory first, even if a spool file is open. The file and any memory
    // block are kept for reuse, and is_null is left to the callers.
    buffer->in_file = 0;
}

int put_to_long_buffer(LONGBUF* buffer, const void* data, int64_t length) {
    if (!buffer || buffer->closed || length < 0 || (length > 0 && !data)) return -1;
    if (length == 0) return 0;
    if (!buffer->in_file) {
        int64_t size = buffer->total_length + length;
        // Falls to the file both when the value outgrows the limit and when memory cannot be had.
        // Once there, later pieces follow it until the buffer is emptied.
        if (size <= LONGBUF_MEMORY && reserve_memory(buffer, size)) {
            std::memcpy(buffer->memory + buffer->total_length, data, static_cast<size_t>(length));
            buffer->total_length = size;
            return 0;
        }
        if (!move_to_file(buffer)) return -1;
    }
    // Seeks each time because a read may have moved the stream, and C requires repositioning
    // between reading and writing.
    if (fseeko(buffer->file, static_cast<off_t>(buffer->total_length), SEEK_SET) != 0 ||
        std::fwrite(data, 1, static_cast<size_t>(length), buffer->file) != static_cast<size_t>(length)) {
        spool_failed(buffer, WORK_FILE_WRITE);
        std::clearerr(buffer->file);
        return -1;
    }
    // Advanced only after a full write. If 50 bytes at length 100 fail halfway, the length stays
    // 100 and the next piece overwrites the partial bytes.
    buffer->total_length += length;
    return 0;
}

int append_to_long_buffer(LONGBUF* buffer, const void* data, int64_t length) {
    if (!buffer || buffer->closed || length < 0 || (length > 0 && !data)) return -1;
    // Done even for zero bytes, so appending nothing turns a null value into an empty one.
    buffer->is_null = 0;
    buffer->complete = 1;
    return put_to_long_buffer(buffer, data, length);
}

void set_long_buffer_null(LONGBUF* buffer) {
    if (!buffer) return;
    buffer->is_null = 1;
    buffer->complete = 1;
    empty_long_buffer(buffer);
}

void rewind_long_buffer(LONGBUF* buffer) {
    if (!buffer) return;
    buffer->position = 0;
    // Reads seek to position by themselves, so resetting position is what restarts extraction.
    if (buffer->file && buffer->in_file) std::rewind(buffer->file);
}

namespace {
// Hands out the value piece by piece from position: 0 when the rest fitted, 1 when more remains, 2
// on failure. For 11 bytes read as text with size 6, the calls deliver 5, 5 and 1 bytes, report
// lengths 11, 6 and 1, and return 1, 1 and 0.
int extract(LONGBUF* buffer, void* data, int64_t size, int64_t* length, bool text) {
    if (!buffer) return 2;
    if (buffer->is_null) {
        if (length) *length = -1;
        if (text && data && size > 0) static_cast<char*>(data)[0] = '\0';
        return 0;
    }
    int64_t remaining = buffer->total_length - buffer->position;
    if (remaining < 0) remaining = 0;
    // The length is what was left before this call, not what is copied; with null data or size 0
    // the call just asks for it and position stays.
    if (length) *length = remaining;
    int64_t room = !data || size <= 0 ? 0 : (text ? size - 1 : size);
    int64_t n = remaining < room ? remaining : room;
    if (n > 0) {
        if (buffer->closed) return 2;
        if (buffer->in_file) {
            // A short read counts as failure and leaves position alone, so the same piece can be
            // asked for again.
            if (read_at(buffer, buffer->position, data, n) != n) return 2;
        } else {
            if (!buffer->memory) return 2;
            std::memcpy(data, buffer->memory + buffer->position, static_cast<size_t>(n));
        }
        buffer->position += n;
    }
    // Text gave up one byte of room above, so n is at most size - 1 here.
    if (text && data && size > 0) static_cast<char*>(data)[n] = '\0';
    return remaining > n ? 1 : 0;
}
}  // namespace

int extract_from_long_buffer(LONGBUF* buffer, void* data, int64_t size, int64_t* length, int mode) {
    // The mode argument decides about the terminator, not the mode stored in the buffer.
    return extract(buffer, data, size, length, mode == 0);
}

int extract_from_long_nbuffer(LONGBUF* buffer, void* data, int64_t size, int64_t* length) {
    return extract(buffer, data, size, length, false);
}

// Reads at an offset of the caller's choosing and leaves position untouched, so it can be mixed
// with piecewise extraction. Requests past the end are clipped: offset 90 and length 50 in a
// 100-byte value yield 10.
int64_t read_long_buffer_at(const LONGBUF* buffer, int64_t offset, void* data, int64_t length) {
    if (!buffer || buffer->closed || offset < 0 || length < 0) return -1;
    if (buffer->is_null || offset >= buffer->total_length) return 0;
    if (length > buffer->total_length - offset) length = buffer->total_length - offset;
    if (!buffer->in_file) {
        if (!buffer->memory) return -1;
        std::memcpy(data, buffer->memory + offset, static_cast<size_t>(length));
        return length;
    }
    // pread does not disturb the stream's position; unwritten stream data
    // must reach the file first.
    if (std::fflush(buffer->file) != 0) {
        spool_failed(buffer, WORK_FILE_WRITE);
        return -1;
    }
    int fd = fileno(buffer->file);
    int64_t done = 0;
    // pread may deliver less than asked, so it is repeated; end of file stops the loop and the
    // shorter count is returned.
    while (done < length) {
        ssize_t got = ::pread(fd, static_cast<char*>(data) + done, static_cast<size_t>(length - done),
                              static_cast<off_t>(offset + done));
        if (got < 0) {
            spool_failed(buffer, WORK_FILE_READ);
            return -1;
        }
        if (got == 0) break;
        done += got;
    }
    return done;
}

// The text belongs to the buffer and is freed when the buffer is emptied or a newer failure
// replaces it, so callers should not hold on to it.
const char* long_buffer_failure(const LONGBUF* buffer) { return buffer ? buffer->failure : nullptr; }

int64_t file_read(FILE* file, void* data, int64_t length) {
    if (!file || length < 0) return -1;
    if (length == 0) return 0;
    size_t got = std::fread(data, 1, static_cast<size_t>(length), file);
    // A short count without an error means end of file and is returned as it is, down to 0.
    if (got < static_cast<size_t>(length) && std::ferror(file)) {
        std::clearerr(file);
        return -1;
    }
    return static_cast<int64_t>(got);
}

int64_t file_write(FILE* file, const void* data, int64_t length) {
    if (!file || length < 0) return -1;
    if (length == 0) return 0;
    size_t put = std::fwrite(data, 1, static_cast<size_t>(length), file);
    // A partial write is reported as -1 without saying how much went out, so the caller must seek
    // before trying again.
    if (put != static_cast<size_t>(length)) {
        std::clearerr(file);
        return -1;
    }
    return length;
}

int file_seek(FILE* file, int64_t offset) {
    if (!file || offset < 0) return -1;
    return fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}
