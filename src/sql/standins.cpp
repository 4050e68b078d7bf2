// Stand-ins for value helpers of the support library that the front end needs
// before they exist there (exact-numeric conversion to and from digit text,
// the literal text of an interval). Replace with the support library's
// string_to_numeric, value_as_text and interval_as_text once they land.
#include <cstdio>
#include <cstring>
#include <string>

#include "sql/sql_internal.h"

namespace sql_standin {

// Converts between digit text and the 16-byte little-endian integer of an exact numeric, and
// writes an interval value as an SQL literal. The scale is never applied to the integer: it is
// stored beside it on the way in and only places the decimal point on the way out. Digit text must
// be plain digits, without sign or point; empty text gives zero. A false return, for another
// character or a number beyond 128 bits, leaves the value bytes zero.
bool digits_to_numeric(const char* digits, int precision, int scale, SQL_NUMERIC_STRUCT* out) {
    std::memset(out, 0, sizeof *out);
    out->precision = static_cast<SQLCHAR>(precision > 255 ? 255 : precision);
    out->scale = static_cast<SQLSCHAR>(scale > 127 ? 127 : scale);
    out->sign = 1;
    unsigned __int128 value = 0;
    const unsigned __int128 limit = ~static_cast<unsigned __int128>(0) / 10;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
        if (value > limit) return false;
        unsigned __int128 next = value * 10 + static_cast<unsigned>(*p - '0');
        if (next < value * 10) return false;
        value = next;
    }
    for (int i = 0; i < SQL_MAX_NUMERIC_LEN; ++i) {
        out->val[i] = static_cast<SQLCHAR>(value & 0xFF);
        value >>= 8;
    }
    return true;
}

// Rebuilds the integer from its highest byte down, then peels off decimal digits from the right;
// the do loop makes zero print as "0".
std::string numeric_text(const SQL_NUMERIC_STRUCT& num) {
    unsigned __int128 value = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; --i) value = (value << 8) | num.val[i];
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value != 0);
    int scale = num.scale;
    if (scale > 0) {
        // Pads so that one digit stays before the point: 123 with scale 5 becomes "000123", then
        // "0.00123".
        if (static_cast<int>(digits.size()) <= scale) digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
        digits.insert(digits.size() - static_cast<size_t>(scale), 1, '.');
    }
    if (num.sign == 0) digits.insert(digits.begin(), '-');
    return digits;
}

namespace {

const char* const kFieldNames[] = {"", "YEAR", "MONTH", "DAY", "HOUR", "MINUTE", "SECOND"};

// Leading and end field of each interval code 1 to 13.
const int kLeading[14] = {0, 1, 2, 3, 4, 5, 6, 1, 3, 3, 3, 4, 4, 5};
// Fields are numbered as in kFieldNames, so code 10 runs from 3 (DAY) to 6 (SECOND).
const int kEnd[14] = {0, 1, 2, 3, 4, 5, 6, 2, 4, 5, 6, 5, 6, 6};

}  // namespace

std::string interval_literal_text(const VALUE* v) {
    const SQL_INTERVAL_STRUCT& iv = v->data.iv;
    int code = static_cast<int>(iv.interval_type);
    if (code < 1 || code > 13) return "<unexpected value type>";
    // Both views overlay the same union, so only the fields from lead to end carry meaning for
    // this code.
    const auto& ym = iv.intval.year_month;
    const auto& ds = iv.intval.day_second;
    unsigned fields[7] = {0, ym.year, ym.month, ds.day, ds.hour, ds.minute, ds.second};
    int lead = kLeading[code], end = kEnd[code];
    std::string text = "INTERVAL ";
    if (iv.interval_sign == SQL_TRUE) text += "-";
    text += "'";
    char buf[32];
    // The separator depends on the field that follows it: 1 day, 2 hours, 3 minutes and 4 seconds
    // give "1 2:3:4", and a year and month give "1-2".
    for (int f = lead; f <= end; ++f) {
        if (f == lead)
            std::snprintf(buf, sizeof buf, "%u", fields[f]);
        else if (f == 2)
            std::snprintf(buf, sizeof buf, "-%u", fields[f]);
        else if (f == 4)
            std::snprintf(buf, sizeof buf, " %u", fields[f]);
        else
            std::snprintf(buf, sizeof buf, ":%u", fields[f]);
        text += buf;
        if (f == 6 && ds.fraction != 0) {
            // The fraction counts billionths, so leading zeros matter: 1000000 becomes "001000000"
            // and is trimmed to ".001".
            std::snprintf(buf, sizeof buf, "%09u", static_cast<unsigned>(ds.fraction));
            std::string frac = buf;
            while (!frac.empty() && frac.back() == '0') frac.pop_back();
            text += "." + frac;
        }
    }
    text += "' ";
    text += kFieldNames[lead];
    int lp = v->lead_precision, fp = v->frac_precision;
    bool seconds = end == 6;
    // A lone SECOND puts both precisions in one pair of brackets; they are left out only when both
    // have the defaults 2 and 6.
    if (lead == 6) {
        if (lp != 2 || fp != 6) {
            std::snprintf(buf, sizeof buf, "(%d, %d)", lp, fp);
            text += buf;
        }
    } else if (lp != 2) {
        std::snprintf(buf, sizeof buf, "(%d)", lp);
        text += buf;
    }
    if (end != lead) {
        text += " TO ";
        text += kFieldNames[end];
        // In a range the fraction precision follows the end field, as in DAY(3) TO SECOND(0).
        if (seconds && fp != 6) {
            std::snprintf(buf, sizeof buf, "(%d)", fp);
            text += buf;
        }
    }
    text += " ";
    return text;
}

}  // namespace sql_standin
