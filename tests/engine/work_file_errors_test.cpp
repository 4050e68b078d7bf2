// A work file that fails fails its statement with what failed, where and
// why, and nothing of the driver's insides: for each kind of work file (a
// sort's runs and rows, a join's key index and kept rows, the long values a
// sort keeps, a scrollable cursor's rows and long values, the spool of a long
// value read or of a parameter sent in pieces), when it cannot be created (a
// work_dir_path that does not exist) and when it cannot be written (a file
// size limit, as a full disk would refuse the bytes).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include "engine/record_store.h"
#include "engine/sort.h"
#include "support/connattr.h"
#include "util/memory_link.h"
#include "util/test_util.h"

namespace {

using memlink::Cell;
using memlink::state;

void load_tables() {
    state.tables.clear();
    state.info.clear();
    state.ignore_restrictions = false;
    memlink::Table l, r, d, big;
    l.columns = {{"lk", SQL_INTEGER}, {"lt", SQL_VARCHAR, 40}, {"lv", SQL_INTEGER}};
    r.columns = {{"rk", SQL_INTEGER}, {"rw", SQL_INTEGER}};
    d.columns = {{"id", SQL_INTEGER}, {"grp", SQL_INTEGER}, {"body", SQL_LONGVARCHAR}};
    d.keys = {"id"};
    for (int n = 0; n < 400; ++n) {
        l.rows.push_back({int64_t{n % 37}, "text " + std::to_string(n * 7919 % 400), int64_t{n}});
        r.rows.push_back({int64_t{n % 41}, int64_t{n}});
        d.rows.push_back({int64_t{n}, int64_t{n % 4}, std::string(3000 + n, static_cast<char>('a' + n % 26))});
    }
    // Values longer than a long value keeps in memory: each is spooled.
    big.columns = {{"id", SQL_INTEGER}, {"body", SQL_LONGVARCHAR}};
    for (int n = 0; n < 3; ++n) big.rows.push_back({int64_t{n}, std::string(300 * 1024, static_cast<char>('k' + n))});
    state.tables["big"] = big;
    state.tables["l"] = l;
    state.tables["r"] = r;
    state.tables["d"] = d;
}

// Files this process writes stop at a few bytes, as on a full disk (the
// signal such a write raises is ignored, so the write fails with EFBIG).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        old_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    sighandler_t old_handler_ = SIG_DFL;
    bool ok_ = false;
};

class WorkFileErrors : public memlink::Connection {
protected:
    void SetUp() override {
        load_tables();
        rs_file_forget_slot_count();
        Connection::SetUp();
        // A budget of a few bytes: every sort, join and kept value needs a
        // work file.
        sort_set_budget(64);
    }
    void TearDown() override {
        sort_forget_budget();
        Connection::TearDown();
    }

    // Runs sql (on a static cursor, to its last row, when scrolled) and
    // returns the first diagnostic of its failure; "" when it succeeded.
    std::string first_failure(const std::string& sql, bool scrolled) {
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        SQLSetStmtAttr(hstmt_, SQL_ATTR_CURSOR_TYPE,
                       reinterpret_cast<SQLPOINTER>(scrolled ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY), 0);
        SQLRETURN rc = SQLExecDirect(hstmt_, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())), SQL_NTS);
        if (SQL_SUCCEEDED(rc) && scrolled) {
            rc = SQLFetchScroll(hstmt_, SQL_FETCH_LAST, 0);
            if (SQL_SUCCEEDED(rc)) rc = SQLFetchScroll(hstmt_, SQL_FETCH_FIRST, 0);
        }
        while (SQL_SUCCEEDED(rc)) rc = SQLFetch(hstmt_);
        std::string first;
        if (rc == SQL_ERROR) tvtest::diagnostic_record(hstmt_, 1, &first);
        SQLFreeStmt(hstmt_, SQL_CLOSE);
        return first;
    }
};

struct Case {
    const char* what;
    const char* sql;
    bool scrolled;
};

