// The date, time, timestamp and interval literal parser and its wrappers.
//
// A hand-written scanner and recursive-descent parser over a private copy of
// the text; everything a parse needs lives in its handle, so parses on
// different threads never meet.
#include "sql/literal_parser.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "frame/handles.h"
#include "sql/literals.h"
#include "sql/nodes.h"
#include "support/datetime.h"
#include "support/diag.h"

namespace {

// Token types: single characters stand for themselves (below 256).
enum : int {
    TK_END = 256,
    TK_UINT,      // digits
    TK_DAY_T,     // digits directly followed by T (the day of an ISO timestamp)
    TK_WORD,      // a word that is no keyword
    TK_QUOTE,
    TK_OPEN_D,    // {d
    TK_OPEN_T,    // {t
    TK_OPEN_TS,   // {ts
    TK_OPEN_INTERVAL,
    TK_CLOSE,     // }
    // Keywords, in the order of kKeywords.
    TK_KW_DAY,
    TK_KW_HOUR,
    TK_KW_MINUTE,
    TK_KW_MONTH,
    TK_KW_SECOND,
    TK_KW_SPACE,
    TK_KW_TO,
    TK_KW_YEAR,
};

// Sorted for a binary search; matched without regard to case.
const char* const kKeywords[] = {"DAY", "HOUR", "MINUTE", "MONTH", "SECOND", "SPACE", "TO", "YEAR"};
constexpr int kKeywordCount = sizeof kKeywords / sizeof kKeywords[0];

// Numbers beyond this are kept at this value: no field can hold them.
constexpr int64_t kNumberCap = 1LL << 40;

struct Token {
    int type = TK_END;
    int64_t number = 0;       // TK_UINT, TK_DAY_T
    const char* start = nullptr;
    size_t length = 0;        // of the digits, or of the whole token
};

// Thrown inside a parse to leave it; the handle holds the message.
struct ParseFailure {
    int result;
};

}  // namespace

struct DATAIO_HANDLE {
    int32_t word;
    MEM_HANDLE pool;          // the parse's own working memory, made on first need
    MEM_HANDLE caller_pool;   // where the handle itself lives (none on a stack)
    char error[256];
    VALUE* result;            // value of the last successful parse
    // Scanner state of the parse in progress.
    char* text;               // private copy (control characters blanked)
    const char* position;
    Token token;
    // Short texts and date, time and timestamp results need no pool.
    char inline_text[192];
    VALUE inline_value;
};

