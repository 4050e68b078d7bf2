// A connection whose links are the real view and information-schema links
// and, as link 2, a scripted link that answers every catalog call with rows a
// test sets up. Catalog results, the INFO_SCHEMA tables and internal
// statements run through the real statement layer on top of it.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dal/dal.h"
#include "frame/handles.h"
#include "support/connattr.h"
#include "support/diag.h"

namespace catalogtest {

// One value of a scripted row: NULL, an integer or a text.
using Cell = std::variant<std::monostate, int, std::string>;
using Row = std::vector<Cell>;

struct Script {
    // Rows per catalog call ("Tables", "Columns", "Statistics", ...).
    std::map<std::string, std::vector<Row>> rows;
    // The arguments of the last call of each kind, as texts ("<null>" for none).
    std::map<std::string, std::vector<std::string>> arguments;
    DAL_RESULT result = DAL_OK;  // what every catalog call answers
    int calls = 0;
};
inline Script script;

struct Cursor {
    const std::vector<Row>* rows = nullptr;
    size_t next = 0;
    const Row* current = nullptr;
};

inline std::string arg(DAL_TEXT text, int32_t length) {
    if (!text) return "<null>";
    return length == SQL_NTS ? std::string(text) : std::string(text, static_cast<size_t>(length));
}

inline DAL_RESULT start(void* c, const char* kind, std::vector<std::string> args) {
    auto* cursor = static_cast<Cursor*>(c);
    ++script.calls;
    script.arguments[kind] = std::move(args);
    cursor->rows = &script.rows[kind];
    cursor->next = 0;
    cursor->current = nullptr;
    return script.result;
}

struct ScriptedLink {
    static DAL_RESULT Open(DBC*, void** h, DAL_SERVICE, const char*) {
        *h = &script;
        return DAL_OK;
    }
    static DAL_RESULT Close(void*) { return DAL_OK; }
    static DAL_RESULT Connect(void*, CONN_ATTR_LIST*, void*, char* out, int32_t) {
        if (out) out[0] = '\0';
        return DAL_OK;
    }
    static DAL_RESULT Disconnect(void*) { return DAL_OK; }
    static DAL_RESULT GetTableInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t,
                                   DAL_TABLEINFO*) {
        return DAL_NOT_FOUND;
    }
    static DAL_RESULT GetColumnInfo(void*, void*, DAL_TEXT, int32_t, DAL_TEXT, int32_t, DAL_TEXT, int32_t, int32_t,
                                    DAL_COLUMNINFO*) {
        return DAL_NOT_FOUND;
    }
    static void* OpenIterator(STMT*, void*) { return new Cursor; }
    static void CloseIterator(void* c) { delete static_cast<Cursor*>(c); }
    static void ResetIterator(void*) {}
    static DAL_RESULT Fetch(void* c) {
        auto* cursor = static_cast<Cursor*>(c);
        if (!cursor->rows || cursor->next >= cursor->rows->size()) return DAL_NO_DATA;
        cursor->current = &(*cursor->rows)[cursor->next++];
        return DAL_OK;
    }
    static DAL_RESULT Tables(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                             DAL_TEXT y, int32_t yl) {
        return start(c, "Tables", {arg(a, al), arg(b, bl), arg(t, tl), arg(y, yl)});
    }
    static DAL_RESULT Columns(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                              DAL_TEXT n, int32_t nl) {
        return start(c, "Columns", {arg(a, al), arg(b, bl), arg(t, tl), arg(n, nl)});
    }
    static DAL_RESULT ColumnPrivileges(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                       int32_t tl, DAL_TEXT n, int32_t nl) {
        return start(c, "ColumnPrivileges", {arg(a, al), arg(b, bl), arg(t, tl), arg(n, nl)});
    }
    static DAL_RESULT PrimaryKeys(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl) {
        return start(c, "PrimaryKeys", {arg(a, al), arg(b, bl), arg(t, tl)});
    }
    static DAL_RESULT SpecialColumns(void* c, int32_t type, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl,
                                     DAL_TEXT t, int32_t tl, int32_t scope, int32_t nullable) {
        return start(c, "SpecialColumns",
                     {std::to_string(type), arg(a, al), arg(b, bl), arg(t, tl), std::to_string(scope),
                      std::to_string(nullable)});
    }
    static DAL_RESULT Statistics(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                                 int32_t unique, int32_t reserved) {
        return start(c, "Statistics",
                     {arg(a, al), arg(b, bl), arg(t, tl), std::to_string(unique), std::to_string(reserved)});
    }
    static DAL_RESULT ForeignKeys(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t, int32_t tl,
                                  DAL_TEXT d, int32_t dl, DAL_TEXT e, int32_t el, DAL_TEXT f, int32_t fl) {
        return start(c, "ForeignKeys",
                     {arg(a, al), arg(b, bl), arg(t, tl), arg(d, dl), arg(e, el), arg(f, fl)});
    }
    static DAL_RESULT TablePrivileges(void* c, DAL_TEXT a, int32_t al, DAL_TEXT b, int32_t bl, DAL_TEXT t,
                                      int32_t tl) {
        return start(c, "TablePrivileges", {arg(a, al), arg(b, bl), arg(t, tl)});
    }
    static DAL_RESULT GetData(void* c, int32_t column, int32_t c_type, void* buffer, SQLLEN size, SQLLEN* length) {
        auto* cursor = static_cast<Cursor*>(c);
        if (!cursor->current || column < 1 || static_cast<size_t>(column) > cursor->current->size()) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        const Cell& cell = (*cursor->current)[static_cast<size_t>(column - 1)];
        if (std::holds_alternative<std::monostate>(cell)) {
            *length = SQL_NULL_DATA;
            return DAL_OK;
        }
        if (c_type == SQL_C_CHAR) {
            std::string text =
                std::holds_alternative<int>(cell) ? std::to_string(std::get<int>(cell)) : std::get<std::string>(cell);
            SQLLEN n = std::min<SQLLEN>(static_cast<SQLLEN>(text.size()), size - 1);
            std::memcpy(buffer, text.data(), static_cast<size_t>(n));
            static_cast<char*>(buffer)[n] = '\0';
            *length = static_cast<SQLLEN>(text.size());
            return n < static_cast<SQLLEN>(text.size()) ? DAL_INFO : DAL_OK;
        }
        int32_t v = std::holds_alternative<int>(cell) ? std::get<int>(cell) : std::stoi(std::get<std::string>(cell));
        std::memcpy(buffer, &v, sizeof v);
        *length = sizeof v;
        return DAL_OK;
    }
    static DAL_RESULT StartQuery(void*, DAL_TABLEINFO*, DAL_COLUMNINFO*, int32_t*, int32_t, RESTRICTION**) {
        return DAL_NOT_FOUND;
    }
    static DAL_RESULT Transaction(DBC*, void*) { return DAL_OK; }
    static DAL_RESULT EndTransaction(DBC*, void*, int32_t) { return DAL_OK; }

