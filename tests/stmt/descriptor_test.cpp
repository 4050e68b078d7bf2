// Descriptors through the driver's own entry points (no driver manager):
// every field identifier of SQLGetDescField and SQLSetDescField, records,
// binding of columns and parameters, the implementation descriptors before a
// statement is prepared, and the type set-up tables.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame_fixture.h"
#include "stmt/descriptor.h"

namespace {

using frametest::message;
using frametest::sqlstate;

class Descriptors : public frametest::Handles {
protected:
    void SetUp() override {
        Handles::SetUp();
        connect();
        stmt = new_statement();
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr));
        ASSERT_EQ(SQL_SUCCESS, SQLGetStmtAttr(stmt, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr));
    }
    SQLSMALLINT count(SQLHDESC d) {
        SQLSMALLINT n = -1;
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, 0, SQL_DESC_COUNT, &n, 0, nullptr));
        return n;
    }
    template <class T>
    T field(SQLHDESC d, SQLSMALLINT record, SQLSMALLINT id) {
        T value{};
        EXPECT_EQ(SQL_SUCCESS, SQLGetDescField(d, record, id, &value, 0, nullptr)) << message(SQL_HANDLE_DESC, d);
        return value;
    }
    SQLHSTMT stmt = nullptr;
    SQLHDESC ard = nullptr, apd = nullptr, ird = nullptr, ipd = nullptr;
};

// Every field identifier: the width SQLGetDescField writes (0 for text), and
// what SQLSetDescField does with it on an application descriptor.
enum class Set { Refused, Stored };
struct FieldRow {
    SQLSMALLINT id;
    const char* name;
    int width;  // bytes written; 0 text
    Set set;
    intptr_t value;  // a value to set (stored fields)
};

int64_t sentinel_value(int) { return 0x5A5A5A5A5A5A5A5ALL; }

