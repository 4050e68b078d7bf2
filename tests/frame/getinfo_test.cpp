// Driver information: SQLGetInfo's answers, truncation and wide form, and
// SQLGetFunctions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "frame/connect.h"
#include "frame/handles.h"
#include "util/memory_link.h"
#include "util/odbc_env.h"

namespace {

// Opens an environment and a connection handle and gives the connection in-memory link tables, so
// SQLDriverConnect runs without a network. Connecting is left to each test, because some of them
// check the answers given before a connection exists.
class DriverInfo : public ::testing::Test {
protected:
    void SetUp() override {
        memlink::reset();
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        // The tables go into the connection's own dal, so this has to follow open(), which creates
        // the connection, and come before connect(), which uses them.
        dal_set_link_tables(as_dbc(dbc_)->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops(2)}, {});
    }
    void TearDown() override { odbc_.close(); }
    // The default string supplies the data source "nowhere" and the user "me" that TextAnswers
    // expects back. A failed assertion here leaves this helper only; the calling test runs on.
    void connect(const char* text = "DSN=nowhere;UID=me") {
        ASSERT_EQ(SQL_SUCCESS, SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)text, SQL_NTS, nullptr, 0, nullptr,
                                                SQL_DRIVER_NOPROMPT));
    }
    // The return code is not looked at: without a record the buffer keeps its empty start value
    // and the result is "".
    std::string state(int record = 1) {
        SQLCHAR sqlstate[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR message[512];
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, static_cast<SQLSMALLINT>(record), sqlstate, &native, message,
                      sizeof message, &length);
        return reinterpret_cast<char*>(sqlstate);
    }
    // Fetches a text answer and checks that the reported length equals the string's, terminator
    // not counted. The length starts at -1, so a call that never sets it fails. An answer that
    // does not fit in 2048 bytes fails as well, since truncation is not SQL_SUCCESS.
    std::string text(SQLUSMALLINT type) {
        char buffer[2048];
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc_, type, buffer, sizeof buffer, &length)) << type;
        EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(buffer)), length) << type;
        return buffer;
    }

    // Declared ahead of the two references, which bind to its members. They therefore follow
    // whatever open() and close() store there.
    tvtest::OdbcEnv odbc_;
    SQLHENV& env_ = odbc_.env;
    SQLHDBC& dbc_ = odbc_.dbc;
};