    static const DAL_LINK_OPS* ops() {
        static const DAL_LINK_OPS table = [] {
            DAL_LINK_OPS o{};
            o.Open = Open;
            o.Close = Close;
            o.Connect = Connect;
            o.Disconnect = Disconnect;
            o.GetTableInfo = GetTableInfo;
            o.GetColumnInfo = GetColumnInfo;
            o.OpenIterator = OpenIterator;
            o.CloseIterator = CloseIterator;
            o.ResetIterator = ResetIterator;
            o.Fetch = Fetch;
            o.Tables = Tables;
            o.Columns = Columns;
            o.ColumnPrivileges = ColumnPrivileges;
            o.PrimaryKeys = PrimaryKeys;
            o.SpecialColumns = SpecialColumns;
            o.Statistics = Statistics;
            o.ForeignKeys = ForeignKeys;
            o.TablePrivileges = TablePrivileges;
            o.GetData = GetData;
            o.StartQuery = StartQuery;
            o.StartTransaction = Transaction;
            o.EndTransaction = EndTransaction;
            return o;
        }();
        return &table;
    }
};

// An environment, a connection over the three links and one statement.
class CatalogConnection : public ::testing::Test {
protected:
    void SetUp() override { open(SQL_OV_ODBC3); }
    void TearDown() override { close(); }

    void open(intptr_t version, std::vector<const char*> names = {}) {
        script = Script{};
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_));
        ASSERT_EQ(SQL_SUCCESS,
                  _SQLSetEnvAttr(as_env(env_), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0));
        ASSERT_EQ(SQL_SUCCESS, _SQLAllocHandle(SQL_HANDLE_DBC, env_, &hdbc_));
        dbc_ = as_dbc(hdbc_);
        dal_set_link_tables(dbc_->dal, {&view_link_ops, &info_link_ops, ScriptedLink::ops()}, names);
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
        if (hdbc_) _SQLFreeHandle(SQL_HANDLE_DBC, hdbc_);
        if (env_) _SQLFreeHandle(SQL_HANDLE_ENV, env_);
        hdbc_ = env_ = nullptr;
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

    SQLHANDLE env_ = nullptr, hdbc_ = nullptr, hstmt_ = nullptr;
    DBC* dbc_ = nullptr;
    STMT* stmt_ = nullptr;
    CONN_ATTR_LIST* attributes_ = nullptr;
};

}  // namespace catalogtest
