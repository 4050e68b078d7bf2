// Connection establishment with memory links: SQLConnect, SQLDriverConnect with
// data-source completion, SQLBrowseConnect, SQLDisconnect, the wide forms
// and the trace of connection strings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/connect.h"
#include "frame/handles.h"
#include "frame/wide.h"
#include "support/trace.h"
#include "util/memory_link.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

namespace {

const char* const ODBC_INI = R"([crm]
Driver=TVCRM
uri=http://127.0.0.1:1
user=dsnuser
password=dsnpass
Description=CRM data
relational_opt=1
in_expansion=0
catalog_schema_check=00
work_dir_path=/tmp/spill

[plain]
Driver=TVCRM
relational_opt=0
catalog_schema_check=0

[vek]
count=2
vek1=alpha
vek2=beta
)";

class Connecting : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new tvtest::TempDir;
        tvtest::setup_odbc_ini(*dir_, ODBC_INI);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        memlink::reset();
        ASSERT_NO_FATAL_FAILURE(odbc_.open());
        dbc_ = as_dbc(hdbc_);
        dal_set_link_tables(dbc_->dal, {memlink::slot_ops(0), memlink::slot_ops(1), memlink::slot_ops(2)}, {});
    }
    void TearDown() override { EXPECT_EQ(SQL_SUCCESS, odbc_.close()); }
    SQLRETURN driver_connect(const std::string& text, std::string* out = nullptr, SQLSMALLINT size = 1024,
                             SQLSMALLINT* length = nullptr) {
        std::string buffer(static_cast<size_t>(size > 0 ? size : 1), '\0');
        SQLSMALLINT n = 0;
        SQLRETURN rc = SQLDriverConnect(hdbc_, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS,
                                        out ? (SQLCHAR*)buffer.data() : nullptr, size, &n, SQL_DRIVER_NOPROMPT);
        if (out) *out = buffer.c_str();
        if (length) *length = n;
        return rc;
    }
    std::string state(int record = 1, std::string* message = nullptr) {
        SQLCHAR sqlstate[6] = "";
        SQLINTEGER native = 0;
        SQLCHAR text[512] = "";
        SQLSMALLINT length = 0;
        SQLGetDiagRec(SQL_HANDLE_DBC, hdbc_, static_cast<SQLSMALLINT>(record), sqlstate, &native, text, sizeof text,
                      &length);
        if (message) *message = reinterpret_cast<char*>(text);
        return reinterpret_cast<char*>(sqlstate);
    }
    const char* link2(const char* key) { return get_attribute_value(&memlink::states[2].attributes, key); }
    const char* attribute(const char* key) { return get_attribute_value(dbc_->attributes, key); }

    static tvtest::TempDir* dir_;
    tvtest::OdbcEnv odbc_;
    SQLHENV& env_ = odbc_.env;
    SQLHDBC& hdbc_ = odbc_.dbc;
    DBC* dbc_ = nullptr;
};

tvtest::TempDir* Connecting::dir_ = nullptr;

TEST_F(Connecting, SQLConnectPassesQuotedValuesSoNothingIsLostOrAdded) {
    struct Case {
        const char* user;
        const char* password;
        const char* uid;  // what link 2 receives
        const char* pwd;
    } cases[] = {
        {"", "", "dsnuser", "dsnpass"},
        {"bob", "s3cret", "bob", "s3cret"},
        {"bob", "a;b}c{d=e", "bob", "a;b}c{d=e"},
        {"eve;uri=http://evil", "x", "eve;uri=http://evil", "x"},
    };
    for (const Case& c : cases) {
        memlink::reset();
        ASSERT_EQ(SQL_SUCCESS, SQLConnect(hdbc_, (SQLCHAR*)"crm", SQL_NTS, (SQLCHAR*)c.user, SQL_NTS,
                                          (SQLCHAR*)c.password, SQL_NTS))
            << c.user << " " << state();
        EXPECT_STREQ(c.uid, link2("uid")) << c.user;
        EXPECT_STREQ(c.pwd, link2("pwd")) << c.user;
        EXPECT_STREQ("http://127.0.0.1:1", link2("uri")) << c.user << ": no key was added";
        EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(hdbc_));
    }
}