TEST_F(DriverInfo, TextAnswers) {
    connect();
    struct Case {
        SQLUSMALLINT type;
        const char* answer;
    } cases[] = {
        {SQL_DATA_SOURCE_NAME, "nowhere"}, {SQL_DRIVER_NAME, "libtvcrm.so"},
        {SQL_DRIVER_VER, "01.00.0017"},    {SQL_ODBC_VER, "01.00.0017"},
        {SQL_DBMS_VER, "01.00.0017"},      {SQL_ROW_UPDATES, "N"},
        {SQL_SERVER_NAME, "Sugar"},        {SQL_SEARCH_PATTERN_ESCAPE, "\\"},
        {SQL_DATABASE_NAME, "KW"},         {SQL_DBMS_NAME, "Tavelin Marlpit Driver"},
        {SQL_ACCESSIBLE_TABLES, "Y"},      {SQL_IDENTIFIER_QUOTE_CHAR, "\""},
        {SQL_SCHEMA_TERM, "SCHEMA"},       {SQL_PROCEDURE_TERM, "QUERY"},
        {SQL_CATALOG_NAME_SEPARATOR, "."}, {SQL_CATALOG_TERM, "DATABASE"},
        {SQL_TABLE_TERM, "table"},         {SQL_USER_NAME, "me"},
        {SQL_DRIVER_ODBC_VER, "03.51"},    {SQL_SPECIAL_CHARACTERS, " $"},
        {SQL_XOPEN_CLI_YEAR, "1994"},      {SQL_COLLATION_SEQ, "ISO 8859-1"},
        {SQL_NEED_LONG_DATA_LEN, "N"},     {SQL_CATALOG_NAME, "Y"},
        {SQL_DESCRIBE_PARAMETER, "Y"},     {SQL_MULT_RESULT_SETS, "Y"},
    };
    // text() returns a std::string, so this compares contents and not pointers.
    for (const Case& c : cases) EXPECT_EQ(c.answer, text(c.type)) << c.type;
    std::string keywords = text(SQL_KEYWORDS);
    // Finding the text at offset 0 means that the list begins with it.
    EXPECT_EQ(0u, keywords.find("ADD,ALL,ALTER,AND,ANY,AS,ASC,AUTHORIZATION,AUTO_INCREMENT,AVG,"));
    // A comma-separated list of bare words: nothing but capitals, digits and
    // underscores between the commas, no empty entry.
    std::string word;
    // The loop runs one step past the last character and treats the end as a comma, so the last
    // word is checked too. For "ADD,ALL" the step at i = 7 closes "ALL". A trailing comma would
    // leave an empty word and fail.
    for (size_t i = 0; i <= keywords.size(); ++i) {
        if (i == keywords.size() || keywords[i] == ',') {
            EXPECT_FALSE(word.empty()) << "empty keyword before offset " << i;
            word.clear();
        } else {
            const char ch = keywords[i];
            EXPECT_TRUE((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_')
                << "'" << ch << "' at offset " << i;
            word += ch;
        }
    }
    // The tail is 31 characters long, so its last occurrence must start 31 before the end. Its
    // leading comma makes sure VIEW is a whole word.
    const std::string tail = ",VIEW,WHEN,WHERE,WITH,WORK,YEAR";
    EXPECT_EQ(keywords.size() - tail.size(), keywords.rfind(tail)) << "the list ends with YEAR";
}

// ODBC information types answer in either 16 or 32 bits, and applications size their variables
// accordingly. Each case therefore checks the value, the reported width and that nothing beyond
// the width is touched.
TEST_F(DriverInfo, NumericAnswersHaveTheirWidths) {
    connect();
    struct Case {
        SQLUSMALLINT type;
        int width;
        SQLUINTEGER answer;
    } cases[] = {
        {SQL_MAX_DRIVER_CONNECTIONS, 2, 0},   {SQL_ODBC_API_CONFORMANCE, 2, 1},
        {SQL_CURSOR_COMMIT_BEHAVIOR, 2, 2},   {SQL_TXN_CAPABLE, 2, SQL_TC_NONE},
        {SQL_CURSOR_ROLLBACK_BEHAVIOR, 2, SQL_CB_PRESERVE}, {SQL_TXN_ISOLATION_OPTION, 4, 0},
        {SQL_IDENTIFIER_CASE, 2, 4},          {SQL_MAX_COLUMNS_IN_INDEX, 2, 10},
        {SQL_MAX_CATALOG_NAME_LEN, 2, 16},    {SQL_MAX_SCHEMA_NAME_LEN, 2, 25},
        {SQL_MAX_IDENTIFIER_LEN, 2, 64},      {SQL_MAX_TABLE_NAME_LEN, 2, 64},
        {SQL_DEFAULT_TXN_ISOLATION, 4, 0},    {SQL_ODBC_INTERFACE_CONFORMANCE, 4, 2},
        {SQL_UNION, 4, 3},                    {SQL_INSERT_STATEMENT, 4, 7},
        {SQL_SCROLL_CONCURRENCY, 4, 11},      {SQL_GETDATA_EXTENSIONS, 4, 11},
        {SQL_BOOKMARK_PERSISTENCE, 4, 18},    {SQL_SCROLL_OPTIONS, 4, 19},
        {SQL_SUBQUERIES, 4, 31},              {SQL_MAX_INDEX_SIZE, 4, 83},
        {SQL_AGGREGATE_FUNCTIONS, 4, 127},    {65003, 4, 127},
        {SQL_FETCH_DIRECTION, 4, 191},        {SQL_SQL92_STRING_FUNCTIONS, 4, 239},
        {SQL_TIMEDATE_ADD_INTERVALS, 4, 511}, {SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 4, 472},
        {SQL_STATIC_CURSOR_ATTRIBUTES1, 4, 114255},  {SQL_SQL92_GRANT, 4, 8176},
        {SQL_SQL92_PREDICATES, 4, 16007},     {SQL_KEYSET_CURSOR_ATTRIBUTES2, 4, 65739},
        {SQL_SQL92_REVOKE, 4, 32160},         {SQL_MAX_STATEMENT_LEN, 4, 0},
        {SQL_DATETIME_LITERALS, 4, 65535},    {SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 4, 40961},
        {SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 4, 0},  {SQL_STATIC_CURSOR_ATTRIBUTES2, 4, 67721},
        {SQL_TIMEDATE_FUNCTIONS, 4, 2097151}, {SQL_INFO_SCHEMA_VIEWS, 4, 4939878},
        {SQL_CONVERT_TINYINT, 4, 14970367},   {SQL_CONVERT_DATE, 4, 15109889},
        {SQL_CONVERT_TIME, 4, 15142657},      {SQL_CONVERT_TIMESTAMP, 4, 15175425},
        {SQL_CONVERT_INTERVAL_DAY_TIME, 4, 15494937}, {SQL_CONVERT_BIGINT, 4, 16547839},
        {SQL_CONVERT_VARCHAR, 4, 16777215},   {SQL_NUMERIC_FUNCTIONS, 4, 16777215},
        {SQL_MAX_ROW_SIZE, 4, 0},             {SQL_ASYNC_MODE, 4, SQL_AM_CONNECTION},
    };
    for (const Case& c : cases) {
        unsigned char buffer[8];
        // The filler shows how far the driver wrote. The bytes are unsigned because a signed char
        // holding 0xAB would compare as a negative number.
        std::memset(buffer, 0xAB, sizeof buffer);
        SQLSMALLINT length = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc_, c.type, buffer, sizeof buffer, &length)) << c.type;
        EXPECT_EQ(c.width, length) << c.type;
        SQLUINTEGER value = 0;
        // Just the bytes of the answer are copied out. Reading four bytes of a 2-byte answer of 16
        // would pick up filler and give 0xABAB0010 on a little-endian machine.
        if (c.width == 2) {
            SQLUSMALLINT v16;
            std::memcpy(&v16, buffer, 2);
            value = v16;
        } else {
            std::memcpy(&value, buffer, 4);
        }
        EXPECT_EQ(c.answer, value) << c.type;
        // Index 2 or 4 is the first byte after the answer; the 8-byte buffer leaves room for this
        // look in both cases.
        EXPECT_EQ(0xAB, buffer[c.width]) << c.type << ": nothing written past the answer";
    }
}

