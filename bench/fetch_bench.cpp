// Fetching 100,000 rows through the unixODBC driver manager three ways: bound
// columns row at a time, SQLGetData per column, and bound arrays of 1,000
// rows (SQL_ATTR_ROW_ARRAY_SIZE); and 20,000 rows with every column (long
// texts, arrays, dates, decimals) read whole as text with SQLGetData. This
// driver reads the fake SugarCRM server's Accounts (after a first run, from
// its reply cache); the baseline is Debian's SQLite ODBC driver reading the
// same rows from the server's own database file, in the same run. Reports rows
// per second and the ratios. Last, 19,800 Contacts with every column bound
// (SQLBindCol as text, 1,000-row arrays), read again and again from the
// reply cache.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_util.h"

namespace {

using namespace tvbench;

// Each BM_Fetch function picks a source and a reading style, then goes through run, run_wide or
// run_contacts to one of three readers. The readers take an open connection, reset its statement,
// execute the query, fetch until SQL_NO_DATA and return the row count, which becomes the "rows/s"
// counter. Connections and buffers are function-level statics shared between benchmarks, so a
// reader must first undo what the previous one left on the statement. Reads that fill the reply
// cache run before the timing loop. main then pairs the counters by benchmark name and prints the
// ratios.
constexpr int kRows = 100000;

// The same four columns from either source.
const char* const kCrmQuery = "SELECT id, name, industry, headcount_c FROM Accounts";
// The deleted = 0 filter is spelled out because this query runs on the raw database table, where
// deleted rows are still present.
const char* const kLiteQuery = "SELECT id, name, industry, headcount_c FROM accounts WHERE deleted = 0";

// Every column of 20,000 rows.
constexpr int kWideRows = 20000;
// The row limit is written as TOP here and as LIMIT in the SQLite text. Both numbers must stay
// equal to kWideRows, which the warm-up read compares with the count it gets.
const char* const kCrmWideQuery = "SELECT TOP 20000 * FROM Accounts";
const char* const kLiteWideQuery = "SELECT * FROM accounts WHERE deleted = 0 LIMIT 20000";

// Every column of 19,800 Contacts, bound in arrays of 1,000 rows.
constexpr int kContactRows = 19800;
const char* const kCrmContactsQuery = "SELECT TOP 19800 * FROM Contacts";
const char* const kLiteContactsQuery = "SELECT * FROM contacts WHERE deleted = 0 LIMIT 19800";

// bound and arrays bind the same four columns and differ only in the row array size, 1 or 1,000.
// get_data binds nothing and asks for the values after each fetch.
enum class Mode { bound, get_data, arrays };

// Executes the query and reads every row; the number of rows.
int64_t read_all(Connection& c, const char* sql, Mode mode) {
    DriverManager& a = dm();
    constexpr SQLULEN kArray = 1000;
    // Room for a full array of 1,000 rows whatever the mode, at 40, 160 and 60 bytes a value. The
    // buffers are static so that allocating them is not part of later timed reads.
    static std::vector<char> ids(kArray * 40), names(kArray * 160), industries(kArray * 60);
    static std::vector<int32_t> counts(kArray);
    static std::vector<SQLLEN> lengths(kArray * 4);
    a.free_stmt(c.stmt, SQL_CLOSE);
    // Closing the cursor leaves bindings in place, so they are dropped separately. Otherwise a
    // get_data run after a bound one would still have the driver filling the old buffers at each
    // fetch.
    a.free_stmt(c.stmt, SQL_UNBIND);
    SQLULEN array = mode == Mode::arrays ? kArray : 1;
    SQLULEN fetched = 0;
    // ODBC takes integer attributes in the pointer argument, so the cast passes the number itself,
    // not an address. It is set on every call because the statement keeps the size from the
    // previous reader.
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(array), 0);
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    c.exec(sql);
    if (mode != Mode::get_data) {
        // Binding is column-wise, the ODBC default: row r of a column lies at r times its width,
        // so the name of row 3 starts at byte 480. The lengths are split the same way into four
        // runs of 1,000, the third starting at index 2,000.
        a.bind_col(c.stmt, 1, SQL_C_CHAR, ids.data(), 40, &lengths[0]);
        a.bind_col(c.stmt, 2, SQL_C_CHAR, names.data(), 160, &lengths[kArray]);
        a.bind_col(c.stmt, 3, SQL_C_CHAR, industries.data(), 60, &lengths[2 * kArray]);
        a.bind_col(c.stmt, 4, SQL_C_SLONG, counts.data(), 0, &lengths[3 * kArray]);
    }
    int64_t rows = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        if (mode == Mode::get_data) {
            // With one row per fetch only the first slot of each buffer is used, and the four
            // lengths sit side by side. Columns are asked for in ascending order, which ODBC lets
            // a driver insist on.
            a.get_data(c.stmt, 1, SQL_C_CHAR, ids.data(), 40, &lengths[0]);
            a.get_data(c.stmt, 2, SQL_C_CHAR, names.data(), 160, &lengths[1]);
            a.get_data(c.stmt, 3, SQL_C_CHAR, industries.data(), 60, &lengths[2]);
            a.get_data(c.stmt, 4, SQL_C_SLONG, counts.data(), 0, &lengths[3]);
        }
        // The driver writes the size of the row set into fetched at each fetch. Adding that
        // instead of 1 keeps the count right for arrays and for a last set that is not full.
        rows += static_cast<int64_t>(fetched);
        benchmark::DoNotOptimize(counts.data());
    }
    // The loop ends on any code other than the two successes, so this tells the normal end of the
    // rows from an error that would otherwise pass as a short result.
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    return rows;
}

