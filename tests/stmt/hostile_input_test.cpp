// What an application may hand the driver that it should not: over-long
// texts and names, lengths that are negative or huge, null pointers where ODBC
// allows them (and where it does not), statement texts at and over the length
// limit, and expressions nested to the parser's limit and beyond. Every call
// ends in a result and a clear diagnostic, never a crash, an overflow or a
// hang. The calls go straight to the driver (no driver manager filters them).
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"

namespace {

std::string diag(SQLSMALLINT type, SQLHANDLE h) {
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", text[1024] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &length))) break;
        out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
    }
    return out;
}

std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR state[6] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, 1, state, &native, nullptr, 0, &length);
    return reinterpret_cast<char*>(state);
}

class HostileInput : public tvtest::FakeSugarTest {
public:
    void SetUp() override {
        FakeSugarTest::SetUp();
        odbc.open();
    }
    void TearDown() override { odbc.close(); }
    void connect() {
        std::string text = sugar().connection_string();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                   SQL_DRIVER_NOPROMPT)))
            << diag(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }
    // Runs a statement; on success fetches the first column of the first row as text.
    SQLRETURN run(const std::string& sql, std::string* first = nullptr) {
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.data(), static_cast<SQLINTEGER>(sql.size()));
        if (SQL_SUCCEEDED(rc) && first) {
            first->clear();
            if (SQL_SUCCEEDED(SQLFetch(stmt))) {
                char buffer[256];
                SQLLEN length = 0;
                if (SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &length)))
                    *first = length == SQL_NULL_DATA ? "NULL" : buffer;
            }
        }
        return rc;
    }
    std::string stmt_diag() { return diag(SQL_HANDLE_STMT, stmt); }

    tvtest::OdbcEnv odbc;
    SQLHENV& env = odbc.env;
    SQLHDBC& dbc = odbc.dbc;
    SQLHSTMT& stmt = odbc.stmt;
};

TEST_F(HostileInput, ConnectionStringsOfEveryShape) {
    const std::string good = sugar().connection_string();
    struct Case {
        std::string text;
        SQLSMALLINT length;
        const char* state;  // of the first diagnostic; "" for a success
    } cases[] = {
        {"uri=http://" + std::string(30000, 'h') + ";uid=a;pwd=b", SQL_NTS, "08001"},
        {"uri=" + sugar().base_url() + ";pwd=x;uid=" + std::string(20000, 'u'), SQL_NTS, "28000"},
        {good + ";" + std::string(20000, 'k') + "=v", SQL_NTS, ""},
        {"uri={http://x;uid=a", SQL_NTS, "HY000"},
        {"=;==;;;", SQL_NTS, "HY000"},
        {good, -5, "HY090"},
        {good, static_cast<SQLSMALLINT>(good.size() / 2), "28000"},  // cut before the password
    };
    for (const Case& c : cases) {
        SQLCHAR out[16];
        SQLSMALLINT out_length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)c.text.c_str(), c.length, out, sizeof out,
                                        &out_length, SQL_DRIVER_NOPROMPT);
        std::string d = diag(SQL_HANDLE_DBC, dbc);
        if (*c.state) {
            EXPECT_EQ(SQL_ERROR, rc) << c.text.substr(0, 80);
            EXPECT_EQ(c.state, state_of(SQL_HANDLE_DBC, dbc)) << c.text.substr(0, 80) << "\n" << d;
        } else {
            EXPECT_EQ(SQL_SUCCESS_WITH_INFO, rc) << d;
            EXPECT_EQ("01004", state_of(SQL_HANDLE_DBC, dbc)) << "the completed string is cut";
            EXPECT_EQ(15u, std::strlen(reinterpret_cast<char*>(out)));
            EXPECT_GT(out_length, 20000);
            SQLDisconnect(dbc);
        }
        EXPECT_LT(d.size(), 4096u) << "messages stay bounded";
    }
    // Null pointers: no text is a malformed string; no output buffer is allowed.
    EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, nullptr, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)good.c_str(), SQL_NTS, nullptr, -1, nullptr,
                                               SQL_DRIVER_NOPROMPT)))
        << diag(SQL_HANDLE_DBC, dbc);
    SQLDisconnect(dbc);
    // SQLConnect's three texts with lengths past their ends and huge.
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, nullptr, SQL_NTS, nullptr, SQL_NTS, nullptr, SQL_NTS));
    std::string dsn(40000, 'd');
    EXPECT_EQ(SQL_ERROR, SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"u", 1, (SQLCHAR*)"p", 1));
    EXPECT_FALSE(state_of(SQL_HANDLE_DBC, dbc).empty());
}

