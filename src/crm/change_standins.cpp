// Stand-ins for the parts of the SugarCRM link's query code that the row
// changes call before that code is built: the column lookup, the text of an
// engine value and the reply cache's flush. Each is replaced (and deleted from
// this file) when the real one lands; a duplicate definition at link time is
// the reminder. Nothing else lives here.
#include <strings.h>

#include <cstdio>
#include <cstring>

#include "crm/vek_query.h"
#include "support/numeric.h"

VEKCOLUMN* find_column_info(VEKTABLE* table, const char* name) {
    if (!table || !name) return nullptr;
    for (VEKCOLUMN& c : table->columns)
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

std::string sugar_value_as_text(const VALUE* v) {
    if (value_is_null(v)) return "NULL";
    char text[1100];
    switch (v->type) {
        case VT_INTEGER:
        case VT_BIT:
            std::snprintf(text, sizeof text, "%d", v->data.i);
            return text;
        case VT_DOUBLE: {
            std::snprintf(text, sizeof text, "%f", v->data.d);
            if (std::strchr(text, '.')) {
                size_t n = std::strlen(text);
                while (n > 0 && text[n - 1] == '0') text[--n] = 0;
                if (n > 0 && text[n - 1] == '.') text[--n] = 0;
            }
            return text;
        }
        case VT_DATE:
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", v->data.date.year, v->data.date.month,
                          v->data.date.day);
            return text;
        case VT_TIME:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", v->data.time.hour, v->data.time.minute,
                          v->data.time.second);
            return text;
        case VT_TIMESTAMP:
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", v->data.ts.year,
                          v->data.ts.month, v->data.ts.day, v->data.ts.hour, v->data.ts.minute, v->data.ts.second);
            return text;
        case VT_NUMERIC:
            numeric_to_string(&v->data.num, text, 1024, nullptr);
            return text;
        case VT_BIGINT:
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v->data.big));
            return text;
        default:
            return "";
    }
}

std::string sugar_value_as_text_key(VEKCONN* conn, VALUE* v) {
    if (value_is_null(v)) return "NULL";
    switch (v->type) {
        case VT_CHAR:
            return v->data.s ? std::string(v->data.s, static_cast<size_t>(value_text_length(v))) : std::string();
        case VT_BINARY: {
            const char* b = reinterpret_cast<const char*>(v->data.b);
            size_t n = b ? strnlen(b, static_cast<size_t>(v->length > 0 ? v->length : 0)) : 0;
            return std::string(b ? b : "", n);
        }
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            int64_t total = CBGetBufferLength(conn, v);
            CBResetBuffer(conn, v);
            std::string text(static_cast<size_t>(total > 0 ? total : 0) + 1, '\0');
            int64_t got = 0;
            CBGetBuffer(conn, v, text.data(), static_cast<int64_t>(text.size()), &got);
            text.resize(static_cast<size_t>(got > 0 && got <= total ? got : 0));
            return std::string(text.c_str());
        }
        default:
            return sugar_value_as_text(v);
    }
}

void in_cache_query_update(VEKCONN*) {}