namespace {

bool is_blank(char c) { return c == ' '; }
// ASCII classes (the scanner reads bytes; no locale applies).
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

int keyword_of(const char* word, size_t length) {
    int lo = 0, hi = kKeywordCount;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        const char* k = kKeywords[mid];
        int c = 0;
        size_t i = 0;
        for (; i < length && k[i]; ++i) {
            c = std::toupper(static_cast<unsigned char>(word[i])) - k[i];
            if (c) break;
        }
        if (!c) c = i < length ? 1 : (k[i] ? -1 : 0);
        if (!c) return TK_KW_DAY + mid;
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return TK_WORD;
}

// ---- Scanner --------------------------------------------------------------

void advance(DATAIO_HANDLE* h) {
    const char* p = h->position;
    Token t;
    t.start = p;
    if (!*p) {
        t.type = TK_END;
    } else if (is_digit(*p)) {
        int64_t n = 0;
        while (is_digit(*p)) {
            n = n * 10 + (*p - '0');
            if (n > kNumberCap) n = kNumberCap;
            ++p;
        }
        t.length = static_cast<size_t>(p - t.start);
        t.number = n;
        t.type = TK_UINT;
        if (*p == 'T') {
            t.type = TK_DAY_T;
            ++p;
        }
    } else if (is_alpha(*p)) {
        while (is_alnum(*p) || *p == '_') ++p;
        t.length = static_cast<size_t>(p - t.start);
        t.type = keyword_of(t.start, t.length);
    } else if (*p == '{') {
        const char* q = p + 1;
        while (is_blank(*q)) ++q;
        if (std::strncmp(q, "ts", 2) == 0) {
            t.type = TK_OPEN_TS;
            p = q + 2;
        } else if (*q == 'd') {
            t.type = TK_OPEN_D;
            p = q + 1;
        } else if (*q == 't') {
            t.type = TK_OPEN_T;
            p = q + 1;
        } else if (std::strncmp(q, "INTERVAL", 8) == 0) {
            t.type = TK_OPEN_INTERVAL;
            p = q + 8;
        } else {
            t.type = '{';
            ++p;
        }
        t.length = static_cast<size_t>(p - t.start);
    } else {
        t.type = static_cast<unsigned char>(*p);
        if (*p == '\'') t.type = TK_QUOTE;
        if (*p == '}') t.type = TK_CLOSE;
        ++p;
        t.length = 1;
    }
    // Every token takes the blanks that follow it.
    while (is_blank(*p)) ++p;
    h->position = p;
    h->token = t;
}

// "<message> near '<current token>'" into the handle, then leave the parse.
[[noreturn]] void fail(DATAIO_HANDLE* h, int result, const char* message) {
    const Token& t = h->token;
    int shown = t.type == TK_END ? 0 : static_cast<int>(t.length > 64 ? 64 : t.length);
    std::snprintf(h->error, sizeof h->error, "%s near '%.*s'", message, shown, t.start ? t.start : "");
    throw ParseFailure{result};
}

[[noreturn]] void syntax_error(DATAIO_HANDLE* h) { fail(h, 1, "syntax error"); }

void expect(DATAIO_HANDLE* h, int type) {
    if (h->token.type != type) syntax_error(h);
    advance(h);
}

int64_t expect_number(DATAIO_HANDLE* h) {
    if (h->token.type != TK_UINT) syntax_error(h);
    int64_t n = h->token.number;
    advance(h);
    return n;
}

// A date, time or timestamp field: fields wider than 16 bits cannot be kept.
uint16_t field16(DATAIO_HANDLE* h, int64_t n) {
    if (n > 65535) fail(h, 1, "field out of range");
    return static_cast<uint16_t>(n);
}

// ---- Date, time and timestamp forms ------------------------------------------

bool is_date_separator(int type) { return type == '-' || type == '/'; }

// year sep month sep, the day left to the caller (it may be a TK_DAY_T).
void year_month(DATAIO_HANDLE* h, SQL_TIMESTAMP_STRUCT* ts) {
    int64_t year = expect_number(h);
    if (year > 32767) fail(h, 1, "field out of range");
    ts->year = static_cast<SQLSMALLINT>(year);
    if (!is_date_separator(h->token.type)) syntax_error(h);
    advance(h);
    ts->month = field16(h, expect_number(h));
    if (!is_date_separator(h->token.type)) syntax_error(h);
    advance(h);
}

void hour_minute_second(DATAIO_HANDLE* h, SQL_TIMESTAMP_STRUCT* ts) {
    ts->hour = field16(h, expect_number(h));
    expect(h, ':');
    ts->minute = field16(h, expect_number(h));
    expect(h, ':');
    ts->second = field16(h, expect_number(h));
}

// Digits after a decimal point as nanoseconds (digits past the ninth dropped).
uint32_t fraction_of(const Token& t) {
    uint32_t ns = 0;
    for (size_t i = 0; i < 9; ++i) ns = ns * 10 + (i < t.length ? static_cast<uint32_t>(t.start[i] - '0') : 0);
    return ns;
}

// The handle's own pool, made when a parse first needs one (intervals, long
// texts).
MEM_HANDLE work_pool(DATAIO_HANDLE* h) {
    if (!h->pool) h->pool = tv_mem_alloc_handle(nullptr);
    if (!h->pool) fail(h, 2, "memory exhausted");
    return h->pool;
}

// Date, time and timestamp results live in the handle.
VALUE* new_result(DATAIO_HANDLE* h, int32_t type, int64_t length) {
    VALUE* v = &h->inline_value;
    std::memset(v, 0, sizeof *v);
    v->kind = NODE_VALUE;
    v->type = type;
    v->length = length;
    return v;
}

VALUE* date_literal(DATAIO_HANDLE* h) {
    SQL_TIMESTAMP_STRUCT ts{};
    expect(h, TK_QUOTE);
    year_month(h, &ts);
    ts.day = field16(h, expect_number(h));
    expect(h, TK_QUOTE);
    VALUE* v = new_result(h, VT_DATE, 6);
    v->data.date = {ts.year, ts.month, ts.day};
    return v;
}

VALUE* time_literal(DATAIO_HANDLE* h) {
    SQL_TIMESTAMP_STRUCT ts{};
    expect(h, TK_QUOTE);
    hour_minute_second(h, &ts);
    expect(h, TK_QUOTE);
    VALUE* v = new_result(h, VT_TIME, 6);
    v->data.time = {ts.hour, ts.minute, ts.second};
    return v;
}

VALUE* timestamp_literal(DATAIO_HANDLE* h) {
    SQL_TIMESTAMP_STRUCT ts{};
    expect(h, TK_QUOTE);
    year_month(h, &ts);
    if (h->token.type == TK_UINT) {
        ts.day = field16(h, expect_number(h));
        hour_minute_second(h, &ts);
        if (h->token.type == '.') {
            advance(h);
            if (h->token.type != TK_UINT) syntax_error(h);
            ts.fraction = fraction_of(h->token);
            advance(h);
        }
    } else if (h->token.type == TK_DAY_T) {
        ts.day = field16(h, h->token.number);
        advance(h);
        hour_minute_second(h, &ts);
        // A zone offset is accepted and ignored.
        if (h->token.type == '+' || h->token.type == '-') {
            advance(h);
            expect_number(h);
            expect(h, ':');
            expect_number(h);
        }
    } else {
        syntax_error(h);
    }
    expect(h, TK_QUOTE);
    VALUE* v = new_result(h, VT_TIMESTAMP, 16);
    v->data.ts = ts;
    return v;
}

// ---- Interval form --------------------------------------------------------------

// A part of an interval's text: fields beyond 32 bits make the fields invalid.
int32_t part32(int64_t n, bool* too_large) {
    if (n > INT32_MAX) {
        *too_large = true;
        return 0;
    }
    return static_cast<int32_t>(n);
}

// The seconds part of an interval text: "whole[.digits]" as the same kind of
// value the SQL parser makes (an integer, or a double with a fraction).
VALUE* seconds_value(DATAIO_HANDLE* h, const std::string& whole, const std::string* fraction) {
    VALUE* v;
    if (fraction) {
        std::string text = (whole.empty() ? "0" : whole) + "." + (fraction->empty() ? "0" : *fraction);
        v = MakeFloat(text.c_str(), work_pool(h));
    } else {
        v = MakeInteger("0", work_pool(h));
        if (v) v->data.i = static_cast<int32_t>(std::strtol(whole.c_str(), nullptr, 10));
    }
    if (!v) fail(h, 2, "memory exhausted");
    return v;
}

std::string digits_of(const Token& t) { return std::string(t.start, t.length); }

// The text between the apostrophes: n, n., .n, n.n, a:n, a:b:n, d h, d h:m,
// d h:m:n or y-m (n a number with an optional fraction).
INTERVAL_FIELDS_NODE* interval_text(DATAIO_HANDLE* h) {
    INTERVAL_FIELDS_NODE* f = make_node<INTERVAL_FIELDS_NODE>(NODE_INTERVAL_FIELDS, work_pool(h));
    if (!f) fail(h, 2, "memory exhausted");
    bool too_large = false;
    expect(h, TK_QUOTE);
    if (h->token.type == '.') {  // .n
        advance(h);
        if (h->token.type != TK_UINT) syntax_error(h);
        std::string frac = digits_of(h->token);
        advance(h);
        f->count = 1;
        f->seconds = seconds_value(h, "0", &frac);
        expect(h, TK_QUOTE);
        return f;
    }
    if (h->token.type != TK_UINT) syntax_error(h);
    Token first = h->token;
    advance(h);
    if (h->token.type == '-') {  // y-m
        advance(h);
        int64_t month = expect_number(h);
        f->year_month = 1;
        f->count = 2;
        f->first = part32(first.number, &too_large);
        f->second = part32(month, &too_large);
        expect(h, TK_QUOTE);
        if (too_large) f->count = -1;
        return f;
    }
    Token parts[3] = {first, {}, {}};
    if (h->token.type == TK_UINT || h->token.type == TK_KW_SPACE) {  // d h...
        if (h->token.type == TK_KW_SPACE) advance(h);
        f->has_leading = 1;
        f->leading_day = part32(first.number, &too_large);
        if (h->token.type != TK_UINT) syntax_error(h);
        parts[0] = h->token;
        advance(h);
    }
    int n = 1;
    while (h->token.type == ':' && n < 3) {
        advance(h);
        if (h->token.type != TK_UINT) syntax_error(h);
        parts[n++] = h->token;
        advance(h);
    }
    bool has_fraction = false;
    std::string frac;
    if (h->token.type == '.') {
        // n. and n.n; with a day part only after the seconds.
        if (f->has_leading && n < 3) syntax_error(h);
        advance(h);
        has_fraction = true;
        if (h->token.type == TK_UINT) {
            frac = digits_of(h->token);
            advance(h);
        }
    }
    expect(h, TK_QUOTE);
    f->count = n;
    if (n == 3 || has_fraction) f->seconds = seconds_value(h, digits_of(parts[n - 1]), has_fraction ? &frac : nullptr);
    f->first = part32(parts[0].number, &too_large);
    f->second = n >= 2 && !(n == 2 && has_fraction) ? part32(parts[1].number, &too_large) : 0;
    if (n == 3 || has_fraction) part32(parts[n - 1].number, &too_large);
    if (too_large) f->count = -1;
    return f;
}

int field_of(int type) {
    switch (type) {
        case TK_KW_YEAR: return IF_YEAR;
        case TK_KW_MONTH: return IF_MONTH;
        case TK_KW_DAY: return IF_DAY;
        case TK_KW_HOUR: return IF_HOUR;
        case TK_KW_MINUTE: return IF_MINUTE;
        case TK_KW_SECOND: return IF_SECOND_SINGLE;
        default: return 0;
    }
}

INTERVAL_FIELD_NODE* field_node(DATAIO_HANDLE* h, int field, int precision, PREC_SCALE_NODE* pair) {
    INTERVAL_FIELD_NODE* f = make_node<INTERVAL_FIELD_NODE>(NODE_INTERVAL_FIELD, work_pool(h));
    if (!f) fail(h, 2, "memory exhausted");
    f->field = field;
    f->precision = precision;
    f->prec_scale = pair;
    return f;
}

int32_t precision_number(DATAIO_HANDLE* h) {
    int64_t n = expect_number(h);
    if (n > 255) fail(h, 1, "precision out of range");
    return static_cast<int32_t>(n);
}

// start [(p)] TO end, or a single field; SECOND alone takes (p) or (p, s),
// SECOND as the end field (p).
INTERVAL_QUALIFIER_NODE* qualifier(DATAIO_HANDLE* h) {
    INTERVAL_QUALIFIER_NODE* q = make_node<INTERVAL_QUALIFIER_NODE>(NODE_INTERVAL_QUALIFIER, work_pool(h));
    if (!q) fail(h, 2, "memory exhausted");
    int field = field_of(h->token.type);
    if (!field) syntax_error(h);
    advance(h);
    int32_t precision = 0;
    PREC_SCALE_NODE* pair = nullptr;
    if (h->token.type == '(') {
        advance(h);
        precision = precision_number(h);
        // A leading precision of 0 means the default (2), as CAST writes it.
        if (field == IF_SECOND_SINGLE && precision == 0) precision = 2;
        if (field == IF_SECOND_SINGLE && h->token.type == ',') {
            advance(h);
            pair = make_node<PREC_SCALE_NODE>(NODE_PREC_SCALE, work_pool(h));
            if (!pair) fail(h, 2, "memory exhausted");
            pair->precision = precision;
            pair->scale = precision_number(h);
        } else if (field == IF_SECOND_SINGLE) {
            pair = make_node<PREC_SCALE_NODE>(NODE_PREC_SCALE, work_pool(h));
            if (!pair) fail(h, 2, "memory exhausted");
            pair->precision = precision;
        }
        expect(h, ')');
    }
    if (h->token.type != TK_KW_TO) {
        q->single = field_node(h, field, precision, pair);
        return q;
    }
    if (field == IF_SECOND_SINGLE || pair) syntax_error(h);
    advance(h);
    int end = field_of(h->token.type);
    if (!end) syntax_error(h);
    advance(h);
    // The end field may carry (p): for SECOND the fractional precision, for
    // the others the leading precision; (p, s) gives both (the form CAST
    // writes, "DAY TO SECOND(2,6)"). 0 keeps the default.
    int32_t end_precision = 0;
    if (end == IF_SECOND_SINGLE) end = IF_SECOND_END;
    if (h->token.type == '(') {
        advance(h);
        int32_t first = precision_number(h);
        if (h->token.type == ',') {
            advance(h);
            if (first) precision = first;
            end_precision = precision_number(h);
        } else if (end == IF_SECOND_END) {
            end_precision = first;
        } else if (first) {
            precision = first;
        }
        expect(h, ')');
    }
    if (end != IF_SECOND_END) end_precision = 0;
    q->start = field_node(h, field, precision, nullptr);
    q->end = field_node(h, end, end_precision, nullptr);
    return q;
}

VALUE* interval_literal(DATAIO_HANDLE* h) {
    char sign = ' ';
    if (h->token.type == '+' || h->token.type == '-') {
        if (h->token.type == '-') sign = '-';
        advance(h);
    }
    INTERVAL_FIELDS_NODE* fields = interval_text(h);
    INTERVAL_QUALIFIER_NODE* q = qualifier(h);
    VALUE* v = fields->count > 0 ? MakeInterval(sign, fields, q, work_pool(h)) : nullptr;
    if (!v) fail(h, -1, "Invalid INTERVAL literal");
    return v;
}

// One literal, then the end of the text.
VALUE* literal(DATAIO_HANDLE* h) {
    VALUE* v;
    switch (h->token.type) {
        case TK_OPEN_D:
            advance(h);
            v = date_literal(h);
            break;
        case TK_OPEN_T:
            advance(h);
            v = time_literal(h);
            break;
        case TK_OPEN_TS:
            advance(h);
            v = timestamp_literal(h);
            break;
        case TK_OPEN_INTERVAL:
            advance(h);
            v = interval_literal(h);
            break;
        default:
            syntax_error(h);
    }
    expect(h, TK_CLOSE);
    if (h->token.type != TK_END) syntax_error(h);
    return v;
}

// The parsed value as the kind asks; false when it does not suit.
bool store(const VALUE* v, void* out, int kind) {
    if (kind == DATAIO_INTERVAL) {
        if (v->type != VT_INTERVAL_YM && v->type != VT_INTERVAL_DS) return false;
        VALUE* target = static_cast<VALUE*>(out);
        target->type = v->type;
        target->length = v->length;
        target->precision = v->precision;
        target->scale = v->scale;
        target->lead_precision = v->lead_precision;
        target->frac_precision = v->frac_precision;
        target->indicator = 0;
        target->data = v->data;
        return true;
    }
    if (kind != DATAIO_DATE && kind != DATAIO_TIME && kind != DATAIO_TIMESTAMP) return true;
    auto* ts = static_cast<SQL_TIMESTAMP_STRUCT*>(out);
    *ts = {};
    bool date_part = false, time_part = false;
    switch (kind) {
        case DATAIO_DATE:
            date_part = v->type == VT_DATE || v->type == VT_TIMESTAMP;
            if (!date_part) return false;
            break;
        case DATAIO_TIME:
            time_part = v->type == VT_TIME || v->type == VT_TIMESTAMP;
            if (!time_part) return false;
            break;
        default:
            if (v->type != VT_DATE && v->type != VT_TIMESTAMP) return false;
            date_part = true;
            time_part = v->type == VT_TIMESTAMP;
            break;
    }
    if (v->type == VT_TIMESTAMP) {
        if (date_part) {
            ts->year = v->data.ts.year;
            ts->month = v->data.ts.month;
            ts->day = v->data.ts.day;
        }
        if (time_part) {
            ts->hour = v->data.ts.hour;
            ts->minute = v->data.ts.minute;
            ts->second = v->data.ts.second;
            if (kind == DATAIO_TIMESTAMP) ts->fraction = v->data.ts.fraction;
        }
    } else if (v->type == VT_DATE) {
        ts->year = v->data.date.year;
        ts->month = v->data.date.month;
        ts->day = v->data.date.day;
    } else {
        ts->hour = v->data.time.hour;
        ts->minute = v->data.time.minute;
        ts->second = v->data.time.second;
    }
    return true;
}

}  // namespace

