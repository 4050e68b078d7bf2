// A connected session through the unixODBC driver manager for the statement
// tests: environment, connection and one statement, with diagnostics helpers.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace e2e {

struct DiagRecord {
    std::string sqlstate;
    SQLINTEGER native = 0;
    std::string message;
};

inline std::vector<DiagRecord> diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<DiagRecord> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", message[1024] = "";
        DiagRecord r;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &r.native, message, sizeof message, &length)))
            break;
        r.sqlstate = reinterpret_cast<char*>(state);
        r.message = reinterpret_cast<char*>(message);
        out.push_back(r);
    }
    return out;
}

inline std::string describe(const std::vector<DiagRecord>& records) {
    std::string text;
    for (const DiagRecord& d : records) text += d.sqlstate + " (" + std::to_string(d.native) + ") " + d.message + "\n";
    return text;
}

// An ODBC 3 environment with one connection made from a connection string,
// and one statement.
class Session {
public:
    explicit Session(const std::string& connection_string) {
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        EXPECT_EQ(SQL_SUCCESS, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connection_string.c_str(), SQL_NTS, out, sizeof out,
                                        &length, SQL_DRIVER_NOPROMPT);
        connected = SQL_SUCCEEDED(rc);
        EXPECT_TRUE(connected) << describe(diagnostics(SQL_HANDLE_DBC, dbc));
        if (connected) {
            EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        }
    }
    ~Session() {
        if (stmt) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        if (connected) SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::vector<DiagRecord> stmt_diagnostics() const { return diagnostics(SQL_HANDLE_STMT, stmt); }
    std::string stmt_text() const { return describe(stmt_diagnostics()); }
    std::string first_state() const {
        auto d = stmt_diagnostics();
        return d.empty() ? "" : d.front().sqlstate;
    }

    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool connected = false;
};

}  // namespace e2e
