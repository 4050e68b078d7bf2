// Handles, attributes, cursor names and diagnostics through the unixODBC
// driver manager, connected to the fake SugarCRM server; the cases the
// driver manager answers itself (null handles and the like) call the
// driver's exports, loaded with dlopen.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <vector>

#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

// Reads record 1 of the handle's diagnostics. With no record or an invalid handle the result is
// "", which matches no SQLSTATE, so a comparison simply fails; message is then left as it was. The
// default argument lets assertions use the function as failure text.
std::string first_state(SQLSMALLINT type, SQLHANDLE h, std::string* message = nullptr) {
    SQLCHAR state[6] = "", text[512] = "";
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &length))) return "";
    if (message) *message = reinterpret_cast<char*>(text);
    return reinterpret_cast<char*>(state);
}

class DriverManager : public tvtest::FakeSugarTest {
protected:
    void SetUp() override {
        tvtest::FakeSugarTest::SetUp();
        // A fatal assertion returns from the function it stands in and no further; the wrapper
        // makes SetUp stop as well if open() fails that way.
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
    }
    void TearDown() override { odbc_.close(); }
    void connect() {
        std::string text = "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() +
                           ";uid=" + FakeSugar::user() + ";pwd=" + FakeSugar::password();
        // SQL_DRIVER_NOPROMPT with a null window means the string must hold all that is needed to
        // connect. The completed string is not asked for, hence the null buffer and length.
        ASSERT_EQ(SQL_SUCCESS, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                SQL_DRIVER_NOPROMPT))
            << first_state(SQL_HANDLE_DBC, dbc);
    }
    // Uses EXPECT because ASSERT cannot stand in a function that returns a value. The handle
    // belongs to the caller; tests that do not free it leave that to the disconnect.
    SQLHSTMT statement() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s)) << first_state(SQL_HANDLE_DBC, dbc);
        return s;
    }
    SQLULEN attr(SQLHSTMT s, SQLINTEGER attribute) {
        // A recognisable start value: a call that reports success without writing anything returns
        // 0xDEAD, which none of the expected values equals. For integer attributes of SQLULEN
        // width.
        SQLULEN value = 0xDEAD;
        EXPECT_EQ(SQL_SUCCESS, SQLGetStmtAttr(s, attribute, &value, 0, nullptr)) << attribute;
        return value;
    }

    tvtest::OdbcEnv odbc_;
    // Bound when the fixture is built, before SetUp calls open(), so it follows whatever handle
    // odbc_.dbc holds later.
    SQLHDBC& dbc = odbc_.dbc;
};

