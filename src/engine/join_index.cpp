// The key index of an equality join (join_index.h).
#include "engine/join_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <queue>

#include <unistd.h>

#include "support/tempfile.h"
#include "support/value.h"

namespace {

// Merged entries per directory step: a probe reads at most this many
// entries past the step it starts from.
constexpr int64_t kStride = 256;
constexpr size_t kEntry = sizeof(JoinKeyIndex::Entry);

// Notes why a work file failed (errno says why): false.
bool file_failed(std::string* failure, const std::string& dir, WORK_FILE_STEP step) {
    *failure = work_file_failure(dir, errno, step);
    return false;
}

bool entry_less(const JoinKeyIndex::Entry& a, const JoinKeyIndex::Entry& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
}

uint64_t mix(uint64_t h, uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

uint64_t mix_bytes(uint64_t h, const void* data, size_t n) {
    // FNV-1a over the bytes, folded into h.
    uint64_t f = 0xcbf29ce484222325ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) f = (f ^ p[i]) * 0x100000001b3ull;
    return mix(h, f);
}

enum Family { F_NULL = 0, F_EXACT = 1, F_DOUBLE = 2, F_TEXT = 3, F_DATETIME = 4, F_TIME = 5 };

}  // namespace

int join_key_family(const VALUE* v) {
    if (value_is_null(v)) return F_NULL;
    switch (v->type) {
        // Exact numbers compare by value across these types.
        case VT_INTEGER:
        case VT_BIT:
        case VT_BIGINT:
        case VT_NUMERIC: return F_EXACT;
        // Doubles compare exactly among themselves; against the exact
        // types the engine converts, so they are a family of their own.
        case VT_DOUBLE: return F_DOUBLE;
        case VT_CHAR: return v->data.s ? F_TEXT : -1;
        // A date is the timestamp of its midnight.
        case VT_DATE:
        case VT_TIMESTAMP: return F_DATETIME;
        case VT_TIME: return F_TIME;
        default: return -1;
    }
}

uint64_t join_key_hash(const VALUE* v, uint64_t seed) {
    switch (join_key_family(v)) {
        case F_EXACT:
        case F_DOUBLE: {
            double d = v->type == VT_INTEGER || v->type == VT_BIT ? static_cast<double>(v->data.i)
                       : v->type == VT_BIGINT                     ? static_cast<double>(v->data.big)
                                                                  : get_double_from_value(v);
            if (d == 0) d = 0;  // -0 equals 0
            uint64_t bits = 0;
            std::memcpy(&bits, &d, sizeof bits);
            return mix(mix(seed, 1), bits);
        }
        case F_TEXT:
            return mix_bytes(mix(seed, 3), v->data.s, static_cast<size_t>(value_text_length(v)));
        case F_DATETIME: {
            uint64_t h = mix(seed, 4);
            if (v->type == VT_DATE) {
                h = mix(h, static_cast<uint64_t>(v->data.date.year) * 10000 + v->data.date.month * 100u + v->data.date.day);
                return mix(mix(mix(mix(h, 0), 0), 0), 0);
            }
            const SQL_TIMESTAMP_STRUCT& ts = v->data.ts;
            h = mix(h, static_cast<uint64_t>(ts.year) * 10000 + ts.month * 100u + ts.day);
            return mix(mix(mix(mix(h, ts.hour), ts.minute), ts.second), ts.fraction);
        }
        case F_TIME:
            return mix(mix(mix(mix(seed, 5), v->data.time.hour), v->data.time.minute), v->data.time.second);
        default:
            return seed;
    }
}

JoinKeyIndex::JoinKeyIndex(int64_t budget, std::string dir)
    : budget_(budget < static_cast<int64_t>(kEntry) * 16 ? static_cast<int64_t>(kEntry) * 16 : budget),
      dir_(std::move(dir)) {}

JoinKeyIndex::~JoinKeyIndex() {
    if (file_) std::fclose(file_);
}

bool JoinKeyIndex::add(uint64_t hash, int32_t row) {
    memory_.push_back({hash, row, 0});
    ++count_;
    if (static_cast<int64_t>(memory_.size() * kEntry) >= budget_) return spill_run();
    return true;
}