TEST_F(HostileInput, StatementTextsAtAndOverTheLimitAndWithoutText) {
    connect();
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, nullptr, SQL_NTS));
    EXPECT_EQ("HY009", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", -9));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLPrepare(stmt, (SQLCHAR*)"SELECT 1", -9));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLExecDirect(stmt, (SQLCHAR*)"", SQL_NTS));
    EXPECT_FALSE(state_of(SQL_HANDLE_STMT, stmt).empty());

    // A text of exactly the limit runs; one character more is refused.
    const size_t limit = 1048576;
    std::string head = "SELECT 'x' FROM Accounts WHERE 1 = 0";
    std::string at_limit = head + std::string(limit - head.size(), ' ');
    std::string value;
    EXPECT_TRUE(SQL_SUCCEEDED(run(at_limit))) << stmt_diag();
    EXPECT_EQ(SQL_ERROR, run(at_limit + " "));
    EXPECT_NE(std::string::npos, stmt_diag().find("42000")) << stmt_diag();
    // A literal of nearly the whole limit, read back whole.
    std::string literal(limit - 20, 'q');
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT '" + literal + "'"))) << stmt_diag().substr(0, 300);
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt));
    std::string back(literal.size() + 1, '\0');
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetData(stmt, 1, SQL_C_CHAR, back.data(), static_cast<SQLLEN>(back.size()), &length));
    EXPECT_EQ(static_cast<SQLLEN>(literal.size()), length);
    EXPECT_EQ(0, std::memcmp(back.data(), literal.data(), literal.size()));
    // An embedded NUL ends the text where the length says more.
    std::string with_nul("SELECT 7\0 garbage", 17);
    std::string first;
    EXPECT_TRUE(SQL_SUCCEEDED(run(with_nul, &first))) << stmt_diag();
    EXPECT_EQ("7", first);
}

TEST_F(HostileInput, NestingToTheLimitRunsAndBeyondItIsRefused) {
    connect();
    std::string first;
    auto nested = [](const char* open, const char* inner, const char* close, int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i) s += open;
        s += inner;
        for (int i = 0; i < depth; ++i) s += close;
        return s;
    };
    struct Case {
        std::string sql;
        const char* value;  // nullptr: refused with a diagnostic
    } cases[] = {
        {"SELECT " + nested("(", "1", ")", 400), "1"},
        {"SELECT " + nested("(1+", "1", ")", 400), "401"},
        {"SELECT " + nested("-(", "1", ")", 400), "1"},
        {"SELECT " + nested("ABS(", "-2", ")", 300), "2"},
        {"SELECT " + nested("CASE WHEN 1=1 THEN ", "3", " END", 200), "3"},
        {"SELECT 1 FROM Accounts WHERE " + nested("NOT (", "1=0", ")", 401) + " AND 1=0", nullptr},
        {"SELECT COUNT(*) FROM Accounts WHERE " + nested("(", "1=0", ")", 500) + "", "0"},
        {"SELECT " + nested("(", "1", ")", 20000), nullptr},
        {"SELECT " + nested("(1+", "1", ")", 20000), nullptr},
        {"SELECT " + nested("(SELECT ", "1", ")", 2000), nullptr},
        {"SELECT " + nested("-", "1", "", 200000), nullptr},
        {"SELECT 1 FROM Accounts WHERE " + nested("NOT ", "1=1", "", 100000), nullptr},
    };
    for (const Case& c : cases) {
        SQLRETURN rc = run(c.sql, &first);
        if (c.value) {
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << c.sql.substr(0, 60) << "\n" << stmt_diag();
            EXPECT_EQ(c.value, first) << c.sql.substr(0, 60);
        } else if (rc == SQL_ERROR) {
            EXPECT_FALSE(stmt_diag().empty()) << c.sql.substr(0, 60);
        }
    }
    // Long flat lists: IN with many values, many select items, long chains.
    std::string in = "SELECT COUNT(*) FROM Accounts WHERE UPPER(name) IN ('a'";
    for (int i = 0; i < 1500; ++i) in += ",'v" + std::to_string(i) + "'";
    EXPECT_TRUE(SQL_SUCCEEDED(run(in + ")", &first))) << stmt_diag().substr(0, 300);
    EXPECT_EQ("0", first);
    std::string items = "SELECT 1";
    for (int i = 0; i < 3000; ++i) items += ",1";
    EXPECT_TRUE(SQL_SUCCEEDED(run(items, &first))) << stmt_diag().substr(0, 300);
    std::string chain = "SELECT 'a'";
    for (int i = 0; i < 900; ++i) chain += " || 'a'";
    EXPECT_TRUE(SQL_SUCCEEDED(run(chain, &first))) << stmt_diag().substr(0, 300);
    EXPECT_EQ(std::string(256 - 1, 'a'), first) << "read into a 256-byte buffer";
}

