// Contacts joined with their Accounts through the driver, at three sizes of
// the fake server (4,000, 20,000 and 200,000 Accounts: 2,000, 10,000 and
// 100,000 Contacts), default page size:
//
//   - on a fresh connection (every page from the server) against the floor:
//     curl asking the same server, over one connection, for the pages of a
//     plain scan of each table (the columns the join reads), in the same run.
//     Prints the time ratio and the HTTP requests the join made beside the
//     pages of the two tables.
//   - the same join written in WHERE (a comma join), likewise.
//   - again on the same connection (the pages from its reply cache), the
//     same join with Contacts as a derived table in WHERE, and a GROUP BY
//     over the joined rows, against SQLite joining the same rows in memory.
//   - a correlated EXISTS, NOT EXISTS and IN over Contacts per Account, on a
//     fresh connection (HTTP requests) and from the reply cache against
//     SQLite on the same rows, as they are and with an index on the
//     correlated column.
//
//   bench_join_bench [--sizes 4000,20000]
#include <jansson.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_util.h"
#include "util/test_util.h"

namespace {

using namespace tvbench;
using Clock = std::chrono::steady_clock;

const char* const kJoin =
    "SELECT a.name, c.last_name FROM Accounts a INNER JOIN Contacts c ON c.account_id = a.id";
const char* const kCommaJoin = "SELECT a.name, c.last_name FROM Accounts a, Contacts c WHERE c.account_id = a.id";
const char* const kGroup =
    "SELECT a.name, COUNT(*) FROM Accounts a INNER JOIN Contacts c ON c.account_id = a.id GROUP BY a.name";
const char* const kExists =
    "SELECT a.name FROM Accounts a WHERE EXISTS (SELECT 1 FROM Contacts c WHERE c.account_id = a.id)";
const char* const kNotExists =
    "SELECT a.name FROM Accounts a WHERE NOT EXISTS (SELECT 1 FROM Contacts c WHERE c.account_id = a.id)";
const char* const kInCorrelated =
    "SELECT a.name FROM Accounts a WHERE a.name IN (SELECT c.last_name FROM Contacts c WHERE c.account_id = a.id)";
const char* const kDerivedJoin =
    "SELECT a.name, d.last_name FROM Accounts a, (SELECT account_id, last_name FROM Contacts) d "
    "WHERE d.account_id = a.id";
const char* const kAccountsScan = "SELECT id, name FROM Accounts";
const char* const kOrderLong = "SELECT id, name, description FROM Accounts ORDER BY name";
const char* const kOrderShort = "SELECT id, name FROM Accounts ORDER BY name";
const char* const kContactsScan = "SELECT account_id, last_name FROM Contacts";

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs a query and reads every column of every row as text: the row count.
int64_t read_all(Connection& c, const char* sql) {
    DriverManager& a = dm();
    c.exec(sql);
    SQLSMALLINT columns = 0;
    SQLNumResultCols(c.stmt, &columns);
    int64_t rows = 0;
    char buffer[512];
    SQLLEN length = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(columns); ++col)
            a.get_data(c.stmt, col, SQL_C_CHAR, buffer, sizeof buffer, &length);
        ++rows;
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    a.free_stmt(c.stmt, SQL_CLOSE);
    return rows;
}

bool is_page_of(const tvtest::LoggedRequest& r, const char* module) {
    const std::string tail = std::string("/") + module;
    return r.method == "GET" && r.path.size() > tail.size() &&
           r.path.compare(r.path.size() - tail.size(), tail.size(), tail) == 0;
}

// A curl configuration asking for the pages over one connection.
std::string curl_config(tvtest::FakeSugar& server, const std::vector<tvtest::LoggedRequest>& pages,
                        const std::string& token) {
    auto quoted = [](const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        return out + "\"";
    };
    std::string config;
    for (const auto& p : pages) {
        config += "url = " + quoted(server.base_url() + p.target) + "\n";
        config += "request = \"GET\"\n";
        config += "header = " + quoted("OAuth-Token: " + token) + "\n";
        config += "header = \"Content-Type: application/json\"\n";
        if (!p.body.empty()) config += "data-binary = " + quoted(p.body) + "\n";
        config += "output = \"/dev/null\"\nsilent\nshow-error\nfail\n";
        if (&p != &pages.back()) config += "next\n";
    }
    return config;
}

