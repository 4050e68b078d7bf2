// A fixed mix of ODBC work for the concurrency tests: queries with joins,
// grouping, ordering, parameters and long values, scrollable cursors,
// catalog calls and a failing statement, each turned into one text (return
// codes, diagnostics, every row) so that a run on several threads can be
// compared with a run on one.
//
// Written against the ODBC API only: the end-to-end tests run it through the
// unixODBC driver manager, the thread tests (linked with the driver's code,
// run under ThreadSanitizer by scripts/tsan.sh) call the driver directly.
//
// Every call that may run asynchronously is polled until it stops answering
// SQL_STILL_EXECUTING, so the same steps serve statements with and without
// SQL_ATTR_ASYNC_ENABLE.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tvtest {

// Repeats call() while it answers SQL_STILL_EXECUTING.
template <class F>
SQLRETURN poll(F&& call) {
    SQLRETURN rc;
    while ((rc = call()) == SQL_STILL_EXECUTING) std::this_thread::yield();
    return rc;
}

inline const char* rc_text(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS: return "SUCCESS";
        case SQL_SUCCESS_WITH_INFO: return "INFO";
        case SQL_ERROR: return "ERROR";
        case SQL_INVALID_HANDLE: return "INVALID_HANDLE";
        case SQL_NO_DATA: return "NO_DATA";
        case SQL_NEED_DATA: return "NEED_DATA";
        case SQL_STILL_EXECUTING: return "STILL_EXECUTING";
        default: return "?";
    }
}

// Every diagnostic record of the handle as "STATE message" lines.
inline std::string diag_text(SQLSMALLINT type, SQLHANDLE handle) {
    std::string out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = "", message[1024] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagRec(type, handle, i, state, &native, message, sizeof message, &length))) break;
        out += reinterpret_cast<char*>(state);
        out += ' ';
        out += reinterpret_cast<char*>(message);
        out += '\n';
    }
    return out;
}

// The outcome of one call: its return code and, unless it succeeded
// plainly, the statement's diagnostics.
inline std::string outcome(SQLHSTMT stmt, const char* what, SQLRETURN rc) {
    std::string out = std::string(what) + ": " + rc_text(rc) + "\n";
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) out += diag_text(SQL_HANDLE_STMT, stmt);
    return out;
}

// One column of the current row as text, read with SQLGetData in pieces of
// piece - 1 characters (a long value arrives in several calls).
inline std::string column_text(SQLHSTMT stmt, SQLUSMALLINT column, size_t piece = 512) {
    std::string value;
    std::vector<char> buffer(piece);
    for (;;) {
        SQLLEN length = 0;
        SQLRETURN rc = poll([&] {
            return SQLGetData(stmt, column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
        });
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return value + "<" + outcome(stmt, "SQLGetData", rc) + ">";
        if (length == SQL_NULL_DATA) return "<NULL>";
        value += buffer.data();
        if (rc == SQL_SUCCESS) break;
    }
    return value;
}

// How the steps read rows: SQLFetch, or SQLFetchScroll(SQL_FETCH_NEXT).
// (unixODBC 2.3 leaves a statement whose asynchronous SQLFetch ended with
// SQL_NO_DATA after answering SQL_STILL_EXECUTING in its "executing"
// state, refusing everything but SQLFetch on it; its SQLFetchScroll does
// not have that fault.)
struct WorkMode {
    bool fetch_scroll = false;
};

inline SQLRETURN fetch_next(SQLHSTMT stmt, const WorkMode& mode) {
    return poll([&] { return mode.fetch_scroll ? SQLFetchScroll(stmt, SQL_FETCH_NEXT, 0) : SQLFetch(stmt); });
}

// Every row of the statement's result (SQLFetch, SQLGetData), then closes
// the cursor.
inline std::string rows_text(SQLHSTMT stmt, const WorkMode& mode = {}, size_t piece = 512) {
    SQLSMALLINT columns = 0;
    std::string out = outcome(stmt, "SQLNumResultCols", SQLNumResultCols(stmt, &columns));
    out += "columns " + std::to_string(columns) + "\n";
    for (;;) {
        SQLRETURN rc = fetch_next(stmt, mode);
        if (rc != SQL_SUCCESS) {
            out += outcome(stmt, "SQLFetch", rc);
            if (rc != SQL_SUCCESS_WITH_INFO) break;
        }
        for (SQLSMALLINT c = 1; c <= columns; ++c) {
            out += column_text(stmt, static_cast<SQLUSMALLINT>(c), piece);
            out += c == columns ? "\n" : "|";
        }
    }
    out += outcome(stmt, "SQLFreeStmt", SQLFreeStmt(stmt, SQL_CLOSE));
    return out;
}

// SQLExecDirect and every row.
inline std::string query_text(SQLHSTMT stmt, const std::string& sql, const WorkMode& mode = {},
                              size_t piece = 512) {
    SQLRETURN rc = poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); });
    std::string out = outcome(stmt, "SQLExecDirect", rc);
    if (SQL_SUCCEEDED(rc)) out += rows_text(stmt, mode, piece);
    return out;
}

