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

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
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

// Calls f with every argument zero (null handles and pointers).
template <class R, class... P>
R call_with_nulls(R (*f)(P...)) {
    return f(P{}...);
}

struct Entry {
    const char* name;
    std::function<SQLRETURN(const TracedLibrary&)> call;
};

#define TV_ENTRY_AS(name, type)                                                         \
    Entry {                                                                             \
        #name, [](const TracedLibrary& lib) {                                          \
            auto f = reinterpret_cast<type>(lib.symbol(#name));                         \
            return f ? call_with_nulls(f) : static_cast<SQLRETURN>(-999);               \
        }                                                                               \
    }
#define TV_ENTRY(name) TV_ENTRY_AS(name, decltype(&name))

std::vector<Entry> every_entry() {
    return {
        TV_ENTRY(SQLAllocConnect), TV_ENTRY(SQLAllocEnv), TV_ENTRY(SQLAllocHandle),
        TV_ENTRY_AS(SQLAllocHandleStd, decltype(&SQLAllocHandle)), TV_ENTRY(SQLAllocStmt), TV_ENTRY(SQLBindCol),
        TV_ENTRY(SQLBindParam), TV_ENTRY(SQLBindParameter), TV_ENTRY(SQLBrowseConnect), TV_ENTRY(SQLBulkOperations),
        TV_ENTRY(SQLCancel), TV_ENTRY(SQLCloseCursor), TV_ENTRY(SQLColAttribute), TV_ENTRY(SQLColAttributeW),
        TV_ENTRY(SQLColAttributes), TV_ENTRY(SQLColAttributesW), TV_ENTRY(SQLColumnPrivileges),
        TV_ENTRY(SQLColumnPrivilegesW), TV_ENTRY(SQLColumns), TV_ENTRY(SQLColumnsW), TV_ENTRY(SQLConnect),
        TV_ENTRY(SQLConnectW), TV_ENTRY(SQLCopyDesc), TV_ENTRY(SQLDescribeCol), TV_ENTRY(SQLDescribeColW),
        TV_ENTRY(SQLDescribeParam), TV_ENTRY(SQLDisconnect), TV_ENTRY(SQLDriverConnect), TV_ENTRY(SQLDriverConnectW),
        TV_ENTRY(SQLEndTran), TV_ENTRY(SQLError), TV_ENTRY(SQLExecDirect), TV_ENTRY(SQLExecDirectW),
        TV_ENTRY(SQLExecute), TV_ENTRY(SQLExtendedFetch), TV_ENTRY(SQLFetch), TV_ENTRY(SQLFetchScroll),
        TV_ENTRY(SQLForeignKeys), TV_ENTRY(SQLForeignKeysW), TV_ENTRY(SQLFreeConnect), TV_ENTRY(SQLFreeEnv),
        TV_ENTRY(SQLFreeHandle), TV_ENTRY(SQLFreeStmt), TV_ENTRY(SQLGetConnectAttr), TV_ENTRY(SQLGetConnectAttrW),
        TV_ENTRY(SQLGetConnectOption), TV_ENTRY(SQLGetConnectOptionW), TV_ENTRY(SQLGetCursorName),
        TV_ENTRY(SQLGetCursorNameW), TV_ENTRY(SQLGetData), TV_ENTRY(SQLGetDescField), TV_ENTRY(SQLGetDescFieldW),
        TV_ENTRY(SQLGetDescRec), TV_ENTRY(SQLGetDescRecW), TV_ENTRY(SQLGetDiagField), TV_ENTRY(SQLGetDiagFieldW),
        TV_ENTRY(SQLGetDiagRec), TV_ENTRY(SQLGetDiagRecW), TV_ENTRY(SQLGetEnvAttr), TV_ENTRY(SQLGetFunctions),
        TV_ENTRY(SQLGetInfo), TV_ENTRY(SQLGetInfoW), TV_ENTRY(SQLGetStmtAttr), TV_ENTRY(SQLGetStmtAttrW),
        TV_ENTRY(SQLGetStmtOption), TV_ENTRY(SQLGetTypeInfo), TV_ENTRY(SQLGetTypeInfoW), TV_ENTRY(SQLMoreResults),
        TV_ENTRY(SQLNativeSql), TV_ENTRY(SQLNativeSqlW), TV_ENTRY(SQLNumParams), TV_ENTRY(SQLNumResultCols),
        TV_ENTRY(SQLParamData), TV_ENTRY(SQLParamOptions), TV_ENTRY(SQLPrepare), TV_ENTRY(SQLPrepareW),
        TV_ENTRY(SQLPrimaryKeys), TV_ENTRY(SQLPrimaryKeysW), TV_ENTRY(SQLProcedureColumns),
        TV_ENTRY(SQLProcedureColumnsW), TV_ENTRY(SQLProcedures), TV_ENTRY(SQLProceduresW), TV_ENTRY(SQLPutData),
        TV_ENTRY(SQLRowCount), TV_ENTRY(SQLSetConnectAttr), TV_ENTRY(SQLSetConnectAttrW),
        TV_ENTRY(SQLSetConnectOption), TV_ENTRY(SQLSetConnectOptionW), TV_ENTRY(SQLSetCursorName),
        TV_ENTRY(SQLSetCursorNameW), TV_ENTRY(SQLSetDescField), TV_ENTRY(SQLSetDescFieldW), TV_ENTRY(SQLSetDescRec),
        TV_ENTRY(SQLSetEnvAttr), TV_ENTRY(SQLSetParam), TV_ENTRY(SQLSetPos), TV_ENTRY(SQLSetScrollOptions),
        TV_ENTRY(SQLSetStmtAttr), TV_ENTRY(SQLSetStmtAttrW), TV_ENTRY(SQLSetStmtOption), TV_ENTRY(SQLSpecialColumns),
        TV_ENTRY(SQLSpecialColumnsW), TV_ENTRY(SQLStatistics), TV_ENTRY(SQLStatisticsW), TV_ENTRY(SQLTablePrivileges),
        TV_ENTRY(SQLTablePrivilegesW), TV_ENTRY(SQLTables), TV_ENTRY(SQLTablesW), TV_ENTRY(SQLTransact),
    };
}

// The ODBC functions the library exports (nm -D), sorted.
std::set<std::string> exported_odbc_functions() {
    std::set<std::string> names;
    const std::string command = "nm -D --defined-only '" + tvtest::driver_path() + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return names;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char kind = 0;
        char name[256] = "";
        if (std::sscanf(line, "%*s %c %255s", &kind, name) == 2 && kind == 'T' && std::string(name).rfind("SQL", 0) == 0)
            names.insert(name);
    }
    pclose(pipe);
    return names;
}

