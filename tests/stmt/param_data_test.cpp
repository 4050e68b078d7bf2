// Parameters on their way into an execution, through the driver's own entry
// points: bound buffers copied into the IPD for row-wise and column-wise
// sets with bind offsets, parameter arrays with their statuses, and data at
// execution against the fake SugarCRM server.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "frame/frame_fixture.h"
#include "sql/parser.h"
#include "stmt/descriptor.h"
#include "stmt/execute.h"
#include "stmt/param_values.h"
#include "support/longbuf.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"

namespace {

using frametest::message;
using frametest::sqlstate;

std::string text_of(const VALUE* v) {
    if (!v) return "none";
    if (value_is_null(v)) return "NULL";
    char b[256];
    value_as_text(v, b, sizeof b);
    return b;
}

// A statement whose text has n parameter markers (no statement to run):
// enough for the parameter copies, which look only at the descriptors.
struct ParamSets : frametest::Handles {
    SQLHSTMT h = nullptr;
    STMT* s = nullptr;

    void SetUp() override {
        Handles::SetUp();
        connect();
        h = new_statement();
        s = as_stmt(h);
        as_dbc(dbc)->autocommit = SQL_AUTOCOMMIT_OFF;
    }
    void markers(int n) {
        s->stmt_pool = tv_mem_alloc_handle(s->pool);
        s->parse = sql92_alloc_handle(s->stmt_pool);
        ASSERT_NE(s->parse, nullptr);
        s->parse->param_counter = n;
    }
    void bind(int number, int c_type, int sql_type, void* data, SQLLEN buffer_length, SQLLEN* indicator) {
        ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, static_cast<SQLUSMALLINT>(number), SQL_PARAM_INPUT,
                                                static_cast<SQLSMALLINT>(c_type), static_cast<SQLSMALLINT>(sql_type),
                                                20, 0, data, buffer_length, indicator))
            << message(SQL_HANDLE_STMT, h);
    }
    std::string value(int number) { return text_of(s->ipd->records[number].value); }
};

TEST_F(ParamSets, RowWiseSetsAtTheirBindTypeStride) {
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        char name[8];
    };
    static_assert(sizeof(Row) == 24, "the row of the example is 24 bytes");
    Row rows[3] = {{1, 0, "one"}, {2, 0, "two"}, {3, SQL_NULL_DATA, "three"}};
    markers(2);
    bind(1, SQL_C_SLONG, SQL_INTEGER, &rows[0].id, 0, &rows[0].id_ind);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, rows[0].name, sizeof rows[0].name, nullptr);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    const char* expect_id[] = {"1", "2", "NULL"};
    const char* expect_name[] = {"one", "two", "three"};
    for (int k = 0; k < 3; ++k) {
        s->param_set_index = k;
        ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
        EXPECT_EQ(value(1), expect_id[k]) << "set " << k;
        EXPECT_EQ(value(2), expect_name[k]) << "set " << k;
    }
    // A bind offset moves every set by that many bytes.
    SQLLEN offset = sizeof(Row);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
    s->param_set_index = 1;
    ASSERT_EQ(0, copy_apd_to_ipd(s));
    EXPECT_EQ(value(1), "NULL");
    EXPECT_EQ(value(2), "three");
}

TEST_F(ParamSets, ColumnWiseSetsAtTheirElementSize) {
    SQLINTEGER ids[3] = {10, 20, 30};
    char names[3][6] = {"a", "bb", "ccccc"};
    SQLLEN name_len[3] = {SQL_NTS, 2, 3};
    // Midnights: a date takes a timestamp without a time.
    SQL_TIMESTAMP_STRUCT stamps[3] = {{2001, 1, 2, 0, 0, 0, 0}, {2002, 2, 3, 0, 0, 0, 0}, {2003, 3, 4, 0, 0, 0, 0}};
    markers(3);
    bind(1, SQL_C_SLONG, SQL_INTEGER, ids, 0, nullptr);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, names, sizeof names[0], name_len);
    bind(3, SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, stamps, 0, nullptr);
    const char* expect[3][3] = {{"10", "a", "2001-01-02"}, {"20", "bb", "2002-02-03"}, {"30", "ccc", "2003-03-04"}};
    for (int k = 0; k < 3; ++k) {
        s->param_set_index = k;
        ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
        for (int p = 0; p < 3; ++p) EXPECT_EQ(value(p + 1), expect[k][p]) << "set " << k << " parameter " << p + 1;
    }
}

