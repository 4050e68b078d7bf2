#include "engine/sort.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/record_store.h"
#include "frame/handles.h"
#include "support/connattr.h"
#include "support/rowimage.h"
#include "support/tempfile.h"

namespace {

// The first valid work_mem_size of the process (bytes), kept for every sort.
std::atomic<int64_t> g_budget{0};
constexpr int64_t kDefaultBudget = 30ll * 1024 * 1024;
constexpr int64_t kMaxBudgetMiB = 1024 * 64;
// Most sort records read from a run file at a time while merging; fewer when
// the runs are so many that the budget cannot hold this many of each.
constexpr int64_t kMergeBatch = 256;
// The current run's records are kept in blocks of about this size, taken as
// the run grows: memory follows the records, never more than one block
// beyond them.
constexpr size_t kBlockBytes = size_t{1} << 20;

struct Run {
    int64_t rows_left;   // not yet read into the batch buffer
    int64_t offset;      // next read offset in the run file
    std::vector<unsigned char> batch;
    size_t batch_pos = 0;
    size_t batch_count = 0;
};

}  // namespace

struct SORT_HANDLE {
    MEM_HANDLE pool = nullptr;
    int32_t unique = 0;
    std::vector<SORT_KEY> keys;
    int64_t total = 0;
    std::vector<Run> runs;
    FILE* merge_file = nullptr;
    FILE* run_file = nullptr;
    RS_FILE* rows = nullptr;
    int64_t run_capacity = 0;
    // Sort records of the current run, per_block to a block, and their
    // order once sorted.
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
    size_t per_block = 1;
    std::vector<const unsigned char*> order;
    int64_t run_records = 0;
    int64_t read_pos = 0;
    int64_t returned = 0;
    bool merged = false;
    bool first_row = true;
    std::vector<unsigned char> last_key;
    bool pushed = false;
    std::vector<unsigned char> pushed_row;
    int32_t row_length = 0;
    int32_t key_length = 0;
    int32_t record_length = 0;  // key_length + 8
    STMT* stmt = nullptr;
    std::string work_dir;
    char error[SORT_ERROR_SIZE] = {0};
    void* user = nullptr;
};

