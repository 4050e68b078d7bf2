// The flat JSON reader against Jansson itself: every text is accepted by both
// or refused by both, and an accepted text reads as the same values.
#include "http/json_doc.h"

#include <gtest/gtest.h>
#include <jansson.h>

#include <cstdlib>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

std::string dump(const json_t* v) {
    char* text = json_dumps(v, JSON_SORT_KEYS | JSON_COMPACT | JSON_ENCODE_ANY);
    std::string out = text ? text : "<none>";
    std::free(text);
    return out;
}

// Whether members() walks every object as json_object_foreach walks
// Jansson's: the same keys in the same order with the same values.
bool same_walk(const JsonDoc& doc, JsonDoc::Ref r, const json_t* v) {
    if (json_is_array(v)) {
        std::vector<JsonDoc::Ref> elements;
        doc.elements(r, &elements);
        // The sizes are compared first, so the loop below can index both arrays with the same i.
        if (elements.size() != json_array_size(v)) return false;
        for (size_t i = 0; i < elements.size(); ++i)
            if (!same_walk(doc, elements[i], json_array_get(v, i))) return false;
        return true;
    }
    // A scalar has nothing to walk; its value was already compared by json_equal in the caller.
    if (!json_is_object(v)) return true;
    std::vector<JsonDoc::Member> members;
    doc.members(r, &members);
    size_t i = 0;
    const char* key;
    json_t* value;
    // The const_cast is there for the macro, which wants a non-const object; the loop changes
    // nothing in it.
    json_object_foreach(const_cast<json_t*>(v), key, value) {
        // Keys are compared by position, so the same members in another order fail. The size test
        // comes first because members may be the shorter list.
        if (i >= members.size() || members[i].key != key) return false;
        json_t* mine = doc.to_json(members[i].value);
        // json_equal ignores the order of members, so the recursive walk is needed to check the
        // order inside nested objects too.
        bool same = json_equal(mine, value) && same_walk(doc, members[i].value, value);
        json_decref(mine);
        if (!same) return false;
        ++i;
    }
    // Members left over fail as well. For {"a":1,"a":2} Jansson holds a single "a", so members()
    // has to report one member, not two.
    return i == members.size();
}

// Both readers on one text; a failure names the text. True when accepted.
bool same_as_jansson(const std::string& text, const std::string& name) {
    json_error_t error;
    // With flags 0 Jansson wants an array or object at the top, so "1" and "true" are refused.
    // Passing the length lets a NUL byte inside the text reach the reader instead of ending it.
    json_t* expected = json_loadb(text.data(), text.size(), 0, &error);
    JsonDoc doc;
    bool ok = doc.parse(text.data(), text.size());
    EXPECT_EQ(expected != nullptr, ok) << name << ": " << text << (expected ? "" : std::string(" / ") + error.text);
    if (!expected || !ok) {
        // A document that refused its text must be empty. json_decref below accepts the null left
        // by a refusal on Jansson's side.
        EXPECT_TRUE(ok || doc.empty()) << name;
        json_decref(expected);
        return false;
    }
    json_t* got = doc.to_json(doc.root());
    EXPECT_TRUE(json_equal(expected, got)) << name << ": " << text;
    EXPECT_TRUE(same_walk(doc, doc.root(), expected)) << name << ": " << text;
    // The dumps catch what json_equal lets pass: it compares reals with ==, so -0.0 equals 0.0,
    // while their texts differ.
    EXPECT_EQ(dump(expected), dump(got)) << name;
    json_decref(got);
    json_decref(expected);
    return true;
}

// An object of n members whose keys repeat every `cycle` members.
std::string many_keys(int n, int cycle) {
    // Key numbers are (i * 7) % (n / cycle + 1). many_keys(40, 7) gives 40 / 7 + 1 = 6 distinct
    // keys, and k0 comes at i = 0, 6, ... 36. The value is i, so the value that wins tells which
    // of the repeats was kept, here 36.
    std::string text = "{";
    for (int i = 0; i < n; ++i)
        text += (i ? "," : "") + std::string("\"k") + std::to_string((i * 7) % (n / cycle + 1)) + "\":" + std::to_string(i);
    return text + "}";
}

// The depths used below lie on both sides of Jansson's default limit of 2048 nested values, where
// an innermost scalar counts too: nested(2047, "1") is 2048 deep, nested(2048, "1") is 2049.
std::string nested(int depth, const std::string& inner) {
    return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

}  // namespace