TEST_F(Connecting, SQLConnectWithoutADataSourceName) {
    EXPECT_EQ(SQL_ERROR, SQLConnect(hdbc_, (SQLCHAR*)"", SQL_NTS, nullptr, 0, nullptr, 0));
    std::string message;
    EXPECT_EQ("IM002", state(1, &message));
    EXPECT_EQ("Data source name not found and no default driver specified", message);
    EXPECT_TRUE(memlink::journal.empty());
}

TEST_F(Connecting, TheDataSourceSectionCompletesTheConnectionString) {
    std::string out;
    ASSERT_EQ(SQL_SUCCESS, driver_connect("DSN=crm;UID=given", &out)) << state();
    EXPECT_STREQ("given", attribute("uid"));
    EXPECT_STREQ("dsnpass", attribute("pwd"));
    EXPECT_STREQ("CRM data", attribute("Description"));
    EXPECT_STREQ("1", attribute("relational_opt"));
    EXPECT_EQ(nullptr, attribute("in_expansion")) << "a value beginning with 0 is left out";
    EXPECT_STREQ("00", attribute("catalog_schema_check"));
    EXPECT_STREQ("/tmp/spill", attribute("work_dir_path"));
    EXPECT_EQ(1, dbc_->relational_opt);
    EXPECT_EQ(0, dbc_->in_expansion);
    EXPECT_EQ(1, dbc_->catalog_schema_check);
    EXPECT_EQ(C4_CONNECTED, dbc_->state);
    EXPECT_EQ("crm", memlink::states[0].dsn.value_or(""));
    EXPECT_EQ("DSN=crm;UID=given;Description=CRM data;pwd=dsnpass;uri=http://127.0.0.1:1;relational_opt=1;"
              "work_dir_path=/tmp/spill;work_mem_size=30;work_dir_size=30;catalog_schema_check=00;",
              out);
}

TEST_F(Connecting, SwitchesFollowTheConnectionStringOverTheSection) {
    ASSERT_EQ(SQL_SUCCESS, driver_connect("DSN=plain"));
    EXPECT_EQ(nullptr, attribute("relational_opt"));
    EXPECT_EQ(nullptr, attribute("catalog_schema_check"));
    EXPECT_EQ(0, dbc_->relational_opt);
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(hdbc_));
    ASSERT_EQ(SQL_SUCCESS, driver_connect("DSN=crm;relational_opt=0"));
    EXPECT_EQ(0, dbc_->relational_opt);
}

TEST_F(Connecting, TheOutputQuotesValuesAndIsNeverCutSilently) {
    std::string out;
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQL_SUCCESS, driver_connect("uri=http://h;PWD={a;b}}c}", &out, 1024, &length));
    EXPECT_EQ("uri=http://h;PWD={a;b}}c};", out) << "only a data source completes the string";
    EXPECT_EQ(static_cast<SQLSMALLINT>(out.size()), length);
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(hdbc_));

    SQLSMALLINT full = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, driver_connect("uri=http://h;PWD={a;b}}c}", &out, 10, &full));
    EXPECT_EQ("uri=http:", out);
    EXPECT_EQ(length, full);
    EXPECT_EQ("01004", state());
    EXPECT_EQ(C4_CONNECTED, dbc_->state) << "the connection is made all the same";
}

