// The external merge sort: order, stability, unique mode, descending keys,
// runs and merges, push-back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/sort.h"
#include "support/rowimage.h"
#include "support/value.h"

namespace {

// A row: an integer key field, a text key field, then the row's put order.
constexpr int kIntField = 4 + DM_HEADER_SIZE;
constexpr int kTextField = 9 + DM_HEADER_SIZE;
constexpr int kRowLength = kIntField + kTextField + 4;

struct Row {
    int key;
    std::string text;
    int order;
};

std::vector<unsigned char> make_row(MEM_HANDLE pool, const Row& r) {
    std::vector<unsigned char> row(kRowLength, 0);
    VALUE* v = NewValue(pool, 16);
    set_value_to_int(v, r.key);
    EXPECT_EQ(value_to_dm(row.data(), v, kIntField), 0);
    set_value_to_text(v, r.text.c_str(), static_cast<int64_t>(r.text.size()), pool);
    EXPECT_EQ(value_to_dm(row.data() + kIntField, v, kTextField), 0);
    std::memcpy(row.data() + kIntField + kTextField, &r.order, 4);
    return row;
}

Row read_row(MEM_HANDLE pool, const unsigned char* row) {
    VALUE* v = NewValue(pool, 16);
    Row r;
    dm_to_value(row, v, pool);
    r.key = get_int_from_value(v);
    dm_to_value(row + kIntField, v, pool);
    r.text = v->data.s ? std::string(v->data.s, static_cast<size_t>(v->length)) : "";
    std::memcpy(&r.order, row + kIntField + kTextField, 4);
    return r;
}

std::vector<Row> run_sort(const std::vector<Row>& input, std::vector<SORT_KEY> keys, int unique,
                          int64_t budget) {
    if (budget) sort_set_budget(budget); else sort_forget_budget();
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    SORT_HANDLE* h = nullptr;
    EXPECT_EQ(SORTbegin(kRowLength, unique, static_cast<int32_t>(keys.size()), keys.data(), &h, pool, nullptr), SORT_OK);
    for (const Row& r : input) {
        auto row = make_row(pool, r);
        EXPECT_EQ(SORTput(h, row.data()), SORT_OK);
    }
    EXPECT_EQ(SORTexecute(h), SORT_OK);
    std::vector<Row> out;
    std::vector<unsigned char> buf(kRowLength);
    int r;
    while ((r = SORTget(h, buf.data())) == SORT_OK) out.push_back(read_row(pool, buf.data()));
    EXPECT_EQ(r, SORT_END);
    // A pushed row comes back first, even after the end.
    auto pushed = make_row(pool, {7, "pushed", -1});
    EXPECT_EQ(SORTpush(h, pushed.data()), SORT_OK);
    EXPECT_EQ(SORTget(h, buf.data()), SORT_OK);
    EXPECT_EQ(read_row(pool, buf.data()).order, -1);
    EXPECT_EQ(SORTget(h, buf.data()), SORT_END);
    EXPECT_EQ(SORTend(h), SORT_OK);
    tv_mem_release_handle(pool);
    sort_forget_budget();
    return out;
}

std::vector<Row> sample(int n, int key_range, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<Row> rows;
    const char* words[] = {"alpha", "beta", "gamma", "delta"};
    for (int i = 0; i < n; ++i)
        rows.push_back({static_cast<int>(rng() % static_cast<unsigned>(key_range)) - key_range / 2,
                        words[rng() % 4], i});
    return rows;
}

bool before(const Row& a, const Row& b, bool desc_text) {
    if (a.key != b.key) return a.key < b.key;
    if (a.text != b.text) return desc_text ? a.text > b.text : a.text < b.text;
    return false;
}

TEST(Sort, OrderedAndStableInMemoryAndAfterMerge) {
    SORT_KEY keys[] = {{VT_INTEGER, 0, kIntField, 0}, {VT_CHAR, kIntField, kTextField, 1}};
    auto input = sample(5000, 50, 42);
    // 1 MiB holds every record in one run; 4 KiB forces dozens of runs and a merge.
    for (int64_t budget : {int64_t{1} << 20, int64_t{4096}}) {
        auto out = run_sort(input, {keys[0], keys[1]}, 0, budget);
        ASSERT_EQ(out.size(), input.size()) << "budget " << budget;
        for (size_t i = 1; i < out.size(); ++i) {
            ASSERT_FALSE(before(out[i], out[i - 1], true)) << "out of order at " << i << " budget " << budget;
            if (!before(out[i - 1], out[i], true)) {
                ASSERT_LT(out[i - 1].order, out[i].order) << "equal keys keep put order, budget " << budget;
            }
        }
    }
}

TEST(Sort, UniqueKeepsTheFirstRowOfEachKey) {
    SORT_KEY key = {VT_INTEGER, 0, kIntField, 0};
    auto input = sample(3000, 40, 7);
    for (int64_t budget : {int64_t{1} << 20, int64_t{2048}}) {
        auto out = run_sort(input, {key}, 1, budget);
        std::vector<int> first(40, -1);
        for (const Row& r : input)
            if (first[static_cast<size_t>(r.key + 20)] < 0) first[static_cast<size_t>(r.key + 20)] = r.order;
        size_t distinct = 0;
        for (int f : first) distinct += f >= 0;
        ASSERT_EQ(out.size(), distinct) << "budget " << budget;
        for (size_t i = 0; i < out.size(); ++i) {
            if (i) {
                EXPECT_LT(out[i - 1].key, out[i].key);
            }
            EXPECT_EQ(out[i].order, first[static_cast<size_t>(out[i].key + 20)]) << "budget " << budget;
        }
    }
}

TEST(Sort, DescendingKeyAndBadArguments) {
    SORT_KEY key = {VT_INTEGER, 0, kIntField, 1};
    auto out = run_sort({{1, "a", 0}, {3, "b", 1}, {2, "c", 2}}, {key}, 0, 0);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].key, 3);
    EXPECT_EQ(out[2].key, 1);

    SORT_HANDLE* h = nullptr;
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    EXPECT_EQ(SORTbegin(0, 0, 1, &key, &h, pool, nullptr), SORT_BAD_ARGUMENT);
    EXPECT_EQ(SORTbegin(kRowLength, 0, 0, &key, &h, pool, nullptr), SORT_BAD_ARGUMENT);
    SORT_KEY outside = {VT_INTEGER, kRowLength - 2, kIntField, 0};
    EXPECT_EQ(SORTbegin(kRowLength, 0, 1, &outside, &h, pool, nullptr), SORT_BAD_ARGUMENT);
    EXPECT_EQ(SORTput(nullptr, nullptr), SORT_BAD_ARGUMENT);
    tv_mem_release_handle(pool);
}

