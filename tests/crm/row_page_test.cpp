// Decoded reply pages: every record's members in the cells of their columns,
// compared with Jansson's reading of the same text (the way replies were read
// before pages existed): values, NULLs, absent members, texts of arrays and
// objects, and the replies Jansson refuses.
#include <gtest/gtest.h>

#include <jansson.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crm/row_page.h"

namespace {

// A column's number is its position here, and the tests pass literal numbers to cell(), such as 5
// for "list" and 7 for "text", so a new key belongs at the end. "name" stands twice, as columns 1
// and 8, so every reply also checks that two columns of one key read the same value.
const std::vector<std::string> kKeys = {"id", "name", "n", "r", "flag", "list", "obj", "text", "name", "missing"};

// The owner is the address of a function static, so each ROW_KEYS built here carries the same
// non-null pointer, however often keys() is called.
ROW_KEYS keys() {
    static int owner;
    ROW_KEYS k;
    k.owner = &owner;
    for (const std::string& key : kKeys) k.keys.emplace_back(key);
    return k;
}

// A cell in words, for comparing and for failure messages.
std::string describe(const ROW_PAGE& page, const ROW_CELL& c) {
    // Strings are built from pointer and length, so a NUL inside a text doesn't cut the
    // description short. Reals are printed with 17 significant digits, enough to tell any two
    // different doubles apart, so equal words mean equal values.
    char text[64];
    switch (c.kind) {
        case CELL_ABSENT: return "absent";
        case CELL_NULL: return "null";
        case CELL_STRING: return "string:" + std::string(page.text_of(c), c.length);
        case CELL_DUMPED: return "dumped:" + std::string(page.text_of(c), c.length);
        case CELL_INTEGER: std::snprintf(text, sizeof text, "integer:%" PRId64, c.i); return text;
        case CELL_REAL: std::snprintf(text, sizeof text, "real:%.17g", c.d); return text;
        case CELL_TRUE: return "true";
        case CELL_FALSE: return "false";
        default: return "?";
    }
}

// What a member parsed by Jansson delivers, in the same words.
std::string expected_of(const json_t* v) {
    // json_object_get gives null both for a key the record lacks and for a record that isn't an
    // object, so every column of a record such as 3 or "b" is expected to be absent.
    if (!v) return "absent";
    char text[64];
    switch (json_typeof(v)) {
        case JSON_STRING: return "string:" + std::string(json_string_value(v), json_string_length(v));
        case JSON_INTEGER: std::snprintf(text, sizeof text, "integer:%" JSON_INTEGER_FORMAT, json_integer_value(v)); return text;
        case JSON_REAL: std::snprintf(text, sizeof text, "real:%.17g", json_real_value(v)); return text;
        case JSON_TRUE: return "true";
        case JSON_FALSE: return "false";
        case JSON_NULL: return "null";
        case JSON_ARRAY:
            // An empty array counts as null, while an empty object falls to the default branch and
            // is expected as "dumped:{}".
            if (json_array_size(v) == 0) return "null";
            [[fallthrough]];
        default: {
            // Sorted keys and compact form fix one spelling for each value: {"z": 1, "a": {"y":
            // [true], "b": false}} becomes {"a":{"b":false,"y":[true]},"z":1}. json_dumps
            // allocates the text and the caller must free it.
            char* dumped = json_dumps(v, JSON_SORT_KEYS | JSON_COMPACT | JSON_ENCODE_ANY);
            std::string out = "dumped:" + std::string(dumped);
            free(dumped);
            return out;
        }
    }
}

// Decodes the reply both ways and compares every cell; false when Jansson
// refuses the text (the page must then be refused too).
bool same_as_jansson(const std::string& reply) {
    json_error_t error;
    json_t* root = json_loadb(reply.data(), reply.size(), JSON_ALLOW_NUL, &error);
    ROW_PAGE* page = row_page_from_body(reply.data(), reply.size(), keys());
    EXPECT_EQ(root != nullptr, page != nullptr) << reply;
    // A disagreement was already reported by the EXPECT above, which doesn't stop the function, so
    // either pointer may be null here or both. Both releases run regardless and so have to accept
    // null.
    if (!root || !page) {
        json_decref(root);
        row_page_release(page);
        return false;
    }
    // Both are borrowed references that live as long as root, so root is released only after the
    // last comparison. An array as root gives null for both, which leads to no rows and a
    // next_offset of -1.
    const json_t* records = json_object_get(root, "records");
    const json_t* next = json_object_get(root, "next_offset");
    int32_t next_offset = -1;
    if (json_is_integer(next)) {
        json_int_t n = json_integer_value(next);
        // Integers are clamped to the range from -1 to INT32_MAX: 99999999999 becomes 2147483647
        // and -5 would become -1. A next_offset that is a string or a real, such as "7" or 1.0,
        // isn't an integer and keeps the -1 set above.
        next_offset = n > INT32_MAX ? INT32_MAX : (n < -1 ? -1 : static_cast<int32_t>(n));
    }
    EXPECT_EQ(next_offset, page->next_offset) << reply;
    const int32_t rows = json_is_array(records) ? static_cast<int32_t>(json_array_size(records)) : 0;
    EXPECT_EQ(rows, page->rows) << reply;
    EXPECT_EQ(static_cast<int32_t>(kKeys.size()), page->columns);
    // Both bounds are needed: when the row counts differ, the EXPECT above only records it, and
    // the loop must not read past the shorter side.
    for (int32_t r = 0; r < rows && r < page->rows; ++r) {
        const json_t* record = json_array_get(records, static_cast<size_t>(r));
        for (size_t c = 0; c < kKeys.size(); ++c)
            EXPECT_EQ(expected_of(json_object_get(record, kKeys[c].c_str())),
                      describe(*page, page->cell(r, static_cast<int32_t>(c))))
                << "record " << r << " key " << kKeys[c] << " of " << reply.substr(0, 400);
        // The id is read through its own accessor as well, since a page gives it even when "id" is
        // not among the keys.
        EXPECT_EQ(expected_of(json_object_get(record, "id")), describe(*page, page->id(r))) << "id of record " << r;
    }
    json_decref(root);
    row_page_release(page);
    // True means only that both decoders took the reply. Differing values are reported by the
    // EXPECTs above and don't change the result.
    return true;
}

TEST(RowPage, ValuesOfEveryKindReadAsJanssonReadsThem) {
    const std::string long_text(1 << 20, 'x');
    const char* const replies[] = {
        R"({"next_offset": 2, "records": [{"id": "a", "name": "Ann", "n": 5, "r": 1.5, "flag": true}, {"id": "b", "name": null, "n": -0, "r": -2.5e-3, "flag": false}]})",
        R"({"records": [{"name": "", "n": "", "r": "", "text": "  "}], "next_offset": -1})",
        R"({"records": [{"name": "Zürich ✓ 𝄞 ÿ", "text": "\u00e9\ud834\udd1e\n\t\"\\\/"}]})",
        R"({"records": [{"list": [], "obj": {}, "text": [1, "a", null, [2.5]]}, {"list": ["b", "a"], "obj": {"z": 1, "a": {"y": [true], "b": false}}}]})",
        R"({"records": [{"n": 9223372036854775807, "r": -9223372036854775808, "text": 1e300, "obj": 0.1}]})",
        R"({"records": [{"na\u006de": "escaped key", "name": "later wins", "id": 7}, {"id": null}, {}]})",
        R"({"records": [{"name": "first"}], "records": [{"name": "second"}, {"name": "third"}]})",
        R"({"records": [{"name": "gone"}], "records": null, "next_offset": 5})",
        R"({"records": ["not an object", {"name": "x"}, 3, [1]], "next_offset": "7"})",
        R"( {"other": {"deep": [1, {"a": "}"}]}, "x": "]", "records" : [ ] , "next_offset" : 99999999999 } )",
        R"({"next_offset": 1.0, "records": [{"id": "i", "missing": "not in the keys? it is", "extra": "ignored"}]})",
        R"([{"records": []}])",
        R"({})",
        R"({"records": [{"name": "\u0000", "text": "a\u0000b", "list": ["\u0000"]}]})",
    };
    for (const char* reply : replies) EXPECT_TRUE(same_as_jansson(reply)) << reply;
    // The text is 1,048,576 bytes long, and the "name" after it shows that decoding goes on at the
    // right place once the long text ends.
    EXPECT_TRUE(same_as_jansson(R"({"records": [{"text": ")" + long_text + R"(", "name": "after"}]})"));
}

