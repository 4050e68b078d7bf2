// Engine values for the tests (the evaluator's, the scalar functions', the
// CRM link's restrictions), made in the pool of the fixture that derives
// from this: integers, doubles, texts, binaries, NULLs, exact numerics,
// dates, times, timestamps, intervals (by their fields or by a signed total)
// and long values.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/longbuf.h"
#include "support/numeric.h"
#include "support/pool.h"
#include "support/value.h"

namespace tvtest {

class ValueBuilders {
public:
    VALUE* v_int(int32_t i) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_int(v, i);
        return v;
    }
    VALUE* v_bigint(int64_t i) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_bigint(v, i);
        return v;
    }
    VALUE* v_double(double d) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_double(v, d);
        return v;
    }
    VALUE* v_text(const std::string& s) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_text(v, s.data(), static_cast<int64_t>(s.size()), pool);
        return v;
    }
    VALUE* v_binary(const std::string& bytes) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_binary(v, bytes.data(), static_cast<int64_t>(bytes.size()), pool);
        return v;
    }
    VALUE* v_null(int32_t type = VT_NULL) {
        VALUE* v = NewValue(pool, 0);
        set_value_to_null(v, type);
        return v;
    }
    VALUE* v_numeric(const char* text, int precision, int scale) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_NUMERIC;
        string_to_numeric(text, &v->data.num, precision, scale);
        v->precision = precision;
        v->scale = scale;
        return v;
    }
    VALUE* v_date(int y, int m, int d) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_DATE;
        v->data.date = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)};
        return v;
    }
    VALUE* v_time(int h, int mi, int s) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_TIME;
        v->data.time = {static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s)};
        return v;
    }
    VALUE* v_timestamp(int y, int m, int d, int h = 0, int mi = 0, int s = 0, uint32_t fraction = 0) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_TIMESTAMP;
        v->data.ts = {static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d),
                      static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s),
                      fraction};
        return v;
    }
    // A single-field or multi-field interval: fields from the leading one.
    VALUE* v_interval(int code, std::vector<unsigned> fields, bool negative = false) {
        VALUE* v = NewValue(pool, 0);
        bool ym = code == SQL_CODE_YEAR || code == SQL_CODE_MONTH || code == SQL_CODE_YEAR_TO_MONTH;
        v->type = ym ? VT_INTERVAL_YM : VT_INTERVAL_DS;
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        v->data.iv.interval_sign = negative ? SQL_TRUE : SQL_FALSE;
        static const int first[14] = {0, 0, 1, 2, 3, 4, 5, 0, 2, 2, 2, 3, 3, 4};
        int f = first[code];
        for (unsigned x : fields) {
            switch (f++) {
                case 0: v->data.iv.intval.year_month.year = x; break;
                case 1: v->data.iv.intval.year_month.month = x; break;
                case 2: v->data.iv.intval.day_second.day = x; break;
                case 3: v->data.iv.intval.day_second.hour = x; break;
                case 4: v->data.iv.intval.day_second.minute = x; break;
                default: v->data.iv.intval.day_second.second = x; break;
            }
        }
        v->lead_precision = 2;
        return v;
    }
    // An interval value: code 1..13, a signed total in months (year-month) or
    // seconds (day-time).
    VALUE* v_interval_total(int code, int64_t total) {
        VALUE* v = NewValue(pool, 0);
        bool ym = code == SQL_CODE_YEAR || code == SQL_CODE_MONTH || code == SQL_CODE_YEAR_TO_MONTH;
        v->type = ym ? VT_INTERVAL_YM : VT_INTERVAL_DS;
        v->data.iv.interval_type = static_cast<SQLINTERVAL>(code);
        EXPECT_EQ(normalise_interval(v, total, 0), VALUE_OK);
        return v;
    }
    // A long character (or binary) value spooled in a long-value buffer; a
    // NULL one with is_null.
    VALUE* v_long(const std::string& s, bool binary = false, bool is_null = false) {
        LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, binary ? -4 : -1);
        EXPECT_NE(lb, nullptr);
        if (is_null)
            set_long_buffer_null(lb);
        else
            EXPECT_EQ(append_to_long_buffer(lb, s.data(), static_cast<int64_t>(s.size())), 0);
        VALUE* v = NewValue(pool, 0);
        v->type = binary ? VT_LONG_BINARY : VT_LONG_CHAR;
        v->longbuf = lb;
        return v;
    }

    MEM_HANDLE pool = nullptr;  // the fixture's, made in its SetUp
};

}  // namespace tvtest
