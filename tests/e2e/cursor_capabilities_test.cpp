// What SQLGetInfo says of cursors, walked through the unixODBC driver manager
// against the fake SugarCRM server: every bit a cursor answer claims (the
// attributes of each cursor type, scroll options and concurrency, lock
// types, positioned operations and statements, fetch directions, bookmark
// persistence) has an operation here that needs it, and that operation works
// on a cursor of that type, checked against the server's rows. A claimed bit
// without an operation fails the test. Sensitivity is checked both ways: a
// change a cursor is said to show, it shows; one it is not said to show, it
// does not.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"

namespace {

using e2e::Session;

// Where the probes run: the driver's connection string and the server's
// database file.
struct Server {
    std::string connection;
    std::string database;
};

// "" when a call succeeded, else what went wrong.
std::string failed(SQLRETURN rc, SQLHSTMT stmt, const std::string& what, SQLRETURN want = SQL_SUCCESS) {
    if (rc == want) return "";
    return what + " returned " + std::to_string(rc) + ": " + e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, stmt));
}

#define CHECK_CALL(call, ...)                                                   \
    do {                                                                        \
        std::string why_ = failed((call), __VA_ARGS__);                         \
        if (!why_.empty()) return why_;                                         \
    } while (0)
#define CHECK_THAT(condition, message) \
    do {                               \
        if (!(condition)) return std::string(message); \
    } while (0)

// A tag no earlier probe used, for rows of its own.
std::string new_tag() {
    static int counter = 0;
    return "cap" + std::to_string(++counter);
}

// Inserts rows "<tag>-1" .. "<tag>-<count>", all named "same", with the tag as
// their ticker symbol.
std::string insert_rows(const Server& server, const std::string& tag, int count) {
    Session s(server.connection);
    if (!s.connected) return "no connection";
    for (int i = 1; i <= count; ++i) {
        std::string sql = "INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('" + tag + "-" + std::to_string(i) +
                          "', 'same', '" + tag + "')";
        CHECK_CALL(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), s.stmt, sql);
    }
    return "";
}

// "id=name ..." of the tag's live rows at the server, by id.
std::string server_rows(const Server& server, const std::string& tag) {
    std::string out;
    for (auto& row : tvtest::sqlite_rows(server.database, "SELECT id, ifnull(name, '<null>') FROM accounts WHERE "
                                                          "deleted = 0 AND ticker_symbol = '" + tag + "' ORDER BY id"))
        out += (out.empty() ? "" : " ") + row[0] + "=" + row[1];
    return out;
}

std::string run(const Server& server, const std::string& sql) {
    Session s(server.connection);
    if (!s.connected) return "no connection";
    CHECK_CALL(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), s.stmt, sql);
    return "";
}

// The cursor a probe asks for, and what it binds: ids and names of up to 8
// rows, and their bookmarks.
struct Ask {
    SQLULEN type;
    SQLULEN concurrency = SQL_CONCUR_READ_ONLY;
    SQLULEN rowset = 1;
    bool bookmarks = false;
    SQLULEN max_rows = 0;
};

