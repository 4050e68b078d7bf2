// A connection's requests share one kept HTTP connection: a query that asks
// the server many times (pages, one request per outer key of a join) opens
// no connection of its own.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <set>
#include <string>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

class Connections : public tvtest::FakeSugarTest {};

TEST_F(Connections, AQueryOfManyRequestsUsesTheConnectionsOneKeptConnection) {
    const char* queries[] = {
        "SELECT name FROM Accounts",
        "SELECT a.name, c.last_name FROM Accounts a, Contacts c WHERE c.account_id = a.id",
    };
    for (const char* sql : queries) {
        SCOPED_TRACE(sql);
        sugar().clear_log();
        e2e::Session s("DRIVER=" + tvtest::driver_path() + ";uri=" + sugar().base_url() + ";UID=" + FakeSugar::user() +
                       ";PWD=" + FakeSugar::password() + ";max_num=10");
        ASSERT_TRUE(s.connected);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)sql, SQL_NTS))) << s.stmt_text();
        int rows = 0;
        SQLRETURN rc;
        while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS) ++rows;
        ASSERT_EQ(SQL_NO_DATA, rc) << s.stmt_text();
        EXPECT_GT(rows, 0);
        std::set<int> data_connections;
        size_t data_requests = 0;
        for (const auto& r : sugar().requests()) {
            if (r.path.find("/oauth2/token") != std::string::npos) continue;  // a connection of its own
            data_connections.insert(r.connection);
            ++data_requests;
        }
        EXPECT_GT(data_requests, 5u) << "the query asked the server several times";
        EXPECT_EQ(1u, data_connections.size()) << data_requests << " requests";
    }
}

}  // namespace
