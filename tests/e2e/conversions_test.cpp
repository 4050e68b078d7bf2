// Parameter conversions as ODBC's table of conversions from C to SQL data
// types gives them, through the unixODBC driver manager against the fake
// SugarCRM server: every C type bound as every SQL type (the pairs the table
// does not name are refused with 07006), and every kind of C value stored
// into every kind of column the server has, each either stored as the table
// says (read back from the server's own records) or refused with the table's
// SQLSTATE, storing nothing.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// Fixture of the tests below. It adds only the connection string to the fake-server fixture, and
// each test opens its own Session from it.
class Conversions : public tvtest::FakeSugarTest {
protected:
    // Built anew at each call, since the address and credentials come from the running fake
    // server. It names the driver by its path instead of a configured data source.
    static std::string connection() {
        return "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
               ";pwd=" + tvtest::FakeSugar::password();
    }
};

// ---- The table's classes --------------------------------------------------------------

// The C types of ODBC 3 (with the ODBC 2 names of the same codes) and the SQL
// types of ODBC 3, by the classes of the conversion table's pages.
enum CKind { C_CHAR, C_EXACT, C_APPROX, C_BIT, C_BINARY, C_DATE, C_TIME, C_TIMESTAMP, C_YM, C_DT, C_GUID };
// One C type to bind. The single_field flag is read only for the interval kinds:
// SQL_C_INTERVAL_DAY holds one number and converts to an exact numeric, while
// SQL_C_INTERVAL_DAY_TO_HOUR holds two and does not.
struct CType {
    SQLSMALLINT code;
    CKind kind;
    bool single_field;  // intervals of one field
};
// The binding test pairs each of these 38 entries with each of the 36 in kSqlTypes, 1368 binds in
// all. A new entry needs the right kind and flag, because table_converts decides from those two
// and never looks at the code.
const CType kCTypes[] = {
    {SQL_C_CHAR, C_CHAR, false},          {SQL_C_WCHAR, C_CHAR, false},
    {SQL_C_STINYINT, C_EXACT, false},     {SQL_C_UTINYINT, C_EXACT, false},
    {SQL_C_TINYINT, C_EXACT, false},      {SQL_C_SSHORT, C_EXACT, false},
    {SQL_C_USHORT, C_EXACT, false},       {SQL_C_SHORT, C_EXACT, false},
    {SQL_C_SLONG, C_EXACT, false},        {SQL_C_ULONG, C_EXACT, false},
    {SQL_C_LONG, C_EXACT, false},         {SQL_C_SBIGINT, C_EXACT, false},
    {SQL_C_UBIGINT, C_EXACT, false},      {SQL_C_NUMERIC, C_EXACT, false},
    {SQL_C_FLOAT, C_APPROX, false},       {SQL_C_DOUBLE, C_APPROX, false},
    {SQL_C_BIT, C_BIT, false},            {SQL_C_BINARY, C_BINARY, false},
    {SQL_C_TYPE_DATE, C_DATE, false},     {SQL_C_DATE, C_DATE, false},
    {SQL_C_TYPE_TIME, C_TIME, false},     {SQL_C_TIME, C_TIME, false},
    {SQL_C_TYPE_TIMESTAMP, C_TIMESTAMP, false}, {SQL_C_TIMESTAMP, C_TIMESTAMP, false},
    {SQL_C_INTERVAL_YEAR, C_YM, true},    {SQL_C_INTERVAL_MONTH, C_YM, true},
    {SQL_C_INTERVAL_YEAR_TO_MONTH, C_YM, false},
    {SQL_C_INTERVAL_DAY, C_DT, true},     {SQL_C_INTERVAL_HOUR, C_DT, true},
    {SQL_C_INTERVAL_MINUTE, C_DT, true},  {SQL_C_INTERVAL_SECOND, C_DT, true},
    {SQL_C_INTERVAL_DAY_TO_HOUR, C_DT, false}, {SQL_C_INTERVAL_DAY_TO_MINUTE, C_DT, false},
    {SQL_C_INTERVAL_DAY_TO_SECOND, C_DT, false}, {SQL_C_INTERVAL_HOUR_TO_MINUTE, C_DT, false},
    {SQL_C_INTERVAL_HOUR_TO_SECOND, C_DT, false}, {SQL_C_INTERVAL_MINUTE_TO_SECOND, C_DT, false},
    {SQL_C_GUID, C_GUID, false},
};

