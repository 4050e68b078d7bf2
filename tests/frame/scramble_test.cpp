// Scrambling and unscrambling of strings and byte blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/scramble.h"

// Checks two ways of scrambling with a key, by round trips over buffers prefilled with guard
// bytes. xxfake_string works in blocks of 8 and pads with at least one byte, so 7 characters take
// 8 bytes but 8 take 16; a destination length one byte short gives -1. fake_string and fake_binary
// keep the length of their input and add nothing to it.
TEST(Scramble, CbcLengthsAndRoundTrip) {
    struct Case { std::string text; int scrambled; };
    const Case cases[] = {{"", 8}, {"1234567", 8}, {"12345678", 16}, {"0123456789abcdef", 24}};
    for (const auto& c : cases) {
        std::vector<unsigned char> out(64, 0xEE);
        ASSERT_EQ(xxfake_string(c.text.c_str(), out.data(), c.scrambled, "k3y"), 0) << c.text;
        EXPECT_EQ(out[c.scrambled], 0xEE) << "wrote past the scrambled length: " << c.text;
        EXPECT_EQ(xxfake_string(c.text.c_str(), out.data(), c.scrambled - 1, "k3y"), -1) << c.text;
        std::vector<char> back(64, '#');
        ASSERT_EQ(xxunfake_string(out.data(), back.data(), c.scrambled, "k3y"), 0);
        EXPECT_EQ(std::string(back.data()), c.text);
        for (int i = static_cast<int>(c.text.size()); i < c.scrambled; ++i)
            EXPECT_EQ(back[i], '\0') << "padding byte " << i << " of " << c.text;
        EXPECT_EQ(back[c.scrambled], '#');
    }
}

TEST(Scramble, UnscrambleWritesOnlyTheGivenLength) {
    unsigned char out[16];
    ASSERT_EQ(xxfake_string("secret", out, sizeof out, "key"), 0);
    char back[8];
    std::memset(back, '#', sizeof back);
    // A length that is not a multiple of 8 cannot be unscrambled meaningfully,
    // but must not make the routine write past it.
    ASSERT_EQ(xxunfake_string(out, back, 5, "key"), 0);
    for (int i = 5; i < 8; ++i) EXPECT_EQ(back[i], '#') << "byte " << i;
}

TEST(Scramble, CfbRoundTripNeedsTheSameKey) {
    const char* text = "Grüße, 世界";
    size_t n = std::strlen(text);
    std::vector<unsigned char> out(n + 1, 0xEE);
    // A length of 0 makes fake_string measure the text itself: all n bytes come back below. For
    // fake_binary further down, 0 means no bytes at all.
    ASSERT_EQ(fake_string(text, out.data(), 0, "alpha"), 0);
    EXPECT_EQ(out[n], 0xEE) << "no NUL is added";
    EXPECT_NE(std::memcmp(out.data(), text, n), 0);
    std::vector<char> back(n, 0);
    unfake_string(out.data(), back.data(), static_cast<int>(n), "alpha");
    EXPECT_EQ(std::string(back.data(), n), text);
    unfake_string(out.data(), back.data(), static_cast<int>(n), "beta");
    EXPECT_NE(std::string(back.data(), n), text);

    // The zeros at both ends show that the binary forms go by the given length and do not stop at
    // a NUL.
    const unsigned char bytes[5] = {0, 1, 2, 0xFF, 0};
    unsigned char sb[5], rb[5];
    fake_binary(bytes, sb, 5, "k");
    unfake_binary(sb, rb, 5, "k");
    EXPECT_EQ(std::memcmp(bytes, rb, 5), 0);
    unsigned char untouched = 0x5A;
    EXPECT_EQ(fake_binary(bytes, &untouched, 0, "k"), 0);
    EXPECT_EQ(untouched, 0x5A);
}
