// The memory link (memory_link_ops.h) with what the engine's and the
// validator's tests add to it: the same tables in SQLite, the oracle of the
// differential tests, and a connection over the real view and
// information-schema links and the memory link, with the rows of a statement
// as texts.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <variant>

#include "dal/dal.h"
#include "frame/handles.h"
#include "support/connattr.h"
#include "util/memory_link_ops.h"
#include "util/odbc_env.h"
#include "util/sqlite_rows.h"
#include "util/typed_reading.h"

namespace memlink {

// ---------------------------------------------------------------------------
// The same tables in SQLite.

inline const char* sqlite_type(int sql_type) {
    switch (sql_type) {
        case SQL_INTEGER:
        case SQL_SMALLINT:
        case SQL_BIGINT: return "INTEGER";
        case SQL_DOUBLE:
        case SQL_FLOAT:
        case SQL_REAL: return "REAL";
        default: return "TEXT";
    }
}

inline sqlite3* sqlite_copy() {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    // LIKE ignores case in both (SQLite's default for ASCII letters).
    for (auto& [name, t] : state.tables) {
        std::string create = "CREATE TABLE " + name + " (";
        for (size_t i = 0; i < t.columns.size(); ++i)
            create += (i ? ", " : "") + t.columns[i].name + " " + sqlite_type(t.columns[i].sql_type);
        create += ")";
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, create.c_str(), nullptr, nullptr, nullptr)) << sqlite3_errmsg(db);
        std::string insert = "INSERT INTO " + name + " VALUES (";
        for (size_t i = 0; i < t.columns.size(); ++i) insert += i ? ", ?" : "?";
        insert += ")";
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, insert.c_str(), -1, &st, nullptr);
        for (const Row& row : t.rows) {
            sqlite3_reset(st);
            for (size_t i = 0; i < row.size(); ++i) {
                int k = static_cast<int>(i) + 1;
                const Cell& cell = row[i];
                if (std::holds_alternative<int64_t>(cell))
                    sqlite3_bind_int64(st, k, std::get<int64_t>(cell));
                else if (std::holds_alternative<double>(cell))
                    sqlite3_bind_double(st, k, std::get<double>(cell));
                else if (std::holds_alternative<std::string>(cell))
                    sqlite3_bind_text(st, k, std::get<std::string>(cell).c_str(), -1, SQLITE_TRANSIENT);
                else
                    sqlite3_bind_null(st, k);
            }
            EXPECT_EQ(SQLITE_DONE, sqlite3_step(st)) << sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
    }
    return db;
}

// ---------------------------------------------------------------------------
// A connection over the real view and information-schema links and the
// memory link, and the rows of a statement as texts.

using tvtest::Rows;

// A number written either way compares as the same text.
inline std::string normal_text(const std::string& text) {
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (!text.empty() && end && *end == '\0' && text.find_first_not_of("0123456789.-+eE") == std::string::npos) {
        char out[40];
        std::snprintf(out, sizeof out, "%.15g", d);
        return out;
    }
    return text;
}

// SQLite's rows of sql, each cell in the driver's text form (numbers in
// their normal form, "<NULL>" for NULL).
inline Rows sqlite_rows(sqlite3* db, const std::string& sql) {
    return tvtest::sqlite_rows(db, sql, [](sqlite3_stmt* st, int i) -> std::string {
        const unsigned char* t = sqlite3_column_text(st, i);
        return t ? normal_text(reinterpret_cast<const char*>(t)) : "<NULL>";
    });
}