// Kept apart from CKind although the names run parallel, so that table_converts states each
// allowed pair outright instead of comparing kinds for equality.
enum SqlKind { S_CHAR, S_EXACT, S_APPROX, S_BIT, S_BINARY, S_DATE, S_TIME, S_TIMESTAMP, S_YM, S_DT, S_GUID };
struct SqlType {
    SQLSMALLINT code;
    SqlKind kind;
    bool single_field;
};
// SQL_GUID is listed although no C type converts to it, so that its refusal is tested too.
const SqlType kSqlTypes[] = {
    {SQL_CHAR, S_CHAR, false},           {SQL_VARCHAR, S_CHAR, false},
    {SQL_LONGVARCHAR, S_CHAR, false},    {SQL_WCHAR, S_CHAR, false},
    {SQL_WVARCHAR, S_CHAR, false},       {SQL_WLONGVARCHAR, S_CHAR, false},
    {SQL_DECIMAL, S_EXACT, false},       {SQL_NUMERIC, S_EXACT, false},
    {SQL_TINYINT, S_EXACT, false},       {SQL_SMALLINT, S_EXACT, false},
    {SQL_INTEGER, S_EXACT, false},       {SQL_BIGINT, S_EXACT, false},
    {SQL_REAL, S_APPROX, false},         {SQL_FLOAT, S_APPROX, false},
    {SQL_DOUBLE, S_APPROX, false},       {SQL_BIT, S_BIT, false},
    {SQL_BINARY, S_BINARY, false},       {SQL_VARBINARY, S_BINARY, false},
    {SQL_LONGVARBINARY, S_BINARY, false}, {SQL_TYPE_DATE, S_DATE, false},
    {SQL_TYPE_TIME, S_TIME, false},      {SQL_TYPE_TIMESTAMP, S_TIMESTAMP, false},
    {SQL_INTERVAL_YEAR, S_YM, true},     {SQL_INTERVAL_MONTH, S_YM, true},
    {SQL_INTERVAL_YEAR_TO_MONTH, S_YM, false},
    {SQL_INTERVAL_DAY, S_DT, true},      {SQL_INTERVAL_HOUR, S_DT, true},
    {SQL_INTERVAL_MINUTE, S_DT, true},   {SQL_INTERVAL_SECOND, S_DT, true},
    {SQL_INTERVAL_DAY_TO_HOUR, S_DT, false}, {SQL_INTERVAL_DAY_TO_MINUTE, S_DT, false},
    {SQL_INTERVAL_DAY_TO_SECOND, S_DT, false}, {SQL_INTERVAL_HOUR_TO_MINUTE, S_DT, false},
    {SQL_INTERVAL_HOUR_TO_SECOND, S_DT, false}, {SQL_INTERVAL_MINUTE_TO_SECOND, S_DT, false},
    {SQL_GUID, S_GUID, false},
};

// Whether the table converts a C type into an SQL type: the SQL types each of
// its pages (C to SQL: Character, Numeric, Bit, Binary, Date, Time,
// Timestamp, Year-Month and Day-Time Intervals, GUID) lists. This driver has
// no GUID type: SQL_GUID takes no C type.
bool table_converts(const CType& c, const SqlType& t) {
    // Must come before the switch: C_CHAR returns true for whatever SQL type reaches it, and would
    // otherwise accept SQL_GUID.
    if (t.kind == S_GUID) return false;
    switch (c.kind) {
        case C_CHAR: return true;
        case C_EXACT:
            // A number can fill an interval of one field only. SQL_C_SLONG therefore binds as
            // SQL_INTERVAL_DAY, but as SQL_INTERVAL_DAY_TO_HOUR it is expected to give 07006.
            return t.kind == S_CHAR || t.kind == S_EXACT || t.kind == S_APPROX || t.kind == S_BIT ||
                   ((t.kind == S_YM || t.kind == S_DT) && t.single_field);
        case C_APPROX: case C_BIT:
            // Unlike the exact types, these take no interval at all, not even one of a single
            // field: SQL_C_DOUBLE as SQL_INTERVAL_DAY is a 07006 pair.
            return t.kind == S_CHAR || t.kind == S_EXACT || t.kind == S_APPROX || t.kind == S_BIT;
        case C_BINARY:
            // Each SQL kind but the intervals, and SQL_GUID, which has already returned.
            return t.kind == S_CHAR || t.kind == S_EXACT || t.kind == S_APPROX || t.kind == S_BIT ||
                   t.kind == S_BINARY || t.kind == S_DATE || t.kind == S_TIME || t.kind == S_TIMESTAMP;
        // Dates and times do not convert into each other, but either goes into a timestamp, which
        // in turn goes into both.
        case C_DATE: return t.kind == S_CHAR || t.kind == S_DATE || t.kind == S_TIMESTAMP;
        case C_TIME: return t.kind == S_CHAR || t.kind == S_TIME || t.kind == S_TIMESTAMP;
        case C_TIMESTAMP: return t.kind == S_CHAR || t.kind == S_DATE || t.kind == S_TIME || t.kind == S_TIMESTAMP;
        case C_YM: case C_DT:
            // Year-month and day-time intervals never cross. The numeric case covers S_EXACT
            // alone, so an interval of days binds as SQL_INTEGER but not as SQL_DOUBLE or SQL_BIT;
            // the "interval of days" sample below expects the same.
            return t.kind == S_CHAR || t.kind == (c.kind == C_YM ? S_YM : S_DT) ||
                   (t.kind == S_EXACT && c.single_field);
        case C_GUID: return t.kind == S_CHAR;
    }
    // Each enumerator returns inside the switch; this gives a result for a value outside the enum.
    return false;
}

