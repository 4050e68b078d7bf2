// The parse driver: parse handles, text normalisation, error texts and the
// limits checked around the generated parser.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "sql/grammar.hpp"
#include "sql/sql_internal.h"
#include "sql/tree.h"
#include "support/strcopy.h"
#include "support/threads.h"

PARSE_HANDLE* sql92_alloc_handle(MEM_HANDLE pool) {
    auto* handle = static_cast<PARSE_HANDLE*>(tv_mem_calloc(pool, sizeof(PARSE_HANDLE)));
    if (!handle) return nullptr;
    handle->pool = tv_mem_alloc_handle(pool);
    if (!handle->pool) {
        tv_mem_free(pool, handle);
        return nullptr;
    }
    handle->caller_pool = pool;
    return handle;
}

void sql92_free_handle(PARSE_HANDLE* handle) {
    if (!handle) return;
    tv_mem_release_handle(handle->pool);
    tv_mem_free(handle->caller_pool, handle);
}

const char* sql92_geterror(PARSE_HANDLE* handle) { return handle ? handle->error : ""; }

void sql92_set_error(PARSE_HANDLE* handle, const char* message) {
    const char* token = handle->token ? handle->token : "";
    // No token left: the statement ended before it was complete.
    int n = !*token && std::strcmp(message, "memory exhausted") != 0
                ? std::snprintf(handle->error, sizeof handle->error, "%s at end of statement", message)
                : std::snprintf(handle->error, sizeof handle->error, "%s near '%s'", message, token);
    if (n >= static_cast<int>(sizeof handle->error)) trim_partial_utf8(handle->error);
}

void sql92_out_of_memory(PARSE_HANDLE* handle) {
    sql92_set_error(handle, "memory exhausted");
    throw ParseAbort{2};
}

char* sql92string_replicate(PARSE_HANDLE* handle, const char* text, size_t len) {
    char* copy = tv_mem_strdup(handle->pool, text, len);
    if (!copy) sql92_out_of_memory(handle);
    return copy;
}

namespace {

bool is_space(char c) { return c == ' ' || (c > 0 && c < ' '); }

// Control characters become blanks between tokens; inside quoted literals,
// delimited names and bracketed names they are kept as written (a
// multi-line note must reach the server intact).
void blank_controls(char* text) {
    char quote = 0;
    for (char* p = text; *p; ++p) {
        char c = *p;
        if (quote) {
            if (c == quote) {
                if (quote != ']' && p[1] == quote)
                    ++p;  // a doubled quote stays inside
                else
                    quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '[') {
            quote = ']';
        } else if (c > 0 && c < ' ') {
            *p = ' ';
        }
    }
}

// Stack a level of a statement's tree may take while it is validated and
// evaluated (measured: about 1.3 KiB optimised, 4.2 KiB under the sanitizers),
// and what the rest of the call needs.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr unsigned long kStackPerLevel = 6 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr unsigned long kStackPerLevel = 6 * 1024;
#else
constexpr unsigned long kStackPerLevel = 3 * 1024;
#endif
#else
constexpr unsigned long kStackPerLevel = 3 * 1024;
#endif
constexpr unsigned long kStackMargin = 64 * 1024;

void limit_error(PARSE_HANDLE* handle, const char* message) { std::snprintf(handle->error, sizeof handle->error, "%s", message); }

}  // namespace

int sql92_parse(PARSE_HANDLE* handle, char* text, int, void*) {
    if (!handle) return 1;
    handle->statements = nullptr;
    handle->error[0] = '\0';
    handle->param_counter = 0;
    handle->in_select_list = 0;
    handle->wildcards = 0;
    handle->queries = 0;
    handle->item_query = 0;
    handle->in_function = 0;
    handle->in_interval = 0;
    handle->token = "";
    handle->token_kind = handle->previous_kind = 0;
    if (!text) {
        sql92_set_error(handle, "syntax error");
        return 1;
    }
    if (strnlen(text, SQL92_MAX_TEXT + 1) > SQL92_MAX_TEXT) {
        limit_error(handle, "Parser limit exceeded (length)");
        return 1;
    }
    blank_controls(text);
    char* start = text;
    while (is_space(*start)) ++start;
    char* end = start + std::strlen(start);
    while (end > start + 1 && (is_space(end[-1]) || end[-1] == ';')) *--end = '\0';

    int result;
    void* scanner = nullptr;
    try {
        scanner = lex_setup_string(handle, start);
        if (!scanner) sql92_out_of_memory(handle);
        handle->scanner = scanner;
        result = sql92parse(handle, scanner);
    } catch (const ParseAbort& abort) {
        result = abort.result;
    }
    lex_shutdown(scanner);
    handle->scanner = nullptr;
    handle->token = nullptr;

    if (result == 0 && handle->statements) {
        // The tree is checked against the limit and against the stack of
        // this thread: validating and evaluating recurse once per level, and
        // an application thread with a small stack must get an error, not a
        // crash.
        const int depth = tree_depth(reinterpret_cast<NODE*>(handle->statements), SQL92_MAX_DEPTH);
        const unsigned long need = static_cast<unsigned long>(depth) * kStackPerLevel + kStackMargin;
        if (depth > SQL92_MAX_DEPTH || need > thread_stack_room()) {
            limit_error(handle, "Parser limit exceeded (nesting)");
            result = 1;
        }
    }
    if (result != 0) handle->statements = nullptr;
    return result;
}
