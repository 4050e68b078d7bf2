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

// UTF-8 texts are matched in characters: '_' takes one whole character, '%'
// runs over whole characters, a literal multi-byte character matches only
// itself, and a byte outside any well-formed sequence is one character. Each
// case is also streamed in pieces of 1, 2 and 3 bytes, which split the
// characters every way.
TEST(LikeMatch, Utf8Characters) {
    const std::string e = "\xc3\xa9", E = "\xc3\x89", zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87",
                      smile = "\xf0\x9f\x98\x80";
    struct Utf8Case {
        std::string text, pattern;
        bool expected;
    } cases[] = {
        {"Caf" + e + " Ltd", "Caf_ Ltd", true},
        {"Caf" + e + " Ltd", "caf_ ltd", true},
        {"Caf" + e, "Caf__", false},
        {"Caf" + e, "Caf" + e, true},
        {"Caf" + e, "Caf" + E, false},  // case is folded for ASCII letters only
        {e, "_", true},
        {zhong, "_", true},
        {smile, "_", true},
        {smile, "__", false},
        {smile + smile, "__", true},
        {zhong + wen, "_" + wen, true},
        {zhong + wen, "%" + wen, true},
        {zhong + wen, zhong + "%", true},
        {zhong + wen, "%" + zhong, false},
        {"x" + smile + "y", "%" + smile + "%", true},
        {smile + smile, "%_" + smile, true},
        {smile + e + smile, "%" + e + "_", true},
        {"a" + e, "A_", true},
        {e, "\xc3_", false},   // a lone lead byte in the pattern is not the start of é
        {e, "\xc3%", false},
        {e, "%\xa9", false},   // nor is a lone continuation byte its end
        {"\xff", "_", true},   // bytes outside any sequence are characters
        {"\xc3", "_", true},
        {"a\xa9", "a_", true},
        {"\xe4\xb8", "__", true},
        {"\xe4\xb8", "_", false},
        {"\xc3" + e, "\xc3" + e, true},
        {"M\xc3\xbcller GmbH", "M_ller%", true},
        {"M\xc3\xbcller GmbH", "%_ller G_bH", true},
        {"a%" + e, "a\\%" + e, true},
        {"ax" + e, "a\\%" + e, false},
    };
    for (const Utf8Case& c : cases) {
        std::string label = testing::PrintToString(c.text) + " LIKE " + testing::PrintToString(c.pattern);
        EXPECT_EQ(c.expected, match(c.text, c.pattern)) << label;
        for (size_t piece = 1; piece <= 3; ++piece)
            EXPECT_EQ(c.expected, stream_match(c.text, c.pattern, piece)) << label << " piece " << piece;
    }
}

TEST(LikeMatch, MultiByteEscapeCharacter) {
    const std::string e = "\xc3\xa9", zhong = "\xe4\xb8\xad";
    auto escaped = [](const std::string& text, const std::string& pattern, const std::string& escape) {
        std::vector<unsigned char> code(2 * pattern.size() + 1);
        int n = like_compile_text(pattern.data(), pattern.size(), escape.data(), escape.size(), code.data());
        EXPECT_GT(n, 0) << pattern;
        return n > 0 && like_match_text(code.data(), text.data(), text.size());
    };
    EXPECT_TRUE(escaped("a%", "a" + e + "%", e));
    EXPECT_FALSE(escaped("ab", "a" + e + "%", e));
    EXPECT_TRUE(escaped("a" + zhong, "a" + e + zhong, e));  // an escaped ordinary character is itself
    EXPECT_TRUE(escaped("a\\b", "a\\b", e));              // the backslash is literal
    // A pattern ending in the escape character, and one ending in the escape's
    // first byte alone, which is not the escape.
    std::vector<unsigned char> code(32);
    std::string ends = "ab" + e;
    EXPECT_EQ(-1, like_compile_text(ends.data(), ends.size(), e.data(), e.size(), code.data()));
    EXPECT_GT(like_compile_text("ab\xc3", 3, e.data(), e.size(), code.data()), 0);
}