struct Cursor {
    Cursor(const Server& server, const Ask& ask, const std::string& sql) : s(server.connection) {
        if (!s.connected) {
            error = "no connection";
            return;
        }
        auto set = [&](SQLINTEGER a, SQLULEN v) {
            if (error.empty()) error = failed(SQLSetStmtAttr(s.stmt, a, (SQLPOINTER)v, 0), s.stmt, "SQLSetStmtAttr");
        };
        // The type first: it implies a concurrency that may be changed after.
        set(SQL_ATTR_CURSOR_TYPE, ask.type);
        set(SQL_ATTR_CONCURRENCY, ask.concurrency);
        set(SQL_ATTR_ROW_ARRAY_SIZE, ask.rowset);
        if (ask.bookmarks) set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
        if (ask.max_rows) set(SQL_ATTR_MAX_ROWS, ask.max_rows);
        if (!error.empty()) return;
        SQLSetStmtAttr(s.stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0);
        SQLSetStmtAttr(s.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
        SQLSetCursorName(s.stmt, (SQLCHAR*)"probe", SQL_NTS);
        error = failed(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), s.stmt, sql);
        if (!error.empty()) return;
        // The cursor asked for, no other.
        for (auto [attribute, want] : {std::pair<SQLINTEGER, SQLULEN>{SQL_ATTR_CURSOR_TYPE, ask.type},
                                       {SQL_ATTR_CONCURRENCY, ask.concurrency}}) {
            SQLULEN got = 0;
            SQLGetStmtAttr(s.stmt, attribute, &got, 0, nullptr);
            if (got != want) error = "attribute " + std::to_string(attribute) + " is " + std::to_string(got);
        }
        SQLBindCol(s.stmt, 1, SQL_C_CHAR, ids, sizeof ids[0], id_length);
        SQLBindCol(s.stmt, 2, SQL_C_CHAR, names, sizeof names[0], name_length);
        if (ask.bookmarks) SQLBindCol(s.stmt, 0, SQL_C_VARBOOKMARK, marks, 4, nullptr);
    }
    SQLRETURN fetch(SQLSMALLINT orientation, SQLLEN offset = 0) { return SQLFetchScroll(s.stmt, orientation, offset); }
    // Sets the name bound for a rowset row, leaving the id as it is.
    void new_name(int row, const char* name) {
        std::snprintf(names[row], sizeof names[row], "%s", name);
        name_length[row] = SQL_NTS;
        id_length[row] = SQL_COLUMN_IGNORE;
    }

    Session s;
    std::string error;
    char ids[8][40] = {};
    char names[8][64] = {};
    SQLLEN id_length[8] = {}, name_length[8] = {};
    SQLUSMALLINT status[8] = {};
    SQLINTEGER marks[8] = {};
    SQLULEN fetched = 0;
};

const char* const kSelect = "SELECT id, name FROM Accounts WHERE ticker_symbol = '";

// The rows of a tag in the order every cursor reads them.
std::vector<std::string> forward_order(const Server& server, const std::string& tag) {
    std::vector<std::string> out;
    Cursor c(server, {SQL_CURSOR_FORWARD_ONLY}, kSelect + tag + "'");
    while (c.error.empty() && c.fetch(SQL_FETCH_NEXT) == SQL_SUCCESS) out.push_back(c.ids[0]);
    return out;
}

// ---- Operations, each for one cursor type --------------------------------------

using Probe = std::function<std::string(const Server&, SQLULEN type)>;

// Fetches in one direction over three rows of their own; the ids expected.
std::string fetch_probe(const Server& server, SQLULEN type, int kind) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    std::vector<std::string> order = forward_order(server, tag);
    CHECK_THAT(order.size() == 3, "three rows read forward");
    Cursor c(server, {type, SQL_CONCUR_READ_ONLY, 1, kind == SQL_FETCH_BOOKMARK}, kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    auto at = [&](SQLSMALLINT o, SQLLEN k, int row) -> std::string {
        CHECK_CALL(c.fetch(o, k), c.s.stmt, "SQLFetchScroll(" + std::to_string(o) + ", " + std::to_string(k) + ")");
        CHECK_THAT(order[row] == c.ids[0], "orientation " + std::to_string(o) + " gave " + c.ids[0]);
        return "";
    };
    std::vector<std::string> steps;
    switch (kind) {
        case SQL_FETCH_NEXT:
            steps = {at(SQL_FETCH_NEXT, 0, 0), at(SQL_FETCH_NEXT, 0, 1), at(SQL_FETCH_NEXT, 0, 2)};
            break;
        case SQL_FETCH_ABSOLUTE:  // FIRST, LAST and ABSOLUTE
            steps = {at(SQL_FETCH_ABSOLUTE, 2, 1), at(SQL_FETCH_FIRST, 0, 0), at(SQL_FETCH_LAST, 0, 2),
                     at(SQL_FETCH_ABSOLUTE, -3, 0)};
            break;
        case SQL_FETCH_RELATIVE:  // PRIOR and RELATIVE
            steps = {at(SQL_FETCH_NEXT, 0, 0), at(SQL_FETCH_RELATIVE, 2, 2), at(SQL_FETCH_PRIOR, 0, 1),
                     at(SQL_FETCH_RELATIVE, -1, 0)};
            break;
        case SQL_FETCH_BOOKMARK: {
            if (std::string e = at(SQL_FETCH_ABSOLUTE, 2, 1); !e.empty()) return e;
            SQLINTEGER mark = c.marks[0];
            SQLSetStmtAttr(c.s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0);
            steps = {at(SQL_FETCH_FIRST, 0, 0), at(SQL_FETCH_BOOKMARK, 0, 1), at(SQL_FETCH_BOOKMARK, 1, 2)};
            break;
        }
    }
    for (auto& s : steps)
        if (!s.empty()) return s;
    return "";
}

