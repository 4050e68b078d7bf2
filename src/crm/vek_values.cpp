// Field values across the SugarCRM link: cells of the current record of a
// decoded page converted to the types the engine reads (GetData in rows
// mode), and the text of engine values as filters, record ids and request
// bodies carry it.
#include <strings.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "crm/row_page.h"
#include "crm/vek_query.h"
#include "support/datetime.h"
#include "support/numeric.h"
#include "support/value.h"

// Defined with the catalog walks: GetData of a cursor that is not in rows mode.
DAL_RESULT vek_catalog_get_data(VEKITERATOR* cursor, int32_t column, int32_t c_type, void* buffer,
                                SQLLEN buffer_length, SQLLEN* length);

namespace {

// The shortest decimal text that reads back as exactly the same double.
std::string double_text(double d) {
    // Infinity and NaN are spelled out before the loop because NaN never equals itself: the
    // round-trip test below could not succeed, and the spelling would be left to the C library.
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-Infinity" : "Infinity";
    char text[40];
    // Significant digits grow one at a time until strtod gives the same double back; 17 are enough
    // for any finite one. 1234.5 fails with 1 to 4 digits ("1e+03" up to "1234") and stops at 5
    // with "1234.5". The %g form may use an exponent, so 100 comes out as "1e+02".
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(text, sizeof text, "%.*g", precision, d);
        if (std::strtod(text, nullptr) == d) break;
    }
    return text;
}

