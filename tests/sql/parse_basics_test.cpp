// Parse results and exact error texts of sql92_parse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sexpr.h"

namespace {

using sqltest::Parsed;

// One row of the table. Result -1 marks text that the grammar can read but a check refuses, such
// as an unknown function. Result 1 covers plain syntax errors and also the sub-queries that are
// refused by name.
struct ResultCase {
    const char* sql;
    int result;
    const char* error;  // exact error text, or "" for success
    // Zero in each failing row, even where the first statement was complete, as in "SELECT 1;;
    // SELECT 2": a text is accepted as a whole or not at all.
    int statements;
};

// The token after "near" is the one the parser had reached when the fault showed, not always its
// cause. An unknown function is reported at the closing bracket, once its arguments are read, and
// a wildcard in a sum at FROM, the token that ends the expression. Moving a check to another point
// in the grammar therefore changes these texts.
TEST(ParseResults, TableOfTexts) {
    const ResultCase cases[] = {
        {"  SELECT 1 ;;  ", 0, "", 1},
        {"SELECT 1; SELECT 2", 0, "", 2},
        {"SELECT 1;; SELECT 2", 1, "syntax error near ';'", 0},
        {"", 1, "syntax error at end of statement", 0},
        {"   ", 1, "syntax error at end of statement", 0},
        {";", 1, "syntax error near ';'", 0},
        {"SELECT", 1, "syntax error at end of statement", 0},
        {"SELECT a FROM", 1, "syntax error at end of statement", 0},
        {"SELECT a FROM t WHERE", 1, "syntax error at end of statement", 0},
        {"SELECT a FROM t WHERE (a = 1 ;", 1, "syntax error at end of statement", 0},
        {"SELECT a FROM t WHERE b = ''", 0, "", 1},
        {"SELECT a != b FROM t", 1, "syntax error near '!'", 0},
        {"SELECT a FROM t WHERE x LIKE 'a!%' {escape '!'}", 0, "", 1},
        {"SELECT a FROM t WHERE x LIKE 'a!%' ESCAPE {escape '!'}", 0, "", 1},
        {"SELECT a FROM t WHERE x LIKE 'a!%' ESCAPE '!'", 0, "", 1},
        {"SELECT nosuch(1) FROM t", -1, "unknown function name NOSUCH near ')'", 0},
        {"SELECT {fn nosuch()} FROM t", -1, "unknown function name NOSUCH near '}'", 0},
        {"SELECT ucase(a, b) FROM t", -1, "incorrect number of arguments to UCASE(), 1 expected, 2 found near ')'", 0},
        {"SELECT locate(a) FROM t", -1, "incorrect number of arguments to LOCATE(), 2 expected, 1 found near ')'", 0},
        {"SELECT now(1) FROM t", -1, "incorrect number of arguments to NOW(), 0 expected, 1 found near ')'", 0},
        {"SELECT {fn CONVERT(x, 'SQL_CHAR')} FROM t", -1,
         "Second arg to CONVERT must be a SQL Date type, ie 'SQL_DATE' near '}'", 0},
        {"SELECT {fn CONVERT(x, SQL_NOTHING)} FROM t", -1, "unexpected target type SQL_NOTHING in CONVERT near '}'", 0},
        {"SELECT a FROM t WHERE t.* IS NULL", -1, "Wildcard not allowed here near '*'", 0},
        {"SELECT CAST(a AS nationale CHAR(3)) FROM t", -1, "unknown data type NATIONALE near ')'", 0},
        {"SELECT CAST(a AS LONG nchar) FROM t", -1, "unknown data type LONG NCHAR near 'nchar'", 0},
        {"SELECT CAST(a AS INTEGER AUTONUMBER(3)) FROM t", 1, "syntax error near '('", 0},
        {"CREATE TABLE t (a INTEGER AUTONUMBER, b LONG NVARCHAR)", 0, "", 1},
        {"SELECT t.* AS x FROM t", -1, "Wildcard not allowed here near 'x'", 0},
        {"SELECT t.* + 1 FROM t", -1, "Wildcard not allowed here near 'FROM'", 0},
        {"SELECT t.* + IIF(a IN (SELECT b FROM u), 1, 0) FROM t", -1, "Wildcard not allowed here near 'FROM'", 0},
        {"SELECT IIF(EXISTS (SELECT b FROM u WHERE u.* IS NULL), 1, 0) FROM t", -1, "Wildcard not allowed here near '*'",
         0},
        {"SELECT IIF(EXISTS (SELECT u.*, v.* FROM u, v), 1, 0), t.* FROM t", 0, "", 1},
        {"SELECT COUNT(DISTINCT a + 1) FROM t", -1, "Column name expected in COUNT( DISTINCT ), expression found near ')'",
         0},
        {"SELECT AVG(DISTINCT 1) FROM t", -1, "Column name expected in AVG( DISTINCT ), expression found near ')'", 0},
        {"SELECT COUNT(DISTINCT t.a) FROM t", 0, "", 1},
        {"SELECT DATE '2001-13-45' FROM t", 0, "", 1},
        {"SELECT TIMESTAMP '2001-01-01' FROM t", -1, "Invalid TIMESTAMP literal near ''2001-01-01''", 0},
        {"SELECT {ts '2001-01-01'} FROM t", -1, "Invalid TIMESTAMP literal near '}'", 0},
        {"SELECT DATE '2001/01/01' FROM t", -1, "Invalid DATE literal near ''2001/01/01''", 0},
        {"SELECT {t '10-20'} FROM t", -1, "Invalid TIME literal near '}'", 0},
        {"SELECT #2001-02# FROM t", -1, "Invalid TIMESTAMP literal near '#2001-02#'", 0},
        {"SELECT INTERVAL '100' DAY FROM t", -1, "Invalid INTERVAL literal near 'FROM'", 0},
        {"SELECT INTERVAL '1:2:3' HOUR TO MINUTE FROM t", -1, "Invalid INTERVAL literal near 'MINUTE'", 0},
        {"SELECT B'' FROM t", -1, "Invalid BIT literal near 'B'''", 0},
        {"SELECT a FROM t WHERE (a, b) OVERLAPS (c, d, e)", -1,
         "unmatched value count with OVERLAPS predicate near ')'", 0},
        {"SELECT a FROM t WHERE (a, b, c) OVERLAPS (c, d, e)", -1,
         "OVERLAPS needs two values (start, end or interval) on each side near ')'", 0},
        // A sub-query as a value is refused by name; written without its
        // parentheses it is a plain syntax error.
        {"SELECT (SELECT COUNT(*) FROM u) AS n FROM t", 1,
         "Sub-query not accepted as a column of a select list, nor inside one; sub-queries are accepted in conditions "
         "(IN, EXISTS, ANY/ALL, the right side of a comparison) near 'SELECT'",
         0},
        {"SELECT IIF(a IN (SELECT b FROM u), (SELECT c FROM u), 'x') FROM t", 1,
         "Sub-query not accepted as a column of a select list, nor inside one; sub-queries are accepted in conditions "
         "(IN, EXISTS, ANY/ALL, the right side of a comparison) near 'SELECT'",
         0},
        {"SELECT a FROM t WHERE {fn ABS((SELECT b FROM u))} = 1", 1,
         "Sub-query not accepted as a value here; sub-queries are accepted in conditions (IN, EXISTS, ANY/ALL, the "
         "right side of a comparison), in FROM, and as the whole value of an UPDATE's SET item near 'SELECT'",
         0},
        {"SELECT a FROM t WHERE a = SELECT b FROM u", 1, "syntax error near 'SELECT'", 0},
        {"SELECT a FROM t WHERE a = (SELECT b FROM u) AND EXISTS (SELECT c FROM u)", 0, "", 1},
        {"UPDATE t SET a = (SELECT b FROM u)", 0, "", 1},
        {"SELECT a.b.c.d.e FROM t", 0, "", 1},
        {"SELECT a FROM a.b.c.d.e", 1, "syntax error near 'e'", 0},
        {"SELECT a.b.c.d.e.f FROM t", 1, "syntax error near 'f'", 0},
        {"SELECT 1 FROM t {", 1, "syntax error near '{'", 0},
        {"SELECT \"unterminated FROM t", 1, "syntax error near '\"'", 0},
        // A letter outside ASCII is named whole in the message.
        {"SELECT a FROM t WHERE \xE4\xB8\xAD = 1", 1, "syntax error near '\xE4\xB8\xAD'", 0},
        {"SELECT \xC3\xA9 FROM t", 1, "syntax error near '\xC3\xA9'", 0},
        {"SELECT a FROM t WHERE x = 1 \xF0\x9F\x99\x82", 1, "syntax error near '\xF0\x9F\x99\x82'", 0},
    };
    for (const ResultCase& c : cases) {
        // Each row gets its own parser object, so no error text or statement can carry over from
        // the row before.
        Parsed p(c.sql);
        EXPECT_EQ(p.result, c.result) << c.sql << " -> " << p.error();
        EXPECT_EQ(p.error(), std::string(c.error)) << c.sql;
        EXPECT_EQ(p.count(), c.statements) << c.sql;
        if (c.result != 0) {
            // Statements completed before the failure must not stay reachable through the handle,
            // or a caller could go on to run half of a refused text.
            EXPECT_EQ(p.handle->statements, nullptr) << c.sql;
        }
    }
}

TEST(ParseResults, ACutErrorTextEndsOnAWholeCharacter) {
    // The message holds at most 255 bytes: a long token of 3-byte characters
    // is cut, and the cut falls between characters for every alignment.
    for (int pad = 0; pad < 3; ++pad) {
        // 120 characters of three bytes are 360 bytes, more than the whole message can hold, so
        // the cut is certain to fall among them.
        std::string cjk;
        for (int i = 0; i < 120; ++i) cjk += "\xE4\xB8\xAD";
        // A second string straight after the first is the unexpected token. The ASCII padding
        // shifts the characters by 0, 1 or 2 bytes. Before them stand 20 bytes of message and
        // quotes, so 235, 234 or 233 bytes remain, and only the second of these divides by three.
        const std::string sql = "SELECT a FROM t WHERE x = 'y' '" + std::string(static_cast<size_t>(pad), 'p') + cjk + "'";
        Parsed p(sql.c_str());
        SCOPED_TRACE(pad);
        ASSERT_EQ(p.result, 1);
        const std::string error = p.error();
        // Makes sure that the message is long enough to have been cut at all, and that the
        // arithmetic on its size below cannot run below zero.
        ASSERT_GT(error.size(), 200u) << error;
        EXPECT_EQ(error.compare(0, 18, "syntax error near "), 0) << error;
        // Complete 3-byte characters after the quote and the padding.
        const size_t start = error.find("''") + 2 + static_cast<size_t>(pad);
        // With no padding the message may use 234 of the 235 bytes left, which is 78 characters;
        // one byte more would leave a broken character at the end.
        EXPECT_EQ((error.size() - start) % 3, 0u) << error;
        // The remainder alone would accept any three bytes at the end, so the last character is
        // compared too. It also shows that the closing quote was cut away.
        EXPECT_EQ(error.substr(error.size() - 3), "\xE4\xB8\xAD");
    }
}

TEST(ParseResults, LengthLimit) {
    // A statement padded with blanks to exactly the limit parses; one more
    // character is refused before anything is scanned.
    std::string sql = "SELECT 1";
    // "SELECT 1" has 8 characters, so the padding brings the text to the limit itself and tests
    // the boundary from the accepted side.
    std::string exact = sql + std::string(SQL92_MAX_TEXT - sql.size(), ' ');
    // Pins the constant to its number, so a change of the limit shows here and does not pass
    // unseen because both sides moved together.
    ASSERT_EQ(exact.size(), 1048576u);
    Parsed ok(exact);
    EXPECT_EQ(ok.result, 0) << ok.error();
    EXPECT_EQ(ok.count(), 1);

    // The added character follows the blanks, so trimming the end could not bring this text back
    // under the limit.
    Parsed over(exact + "x");
    EXPECT_EQ(over.result, 1);
    EXPECT_EQ(over.error(), "Parser limit exceeded (length)");
    EXPECT_EQ(over.handle->statements, nullptr);
}

// The parser writes into the caller's buffer, which is why the test passes a writable string and
// then inspects that same string. Callers must not hand over a literal, nor expect their text
// unchanged afterwards.
TEST(ParseResults, TextIsNormalisedInPlace) {
    // Control characters become blanks between tokens but stay inside quotes;
    // trailing blanks and semicolons are cut.
    std::string text = "\tSELECT\n'a\tb\r\nc' ,\"x\ny\"\rFROM t;; \n";
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    PARSE_HANDLE* h = sql92_alloc_handle(pool);
    ASSERT_EQ(sql92_parse(h, text.data()), 0) << sql92_geterror(h);
    // Compared as a C string because the parser can shorten the text only with a terminator; the
    // size of the std::string still counts the semicolons and blanks that were cut.
    EXPECT_STREQ(text.c_str(), " SELECT 'a\tb\r\nc' ,\"x\ny\" FROM t");
    // The casts here are unchecked and rely on the text being one SELECT. The path runs from the
    // statement through its query levels down to the select list, whose entries keep their written
    // order: the string first, the column second.
    auto* q = static_cast<QUERY_STMT_NODE*>(ListNth(list_of(h->statements), 0));
    LIST_NODE* items = q->query->query->spec->select_list;
    auto* v = node_as<VALUE>(static_cast<SELECT_ITEM_NODE*>(ListNth(items->list, 0))->expr);
    EXPECT_STREQ(v->data.s, "a\tb\r\nc");
    auto* c = node_as<COLUMN_REF>(static_cast<SELECT_ITEM_NODE*>(ListNth(items->list, 1))->expr);
    EXPECT_STREQ(c->column->text, "x\ny");
    // The flag records that the name was written in double quotes, the form in which the line
    // break inside it is kept.
    EXPECT_EQ(c->column->delimited, 1);
    // The handle was allocated from the pool, so it is freed first; releasing the pool before it
    // would leave the handle dangling.
    sql92_free_handle(h);
    tv_mem_release_handle(pool);
}

TEST(ParseResults, NestingLimitGivesCleanError) {
    // Deep parentheses exhaust the parser's stack; long chains of operators
    // (which need no stack) hit the nesting limit; neither crashes.
    std::string parens = "SELECT " + std::string(20000, '(') + "1" + std::string(20000, ')') + " FROM t";
    Parsed deep(parens);
    // Result 2 sets exhausted parser memory apart from the ordinary refusals, which give 1 or -1.
    // The parentheses stay open until the 20000th, so the stack is used up before any of them can
    // be reduced.
    EXPECT_EQ(deep.result, 2);
    EXPECT_EQ(deep.error(), "memory exhausted near '('");

    std::string chain = "SELECT 1";
    // Each +1 takes the whole expression so far as its left operand, so the tree grows one level
    // deeper per operator although the parser's stack stays small. Later recursive walks would pay
    // for that depth, hence a separate limit.
    for (int i = 0; i < 5000; ++i) chain += "+1";
    Parsed longchain(chain + " FROM t");
    EXPECT_EQ(longchain.result, 1);
    EXPECT_EQ(longchain.error(), "Parser limit exceeded (nesting)");

    // The same limit must hold inside a condition, where the long sum is the left operand of
    // BETWEEN.
    std::string between = "SELECT a FROM t WHERE 1";
    for (int i = 0; i < 3000; ++i) between += "+a";
    Parsed copied(between + " BETWEEN 1 AND 2");
    EXPECT_EQ(copied.result, 1);
    EXPECT_EQ(copied.error(), "Parser limit exceeded (nesting)");

    // The counterpart on the accepted side: 500 operators must still parse, so the limit cannot be
    // tightened to a point where long but ordinary expressions fail.
    std::string fine = "SELECT 1";
    for (int i = 0; i < 500; ++i) fine += "+1";
    Parsed ok(fine + " FROM t");
    EXPECT_EQ(ok.result, 0) << ok.error();
}

// The list has 20000 entries, 0 to 19999, yet the tree stays under 100 levels, so the entries lie
// side by side. Were each nested in the one before, such a list would run into the nesting limit.
TEST(ParseResults, LongInListsStayShallow) {
    std::string sql = "SELECT a FROM t WHERE a IN (0";
    for (int i = 1; i < 20000; ++i) sql += "," + std::to_string(i);
    Parsed p(sql + ")");
    ASSERT_EQ(p.result, 0) << p.error();
    EXPECT_LT(tree_depth(static_cast<NODE*>(p.statement()), 1000), 100);
}

// One handle goes through two failures and then a success. Each parse must therefore clear the
// error and the statements of the one before.
TEST(ParseResults, HandleIsReusableAndErrorsAreBounded) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    PARSE_HANDLE* h = sql92_alloc_handle(pool);
    std::string bad = "SELECT a b " + std::string(1000, 'x') + " FROM t";
    EXPECT_EQ(sql92_parse(h, bad.data()), 1);
    // The 1000-character token overflows the message, which must then fill its buffer exactly,
    // leaving one byte for the terminator. The token is plain ASCII, so no bytes are given up to
    // end on a whole character.
    EXPECT_EQ(std::strlen(sql92_geterror(h)), size_t(PARSE_ERROR_SIZE - 1));
    // This long name reaches the message by another route, the unknown-function check with its
    // result of -1. Only the upper bound is tested, since this text need not fill the buffer.
    std::string longname = "SELECT nosuch" + std::string(600, 'y') + "() FROM t";
    EXPECT_EQ(sql92_parse(h, longname.data()), -1);
    EXPECT_LT(std::strlen(sql92_geterror(h)), size_t(PARSE_ERROR_SIZE));
    std::string good = "SELECT a FROM t";
    EXPECT_EQ(sql92_parse(h, good.data()), 0);
    // Exactly one statement shows that nothing from the two failed texts was left in the list.
    EXPECT_EQ(list_count(h->statements), 1);
    sql92_free_handle(h);
    tv_mem_release_handle(pool);
}

}  // namespace
