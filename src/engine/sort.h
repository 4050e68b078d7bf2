// External merge sort of fixed-length rows by a list of row-image keys.
// Rows go to a record store once; small sort records (key images and the
// row's record number) are sorted in memory in runs, spilled to a run file
// when the memory budget is full, and merged.
#pragma once
#include <cstdint>
#include <string>

#include "support/pool.h"

struct STMT;
struct SORT_HANDLE;

struct SORT_KEY {
    int32_t value_type;
    int32_t offset;   // of the key's field in the row
    int32_t length;   // of the field image
    int32_t flags;    // bit 0: descending
};

enum SortResult {
    SORT_OK = 0,
    SORT_BAD_ARGUMENT = 1,
    SORT_NO_MEMORY = 2,
    SORT_END = 4,
    SORT_FILE_ERROR = 5,
    SORT_TIMEOUT = 6,
};

int SORTbegin(int32_t row_length, int32_t unique, int32_t key_count, const SORT_KEY* keys,
              SORT_HANDLE** handle, MEM_HANDLE pool, STMT* stmt);
int SORTput(SORT_HANDLE* handle, const void* row);
int SORTexecute(SORT_HANDLE* handle);
int SORTget(SORT_HANDLE* handle, void* row);
int SORTpush(SORT_HANDLE* handle, const void* row);
int SORTend(SORT_HANDLE* handle);
// The sort's own memory pool, released by SORTend: what lives exactly as
// long as the sort (the buffers of a sorted result) is made there.
MEM_HANDLE SORTpool(SORT_HANDLE* handle);
// A pointer the sort keeps for its user (the layout of its records).
void SORTset_user(SORT_HANDLE* handle, void* user);
void* SORTuser(SORT_HANDLE* handle);
// Copies the last error text into buffer (at least SORT_ERROR_SIZE bytes).
void SORTerror(SORT_HANDLE* handle, char* buffer);
enum { SORT_ERROR_SIZE = 1024 };

// The memory budget in bytes and the spill-file directory of a statement's
// working storage (sorts and join indexes).
int64_t sort_memory_budget(STMT* stmt);
std::string sort_work_directory(STMT* stmt);

// Forgets the memory budget kept for the process, or sets it in bytes (tests).
void sort_forget_budget();
void sort_set_budget(int64_t bytes);
// The number of run records a sort holds in memory (tests).
int64_t sort_run_capacity(const SORT_HANDLE* handle);