const FieldRow kFields[] = {
    {SQL_DESC_CONCISE_TYPE, "CONCISE_TYPE", 2, Set::Stored, SQL_C_SLONG},
    {SQL_DESC_DISPLAY_SIZE, "DISPLAY_SIZE", 8, Set::Refused, 0},
    {SQL_DESC_UNSIGNED, "UNSIGNED", 2, Set::Refused, 0},
    {SQL_DESC_FIXED_PREC_SCALE, "FIXED_PREC_SCALE", 2, Set::Refused, 0},
    {SQL_DESC_UPDATABLE, "UPDATABLE", 2, Set::Refused, 0},
    {SQL_DESC_AUTO_UNIQUE_VALUE, "AUTO_UNIQUE_VALUE", 4, Set::Refused, 0},
    {SQL_DESC_CASE_SENSITIVE, "CASE_SENSITIVE", 4, Set::Refused, 0},
    {SQL_DESC_SEARCHABLE, "SEARCHABLE", 2, Set::Refused, 0},
    {SQL_DESC_TYPE_NAME, "TYPE_NAME", 0, Set::Refused, 0},
    {SQL_DESC_TABLE_NAME, "TABLE_NAME", 0, Set::Refused, 0},
    {SQL_DESC_SCHEMA_NAME, "SCHEMA_NAME", 0, Set::Refused, 0},
    {SQL_DESC_CATALOG_NAME, "CATALOG_NAME", 0, Set::Refused, 0},
    {SQL_DESC_LABEL, "LABEL", 0, Set::Refused, 0},
    {SQL_DESC_ARRAY_SIZE, "ARRAY_SIZE", 8, Set::Stored, 25},
    {SQL_DESC_ARRAY_STATUS_PTR, "ARRAY_STATUS_PTR", 8, Set::Stored, 0x1000},
    {SQL_DESC_BASE_COLUMN_NAME, "BASE_COLUMN_NAME", 0, Set::Refused, 0},
    {SQL_DESC_BASE_TABLE_NAME, "BASE_TABLE_NAME", 0, Set::Refused, 0},
    {SQL_DESC_BIND_OFFSET_PTR, "BIND_OFFSET_PTR", 8, Set::Stored, 0x2000},
    {SQL_DESC_BIND_TYPE, "BIND_TYPE", 4, Set::Stored, 48},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, "DATETIME_INTERVAL_PRECISION", 4, Set::Stored, 6},
    {SQL_DESC_LITERAL_PREFIX, "LITERAL_PREFIX", 0, Set::Refused, 0},
    {SQL_DESC_LITERAL_SUFFIX, "LITERAL_SUFFIX", 0, Set::Refused, 0},
    {SQL_DESC_LOCAL_TYPE_NAME, "LOCAL_TYPE_NAME", 0, Set::Refused, 0},
    {SQL_DESC_NUM_PREC_RADIX, "NUM_PREC_RADIX", 4, Set::Stored, 2},
    {SQL_DESC_PARAMETER_TYPE, "PARAMETER_TYPE", 2, Set::Stored, SQL_PARAM_OUTPUT},
    {SQL_DESC_ROWS_PROCESSED_PTR, "ROWS_PROCESSED_PTR", 8, Set::Stored, 0x3000},
    {SQL_DESC_COUNT, "COUNT", 2, Set::Stored, 3},
    {SQL_DESC_TYPE, "TYPE", 2, Set::Stored, SQL_C_DOUBLE},
    {SQL_DESC_LENGTH, "LENGTH", 8, Set::Stored, 70000},
    {SQL_DESC_OCTET_LENGTH_PTR, "OCTET_LENGTH_PTR", 8, Set::Stored, 0x4000},
    {SQL_DESC_PRECISION, "PRECISION", 2, Set::Stored, 12},
    {SQL_DESC_SCALE, "SCALE", 2, Set::Stored, 4},
    {SQL_DESC_DATETIME_INTERVAL_CODE, "DATETIME_INTERVAL_CODE", 2, Set::Stored, SQL_CODE_TIME},
    {SQL_DESC_NULLABLE, "NULLABLE", 2, Set::Refused, 0},
    {SQL_DESC_INDICATOR_PTR, "INDICATOR_PTR", 8, Set::Stored, 0x5000},
    {SQL_DESC_DATA_PTR, "DATA_PTR", 8, Set::Stored, 0x6000},
    {SQL_DESC_NAME, "NAME", 0, Set::Refused, 0},
    {SQL_DESC_UNNAMED, "UNNAMED", 2, Set::Stored, SQL_UNNAMED},
    {SQL_DESC_OCTET_LENGTH, "OCTET_LENGTH", 8, Set::Stored, 40},
    {SQL_DESC_ALLOC_TYPE, "ALLOC_TYPE", 2, Set::Refused, 0},
};

TEST_F(Descriptors, EveryFieldIsReadInItsOdbcWidthAndSetOrRefused) {
    // A character binding, so that the octet length would be doubled if the
    // application descriptor did not read back what was set.
    SQLCHAR buffer[64];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, buffer, sizeof buffer, &indicator));
    for (const FieldRow& f : kFields) {
        SCOPED_TRACE(f.name);
        unsigned char out[16];
        std::memset(out, 0xEE, sizeof out);
        SQLINTEGER length = -1;
        SQLRETURN rc = SQLGetDescField(ard, 1, f.id, out, f.width ? 0 : sizeof out, &length);
        ASSERT_EQ(SQL_SUCCESS, rc) << message(SQL_HANDLE_DESC, ard);
        if (f.width) {
            EXPECT_EQ(f.width, length);
            EXPECT_EQ(0xEE, out[f.width]) << "nothing written past the field's width";
        } else {
            EXPECT_EQ(static_cast<SQLINTEGER>(std::strlen(reinterpret_cast<char*>(out))), length);
        }

        rc = SQLSetDescField(ard, 1, f.id, reinterpret_cast<SQLPOINTER>(f.value), 0);
        if (f.set == Set::Refused) {
            EXPECT_EQ(SQL_ERROR, rc);
            EXPECT_EQ("HY091", sqlstate(SQL_HANDLE_DESC, ard));
            continue;
        }
        ASSERT_EQ(SQL_SUCCESS, rc) << message(SQL_HANDLE_DESC, ard);
        int64_t read = sentinel_value(f.width);
        ASSERT_EQ(SQL_SUCCESS, SQLGetDescField(ard, 1, f.id, &read, 0, nullptr));
        int64_t expected = f.value;
        if (f.width < 8) {
            const int64_t mask = f.width == 2 ? 0xFFFF : 0xFFFFFFFF;
            expected = (sentinel_value(8) & ~mask) | (f.value & mask);
        }
        EXPECT_EQ(expected, read) << "reads back exactly what was set";
    }
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ard, 1, 999, buffer, sizeof buffer, nullptr));
    EXPECT_EQ("HY091", sqlstate(SQL_HANDLE_DESC, ard));
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard, 1, 999, nullptr, 0));
    EXPECT_EQ("HY091", sqlstate(SQL_HANDLE_DESC, ard));
}