// SQLSetPos on the second row of a rowset of three with a lock type.
std::string lock_probe(const Server& server, SQLULEN type, SQLUSMALLINT lock) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    Cursor c(server, {type, SQL_CONCUR_READ_ONLY, 3}, kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    CHECK_CALL(SQLSetPos(c.s.stmt, 2, SQL_POSITION, lock), c.s.stmt, "SQLSetPos");
    char id[40] = "";
    SQLLEN length = 0;
    CHECK_CALL(SQLGetData(c.s.stmt, 1, SQL_C_CHAR, id, sizeof id, &length), c.s.stmt, "SQLGetData");
    CHECK_THAT(std::string(id) == c.ids[1], "SQLGetData read " + std::string(id));
    return "";
}

// SQLSetPos and SQLBulkOperations: each checked at the server.
std::string position_probe(const Server& server, SQLULEN type, int operation) {
    if (operation == SQL_POSITION) return lock_probe(server, type, SQL_LOCK_NO_CHANGE);
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    const bool changes = operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD;
    Cursor c(server, {type, changes ? SQLULEN(SQL_CONCUR_VALUES) : SQLULEN(SQL_CONCUR_READ_ONLY), 3},
             kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    const std::string second = c.ids[1];
    const std::string before = server_rows(server, tag);
    switch (operation) {
        case SQL_REFRESH:
            for (auto& name : c.names) std::snprintf(name, sizeof name, "stale");
            CHECK_CALL(SQLSetPos(c.s.stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), c.s.stmt, "SQLSetPos(refresh)");
            for (int i = 0; i < 3; ++i) CHECK_THAT(std::string(c.names[i]) == "same", "refreshed name " + std::string(c.names[i]));
            return "";
        case SQL_UPDATE: {
            c.new_name(1, "updated");
            CHECK_CALL(SQLSetPos(c.s.stmt, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), c.s.stmt, "SQLSetPos(update)");
            std::string want;
            for (int i = 1; i <= 3; ++i) {
                std::string id = tag + "-" + std::to_string(i);
                want += (want.empty() ? "" : " ") + id + "=" + (id == second ? "updated" : "same");
            }
            CHECK_THAT(server_rows(server, tag) == want, "server rows " + server_rows(server, tag));
            return "";
        }
        case SQL_DELETE: {
            CHECK_CALL(SQLSetPos(c.s.stmt, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), c.s.stmt, "SQLSetPos(delete)");
            std::string want;
            for (int i = 1; i <= 3; ++i) {
                std::string id = tag + "-" + std::to_string(i);
                if (id != second) want += (want.empty() ? "" : " ") + id + "=same";
            }
            CHECK_THAT(server_rows(server, tag) == want, "server rows " + server_rows(server, tag));
            return "";
        }
        case SQL_ADD: {
            std::snprintf(c.ids[0], sizeof c.ids[0], "%s-9", tag.c_str());
            c.id_length[0] = SQL_NTS;
            std::snprintf(c.names[0], sizeof c.names[0], "added");
            c.name_length[0] = SQL_NTS;
            SQLSetStmtAttr(c.s.stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0);
            CHECK_CALL(SQLBulkOperations(c.s.stmt, SQL_ADD), c.s.stmt, "SQLBulkOperations(SQL_ADD)");
            // Added with the bound name; the tag is not bound, so the row is
            // found by its id.
            auto got = tvtest::sqlite_rows(server.database, "SELECT name FROM accounts WHERE deleted = 0 AND id = '" +
                                                                tag + "-9'");
            CHECK_THAT(got.size() == 1 && got[0][0] == "added", "the added row is not at the server");
            CHECK_THAT(server_rows(server, tag) == before, "other rows changed");
            return "";
        }
    }
    return "unknown operation";
}

// UPDATE ... WHERE CURRENT OF the cursor's row of a SELECT ... FOR UPDATE:
// that row alone changes, though its neighbours hold the same values.
std::string positioned_update_probe(const Server& server, SQLULEN type) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    Cursor c(server, {type}, kSelect + tag + "' FOR UPDATE OF name");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    const std::string second = c.ids[0];
    SQLHSTMT update = SQL_NULL_HSTMT;
    SQLAllocHandle(SQL_HANDLE_STMT, c.s.dbc, &update);
    SQLRETURN rc = SQLExecDirect(update, (SQLCHAR*)"UPDATE Accounts SET name = 'positioned' WHERE CURRENT OF probe", SQL_NTS);
    std::string why = failed(rc, update, "UPDATE ... WHERE CURRENT OF");
    SQLFreeHandle(SQL_HANDLE_STMT, update);
    if (!why.empty()) return why;
    std::string want;
    for (int i = 1; i <= 3; ++i) {
        std::string id = tag + "-" + std::to_string(i);
        want += (want.empty() ? "" : " ") + id + "=" + (id == second ? "positioned" : "same");
    }
    CHECK_THAT(server_rows(server, tag) == want, "server rows " + server_rows(server, tag));
    return "";
}