// SQLPrepare with one bound character parameter per value, SQLExecute once
// per value set, every row of each.
inline std::string prepared_text(SQLHSTMT stmt, const std::string& sql,
                                 const std::vector<std::vector<std::string>>& sets, const WorkMode& mode) {
    std::string out = outcome(stmt, "SQLPrepare", SQLPrepare(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS));
    for (const auto& values : sets) {
        std::vector<std::vector<char>> buffers;
        std::vector<SQLLEN> lengths(values.size(), SQL_NTS);
        buffers.reserve(values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            buffers.emplace_back(values[i].begin(), values[i].end());
            buffers.back().push_back('\0');
            out += outcome(stmt, "SQLBindParameter",
                           SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                            SQL_VARCHAR, 200, 0, buffers.back().data(),
                                            static_cast<SQLLEN>(buffers.back().size()), &lengths[i]));
        }
        SQLRETURN rc = poll([&] { return SQLExecute(stmt); });
        out += outcome(stmt, "SQLExecute", rc);
        if (SQL_SUCCEEDED(rc)) out += rows_text(stmt, mode);
    }
    out += outcome(stmt, "SQLFreeStmt", SQLFreeStmt(stmt, SQL_RESET_PARAMS));
    return out;
}

// A static cursor walked with SQLFetchScroll: last, first, absolute,
// relative, prior, past the end.
inline std::string scroll_text(SQLHSTMT stmt, const std::string& sql) {
    std::string out = outcome(stmt, "SQLSetStmtAttr",
                              SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    SQLRETURN rc = poll([&] { return SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS); });
    out += outcome(stmt, "SQLExecDirect", rc);
    if (SQL_SUCCEEDED(rc)) {
        const struct {
            SQLSMALLINT orientation;
            SQLLEN offset;
        } moves[] = {{SQL_FETCH_LAST, 0},    {SQL_FETCH_FIRST, 0},    {SQL_FETCH_ABSOLUTE, 37},
                     {SQL_FETCH_RELATIVE, -5}, {SQL_FETCH_PRIOR, 0}, {SQL_FETCH_ABSOLUTE, 1000},
                     {SQL_FETCH_NEXT, 0}};
        for (const auto& m : moves) {
            rc = poll([&] { return SQLFetchScroll(stmt, m.orientation, m.offset); });
            out += outcome(stmt, "SQLFetchScroll", rc);
            if (SQL_SUCCEEDED(rc)) out += column_text(stmt, 1) + "|" + column_text(stmt, 2) + "\n";
        }
    }
    out += outcome(stmt, "SQLFreeStmt", SQLFreeStmt(stmt, SQL_CLOSE));
    out += outcome(stmt, "SQLSetStmtAttr",
                   SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0));
    return out;
}

// A catalog function and every row of its result.
template <class F>
std::string catalog_text(SQLHSTMT stmt, const char* what, const WorkMode& mode, F&& call) {
    SQLRETURN rc = poll(call);
    std::string out = outcome(stmt, what, rc);
    if (SQL_SUCCEEDED(rc)) out += rows_text(stmt, mode);
    return out;
}

struct WorkStep {
    const char* name;
    std::function<std::string(SQLHSTMT, const WorkMode&)> run;
};

