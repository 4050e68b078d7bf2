// Stand-ins (see eval_standins.h): small working versions of routines whose
// owners have not landed them yet. Each owner deletes its part of this file
// when the real routine lands (a duplicate definition is the reminder).
#include "engine/eval_standins.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/eval_internal.h"
#include "engine/function_catalogue.h"
#include "frame/handles.h"
#include "support/datetime.h"

// ---- Date and time text -----------------------------------------------------------

namespace {

void post_format_error(STMT* stmt) {
    if (!stmt || !stmt->diag) return;
    SetReturnCode(stmt->diag, SQL_ERROR);
    PostError(stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", "22007", "Invalid datetime format");
}

// The text inside {d '...'}, {t '...'} or {ts '...'}, or the text itself.
std::string literal_body(const char* text) {
    std::string s(text);
    size_t open = s.find('\'');
    if (!s.empty() && s[0] == '{' && open != std::string::npos) {
        size_t close = s.find('\'', open + 1);
        if (close == std::string::npos) return std::string();
        return s.substr(open + 1, close - open - 1);
    }
    return s;
}

bool read_date(const char*& p, int* y, int* m, int* d) {
    char sep1, sep2;
    int n = 0;
    if (std::sscanf(p, "%d%c%d%c%d%n", y, &sep1, m, &sep2, d, &n) != 5) return false;
    if ((sep1 != '-' && sep1 != '/') || (sep2 != '-' && sep2 != '/')) return false;
    p += n;
    return valid_date(*y, *m, *d);
}

bool read_time(const char*& p, int* h, int* mi, int* s, unsigned* fraction) {
    int n = 0;
    if (std::sscanf(p, "%d:%d:%d%n", h, mi, s, &n) != 3) return false;
    p += n;
    *fraction = 0;
    if (*p == '.') {
        p++;
        unsigned scale = 100000000;
        while (std::isdigit(static_cast<unsigned char>(*p))) {
            *fraction += (*p - '0') * scale;
            scale /= 10;
            p++;
        }
    }
    return *h >= 0 && *h < 24 && *mi >= 0 && *mi < 60 && *s >= 0 && *s < 62;
}

bool at_end(const char* p) {
    while (*p == ' ') p++;
    return *p == 0;
}

}  // namespace

int parse_date_value(STMT* stmt, const char* text, SQL_DATE_STRUCT* out) {
    std::string body = literal_body(text);
    const char* p = body.c_str();
    while (*p == ' ') p++;
    int y, m, d;
    if (!read_date(p, &y, &m, &d) || !at_end(p)) {
        post_format_error(stmt);
        return -1;
    }
    *out = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
    return 0;
}

int parse_time_value(STMT* stmt, const char* text, SQL_TIME_STRUCT* out) {
    std::string body = literal_body(text);
    const char* p = body.c_str();
    while (*p == ' ') p++;
    int h, mi, s;
    unsigned fraction;
    if (!read_time(p, &h, &mi, &s, &fraction) || !at_end(p)) {
        post_format_error(stmt);
        return -1;
    }
    *out = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s)};
    return 0;
}

int parse_timestamp_value(STMT* stmt, const char* text, SQL_TIMESTAMP_STRUCT* out) {
    std::string body = literal_body(text);
    const char* p = body.c_str();
    while (*p == ' ') p++;
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    unsigned fraction = 0;
    const char* start = p;
    bool ok;
    if (read_date(p, &y, &m, &d)) {
        while (*p == ' ' || *p == 'T') p++;
        ok = at_end(p) || read_time(p, &h, &mi, &s, &fraction);
    } else {
        p = start;
        ok = read_time(p, &h, &mi, &s, &fraction);
    }
    if (!ok || !at_end(p)) {
        post_format_error(stmt);
        return -1;
    }
    *out = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
            static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), fraction};
    return 0;
}