// Gives the SQLSTATE of the first diagnostic record, or an empty string if there is none, so a
// missing diagnostic shows up as a failed comparison. Call it before the next ODBC call on the
// statement, which would replace the diagnostics.
std::string first_state(Session& s) {
    auto d = s.stmt_diagnostics();
    return d.empty() ? "" : d.front().sqlstate;
}

// Every C type bound as every SQL type: accepted where the table converts the
// pair, else 07006; a code that is no C type is HY003.
TEST_F(Conversions, EveryCTypeBindsAsTheSqlTypesTheTableNames) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Nothing is executed in this test, so the zero bytes are never converted. The buffer only has
    // to be a valid address for the binds.
    char buffer[64] = {};
    SQLLEN indicator = 0;
    for (const CType& c : kCTypes) {
        for (const SqlType& t : kSqlTypes) {
            // Each bind replaces the one before it on parameter 1, so no reset is needed between
            // pairs. Size 10 and scale 0 serve for every type, because only the pair of types is
            // under test.
            SQLRETURN rc = SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c.code, t.code, 10, 0, buffer, sizeof buffer,
                                            &indicator);
            if (table_converts(c, t)) {
                EXPECT_EQ(SQL_SUCCESS, rc) << "C type " << c.code << " as SQL type " << t.code << ": " << s.stmt_text();
            } else {
                // The refusal has to come from the bind itself; an error put off until execution
                // would fail here.
                EXPECT_EQ(SQL_ERROR, rc) << "C type " << c.code << " as SQL type " << t.code;
                EXPECT_EQ("07006", first_state(s)) << "C type " << c.code << " as SQL type " << t.code;
            }
        }
        // SQL_C_DEFAULT stands for the C type of whatever SQL type.
        EXPECT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTERVAL_DAY, 10, 0,
                                                buffer, sizeof buffer, &indicator));
    }
    // An unknown code is a different error from an unsupported pair: HY003 says that the C type
    // does not exist, 07006 that it does not convert to this SQL type.
    EXPECT_EQ(SQL_ERROR,
              SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, 12345, SQL_VARCHAR, 10, 0, buffer, sizeof buffer, &indicator));
    EXPECT_EQ("HY003", first_state(s));
}

// ---- Values into the server's columns -----------------------------------------------------

template <class T>
std::vector<unsigned char> raw(const T& v) {
    // Copies the object's own bytes, as an application's buffer would hold them, so T must be
    // trivially copyable. The type fixes the width: callers write raw<SQLINTEGER>(-7) to get the
    // four bytes that SQL_C_SLONG reads.
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
}
// No terminator is included; the sample's length says where the text ends.
std::vector<unsigned char> chars(const std::string& t) { return {t.begin(), t.end()}; }
std::vector<unsigned char> wide(const std::u16string& t) {
    // Two bytes for each UTF-16 unit, in the machine's byte order. Lengths of wide text count
    // bytes, not characters, which is why the sample u"-17" gives 6.
    std::vector<unsigned char> b(t.size() * 2);
    std::memcpy(b.data(), t.data(), b.size());
    return b;
}

// The value is the integer in val divided by ten to the scale: 125 / 10^1 = 12.5. A sign of 1
// means positive, and precision counts the three digits.
SQL_NUMERIC_STRUCT numeric_12_5() {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 3;
    n.scale = 1;
    n.sign = 1;
    n.val[0] = 125;
    return n;
}

// 10^37: 38 digits.
SQL_NUMERIC_STRUCT numeric_1e37() {
    SQL_NUMERIC_STRUCT n{};
    // The scale stays 0 from the initializer, so the value is a whole number. Its 38 digits are
    // too long for the 36 characters of parent_id (22001) but fit description, and they exceed the
    // range of the integer and decimal columns (22003).
    n.precision = 38;
    n.sign = 1;
    const unsigned char digits[16] = {0, 0, 0, 0, 160, 54, 244, 0, 217, 70, 218, 213, 16, 238, 133, 7};
    std::memcpy(n.val, digits, sizeof digits);
    return n;
}

// The local date, because a time stored into a timestamp column takes the current date. The result
// is ten characters, so 16 bytes leave room for the terminator.
std::string today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char b[16];
    std::strftime(b, sizeof b, "%Y-%m-%d", &local);
    return b;
}