bool JoinKeyIndex::spill_run() {
    if (memory_.empty()) return true;
    if (!file_) {
        file_ = open_private_temp(dir_, "join", ".tmp");
        if (!file_) return file_failed(&failure_, dir_, WORK_FILE_CREATE);
    }
    std::sort(memory_.begin(), memory_.end(), entry_less);
    if (std::fseek(file_, static_cast<long>(file_entries_ * static_cast<int64_t>(kEntry)), SEEK_SET) != 0 ||
        std::fwrite(memory_.data(), kEntry, memory_.size(), file_) != memory_.size() || std::fflush(file_) != 0)
        return file_failed(&failure_, dir_, WORK_FILE_WRITE);
    run_starts_.push_back(file_entries_);
    file_entries_ += static_cast<int64_t>(memory_.size());
    memory_.clear();
    memory_.shrink_to_fit();
    return true;
}

bool JoinKeyIndex::read_entries(int64_t first, int64_t count, Entry* out) {
    if (count <= 0) return true;
    // Every write is flushed as it is made: a failure here is a read's.
    errno = 0;
    if (std::fseek(file_, static_cast<long>(first * static_cast<int64_t>(kEntry)), SEEK_SET) != 0 ||
        std::fread(out, kEntry, static_cast<size_t>(count), file_) != static_cast<size_t>(count))
        return file_failed(&failure_, dir_, WORK_FILE_READ);
    return true;
}

// Merges the runs into one sorted sequence written after them, reading each
// run through a small buffer, and keeps every kStride-th hash.
bool JoinKeyIndex::merge_runs() {
    const size_t runs = run_starts_.size();
    run_starts_.push_back(file_entries_);
    int64_t per_run = budget_ / static_cast<int64_t>(kEntry) / static_cast<int64_t>(runs + 1);
    if (per_run < 16) per_run = 16;
    struct Run {
        std::vector<Entry> buffer;
        size_t at = 0;
        int64_t next = 0, end = 0;
    };
    std::vector<Run> state(runs);
    auto refill = [&](Run& r) {
        const int64_t n = std::min(per_run, r.end - r.next);
        r.buffer.resize(static_cast<size_t>(n));
        r.at = 0;
        if (!read_entries(r.next, n, r.buffer.data())) return false;
        r.next += n;
        return true;
    };
    for (size_t i = 0; i < runs; ++i) {
        state[i].next = run_starts_[i];
        state[i].end = run_starts_[i + 1];
        if (!refill(state[i])) return false;
    }
    auto greater = [&](size_t a, size_t b) {
        return entry_less(state[b].buffer[state[b].at], state[a].buffer[state[a].at]);
    };
    std::priority_queue<size_t, std::vector<size_t>, decltype(greater)> heap(greater);
    for (size_t i = 0; i < runs; ++i)
        if (!state[i].buffer.empty()) heap.push(i);
    merged_start_ = file_entries_;
    std::vector<Entry> out;
    out.reserve(static_cast<size_t>(per_run));
    int64_t written = 0;
    auto flush = [&]() {
        if (out.empty()) return true;
        if (std::fseek(file_, static_cast<long>((merged_start_ + written) * static_cast<int64_t>(kEntry)), SEEK_SET) !=
                0 ||
            std::fwrite(out.data(), kEntry, out.size(), file_) != out.size() || std::fflush(file_) != 0)
            return file_failed(&failure_, dir_, WORK_FILE_WRITE);
        written += static_cast<int64_t>(out.size());
        out.clear();
        return true;
    };
    while (!heap.empty()) {
        const size_t i = heap.top();
        heap.pop();
        Run& r = state[i];
        const Entry e = r.buffer[r.at++];
        if ((written + static_cast<int64_t>(out.size())) % kStride == 0) directory_.push_back(e.hash);
        out.push_back(e);
        if (static_cast<int64_t>(out.size()) >= per_run && !flush()) return false;
        if (r.at == r.buffer.size()) {
            if (r.next < r.end && !refill(r)) return false;
            if (r.at == r.buffer.size()) continue;
        }
        heap.push(i);
    }
    return flush();
}

bool JoinKeyIndex::finish() {
    if (!file_) {
        std::sort(memory_.begin(), memory_.end(), entry_less);
        return true;
    }
    if (!spill_run()) return false;
    return merge_runs();
}

