// Scalar functions as the parser builds their calls, evaluated by the real
// evaluator: keyword units, the SQL-92 syntax forms, TRIM, EXTRACT fields,
// arguments passed as nodes and the visit mode; and numbers written with a
// point, which stay exact through arithmetic and rounding.
#include <vector>

#include "functions_fixture.h"
#include "sql/parser.h"

namespace {

class FunctionsThroughSql : public fntest::FunctionTest {
protected:
    void SetUp() override {
        FunctionTest::SetUp();
        ctx.evaluator = evaluate_expr;
        parse = sql92_alloc_handle(pool);
    }
    void TearDown() override {
        // The handle goes before the base TearDown, which releases the pool it was allocated from.
        sql92_free_handle(parse);
        FunctionTest::TearDown();
    }
    // The expression of "SELECT <expression>".
    NODE* expression(const std::string& text) {
        std::string sql = "SELECT " + text;
        if (sql92_parse(parse, sql.data()) != 0) {
            // ADD_FAILURE records the error and lets the function return; a fatal assertion would
            // not compile in a function that returns a value.
            ADD_FAILURE() << text << ": " << sql92_geterror(parse);
            return nullptr;
        }
        // The path fits a plain SELECT and takes the first item only, so a comma at the top level
        // of the text would leave the rest untested.
        auto* q = static_cast<QUERY_STMT_NODE*>(ListNth(list_of(parse->statements), 0));
        return static_cast<SELECT_ITEM_NODE*>(ListNth(q->query->query->spec->select_list->list, 0))->expr;
    }
    std::string eval(const std::string& text) {
        NODE* node = expression(text);
        // No row expects this text, so a parse error fails its own row and the table goes on.
        if (!node) return "parse failed";
        return outcome([&] { return evaluate_expr(node, &ctx, nullptr, nullptr, 0); });
    }
    PARSE_HANDLE* parse = nullptr;
};

TEST_F(FunctionsThroughSql, Calls) {
    // EXTRACT from an interval gives the whole interval in the asked unit, not one field: '1-2'
    // YEAR TO MONTH is 1 * 12 + 2 = 14 months, and one day two hours is 26 hours. Adding a month
    // to 2021-01-31 stops at the last day, 2021-02-28. CONCAT drops the trailing blanks of its
    // first argument, and POSITION those of the text it looks for. The current date and time come
    // from the fixture's fixed start instant in UTC.
    struct Row {
        const char* sql;
        const char* expect;
    } rows[] = {
        {"IFNULL(2, 1 / 0)", "2"},
        {"IFNULL(CAST(NULL AS INTEGER), 3)", "3"},
        {"IFNULL(CAST(NULL AS INTEGER), 1 / 0)", "22012 Division by hsp"},
        {"ISNULL(CAST(NULL AS CHAR(3)))", "1"},
        {"{fn TIMESTAMPADD(SQL_TSI_DAY, 1, {d '2020-01-31'})}", "date 2020-02-01"},
        {"timestampadd(\"sql_tsi_month\", 1, {d '2021-01-31'})", "date 2021-02-28"},
        {"TIMESTAMPDIFF(SQL_TSI_MONTH, {d '2000-01-31'}, {d '2000-02-29'})", "1"},
        {"TIMESTAMPDIFF(SQL_TSI_HOUR, {ts '2000-01-02 00:00:00'}, {ts '2000-01-01 12:00:00'})", "-12"},
        {"DATEDIFF('d', {d '2000-01-01'}, {d '2000-03-01'})", "60"},
        {"DATEPART('q', {d '2000-12-01'})", "4"},
        {"EXTRACT(DAY FROM {ts '2001-02-03 04:05:06'})", "3"},
        {"EXTRACT(YEAR FROM {d '2001-02-03'})", "2001"},
        {"EXTRACT(MONTH FROM INTERVAL '1-2' YEAR TO MONTH)", "14"},
        {"EXTRACT(HOUR FROM INTERVAL '1 02:00:00' DAY TO SECOND)", "26"},
        {"EXTRACT(SECOND FROM INTERVAL '2' MINUTE)", "120"},
        {"EXTRACT(DAY FROM INTERVAL '1-2' YEAR TO MONTH)", "HY000 Cannot extract DAY from INTERVAL YEAR/MONTH"},
        {"POSITION('b  ' IN 'abc')", "2"},
        {"SUBSTRING('abcdef' FROM 2 FOR 3)", "'bcd'"},
        {"SUBSTRING('abcdef' FROM 4)", "'def'"},
        {"{fn substring('abc', 2)}", "'bc'"},
        {"MID('abc', 2)", "'bc'"},
        {"CHAR_LENGTH('ab  ')", "4"},
        {"OCTET_LENGTH('abc')", "3"},
        {"BIT_LENGTH('ab')", "16"},
        {"UPPER('ab')", "'AB'"},
        {"LOWER('AB')", "'ab'"},
        {"TRIM(BOTH 'x' FROM 'xxaxx')", "'a'"},
        {"TRIM(LEADING FROM '  a  ')", "'a  '"},
        {"TRIM(TRAILING FROM '  a  ')", "'  a'"},
        {"TRIM('  a  ')", "'a'"},
        {"LOCATE('b', 'abcb', 3)", "4"},
        {"CONCAT('ab  ', 'c')", "'abc'"},
        {"{fn INT(-2.7)}", "-2"},
        {"MOD(-7, 3)", "-1"},
        {"CEILING(2.1)", "3"},
        {"STR(12)", "'12'"},
        {"VAL('&HFF')", "dbl 255"},
        {"CDATE('2001-02-03 04:05:06')", "ts 2001-02-03 04:05:06"},
        {"CURRENT_TIME(3)", "time 12:26:40"},
        {"{fn CURDATE()}", "date 2020-09-13"},
        {"DAYNAME({d '2020-09-13'})", "'Sunday'"},
        {"FORMAT(1, Currency)", "HY000 FORMAT Currency not supported"},
        {"SQRT(-1)", "HY000 DOMAIN error"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval(r.sql), r.expect) << r.sql;
}

// A number written with a point is exact: its arithmetic, comparisons,
// ROUND and TRUNCATE never pass through a double; one with an exponent, or
// an exact number met by a double, is a double.
TEST_F(FunctionsThroughSql, ExactNumbersStayExact) {
    // The long numbers lie just below 2^52, where doubles are 0.5 apart, so 4503599627370495.75
    // would be lost in one. The double nearest 2.675 is slightly smaller, so only exact rounding
    // gives 2.68. Exact halves round away from zero: -2.5 gives -3, where the double form of ROUND
    // gives -2. Rounding 38 nines to tens would need 10^38, which has 39 digits, and raises 22003.
    struct Row {
        const char* sql;
        // The "num" or "dbl" in front shows whether the result stayed exact, and the digits show
        // its scale: 0.25 / 2 gives 0.125000, with six decimals.
        const char* expect;
    } rows[] = {
        {"0.25", "num 0.25"},
        {"-0.25", "num -0.25"},
        {"0.1 + 0.2", "num 0.3"},
        {"4503599627370495.50 + 0.25", "num 4503599627370495.75"},
        {"4503599626463264.5 + 0.25", "num 4503599626463264.75"},
        {"4503599627370495.5 * 3", "num 13510798882111486.5"},
        {"0.25 / 2", "num 0.125000"},
        {"CASE WHEN 0.1 + 0.2 = 0.3 THEN 'yes' ELSE 'no' END", "'yes'"},
        {"CASE WHEN 0.1 * 3 = 0.3 THEN 'yes' ELSE 'no' END", "'yes'"},
        {"CASE WHEN 4503599627370495.75 > 4503599627370495.74 THEN 'yes' ELSE 'no' END", "'yes'"},
        {"1e3", "dbl 1000"},
        {"0.25 * 2E0", "dbl 0.5"},
        {"CASE WHEN CAST(0.1 AS DOUBLE) * 3 = 0.3 THEN 'yes' ELSE 'no' END", "'no'"},
        {"ROUND(2.675, 2)", "num 2.68"},
        {"ROUND(-2.5, 0)", "num -3"},
        {"TRUNCATE(-2.675, 2)", "num -2.67"},
        {"ROUND(4503599627370495.75, 1)", "num 4503599627370495.8"},
        {"ROUND(1234.5678, -2)", "num 1200"},
        {"ROUND(99999999999999999999999999999999999999, -1)", "22003 Numeric value out of range"},
        {"ROUND(2.675E0, 1)", "dbl 2.7"},
        {"ABS(-0.25)", "num 0.25"},
        {"SQRT(0.25)", "dbl 0.5"},
        {"FLOOR(-2.5)", "-3"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval(r.sql), r.expect) << r.sql;
}

// The visit mode walks IFNULL's first argument only, and no other handler
// runs.
TEST_F(FunctionsThroughSql, VisitModeSeesOnlyIfNullsFirstArgument) {
    std::vector<std::string> seen;
    // Without captures the lambda converts to the plain function pointer that the evaluator takes,
    // so the list travels through the void pointer.
    auto visit = [](void* node, void* arg) {
        static_cast<std::vector<std::string>*>(arg)->push_back(node_as<COLUMN_REF>(node)->column->text);
    };
    NODE* node = expression("IFNULL(a, b) || UPPER(c) || STR(d)");
    ASSERT_NE(node, nullptr);
    // The returned value is dropped: in this mode only what the visit function recorded counts.
    evaluate_expr(node, &ctx, visit, &seen, 0);
    // Names arrive in upper case. The column c is seen although UPPER's handler visits nothing
    // when it is called directly in this mode, so it comes from the evaluator's own walk; b and d
    // are not reached.
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "C"}));
}

}  // namespace

