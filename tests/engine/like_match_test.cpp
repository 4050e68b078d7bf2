#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "engine/like_match.h"

namespace {

std::vector<unsigned char> compile(const std::string& pattern, char escape = '\\') {
    std::vector<unsigned char> code(2 * pattern.size() + 1);
    int n = like_compile_text(pattern.data(), pattern.size(), escape, code.data());
    if (n < 0) return {};
    code.resize(n);
    return code;
}

bool match(const std::string& text, const std::string& pattern, char escape = '\\') {
    auto code = compile(pattern, escape);
    EXPECT_FALSE(code.empty()) << pattern;
    return like_match_text(code.data(), text.data(), text.size());
}

bool stream_match(const std::string& text, const std::string& pattern, size_t piece) {
    auto code = compile(pattern);
    LikeStreamMatcher m(code.data());
    for (size_t at = 0; at < text.size(); at += piece)
        if (!m.feed(text.data() + at, std::min(piece, text.size() - at))) break;
    return m.finish();
}

// The definition, by exhaustive search (exponential; small inputs only).
bool reference(const char* t, const char* p) {
    if (!*p) return !*t;
    if (*p == '%' || *p == '*') return reference(t, p + 1) || (*t && reference(t + 1, p));
    if (!*t) return false;
    if (*p == '_' || *p == '?') return reference(t + 1, p + 1);
    if (*p == '\\' && p[1]) p++;
    return std::toupper((unsigned char)*t) == std::toupper((unsigned char)*p) && reference(t + 1, p + 1);
}

struct Case {
    const char* text;
    const char* pattern;
    bool expected;
};

TEST(LikeMatch, Table) {
    const Case cases[] = {
        {"abc", "A%", true},     {"abc", "_B_", true},    {"abc", "a*", true},
        {"abc", "ab", false},    {"aab", "ab", false},    {"aab", "a%b", true},
        {"aab", "%ab", true},    {"", "", true},          {"a", "", false},
        {"", "%", true},         {"", "_", false},        {"a%b", "a\\%b", true},
        {"axb", "a\\%b", false}, {"a_b", "a\\_b", true},  {"axb", "a\\_b", false},
        {"abc", "?b?", true},    {"ab", "a__", false},    {"ABC", "abc", true},
        {"abcabd", "%abd", true}, {"abcabc", "%abd", false}, {"mississippi", "%iss%ppi", true},
        {"mississippi", "m%ss%ss%", true}, {"xyz", "%%%", true}, {"xyz", "x%%z", true},
        {"a\\b", "a\\\\b", true}, {"abc", "%b", false},  {"ba", "%a%", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.expected, match(c.text, c.pattern)) << c.text << " LIKE " << c.pattern;
        EXPECT_EQ(c.expected, stream_match(c.text, c.pattern, 1)) << c.text << " LIKE " << c.pattern;
    }
}

TEST(LikeMatch, EscapeRules) {
    // A pattern ending with the escape character does not compile.
    std::vector<unsigned char> code(16);
    EXPECT_EQ(-1, like_compile_text("ab\\", 3, '\\', code.data()));
    // Wildcards are tested before the escape: with ESCAPE '%' it is still a wildcard.
    EXPECT_TRUE(match("axyzb", "a%b", '%'));
    // Another escape character: '!' escapes, the backslash is literal.
    EXPECT_TRUE(match("a%b", "a!%b", '!'));
    EXPECT_FALSE(match("axb", "a!%b", '!'));
    EXPECT_TRUE(match("a\\b", "a\\b", '!'));
    // The empty pattern is just the end code.
    EXPECT_EQ(1, like_compile_text("", 0, '\\', code.data()));
    EXPECT_EQ(LIKE_END, code[0]);
}

TEST(LikeMatch, AgreesWithExhaustiveSearch) {
    std::mt19937 rng(7);
    const char alphabet[] = "aAb%_";
    for (int i = 0; i < 20000; i++) {
        std::string text(rng() % 9, 'a'), pattern(rng() % 7, 'a');
        for (char& c : text) c = "abA"[rng() % 3];
        for (char& c : pattern) c = alphabet[rng() % 5];
        bool want = reference(text.c_str(), pattern.c_str());
        ASSERT_EQ(want, match(text, pattern)) << text << " LIKE " << pattern;
        ASSERT_EQ(want, stream_match(text, pattern, 1 + rng() % 4)) << text << " LIKE " << pattern;
    }
}

TEST(LikeMatch, PathologicalPatternsFinish) {
    // Exponential for a backtracking matcher; each must be quick and shallow here.
    std::string many_a(100000, 'a');
    EXPECT_FALSE(match(many_a, "%a%a%a%a%a%a%b"));
    EXPECT_FALSE(stream_match(many_a, "%a%a%a%a%a%a%b", 4096));
    EXPECT_TRUE(match(many_a + "b", "%a%a%a%a%a%a%b"));
    std::string percents(100000, '%');
    EXPECT_TRUE(match(many_a, percents));
    EXPECT_TRUE(stream_match(many_a, percents, 1000));
    EXPECT_FALSE(match(many_a, percents + "b"));
    auto code = compile(percents);
    EXPECT_EQ(2u, code.size());  // one wildcard code and the end code
    // A long value that ends in XYZ in any case matches '%xyz'.
    std::string long_value(100000, 'q');
    long_value += "XyZ";
    EXPECT_TRUE(match(long_value, "%xyz"));
    EXPECT_TRUE(stream_match(long_value, "%xyz", 1023));
    EXPECT_FALSE(stream_match(long_value + "!", "%xyz", 1023));
}

TEST(LikeMatch, LiteralPrefix) {
    char buf[16];
    auto code = compile("abc%d");
    EXPECT_EQ(3, like_prefix(code.data(), buf, 15));
    EXPECT_STREQ("abc", buf);
    code = compile("%abc");
    EXPECT_EQ(0, like_prefix(code.data(), buf, 15));
    EXPECT_STREQ("", buf);
    code = compile("a\\%b_");
    EXPECT_EQ(3, like_prefix(code.data(), buf, 15));
    EXPECT_STREQ("a%b", buf);
    code = compile("abcdef");
    EXPECT_EQ(4, like_prefix(code.data(), buf, 4));
    EXPECT_STREQ("abcd", buf);
}

}  // namespace