bool JoinKeyIndex::lookup(uint64_t hash, std::vector<int32_t>* rows) {
    rows->clear();
    if (!file_) {
        auto it = std::lower_bound(memory_.begin(), memory_.end(), Entry{hash, INT32_MIN, 0}, entry_less);
        for (; it != memory_.end() && it->hash == hash; ++it) rows->push_back(it->row);
        return true;
    }
    // The last directory step whose first hash is below hash: the entries
    // equal to hash start in it or after it.
    auto step = std::lower_bound(directory_.begin(), directory_.end(), hash);
    int64_t at = (step == directory_.begin() ? 0 : (step - directory_.begin() - 1)) * kStride;
    Entry buffer[kStride];
    for (;;) {
        const int64_t n = std::min<int64_t>(kStride, count_ - at);
        if (n <= 0 || !read_entries(merged_start_ + at, n, buffer)) return n <= 0;
        for (int64_t k = 0; k < n; ++k) {
            if (buffer[k].hash > hash) return true;
            if (buffer[k].hash == hash) rows->push_back(buffer[k].row);
        }
        at += n;
    }
}

KeptRows::KeptRows(int64_t budget, std::string dir) : budget_(budget), dir_(std::move(dir)) {}

KeptRows::~KeptRows() {
    if (file_) std::fclose(file_);
}

bool KeptRows::add(const unsigned char* data, size_t length) {
    const int64_t start = ends_.empty() ? 0 : ends_.back();
    ends_.push_back(start + static_cast<int64_t>(length));
    if (file_) {
        unflushed_ = true;
        if (std::fwrite(data, 1, length, file_) != length) return file_failed(&failure_, dir_, WORK_FILE_WRITE);
        return true;
    }
    memory_.insert(memory_.end(), data, data + length);
    if (static_cast<int64_t>(memory_.size()) <= budget_) return true;
    // Past the budget: everything goes to the work file, and what follows.
    file_ = open_private_temp(dir_, "rows", ".tmp");
    if (!file_) return file_failed(&failure_, dir_, WORK_FILE_CREATE);
    if (std::fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size())
        return file_failed(&failure_, dir_, WORK_FILE_WRITE);
    unflushed_ = true;
    memory_.clear();
    memory_.shrink_to_fit();
    return true;
}

bool KeptRows::read(int64_t row, std::vector<unsigned char>* out) {
    if (row < 0 || row >= count()) return false;
    const int64_t start = row == 0 ? 0 : ends_[static_cast<size_t>(row - 1)];
    const size_t length = static_cast<size_t>(ends_[static_cast<size_t>(row)] - start);
    out->resize(length);
    if (!file_) {
        std::memcpy(out->data(), memory_.data() + start, length);
        return true;
    }
    if (unflushed_) {
        if (std::fflush(file_) != 0) return file_failed(&failure_, dir_, WORK_FILE_WRITE);
        unflushed_ = false;
    }
    errno = 0;
    if (pread(fileno(file_), out->data(), length, static_cast<off_t>(start)) != static_cast<ssize_t>(length))
        return file_failed(&failure_, dir_, WORK_FILE_READ);
    return true;
}

KeyOutcome hash_key_values(const VALUE* const* values, size_t count, std::vector<int>* families, bool learn,
                           uint64_t* hash) {
    uint64_t h = 0x6a09e667f3bcc908ull;
    KeyOutcome outcome = KEY_HASHED;
    if (families->size() < count) families->resize(count, 0);
    for (size_t i = 0; i < count; ++i) {
        const int family = join_key_family(values[i]);
        // A NULL key equals nothing.
        if (family == 0) return KEY_NULL;
        if (family < 0) {
            outcome = KEY_ANY;
            continue;
        }
        int& known = (*families)[i];
        if (learn && known == 0) known = family;
        // No indexed row has a value there: none can be equal.
        if (known == 0) return KEY_NULL;
        if (family != known) {
            outcome = KEY_ANY;
            continue;
        }
        h = join_key_hash(values[i], h);
    }
    *hash = h;
    return outcome;
}

KeyValues::~KeyValues() {
    for (VALUE* v : values)
        if (v) release_value(pool, v);
}