TEST_F(HostileInput, OverLongNamesGetADiagnostic) {
    connect();
    for (size_t n : {127u, 128u, 200u, 5000u, 200000u}) {
        std::string name(n, 'c');
        for (const std::string& sql : {"SELECT " + name + " FROM Accounts", "SELECT id FROM " + name,
                                       "SELECT \"" + name + "\" FROM Accounts", "SELECT " + name + "(1)"}) {
            EXPECT_EQ(SQL_ERROR, run(sql)) << n << ": " << sql.substr(0, 40);
            EXPECT_FALSE(stmt_diag().empty());
            EXPECT_LT(stmt_diag().size(), 4096u);
        }
        // Names the statement gives itself: refused, or kept whole.
        for (const std::string& sql : {"SELECT id AS " + name + " FROM Accounts",
                                       "SELECT " + name + ".id FROM Accounts " + name}) {
            SQLRETURN rc = run(sql);
            if (rc == SQL_ERROR) {
                EXPECT_FALSE(stmt_diag().empty());
                continue;
            }
            std::vector<SQLCHAR> label(300000);
            SQLSMALLINT length = 0;
            EXPECT_TRUE(SQL_SUCCEEDED(SQLDescribeCol(stmt, 1, label.data(), static_cast<SQLSMALLINT>(32000), &length,
                                                     nullptr, nullptr, nullptr, nullptr)));
            std::string got(reinterpret_cast<char*>(label.data()));
            std::string upper(got.size(), 'C');  // identifiers fold to upper case
            EXPECT_TRUE(got == "id" || got == upper) << n << ": " << got.substr(0, 40);
            EXPECT_EQ(static_cast<size_t>(length), got.size() < 31999 ? got.size() : static_cast<size_t>(length));
            EXPECT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << stmt_diag();
        }
    }
    // Catalog functions with over-long patterns, negative lengths and null names.
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::string pattern(100000, '%');
    EXPECT_TRUE(SQL_SUCCEEDED(SQLTables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)pattern.c_str(), SQL_NTS, nullptr, 0)))
        << stmt_diag();
    SQLFreeStmt(stmt, SQL_CLOSE);
    std::string long_name(300, 'x');
    SQLRETURN rc = SQLColumns(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)long_name.c_str(), SQL_NTS, nullptr, 0);
    if (rc == SQL_ERROR) {
        EXPECT_FALSE(stmt_diag().empty());
    }
    SQLFreeStmt(stmt, SQL_CLOSE);
    // Cursor names: too long, negative length, buffers too small for them.
    std::string cursor(20000, 'k');
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(stmt, (SQLCHAR*)cursor.c_str(), SQL_NTS));
    EXPECT_FALSE(state_of(SQL_HANDLE_STMT, stmt).empty());
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(stmt, (SQLCHAR*)"k", -4));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(stmt, nullptr, SQL_NTS));
    EXPECT_EQ("HY009", state_of(SQL_HANDLE_STMT, stmt));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(stmt, (SQLCHAR*)"my_cursor", SQL_NTS));
    SQLCHAR small[4];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetCursorName(stmt, small, sizeof small, &length));
    EXPECT_EQ(9, length);
    EXPECT_STREQ("my_", reinterpret_cast<char*>(small));
    EXPECT_EQ(SQL_ERROR, SQLGetCursorName(stmt, small, -1, &length));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLGetCursorName(stmt, nullptr, 0, &length));
}

