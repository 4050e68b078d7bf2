// Literal constructors: VALUE nodes from literal text, and the checked
// construction of interval literals.
#include "sql/literals.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <string>

#include "sql/sql_internal.h"
#include "support/numeric.h"

namespace {

VALUE* new_value(int32_t type, MEM_HANDLE pool) {
    VALUE* v = NewValue(pool, 0);
    if (v) v->type = type;
    return v;
}

// A character VALUE holding len bytes of text (terminated); an empty text
// still has its data area.
VALUE* text_value(const char* text, size_t len, MEM_HANDLE pool) {
    VALUE* v = NewValue(pool, len ? static_cast<int64_t>(len) : 2);
    if (!v) return nullptr;
    v->type = VT_CHAR;
    if (len) std::memcpy(v->data.s, text, len);
    v->data.s[len] = '\0';
    v->length = static_cast<int64_t>(len);
    return v;
}

// The standard base-10 conversion: leading blanks and a sign accepted, stops at
// the first non-digit; *end is where it stopped (== p when nothing was read).
long read_number(const char* p, const char** end) {
    char* e = nullptr;
    long n = std::strtol(p, &e, 10);
    *end = e;
    return n;
}

// Reads "n sep n sep n"; false when a number or a separator is missing.
bool read_triple(const char* p, const char* separators, long out[3], const char** end) {
    for (int i = 0; i < 3; ++i) {
        const char* e;
        out[i] = read_number(p, &e);
        if (e == p) return false;
        p = e;
        if (i < 2) {
            if (!*p || !std::strchr(separators, *p)) return false;
            ++p;
        }
    }
    *end = p;
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

VALUE* make_binary(const char* text, MEM_HANDLE pool) {
    // Skip the X' or 0x prefix; the digits may be spread over continued parts.
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X'))
        p += 2;
    else if (p[0] == 'X' || p[0] == 'x')
        p += p[1] == '\'' ? 2 : 1;
    std::string digits;
    for (; *p; ++p)
        if (hex_digit(*p) >= 0) digits += *p;
    size_t n = digits.size();
    if (n % 2) digits.insert(digits.begin(), '0');
    size_t bytes = (n + 1) / 2;
    VALUE* v = NewValue(pool, static_cast<int64_t>(bytes));
    if (!v) return nullptr;
    v->type = VT_BINARY;
    unsigned char* data = reinterpret_cast<unsigned char*>(v->data.s);
    for (size_t i = 0; i < bytes; ++i)
        data[i] = static_cast<unsigned char>(hex_digit(digits[2 * i]) * 16 + hex_digit(digits[2 * i + 1]));
    v->data.b = data;
    v->length = static_cast<int64_t>(bytes);
    v->declared_length = static_cast<int64_t>(n / 2);
    return v;
}

// Field order of #...# dates: 0 unset (Y M D), else three letters packed.
std::atomic<uint32_t> g_hash_order{0};

VALUE* make_hash_date(const char* text, MEM_HANDLE pool) {
    const char* p = std::strchr(text, '#');
    if (!p) return nullptr;
    long n[3];
    const char* e;
    if (!read_triple(p + 1, "-/\\", n, &e)) return nullptr;
    long year = n[0], month = n[1], day = n[2];
    uint32_t order = g_hash_order.load(std::memory_order_relaxed);
    if (order) {
        char a = static_cast<char>(order >> 16), b = static_cast<char>(order >> 8), c = static_cast<char>(order);
        year = month = day = 0;
        (a == 'D' ? day : a == 'M' ? month : year) = n[0];
        (b == 'D' ? day : b == 'Y' ? year : month) = n[1];
        (c == 'Y' ? year : c == 'M' ? month : day) = n[2];
    }
    VALUE* v = new_value(VT_TIMESTAMP, pool);
    if (!v) return nullptr;
    v->data.ts.year = static_cast<SQLSMALLINT>(year);
    v->data.ts.month = static_cast<SQLUSMALLINT>(month);
    v->data.ts.day = static_cast<SQLUSMALLINT>(day);
    if (*e != '#') {
        if (*e != ' ') return nullptr;
        long t[3];
        if (!read_triple(e + 1, ":", t, &e)) return nullptr;
        v->data.ts.hour = static_cast<SQLUSMALLINT>(t[0]);
        v->data.ts.minute = static_cast<SQLUSMALLINT>(t[1]);
        v->data.ts.second = static_cast<SQLUSMALLINT>(t[2]);
    }
    return v;
}

VALUE* make_datetime(int kind, const char* text, MEM_HANDLE pool) {
    const char* p = std::strchr(text, '\'');
    if (!p) return nullptr;
    ++p;
    long n[3];
    const char* e;
    if (kind == LIT_TIME) {
        if (!read_triple(p, ":", n, &e)) return nullptr;
        VALUE* v = new_value(VT_TIME, pool);
        if (!v) return nullptr;
        v->data.time.hour = static_cast<SQLUSMALLINT>(n[0]);
        v->data.time.minute = static_cast<SQLUSMALLINT>(n[1]);
        v->data.time.second = static_cast<SQLUSMALLINT>(n[2]);
        return v;
    }
    if (!read_triple(p, "-", n, &e)) return nullptr;
    if (kind == LIT_DATE) {
        VALUE* v = new_value(VT_DATE, pool);
        if (!v) return nullptr;
        v->data.date.year = static_cast<SQLSMALLINT>(n[0]);
        v->data.date.month = static_cast<SQLUSMALLINT>(n[1]);
        v->data.date.day = static_cast<SQLUSMALLINT>(n[2]);
        return v;
    }
    // TIMESTAMP: the first blank, any further blanks, then the time.
    if (*e != ' ') return nullptr;
    while (*e == ' ') ++e;
    long t[3];
    if (!read_triple(e, ":", t, &e)) return nullptr;
    VALUE* v = new_value(VT_TIMESTAMP, pool);
    if (!v) return nullptr;
    v->data.ts.year = static_cast<SQLSMALLINT>(n[0]);
    v->data.ts.month = static_cast<SQLUSMALLINT>(n[1]);
    v->data.ts.day = static_cast<SQLUSMALLINT>(n[2]);
    v->data.ts.hour = static_cast<SQLUSMALLINT>(t[0]);
    v->data.ts.minute = static_cast<SQLUSMALLINT>(t[1]);
    v->data.ts.second = static_cast<SQLUSMALLINT>(t[2]);
    // A fraction of a second in billionths (digits past the ninth dropped);
    // precision keeps how many digits were written.
    if (e[0] == '.' && e[1] >= '0' && e[1] <= '9') {
        uint32_t nanos = 0;
        int digits = 0;
        for (++e; *e >= '0' && *e <= '9'; ++e, ++digits)
            if (digits < 9) nanos = nanos * 10 + static_cast<uint32_t>(*e - '0');
        for (int i = digits; i < 9; ++i) nanos *= 10;
        v->data.ts.fraction = nanos;
        v->precision = digits;
    }
    return v;
}

bool all_digits(const char* s) {
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

// The number's double; an infinity when its magnitude is beyond a double's
// range (the validator refuses it), zero when it is too small to tell.
double parse_double(const char* text) {
    double d = 0;
    const char* end = text + std::strlen(text);
    const char* p = text;
    if (*p == '+') ++p;
    auto [at, error] = std::from_chars(p, end, d);
    (void)at;
    if (error != std::errc::result_out_of_range) return d;
    const bool negative = *p == '-';
    const char* mantissa = negative ? p + 1 : p;
    const char* exponent = std::strpbrk(mantissa, "eE");
    bool huge;
    if (exponent) {
        huge = exponent[1] != '-';
    } else {
        // No exponent: too big when its whole part has more digits than a
        // double's largest value (309).
        while (*mantissa == '0') ++mantissa;
        huge = std::strcspn(mantissa, ".") > 300;
    }
    if (!huge) return negative ? -0.0 : 0.0;
    return negative ? -HUGE_VAL : HUGE_VAL;
}

// An exact numeric literal: its value exactly, its scale the digits after its
// point, its precision its significant digits (leading zeros do not count).
// Fraction zeros at its end are given up (the value stays the same) when the
// digits would pass the 38 an exact numeric holds. A literal that still needs
// more cannot be held exactly: it keeps its digit count as its precision, no
// value, and its text in its data block (for the printer); the validator
// refuses it (22003).
VALUE* exact_numeric(const char* int_digits, const char* frac_digits, MEM_HANDLE pool) {
    while (*int_digits == '0') ++int_digits;
    const size_t whole = std::strlen(int_digits);
    size_t scale = std::strlen(frac_digits);
    while (whole + scale > NUMERIC_MAX_PRECISION && scale > 0 && frac_digits[scale - 1] == '0') --scale;
    const size_t digits = std::max<size_t>(whole + scale, 1);
    const std::string text =
        (whole ? std::string(int_digits) : std::string("0")) + "." + std::string(frac_digits, scale);
    const bool too_long = digits > NUMERIC_MAX_PRECISION;
    VALUE* v = NewValue(pool, too_long ? static_cast<int64_t>(text.size()) : 0);
    if (!v) return nullptr;
    v->type = VT_NUMERIC;
    v->data = VALUE_DATA{};
    v->scale = static_cast<int32_t>(std::min<size_t>(scale, NUMERIC_MAX_PRECISION + 1));
    v->precision = static_cast<int32_t>(std::min<size_t>(digits, NUMERIC_MAX_PRECISION + 1));
    if (too_long) {
        std::memcpy(v->block, text.data(), text.size());
        return v;
    }
    if (string_to_numeric(text.c_str(), &v->data.num, v->precision, v->scale) != VALUE_OK) return nullptr;
    return v;
}

}  // namespace

VALUE* MakeNull(MEM_HANDLE pool) {
    VALUE* v = new_value(VT_NULL, pool);
    if (v) v->indicator = -1;
    return v;
}

VALUE* MakeLiteral(int kind, const char* text, MEM_HANDLE pool) {
    switch (kind) {
    case LIT_USER:
        return new_value(VT_USER, pool);
    case LIT_STRING: {
        if (!text) return nullptr;
        size_t len = std::strlen(text);
        if (len < 2) return nullptr;
        return text_value(text + 1, len - 2, pool);
    }
    case LIT_BIT: {
        if (!text) return nullptr;
        const char* q = std::strchr(text, '\'');
        if (!q || (q[1] != '0' && q[1] != '1')) return nullptr;
        VALUE* v = new_value(VT_BIT, pool);
        if (v) v->data.i = q[1] - '0';
        return v;
    }
    case LIT_HEX:
        return text ? make_binary(text, pool) : nullptr;
    case LIT_DATE:
    case LIT_TIME:
    case LIT_TIMESTAMP:
        return text ? make_datetime(kind, text, pool) : nullptr;
    case LIT_CURRENT_TIMESTAMP:
        return new_value(VT_CURRENT_TIMESTAMP, pool);
    case LIT_CURRENT_TIME:
        return new_value(VT_CURRENT_TIME, pool);
    case LIT_CURRENT_DATE:
        return new_value(VT_CURRENT_DATE, pool);
    case LIT_HASH_DATE:
        return text ? make_hash_date(text, pool) : nullptr;
    case LIT_BOOLEAN: {
        VALUE* v = new_value(VT_BIT, pool);
        if (v) v->data.i = text ? 1 : 0;
        return v;
    }
    case LIT_IDENTITY:
        return new_value(VT_IDENTITY, pool);
    default:
        return nullptr;
    }
}

VALUE* MakeLiteralWithPrec(int kind, const char*, int precision, MEM_HANDLE pool) {
    int32_t type = kind == LIT_CURRENT_TIMESTAMP ? VT_CURRENT_TIMESTAMP : kind == LIT_CURRENT_TIME ? VT_CURRENT_TIME : VT_NONE;
    VALUE* v = new_value(type, pool);
    if (v && type != VT_NONE) v->precision = precision;
    return v;
}

PARAM_MARKER* MakeDynamic(int number, MEM_HANDLE pool) {
    PARAM_MARKER* m = make_node<PARAM_MARKER>(NODE_PARAM_MARKER, pool);
    if (m) m->number = number;
    return m;
}

VALUE* MakeFloat(const char* text, MEM_HANDLE pool) {
    if (!text) return nullptr;
    VALUE* v = new_value(VT_DOUBLE, pool);
    if (v) v->data.d = parse_double(text);
    return v;
}

VALUE* MakeInteger(const char* digits, MEM_HANDLE pool) {
    if (!digits) return nullptr;
    if (std::strlen(digits) > 6) return MakeNumeric(digits, nullptr, pool);
    VALUE* v = new_value(VT_INTEGER, pool);
    if (v) v->data.i = ConvertToInteger(digits);
    return v;
}

VALUE* MakeNumeric(const char* int_digits, const char* frac_digits, MEM_HANDLE pool) {
    if (!int_digits || !all_digits(int_digits) || (frac_digits && *frac_digits && !all_digits(frac_digits)))
        return nullptr;
    if (!frac_digits && std::strlen(int_digits) <= 6) {
        VALUE* v = new_value(VT_INTEGER, pool);
        if (v) v->data.i = ConvertToInteger(int_digits);
        return v;
    }
    return exact_numeric(int_digits, frac_digits ? frac_digits : "", pool);
}

int ConvertToInteger(const char* text) {
    if (!text) return 0;
    long long n = std::strtoll(text, nullptr, 10);
    return static_cast<int>(static_cast<unsigned long long>(n));
}

void SetHashTimeOrder(const char* order) {
    if (!order || std::strlen(order) < 3) return;
    uint32_t packed = 0;
    for (int i = 0; i < 3; ++i)
        packed = (packed << 8) | static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(order[i])));
    g_hash_order.store(packed, std::memory_order_relaxed);
}