TEST(JsonDoc, EdgeCasesReadAsJanssonReadsThem) {
    // No case states its expected result, because Jansson decides it. The elements are std::string
    // so that those built with a length keep their NUL bytes.
    const std::string cases[] = {
        // tops and ends
        "{}", "[]", " \t\r\n{} \n", "", " ", "1", "\"a\"", "true", "null", "{}x", "{} {}", "[]]", "{", "[",
        "{\"a\":1", "[1,]", "[,1]", "{,}", "{\"a\":1,}", "{\"a\" 1}", "{\"a\":}", "{1:2}", "{a:1}", "[1 2]",
        "[1,,2]", "{\"a\":1 \"b\":2}", "[\"a\":1]", "{\"a\",1}",
        // literals
        "[true,false,null]", "[tru]", "[truex]", "[True]", "[nul]", "[null1]", "[true\"a\"]", "[nan]", "[Infinity]",
        // numbers
        "[0]", "[-0]", "[-0.0]", "[01]", "[-01]", "[00]", "[1.]", "[.5]", "[-]", "[+1]", "[1e5]", "[1E+5]", "[1e-5]",
        "[1e]", "[1e+]", "[1.5e3]", "[0x10]", "[1x]", "[- 1]", "[9223372036854775807]", "[9223372036854775808]",
        "[-9223372036854775808]", "[-9223372036854775809]", "[99999999999999999999]", "[1e308]", "[1e309]",
        "[-1e309]", "[1e-400]", "[4.9e-324]", "[0.1]", "[123456789012345678901234567890.5]",
        "[1.7976931348623157e308]", "[2.2250738585072014e-308]", "[1.0]", "[100]", "[-5.9]",
        // strings and escapes
        "[\"\"]", "[\"abc\"]", "[\"a\\\"b\"]", "[\"\\\\\\/\\b\\f\\n\\r\\t\"]", "[\"\\x\"]", "[\"\\\"]", "[\"abc]",
        "[\"\\u0041\"]", "[\"\\u00e9\\u00E9\"]", "[\"\\u20ac\"]", "[\"\\ud83d\\ude00\"]", "[\"\\uD83D\\uDE00\"]",
        "[\"\\ud83d\"]", "[\"\\ud83dx\"]", "[\"\\ud83d\\n\"]", "[\"\\ud83d\\u0041\"]", "[\"\\ude00\"]",
        "[\"\\ud83d\\ud83d\"]", "[\"\\u0000\"]", "[\"a\\u0000b\"]", "{\"\\u0000\":1}", "[\"\\u12\"]", "[\"\\u12g4\"]",
        "[\"\\U0041\"]", "[\"tab\there\"]", "[\"new\nline\"]", "[\"\x7f\"]", "[\"\x1f\"]",
        // UTF-8
        "[\"\xc3\xa9\"]", "[\"\xe2\x82\xac\"]", "[\"\xf0\x9f\x98\x80\"]", "[\"\xc3\"]", "[\"\xc3x\"]", "[\"\x80\"]",
        "[\"\xbf\"]", "[\"\xc0\x80\"]", "[\"\xc1\xbf\"]", "[\"\xe0\x80\x80\"]", "[\"\xe0\x9f\xbf\"]",
        "[\"\xed\xa0\x80\"]", "[\"\xed\x9f\xbf\"]", "[\"\xf0\x8f\xbf\xbf\"]", "[\"\xf4\x8f\xbf\xbf\"]",
        "[\"\xf4\x90\x80\x80\"]", "[\"\xf5\x80\x80\x80\"]", "[\"\xff\"]", "[\xc3\xa9]", "\xef\xbb\xbf{}",
        // objects
        "{\"a\":1,\"a\":2}", "{\"a\":{\"b\":[1,{\"c\":null}]},\"d\":\"e\"}", "{\"\":0}", "{\"records\":[{\"id\":\"x\"}]}",
        "{\"b\":1,\"a\":[true]}", "{\"a\":1,\"b\":2,\"a\":3,\"b\":{\"x\":1,\"x\":[2]}}", many_keys(40, 7),
        many_keys(16, 3), many_keys(17, 5),
        // NUL bytes inside the text
        std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7), std::string("[\0]", 3),
        std::string("[1\0]", 4), std::string("[1\0\0]", 5), std::string("[1.5\0,true\0]", 13),
        std::string("{\"a\":null\0}", 11), std::string("[\"a\"\0]", 6), std::string("[1]\0", 4),
        // nesting
        nested(2047, "1"), nested(2048, "1"), nested(2048, ""), nested(2049, ""), "{\"a\":" + nested(2047, "") + "}",
        "{\"a\":" + nested(2046, "1") + "}", "{\"a\":" + nested(2047, "1") + "}",
    };
    int i = 0;
    for (const std::string& text : cases) same_as_jansson(text, "case " + std::to_string(i++));
}