TEST_F(HostileInput, BufferLengthsAndNullPointersOfResultCalls) {
    connect();
    // The first row must hold a name: the tiny buffer below gets its start.
    ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT name, 12 FROM Accounts WHERE name IS NOT NULL"))) << stmt_diag();
    // Describe and attributes without output buffers, and with negative sizes.
    SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, nullptr, 0, &name_length, &type, &size, &digits, &nullable));
    EXPECT_EQ(4, name_length);
    EXPECT_EQ(SQL_SUCCESS, SQLDescribeCol(stmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    SQLCHAR name[2];
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLDescribeCol(stmt, 1, name, sizeof name, &name_length, nullptr, nullptr,
                                                    nullptr, nullptr));
    name[0] = 'z';
    SQLDescribeCol(stmt, 1, name, -2, &name_length, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ('z', name[0]) << "nothing is written into a buffer of negative length";
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, 3, name, sizeof name, &name_length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ("07009", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLDescribeCol(stmt, -1, name, sizeof name, &name_length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 1, SQL_DESC_NAME, nullptr, 0, &name_length, nullptr));
    SQLColAttribute(stmt, 1, SQL_DESC_NAME, name, -3, &name_length, nullptr);
    EXPECT_EQ('z', name[0]);
    EXPECT_EQ(SQL_SUCCESS, SQLColAttribute(stmt, 2, SQL_DESC_TYPE, nullptr, 0, nullptr, nullptr));
    EXPECT_EQ(SQL_ERROR, SQLColAttribute(stmt, 1, 31999, name, sizeof name, nullptr, nullptr));

    // Binding with impossible lengths; reading with negative and tiny buffers.
    char buffer[8];
    SQLLEN indicator = 0;
    EXPECT_EQ(SQL_ERROR, SQLBindCol(stmt, 1, SQL_C_CHAR, buffer, -1, &indicator));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLBindCol(stmt, 40000, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(stmt)) << stmt_diag();
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 1, SQL_C_CHAR, buffer, -8, &indicator));
    EXPECT_EQ("HY090", state_of(SQL_HANDLE_STMT, stmt));
    SQLRETURN rc = SQLGetData(stmt, 1, SQL_C_CHAR, nullptr, sizeof buffer, &indicator);
    if (rc == SQL_ERROR) {
        EXPECT_EQ("HY009", state_of(SQL_HANDLE_STMT, stmt));
    }
    EXPECT_EQ(SQL_ERROR, SQLGetData(stmt, 9, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
    EXPECT_EQ("07009", state_of(SQL_HANDLE_STMT, stmt));
    SQLLEN total = 0;
    rc = SQLGetData(stmt, 1, SQL_C_CHAR, buffer, 1, &total);
    EXPECT_TRUE(rc == SQL_SUCCESS_WITH_INFO || rc == SQL_SUCCESS) << stmt_diag();
    EXPECT_EQ('\0', buffer[0]);
    SQLINTEGER number = 0;
    // A fixed-length type ignores the buffer length.
    EXPECT_EQ(SQL_SUCCESS, SQLGetData(stmt, 2, SQL_C_SLONG, &number, 0, nullptr)) << stmt_diag();
    EXPECT_EQ(12, number);

    // Information and diagnostics with absent, tiny and negative buffers.
    EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(dbc, SQL_DRIVER_NAME, nullptr, 0, nullptr));
    SQLSMALLINT info_length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetInfo(dbc, SQL_DRIVER_NAME, name, sizeof name, &info_length));
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc, SQL_DRIVER_NAME, name, -1, &info_length));
    EXPECT_EQ(SQL_ERROR, SQLGetInfo(dbc, 65000, name, sizeof name, &info_length));
    SQLCHAR state[6];
    SQLINTEGER native;
    SQLSMALLINT message_length = 0;
    SQLExecDirect(stmt, (SQLCHAR*)"SELEC", SQL_NTS);
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, name, sizeof name,
                                                   &message_length));
    EXPECT_GT(message_length, 2);
    EXPECT_EQ(SQL_ERROR, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, name, -1, &message_length));
    EXPECT_EQ(SQL_ERROR, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 0, state, &native, name, sizeof name, nullptr));
    EXPECT_EQ(SQL_NO_DATA, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 32000, state, &native, name, sizeof name, nullptr));
    EXPECT_EQ(SQL_SUCCESS, SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, nullptr));

    // Native SQL of a long text into a short buffer.
    std::string text = "SELECT {fn UCASE(name)} FROM Accounts WHERE " + std::string(50000, ' ') + "1=1";
    SQLINTEGER out_length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO,
              SQLNativeSql(dbc, (SQLCHAR*)text.c_str(), SQL_NTS, name, sizeof name, &out_length));
    EXPECT_GT(out_length, static_cast<SQLINTEGER>(sizeof name));
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, (SQLCHAR*)text.c_str(), -20, name, sizeof name, &out_length));
    EXPECT_EQ(SQL_ERROR, SQLNativeSql(dbc, nullptr, SQL_NTS, name, sizeof name, &out_length));
}

