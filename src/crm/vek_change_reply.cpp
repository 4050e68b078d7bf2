// Reading the server's reply to a change (see vek_change_reply.h). The
// comparison of a value sent with the value the record holds follows what
// SugarCRM does with the values it takes: it writes numbers as numbers or as
// decimal texts of the digits their field keeps, datetimes in the user's
// time zone, an empty decimal as "", e-mail addresses and tags as objects
// around the addresses and names sent, and it trims the blanks around a
// varchar or name field's text.
#include "crm/vek_change_reply.h"

#include <jansson.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "crm/row_page.h"
#include "http/response.h"
#include "support/datetime.h"

namespace {

// ---- Texts of JSON values --------------------------------------------------------

constexpr size_t kShownBytes = 80;

// A value's compact JSON text, cut to a length a message can show.
std::string shown(const json_t* v) {
    if (!v) return "nothing";
    char* text = json_dumps(v, JSON_COMPACT | JSON_ENCODE_ANY | JSON_SORT_KEYS);
    std::string out = text ? text : "?";
    std::free(text);
    if (out.size() > kShownBytes) {
        size_t cut = kShownBytes;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // whole characters
        out.resize(cut);
        out += "...";
    }
    return out;
}

const char* kind_name(const json_t* v) { return json_kind_name(json_typeof(v)); }

// ---- Numbers ---------------------------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// A decimal number's text: sign, integer digits without leading zeros,
// fraction digits as written.
struct Decimal {
    bool negative = false;
    std::string whole;
    std::string fraction;
};

bool parse_decimal(std::string_view s, Decimal* d) {
    s = trimmed(s);
    if (s.empty()) return false;
    if (s.front() == '+' || s.front() == '-') {
        d->negative = s.front() == '-';
        s.remove_prefix(1);
    }
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') d->whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') d->fraction += s[i++];
    }
    if (i != s.size() || (d->whole.empty() && d->fraction.empty())) return false;
    size_t lead = d->whole.find_first_not_of('0');
    d->whole = lead == std::string::npos ? "" : d->whole.substr(lead);
    return true;
}