namespace {

// CHAR(0) is one character, U+0000: every character function and operator
// counts and keeps it, wherever it stands in a text (at its end too, where
// it is no padding).
TEST_F(FunctionsThroughSql, TheNulCharacterCountsAsOne) {
    // Most rows ask for a length, a position or a code, because a C string in the expect column
    // would end at the NUL. Code that stopped at the NUL would not find 'b' in CHAR(0) || 'b',
    // where LOCATE must give 2. The cast to CHAR(3) gives 3: two characters and one blank of
    // padding.
    struct Row {
        const char* sql;
        const char* expect;
    } rows[] = {
        {"{fn LENGTH({fn CHAR(0)})}", "1"},
        {"{fn CHAR_LENGTH({fn CHAR(0)})}", "1"},
        {"OCTET_LENGTH({fn CHAR(0)})", "1"},
        {"BIT_LENGTH({fn CHAR(0)})", "8"},
        {"{fn ASCII({fn CHAR(0)})}", "0"},
        {"{fn LENGTH('a' || {fn CHAR(0)})}", "2"},
        {"{fn LENGTH({fn CHAR(0)} || {fn CHAR(0)})}", "2"},
        {"{fn LENGTH({fn CONCAT('a', {fn CHAR(0)})})}", "2"},
        {"{fn LENGTH({fn CONCAT({fn CHAR(0)}, 'a')})}", "2"},
        {"{fn LOCATE({fn CHAR(0)}, 'a' || {fn CHAR(0)} || 'b')}", "2"},
        {"{fn LOCATE('b', {fn CHAR(0)} || 'b')}", "2"},
        {"POSITION({fn CHAR(0)} IN 'ab' || {fn CHAR(0)})", "3"},
        {"{fn LENGTH({fn SUBSTRING('a' || {fn CHAR(0)} || 'b', 2, 1)})}", "1"},
        {"{fn ASCII({fn SUBSTRING('a' || {fn CHAR(0)} || 'b', 2, 1)})}", "0"},
        {"{fn LENGTH({fn SUBSTRING('ab' || {fn CHAR(0)}, 2)})}", "2"},
        {"{fn LENGTH({fn LEFT('a' || {fn CHAR(0)} || 'b', 2)})}", "2"},
        {"{fn LENGTH({fn RIGHT('a' || {fn CHAR(0)}, 1)})}", "1"},
        {"{fn ASCII({fn RIGHT('a' || {fn CHAR(0)}, 1)})}", "0"},
        {"{fn LENGTH({fn REPEAT({fn CHAR(0)}, 3)})}", "3"},
        {"{fn LENGTH({fn UCASE('a' || {fn CHAR(0)})})}", "2"},
        {"{fn LENGTH({fn LTRIM({fn CHAR(0)})})}", "1"},
        {"{fn LENGTH({fn RTRIM({fn CHAR(0)} || ' ')})}", "1"},
        {"{fn LENGTH(TRIM({fn CHAR(0)}))}", "1"},
        {"{fn LENGTH({fn REPLACE('axb', 'x', {fn CHAR(0)})})}", "3"},
        {"{fn LENGTH({fn INSERT('ab', 2, 0, {fn CHAR(0)})})}", "3"},
        {"{fn LENGTH(CAST({fn CHAR(0)} AS VARCHAR(5)))}", "1"},
        {"CHAR_LENGTH(CAST('a' || {fn CHAR(0)} AS CHAR(3)))", "3"},
        {"{fn LENGTH(COALESCE({fn CHAR(0)}, 'xy'))}", "1"},
        {"{fn LENGTH({fn IFNULL({fn CHAR(0)}, 'xy')})}", "1"},
        {"{fn LENGTH(CASE WHEN 1 = 1 THEN {fn CHAR(0)} ELSE 'xy' END)}", "1"},
        {"CASE WHEN {fn CHAR(0)} = '' THEN 1 ELSE 0 END", "0"},
        {"CASE WHEN 'a' || {fn CHAR(0)} = 'a' THEN 1 ELSE 0 END", "0"},
        {"CASE WHEN 'a' || {fn CHAR(0)} > 'a' THEN 1 ELSE 0 END", "1"},
        {"CASE WHEN {fn CHAR(0)} < {fn CHAR(1)} THEN 1 ELSE 0 END", "1"},
        {"CASE WHEN {fn CHAR(0)} = {fn CHAR(0)} THEN 1 ELSE 0 END", "1"},
    };
    for (const Row& r : rows) EXPECT_EQ(eval(r.sql), r.expect) << r.sql;
    // A text result keeps its NUL bytes with its length.
    EXPECT_EQ(eval("'a' || {fn CHAR(0)}"), std::string("'a\0'", 4));
    // The explicit length counts the quote, the NUL and the closing quote; without it the
    // std::string would end at the NUL.
    EXPECT_EQ(eval("{fn CHAR(0)}"), std::string("'\0'", 3));
    EXPECT_EQ(eval("{fn CONCAT('x', {fn CHAR(0)})}"), std::string("'x\0'", 4));
}

}  // namespace