TEST_F(Descriptors, RecordNumbersAndCount) {
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ard, -1, SQL_DESC_TYPE, &type, 0, nullptr));
    EXPECT_EQ("07009", sqlstate(SQL_HANDLE_DESC, ard));
    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard, -1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_CHAR, 0));
    EXPECT_EQ("07009", sqlstate(SQL_HANDLE_DESC, ard));
    EXPECT_EQ(SQL_NO_DATA, SQLGetDescField(ard, 4, SQL_DESC_TYPE, &type, 0, nullptr));

    EXPECT_EQ(SQL_ERROR, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)-1, 0));
    EXPECT_EQ("07009", sqlstate(SQL_HANDLE_DESC, ard));
    EXPECT_EQ(0, count(ard)) << "never -1";
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)5, 0));
    EXPECT_EQ(5, count(ard));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 5, SQL_DESC_PRECISION, (SQLPOINTER)7, 0));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)2, 0));
    EXPECT_EQ(2, count(ard));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 0, SQL_DESC_COUNT, (SQLPOINTER)5, 0));
    EXPECT_EQ(0, field<SQLSMALLINT>(ard, 5, SQL_DESC_PRECISION)) << "records cut off are cleared";

    // Setting a record field makes the record.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(apd, 9, SQL_DESC_SCALE, (SQLPOINTER)2, 0));
    EXPECT_EQ(9, count(apd));
}

TEST_F(Descriptors, TypeFieldsFollowTheVerboseTypeAndItsCode) {
    struct {
        SQLSMALLINT set;
        SQLSMALLINT concise, verbose, code;
    } rows[] = {
        {SQL_TYPE_DATE, SQL_TYPE_DATE, SQL_DATETIME, SQL_CODE_DATE},
        {SQL_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, SQL_DATETIME, SQL_CODE_TIMESTAMP},
        {SQL_TIME, SQL_TIME, SQL_DATETIME, SQL_CODE_TIME},
        {SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL, 10},
        {SQL_INTERVAL_YEAR, SQL_INTERVAL_YEAR, SQL_INTERVAL, 1},
        {SQL_C_SBIGINT, SQL_C_SBIGINT, SQL_C_SBIGINT, 0},
        {SQL_C_CHAR, SQL_C_CHAR, SQL_C_CHAR, 0},
        {SQL_C_WCHAR, SQL_C_WCHAR, SQL_C_WCHAR, 0},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.set);
        for (SQLSMALLINT id : {SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE}) {
            ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, id, (SQLPOINTER)(intptr_t)r.set, 0));
            EXPECT_EQ(r.concise, field<SQLSMALLINT>(ard, 1, SQL_DESC_CONCISE_TYPE));
            EXPECT_EQ(r.verbose, field<SQLSMALLINT>(ard, 1, SQL_DESC_TYPE));
            EXPECT_EQ(r.code, field<SQLSMALLINT>(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE));
            ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_DEFAULT, 0));
        }
    }
    // The defaults that come with a numeric type.
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 2, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0));
    EXPECT_EQ(15, field<SQLSMALLINT>(ard, 2, SQL_DESC_PRECISION));
    EXPECT_EQ(0, field<SQLSMALLINT>(ard, 2, SQL_DESC_SCALE));
}