namespace {

const CONN_ATTR_LIST* attrs_of(STMT* stmt) {
    return stmt && stmt->dbc ? stmt->dbc->attributes : nullptr;
}

bool timed_out(SORT_HANDLE* h) { return h->stmt && check_timeout(h->stmt); }

int fail(SORT_HANDLE* h, int code, const char* format, ...) __attribute__((format(printf, 3, 4)));
int fail(SORT_HANDLE* h, int code, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(h->error, sizeof h->error, format, ap);
    va_end(ap);
    return code;
}

// A run or merge file that could not be written or read (errno says why).
int os_fail(SORT_HANDLE* h, WORK_FILE_STEP step) {
    return fail(h, SORT_FILE_ERROR, "%s", work_file_failure(h->work_dir, errno, step).c_str());
}

// The row store failed: its own account of what and why.
int rs_fail(SORT_HANDLE* h) {
    const char* text = nullptr;
    rs_file_error(h->rows, nullptr, &text);
    return fail(h, SORT_FILE_ERROR, "%s", text ? text : "");
}

int no_memory(SORT_HANDLE* h) { return fail(h, SORT_NO_MEMORY, "Out of memory in sort routine"); }

int compare_records(const SORT_HANDLE* h, const unsigned char* a, const unsigned char* b) {
    int32_t pos = 0;
    for (const SORT_KEY& k : h->keys) {
        int c = compare_dm(a + pos, b + pos);
        if (c) return (k.flags & 1) ? (c < 0 ? 1 : -1) : (c < 0 ? -1 : 1);
        pos += k.length;
    }
    return 0;
}

int64_t record_row(const SORT_HANDLE* h, const unsigned char* rec) {
    int64_t n;
    std::memcpy(&n, rec + h->key_length, sizeof n);
    return n;
}

int64_t budget_for(STMT* stmt) {
    int64_t kept = g_budget.load();
    if (kept > 0) return kept;
    const char* text = get_attribute_value(attrs_of(stmt), "work_mem_size");
    if (text && *text) {
        char* end = nullptr;
        errno = 0;
        long long mib = std::strtoll(text, &end, 10);
        if (!errno && end != text && mib >= 1) {
            if (mib > kMaxBudgetMiB) mib = kMaxBudgetMiB;
            int64_t bytes = static_cast<int64_t>(mib) * 1024 * 1024;
            int64_t expected = 0;
            if (!g_budget.compare_exchange_strong(expected, bytes)) bytes = expected;
            return bytes;
        }
    }
    return kDefaultBudget;
}

unsigned char* record_at(const SORT_HANDLE* h, int64_t i) {
    const size_t n = static_cast<size_t>(i);
    return h->blocks[n / h->per_block].get() + (n % h->per_block) * static_cast<size_t>(h->record_length);
}

// Stable in-memory sort of the current run's records: h->order lists them in
// sort order.
bool sort_run(SORT_HANDLE* h) {
    size_t n = static_cast<size_t>(h->run_records);
    try {
        h->order.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) h->order[i] = record_at(h, static_cast<int64_t>(i));
    std::stable_sort(h->order.begin(), h->order.end(), [h](const unsigned char* a, const unsigned char* b) {
        return compare_records(h, a, b) < 0;
    });
    return true;
}

// Lets the current run's memory go (the merge takes the budget).
void release_run_memory(SORT_HANDLE* h) {
    std::vector<std::unique_ptr<unsigned char[]>>().swap(h->blocks);
    std::vector<const unsigned char*>().swap(h->order);
}

int open_temp(SORT_HANDLE* h, FILE** f, const char* suffix) {
    if (*f) return SORT_OK;
    *f = open_private_temp(h->work_dir, "sort", suffix);
    if (*f) return SORT_OK;
    return fail(h, SORT_FILE_ERROR, "%s", work_file_failure(h->work_dir, errno, WORK_FILE_CREATE).c_str());
}

int flush_run(SORT_HANDLE* h) {
    if (timed_out(h)) return SORT_TIMEOUT;
    if (!sort_run(h)) return no_memory(h);
    if (int r = open_temp(h, &h->run_file, ".tmp")) return r;
    if (std::fseek(h->run_file, 0, SEEK_END) != 0) return os_fail(h, WORK_FILE_WRITE);
    long start = std::ftell(h->run_file);
    if (start < 0) return os_fail(h, WORK_FILE_WRITE);
    const size_t rl = static_cast<size_t>(h->record_length);
    for (const unsigned char* rec : h->order)
        if (std::fwrite(rec, 1, rl, h->run_file) != rl) return os_fail(h, WORK_FILE_WRITE);
    try {
        h->runs.push_back(Run{h->run_records, start, {}, 0, 0});
    } catch (const std::bad_alloc&) {
        return no_memory(h);
    }
    h->run_records = 0;
    return SORT_OK;
}

// Makes the run's next record current; false when the run is exhausted.
// At most batch records are read at a time.
int refill(SORT_HANDLE* h, Run& r, int64_t batch, bool* active) {
    if (r.batch_pos + 1 < r.batch_count) {
        ++r.batch_pos;
        *active = true;
        return SORT_OK;
    }
    if (r.rows_left == 0) {
        *active = false;
        std::vector<unsigned char>().swap(r.batch);
        return SORT_OK;
    }
    int64_t take = std::min(r.rows_left, batch);
    size_t bytes = static_cast<size_t>(take) * static_cast<size_t>(h->record_length);
    try {
        r.batch.resize(bytes);
    } catch (const std::bad_alloc&) {
        return no_memory(h);
    }
    if (std::fseek(h->run_file, r.offset, SEEK_SET) != 0) return os_fail(h, WORK_FILE_READ);
    if (std::fread(r.batch.data(), 1, bytes, h->run_file) != bytes) return os_fail(h, WORK_FILE_READ);
    r.offset += static_cast<int64_t>(bytes);
    r.rows_left -= take;
    r.batch_count = static_cast<size_t>(take);
    r.batch_pos = 0;
    *active = true;
    return SORT_OK;
}

int merge_runs(SORT_HANDLE* h) {
    if (h->run_records > 0)
        if (int r = flush_run(h)) return r;
    release_run_memory(h);
    // The runs' last bytes reach the file now, so that a full disk is told
    // as the write it is, not as a failed read of the runs.
    if (std::fflush(h->run_file) != 0) return os_fail(h, WORK_FILE_WRITE);
    if (int r = open_temp(h, &h->merge_file, ".mrg")) return r;
    size_t rl = static_cast<size_t>(h->record_length);
    // The budget is shared by the runs' read buffers.
    const int64_t runs = static_cast<int64_t>(h->runs.size());
    const int64_t batch =
        std::clamp<int64_t>(h->run_capacity * (h->record_length + 16) / (std::max<int64_t>(runs, 1) * h->record_length),
                            1, kMergeBatch);
    auto current = [h, rl](size_t i) { return h->runs[i].batch.data() + h->runs[i].batch_pos * rl; };
    // A heap of the runs with a current record, smallest on top; equal
    // records come from the lowest-numbered run.
    auto later = [h, &current](size_t a, size_t b) {
        int c = compare_records(h, current(a), current(b));
        return c != 0 ? c > 0 : a > b;
    };
    std::vector<size_t> heap;
    try {
        heap.reserve(h->runs.size());
    } catch (const std::bad_alloc&) {
        return no_memory(h);
    }
    for (size_t i = 0; i < h->runs.size(); ++i) {
        Run& r = h->runs[i];
        r.batch_count = 0;
        r.batch_pos = 0;
        bool on = false;
        if (int e = refill(h, r, batch, &on)) return e;
        if (on) {
            heap.push_back(i);
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
    int64_t written = 0;
    bool have_last = false;
    std::vector<unsigned char> last(rl);
    while (!heap.empty()) {
        if (timed_out(h)) return SORT_TIMEOUT;
        std::pop_heap(heap.begin(), heap.end(), later);
        const size_t best = heap.back();
        heap.pop_back();
        const unsigned char* best_rec = current(best);
        bool write = true;
        if (h->unique) {
            if (have_last && compare_records(h, last.data(), best_rec) == 0) write = false;
            if (write) {
                std::memcpy(last.data(), best_rec, rl);
                have_last = true;
            }
        }
        if (write) {
            if (std::fwrite(best_rec, 1, rl, h->merge_file) != rl)
                return os_fail(h, WORK_FILE_WRITE);
            ++written;
        }
        bool on = false;
        if (int e = refill(h, h->runs[best], batch, &on)) return e;
        if (on) {
            heap.push_back(best);
            std::push_heap(heap.begin(), heap.end(), later);
        }
    }
    h->total = written;
    h->runs.clear();
    h->merged = true;
    if (std::fflush(h->merge_file) != 0 || std::fseek(h->merge_file, 0, SEEK_SET) != 0)
        return os_fail(h, WORK_FILE_WRITE);
    return SORT_OK;
}

int read_row(SORT_HANDLE* h, int64_t row, void* out) {
    if (rs_file_seek(h->rows, row) != 0 || rs_file_read(out, h->row_length, h->rows) != h->row_length)
        return rs_fail(h);
    return SORT_OK;
}

}  // namespace

int64_t sort_memory_budget(STMT* stmt) { return budget_for(stmt); }
std::string sort_work_directory(STMT* stmt) {
    return work_directory(get_attribute_value(attrs_of(stmt), "work_dir_path"));
}

void sort_forget_budget() { g_budget.store(0); }
void sort_set_budget(int64_t bytes) { g_budget.store(bytes); }

int64_t sort_run_capacity(const SORT_HANDLE* h) { return h ? h->run_capacity : 0; }

int SORTbegin(int32_t row_length, int32_t unique, int32_t key_count, const SORT_KEY* keys,
              SORT_HANDLE** handle, MEM_HANDLE pool, STMT* stmt) {
    if (row_length < 1 || key_count < 1 || !keys || !handle) return SORT_BAD_ARGUMENT;
    *handle = nullptr;
    int64_t key_length = 0;
    for (int32_t i = 0; i < key_count; ++i) {
        if (keys[i].length < 1 || keys[i].offset < 0 ||
            static_cast<int64_t>(keys[i].offset) + keys[i].length > row_length)
            return SORT_BAD_ARGUMENT;
        key_length += keys[i].length;
    }
    if (key_length > INT32_MAX - 8) return SORT_BAD_ARGUMENT;
    auto* h = new (std::nothrow) SORT_HANDLE;
    if (!h) return SORT_NO_MEMORY;
    try {
        h->keys.assign(keys, keys + key_count);
        h->last_key.resize(static_cast<size_t>(key_length) + 8);
        h->pushed_row.resize(static_cast<size_t>(row_length));
    } catch (const std::bad_alloc&) {
        delete h;
        return SORT_NO_MEMORY;
    }
    h->pool = tv_mem_alloc_handle(pool);
    h->unique = unique;
    h->row_length = row_length;
    h->key_length = static_cast<int32_t>(key_length);
    h->record_length = h->key_length + 8;
    h->stmt = stmt;
    h->work_dir = sort_work_directory(stmt);
    // Half the budget holds a run's records (a record costs its bytes, its
    // place in the order and the sort's scratch); the other half keeps the
    // rows themselves in memory before any goes to the work file, so that a
    // sort that fits reads its rows back without a system call each.
    const int64_t budget = budget_for(stmt);
    h->run_capacity = std::max<int64_t>(1, (budget / 2) / (h->record_length + 16));
    h->per_block = static_cast<size_t>(
        std::clamp<int64_t>(static_cast<int64_t>(kBlockBytes) / h->record_length, 1, h->run_capacity));
    h->rows = rs_open_file(row_length, attrs_of(stmt));
    if (!h->rows) {  // it makes no file yet: only memory can run out
        SORTend(h);
        return SORT_NO_MEMORY;
    }
    rs_file_keep_in_memory(h->rows, budget - budget / 2);
    *handle = h;
    return SORT_OK;
}

int SORTput(SORT_HANDLE* h, const void* row) {
    if (!h || !row) return SORT_BAD_ARGUMENT;
    if (h->run_records >= h->run_capacity)
        if (int r = flush_run(h)) return r;
    size_t rl = static_cast<size_t>(h->record_length);
    if (static_cast<size_t>(h->run_records) == h->blocks.size() * h->per_block) {
        // The run takes memory a block at a time rather than its budget at once.
        try {
            std::unique_ptr<unsigned char[]> block(new unsigned char[h->per_block * rl]);
            h->blocks.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return no_memory(h);
        }
    }
    unsigned char* rec = record_at(h, h->run_records);
    const auto* bytes = static_cast<const unsigned char*>(row);
    size_t pos = 0;
    for (const SORT_KEY& k : h->keys) {
        std::memcpy(rec + pos, bytes + k.offset, static_cast<size_t>(k.length));
        pos += static_cast<size_t>(k.length);
    }
    int64_t number = h->total;
    std::memcpy(rec + pos, &number, sizeof number);
    if (rs_file_seek(h->rows, number) != 0 ||
        rs_file_write(row, h->row_length, h->rows) != h->row_length)
        return rs_fail(h);
    ++h->run_records;
    ++h->total;
    return SORT_OK;
}

int SORTexecute(SORT_HANDLE* h) {
    if (!h) return SORT_BAD_ARGUMENT;
    h->returned = 0;
    h->read_pos = 0;
    h->first_row = true;
    if (h->runs.empty()) {
        if (timed_out(h)) return SORT_TIMEOUT;
        if (!sort_run(h)) return no_memory(h);
        return SORT_OK;
    }
    return merge_runs(h);
}

int SORTget(SORT_HANDLE* h, void* row) {
    if (!h || !row) return SORT_BAD_ARGUMENT;
    if (h->pushed) {
        std::memcpy(row, h->pushed_row.data(), static_cast<size_t>(h->row_length));
        h->pushed = false;
        return SORT_OK;
    }
    size_t rl = static_cast<size_t>(h->record_length);
    if (h->merged) {
        if (h->returned >= h->total) return SORT_END;
        unsigned char* rec = h->last_key.data();
        if (std::fread(rec, 1, rl, h->merge_file) != rl) return os_fail(h, WORK_FILE_READ);
        ++h->returned;
        return read_row(h, record_row(h, rec), row);
    }
    for (;;) {
        if (h->read_pos >= h->run_records) return SORT_END;
        const unsigned char* rec = h->order[static_cast<size_t>(h->read_pos)];
        ++h->read_pos;
        if (h->unique) {
            if (!h->first_row && compare_records(h, h->last_key.data(), rec) == 0) continue;
            std::memcpy(h->last_key.data(), rec, rl);
            h->first_row = false;
        }
        ++h->returned;
        return read_row(h, record_row(h, rec), row);
    }
}

int SORTpush(SORT_HANDLE* h, const void* row) {
    if (!h || !row) return SORT_BAD_ARGUMENT;
    std::memcpy(h->pushed_row.data(), row, static_cast<size_t>(h->row_length));
    h->pushed = true;
    return SORT_OK;
}

int SORTend(SORT_HANDLE* h) {
    if (!h) return SORT_BAD_ARGUMENT;
    if (h->merge_file) std::fclose(h->merge_file);
    if (h->run_file) std::fclose(h->run_file);
    rs_file_close(h->rows);
    tv_mem_release_handle(h->pool);
    delete h;
    return SORT_OK;
}

MEM_HANDLE SORTpool(SORT_HANDLE* h) { return h ? h->pool : nullptr; }

void SORTset_user(SORT_HANDLE* h, void* user) {
    if (h) h->user = user;
}

void* SORTuser(SORT_HANDLE* h) { return h ? h->user : nullptr; }

void SORTerror(SORT_HANDLE* h, char* buffer) {
    if (!buffer) return;
    std::snprintf(buffer, SORT_ERROR_SIZE, "%s", h ? h->error : "");
}
