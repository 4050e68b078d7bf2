// A page of a query reply decoded once into the values the link delivers:
// one cell per record and column (a text slice, an integer, a double, a
// flag or NULL), the texts in one arena. Scans, repeated scans and the reply
// cache read these cells; the reply's JSON is never walked again.
//
// A page is decoded for a list of member names (the table's keys, in column
// order) and the record's "id" member, which the cursor uses to step over a
// record repeated across pages. A row holds a cell only for the names some
// record of the page has (a query asks for the fields it reads: a page of a
// wide table holds just those). A page is immutable once built and shared by
// reference count (the reply cache and every cursor reading it).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct json_t;

// What a record's member held.
enum ROW_CELL_KIND : uint8_t {
    CELL_ABSENT = 0,  // no such member: NULL
    CELL_NULL,        // JSON null: NULL
    CELL_STRING,      // a JSON string: text, length
    CELL_INTEGER,     // i
    CELL_REAL,        // d
    CELL_TRUE,
    CELL_FALSE,
    CELL_DUMPED,      // a non-empty array or an object, as its compact JSON text (keys sorted)
};

struct ROW_CELL {
    uint8_t kind = CELL_ABSENT;
    uint32_t length = 0;  // bytes of text (STRING, DUMPED)
    union {
        int64_t i;
        double d;
        uint64_t at;  // offset of the text in the page's arena (STRING, DUMPED)
    };
    constexpr ROW_CELL() : i(0) {}
};

// The cell of a member no record of the page has.
inline constexpr ROW_CELL kAbsentCell{};

struct ROW_PAGE {
    std::atomic<int32_t> refs{1};
    const void* owner = nullptr;  // what the page was decoded for (its table)
    int32_t columns = 0;          // named columns (the names the page was decoded for)
    int32_t width = 0;            // cells of a row: one per name some record has
    int32_t rows = 0;
    int32_t next_offset = -1;     // the reply's next_offset; -1 when none or not an integer
    std::vector<int32_t> slot_of; // per named column: its cell in a row; -1 when no record has it
    int32_t id_slot = -1;         // the cell of "id"; -1 when no record has it
    std::vector<ROW_CELL> cells;  // rows x width
    std::string text;             // every text, each followed by a NUL
    // How the reply held its records, for the link to refuse a reply that is
    // no page: the JSON type of its (last) "records" member, or -1 when it
    // has none; the first record that is no object (0-based, -1 when every
    // one is) and its JSON type.
    int32_t records_type = -1;
    int32_t odd_record = -1;
    int32_t odd_record_type = -1;

    const ROW_CELL& at_slot(int32_t row, int32_t slot) const {
        if (slot < 0) return kAbsentCell;
        return cells[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(slot)];
    }
    // The cell of a named column (0-based) in a row (0-based).
    const ROW_CELL& cell(int32_t row, int32_t column) const {
        return at_slot(row, column >= 0 && column < columns ? slot_of[static_cast<size_t>(column)] : -1);
    }
    // The cell of the record's "id" member.
    const ROW_CELL& id(int32_t row) const { return at_slot(row, id_slot); }
    const char* text_of(const ROW_CELL& c) const { return text.data() + c.at; }
    // Memory the page holds.
    int64_t bytes() const {
        return static_cast<int64_t>(sizeof(ROW_PAGE) + cells.capacity() * sizeof(ROW_CELL) + text.capacity());
    }
};

// The member names a page is decoded for, with the owner recorded in it.
struct ROW_KEYS {
    const void* owner = nullptr;
    std::vector<std::string_view> keys;
};

// Decodes a reply body (a JSON object with "records" and "next_offset")
// record by record, never holding the whole reply as a tree. None when the
// text is no JSON (as Jansson reads it, texts may hold U+0000) or memory
// runs out; *error (when given) then says why.
ROW_PAGE* row_page_from_body(const char* body, size_t size, const ROW_KEYS& keys, std::string* error = nullptr);
// Why a decoded reply is no page of records (no "records" array, or a
// record that is no object); empty when it is one.
std::string row_page_problem(const ROW_PAGE* page);
// What a JSON value of that type is, for messages: "an object", "an array",
// "a string", "a number", "a boolean" or "null".
const char* json_kind_name(int32_t type);
// Decodes the records of an array already parsed (a non-array: no rows).
ROW_PAGE* row_page_from_records(const json_t* records, int32_t next_offset, const ROW_KEYS& keys);
// A page holding one row of another (the page a cursor keeps while the next
// is read).
ROW_PAGE* row_page_one_row(const ROW_PAGE* page, int32_t row);

inline ROW_PAGE* row_page_ref(ROW_PAGE* page) {
    if (page) page->refs.fetch_add(1, std::memory_order_relaxed);
    return page;
}
void row_page_release(ROW_PAGE* page);