TEST(RowPage, RepliesJanssonRefusesAreRefused) {
    // The cases cover cut-off or trailing text, malformed numbers, numbers too large for a 64-bit
    // integer or a double, a lone surrogate escape, an unknown escape and a raw control character.
    // The byte sequences are invalid UTF-8: a wrong continuation byte, an encoded surrogate, an
    // overlong form, a code point above U+10FFFF and a byte that can't start a character.
    const char* const replies[] = {
        R"({"records": [{"name": "a)",
        R"({"records": [{"name": "a"}]} x)",
        R"({"records": [{"name": "a",}]})",
        R"({"records": [{"n": 01}]})",
        R"({"records": [{"n": -}]})",
        R"({"records": [{"n": 1.}]})",
        R"({"records": [{"n": 1e}]})",
        R"({"records": [{"n": 99999999999999999999}]})",
        R"({"records": [{"n": 1e999}]})",
        R"({"records": [{"name": "\ud800"}]})",
        R"({"records": [{"name": "\x"}]})",
        "{\"records\": [{\"name\": \"tab\there\"}]}",
        "{\"records\": [{\"name\": \"\xc3\x28\"}]}",
        "{\"records\": [{\"name\": \"\xed\xa0\x80\"}]}",
        "{\"records\": [{\"name\": \"\xe0\x80\xaf\"}]}",
        "{\"records\": [{\"name\": \"\xf4\x90\x80\x80\"}]}",
        "{\"records\": [{\"name\": \"\xff\"}]}",
        R"({"records": [{"name": tru}]})",
        R"({"records": [{"name" "a"}]})",
        R"({"records": [{"name": "a"} {"name": "b"}]})",
        R"({"records": [{"list": [1, 2}]})",
        R"("just a string")",
        "",
    };
    for (const char* reply : replies) EXPECT_FALSE(same_as_jansson(reply)) << reply;
    // Nesting deeper than Jansson allows, inside a record and beside the records.
    std::string deep = std::string(3000, '[') + std::string(3000, ']');
    EXPECT_FALSE(same_as_jansson(R"({"records": [{"list": )" + deep + "}]}"));
    EXPECT_FALSE(same_as_jansson(R"({"other": )" + deep + R"(, "records": []})"));
    // With the object, array and object around it, this nests 2043 levels, just under Jansson's
    // usual limit of 2048. The result is ignored on purpose: what counts is that both decoders
    // agree, which the helper checks itself.
    std::string deep_ok = std::string(2040, '[') + std::string(2040, ']');
    same_as_jansson(R"({"records": [{"list": )" + deep_ok + "}]}");
    // A NUL byte inside the text.
    std::string with_nul = R"({"records": [{"name": "a)";
    // The byte is appended by itself because a literal converted to std::string would end at it.
    // JSON_ALLOW_NUL permits only the escaped form, so the raw byte must still be refused.
    with_nul += '\0';
    with_nul += R"("}]})";
    EXPECT_FALSE(same_as_jansson(with_nul));
}