// Types the driver does not know must fail rather than answer zero, which an application could
// take for a real value. 65000 is refused although 65003 is answered above, so a high number is
// not accepted merely for being high.
TEST_F(DriverInfo, UnknownTypesAreOutOfRange) {
    connect();
    for (SQLUSMALLINT type : {3, 4, 135, 171, 173, 9999, 65000}) {
        SQLUINTEGER value = 0;
        EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc_, type, &value, sizeof value, nullptr)) << type;
        EXPECT_EQ("HY096", state()) << type;
    }
}

// Five bytes hold "Tave" and the terminator. The length is that of "Tavelin Marlpit Driver", 7 + 1
// + 7 + 1 + 6 = 22, so the caller can retry with 23 bytes.
TEST_F(DriverInfo, ACutTextPostsATruncationWarningWithTheFullLength) {
    connect();
    char buffer[5];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(dbc_, SQL_DBMS_NAME, buffer, sizeof buffer, &length));
    EXPECT_STREQ("Tave", buffer);
    EXPECT_EQ(22, length);
    EXPECT_EQ("01004", state());
}

// There is no connect() here on purpose. The two version queries work on a bare connection handle,
// while the database name needs an open connection and gives 08003.
TEST_F(DriverInfo, BeforeConnectingOnlyTheVersionsAreAnswered) {
    char buffer[32];
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc_, SQL_DRIVER_ODBC_VER, buffer, sizeof buffer, nullptr));
    EXPECT_STREQ("03.51", buffer);
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc_, SQL_ODBC_VER, buffer, sizeof buffer, nullptr));
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc_, SQL_DBMS_NAME, buffer, sizeof buffer, nullptr));
    EXPECT_EQ("08003", state());
}

// The connection string has neither DSN nor UID. Both answers must still succeed, with length 0,
// which text() checks along with the contents.
TEST_F(DriverInfo, WithoutDataSourceAndUserTheNamesAreEmpty) {
    connect("uri=http://x");
    EXPECT_EQ("", text(SQL_DATA_SOURCE_NAME));
    EXPECT_EQ("", text(SQL_USER_NAME));
}