DATAIO_HANDLE* dataio_alloc_handle(MEM_HANDLE pool) {
    auto* h = static_cast<DATAIO_HANDLE*>(tv_mem_calloc(pool, sizeof(DATAIO_HANDLE)));
    if (!h) return nullptr;
    h->caller_pool = pool;
    return h;
}

void dataio_free_handle(DATAIO_HANDLE* handle) {
    if (!handle) return;
    if (handle->pool) tv_mem_release_handle(handle->pool);
    tv_mem_free(handle->caller_pool, handle);
}

const char* dataio_geterror(DATAIO_HANDLE* handle) { return handle ? handle->error : ""; }

int dataio_parse(DATAIO_HANDLE* h, const char* text, void* out, int kind) {
    if (!h || !text) return 1;
    h->error[0] = '\0';
    h->result = nullptr;
    size_t length = strnlen(text, DATAIO_MAX_TEXT + 1);
    if (length > DATAIO_MAX_TEXT) {
        std::snprintf(h->error, sizeof h->error, "literal too long");
        return 1;
    }
    if (length < sizeof h->inline_text) {
        h->text = h->inline_text;
    } else {
        if (!h->pool) h->pool = tv_mem_alloc_handle(nullptr);
        h->text = h->pool ? static_cast<char*>(tv_mem_alloc(h->pool, length + 1)) : nullptr;
    }
    if (!h->text) {
        std::snprintf(h->error, sizeof h->error, "memory exhausted");
        return 2;
    }
    for (size_t i = 0; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        h->text[i] = is_control(c) ? ' ' : static_cast<char>(c);
    }
    h->text[length] = '\0';
    h->position = h->text;
    while (is_blank(*h->position)) ++h->position;
    try {
        advance(h);
        h->result = literal(h);
    } catch (const ParseFailure& failure) {
        return failure.result;
    }
    return store(h->result, out, kind) ? 0 : -1;
}