TEST_F(Descriptors, SettingAFieldUnbindsTheRecordExceptForThePointersAndUnnamed) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    struct {
        SQLSMALLINT id;
        intptr_t value;
        bool unbinds;
    } rows[] = {
        {SQL_DESC_PRECISION, 5, true},        {SQL_DESC_SCALE, 1, true},
        {SQL_DESC_LENGTH, 10, true},          {SQL_DESC_OCTET_LENGTH, 4, true},
        {SQL_DESC_TYPE, SQL_C_LONG, true},    {SQL_DESC_NUM_PREC_RADIX, 10, true},
        {SQL_DESC_DATA_PTR, 0x10, false},     {SQL_DESC_INDICATOR_PTR, 0x20, false},
        {SQL_DESC_OCTET_LENGTH_PTR, 0x30, false}, {SQL_DESC_UNNAMED, SQL_NAMED, false},
    };
    for (auto& r : rows) {
        SCOPED_TRACE(r.id);
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, &indicator));
        ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ard, 1, r.id, reinterpret_cast<SQLPOINTER>(r.value), 0));
        SQLPOINTER data = field<SQLPOINTER>(ard, 1, SQL_DESC_DATA_PTR);
        SQLPOINTER expected = &value;
        if (r.unbinds) expected = nullptr;
        if (r.id == SQL_DESC_DATA_PTR) expected = reinterpret_cast<SQLPOINTER>(r.value);
        EXPECT_EQ(expected, data);
    }
}

TEST_F(Descriptors, ImplementationRowDescriptorBeforePrepare) {
    // Nothing is prepared: the IRD cannot be read yet.
    SQLSMALLINT type = 0;
    EXPECT_EQ(SQL_ERROR, SQLGetDescField(ird, 0, SQL_DESC_TYPE, &type, 0, nullptr));
    EXPECT_EQ("HY010", sqlstate(SQL_HANDLE_DESC, ird));
    // Ignored fields are accepted without making records; bindings are refused.
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 3, SQL_DESC_PRECISION, (SQLPOINTER)4, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_COUNT, (SQLPOINTER)12, 0));
    EXPECT_EQ(SQL_SUCCESS, SQLSetDescField(ird, 0, SQL_DESC_COUNT, (SQLPOINTER)-3, 0));
    EXPECT_EQ(0, as_desc(ird)->count);
    for (SQLSMALLINT id : {SQL_DESC_DATA_PTR, SQL_DESC_INDICATOR_PTR, SQL_DESC_OCTET_LENGTH_PTR,
                           SQL_DESC_PARAMETER_TYPE}) {
        EXPECT_EQ(SQL_ERROR, SQLSetDescField(ird, 1, id, (SQLPOINTER)8, 0)) << id;
        EXPECT_EQ("HY016", sqlstate(SQL_HANDLE_DESC, ird)) << id;
    }
    EXPECT_EQ(SQL_ERROR, SQLSetDescRec(ird, 1, SQL_C_CHAR, 0, 10, 0, 0, nullptr, nullptr, nullptr));
    EXPECT_EQ("HY016", sqlstate(SQL_HANDLE_DESC, ird));
    EXPECT_EQ(0, as_desc(ird)->count);
    EXPECT_EQ(nullptr, as_desc(ird)->records);
}

