// Internal interfaces of the SQL front end (scanner, grammar, parse driver,
// tree helpers and printer). Not for use outside src/sql.
#pragma once
#include <string>

#include "sql/parser.h"

// ---- Parse driver services used by the scanner and the grammar ---------------

// Writes "%s near '%s'" with the message and the current token into the error
// text of the parse (bounded to the field); "%s at end of statement" when no
// token is left.
void sql92_set_error(PARSE_HANDLE* handle, const char* message);
// A copy of text (len bytes, or NUL-terminated) in the parse's pool.
char* sql92string_replicate(PARSE_HANDLE* handle, const char* text, size_t len = SIZE_MAX);

// Keyword lookup of the scanner: the grammar terminal of a word, or 0.
int sql92_keyword_token(const char* word, size_t len);
// True when text is a keyword of the dialect (any case).
bool sql92_is_keyword(const char* text);


// Ends the parse in progress from deep inside an action or the scanner; caught
// by sql92_parse, which returns result with the error text already written.
// Used only inside the parser: never leaves sql92_parse.
struct ParseAbort {
    int result;
};
// Out of memory in the parse: "memory exhausted", result 2.
[[noreturn]] void sql92_out_of_memory(PARSE_HANDLE* handle);

// The scanner of one parse (scanner.l): started on a copy of text, with its
// flags cleared and in the normal start condition.
void* lex_setup_string(PARSE_HANDLE* handle, const char* text);
void lex_shutdown(void* scanner);
// Scanner flags: every next word an identifier (the scanner itself sets it
// after a qualifier, {fn, {call and {?=call and clears it after the name);
// DAY a keyword (set by INTERVAL, cleared by the grammar after a qualifier).
// INTERVAL names a data type unless a quoted text follows it, so no data-type
// flag is needed.
void sql92_infunction(PARSE_HANDLE* handle, int flag);
void sql92_ininterval(PARSE_HANDLE* handle, int flag);
