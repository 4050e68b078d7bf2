// A SugarCRM link connected to the fake server, with helpers that start
// queries the way the executor does (used columns marked, restrictions with
// evaluated values) and read rows back through the link's own operations.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crm/vek_query.h"
#include "crm_fixture.h"
#include "support/connattr.h"
#include "support/numeric.h"
#include "support/value.h"
#include "util/fake_sugar.h"
#include "util/sqlite_rows.h"
#include "util/value_builders.h"

namespace crmtest {

inline std::string posted_messages() {
    std::string out;
    for (const auto& p : posted) out += p.sqlstate + " " + p.message + "\n";
    return out;
}

// One table scan through the link's operations.
class Scan : public tvtest::ValueBuilders {
public:
    Scan(Link& link, const char* table) : link_(link), name_(table) {
        EXPECT_EQ(DAL_OK, link.table(table, &info));
        columns = link.columns(table);
        cursor = VEKOpenIterator(nullptr, link.conn);
        pool = tv_mem_alloc_handle(nullptr);
    }
    ~Scan() {
        VEKCloseIterator(cursor);
        tv_mem_release_handle(pool);
    }
    Scan(const Scan&) = delete;
    Scan& operator=(const Scan&) = delete;

    int number(const char* column) const {
        for (size_t i = 0; i < columns.size(); ++i)
            if (columns[i].column == std::string(column)) return static_cast<int>(i) + 1;
        ADD_FAILURE() << "no column " << column << " in " << name_;
        return 0;
    }
    void use(std::initializer_list<const char*> names) {
        for (const char* n : names) columns[static_cast<size_t>(number(n) - 1)].used = 1;
    }
    VALUE* text(const char* s) { return v_text(s); }
    VALUE* integer(int32_t i) { return v_int(i); }
    VALUE* real(double d) { return v_double(d); }
    VALUE* numeric(const char* digits) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_NUMERIC;
        v->indicator = 0;
        EXPECT_EQ(VALUE_OK, string_to_numeric(digits, &v->data.num, NUMERIC_MAX_PRECISION, 12));
        return v;
    }
    VALUE* timestamp(SQL_TIMESTAMP_STRUCT ts) {
        VALUE* v = NewValue(pool, 0);
        v->type = VT_TIMESTAMP;
        v->data.ts = ts;
        return v;
    }
    // A restriction "column op value" as the executor hands it over.
    void restrict(const char* column, int op, VALUE* value) {
        auto r = std::make_unique<RESTRICTION>();
        int n = number(column);
        r->column = &columns[static_cast<size_t>(n - 1)];
        r->column_number = n;
        r->op = op;
        r->expression = reinterpret_cast<NODE*>(value);
        r->value = value;
        pointers_.push_back(r.get());
        restrictions_.push_back(std::move(r));
    }
    // The restrictions given, all of which hold, or as the alternatives of
    // one OR node, as the executor sends them.
    DAL_RESULT start(bool alternatives = false) {
        RESTRICTION either{};
        either.op = DAL_OP_OR;
        either.alternative_count = static_cast<int32_t>(pointers_.size());
        either.alternatives = pointers_.data();
        RESTRICTION* one[] = {&either};
        if (alternatives && !pointers_.empty()) return VEKStartQuery(cursor, &info, columns.data(), nullptr, 1, one);
        return VEKStartQuery(cursor, &info, columns.data(), nullptr, static_cast<int32_t>(pointers_.size()),
                             pointers_.empty() ? nullptr : pointers_.data());
    }
    // The text of a column of the current row, read in chunks of `chunk`
    // bytes; "<NULL>" for NULL.
    std::string read_text(const char* column, SQLLEN chunk = 4096) {
        std::string out;
        std::vector<char> buffer(static_cast<size_t>(chunk));
        for (;;) {
            SQLLEN length = 0;
            DAL_RESULT rc = VEKGetData(cursor, number(column), SQL_C_CHAR, buffer.data(), chunk, &length);
            if (length == SQL_NULL_DATA) return "<NULL>";
            out.append(buffer.data(), static_cast<size_t>(length));
            if (rc != DAL_INFO) return out;
        }
    }
    // Every row's value of one column as text, in scan order.
    std::vector<std::string> all(const char* column) {
        std::vector<std::string> out;
        DAL_RESULT rc;
        while ((rc = VEKFetch(cursor)) == DAL_OK) out.push_back(read_text(column));
        EXPECT_EQ(DAL_NO_DATA, rc) << posted_messages();
        return out;
    }

    DAL_TABLEINFO info{};
    std::vector<DAL_COLUMNINFO> columns;
    void* cursor = nullptr;

private:
    Link& link_;
    std::string name_;
    std::vector<std::unique_ptr<RESTRICTION>> restrictions_;
    std::vector<RESTRICTION*> pointers_;
};

// The fake server shared by a test suite, with a connected link per test.
class QueryTest : public tvtest::FakeSugarTest {
protected:
    void connect(Link& link, const std::string& extra = "") {
        CONN_ATTR_LIST list;
        std::string text = "uri=" + sugar().base_url() + ";uid=" + tvtest::FakeSugar::user() +
                           ";pwd=" + tvtest::FakeSugar::password() + ";" + extra;
        ASSERT_EQ(0, parse_connection_string(&list, nullptr, text.c_str(), SQL_NTS, 0));
        char out[DAL_OUTPUT_SIZE] = "";
        ASSERT_EQ(DAL_OK, VEKConnect(link.conn, &list, nullptr, out, DAL_OUTPUT_SIZE - 1)) << posted_messages();
        sugar().clear_log();
    }
    // Bodies of the module queries the server received.
    std::vector<std::string> query_bodies(const std::string& module = "/Accounts") {
        std::vector<std::string> out;
        for (const auto& r : sugar().requests())
            if (r.method == "GET" && r.path.size() >= module.size() &&
                r.path.compare(r.path.size() - module.size(), module.size(), module) == 0)
                out.push_back(r.body);
        return out;
    }
};

}  // namespace crmtest