std::string select_for_update_probe(const Server& server, SQLULEN type) {
    Cursor c(server, {type}, "SELECT id, name FROM Accounts FOR UPDATE OF name");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    return "";
}

// A cursor of the type keeps the concurrency asked for, and changes rows
// through SQLSetPos only when it is not read-only.
std::string concurrency_probe(const Server& server, SQLULEN type, SQLULEN concurrency) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 2); !e.empty()) return e;
    Cursor c(server, {type, concurrency}, kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
    if (type == SQL_CURSOR_FORWARD_ONLY) return "";
    const std::string before = server_rows(server, tag);
    c.new_name(0, "changed");
    SQLRETURN rc = SQLSetPos(c.s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    if (concurrency == SQL_CONCUR_READ_ONLY) {
        CHECK_THAT(rc == SQL_ERROR, "a read-only cursor changed a row");
        CHECK_THAT(server_rows(server, tag) == before, "a read-only cursor changed the server's rows");
        return "";
    }
    CHECK_CALL(rc, c.s.stmt, "SQLSetPos(update)");
    CHECK_THAT(server_rows(server, tag) != before, "the update did not reach the server");
    return "";
}

// Another connection changes the second of three rows (updates it, deletes
// it, or adds a row); the cursor, fetched again, shows the change: "" when it
// does, else how it does not.
std::string sensitivity_probe(const Server& server, SQLULEN type, SQLUINTEGER change) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    Cursor c(server, {type, SQL_CONCUR_READ_ONLY, 4}, kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_FIRST), c.s.stmt, "SQLFetchScroll");
    CHECK_THAT(c.fetched == 3, "three rows");
    const std::string second = c.ids[1];
    std::string sql = change == SQL_CA2_SENSITIVITY_UPDATES   ? "UPDATE Accounts SET name = 'other' WHERE id = '" + second + "'"
                      : change == SQL_CA2_SENSITIVITY_DELETIONS ? "DELETE FROM Accounts WHERE id = '" + second + "'"
                                                                : "INSERT INTO Accounts (id, name, ticker_symbol) VALUES ('" +
                                                                      tag + "-4', 'same', '" + tag + "')";
    if (std::string e = run(server, sql); !e.empty()) return e;
    CHECK_CALL(c.fetch(SQL_FETCH_LAST), c.s.stmt, "SQLFetchScroll(last)");
    CHECK_CALL(c.fetch(SQL_FETCH_FIRST), c.s.stmt, "SQLFetchScroll(first)");
    std::set<std::string> ids;
    for (SQLULEN i = 0; i < c.fetched; ++i)
        if (c.status[i] != SQL_ROW_DELETED) ids.insert(c.ids[i]);
    switch (change) {
        case SQL_CA2_SENSITIVITY_UPDATES:
            CHECK_THAT(std::string(c.names[1]) == "other", "the update is not shown");
            return "";
        case SQL_CA2_SENSITIVITY_DELETIONS:
            // Gone, without a hole where it was.
            CHECK_THAT(c.fetched == 2 && !ids.count(second), "the deleted row is still there (or a hole)");
            return "";
        default:
            CHECK_THAT(ids.count(tag + "-4"), "the added row is not shown");
            return "";
    }
}