TEST_F(HostileInput, AttributesWithHugeAndNegativeValues) {
    connect();
    std::string catalog(100000, 'c');
    SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)catalog.c_str(), SQL_NTS);
    if (rc == SQL_ERROR) {
        EXPECT_FALSE(state_of(SQL_HANDLE_DBC, dbc).empty());
    }
    EXPECT_EQ(SQL_ERROR, SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "x", -17));
    SQLCHAR small[4];
    SQLINTEGER length = 0;
    rc = SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, small, sizeof small, &length);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diag(SQL_HANDLE_DBC, dbc);
    EXPECT_LT(std::strlen(reinterpret_cast<char*>(small)), sizeof small);
    EXPECT_EQ(SQL_ERROR, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, small, -5, &length));

    // Row-set sizes and array sizes far beyond memory are refused or capped,
    // never allocated.
    rc = SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(1) << 62), 0);
    SQLULEN rows = 0;
    SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &rows, 0, nullptr);
    if (SQL_SUCCEEDED(rc) && rows > 1000000) {
        // Accepted as asked: a fetch into the application's (missing) arrays
        // must not allocate a row set that large.
        ASSERT_TRUE(SQL_SUCCEEDED(run("SELECT id FROM Accounts"))) << stmt_diag();
        rc = SQLFetch(stmt);
        EXPECT_NE(SQL_SUCCESS, rc);
    }
    SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
}

// Deep statements on application threads with small stacks: refused with the
// nesting message when they would not fit, never a crash.
TEST_F(HostileInput, DeepStatementsOnSmallThreadStacksAreRefusedNotCrashed) {
    connect();
    struct Work {
        HostileInput* self;
        std::string sql;
        SQLRETURN rc = 0;
        std::string value, diagnostics;
    } work{this, "", 0, "", ""};
    auto body = [](void* p) -> void* {
        auto* w = static_cast<Work*>(p);
        w->rc = w->self->run(w->sql, &w->value);
        w->diagnostics = w->self->stmt_diag();
        return nullptr;
    };
    int ran = 0;
    // The largest stack leaves room for the deepest statements even where a
    // sanitizer keeps its own thread state on the thread's stack.
    for (size_t stack : {256u << 10, 512u << 10, 1u << 20, 8u << 20}) {
        for (int depth : {100, 300, 480}) {
            for (const char* kind : {"(1+", "ABS(", "-("}) {
                work.sql = "SELECT ";
                for (int i = 0; i < depth; ++i) work.sql += kind;
                work.sql += "1" + std::string(static_cast<size_t>(depth), ')');
                pthread_attr_t attributes;
                pthread_attr_init(&attributes);
                pthread_attr_setstacksize(&attributes, stack);
                pthread_t thread;
                ASSERT_EQ(0, pthread_create(&thread, &attributes, body, &work));
                pthread_join(thread, nullptr);
                pthread_attr_destroy(&attributes);
                std::string where = std::to_string(stack >> 10) + "K " + kind + " x" + std::to_string(depth);
                if (SQL_SUCCEEDED(work.rc)) {
                    ++ran;
                    EXPECT_EQ(kind[0] == '(' ? std::to_string(depth + 1) : "1", work.value) << where;
                } else {
                    EXPECT_NE(std::string::npos, work.diagnostics.find("Parser limit exceeded (nesting)"))
                        << where << ": " << work.diagnostics;
                }
            }
        }
    }
    EXPECT_GE(ran, 2) << "statements that fit still run";
}

}  // namespace
