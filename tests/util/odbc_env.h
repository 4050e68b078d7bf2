// An ODBC environment and connection for a test, made and freed the one way
// every fixture does it: an environment of the ODBC version asked for, a
// connection on it, optionally a connection string connected and a
// statement; freeing undoes all of it in order (statement, disconnect,
// connection, environment) and checks nothing, so that a test that failed
// half-way still leaves nothing behind.
//
// It calls only the ODBC functions, so it serves both kinds of test program:
// those linked with the driver's code reach the driver directly, those
// linked with the driver manager (tests/e2e) go through it.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>

namespace tvtest {

class OdbcEnv {
public:
    OdbcEnv() = default;
    OdbcEnv(const OdbcEnv&) = delete;
    OdbcEnv& operator=(const OdbcEnv&) = delete;
    ~OdbcEnv() { close(); }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;

    // The environment (with SQL_ATTR_ODBC_VERSION version) and a connection.
    // Use inside ASSERT_NO_FATAL_FAILURE, or from SetUp.
    void open(SQLINTEGER version = SQL_OV_ODBC3) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                             reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }

    // SQLDriverConnect without a prompt; the result.
    SQLRETURN driver_connect(const std::string& text) {
        return SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS,
                                nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }

    // Connects (asserting success) and allocates stmt.
    void connect_with_statement(const std::string& text) {
        SQLRETURN rc = driver_connect(text);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "SQLDriverConnect: " << rc;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }

    // Frees what is held, in order; safe to call twice.
    void close() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (dbc) {
            SQLDisconnect(dbc);  // refused harmlessly when not connected
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        dbc = SQL_NULL_HDBC;
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
        env = SQL_NULL_HENV;
    }
};

}  // namespace tvtest
