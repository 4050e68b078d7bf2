// Environment, connection and statement attributes, and cursor names.
#include <cstring>
#include <string>
#include <vector>

#include "frame_fixture.h"

using frametest::Handles;
using frametest::sqlstate;

namespace {
SQLPOINTER as_value(SQLLEN v) { return reinterpret_cast<SQLPOINTER>(v); }
}  // namespace

TEST_F(Handles, EnvironmentAttributes) {
    SQLINTEGER value = 0;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_TRUE);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC3);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, env), "HY024");
    // A connection exists: nothing can be set any more.
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, as_value(SQL_OV_ODBC2), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, env), "HY011");

    SQLHENV e = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e), SQL_SUCCESS);
    EXPECT_EQ(SQLGetEnvAttr(e, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, e), "HY010");
    struct Case {
        SQLINTEGER attribute;
        SQLLEN value;
        SQLRETURN rc;
        const char* state;
    };
    const Case cases[] = {
        {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, "HY024"},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC3_80, SQL_SUCCESS, ""},
        {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, SQL_ERROR, "HYC00"},
        {SQL_ATTR_OUTPUT_NTS, SQL_TRUE, SQL_SUCCESS, ""},
        {SQL_ATTR_CONNECTION_POOLING, SQL_CP_ONE_PER_DRIVER, SQL_SUCCESS, ""},
        {SQL_ATTR_CP_MATCH, SQL_CP_RELAXED_MATCH, SQL_SUCCESS, ""},
        {12345, 1, SQL_ERROR, "HY024"},
        {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_SUCCESS, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetEnvAttr(e, c.attribute, as_value(c.value), 0), c.rc) << c.attribute << "=" << c.value;
        EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, e), c.state) << c.attribute << "=" << c.value;
    }
    EXPECT_EQ(SQLGetEnvAttr(e, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC2);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, e), SQL_SUCCESS);
}

TEST_F(Handles, ConnectionAttributeDefaults) {
    connect();
    struct Default {
        SQLINTEGER attribute;
        SQLINTEGER value;
    };
    const Default defaults[] = {
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF}, {SQL_ATTR_ACCESS_MODE, SQL_MODE_READ_WRITE},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON},      {SQL_ATTR_CONNECTION_TIMEOUT, 0},
        {SQL_ATTR_LOGIN_TIMEOUT, 0},                   {SQL_ATTR_METADATA_ID, SQL_FALSE},
        {SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_DRIVER},   {SQL_ATTR_PACKET_SIZE, 0},
        {SQL_ATTR_TRACE, SQL_OPT_TRACE_OFF},           {SQL_ATTR_TRANSLATE_OPTION, 0},
        {SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED}, {SQL_ATTR_CONNECTION_DEAD, SQL_CD_FALSE},
        {SQL_ATTR_AUTO_IPD, SQL_TRUE},
    };
    for (const Default& d : defaults) {
        SQLINTEGER value = -1, length = 0;
        EXPECT_EQ(SQLGetConnectAttr(dbc, d.attribute, &value, 0, &length), SQL_SUCCESS) << d.attribute;
        EXPECT_EQ(value, d.value) << d.attribute;
        EXPECT_EQ(length, 4) << d.attribute;
    }
    char text[64];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "SUGAR");
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRACEFILE, text, sizeof text, &length), SQL_SUCCESS);
    EXPECT_STREQ(text, "");
    SQLPOINTER window = as_value(7);
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_QUIET_MODE, &window, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(length, 8);
}