// ---- Wrappers -----------------------------------------------------------------

namespace {

void post(STMT* stmt, const char* sqlstate, const char* message) {
    if (!stmt || !stmt->diag) return;
    SetReturnCode(stmt->diag, SQL_ERROR);
    PostError(stmt->diag, 2, 0, 0, 0, 0, "ISO 9075", sqlstate, "%s", message);
}

// A parse handle for one wrapper call, on the caller's stack (its working
// pool is made only when the parse needs one).
class WrapperHandle {
public:
    WrapperHandle() {
        h_.word = 0;
        h_.pool = nullptr;
        h_.caller_pool = nullptr;
        h_.error[0] = '\0';
        h_.result = nullptr;
    }
    ~WrapperHandle() {
        if (h_.pool) tv_mem_release_handle(h_.pool);
    }
    DATAIO_HANDLE* get() { return &h_; }
    WrapperHandle(const WrapperHandle&) = delete;
    WrapperHandle& operator=(const WrapperHandle&) = delete;

private:
    DATAIO_HANDLE h_;
};

const char* skip_space(const char* text) {
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    return text;
}

// The text unchanged when it is an escape form, else wrapped in opener
// '...'}: in a buffer of its own for the usual short texts. A text beyond
// what the parser takes is cut just past that limit (and so refused).
class Wrapped {
public:
    Wrapped(const char* text, const char* opener) {
        if (*text == '{') {
            text_ = text;
            return;
        }
        const size_t n = strnlen(text, DATAIO_MAX_TEXT + 1), o = std::strlen(opener);
        const size_t total = o + 2 + n + 2;
        char* out = buffer_;
        if (total >= sizeof buffer_) {
            heap_.resize(total);
            out = heap_.data();
        }
        std::memcpy(out, opener, o);
        std::memcpy(out + o, " '", 2);
        std::memcpy(out + o + 2, text, n);
        std::memcpy(out + o + 2 + n, "'}", 2);
        out[total] = '\0';
        text_ = out;
    }
    const char* c_str() const { return text_; }
    Wrapped(const Wrapped&) = delete;
    Wrapped& operator=(const Wrapped&) = delete;

private:
    const char* text_ = nullptr;
    char buffer_[128];
    std::string heap_;
};

// A failed parse as the date, time and timestamp wrappers report it.
void post_parse_failure(STMT* stmt, int rc) {
    if (rc == 2) post(stmt, "HY001", "Memory allocation error");
    else post(stmt, "22007", "Invalid datetime format");
}

bool date_in_range(const SQL_TIMESTAMP_STRUCT& ts) {
    return ts.year >= 0 && ts.year <= 9999 && ts.month >= 1 && ts.month <= 12 && ts.day >= 1 &&
           ts.day <= days_in_month(ts.year, ts.month);
}

bool time_in_range(const SQL_TIMESTAMP_STRUCT& ts) { return ts.hour <= 24 && ts.minute <= 59 && ts.second <= 62; }

// The escape opener of a text rewritten ("{ts" to "{d" or "{t").
std::string with_opener(const std::string& text, const char* opener) {
    size_t at = text.find("{ts");
    if (at == std::string::npos) return text;
    return text.substr(0, at) + opener + text.substr(at + 3);
}

const char* const kQualifiers[14] = {
    nullptr,         "YEAR",          "MONTH",          "DAY",           "HOUR",
    "MINUTE",        "SECOND",        "YEAR TO MONTH",  "DAY TO HOUR",   "DAY TO MINUTE",
    "DAY TO SECOND", "HOUR TO MINUTE", "HOUR TO SECOND", "MINUTE TO SECOND",
};

}  // namespace