// A text may hold U+0000 (JSON \u0000): its cell holds every byte, the
// length saying where it ends.
TEST(RowPage, TextsHoldingNulKeepEveryByte) {
    const std::string reply = R"({"records": [{"name": "a\u0000b\u0000", "text": "\u0000", "list": ["x\u0000"]}]})";
    ROW_PAGE* page = row_page_from_body(reply.data(), reply.size(), keys());
    ASSERT_NE(nullptr, page);
    ASSERT_EQ(1, page->rows);
    // The lengths are given because the literals hold NULs: 7 bytes of "string:" plus a, NUL, b,
    // NUL make 11. In the dumped list below, the NUL is written as an escape again.
    EXPECT_EQ(std::string("string:a\0b\0", 11), describe(*page, page->cell(0, 1)));
    EXPECT_EQ(std::string("string:\0", 8), describe(*page, page->cell(0, 7)));
    EXPECT_EQ("dumped:[\"x\\u0000\"]", describe(*page, page->cell(0, 5)));
    EXPECT_EQ("", row_page_problem(page));
    row_page_release(page);
}

// A reply that is JSON but no page of records is decoded as Jansson reads
// it, and says what is wrong with it, for the link to refuse it.
TEST(RowPage, RepliesThatAreNoPageSayWhy) {
    // Records are numbered from 1 in the messages, and the first bad one is named: with "b" and 3
    // at indexes 1 and 2, the problem is record 2. For a repeated "records", the last one is
    // judged.
    const struct {
        const char* reply;
        const char* problem;
    } cases[] = {
        {R"({"records": [{"name": "a"}, {"id": "b"}], "next_offset": 2})", ""},
        {R"({"records": []})", ""},
        {R"({"next_offset": -1})", "the reply has no \"records\" member"},
        {R"({})", "the reply has no \"records\" member"},
        {R"([{"records": []}])", "the reply has no \"records\" member"},
        {R"({"records": "none"})", "its \"records\" member is a string, not an array"},
        {R"({"records": null})", "its \"records\" member is null, not an array"},
        {R"({"records": {"id": "a"}})", "its \"records\" member is an object, not an array"},
        {R"({"records": 3})", "its \"records\" member is a number, not an array"},
        {R"({"records": [{"id": "a"}], "records": false})", "its \"records\" member is a boolean, not an array"},
        {R"({"records": [{"id": "a"}, "b", 3]})", "record 2 of its \"records\" is a string, not an object"},
        {R"({"records": [[1], {"id": "a"}]})", "record 1 of its \"records\" is an array, not an object"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(same_as_jansson(c.reply)) << c.reply;
        ROW_PAGE* page = row_page_from_body(c.reply, std::strlen(c.reply), keys());
        ASSERT_NE(nullptr, page) << c.reply;
        EXPECT_EQ(c.problem, row_page_problem(page)) << c.reply;
        row_page_release(page);
    }
    std::string why;
    EXPECT_EQ(nullptr, row_page_from_body("<html>", 6, keys(), &why));
    // rfind with position 0 finds the prefix only at the very start, so the detail inside the
    // parentheses may vary.
    EXPECT_EQ(0u, why.rfind("the reply is not JSON (", 0)) << why;
}

// Random damage to a page: the decoder accepts exactly what Jansson accepts,
// and reads every value as Jansson does.
TEST(RowPage, DamagedRepliesAgreeWithJansson) {
    const std::string base =
        R"({"next_offset": 40, "records": [{"id": "a1", "name": "Zürich", "n": 12, "r": 0.25, "flag": true, )"
        R"("list": ["x", {"k": "v"}], "obj": {"b": 1, "a": 2}, "text": "line\nnext \"q\" \u00e9"}, )"
        R"({"id": "a2", "name": null, "n": -7, "r": 3e2, "flag": false, "list": [], "text": ""}]})";
    // The characters are those JSON gives meaning to, plus stray UTF-8 bytes, so that an edit
    // often leaves a reply almost valid. The draw below uses sizeof minus 1 to leave out the
    // literal's closing NUL.
    const char alphabet[] = "{}[]\",:\\0123456789-+.eEtrufalsn \t\n\xc3\xa9\x80u";
    // A fixed seed gives the same 3000 replies on every run, so a failure can be repeated.
    std::mt19937 random(20261213);
    int accepted = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string reply = base;
        const int edits = 1 + static_cast<int>(random() % 3);
        for (int e = 0; e < edits; ++e) {
            size_t at = random() % reply.size();
            char c = alphabet[random() % (sizeof alphabet - 1)];
            switch (random() % 3) {
                case 0: reply[at] = c; break;
                case 1: reply.insert(at, 1, c); break;
                default: reply.erase(at, 1); break;
            }
        }
        if (same_as_jansson(reply)) ++accepted;
        // Stops at the first disagreement, before later replies bury it in further messages.
        if (::testing::Test::HasFailure()) break;
    }
    // Guards the test itself: if nearly all replies were refused, hardly any values would have
    // been compared.
    EXPECT_GT(accepted, 100) << "the damage leaves many replies readable";
}