// SQL_ATTR_MAX_ROWS 2 limits a query (select) or a catalog result.
std::string max_rows_probe(const Server& server, SQLULEN type, bool catalog) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    Session s(server.connection);
    if (!s.connected) return "no connection";
    SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)type, 0);
    SQLSetStmtAttr(s.stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0);
    if (catalog) {
        CHECK_CALL(SQLTables(s.stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0), s.stmt, "SQLTables");
    } else {
        std::string sql = kSelect + tag + "'";
        CHECK_CALL(SQLExecDirect(s.stmt, (SQLCHAR*)sql.c_str(), SQL_NTS), s.stmt, sql);
    }
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetchScroll(s.stmt, SQL_FETCH_NEXT, 0))) ++rows;
    CHECK_THAT(rows == 2, std::to_string(rows) + " rows under a limit of 2");
    return "";
}

// A positioned change through SQLSetPos (or, forward-only, WHERE CURRENT OF)
// of one of three rows that differ only in their keys changes that row alone.
std::string unique_probe(const Server& server, SQLULEN type) {
    if (type == SQL_CURSOR_FORWARD_ONLY) return positioned_update_probe(server, type);
    return position_probe(server, type, SQL_UPDATE);
}

// A bookmark still names its row after the row was updated, or deleted,
// through the cursor.
std::string bookmark_probe(const Server& server, SQLULEN type, int operation) {
    const std::string tag = new_tag();
    if (std::string e = insert_rows(server, tag, 3); !e.empty()) return e;
    Cursor c(server, {type, SQL_CONCUR_VALUES, 1, true}, kSelect + tag + "'");
    if (!c.error.empty()) return c.error;
    CHECK_CALL(c.fetch(SQL_FETCH_ABSOLUTE, 2), c.s.stmt, "SQLFetchScroll");
    const std::string id = c.ids[0];
    SQLINTEGER mark = c.marks[0];
    SQLSetStmtAttr(c.s.stmt, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0);
    c.new_name(0, "marked");
    CHECK_CALL(SQLSetPos(c.s.stmt, 1, static_cast<SQLUSMALLINT>(operation), SQL_LOCK_NO_CHANGE), c.s.stmt, "SQLSetPos");
    CHECK_CALL(c.fetch(SQL_FETCH_FIRST), c.s.stmt, "SQLFetchScroll(first)");
    CHECK_CALL(c.fetch(SQL_FETCH_BOOKMARK, 0), c.s.stmt, "SQLFetchScroll(bookmark)");
    if (operation == SQL_DELETE && c.status[0] == SQL_ROW_DELETED) return "";  // its row, shown as gone
    CHECK_THAT(id == c.ids[0], "the bookmark names " + std::string(c.ids[0]) + ", not " + id);
    return "";
}

// ---- The answers and the operation behind each bit -------------------------------

struct Bit {
    SQLUINTEGER bit;
    std::function<std::string(const Server&)> run;
    bool shown_when_unclaimed = false;  // an unclaimed bit is checked to be untrue
};