std::string token_of(tvtest::FakeSugar& server) {
    std::string reply = run_command("curl -s -X POST '" + server.base_url() +
                                    "/rest/v11_4/oauth2/token' -d grant_type=password -d client_id=sugar "
                                    "-d client_secret= -d username=admin -d password=asdf");
    json_error_t error;
    json_t* root = json_loads(reply.c_str(), 0, &error);
    const char* token = json_string_value(json_object_get(root, "access_token"));
    std::string out = token ? token : "";
    json_decref(root);
    if (out.empty()) throw std::runtime_error("no token: " + reply);
    return out;
}

// SQLite in memory with the rows the server serves (records not deleted).
sqlite3* sqlite_copy(tvtest::FakeSugar& server) {
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite open");
    std::string sql = "ATTACH '" + server.database_path() +
                      "' AS s; CREATE TABLE accounts AS SELECT id, name FROM s.accounts WHERE deleted = 0;"
                      "CREATE TABLE contacts AS SELECT account_id, last_name FROM s.contacts WHERE deleted = 0;"
                      "DETACH s;";
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string why = error ? error : "?";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("sqlite copy: " + why);
    }
    return db;
}

int64_t sqlite_read_all(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    int64_t rows = 0;
    const int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

// The best of a few runs of f (seconds).
template <class F>
double best_of(int runs, F f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        f();
        best = std::min(best, seconds_since(start));
    }
    return best;
}

