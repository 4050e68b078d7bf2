// LONGBUF: a long character or binary value spooled to a temporary file.
#pragma once
#include <cstdint>
#include <cstdio>

#include "support/pool.h"

struct DAL_ITERATOR;
struct REGISTRY;

enum { LONGBUF_CHUNK = 1024 };

struct LONGBUF {
    int32_t column;          // column number, from 0
    int64_t position;        // read position
    int64_t total_length;    // bytes in the spool file
    int32_t complete;        // 1 once every piece has been appended
    unsigned char chunk[LONGBUF_CHUNK];  // transfer buffer
    int32_t is_null;
    FILE* file;              // spool file (already unlinked), none while empty
    DAL_ITERATOR* iterator;  // the iterator the value is re-read through
    int32_t sql_type;        // -1 character data, otherwise binary
    int32_t table;           // table index the value belongs to
    MEM_HANDLE pool;
    REGISTRY* config;
    int32_t mode;            // 0 character, 1 binary reads
};
