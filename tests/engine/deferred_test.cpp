/*
 * Checks values that stay unread in a row until an expression touches them: evaluating such a
 * column calls the link's GetData, and evaluating it again in the same row reuses what was read.
 * The fixture wires a one-link DAL_HANDLE, an iterator and a DEFERRED_SOURCE by hand, and each
 * deferred value reaches them through its owner. A test makes its values, puts them in a table
 * with add_table and sets source.table before it evaluates anything. The fake link picks its
 * answer by column number and logs every request, so reads can be counted and their C types and
 * buffer sizes compared.
 */
#include <cstring>
#include <map>

#include "dal/dal.h"
#include "eval_fixture.h"

namespace evaltest {
namespace {

// A link whose current row is a fixed set of columns, counting the reads.
struct FakeRow {
    struct Read {
        int column;
        int c_type;
        SQLLEN buffer_length;
    };
    std::vector<Read> reads;
    std::map<int, DAL_RESULT> failing;  // column -> result of its read
    // The answer to DAL_INFO_NUMERIC. With 0 the numeric column is asked for as text, with 1 as
    // SQL_C_NUMERIC.
    int32_t numeric_info = 0;
    // Fails only the SQL_C_NUMERIC request for column 6; a text request for the same column still
    // succeeds.
    bool structured_fails = false;
    const char* wide_number = "-12345678901234567890.98765432";
};
FakeRow* row;

DAL_RESULT fake_get_data(void*, int32_t column, int32_t c_type, void* buffer, SQLLEN buffer_length,
                         SQLLEN* length) {
    // Logged before anything can fail, so a refused read counts as a read too.
    row->reads.push_back({column, c_type, buffer_length});
    auto f = row->failing.find(column);
    if (f != row->failing.end()) return f->second;
    switch (column) {
        case 1: *static_cast<int32_t*>(buffer) = 42; *length = 4; break;
        case 2: *static_cast<double*>(buffer) = 2.5; *length = 8; break;
        case 3:
            std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(buffer_length), "%s", "text");
            *length = 4;
            break;
        case 4:  // binary: 3 bytes of a longer column
            std::memcpy(buffer, "\x01\x02\x03", 3);
            *length = 3;
            break;
        case 5: {
            SQL_DATE_STRUCT d{2021, 6, 30};
            std::memcpy(buffer, &d, 6);
            *length = 6;
            break;
        }
        case 6:
            // The two forms give different numbers, 7.25 and 12.50, so the resulting text shows
            // which kind of request served the value.
            if (c_type == SQL_C_NUMERIC) {
                if (row->structured_fails) return DAL_ERROR;
                string_to_numeric("7.25", static_cast<SQL_NUMERIC_STRUCT*>(buffer), 10, 2);
                *length = 19;
            } else {
                std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(buffer_length), "%s", "12.50");
                *length = 5;
            }
            break;
        // 2 to the power 40 does not fit in 32 bits, so a read through a narrower integer would
        // show in the result.
        case 7: *static_cast<int64_t*>(buffer) = 1LL << 40; *length = 8; break;
        case 8: *length = SQL_NULL_DATA; break;  // a NULL binary
        case 9:  // more integer digits than the column's precision of 10 allows
            std::snprintf(static_cast<char*>(buffer), static_cast<size_t>(buffer_length), "%s",
                          row->wide_number);
            *length = static_cast<SQLLEN>(std::strlen(row->wide_number));
            break;
        default: return DAL_ERROR;
    }
    return DAL_OK;
}

DAL_RESULT fake_get_info(void*, int32_t item, void* answer) {
    if (item != DAL_INFO_NUMERIC) return DAL_NO_DATA;
    *static_cast<int32_t*>(answer) = row->numeric_info;
    return DAL_OK;
}

class DeferredReads : public EvalTest {
public:
    void SetUp() override {
        EvalTest::SetUp();
        row = &fake;
        dal.link_count = 1;
        dal.links.emplace_back(new DAL_LINK{});
        dal.links[0]->ops.GetData = fake_get_data;
        dal.links[0]->ops.GetInfo = fake_get_info;
        iterator.dal = &dal;
        iterator.stmt = stmt;
        iterator.cursors = {&fake};
        iterator.pending = {0};
        iterator.single = 1;
        source.iterator = &iterator;
    }
    // For character and binary types, buffer is the declared length, and the value gets two bytes
    // more: 10 makes room for 12, of which the read asks for 11. Fixed-size types pass 0.
    VALUE* deferred(int type, int column, int64_t buffer = 0) {
        VALUE* v = NewValue(pool, buffer ? buffer + 2 : 0);
        v->type = type;
        v->length = buffer;
        v->precision = 10;
        v->scale = 2;
        v->deferred = 1;
        v->owner = &source;
        // While a value is deferred, its flags carry the number of the link's column to read.
        v->flags = column;
        return v;
    }
    FakeRow fake;
    DAL_HANDLE dal{};
    DAL_ITERATOR iterator{};
    DEFERRED_SOURCE source{};
};