TEST_F(Handles, ConnectionAttributeSetters) {
    connect();
    // Isolation stays fixed; the catalog always reads "SUGAR".
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, as_value(SQL_TXN_SERIALIZABLE), 0), SQL_SUCCESS);
    SQLINTEGER value = 0;
    SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &value, 0, nullptr);
    EXPECT_EQ(value, SQL_TXN_READ_UNCOMMITTED);
    char catalog[] = "OTHERxyz";
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, 5), SQL_SUCCESS);
    EXPECT_STREQ(as_dbc(dbc)->current_catalog, "OTHER");
    char text[3];
    SQLINTEGER length = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, text, sizeof text, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(text, "SU");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "01004");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(as_dbc(dbc)->current_catalog, nullptr);

    // Text attributes honour their length and never read past it.
    char trace[] = {'a', '.', 'l', 'o', 'g', 'X', 'X'};
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, trace, 5), SQL_SUCCESS);
    char out[32];
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_TRACEFILE, out, sizeof out, &length), SQL_SUCCESS);
    EXPECT_STREQ(out, "a.log");
    EXPECT_EQ(length, 5);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, trace, -7), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY090");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TRACEFILE, nullptr, SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(as_dbc(dbc)->tracefile, nullptr);

    struct Case {
        SQLINTEGER attribute;
        SQLLEN value;
        SQLRETURN rc;
        const char* state;
    };
    const Case cases[] = {
        {SQL_ATTR_LOGIN_TIMEOUT, 15, SQL_SUCCESS, ""},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, SQL_SUCCESS, ""},
        {SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF, SQL_SUCCESS, ""},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, SQL_SUCCESS, ""},
        {SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_ON, SQL_SUCCESS, ""},
        {SQL_ATTR_CONNECTION_DEAD, 0, SQL_ERROR, "HY024"},
        {SQL_ATTR_AUTO_IPD, 0, SQL_ERROR, "HY024"},
        {1041, 1, SQL_SUCCESS, ""},
        {SQL_ATTR_ODBC_CURSORS, SQL_CUR_USE_ODBC, SQL_ERROR, "08002"},
        {SQL_ATTR_PACKET_SIZE, 4096, SQL_ERROR, "HY011"},
        {SQL_ATTR_ROW_STATUS_PTR, 0, SQL_ERROR, "HY024"},
        {99999, 0, SQL_ERROR, "HY024"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetConnectAttr(dbc, c.attribute, as_value(c.value), 0), c.rc) << c.attribute;
        EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), c.state) << c.attribute;
    }
    SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &value, 0, nullptr);
    EXPECT_EQ(value, 15);
    // Refused attributes keep their value.
    SQLGetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, &value, 0, nullptr);
    EXPECT_EQ(value, 0);
}

TEST_F(Handles, AsyncSwitchIsCopiedByNewStatements) {
    connect();
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0), SQL_SUCCESS);
    SQLHSTMT s = new_statement();
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_ASYNC_ENABLE), SQL_ASYNC_ENABLE_ON);
    // The switch lives on the connection only.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_ON), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HYC00");
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ASYNC_ENABLE, as_value(SQL_ASYNC_ENABLE_OFF), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_ASYNC_ENABLE), SQL_ASYNC_ENABLE_ON);
}