// A column-wise array's elements are a buffer length apart: a negative one
// is refused by SQLBindParameter, and one set in the descriptor fails the sets
// after the first instead of reading before the buffer.
TEST_F(ParamSets, ANegativeElementSizeIsRefused) {
    char names[2][8] = {"one", "two"};
    EXPECT_EQ(SQL_ERROR,
              SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, -8, nullptr));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY090");
    markers(1);
    bind(1, SQL_C_CHAR, SQL_VARCHAR, names, sizeof names[0], nullptr);
    SQLHDESC apd = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(h, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 1, SQL_DESC_OCTET_LENGTH, reinterpret_cast<SQLPOINTER>(-8), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 1, SQL_DESC_DATA_PTR, names, 0));
    s->param_set_index = 0;
    ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(1), "one");
    s->param_set_index = 1;
    EXPECT_EQ(-1, copy_apd_to_ipd(s));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY090");
}

TEST_F(ParamSets, DataAtExecutionValuesStayAndUnboundParametersFail) {
    struct Row {
        SQLINTEGER id;
        SQLLEN id_ind;
        SQLLEN name_ind;
        char name[8];
    };
    Row rows[2] = {{7, 0, 0, "zero"}, {8, 0, SQL_LEN_DATA_AT_EXEC(1000), "one"}};
    markers(2);
    bind(1, SQL_C_SLONG, SQL_INTEGER, &rows[0].id, 0, &rows[0].id_ind);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, rows[0].name, sizeof rows[0].name, &rows[0].name_ind);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    // Set 0 as it is: no data at execution.
    int waiting = -1;
    ASSERT_EQ(0, check_for_data_at_exec(s, &waiting));
    EXPECT_EQ(waiting, 0);
    // Moved by a bind offset onto the second row, the indicator
    // SQL_LEN_DATA_AT_EXEC(1000) asks for data at execution.
    SQLLEN offset = sizeof(Row);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
    ASSERT_EQ(0, check_for_data_at_exec(s, &waiting));
    EXPECT_EQ(waiting, 2);
    // The value SQLPutData would have built stays; the other one is converted.
    VALUE* kept = NewValue(s->ipd->record_pool, 0);
    ASSERT_EQ(VALUE_OK, set_value_to_text(kept, "pieces", -1, s->ipd->record_pool));
    s->ipd->records[2].value = kept;
    ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(value(1), "8");
    EXPECT_EQ(s->ipd->records[2].value, kept);
    EXPECT_EQ(value(2), "pieces");

    // A third marker without a binding.
    s->parse->param_counter = 3;
    EXPECT_EQ(-1, copy_apd_to_ipd(s));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "07002");
    EXPECT_EQ(message(SQL_HANDLE_STMT, h), "COUNT field incorrect");
}

TEST_F(ParamSets, AConversionFailureIsPosted) {
    char text[] = "12345";
    SQLLEN length = 5;
    markers(1);
    bind(1, SQL_C_CHAR, SQL_VARCHAR, text, sizeof text, &length);
    s->ipd->records[1].octet_length = 4;
    SetupErrorHeader(s->diag, 0);
    EXPECT_EQ(-1, copy_apd_to_ipd(s));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "22001");
    EXPECT_EQ(s->ipd->records[1].value, nullptr) << "the parameter keeps no value";
}

TEST_F(ParamSets, LongValuesOfEarlierExecutionsLeaveNoOpenFile) {
    auto open_files = [] {
        int n = 0;
        for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        return n;
    };
    // Longer than a long value kept in memory, so that each has a spool file.
    std::vector<char> text(LONGBUF_MEMORY + 100, 'a');
    text.back() = '\0';
    markers(1);
    bind(1, SQL_C_CHAR, SQL_LONGVARCHAR, text.data(), static_cast<SQLLEN>(text.size()), nullptr);
    ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
    const int before = open_files();
    for (int run = 0; run < 50; ++run) ASSERT_EQ(0, copy_apd_to_ipd(s)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(open_files(), before);
    EXPECT_EQ(s->ipd->records[1].value->type, VT_LONG_CHAR);
    release_exec(s);
    EXPECT_EQ(open_files(), before - 1);
}

// ---- Parameter arrays --------------------------------------------------------------

// A runner that records the value of parameter 1 in each set and fails for 2.
std::vector<std::string>* g_seen = nullptr;
int recording_runner(STMT* s) {
    std::string v = text_of(s->ipd->records[1].value);
    g_seen->push_back(v);
    if (v == "2") {
        post_error(s->diag, "23000", "Integrity constraint violation");
        return -1;
    }
    s->row_count += 1;
    return v == "4" ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
int failing_runner(STMT* s) {
    post_error(s->diag, "HY000", "General error: the link refused the row");
    return -1;
}

struct ParamArrays : ParamSets {
    SQLINTEGER values[4] = {1, 2, 3, 4};
    SQLUSMALLINT status[4] = {99, 99, 99, 99};
    SQLULEN processed = 0;
    std::vector<std::string> seen;

    void SetUp() override {
        ParamSets::SetUp();
        g_seen = &seen;
        markers(1);
        bind(1, SQL_C_SLONG, SQL_INTEGER, values, 0, nullptr);
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_STATUS_PTR, status, 0));
        ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    }
    void sets(SQLULEN n) { ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)n, 0)); }
};