// A column of each kind the server has, bound as the SQL type SQLDescribeParam
// gives it.
struct Column {
    // The type, size and digits are passed to SQLBindParameter as they stand, so they set the
    // limits that samples run into: size 36 is why 37 characters into parent_id give 22001.
    const char* name;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    bool number;  // compared as numbers (the server keeps decimals, floats and bools its own way)
};
// The order is part of the test data: entry i here is what expect[i] of every sample refers to.
// Moving, adding or removing a column means changing each sample in step.
const Column kColumns[] = {
    {"parent_id", SQL_WVARCHAR, 36, 0, false},
    {"description", SQL_WLONGVARCHAR, 65535, 0, false},
    {"headcount_c", SQL_INTEGER, 10, 0, true},
    {"market_cap_c", SQL_BIGINT, 19, 0, true},
    {"credit_limit_c", SQL_NUMERIC, 26, 8, true},
    {"score_c", SQL_DOUBLE, 15, 0, true},
    {"verified_c", SQL_BIT, 1, 0, true},  // a flag: its parameter is a bit
    {"founded_c", SQL_TYPE_DATE, 10, 0, false},
    {"opening_time_c", SQL_TYPE_TIME, 8, 0, false},
    {"last_audit_c", SQL_TYPE_TIMESTAMP, 19, 0, false},
};
// Sizes Sample::expect. An entry left out of a sample compiles as an empty string, which the test
// then takes for an expected stored value and not for a refusal.
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// A value of one C type and what each column of kColumns holds after it is
// stored: the server's stored text, "<NULL>", or "!SQLSTATE" when the driver
// refuses it (at SQLBindParameter for a pair the table does not name, else
// at SQLExecute).
struct Sample {
    // Opens every failure message, joined with the column's name.
    const char* name;
    SQLSMALLINT c_type;
    std::vector<unsigned char> data;
    // Counts for text and binary data, or marks NULL with SQL_NULL_DATA. Types of fixed size take
    // their length from the type, so their samples give 0.
    SQLLEN length;  // the length/indicator
    std::string expect[kColumnCount];
};

bool same(const Column& column, const std::string& stored, const std::string& wanted) {
    // NULL has to be compared as text: strtod reads "<NULL>" as 0, so a NULL would otherwise pass
    // for a stored zero.
    if (!column.number || stored == "<NULL>" || wanted == "<NULL>") return stored == wanted;
    // Lets different spellings of a number match, such as 4.50000000 and 4.5, or 1e37 and the same
    // value written out. The parsed doubles must still be equal, with no tolerance.
    return std::strtod(stored.c_str(), nullptr) == std::strtod(wanted.c_str(), nullptr);
}

