// The call trace (TVCRM_TRACE): every ODBC function the driver's library
// exports writes its call and its result, and a session through unixODBC
// shows each call with its arguments and return code, the texts it was given
// and the results it wrote, with no secret.
//
// The driver's functions are called here through the library itself
// (dlopen), beside the driver manager, whose functions the program links.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

using tvtest::FakeSugar;

// The library, with its trace turned on into a file of its own for the test.
class TracedLibrary {
public:
    explicit TracedLibrary(const std::string& file) {
        lib_ = dlopen(tvtest::driver_path().c_str(), RTLD_NOW);
        EXPECT_NE(nullptr, lib_) << dlerror();
        setenv("TVCRM_TRACE", file.c_str(), 1);
        setenv("TVCRM_TRACE_LEVEL", "12", 1);
        reconfigure();
    }
    ~TracedLibrary() {
        unsetenv("TVCRM_TRACE");
        unsetenv("TVCRM_TRACE_LEVEL");
        reconfigure();
        if (lib_) dlclose(lib_);
    }
    TracedLibrary(const TracedLibrary&) = delete;
    TracedLibrary& operator=(const TracedLibrary&) = delete;

    void* symbol(const char* name) const { return lib_ ? dlsym(lib_, name) : nullptr; }

private:
    // The settings are read once per process; trace_reconfigure (a C++
    // function: its mangled name) reads them again.
    void reconfigure() {
        auto* f = reinterpret_cast<void (*)()>(symbol("_Z17trace_reconfigurev"));
        EXPECT_NE(nullptr, f);
        if (f) f();
    }
    void* lib_ = nullptr;
};

// Every ODBC function the library exports (nm -D), sorted.
std::vector<std::string> exported_odbc_functions() {
    std::vector<std::string> names;
    const std::string command = "nm -D --defined-only '" + tvtest::driver_path() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char kind = 0;
        char name[256] = "";
        if (std::sscanf(line, "%*s %c %255s", &kind, name) == 2 && (kind == 'T' || kind == 'W') &&
            std::string(name).rfind("SQL", 0) == 0)
            names.push_back(name);
    }
    pclose(pipe);
    std::sort(names.begin(), names.end());
    return names;
}

