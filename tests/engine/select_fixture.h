// A connection whose CRM link is the in-memory link, with the same tables in
// SQLite as the oracle: run a query through the driver's own entry points
// and through SQLite, and compare the rows.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"
#include "mem_link.h"

namespace selecttest {

// The connection is given the addresses of these two, so they have static lifetime and outlast
// every fixture.
inline const DAL_LINK_OPS g_mem = memlink::ops();
inline const DAL_LINK_OPS g_none = memlink::empty_ops();

// ODBC numbers diagnostic records from 1, and the loop ends at the first number that has none. The
// result has one line per record, or is empty when the handle holds no record.
inline std::string diagnostics(SQLSMALLINT type, SQLHANDLE h) {
    std::string text;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", message[1024] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        // A message too long for the buffer comes back as SQL_SUCCESS_WITH_INFO, which counts as
        // success here: its first 1023 bytes are kept and the loop moves on to the next record.
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, sizeof message, &length))) break;
        text += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message) + "\n";
    }
    return text;
}

using Rows = std::vector<std::string>;  // "a|b|NULL", sorted unless asked otherwise

class Select : public ::testing::Test {
protected:
    void SetUp() override {
        // The link's state is global, so it is reset before anything else here can use it.
        memlink::reset();
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        // ODBC wants the version declared before a connection handle is allocated on the
        // environment; otherwise the allocation is a sequence error.
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        DBC* d = as_dbc(dbc);
        // Operations and names pair up by position: the views and the information schema get the
        // empty link, and the third place gets the in-memory one. The tables are set before
        // DALConnect, which connects through them.
        dal_set_link_tables(d->dal, {&g_none, &g_none, &g_mem}, {"$$$VIEWS$$$", "$$$INFO_SCHEMA$$$", ""});
        attributes = init_con_str(nullptr);
        ASSERT_EQ(DAL_OK, DALConnect(d->dal, attributes, nullptr));
        // DALConnect was called directly, so no ODBC call has moved the handle to its connected
        // state. This reports the connect by hand, before a statement is allocated on the
        // connection.
        ASSERT_EQ(0, dbc_state_transition(1, d, SQL_API_SQLDRIVERCONNECT));
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt));
        ASSERT_EQ(SQLITE_OK, sqlite3_open(":memory:", &db));
    }
    void TearDown() override {
        DBC* d = as_dbc(dbc);
        // The statement goes here with the rest of the connection's statements, so it has no
        // SQLFreeHandle of its own. Cursors are counted only afterwards, and the attribute list is
        // deleted only after the disconnect.
        EXPECT_EQ(SQL_SUCCESS, free_connection_statements(d));
        EXPECT_EQ(0, memlink::state.open_cursors) << "every link cursor is closed with its statement";
        DALDisconnect(d->dal);
        dbc_state_transition(1, d, SQL_API_SQLDISCONNECT);
        delete attributes;
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
        sqlite3_close(db);
    }

    // A table in both the link and SQLite. Rows are texts, none for NULL.
    void table(const std::string& name, std::vector<memlink::Column> columns,
               std::vector<std::vector<memlink::Cell>> rows) {
        std::string ddl = "CREATE TABLE " + name + " (";
        for (size_t i = 0; i < columns.size(); ++i) {
            ddl += (i ? ", " : "") + columns[i].name + " ";
            // The declared type decides how SQLite compares and returns a value. Types that are
            // not numeric, dates among them, become TEXT; dates written year first sort as text in
            // calendar order.
            ddl += memlink::is_numeric_type(columns[i].sql_type) ? (columns[i].sql_type == SQL_DOUBLE ? "REAL" : "INTEGER")
                                                                 : "TEXT";
        }
        sql(ddl + ")");
        for (const auto& row : rows) {
            std::string insert = "INSERT INTO " + name + " VALUES (";
            for (size_t i = 0; i < row.size(); ++i) {
                insert += i ? ", " : "";
                // A numeric cell goes in bare and is read as a number. Other texts are put between
                // quotes as they stand, so a cell must not contain an apostrophe.
                if (!row[i]) insert += "NULL";
                else if (memlink::is_numeric_type(columns[i].sql_type)) insert += *row[i];
                else insert += "'" + *row[i] + "'";
            }
            sql(insert + ")");
        }
        // The moves come last because the loops above still read both vectors. A table already
        // stored under this name is replaced.
        memlink::state.tables[name] = memlink::Table{std::move(columns), std::move(rows), {}, {}};
    }

    void sql(const std::string& text) {
        char* error = nullptr;
        // ASSERT returns from this helper only, so a caller such as table() carries on with its
        // next statement after the failure is recorded.
        ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, text.c_str(), nullptr, nullptr, &error)) << text << ": " << error;
    }

    // The rows SQLite gives, sorted.
    Rows oracle(const std::string& text) {
        Rows out;
        sqlite3_stmt* q = nullptr;
        EXPECT_EQ(SQLITE_OK, sqlite3_prepare_v2(db, text.c_str(), -1, &q, nullptr)) << text << ": " << sqlite3_errmsg(db);
        // A text SQLite rejects leaves q null: the failure is already recorded and the result is
        // empty.
        if (!q) return out;
        while (sqlite3_step(q) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(q); ++i) {
                row += i ? "|" : "";
                // SQLite's own text for 6.0 would be 6.0, but %.15g gives 6. The type is asked
                // before any text is read, since a conversion to text can change what
                // sqlite3_column_type reports.
                if (sqlite3_column_type(q, i) == SQLITE_FLOAT) {
                    // As the driver writes a double as text.
                    char text[64];
                    std::snprintf(text, sizeof text, "%.15g", sqlite3_column_double(q, i));
                    row += text;
                    continue;
                }
                const unsigned char* t = sqlite3_column_text(q, i);
                row += t ? reinterpret_cast<const char*>(t) : "NULL";
            }
            out.push_back(row);
        }
        sqlite3_finalize(q);
        // Sorting drops the order but keeps duplicates, so a row returned once too often still
        // shows. Compare only with rows fetched with sorted left true.
        std::sort(out.begin(), out.end());
        return out;
    }

    // Executes text on the statement; false (with the diagnostics in *why)
    // when it fails.
    bool execute(const std::string& text, std::string* why = nullptr) {
        // A cursor left open by an earlier query would make SQLExecDirect fail with an invalid
        // cursor state. Closing when none is open does no harm.
        SQLFreeStmt(stmt, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)text.c_str(), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) {
            if (why) *why = diagnostics(SQL_HANDLE_STMT, stmt);
            return false;
        }
        return true;
    }

    // Fetches every row, each column read with SQLGetData as text.
    Rows fetch_all(bool sorted = true, std::string* why = nullptr) {
        Rows out;
        SQLSMALLINT columns = 0;
        SQLNumResultCols(stmt, &columns);
        for (;;) {
            SQLRETURN rc = SQLFetch(stmt);
            if (rc == SQL_NO_DATA) break;
            // Rows fetched before the error are kept. The diagnostics go to the caller if it
            // passed why, and otherwise fail the test.
            if (!SQL_SUCCEEDED(rc)) {
                if (why) *why = diagnostics(SQL_HANDLE_STMT, stmt);
                else ADD_FAILURE() << diagnostics(SQL_HANDLE_STMT, stmt);
                break;
            }
            std::string row;
            for (SQLUSMALLINT i = 1; i <= columns; ++i) {
                // Holds 511 bytes and a terminator. SQLGetData is called once per column, so a
                // longer value is compared by its first 511 bytes.
                char buf[512] = "";
                SQLLEN ind = 0;
                SQLGetData(stmt, i, SQL_C_CHAR, buf, sizeof buf, &ind);
                row += (i > 1 ? "|" : "") + (ind == SQL_NULL_DATA ? std::string("NULL") : std::string(buf));
            }
            out.push_back(row);
        }
        if (sorted) std::sort(out.begin(), out.end());
        return out;
    }

    // The rows of a query through the driver (sorted); a failure is reported
    // as one row "ERROR ...".
    Rows rows(const std::string& text, bool sorted = true) {
        std::string why;
        if (!execute(text, &why)) return {"ERROR " + why};
        Rows out = fetch_all(sorted, &why);
        // Added after the sort, so it stands last, behind the rows that did arrive. Either kind of
        // failure thus appears as a difference from the oracle, with the driver's message in it.
        if (!why.empty()) out.push_back("ERROR " + why);
        SQLFreeStmt(stmt, SQL_CLOSE);
        return out;
    }

    STMT* statement() { return as_stmt(stmt); }

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    CONN_ATTR_LIST* attributes = nullptr;
    sqlite3* db = nullptr;
};

}  // namespace selecttest
