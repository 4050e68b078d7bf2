// Walking UTF-8 text in characters: sequence sizes (well-formed and not),
// counts and offsets, searches that must not match inside a character, the
// upper bound of a prefix, and texts split into pieces at every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8_text.h"

namespace {

const std::string kE = "\xc3\xa9";           // é, two bytes
const std::string kHan = "\xe4\xb8\xad";     // 中, three bytes
const std::string kSmile = "\xf0\x9f\x98\x80";  // 😀, four bytes

TEST(Utf8Text, CharacterSizes) {
    struct Case {
        std::string bytes;
        size_t size;
    } cases[] = {
        {"a", 1},
        {kE, 2},
        {kHan, 3},
        {kSmile, 4},
        {"\xc2\x80", 2},              // U+0080, the first two-byte character
        {"\xf4\x8f\xbf\xbf", 4},      // U+10FFFF, the last character
        {"\xef\xbf\xbf", 3},          // U+FFFF
        {"\xff", 1},                  // never a UTF-8 byte
        {"\xa9", 1},                  // a continuation byte alone
        {"\xc3", 1},                  // a lead byte at the end
        {"\xc3x", 1},                 // a lead byte without its continuation
        {"\xe4\xb8", 1},              // a three-byte sequence cut short
        {"\xf0\x9f\x98", 1},          // a four-byte sequence cut short
        {"\xc0\xaf", 1},              // overlong '/'
        {"\xc1\xbf", 1},              // overlong
        {"\xe0\x80\xaf", 1},          // overlong three-byte form
        {"\xed\xa0\x80", 1},          // a surrogate (U+D800)
        {"\xf4\x90\x80\x80", 1},      // above U+10FFFF
        {"\xf5\x80\x80\x80", 1},
        {"\xf0\x80\x80\x80", 1},      // overlong four-byte form
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.size, utf8_char_size(c.bytes.data(), c.bytes.size())) << testing::PrintToString(c.bytes);
}

TEST(Utf8Text, LeadSizesAndCodePoints) {
    // The size every byte announces, by ranges.
    for (int b = 0; b < 256; ++b) {
        size_t expected = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 1;
        EXPECT_EQ(expected, utf8_lead_size(static_cast<unsigned char>(b))) << b;
        EXPECT_EQ((b & 0xC0) == 0x80, utf8_is_continuation(static_cast<unsigned char>(b))) << b;
    }
    // Code points at the edges of each size: written, sized and read back.
    struct Case {
        uint32_t cp;
        std::string bytes;
    } cases[] = {
        {0x00, std::string(1, '\0')}, {0x41, "A"},          {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},          {0xE9, kE},           {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},     {0x4E2D, kHan},       {0xD7FF, "\xed\x9f\xbf"},
        {0xE000, "\xee\x80\x80"},    {0xFFFF, "\xef\xbf\xbf"}, {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, kSmile},           {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const Case& c : cases) {
        std::string written;
        utf8_append(c.cp, &written);
        EXPECT_EQ(c.bytes, written) << c.cp;
        const auto* p = reinterpret_cast<const unsigned char*>(c.bytes.data());
        ASSERT_EQ(c.bytes.size(), utf8_char_size(p, c.bytes.size())) << c.cp;
        EXPECT_EQ(c.cp, utf8_code_point(p, c.bytes.size())) << c.cp;
    }
}

TEST(Utf8Text, CountsOffsetsAndWellFormedness) {
    const std::string mixed = "a" + kE + kHan + kSmile + "b";  // five characters, eleven bytes
    EXPECT_EQ(5, utf8_count(mixed));
    EXPECT_EQ(0u, utf8_offset(mixed, 0));
    EXPECT_EQ(1u, utf8_offset(mixed, 1));
    EXPECT_EQ(3u, utf8_offset(mixed, 2));
    EXPECT_EQ(6u, utf8_offset(mixed, 3));
    EXPECT_EQ(10u, utf8_offset(mixed, 4));
    EXPECT_EQ(11u, utf8_offset(mixed, 5));  // the end
    EXPECT_EQ(std::string::npos, utf8_offset(mixed, 6));
    EXPECT_TRUE(utf8_well_formed(mixed.data(), mixed.size()));
    // Bytes outside any well-formed sequence count one each.
    const std::string broken = "\xff" "a\xe4\xb8" + kE + "\xa9";
    EXPECT_EQ(6, utf8_count(broken));
    EXPECT_FALSE(utf8_well_formed(broken.data(), broken.size()));
    // Long ASCII runs (counted eight bytes at a time) next to other characters.
    std::string runs = std::string(37, 'x') + kSmile + std::string(9, 'y') + "\xc3";
    EXPECT_EQ(48, utf8_count(runs));
    EXPECT_EQ(0, utf8_count(""));
}

TEST(Utf8Text, FindMatchesWholeCharactersOnly) {
    const std::string s = "a" + kE + "b" + kE;
    EXPECT_EQ(1u, utf8_find(s, kE, 0));
    EXPECT_EQ(4u, utf8_find(s, kE, 3));
    EXPECT_EQ(std::string::npos, utf8_find(s, "\xa9", 0));    // the tail of é
    EXPECT_EQ(std::string::npos, utf8_find(s, "\xc3", 0));    // the head of é
    EXPECT_EQ(std::string::npos, utf8_find(s, "\xa9" "b", 0));
    EXPECT_EQ(3u, utf8_find(s, "", 3));
    EXPECT_EQ(std::string::npos, utf8_find(s, "", 7));
    // A lone byte is found where it stands alone.
    const std::string lone = kE + "\xa9";
    EXPECT_EQ(2u, utf8_find(lone, "\xa9", 0));
}

TEST(Utf8Text, RaisingTheLastCharacter) {
    struct Case {
        std::string text;
        bool raised;
        std::string bound;
    } cases[] = {
        {"abc", true, "abd"},
        {"Caf" + kE, true, "Caf\xc3\xaa"},       // é -> ê
        {"\xc3\xbf", true, "\xc4\x80"},          // U+00FF -> U+0100
        {"\x7f", true, "\xc2\x80"},              // one byte -> two
        {"\xdf\xbf", true, "\xe0\xa0\x80"},      // U+07FF -> U+0800
        {"\xed\x9f\xbf", true, "\xee\x80\x80"},  // U+D7FF -> U+E000, past the surrogates
        {"\xef\xbf\xbf", true, "\xf0\x90\x80\x80"},  // U+FFFF -> U+10000
        {kSmile, true, "\xf0\x9f\x98\x81"},
        {"a\xf4\x8f\xbf\xbf", true, "b"},        // U+10FFFF is dropped
        {"\xf4\x8f\xbf\xbf", false, "\xf4\x8f\xbf\xbf"},
        {"", false, ""},
        {"a\xff", false, "a\xff"},               // not UTF-8: left alone
        {"a\xc3", false, "a\xc3"},
    };
    for (const Case& c : cases) {
        std::string t = c.text;
        EXPECT_EQ(c.raised, utf8_raise_last(&t)) << testing::PrintToString(c.text);
        EXPECT_EQ(c.bound, t) << testing::PrintToString(c.text);
        // Every text that begins with the prefix lies below the bound.
        if (c.raised) {
            EXPECT_LT(c.text + "\xf4\x8f\xbf\xbf", t);
            EXPECT_LT(c.text, t);
        }
    }
}

// The characters of a text as Utf8Pieces hands them on, fed in pieces.
std::vector<std::string> pieces_of(const std::string& text, size_t piece) {
    std::vector<std::string> out;
    auto each = [&out](const unsigned char* c, size_t size) { out.emplace_back(reinterpret_cast<const char*>(c), size); };
    Utf8Pieces p;
    for (size_t at = 0; at < text.size(); at += piece)
        p.feed(text.data() + at, std::min(piece, text.size() - at), each);
    p.finish(each);
    return out;
}

TEST(Utf8Text, PiecesSplitInsideCharacters) {
    const std::string text = kSmile + "a" + kE + "\xe4\xb8" + kHan + "\xff" + kSmile + "\xf0\x9f";
    const std::vector<std::string> whole = {kSmile, "a", kE, "\xe4", "\xb8", kHan, "\xff", kSmile, "\xf0", "\x9f"};
    for (size_t piece = 1; piece <= text.size(); ++piece) EXPECT_EQ(whole, pieces_of(text, piece)) << piece;
}

}  // namespace
