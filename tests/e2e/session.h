// A connected session through the unixODBC driver manager for the statement
// tests: environment, connection and one statement, with diagnostics helpers.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/odbc_env.h"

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
class Session : public tvtest::OdbcEnv {
public:
    explicit Session(const std::string& connection_string) {
        open();
        connected = SQL_SUCCEEDED(driver_connect(connection_string));
        EXPECT_TRUE(connected) << describe(diagnostics(SQL_HANDLE_DBC, dbc));
        if (connected) {
            EXPECT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        }
    }

    std::vector<DiagRecord> stmt_diagnostics() const { return diagnostics(SQL_HANDLE_STMT, stmt); }
    std::string stmt_text() const { return describe(stmt_diagnostics()); }
    std::string first_state() const {
        auto d = stmt_diagnostics();
        return d.empty() ? "" : d.front().sqlstate;
    }

    bool connected = false;
};

// Every row of a query as "a|b|..." (NULL as <null>), sorted; a failure as
// one row "error: " and its diagnostics.
inline std::vector<std::string> row_texts(Session& s, const std::string& sql) {
    std::vector<std::string> out;
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    if (!SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS))) return {"error: " + s.stmt_text()};
    SQLSMALLINT columns = 0;
    SQLNumResultCols(s.stmt, &columns);
    while (SQL_SUCCEEDED(SQLFetch(s.stmt))) {
        std::string row;
        for (SQLUSMALLINT c = 1; c <= columns; ++c) {
            char text[512];
            SQLLEN length = 0;
            SQLGetData(s.stmt, c, SQL_C_CHAR, text, sizeof text, &length);
            row += (c > 1 ? "|" : "") + std::string(length == SQL_NULL_DATA ? "<null>" : text);
        }
        out.push_back(row);
    }
    SQLFreeStmt(s.stmt, SQL_CLOSE);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace e2e
