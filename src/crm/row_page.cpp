// Decoding a reply page into cells. The body is read by a small scanner that
// walks the reply object and its "records" array and decodes each record's
// members straight into cells: plain strings, integers and the literals
// without building any tree; escaped strings, reals and nested arrays or
// objects through Jansson on their own slice of text, so that each value
// reads exactly as Jansson reads it. Anything the scanner does not expect
// (another shape, a syntax error, a very deep value) sends the whole body to
// Jansson, which then decides as it always did: the same page or the same
// failure.
#include "crm/row_page.h"

#include <jansson.h>

#include <charconv>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <unordered_map>

namespace {

// Jansson refuses values nested deeper than this; a value near it goes to
// Jansson whole, which counts from the top of the reply.
constexpr int kScannedDepth = 2000;

int32_t clamp_offset(json_int_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < -1) return -1;
    return static_cast<int32_t>(v);
}

// Jansson's serialiser writes its output through this, piece by piece.
int append_dumped(const char* piece, size_t size, void* data) {
    try {
        static_cast<std::string*>(data)->append(piece, size);
        return 0;
    } catch (...) {
        return -1;
    }
}

// Fills a page row by row. Each distinct member name (the columns' keys and
// "id") gets a cell in every row once some record has it; columns of one key
// share its cell.
class PageBuilder {
public:
    PageBuilder(ROW_PAGE* page, const ROW_KEYS& keys) : page_(page) {
        page->owner = keys.owner;
        page->columns = static_cast<int32_t>(keys.keys.size());
        for (std::string_view key : keys.keys) column_key_.push_back(name_index(key));
        id_key_ = name_index("id");
        name_slot_.assign(first_.size(), -1);
        page->text.push_back('\0');  // the text of every empty string
    }

    void begin_row() {
        page_->cells.resize(page_->cells.size() + static_cast<size_t>(page_->width));
        ++page_->rows;
        position_ = 0;
    }

    // The name index of a member's key (-1: none of the page's names).
    // Records of one page mostly share their member order: a key at the
    // position where the last record had it is matched without a look-up.
    int32_t column_of(std::string_view key) {
        size_t pos = position_++;
        if (pos < seen_key_.size() && seen_key_[pos] == key) return seen_name_[pos];
        auto found = first_.find(key);
        int32_t name = found == first_.end() ? -1 : found->second;
        if (pos >= seen_key_.size()) {
            seen_key_.resize(pos + 1);
            seen_name_.resize(pos + 1, -1);
        }
        seen_key_[pos].assign(key.data(), key.size());
        seen_name_[pos] = name;
        return name;
    }

    // Puts the cell of a member of the current row under its name.
    void put(int32_t name, const ROW_CELL& cell) {
        int32_t slot = name_slot_[static_cast<size_t>(name)];
        if (slot < 0) slot = add_slot(name);
        page_->cells[page_->cells.size() - static_cast<size_t>(page_->width) + static_cast<size_t>(slot)] = cell;
    }

    ROW_CELL text_cell(uint8_t kind, const char* text, size_t length) {
        ROW_CELL cell;
        cell.kind = kind;
        cell.length = static_cast<uint32_t>(length);
        if (length == 0) {
            cell.at = 0;
            return cell;
        }
        cell.at = page_->text.size();
        page_->text.append(text, length);
        page_->text.push_back('\0');
        return cell;
    }

    // A cell from a parsed value, as the link delivers it: an empty array is
    // NULL, any other array or object its compact text with sorted keys.
    ROW_CELL json_cell(const json_t* v) {
        ROW_CELL cell;
        switch (json_typeof(v)) {
            case JSON_STRING: return text_cell(CELL_STRING, json_string_value(v), json_string_length(v));
            case JSON_INTEGER:
                cell.kind = CELL_INTEGER;
                cell.i = json_integer_value(v);
                return cell;
            case JSON_REAL:
                cell.kind = CELL_REAL;
                cell.d = json_real_value(v);
                return cell;
            case JSON_TRUE: cell.kind = CELL_TRUE; return cell;
            case JSON_FALSE: cell.kind = CELL_FALSE; return cell;
            case JSON_ARRAY:
                if (json_array_size(v) == 0) {
                    cell.kind = CELL_NULL;
                    return cell;
                }
                [[fallthrough]];
            case JSON_OBJECT: {
                dumped_.clear();
                cell.kind = CELL_NULL;  // out of memory: reads as NULL
                if (json_dump_callback(v, append_dumped, &dumped_, JSON_SORT_KEYS | JSON_COMPACT | JSON_ENCODE_ANY) == 0)
                    return text_cell(CELL_DUMPED, dumped_.data(), dumped_.size());
                return cell;
            }
            default: cell.kind = CELL_NULL; return cell;
        }
    }