TEST_F(Descriptors, BindColKeepsTheBookmarkAndUnbindingLeavesCountZero) {
    ASSERT_EQ(SQL_SUCCESS, SQLSetStmtAttr(stmt, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0));
    unsigned char bookmark[8];
    SQLINTEGER value = 0;
    SQLLEN bookmark_length = 0, indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 0, SQL_C_VARBOOKMARK, bookmark, sizeof bookmark, &bookmark_length));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, &value, 0, &indicator));
    EXPECT_EQ(1, count(ard));
    EXPECT_EQ(static_cast<SQLPOINTER>(bookmark), field<SQLPOINTER>(ard, 0, SQL_DESC_DATA_PTR));
    EXPECT_EQ(static_cast<SQLPOINTER>(&value), field<SQLPOINTER>(ard, 1, SQL_DESC_DATA_PTR));
    EXPECT_EQ(&indicator, field<SQLLEN*>(ard, 1, SQL_DESC_OCTET_LENGTH_PTR));

    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_SLONG, nullptr, 0, nullptr));
    EXPECT_EQ(0, count(ard));
    EXPECT_EQ(static_cast<SQLPOINTER>(bookmark), field<SQLPOINTER>(ard, 0, SQL_DESC_DATA_PTR));

    // Many columns bound one after the other, then the highest unbound.
    SQLINTEGER values[300];
    for (SQLUSMALLINT c = 1; c <= 300; ++c)
        ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, c, SQL_C_SLONG, &values[c - 1], 0, nullptr));
    EXPECT_EQ(300, count(ard));
    EXPECT_EQ(static_cast<SQLPOINTER>(&values[149]), field<SQLPOINTER>(ard, 150, SQL_DESC_DATA_PTR));
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 300, SQL_C_SLONG, nullptr, 0, nullptr));
    EXPECT_EQ(299, count(ard));

    EXPECT_EQ(SQL_ERROR, SQLBindCol(stmt, 32767, SQL_C_SLONG, &value, 0, nullptr));
    EXPECT_EQ("07009", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(SQL_ERROR, SQLBindCol(stmt, 2, SQL_C_CHAR, &value, -1, nullptr));
    EXPECT_EQ("HY090", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(299, count(ard)) << "failed bindings change nothing";
}

TEST_F(Descriptors, ApplicationRecordsReadBackAsSetImplementationRecordsAsWide) {
    char text[20];
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindCol(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator));
    EXPECT_EQ(20, field<SQLLEN>(ard, 1, SQL_DESC_OCTET_LENGTH));
    SQLCHAR name[16];
    SQLSMALLINT type = 0, subtype = -1, precision = -1, scale = -1, nullable = -1;
    SQLLEN length = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ard, 1, name, sizeof name, nullptr, &type, &subtype, &length, &precision,
                                         &scale, &nullable));
    EXPECT_EQ(SQL_C_CHAR, type);
    EXPECT_EQ(20, length);

    ASSERT_EQ(SQL_SUCCESS, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 30, 0, text,
                                            sizeof text, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescField(ipd, 1, SQL_DESC_OCTET_LENGTH, (SQLPOINTER)30, 0));
    EXPECT_EQ(60, field<SQLLEN>(ipd, 1, SQL_DESC_OCTET_LENGTH));
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRec(ipd, 1, name, sizeof name, nullptr, &type, &subtype, &length, &precision,
                                         &scale, &nullable));
    EXPECT_EQ(SQL_WVARCHAR, type);
    EXPECT_EQ(60, length);
    // The application's side of the parameter.
    EXPECT_EQ(30u, field<SQLULEN>(apd, 1, SQL_DESC_LENGTH));
    EXPECT_EQ(static_cast<SQLPOINTER>(text), field<SQLPOINTER>(apd, 1, SQL_DESC_DATA_PTR));
    EXPECT_EQ(SQL_NO_DATA, SQLGetDescRec(ipd, 2, name, sizeof name, nullptr, &type, &subtype, &length, &precision,
                                         &scale, &nullable));
}

TEST_F(Descriptors, SetDescRecAndGetDescRecW) {
    SQLINTEGER value = 0;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLSetDescRec(ard, 2, SQL_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, 16, 0, 3, &value,
                                         &indicator, &indicator));
    EXPECT_EQ(2, count(ard));
    EXPECT_EQ(SQL_DATETIME, field<SQLSMALLINT>(ard, 2, SQL_DESC_TYPE));
    EXPECT_EQ(3, field<SQLSMALLINT>(ard, 2, SQL_DESC_SCALE));
    EXPECT_EQ(16, field<SQLLEN>(ard, 2, SQL_DESC_OCTET_LENGTH));
    EXPECT_EQ(static_cast<SQLPOINTER>(&value), field<SQLPOINTER>(ard, 2, SQL_DESC_DATA_PTR));
    SQLWCHAR name[8];
    SQLSMALLINT name_length = -1, type = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLGetDescRecW(ard, 2, name, 8, &name_length, &type, nullptr, nullptr, nullptr, nullptr,
                                          nullptr));
    EXPECT_EQ(0, name_length);
    EXPECT_EQ(0, name[0]);
    EXPECT_EQ(SQL_TYPE_TIMESTAMP, type);
}

