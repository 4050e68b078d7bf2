// The fake SugarCRM server's stored records, read from its own database, and
// the fields in which two readings differ: how an end-to-end test checks
// what a change stored and that nothing else changed.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <charconv>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace e2e {

// A module's stored records: id -> field -> exact text ("<NULL>" for NULL;
// integers in decimal, doubles as the shortest text that reads back as the
// same double, texts byte for byte, NUL bytes included).
using Records = std::map<std::string, std::map<std::string, std::string>>;

inline std::string exact_cell(sqlite3_stmt* st, int i) {
    switch (sqlite3_column_type(st, i)) {
        case SQLITE_NULL: return "<NULL>";
        case SQLITE_INTEGER: return std::to_string(sqlite3_column_int64(st, i));
        case SQLITE_FLOAT: {
            char b[64];
            auto r = std::to_chars(b, b + sizeof b, sqlite3_column_double(st, i));
            return std::string(b, r.ptr);
        }
        default: {
            const unsigned char* t = sqlite3_column_text(st, i);
            return std::string(reinterpret_cast<const char*>(t), static_cast<size_t>(sqlite3_column_bytes(st, i)));
        }
    }
}

// Every record of a table of the server's database (a module's name in
// lower case).
inline Records stored_records(const std::string& database, const std::string& table) {
    Records out;
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    const std::string sql = "SELECT * FROM " + table;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot read the server's " << table;
        sqlite3_close(db);
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::map<std::string, std::string> record;
        for (int c = 0; c < sqlite3_column_count(st); ++c) record[sqlite3_column_name(st, c)] = exact_cell(st, c);
        out[record["id"]] = record;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

// A field that differs between two readings (the server's own bookkeeping of
// a change left out): its value after; "<new>" for a record that appeared,
// "<gone>" for one that went.
struct Difference {
    std::string id, field, value;
    bool operator==(const Difference&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const Difference& d) {
    out << d.id << "." << d.field << "=";
    for (char c : d.value) out << (c == '\0' ? std::string("\\0") : std::string(1, c));
    return out;
}

inline std::vector<Difference> differences(const Records& before, const Records& after) {
    std::vector<Difference> out;
    for (const auto& [id, record] : after) {
        auto old = before.find(id);
        if (old == before.end()) {
            out.push_back({id, "", "<new>"});
            continue;
        }
        for (const auto& [field, value] : record) {
            if (field == "date_modified" || field == "modified_user_id" || field == "modified_by_name") continue;
            auto was = old->second.find(field);
            if (was == old->second.end() || was->second != value) out.push_back({id, field, value});
        }
    }
    for (const auto& [id, record] : before)
        if (!after.count(id)) out.push_back({id, "", "<gone>"});
    return out;
}

}  // namespace e2e