// The definition over characters, by exhaustive search.
bool reference_chars(const std::vector<std::string>& t, size_t i, const std::vector<std::string>& p, size_t j) {
    if (j == p.size()) return i == t.size();
    if (p[j] == "%") return reference_chars(t, i, p, j + 1) || (i < t.size() && reference_chars(t, i + 1, p, j));
    if (i == t.size()) return false;
    if (p[j] == "_") return reference_chars(t, i + 1, p, j + 1);
    std::string a = t[i], b = p[j];
    if (a.size() == 1) a[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(a[0])));
    if (b.size() == 1) b[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(b[0])));
    return a == b && reference_chars(t, i + 1, p, j + 1);
}

TEST(LikeMatch, Utf8AgreesWithExhaustiveSearch) {
    std::mt19937 rng(11);
    const std::vector<std::string> letters = {"a", "A", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xff"};
    for (int i = 0; i < 20000; i++) {
        std::vector<std::string> t(rng() % 8), p(rng() % 7);
        for (auto& c : t) c = letters[rng() % letters.size()];
        for (auto& c : p) {
            size_t k = rng() % (letters.size() + 2);
            c = k < letters.size() ? letters[k] : (k == letters.size() ? "%" : "_");
        }
        std::string text, pattern;
        for (auto& c : t) text += c;
        for (auto& c : p) pattern += c;
        bool want = reference_chars(t, 0, p, 0);
        ASSERT_EQ(want, match(text, pattern)) << testing::PrintToString(text) << " LIKE " << testing::PrintToString(pattern);
        ASSERT_EQ(want, stream_match(text, pattern, 1 + rng() % 5))
            << testing::PrintToString(text) << " LIKE " << testing::PrintToString(pattern);
    }
}

// Random byte strings, stray and cut sequences among them: a text matches
// itself (its wildcards escaped), exactly as many '_' as it has characters,
// and '%' before its last character; streamed in pieces the same.
TEST(LikeMatch, RandomBytesMatchThemselves) {
    const std::vector<std::string> parts = {"a", "%", "_", "\\", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                            "\xff", "\xa9", "\xc3", "\xe4\xb8", "\xf0\x9f\x98"};
    std::mt19937 rng(3);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        for (int n = static_cast<int>(rng() % 8); n > 0; --n) text += parts[rng() % parts.size()];
        std::string literal;
        for (char c : text) {
            if (c == '%' || c == '_' || c == '\\') literal += '\\';
            literal += c;
        }
        const int64_t characters = utf8_count(text);
        const std::string ones(static_cast<size_t>(characters), '_');
        const size_t piece = 1 + rng() % 4;
        const std::string label = testing::PrintToString(text);
        ASSERT_TRUE(match(text, literal)) << label;
        ASSERT_TRUE(stream_match(text, literal, piece)) << label;
        ASSERT_TRUE(match(text, ones)) << label;
        ASSERT_TRUE(stream_match(text, ones, piece)) << label;
        ASSERT_FALSE(match(text, ones + "_")) << label;
        ASSERT_FALSE(stream_match(text, ones + "_", piece)) << label;
        if (characters > 0) {
            ASSERT_FALSE(match(text, ones.substr(1))) << label;
            ASSERT_TRUE(match(text, "%_")) << label;
            ASSERT_TRUE(stream_match(text, "%_", piece)) << label;
        }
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
    // Whole characters only: one that does not fit ends the prefix.
    code = compile("caf\xc3\xa9%");
    EXPECT_EQ(3, like_prefix(code.data(), buf, 4));
    EXPECT_STREQ("caf", buf);
    EXPECT_EQ(5, like_prefix(code.data(), buf, 5));
    EXPECT_STREQ("caf\xc3\xa9", buf);
    code = compile("\xf0\x9f\x98\x80\xf0\x9f\x98\x80_");
    EXPECT_EQ(4, like_prefix(code.data(), buf, 7));
    EXPECT_STREQ("\xf0\x9f\x98\x80", buf);
}

}  // namespace