TEST_F(Descriptors, BindParameterRefusesARestrictedConversion) {
    SQL_TIME_STRUCT t{};
    EXPECT_EQ(SQL_ERROR, SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_TIME, SQL_TYPE_DATE, 0, 0, &t, 0, nullptr));
    EXPECT_EQ("07006", sqlstate(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ("restricted data type attribute violation", message(SQL_HANDLE_STMT, stmt));
    EXPECT_EQ(0, count(apd));
    EXPECT_EQ(SQL_ERROR, SQLBindParameter(stmt, 0, SQL_PARAM_INPUT, SQL_C_TIME, SQL_TYPE_TIME, 0, 0, &t, 0, nullptr));
    EXPECT_EQ("07009", sqlstate(SQL_HANDLE_STMT, stmt));
}

TEST_F(Descriptors, Odbc2ParameterBindings) {
    SQLINTEGER value = 7;
    SQLLEN indicator = 0;
    ASSERT_EQ(SQL_SUCCESS, SQLBindParam(stmt, 1, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, &indicator));
    ASSERT_EQ(SQL_SUCCESS, SQLSetParam(stmt, 2, SQL_C_SLONG, SQL_INTEGER, 10, 0, &value, nullptr));
    EXPECT_EQ(2, count(apd));
    EXPECT_EQ(0, field<SQLLEN>(apd, 1, SQL_DESC_OCTET_LENGTH));
    EXPECT_EQ(-1, field<SQLLEN>(apd, 2, SQL_DESC_OCTET_LENGTH));
    EXPECT_EQ(&indicator, field<SQLLEN*>(apd, 1, SQL_DESC_INDICATOR_PTR));
    EXPECT_EQ(SQL_PARAM_INPUT, field<SQLSMALLINT>(apd, 2, SQL_DESC_PARAMETER_TYPE));
    EXPECT_EQ(SQL_INTEGER, field<SQLSMALLINT>(ipd, 2, SQL_DESC_CONCISE_TYPE));
}

TEST_F(Descriptors, CopyDescFailsOnBothDescriptors) {
    SQLHDESC explicit_desc = nullptr;
    ASSERT_EQ(SQL_SUCCESS, SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc));
    EXPECT_EQ(SQL_ERROR, SQLCopyDesc(ard, explicit_desc));
    for (SQLHDESC d : {ard, explicit_desc}) {
        EXPECT_EQ("HY000", sqlstate(SQL_HANDLE_DESC, d));
        EXPECT_EQ("General error: SQLCopyDesc not implemented", message(SQL_HANDLE_DESC, d));
    }
    EXPECT_EQ(SQL_INVALID_HANDLE, SQLCopyDesc(ard, stmt));
    EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc));
}

// ---- The type tables -------------------------------------------------------------

