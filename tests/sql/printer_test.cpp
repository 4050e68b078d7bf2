// The SQL printer: exact fragments and texts, and the round trip
// print(parse(print(parse(s)))) == print(parse(s)) over a corpus.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "sexpr.h"

namespace {

using sqltest::Parsed;

int collect(const char* fragment, void* user) {
    static_cast<std::vector<std::string>*>(user)->push_back(fragment);
    return 0;
}

TEST(Printer, FragmentsOfAComparison) {
    Parsed p("SELECT a FROM t WHERE b = 'it''s'");
    ASSERT_EQ(p.result, 0);
    std::vector<std::string> fragments;
    sql92_dump(p.handle, collect, &fragments);
    const std::vector<std::string> expected = {" SELECT ", "A", " FROM ", "T", " WHERE ", "( ",
                                               "B",        " = ", "'it''s' ", " )"};
    EXPECT_EQ(fragments, expected);
    EXPECT_EQ(p.printed(), " SELECT A FROM T WHERE ( B = 'it''s'  )");
}

// The item of the first select list, printed alone.
std::string item_text(const std::string& sql) {
    Parsed p(sql);
    if (p.result != 0) return "<" + p.error() + ">";
    auto* stmt = static_cast<QUERY_STMT_NODE*>(p.statement());
    auto* item = static_cast<SELECT_ITEM_NODE*>(ListNth(stmt->query->query->spec->select_list->list, 0));
    return sql92_expression_text(item);
}

std::string where_text(const std::string& sql) {
    Parsed p(sql);
    if (p.result != 0) return "<" + p.error() + ">";
    auto* stmt = static_cast<QUERY_STMT_NODE*>(p.statement());
    return sql92_expression_text(stmt->query->query->spec->where);
}

TEST(Printer, ExactTexts) {
    struct Case {
        const char* sql;
        const char* text;
    } statements[] = {
        {"SELECT 1; SELECT 2", " SELECT 1 ;  SELECT 2 "},
        {"SELECT TOP 5 a FROM t", " SELECT TOP 5 A FROM T"},
        {"SELECT TOP 0 a FROM t", " SELECT TOP 0 A FROM T"},
        {"SELECT DISTINCT * FROM t", " SELECT DISTINCT *  FROM T"},
        {"SELECT \"a b\" FROM \"T\"", " SELECT \"a b\" FROM \"T\""},
        {"SELECT t.\"a\"\"b\" FROM t", " SELECT T.\"a\"\"b\" FROM T"},
        {"SELECT [a b], [lower], [SELECT], [X] FROM t", " SELECT [a b], [lower], [SELECT], X FROM T"},
        {"SELECT a..b.col FROM t", " SELECT A..B.COL FROM T"},
        {"(SELECT a FROM t UNION SELECT a FROM u) UNION ALL SELECT a FROM v",
         "(  SELECT A FROM T UNION  SELECT A FROM U ) UNION ALL  SELECT A FROM V"},
        {"SELECT a FROM t UNION ALL SELECT a FROM u UNION SELECT a FROM v",
         " SELECT A FROM T UNION ALL  SELECT A FROM U UNION  SELECT A FROM V"},
        {"DROP INDEX i ON t", "DROP INDEX I ON T"},
        {"SELECT * FROM a JOIN (b JOIN c ON b.x = c.x) ON a.x = b.x",
         " SELECT *  FROM  A INNER JOIN (  B INNER JOIN C ON ( B.X = C.X )  ) ON ( A.X = B.X ) "},
        {"CREATE VIEW v AS SELECT a FROM t WITH CHECK OPTION",
         "CREATE VIEW V AS  SELECT A FROM T WITH CHECK OPTION "},
        {"SELECT a FROM t WHERE NOT a = ANY (SELECT b FROM u)",
         " SELECT A FROM T WHERE ( NOT A =  ANY  (  SELECT B FROM U )  )"},
        {"CREATE USER u AUTHORIZATION a IN d", "CREATE USER U AUTHORIZATION A IN D"},
        {"{?=call p(1, , ?)}", "{ ?= call P(1 , ,  ? )}"},
    };
    for (const Case& c : statements) {
        Parsed p(c.sql);
        ASSERT_EQ(p.result, 0) << c.sql << ": " << p.error();
        EXPECT_EQ(p.printed(), c.text) << c.sql;
    }

    struct Item {
        const char* sql;
        const char* text;
    } items[] = {
        {"SELECT COUNT(x) FROM t", " COUNT( ALL X ) "},
        {"SELECT COUNT(*) FROM t", " COUNT(*) "},
        {"SELECT COUNT(DISTINCT x) FROM t", " COUNT( DISTINCT X ) "},
        {"SELECT 2.0 FROM t", "2.0"},
        {"SELECT 0.25 FROM t", "0.25"},
        {"SELECT 1.5 FROM t", "1.5"},
        {"SELECT 1234567.0E0 FROM t", "1.234567E+06"},
        {"SELECT 0.1 FROM t", "0.1"},
        {"SELECT 1E-7 FROM t", "1E-07"},
        {"SELECT 1.5E300 FROM t", "1.5E+300"},
        {"SELECT 1e318 FROM t", "1E999"},
        {"SELECT TRUE FROM t", "B'1' "},
        {"SELECT 5 FROM t", "5 "},
        {"SELECT 1234567.5 FROM t", "1234567.5"},
        // Each literal reads back as the type it was read as: a number with a
        // point exact (a whole one keeps its point), a double with an exponent.
        {"SELECT 5. FROM t", "5."},
        {"SELECT 007.50 FROM t", "7.50"},
        {"SELECT 1234567 FROM t", "1234567."},
        {"SELECT 0.25E0 FROM t", "2.5E-01"},
        {"SELECT 1e3 FROM t", "1E+03"},
        {"SELECT 123456789012345678901234567890123456789.5 FROM t", "123456789012345678901234567890123456789.5"},
        {"SELECT X'ABC' FROM t", "X'ABC'"},
        {"SELECT X'0ABC' FROM t", "X'0ABC'"},
        {"SELECT {d '2001-02-03'} FROM t", "{d'2001-02-03'}"},
        {"SELECT {ts '2001-02-03 04:05:06'} FROM t", "{ts'2001-02-03 04:05:06'}"},
        {"SELECT {ts '2001-02-03 04:05:06.345'} FROM t", "{ts'2001-02-03 04:05:06.345'}"},
        {"SELECT TIMESTAMP '2001-02-03 04:05:06.50' FROM t", "{ts'2001-02-03 04:05:06.50'}"},
        {"SELECT {ts '2001-02-03 04:05:06.000001'} FROM t", "{ts'2001-02-03 04:05:06.000001'}"},
        {"SELECT INTERVAL '1-2' YEAR TO MONTH FROM t", "INTERVAL '1-02' YEAR(2) TO MONTH "},
        {"SELECT INTERVAL -'100' DAY(3) FROM t", "INTERVAL -'100' DAY(3) "},
        {"SELECT INTERVAL '12.5' SECOND FROM t", "INTERVAL '12.5' SECOND(2,6) "},
        {"SELECT INTERVAL '1 2:3:4.25' DAY TO SECOND(3) FROM t", "INTERVAL '1 02:03:04.25' DAY(2) TO SECOND(3) "},
        {"SELECT CAST(a AS VARCHAR(10)) FROM t", " CAST ( A AS  CHARACTER VARYING( 10 ) ) "},
        {"SELECT {fn CONVERT(a, SQL_VARCHAR)} FROM t", " CAST ( A AS  CHARACTER VARYING( 254 ) ) "},
        {"SELECT CAST(a AS national char varying(10)) FROM t", " CAST ( A AS  NATIONAL CHARACTER VARYING( 10 ) ) "},
        {"SELECT CAST(a AS NATIONAL CHARACTER) FROM t", " CAST ( A AS  NATIONAL CHARACTER( 1 ) ) "},
        {"SELECT CAST(a AS long nvarchar) FROM t", " CAST ( A AS  LONG NVARCHAR ) "},
        {"SELECT CAST(a AS INTEGER AUTONUMBER) FROM t", " CAST ( A AS  INTEGER ) "},
        {"SELECT CONVERT(INTEGER AUTONUMBER, a) FROM t", " CAST ( A AS  INTEGER ) "},
        {"SELECT {fn UCASE(a)} FROM t", "UCASE( A ) "},
        {"SELECT {fn USER()} FROM t", "{fn USER(  ) }"},
        {"SELECT {fn POSITION(a IN b)} FROM t", "{fn POSITION( A IN B )}"},
        {"SELECT POSITION(a IN b) FROM t", " POSITION( A IN B ) "},
        {"SELECT EXTRACT(DAY FROM d) FROM t", " EXTRACT(  DAY  FROM D )"},
        // A small integer after FROM is a value, not a field name.
        {"SELECT EXTRACT(YEAR FROM 1) FROM t", " EXTRACT(  YEAR  FROM 1  )"},
        {"SELECT -a FROM t", "(  - A )"},
        {"SELECT t.* FROM t", "T.*"},
        {"SELECT a AS x FROM t", "A AS X"},
        {"SELECT CASE WHEN a > 1 THEN 1 ELSE 2 END FROM t", " CASE  WHEN ( A > 1  ) THEN 1  ELSE 2  END"},
    };
    for (const Item& c : items) EXPECT_EQ(item_text(c.sql), c.text) << c.sql;

    EXPECT_EQ(where_text("SELECT a FROM t WHERE x NOT IN (1, 2)"), "( ( X <> 1  ) AND ( X <> 2  ))");
    EXPECT_EQ(where_text("SELECT a FROM t WHERE x LIKE 'a%' ESCAPE '!'"), "X LIKE 'a%'  ESCAPE '!' ");
}

TEST(Printer, LongFragmentsArePassedWhole) {
    std::string value(5000, 'v');
    Parsed p("SELECT '" + value + "' FROM t");
    ASSERT_EQ(p.result, 0);
    std::vector<std::string> fragments;
    sql92_dump(p.handle, collect, &fragments);
    ASSERT_GE(fragments.size(), 2u);
    EXPECT_EQ(fragments[1], "'" + value + "' ");
}

TEST(Printer, UnexpectedKindsAreNamed) {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    void* odd = newNode(16, 420, pool);
    std::string text = sql92_expression_text(odd);
    EXPECT_EQ(text.rfind("<unexpected node type ", 0), 0u);
    EXPECT_NE(text.find("->420>"), std::string::npos);
    VALUE* v = static_cast<VALUE*>(newNode(sizeof(VALUE), NODE_VALUE, pool));
    v->type = 77;
    EXPECT_EQ(sql92_expression_text(v), "<unexpected value type>");
    tv_mem_release_handle(pool);
}

// ---- Round trip -----------------------------------------------------------

std::vector<std::string> corpus() {
    std::vector<std::string> out;
    std::ifstream in(std::string(TV_SOURCE_DIR) + "/tests/sql/corpus.sql");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        for (auto [mark, ch] : {std::pair<std::string, char>{"<NL>", '\n'}, {"<TAB>", '\t'}})
            for (size_t at; (at = line.find(mark)) != std::string::npos;) line.replace(at, mark.size(), 1, ch);
        out.push_back(line);
    }
    // Expressions crossed with conditions widen the corpus.
    const char* exprs[] = {"a", "t.a", "a + b * c", "(a + b) * c", "-a", "a || 'x'", "{fn UCASE(a)}", "COUNT(*)",
                           "SUM(DISTINCT a)", "CAST(a AS INTEGER)", "CASE WHEN a > 0 THEN a ELSE -a END", "1.5",
                           "1234567.25", "5.", "2.5E-1", "'x''y'", "?", "{d '2001-01-01'}", "INTERVAL '1 2' DAY TO HOUR",
                           "COALESCE(a, 0)", "NULLIF(a, b)", "SUBSTRING(a FROM 1 FOR 2)", "TRIM(LEADING 'x' FROM a)",
                           "EXTRACT(YEAR FROM d)", "IIF(a > 1, 1, 0)", "CURRENT_TIMESTAMP"};
    const char* conds[] = {"a = 1", "NOT a = 1", "a BETWEEN 1 AND 2", "a NOT BETWEEN ? AND ?", "a IN (1, 2, 3)",
                           "a NOT IN ('x')", "a LIKE 'x%'", "a IS NOT NULL", "NOT (a < 1 OR b > 2)",
                           "EXISTS (SELECT * FROM u WHERE u.a = t.a)", "a IN (SELECT b FROM u)", "a > ALL (SELECT b FROM u)",
                           "(a, b) OVERLAPS (c, d)", "a = (SELECT MAX(b) FROM u)"};
    for (const char* e : exprs)
        for (const char* c : conds) out.push_back(std::string("SELECT ") + e + " FROM t WHERE " + c);
    return out;
}

TEST(Printer, RoundTripOverCorpus) {
    std::vector<std::string> statements = corpus();
    ASSERT_GT(statements.size(), 400u);
    for (const std::string& sql : statements) {
        Parsed first(sql);
        ASSERT_EQ(first.result, 0) << sql << ": " << first.error();
        std::string printed = first.printed();
        Parsed second(printed);
        ASSERT_EQ(second.result, 0) << sql << "\n printed: " << printed << "\n " << second.error();
        EXPECT_EQ(second.printed(), printed) << sql;
        // Data definitions lose what the printer leaves out (ON KEY, column
        // options), and CONVERT's BIT its length of 1; every other statement
        // reads back as the same tree.
        auto kind = node_kind(first.statement());
        bool lossy = kind == NODE_CREATE_TABLE || kind == NODE_ALTER_ADD || kind == NODE_CREATE_INDEX ||
                     sql.find("SQL_BIT") != std::string::npos;
        if (!lossy) {
            EXPECT_EQ(second.tree(), first.tree()) << sql << "\n printed: " << printed;
        }
    }
}

}  // namespace