TEST_F(Handles, StatementAttributeSetters) {
    connect();
    SQLHSTMT s = new_statement();
    // Negative row limit: 01S02 and the substituted value.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_MAX_ROWS, as_value(-5), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "01S02");
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_MAX_ROWS), 0);

    struct CursorCase {
        SQLLEN type;
        SQLLEN scrollable, sensitivity, concurrency;
    };
    const CursorCase cursors[] = {
        {SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_LOCK},
        {SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {SQL_CURSOR_DYNAMIC, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_LOCK},
        {SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
    };
    for (const CursorCase& c : cursors) {
        // Concurrency is left alone by a keyset cursor: set it first.
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CONCURRENCY, as_value(SQL_CONCUR_LOCK), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, as_value(c.type), 0), SQL_SUCCESS);
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_TYPE), c.type);
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_SCROLLABLE), c.scrollable) << c.type;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_SENSITIVITY), c.sensitivity) << c.type;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CONCURRENCY), c.concurrency) << c.type;
    }

    // Array and binding attributes live in the descriptors in use.
    SQLUSMALLINT status[4];
    SQLULEN processed = 0;
    SQLLEN offset = 0;
    struct DescCase {
        SQLINTEGER attribute;
        SQLLEN value;
    };
    const DescCase desc_cases[] = {
        {SQL_ATTR_ROW_ARRAY_SIZE, 4},
        {SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLLEN>(status)},
        {SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLLEN>(&processed)},
        {SQL_ATTR_ROW_BIND_OFFSET_PTR, reinterpret_cast<SQLLEN>(&offset)},
        {SQL_ATTR_ROW_BIND_TYPE, 64},
        {SQL_ATTR_PARAMSET_SIZE, 3},
        {SQL_ATTR_PARAM_STATUS_PTR, reinterpret_cast<SQLLEN>(status + 1)},
        {SQL_ATTR_PARAMS_PROCESSED_PTR, reinterpret_cast<SQLLEN>(&processed)},
        {SQL_ATTR_PARAM_OPERATION_PTR, reinterpret_cast<SQLLEN>(status + 2)},
        {SQL_ROWSET_SIZE, 9},
    };
    for (const DescCase& c : desc_cases) {
        EXPECT_EQ(SQLSetStmtAttr(s, c.attribute, as_value(c.value), 0), SQL_SUCCESS) << c.attribute;
        EXPECT_EQ(stmt_attr(s, c.attribute), c.value) << c.attribute;
    }
    STMT* st = as_stmt(s);
    EXPECT_EQ(st->ard->array_size, 4u);
    EXPECT_EQ(st->ird->array_status_ptr, status);
    EXPECT_EQ(st->ipd->array_status_ptr, status + 1);
    EXPECT_EQ(st->apd->array_status_ptr, status + 2);
    EXPECT_EQ(st->apd->array_size, 3u);
    EXPECT_EQ(st->ard->rowset_size, 9u);

    const SQLINTEGER refused[] = {SQL_GET_BOOKMARK, SQL_ATTR_IMP_ROW_DESC, SQL_ATTR_IMP_PARAM_DESC, 4242};
    for (SQLINTEGER a : refused) {
        EXPECT_EQ(SQLSetStmtAttr(s, a, as_value(1), 0), SQL_ERROR) << a;
        EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY096") << a;
    }
    SQLLEN v = 0;
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_GET_BOOKMARK, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY096");
    EXPECT_EQ(SQLSetStmtAttr(s, 1227, as_value(1), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetStmtAttr(s, 1227, &v, 0, nullptr), SQL_ERROR);
    // The row number cannot be read before a fetch.
    EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_ROW_NUMBER, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "24000");
}

