// Table names as the validator compares and prints them.
#pragma once
#include <cstdint>

#include "sql/nodes.h"

struct VALIDATE_CTX;

// The parts of a qualified name: their text, or none when absent.
const char* extract_link(const QUALIFIED_NAME* name);
const char* extract_catalog(const QUALIFIED_NAME* name);
const char* extract_schema(const QUALIFIED_NAME* name);
const char* extract_name(const QUALIFIED_NAME* name);
// The delimited-identifier flag of a part, 0 when absent.
int32_t extract_catalog_quoted(const QUALIFIED_NAME* name);
int32_t extract_schema_quoted(const QUALIFIED_NAME* name);
int32_t extract_name_quoted(const QUALIFIED_NAME* name);

// The dotted form of a table name for messages, in a buffer of the caller's
// (any length of name is cut to fit).
struct PRINTED_NAME {
    char text[256];
    const char* c_str() const { return text; }
};
PRINTED_NAME create_name(const QUALIFIED_NAME* name);

// 0 when the two designations (QUALIFIED_NAME, IDENTIFIER or COLUMN_REF) name
// the same table, 1 otherwise. Parts compare without regard to case.
int compare_names(const NODE* a, const NODE* b);

// Length limits of a qualified table name (HY000 "... name exceeds limit").
void check_names(const QUALIFIED_NAME* name, VALIDATE_CTX* ctx);

// Identifier comparison: exactly when exact, else without regard to case.
bool names_equal(const char* a, const char* b, bool exact);
inline bool text_present(const char* text) { return text && *text; }
