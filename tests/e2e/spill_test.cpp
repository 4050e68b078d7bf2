// Work files: long values spill to the connection's work_dir_path, open
// statements hold no file for the long values they keep in memory, and
// without work_dir_path sorts and scrollable cursors make their work files in
// $TMPDIR (else /tmp), never in the current directory; a work file that
// cannot be made is an error naming the directory, the reason and the key.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;
using tvtest::FakeSugarOptions;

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

// In a child process: fails the child (exit 1) with the message on stderr.
#define CHILD_CHECK(condition, ...)                         \
    do {                                                    \
        if (!(condition)) {                                 \
            std::fprintf(stderr, __VA_ARGS__);              \
            std::fprintf(stderr, " [line %d]\n", __LINE__); \
            std::_Exit(1);                                  \
        }                                                   \
    } while (0)

const char* const kSorted = "SELECT * FROM Contacts ORDER BY last_name, first_name";
const char* const kScrolled = "SELECT id, name FROM Accounts";

FakeSugarOptions work_file_server() {
    FakeSugarOptions o;
    o.rows = 2000;  // 1000 Contacts: more than a sort keeps in 1 MiB
    return o;
}

// A service runs where it cannot write: here its current directory is one
// that was removed, where not even root can make a file. Without
// work_dir_path a sort larger than work_mem_size and a scrollable cursor
// larger than its cache make their work files in $TMPDIR and give every row.
TEST(Spill, WithoutWorkDirPathSortsAndScrollableCursorsUseTmpdir) {
    FakeSugar server(work_file_server());
    tvtest::TempDir tmp;
    const std::string text = connection_to(server, "work_mem_size=1");
    EXPECT_EXIT(
        {
            setenv("TMPDIR", tmp.path().c_str(), 1);
            std::string gone = tmp.path() + "/cwd";
            CHILD_CHECK(mkdir(gone.c_str(), 0700) == 0 && chdir(gone.c_str()) == 0 && rmdir(gone.c_str()) == 0,
                        "cannot leave the current directory behind");
            e2e::Session s(text);
            CHILD_CHECK(s.connected, "no connection");
            CHILD_CHECK(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT COUNT(*) FROM Contacts", SQL_NTS)) &&
                            SQL_SUCCEEDED(SQLFetch(s.stmt)),
                        "count: %s", s.stmt_text().c_str());
            SQLINTEGER contacts = 0;
            SQLGetData(s.stmt, 1, SQL_C_SLONG, &contacts, 0, nullptr);
            SQLCloseCursor(s.stmt);

            CHILD_CHECK(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)kSorted, SQL_NTS)), "sort: %s",
                        s.stmt_text().c_str());
            const int sort_files = files_open_under(tmp.path());
            SQLINTEGER rows = 0;
            SQLRETURN rc;
            while ((rc = SQLFetch(s.stmt)) == SQL_SUCCESS) ++rows;
            CHILD_CHECK(rc == SQL_NO_DATA, "sorted rows: %s", s.stmt_text().c_str());
            CHILD_CHECK(rows == contacts && rows >= 1000, "%d sorted rows of %d", rows, contacts);
            CHILD_CHECK(sort_files >= 1, "the sort made no work file in $TMPDIR");
            SQLCloseCursor(s.stmt);

            SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
            CHILD_CHECK(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)kScrolled, SQL_NTS)), "scroll: %s",
                        s.stmt_text().c_str());
            CHILD_CHECK(SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0) == SQL_SUCCESS, "last: %s", s.stmt_text().c_str());
            SQLULEN last = 0;
            SQLGetStmtAttr(s.stmt, SQL_ATTR_ROW_NUMBER, &last, 0, nullptr);
            CHILD_CHECK(last >= 2000, "%lu rows scrolled", static_cast<unsigned long>(last));
            CHILD_CHECK(files_open_under(tmp.path()) >= 1, "the cursor made no work file in $TMPDIR");
            char first[64] = "";
            SQLLEN length = 0;
            CHILD_CHECK(SQLFetchScroll(s.stmt, SQL_FETCH_ABSOLUTE, 1) == SQL_SUCCESS &&
                            SQL_SUCCEEDED(SQLGetData(s.stmt, 1, SQL_C_CHAR, first, sizeof first, &length)),
                        "back to the first row: %s", s.stmt_text().c_str());
            CHILD_CHECK(length > 0, "an empty first row");
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path(), ignored))
        ADD_FAILURE() << "left in $TMPDIR: " << e.path();
}

// A work file that cannot be made fails the statement with a message that
// names the directory, the system's reason and the key that sets it: for a
// work_dir_path that does not exist or is not a directory, and for a missing
// $TMPDIR when work_dir_path is not set.
TEST(Spill, AWorkFileThatCannotBeMadeNamesTheDirectoryTheReasonAndTheKey) {
    FakeSugar server(work_file_server());
    tvtest::TempDir tmp;
    tmp.write("plain", "a file, not a directory");
    struct Case {
        const char* name;
        std::string work_dir_path;  // empty: not set
        std::string tmpdir;
        std::string directory;      // named in the message
        const char* reason;
    };
    const Case cases[] = {
        {"missing work_dir_path", tmp.file("missing"), tmp.path(), tmp.file("missing"), "No such file or directory"},
        {"work_dir_path not a directory", tmp.file("plain"), tmp.path(), tmp.file("plain"), "Not a directory"},
        {"missing $TMPDIR", "", tmp.file("gone"), tmp.file("gone"), "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = connection_to(server, "work_mem_size=1");
        if (!c.work_dir_path.empty()) text += ";work_dir_path=" + c.work_dir_path;
        const std::string want = "cannot create a work file in \"" + c.directory + "\": " + c.reason +
                                 " (work_dir_path sets the directory of work files)";
        EXPECT_EXIT(
            {
                setenv("TMPDIR", c.tmpdir.c_str(), 1);
                e2e::Session s(text);
                CHILD_CHECK(s.connected, "no connection");
                // The sort fails when it executes, the cursor when its rows
                // pass its cache.
                CHILD_CHECK(SQLExecDirect(s.stmt, (SQLCHAR*)kSorted, SQL_NTS) == SQL_ERROR, "the sort ran");
                std::string got = s.stmt_text();
                CHILD_CHECK(got.find("HY000") == 0 && got.find(want) != std::string::npos, "sort: %s", got.c_str());
                SQLFreeStmt(s.stmt, SQL_CLOSE);
                SQLSetStmtAttr(s.stmt, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0);
                CHILD_CHECK(SQL_SUCCEEDED(SQLExecDirect(s.stmt, (SQLCHAR*)kScrolled, SQL_NTS)), "scroll: %s",
                            s.stmt_text().c_str());
                CHILD_CHECK(SQLFetchScroll(s.stmt, SQL_FETCH_LAST, 0) == SQL_ERROR, "the cursor scrolled");
                got = s.stmt_text();
                CHILD_CHECK(got.find("HY000") == 0 && got.find(want) != std::string::npos, "cursor: %s", got.c_str());
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
