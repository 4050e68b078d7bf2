// The requests a join makes when one table's filter leaves few rows: the
// server counts them (GET <module>/count with the filter), the filtered
// table becomes the outer one, and the other table is looked up by key per
// outer row instead of being read whole, when the server filters by the
// key; when it cannot, each table is read once.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/test_util.h"
#include "util/typed_reading.h"

namespace {

using tvtest::FakeSugar;
using Rows = std::vector<std::vector<std::string>>;

TEST(JoinRequests, AFilteredTableGoesOutsideWhenLookupsCostFewerRequests) {
    // 50,000 Accounts, 5,000 Leads (five pages).
    tvtest::FakeSugarOptions options;
    options.rows = 50000;
    FakeSugar server(options);
    const std::string db = server.database_path();
    // A name and industry that pick one account with a lead.
    const Rows picked = tvtest::sqlite_rows(
        db, "SELECT a.name, a.industry FROM accounts a JOIN leads l ON l.account_id = a.id AND l.deleted = 0 "
            "WHERE a.deleted = 0 AND a.name || '|' || a.industry IN (SELECT name || '|' || industry FROM accounts "
            "WHERE deleted = 0 GROUP BY name, industry HAVING COUNT(*) = 1) ORDER BY a.id LIMIT 1");
    ASSERT_EQ(1u, picked.size());
    const std::string filter = "a.name = '" + picked[0][0] + "' AND a.industry = '" + picked[0][1] + "'";
    // Pages of 1,000 records.
    auto pages = [&](const std::string& sql) {
        const long long n = std::stoll(tvtest::sqlite_rows(db, sql)[0][0]);
        return static_cast<size_t>((n + 999) / 1000);
    };
    const size_t contact_pages = pages("SELECT COUNT(*) FROM contacts WHERE deleted = 0");
    const size_t banking_pages = pages("SELECT COUNT(*) FROM accounts WHERE deleted = 0 AND industry = 'Banking'");
    const std::string leads_sqlite = "SELECT a.name, l.last_name FROM leads l, accounts a WHERE l.deleted = 0 AND "
                                     "a.deleted = 0 AND l.account_id = a.id AND " + filter;
    const struct {
        std::string driver;
        std::string sqlite;
        size_t most;
    } cases[] = {
        // The two modules' counts, the filtered count, a page, a lookup.
        {"SELECT a.name, l.last_name FROM Leads l, Accounts a WHERE l.account_id = a.id AND " + filter, leads_sqlite,
         5},
        {"SELECT a.name, l.last_name FROM Accounts a, Leads l WHERE a.id = l.account_id AND " + filter, leads_sqlite,
         5},
        // The server cannot filter Contacts by account (a relate field): the
        // pages of Contacts and of the Banking accounts, and the two counts.
        {"SELECT a.name, c.last_name FROM Accounts a, Contacts c WHERE c.account_id = a.id AND "
         "a.industry = 'Banking'",
         "SELECT a.name, c.last_name FROM accounts a, contacts c WHERE a.deleted = 0 AND c.deleted = 0 AND "
         "c.account_id = a.id AND a.industry = 'Banking'",
         contact_pages + banking_pages + 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.driver);
        Rows expected = tvtest::sqlite_rows(db, c.sqlite);
        std::sort(expected.begin(), expected.end());
        ASSERT_FALSE(expected.empty());
        e2e::Session s("DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() + ";UID=" + FakeSugar::user() +
                       ";PWD=" + FakeSugar::password());
        ASSERT_TRUE(s.connected);
        server.clear_log();
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)c.driver.c_str(), SQL_NTS))) << s.stmt_text();
        Rows got;
        std::string problem;
        tvtest::read_rows_twice(s.stmt, &got, &problem);
        EXPECT_EQ("", problem);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(expected, got);
        std::string log;
        size_t requests = 0;
        for (const auto& r : server.requests()) {
            if (r.kind != "api") continue;
            ++requests;
            log += r.method + " " + r.path + " " + r.body + "\n";
        }
        EXPECT_LE(requests, c.most) << log;
    }
}

}  // namespace
