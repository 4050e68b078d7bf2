// Cursor names: the registry of each connection, and SQLGetCursorName and
// SQLSetCursorName with their W forms. Names are unique on a connection,
// compared without regard to case; generated names begin with "SQL_CUR",
// which application names may not.
#include <strings.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame_internal.h"
#include "frame/handles.h"
#include "frame/wide.h"
#include "support/strcopy.h"
#include "support/utf8_text.h"

struct CURSOR_NAMES {
    std::vector<std::pair<STMT*, std::string>> names;
    uint64_t generated = 0;
};

namespace {

const size_t kMaxCursorName = 18;

void destroy_names(void* p) { delete static_cast<CURSOR_NAMES*>(p); }

CURSOR_NAMES* names_of(STMT* s) { return s->dbc ? s->dbc->cursor_names : nullptr; }

std::pair<STMT*, std::string>* entry_of(STMT* s) {
    CURSOR_NAMES* names = names_of(s);
    if (!names) return nullptr;
    for (auto& e : names->names)
        if (e.first == s) return &e;
    return nullptr;
}

bool reserved_name(const char* name, size_t n) {
    return (n >= 6 && std::strncmp(name, "SQLCUR", 6) == 0) || (n >= 7 && std::strncmp(name, "SQL_CUR", 7) == 0);
}

// The name of the statement, generated on first use.
const char* name_for_reading(STMT* s) {
    if (!s->cursor_name_set) {
        generate_cursor_name(s);
        s->cursor_name_set = 1;
    }
    return get_cursor_name(s);
}

SQLRETURN set_cursor_name_common(STMT* s, const char* name, SQLLEN length) {
    if (!name) {
        post_error(s->diag, "HY009", "Invalid use of null pointer");
        return SQL_ERROR;
    }
    if (stmt_state_transition(0, s, SQL_API_SQLSETCURSORNAME) == -1) return SQL_ERROR;
    if (length == SQL_NTS) length = static_cast<SQLLEN>(std::strlen(name));
    if (length < 0) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    std::string text(name, strnlen(name, static_cast<size_t>(length)));
    // The limit counts characters: a name of accented or CJK letters takes
    // more bytes than characters.
    if (text.empty() || static_cast<size_t>(utf8_count(text)) > kMaxCursorName ||
        reserved_name(text.data(), text.size())) {
        post_error(s->diag, "34000", "Invalid cursor name");
        return SQL_ERROR;
    }
    std::string old;
    if (s->cursor_name_set) {
        old = get_cursor_name(s);
        remove_cursor_name(s, old.c_str());
        s->cursor_name_set = 0;
    }
    if (get_stmt_by_cursor(s, text.c_str())) {
        if (!old.empty()) {
            insert_cursor_name(s, old.c_str());
            s->cursor_name_set = 1;
        }
        post_error(s->diag, "3C000", "Duplicate cursor name");
        return SQL_ERROR;
    }
    insert_cursor_name(s, text.c_str());
    s->cursor_name_set = 1;
    return SQL_SUCCESS;
}

SQLRETURN check_get_arguments(STMT* s, SQLSMALLINT buffer_length) {
    if (buffer_length < 0) {
        post_error(s->diag, "HY090", "Invalid string or buffer length");
        return SQL_ERROR;
    }
    return stmt_state_transition(0, s, SQL_API_SQLGETCURSORNAME) == -1 ? SQL_ERROR : SQL_SUCCESS;
}

}  // namespace

CURSOR_NAMES* create_cursor_names(MEM_HANDLE pool) {
    CURSOR_NAMES* names = new (std::nothrow) CURSOR_NAMES;
    if (names && !tv_mem_on_release(pool, destroy_names, names)) {
        delete names;
        return nullptr;
    }
    return names;
}

const char* get_cursor_name(STMT* s) {
    auto* e = entry_of(s);
    return e ? e->second.c_str() : "";
}

