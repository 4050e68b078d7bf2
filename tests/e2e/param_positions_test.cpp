// Parameters in every position of an expression, through the unixODBC driver
// manager against the fake SugarCRM server: a marker takes its type from the
// expression it meets (CASE, COALESCE, NULLIF, IFNULL, IN lists, BETWEEN
// bounds, HAVING), whatever C type the value is bound as; and a compared
// marker's value is compared, never refused for being longer or larger than
// the other side. Each statement runs twice, with the value bound and with
// the same value written as a literal: the two must count the same rows.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

class ParamPositions : public tvtest::FakeSugarTest {
public:
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }
};

// One bound value: its C type, the SQL type it is bound as, its bytes, its
// column size and digits, and the literal that writes the same value.
struct Bound {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    std::vector<unsigned char> bytes;
    SQLULEN size;
    SQLSMALLINT digits;
    std::string literal;
};

template <typename T>
std::vector<unsigned char> bytes_of(const T& v) {
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}

Bound timestamp(SQLSMALLINT y, SQLUSMALLINT mo, SQLUSMALLINT d, SQLUSMALLINT h, SQLUSMALLINT mi, SQLUSMALLINT s) {
    SQL_TIMESTAMP_STRUCT ts{y, mo, d, h, mi, s, 0};
    char text[64];
    std::snprintf(text, sizeof text, "{ts '%04d-%02u-%02u %02u:%02u:%02u'}", y, mo, d, h, mi, s);
    return {SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, bytes_of(ts), 23, 0, text};
}

Bound date(SQLSMALLINT y, SQLUSMALLINT mo, SQLUSMALLINT d) {
    SQL_DATE_STRUCT v{y, mo, d};
    char text[32];
    std::snprintf(text, sizeof text, "{d '%04d-%02u-%02u'}", y, mo, d);
    return {SQL_C_TYPE_DATE, SQL_TYPE_DATE, bytes_of(v), 10, 0, text};
}

Bound slong(SQLINTEGER v) { return {SQL_C_SLONG, SQL_INTEGER, bytes_of(v), 10, 0, std::to_string(v)}; }

Bound sbigint(SQLBIGINT v) { return {SQL_C_SBIGINT, SQL_BIGINT, bytes_of(v), 19, 0, std::to_string(v)}; }

Bound dbl(double v, const char* literal) { return {SQL_C_DOUBLE, SQL_DOUBLE, bytes_of(v), 15, 0, literal}; }

// Text bound as sql_type with its own length as the column size; the
// literal is given (a quoted text, a number, an escape).
Bound text(const std::string& t, SQLSMALLINT sql_type, const std::string& literal, SQLULEN size = 0,
           SQLSMALLINT digits = 0) {
    std::vector<unsigned char> b(t.begin(), t.end());
    return {SQL_C_CHAR, sql_type, b, size ? size : t.size(), digits, literal};
}

std::string quoted(const std::string& t) {
    std::string out = "'";
    for (char c : t) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// The statement with each "%s" replaced by a marker or by the literal.
std::string fill(const std::string& form, const std::vector<Bound>& values, bool literal) {
    std::string out;
    size_t at = 0, next = 0;
    for (const Bound& v : values) {
        next = form.find("%s", at);
        if (next == std::string::npos) break;
        out += form.substr(at, next - at) + (literal ? v.literal : std::string("?"));
        at = next + 2;
    }
    return out + form.substr(at);
}

// The first column of the only row, as text; "" with the diagnostics on failure.
struct Outcome {
    bool ok = false;
    std::string value;
    std::string diagnostics;
};

Outcome first_value(Session& s, SQLRETURN rc) {
    Outcome out;
    if (!SQL_SUCCEEDED(rc)) {
        out.diagnostics = s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        return out;
    }
    SQLCHAR buffer[128] = "";
    SQLLEN length = 0;
    if (SQL_SUCCEEDED(SQLFetch(s.stmt)) && SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length))) {
        out.ok = true;
        out.value = length == SQL_NULL_DATA ? "NULL" : reinterpret_cast<char*>(buffer);
    } else {
        out.diagnostics = s.stmt_text();
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    return out;
}