TEST_F(DriverManager, StatementDefaultsAndInheritedAttributes) {
    connect();
    SQLHSTMT before = statement();
    EXPECT_EQ(attr(before, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
    EXPECT_EQ(attr(before, SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(attr(before, SQL_ATTR_CURSOR_SENSITIVITY), SQL_INSENSITIVE);
    EXPECT_EQ(attr(before, SQL_ATTR_RETRIEVE_DATA), SQL_RD_ON);
    EXPECT_EQ(attr(before, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
    EXPECT_EQ(attr(before, SQL_ATTR_PARAMSET_SIZE), 1u);
    EXPECT_EQ(attr(before, SQL_ATTR_MAX_ROWS), 0u);

    // A statement attribute set on the connection becomes the default for statements allocated
    // afterwards: "after" starts with 10, while "before", which already exists, keeps 0.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(10), 0));
    SQLHSTMT after = statement();
    EXPECT_EQ(attr(after, SQL_ATTR_MAX_ROWS), 10u);
    EXPECT_EQ(attr(before, SQL_ATTR_MAX_ROWS), 0u);

    // The value travels in a pointer, so a negative limit has to be recognised by the driver. It
    // puts 0, no limit, in its place and says so with 01S02, replacing the inherited 10 rather
    // than keeping it.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLSetStmtAttr(after, SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(-5), 0));
    EXPECT_EQ("01S02", first_state(SQL_HANDLE_STMT, after));
    EXPECT_EQ(attr(after, SQL_ATTR_MAX_ROWS), 0u);

    // Setting the cursor type moves the attributes that depend on it: a keyset cursor turns the
    // statement scrollable and sensitive, where the forward-only default was insensitive.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(after, SQL_ATTR_CURSOR_TYPE,
                                          reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0));
    EXPECT_EQ(attr(after, SQL_ATTR_CURSOR_SCROLLABLE), SQL_SCROLLABLE);
    EXPECT_EQ(attr(after, SQL_ATTR_CURSOR_SENSITIVITY), SQL_SENSITIVE);

    SQLINTEGER isolation = 0;
    // Any change of isolation level is not implied by success here: SERIALIZABLE is accepted, yet
    // the level reads back as READ UNCOMMITTED. The start value 0 is no isolation level, so it
    // cannot pass for the answer.
    ASSERT_EQ(SQL_SUCCESS, SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION,
                                             reinterpret_cast<SQLPOINTER>(SQL_TXN_SERIALIZABLE), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &isolation, 0, nullptr));
    EXPECT_EQ(isolation, SQL_TXN_READ_UNCOMMITTED);
    char catalog[3];
    SQLINTEGER length = 0;
    // Three bytes hold two characters and the terminator, so the name is cut to "SU" with a
    // warning, while length still reports the full 5 characters.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &length));
    EXPECT_STREQ(catalog, "SU");
    EXPECT_EQ(length, 5);

    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_STMT, before));
    // SQL_DROP is the ODBC 2 way to free the statement handle itself, so "after" must not be used
    // again.
    EXPECT_EQ(SQL_SUCCESS, SQLFreeStmt(after, SQL_DROP));
}

TEST_F(DriverManager, CursorNamesAndDescriptors) {
    connect();
    SQLHSTMT a = statement();
    SQLHSTMT b = statement();
    SQLCHAR name[32];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetCursorName(a, name, sizeof name, &length));
    // rfind with position 0 can match at the start alone, which makes this a prefix test on the
    // generated name.
    EXPECT_EQ(0u, std::string(reinterpret_cast<char*>(name)).rfind("SQL_CUR", 0));
    // Names starting with SQLCUR are reserved for generated ones just as SQL_CUR is, so the form
    // without the underscore is refused too.
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(a, (SQLCHAR*)"SQLCUR7", SQL_NTS));
    EXPECT_EQ("34000", first_state(SQL_HANDLE_STMT, a));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(a, (SQLCHAR*)"accounts", SQL_NTS));
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorName(b, (SQLCHAR*)"contacts", SQL_NTS));
    // Cursor names are unique among the statements of a connection. The refused call leaves b with
    // its earlier name, as the next read shows.
    EXPECT_EQ(SQL_ERROR, SQLSetCursorName(b, (SQLCHAR*)"accounts", SQL_NTS));
    EXPECT_EQ("3C000", first_state(SQL_HANDLE_STMT, b));
    // Four bytes take "con" and the terminator; length gives the whole of "contacts", 8, so a
    // caller can size a second buffer.
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLGetCursorName(b, name, 4, &length));
    EXPECT_STREQ("con", reinterpret_cast<char*>(name));
    EXPECT_EQ(8, length);

    // An explicit descriptor as the ARD; freeing it restores the implicit one.
    SQLHDESC implicit = SQL_NULL_HDESC, mine = SQL_NULL_HDESC;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, &implicit, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(a, SQL_ATTR_APP_ROW_DESC, mine, 0));
    // The row array size lives in the header of the current ARD, so 8 is written to "mine". Once
    // that descriptor is freed, the implicit one is back with its own untouched value, 1.
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(a, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(8), 0));
    EXPECT_EQ(attr(a, SQL_ATTR_ROW_ARRAY_SIZE), 8u);
    // An implicit descriptor belongs to its statement and cannot be freed by the application. The
    // handle stays valid after the refusal, so the diagnostics are read from it.
    EXPECT_EQ(SQL_ERROR, SQLFreeHandle(SQL_HANDLE_DESC, implicit));
    EXPECT_EQ("HY017", first_state(SQL_HANDLE_DESC, implicit));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, mine));
    EXPECT_EQ(attr(a, SQL_ATTR_ROW_ARRAY_SIZE), 1u);
}