// A page of a wide table holds cells only for the members its records have,
// a member first met in a later record included.
TEST(RowPage, RowsHoldOnlyTheMembersTheRecordsHave) {
    std::vector<std::string> names;
    for (int i = 0; i < 100; ++i) names.push_back("field_" + std::to_string(i));
    ROW_KEYS k;
    for (const std::string& n : names) k.keys.emplace_back(n);
    std::string reply = R"({"records": [)";
    for (int r = 0; r < 1000; ++r) {
        if (r) reply += ",";
        reply += R"({"id": ")" + std::to_string(r) + R"(", "field_7": )" + std::to_string(r);
        // Only record 500 has this member, so the page has to widen after 500 rows are already
        // decoded, and those rows must still read as absent in column 93.
        if (r == 500) reply += R"(, "field_93": "late")";
        reply += "}";
    }
    reply += "]}";
    ROW_PAGE* page = row_page_from_body(reply.data(), reply.size(), k);
    ASSERT_NE(nullptr, page);
    EXPECT_EQ(3, page->width) << "id, field_7 and field_93";
    // 1000 rows times 3 members: each row has room for field_93 though one record holds it. Cells
    // for all 100 keys would be 100,000, over the 64 KiB checked below even at one byte each.
    EXPECT_EQ(3000u, page->cells.size());
    EXPECT_LT(page->bytes(), 64 * 1024) << "the 97 members no record has take no room";
    // The first and last rows, and the two on either side of the point where field_93 first
    // appears. cell() takes the key's position, 7 or 93, not a position among the three stored
    // members.
    for (int32_t r : {0, 499, 500, 999}) {
        EXPECT_EQ("integer:" + std::to_string(r), describe(*page, page->cell(r, 7)));
        EXPECT_EQ("string:" + std::to_string(r), describe(*page, page->id(r)));
        EXPECT_EQ(r == 500 ? "string:late" : "absent", describe(*page, page->cell(r, 93)));
        EXPECT_EQ("absent", describe(*page, page->cell(r, 0)));
    }
    row_page_release(page);
}

