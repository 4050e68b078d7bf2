// libFuzzer target: a reply body decoded into a row page must agree with
// Jansson's reading of the same bytes: refused exactly when Jansson refuses
// it, and otherwise every record's members in their cells as Jansson reads
// them (arrays and objects as their compact text with sorted keys).
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crm/row_page.h"

namespace {

// Each input is parsed by Jansson and by row_page_from_body, and the two results are compared cell
// by cell. The keys listed here give the page its columns, in this order, and also name the
// members looked up in Jansson's records. "name" stands twice, so both of its columns must hold
// the member's value.
const char* const kKeys[] = {"id", "name", "n", "a", "b", "name"};

bool same(const ROW_PAGE& page, const ROW_CELL& c, const json_t* v) {
    // A member missing from the record must be CELL_ABSENT, which is distinct from the CELL_NULL
    // of a JSON null.
    if (!v) return c.kind == CELL_ABSENT;
    switch (json_typeof(v)) {
        case JSON_STRING:
            // The lengths are compared first, so memcmp stays within both strings and a string
            // with an embedded NUL is compared whole. The byte after the text must be a
            // terminator.
            return c.kind == CELL_STRING && c.length == json_string_length(v) &&
                   std::memcmp(page.text_of(c), json_string_value(v), c.length) == 0 && page.text_of(c)[c.length] == 0;
        case JSON_INTEGER: return c.kind == CELL_INTEGER && c.i == json_integer_value(v);
        case JSON_REAL: return c.kind == CELL_REAL && c.d == json_real_value(v);
        case JSON_TRUE: return c.kind == CELL_TRUE;
        case JSON_FALSE: return c.kind == CELL_FALSE;
        case JSON_NULL: return c.kind == CELL_NULL;
        case JSON_ARRAY:
            // An empty array counts as null, while an empty object goes on to the dump and must
            // read "{}". An array such as [1, 2] must read "[1,2]".
            if (json_array_size(v) == 0) return c.kind == CELL_NULL;
            [[fallthrough]];
        default: {
            char* text = json_dumps(v, JSON_SORT_KEYS | JSON_COMPACT | JSON_ENCODE_ANY);
            bool equal = text && c.kind == CELL_DUMPED && std::string(page.text_of(c), c.length) == text;
            std::free(text);
            return equal;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 100000) return 0;
    static int owner;
    ROW_KEYS keys;
    keys.owner = &owner;
    for (const char* k : kKeys) keys.keys.emplace_back(k);
    const char* text = reinterpret_cast<const char*>(data);
    json_error_t error;
    json_t* root = json_loadb(text, size, JSON_ALLOW_NUL, &error);
    ROW_PAGE* page = row_page_from_body(text, size, keys);
    if ((root == nullptr) != (page == nullptr)) std::abort();
    if (root) {
        const json_t* records = json_object_get(root, "records");
        // A root that is no object, or "records" missing or not an array, gives zero rows, and the
        // page must then have none either.
        const size_t rows = json_is_array(records) ? json_array_size(records) : 0;
        if (static_cast<size_t>(page->rows) != rows) std::abort();
        for (size_t r = 0; r < rows; ++r) {
            const json_t* record = json_array_get(records, r);
            for (size_t c = 0; c < sizeof kKeys / sizeof kKeys[0]; ++c)
                if (!same(*page, page->cell(static_cast<int32_t>(r), static_cast<int32_t>(c)), json_object_get(record, kKeys[c])))
                    std::abort();
            // The page also gives the id through id(), which must agree with the same member as
            // column 0.
            if (!same(*page, page->id(static_cast<int32_t>(r)), json_object_get(record, "id"))) std::abort();
        }
    }
    json_decref(root);
    row_page_release(page);
    return 0;
}
