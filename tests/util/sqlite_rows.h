// SQLite, the oracle of the differential tests: the rows of a query, each
// cell as text ("<NULL>" for NULL unless the caller reads cells its own way),
// and the comparison of the driver's rows with them, whose failure shows the
// rows only one side has.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tvtest {

using Rows = std::vector<std::vector<std::string>>;

// A cell as SQLite gives its text; "<NULL>" for NULL.
inline std::string sqlite_text(sqlite3_stmt* st, int column) {
    const unsigned char* t = sqlite3_column_text(st, column);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, column)))
             : "<NULL>";
}

// How a test reads one cell of SQLite's result.
using SqliteCell = std::function<std::string(sqlite3_stmt*, int)>;

// Every row of sql on db, each cell as cell reads it: false, and SQLite's
// message in *error, when the query fails.
inline bool sqlite_query(sqlite3* db, const std::string& sql, Rows* rows, std::string* error,
                         const SqliteCell& cell = sqlite_text) {
    rows->clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        *error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
        return false;
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(cell(st, i));
        rows->push_back(std::move(row));
    }
    if (rc != SQLITE_DONE) *error = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

// The same; a query SQLite refuses fails the test.
inline Rows sqlite_rows(sqlite3* db, const std::string& sql, const SqliteCell& cell = sqlite_text) {
    Rows rows;
    std::string error;
    if (!sqlite_query(db, sql, &rows, &error, cell)) ADD_FAILURE() << "SQLite: " << error << ": " << sql;
    return rows;
}

// The rows of a query on an SQLite database file (opened read-only).
inline Rows sqlite_rows(const std::string& path, const std::string& sql, const SqliteCell& cell = sqlite_text) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return {};
    }
    Rows rows = sqlite_rows(db, sql, cell);
    sqlite3_close(db);
    return rows;
}

inline Rows sorted_rows(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows for a failure message: the first limit of them, long values cut.
inline std::string show_rows(const Rows& rows, size_t limit = 12) {
    std::string out;
    for (size_t i = 0; i < rows.size() && i < limit; ++i) {
        out += "  ";
        for (size_t c = 0; c < rows[i].size(); ++c) {
            std::string v = rows[i][c];
            if (v.size() > 40) v = v.substr(0, 40) + "...(" + std::to_string(v.size()) + ")";
            out += (c ? " | " : "") + v;
        }
        out += "\n";
    }
    if (rows.size() > limit) out += "  ... " + std::to_string(rows.size() - limit) + " more\n";
    return out;
}

// Whether the driver's rows (got) are SQLite's (want): the same sequence
// when ordered, else the same multiset. A failure names the rows only one
// side has, and shows both orders when the order was compared.
inline ::testing::AssertionResult same_rows(const Rows& got, const Rows& want, bool ordered) {
    const Rows g = sorted_rows(got), w = sorted_rows(want);
    if (ordered ? got == want : g == w) return ::testing::AssertionSuccess();
    Rows only_got, only_want;
    std::set_difference(g.begin(), g.end(), w.begin(), w.end(), std::back_inserter(only_got));
    std::set_difference(w.begin(), w.end(), g.begin(), g.end(), std::back_inserter(only_want));
    auto failure = ::testing::AssertionFailure();
    failure << "driver " << got.size() << " rows, SQLite " << want.size() << " rows\nonly through the driver:\n"
            << show_rows(only_got) << "only in SQLite:\n"
            << show_rows(only_want);
    if (ordered) failure << "driver order:\n" << show_rows(got) << "SQLite order:\n" << show_rows(want);
    return failure;
}

}  // namespace tvtest