    // One record already parsed; a record that is no object has no members
    // (the page notes the first such record).
    void add_record(const json_t* record) {
        if (!json_is_object(record) && page_->odd_record < 0) {
            page_->odd_record = page_->rows;
            page_->odd_record_type = json_typeof(record);
        }
        begin_row();
        const char* key;
        json_t* member;
        json_object_foreach(const_cast<json_t*>(record), key, member) {
            int32_t column = column_of(key);
            if (column >= 0) put(column, json_cell(member));
        }
    }

    // Makes room for more rows like the one just read.
    void expect_rows(size_t rows, size_t text_per_row) {
        page_->cells.reserve(page_->cells.size() + rows * static_cast<size_t>(page_->width));
        // Texts vary more than the members' count: a quarter more.
        page_->text.reserve(page_->text.size() + (rows + 1) * (text_per_row + text_per_row / 4));
    }

    // Gives back memory the growth left unused, when it is much. A large
    // block is left as it is: its unused end was never touched, so it takes
    // no memory, and a copy would double the page while it runs.
    void finish() {
        page_->slot_of.clear();
        for (int32_t name : column_key_) page_->slot_of.push_back(name_slot_[static_cast<size_t>(name)]);
        page_->id_slot = name_slot_[static_cast<size_t>(id_key_)];
        constexpr size_t kLarge = size_t{4} << 20;
        std::vector<ROW_CELL>& cells = page_->cells;
        if (cells.capacity() * sizeof(ROW_CELL) < kLarge && cells.capacity() > cells.size() + cells.size() / 2)
            cells.shrink_to_fit();
        std::string& text = page_->text;
        if (text.capacity() < kLarge && text.capacity() > text.size() + text.size() / 2) text.shrink_to_fit();
    }

    // Starts again with no rows (a reply naming "records" twice keeps the last).
    void clear_rows() {
        page_->cells.clear();
        page_->rows = 0;
    }

private:
    int32_t name_index(std::string_view key) {
        auto found = first_.find(key);
        if (found != first_.end()) return found->second;
        const auto index = static_cast<int32_t>(first_.size());
        first_.emplace(key, index);
        return index;
    }

    // A cell for a name no row had yet: every row gets one more (absent)
    // cell. Records mostly bring their names in the first row.
    int32_t add_slot(int32_t name) {
        const auto width = static_cast<size_t>(page_->width);
        std::vector<ROW_CELL>& cells = page_->cells;
        const size_t rows = width ? cells.size() / width : static_cast<size_t>(page_->rows);
        std::vector<ROW_CELL> grown;
        // The room made for the rows expected stays, one cell wider.
        const size_t room = width ? cells.capacity() / width : rows;
        grown.reserve((room > rows ? room : rows) * (width + 1));
        for (size_t r = 0; r < rows; ++r) {
            grown.insert(grown.end(), cells.begin() + static_cast<std::ptrdiff_t>(r * width),
                         cells.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
            grown.emplace_back();
        }
        cells.swap(grown);
        name_slot_[static_cast<size_t>(name)] = page_->width;
        return page_->width++;
    }

    ROW_PAGE* page_;
    std::unordered_map<std::string_view, int32_t> first_;  // distinct names and their index
    std::vector<int32_t> column_key_;                      // per named column: its name index
    int32_t id_key_ = -1;
    std::vector<int32_t> name_slot_;                        // per name index: its cell in a row, -1 none yet
    std::vector<std::string> seen_key_;
    std::vector<int32_t> seen_name_;
    size_t position_ = 0;
    std::string dumped_;
};

// Thrown by the scanner for anything it leaves to Jansson.
struct NotScanned {};

class BodyScanner {
public:
    BodyScanner(const char* body, size_t size, PageBuilder* builder, ROW_PAGE* page)
        : p_(body), end_(body + size), builder_(builder), page_(page) {}

