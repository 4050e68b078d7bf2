// LONGBUF: a long character or binary value, held in memory while it is
// small and spooled to a temporary file once it grows past LONGBUF_MEMORY.
// The file is opened only then, so that a statement with many long columns
// holds no descriptor for values that stay in memory.
#pragma once
#include <cstdint>
#include <cstdio>

#include "support/pool.h"

struct DAL_ITERATOR;
struct REGISTRY;

enum { LONGBUF_CHUNK = 1024 };
// Values up to this many bytes stay in memory; a longer one is moved to the
// spool file as a whole.
enum { LONGBUF_MEMORY = 256 * 1024 };

struct LONGBUF {
    int32_t column;          // column number, from 0
    int64_t position;        // read position
    int64_t total_length;    // bytes of the value
    int32_t complete;        // 1 once every piece has been appended
    unsigned char chunk[LONGBUF_CHUNK];  // transfer buffer
    int32_t is_null;
    FILE* file;              // spool file (already unlinked), opened when the value first spills
    DAL_ITERATOR* iterator;  // the iterator the value is re-read through
    int32_t sql_type;        // -1 character data, otherwise binary
    int32_t table;           // table index the value belongs to
    MEM_HANDLE pool;
    REGISTRY* config;
    int32_t mode;            // 0 character, 1 binary reads
    int32_t filled;          // 1 once a value was read into the buffer (0 while only allocated)
    unsigned char* memory;   // the value while it is held in memory (heap)
    int64_t memory_size;     // bytes allocated at memory
    int32_t in_file;         // 1 when the value's bytes are in the spool file
    int32_t closed;          // 1 once free_long_buffer ran: no value can be kept any more
    char* work_dir;          // directory of the spool file (pool text), none: see allocate_long_buffer
    int32_t spool_fallback;  // 1 when the spool file went to the default directory instead
    char* failure;           // why the spool file last failed (pool text), none
};

// A long-value buffer whose private spool file, when a value needs one, goes
// to work_dir (the connection's work_dir_path) when given and not empty, else
// to the data source's work_dir_path when set, else to $TMPDIR or /tmp (also
// when the chosen directory cannot take it); the file is closed when pool is
// released. sql_type -1 (or -10) character data, any other (-4) binary. None
// on failure.
LONGBUF* allocate_long_buffer(MEM_HANDLE pool, int table, int column, REGISTRY* config,
                              int sql_type, const char* work_dir = nullptr);
// Closes the spool file and frees the memory now (the record stays in its
// pool).
void free_long_buffer(LONGBUF* buffer);
// Appends length bytes (0 on success, -1 on a write error). Clears the NULL
// flag and leaves the value complete.
int append_to_long_buffer(LONGBUF* buffer, const void* data, int64_t length);
// Starts a new value: no bytes, read position 0; the flags are the caller's.
void empty_long_buffer(LONGBUF* buffer);
// Appends length bytes without touching the NULL and complete flags: 0, or
// -1 on a write error (and on a buffer whose spool file is closed).
int put_to_long_buffer(LONGBUF* buffer, const void* data, int64_t length);
// Marks the value NULL and empty.
void set_long_buffer_null(LONGBUF* buffer);
// Restarts reading at the first byte.
void rewind_long_buffer(LONGBUF* buffer);
// The next piece from the read position. mode 0: character data, at most
// size - 1 bytes and a NUL; mode 1: binary, at most size bytes. *length gets
// the bytes that remained before this read (-1 for NULL). Returns 0 when the
// rest was delivered (or nothing remained), 1 when more remains, 2 on a read
// error.
int extract_from_long_buffer(LONGBUF* buffer, void* data, int64_t size, int64_t* length, int mode);
// Raw bytes, as binary mode, whatever the buffer's own mode.
int extract_from_long_nbuffer(LONGBUF* buffer, void* data, int64_t size, int64_t* length);
// Reads length bytes at offset without moving the read position: the count
// read, -1 on error.
int64_t read_long_buffer_at(const LONGBUF* buffer, int64_t offset, void* data, int64_t length);

// Why the buffer's spool file could not be created, written or read (the
// step, the directory, the reason and the key that sets the directory), or
// none when it has not failed.
const char* long_buffer_failure(const LONGBUF* buffer);

// Plain file helpers for spool files: bytes moved (or -1), 0 / -1 for a seek.
int64_t file_read(FILE* file, void* data, int64_t length);
int64_t file_write(FILE* file, const void* data, int64_t length);
int file_seek(FILE* file, int64_t offset);
