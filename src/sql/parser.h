// The SQL parser: one PARSE_HANDLE per parse, holding the statement list and
// every node and token text in a pool of its own. Parses are reentrant: all
// state lives in the handle, so any number of parses may run at once on
// different handles.
#pragma once
#include <cstdint>
#include <string>

#include "sql/nodes.h"

enum { PARSE_ERROR_SIZE = 256, SQL92_MAX_TEXT = 1048576 };

struct PARSE_HANDLE {
    LIST_NODE* statements;     // statement nodes in text order; none until a parse succeeds
    MEM_HANDLE pool;           // own pool (child of caller_pool): the tree and token texts
    MEM_HANDLE caller_pool;    // the pool the handle itself was taken from
    char error[PARSE_ERROR_SIZE];  // message of the last failed parse
    int32_t param_counter;     // number of the next ? marker
    // Working state of the parse in progress.
    void* scanner;             // the reentrant scanner
    int32_t in_select_list;    // inside a select item (or a query nested in one)
    int32_t wildcards;         // qualified wildcards seen in the current select item
    int32_t queries;           // queries begun so far (each SELECT)
    int32_t item_query;        // the query of the current select item
    int32_t in_function;       // scanner: the next word is an identifier (after a qualifier, {fn, {call)
    int32_t in_interval;       // scanner: DAY is a keyword (interval qualifiers)
    const char* token;         // text of the last token read (for messages)
    int32_t token_kind;        // kinds of the last token read and of the one before it (for messages)
    int32_t previous_kind;
};

// A new handle with its own child pool of pool; none when allocation fails.
PARSE_HANDLE* sql92_alloc_handle(MEM_HANDLE pool);
// Releases the handle's pool (the tree and token texts) and the handle.
void sql92_free_handle(PARSE_HANDLE* handle);
// Parses text, which is changed in place (control characters become blanks
// between tokens, trailing blanks and semicolons are cut). Returns 0 with the
// statement list set, 1 for a syntax error or an over-long text, 2 when the
// parser's stack (or the nesting limit) is exhausted, -1 when an action
// rejected the text; the error text tells which. reserved and unused are
// always 0 and none.
int sql92_parse(PARSE_HANDLE* handle, char* text, int reserved = 0, void* unused = nullptr);
// The error text of the last failed parse.
const char* sql92_geterror(PARSE_HANDLE* handle);

// ---- Printer -------------------------------------------------------------

// Receives the printed text fragment by fragment, in output order; the result
// is not used.
using SQL92_PRINT_CB = int (*)(const char* fragment, void* user);

struct PRINT_CONTEXT {
    SQL92_PRINT_CB callback;
    void* user;
    int32_t mode;   // 0; 2 adds the marks of global rewriting to column references
};

// Prints every statement of the list, separated by "; ".
void sql92_print_parse_tree(const LIST_NODE* statements, SQL92_PRINT_CB callback, void* user);
// The same for the handle's statement list.
void sql92_dump(PARSE_HANDLE* handle, SQL92_PRINT_CB callback, void* user);
// Prints one node and everything below it (mode 0).
void sql92_print_expression(const void* node, SQL92_PRINT_CB callback, void* user);
void sql92_print_expression_ex(const void* node, SQL92_PRINT_CB callback, void* user, int mode);
// Formats one fragment and hands it to the context's callback.
void print_fragment(SQL92_PRINT_CB callback, PRINT_CONTEXT* context, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Conveniences: the printed text of a node or of a handle's statements.
std::string sql92_expression_text(const void* node, int mode = 0);
std::string sql92_statements_text(PARSE_HANDLE* handle);