int parse_interval_value(STMT* stmt, const char* text, VALUE* out, int code) {
    // {INTERVAL [-]'fields' qualifier}: the fields' numbers fill the code's
    // fields from the leading one down.
    std::string body = literal_body(text);
    const char* s = std::strchr(text, '\'');
    bool negative = s && s > text && s[-1] == '-';
    const char* p = body.c_str();
    while (*p == ' ') p++;
    if (*p == '-') {
        negative = !negative;
        p++;
    }
    unsigned long parts[5] = {0, 0, 0, 0, 0};
    int count = 0;
    unsigned fraction = 0;
    while (*p && count < 5) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) break;
        parts[count++] = std::strtoul(p, const_cast<char**>(&p), 10);
        if (*p == '.') {
            p++;
            unsigned scale = 100000000;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                fraction += (*p - '0') * scale;
                scale /= 10;
                p++;
            }
        }
        if (*p == ' ' || *p == ':' || *p == '-') p++;
    }
    if (count == 0 || !at_end(p)) {
        if (stmt && stmt->diag) {
            SetReturnCode(stmt->diag, SQL_ERROR);
            PostError(stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", "HY000", "General error: %s", "Invalid interval literal");
        }
        return -1;
    }
    SQL_INTERVAL_STRUCT iv{};
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
    static const int first_field[14] = {0, 0, 1, 2, 3, 4, 5, 0, 2, 2, 2, 3, 3, 4};
    int field = code >= 1 && code <= 13 ? first_field[code] : 0;
    for (int i = 0; i < count; i++, field++) {
        SQLUINTEGER v = static_cast<SQLUINTEGER>(parts[i]);
        switch (field) {
            case 0: iv.intval.year_month.year = v; break;
            case 1: iv.intval.year_month.month = v; break;
            case 2: iv.intval.day_second.day = v; break;
            case 3: iv.intval.day_second.hour = v; break;
            case 4: iv.intval.day_second.minute = v; break;
            default: iv.intval.day_second.second = v; break;
        }
    }
    if (field - 1 >= 5) iv.intval.day_second.fraction = fraction;
    out->data.iv = iv;
    out->indicator = 0;
    return 0;
}

// ---- Scalar functions -----------------------------------------------------------------

VALUE* execute_function(const FUNCTION_ENTRY* row, EVALCTX* ctx, int argc, void** args, FUNCTION_VISIT visit,
                        void* visit_arg) {
    if (visit) {
        if (row->handler && std::strcmp(row->name, "IFNULL") == 0)
            return row->handler(ctx, argc, args, visit, visit_arg, row);
        return nullptr;
    }
    if (!row->handler) evaluate_distinct_error(ctx, "HYC00", "Optional feature not implemented");
    return row->handler(ctx, argc, args, visit, visit_arg, row);
}

VALUE* evaluate_trim(NODE* node, EVALCTX* ctx) {
    if (node_kind(node) != NODE_TRIM) evaluate_distinct_error(ctx, "HY000", "Unexpected type in eval expr");
    TRIM_NODE* trim = node_as<TRIM_NODE>(node);
    char pad = ' ';
    if (trim->character) {
        ValueGuard c(ctx, eval_plain(trim->character, ctx, 0));
        std::string t = eval_value_text(ctx, c.value);
        if (!t.empty()) pad = t[0];
    }
    ValueGuard source(ctx, eval_plain(trim->source, ctx, 0));
    if (value_is_null(source.value)) return eval_null_value(ctx, VT_CHAR);
    std::string text = eval_value_text(ctx, source.value);
    size_t begin = 0, end = text.size();
    if (trim->side != TRIM_TRAILING)
        while (begin < end && text[begin] == pad) begin++;
    if (trim->side != TRIM_LEADING)
        while (end > begin && text[end - 1] == pad) end--;
    VALUE* v = eval_new_value(ctx);
    eval_check_status(ctx, set_value_to_text(v, text.data() + begin, static_cast<int64_t>(end - begin), ctx->pool));
    return v;
}
