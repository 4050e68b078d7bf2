// Handles for the frame's tests, allocated through the driver's own entry
// points (linked in, no driver manager).
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/handles.h"
#include "util/odbc_env.h"

namespace frametest {

// The SQLSTATE of the handle's first diagnostic record, "" when there is none.
inline std::string sqlstate(SQLSMALLINT type, SQLHANDLE h, int record = 1) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR message[512];
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRec(type, h, static_cast<SQLSMALLINT>(record), state, &native, message,
                                 sizeof message, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return "";
    return reinterpret_cast<char*>(state);
}

inline std::string message(SQLSMALLINT type, SQLHANDLE h, int record = 1) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[512] = {0};
    SQLSMALLINT length = 0;
    SQLGetDiagRec(type, h, static_cast<SQLSMALLINT>(record), state, &native, text, sizeof text, &length);
    return reinterpret_cast<char*>(text);
}

inline int record_count(SQLSMALLINT type, SQLHANDLE h) {
    SQLINTEGER n = -1;
    SQLGetDiagField(type, h, 0, SQL_DIAG_NUMBER, &n, 0, nullptr);
    return n;
}

// An environment (ODBC 3) and a connection; connect() marks the connection
// connected the way a successful connect leaves it.
struct Handles : ::testing::Test {
    tvtest::OdbcEnv odbc;
    SQLHENV& env = odbc.env;
    SQLHDBC& dbc = odbc.dbc;
    std::vector<SQLHSTMT> statements;

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(odbc.open()); }

    void TearDown() override {
        DBC* d = as_dbc(dbc);
        if (d && (d->state == C4_CONNECTED || d->state == C5_STATEMENTS)) disconnect();
        // The connection is freed in the state the test left it in.
        if (dbc) {
            EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
            dbc = SQL_NULL_HDBC;
        }
        EXPECT_EQ(odbc.close(), SQL_SUCCESS);
    }

    void connect() { ASSERT_EQ(dbc_state_transition(1, as_dbc(dbc), SQL_API_SQLDRIVERCONNECT), 0); }

    void disconnect() {
        ASSERT_EQ(free_connection_statements(as_dbc(dbc)), SQL_SUCCESS);
        ASSERT_EQ(dbc_state_transition(1, as_dbc(dbc), SQL_API_SQLDISCONNECT), 0);
    }

    SQLHSTMT new_statement() {
        SQLHSTMT s = SQL_NULL_HSTMT;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
        return s;
    }

    SQLLEN stmt_attr(SQLHSTMT s, SQLINTEGER attribute) {
        SQLLEN value = -12345;
        EXPECT_EQ(SQLGetStmtAttr(s, attribute, &value, 0, nullptr), SQL_SUCCESS) << "attribute " << attribute;
        return value;
    }
};

}  // namespace frametest