// The digits of a decimal with `places` fraction digits, rounded half away
// from zero when round, else cut; the sign dropped for zero.
std::string decimal_at(const Decimal& d, size_t places, bool round) {
    std::string digits = d.whole + d.fraction.substr(0, std::min(places, d.fraction.size()));
    digits.append(places > d.fraction.size() ? places - d.fraction.size() : 0, '0');
    if (round && d.fraction.size() > places && d.fraction[places] >= '5') {
        size_t k = digits.size();
        while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
        if (k == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[k - 1];
    }
    size_t lead = digits.find_first_not_of('0');
    if (lead == std::string::npos) return "0";
    return (d.negative ? "-" : "") + digits.substr(lead);
}

// Two decimal texts are one number when they are equal, or when the one the
// server holds is the sent number rounded half away from zero to the
// field's scale, as its database column keeps it.
bool same_decimal(std::string_view sent, std::string_view held, size_t scale) {
    Decimal s, h;
    if (!parse_decimal(sent, &s) || !parse_decimal(held, &h)) return false;
    const size_t places = std::max(s.fraction.size(), h.fraction.size());
    if (decimal_at(s, places, false) == decimal_at(h, places, false)) return true;
    return h.fraction.size() <= scale && decimal_at(s, scale, true) == decimal_at(h, scale, false);
}

// A JSON text that is wholly a number (blanks around it allowed), read by
// parse (a strtod-like function); false for anything else, and for a number
// out of range (see in_range).
template <class T, class Parse, class InRange>
bool text_number(const json_t* v, T* out, Parse parse, InRange in_range) {
    const char* text = json_string_value(v);
    if (!text) return false;
    std::string t(trimmed(text));
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    *out = parse(t.c_str(), &end);
    return end && *end == '\0' && (errno == 0 || in_range(*out));
}

// A JSON value as a number: a number, or a text that is wholly one. A
// subnormal double (1e-310, 5e-324) is the number it is: strtod reports
// ERANGE for it all the same, which only an overflow to infinity means here.
bool number_of(const json_t* v, double* d) {
    if (json_is_number(v)) {
        *d = json_number_value(v);
        return true;
    }
    return text_number(
        v, d, [](const char* text, char** end) { return std::strtod(text, end); },
        [](double x) { return !std::isinf(x); });
}

bool integer_of(const json_t* v, long long* n) {
    if (json_is_integer(v)) {
        *n = json_integer_value(v);
        return true;
    }
    return text_number(
        v, n, [](const char* text, char** end) { return std::strtoll(text, end, 10); },
        [](long long) { return false; });
}

// Doubles the server may keep in single precision: equal to about seven
// digits of the larger, however small it is (1e-310 is not 0).
bool close_numbers(double a, double b) {
    if (a == b) return true;
    const double scale = std::max(std::fabs(a), std::fabs(b));
    return std::fabs(a - b) <= 1e-6 * scale;
}

// ---- Dates and times -------------------------------------------------------------

// Digits at s[at..at+n), false when they are not all digits.
bool digits_at(std::string_view s, size_t at, size_t n, int* out) {
    if (at + n > s.size()) return false;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// "YYYY-MM-DD", then for a timestamp "[T ]HH:MM[:SS[.fff]]" and an offset
// ("Z", "+HH:MM", "-HHMM"): seconds since a fixed day, in UTC.
bool instant_of(std::string_view s, bool with_time, long long* seconds) {
    s = trimmed(s);
    int year, month, day, hour = 0, minute = 0, second = 0;
    if (!digits_at(s, 0, 4, &year) || s.size() < 10 || s[4] != '-' || !digits_at(s, 5, 2, &month) ||
        s[7] != '-' || !digits_at(s, 8, 2, &day))
        return false;
    size_t at = 10;
    long long offset = 0;
    if (with_time && at < s.size()) {
        if ((s[at] != 'T' && s[at] != ' ') || !digits_at(s, at + 1, 2, &hour) || at + 3 >= s.size() ||
            s[at + 3] != ':' || !digits_at(s, at + 4, 2, &minute))
            return false;
        at += 6;
        if (at < s.size() && s[at] == ':') {
            if (!digits_at(s, at + 1, 2, &second)) return false;
            at += 3;
            if (at < s.size() && s[at] == '.') {
                ++at;
                while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
            }
        }
        if (at < s.size() && s[at] == 'Z') {
            ++at;
        } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
            int oh, om;
            const long long sign = s[at] == '-' ? -1 : 1;
            if (!digits_at(s, at + 1, 2, &oh)) return false;
            size_t m = at + 3;
            if (m < s.size() && s[m] == ':') ++m;
            if (!digits_at(s, m, 2, &om)) return false;
            offset = sign * (oh * 3600LL + om * 60LL);
            at = m + 2;
        }
    }
    if (at != s.size()) return false;
    const long long days = ymd_to_jdnl(year, month, day, 1);
    *seconds = days * 86400LL + hour * 3600LL + minute * 60LL + second - offset;
    return true;
}

bool time_of(std::string_view s, int* seconds) {
    s = trimmed(s);
    int h, m, sec = 0;
    if (!digits_at(s, 0, 2, &h) || s.size() < 5 || s[2] != ':' || !digits_at(s, 3, 2, &m)) return false;
    if (s.size() >= 8 && s[5] == ':' && !digits_at(s, 6, 2, &sec)) return false;
    *seconds = h * 3600 + m * 60 + sec;
    return true;
}

// ---- Structured values -----------------------------------------------------------

bool is_empty_value(const json_t* v) {
    if (!v || json_is_null(v)) return true;
    if (json_is_string(v)) return json_string_length(v) == 0;
    if (json_is_array(v)) return json_array_size(v) == 0;
    if (json_is_object(v)) return json_object_size(v) == 0;
    return false;
}

bool element_taken(const json_t* sent, const json_t* held);

// Every member of an object sent that is a text, an array or an object is
// held alike; flags and numbers the server may set itself (which address is
// the primary one) are not compared.
bool object_taken(const json_t* sent, const json_t* held) {
    if (!json_is_object(held)) return false;
    const char* key;
    json_t* member;
    json_object_foreach(const_cast<json_t*>(sent), key, member) {
        if (!json_is_string(member) && !json_is_array(member) && !json_is_object(member)) continue;
        if (!element_taken(member, json_object_get(held, key))) return false;
    }
    return true;
}

// An array sent is held when it has as many elements and each element sent
// is held by one of them (in any order): a name or address sent as a text
// is held as an object around it.
bool array_taken(const json_t* sent, const json_t* held) {
    if (!json_is_array(held) || json_array_size(held) != json_array_size(sent)) return false;
    std::vector<bool> used(json_array_size(held), false);
    size_t i;
    json_t* element;
    json_array_foreach(const_cast<json_t*>(sent), i, element) {
        bool found = false;
        for (size_t k = 0; k < used.size() && !found; ++k) {
            if (used[k] || !element_taken(element, json_array_get(held, k))) continue;
            used[k] = true;
            found = true;
        }
        if (!found) return false;
    }
    return true;
}

bool element_taken(const json_t* sent, const json_t* held) {
    if (!held) return false;
    if (json_equal(const_cast<json_t*>(sent), const_cast<json_t*>(held))) return true;
    if (json_is_array(sent)) return array_taken(sent, held);
    if (json_is_object(sent)) return object_taken(sent, held);
    if (json_is_string(sent) && json_is_object(held)) {
        const char* key;
        json_t* member;
        json_object_foreach(const_cast<json_t*>(held), key, member) {
            if (json_is_string(member) && json_equal(const_cast<json_t*>(sent), member)) return true;
        }
        return false;
    }
    double a, b;
    return json_is_number(sent) && number_of(held, &a) && number_of(sent, &b) && a == b;
}

// ---- One value ------------------------------------------------------------------

bool truth_of(const json_t* v, bool* truth) {
    if (json_is_boolean(v)) {
        *truth = json_is_true(v);
        return true;
    }
    long long n;
    if (integer_of(v, &n)) {
        *truth = n != 0;
        return true;
    }
    const char* text = json_string_value(v);
    if (text && (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0)) {
        *truth = text[0] == 't';
        return true;
    }
    return false;
}

bool is_datetime_field(const VEKCOLUMN& c) { return c.crm_type == "datetime" || c.crm_type == "datetimecombo"; }

// What PHP's trim() removes: SugarCRM trims a varchar or name field's text.
std::string_view php_trimmed(std::string_view s) {
    auto trims = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\x0b'; };
    while (!s.empty() && trims(s.front())) s.remove_prefix(1);
    while (!s.empty() && trims(s.back())) s.remove_suffix(1);
    return s;
}

std::string_view text_of(const json_t* v) { return {json_string_value(v), json_string_length(v)}; }

bool text_taken(const VEKCOLUMN& c, std::string_view sent, const json_t* held) {
    if (json_is_string(held)) {
        std::string_view h = text_of(held);
        if (sent == h) return true;
        if ((c.crm_type == "varchar" || c.crm_type == "name") && php_trimmed(sent) == h) return true;
        // A datetime described as text (ts_as_varchar) is the same instant
        // in another time zone.
        long long a, b;
        if (is_datetime_field(c) && instant_of(sent, true, &a) && instant_of(h, true, &b)) return a == b;
        return false;
    }
    // A text column the server keeps as a number or a flag.
    double a, b;
    if (json_is_number(held) && number_of(held, &a)) {
        std::string s(sent);
        char* end = nullptr;
        b = std::strtod(s.c_str(), &end);
        return !s.empty() && end && *end == '\0' && close_numbers(a, b);
    }
    bool truth;
    if (json_is_boolean(held) && truth_of(held, &truth)) {
        bool sent_truth;
        json_t* as_json = json_stringn(sent.data(), sent.size());
        const bool known = as_json && truth_of(as_json, &sent_truth);
        json_decref(as_json);
        return known && sent_truth == truth;
    }
    return false;
}

}  // namespace