// Several columns of one key each hold its value; a page of one row keeps
// its texts; a page counts the memory it holds.
TEST(RowPage, SharedKeysOneRowPagesAndSize) {
    ROW_KEYS k;
    k.keys = {"a", "b", "a"};
    const std::string reply = R"({"records": [{"a": "first", "b": [1]}, {"b": "two", "a": "second", "id": "z"}]})";
    ROW_PAGE* page = row_page_from_body(reply.data(), reply.size(), k);
    ASSERT_NE(nullptr, page);
    ASSERT_EQ(2, page->rows);
    EXPECT_EQ("string:first", describe(*page, page->cell(0, 0)));
    EXPECT_EQ("string:first", describe(*page, page->cell(0, 2)));
    EXPECT_EQ("dumped:[1]", describe(*page, page->cell(0, 1)));
    EXPECT_EQ("string:second", describe(*page, page->cell(1, 2)));
    // Six cells are two rows of three. This is a lower bound, leaving room for whatever else the
    // page counts.
    EXPECT_GE(page->bytes(), static_cast<int64_t>(page->text.size() + 6 * sizeof(ROW_CELL)));
    ROW_PAGE* one = row_page_one_row(page, 1);
    // The source page is released before the copy is read, so the one-row page has to own its
    // texts and not point into the old one. Row 1 of the source is row 0 of the copy.
    row_page_release(page);
    ASSERT_NE(nullptr, one);
    ASSERT_EQ(1, one->rows);
    for (int32_t c = 0; c < 3; ++c) EXPECT_EQ(c == 1 ? "string:two" : "string:second", describe(*one, one->cell(0, c)));
    EXPECT_EQ("string:z", describe(*one, one->id(0)));
    row_page_release(one);
}

}  // namespace
