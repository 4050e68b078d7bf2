// The external merge sort: order, stability, unique mode, descending keys,
// runs and merges, push-back.
#include <gtest/gtest.h>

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

}  // namespace