// Texts made at random from pieces of JSON, many of them broken on purpose
// (cut short, bytes changed), read by both.
TEST(JsonDoc, GeneratedTextsReadAsJanssonReadsThem) {
    // The seed is fixed, so a build makes the same texts on every run and a failing round can be
    // repeated.
    std::mt19937 rng(20240611);
    // Gives 0 to n - 1. n must be above 0, since the remainder by zero is undefined.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    const char* const scalars[] = {"0",     "-1",       "12.5e-3", "1E400", "9223372036854775808", "true", "false",
                                   "null",  "\"\"",     "\"id\"",  "\"\\u00e9\\ud83d\\ude00\"", "\"\xc3\xa9\"",
                                   "\"\\n\"", "-0.0",   "3.14159", "\"a\\/b\"", "1e-5", "\"2014-03-31T23:30:00+02:00\"",
                                   "\"a text longer than sixteen bytes, with \\\"escapes\\\" and \xc3\xa9 \\u00e9 in it\"",
                                   "\"0123456789abcdef0123456789abcdef0123456789abcdef\""};
    const char* const keys[] = {"id", "name", "records", "next_offset", "a", "", "\\u0041", "id"};
    // A std::function, so that the lambda can call itself. Below depth 4 it returns scalars only,
    // which ends the recursion.
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        int kind = depth > 4 ? 0 : pick(4);
        // Kinds 0 and 1 both mean a scalar, so about half the values are scalars; 2 is an array
        // and 3 an object.
        if (kind <= 1) return scalars[pick(static_cast<int>(std::size(scalars)))];
        std::string out;
        int n = pick(4);
        if (kind == 2) {
            out = "[";
            for (int i = 0; i < n; ++i) out += (i ? "," : "") + value(depth + 1);
            return out + "]";
        }
        out = "{";
        // "id" stands twice among the keys, which makes repeated keys within one object common.
        for (int i = 0; i < n; ++i)
            out += std::string(i ? ", " : "") + "\"" + keys[pick(static_cast<int>(std::size(keys)))] +
                   "\" : " + value(depth + 1);
        return out + "}";
    };
    const char noise[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '0', '-', 'e', '.', ' ', '\n', 'u',
                          '\x00', '\x01', '\x80', '\xc3', '\xff'};
    int accepted = 0, refused = 0;
    for (int round = 0; round < 20000; ++round) {
        // The value is wrapped in an object or array because a bare scalar at the top would be
        // refused whatever it holds.
        std::string text = pick(2) ? "{\"records\":" + value(1) + "}" : "[" + value(1) + "]";
        // Zero to three changes, so about a quarter of the texts stay as generated.
        for (int changes = pick(4); changes > 0; --changes) {
            switch (pick(3)) {
                case 0: text.resize(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1))); break;
                case 1:
                    // An earlier cut may have left the text empty, and pick(0) is not allowed.
                    if (!text.empty())
                        text[static_cast<size_t>(pick(static_cast<int>(text.size())))] = noise[pick(sizeof noise)];
                    break;
                case 2:
                    text.insert(static_cast<size_t>(pick(static_cast<int>(text.size()) + 1)), 1,
                                noise[pick(sizeof noise)]);
                    break;
            }
        }
        (same_as_jansson(text, "round " + std::to_string(round)) ? accepted : refused)++;
        // Stops at the first differing text, so one fault does not print thousands of failures.
        if (HasFailure()) return;
    }
    // Guards the generator itself: if nearly all texts went one way, the comparison would prove
    // little.
    EXPECT_GT(accepted, 4000);
    EXPECT_GT(refused, 4000);
}

TEST(JsonDoc, MembersElementsAndValues) {
    const std::string text =
        R"({"next_offset": 20, "records": [{"id": "a", "n": 1, "id": "b"}, {"id": "c\u00e9", "x": 2.5}, 7],)"
        R"( "flag": true})";
    JsonDoc doc;
    ASSERT_TRUE(doc.parse(text.data(), text.size()));
    JsonDoc::Ref root = doc.root();
    ASSERT_TRUE(doc.is(root, JsonDoc::OBJECT));
    EXPECT_EQ(3u, doc.count(root));
    JsonDoc::Ref next = doc.member(root, "next_offset");
    ASSERT_TRUE(doc.is(next, JsonDoc::INTEGER));
    EXPECT_EQ(20, doc.integer(next));
    EXPECT_TRUE(doc.is(doc.member(root, "flag"), JsonDoc::TRUE));
    EXPECT_EQ(JsonDoc::npos, doc.member(root, "Flag")) << "keys compare exactly";
    EXPECT_EQ(JsonDoc::npos, doc.member(root, "next")) << "no prefix matches";
    std::vector<JsonDoc::Ref> records;
    doc.elements(doc.member(root, "records"), &records);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ("b", doc.string(doc.member(records[0], "id"))) << "the last of repeated keys counts";
    EXPECT_STREQ("c\xc3\xa9", doc.c_string(doc.member(records[1], "id")));
    EXPECT_EQ(2.5, doc.real(doc.member(records[1], "x")));
    EXPECT_EQ(JsonDoc::npos, doc.member(records[2], "id")) << "a member of a number";
    // records still holds three entries from the call above, so this also checks that elements()
    // empties the vector when there is nothing to list.
    doc.elements(root, &records);
    EXPECT_TRUE(records.empty()) << "elements of an object";

    JsonDoc other;
    ASSERT_TRUE(other.parse("[1]", 3));
    doc.swap(other);
    EXPECT_TRUE(doc.is(doc.root(), JsonDoc::ARRAY));
    EXPECT_TRUE(other.is(other.root(), JsonDoc::OBJECT));
    // doc holds "[1]" from the swap, so the failed parse has to drop an earlier document, not just
    // its own partial one.
    EXPECT_FALSE(doc.parse("[1", 2));
    EXPECT_TRUE(doc.empty()) << "a refused text leaves nothing behind";
}