TEST_F(Connecting, RefusalsOfTheConnectBody) {
    EXPECT_EQ(SQL_ERROR, driver_connect("SAVEFILE=x.dsn;uri=http://h"));
    std::string message;
    EXPECT_EQ("01S09", state(1, &message));
    EXPECT_EQ("Invalid keyword", message);
    EXPECT_EQ(SQL_ERROR, driver_connect("uri={unterminated"));
    EXPECT_EQ("HY000", state());
    EXPECT_TRUE(memlink::journal.empty());
    EXPECT_EQ(C2_ALLOCATED, dbc_->state);

    SQLHWND window = reinterpret_cast<SQLHWND>(0x1);
    EXPECT_EQ(SQL_NO_DATA, SQLDriverConnect(hdbc_, window, (SQLCHAR*)"uri=http://h", SQL_NTS, nullptr, 0, nullptr,
                                            SQL_DRIVER_COMPLETE));
    EXPECT_TRUE(memlink::journal.empty());
    EXPECT_EQ(C2_ALLOCATED, dbc_->state);
}

TEST_F(Connecting, AFailedConnectLeavesTheConnectionReadyToConnectAgain) {
    memlink::states[2].connect_result = DAL_ERROR;
    EXPECT_EQ(SQL_ERROR, driver_connect("uri=http://h;pwd=wrong"));
    EXPECT_EQ(C2_ALLOCATED, dbc_->state);
    memlink::reset();
    ASSERT_EQ(SQL_SUCCESS, driver_connect("uri=http://h;pwd=right"));
    EXPECT_STREQ("right", link2("pwd")) << "nothing of the earlier attempt remains";
    EXPECT_EQ(SQL_ERROR, driver_connect("uri=http://h"));
    EXPECT_EQ("08002", state());
}

TEST_F(Connecting, DisconnectFreesTheStatementsAndTheLinks) {
    EXPECT_EQ(SQL_ERROR, SQLDisconnect(hdbc_));
    EXPECT_EQ("08003", state());
    ASSERT_EQ(SQL_SUCCESS, driver_connect("uri=http://h"));
    SQLHSTMT s1, s2;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &s1));
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, hdbc_, &s2));
    EXPECT_EQ(C5_STATEMENTS, dbc_->state);
    memlink::journal.clear();
    EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(hdbc_));
    EXPECT_EQ(nullptr, dbc_->statements);
    EXPECT_EQ(C1_DISCONNECTED, dbc_->state);
    EXPECT_EQ(3u, memlink::calls_of("Disconnect").size());
    ASSERT_EQ(SQL_SUCCESS, driver_connect("uri=http://h")) << "connects again";
}

TEST_F(Connecting, BrowseConnectAsksForTheMissingKeys) {
    char out[256];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_NEED_DATA, SQLBrowseConnect(hdbc_, (SQLCHAR*)"DSN=nowhere", SQL_NTS, (SQLCHAR*)out, sizeof out,
                                              &length));
    EXPECT_STREQ("PWD:Password=?;UID:UserID=?;VEK:VEKtarget={alpha,beta};", out);
    EXPECT_EQ(static_cast<SQLSMALLINT>(std::strlen(out)), length);
    EXPECT_EQ(C3_BROWSING, dbc_->state);
    EXPECT_TRUE(memlink::journal.empty());

    EXPECT_EQ(SQL_NEED_DATA, SQLBrowseConnect(hdbc_, (SQLCHAR*)"UID=u", SQL_NTS, (SQLCHAR*)out, sizeof out, &length));
    EXPECT_STREQ("PWD:Password=?;VEK:VEKtarget={alpha,beta};", out);
    EXPECT_EQ(SQL_SUCCESS,
              SQLBrowseConnect(hdbc_, (SQLCHAR*)"PWD=p;VEK=alpha", SQL_NTS, (SQLCHAR*)out, sizeof out, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(C4_CONNECTED, dbc_->state);
    EXPECT_STREQ("p", link2("pwd"));
    EXPECT_STREQ("u", link2("uid"));
}

TEST_F(Connecting, BrowseConnectWithoutConfiguredTargetsAndWithoutAnyDataSource) {
    // Without a configuration to read, no target is configured.
    REGISTRY* config = as_env(env_)->config;
    set_ini_function(config, nullptr);
    char out[256];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_NEED_DATA, SQLBrowseConnect(hdbc_, (SQLCHAR*)"DRIVER=x;UID=u;PWD=p", SQL_NTS, (SQLCHAR*)out,
                                              sizeof out, &length));
    set_ini_function(config, dbc_->profile_reader);
    EXPECT_STREQ("VEK:VEKTarget=?;", out);

    SQLHDBC other;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DBC, env_, &other));
    EXPECT_EQ(SQL_ERROR, SQLBrowseConnect(other, (SQLCHAR*)"UID=u", SQL_NTS, (SQLCHAR*)out, sizeof out, &length));
    SQLCHAR sqlstate[6] = "";
    SQLGetDiagRec(SQL_HANDLE_DBC, other, 1, sqlstate, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ("IM002", reinterpret_cast<char*>(sqlstate));
    SQLFreeHandle(SQL_HANDLE_DBC, other);
}