void generate_cursor_name(STMT* s) {
    CURSOR_NAMES* names = names_of(s);
    if (!names) return;
    std::string name;
    do {
        name = "SQL_CUR" + std::to_string(++names->generated % 100000000000ULL);
    } while (get_stmt_by_cursor(s, name.c_str()));
    insert_cursor_name(s, name.c_str());
}

void insert_cursor_name(STMT* s, const char* name) {
    CURSOR_NAMES* names = names_of(s);
    if (!names) return;
    if (auto* e = entry_of(s)) e->second = name;
    else names->names.emplace_back(s, name);
}

void remove_cursor_name(STMT* s, const char*) {
    CURSOR_NAMES* names = names_of(s);
    if (!names) return;
    for (auto it = names->names.begin(); it != names->names.end(); ++it) {
        if (it->first == s) {
            names->names.erase(it);
            return;
        }
    }
}

STMT* get_stmt_by_cursor(STMT* s, const char* name) {
    CURSOR_NAMES* names = names_of(s);
    if (!names || !name) return nullptr;
    for (auto& e : names->names)
        if (strcasecmp(e.second.c_str(), name) == 0) return e.first;
    return nullptr;
}

extern "C" {

SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT handle, SQLCHAR* name, SQLSMALLINT length) {
    return traced_call("SQLSetCursorName", handle, trace_text(name, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLSETCURSORNAME, FRAME_NO_MACHINE}, [&](STMT* s) {
            return set_cursor_name_common(s, reinterpret_cast<const char*>(name), length);
        });
    });
}

SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT handle, SQLWCHAR* name, SQLSMALLINT length) {
    return traced_call("SQLSetCursorNameW", handle, trace_text(name, length), length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLSETCURSORNAME, FRAME_NO_MACHINE}, [&](STMT* s) -> SQLRETURN {
            if (!name) return set_cursor_name_common(s, nullptr, 0);
            SQLSMALLINT n = length;
            char* text = to_c_string_s(name, &n);
            if (!text) {
                post_error(s->diag, length < 0 ? "HY090" : "HY001",
                           length < 0 ? "Invalid string or buffer length" : "Memory allocation error");
                return SQL_ERROR;
            }
            SQLRETURN rc = set_cursor_name_common(s, text, n);
            free(text);
            return rc;
        });
    });
}

SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT handle, SQLCHAR* buffer, SQLSMALLINT buffer_length,
                                   SQLSMALLINT* length) {
    return traced_call("SQLGetCursorName", handle, trace_out_text("CursorName", buffer, buffer_length), buffer_length,
                       length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLGETCURSORNAME, FRAME_NO_MACHINE}, [&](STMT* s) -> SQLRETURN {
            if (check_get_arguments(s, buffer_length) != SQL_SUCCESS) return SQL_ERROR;
            if (copy_str_buffer(buffer, buffer_length, length, name_for_reading(s))) {
                post_warning(s->diag, "01004", "String data, right truncated");
                return SQL_SUCCESS_WITH_INFO;
            }
            return SQL_SUCCESS;
        });
    });
}

SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT handle, SQLWCHAR* buffer, SQLSMALLINT buffer_length,
                                    SQLSMALLINT* length) {
    return traced_call("SQLGetCursorNameW", handle, trace_out_text("CursorName", buffer, buffer_length), buffer_length,
                       length)([&]() -> SQLRETURN {
        return call_frame<STMT>(handle, {SQL_API_SQLGETCURSORNAME, FRAME_NO_MACHINE}, [&](STMT* s) -> SQLRETURN {
            if (check_get_arguments(s, buffer_length) != SQL_SUCCESS) return SQL_ERROR;
            const char* name = name_for_reading(s);
            SQLLEN full = 0;
            int cut = write_wide(buffer, buffer_length, true, name, std::strlen(name), &full);
            if (length) *length = static_cast<SQLSMALLINT>(full);
            if (cut) {
                post_warning(s->diag, "01004", "String data, right truncated");
                return SQL_SUCCESS_WITH_INFO;
            }
            return SQL_SUCCESS;
        });
    });
}

}  // extern "C"
