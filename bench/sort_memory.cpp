// Peak memory of the external sort: 1,000,000 rows (a 40-character text key,
// an integer key and a 40-byte payload, as an ORDER BY of two columns hands
// them to the sort), and 45,000 wide rows (a 4,000-character text key, as a
// UNION of every column of a module sorts them), each sorted with
// work_mem_size 1, 30 and 256 MiB. Each figure
// is the peak resident size of a fresh process that sorts, less that of one
// that builds the same rows without sorting, measured in the same run; the
// limit is work_mem_size + 64 MiB and the ratio is the peak over the limit
// (at most 1 is the goal).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_util.h"
#include "engine/sort.h"
#include "support/rowimage.h"
#include "support/value.h"

namespace {

struct Shape {
    const char* name;
    int rows;
    int text;  // characters of the text key
};
constexpr Shape kShapes[] = {{"narrow", 1000000, 40}, {"wide", 45000, 4000}};
constexpr int kInt = 4 + DM_HEADER_SIZE;
constexpr int kPayload = 40;

// Builds every row (and with sort, sorts them and reads them back in order);
// the rows read, or -1.
long long run(const Shape& shape, bool sort, int mib) {
    const int kRows = shape.rows;
    const int kText = shape.text + DM_HEADER_SIZE;
    const int kRow = kText + kInt + kPayload;
    sort_set_budget(static_cast<int64_t>(mib) << 20);
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    SORT_KEY keys[] = {{VT_CHAR, 0, kText, 0}, {VT_INTEGER, kText, kInt, 1}};
    SORT_HANDLE* h = nullptr;
    if (sort && SORTbegin(kRow, 0, 2, keys, &h, pool, nullptr) != SORT_OK) return -1;
    std::vector<unsigned char> row(kRow, 0);
    VALUE* text = NewValue(pool, shape.text + 1);
    VALUE* number = NewValue(pool, 0);
    std::mt19937 rng(11);
    std::string name(static_cast<size_t>(shape.text), ' ');
    for (int i = 0; i < kRows; ++i) {
        for (size_t k = 0; k < 40; ++k) name[k] = static_cast<char>('a' + rng() % 26);
        set_value_to_text(text, name.c_str(), shape.text, pool);
        set_value_to_int(number, static_cast<int32_t>(rng() % 1000));
        if (value_to_dm(row.data(), text, kText) != 0 || value_to_dm(row.data() + kText, number, kInt) != 0)
            return -1;
        std::memcpy(row.data() + kText + kInt, &i, sizeof i);
        if (sort && SORTput(h, row.data()) != SORT_OK) return -1;
    }
    if (!sort) return kRows;
    if (SORTexecute(h) != SORT_OK) return -1;
    long long rows = 0;
    while (SORTget(h, row.data()) == SORT_OK) ++rows;
    SORTend(h);
    tv_mem_release_handle(pool);
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) {
        // Spill files go to the temporary directory.
        const char* tmp = std::getenv("TMPDIR");
        if (chdir(tmp && *tmp ? tmp : "/tmp") != 0) return 1;
        // what: "sort-<shape>" or "idle-<shape>"; argument: work_mem_size.
        const std::string what = argv[2];
        const bool sort = what.rfind("sort-", 0) == 0;
        const Shape* shape = nullptr;
        for (const Shape& s : kShapes)
            if (what.substr(5) == s.name) shape = &s;
        if (!shape || run(*shape, sort, std::atoi(argv[3])) != shape->rows) return 1;
        std::printf("%ld\n", tvbench::own_memory_kib("VmHWM"));
        return 0;
    }
    std::printf("nproc %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    for (const Shape& shape : kShapes)
    for (int mib : {1, 30, 256}) {
        auto start = std::chrono::steady_clock::now();
        long grown = tvbench::measured_difference(std::string("sort-") + shape.name,
                                                  std::string("idle-") + shape.name, std::to_string(mib));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (grown < 0) {
            std::printf("work_mem_size %3d MiB: measurement failed\n", mib);
            return 1;
        }
        const double peak = static_cast<double>(grown) / 1024.0;
        const double limit = mib + 64.0;
        std::printf("%-6s work_mem_size %3d MiB: %d rows sorted, peak %.1f MiB above the rows alone, limit %.0f MiB, "
                    "peak/limit %.3f (%.1f s)\n",
                    shape.name, mib, shape.rows, peak, limit, peak / limit, seconds);
    }
    return 0;
}