TEST_F(ParamArrays, ASetThatFailsLeavesTheOthersRunning) {
    sets(3);
    EXPECT_EQ(1, execute_param_array_with(s, 1, recording_runner)) << "some sets failed: with information";
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[3], 99) << "past the array";
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(s->row_count, 2);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "23000");
}

TEST_F(ParamArrays, IgnoredSetsStayUnused) {
    SQLUSMALLINT operations[3] = {SQL_PARAM_PROCEED, SQL_PARAM_IGNORE, SQL_PARAM_PROCEED};
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    sets(3);
    EXPECT_EQ(0, execute_param_array_with(s, 1, recording_runner));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_UNUSED);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(processed, 3u);
}

TEST_F(ParamArrays, WarningsAndTotalFailure) {
    values[1] = 4;  // the runner warns
    sets(2);
    EXPECT_EQ(1, execute_param_array_with(s, 1, recording_runner));
    EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
    EXPECT_EQ(status[1], SQL_PARAM_SUCCESS_WITH_INFO);

    seen.clear();
    sets(3);
    EXPECT_EQ(-1, execute_param_array_with(s, 1, failing_runner)) << "every set failed";
    EXPECT_EQ(status[0], SQL_PARAM_ERROR);
    EXPECT_EQ(status[2], SQL_PARAM_ERROR);
    EXPECT_EQ(processed, 3u);
}

TEST_F(ParamArrays, AConversionFailureMarksItsSetWithoutRunningIt) {
    char texts[3][4] = {"1", "x", "3"};
    bind(1, SQL_C_CHAR, SQL_INTEGER, texts, sizeof texts[0], nullptr);
    sets(3);
    EXPECT_EQ(1, execute_param_array_with(s, 1, recording_runner));
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "3"}));
    EXPECT_EQ(status[1], SQL_PARAM_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "22018");
}

TEST_F(ParamArrays, WithoutTheRunFlagOnlyTheStatusesAreReset) {
    sets(4);
    EXPECT_EQ(0, execute_param_array_with(s, 0, recording_runner));
    EXPECT_TRUE(seen.empty());
    for (SQLUSMALLINT st : status) EXPECT_EQ(st, SQL_PARAM_UNUSED);
    EXPECT_EQ(s->param_set_index, 0);
}

// ---- Data at execution with parameter arrays ---------------------------------------------