void measure(int accounts) {
    tvtest::FakeSugarOptions options;
    options.rows = accounts;
    tvtest::FakeSugar server(options);
    const std::string connection = driver_connection(server);
    const int runs = accounts >= 100000 ? 1 : 3;

    // The floor: the pages of plain scans of the two tables, asked by curl.
    int64_t account_rows = 0, contact_rows = 0;
    server.clear_log();
    {
        Connection c(connection);
        account_rows = read_all(c, kAccountsScan);
    }
    {
        Connection c(connection);
        contact_rows = read_all(c, kContactsScan);
    }
    std::vector<tvtest::LoggedRequest> pages;
    for (const auto& r : server.requests())
        if (is_page_of(r, "Accounts") || is_page_of(r, "Contacts")) pages.push_back(r);
    tvtest::TempDir dir;
    dir.write("pages.curl", curl_config(server, pages, token_of(server)));
    const std::string curl = "curl -K '" + dir.file("pages.curl") + "'";
    const double floor = best_of(runs, [&] { run_command(curl); });

    // The join on a fresh connection: every page from the server.
    int64_t joined = 0;
    size_t requests = 0;
    double fresh = 1e300;
    for (int i = 0; i < runs; ++i) {
        Connection c(connection);  // connecting (the log-in) is not timed
        server.clear_log();
        auto start = Clock::now();
        joined = read_all(c, kJoin);
        fresh = std::min(fresh, seconds_since(start));
        requests = 0;
        for (const auto& r : server.requests())
            if (r.kind == "api") ++requests;
    }
    std::printf("%6d Accounts x %6lld Contacts: join %lld rows %.3f s, curl paging both tables %.3f s, "
                "ratio %.2f; HTTP requests %zu (pages of both tables %zu)\n",
                accounts, static_cast<long long>(contact_rows), static_cast<long long>(joined), fresh, floor,
                fresh / floor, requests, pages.size());

    // The same join written in WHERE.
    {
        Connection c(connection);
        server.clear_log();
        auto start = Clock::now();
        const int64_t rows = read_all(c, kCommaJoin);
        const double comma = seconds_since(start);
        size_t comma_requests = 0;
        for (const auto& r : server.requests())
            if (r.kind == "api") ++comma_requests;
        std::printf("%6d Accounts, join written in WHERE: %lld rows %.3f s, ratio %.2f; HTTP requests %zu\n",
                    accounts, static_cast<long long>(rows), comma, comma / floor, comma_requests);
    }

    // ORDER BY with a long text column against the same sort without it,
    // each on a fresh connection (every page from the server).
    {
        size_t long_requests = 0;
        int64_t rows = 0;
        double with_long = 1e300, without = 1e300;
        for (int i = 0; i < runs; ++i) {
            Connection c(connection);
            server.clear_log();
            auto start = Clock::now();
            rows = read_all(c, kOrderLong);
            with_long = std::min(with_long, seconds_since(start));
            long_requests = 0;
            for (const auto& r : server.requests())
                if (r.kind == "api") ++long_requests;
        }
        for (int i = 0; i < runs; ++i) {
            Connection c(connection);
            auto start = Clock::now();
            read_all(c, kOrderShort);
            without = std::min(without, seconds_since(start));
        }
        std::printf("%6d Accounts, ORDER BY with a long text column: %lld rows %.3f s, without it %.3f s, ratio "
                    "%.2f; HTTP requests %zu\n",
                    accounts, static_cast<long long>(rows), with_long, without, with_long / without, long_requests);
    }

    // From the reply cache against SQLite in memory.
    sqlite3* db = sqlite_copy(server);
    {
        Connection c(connection);
        read_all(c, kJoin);
        read_all(c, kGroup);
        int64_t ours_rows = 0, sqlite_rows = 0;
        const double cached_join = best_of(runs, [&] { ours_rows = read_all(c, kJoin); });
        const double sqlite_join = best_of(runs, [&] { sqlite_rows = sqlite_read_all(db, kJoin); });
        std::printf("%6d Accounts, reply cache: join %.3f s (%lld rows), SQLite %.3f s (%lld rows), ratio %.2f\n",
                    accounts, cached_join, static_cast<long long>(ours_rows), sqlite_join,
                    static_cast<long long>(sqlite_rows), cached_join / sqlite_join);
        read_all(c, kDerivedJoin);
        const double cached_derived = best_of(runs, [&] { ours_rows = read_all(c, kDerivedJoin); });
        const double sqlite_derived = best_of(runs, [&] { sqlite_rows = sqlite_read_all(db, kDerivedJoin); });
        std::printf("%6d Accounts, reply cache: join with a derived table in WHERE %.3f s (%lld rows), SQLite %.3f s "
                    "(%lld rows), ratio %.2f\n",
                    accounts, cached_derived, static_cast<long long>(ours_rows), sqlite_derived,
                    static_cast<long long>(sqlite_rows), cached_derived / sqlite_derived);
        const double cached_group = best_of(runs, [&] { ours_rows = read_all(c, kGroup); });
        const double sqlite_group = best_of(runs, [&] { sqlite_rows = sqlite_read_all(db, kGroup); });
        std::printf("%6d Accounts, reply cache: GROUP BY over the join %.3f s (%lld rows), SQLite %.3f s (%lld "
                    "rows), ratio %.2f\n",
                    accounts, cached_group, static_cast<long long>(ours_rows), sqlite_group,
                    static_cast<long long>(sqlite_rows), cached_group / sqlite_group);
    }
    // Correlated sub-queries: requests on a fresh connection, then time from
    // the reply cache against SQLite as it is (it runs such a sub-query per
    // outer row) and with an index on contacts.account_id.
    sqlite3* indexed = sqlite_copy(server);
    if (sqlite3_exec(indexed, "CREATE INDEX contacts_account ON contacts(account_id)", nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        throw std::runtime_error("sqlite index");
    for (const char* sql : {kExists, kNotExists, kInCorrelated}) {
        Connection c(connection);
        server.clear_log();
        read_all(c, sql);
        size_t sub_requests = 0;
        for (const auto& r : server.requests())
            if (r.kind == "api") ++sub_requests;
        int64_t ours_rows = 0, sqlite_rows = 0, indexed_rows = 0;
        const double ours = best_of(runs, [&] { ours_rows = read_all(c, sql); });
        // Without the index SQLite runs the sub-query per outer row: minutes
        // past 100,000 Accounts, so only the indexed form is timed there.
        const bool plain = accounts < 100000;
        const double theirs = plain ? best_of(1, [&] { sqlite_rows = sqlite_read_all(db, sql); }) : 0.0;
        const double theirs_indexed = best_of(runs, [&] { indexed_rows = sqlite_read_all(indexed, sql); });
        char as_is[96] = "SQLite without the index not timed";
        if (plain)
            std::snprintf(as_is, sizeof as_is, "SQLite %.3f s (%lld rows), ratio %.3f", theirs,
                          static_cast<long long>(sqlite_rows), ours / theirs);
        std::printf("%6d Accounts, %.28s...: HTTP requests %zu; reply cache %.3f s (%lld rows); %s; SQLite with an "
                    "index %.3f s (%lld rows), ratio %.2f\n",
                    accounts, std::strstr(sql, "WHERE ") + 6, sub_requests, ours, static_cast<long long>(ours_rows),
                    as_is, theirs_indexed, static_cast<long long>(indexed_rows), ours / theirs_indexed);
    }
    sqlite3_close(indexed);
    sqlite3_close(db);
    (void)account_rows;
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is measured
    std::vector<int> sizes = {4000, 20000, 200000};
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--sizes") == 0) {
            sizes.clear();
            for (const char* p = argv[i + 1]; *p;) {
                char* end = nullptr;
                long n = std::strtol(p, &end, 10);
                if (end == p) break;
                sizes.push_back(static_cast<int>(n));
                p = *end == ',' ? end + 1 : end;
            }
        }
    try {
        for (int accounts : sizes) measure(accounts);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