const Case cases[] = {
    {"a sort's runs and rows", "SELECT lv, lt FROM l ORDER BY lt, lv", false},
    {"a join's key index and kept rows", "SELECT lv, rw FROM l JOIN r ON lk = rk", false},
    {"the long values a sort keeps", "SELECT id, body FROM d ORDER BY grp DESC, id", false},
    {"a scrollable cursor's rows", "SELECT lk, lt, lv FROM l", true},
    {"a scrollable cursor's long values", "SELECT id, body FROM d", true},
    {"a long value's spool", "SELECT id FROM big WHERE body LIKE '%zz%'", false},
};

std::string expected(const char* step, const std::string& dir, const char* reason) {
    return std::string("HY000 General error: cannot ") + step + " a work file in \"" + dir + "\": " + reason +
           " (work_dir_path sets the directory of work files)";
}

// Sets $TMPDIR for a while (a long value's spool takes it when
// work_dir_path cannot).
class TmpDir {
public:
    explicit TmpDir(const char* value) {
        const char* old = std::getenv("TMPDIR");
        had_ = old != nullptr;
        if (had_) saved_ = old;
        setenv("TMPDIR", value, 1);
    }
    ~TmpDir() {
        if (had_) setenv("TMPDIR", saved_.c_str(), 1);
        else unsetenv("TMPDIR");
    }
    TmpDir(const TmpDir&) = delete;
    TmpDir& operator=(const TmpDir&) = delete;

private:
    bool had_ = false;
    std::string saved_;
};

TEST_F(WorkFileErrors, AWorkFileThatCannotBeCreatedSaysWhereAndWhy) {
    TmpDir missing("/nonexistent/tmpdir");
    set_work_dir("/nonexistent/tvcrm");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(expected("create", "/nonexistent/tvcrm", "No such file or directory"),
                  first_failure(c.sql, c.scrolled));
    }
}

TEST_F(WorkFileErrors, AWorkFileThatCannotBeWrittenSaysWhereAndWhy) {
    tvtest::TempDir dir;
    set_work_dir(dir.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string failure;
        {
            FileSizeLimit limit(16);
            ASSERT_TRUE(limit.ok());
            failure = first_failure(c.sql, c.scrolled);
        }
        EXPECT_EQ(expected("write", dir.path(), "File too large"), failure);
        // Without the limit the same statement runs.
        EXPECT_EQ("", first_failure(c.sql, c.scrolled));
    }
}

// A parameter sent in pieces longer than a value keeps in memory is spooled
// as it comes; a spool that cannot be written fails the piece that did not
// fit, saying where and why.
TEST_F(WorkFileErrors, AParameterSentInPiecesThatCannotBeSpooledSaysWhereAndWhy) {
    tvtest::TempDir dir;
    set_work_dir(dir.path().c_str());
    SQLLEN at_execution = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLBindParameter(hstmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 1 << 20, 0,
                                               reinterpret_cast<SQLPOINTER>(1), 0, &at_execution)));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecDirect(hstmt_, (SQLCHAR*)"SELECT id FROM big WHERE body LIKE ?", SQL_NTS))
        << diagnostics(hstmt_);
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(hstmt_, &token)) << diagnostics(hstmt_);
    std::string piece(64 * 1024, 'p');
    SQLRETURN rc = SQL_SUCCESS;
    {
        FileSizeLimit limit(16);
        ASSERT_TRUE(limit.ok());
        for (int i = 0; i < 8 && SQL_SUCCEEDED(rc); ++i)
            rc = SQLPutData(hstmt_, piece.data(), static_cast<SQLLEN>(piece.size()));
    }
    ASSERT_EQ(SQL_ERROR, rc);
    std::string first;
    ASSERT_TRUE(tvtest::diagnostic_record(hstmt_, 1, &first));
    EXPECT_EQ(expected("write", dir.path(), "File too large"), first);
    SQLFreeStmt(hstmt_, SQL_CLOSE);
    SQLFreeStmt(hstmt_, SQL_RESET_PARAMS);
}

}  // namespace