TEST_F(DriverInfo, TheWideFormAnswersTextInUtf16) {
    connect();
    SQLWCHAR buffer[5];
    SQLSMALLINT length = 0;
    // Lengths are in bytes on both sides. The buffer offers 10 bytes, which is four UTF-16 units
    // and a terminator, and the 11 characters of the whole name are reported as 22.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfoW(dbc_, SQL_DRIVER_NAME, buffer, sizeof buffer, &length));
    EXPECT_EQ(22, length) << "bytes of the whole text (libtvcrm.so)";
    EXPECT_EQ((std::vector<SQLWCHAR>{'l', 'i', 'b', 't', 0}), std::vector<SQLWCHAR>(buffer, buffer + 5));
    // Numbers have no wide form: the same 2-byte value comes back as from SQLGetInfo.
    SQLUSMALLINT max = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfoW(dbc_, SQL_MAX_CATALOG_NAME_LEN, &max, sizeof max, &length));
    EXPECT_EQ(16, max);
    EXPECT_EQ(2, length);
}

// Asks for the supported functions in the three ways ODBC offers: one function at a time, the ODBC
// 3 bitmap and the older array of 100 flags. The answers have to agree with one another.
TEST_F(DriverInfo, SupportedFunctions) {
    SQLUSMALLINT one = 7;
    EXPECT_EQ(SQL_ERROR, SQLGetFunctions(dbc_, SQL_API_SQLFETCH, &one)) << "not before connecting";
    EXPECT_EQ("HY010", state());
    connect();
    struct Case {
        SQLUSMALLINT id;
        SQLUSMALLINT supported;
    } cases[] = {{SQL_API_SQLTABLEPRIVILEGES, 0}, {SQL_API_SQLFETCHSCROLL, 1}, {SQL_API_SQLBROWSECONNECT, 0},
                 {SQL_API_SQLTRANSACT, 0},         {SQL_API_SQLDRIVERCONNECT, 1}, {SQL_API_SQLGETINFO, 1},
                 {SQL_API_SQLCOLUMNPRIVILEGES, 0}, {SQL_API_SQLBULKOPERATIONS, 1},
                 {SQL_API_SQLCOPYDESC, 0} /* it only refuses */};
    for (const Case& c : cases) {
        EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc_, c.id, &one));
        EXPECT_EQ(c.supported, one) << c.id;
    }

    SQLUSMALLINT all[SQL_API_ODBC3_ALL_FUNCTIONS_SIZE];
    EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc_, SQL_API_ODBC3_ALL_FUNCTIONS, all));
    // The bitmap keeps sixteen functions to a word: the id divided by 16 picks the word and the
    // remainder the bit. Testing SQLFetchScroll's bit by hand checks the layout without relying on
    // the SQL_FUNC_EXISTS macro.
    EXPECT_TRUE(all[63] & (1 << 13)) << "1021 = 63 * 16 + 13";
    EXPECT_TRUE(SQL_FUNC_EXISTS(all, SQL_API_SQLGETINFO));
    EXPECT_FALSE(SQL_FUNC_EXISTS(all, SQL_API_SQLTABLEPRIVILEGES));
    // Counting the set bits over the whole array also catches a stray bit for an id that is not
    // tested by name. Adding or removing a supported function changes this number.
    int bits = 0;
    for (SQLUSMALLINT word : all) bits += __builtin_popcount(word);
    EXPECT_EQ(70, bits);

    SQLUSMALLINT old[100];
    EXPECT_EQ(SQL_SUCCESS, SQLGetFunctions(dbc_, SQL_API_ALL_FUNCTIONS, old));
    // The older array has one entry for each id from 0 to 99, so functions with higher ids, such
    // as 1021, cannot appear in it. The expected count is taken from the driver's own list,
    // restricted to those ids.
    int below_100 = 0;
    for (SQLUSMALLINT id : supported_functions) below_100 += id < 100;
    int set = 0;
    // Entries must be exactly SQL_TRUE to count; another nonzero value would make the totals
    // differ.
    for (SQLUSMALLINT v : old) set += v == SQL_TRUE;
    EXPECT_EQ(below_100, set);
    EXPECT_EQ(SQL_TRUE, old[SQL_API_SQLFETCH]);
    EXPECT_EQ(SQL_FALSE, old[SQL_API_SQLTRANSACT]);
}

}  // namespace