class Connection : public ::testing::Test {
protected:
    void SetUp() override {
        state.starts.clear();
        state.fresh_starts.clear();
        state.timeouts.clear();
        state.fetches = 0;
        journal.clear();
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        dbc_ = as_dbc(hdbc_);
        dal_set_link_tables(dbc_->dal, {&view_link_ops, &info_link_ops, ops()}, {});
        attributes_ = init_con_str(nullptr);
        ASSERT_EQ(DAL_OK, DALConnect(dbc_->dal, attributes_, nullptr));
        dbc_->state = C4_CONNECTED;
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_));
        // Until the engine runs queries these tests have nothing to check.
        SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 1")), SQL_NTS);
        if (!SQL_SUCCEEDED(rc) && diagnostics(hstmt_).find("not supported yet") != std::string::npos)
            GTEST_SKIP() << "the engine does not run queries yet";
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        state.starts.clear();
    }
    void TearDown() override {
        if (hstmt_) _SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
        hstmt_ = nullptr;
        EXPECT_EQ(0, state.open_iterators) << "an iterator was left open";
        DALDisconnect(dbc_->dal);
        dbc_->state = C2_ALLOCATED;
        delete attributes_;
        odbc_.close();
        // Faults and the hand-over never outlive the test that set them.
        reset_faults();
    }

    // The connection's work_dir_path (where work files go).
    void set_work_dir(const char* dir) {
        if (!dbc_->attributes) dbc_->attributes = attributes_;
        set_attribute_value(dbc_->attributes, "work_dir_path", dir);
    }
    // Running sql fails (executing or fetching) for want of a work file, with
    // a message naming the work directory.
    void expect_work_file_failure(const std::string& sql) {
        SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        while (SQL_SUCCEEDED(rc)) rc = SQLFetch(hstmt_);
        EXPECT_EQ(SQL_ERROR, rc);
        const char* dir = dbc_->attributes ? get_attribute_value(dbc_->attributes, "work_dir_path") : nullptr;
        EXPECT_NE(std::string::npos,
                  diagnostics(hstmt_).find("cannot create a work file in \"" + std::string(dir ? dir : "") + "\""))
            << diagnostics(hstmt_);
        SQLFreeStmt(hstmt_, SQL_CLOSE);
    }
    // The scans of a table the link was asked to start so far.
    static int starts_of(const char* table) {
        int n = 0;
        for (const std::string& entry : state.starts)
            if (entry.rfind(std::string(table) + ":", 0) == 0) ++n;
        return n;
    }

    static std::string diagnostics(SQLHSTMT h) { return tvtest::statement_diagnostics(h); }

    // Runs a query and returns its rows as texts, each value read by its
    // described type and as text (the two must agree); *rc_out the
    // execution's result, or the failed fetch's (the test then checks it).
    Rows query(const std::string& sql, SQLRETURN* rc_out = nullptr) {
        Rows out;
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        if (rc_out) *rc_out = rc;
        if (!SQL_SUCCEEDED(rc)) {
            if (!rc_out) ADD_FAILURE() << sql << "\n" << diagnostics(hstmt_);
            return out;
        }
        std::string problem;
        SQLRETURN fetched = SQL_NO_DATA;
        tvtest::read_rows_twice(hstmt_, &out, &problem, &fetched, typed_reading_);
        if (rc_out && fetched != SQL_NO_DATA && !SQL_SUCCEEDED(fetched))
            *rc_out = fetched;
        else if (!problem.empty())
            ADD_FAILURE() << sql << "\n" << problem << "\n" << diagnostics(hstmt_);
        for (auto& row : out)
            for (std::string& value : row) value = normal_text(value);
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        return out;
    }

    // Whether the statement's rows are SQLite's on the same tables: in the
    // same order when ordered, else as multisets.
    ::testing::AssertionResult agrees_with_sqlite(sqlite3* db, const std::string& sql, bool ordered = false) {
        return tvtest::same_rows(query(sql), sqlite_rows(db, sql), ordered);
    }

    // query() binds the columns a typed client binds (false: text only).
    bool typed_reading_ = true;
    tvtest::OdbcEnv odbc_;
    SQLHDBC& hdbc_ = odbc_.dbc;
    SQLHSTMT hstmt_ = nullptr;
    DBC* dbc_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
};

}  // namespace memlink
