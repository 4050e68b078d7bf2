// LIKE predicates (node kind 147): compiling a LIKE node's pattern onto the node, matching a
// value against it, and the literal prefix and exclusive upper bound with
// which the executor turns a LIKE into a range restriction for a link.
#pragma once
#include "support/pool.h"
#include "support/value.h"

struct LIKE_NODE;
struct EVALCTX;

// Compiles the node's pattern (with its ESCAPE character, backslash by
// default) into a character VALUE of pool hung on the node. With a context
// the pattern and escape are evaluated through it; without one they must be
// literals. 0, or -1 when no memory or the pattern ends with the escape.
int compile_like(LIKE_NODE* node, MEM_HANDLE pool, EVALCTX* ctx);

// 1 when value matches the node's compiled pattern, 0 when it does not (and
// for a missing or NULL pattern or value); -1 when a long value could not be
// read (no diagnostic posted).
int check_like(LIKE_NODE* node, VALUE* value);

// The compiled pattern's literal prefix (whole characters in at most size
// bytes, then a NUL; buffer holds size + 1 bytes) and its length in bytes.
int get_like_start_string(LIKE_NODE* node, char* buffer, int size);
// The exclusive upper bound of every text that begins with the prefix: its last
// character raised to the next code point (a prefix that is not UTF-8: its
// last byte raised); empty when there is no prefix. Returns its length.
int get_like_end_string(LIKE_NODE* node, char* buffer, int size);
