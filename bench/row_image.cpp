// Row images: encoding a row of typical column values and ordering rows by
// their images, against the baseline of a plain memcmp over the very same
// bytes (the cheapest ordering a fixed-length record could have). The
// "ratio" counter of each row-image benchmark is its time per row over the
// baseline's, measured in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/rowimage.h"
#include "support/value.h"

namespace {

constexpr int kRows = 4096;

// One row: INTEGER, DOUBLE, VARCHAR(40), TIMESTAMP, NUMERIC(12,2).
struct Layout {
    // Each size includes the header, and each offset is the sum of the sizes before it; row ends
    // up as the length of the whole image. The column order must match the order in which Fixture
    // pushes its values.
    int64_t sizes[5];
    int64_t offsets[5];
    int64_t row = 0;
    Layout() {
        const int types[5] = {SQL_INTEGER, SQL_DOUBLE, SQL_VARCHAR, SQL_TYPE_TIMESTAMP, SQL_NUMERIC};
        const int64_t lengths[5] = {0, 0, 40, 0, 12};
        for (int i = 0; i < 5; ++i) {
            sizes[i] = get_dm_length(types[i], lengths[i]) + DM_HEADER_SIZE;
            offsets[i] = row;
            row += sizes[i];
        }
    }
};

// Owns the pool that the values are allocated from, so the pointers in values hold until the
// destructor releases it. The value of row r, column c is at index r * 5 + c.
struct Fixture {
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    Layout layout;
    std::vector<VALUE*> values;  // kRows x 5
    std::vector<unsigned char> images;

    Fixture() {
        std::mt19937 rng(42);
        for (int r = 0; r < kRows; ++r) {
            VALUE* v = NewValue(pool, 0);
            set_value_to_int(v, static_cast<int32_t>(rng() % 100));  // few distinct: ties go on to later keys
            values.push_back(v);
            v = NewValue(pool, 0);
            // Dividing by 8 gives fractions that binary doubles hold exactly, from 0 to 124.875.
            set_value_to_double(v, static_cast<double>(rng() % 1000) / 8.0);
            values.push_back(v);
            v = NewValue(pool, 0);
            std::string name = "account-" + std::to_string(rng() % 5000);
            set_value_to_text(v, name.c_str(), -1, pool);
            values.push_back(v);
            v = NewValue(pool, 0);
            v->type = VT_TIMESTAMP;
            v->data.ts = {static_cast<SQLSMALLINT>(2000 + rng() % 25), static_cast<SQLUSMALLINT>(1 + rng() % 12),
                          static_cast<SQLUSMALLINT>(1 + rng() % 28), static_cast<SQLUSMALLINT>(rng() % 24), 0, 0, 0};
            values.push_back(v);
            v = NewValue(pool, 0);
            v->type = VT_NUMERIC;
            // The part after the point has no leading zero, so a draw of 7 means .7, that is 70
            // hundredths. Six digits before the point and two after it fit NUMERIC(12,2).
            std::string amount = std::to_string(rng() % 1000000) + "." + std::to_string(rng() % 100);
            string_to_numeric(amount.c_str(), &v->data.num, 12, 2);
            values.push_back(v);
        }
        // Sized once and zero-filled; encode later overwrites the same places, so pointers from
        // row stay valid.
        images.assign(static_cast<size_t>(kRows * layout.row), 0);
        encode();
    }
    ~Fixture() { tv_mem_release_handle(pool); }

    unsigned char* row(int r) { return images.data() + r * layout.row; }

    void encode() {
        for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < 5; ++c)
                value_to_dm(row(r) + layout.offsets[c], values[static_cast<size_t>(r * 5 + c)], layout.sizes[c]);
    }

    // Rows ordered field by field, as the sort orders its keys.
    int compare_rows(int a, int b) {
        // The first column that differs decides, so the cost depends on ties: with 100 possible
        // integers, about one neighbouring pair in 100 goes on to the DOUBLE.
        for (int c = 0; c < 5; ++c)
            if (int d = compare_dm(row(a) + layout.offsets[c], row(b) + layout.offsets[c])) return d;
        return 0;
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Written by the baseline benchmark and read by report. It stays 0 if the baseline has not run,
// and the ratio is then left out.
double g_baseline_ns_per_row = 0;

void report(benchmark::State& state, double seconds) {
    // Time over all iterations divided by all rows: 0.004096 s for 1000 iterations of 4096 rows is
    // 1 ns per row. A pass compares one pair fewer than it has rows, but the baseline is divided
    // the same way, so the ratio is unaffected.
    double ns = seconds * 1e9 / static_cast<double>(state.iterations() * kRows);
    state.counters["ns_per_row"] = ns;
    if (g_baseline_ns_per_row > 0) state.counters["ratio"] = ns / g_baseline_ns_per_row;
}

// Baseline: memcmp of neighbouring rows' bytes.
void BM_MemcmpBaseline(benchmark::State& state) {
    Fixture& f = fixture();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int sum = 0;
        // Adds 1 for each pair in ascending byte order; the sum gives the calls a result that must
        // be computed.
        for (int r = 1; r < kRows; ++r) sum += std::memcmp(f.row(r - 1), f.row(r), static_cast<size_t>(f.layout.row)) < 0;
        benchmark::DoNotOptimize(sum);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    g_baseline_ns_per_row = seconds * 1e9 / static_cast<double>(state.iterations() * kRows);
    state.counters["ns_per_row"] = g_baseline_ns_per_row;
}
// Must be registered ahead of the other two, since benchmarks run in registration order by default
// and their ratio needs the baseline's time.
BENCHMARK(BM_MemcmpBaseline);

void BM_RowImageCompare(benchmark::State& state) {
    Fixture& f = fixture();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        int sum = 0;
        for (int r = 1; r < kRows; ++r) sum += f.compare_rows(r - 1, r) < 0;
        benchmark::DoNotOptimize(sum);
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_RowImageCompare);

void BM_RowImageEncodeAndCompare(benchmark::State& state) {
    Fixture& f = fixture();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Encoding is inside the timed loop, so this ratio sets encoding plus comparing against a
        // baseline that just compares.
        f.encode();
        int sum = 0;
        for (int r = 1; r < kRows; ++r) sum += f.compare_rows(r - 1, r) < 0;
        benchmark::DoNotOptimize(sum);
    }
    report(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}
BENCHMARK(BM_RowImageEncodeAndCompare);

}  // namespace

BENCHMARK_MAIN();
