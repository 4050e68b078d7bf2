// Spill files of long values: they go to the connection's work_dir_path, and
// open statements hold no file for the long values they keep in memory.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

std::string connection_to(const FakeSugar& server, const std::string& extra = "") {
    return "DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() + ";UID=" + FakeSugar::user() +
           ";PWD=" + FakeSugar::password() + ";" + extra;
}

// Descriptors of this process open on files under dir.
int files_open_under(const std::string& dir) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        char target[4096];
        std::string link = std::string("/proc/self/fd/") + e->d_name;
        ssize_t got = readlink(link.c_str(), target, sizeof target - 1);
        if (got > 0 && std::string(target, static_cast<size_t>(got)).rfind(dir + "/", 0) == 0) ++n;
    }
    closedir(d);
    return n;
}

// A long value too large to stay in memory is spooled in the directory the
// connection string names, and reads back whole.
TEST(Spill, ALongValueSpoolsInTheConnectionStringsWorkDirectory) {
    FakeSugar server([] {
        tvtest::FakeSugarOptions o;
        o.rows = 10;
        return o;
    }());
    tvtest::TempDir dir;
    const std::string value = "spilled:" + std::string(400 * 1024, 'd');
    {
        e2e::Session s(connection_to(server));
        ASSERT_TRUE(s.connected);
        SQLLEN length = static_cast<SQLLEN>(value.size());
        ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR,
                                                   value.size(), 0, (SQLPOINTER)value.data(), length, &length)));
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
            s.stmt, (SQLCHAR*)"INSERT INTO Accounts (name, description) VALUES ('spill test', ?)", SQL_NTS)))
            << s.stmt_text();
    }
    e2e::Session s(connection_to(server, "work_dir_path=" + dir.path()));
    ASSERT_TRUE(s.connected);
    ASSERT_EQ(SQL_SUCCESS, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT description FROM Accounts WHERE name = 'spill test'",
                                         SQL_NTS))
        << s.stmt_text();
    ASSERT_EQ(SQL_SUCCESS, SQLFetch(s.stmt)) << s.stmt_text();
    std::string back;
    int spooled = 0;
    std::vector<char> piece(65536);
    SQLLEN got = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(s.stmt, 1, SQL_C_CHAR, piece.data(), static_cast<SQLLEN>(piece.size()), &got)) !=
           SQL_NO_DATA) {
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << s.stmt_text();
        back += piece.data();
        if (spooled == 0) spooled = files_open_under(dir.path());
    }
    EXPECT_EQ(value, back);
    EXPECT_GE(spooled, 1) << "the value is spooled in work_dir_path";
}

// Statements kept open with every column of a module (several long texts
// each) need no descriptor per long column: 60 of them run under a limit of
// 64 open files.
TEST(Spill, SixtyOpenStatementsRunUnderALimitOf64Files) {
    FakeSugar server([] {
        tvtest::FakeSugarOptions o;
        o.rows = 20;
        return o;
    }());
    const std::string text = connection_to(server);
    EXPECT_EXIT(
        {
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = 64;
            if (setrlimit(RLIMIT_NOFILE, &limit) != 0) std::_Exit(3);
            e2e::Session s(text);
            if (!s.connected) std::_Exit(2);
            std::vector<SQLHSTMT> open;
            for (int i = 0; i < 60; ++i) {
                SQLHSTMT h = SQL_NULL_HSTMT;
                if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &h)) ||
                    !SQL_SUCCEEDED(SQLExecDirect(h, (SQLCHAR*)"SELECT * FROM Accounts", SQL_NTS)) ||
                    !SQL_SUCCEEDED(SQLFetch(h))) {
                    std::fprintf(stderr, "statement %d: %s\n", i,
                                 e2e::describe(e2e::diagnostics(SQL_HANDLE_STMT, h)).c_str());
                    std::_Exit(1);
                }
                open.push_back(h);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