// Executes the query and reads every column of every row as text, whole;
// the number of rows.
int64_t read_every_column(Connection& c, const char* sql) {
    DriverManager& a = dm();
    static std::vector<char> text(65536);
    a.free_stmt(c.stmt, SQL_CLOSE);
    a.free_stmt(c.stmt, SQL_UNBIND);
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(1), 0);
    // Rows are counted one by one here, so the driver is told to stop writing to a counter that an
    // earlier reader registered.
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    c.exec(sql);
    SQLSMALLINT columns = 0;
    // A result narrower than 40 columns would not be the wide read this is meant to time, so it
    // stops the run instead of giving a flattering figure.
    if (!SQL_SUCCEEDED(a.num_result_cols(c.stmt, &columns)) || columns < 40)
        throw std::runtime_error(std::string(sql) + ": too few columns");
    int64_t rows = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(columns); ++col) {
            // A longer value arrives in pieces.
            SQLLEN length = 0;
            SQLRETURN got;
            // Each call returns at most 65,535 bytes and a terminating null. A value of 150,000
            // bytes takes three calls: two return SQL_SUCCESS_WITH_INFO with 65,535 bytes each,
            // and the third returns SQL_SUCCESS with the last 18,930. Pieces overwrite one
            // another, as only the reading is timed.
            while ((got = a.get_data(c.stmt, col, SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()),
                                     &length)) == SQL_SUCCESS_WITH_INFO) {
            }
            if (got != SQL_SUCCESS && got != SQL_NO_DATA)
                throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
        }
        ++rows;
        benchmark::DoNotOptimize(text.data());
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    return rows;
}