bool vek_value_taken(const VEKCOLUMN& c, const json_t* sent, const json_t* held) {
    if (!sent || !held) return false;
    if (json_equal(const_cast<json_t*>(sent), const_cast<json_t*>(held))) return true;
    // No value: the server writes an empty decimal as "", an empty list as
    // [] and an unset flag as false.
    if (is_empty_value(sent)) return is_empty_value(held) || (c.sql_type == SQL_TINYINT && json_is_false(held));
    if (json_is_boolean(sent)) {
        bool truth;
        return truth_of(held, &truth) && truth == json_is_true(sent);
    }
    if (json_is_array(sent) || json_is_object(sent)) {
        if (!json_is_string(held)) return element_taken(sent, held);
        // Kept as its JSON text (a JSON field the server stores as text).
        json_error_t error;
        json_t* parsed = json_loadb(json_string_value(held), json_string_length(held), JSON_ALLOW_NUL, &error);
        const bool taken = parsed && element_taken(sent, parsed);
        json_decref(parsed);
        return taken;
    }
    if (!json_is_string(sent)) return element_taken(sent, held);
    const std::string_view s = text_of(sent);
    switch (c.sql_type) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT: {
            long long a, b;
            if (integer_of(sent, &a) && integer_of(held, &b)) return a == b;
            double x, y;
            return number_of(sent, &x) && number_of(held, &y) && x == y;
        }
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL: {
            double x, y;
            return number_of(sent, &x) && number_of(held, &y) && close_numbers(x, y);
        }
        case SQL_NUMERIC:
        case SQL_DECIMAL: {
            if (json_is_string(held))
                return same_decimal(s, text_of(held), static_cast<size_t>(std::max(c.scale, 0)));
            double x, y;
            return number_of(sent, &x) && number_of(held, &y) && close_numbers(x, y);
        }
        case SQL_TYPE_DATE:
        case SQL_DATE: {
            long long a, b;
            return json_is_string(held) && instant_of(s.substr(0, 10), false, &a) &&
                   instant_of(text_of(held).substr(0, 10), false, &b) && a == b;
        }
        case SQL_TYPE_TIME:
        case SQL_TIME: {
            int a, b;
            return json_is_string(held) && time_of(s, &a) && time_of(text_of(held), &b) && a == b;
        }
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP: {
            long long a, b;
            return json_is_string(held) && instant_of(s, true, &a) && instant_of(text_of(held), true, &b) && a == b;
        }
        default: return text_taken(c, s, held);
    }
}

