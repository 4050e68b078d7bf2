// SQLite, the oracle of the differential tests: the rows of a query, each
// cell as text ("<NULL>" for NULL unless the caller reads cells its own way),
// and the comparison of the driver's rows with them, whose failure shows the
// rows only one side has; the fake server's stored records, to see what a
// change touched.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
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

// The fake server's stored records of a table (its database file, read-only),
// each as the text "column=value|..." of every column but the stamps the
// server sets on every change (date_modified, modified_user_id), keyed by
// id: what a test compares before and after a change to see which records
// it touched.
using StoredRecords = std::map<std::string, std::string>;
inline StoredRecords stored_records(const std::string& path, const std::string& table) {
    StoredRecords out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM \"" + table + "\"";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot read " << table << " of " << path << ": " << sqlite3_errmsg(db);
    } else {
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::string id, text;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const std::string column = sqlite3_column_name(st, i);
                if (column == "id") id = sqlite_text(st, i);
                if (column == "date_modified" || column == "modified_user_id") continue;
                text += column + "=" + sqlite_text(st, i) + "|";
            }
            out[id] = text;
        }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// The ids of the records that differ between two readings (changed, added
// or gone), in order.
inline std::vector<std::string> changed_records(const StoredRecords& before, const StoredRecords& after) {
    std::vector<std::string> out;
    for (const auto& [id, text] : after) {
        auto was = before.find(id);
        if (was == before.end() || was->second != text) out.push_back(id);
    }
    for (const auto& [id, text] : before)
        if (!after.count(id)) out.push_back(id);
    std::sort(out.begin(), out.end());
    return out;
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