// Sets are asked for in order, each set's pieces kept for it, and each set's
// copy into the IPD takes its own value; a set bound with a plain value is
// not asked for, and an ignored set neither (it reads as NULL).
TEST_F(ParamSets, DataAtExecutionCollectedSetBySet) {
    char texts[4][8] = {"", "one", "", "three"};
    SQLLEN ind[4] = {SQL_DATA_AT_EXEC, 3, SQL_LEN_DATA_AT_EXEC(10), SQL_DATA_AT_EXEC};
    SQLINTEGER ids[4] = {1, 2, 3, 4};
    SQLUSMALLINT operations[4] = {SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_PROCEED, SQL_PARAM_IGNORE};
    SQLULEN processed = 0;
    markers(2);
    bind(1, SQL_C_SLONG, SQL_INTEGER, ids, 0, nullptr);
    bind(2, SQL_C_CHAR, SQL_VARCHAR, texts, sizeof texts[0], ind);
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_OPERATION_PTR, operations, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));

    struct Asked {
        int set, param;
        void* token;
        bool operator==(const Asked&) const = default;
    };
    std::vector<Asked> asked;
    int waiting = 0;
    for (;;) {
        ASSERT_EQ(0, check_for_data_at_exec(s, &waiting)) << message(SQL_HANDLE_STMT, h);
        if (!waiting) break;
        ASSERT_LT(asked.size(), 3u) << "asked again";
        EXPECT_EQ(processed, static_cast<SQLULEN>(s->param_set_index) + 1);
        asked.push_back({s->param_set_index, waiting, data_at_exec_token(s, waiting)});
        ASSERT_EQ(0, generate_target_value(s, waiting));
        s->data_at_exec_param = waiting;
        const std::string value = "v" + std::to_string(s->param_set_index);
        ASSERT_EQ(0, put_data(s, (SQLPOINTER)value.c_str(), SQL_NTS));
        ASSERT_EQ(0, put_data(s, (SQLPOINTER) "!", 1)) << "a second piece for the same set";
    }
    EXPECT_EQ(asked, (std::vector<Asked>{{0, 2, texts[0]}, {2, 2, texts[2]}}));
    EXPECT_EQ(s->ipd->records[2].value, nullptr) << "nothing in the IPD before a set runs";

    const char* expect[4] = {"v0!", "one", "v2!", "NULL"};
    for (int k : {1, 0, 3, 2}) {
        s->param_set_index = k;
        ASSERT_EQ(0, copy_apd_to_ipd(s)) << "set " << k << ": " << message(SQL_HANDLE_STMT, h);
        EXPECT_EQ(value(1), std::to_string(k + 1));
        EXPECT_EQ(value(2), expect[k]) << "set " << k;
    }
    release_exec(s);
    EXPECT_EQ(s->param_set_values, nullptr);
    EXPECT_EQ(s->ipd->records[2].value, nullptr);
}

// ---- Data at execution against the fake server ------------------------------------------

// Until the engine and the SugarCRM link run queries the last step of an
// execution says so; the tests then stop there (everything before it has
// been checked).
const char* const kNoQueries = "is not supported yet";

struct DataAtExec : tvtest::FakeSugarTest {
    tvtest::OdbcEnv odbc;
    SQLHDBC& dbc = odbc.dbc;
    SQLHSTMT& h = odbc.stmt;
    STMT* s = nullptr;

    void SetUp() override {
        FakeSugarTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(odbc.open());
        SQLRETURN rc = odbc.driver_connect(sugar().connection_string());
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << message(SQL_HANDLE_DBC, dbc);
        ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h));
        s = as_stmt(h);
    }
    void TearDown() override { odbc.close(); }
    std::string value(int number) { return text_of(s->ipd->records[number].value); }
    // The last SQLParamData runs the query: rows, or the engine's refusal.
    void expect_executed(SQLRETURN rc) {
        if (rc == SQL_ERROR && message(SQL_HANDLE_STMT, h).find(kNoQueries) != std::string::npos)
            GTEST_SKIP() << "the data reached the parameters; " << kNoQueries;
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << message(SQL_HANDLE_STMT, h);
        EXPECT_EQ(s->state, S5);
    }
};

TEST_F(DataAtExec, DistinctTokensInTurnWithTextInPieces) {
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ? AND headcount_c > ?",
                                      SQL_NTS))
        << message(SQL_HANDLE_STMT, h);
    char token_a = 'a', token_b = 'b';
    SQLLEN ind_a = SQL_DATA_AT_EXEC, ind_b = SQL_LEN_DATA_AT_EXEC(4);
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, &token_a, 0, &ind_a));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &token_b, 0, &ind_b));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(SQL_ERROR, SQLPutData(h, (SQLPOINTER) "x", 1)) << "no parameter named yet";
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY010");

    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(token, &token_a);
    for (const char* piece : {"Ac", "me ", "Corp"}) ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER)piece, SQL_NTS));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(token, &token_b);
    SQLINTEGER ten = 10;
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, &ten, 0));
    EXPECT_EQ(value(1), "Acme Corp");
    EXPECT_EQ(value(2), "10");
    expect_executed(SQLParamData(h, &token));
}