// Integer attributes are read whole from their pointer-sized argument: a
// 64-bit row size stays what it is, an array size or a switch beyond what the
// driver keeps is refused (never cut to its low 32 bits, which would make
// another value of it), and a count beyond 32 bits becomes the largest one.
TEST_F(Handles, AttributesAreReadWhole) {
    connect();
    SQLHSTMT s = new_statement();
    const SQLLEN high = SQLLEN{1} << 32;
    struct Case {
        SQLINTEGER attribute;
        SQLLEN value;
        const char* state;  // "" accepted as it is, "01S02" replaced, else refused
        SQLLEN reads;       // what SQLGetStmtAttr answers afterwards
    };
    const Case cases[] = {
        {SQL_ATTR_PARAM_BIND_TYPE, high + 24, "", high + 24},
        {SQL_ATTR_ROW_BIND_TYPE, high + 8, "", high + 8},
        {SQL_ATTR_PARAM_BIND_TYPE, -1, "HY024", high + 24},
        {SQL_ATTR_PARAMSET_SIZE, 7, "", 7},
        {SQL_ATTR_PARAMSET_SIZE, high + 3, "HY024", 7},
        {SQL_ATTR_ROW_ARRAY_SIZE, high + 3, "HY024", 1},
        {SQL_ROWSET_SIZE, high + 3, "HY024", 1},
        {SQL_ATTR_MAX_ROWS, high + 5, "01S02", 2147483647},
        {SQL_ATTR_QUERY_TIMEOUT, high + 1, "01S02", 2147483647},
        {SQL_ATTR_MAX_LENGTH, 3000000000, "01S02", 2147483647},
        {SQL_ATTR_KEYSET_SIZE, 12, "", 12},
        {SQL_ATTR_CURSOR_TYPE, high + SQL_CURSOR_STATIC, "HY024", SQL_CURSOR_FORWARD_ONLY},
        {SQL_ATTR_USE_BOOKMARKS, high + SQL_UB_ON, "HY024", SQL_UB_OFF},
        {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, "", SQL_RD_OFF},
    };
    for (const Case& c : cases) {
        SQLRETURN rc = SQLSetStmtAttr(s, c.attribute, as_value(c.value), 0);
        const std::string expected = c.state;
        EXPECT_EQ(rc, expected.empty() ? SQL_SUCCESS : expected == "01S02" ? SQL_SUCCESS_WITH_INFO : SQL_ERROR)
            << c.attribute << " = " << c.value;
        EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), expected) << c.attribute << " = " << c.value;
        EXPECT_EQ(stmt_attr(s, c.attribute), c.reads) << c.attribute << " = " << c.value;
    }

    // The same attributes on the connection, for the statements to come.
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, as_value(high + SQL_AUTOCOMMIT_OFF), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY024");
    SQLUINTEGER autocommit = 0;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_ON));
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_MAX_ROWS, as_value(high + 9), 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "01S02");
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_TYPE, as_value(high + SQL_CURSOR_STATIC), 0), SQL_ERROR);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ROW_ARRAY_SIZE, as_value(high + 2), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "HY024");
    SQLHSTMT later = new_statement();
    EXPECT_EQ(stmt_attr(later, SQL_ATTR_MAX_ROWS), 2147483647);
    EXPECT_EQ(stmt_attr(later, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_FORWARD_ONLY);
    SQLHENV e = SQL_NULL_HENV;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &e), SQL_SUCCESS);
    EXPECT_EQ(SQLSetEnvAttr(e, SQL_ATTR_ODBC_VERSION, as_value(high + SQL_OV_ODBC3), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_ENV, e), "HY024");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, e), SQL_SUCCESS);

    // Descriptor fields: lengths and row sizes whole, array sizes bounded.
    SQLHDESC apd = nullptr, ard = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(apd, 0, SQL_DESC_ARRAY_SIZE, as_value(high + 2), 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DESC, apd), "HY092");
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_PARAMSET_SIZE), 7);
    EXPECT_EQ(SQLSetDescField(apd, 0, SQL_DESC_BIND_TYPE, as_value(high + 40), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_PARAM_BIND_TYPE), high + 40);
    char buffer[8];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQLBindCol(s, 1, SQL_C_CHAR, buffer, high + 10, &indicator), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5000000000u, 0, buffer, high + 11,
                               &indicator),
              SQL_SUCCESS);
    SQLLEN octets = 0;
    SQLULEN size = 0;
    EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(octets, high + 10);
    EXPECT_EQ(SQLGetDescField(apd, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(octets, high + 11);
    EXPECT_EQ(SQLGetDescField(apd, 1, SQL_DESC_LENGTH, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 5000000000u);
    EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, as_value(high + 12), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLGetDescField(ard, 1, SQL_DESC_OCTET_LENGTH, &octets, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(octets, high + 12);
}

// The four cursor attributes stay consistent whichever is set: a
// forward-only cursor is never scrollable, an insensitive cursor never
// updatable, and a cursor asked for by its scrollability or sensitivity gets
// the type that gives it. Each row starts from a new statement.
TEST_F(Handles, CursorAttributesFollowOneAnother) {
    connect();
    struct Set {
        SQLINTEGER attribute;
        SQLLEN value;
    };
    struct Case {
        const char* name;
        std::vector<Set> sets;
        SQLLEN type, scrollable, sensitivity, concurrency;
    };
    const Case cases[] = {
        {"scrollable alone", {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}},
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {"sensitive, then scrollable",
         {{SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE}, {SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}},
         SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_VALUES},
        {"scrollable, then sensitive",
         {{SQL_ATTR_CURSOR_SCROLLABLE, SQL_SCROLLABLE}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_SENSITIVE}},
         SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_VALUES},
        {"insensitive", {{SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK}, {SQL_ATTR_CURSOR_SENSITIVITY, SQL_INSENSITIVE}},
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {"keyset, then not scrollable",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_CURSOR_SCROLLABLE, SQL_NONSCROLLABLE}},
         SQL_CURSOR_FORWARD_ONLY, SQL_NONSCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_READ_ONLY},
        {"updatable static",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES}},
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_UNSPECIFIED, SQL_CONCUR_VALUES},
        {"read-only again",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_VALUES},
          {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY}},
         SQL_CURSOR_STATIC, SQL_SCROLLABLE, SQL_INSENSITIVE, SQL_CONCUR_READ_ONLY},
        {"read-only keyset",
         {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN}, {SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY}},
         SQL_CURSOR_KEYSET_DRIVEN, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_READ_ONLY},
        {"dynamic", {{SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_DYNAMIC}},
         SQL_CURSOR_DYNAMIC, SQL_SCROLLABLE, SQL_SENSITIVE, SQL_CONCUR_READ_ONLY},
    };
    for (const Case& c : cases) {
        SQLHSTMT s = new_statement();
        for (const Set& set : c.sets)
            ASSERT_EQ(SQLSetStmtAttr(s, set.attribute, as_value(set.value), 0), SQL_SUCCESS) << c.name;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_TYPE), c.type) << c.name;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_SCROLLABLE), c.scrollable) << c.name;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_SENSITIVITY), c.sensitivity) << c.name;
        EXPECT_EQ(stmt_attr(s, SQL_ATTR_CONCURRENCY), c.concurrency) << c.name;
    }
    // Set on the connection, the same rules give its new statements their
    // cursor.
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURSOR_SCROLLABLE, as_value(SQL_SCROLLABLE), 0), SQL_SUCCESS);
    SQLHSTMT s = new_statement();
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_SCROLLABLE), SQL_SCROLLABLE);
}