// Executes the query with every column bound as text (at most 1 KiB a
// value) in arrays of 1,000 rows; the number of rows.
int64_t read_bound_columns(Connection& c, const char* sql) {
    DriverManager& a = dm();
    constexpr SQLULEN kArray = 1000;
    constexpr SQLLEN kWidth = 1024;
    // Sized once the column count is known and kept between calls, so repeated reads of the same
    // query do not allocate again.
    static std::vector<char> buffers;
    static std::vector<SQLLEN> lengths;
    a.free_stmt(c.stmt, SQL_CLOSE);
    a.free_stmt(c.stmt, SQL_UNBIND);
    SQLULEN fetched = 0;
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kArray), 0);
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    c.exec(sql);
    SQLSMALLINT columns = 0;
    if (!SQL_SUCCEEDED(a.num_result_cols(c.stmt, &columns)) || columns < 40)
        throw std::runtime_error(std::string(sql) + ": too few columns");
    // At 40 columns this is 40 x 1,000 x 1,024 bytes, about 41 MB. Resizing must come before
    // binding, because the driver keeps the addresses and a later move of the vector would leave
    // them stale.
    buffers.resize(static_cast<size_t>(columns) * kArray * kWidth);
    lengths.resize(static_cast<size_t>(columns) * kArray);
    // Column numbers start at 1 and blocks at 0, so column 3 starts at byte 2,048,000 and its
    // lengths at index 2,000. A value longer than 1,023 bytes is cut and the fetch returns
    // SQL_SUCCESS_WITH_INFO, which the loop accepts.
    for (SQLUSMALLINT col = 1; col <= static_cast<SQLUSMALLINT>(columns); ++col)
        a.bind_col(c.stmt, col, SQL_C_CHAR, &buffers[(col - 1) * kArray * kWidth], kWidth,
                   &lengths[(col - 1) * kArray]);
    int64_t rows = 0;
    SQLRETURN rc;
    while ((rc = a.fetch(c.stmt)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
        rows += static_cast<int64_t>(fetched);
        benchmark::DoNotOptimize(buffers.data());
    }
    if (rc != SQL_NO_DATA) throw std::runtime_error(a.diagnostic(SQL_HANDLE_STMT, c.stmt));
    // fetched is a local variable, so the statement must not hold its address after the return.
    a.set_stmt_attr(c.stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return rows;
}

// Opened at the first call and then shared, so the replies cached by one benchmark's warm-up are
// there for the next one.
Connection& crm_connection() {
    static Connection crm(driver_connection(fake_server(kRows)));
    return crm;
}

Connection& lite_connection() {
    static Connection lite("DRIVER=" + std::string(kSqliteDriver) + ";Database=" + fake_server(kRows).database_path());
    return lite;
}

void run_wide(benchmark::State& state, bool ours) {
    guarded(state, [&] {
        Connection& c = ours ? crm_connection() : lite_connection();
        const char* sql = ours ? kCrmWideQuery : kLiteWideQuery;
        static bool warm = false;
        // The flag is static and so outlives one call: the warm-up happens once per process. It is
        // tied to this query, so the other two run functions keep flags of their own.
        if (ours && !warm) {
            if (read_every_column(c, sql) != kWideRows) throw std::runtime_error("rows lost");  // fills the cache
            warm = true;
        }
        int64_t rows = 0;
        for (auto _ : state) rows += read_every_column(c, sql);
        state.SetItemsProcessed(rows);
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    });
}

void run_contacts(benchmark::State& state, bool ours) {
    guarded(state, [&] {
        Connection& c = ours ? crm_connection() : lite_connection();
        const char* sql = ours ? kCrmContactsQuery : kLiteContactsQuery;
        static bool warm = false;
        if (ours && !warm) {
            if (read_bound_columns(c, sql) != kContactRows) throw std::runtime_error("rows lost");  // fills the cache
            warm = true;
        }
        int64_t rows = 0;
        for (auto _ : state) rows += read_bound_columns(c, sql);
        // Checked after the timed loop, for both drivers. With five iterations the total must be
        // 99,000, so a single short read is noticed.
        if (rows != kContactRows * static_cast<int64_t>(state.iterations())) throw std::runtime_error("rows lost");
        state.SetItemsProcessed(rows);
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    });
}

void run(benchmark::State& state, bool ours, Mode mode) {
    guarded(state, [&] {
        Connection* c;
        if (ours) {
            // One flag serves all three modes, since they send the same query text. Warming with
            // arrays is enough for bound and get_data too.
            static bool warm = false;
            if (!warm) {
                read_all(crm_connection(), kCrmQuery, Mode::arrays);  // fills the reply cache
                warm = true;
            }
            c = &crm_connection();
        } else {
            c = &lite_connection();
        }
        int64_t rows = 0;
        for (auto _ : state) rows += read_all(*c, ours ? kCrmQuery : kLiteQuery, mode);
        state.SetItemsProcessed(rows);
        state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    });
}

void BM_Fetch_bound_tvcrm(benchmark::State& s) { run(s, true, Mode::bound); }
void BM_Fetch_bound_sqliteodbc(benchmark::State& s) { run(s, false, Mode::bound); }
void BM_Fetch_getdata_tvcrm(benchmark::State& s) { run(s, true, Mode::get_data); }
void BM_Fetch_getdata_sqliteodbc(benchmark::State& s) { run(s, false, Mode::get_data); }
void BM_Fetch_arrays_tvcrm(benchmark::State& s) { run(s, true, Mode::arrays); }
void BM_Fetch_arrays_sqliteodbc(benchmark::State& s) { run(s, false, Mode::arrays); }
void BM_Fetch_everycolumn_tvcrm(benchmark::State& s) { run_wide(s, true); }
void BM_Fetch_everycolumn_sqliteodbc(benchmark::State& s) { run_wide(s, false); }
void BM_Fetch_contacts_tvcrm(benchmark::State& s) { run_contacts(s, true); }
void BM_Fetch_contacts_sqliteodbc(benchmark::State& s) { run_contacts(s, false); }

// The iteration count is fixed, so both drivers read the same number of rows in a pair.
BENCHMARK(BM_Fetch_bound_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_bound_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_getdata_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_getdata_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_arrays_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_arrays_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_everycolumn_tvcrm)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_everycolumn_sqliteodbc)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_contacts_tvcrm)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_contacts_sqliteodbc)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    FigureReporter reporter;
    if (!run_benchmarks(&argc, argv, &reporter)) return 1;
    // These words must match the middle part of the BM_Fetch names above, and the counter key must
    // match the one set in the run functions.
    for (const char* mode : {"bound", "getdata", "arrays", "everycolumn", "contacts"}) {
        double ours = reporter.counter(std::string("BM_Fetch_") + mode + "_tvcrm", "rows/s");
        double theirs = reporter.counter(std::string("BM_Fetch_") + mode + "_sqliteodbc", "rows/s");
        // A pair is printed only when both sides gave a figure, which also avoids dividing by
        // zero. A ratio above 1 means tvcrm is faster: 300,000 against 200,000 rows/s prints
        // 1.500.
        if (ours > 0 && theirs > 0)
            std::printf("%-8s tvcrm %10.0f rows/s, sqliteodbc %10.0f rows/s, tvcrm/sqliteodbc %.3f\n", mode, ours,
                        theirs, ours / theirs);
    }
    benchmark::Shutdown();
    return 0;
}
