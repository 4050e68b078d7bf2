/*
 * Checks LIKE from pattern compilation through to the truth value of the predicate. The tests
 * build a LIKE_NODE by hand in the fixture's pool and compile it with compile_like. They then
 * match values through check_like, read the fixed prefix and its upper bound for index ranges, or
 * evaluate the node as an expression. A direct check_like call needs a compiled node and answers 1
 * for a match, 0 for none and -1 when the value cannot be read. Values held in long buffers go
 * through the same calls, to show that matching does not depend on how the text is cut into
 * pieces.
 */
#include "engine/like.h"
#include "eval_fixture.h"
#include "support/longbuf.h"

namespace evaltest {
namespace {

class LikeNodes : public EvalTest {
public:
    // The operand may be null when the test passes its value straight to check_like; evaluating
    // the node needs a real one.
    LIKE_NODE* like(NODE* operand, NODE* pattern, NODE* escape = nullptr, bool negated = false) {
        LIKE_NODE* n = make_node<LIKE_NODE>(NODE_LIKE, pool);
        n->expr = operand;
        n->pattern = pattern;
        n->escape = escape;
        n->negated = negated;
        return n;
    }
    // Literal patterns need no context, hence the nullptr. A failed compile is reported with the
    // pattern but does not stop the test, so the node is returned either way.
    LIKE_NODE* compiled(const char* pattern, const char* escape = nullptr) {
        LIKE_NODE* n = like(nullptr, lit(v_text(pattern)), escape ? lit(v_text(escape)) : nullptr);
        EXPECT_EQ(0, compile_like(n, pool, nullptr)) << pattern;
        return n;
    }
    VALUE* long_text(const std::string& text) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_LONG_CHAR;
        v->longbuf = allocate_long_buffer(pool, 0, 0, nullptr, -1);
        EXPECT_NE(nullptr, v->longbuf);
        // Appends at most 5000 bytes at a time: a text of 12000 bytes goes in as 5000, 5000 and
        // 2000. An empty text makes no append and leaves the buffer as allocated.
        for (size_t at = 0; at < text.size(); at += 5000)
            EXPECT_EQ(0, append_to_long_buffer(v->longbuf, text.data() + at,
                                               static_cast<int64_t>(std::min<size_t>(5000, text.size() - at))));
        return v;
    }
};

TEST_F(LikeNodes, Table) {
    struct C {
        const char* text;
        const char* pattern;
        const char* escape;
        int want;
    };
    // Matching ignores case, '*' works like '%', and a backslash escapes when no ESCAPE is given.
    // "aab" LIKE "%ab" needs a retry: the first 'a' fits, the second is not 'b', so the match must
    // restart one character later. With '%' itself as the ESCAPE character, "a%b" still matches
    // "axyb".
    const C cases[] = {
        {"abc", "A%", nullptr, 1},   {"abc", "_B_", nullptr, 1},  {"abc", "a*", nullptr, 1},
        {"abc", "ab", nullptr, 0},   {"aab", "a%b", nullptr, 1},  {"aab", "%ab", nullptr, 1},
        {"", "", nullptr, 1},        {"a", "", nullptr, 0},       {"", "%", nullptr, 1},
        {"a%b", "a\\%b", nullptr, 1}, {"axb", "a\\%b", nullptr, 0}, {"a%b", "a!%b", "!", 1},
        {"axb", "a!%b", "!", 0},     {"axyb", "a%b", "%", 1},     {"a\\b", "a\\b", "", 0},
        {"a_c", "a\\_c", nullptr, 1}, {"abc", "a\\_c", nullptr, 0},
    };
    for (const C& c : cases) {
        LIKE_NODE* n = compiled(c.pattern, c.escape);
        EXPECT_EQ(c.want, check_like(n, v_text(c.text))) << c.text << " LIKE " << c.pattern;
    }
    // The escape character ending a pattern.
    EXPECT_EQ(-1, compile_like(like(nullptr, lit(v_text("ab\\"))), pool, nullptr));
    // A NULL pattern never matches, nor does a NULL value.
    LIKE_NODE* n = like(nullptr, lit(v_null(VT_CHAR)));
    // A NULL pattern compiles without error; that it matches nothing shows only in check_like,
    // even for an empty text.
    ASSERT_EQ(0, compile_like(n, pool, nullptr));
    EXPECT_EQ(0, check_like(n, v_text("")));
    EXPECT_EQ(0, check_like(compiled("%"), v_null(VT_CHAR)));
}

// The start string is the text before the first wildcard, and the end string is that prefix with
// its last character raised. "abc%d" gives "abc" and "abd", so in byte order each string beginning
// with "abc" lies from the first up to, but not including, the second. Both functions return the
// length in bytes.
TEST_F(LikeNodes, PrefixAndUpperBound) {
    char start[256], end[256];
    LIKE_NODE* n = compiled("abc%d");
    EXPECT_EQ(3, get_like_start_string(n, start, 255));
    EXPECT_STREQ("abc", start);
    EXPECT_EQ(3, get_like_end_string(n, end, 255));
    EXPECT_STREQ("abd", end);
    // A leading wildcard leaves no prefix, so there is no range: both lengths are 0 and the bound
    // is empty.
    n = compiled("%abc");
    EXPECT_EQ(0, get_like_start_string(n, start, 255));
    EXPECT_EQ(0, get_like_end_string(n, end, 255));
    EXPECT_STREQ("", end);
    n = compiled("AbC_");
    EXPECT_EQ(3, get_like_end_string(n, end, 255));
    EXPECT_STREQ("AbD", end);  // the pattern's own case
    // The last byte has no higher value, so it is dropped and the 'a' before it is raised instead,
    // giving a bound of one byte.
    n = compiled("a\xff%");
    EXPECT_EQ(1, get_like_end_string(n, end, 255));
    EXPECT_STREQ("b", end);  // never below the prefix
}

// A prefix ending in a multi-byte character: the bound raises that character
// to the next code point and stays well-formed UTF-8.
TEST_F(LikeNodes, Utf8PrefixAndUpperBound) {
    // The lengths compared are in bytes, and raising a character can lengthen it: a one-byte
    // character may become two bytes, or three become four. The last case ends in the highest code
    // point, which has no successor, so it is dropped and the 'a' before it becomes 'b'.
    struct Case {
        std::string pattern, start, end;
    } cases[] = {
        {"Caf\xc3\xa9%", "Caf\xc3\xa9", "Caf\xc3\xaa"},
        {"\xc3\xbf_", "\xc3\xbf", "\xc4\x80"},
        {"a\x7f%", "a\x7f", "a\xc2\x80"},
        {"\xe4\xb8\xad%", "\xe4\xb8\xad", "\xe4\xb8\xae"},
        {"\xef\xbf\xbf%", "\xef\xbf\xbf", "\xf0\x90\x80\x80"},
        {"\xf0\x9f\x98\x80%", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"},
        {"a\xf4\x8f\xbf\xbf%", "a\xf4\x8f\xbf\xbf", "b"},
    };
    char start[256], end[256];
    for (const Case& c : cases) {
        LIKE_NODE* n = compiled(c.pattern.c_str());
        EXPECT_EQ(static_cast<int>(c.start.size()), get_like_start_string(n, start, 255));
        EXPECT_EQ(c.start, start);
        EXPECT_EQ(static_cast<int>(c.end.size()), get_like_end_string(n, end, 255));
        EXPECT_EQ(c.end, end);
    }
    // A prefix cut by the buffer size ends before a character it would split.
    LIKE_NODE* n = compiled("ab\xc3\xa9\xc3\xa9%");
    // The whole prefix takes 6 bytes. The limit of 5 would keep half of the last character, so
    // only 4 bytes come back, and the upper bound below is made from the same shortened prefix.
    EXPECT_EQ(4, get_like_start_string(n, start, 5));
    EXPECT_STREQ("ab\xc3\xa9", start);
    EXPECT_EQ(4, get_like_end_string(n, end, 5));
    EXPECT_STREQ("ab\xc3\xaa", end);
    // A multi-byte ESCAPE character.
    n = compiled("a\xc3\xa9%b%", "\xc3\xa9");
    EXPECT_EQ(3, get_like_start_string(n, start, 255));
    EXPECT_STREQ("a%b", start);
    EXPECT_EQ(1, check_like(n, v_text("a%bcd")));
    EXPECT_EQ(0, check_like(n, v_text("axbcd")));
}

TEST_F(LikeNodes, PredicateWithNotNullAndParameters) {
    EXPECT_EQ(TRUTH_TRUE, truth_of(reinterpret_cast<NODE*>(like(lit(v_text("hello")), lit(v_text("h%o"))))));
    EXPECT_EQ(TRUTH_FALSE,
              truth_of(reinterpret_cast<NODE*>(like(lit(v_text("hello")), lit(v_text("h%o")), nullptr, true))));
    // check_like gives 0 for a NULL value, so evaluation has to tell NULL apart to reach UNKNOWN.
    // Otherwise NOT LIKE would turn that 0 into TRUE.
    EXPECT_EQ(TRUTH_UNKNOWN, truth_of(reinterpret_cast<NODE*>(like(lit(v_null(VT_CHAR)), lit(v_text("%"))))));
    // A parameter pattern cannot be compiled without a context, and is with one.
    LIKE_NODE* p = like(lit(v_text("xyz")), param(0));
    // The failed compile comes first on purpose: the same node must still compile once the
    // parameter is bound and a context is given.
    EXPECT_EQ(-1, compile_like(p, pool, nullptr));
    bind_parameter(0, v_text("X_Z"));
    ASSERT_EQ(0, compile_like(p, pool, &ctx));
    EXPECT_EQ(TRUTH_TRUE, truth_of(reinterpret_cast<NODE*>(p)));
    // Restriction mode yields NULL without reading anything.
    VALUE* v = eval(reinterpret_cast<NODE*>(like(op(OP_DIV, lit(v_int(1)), lit(v_int(0))), lit(v_text("%")))),
                    EVAL_RESTRICTION);
    ASSERT_NE(nullptr, v);
    EXPECT_TRUE(value_is_null(v));
    EXPECT_EQ(0, diag_count());
}

TEST_F(LikeNodes, LongValuesStream) {
    std::string text(100000, 'q');
    text += "xYz";
    VALUE* v = long_text(text);
    EXPECT_EQ(1, check_like(compiled("%xyz"), v));
    // The text ends in "xYz", so "%xy" must fail on the one character left over; a match that
    // stopped at the end of the pattern would wrongly accept it.
    EXPECT_EQ(0, check_like(compiled("%xy"), v));
    EXPECT_EQ(1, check_like(compiled("q%q%q%x_z"), v));
    EXPECT_EQ(1, check_like(compiled("Q%"), v));
    // The value can still be read from its start afterwards.
    char first[4];
    int64_t remaining = 0;
    // Offset 0 reads from the start. The four-byte buffer takes three characters and the
    // terminator, while remaining reports the full 100003 bytes, including those just copied.
    extract_from_long_buffer(v->longbuf, first, sizeof first, &remaining, 0);
    EXPECT_STREQ("qqq", first);
    EXPECT_EQ(static_cast<int64_t>(text.size()), remaining);
}

TEST_F(LikeNodes, LongValuesMatchCharactersSplitBetweenPieces) {
    // Four-byte characters straddle every boundary of the pieces the value is
    // read in; '_' must take each whole.
    const std::string smile = "\xf0\x9f\x98\x80";
    // The single leading byte puts the four-byte characters at offsets 1, 5, 9 and so on, so a cut
    // at any multiple of four falls inside one.
    std::string text = "x";
    while (text.size() < 20000) text += smile;
    // The loop stops at 20001 bytes: one 'x' and 5000 four-byte characters, which makes 5001
    // characters. The 'y' added below is the extra one counted in ones.
    const size_t characters = 1 + (text.size() - 1) / 4;
    VALUE* v = long_text(text + "y");
    EXPECT_EQ(1, check_like(compiled(("x%" + smile + "y").c_str()), v));
    EXPECT_EQ(1, check_like(compiled("%_y"), v));
    EXPECT_EQ(1, check_like(compiled(("%" + smile + "_y").c_str()), v));
    EXPECT_EQ(0, check_like(compiled(("%x_" + smile + "y").c_str()), v));
    // Exactly as many '_' as characters.
    std::string ones(characters + 1, '_');
    EXPECT_EQ(1, check_like(compiled(ones.c_str()), v));
    EXPECT_EQ(0, check_like(compiled((ones + "_").c_str()), v));
    // A value ending inside a sequence: its bytes count one each.
    VALUE* cut = long_text(std::string(4095, 'a') + "\xf0\x9f");
    EXPECT_EQ(1, check_like(compiled("%a__"), cut));
    EXPECT_EQ(0, check_like(compiled("%a_"), cut));
}

}  // namespace
}  // namespace evaltest

namespace evaltest {
namespace {

TEST_F(LikeNodes, ALongValueThatCannotBeReadIsAnError) {
    VALUE* v = long_text(std::string(5000, 'a'));
    free_long_buffer(v->longbuf);  // the spool file is gone
    LIKE_NODE* n = compiled("%b");
    EXPECT_EQ(-1, check_like(n, v));
    // compiled() leaves the operand null, which is enough for check_like; evaluation reads the
    // value from the node.
    n->expr = lit(v);
    // An unreadable value is neither a match nor NULL: evaluation returns no VALUE at all and
    // posts the diagnostic checked below.
    EXPECT_EQ(nullptr, eval(reinterpret_cast<NODE*>(n)));
    ASSERT_EQ(1, diag_count());
    EXPECT_EQ("HY000", diag().sqlstate);
}

}  // namespace
}  // namespace evaltest