// A decimal number at a fixed position of a text: digits up to the first
// non-digit (0 when there are none).
int number_at(const char* text, size_t at) {
    int n = 0;
    for (const char* p = text + at; *p >= '0' && *p <= '9'; ++p) {
        n = n * 10 + (*p - '0');
        // Stopping past 99999 keeps n at 999999 or less, so a long run of digits cannot overflow
        // the int.
        if (n > 99999) break;
    }
    return n;
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t clamp32(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

template <typename T>
T truncate_real(double d) {
    // NaN fails both range tests below and casting it to an integer is undefined, so it is turned
    // into 0 first.
    if (std::isnan(d)) return 0;
    // The test must be >=, not >: for int64_t the maximum rounds up to 2^63 as a double, which
    // itself does not fit the type. Values inside the range are cut toward zero, so -2.9 gives -2.
    if (d >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (d <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(d);
}

// A member's value as a cell says it; text points at NUL-terminated bytes.
struct Member {
    uint8_t kind = CELL_ABSENT;
    const char* text = "";
    size_t length = 0;
    int64_t i = 0;
    double d = 0;
};

// Only the field that belongs to the cell's kind is filled; the others keep their defaults. The
// text is borrowed from the page, so the Member may be used only while the page is held.
Member member_of(const ROW_PAGE& page, const ROW_CELL& cell) {
    Member m;
    m.kind = cell.kind;
    switch (cell.kind) {
        case CELL_STRING:
        case CELL_DUMPED:
            m.text = page.text_of(cell);
            m.length = cell.length;
            break;
        case CELL_INTEGER: m.i = cell.i; break;
        case CELL_REAL: m.d = cell.d; break;
        default: break;
    }
    return m;
}

// Borrows the string's bytes, so the string must outlive the Member and stay unchanged; VEKGetData
// passes strings held by the cursor.
Member string_member(const std::string& text) {
    Member m;
    m.kind = CELL_STRING;
    m.text = text.c_str();
    m.length = text.size();
    return m;
}

// A member the record lacks and one sent as null both read as SQL NULL.
bool is_null(const Member& m) { return m.kind == CELL_ABSENT || m.kind == CELL_NULL; }

// The text of a member that is no string as character data.
void member_text(const Member& m, std::string* out) {
    switch (m.kind) {
        case CELL_INTEGER: {
            char text[32];
            std::snprintf(text, sizeof text, "%" PRId64, m.i);
            *out = text;
            return;
        }
        case CELL_REAL: *out = double_text(m.d); return;
        case CELL_TRUE: *out = "True"; return;
        case CELL_FALSE: *out = "False"; return;
        // Strings and dumped values do not get here: convert_member delivers them straight from
        // their own bytes, and it has answered NULL before calling.
        default: out->clear(); return;
    }
}

void set_null(SQLLEN* length) {
    if (length) *length = SQL_NULL_DATA;
}

// The buffer must hold 4 bytes, as no buffer length is passed in. memcpy is used so that the
// caller's buffer need not be aligned for an int32_t.
DAL_RESULT put_int32(int32_t v, void* buffer, SQLLEN* length) {
    std::memcpy(buffer, &v, 4);
    if (length) *length = 4;
    return DAL_OK;
}

DAL_RESULT put_int64(int64_t v, void* buffer, SQLLEN* length) {
    std::memcpy(buffer, &v, 8);
    if (length) *length = 8;
    return DAL_OK;
}

// A date, time or timestamp from a string member; false for NULL.
bool read_date(const Member& v, SQL_DATE_STRUCT* out) {
    const char* s = v.kind == CELL_STRING ? v.text : nullptr;
    // At least 10 characters are needed, enough for "2024-03-05", so the reads at 0, 5 and 8 stay
    // inside the text. A longer timestamp text is accepted too and gives its date part.
    if (!s || std::strlen(s) <= 9) return false;
    out->year = static_cast<SQLSMALLINT>(number_at(s, 0));
    out->month = static_cast<SQLUSMALLINT>(number_at(s, 5));
    out->day = static_cast<SQLUSMALLINT>(number_at(s, 8));
    return true;
}

bool read_time(const Member& v, SQL_TIME_STRUCT* out) {
    const char* s = v.kind == CELL_STRING ? v.text : nullptr;
    // At least 8 characters, as in "10:20:30", keep the reads at 0, 3 and 6 inside the text.
    if (!s || std::strlen(s) <= 7) return false;
    out->hour = static_cast<SQLUSMALLINT>(number_at(s, 0));
    out->minute = static_cast<SQLUSMALLINT>(number_at(s, 3));
    out->second = static_cast<SQLUSMALLINT>(number_at(s, 6));
    return true;
}

// A timestamp, moved to UTC when the text carries an offset.
bool read_timestamp(const Member& v, SQL_TIMESTAMP_STRUCT* out) {
    const char* s = v.kind == CELL_STRING ? v.text : nullptr;
    size_t n = s ? std::strlen(s) : 0;
    // With 17 characters or more, position 17 is at worst the terminating NUL, which number_at
    // reads as second 0.
    if (n <= 16) return false;
    int year = number_at(s, 0), month = number_at(s, 5), day = number_at(s, 8);
    int hour = number_at(s, 11), minute = number_at(s, 14), second = number_at(s, 17);
    if (n > 19 && (s[19] == '+' || s[19] == '-')) {
        int offset = number_at(s, 20) * 60 + (n > 23 ? number_at(s, 23) : 0);
        // Local time is ahead of UTC for a plus offset, so that offset is subtracted.
        // "2024-03-01T01:15:00+02:00" gives 75 - 120 = -45 minutes; the loops below turn that into
        // 1395 minutes and -1 day, that is 23:15 on 2024-02-29.
        int minutes = hour * 60 + minute + (s[19] == '+' ? -offset : offset);
        int days = 0;
        while (minutes < 0) {
            minutes += 24 * 60;
            --days;
        }
        while (minutes >= 24 * 60) {
            minutes -= 24 * 60;
            ++days;
        }
        hour = minutes / 60;
        minute = minutes % 60;
        // The day shift goes through a day number so that month ends, year ends and leap days come
        // out right; when the day did not change, the parsed date is kept as it is.
        if (days != 0) jdnl_to_ymd(ymd_to_jdnl(year, month, day, 1) + days, &year, &month, &day, 1);
    }
    out->year = static_cast<SQLSMALLINT>(year);
    out->month = static_cast<SQLUSMALLINT>(month);
    out->day = static_cast<SQLUSMALLINT>(day);
    out->hour = static_cast<SQLUSMALLINT>(hour);
    out->minute = static_cast<SQLUSMALLINT>(minute);
    out->second = static_cast<SQLUSMALLINT>(second);
    out->fraction = 0;
    return true;
}

// Delivers the text from the cursor's partial offset on, in chunks of
// buffer_length - 1 characters.
DAL_RESULT put_text_chunk(VEKITERATOR* cursor, const char* text, size_t text_size, void* buffer, SQLLEN buffer_length,
                          SQLLEN* length) {
    // The offset lives in the cursor between calls. Ten characters read with a buffer of 5 arrive
    // as 4, 4 and 2, with DAL_INFO, DAL_INFO and DAL_OK; one more call gives an empty text with
    // DAL_OK.
    size_t from = static_cast<size_t>(cursor->partial_offset);
    if (from > text_size) from = text_size;
    size_t rest = text_size - from;
    // With no room even for the terminator nothing is written and the offset stays put; the caller
    // learns how many characters remain.
    if (buffer_length < 1) {
        if (length) *length = static_cast<SQLLEN>(rest);
        return rest ? DAL_INFO : DAL_OK;
    }
    size_t room = static_cast<size_t>(buffer_length) - 1;
    char* out = static_cast<char*>(buffer);
    // A rest that exactly fills the room is not a partial read: it goes to the final copy and
    // returns DAL_OK. For a partial chunk, length is the number of characters delivered, not the
    // number remaining.
    if (rest > room) {
        std::memcpy(out, text + from, room);
        out[room] = '\0';
        if (length) *length = static_cast<SQLLEN>(room);
        cursor->partial_offset += static_cast<int32_t>(room);
        return DAL_INFO;
    }
    std::memcpy(out, text + from, rest);
    out[rest] = '\0';
    if (length) *length = static_cast<SQLLEN>(rest);
    cursor->partial_offset += static_cast<int32_t>(rest);
    return DAL_OK;
}

// Fixed-size targets ignore buffer_length, so the caller's buffer must fit the type; only
// SQL_C_CHAR is bounded by it. A value with no conversion to the requested type leaves the switch
// and is reported as NULL with DAL_OK, not as an error.
DAL_RESULT convert_member(VEKITERATOR* cursor, const Member& v, int32_t c_type, void* buffer,
                          SQLLEN buffer_length, SQLLEN* length) {
    if (is_null(v)) {
        set_null(length);
        return DAL_OK;
    }
    const bool flag = v.kind == CELL_TRUE || v.kind == CELL_FALSE;
    switch (c_type) {
        case SQL_C_CHAR: {
            // A string (or an array or object, kept as its text) is delivered
            // from the page itself: a long text read in many chunks is not
            // copied again for each chunk.
            if (v.kind == CELL_STRING || v.kind == CELL_DUMPED)
                return put_text_chunk(cursor, v.text, v.length, buffer, buffer_length, length);
            // Numbers and booleans are formatted again for each chunk. The same value gives the
            // same text, so the cursor's partial offset still points to the right place.
            member_text(v, &cursor->scratch);
            return put_text_chunk(cursor, cursor->scratch.data(), cursor->scratch.size(), buffer, buffer_length, length);
        }
        case SQL_C_LONG:
        case SQL_C_SLONG:
            if (v.kind == CELL_INTEGER) return put_int32(clamp32(v.i), buffer, length);
            if (v.kind == CELL_REAL) return put_int32(truncate_real<int32_t>(v.d), buffer, length);
            if (flag) return put_int32(v.kind == CELL_TRUE ? 1 : 0, buffer, length);
            break;
        case SQL_C_SBIGINT:
            if (v.kind == CELL_INTEGER) return put_int64(v.i, buffer, length);
            if (v.kind == CELL_REAL) return put_int64(truncate_real<int64_t>(v.d), buffer, length);
            if (flag) return put_int64(v.kind == CELL_TRUE ? 1 : 0, buffer, length);
            break;
        case SQL_C_DOUBLE: {
            double d;
            if (v.kind == CELL_STRING) {
                // An empty string becomes NULL here; strtod would have turned it into 0.
                if (!*v.text) break;
                d = std::strtod(v.text, nullptr);
            } else if (v.kind == CELL_INTEGER) {
                d = static_cast<double>(v.i);
            } else if (v.kind == CELL_REAL) {
                d = v.d;
            } else {
                break;
            }
            std::memcpy(buffer, &d, 8);
            if (length) *length = 8;
            return DAL_OK;
        }
        case SQL_C_DATE:
        case SQL_C_TYPE_DATE: {
            SQL_DATE_STRUCT d{};
            if (!read_date(v, &d)) break;
            std::memcpy(buffer, &d, sizeof d);
            // Three 2-byte fields: the size of the date structure.
            if (length) *length = 6;
            return DAL_OK;
        }
        case SQL_C_TIME:
        case SQL_C_TYPE_TIME: {
            SQL_TIME_STRUCT t{};
            if (!read_time(v, &t)) break;
            std::memcpy(buffer, &t, sizeof t);
            if (length) *length = 6;
            return DAL_OK;
        }
        case SQL_C_TIMESTAMP:
        case SQL_C_TYPE_TIMESTAMP: {
            SQL_TIMESTAMP_STRUCT ts{};
            if (!read_timestamp(v, &ts)) break;
            std::memcpy(buffer, &ts, sizeof ts);
            // Six 2-byte fields and the 4-byte fraction.
            if (length) *length = 16;
            return DAL_OK;
        }
        default:
            break;
    }
    set_null(length);
    return DAL_OK;
}

bool is_number_column(const VEKCOLUMN& c) {
    switch (c.sql_type) {
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIGINT: return true;
        default: return false;
    }
}

// Notes the kind of value the server gave a text column (a change writes
// the column's values back in that shape).
void note_shape(VEKCOLUMN* col, const Member& v) {
    // Only text columns are tracked. The bits are added and never cleared here, so a column that
    // held both a string and an array carries both marks. Empty strings and NULLs say nothing
    // about the shape and leave the marks alone.
    if (col->sql_type != SQL_VARCHAR && col->sql_type != SQL_LONGVARCHAR) return;
    if (v.kind == CELL_STRING && v.length > 0)
        col->seen |= VEK_SEEN_STRING;
    else if (v.kind == CELL_DUMPED && v.length > 0)
        col->seen |= v.text[0] == '[' ? VEK_SEEN_ARRAY : VEK_SEEN_OBJECT;
}

// An empty text counts as blank too, which is what turns "" into NULL for number columns.
bool is_blank(const char* text) {
    for (; *text; ++text)
        if (*text != ' ') return false;
    return true;
}

}  // namespace

// The result points into the table's own column vector, so it is valid only until that vector is
// changed.
VEKCOLUMN* find_column_info(VEKTABLE* table, const char* name) {
    if (!table || !name) return nullptr;
    for (VEKCOLUMN& c : table->columns)
        if (strcasecmp(c.name.c_str(), name) == 0) return &c;
    return nullptr;
}

// Picks the value's source, then leaves type conversion to convert_member. The cursor's partial
// offset makes repeated calls for one column continue its text, so calls are not independent of
// each other.
DAL_RESULT VEKGetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length, SQLLEN* length) {
    auto* cursor = static_cast<VEKITERATOR*>(c);
    if (!cursor) return DAL_ERROR;
    if (cursor->mode != VEK_MODE_ROWS)
        return vek_catalog_get_data(cursor, column, c_type, buffer, buffer_length, length);
    VEKTABLE* table = cursor->table;
    const ROW_PAGE* page = cursor->page;
    const int32_t row = cursor->current_row;
    // A bad column number or a missing buffer answers NULL with DAL_OK. This comes before the
    // chunk state is touched, so such a call does not disturb a text being read in parts.
    if (!table || column < 1 || column > static_cast<int32_t>(table->columns.size()) || !buffer) {
        set_null(length);
        return DAL_OK;
    }
    // Another column starts from its first character; the same column goes on where it stopped.
    // Only the column is compared, so whatever moves the cursor to another record has to reset
    // this state itself.
    if (column != cursor->last_column) {
        cursor->partial_offset = 0;
        cursor->last_column = column;
    }
    VEKCOLUMN& col = table->columns[static_cast<size_t>(column - 1)];
    Member v;
    // The two audit columns are answered from the cursor, not from the page. Without audit_values
    // the Member stays absent and the column reads as NULL.
    if (col.flags & VEK_COL_AUDIT_MODULE) {
        if (cursor->audit_values) v = string_member(cursor->module_value);
    } else if (col.flags & VEK_COL_AUDIT_PARENT) {
        if (cursor->audit_values) v = string_member(cursor->parent_id_value);
    } else if (page && row >= 0 && row < page->rows && column <= page->columns) {
        // Columns are counted from 1 by the caller and from 0 in the page. Before the first
        // record, or when the page has fewer columns than the table, this is skipped and the value
        // is NULL.
        v = member_of(*page, page->cell(row, column - 1));
    }
    // SugarCRM writes an empty decimal or currency field as "": for a number
    // column that is NULL, whatever type it is read as.
    if (is_number_column(col) && v.kind == CELL_STRING && is_blank(v.text)) v = Member{};
    note_shape(&col, v);
    return convert_member(cursor, v, c_type, buffer, buffer_length, length);
}

// ---------------------------------------------------------------------------
// Text of engine values

std::string sugar_value_as_text(const VALUE* value) {
    // NULL becomes the word itself, not an empty string, so callers can tell it from an empty
    // text.
    if (!value || value->indicator != 0 || value->type == VT_NULL) return "NULL";
    char text[128];
    switch (value->type) {
        case VT_INTEGER:
        case VT_BIT: std::snprintf(text, sizeof text, "%d", value->data.i); return text;
        case VT_DOUBLE: return double_text(value->data.d);
        case VT_DATE:
            std::snprintf(text, sizeof text, "%04d-%02d-%02d", value->data.date.year, value->data.date.month,
                          value->data.date.day);
            return text;
        case VT_TIME:
            std::snprintf(text, sizeof text, "%02d:%02d:%02d", value->data.time.hour, value->data.time.minute,
                          value->data.time.second);
            return text;
        case VT_TIMESTAMP: {
            const SQL_TIMESTAMP_STRUCT& t = value->data.ts;
            // The value is written as UTC, matching read_timestamp, which moves incoming times to
            // UTC. The fraction is left out.
            std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.year, t.month, t.day, t.hour,
                          t.minute, t.second);
            return text;
        }
        case VT_NUMERIC: {
            // Numerics get a buffer of their own, larger than the 128 bytes that serve the other
            // types.
            char digits[1024];
            numeric_to_string(&value->data.num, digits, sizeof digits, nullptr);
            return digits;
        }
        case VT_BIGINT: std::snprintf(text, sizeof text, "%" PRId64, value->data.big); return text;
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: {
            value_as_text(value, text, sizeof text);
            return text;
        }
        // Character, binary and long values have no text here; sugar_value_as_text_key handles
        // them before it falls back to this function.
        default: return "";
    }
}

std::string sugar_value_as_text_key(VEKCONN* conn, VALUE* value) {
    if (!value || value->indicator != 0 || value->type == VT_NULL) return "NULL";
    switch (value->type) {
        case VT_CHAR:
            return value->data.s ? std::string(value->data.s, static_cast<size_t>(value_text_length(value)))
                                 : std::string();
        case VT_BINARY: {
            const char* bytes = reinterpret_cast<const char*>(value->data.b);
            // The length bounds the scan, so bytes without a terminating zero are not read past
            // their end; a zero or negative length gives an empty text.
            size_t n = bytes ? strnlen(bytes, static_cast<size_t>(value->length > 0 ? value->length : 0)) : 0;
            return std::string(bytes ? bytes : "", n);
        }
        case VT_LONG_CHAR:
        case VT_LONG_BINARY: {
            int64_t total = CBGetBufferLength(conn, value);
            if (total <= 0) return "";
            // The value may have been read partly before, so it is reset to be read from its
            // start.
            CBResetBuffer(conn, value);
            // One byte more than the content leaves room for a terminator; the resize below drops
            // it again.
            std::string text(static_cast<size_t>(total) + 1, '\0');
            int64_t got = 0;
            CBGetBuffer(conn, value, text.data(), total + 1, &got);
            // The count is forced into 0 to total before the resize: a negative one would turn
            // into a huge size, and one that includes the terminator would leave a zero byte in
            // the text.
            if (got < 0) got = 0;
            if (got > total) got = total;
            text.resize(static_cast<size_t>(got));
            return text;
        }
        default: return sugar_value_as_text(value);
    }
}