// ---- Interval literals ------------------------------------------------------

namespace {

int decimal_digits(uint64_t n) {
    int d = 1;
    while (n >= 10) {
        n /= 10;
        ++d;
    }
    return d;
}

// The interval code for a qualifier (0 when invalid), with the precisions it
// gives.
int interval_code(const INTERVAL_QUALIFIER_NODE* q, int* lead, int* frac) {
    if (!q) return 0;
    if (q->single) {
        const INTERVAL_FIELD_NODE* f = q->single;
        switch (f->field) {
        case IF_SECOND_SINGLE:
        case IF_SECOND_END:
            if (f->prec_scale) {
                *lead = f->prec_scale->precision;
                if (f->prec_scale->scale) *frac = f->prec_scale->scale;
            } else if (f->precision) {
                *lead = f->precision;
            }
            return 6;
        case IF_YEAR:
        case IF_MONTH:
        case IF_DAY:
        case IF_HOUR:
        case IF_MINUTE:
            if (f->precision) *lead = f->precision;
            return f->field;
        default:
            return 0;
        }
    }
    if (!q->start || !q->end) return 0;
    int s = q->start->field, e = q->end->field;
    if (q->start->precision) *lead = q->start->precision;
    if (e == IF_SECOND_SINGLE) e = IF_SECOND_END;
    if (e == IF_SECOND_END && q->end->precision) *frac = q->end->precision;
    static const int codes[7][7] = {
        // end:  -  Y  M  D  H   MI  S
        {0, 0, 0, 0, 0, 0, 0},    //
        {0, 1, 7, 0, 0, 0, 0},    // YEAR
        {0, 0, 2, 0, 0, 0, 0},    // MONTH
        {0, 0, 0, 3, 8, 9, 10},   // DAY
        {0, 0, 0, 0, 4, 11, 12},  // HOUR
        {0, 0, 0, 0, 0, 5, 13},   // MINUTE
        {0, 0, 0, 0, 0, 0, 0},    // SECOND as a start field
    };
    if (s < 1 || s > 6 || e < 1 || e > 6) return 0;
    return codes[s][e];
}

enum Form { F_BAD, F_N, F_NF, F_AB, F_ABF, F_ABC, F_YM, F_DH, F_DHM, F_DHMS };

Form form_of(const INTERVAL_FIELDS_NODE* f) {
    bool frac = f->seconds && f->seconds->type == VT_DOUBLE;
    if (f->count < 1 || f->count > 3) return F_BAD;
    if (f->year_month) return (f->count == 2 && !f->seconds && !f->has_leading) ? F_YM : F_BAD;
    if (f->has_leading) {
        if (f->count == 1) return f->seconds ? F_BAD : F_DH;
        if (f->count == 2) return f->seconds ? F_BAD : F_DHM;
        return F_DHMS;
    }
    if (f->count == 1) return frac ? F_NF : (f->seconds ? F_BAD : F_N);
    if (f->count == 2) return frac ? F_ABF : (f->seconds ? F_BAD : F_AB);
    return F_ABC;
}

// Second and fraction (ns) of a seconds VALUE.
void split_seconds(const VALUE* s, uint32_t* second, uint32_t* fraction) {
    if (s->type == VT_DOUBLE) {
        double whole = std::floor(s->data.d);
        *second = static_cast<uint32_t>(whole);
        double scaled = std::ceil((s->data.d - whole) * 1e10);
        *fraction = static_cast<uint32_t>(static_cast<uint64_t>(scaled) / 10);
    } else {
        *second = static_cast<uint32_t>(s->data.i);
        *fraction = 0;
    }
}

}  // namespace

