// Numeric functions: the documented cases, domain errors, ranges of the
// integer results, NULL arguments and RAND's own generator.
#include <cmath>
#include <cstdlib>

#include "functions_fixture.h"

namespace {

using fntest::Case;

// Calls the numeric handlers directly with ready-made values and compares the text form of each
// result or error. The tables go through call(), which finds the catalogue row by name and lets
// outcome() reset the status first, so a row that raises does not disturb the next. Tests that
// need the VALUE itself fetch a row by number and use execute_function. RAND keeps its state
// between calls, so the order of calls in its test matters.
class NumericFunctions : public fntest::FunctionTest {};

TEST_F(NumericFunctions, DocumentedCases) {
    const std::string domain = "HY000 DOMAIN error", range = "22003 Numeric value out of range";
    // The expected text also fixes the result type: a bare number is an INTEGER, "big" a BIGINT,
    // "dbl" a DOUBLE, and "none" means that no value came back.
    std::vector<Case> cases = {
        {"ABS", {I(-3)}, "3"},
        {"ABS", {D(-2.5)}, "dbl 2.5"},
        {"ABS", {D(-0.0)}, "dbl 0"},
        {"ABS", {B(-5000000000)}, "big 5000000000"},
        {"ABS", {I(-2147483647 - 1)}, range},
        {"ABS", {B(INT64_MIN)}, range},
        {"ABS", {S("-3")}, "none"},
        {"CCUR", {I(-3)}, "-3"},
        {"CCUR", {D(1.25)}, "dbl 1.25"},
        {"CCUR", {S("1")}, "none"},
        {"ACOS", {D(1)}, "dbl 0"},
        {"ACOS", {D(1.0001)}, domain},
        {"ASIN", {D(-1.5)}, domain},
        {"ASIN", {D(NAN)}, "dbl nan"},
        {"ATAN", {D(0)}, "dbl 0"},
        {"ATAN2", {D(1), D(0)}, "dbl 1.570796327"},
        {"ATAN2", {I(0), I(-1)}, "dbl 3.141592654"},
        {"COS", {D(0)}, "dbl 1"},
        {"SIN", {D(0)}, "dbl 0"},
        {"TAN", {D(0)}, "dbl 0"},
        {"EXP", {I(0)}, "dbl 1"},
        {"COT", {D(M_PI / 4)}, "dbl 1"},
        {"COT", {D(0)}, domain},
        {"DEGREES", {D(M_PI)}, "dbl 180"},
        {"RADIANS", {I(90)}, "dbl 1.570796327"},
        {"RADIANS", {I(180)}, "dbl 3.141592654"},
        {"PI", {}, "dbl 3.141592654"},
        {"CEILING", {D(2.1)}, "3"},
        {"CEILING", {D(-2.1)}, "-2"},
        {"CEILING", {D(2147483647.0)}, "2147483647"},
        {"CEILING", {D(2147483647.5)}, range},
        {"CEILING", {D(NAN)}, range},
        {"FLOOR", {D(-2.1)}, "-3"},
        {"FLOOR", {D(-2147483648.5)}, range},
        {"FLOOR", {D(-2147483648.0)}, "-2147483648"},
        {"FLOOR", {D(INFINITY)}, range},
        {"INT", {D(-2.7)}, "-2"},
        {"INT", {D(2.7)}, "2"},
        {"INT", {S("12.9")}, "12"},
        {"INT", {D(3e9)}, range},
        {"INT", {B(INT64_MAX)}, range},
        {"LOG", {D(0)}, domain},
        {"LOG", {D(-1)}, domain},
        {"LOG", {D(1)}, "dbl 0"},
        {"LOG10", {I(1000)}, "dbl 3"},
        {"LOG10", {D(0)}, domain},
        {"SQRT", {I(-1)}, domain},
        {"SQRT", {I(0)}, "dbl 0"},
        {"SQRT", {I(16)}, "dbl 4"},
        {"MOD", {I(-7), I(3)}, "-1"},
        {"MOD", {I(7), I(-3)}, "1"},
        {"MOD", {I(7), I(0)}, "22012 Division by zero"},
        {"MOD", {I(-2147483647 - 1), I(-1)}, "0"},
        {"MOD", {I(-2147483647 - 1), I(3)}, "-2"},
        {"POWER", {D(2), I(10)}, "dbl 1024"},
        {"POWER", {D(2), I(-1)}, "dbl 0.5"},
        {"ROUND", {D(2.5), I(0)}, "dbl 3"},
        {"ROUND", {D(-2.5), I(0)}, "dbl -2"},
        {"ROUND", {D(-2.4), I(0)}, "dbl -2"},
        {"ROUND", {D(-2.6), I(0)}, "dbl -3"},
        {"ROUND", {I(15), I(-1)}, "dbl 20"},
        {"ROUND", {D(1.2345), I(2)}, "dbl 1.23"},
        {"ROUND", {D(1.5), I(400)}, "dbl 1.5"},
        {"ROUND", {D(12345), I(-400)}, "dbl 0"},
        {"TRUNCATE", {D(-2.7), I(0)}, "dbl -2"},
        {"TRUNCATE", {D(1.2399), I(2)}, "dbl 1.23"},
        {"TRUNCATE", {D(1299), I(-2)}, "dbl 1200"},
        {"TRUNCATE", {D(1.5), I(2147483647)}, "dbl 1.5"},
        {"TRUNCATE", {D(1.5), I(-2147483647 - 1)}, "dbl 0"},
        {"SIGN", {D(-0.5)}, "-1"},
        {"SIGN", {I(0)}, "0"},
        {"SIGN", {D(NAN)}, "0"},
        {"SIGN", {D(7)}, "1"},
    };
    RUN_CASES(cases);
}

TEST_F(NumericFunctions, AbsKeepsTheArgumentsType) {
    // Row 0 must stay ABS: the call is by number, so a reordered catalogue would run another
    // function here.
    const FUNCTION_ENTRY* row = sql92_get_function_info(0);
    void* arg = NUM("-12.50", 6, 2);
    VALUE* v = execute_function(row, &ctx, 1, &arg, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->type, VT_NUMERIC);
    // Sign 1 marks a positive number, as in ODBC's SQL_NUMERIC_STRUCT.
    EXPECT_EQ(v->data.num.sign, 1);
    EXPECT_EQ(v->precision, 6);
    EXPECT_EQ(v->scale, 2);
    char text[32];
    value_as_text(v, text, sizeof text);
    // The final zero survives because the scale stays 2.
    EXPECT_STREQ(text, "12.50");
}

TEST_F(NumericFunctions, NullArguments) {
    // A NULL result still has a type. ABS and CCUR take it from a typed argument, and ABS of an
    // untyped NULL gives a double. MOD(NULL, 0) gives NULL, so the NULL check has to come before
    // the zero divisor raises 22012.
    std::vector<Case> cases = {
        {"ABS", {NUL(VT_INTEGER)}, "NULL int"},
        {"ABS", {NUL()}, "NULL dbl"},
        {"ACOS", {NUL()}, "NULL dbl"},
        {"ASIN", {NUL()}, "NULL dbl"},
        {"ATAN", {NUL()}, "NULL dbl"},
        {"ATAN2", {NUL(), D(1)}, "NULL dbl"},
        {"ATAN2", {D(1), NUL()}, "NULL dbl"},
        {"CCUR", {NUL(VT_BIGINT)}, "NULL big"},
        {"CEILING", {NUL()}, "NULL int"},
        {"COS", {NUL()}, "NULL dbl"},
        {"COT", {NUL()}, "NULL dbl"},
        {"DEGREES", {NUL()}, "NULL dbl"},
        {"EXP", {NUL()}, "NULL dbl"},
        {"FLOOR", {NUL()}, "NULL int"},
        {"INT", {NUL()}, "NULL int"},
        {"LOG", {NUL()}, "NULL dbl"},
        {"LOG10", {NUL()}, "NULL dbl"},
        {"MOD", {NUL(), I(0)}, "NULL int"},
        {"MOD", {I(1), NUL()}, "NULL int"},
        {"POWER", {D(2), NUL()}, "NULL dbl"},
        {"RADIANS", {NUL()}, "NULL dbl"},
        {"RAND", {NUL()}, "NULL dbl"},
        {"ROUND", {NUL(), I(1)}, "NULL dbl"},
        {"SIGN", {NUL()}, "NULL int"},
        {"SIN", {NUL()}, "NULL dbl"},
        {"SQRT", {NUL()}, "NULL dbl"},
        {"TAN", {NUL()}, "NULL dbl"},
        {"TRUNCATE", {D(1), NUL()}, "NULL dbl"},
    };
    RUN_CASES(cases);
}

TEST_F(NumericFunctions, RandHasItsOwnGenerator) {
    // The application's own sequence is not disturbed by RAND.
    std::srand(77);
    // This is the first number after srand(77). The second srand(77) rewinds the sequence, so the
    // later rand() matches only if RAND neither draws from it nor seeds it.
    int first = std::rand();
    std::srand(77);
    std::string seeded = call("RAND", {I(5)});
    EXPECT_EQ(call("RAND", {I(5)}), seeded);
    EXPECT_EQ(std::rand(), first);
    // Without a seed the sequence continues; the same seed starts it again.
    std::string next = call("RAND", {});
    EXPECT_NE(next, seeded);
    call("RAND", {I(5)});
    // Here next is the second number of the sequence for seed 5, so seeding with 5 and drawing
    // once more must give it again.
    EXPECT_EQ(call("RAND", {}), next);
    // A NULL seed leaves the generator alone.
    call("RAND", {I(5)});
    EXPECT_EQ(call("RAND", {NUL()}), "NULL dbl");
    // If the NULL call had drawn a number or reseeded, this draw would no longer be the second of
    // the sequence.
    EXPECT_EQ(call("RAND", {}), next);
    // Values are whole numbers in the range of rand().
    for (int seed : {0, 1, -1, 2147483647}) {
        // Row 48 must stay RAND. The double is read directly because the text form keeps only ten
        // significant digits.
        const FUNCTION_ENTRY* row = sql92_get_function_info(48);
        void* arg = I(seed);
        VALUE* v = execute_function(row, &ctx, 1, &arg, nullptr, nullptr);
        ASSERT_NE(v, nullptr);
        EXPECT_GE(v->data.d, 0);
        EXPECT_LE(v->data.d, RAND_MAX);
        EXPECT_EQ(v->data.d, std::floor(v->data.d));
    }
}

}  // namespace