struct Answer {
    const char* name;
    SQLUSMALLINT type;
    std::vector<Bit> bits;
};

Bit on(SQLUINTEGER bit, SQLULEN type, Probe probe) {
    return {bit, [type, probe](const Server& s) { return probe(s, type); }};
}

std::vector<Bit> attributes1(SQLULEN t) {
    return {
        on(SQL_CA1_NEXT, t, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_NEXT); }),
        on(SQL_CA1_ABSOLUTE, t, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_ABSOLUTE); }),
        on(SQL_CA1_RELATIVE, t, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_RELATIVE); }),
        on(SQL_CA1_BOOKMARK, t, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_BOOKMARK); }),
        on(SQL_CA1_LOCK_NO_CHANGE, t, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_NO_CHANGE); }),
        on(SQL_CA1_LOCK_EXCLUSIVE, t, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_EXCLUSIVE); }),
        on(SQL_CA1_LOCK_UNLOCK, t, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_UNLOCK); }),
        on(SQL_CA1_POS_POSITION, t, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_POSITION); }),
        on(SQL_CA1_POS_UPDATE, t, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_UPDATE); }),
        on(SQL_CA1_POS_DELETE, t, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_DELETE); }),
        on(SQL_CA1_POS_REFRESH, t, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_REFRESH); }),
        on(SQL_CA1_POSITIONED_UPDATE, t, positioned_update_probe),
        on(SQL_CA1_SELECT_FOR_UPDATE, t, select_for_update_probe),
        on(SQL_CA1_BULK_ADD, t, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_ADD); }),
    };
}

std::vector<Bit> attributes2(SQLULEN t) {
    std::vector<Bit> bits = {
        on(SQL_CA2_READ_ONLY_CONCURRENCY, t,
           [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_READ_ONLY); }),
        on(SQL_CA2_LOCK_CONCURRENCY, t,
           [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_LOCK); }),
        on(SQL_CA2_OPT_VALUES_CONCURRENCY, t,
           [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_VALUES); }),
        on(SQL_CA2_MAX_ROWS_SELECT, t, [](const Server& s, SQLULEN t) { return max_rows_probe(s, t, false); }),
        on(SQL_CA2_MAX_ROWS_CATALOG, t, [](const Server& s, SQLULEN t) { return max_rows_probe(s, t, true); }),
        on(SQL_CA2_SIMULATE_UNIQUE, t, unique_probe),
    };
    if (t != SQL_CURSOR_FORWARD_ONLY) {
        for (SQLUINTEGER change :
             {SQL_CA2_SENSITIVITY_ADDITIONS, SQL_CA2_SENSITIVITY_DELETIONS, SQL_CA2_SENSITIVITY_UPDATES}) {
            Bit b = on(change, t, [change](const Server& s, SQLULEN t) { return sensitivity_probe(s, t, change); });
            b.shown_when_unclaimed = true;
            bits.push_back(b);
        }
    }
    return bits;
}