VALUE* MakeInterval(char sign, const INTERVAL_FIELDS_NODE* fields, const INTERVAL_QUALIFIER_NODE* qualifier,
                    MEM_HANDLE pool) {
    if (!fields || !qualifier) return nullptr;
    int lead = 2, frac = 6;
    int code = interval_code(qualifier, &lead, &frac);
    if (!code) return nullptr;
    Form form = form_of(fields);
    if (form == F_BAD) return nullptr;
    if (form == F_YM && code != 7) return nullptr;
    if ((form == F_DH || form == F_DHM || form == F_DHMS) && code != 8 && code != 9 && code != 10) return nullptr;
    if (fields->first < 0 || fields->second < 0 || fields->leading_day < 0) return nullptr;

    uint32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
    uint32_t a = static_cast<uint32_t>(fields->first), b = static_cast<uint32_t>(fields->second);
    auto ok = [&](std::initializer_list<Form> forms) {
        for (Form f : forms)
            if (f == form) return true;
        return false;
    };
    switch (code) {
    case 1: case 3:
        if (!ok({F_N})) return nullptr;
        (code == 1 ? year : day) = a;
        break;
    case 2: case 4:
        if (!ok({F_N})) return nullptr;
        (code == 2 ? month : hour) = a;
        break;
    case 5:
        if (!ok({F_N})) return nullptr;
        minute = a;
        break;
    case 6:
        if (form == F_N)
            second = a;
        else if (form == F_NF)
            split_seconds(fields->seconds, &second, &fraction);
        else
            return nullptr;
        break;
    case 7:
        if (form == F_N) {
            year = a;
        } else if (form == F_YM) {
            year = a;
            month = b;
        } else {
            return nullptr;
        }
        break;
    case 8: case 9: case 10:
        if (form == F_N) {
            day = a;
        } else if (form == F_DH) {
            day = static_cast<uint32_t>(fields->leading_day);
            hour = a;
        } else if (form == F_DHM && code >= 9) {
            day = static_cast<uint32_t>(fields->leading_day);
            hour = a;
            minute = b;
        } else if (form == F_DHMS && code == 10) {
            day = static_cast<uint32_t>(fields->leading_day);
            hour = a;
            minute = b;
            split_seconds(fields->seconds, &second, &fraction);
        } else {
            return nullptr;
        }
        break;
    case 11: case 12:
        if (form == F_N) {
            hour = a;
        } else if (form == F_AB) {
            hour = a;
            minute = b;
        } else if (form == F_ABC && code == 12) {
            hour = a;
            minute = b;
            split_seconds(fields->seconds, &second, &fraction);
        } else {
            return nullptr;
        }
        break;
    case 13:
        if (form == F_N) {
            minute = a;
        } else if (form == F_AB) {
            minute = a;
            second = b;
        } else if (form == F_ABF) {
            minute = a;
            split_seconds(fields->seconds, &second, &fraction);
        } else {
            return nullptr;
        }
        break;
    default:
        return nullptr;
    }

    // Ranges of the fields below the leading non-zero field.
    if (code == 1 || code == 7) {
        if (month > 11) return nullptr;
    } else if (day) {
        if (hour > 23 || minute > 59 || second > 59 || fraction > 999999999) return nullptr;
    } else if (hour) {
        if (minute > 59 || second > 59 || fraction > 999999999) return nullptr;
    } else if (minute) {
        if (second > 59 || fraction > 999999999) return nullptr;
    }

    // Precision of the leading field, and of the fraction.
    uint32_t leading = 0;
    switch (code) {
    case 1: case 7: leading = year; break;
    case 3: case 8: case 9: case 10: leading = day; break;
    case 2: leading = month; break;
    case 4: case 11: case 12: leading = hour; break;
    case 5: case 13: leading = minute; break;
    case 6: leading = second; break;
    }
    if (decimal_digits(leading) > lead) return nullptr;
    if (code == 6 || code == 10 || code == 12 || code == 13) {
        char nine[16];
        std::snprintf(nine, sizeof nine, "%09u", fraction);
        if (std::strlen(nine) > 9) return nullptr;
        for (int i = frac < 0 ? 0 : frac; i < 9; ++i)
            if (nine[i] != '0') return nullptr;
    }

    VALUE* v = new_value(code == 1 || code == 2 || code == 7 ? VT_INTERVAL_YM : VT_INTERVAL_DS, pool);
    if (!v) return nullptr;
    v->lead_precision = lead;
    v->frac_precision = frac;
    SQL_INTERVAL_STRUCT& iv = v->data.iv;
    iv.interval_type = static_cast<SQLINTERVAL>(code);
    iv.interval_sign = sign == '-' ? SQL_TRUE : SQL_FALSE;
    if (v->type == VT_INTERVAL_YM) {
        iv.intval.year_month.year = year;
        iv.intval.year_month.month = month;
    } else {
        iv.intval.day_second.day = day;
        iv.intval.day_second.hour = hour;
        iv.intval.day_second.minute = minute;
        iv.intval.day_second.second = second;
        iv.intval.day_second.fraction = fraction;
    }
    return v;
}
