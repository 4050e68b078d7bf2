// Fuzz target for the SQL parser: any text parses or fails with an error text,
// without a crash, leak or hang; a parsed text prints as SQL that parses again
// and prints the same.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "sql/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 256 * 1024) return 0;
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    PARSE_HANDLE* handle = sql92_alloc_handle(pool);
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));
    int result = sql92_parse(handle, text.data());
    if (result != 0 && sql92_geterror(handle)[0] == '\0') __builtin_trap();
    if (result == 0) {
        std::string printed = sql92_statements_text(handle);
        if (printed.size() <= SQL92_MAX_TEXT) {
            PARSE_HANDLE* again = sql92_alloc_handle(pool);
            std::string copy = printed;
            if (sql92_parse(again, copy.data()) != 0) __builtin_trap();
            if (sql92_statements_text(again) != printed) __builtin_trap();
            sql92_free_handle(again);
        }
    }
    sql92_free_handle(handle);
    tv_mem_release_handle(pool);
    return 0;
}
