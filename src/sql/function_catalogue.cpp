// The scalar-function catalogue rows and their lookups.
#include "sql/function_catalogue.h"

#include <cctype>
#include <mutex>

namespace {

constexpr uint32_t chr = FM_CHR, int_ = FM_INT, str = FM_STR, dbl = FM_DBL, date = FM_DATE, time_ = FM_TIME,
                   ts = FM_TS, ivl = FM_IVL, key = FM_KEY, any = FM_ANY, opt = FM_OPT;
constexpr uint32_t dts = date | time_ | ts;

// Named rows, sorted by the comparison of compare_names (toupper of both
// sides, a prefix first), then the syntax rows in the same order.
FUNCTION_ENTRY g_rows[] = {
    {"ABS", 0, 1, nullptr, dbl | any, {dbl}},
    {"ACOS", 1, 1, nullptr, dbl, {dbl}},
    {"ASCII", 2, 1, nullptr, int_, {chr}},
    {"ASIN", 3, 1, nullptr, dbl, {dbl}},
    {"ATAN", 4, 1, nullptr, dbl, {dbl}},
    {"ATAN2", 5, 2, nullptr, dbl, {dbl, dbl}},
    {"BIT_LENGTH", 6, 1, nullptr, int_, {chr}},
    {"CCUR", 69, 1, nullptr, dbl | any, {dbl}},
    {"CDATE", 72, 1, nullptr, ts, {any}},
    {"CEILING", 7, 1, nullptr, int_, {dbl}},
    {"CHAR", 8, 1, nullptr, str, {int_}},
    {"CHARACTER_LENGTH", 9, 1, nullptr, int_, {chr}},
    {"CHAR_LENGTH", 9, 1, nullptr, int_, {chr}},
    {"CONCAT", 10, 2, nullptr, chr, {chr, chr}},
    {"CONVERT", 11, 2, nullptr, any, {any, any}},
    {"COS", 12, 1, nullptr, dbl, {dbl}},
    {"COT", 13, 1, nullptr, dbl, {dbl}},
    {"CURDATE", 14, 0, nullptr, date, {}},
    {"CURRENT_DATE", 14, 0, nullptr, date, {}},
    {"CURRENT_TIME", 15, 1, nullptr, time_, {int_ | opt}},
    {"CURRENT_TIMESTAMP", 16, 1, nullptr, ts, {int_ | opt}},
    {"CURTIME", 15, 0, nullptr, time_, {}},
    {"DATABASE", 17, 0, nullptr, chr, {}},
    {"DATEDIFF", 70, 3, nullptr, int_, {key, dts, dts}},
    {"DATEPART", 73, 2, nullptr, int_, {key, dts}},
    {"DAYNAME", 18, 1, nullptr, chr, {date | ts}},
    {"DAYOFMONTH", 19, 1, nullptr, int_, {date | ts}},
    {"DAYOFWEEK", 20, 1, nullptr, int_, {date | ts}},
    {"DAYOFYEAR", 21, 1, nullptr, int_, {date | ts}},
    {"DEGREES", 22, 1, nullptr, dbl, {dbl}},
    {"DIFFERENCE", 23, 2, nullptr, int_, {chr, chr}},
    {"EXP", 24, 1, nullptr, dbl, {dbl}},
    {"EXTRACT", 25, 2, nullptr, int_, {key, dts | ivl}},
    {"FLOOR", 26, 1, nullptr, int_, {dbl}},
    {"FORMAT", 74, 2, nullptr, chr, {any, key}},
    {"HOUR", 27, 1, nullptr, int_, {time_ | ts}},
    {"IFNULL", 28, 2, nullptr, any, {any, any}},
    {"INSERT", 29, 4, nullptr, chr, {chr, int_, int_, chr}},
    {"INT", 76, 1, nullptr, int_, {any}},
    {"ISNULL", 75, 1, nullptr, int_, {any}},
    {"LCASE", 30, 1, nullptr, chr, {chr}},
    {"LEFT", 31, 2, nullptr, chr, {chr, int_}},
    {"LEN", 32, 1, nullptr, int_, {chr}},
    {"LENGTH", 32, 1, nullptr, int_, {chr}},
    {"LOCATE", 33, 3, nullptr, int_, {chr, chr, int_ | opt}},
    {"LOG", 34, 1, nullptr, dbl, {dbl}},
    {"LOG10", 35, 1, nullptr, dbl, {dbl}},
    {"LOWER", 30, 1, nullptr, chr, {chr}},
    {"LTRIM", 36, 1, nullptr, chr, {chr}},
    {"MID", 60, 3, nullptr, chr, {chr, int_, int_ | opt}},
    {"MINUTE", 37, 1, nullptr, int_, {time_ | ts}},
    {"MOD", 38, 2, nullptr, int_, {int_, int_}},
    {"MONTH", 39, 1, nullptr, int_, {date | ts}},
    {"MONTHNAME", 40, 1, nullptr, chr, {date | ts}},
    {"NOW", 41, 0, nullptr, ts, {}},
    {"OCTET_LENGTH", 42, 1, nullptr, int_, {chr}},
    {"PI", 43, 0, nullptr, dbl, {}},
    {"POSITION", 44, 2, nullptr, int_, {str, str}},
    {"POWER", 45, 2, nullptr, dbl, {dbl, int_}},
    {"QUARTER", 46, 1, nullptr, int_, {date | ts}},
    {"RADIANS", 47, 1, nullptr, dbl, {dbl}},
    {"RAND", 48, 1, nullptr, dbl, {int_ | opt}},
    {"REPEAT", 49, 2, nullptr, chr, {chr, int_}},
    {"REPLACE", 50, 3, nullptr, chr, {chr, chr, chr}},
    {"RIGHT", 51, 2, nullptr, chr, {chr, int_}},
    {"ROUND", 52, 2, nullptr, dbl, {dbl, int_}},
    {"RTRIM", 53, 1, nullptr, chr, {chr}},
    {"SECOND", 54, 1, nullptr, int_, {time_ | ts}},
    {"SIGN", 55, 1, nullptr, int_, {dbl}},
    {"SIN", 56, 1, nullptr, dbl, {dbl}},
    {"SOUNDEX", 57, 1, nullptr, chr, {chr}},
    {"SPACE", 58, 1, nullptr, chr, {int_}},
    {"SQRT", 59, 1, nullptr, dbl, {dbl}},
    {"STR", 77, 1, nullptr, chr, {any}},
    {"SUBSTR", 60, 3, nullptr, chr, {chr, int_, int_}},
    {"SUBSTRING", 60, 3, nullptr, chr, {chr, int_, int_}},
    {"TAN", 61, 1, nullptr, dbl, {dbl}},
    {"TIMESTAMPADD", 62, 3, nullptr, ts, {key, int_ | dbl, dts}},
    {"TIMESTAMPDIFF", 63, 3, nullptr, int_, {key, dts, dts}},
    {"TRUNCATE", 64, 2, nullptr, dbl, {dbl, int_}},
    {"UCASE", 65, 1, nullptr, chr, {chr}},
    {"UPPER", 65, 1, nullptr, chr, {chr}},
    {"USER", 66, 0, nullptr, chr, {}},
    {"VAL", 71, 1, nullptr, dbl, {chr}},
    {"WEEK", 67, 1, nullptr, int_, {date | ts}},
    {"WEEKDAY", 20, 1, nullptr, int_, {date | ts}},
    {"YEAR", 68, 1, nullptr, int_, {chr | date | ts}},
    // Syntax rows.
    {"BIT_LENGTH", -6, 1, nullptr, int_, {chr}},
    {"CHARACTER_LENGTH", -1, 1, nullptr, int_, {chr}},
    {"CHAR_LENGTH", -1, 1, nullptr, int_, {chr}},
    {"LOWER", -7, 1, nullptr, chr, {chr}},
    {"OCTET_LENGTH", -2, 1, nullptr, int_, {chr}},
    {"POSITION", -3, 2, nullptr, int_, {str, str}},
    {"SUBSTRING", -4, 3, nullptr, chr, {chr, int_, int_}},
    {"UPPER", -8, 1, nullptr, chr, {chr}},
};

constexpr size_t kNamed = 87;
constexpr size_t kSyntax = sizeof(g_rows) / sizeof(g_rows[0]) - kNamed;
static_assert(kSyntax == 8, "eight syntax rows");

std::mutex g_register_mutex;

// Character by character after toupper of both sides; a prefix orders first.
int compare_names(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::toupper(static_cast<unsigned char>(*a));
        int cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

const FUNCTION_ENTRY* search(const char* name, const FUNCTION_ENTRY* rows, size_t count) {
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = compare_names(name, rows[mid].name);
        if (c == 0) return &rows[mid];
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    return nullptr;
}

const FUNCTION_ENTRY* first_named(int id) {
    for (size_t i = 0; i < kNamed; ++i)
        if (g_rows[i].id == id) return &g_rows[i];
    return nullptr;
}

}  // namespace

int sql92_get_function_id(const char* name, int syntax) {
    if (!name) return FUNCTION_UNKNOWN;
    const FUNCTION_ENTRY* row = syntax ? search(name, g_rows + kNamed, kSyntax) : search(name, g_rows, kNamed);
    return row ? row->id : FUNCTION_UNKNOWN;
}

const FUNCTION_ENTRY* sql92_get_function_info(int id) {
    if (const FUNCTION_ENTRY* row = first_named(id)) return row;
    for (size_t i = kNamed; i < kNamed + kSyntax; ++i)
        if (g_rows[i].id == id) return &g_rows[i];
    return nullptr;
}

const char* sql92_get_function_name(int id) {
    const FUNCTION_ENTRY* row = sql92_get_function_info(id);
    return row ? row->name : nullptr;
}

bool sql92_get_function_arg_range(int id, int* minimum, int* maximum) {
    const FUNCTION_ENTRY* row = first_named(id);
    if (!row) return false;
    int required = 0;
    for (int i = 0; i < row->max_args && i < FUNCTION_MAX_ARGS; ++i)
        if (!(row->arg_masks[i] & FM_OPT)) ++required;
    if (minimum) *minimum = required;
    if (maximum) *maximum = row->max_args;
    return true;
}

int sql92_register_function_handler(const char* name, FUNCTION_HANDLER handler) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(g_register_mutex);
    int changed = 0;
    for (FUNCTION_ENTRY& row : g_rows)
        if (compare_names(name, row.name) == 0) {
            row.handler = handler;
            ++changed;
        }
    return changed;
}

const FUNCTION_ENTRY* sql92_function_rows(size_t* named_count, size_t* syntax_count) {
    if (named_count) *named_count = kNamed;
    if (syntax_count) *syntax_count = kSyntax;
    return g_rows;
}
