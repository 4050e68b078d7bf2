// A connection whose links are the real view and information-schema links
// and, as link 2, the memory link answering every catalog call with rows a
// test scripts (memlink::catalog_ops(), tests/util/memory_link.h). Catalog
// results, the INFO_SCHEMA tables and internal statements run through the
// real statement layer on top of it.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"
#include "support/connattr.h"
#include "support/diag.h"
#include "util/memory_link.h"

namespace catalogtest {

// One value of a scripted row: NULL, an integer or a text.
using Cell = memlink::ScriptCell;
using Row = memlink::ScriptRow;
using Script = memlink::CatalogScript;
// The rows each catalog call answers and the arguments it was called with.
inline Script& script = memlink::state.script;

// An environment, a connection over the three links and one statement.
class CatalogConnection : public ::testing::Test {
protected:
    void SetUp() override { open(SQL_OV_ODBC3); }
    void TearDown() override { close(); }

    void open(intptr_t version, std::vector<const char*> names = {}) {
        memlink::reset();
        ASSERT_NO_FATAL_FAILURE(odbc_.open(static_cast<SQLINTEGER>(version)));
        dbc_ = as_dbc(hdbc_);
        dal_set_link_tables(dbc_->dal, {&view_link_ops, &info_link_ops, memlink::catalog_ops()}, names);
        attributes_ = init_con_str(nullptr);
        ASSERT_EQ(DAL_OK, DALConnect(dbc_->dal, attributes_, nullptr));
        dbc_->state = C4_CONNECTED;
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &hstmt_));
        stmt_ = as_stmt(hstmt_);
    }
    void close() {
        if (hstmt_) _SQLFreeHandle(SQL_HANDLE_STMT, hstmt_);
        hstmt_ = nullptr;
        if (dbc_) {
            DALDisconnect(dbc_->dal);
            dbc_->state = C2_ALLOCATED;
        }
        delete attributes_;
        attributes_ = nullptr;
        odbc_.close();
        dbc_ = nullptr;
    }

    // Every row of the statement's result as texts ("<NULL>" for NULL).
    std::vector<std::vector<std::string>> rows(SQLHSTMT h = nullptr) {
        SQLHSTMT s = h ? h : hstmt_;
        std::vector<std::vector<std::string>> out;
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s, &columns));
        for (;;) {
            SQLRETURN rc = SQLFetch(s);
            if (rc == SQL_NO_DATA) break;
            EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diagnostics(s);
            if (!SQL_SUCCEEDED(rc)) break;
            std::vector<std::string> row;
            for (SQLSMALLINT c = 1; c <= columns; ++c) {
                char buffer[512] = "";
                SQLLEN length = 0;
                EXPECT_TRUE(SQL_SUCCEEDED(
                    SQLGetData(s, static_cast<SQLUSMALLINT>(c), SQL_C_CHAR, buffer, sizeof buffer, &length)))
                    << diagnostics(s);
                row.push_back(length == SQL_NULL_DATA ? "<NULL>" : std::string(buffer));
            }
            out.push_back(row);
        }
        return out;
    }

    static std::string diagnostics(SQLHANDLE h, SQLSMALLINT type = SQL_HANDLE_STMT) {
        std::string text;
        for (SQLSMALLINT i = 1;; ++i) {
            SQLCHAR state[6] = "", message[512] = "";
            SQLINTEGER native = 0;
            SQLSMALLINT length = 0;
            if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, message, sizeof message, &length))) break;
            text += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(message) + "\n";
        }
        return text;
    }
    std::string first_state() {
        SQLCHAR state[6] = "", message[512] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_STMT, hstmt_, 1, state, &native, message, sizeof message, &length);
        return reinterpret_cast<char*>(state);
    }

    tvtest::OdbcEnv odbc_;
    SQLHENV& env_ = odbc_.env;
    SQLHDBC& hdbc_ = odbc_.dbc;
    SQLHSTMT hstmt_ = nullptr;
    DBC* dbc_ = nullptr;
    STMT* stmt_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
};

}  // namespace catalogtest