    // The reply object: its "records" decoded, "next_offset" read, every
    // other member checked.
    void run() {
        skip_blank();
        expect('{');
        skip_blank();
        if (peek() != '}') {
            for (;;) {
                std::string_view key = read_key();
                skip_blank();
                expect(':');
                skip_blank();
                if (key == "records") {
                    // The last "records" counts, as in Jansson; one that is no array has no rows.
                    builder_->clear_rows();
                    page_->records_type = type_at();
                    if (peek() == '[') {
                        read_records();
                    } else {
                        skip_value();
                    }
                } else if (key == "next_offset") {
                    read_next_offset();
                } else {
                    skip_value();
                }
                skip_blank();
                if (peek() == ',') {
                    ++p_;
                    skip_blank();
                    continue;
                }
                break;
            }
        }
        expect('}');
        skip_blank();
        if (p_ != end_) throw NotScanned{};
    }

private:
    char peek() const {
        if (p_ >= end_) throw NotScanned{};
        return *p_;
    }
    void expect(char c) {
        if (peek() != c) throw NotScanned{};
        ++p_;
    }
    void skip_blank() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
    }
    // The JSON type of the value at p_, by its first character.
    int32_t type_at() const {
        switch (peek()) {
            case '{': return JSON_OBJECT;
            case '[': return JSON_ARRAY;
            case '"': return JSON_STRING;
            case 't': return JSON_TRUE;
            case 'f': return JSON_FALSE;
            case 'n': return JSON_NULL;
            default: return JSON_INTEGER;  // a number
        }
    }

    // Checks UTF-8 the way Jansson does: no overlong forms, no surrogates,
    // nothing past U+10FFFF. Returns the bytes of the sequence at s (0: bad).
    static size_t utf8_sequence(const unsigned char* s, const unsigned char* end) {
        unsigned char c = s[0];
        size_t n;
        uint32_t value;
        if (c >= 0xC2 && c <= 0xDF) {
            n = 2;
            value = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            value = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            value = c & 0x07;
        } else {
            return 0;
        }
        if (static_cast<size_t>(end - s) < n) return 0;
        for (size_t i = 1; i < n; ++i) {
            if ((s[i] & 0xC0) != 0x80) return 0;
            value = (value << 6) | (s[i] & 0x3F);
        }
        if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
        if ((n == 3 && value < 0x800) || (n == 4 && value < 0x10000)) return 0;
        return n;
    }