TEST_F(Connecting, WideFormsConvertTheirTexts) {
    std::u16string dsn = u"crm", user = u"b\u00f6b", password = u"p\u00e4ss;}";
    ASSERT_EQ(SQL_SUCCESS,
              SQLConnectW(hdbc_, (SQLWCHAR*)dsn.c_str(), SQL_NTS, (SQLWCHAR*)user.c_str(),
                          static_cast<SQLSMALLINT>(user.size()), (SQLWCHAR*)password.c_str(), SQL_NTS));
    EXPECT_STREQ("b\xc3\xb6" "b", link2("uid"));
    EXPECT_STREQ("p\xc3\xa4ss;}", link2("pwd"));
    ASSERT_EQ(SQL_SUCCESS, SQLDisconnect(hdbc_));

    std::u16string text = u"uri=http://h;UID=\u00e9";
    SQLWCHAR out[8];
    SQLSMALLINT length = 0;
    EXPECT_EQ(SQL_SUCCESS_WITH_INFO, SQLDriverConnectW(hdbc_, nullptr, (SQLWCHAR*)text.c_str(), SQL_NTS, out, 8,
                                                       &length, SQL_DRIVER_NOPROMPT));
    EXPECT_EQ(std::u16string(u"uri=htt"), std::u16string(reinterpret_cast<char16_t*>(out)));
    EXPECT_EQ(static_cast<SQLSMALLINT>(std::u16string(u"uri=http://h;UID=\u00e9;").size()), length);
    EXPECT_EQ("01004", state());
}

TEST_F(Connecting, TracesNeverShowSecrets) {
    tvtest::TempDir dir;
    std::string file = dir.file("trace.log");
    setenv("TVCRM_TRACE", file.c_str(), 1);
    setenv("TVCRM_TRACE_LEVEL", "12", 1);
    trace_reconfigure();
    SQLConnect(hdbc_, (SQLCHAR*)"crm", SQL_NTS, (SQLCHAR*)"bob", SQL_NTS, (SQLCHAR*)"Hunter2Pass", SQL_NTS);
    SQLDisconnect(hdbc_);
    driver_connect("uri=http://h;PWD={Tiger;Pass};password=Lion9;token=Tok3n;client_secret=Sec4;proxy_pass=Prx5");
    SQLDisconnect(hdbc_);
    char out[128];
    SQLSMALLINT length;
    SQLBrowseConnect(hdbc_, (SQLCHAR*)"DSN=crm;PWD=Bear7;UID=u", SQL_NTS, (SQLCHAR*)out, sizeof out, &length);
    unsetenv("TVCRM_TRACE");
    unsetenv("TVCRM_TRACE_LEVEL");
    trace_reconfigure();
    std::string trace = tvtest::read_file(file);
    EXPECT_NE(std::string::npos, trace.find("SQLConnect(")) << trace;
    EXPECT_NE(std::string::npos, trace.find("SQLDriverConnect() returns")) << trace;
    for (const char* secret : {"Hunter2Pass", "Tiger", "Lion9", "Tok3n", "Sec4", "Prx5", "Bear7", "dsnpass"})
        EXPECT_EQ(std::string::npos, trace.find(secret)) << secret << " in\n" << trace;
}

}  // namespace