TEST_F(DeferredReads, OneReadPerColumnPerRowWithTheTypesOfTheColumns) {
    std::vector<VALUE*> values = {deferred(VT_INTEGER, 1),    deferred(VT_DOUBLE, 2),  deferred(VT_CHAR, 3, 10),
                                  deferred(VT_BINARY, 4, 8),  deferred(VT_DATE, 5),    deferred(VT_NUMERIC, 6),
                                  deferred(VT_BIGINT, 7),     deferred(VT_BINARY, 8, 8)};
    int slot = add_table(values);
    source.table = query->tables[slot];
    const char* want[] = {"42", "2.5", "text", "010203", "2021-06-30", "12.50", "1099511627776"};
    // The second pass must be served from the values already read: with the NULL column below, 15
    // evaluations cause 8 reads.
    for (int pass = 0; pass < 2; pass++)
        for (int c = 0; c < 7; c++) {
            VALUE* v = eval(column(slot, c));
            ASSERT_NE(nullptr, v) << c << ": " << diag().message;
            EXPECT_EQ(want[c], text_of(v)) << c;
        }
    VALUE* null_binary = eval(column(slot, 7));
    ASSERT_NE(nullptr, null_binary);
    EXPECT_TRUE(value_is_null(null_binary));
    // A NULL sets the length to 0, although the value was made with 8.
    EXPECT_EQ(0, values[7]->length);

    // Each column once, with its C type and buffer.
    ASSERT_EQ(8u, fake.reads.size());
    const int c_types[] = {SQL_C_LONG, SQL_C_DOUBLE, SQL_C_CHAR, SQL_C_BINARY, SQL_C_TYPE_DATE, SQL_C_CHAR,
                           SQL_C_SBIGINT, SQL_C_BINARY};
    // 11 is the 10 declared characters and a terminator, 6 the three 16-bit fields of a date, and
    // 128 the text buffer for a numeric.
    const SQLLEN lengths[] = {4, 8, 11, 8, 6, 128, 8, 8};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(i + 1, fake.reads[i].column);
        EXPECT_EQ(c_types[i], fake.reads[i].c_type) << i;
        EXPECT_EQ(lengths[i], fake.reads[i].buffer_length) << i;
    }
    // The binary's buffer keeps its size for the next row; its length is the data's.
    EXPECT_EQ(3, values[3]->length);
    EXPECT_EQ(8, values[3]->declared_length);
}

TEST_F(DeferredReads, StructuredNumericsFallBackToText) {
    fake.numeric_info = 1;
    VALUE* first = deferred(VT_NUMERIC, 6);
    // A second value over the same column is needed because the first, once read, would not ask
    // the link again.
    VALUE* second = deferred(VT_NUMERIC, 6);
    int slot = add_table({first, second});
    source.table = query->tables[slot];
    EXPECT_EQ("7.25", text_of(eval(column(slot, 0))));
    EXPECT_EQ(SQL_C_NUMERIC, fake.reads.back().c_type);
    fake.structured_fails = true;
    EXPECT_EQ("12.50", text_of(eval(column(slot, 1))));
    EXPECT_EQ(0, source.table->numeric_format);  // remembered: text from now on
    // The refused structured read was made good by the text read, so it must leave no diagnostic
    // behind.
    EXPECT_EQ(0, diag_count());
}

// A link's number wider than the column declares is kept whole, never read
// as 0; one beyond any exact numeric is a read error.
TEST_F(DeferredReads, ANumericWiderThanItsColumnIsKeptWhole) {
    int slot = add_table({deferred(VT_NUMERIC, 9), deferred(VT_NUMERIC, 9)});
    source.table = query->tables[slot];
    // The declared scale of 2 still applies, rounding .98765432 to .99, while all 20 integer
    // digits stay despite the precision of 10.
    EXPECT_EQ("-12345678901234567890.99", text_of(eval(column(slot, 0))));
    EXPECT_EQ(0, diag_count());
    fake.wide_number = "1234567890123456789012345678901234567890";
    EXPECT_EQ(nullptr, eval(column(slot, 1)));
    ASSERT_EQ(1, diag_count());
    EXPECT_EQ("Data Read Error", diag().message);
}

TEST_F(DeferredReads, ALinkFailureIsADataReadError) {
    fake.failing[1] = DAL_ERROR;
    int slot = add_table({deferred(VT_INTEGER, 1)});
    source.table = query->tables[slot];
    // A failed read gives a null pointer, unlike an SQL NULL, which is a real VALUE that
    // value_is_null recognises.
    EXPECT_EQ(nullptr, eval(column(slot, 0)));
    ASSERT_EQ(1, diag_count());
    EXPECT_EQ("HY000", diag().sqlstate);
    EXPECT_EQ("Data Read Error", diag().message);
}

}  // namespace
}  // namespace evaltest