// Tries 25 samples on 10 columns, each pair with a record of its own. A pair goes through bind,
// execute, reading the SQLSTATE, resetting the parameter and reading the server's database, and
// the outcome is then checked against the sample's entry for that column.
TEST_F(Conversions, EveryKindOfValueIntoEveryKindOfColumn) {
    // The samples show how the states divide: 22001 when digits or characters would be lost (4.5
    // into an integer), 22003 out of range (200 into the flag), 22018 text that is no value of the
    // type ("abc" into a number), 22007 an impossible date into a date column (30 February), and
    // 22008 a time or fraction that the target cannot hold.
    const std::string k07006 = "!07006", k22001 = "!22001", k22003 = "!22003", k22007 = "!22007",
                      k22008 = "!22008", k22018 = "!22018";
    SQL_INTERVAL_STRUCT days{};
    days.interval_type = SQL_IS_DAY;
    days.intval.day_second.day = 3;
    SQL_INTERVAL_STRUCT day_to_second{};
    day_to_second.interval_type = SQL_IS_DAY_TO_SECOND;
    // Day, hour, minute, second, fraction: one day and 02:03:04, expected as the text "1
    // 02:03:04".
    day_to_second.intval.day_second = {1, 2, 3, 4, 0};
    // Its text form is 36 characters with the hyphens, exactly the size of parent_id, so it is
    // stored there whole.
    const SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
    // What the "time" sample should leave in last_audit_c: 10:20:30 on the current date.
    const std::string now = today() + " 10:20:30";
    // Columns: parent_id (36 characters), description, headcount_c,
    // market_cap_c, credit_limit_c, score_c, verified_c, founded_c,
    // opening_time_c, last_audit_c.
    const std::vector<Sample> samples = {
        // A new record given NULL for the flag holds its default, false.
        {"NULL", SQL_C_CHAR, chars("x"), SQL_NULL_DATA,
         {"<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "<NULL>", "0", "<NULL>", "<NULL>", "<NULL>"}},
        {"text 42", SQL_C_CHAR, chars("42"), 2, {"42", "42", "42", "42", "42", "42", k22003, k22018, k22018, k22018}},
        {"text 4.5", SQL_C_CHAR, chars("4.5"), 3,
         {"4.5", "4.5", k22001, k22001, "4.5", "4.5", k22003, k22018, k22018, k22018}},
        {"text abc", SQL_C_CHAR, chars("abc"), 3,
         {"abc", "abc", k22018, k22018, k22018, k22018, k22018, k22018, k22018, k22018}},
        {"text longer than the column", SQL_C_CHAR, chars(std::string(37, '7')), 37,
         {k22001, std::string(37, '7'), k22001, k22001, k22003, "7.77777777777778e36", k22003, k22018, k22018,
          k22018}},
        {"text of a date", SQL_C_CHAR, chars("2001-02-03"), 10,
         {"2001-02-03", "2001-02-03", k22018, k22018, k22018, k22018, k22018, "2001-02-03", k22018,
          "2001-02-03 00:00:00"}},
        {"text of a timestamp", SQL_C_CHAR, chars("2001-02-03 04:05:06"), 19,
         {"2001-02-03 04:05:06", "2001-02-03 04:05:06", k22018, k22018, k22018, k22018, k22018, k22008, "04:05:06",
          "2001-02-03 04:05:06"}},
        {"wide text -17", SQL_C_WCHAR, wide(u"-17"), 6,
         {"-17", "-17", "-17", "-17", "-17", "-17", k22003, k22018, k22018, k22018}},
        {"slong -7", SQL_C_SLONG, raw<SQLINTEGER>(-7), 0,
         {"-7", "-7", "-7", "-7", "-7", "-7", k22003, k07006, k07006, k07006}},
        {"sbigint 2^40", SQL_C_SBIGINT, raw<SQLBIGINT>(SQLBIGINT{1} << 40), 0,
         {"1099511627776", "1099511627776", k22003, "1099511627776", "1099511627776", "1099511627776", k22003, k07006,
          k07006, k07006}},
        {"numeric of 38 digits", SQL_C_NUMERIC, raw(numeric_1e37()), 0,
         {k22001, "1" + std::string(37, '0'), k22003, k22003, k22003, "1e37", k22003, k07006, k07006, k07006}},
        {"utinyint 200", SQL_C_UTINYINT, raw<unsigned char>(200), 0,
         {"200", "200", "200", "200", "200", "200", k22003, k07006, k07006, k07006}},
        {"double 4.5", SQL_C_DOUBLE, raw(4.5), 0,
         {"4.5", "4.5", k22001, k22001, "4.5", "4.5", k22003, k07006, k07006, k07006}},
        {"float 0.25", SQL_C_FLOAT, raw(0.25f), 0,
         {"0.25", "0.25", k22001, k22001, "0.25", "0.25", k22001, k07006, k07006, k07006}},
        {"numeric 12.5", SQL_C_NUMERIC, raw(numeric_12_5()), 0,
         {"12.5", "12.5", k22001, k22001, "12.5", "12.5", k22003, k07006, k07006, k07006}},
        {"bit 1", SQL_C_BIT, raw<unsigned char>(1), 0, {"1", "1", "1", "1", "1", "1", "1", k07006, k07006, k07006}},
        {"binary text", SQL_C_BINARY, chars("ab\xc3\xa9" "c"), 5,
         {"ab\xc3\xa9" "c", "ab\xc3\xa9" "c", k22003, k22003, k22003, k22003, k22003, k22003, k22003, k22003}},
        {"date", SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2001, 2, 3}), 0,
         {"2001-02-03", "2001-02-03", k07006, k07006, k07006, k07006, k07006, "2001-02-03", k07006,
          "2001-02-03 00:00:00"}},
        {"date that is none", SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2001, 2, 30}), 0,
         {k22008, k22008, k07006, k07006, k07006, k07006, k07006, k22007, k07006, k22007}},
        {"time", SQL_C_TYPE_TIME, raw(SQL_TIME_STRUCT{10, 20, 30}), 0,
         {"10:20:30", "10:20:30", k07006, k07006, k07006, k07006, k07006, k07006, "10:20:30", now}},
        {"timestamp with a fraction", SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 500000000}),
         0,
         {"2001-02-03 04:05:06.5", "2001-02-03 04:05:06.5", k07006, k07006, k07006, k07006, k07006, k22008, k22008,
          k22008}},
        {"timestamp at midnight", SQL_C_TYPE_TIMESTAMP, raw(SQL_TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0}), 0,
         {"2001-02-03 00:00:00", "2001-02-03 00:00:00", k07006, k07006, k07006, k07006, k07006, "2001-02-03", "00:00:00",
          "2001-02-03 00:00:00"}},
        {"interval of days", SQL_C_INTERVAL_DAY, raw(days), 0,
         {"3", "3", "3", "3", "3", k07006, k07006, k07006, k07006, k07006}},
        {"interval of days to seconds", SQL_C_INTERVAL_DAY_TO_SECOND, raw(day_to_second), 0,
         {"1 02:03:04", "1 02:03:04", k07006, k07006, k07006, k07006, k07006, k07006, k07006, k07006}},
        {"guid", SQL_C_GUID, raw(guid), 0,
         {"01234567-89AB-CDEF-0123-456789ABCDEF", "01234567-89AB-CDEF-0123-456789ABCDEF", k07006, k07006, k07006, k07006, k07006, k07006, k07006,
          k07006}},
    };
    // One statement serves every pair, so each round has to leave it without bound parameters for
    // the next.
    Session s(connection());
    ASSERT_TRUE(s.connected);
    int row = 0;
    for (const Sample& sample : samples) {
        for (size_t c = 0; c < kColumnCount; ++c) {
            const Column& column = kColumns[c];
            const std::string where = std::string(sample.name) + " into " + column.name;
            const std::string& want = sample.expect[c];
            // A unique website value for each pair, by which the record is found again. It is
            // written into the SQL as a literal, so the tested value is the only parameter.
            const std::string tag = "conversion-" + std::to_string(++row);
            std::string sql = std::string("INSERT INTO Accounts (website, ") + column.name + ") VALUES ('" + tag + "', ?)";
            std::vector<unsigned char> buffer = sample.data;
            // Leaves a terminator behind narrow or wide text. The length variable still ends
            // before it: "42" is a length of 2 in a buffer of 4 bytes.
            buffer.resize(buffer.size() + 2, 0);
            // A copy, since the bind takes a pointer to a modifiable length. The driver reads it
            // and the buffer at execution, so both must live until then.
            SQLLEN length = sample.length;
            SQLRETURN rc = SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, sample.c_type, column.sql_type, column.size,
                                            column.digits, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
            // Skipped after a refused bind, so that rc and the diagnostics still belong to the
            // bind. Refusals at either stage then pass through the same checks.
            if (rc == SQL_SUCCESS) rc = SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
            // Read before SQLFreeStmt, which would clear the diagnostics.
            const std::string state = rc == SQL_ERROR ? first_state(s) : "";
            // Drops the statement's pointers to buffer and length, which go out of scope at the
            // end of this round.
            SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
            // Reads the database directly and not through the driver, so an error in writing
            // cannot be hidden by a matching error in reading.
            const tvtest::Rows stored = tvtest::sqlite_rows(
                sugar().database_path(),
                std::string("SELECT ") + column.name + " FROM accounts WHERE deleted = 0 AND website = '" + tag + "'");
            if (want[0] == '!') {
                EXPECT_EQ(SQL_ERROR, rc) << where;
                EXPECT_EQ(want.substr(1), state) << where << "\n" << s.stmt_text();
                EXPECT_TRUE(stored.empty()) << where << ": a refused value stores nothing";
            } else {
                EXPECT_TRUE(SQL_SUCCEEDED(rc)) << where << "\n" << s.stmt_text();
                // An assertion and not an expectation, because the next check indexes the first
                // row.
                ASSERT_EQ(1u, stored.size()) << where;
                EXPECT_TRUE(same(column, stored[0][0], want)) << where << ": stored " << stored[0][0] << ", want "
                                                              << want;
            }
        }
    }
}

