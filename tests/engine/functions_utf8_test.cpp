// Character functions over UTF-8 text: positions, counts and lengths are in
// characters (ASCII, two-, three- and four-byte ones), no result ends inside
// a character, bytes outside any well-formed sequence count one each, and
// OCTET_LENGTH and BIT_LENGTH stay in bytes. Every case also runs with its
// texts as long values.
#include <random>

#include "functions_fixture.h"

namespace {

using fntest::Case;

class Utf8Functions : public fntest::FunctionTest {
protected:
    std::vector<Case> cases(bool long_args) {
        auto s = [&](const std::string& t) -> void* { return long_args ? LONG(t) : S(t); };
        const std::string e = "\xc3\xa9", E = "\xc3\x89", zhong = "\xe4\xb8\xad", wen = "\xe6\x96\x87",
                          smile = "\xf0\x9f\x98\x80";
        auto q = [](const std::string& t) { return "'" + t + "'"; };
        return {
            // Lengths.
            {"LENGTH", {s("M\xc3\xbcller GmbH")}, "11"},
            {"LENGTH", {s("h" + e + "llo")}, "5"},
            {"LENGTH", {s("a" + zhong + smile + "  ")}, "3"},
            {"LEN", {s(smile + smile)}, "2"},
            {"LENGTH", {s("\xff\xc3")}, "2"},
            {"LENGTH", {s("\xe4\xb8")}, "2"},          // a sequence cut short
            {"LENGTH", {s("\xed\xa0\x80")}, "3"},      // an encoded surrogate
            {"LENGTH", {s("\xc0\xaf")}, "2"},          // an overlong form
            {"CHAR_LENGTH", {s("h" + e + "llo")}, "5"},
            {"CHAR_LENGTH", {s(e + "  ")}, "3"},
            {"CHARACTER_LENGTH", {s(zhong + wen)}, "2"},
            {"CHAR_LENGTH", {s("a\xa9" "b")}, "3"},
            {"CHAR_LENGTH", {s(smile)}, "1", 1},
            {"CHARACTER_LENGTH", {s(e + smile)}, "2", 1},
            {"OCTET_LENGTH", {s("h" + e + "llo")}, "6"},
            {"OCTET_LENGTH", {s(smile)}, "4"},
            {"OCTET_LENGTH", {s(e)}, "2", 1},
            {"BIT_LENGTH", {s(e)}, "16"},
            {"BIT_LENGTH", {s(smile)}, "32", 1},
            // LEFT and RIGHT.
            {"LEFT", {s("h" + e + "llo"), I(2)}, q("h" + e)},
            {"LEFT", {s(smile + "x"), I(1)}, q(smile)},
            {"LEFT", {s("a" + smile + "b"), I(2)}, q("a" + smile)},
            {"LEFT", {s(zhong + wen), I(5)}, q(zhong + wen)},
            {"LEFT", {s(zhong + wen), I(2)}, q(zhong + wen)},
            {"LEFT", {s(e), I(0)}, "''"},
            {"LEFT", {s(e), I(-1)}, q(e)},
            {"LEFT", {s(e + " "), I(2)}, q(e + " ")},
            {"LEFT", {s("\xc3x"), I(1)}, q("\xc3")},
            {"RIGHT", {s("h" + e + "llo"), I(4)}, q(e + "llo")},
            {"RIGHT", {s(zhong + wen + "  "), I(1)}, q(wen)},
            {"RIGHT", {s(smile + "b"), I(2)}, q(smile + "b")},
            {"RIGHT", {s(smile + "b"), I(3)}, q(smile + "b")},
            {"RIGHT", {s(smile), I(0)}, "''"},
            {"RIGHT", {s("x\xa9"), I(1)}, q("\xa9")},
            // SUBSTRING, SUBSTR, MID and the syntax form.
            {"SUBSTRING", {s("h" + e + "llo"), I(2), I(3)}, q(e + "ll")},
            {"SUBSTRING", {s("h" + e + "llo"), I(2)}, q(e + "llo")},
            {"SUBSTRING", {s(zhong + wen + smile), I(3)}, q(smile)},
            {"SUBSTRING", {s(zhong + wen + smile), I(4)}, "''"},
            {"SUBSTRING", {s(zhong + wen + smile), I(3), I(9)}, q(smile)},
            {"SUBSTRING", {s(smile + smile + smile), I(0), I(2)}, q(smile)},
            {"SUBSTRING", {s(smile + smile), I(2), I(0)}, "''"},
            {"MID", {s("a" + e + zhong + smile), I(2), I(2)}, q(e + zhong)},
            {"SUBSTR", {s(e), I(1), I(1)}, q(e)},
            {"SUBSTRING", {s("h" + e + "llo"), I(2), I(3)}, q(e + "ll"), 1},
            {"SUBSTRING", {s("a\xff" + e), I(2), I(1)}, q("\xff")},
            // LOCATE and POSITION count characters, the start position too.
            {"LOCATE", {s("l"), s("h" + e + "llo")}, "3"},
            {"LOCATE", {s("l"), s("h" + e + "llo"), I(4)}, "4"},
            {"LOCATE", {s("o"), s("h" + e + "llo"), I(5)}, "5"},
            {"LOCATE", {s(smile), s("a" + smile + "b" + smile), I(3)}, "4"},
            {"LOCATE", {s("b"), s(zhong + "b"), I(2)}, "2"},
            {"LOCATE", {s(e), s(zhong + e), I(1)}, "2"},
            {"LOCATE", {s("x"), s(e), I(2)}, "0"},
            {"LOCATE", {s(""), s(e), I(2)}, "2"},  // at the end
            {"LOCATE", {s(""), s(e), I(3)}, "0"},  // beyond it
            {"LOCATE", {s("\xa9"), s(e)}, "0"},    // never inside a character
            {"LOCATE", {s("\xc3"), s(e)}, "0"},
            {"LOCATE", {s("\xa9"), s(e + "\xa9")}, "2"},
            {"POSITION", {s("l"), s("h" + e + "llo")}, "3"},
            {"POSITION", {s(wen + " "), s(zhong + wen)}, "2"},
            {"POSITION", {s(smile), s("ab" + smile)}, "3", 1},
            // INSERT and REPLACE.
            {"INSERT", {s("h" + e + "llo"), I(2), I(1), s("e")}, "'hello'"},
            {"INSERT", {s(zhong + wen + zhong), I(2), I(1), s(smile)}, q(zhong + smile + zhong)},
            {"INSERT", {s(e), I(2), I(0), s("x")}, q(e + "x")},
            {"INSERT", {s(e + e), I(9), I(1), s("x")}, q(e + e + "x")},
            {"INSERT", {s(smile + smile), I(1), I(1), s("")}, q(smile)},
            {"REPLACE", {s("h" + e + "llo"), s(e), s("e")}, "'hello'"},
            {"REPLACE", {s("a" + zhong + "b" + zhong), s(zhong), s("")}, "'ab'"},
            {"REPLACE", {s(e), s("\xa9"), s("x")}, q(e)},
            {"REPLACE", {s(E + e), s(e), s(smile)}, q(E + smile)},
            // Blanks, concatenation and repetition never split a character.
            {"LTRIM", {s("  " + e + "  ")}, q(e + "  ")},
            {"RTRIM", {s("  " + e + "  ")}, q("  " + e)},
            {"CONCAT", {s(e + " "), s(smile)}, q(e + smile)},
            {"REPEAT", {s(e), I(3)}, q(e + e + e)},
            // Case changes touch ASCII letters only.
            {"UCASE", {s("h" + e)}, q("H" + e)},
            {"LCASE", {s("H" + E)}, q("h" + E)},
        };
    }
};

TEST_F(Utf8Functions, CharactersNotBytes) {
    std::vector<Case> table = cases(false);
    RUN_CASES(table);
}

TEST_F(Utf8Functions, LongArgumentsGiveTheSameResults) {
    std::vector<Case> table = cases(true);
    RUN_CASES(table);
}

TEST_F(Utf8Functions, LongValuesCountedAcrossTheirPieces) {
    // A four-byte character on the boundary of the pieces a long value is
    // read in, and a value that ends inside a sequence.
    const std::string smile = "\xf0\x9f\x98\x80";
    std::string big = std::string(65535, 'a') + smile + "\xc3\xa9";
    EXPECT_EQ(call("CHAR_LENGTH", {LONG(big)}), "65537");
    EXPECT_EQ(call("OCTET_LENGTH", {LONG(big)}), "65541");
    EXPECT_EQ(call("CHAR_LENGTH", {LONG(big + "\xf0\x9f")}), "65539");
    EXPECT_EQ(call("RIGHT", {LONG(big), I(2)}), "'" + smile + "\xc3\xa9'");
    EXPECT_EQ(call("LOCATE", {S(smile), LONG(big)}), "65536");
    EXPECT_EQ(call("CHAR_LENGTH", {LONG("", false, true)}), "NULL int");
    EXPECT_EQ(call("OCTET_LENGTH", {LONG("", false, true)}), "NULL int");
}

TEST_F(Utf8Functions, NullArguments) {
    const std::string e = "\xc3\xa9";
    std::vector<Case> cases = {
        {"LEFT", {S(e), NUL()}, "NULL chr"},
        {"RIGHT", {S(e), NUL()}, "NULL chr"},
        {"SUBSTRING", {S(e), NUL(), I(1)}, "NULL chr"},
        {"LOCATE", {S(e), S(e), NUL()}, "1"},  // a NULL start is the first character
        {"POSITION", {NUL(), S(e)}, "NULL int"},
        {"INSERT", {S(e), I(1), I(1), NUL()}, "NULL chr"},
        {"OCTET_LENGTH", {NUL()}, "NULL int"},
        {"CHAR_LENGTH", {NUL()}, "NULL int", 1},
    };
    RUN_CASES(cases);
}

// Random byte strings (well-formed characters of every size mixed with stray
// and cut sequences): the pieces LEFT and SUBSTRING make put the text back
// together, their lengths add up, and LOCATE finds what LEFT cut off.
TEST_F(Utf8Functions, PiecesOfRandomBytesAddUp) {
    const std::vector<std::string> parts = {"a", "Z", " ", "\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80",
                                            "\xff", "\xa9", "\xc3", "\xe4\xb8", "\xf0\x9f\x98", "\xed\xa0\x80"};
    std::mt19937 rng(5);
    auto text_of = [](const std::string& result) { return result.substr(1, result.size() - 2); };
    for (int round = 0; round < 300; ++round) {
        std::string s;
        for (int n = static_cast<int>(rng() % 9); n > 0; --n) s += parts[rng() % parts.size()];
        s += "x";  // no trailing blank, so the trimming functions see all of s
        const int length = std::stoi(call("LENGTH", {S(s)}));
        for (int k = 0; k <= length + 1; ++k) {
            std::string left = text_of(call("LEFT", {S(s), I(k)}));
            std::string rest = text_of(call("SUBSTRING", {S(s), I(k + 1)}));
            ASSERT_EQ(s, left + rest) << testing::PrintToString(s) << " at " << k;
            ASSERT_EQ(std::to_string(std::min(k, length)), call("CHAR_LENGTH", {S(left)}));
            std::string right = text_of(call("RIGHT", {S(s), I(length - std::min(k, length))}));
            ASSERT_EQ(rest, right);
            const std::string at = std::to_string(std::min(k, length) + 1);
            ASSERT_EQ(at, call("LOCATE", {S(rest), S(s), I(std::min(k, length) + 1)}));
        }
    }
}

TEST_F(Utf8Functions, TrimTakesWholeCharacters) {
    const std::string e = "\xc3\xa9", E = "\xc3\x89", zhong = "\xe4\xb8\xad", smile = "\xf0\x9f\x98\x80";
    EXPECT_EQ(trim(TRIM_BOTH, S(e), S(e + e + "a" + e + e)), "'a'");
    EXPECT_EQ(trim(TRIM_LEADING, S(zhong), S(zhong + zhong + "x" + zhong)), "'x" + zhong + "'");
    EXPECT_EQ(trim(TRIM_TRAILING, S(smile + "xyz"), S(smile + "x" + smile + smile)), "'" + smile + "x'");
    // É and é share their first byte: trimming one leaves the other whole.
    EXPECT_EQ(trim(TRIM_BOTH, S(e), S(e + E + e)), "'" + E + "'");
    // A trim character that is a lone byte never takes part of a character.
    EXPECT_EQ(trim(TRIM_BOTH, S("\xc3"), S(e + "\xc3")), "'" + e + "'");
    EXPECT_EQ(trim(TRIM_BOTH, S("\xa9"), S("\xa9" + e + "\xa9")), "'" + e + "'");
    EXPECT_EQ(trim(TRIM_BOTH, nullptr, LONG("  " + smile + "  ")), "'" + smile + "'");
    EXPECT_EQ(trim(TRIM_BOTH, S(e), S(e + e)), "''");
}

}  // namespace