const std::vector<Answer>& answers() {
    const SQLULEN F = SQL_CURSOR_FORWARD_ONLY, S = SQL_CURSOR_STATIC, K = SQL_CURSOR_KEYSET_DRIVEN;
    static const std::vector<Answer> a = {
        {"SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1", SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, attributes1(F)},
        {"SQL_STATIC_CURSOR_ATTRIBUTES1", SQL_STATIC_CURSOR_ATTRIBUTES1, attributes1(S)},
        {"SQL_KEYSET_CURSOR_ATTRIBUTES1", SQL_KEYSET_CURSOR_ATTRIBUTES1, attributes1(K)},
        {"SQL_DYNAMIC_CURSOR_ATTRIBUTES1", SQL_DYNAMIC_CURSOR_ATTRIBUTES1, {}},
        {"SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2", SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, attributes2(F)},
        {"SQL_STATIC_CURSOR_ATTRIBUTES2", SQL_STATIC_CURSOR_ATTRIBUTES2, attributes2(S)},
        {"SQL_KEYSET_CURSOR_ATTRIBUTES2", SQL_KEYSET_CURSOR_ATTRIBUTES2, attributes2(K)},
        {"SQL_DYNAMIC_CURSOR_ATTRIBUTES2", SQL_DYNAMIC_CURSOR_ATTRIBUTES2, {}},
        {"SQL_SCROLL_CONCURRENCY", SQL_SCROLL_CONCURRENCY,
         {on(SQL_SCCO_READ_ONLY, K, [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_READ_ONLY); }),
          on(SQL_SCCO_LOCK, K, [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_LOCK); }),
          on(SQL_SCCO_OPT_VALUES, K, [](const Server& s, SQLULEN t) { return concurrency_probe(s, t, SQL_CONCUR_VALUES); })}},
        {"SQL_LOCK_TYPES", SQL_LOCK_TYPES,
         {on(SQL_LCK_NO_CHANGE, K, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_NO_CHANGE); }),
          on(SQL_LCK_EXCLUSIVE, K, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_EXCLUSIVE); }),
          on(SQL_LCK_UNLOCK, K, [](const Server& s, SQLULEN t) { return lock_probe(s, t, SQL_LOCK_UNLOCK); })}},
        {"SQL_POS_OPERATIONS", SQL_POS_OPERATIONS,
         {on(SQL_POS_POSITION, K, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_POSITION); }),
          on(SQL_POS_REFRESH, K, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_REFRESH); }),
          on(SQL_POS_UPDATE, K, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_UPDATE); }),
          on(SQL_POS_DELETE, K, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_DELETE); }),
          on(SQL_POS_ADD, K, [](const Server& s, SQLULEN t) { return position_probe(s, t, SQL_ADD); })}},
        {"SQL_POSITIONED_STATEMENTS", SQL_POSITIONED_STATEMENTS,
         {on(SQL_PS_POSITIONED_UPDATE, F, positioned_update_probe),
          on(SQL_PS_SELECT_FOR_UPDATE, F, select_for_update_probe),
          {SQL_PS_POSITIONED_DELETE, [](const Server& s) {
               const std::string tag = new_tag();
               if (std::string e = insert_rows(s, tag, 1); !e.empty()) return e;
               Cursor c(s, {SQL_CURSOR_FORWARD_ONLY}, kSelect + tag + "' FOR UPDATE OF name");
               if (!c.error.empty()) return c.error;
               CHECK_CALL(c.fetch(SQL_FETCH_NEXT), c.s.stmt, "SQLFetchScroll");
               SQLHSTMT del = SQL_NULL_HSTMT;
               SQLAllocHandle(SQL_HANDLE_STMT, c.s.dbc, &del);
               SQLRETURN rc = SQLExecDirect(del, (SQLCHAR*)"DELETE FROM Accounts WHERE CURRENT OF probe", SQL_NTS);
               SQLFreeHandle(SQL_HANDLE_STMT, del);
               CHECK_THAT(SQL_SUCCEEDED(rc) && server_rows(s, tag).empty(), "DELETE ... WHERE CURRENT OF refused");
               return std::string();
           }, true}}},
        {"SQL_FETCH_DIRECTION", SQL_FETCH_DIRECTION,
         {on(SQL_FD_FETCH_NEXT, K, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_NEXT); }),
          on(SQL_FD_FETCH_FIRST, K, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_ABSOLUTE); }),
          on(SQL_FD_FETCH_LAST, S, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_ABSOLUTE); }),
          on(SQL_FD_FETCH_PRIOR, K, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_RELATIVE); }),
          on(SQL_FD_FETCH_ABSOLUTE, S, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_ABSOLUTE); }),
          on(SQL_FD_FETCH_RELATIVE, S, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_RELATIVE); }),
          on(SQL_FD_FETCH_BOOKMARK, K, [](const Server& s, SQLULEN t) { return fetch_probe(s, t, SQL_FETCH_BOOKMARK); })}},
        {"SQL_BOOKMARK_PERSISTENCE", SQL_BOOKMARK_PERSISTENCE,
         {{SQL_BP_DELETE, [K, S](const Server& s) {
               for (SQLULEN t : {K, S})
                   if (std::string e = bookmark_probe(s, t, SQL_DELETE); !e.empty()) return e;
               return std::string();
           }},
          {SQL_BP_UPDATE, [K, S](const Server& s) {
               for (SQLULEN t : {K, S})
                   if (std::string e = bookmark_probe(s, t, SQL_UPDATE); !e.empty()) return e;
               return std::string();
           }}}},
    };
    return a;
}