VekReplyCheck vek_check_change_reply(const VekSentChange& change, const SUGARRESPONSE* reply) {
    VekReplyCheck check;
    const char* text = reply && reply->body ? reply->body : "";
    const size_t size = reply && reply->body && reply->size > 0 ? static_cast<size_t>(reply->size) : 0;
    std::string_view body = trimmed(std::string_view(text, size));
    if (body.empty()) {
        check.not_record = "the reply is empty";
        return check;
    }
    json_error_t error;
    json_t* root = json_loadb(text, size, JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
    if (!root) {
        if (body.front() == '<' || (reply && reply->content_kind == SUGAR_CONTENT_HTML))
            check.not_record = "the reply is an HTML page";
        else if (body.front() == '{' || body.front() == '[')
            check.not_record = std::string("the reply is cut short or malformed JSON (") + error.text + ")";
        else
            check.not_record = "the reply is not JSON";
        return check;
    }
    struct Release {
        json_t* root;
        ~Release() { json_decref(root); }
    } release{root};
    const char* what = change.method == VEK_DELETE ? "the record's id" : "the record";
    if (!json_is_object(root)) {
        check.not_record = std::string("the reply is ") + kind_name(root) + ", not " + what;
        return check;
    }
    const json_t* id = json_object_get(root, "id");
    if (!id) {
        check.not_record = std::string("the reply has no id, so it is not ") + what;
        return check;
    }
    if (!json_is_string(id)) {
        check.not_record = std::string("the reply's id is ") + kind_name(id) + ", not a string";
        return check;
    }
    check.record_id.assign(json_string_value(id), json_string_length(id));
    if (!change.id.empty() && check.record_id != change.id) {
        check.not_record = "the reply is the record '" + check.record_id + "', another record";
        return check;
    }
    if (change.method == VEK_DELETE || !change.body || !change.table) return check;
    const char* key;
    json_t* sent;
    json_object_foreach(const_cast<json_t*>(change.body), key, sent) {
        if (std::strcmp(key, "id") == 0) continue;  // compared above
        const VEKCOLUMN* column = nullptr;
        for (const VEKCOLUMN& c : change.table->columns)
            if (c.json_key == key) column = &c;
        const json_t* held = json_object_get(root, key);
        // A member the reply leaves out (a field the user may not read) cannot be compared.
        if (!column || !held) continue;
        // No value for a new record lets the server give the field its own
        // (the current user as owner, the user's team, the field's default):
        // whatever the record holds was taken. A change of a record keeps the
        // comparison: there, no value is a value to store.
        if (change.method == VEK_POST && is_empty_value(sent)) continue;
        if (!vek_value_taken(*column, sent, held)) check.mismatches.push_back({column->name, shown(sent), shown(held)});
    }
    return check;
}
