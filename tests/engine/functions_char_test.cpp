// Character functions and TRIM: the documented cases, NULL arguments, long
// arguments read from their buffers, and sizes that must be refused.
#include "functions_fixture.h"

namespace {

using fntest::Case;

class CharFunctions : public fntest::FunctionTest {
protected:
    // The table of character cases; long_args turns every character argument
    // into a long value, which must not change any result.
    std::vector<Case> cases(bool long_args) {
        auto s = [&](const std::string& t) -> void* { return long_args ? LONG(t) : S(t); };
        return {
            {"ASCII", {s("A")}, "65"},
            {"ASCII", {s("")}, "0"},
            {"ASCII", {s("\xe9t\xe9")}, "-23"},
            {"BIT_LENGTH", {s("ab")}, "16"},
            {"BIT_LENGTH", {s("ab  ")}, "32"},
            {"BIT_LENGTH", {s("x")}, "8", 1},
            {"CHAR_LENGTH", {s("ab  ")}, "4"},
            {"CHARACTER_LENGTH", {s("abc")}, "3"},
            {"OCTET_LENGTH", {s("")}, "0"},
            {"CHAR_LENGTH", {s("ab  ")}, "4", 1},
            {"OCTET_LENGTH", {s("abc")}, "3", 1},
            {"LEN", {s("ab  ")}, "2"},
            {"LENGTH", {s("   ")}, "0"},
            {"CONCAT", {s("ab  "), s("c")}, "'abc'"},
            {"CONCAT", {s(""), s("c  ")}, "'c'"},
            {"DIFFERENCE", {s("Robert"), s("Rupert")}, "0"},
            {"DIFFERENCE", {s("Robert"), s("Tymczak")}, "2357"},
            {"DIFFERENCE", {s("123"), s("abc")}, "27000"},
            {"DIFFERENCE", {s(""), s("")}, "27000"},
            {"INSERT", {s("abcdef"), I(2), I(3), s("XY")}, "'aXYef'"},
            {"INSERT", {s("abc"), I(1), I(0), s("X")}, "'Xabc'"},
            {"INSERT", {s("abc"), I(9), I(1), s("X")}, "'abcX'"},
            {"INSERT", {s("abc  "), I(4), I(0), s("X  ")}, "'abcX'"},
            {"INSERT", {s("abc"), I(0), I(1), s("X")}, "'Xbc'"},
            {"INSERT", {s("abc"), I(-5), I(-5), s("X")}, "'Xabc'"},
            {"INSERT", {s("abc"), I(2), I(2147483647), s("X")}, "'aX'"},
            {"INSERT", {s("abc"), I(2147483647), I(2147483647), s("X")}, "'abcX'"},
            {"LCASE", {s("AbC 1")}, "'abc 1'"},
            {"LOWER", {s("ÀB")}, "'Àb'"},
            {"LOWER", {s("XY ")}, "'xy '", 1},
            {"UCASE", {s("abc ")}, "'ABC '"},
            {"UPPER", {s("xy")}, "'XY'", 1},
            {"LEFT", {s("abc  "), I(4)}, "'abc '"},
            {"LEFT", {s("abc"), I(-1)}, "'abc'"},
            {"LEFT", {s("abc"), I(0)}, "''"},
            {"LEFT", {s("abc"), I(2)}, "'ab'"},
            {"RIGHT", {s("abc  "), I(2)}, "'bc'"},
            {"RIGHT", {s("abc"), I(-1)}, "'abc'"},
            {"RIGHT", {s("abc"), I(9)}, "'abc'"},
            {"RIGHT", {s("abc"), I(0)}, "''"},
            {"LOCATE", {s("b"), s("abcb"), I(3)}, "4"},
            {"LOCATE", {s("b"), s("abc"), I(0)}, "2"},
            {"LOCATE", {s("z"), s("abc")}, "0"},
            {"LOCATE", {s("b"), s("abc"), NUL(VT_INTEGER)}, "2"},
            {"LOCATE", {s("b"), s("abc"), I(-2147483647 - 1)}, "2"},
            {"LOCATE", {s("b"), s("abc"), I(9)}, "0"},
            {"LOCATE", {s("c "), s("abc")}, "0"},
            {"LTRIM", {s("  a  ")}, "'a  '"},
            {"LTRIM", {s("   ")}, "''"},
            {"RTRIM", {s("  a  ")}, "'  a'"},
            {"POSITION", {s("b  "), s("abc")}, "2"},
            {"POSITION", {s("   "), s("abc")}, "1"},
            {"POSITION", {s("x"), s("abc")}, "0", 1},
            {"POSITION", {s("c"), s("abc")}, "3", 1},
            {"REPEAT", {s("ab  "), I(3)}, "'ababab'"},
            {"REPEAT", {s("ab"), I(0)}, "''"},
            {"REPEAT", {s("ab"), I(-4)}, "''"},
            {"REPEAT", {s(""), I(2147483647)}, "''"},
            {"REPLACE", {s("aaa"), s("aa"), s("b")}, "'ba'"},
            {"REPLACE", {s("a-b-c  "), s("-"), s("--")}, "'a--b--c'"},
            {"REPLACE", {s("abc"), s("b"), s("")}, "'ac'"},
            {"REPLACE", {s("abc "), s("  "), s("X")}, "'abc'"},
            {"REPLACE", {s("xyz"), s("q"), s("r")}, "'xyz'"},
            {"SOUNDEX", {s("Tymczak")}, "'T520'"},
            {"SOUNDEX", {s("Robert")}, "'R163'"},
            {"SOUNDEX", {s("Pfister")}, "'P123'"},
            {"SOUNDEX", {s("Lee")}, "'L000'"},
            {"SOUNDEX", {s("a1b2")}, "'A100'"},
            {"SOUNDEX", {s("123")}, "NULL chr"},
            {"SOUNDEX", {s("\xe9t\xe9")}, "NULL chr"},
            {"SOUNDEX", {s("B\xe9\xff\xc0t")}, "'B300'"},
            {"SUBSTRING", {s("abc  "), I(2)}, "'bc'"},
            {"SUBSTRING", {s("abc"), I(3), I(5)}, "'c'"},
            {"SUBSTRING", {s("abc"), I(4)}, "''"},
            {"SUBSTRING", {s("abc"), I(2), I(0)}, "''"},
            {"SUBSTRING", {s("abcdef"), I(0), I(3)}, "'ab'"},
            {"SUBSTRING", {s("abcdef"), I(-1), I(3)}, "'a'"},
            {"SUBSTRING", {s("abcdef"), I(-5)}, "'abcdef'"},
            {"SUBSTRING", {s("abcdef"), I(2), I(-1)}, "''"},
            {"SUBSTRING", {s("abcdef"), I(2147483647), I(2147483647)}, "''"},
            {"SUBSTRING", {s("abcdef"), I(-2147483647 - 1), I(2147483647)}, "''"},
            {"MID", {s("abc"), I(2)}, "'bc'"},
            {"SUBSTR", {s("abcdef"), I(2), I(3)}, "'bcd'"},
            {"SUBSTRING", {s("abcdef"), I(3)}, "'cdef'", 1},
            {"SUBSTRING", {s("abcdef"), I(3), I(2)}, "'cd'", 1},
        };
    }
};

TEST_F(CharFunctions, DocumentedCases) {
    std::vector<Case> table = cases(false);
    RUN_CASES(table);
}

TEST_F(CharFunctions, LongArgumentsGiveTheSameResults) {
    std::vector<Case> table = cases(true);
    RUN_CASES(table);
}

TEST_F(CharFunctions, CountsAndCodes) {
    std::vector<Case> cases = {
        {"CHAR", {I(321)}, "'A'"},
        {"CHAR", {I(-191)}, "'A'"},
        {"SPACE", {I(3)}, "'   '"},
        {"SPACE", {I(0)}, "''"},
        {"SPACE", {I(-3)}, "''"},
        // Arguments that arrive as other types are read as their text.
        {"LENGTH", {I(12345)}, "5"},
        {"CONCAT", {I(1), D(2.5)}, "'12.5'"},
    };
    RUN_CASES(cases);
    // CHAR of 0 is one NUL character.
    const FUNCTION_ENTRY* row = sql92_get_function_info(sql92_get_function_id("CHAR", 0));
    void* arg = I(256);
    VALUE* v = execute_function(row, &ctx, 1, &arg, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->length, 1);
    EXPECT_EQ(v->data.s[0], '\0');
}

TEST_F(CharFunctions, NullArguments) {
    std::vector<Case> cases = {
        {"ASCII", {NUL()}, "NULL int"},
        {"ASCII", {LONG("", false, true)}, "NULL int"},
        {"BIT_LENGTH", {NUL()}, "NULL int"},
        {"BIT_LENGTH", {LONG("", false, true)}, "NULL int"},
        {"CHAR", {NUL()}, "NULL chr"},
        {"CHAR_LENGTH", {NUL()}, "NULL int"},
        {"CHAR_LENGTH", {LONG("", false, true)}, "NULL int"},
        {"CONCAT", {S("a"), NUL()}, "NULL chr"},
        {"CONCAT", {NUL(), S("a")}, "NULL chr"},
        {"DIFFERENCE", {S("a"), NUL()}, "NULL int"},
        {"INSERT", {S("abc"), I(1), NUL(), S("x")}, "NULL chr"},
        {"INSERT", {NUL(), I(1), I(1), S("x")}, "NULL chr"},
        {"LCASE", {NUL()}, "NULL chr"},
        {"LEFT", {S("abc"), NUL()}, "NULL chr"},
        {"LEFT", {NUL(), I(1)}, "NULL chr"},
        {"LENGTH", {NUL()}, "NULL int"},
        {"LOCATE", {NUL(), S("abc")}, "NULL int"},
        {"LOCATE", {S("a"), NUL(), I(1)}, "NULL int"},
        {"LTRIM", {NUL()}, "NULL chr"},
        {"POSITION", {S("a"), NUL()}, "NULL int"},
        {"REPEAT", {S("a"), NUL()}, "NULL chr"},
        {"REPLACE", {S("a"), NUL(), S("b")}, "NULL chr"},
        {"RIGHT", {NUL(), I(2)}, "NULL chr"},
        {"RTRIM", {NUL()}, "NULL chr"},
        {"SOUNDEX", {NUL()}, "NULL chr"},
        {"SPACE", {NUL()}, "NULL chr"},
        {"SUBSTRING", {S("abc"), NUL()}, "NULL chr"},
        {"SUBSTRING", {S("abc"), I(1), NUL()}, "NULL chr"},
        {"UCASE", {LONG("", false, true)}, "NULL chr"},
    };
    RUN_CASES(cases);
}

// Sizes are worked out before anything is made: results beyond the cap are
// refused, and the huge counts below never reach an allocation.
TEST_F(CharFunctions, OversizedResultsAreRefused) {
    std::string truncated = "22001 String data, right truncated";
    std::vector<Case> cases = {
        {"REPEAT", {S("abcdefgh"), I(2147483647)}, truncated},
        {"REPEAT", {S("ab"), I(1 << 28)}, truncated},
        {"SPACE", {I(2147483647)}, truncated},
        {"REPLACE", {S(std::string(1 << 16, 'a')), S("a"), S(std::string(1 << 13, 'b'))}, truncated},
    };
    RUN_CASES(cases);
    // A large count within the cap is made exactly.
    const FUNCTION_ENTRY* row = sql92_get_function_info(sql92_get_function_id("REPEAT", 0));
    void* args[] = {S("xyz"), I(100000)};
    VALUE* v = execute_function(row, &ctx, 2, args, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->length, 300000);
    EXPECT_EQ(std::string(v->data.s + 299997), "xyz");
}

TEST_F(CharFunctions, LongValuesAreReadWhole) {
    std::string big(10000, 'q');
    big[5000] = 'Z';
    std::vector<Case> cases = {
        {"CHAR_LENGTH", {LONG(big)}, "10000"},
        {"BIT_LENGTH", {LONG(big)}, "80000"},
        {"LOCATE", {S("Z"), LONG(big)}, "5001"},
        {"POSITION", {S("Z"), LONG(big)}, "5001"},
        {"SUBSTRING", {LONG(big), I(5000), I(3)}, "'qZq'"},
        {"ASCII", {LONG("Qrs")}, "81"},
        {"LENGTH", {LONG("ab   ")}, "2"},
        {"UPPER", {LONG("abc", true)}, "'ABC'"},
    };
    RUN_CASES(cases);
    // A long value whose spool file cannot be read.
    VALUE* broken = LONG("abcdef");
    free_long_buffer(broken->longbuf);
    EXPECT_EQ(call("UPPER", {broken}), "HY000 Extract from LONG VARCHAR error");
}

TEST_F(CharFunctions, Trim) {
    EXPECT_EQ(trim(TRIM_BOTH, S("x"), S("xxaxx")), "'a'");
    EXPECT_EQ(trim(TRIM_LEADING, nullptr, S("  a  ")), "'a  '");
    EXPECT_EQ(trim(TRIM_TRAILING, nullptr, S("  a  ")), "'  a'");
    EXPECT_EQ(trim(TRIM_DEFAULT, nullptr, S("  a b  ")), "'a b'");
    EXPECT_EQ(trim(TRIM_BOTH, S("xyz"), S("xxx")), "''");
    EXPECT_EQ(trim(TRIM_BOTH, S(""), S("  a ")), "'  a '");
    EXPECT_EQ(trim(TRIM_BOTH, NUL(VT_CHAR), S("a")), "NULL chr");
    EXPECT_EQ(trim(TRIM_BOTH, nullptr, NUL()), "NULL chr");
    EXPECT_EQ(trim(TRIM_BOTH, nullptr, LONG("  long  ")), "'long'");
    EXPECT_EQ(trim(TRIM_BOTH, nullptr, LONG("", false, true)), "NULL chr");
    EXPECT_EQ(outcome([&] { return evaluate_trim(reinterpret_cast<NODE*>(S("not a trim node")), &ctx); }),
              "HY000 Unexpected type in eval expr");
}

}  // namespace