    // A string at p_ (its opening quote): *text and *length its decoded
    // bytes. A string with escapes is decoded by Jansson into own.
    void read_string(const char** text, size_t* length, std::string* own) {
        const char* start = p_;
        expect('"');
        bool escaped = false;
        for (;;) {
            if (p_ >= end_) throw NotScanned{};
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c == '\\') {
                escaped = true;
                p_ += 2;
                continue;
            }
            if (c < 0x20) throw NotScanned{};
            if (c < 0x80) {
                ++p_;
                continue;
            }
            size_t n = utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                     reinterpret_cast<const unsigned char*>(end_));
            if (n == 0) throw NotScanned{};
            p_ += n;
        }
        ++p_;  // the closing quote
        if (!escaped) {
            *text = start + 1;
            *length = static_cast<size_t>(p_ - start - 2);
            return;
        }
        json_error_t error;
        json_t* v = json_loadb(start, static_cast<size_t>(p_ - start), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
        if (!v || !json_is_string(v)) {
            json_decref(v);
            throw NotScanned{};
        }
        own->assign(json_string_value(v), json_string_length(v));
        json_decref(v);
        *text = own->data();
        *length = own->size();
    }

    std::string_view read_key() {
        const char* text;
        size_t length;
        read_string(&text, &length, &key_);
        return {text, length};
    }

    // The end of the array or object at p_, its strings stepped over whole.
    const char* nested_end() {
        const char* q = p_;
        int depth = 0;
        while (q < end_) {
            char c = *q++;
            if (c == '"') {
                while (q < end_ && *q != '"') q += *q == '\\' ? 2 : 1;
                if (q >= end_) throw NotScanned{};
                ++q;
            } else if (c == '[' || c == '{') {
                if (++depth > kScannedDepth) throw NotScanned{};
            } else if (c == ']' || c == '}') {
                if (--depth == 0) return q;
            }
        }
        throw NotScanned{};
    }

    // A nested array or object parsed by Jansson (a new reference).
    json_t* read_nested() {
        const char* stop = nested_end();
        json_error_t error;
        json_t* v = json_loadb(p_, static_cast<size_t>(stop - p_), JSON_DECODE_ANY | JSON_ALLOW_NUL, &error);
        if (!v) throw NotScanned{};
        p_ = stop;
        return v;
    }

    // A number at p_ as JSON writes it: an integer cell, or a real read by
    // Jansson.
    ROW_CELL read_number() {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_ || *p_ < '0' || *p_ > '9') throw NotScanned{};
        if (*p_ == '0') {
            ++p_;
            if (p_ < end_ && *p_ >= '0' && *p_ <= '9') throw NotScanned{};
        } else {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        bool real = false;
        if (p_ < end_ && *p_ == '.') {
            real = true;
            ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') throw NotScanned{};
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            real = true;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ >= end_ || *p_ < '0' || *p_ > '9') throw NotScanned{};
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        }
        ROW_CELL cell;
        if (!real) {
            int64_t n = 0;
            auto [stop, ec] = std::from_chars(start, p_, n);
            if (ec != std::errc() || stop != p_) throw NotScanned{};  // too large: Jansson refuses it
            cell.kind = CELL_INTEGER;
            cell.i = n;
            return cell;
        }
        json_error_t error;
        json_t* v = json_loadb(start, static_cast<size_t>(p_ - start), JSON_DECODE_ANY, &error);
        if (!v || !json_is_real(v)) {
            json_decref(v);
            throw NotScanned{};
        }
        cell.kind = CELL_REAL;
        cell.d = json_real_value(v);
        json_decref(v);
        return cell;
    }

    bool literal(const char* word, size_t n) {
        if (static_cast<size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        return true;
    }

    // The value at p_ as a cell (its text in the page's arena).
    ROW_CELL read_value() {
        ROW_CELL cell;
        switch (peek()) {
            case '"': {
                const char* text;
                size_t length;
                read_string(&text, &length, &value_);
                return builder_->text_cell(CELL_STRING, text, length);
            }
            case '[':
            case '{': {
                json_t* v = read_nested();
                cell = builder_->json_cell(v);
                json_decref(v);
                return cell;
            }
            case 't':
                if (!literal("true", 4)) throw NotScanned{};
                cell.kind = CELL_TRUE;
                return cell;
            case 'f':
                if (!literal("false", 5)) throw NotScanned{};
                cell.kind = CELL_FALSE;
                return cell;
            case 'n':
                if (!literal("null", 4)) throw NotScanned{};
                cell.kind = CELL_NULL;
                return cell;
            default: return read_number();
        }
    }

    // A value that is only checked.
    void skip_value() {
        char c = peek();
        if (c == '"') {
            const char* text;
            size_t length;
            read_string(&text, &length, &value_);
        } else if (c == '[' || c == '{') {
            json_decref(read_nested());
        } else if (!literal("true", 4) && !literal("false", 5) && !literal("null", 4)) {
            read_number();
        }
    }

    void read_next_offset() {
        ROW_CELL v;
        if (peek() == '-' || (*p_ >= '0' && *p_ <= '9')) {
            v = read_number();
        } else {
            skip_value();
        }
        page_->next_offset = v.kind == CELL_INTEGER ? clamp_offset(v.i) : -1;
    }

    void read_record() {
        builder_->begin_row();
        expect('{');
        skip_blank();
        if (peek() == '}') {
            ++p_;
            return;
        }
        for (;;) {
            std::string_view key = read_key();
            skip_blank();
            expect(':');
            skip_blank();
            int32_t column = builder_->column_of(key);
            if (column >= 0) {
                builder_->put(column, read_value());
            } else {
                skip_value();
            }
            skip_blank();
            if (peek() == ',') {
                ++p_;
                skip_blank();
                continue;
            }
            expect('}');
            return;
        }
    }

    void read_records() {
        expect('[');
        skip_blank();
        if (peek() == ']') {
            ++p_;
            return;
        }
        for (bool first = true;; first = false) {
            if (peek() != '{') throw NotScanned{};  // a record that is no object: Jansson reads the reply
            const char* start = p_;
            const size_t text_before = page_->text.size();
            read_record();
            // The page's room for as many records as the rest of the reply
            // would hold if they were like the first: growth by doubling
            // would take up to twice the memory while it copies.
            if (first) builder_->expect_rows(static_cast<size_t>(end_ - p_) / static_cast<size_t>(p_ - start),
                                             page_->text.size() - text_before);
            skip_blank();
            if (peek() == ',') {
                ++p_;
                skip_blank();
                continue;
            }
            expect(']');
            return;
        }
    }

    const char* p_;
    const char* end_;
    PageBuilder* builder_;
    ROW_PAGE* page_;
    std::string key_;
    std::string value_;
};