TEST(DescriptorTypes, ParameterConversionsAllowedByTheImplementationType) {
    struct {
        int sql_type;
        int c_type;
        int allowed;
    } rows[] = {
        {SQL_VARCHAR, SQL_C_TYPE_DATE, 1},      {SQL_LONGVARBINARY, SQL_C_DOUBLE, 0},
        {SQL_VARBINARY, SQL_C_CHAR, 1},         {SQL_VARBINARY, SQL_C_SLONG, 0},
        {SQL_BIT, SQL_C_BINARY, 1},             {SQL_REAL, SQL_C_TYPE_DATE, 0},
        // Intervals: text, exact numbers for one field, intervals of their class.
        {SQL_INTERVAL_DAY, SQL_C_SLONG, 1},     {SQL_INTERVAL_DAY, SQL_C_DOUBLE, 0},
        {SQL_INTERVAL_DAY_TO_HOUR, SQL_C_SLONG, 0}, {SQL_INTERVAL_YEAR, SQL_C_BINARY, 0},
        {SQL_INTERVAL_MONTH, SQL_C_INTERVAL_YEAR_TO_MONTH, 1}, {SQL_INTERVAL_MONTH, SQL_C_INTERVAL_DAY, 0},
        {SQL_INTEGER, SQL_C_INTERVAL_HOUR, 1},  {SQL_INTEGER, SQL_C_INTERVAL_DAY_TO_SECOND, 0},
        {SQL_DOUBLE, SQL_C_INTERVAL_HOUR, 0},   {SQL_WVARCHAR, SQL_C_INTERVAL_DAY_TO_SECOND, 1},
        {SQL_VARCHAR, SQL_C_GUID, 1},           {SQL_INTEGER, SQL_C_GUID, 0},
        {SQL_VARCHAR, 12345, 0},
        {SQL_WCHAR, SQL_C_SLONG, 1},            {SQL_INTERVAL_DAY, SQL_C_CHAR, 1},
        {SQL_INTEGER, SQL_C_CHAR, 1},           {SQL_INTEGER, SQL_C_UBIGINT, 1},
        {SQL_DOUBLE, SQL_C_NUMERIC, 1},         {SQL_BIGINT, SQL_C_BIT, 1},
        {SQL_INTEGER, SQL_C_TYPE_DATE, 0},      {SQL_NUMERIC, SQL_C_WCHAR, 1},
        // UTF-16 text goes wherever 8-bit text goes (.NET binds decimals so).
        {SQL_DECIMAL, SQL_C_WCHAR, 1},          {SQL_INTEGER, SQL_C_WCHAR, 1},
        {SQL_TYPE_DATE, SQL_C_WCHAR, 1},        {SQL_TYPE_TIME, SQL_C_WCHAR, 1},
        {SQL_TIMESTAMP, SQL_C_WCHAR, 1},        {SQL_GUID, SQL_C_WCHAR, 0},
        {SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP, 1}, {SQL_TYPE_DATE, SQL_C_TYPE_TIME, 0},
        {SQL_TYPE_TIME, SQL_C_TIME, 1},         {SQL_TYPE_TIME, SQL_C_DATE, 0},
        {SQL_TYPE_TIMESTAMP, SQL_C_DATE, 1},    {SQL_TIMESTAMP, SQL_C_SLONG, 0},
        {SQL_GUID, SQL_C_CHAR, 0},              {SQL_GUID, SQL_C_DEFAULT, 1},
    };
    for (auto& r : rows)
        EXPECT_EQ(r.allowed, check_ipd_type(r.sql_type, r.c_type)) << r.sql_type << " as " << r.c_type;
}

TEST(DescriptorTypes, CatalogueRowsAndTheBookmarkRecord) {
    DESCREC r{};
    ASSERT_EQ(0, setup_field(&r, SQL_VARCHAR));
    EXPECT_EQ(SQL_VARCHAR, r.concise_type);
    EXPECT_STREQ("SQL_VARCHAR", r.local_type_name);
    EXPECT_STREQ("CHARACTER VARYING", r.type_name);
    EXPECT_EQ(SQL_UNNAMED, r.unnamed);
    EXPECT_EQ(0, r.updatable);
    EXPECT_EQ(-1, setup_field(&r, 12345));

    setup_bookmark_record(&r);
    EXPECT_EQ(SQL_C_BINARY, r.concise_type);
    EXPECT_EQ(-27, r.type);
    EXPECT_EQ(4, r.octet_length);
    EXPECT_STREQ("SQL_BOOKMARK", r.type_name);
    EXPECT_STREQ("BOOKMARK", r.local_type_name);

    EXPECT_EQ(SQL_WCHAR, described_type(SQL_CHAR));
    EXPECT_EQ(SQL_WVARCHAR, described_type(SQL_VARCHAR));
    EXPECT_EQ(SQL_WLONGVARCHAR, described_type(SQL_LONGVARCHAR));
    EXPECT_EQ(SQL_INTEGER, described_type(SQL_INTEGER));
    EXPECT_EQ(11, get_display_size(SQL_INTEGER, 0));
    EXPECT_EQ(40, get_display_size(SQL_VARCHAR, 40));
    EXPECT_EQ(4, get_octet_length(SQL_SMALLINT, 0));
    EXPECT_EQ(0, get_octet_length(SQL_DOUBLE, 0));
}

}  // namespace