Outcome with_literals(Session& s, const std::string& sql) {
    return first_value(s, SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
}

// Prepares sql, checks each marker's description when described is given,
// binds the values with their lengths and executes.
Outcome with_parameters(Session& s, const std::string& sql, std::vector<Bound>& values,
                        const std::vector<SQLSMALLINT>& described) {
    SQLRETURN rc = SQLPrepare(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return first_value(s, rc);
    std::vector<SQLLEN> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const SQLUSMALLINT n = static_cast<SQLUSMALLINT>(i + 1);
        if (i < described.size()) {
            SQLSMALLINT type = 0, digits = 0, nullable = 0;
            SQLULEN size = 0;
            EXPECT_EQ(SQL_SUCCESS, SQLDescribeParam(s.stmt, n, &type, &size, &digits, &nullable)) << s.stmt_text();
            if (type == SQL_WVARCHAR) type = SQL_VARCHAR;
            EXPECT_EQ(type, described[i]) << "parameter " << n;
        }
        Bound& v = values[i];
        lengths[i] = static_cast<SQLLEN>(v.bytes.size());
        rc = SQLBindParameter(s.stmt, n, SQL_PARAM_INPUT, v.c_type, v.sql_type, v.size, v.digits, v.bytes.data(),
                              static_cast<SQLLEN>(v.bytes.size()), &lengths[i]);
        if (!SQL_SUCCEEDED(rc)) return first_value(s, rc);
    }
    Outcome out = first_value(s, SQLExecute(s.stmt));
    SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
    return out;
}

struct Case {
    std::string form;  // "%s" where a value goes
    std::vector<Bound> values;
    std::vector<SQLSMALLINT> described;  // the markers' described types (may be empty)
};

void run_cases(std::vector<Case>& cases) {
    Session s(ParamPositions::connection());
    ASSERT_TRUE(s.connected);
    for (Case& c : cases) {
        const std::string literal_sql = fill(c.form, c.values, true);
        const std::string marker_sql = fill(c.form, c.values, false);
        SCOPED_TRACE(literal_sql);
        Outcome want = with_literals(s, literal_sql);
        ASSERT_TRUE(want.ok) << want.diagnostics;
        Outcome got = with_parameters(s, marker_sql, c.values, c.described);
        EXPECT_TRUE(got.ok) << got.diagnostics;
        EXPECT_EQ(got.value, want.value);
    }
}

// A marker beside a CASE, COALESCE, NULLIF or IFNULL, in an IN list, as a
// BETWEEN bound, a CASE result or operand and in HAVING is of the type of
// the expression it meets, for each C type it may be bound as.
TEST_F(ParamPositions, AMarkerTakesTheTypeOfTheExpressionItMeets) {
    const char* const either = "CASE WHEN 1 = 1 THEN t.date_modified ELSE t.date_end END";
    const std::string e = either;
    std::vector<Case> cases = {
        {"SELECT COUNT(*) FROM Calls t WHERE " + std::string(either) + " NOT IN (%s)",
         {timestamp(2023, 5, 9, 0, 4, 24)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE " + e + " BETWEEN {ts '2000-01-01 00:00:00'} AND %s",
         {timestamp(2023, 6, 1, 12, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE " + e + " IN (%s, {ts '2023-05-09 00:04:24'}, %s)",
         {timestamp(2023, 4, 2, 15, 17, 38), text("2023-11-14 22:13:20", SQL_VARCHAR, "{ts '2023-11-14 22:13:20'}")},
         {SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE COALESCE(t.date_end, t.date_modified) > %s",
         {timestamp(2023, 6, 1, 0, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE COALESCE(t.date_end, t.date_modified) > %s",
         {text("2023-06-01 00:00:00", SQL_VARCHAR, "{ts '2023-06-01 00:00:00'}")}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE {fn IFNULL(t.date_end, %s)} > {ts '2023-06-01 00:00:00'}",
         {timestamp(2024, 1, 1, 0, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE CASE WHEN t.duration_hours > 1 THEN %s ELSE t.date_modified END "
         "< {ts '2023-06-01 00:00:00'}",
         {timestamp(2000, 1, 1, 0, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE COALESCE(%s, t.date_modified) > {ts '2023-06-01 00:00:00'}",
         {timestamp(2000, 1, 1, 0, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        {"SELECT COUNT(*) FROM Calls t WHERE NULLIF(t.duration_hours, %s) IS NULL", {slong(1)}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Calls t WHERE CASE t.duration_hours WHEN %s THEN 1 ELSE 0 END = 1", {slong(2)},
         {SQL_INTEGER}},
        // A CASE of markers alone is of the type of what it is compared with.
        {"SELECT COUNT(*) FROM Calls t WHERE CASE WHEN t.duration_hours > 1 THEN %s ELSE %s END = t.duration_hours",
         {slong(2), text("0", SQL_VARCHAR, "0")}, {SQL_INTEGER, SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Contacts c WHERE CASE WHEN 1 = 1 THEN c.birthdate ELSE c.birthdate END "
         "NOT IN ({d '2000-02-29'}, %s, %s)",
         {date(1999, 12, 31), text("1900-01-01", SQL_VARCHAR, "{d '1900-01-01'}")}, {SQL_TYPE_DATE, SQL_TYPE_DATE}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN 1 = 1 THEN a.score_c ELSE 0.5 END > %s",
         {dbl(1000.25, "1000.25")}, {SQL_DOUBLE}},
        {"SELECT COUNT(*) FROM Accounts a WHERE COALESCE(a.headcount_c, 0) BETWEEN %s AND %s",
         {text("100", SQL_VARCHAR, "100"), dbl(50000.5, "50000.5")}, {SQL_INTEGER, SQL_INTEGER}},
        {"SELECT COUNT(*) FROM (SELECT t.status FROM Calls t GROUP BY t.status "
         "HAVING MAX(CASE WHEN 1 = 1 THEN t.date_modified END) > %s) g",
         {timestamp(2023, 6, 1, 0, 0, 0)}, {SQL_TYPE_TIMESTAMP}},
        // Beside a date moved by it a marker is a number of days; a count of
        // TIMESTAMPADD or SUBSTR is an integer.
        {"SELECT COUNT(*) FROM Contacts c WHERE c.birthdate < {d '9000-01-01'} AND c.birthdate + %s > "
         "{d '2000-01-01'}",
         {slong(30)}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Contacts c WHERE c.birthdate - %s < {d '2000-01-01'}",
         {text("59", SQL_VARCHAR, "59")}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Calls t WHERE {fn TIMESTAMPADD(SQL_TSI_DAY, %s, t.date_modified)} > "
         "{ts '2023-06-01 00:00:00'}",
         {slong(-30)}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Accounts a WHERE SUBSTRING(a.name FROM %s FOR %s) = 'a'", {slong(2), slong(1)},
         {SQL_INTEGER, SQL_INTEGER}},
    };
    run_cases(cases);
}

// A compared marker is compared: a text longer than the column it meets, a
// number beyond the precision of the literal it meets, a number bound as
// text past a whole column's range or with more decimals than the other side
// holds, a LIKE pattern longer than its column: each is a value, and the
// statement counts the rows that compare so (no 22001, no 22003). So is a
// marker among a compared CASE's results: described by the CASE's other
// results (an integer), a double, a fraction or a number past 32 bits bound
// for it stays what it is, neither cut to a whole number nor refused.
TEST_F(ParamPositions, AComparedMarkerIsNeverRefusedForItsSize) {
    const std::string long_id(37, 'x');
    const std::string long_pattern = "A" + std::string(299, '_') + "%";
    std::vector<Case> cases = {
        {"SELECT COUNT(*) FROM Cases WHERE id = %s", {text(long_id, SQL_VARCHAR, quoted(long_id))}, {}},
        {"SELECT COUNT(*) FROM Calls WHERE parent_id IN (%s, 'x')", {text(long_id, SQL_VARCHAR, quoted(long_id))}, {}},
        {"SELECT COUNT(*) FROM Cases WHERE {fn SOUNDEX(name)} = %s", {text(long_id, SQL_VARCHAR, quoted(long_id))}, {}},
        {"SELECT COUNT(*) FROM Accounts WHERE name LIKE %s",
         {text(long_pattern, SQL_VARCHAR, quoted(long_pattern))}, {}},
        {"SELECT COUNT(*) FROM Users WHERE 0.00999999 <= %s", {text("1000", SQL_NUMERIC, "1000", 4, 0)}, {}},
        {"SELECT COUNT(*) FROM Users WHERE 0.00000000 BETWEEN %s AND 1000.00000100",
         {text("-1000", SQL_VARCHAR, "-1000")}, {}},
        {"SELECT COUNT(*) FROM Users WHERE 0.00000000 BETWEEN %s AND 1000.00000100",
         {text("1000", SQL_VARCHAR, "1000")}, {}},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c < %s", {text("99999999999", SQL_VARCHAR, "99999999999")},
         {}},
        {"SELECT COUNT(*) FROM Accounts WHERE headcount_c <> %s", {text("2.5", SQL_VARCHAR, "2.5")}, {}},
        {"SELECT COUNT(*) FROM Accounts WHERE credit_limit_c > %s",
         {text("-0.000000001", SQL_VARCHAR, "-0.000000001")}, {}},
        {"SELECT COUNT(*) FROM Accounts WHERE credit_limit_c >= %s",
         {text("-0.000000001", SQL_DECIMAL, "-0.000000001", 10, 9)}, {}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN a.headcount_c > 2147483000 THEN a.headcount_c ELSE %s END "
         "<> a.headcount_c",
         {dbl(1e-10, "1e-10")}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN a.headcount_c < 0 THEN a.headcount_c ELSE %s END "
         "> a.headcount_c",
         {dbl(0.5, "0.5")}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN a.headcount_c > 2147483000 THEN a.headcount_c ELSE %s END "
         "<> a.headcount_c",
         {text("0.5", SQL_NUMERIC, "0.5", 2, 1)}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE a.headcount_c WHEN 0 THEN %s ELSE a.headcount_c END "
         "> 2147483647",
         {sbigint(1099511627776LL)}, {SQL_INTEGER}},
        // The tested value of an IN list or BETWEEN is compared once per
        // bound or value: a marker in it is compared each time, as bound.
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN a.headcount_c >= %s THEN 1 ELSE 0 END IN (1, 2)",
         {text("100.5", SQL_VARCHAR, "100.5")}, {SQL_INTEGER}},
        {"SELECT COUNT(*) FROM Accounts a WHERE CASE WHEN a.headcount_c < %s THEN 1 ELSE 0 END BETWEEN 1 AND 2",
         {text("2.5", SQL_VARCHAR, "2.5")}, {SQL_INTEGER}},
    };
    run_cases(cases);
}

}  // namespace
