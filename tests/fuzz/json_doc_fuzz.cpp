// libFuzzer target: the flat JSON reader against Jansson on arbitrary bytes.
// Both must accept the same texts and read them as the same values; any
// difference aborts.
#include <jansson.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "http/json_doc.h"

namespace {

bool same_dump(const json_t* a, const json_t* b) {
    const size_t flags = JSON_SORT_KEYS | JSON_COMPACT | JSON_ENCODE_ANY;
    char* x = json_dumps(a, flags);
    char* y = json_dumps(b, flags);
    bool same = x && y && std::strcmp(x, y) == 0;
    std::free(x);
    std::free(y);
    return same;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    json_error_t error;
    json_t* expected = json_loadb(text, size, 0, &error);
    JsonDoc doc;
    bool ok = doc.parse(text, size);
    if (ok != (expected != nullptr)) {
        std::fprintf(stderr, "Jansson %s, the flat reader %s\n", expected ? "accepts" : "refuses",
                     ok ? "accepts" : "refuses");
        std::abort();
    }
    if (expected) {
        json_t* got = doc.to_json(doc.root());
        if (!got || !json_equal(expected, got) || !same_dump(expected, got)) std::abort();
        json_decref(got);
        json_decref(expected);
    }
    return 0;
}