class CursorInfo : public tvtest::FakeSugarTest {
protected:
    static Server server() {
        return {"DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";uid=" +
                    tvtest::FakeSugar::user() + ";pwd=" + tvtest::FakeSugar::password() + ";",
                sugar().database_path()};
    }
    static SQLUINTEGER info32(Session& s, SQLUSMALLINT type) {
        SQLUINTEGER value = 0xDEADBEEF;
        SQLSMALLINT length = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLGetInfo(s.dbc, type, &value, sizeof value, &length)) << type;
        EXPECT_EQ(4, length) << type;
        return value;
    }
};

}  // namespace

// Every claimed bit of every cursor answer is run here and works; bits of
// what a cursor shows of others' changes are also shown untrue when not
// claimed.
TEST_F(CursorInfo, EveryClaimedCursorCapabilityIsExercisedAndWorks) {
    const Server where = server();
    Session s(where.connection);
    ASSERT_TRUE(s.connected);
    for (const Answer& answer : answers()) {
        const SQLUINTEGER claimed = info32(s, answer.type);
        SQLUINTEGER exercised = 0;
        for (const Bit& b : answer.bits) {
            if (claimed & b.bit) {
                exercised |= b.bit;
                EXPECT_EQ("", b.run(where)) << answer.name << " bit " << b.bit;
            } else if (b.shown_when_unclaimed) {
                EXPECT_NE("", b.run(where)) << answer.name << " bit " << b.bit << " holds but is not claimed";
            }
        }
        EXPECT_EQ(claimed, exercised) << answer.name << ": claimed bits without an operation here";
    }
}

// SQL_CURSOR_SENSITIVITY says neither "insensitive" nor "sensitive" of every
// cursor: a static cursor shows none of another connection's updates, a
// keyset-driven one shows them. SQL_STATIC_SENSITIVITY claims nothing: a
// static cursor does not show even its own update through SQLSetPos.
TEST_F(CursorInfo, SensitivityAnswersDescribeWhatCursorsShow) {
    const Server where = server();
    Session s(where.connection);
    ASSERT_TRUE(s.connected);
    EXPECT_EQ(static_cast<SQLUINTEGER>(SQL_UNSPECIFIED), info32(s, SQL_CURSOR_SENSITIVITY));
    EXPECT_NE("", sensitivity_probe(where, SQL_CURSOR_STATIC, SQL_CA2_SENSITIVITY_UPDATES));
    EXPECT_EQ("", sensitivity_probe(where, SQL_CURSOR_KEYSET_DRIVEN, SQL_CA2_SENSITIVITY_UPDATES));
    EXPECT_EQ(0u, info32(s, SQL_STATIC_SENSITIVITY));
    const std::string tag = new_tag();
    ASSERT_EQ("", insert_rows(where, tag, 2));
    Cursor c(where, {SQL_CURSOR_STATIC, SQL_CONCUR_VALUES, 2}, kSelect + tag + "'");
    ASSERT_EQ("", c.error);
    ASSERT_EQ(SQL_SUCCESS, c.fetch(SQL_FETCH_FIRST));
    c.new_name(0, "own");
    ASSERT_EQ(SQL_SUCCESS, SQLSetPos(c.s.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE)) << c.s.stmt_text();
    EXPECT_NE(std::string::npos, server_rows(where, tag).find("=own"));
    ASSERT_EQ(SQL_SUCCESS, c.fetch(SQL_FETCH_FIRST));
    EXPECT_STREQ("same", c.names[0]);
}