TEST_F(Handles, ApplicationDescriptorAttributes) {
    connect();
    SQLHSTMT s = new_statement();
    SQLHSTMT other = new_statement();
    SQLHDESC mine = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS);
    // Another statement's implicit descriptor.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, as_stmt(other)->implicit_ard, 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY017");
    // Not a descriptor at all.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_PARAM_DESC, other, 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY024");
    // A descriptor of another connection.
    SQLHDBC dbc2 = SQL_NULL_HDBC;
    SQLHDESC foreign = SQL_NULL_HDESC;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc2), SQL_SUCCESS);
    ASSERT_EQ(dbc_state_transition(1, as_dbc(dbc2), SQL_API_SQLDRIVERCONNECT), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc2, &foreign), SQL_SUCCESS);
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, foreign, 0), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY024");
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_ard));

    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLLEN>(mine));
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, as_value(5), 0), SQL_SUCCESS);
    EXPECT_EQ(as_desc(mine)->array_size, 5u);
    // None restores the implicit descriptor.
    EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_APP_ROW_DESC), reinterpret_cast<SQLLEN>(as_stmt(s)->implicit_ard));
    ASSERT_EQ(free_connection_statements(as_dbc(dbc2)), SQL_SUCCESS);
    ASSERT_EQ(dbc_state_transition(1, as_dbc(dbc2), SQL_API_SQLDISCONNECT), 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc2), SQL_SUCCESS);
}

TEST_F(Handles, CursorNames) {
    connect();
    SQLHSTMT a = new_statement();
    SQLHSTMT b = new_statement();
    SQLCHAR name[32];
    SQLSMALLINT length = 0;
    // A generated name, the same on later calls, unique per statement.
    ASSERT_EQ(SQLGetCursorName(a, name, sizeof name, &length), SQL_SUCCESS);
    std::string generated = reinterpret_cast<char*>(name);
    EXPECT_EQ(generated.rfind("SQL_CUR", 0), 0u) << generated;
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(generated.size()));
    ASSERT_EQ(SQLGetCursorName(a, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_EQ(generated, reinterpret_cast<char*>(name));
    ASSERT_EQ(SQLGetCursorName(b, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_NE(generated, reinterpret_cast<char*>(name));

    struct Case {
        const char* name;
        SQLSMALLINT length;
        SQLRETURN rc;
        const char* state;
    };
    const Case cases[] = {
        {"SQLCURSOR", SQL_NTS, SQL_ERROR, "34000"},
        {"SQL_CUR1", SQL_NTS, SQL_ERROR, "34000"},
        {"ABCDEFGHIJKLMNOPQRS", SQL_NTS, SQL_ERROR, "34000"},  // 19 characters
        {"", SQL_NTS, SQL_ERROR, "34000"},
        {"ABCDEFGHIJKLMNOPQR", SQL_NTS, SQL_SUCCESS, ""},        // 18 characters
        {"SQLCU", SQL_NTS, SQL_SUCCESS, ""},
        {"orders_cursorXYZ", 13, SQL_SUCCESS, ""},
        {"x", -7, SQL_ERROR, "HY090"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SQLSetCursorName(a, (SQLCHAR*)c.name, c.length), c.rc) << c.name;
        EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, a), c.state) << c.name;
    }
    ASSERT_EQ(SQLGetCursorName(a, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "orders_cursor");
    EXPECT_EQ(SQLSetCursorName(a, nullptr, SQL_NTS), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, a), "HY009");

    // Duplicates on the connection: 3C000 and the old name stays.
    ASSERT_EQ(SQLSetCursorName(b, (SQLCHAR*)"second", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)"ORDERS_CURSOR", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, b), "3C000");
    ASSERT_EQ(SQLGetCursorName(b, name, sizeof name, &length), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "second");
    // A statement may set its own name again.
    EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)"second", SQL_NTS), SQL_SUCCESS);

    // Truncation.
    EXPECT_EQ(SQLGetCursorName(a, name, 4, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_STREQ(reinterpret_cast<char*>(name), "ord");
    EXPECT_EQ(length, 13);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, a), "01004");
    EXPECT_EQ(SQLGetCursorName(a, name, -1, &length), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, a), "HY090");

    // A freed statement's name is free again.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, a), SQL_SUCCESS);
    EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)"orders_cursor", SQL_NTS), SQL_SUCCESS);
}

