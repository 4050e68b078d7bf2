// RS_FILE: fixed-length records addressed by number, kept in a small cache of
// slots and spilled to a private temporary file only when a changed slot must
// make room for another record (or, when the store is given a memory budget,
// only once the records it keeps in memory fill that budget). Long records
// (row images, mostly the unused room of their fields) are written to the
// file packed: runs of zero bytes left out, each record appended where the
// file ends and found through an in-memory table of where each one went.
#pragma once
#include <cstdint>
#include <cstdio>

struct CONN_ATTR_LIST;
struct DBC;

struct RS_FILE {
    int32_t record_length;
    int64_t offset;          // position inside the current record
    FILE* file;              // none until the first slot is written out
    int64_t current;         // current record number
    unsigned char* slot_data;  // slot_count x record_length bytes
    int64_t* slot_record;      // record in each slot, -1 when empty
    unsigned char* slot_clean; // 1 when loaded from the file and unchanged
    const CONN_ATTR_LIST* attrs;  // supplies work_dir_size and work_dir_path
    int32_t slot_count;
    char* work_dir;          // where the file goes (work_dir_path, else $TMPDIR, else /tmp)
    int32_t file_step;       // the latest call's failed file step: WORK_FILE_STEP + 1, 0 none
    int32_t file_errno;      // its errno
    char* error_text;        // rs_file_error's text for it
    int64_t file_position;   // where the file's stream stands (bytes)
    int32_t unflushed;       // written records may still sit in the stream's buffer
    // Packed records (long records only; none: records at number x length).
    int64_t* packed_at;      // per record number: its file offset, -1 never written
    uint32_t* packed_length; // per record number: its packed length
    int64_t packed_count;    // entries of the two tables
    int64_t file_end;        // where the next packed record goes
    unsigned char* packed_buffer;  // a packed record being written or read
    // Records kept in memory instead of the file while they fit the memory
    // budget (0: none kept, every record leaving the cache goes to the file);
    // packed as in the file when records are long.
    unsigned char* memory;   // memory_used bytes of records, memory_room allocated
    int64_t memory_used;
    int64_t memory_room;
    int64_t memory_budget;
    int64_t* memory_at;      // per record number: its offset in memory, -1 not there
    uint32_t* memory_length; // per record number: its length in memory
    int64_t memory_count;    // entries of the two tables
};

// Largest accepted work_dir_size; larger values are refused (the default is used).
constexpr int32_t RS_MAX_SLOTS = 1000000;

RS_FILE* rs_open_file(int32_t record_length, const CONN_ATTR_LIST* attrs);
RS_FILE* rs_open_file_dbc(int32_t record_length, DBC* dbc);
// Records leaving the cache are kept in memory, up to bytes in all, before
// any goes to the file.
void rs_file_keep_in_memory(RS_FILE* rs, int64_t bytes);
int rs_file_seek(RS_FILE* rs, int64_t record);
int64_t rs_file_tell(RS_FILE* rs);
int64_t rs_file_write(const void* data, int64_t length, RS_FILE* rs);
int64_t rs_file_read(void* buffer, int64_t length, RS_FILE* rs);
void rs_file_reset(RS_FILE* rs);
int rs_file_close(RS_FILE* rs);
// The error of the latest failed call: the C library's error number and its
// text; when the store's file could not be created, written or read, a text
// that says which, and names the directory, the reason and the key that sets
// the directory.
const char* rs_file_error(RS_FILE* rs, int* error_number, const char** text);

// Forgets the slot count kept for the process (tests).
void rs_file_forget_slot_count();