int parse_date_value(STMT* stmt, const char* text, SQL_DATE_STRUCT* out) {
    WrapperHandle h;
    SQL_TIMESTAMP_STRUCT ts{};
    int rc = text ? dataio_parse(h.get(), Wrapped(skip_space(text), "{d").c_str(), &ts, DATAIO_DATE) : 1;
    if (rc != 0 || !date_in_range(ts)) {
        post_parse_failure(stmt, rc);
        return -1;
    }
    *out = {ts.year, ts.month, ts.day};
    return 0;
}

int parse_time_value(STMT* stmt, const char* text, SQL_TIME_STRUCT* out) {
    WrapperHandle h;
    SQL_TIMESTAMP_STRUCT ts{};
    int rc = text ? dataio_parse(h.get(), Wrapped(skip_space(text), "{t").c_str(), &ts, DATAIO_TIME) : 1;
    if (rc != 0 || !time_in_range(ts)) {
        post_parse_failure(stmt, rc);
        return -1;
    }
    *out = {ts.hour, ts.minute, ts.second};
    return 0;
}

int parse_timestamp_value(STMT* stmt, const char* text, SQL_TIMESTAMP_STRUCT* out) {
    WrapperHandle h;
    SQL_TIMESTAMP_STRUCT ts{};
    int rc = 1;
    if (text) {
        Wrapped work(skip_space(text), "{ts");
        rc = dataio_parse(h.get(), work.c_str(), &ts, DATAIO_TIMESTAMP);
        // Else a date at midnight, else a time on today's date.
        if (rc == 1) rc = dataio_parse(h.get(), with_opener(work.c_str(), "{d").c_str(), &ts, DATAIO_DATE);
        if (rc == 1) {
            rc = dataio_parse(h.get(), with_opener(work.c_str(), "{t").c_str(), &ts, DATAIO_TIME);
            if (rc == 0) {
                ts.year = static_cast<SQLSMALLINT>(current_year());
                ts.month = static_cast<SQLUSMALLINT>(current_month());
                ts.day = static_cast<SQLUSMALLINT>(current_day());
            }
        }
    }
    if (rc != 0 || !date_in_range(ts) || !time_in_range(ts)) {
        post_parse_failure(stmt, rc);
        return -1;
    }
    *out = ts;
    return 0;
}