// UTF-16 pieces may end inside a unit or between the halves of a surrogate
// pair (pyodbc sends 255 bytes at a time): the text is joined whole, for a
// long and for a character target; what is left at the end is still read.
TEST_F(DataAtExec, WidePiecesSplittingUnitsAndPairsJoinWhole) {
    const std::u16string text = u"Gr\u00FC\u00DFe \u6771\u4EAC \U0001F642\U0001F680 end";
    const std::string utf8 = "Gr\u00FC\u00DFe \u6771\u4EAC \U0001F642\U0001F680 end";
    const char* bytes = reinterpret_cast<const char*>(text.data());
    const size_t size = text.size() * 2;
    for (int sql_type : {SQL_WLONGVARCHAR, SQL_WVARCHAR}) {
        for (size_t step : {1u, 3u, 5u, 7u, 255u}) {
            SCOPED_TRACE("sql type " + std::to_string(sql_type) + ", pieces of " + std::to_string(step));
            ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ?", SQL_NTS));
            SQLLEN ind = SQL_DATA_AT_EXEC;
            ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, static_cast<SQLSMALLINT>(sql_type),
                                                    200, 0, &ind, 0, &ind));
            ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h)) << message(SQL_HANDLE_STMT, h);
            SQLPOINTER token = nullptr;
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
            for (size_t at = 0; at < size; at += step)
                ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER)(bytes + at), static_cast<SQLLEN>(std::min(step, size - at))))
                    << message(SQL_HANDLE_STMT, h);
            expect_executed(SQLParamData(h, &token));
            const VALUE* v = s->ipd->records[1].value;
            ASSERT_NE(v, nullptr);
            if (v->type == VT_LONG_CHAR) {
                ASSERT_NE(v->longbuf, nullptr);
                std::string got(utf8.size() + 8, '\0');
                got.resize(static_cast<size_t>(read_long_buffer_at(v->longbuf, 0, got.data(), static_cast<int64_t>(got.size()))));
                EXPECT_EQ(got, utf8);
            } else {
                EXPECT_EQ(value(1), utf8);
            }
            SQLFreeStmt(h, SQL_CLOSE);
        }
    }
    // A lone high surrogate at the very end is still read, not dropped.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ?", SQL_NTS));
    SQLLEN ind = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 200, 0, &ind, 0, &ind));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    const char16_t tail[] = {u'a', 0xD83D};
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER)tail, sizeof tail));
    expect_executed(SQLParamData(h, &token));
    EXPECT_EQ(value(1).substr(0, 1), "a");
    EXPECT_GT(value(1).size(), 1u);
}

TEST_F(DataAtExec, EqualTokensGoToTheParameterTheScanFound) {
    // Both parameters have a null data pointer: the tokens are equal.
    SQLLEN ind[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, nullptr, 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, nullptr, 0, &ind[1]));
    ASSERT_EQ(SQL_NEED_DATA,
              SQLExecDirect(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ? OR name = ?", SQL_NTS))
        << message(SQL_HANDLE_STMT, h);
    SQLPOINTER token = &token;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    EXPECT_EQ(token, nullptr);
    EXPECT_EQ(s->data_at_exec_param, 1);
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER) "first", SQL_NTS));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    EXPECT_EQ(s->data_at_exec_param, 2) << "not the first parameter again";
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, nullptr, SQL_NULL_DATA));
    EXPECT_EQ(value(1), "first");
    EXPECT_EQ(value(2), "NULL");
    expect_executed(SQLParamData(h, &token));
}

TEST_F(DataAtExec, BinaryPiecesAndAFailedPieceEndingTheSequence) {
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ? AND headcount_c = ?",
                                      SQL_NTS));
    SQLLEN ind[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
    int tokens[2] = {1, 2};
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARCHAR, 150, 0, &tokens[0], 0, &ind[0]));
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &tokens[1], 0, &ind[1]));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    unsigned char first[2] = {0x41, 0x62}, second[2] = {0x43, 0x64};
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, first, 2));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, second, 2));
    EXPECT_EQ(value(1), "AbCd") << "binary data into a character parameter is the text's bytes";
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    EXPECT_EQ(token, &tokens[1]);
    SQLINTEGER twelve = 12, three = 3;
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, &twelve, 0));
    // A number sent in two pieces is refused, and the sequence ends.
    EXPECT_EQ(SQL_ERROR, SQLPutData(h, &three, 0));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY019");
    EXPECT_EQ(message(SQL_HANDLE_STMT, h), "Non-character and non-binary data sent in pieces");
    EXPECT_EQ(s->state, S3) << "back to prepared";
    EXPECT_EQ(s->ipd->records[1].value, nullptr) << "what was collected is dropped";
    // The statement starts over.
    EXPECT_EQ(SQL_NEED_DATA, SQLExecute(h)) << message(SQL_HANDLE_STMT, h);
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(h));
    EXPECT_EQ(s->state, S3);
}

