// An ODBC environment and connection for a test, made and freed the one way
// every fixture does it: an environment of the ODBC version asked for (or
// made as an ODBC 2 application makes it), a connection on it, optionally a
// connection string connected and a statement; freeing undoes all of it in
// order (statement, disconnect, connection, environment) whatever failed
// before, so that a test that failed half-way still leaves nothing behind,
// and tells whether every handle was freed.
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
    std::string completed;  // the last driver_connect's completed connection string

    // The environment (with SQL_ATTR_ODBC_VERSION version) and a connection.
    // Use inside ASSERT_NO_FATAL_FAILURE, or from SetUp.
    void open(SQLINTEGER version = SQL_OV_ODBC3) {
        ASSERT_NO_FATAL_FAILURE(open_environment(version));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
    }

    // The environment alone, for connections a test makes on it itself.
    void open_environment(SQLINTEGER version = SQL_OV_ODBC3) {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        ASSERT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION,
                                             reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0));
    }

    // The environment and connection as an ODBC 2 application makes them
    // (SQLAllocEnv, whose environment is of ODBC 2, and SQLAllocConnect).
    void open_odbc2() {
        ASSERT_EQ(SQL_SUCCESS, SQLAllocEnv(&env));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocConnect(env, &dbc));
    }

    // SQLDriverConnect without a prompt; the result. The completed
    // connection string is kept in completed.
    SQLRETURN driver_connect(const std::string& text) {
        SQLCHAR out[4096] = "";
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())),
                                        SQL_NTS, out, sizeof out, &length, SQL_DRIVER_NOPROMPT);
        completed = reinterpret_cast<char*>(out);
        return rc;
    }

    // Connects (asserting success) and allocates stmt.
    void connect_with_statement(const std::string& text) {
        SQLRETURN rc = driver_connect(text);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << "SQLDriverConnect: " << rc;
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
    }

    // Frees what is held, in order; safe to call twice. SQL_SUCCESS when
    // every handle held was freed, else the first refusal.
    SQLRETURN close() {
        SQLRETURN result = SQL_SUCCESS;
        auto free_handle = [&result](SQLSMALLINT type, SQLHANDLE handle) {
            SQLRETURN rc = SQLFreeHandle(type, handle);
            if (result == SQL_SUCCESS) result = rc;
        };
        if (stmt) free_handle(SQL_HANDLE_STMT, stmt);
        stmt = SQL_NULL_HSTMT;
        if (dbc) {
            SQLDisconnect(dbc);  // refused harmlessly when not connected
            free_handle(SQL_HANDLE_DBC, dbc);
        }
        dbc = SQL_NULL_HDBC;
        if (env) free_handle(SQL_HANDLE_ENV, env);
        env = SQL_NULL_HENV;
        return result;
    }
};

}  // namespace tvtest