int parse_timestamp_literal(const char* text, SQL_TIMESTAMP_STRUCT* out) {
    if (!text) return 1;
    WrapperHandle h;
    SQL_TIMESTAMP_STRUCT ts{};
    int rc = dataio_parse(h.get(), Wrapped(skip_space(text), "{ts").c_str(), &ts, DATAIO_TIMESTAMP);
    if (rc == 0 && (!date_in_range(ts) || !time_in_range(ts))) rc = 1;
    if (rc == 0) *out = ts;
    return rc;
}

int parse_interval_value(STMT* stmt, const char* text, VALUE* out, int code) {
    int rc = parse_interval_text(text, out, code);
    if (rc == 2) {
        post(stmt, "HY001", "Memory allocation error");
        return -1;
    }
    if (rc > 0) {
        post(stmt, "22015", "Interval field overflow");
        return -1;
    }
    if (rc < 0) {
        post(stmt, "HY000", "General error: Invalid interval literal");
        return -1;
    }
    return 0;
}

int parse_interval_text(const char* text, VALUE* out, int code) {
    if (!text || code < 1 || code > 13) return -1;
    WrapperHandle h;
    const char* p = skip_space(text);
    std::string work;
    if (*p == '{') {
        // Already an escape form (CAST may wrap its text with the target's
        // qualifier and precisions).
        work.assign(p, strnlen(p, DATAIO_MAX_TEXT + 1));
    } else {
        work = "{INTERVAL ";
        if (*p == '-') {
            work += '-';
            ++p;
        }
        work += '\'';
        work.append(p, strnlen(p, DATAIO_MAX_TEXT + 1));
        work += "' ";
        work += kQualifiers[code];
        work += " }";
    }
    return dataio_parse(h.get(), work.c_str(), out, DATAIO_INTERVAL);
}