TEST_F(DriverManager, WideFormsRoundTrip) {
    connect();
    SQLHSTMT s = statement();
    // "cur" é 中 😀 (a surrogate pair).
    const SQLWCHAR name[] = {'c', 'u', 'r', 0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0};
    ASSERT_EQ(SQL_SUCCESS, SQLSetCursorNameW(s, const_cast<SQLWCHAR*>(name), SQL_NTS));
    SQLWCHAR out[16];
    // Marks the buffer so that a write past the end shows: units 0 to 7 take the name and its
    // terminator, and out[8] must keep the mark.
    std::fill(std::begin(out), std::end(out), 0xBEEF);
    SQLSMALLINT length = 0;
    // The wide form takes the buffer size and returns the length in characters, not bytes: 16 and
    // 7 here.
    ASSERT_EQ(SQL_SUCCESS, SQLGetCursorNameW(s, out, 16, &length));
    EXPECT_EQ(7, length);
    EXPECT_EQ(0, memcmp(out, name, sizeof name));
    EXPECT_EQ(0xBEEF, out[8]);

    // A refusal read back as UTF-16.
    const SQLWCHAR reserved[] = {'S', 'Q', 'L', '_', 'C', 'U', 'R', 0x4E2D, 0};
    EXPECT_EQ(SQL_ERROR, SQLSetCursorNameW(s, const_cast<SQLWCHAR*>(reserved), SQL_NTS));
    SQLWCHAR state[6], message[128];
    SQLINTEGER native = 0;
    SQLSMALLINT message_length = 0;
    // SQL_SUCCESS also means the text fitted in 128 units, so message_length can serve below as
    // the end of the string.
    ASSERT_EQ(SQL_SUCCESS, SQLGetDiagRecW(SQL_HANDLE_STMT, s, 1, state, &native, message, 128, &message_length));
    EXPECT_EQ(std::u16string(u"34000"), std::u16string(state, state + 5));
    EXPECT_NE(std::u16string::npos,
              std::u16string(message, message + message_length).find(u"Invalid cursor name"));
}