// ---- Fractions of a second in interval structures ---------------------------------------

SQLHDESC statement_descriptor(Session& s, SQLINTEGER which) {
    // Starts as a null handle, which is what the caller gets if the call fails; a function that
    // returns a value cannot use ASSERT. The descriptor belongs to the statement, so callers do
    // not free it.
    SQLHDESC d = SQL_NULL_HDESC;
    EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s.stmt, which, &d, 0, nullptr));
    return d;
}

// Sets a record's interval seconds precision; that unbinds it (as setting
// any such field does), so its buffer is bound again.
void set_seconds_precision(SQLHDESC d, SQLSMALLINT record, SQLSMALLINT precision, SQLPOINTER buffer) {
    // The precision must be set before the data pointer, since setting it afterwards would unbind
    // the record again. The number travels in the pointer argument itself, hence the cast through
    // intptr_t.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(d, record, SQL_DESC_PRECISION, (SQLPOINTER)(intptr_t)precision, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(d, record, SQL_DESC_DATA_PTR, buffer, 0));
}

// An interval structure counts its fraction of a second in units of its
// descriptor record's seconds precision (SQL_DESC_PRECISION: 6 unless the
// application sets another), both ways: 500000 is half a second by default,
// 500 with precision 3.
TEST_F(Conversions, IntervalFractionsCountUnitsOfTheRecordsSecondsPrecision) {
    Session s(connection());
    ASSERT_TRUE(s.connected);
    // Half and quarter seconds are chosen so that one decimal digit holds the first exactly and
    // cuts the second. The literals make the result independent of the server's records.
    const char* const query = "SELECT INTERVAL '1.5' SECOND, INTERVAL '2 03:04:05.25' DAY TO SECOND";

    // SQLGetData with the C type reads with the default precision.
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)query, SQL_NTS)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    SQL_INTERVAL_STRUCT seconds{}, day_to_second{};
    SQLLEN length = 0;
    // Nothing is bound yet, so the default of six digits applies: 0.5 s is 500000 units, and 0.25
    // s in the second column is 250000.
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_INTERVAL_SECOND, &seconds, sizeof seconds, &length))
        << s.stmt_text();
    EXPECT_EQ(1u, seconds.intval.day_second.second);
    EXPECT_EQ(500000u, seconds.intval.day_second.fraction);
    ASSERT_EQ(SQL_SUCCESS,
              SQLGetData(s.stmt, 2, SQL_C_INTERVAL_DAY_TO_SECOND, &day_to_second, sizeof day_to_second, &length))
        << s.stmt_text();
    EXPECT_EQ(2u, day_to_second.intval.day_second.day);
    EXPECT_EQ(5u, day_to_second.intval.day_second.second);
    EXPECT_EQ(250000u, day_to_second.intval.day_second.fraction);
    // The cursor has to be closed before the statement can be executed again.
    SQLFreeStmt(s.stmt, SQL_CLOSE);

    // Bound columns take their ARD record's precision; digits finer than it
    // are cut with 01S07.
    struct Bound {
        // One precision with the fractions expected for 0.5 s and 0.25 s. With precision 1 these
        // are 5 and 2: the quarter is 2.5 tenths, cut and not rounded, so the fetch returns
        // SQL_SUCCESS_WITH_INFO. With precision 0 both fractions are lost.
        SQLSMALLINT precision;  // -1: as SQLBindCol left it
        SQLUINTEGER half, quarter;
        SQLRETURN rc;
    } bound[] = {
        {-1, 500000, 250000, SQL_SUCCESS},
        {3, 500, 250, SQL_SUCCESS},
        {9, 500000000, 250000000, SQL_SUCCESS},
        {1, 5, 2, SQL_SUCCESS_WITH_INFO},
        {0, 0, 0, SQL_SUCCESS_WITH_INFO},
    };
    for (const Bound& b : bound) {
        SCOPED_TRACE("precision " + std::to_string(b.precision));
        // Cleared so that values left from the previous round cannot satisfy the checks.
        seconds = day_to_second = SQL_INTERVAL_STRUCT{};
        SQLLEN lengths[2] = {0, 0};
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(s.stmt, 1, SQL_C_INTERVAL_SECOND, &seconds, sizeof seconds, &lengths[0]));
        ASSERT_EQ(SQL_SUCCESS,
                  SQLBindCol(s.stmt, 2, SQL_C_INTERVAL_DAY_TO_SECOND, &day_to_second, sizeof day_to_second, &lengths[1]));
        SQLHDESC ard = statement_descriptor(s, SQL_ATTR_APP_ROW_DESC);
        // Has to follow SQLBindCol, which sets up the record with its default precision. The round
        // with -1 skips it to test that default.
        if (b.precision >= 0) {
            set_seconds_precision(ard, 1, b.precision, &seconds);
            set_seconds_precision(ard, 2, b.precision, &day_to_second);
        }
        ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)query, SQL_NTS)) << s.stmt_text();
        EXPECT_EQ(b.rc, SQLFetch(s.stmt)) << s.stmt_text();
        if (b.rc == SQL_SUCCESS_WITH_INFO) {
            EXPECT_EQ("01S07", first_state(s));
        }
        // Whole seconds must survive even where the fraction is cut.
        EXPECT_EQ(1u, seconds.intval.day_second.second);
        EXPECT_EQ(b.half, seconds.intval.day_second.fraction);
        EXPECT_EQ(5u, day_to_second.intval.day_second.second);
        EXPECT_EQ(b.quarter, day_to_second.intval.day_second.fraction);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // Closing the cursor keeps column bindings, so they are removed separately; the last part
        // of the test needs the records unbound.
        SQLFreeStmt(s.stmt, SQL_UNBIND);
    }

    // SQLGetData with SQL_ARD_TYPE reads as the (unbound) ARD record says.
    SQLHDESC ard = statement_descriptor(s, SQL_ATTR_APP_ROW_DESC);
    // The type goes first, because setting an interval type gives the record its default precision
    // and would undo the 2 set next. No data pointer is set, so the column stays unbound and is
    // left to SQLGetData.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_CONCISE_TYPE, (SQLPOINTER)SQL_C_INTERVAL_SECOND, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)2, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)query, SQL_NTS)) << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    seconds = SQL_INTERVAL_STRUCT{};
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_ARD_TYPE, &seconds, sizeof seconds, &length)) << s.stmt_text();
    // Half a second in hundredths, as precision 2 counts them.
    EXPECT_EQ(50u, seconds.intval.day_second.fraction);
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    SQLFreeStmt(s.stmt, SQL_UNBIND);

    // Parameters: compared with a literal, and stored as text into a field
    // (read back from the server's records). A fraction of a second or more
    // for its precision is refused (22015) and nothing is stored.
    struct Param {
        // The fraction is worth fraction / 10^precision seconds: 5 with precision 3 is 0.005 s,
        // stored as 1.005 seconds, while 1000 with precision 3 is a whole second and is refused.
        // With precision 0 only a fraction of 0 is possible.
        SQLSMALLINT precision;  // -1: as SQLBindParameter left it
        SQLUINTEGER fraction;
        const char* compared;   // the CASE's answer, or "!SQLSTATE"
        const char* stored;     // the stored text, or "!SQLSTATE"
    } params[] = {
        {-1, 500000, "same", "2 03:04:01.5"},
        {3, 500, "same", "2 03:04:01.5"},
        {9, 500000000, "same", "2 03:04:01.5"},
        {1, 5, "same", "2 03:04:01.5"},
        {3, 5, "not", "2 03:04:01.005"},
        {3, 1000, "!22015", "!22015"},
        {0, 0, "not", "2 03:04:01"},
    };
    int row = 0;
    for (const Param& p : params) {
        SCOPED_TRACE("precision " + std::to_string(p.precision) + ", fraction " + std::to_string(p.fraction));
        // Declared outside the lambda because the bind keeps its address, and the driver reads it
        // only at execution.
        SQL_INTERVAL_STRUCT value{};
        SQLLEN value_length = sizeof value;
        // Binds value as one second plus the fraction, or as 2 days 03:04:01 plus the fraction.
        // Both executions below call it again, since each is followed by a parameter reset.
        auto bind = [&](SQLSMALLINT c_type, SQLSMALLINT sql_type) {
            value.interval_type = c_type == SQL_C_INTERVAL_SECOND ? SQL_IS_SECOND : SQL_IS_DAY_TO_SECOND;
            value.intval.day_second = {0, 0, 0, 1, p.fraction};
            if (c_type == SQL_C_INTERVAL_DAY_TO_SECOND) value.intval.day_second = {2, 3, 4, 1, p.fraction};
            // The 9 is the seconds precision of the SQL type, wide enough for each fraction in the
            // list. The units of the C structure are set separately, in the application's
            // parameter descriptor below.
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, c_type, sql_type, 0, 9, &value,
                                                    sizeof value, &value_length));
            if (p.precision >= 0)
                set_seconds_precision(statement_descriptor(s, SQL_ATTR_APP_PARAM_DESC), 1, p.precision, &value);
        };
        bind(SQL_C_INTERVAL_SECOND, SQL_INTERVAL_SECOND);
        // The condition does not depend on the row, so it keeps either all users or none: a
        // positive count means that the parameter equals 1.5 seconds.
        SQLRETURN rc = SQLExecDirect(
            s.stmt, (SQLCHAR*)"SELECT COUNT(*) FROM Users WHERE ? = INTERVAL '1.5' SECOND", SQL_NTS);
        std::string answer = rc == SQL_ERROR ? "!" + first_state(s) : "";
        if (rc != SQL_ERROR) {
            // Starts at -1 so that a failed fetch or read gives "?" and is not mistaken for a
            // count of zero.
            SQLINTEGER count = -1;
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
            EXPECT_EQ(SQL_SUCCESS, SQLGetData(s.stmt, 1, SQL_C_SLONG, &count, 0, &length)) << s.stmt_text();
            answer = count > 0 ? "same" : count == 0 ? "not" : "?";
        }
        EXPECT_EQ(p.compared, answer) << s.stmt_text();
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        // Removes the first binding, so that the insert starts from a clean parameter.
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);

        const std::string tag = "interval-fraction-" + std::to_string(++row);
        // The longer interval goes into a text column, so the stored string shows the fraction's
        // exact digits, without trailing zeros: 500000 by default becomes "2 03:04:01.5".
        bind(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND);
        const std::string insert = "INSERT INTO Accounts (website, name) VALUES ('" + tag + "', ?)";
        rc = SQLExecDirect(s.stmt, (SQLCHAR*)insert.c_str(), SQL_NTS);
        // Empty unless execution failed, and taken before the reset below clears the diagnostics.
        const std::string state = rc == SQL_ERROR ? "!" + first_state(s) : "";
        SQLFreeStmt(s.stmt, SQL_RESET_PARAMS);
        const tvtest::Rows stored = tvtest::sqlite_rows(
            sugar().database_path(), "SELECT name FROM accounts WHERE deleted = 0 AND website = '" + tag + "'");
        if (p.stored[0] == '!') {
            EXPECT_EQ(p.stored, state);
            EXPECT_TRUE(stored.empty()) << "a refused value stores nothing";
        } else {
            EXPECT_EQ("", state) << s.stmt_text();
            // Stops the test if the record is missing, since the next line reads its first row.
            ASSERT_EQ(1u, stored.size());
            EXPECT_EQ(p.stored, stored[0][0]);
        }
    }
}

}  // namespace