TEST_F(Handles, Odbc2Options) {
    connect();
    SQLHSTMT s = new_statement();
    EXPECT_EQ(SQLSetStmtOption(s, SQL_MAX_ROWS, 25), SQL_SUCCESS);
    SQLULEN value = 0;
    EXPECT_EQ(SQLGetStmtOption(s, SQL_MAX_ROWS, &value), SQL_SUCCESS);
    EXPECT_EQ(value, 25u);
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_LOGIN_TIMEOUT, 9), SQL_SUCCESS);
    SQLUINTEGER timeout = 0;
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_LOGIN_TIMEOUT, &timeout), SQL_SUCCESS);
    EXPECT_EQ(timeout, 9u);
    char trace[] = "trace.log";
    EXPECT_EQ(SQLSetConnectOption(dbc, SQL_OPT_TRACEFILE, reinterpret_cast<SQLULEN>(trace)), SQL_SUCCESS);
    char out[256];
    EXPECT_EQ(SQLGetConnectOption(dbc, SQL_OPT_TRACEFILE, out), SQL_SUCCESS);
    EXPECT_STREQ(out, "trace.log");
    // Option numbers outside 0-12 pass through unchanged.
    SQLUSMALLINT status = 0;
    EXPECT_EQ(SQLSetStmtOption(s, SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(&status)), SQL_SUCCESS);
    EXPECT_EQ(as_stmt(s)->ird->array_status_ptr, &status);

    SQLULEN done = 0;
    EXPECT_EQ(SQLParamOptions(s, 7, &done), SQL_SUCCESS);
    EXPECT_EQ(as_stmt(s)->apd->array_size, 7u);
    EXPECT_EQ(as_stmt(s)->ipd->rows_processed_ptr, &done);
    // An error setting the count is reported, not covered by the second call.
    as_stmt(s)->state = S8;
    EXPECT_EQ(SQLParamOptions(s, 3, &done), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "HY010");
    as_stmt(s)->state = S1;
    EXPECT_EQ(SQLSetScrollOptions(dbc, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 10), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLSetScrollOptions(s, SQL_CONCUR_READ_ONLY, 5, 10), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "S1107");
    EXPECT_EQ(SQLSetScrollOptions(s, 9, SQL_SCROLL_STATIC, 10), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "S1108");

    ASSERT_EQ(SQLSetScrollOptions(s, SQL_CONCUR_READ_ONLY, SQL_SCROLL_STATIC, 10), SQL_SUCCESS)
        << sqlstate(SQL_HANDLE_STMT, s);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_STATIC);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_CONCURRENCY), SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(stmt_attr(s, SQL_ROWSET_SIZE), 10);
    ASSERT_EQ(SQLSetScrollOptions(s, SQL_CONCUR_READ_ONLY, 10, 10), SQL_SUCCESS) << sqlstate(SQL_HANDLE_STMT, s);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_CURSOR_TYPE), SQL_CURSOR_KEYSET_DRIVEN);
    EXPECT_EQ(stmt_attr(s, SQL_ATTR_KEYSET_SIZE), 10);
}