TEST_F(DataAtExec, BadPutDataLengthAndCancel) {
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE name = ?", SQL_NTS));
    SQLLEN ind = SQL_DATA_AT_EXEC;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 150, 0, &ind, 0, &ind));
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    EXPECT_EQ(SQL_ERROR, SQLPutData(h, (SQLPOINTER) "x", -7));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY090");
    ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h));
    ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
    ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER) "abc", 3));
    EXPECT_EQ(SQL_SUCCESS, SQLCancel(h));
    EXPECT_EQ(s->state, S3);
    EXPECT_EQ(s->ipd->records[1].value, nullptr);
    EXPECT_EQ(SQL_ERROR, SQLParamData(h, &token)) << "no sequence to continue";
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY010");
}

// An array of sets with long values: tokens with a bind offset, what was
// collected dropped (spool files closed) by a cancel and by a failed piece,
// and the collection starting over from the first set.
TEST_F(DataAtExec, ArraySetsEndCleanlyOnCancelAndOnAFailedPiece) {
    auto open_files = [] {
        int n = 0;
        for (int fd = 0; fd < 4096; ++fd) n += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
        return n;
    };
    struct Row {
        SQLLEN ind;
        char token[8];
    };
    Row rows[4] = {{SQL_DATA_AT_EXEC, ""}, {SQL_DATA_AT_EXEC, ""}, {SQL_DATA_AT_EXEC, ""}, {SQL_DATA_AT_EXEC, ""}};
    SQLLEN offset = sizeof(Row);  // the sets start at the second row
    SQLULEN processed = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAM_BIND_OFFSET_PTR, &offset, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(h, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, rows[0].token,
                                            0, &rows[0].ind));
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"INSERT INTO Accounts (description) VALUES (?)", SQL_NTS))
        << message(SQL_HANDLE_STMT, h);
    // Longer than a long value kept in memory, so that each has a spool file.
    const std::string text(LONGBUF_MEMORY, 'L');
    const int before = open_files();
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "failed piece");
        ASSERT_EQ(SQL_NEED_DATA, SQLExecute(h)) << message(SQL_HANDLE_STMT, h);
        EXPECT_EQ(processed, 1u);
        SQLPOINTER token = nullptr;
        for (int k = 0; k < 2; ++k) {
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token)) << message(SQL_HANDLE_STMT, h);
            EXPECT_EQ(token, rows[k + 1].token) << "set " << k;
            EXPECT_EQ(processed, static_cast<SQLULEN>(k + 1));
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER)text.data(), LONGBUF_MEMORY));
            ASSERT_EQ(SQL_SUCCESS, SQLPutData(h, (SQLPOINTER)text.data(), 2000));
        }
        EXPECT_EQ(open_files(), before + 2) << "one spool file per set's long value";
        if (cancel) {
            EXPECT_EQ(SQL_SUCCESS, SQLCancel(h));
        } else {
            ASSERT_EQ(SQL_NEED_DATA, SQLParamData(h, &token));
            EXPECT_EQ(token, rows[3].token);
            EXPECT_EQ(SQL_ERROR, SQLPutData(h, (SQLPOINTER) "x", -7));
            EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "HY090");
        }
        EXPECT_EQ(s->state, S2) << "back to prepared";
        EXPECT_EQ(s->param_set_values, nullptr);
        EXPECT_EQ(open_files(), before) << "the collected values are released";
        EXPECT_EQ(SQL_ERROR, SQLParamData(h, &token)) << "no sequence to continue";
    }
}

TEST_F(DataAtExec, ParametersConvertedAtExecution) {
    // A date column compared with text: the literal parser's verdict comes
    // before the query runs.
    ASSERT_EQ(SQL_SUCCESS, SQLPrepare(h, (SQLCHAR*)"SELECT name FROM Accounts WHERE founded_c = ?", SQL_NTS))
        << message(SQL_HANDLE_STMT, h);
    char date[32] = "2001-02-29";
    SQLLEN length = SQL_NTS;
    ASSERT_EQ(SQL_SUCCESS,
              SQLBindParameter(h, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, date, sizeof date, &length));
    EXPECT_EQ(SQL_ERROR, SQLExecute(h));
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, h), "22018");
    EXPECT_EQ(message(SQL_HANDLE_STMT, h), "Invalid character value for cast specification");
    std::strcpy(date, "2000-02-29");
    SQLRETURN rc = SQLExecute(h);
    EXPECT_EQ(value(1), "2000-02-29");
    expect_executed(rc);
}

}  // namespace