// Calls an exported ODBC function with every argument zero: null handles and
// pointers, zero numbers. Every parameter of an ODBC function is an integer
// or a pointer, passed in a register or a stack slot of its own (x86-64),
// so passing more zeros than a function takes gives it zeros for each of its
// own and leaves the rest unread.
SQLRETURN call_with_zeros(void* function) {
    using AnyOdbcFunction = SQLRETURN (*)(uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t,
                                          uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t, uintptr_t);
    return reinterpret_cast<AnyOdbcFunction>(function)(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Every ODBC function the library exports, found in its symbol table and
// called with null handles, writes its call and its result with the return
// code to the trace: none is left out, whatever is exported later.
TEST(CallTrace, EveryExportedOdbcFunctionIsTraced) {
    const std::vector<std::string> exported = exported_odbc_functions();
    // Every ODBC 3.51 function the driver manager may pass on (ANSI and wide).
    ASSERT_GT(exported.size(), 100u) << "nm -D found no ODBC functions in " << tvtest::driver_path();
    for (const char* name : {"SQLFetch", "SQLPrepare", "SQLExecute", "SQLSetStmtAttr", "SQLGetDiagRec",
                             "SQLGetDiagRecW", "SQLColAttributeW", "SQLDriverConnectW"})
        EXPECT_NE(exported.end(), std::find(exported.begin(), exported.end(), name)) << name << " is not exported";

    tvtest::TempDir dir;
    const std::string file = dir.file("trace.log");
    std::map<std::string, SQLRETURN> results;
    {
        TracedLibrary lib(file);
        for (const std::string& name : exported) {
            void* f = lib.symbol(name.c_str());
            ASSERT_NE(nullptr, f) << name;
            const SQLRETURN rc = call_with_zeros(f);
            EXPECT_TRUE(rc == SQL_INVALID_HANDLE || rc == SQL_ERROR) << name << " " << rc;
            results[name] = rc;
        }
    }
    const std::string trace = tvtest::read_file(file);
    for (const auto& [name, rc] : results) {
        // "] SQLFetch( (nil) )" then "] SQLFetch() returns SQL_INVALID_HANDLE(-2)".
        const std::string code = rc == SQL_ERROR ? "SQL_ERROR(-1)" : "SQL_INVALID_HANDLE(-2)";
        const size_t entry = trace.find("] " + name + "( ");
        const size_t result = trace.find("] " + name + "() returns " + code + "\n", entry);
        EXPECT_NE(std::string::npos, entry) << name << " has no entry line";
        EXPECT_NE(std::string::npos, result) << name << " has no return line with " << code;
    }
}

// A session through unixODBC with the trace on: each call with its
// arguments (statement texts, attributes, the connection string with its
// secrets masked) and its result, the results it wrote, a failure and the
// diagnostic read after it.
TEST(CallTrace, ASessionShowsEachCallWithItsArgumentsAndResult) {
    tvtest::TempDir ini;
    tvtest::setup_odbc_ini(ini, "");
    FakeSugar server;
    tvtest::TempDir dir;
    const std::string file = dir.file("trace.log");
    const std::string secret = "Hid3Pw-" + std::to_string(::getpid());
    std::string trace;
    {
        TracedLibrary lib(file);
        // The server does not know this password: the connect fails, the
        // trace shows it, and the password never appears.
        {
            tvtest::OdbcEnv odbc;
            ASSERT_NO_FATAL_FAILURE(odbc.open());
            EXPECT_EQ(SQL_ERROR, odbc.driver_connect("DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() +
                                                     ";UID=admin;PWD=" + secret + ";"));
        }
        e2e::Session s("DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() + ";UID=" +
                       FakeSugar::user() + ";PWD=" + FakeSugar::password() + ";");
        ASSERT_TRUE(s.connected);
        EXPECT_EQ(SQL_SUCCESS, SQLSetStmtAttr(s.stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)3, 0));
        EXPECT_EQ(SQL_SUCCESS,
                  SQLPrepare(s.stmt, (SQLCHAR*)"SELECT id, name FROM Accounts WHERE name <> ?", SQL_NTS));
        char value[] = "nobody";
        SQLLEN length = SQL_NTS;
        EXPECT_EQ(SQL_SUCCESS, SQLBindParameter(s.stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, value,
                                                sizeof value, &length));
        EXPECT_EQ(SQL_SUCCESS, SQLExecute(s.stmt));
        SQLSMALLINT columns = 0;
        EXPECT_EQ(SQL_SUCCESS, SQLNumResultCols(s.stmt, &columns));
        int rows = 0;
        while (SQLFetch(s.stmt) == SQL_SUCCESS) ++rows;
        EXPECT_EQ(3, rows);
        SQLFreeStmt(s.stmt, SQL_CLOSE);
        EXPECT_EQ(SQL_ERROR, SQLExecDirect(s.stmt, (SQLCHAR*)"SELECT no_such_column FROM Accounts", SQL_NTS));
        EXPECT_NE("", s.stmt_text());
    }
    trace = tvtest::read_file(file);
    EXPECT_EQ(std::string::npos, trace.find(secret)) << trace;
    EXPECT_EQ(std::string::npos, trace.find("PWD=" + FakeSugar::password())) << trace;
    const std::string must_show[] = {
        "SQLDriverConnect( ",
        "PWD=****",
        "SQLDriverConnect() returns SQL_ERROR(-1)",
        "SQLDriverConnect() returns SQL_SUCCESS(0)",
        "SQLSetStmtAttr( ",
        ", 1, 0x3, 0 )",  // SQL_ATTR_MAX_ROWS, the value as a pointer, its length
        "SQLPrepare( ",
        "\"SELECT id, name FROM Accounts WHERE name <> ?\", -3 )",
        "SQLBindParameter( ",
        "SQLExecute( ",
        "SQLExecute() returns SQL_SUCCESS(0)",
        "SQLNumResultCols() returns SQL_SUCCESS(0), ColumnCountPtr = 2",
        "SQLFetch() returns SQL_SUCCESS(0)",
        "SQLFetch() returns SQL_NO_DATA(100)",
        "\"SELECT no_such_column FROM Accounts\"",
        "SQLExecDirect() returns SQL_ERROR(-1)",
        "SQLGetDiagRec",
        "MessageText = \"",
        "SQLFreeHandle() returns SQL_SUCCESS(0)",
    };
    for (const std::string& text : must_show) EXPECT_NE(std::string::npos, trace.find(text)) << text << "\n" << trace;
    // Each line names the exported function's own file.
    EXPECT_NE(std::string::npos, trace.find(" fetch.cpp:")) << trace;
}

}  // namespace