ROW_PAGE* from_records(const json_t* records, int32_t next_offset, const ROW_KEYS& keys) {
    auto* page = new ROW_PAGE;
    try {
        PageBuilder builder(page, keys);
        page->next_offset = next_offset;
        page->records_type = records ? static_cast<int32_t>(json_typeof(records)) : -1;
        if (json_is_array(records)) {
            size_t i;
            json_t* record;
            json_array_foreach(records, i, record) builder.add_record(record);
        }
        builder.finish();
    } catch (...) {
        delete page;
        throw;
    }
    return page;
}

// The whole reply parsed by Jansson: its records, or none when it is no JSON.
ROW_PAGE* from_tree(const char* body, size_t size, const ROW_KEYS& keys, std::string* why) {
    json_error_t error;
    json_t* root = json_loadb(body, size, JSON_ALLOW_NUL, &error);
    if (!root) {
        if (why) *why = std::string("the reply is not JSON (") + error.text + ")";
        return nullptr;
    }
    json_t* next = json_object_get(root, "next_offset");
    ROW_PAGE* page = nullptr;
    try {
        page = from_records(json_object_get(root, "records"),
                            json_is_integer(next) ? clamp_offset(json_integer_value(next)) : -1, keys);
    } catch (...) {
        json_decref(root);
        throw;
    }
    json_decref(root);
    return page;
}

}  // namespace

ROW_PAGE* row_page_from_body(const char* body, size_t size, const ROW_KEYS& keys, std::string* error) {
    if (!body) {
        if (error) *error = "the reply has no body";
        return nullptr;
    }
    try {
        auto* page = new ROW_PAGE;
        try {
            PageBuilder builder(page, keys);
            BodyScanner(body, size, &builder, page).run();
            builder.finish();
            return page;
        } catch (const NotScanned&) {
            delete page;
        }
        return from_tree(body, size, keys, error);
    } catch (const std::bad_alloc&) {
        if (error) *error = "out of memory";
        return nullptr;
    }
}

const char* json_kind_name(int32_t type) {
    switch (type) {
        case JSON_OBJECT: return "an object";
        case JSON_ARRAY: return "an array";
        case JSON_STRING: return "a string";
        case JSON_INTEGER:
        case JSON_REAL: return "a number";
        case JSON_TRUE:
        case JSON_FALSE: return "a boolean";
        default: return "null";
    }
}

std::string row_page_problem(const ROW_PAGE* page) {
    if (!page) return "the reply could not be read";
    if (page->records_type < 0) return "the reply has no \"records\" member";
    if (page->records_type != JSON_ARRAY)
        return std::string("its \"records\" member is ") + json_kind_name(page->records_type) + ", not an array";
    if (page->odd_record >= 0)
        return "record " + std::to_string(page->odd_record + 1) + " of its \"records\" is " +
               json_kind_name(page->odd_record_type) + ", not an object";
    return {};
}

ROW_PAGE* row_page_from_records(const json_t* records, int32_t next_offset, const ROW_KEYS& keys) {
    try {
        return from_records(records, next_offset, keys);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ROW_PAGE* row_page_one_row(const ROW_PAGE* page, int32_t row) {
    if (!page || row < 0 || row >= page->rows) return nullptr;
    try {
        auto* one = new ROW_PAGE;
        one->owner = page->owner;
        one->columns = page->columns;
        one->width = page->width;
        one->slot_of = page->slot_of;
        one->id_slot = page->id_slot;
        one->rows = 1;
        one->next_offset = page->next_offset;
        one->text.push_back('\0');
        for (int32_t c = 0; c < page->width; ++c) {
            ROW_CELL cell = page->at_slot(row, c);
            if ((cell.kind == CELL_STRING || cell.kind == CELL_DUMPED) && cell.length > 0) {
                const uint64_t at = one->text.size();
                one->text.append(page->text_of(cell), cell.length);
                one->text.push_back('\0');
                cell.at = at;
            }
            one->cells.push_back(cell);
        }
        return one;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void row_page_release(ROW_PAGE* page) {
    if (page && page->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete page;
}