// Kilobytes of a /proc/self/status field ("VmRSS", "VmHWM"); -1 when unknown.
long status_kib(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kib = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') kib = std::atol(line + n + 1);
    std::fclose(f);
    return kib;
}

// Sorts 40,000 records of 480-byte keys with a 64 KiB budget in this
// process and checks the order: 0 when the peak resident size grew by less
// than 4 MiB (the budget, a 1 MiB block of the run, buffers and slack).
int sort_wide_records_within_budget() {
    constexpr int kWide = 480 + DM_HEADER_SIZE;
    sort_set_budget(64 * 1024);
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    SORT_KEY key = {VT_CHAR, 0, kWide, 0};
    SORT_HANDLE* h = nullptr;
    if (SORTbegin(kWide, 0, 1, &key, &h, pool, nullptr) != SORT_OK) return 2;
    std::vector<unsigned char> row(kWide, 0);
    VALUE* v = NewValue(pool, 512);
    std::mt19937 rng(5);
    // Measured from here: the rows, the runs and the merge.
    FILE* clear = std::fopen("/proc/self/clear_refs", "w");
    if (!clear || std::fputs("5", clear) < 0 || std::fclose(clear) != 0) return 3;
    const long before = status_kib("VmRSS");
    std::string text(470, 'x');
    for (int i = 0; i < 40000; ++i) {
        for (size_t k = 0; k < 8; ++k) text[k] = static_cast<char>('a' + rng() % 26);
        set_value_to_text(v, text.c_str(), static_cast<int64_t>(text.size()), pool);
        if (value_to_dm(row.data(), v, kWide) != 0 || SORTput(h, row.data()) != SORT_OK) return 4;
    }
    if (SORTexecute(h) != SORT_OK) return 5;
    int64_t rows = 0;
    std::string previous;
    while (SORTget(h, row.data()) == SORT_OK) {
        dm_to_value(row.data(), v, pool);
        std::string now(v->data.s, static_cast<size_t>(v->length));
        if (now < previous) return 6;
        previous = now;
        ++rows;
    }
    const long grown = status_kib("VmHWM") - before;
    SORTend(h);
    std::fprintf(stderr, "rows %lld, peak growth %ld KiB\n", static_cast<long long>(rows), grown);
    return rows == 40000 && before > 0 && grown < 4 * 1024 ? 0 : 1;
}

// The whole sort, merge included, keeps to its budget plus a fixed amount:
// with many runs of wide records the merge reads fewer records of each run
// at a time instead of a fixed number. Measured as the peak resident size of
// a child process that does nothing else.
TEST(Sort, AWideMergeKeepsToItsBudget) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory and quarantine make the resident size no measure of the sort";
#endif
    EXPECT_EXIT(std::_Exit(sort_wide_records_within_budget()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
