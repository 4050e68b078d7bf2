// The scalar-function catalogue: order, lookups and argument ranges.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

#include "sql/function_catalogue.h"

namespace {

// Orders names without regard to case and stops at the first difference or at the common end. A
// prefix sorts first: "CHAR" against "CHAR_LENGTH" gives 0 - 95, a negative result. The casts are
// needed because toupper is undefined for negative values.
int upper_compare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ca = std::toupper(static_cast<unsigned char>(*a)), cb = std::toupper(static_cast<unsigned char>(*b));
        if (ca != cb || ca == 0) return ca - cb;
    }
}

TEST(FunctionCatalogue, BothPartsAreSortedForBinarySearch) {
    size_t named = 0, syntax = 0;
    const FUNCTION_ENTRY* rows = sql92_function_rows(&named, &syntax);
    ASSERT_EQ(named, 87u);
    ASSERT_EQ(syntax, 8u);
    for (size_t i = 1; i < named; ++i) EXPECT_LT(upper_compare(rows[i - 1].name, rows[i].name), 0) << rows[i].name;
    // The parts are sorted separately: rows 0 to 86 are named and 87 to 94 are syntax. Starting at
    // 88 avoids comparing across the border.
    for (size_t i = named + 1; i < named + syntax; ++i)
        EXPECT_LT(upper_compare(rows[i - 1].name, rows[i].name), 0) << rows[i].name;
    // Every row is found by its own name, in any case.
    for (size_t i = 0; i < named + syntax; ++i) {
        std::string lower = rows[i].name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(sql92_get_function_id(lower.c_str(), i >= named), rows[i].id) << rows[i].name;
        // The sign of the id tells the parts apart: negative ids belong to syntax rows.
        EXPECT_EQ(rows[i].id < 0, i >= named) << rows[i].name;
        for (int a = rows[i].max_args; a < FUNCTION_MAX_ARGS; ++a) EXPECT_EQ(rows[i].arg_masks[a], 0u) << rows[i].name;
    }
}

TEST(FunctionCatalogue, Lookups) {
    struct Case {
        const char* name;
        int syntax;
        int id;
    } cases[] = {
        {"substring", 0, 60}, {"SubString", 0, 60}, {"SUBSTRING", 1, -4}, {"nosuch", 0, -99},
        {"nosuch", 1, -99},   {"TRIM", 1, -99},     {"CHAR", 0, 8},       {"CHAR_LENGTH", 0, 9},
        {"char_length", 1, -1}, {"LEFT", 0, 31},    {"WEEKDAY", 0, 20},   {"", 0, -99},
        {"LOG1", 0, -99},     {"LOG10", 0, 35},     {"CONVERT", 0, 11},   {"YEAR", 0, 68},
    };
    for (const Case& c : cases) EXPECT_EQ(sql92_get_function_id(c.name, c.syntax), c.id) << c.name << " " << c.syntax;
    EXPECT_EQ(sql92_get_function_id(nullptr, 0), -99);

    EXPECT_STREQ(sql92_get_function_name(9), "CHARACTER_LENGTH");
    EXPECT_STREQ(sql92_get_function_name(-4), "SUBSTRING");
    // Several names can share an id, but the way back gives just one: SUBSTRING leads to 60, and
    // 60 to MID.
    EXPECT_STREQ(sql92_get_function_name(60), "MID");
    EXPECT_EQ(sql92_get_function_name(-5), nullptr);
    EXPECT_EQ(sql92_get_function_name(1000), nullptr);
    ASSERT_NE(sql92_get_function_info(44), nullptr);
    EXPECT_EQ(sql92_get_function_info(44)->arg_masks[0], unsigned(FM_STR));
    EXPECT_EQ(sql92_get_function_info(70)->arg_masks[0], unsigned(FM_KEY));
}

TEST(FunctionCatalogue, ArgumentRanges) {
    struct Case {
        int id, min, max;
    } cases[] = {{33, 2, 3}, {60, 2, 3}, {15, 0, 1}, {16, 0, 1}, {14, 0, 0}, {48, 0, 1}, {29, 4, 4}, {0, 1, 1}};
    for (const Case& c : cases) {
        // No case expects -1, so a limit the call failed to set would show up as a mismatch.
        int lo = -1, hi = -1;
        ASSERT_TRUE(sql92_get_function_arg_range(c.id, &lo, &hi)) << c.id;
        EXPECT_EQ(lo, c.min) << c.id;
        EXPECT_EQ(hi, c.max) << c.id;
    }
    int lo = 0, hi = 0;
    // An id from the syntax part has no argument range to report.
    EXPECT_FALSE(sql92_get_function_arg_range(-4, &lo, &hi));
}

// Serves only as a recognizable address; the test compares it and does not call it.
VALUE* fake_handler(EVALCTX*, int, void**, FUNCTION_VISIT, void*, const FUNCTION_ENTRY*) { return nullptr; }

TEST(FunctionCatalogue, HandlersAttachByNameToNamedAndSyntaxRows) {
    size_t named = 0, syntax = 0;
    const FUNCTION_ENTRY* rows = sql92_function_rows(&named, &syntax);
    // What the library attached (other tests of this program may have run
    // functions already) is put back at the end.
    FUNCTION_HANDLER before = nullptr;
    for (size_t i = 0; i < named; ++i)
        if (std::strcmp(rows[i].name, "CHAR_LENGTH") == 0) before = rows[i].handler;
    // Saved to show later that registering for CHAR_LENGTH leaves the rows named CHARACTER_LENGTH
    // as they were.
    FUNCTION_HANDLER character_length = sql92_get_function_info(9)->handler;
    FUNCTION_HANDLER character_length_syntax = sql92_get_function_info(-1)->handler;
    // The result counts the rows that took the handler: one named and one syntax row. The
    // lower-case spelling shows that case does not matter.
    EXPECT_EQ(sql92_register_function_handler("char_length", fake_handler), 2);
    int attached = 0;
    for (size_t i = 0; i < named + syntax; ++i)
        if (rows[i].handler == fake_handler) {
            EXPECT_STREQ(rows[i].name, "CHAR_LENGTH");
            ++attached;
        }
    EXPECT_EQ(attached, 2);
    // The CHARACTER_LENGTH rows share the id but not the name: untouched.
    EXPECT_EQ(sql92_get_function_info(-1)->handler, character_length_syntax);
    EXPECT_EQ(sql92_get_function_info(9)->handler, character_length);
    EXPECT_EQ(sql92_register_function_handler("NOSUCH", fake_handler), 0);
    // A null handler detaches, and the rows are counted in the same way.
    EXPECT_EQ(sql92_register_function_handler("CHAR_LENGTH", nullptr), 2);
    for (size_t i = 0; i < named + syntax; ++i) EXPECT_NE(rows[i].handler, fake_handler) << rows[i].name;
    // The handler saved from the named row is registered by name again, for the tests that run
    // later in this program.
    sql92_register_function_handler("CHAR_LENGTH", before);
}

}  // namespace