// True when the text of a step holds at least one row.
inline bool has_rows(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("SQL", 0) != 0 && line.rfind("columns ", 0) != 0) return true;
        at = end + 1;
    }
    return false;
}

// The steps; none of them changes data, so every run of a step on the same
// server gives the same text.
inline const std::vector<WorkStep>& workload_steps() {
    using M = const WorkMode&;
    static const std::vector<WorkStep> steps = {
        {"join-group-order",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT a.name, COUNT(*), MIN(c.last_name) FROM Accounts a, Contacts c "
                               "WHERE c.account_id = a.id GROUP BY a.name ORDER BY 2 DESC, 1",
                               m);
         }},
        {"left-join-order",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT o.name, o.amount, a.name FROM Opportunities o LEFT OUTER JOIN "
                               "Accounts a ON o.account_id = a.id ORDER BY o.amount DESC, o.name",
                               m);
         }},
        {"distinct-functions",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT DISTINCT UPPER(industry), {fn LENGTH(industry)} FROM Accounts "
                               "WHERE industry IS NOT NULL ORDER BY 1",
                               m);
         }},
        {"dates-and-casts",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT id, {fn YEAR(founded_c)}, CAST(founded_c AS VARCHAR(20)), "
                               "{fn DAYNAME(founded_c)}, headcount_c / 2 FROM Accounts "
                               "WHERE founded_c < {d '1990-06-15'} ORDER BY founded_c, id",
                               m);
         }},
        {"parameters",
         [](SQLHSTMT s, M m) {
             return prepared_text(s,
                                  "SELECT id, name, headcount_c FROM Accounts WHERE headcount_c > ? "
                                  "AND name LIKE ? ORDER BY headcount_c DESC, id",
                                  {{"100", "%a%"}, {"5000", "%"}, {"1", "B%"}}, m);
         }},
        {"sub-query-having",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT industry, COUNT(*) FROM Accounts WHERE id IN (SELECT account_id FROM "
                               "Contacts) GROUP BY industry HAVING COUNT(*) > 0 ORDER BY 2, 1",
                               m);
         }},
        {"union",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT name FROM Accounts WHERE headcount_c < 50 UNION SELECT last_name FROM "
                               "Contacts ORDER BY 1",
                               m);
         }},
        {"long-values",
         [](SQLHSTMT s, M m) {
             return query_text(s, "SELECT id, history_c FROM Accounts WHERE headcount_c > 2000 ORDER BY id", m, 97);
         }},
        {"static-cursor", [](SQLHSTMT s, M) { return scroll_text(s, "SELECT id, name FROM Accounts ORDER BY name, id"); }},
        {"info-schema",
         [](SQLHSTMT s, M m) {
             return query_text(s,
                               "SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE FROM INFO_SCHEMA.COLUMNS "
                               "WHERE TABLE_NAME = 'Calls' ORDER BY ORDINAL_POSITION",
                               m);
         }},
        {"failing-statement", [](SQLHSTMT s, M m) { return query_text(s, "SELECT no_such_column FROM Accounts", m); }},
        {"SQLTables",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLTables", m, [s] {
                 return SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS);
             });
         }},
        {"SQLColumns",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLColumns", m, [s] {
                 return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"Opportunities", SQL_NTS, nullptr, 0);
             });
         }},
        {"SQLPrimaryKeys",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLPrimaryKeys", m, [s] {
                 return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"Contacts", SQL_NTS);
             });
         }},
        {"SQLStatistics",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLStatistics", m, [s] {
                 return SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"Accounts", SQL_NTS, SQL_INDEX_ALL,
                                      SQL_QUICK);
             });
         }},
        {"SQLSpecialColumns",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLSpecialColumns", m, [s] {
                 return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"Leads", SQL_NTS,
                                          SQL_SCOPE_SESSION, SQL_NULLABLE);
             });
         }},
        {"SQLGetTypeInfo",
         [](SQLHSTMT s, M m) {
             return catalog_text(s, "SQLGetTypeInfo", m, [s] { return SQLGetTypeInfo(s, SQL_ALL_TYPES); });
         }},
    };
    return steps;
}

}  // namespace tvtest
