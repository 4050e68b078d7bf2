// Row images of values. A field is a 12-byte header and a payload:
//   [0]     value type
//   [1]     flags: 1 NULL, 2 data cut to fit, 4 long value by reference
//   [2] [3] interval leading and fractional precisions (clamped to 255)
//   [4..7]  payload length (uint32)        } or, for long values, the
//   [8..9]  the value's precision (int16)  } LONGBUF pointer in [4..11]
//   [10..11] the value's scale (int16)     }
// Images live only inside this process (sorts and record stores), so numbers
// are kept in host order.
#include "support/rowimage.h"

#include <cmath>
#include <cstring>

#include "support/longbuf.h"
#include "support/value.h"

static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "numeric structure is 19 bytes");
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6, "date and time are 6 bytes");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "timestamp is 16 bytes");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "interval is 28 bytes");
static_assert(sizeof(void*) == 8, "long values are referenced by an 8-byte pointer");

namespace {

enum : unsigned char { F_NULL = 1, F_CUT = 2, F_LONG = 4 };

constexpr int64_t kMaxLength = 2147483647;

struct Header {
    unsigned char type;
    unsigned char flags;
    unsigned char lead;
    unsigned char frac;
    uint32_t payload;
    int16_t precision;
    int16_t scale;
};
static_assert(sizeof(Header) == DM_HEADER_SIZE, "row-image header is 12 bytes");

Header read_header(const void* address) {
    Header h;
    std::memcpy(&h, address, sizeof h);
    return h;
}

const unsigned char* payload_of(const void* address) {
    return static_cast<const unsigned char*>(address) + DM_HEADER_SIZE;
}

LONGBUF* long_reference(const void* address) {
    LONGBUF* lb;
    std::memcpy(&lb, static_cast<const unsigned char*>(address) + 4, sizeof lb);
    return lb;
}

// Payload size of the fixed-size value types; -1 for character and binary
// data, 0 for types without data.
int64_t fixed_size(int type) {
    switch (type) {
        case VT_INTEGER:
        case VT_BIT: return 4;
        case VT_DOUBLE:
        case VT_BIGINT: return 8;
        case VT_NUMERIC: return static_cast<int64_t>(sizeof(SQL_NUMERIC_STRUCT));
        case VT_DATE: return static_cast<int64_t>(sizeof(SQL_DATE_STRUCT));
        case VT_TIME: return static_cast<int64_t>(sizeof(SQL_TIME_STRUCT));
        case VT_TIMESTAMP: return static_cast<int64_t>(sizeof(SQL_TIMESTAMP_STRUCT));
        case VT_INTERVAL_YM:
        case VT_INTERVAL_DS: return static_cast<int64_t>(sizeof(SQL_INTERVAL_STRUCT));
        case VT_CHAR:
        case VT_BINARY: return -1;
        default: return 0;
    }
}

unsigned char clamp_byte(int32_t v) { return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

int16_t clamp16(int32_t v) { return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

template <typename T>
int three_way(T a, T b) {
    return a < b ? -1 : (a > b ? 1 : 0);
}

// A view of a field as a VALUE whose character or binary data point into the
// image (no allocation).
void view_of(const void* address, VALUE* v) {
    std::memset(v, 0, sizeof *v);
    Header h = read_header(address);
    v->kind = NODE_VALUE;
    v->type = h.type;
    v->lead_precision = h.lead;
    v->frac_precision = h.frac;
    v->precision = h.precision;
    v->scale = h.scale;
    if (h.flags & F_NULL) {
        v->indicator = -1;
        return;
    }
    if (h.flags & F_LONG) {
        v->longbuf = long_reference(address);
        return;
    }
    const unsigned char* p = payload_of(address);
    if (h.type == VT_CHAR || h.type == VT_BINARY) {
        v->length = h.payload;
        // A text's payload is all of it, NUL bytes among them (value_to_dm
        // writes a text's own length); the payload is not NUL-terminated.
        if (h.type == VT_CHAR) v->text_bytes = h.payload;
        // An empty text must not be read as NUL-terminated from the image.
        v->data.b = h.payload ? const_cast<unsigned char*>(p) : reinterpret_cast<unsigned char*>(const_cast<char*>(""));
    } else if (h.payload <= sizeof v->data) {
        std::memcpy(&v->data, p, h.payload);
    }
}

int compare_doubles(double a, double b) {
    bool an = std::isnan(a), bn = std::isnan(b);
    if (an || bn) return an == bn ? 0 : (an ? 1 : -1);
    return three_way(a, b);
}

}  // namespace

int64_t get_dm_length(int sql_type, int64_t length) {
    if (length < 0) length = 0;
    if (length > kMaxLength) length = kMaxLength;
    switch (sql_type) {
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_BINARY:
        case SQL_VARBINARY: return length + 1 > kMaxLength ? kMaxLength : length + 1;
        case SQL_WCHAR:
        case SQL_WVARCHAR: {
            int64_t n = length * 3 + 1;  // UTF-8 of up to 3 bytes a character
            return n > kMaxLength ? kMaxLength : n;
        }
        case SQL_NUMERIC:
        case SQL_DECIMAL: return 19;
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_TINYINT:
        case SQL_BIT: return 4;
        case SQL_BIGINT:
        case SQL_FLOAT:
        case SQL_REAL:
        case SQL_DOUBLE: return 8;
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TYPE_DATE:
        case SQL_TYPE_TIME: return 6;
        case SQL_TIMESTAMP:
        case SQL_TYPE_TIMESTAMP: return 16;
        default:
            if (sql_type >= SQL_INTERVAL_YEAR && sql_type <= SQL_INTERVAL_MINUTE_TO_SECOND) return 28;
            return 0;  // long types: a reference in the header
    }
}

int64_t value_dm_room(const VALUE* v) {
    if (value_is_null(v)) return DM_HEADER_SIZE;
    // Room for the text itself, not for the whole block that holds it (a
    // value read into a column-sized block is often much shorter).
    if (v->type == VT_CHAR) return DM_HEADER_SIZE + 2 + value_text_length(v);
    if (v->type == VT_BINARY) return DM_HEADER_SIZE + 2 + (v->length > 0 ? v->length : 0);
    return DM_HEADER_SIZE + 32;
}

int value_to_dm(void* address, const VALUE* value, int64_t size) {
    if (!address || !value || size < DM_HEADER_SIZE) return -1;
    Header h;
    std::memset(&h, 0, sizeof h);
    h.type = static_cast<unsigned char>(value->type > 0 && value->type < 256 ? value->type : 0);
    h.lead = clamp_byte(value->lead_precision);
    h.frac = clamp_byte(value->frac_precision);
    // A NULL keeps its description too: a column's value read back from an
    // image is the value the next row of the column is read into, at the
    // column's precision and scale.
    h.precision = clamp16(value->precision);
    h.scale = clamp16(value->scale);
    unsigned char* out = static_cast<unsigned char*>(address);
    bool is_long = value->type == VT_LONG_CHAR || value->type == VT_LONG_BINARY;
    if (value_is_null(value) || (is_long && !value->longbuf)) {
        h.flags = F_NULL;
        std::memcpy(out, &h, sizeof h);
        return 0;
    }
    if (is_long) {
        h.flags = F_LONG;
        std::memcpy(out, &h, 4);
        LONGBUF* lb = value->longbuf;
        std::memcpy(out + 4, &lb, sizeof lb);
        return 0;
    }
    int64_t room = size - DM_HEADER_SIZE;
    int64_t fixed = fixed_size(value->type);
    const void* data = &value->data;
    int64_t n = fixed;
    int rc = 0;
    if (fixed < 0) {
        // Character and binary data: cut to the room there is.
        if (value->type == VT_CHAR)
            n = value_text_length(value);  // the text, not the room its block has
        else
            n = value->data.b && value->length > 0 ? value->length : 0;
        data = value->data.s;
        if (n > room) {
            n = room;
            h.flags |= F_CUT;
            rc = 1;
        }
        if (n > UINT32_MAX) n = UINT32_MAX;
    } else if (fixed > room) {
        return -1;
    }
    h.payload = static_cast<uint32_t>(n);
    std::memcpy(out, &h, sizeof h);
    if (n > 0) std::memcpy(out + DM_HEADER_SIZE, data, static_cast<size_t>(n));
    return rc;
}

int dm_to_value(const void* address, VALUE* value, MEM_HANDLE pool) {
    if (!address || !value) return -1;
    VALUE view;
    view_of(address, &view);
    Header h = read_header(address);
    bool bytes = !(h.flags & (F_NULL | F_LONG)) && (h.type == VT_CHAR || h.type == VT_BINARY);
    if (bytes && reserve_value_data(value, static_cast<int64_t>(h.payload) + 1, pool) != VALUE_OK) return -1;
    value->type = view.type;
    value->indicator = view.indicator;
    value->precision = view.precision;
    value->scale = view.scale;
    value->lead_precision = view.lead_precision;
    value->frac_precision = view.frac_precision;
    value->longbuf = view.longbuf;
    value->read_offset = 0;
    value->length = 0;
    value->text_bytes = 0;
    if (bytes) {
        char* block = static_cast<char*>(value->block);
        if (h.payload) std::memcpy(block, payload_of(address), h.payload);
        block[h.payload] = '\0';
        value->data.s = block;
        value->length = h.payload;
        if (h.type == VT_CHAR && h.payload && std::memchr(block, 0, h.payload)) value->text_bytes = h.payload;
    } else if (h.type == VT_CHAR || h.type == VT_BINARY) {
        // A NULL text: keep an empty text when the value has a block.
        if (value->block) {
            static_cast<char*>(value->block)[0] = '\0';
            value->data.s = static_cast<char*>(value->block);
        }
    } else if (!(h.flags & F_LONG)) {
        value->data = view.data;
        value->length = fixed_size(h.type);
    }
    return 0;
}

int compare_dm(const void* a, const void* b) {
    Header x = read_header(a), y = read_header(b);
    bool plain = !((x.flags | y.flags) & (F_NULL | F_LONG));
    if (plain && x.type == y.type) {
        const unsigned char* p = payload_of(a);
        const unsigned char* q = payload_of(b);
        switch (x.type) {
            case VT_INTEGER:
            case VT_BIT: {
                int32_t i, j;
                std::memcpy(&i, p, 4);
                std::memcpy(&j, q, 4);
                return three_way(i, j);
            }
            case VT_BIGINT: {
                int64_t i, j;
                std::memcpy(&i, p, 8);
                std::memcpy(&j, q, 8);
                return three_way(i, j);
            }
            case VT_DOUBLE: {
                double i, j;
                std::memcpy(&i, p, 8);
                std::memcpy(&j, q, 8);
                return compare_doubles(i, j);
            }
            // A text's payload is the whole text (value_to_dm writes a text's
            // own length, NUL bytes included): byte-wise, then shorter first,
            // as compare_values compares texts and binary data.
            case VT_CHAR:
            case VT_BINARY: {
                uint32_t n = x.payload < y.payload ? x.payload : y.payload;
                int c = std::memcmp(p, q, n);
                if (c) return c < 0 ? -1 : 1;
                return three_way(x.payload, y.payload);
            }
            default: break;
        }
    }
    VALUE va, vb;
    view_of(a, &va);
    view_of(b, &vb);
    return compare_values(&va, &vb);
}

int64_t get_length_from_dm(const void* address) {
    if (!address) return 0;
    Header h = read_header(address);
    if (h.flags & (F_NULL | F_LONG)) return 0;
    if (h.type == VT_CHAR || h.type == VT_BINARY) return h.payload;
    return fixed_size(h.type);
}

int get_type_from_dm(const void* address) { return address ? read_header(address).type : 0; }