// Every exported ODBC function, called with null handles, writes its call
// and its result to the trace: none is left out.
TEST(CallTrace, EveryExportedOdbcFunctionIsTraced) {
    const std::set<std::string> exported = exported_odbc_functions();
    ASSERT_GT(exported.size(), 100u) << "nm -D found no ODBC functions in " << tvtest::driver_path();
    const std::vector<Entry> entries = every_entry();
    std::set<std::string> called;
    for (const Entry& e : entries) called.insert(e.name);
    EXPECT_EQ(exported, called) << "the table above lists every exported ODBC function";

    tvtest::TempDir dir;
    const std::string file = dir.file("trace.log");
    {
        TracedLibrary lib(file);
        for (const Entry& e : entries) {
            const SQLRETURN rc = e.call(lib);
            EXPECT_NE(-999, rc) << e.name << " is not exported";
            EXPECT_TRUE(rc == SQL_INVALID_HANDLE || rc == SQL_ERROR) << e.name << " " << rc;
        }
    }
    const std::string trace = tvtest::read_file(file);
    for (const Entry& e : entries) {
        const std::string name = e.name;
        EXPECT_NE(std::string::npos, trace.find("] " + name + "( ")) << name << " has no entry line";
        const size_t at = trace.find("] " + name + "() returns SQL_");
        EXPECT_NE(std::string::npos, at) << name << " has no return line";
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
            SQLHENV env = SQL_NULL_HENV;
            SQLHDBC dbc = SQL_NULL_HDBC;
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
            SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
            ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
            const std::string text =
                "DRIVER=" + tvtest::driver_path() + ";uri=" + server.base_url() + ";UID=admin;PWD=" + secret + ";";
            EXPECT_EQ(SQL_ERROR, SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                                  SQL_DRIVER_NOPROMPT));
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
            SQLFreeHandle(SQL_HANDLE_ENV, env);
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