TEST_F(DriverManager, StatementsAreFreedAtDisconnect) {
    connect();
    // The two handles are dropped on purpose: SQLDisconnect must succeed with statements still
    // allocated, and the same connection handle must then connect again and give working
    // statements.
    statement();
    statement();
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(dbc));
    connect();
    SQLHSTMT s = statement();
    EXPECT_EQ(attr(s, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
}

// The driver's own exports, for what the driver manager never passes on.
class DriverExports : public ::testing::Test {
protected:
    // RTLD_LOCAL keeps the driver's SQL functions apart from the driver manager's, which have the
    // same names and are linked into the test. RTLD_NOW makes an unresolved symbol fail here and
    // not at a later call.
    static void SetUpTestSuite() { library_ = dlopen(tvtest::driver_path().c_str(), RTLD_NOW | RTLD_LOCAL); }
    template <class F>
    static F get(const char* name) {
        return reinterpret_cast<F>(dlsym(library_, name));
    }
    static void* library_;
};
void* DriverExports::library_ = nullptr;

TEST_F(DriverExports, NullAndWrongHandles) {
    ASSERT_NE(library_, nullptr) << dlerror();
    using Alloc = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    using Free = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    using SetEnv = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using DiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);
    using ErrorFn = SQLRETURN (*)(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);
    auto alloc = get<Alloc>("SQLAllocHandle");
    auto free_handle = get<Free>("SQLFreeHandle");
    auto set_env = get<SetEnv>("SQLSetEnvAttr");
    auto diag_rec = get<DiagRec>("SQLGetDiagRec");
    auto error = get<ErrorFn>("SQLError");
    ASSERT_TRUE(alloc && free_handle && set_env && diag_rec && error);

    // A null output pointer is an error, but for a connection the null input handle is reported
    // first, as SQL_INVALID_HANDLE.
    EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_ENV, nullptr, nullptr));
    EXPECT_EQ(SQL_INVALID_HANDLE, alloc(SQL_HANDLE_DBC, nullptr, nullptr));
    SQLHENV env = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    SQLHDBC dbc = nullptr;
    // No ODBC version is set on the environment yet, so allocating a connection is out of
    // sequence: HY010.
    EXPECT_EQ(SQL_ERROR, alloc(SQL_HANDLE_DBC, env, &dbc));
    SQLCHAR state[6] = "";
    EXPECT_EQ(SQL_SUCCESS, diag_rec(SQL_HANDLE_ENV, env, 1, state, nullptr, nullptr, 0, nullptr));
    EXPECT_STREQ("HY010", reinterpret_cast<char*>(state));
    // The ODBC 2 view of the same record.
    EXPECT_EQ(SQL_SUCCESS, error(env, nullptr, nullptr, state, nullptr, nullptr, 0, nullptr));
    EXPECT_STREQ("S1010", reinterpret_cast<char*>(state));
    EXPECT_EQ(SQL_NO_DATA, error(env, nullptr, nullptr, state, nullptr, nullptr, 0, nullptr));
    EXPECT_STREQ("00000", reinterpret_cast<char*>(state));

    ASSERT_EQ(SQL_SUCCESS, set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    // A live handle passed under the wrong type is refused and not freed: dbc is used again below.
    EXPECT_EQ(SQL_INVALID_HANDLE, free_handle(SQL_HANDLE_STMT, dbc));
    EXPECT_EQ(SQL_INVALID_HANDLE, free_handle(SQL_HANDLE_DBC, nullptr));
    // The environment, connection, statement and descriptor types are 1 to 4, so 5 is refused
    // although dbc itself is valid.
    EXPECT_EQ(SQL_ERROR, diag_rec(5, dbc, 1, state, nullptr, nullptr, 0, nullptr));
    // An environment that still has a connection cannot be freed; the same call succeeds once dbc
    // is gone.
    EXPECT_EQ(SQL_ERROR, free_handle(SQL_HANDLE_ENV, env));
    EXPECT_EQ(SQL_SUCCESS, free_handle(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, free_handle(SQL_HANDLE_ENV, env));
}

// A connection that was never connected has no statements or descriptors:
// 08003 from the driver itself (the driver manager answers it too).
TEST_F(DriverExports, StatementsNeedAnOpenConnection) {
    ASSERT_NE(library_, nullptr) << dlerror();
    using Alloc = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
    using Free = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
    using SetEnv = SQLRETURN (*)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
    using DiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);
    using AllocStmt = SQLRETURN (*)(SQLHDBC, SQLHSTMT*);
    auto alloc = get<Alloc>("SQLAllocHandle");
    auto free_handle = get<Free>("SQLFreeHandle");
    auto set_env = get<SetEnv>("SQLSetEnvAttr");
    auto diag_rec = get<DiagRec>("SQLGetDiagRec");
    auto alloc_stmt = get<AllocStmt>("SQLAllocStmt");
    ASSERT_TRUE(alloc && free_handle && set_env && diag_rec && alloc_stmt);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_ENV, nullptr, &env));
    ASSERT_EQ(SQL_SUCCESS, set_env(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
    ASSERT_EQ(SQL_SUCCESS, alloc(SQL_HANDLE_DBC, env, &dbc));
    // std::function gives the three calls one shape, since SQLAllocStmt takes no handle type.
    struct Case {
        const char* name;
        std::function<SQLRETURN(SQLHANDLE*)> call;
    } cases[] = {
        {"SQLAllocHandle(STMT)", [&](SQLHANDLE* out) { return alloc(SQL_HANDLE_STMT, dbc, out); }},
        {"SQLAllocHandle(DESC)", [&](SQLHANDLE* out) { return alloc(SQL_HANDLE_DESC, dbc, out); }},
        {"SQLAllocStmt", [&](SQLHANDLE* out) { return alloc_stmt(dbc, out); }},
    };
    for (const Case& c : cases) {
        // A non-null start value proves that the driver itself sets the output to null on failure.
        SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
        EXPECT_EQ(SQL_ERROR, c.call(&out)) << c.name;
        EXPECT_EQ(nullptr, out) << c.name;
        SQLCHAR state[6] = "", text[256] = "";
        EXPECT_EQ(SQL_SUCCESS, diag_rec(SQL_HANDLE_DBC, dbc, 1, state, nullptr, text, sizeof text, nullptr));
        EXPECT_STREQ("08003", reinterpret_cast<char*>(state)) << c.name << ": " << text;
    }
    // Never connected, so it can be freed without SQLDisconnect, and it must go before its
    // environment.
    EXPECT_EQ(SQL_SUCCESS, free_handle(SQL_HANDLE_DBC, dbc));
    EXPECT_EQ(SQL_SUCCESS, free_handle(SQL_HANDLE_ENV, env));
}

}  // namespace
