// The key index of an equality join: the inner side's row numbers by the
// hash of their join key, built once per scan and probed with each outer
// row's key. Entries are kept in memory while they fit the memory budget;
// past it they are sorted into runs in a private spill file and merged into
// one sorted file, probed through a small in-memory directory.
//
// The index answers candidates: every row whose key hashes alike. The join
// condition is evaluated on each candidate, so a collision costs a test and
// never a wrong row.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/pool.h"

struct VALUE;

class JoinKeyIndex {
public:
    // budget: bytes of entries held in memory; dir: where the spill file goes.
    JoinKeyIndex(int64_t budget, std::string dir);
    ~JoinKeyIndex();
    JoinKeyIndex(const JoinKeyIndex&) = delete;
    JoinKeyIndex& operator=(const JoinKeyIndex&) = delete;

    // Adds a row; false after a file error.
    bool add(uint64_t hash, int32_t row);
    // Ends the building: false after a file error.
    bool finish();
    // The rows whose key hash is hash, ascending; false after a file error.
    bool lookup(uint64_t hash, std::vector<int32_t>* rows);
    // The entries went to a spill file.
    bool spilled() const { return file_ != nullptr; }
    int64_t size() const { return count_; }
    // Why the spill file could not be created, written or read (what
    // failed, the directory, the reason, the key); none when it was not that.
    const char* failure() const { return failure_.empty() ? nullptr : failure_.c_str(); }

    struct Entry {
        uint64_t hash;
        int32_t row;
        int32_t pad;
    };

private:
    bool spill_run();
    bool merge_runs();
    bool read_entries(int64_t first, int64_t count, Entry* out);

    int64_t budget_;
    std::string dir_;
    std::vector<Entry> memory_;       // unspilled entries, sorted by finish()
    FILE* file_ = nullptr;            // runs, then the merged entries
    std::vector<int64_t> run_starts_;  // entry offsets of the runs in file_
    int64_t file_entries_ = 0;
    int64_t merged_start_ = 0;        // entry offset of the merged entries
    std::vector<uint64_t> directory_;  // every kStride-th merged hash
    int64_t count_ = 0;
    std::string failure_;
};

// Rows kept as byte images, numbered from 0 in the order added: in memory
// while they fit the budget, then all of them in a private work file.
class KeptRows {
public:
    KeptRows(int64_t budget, std::string dir);
    ~KeptRows();
    KeptRows(const KeptRows&) = delete;
    KeptRows& operator=(const KeptRows&) = delete;

    // Adds a row; false after a file error.
    bool add(const unsigned char* data, size_t length);
    // Row number row into *out; false after a file error.
    bool read(int64_t row, std::vector<unsigned char>* out);
    int64_t count() const { return static_cast<int64_t>(ends_.size()); }
    bool spilled() const { return file_ != nullptr; }
    // Why the work file could not be created, written or read; none when
    // it was not that.
    const char* failure() const { return failure_.empty() ? nullptr : failure_.c_str(); }

private:
    int64_t budget_;
    std::string dir_;
    std::vector<unsigned char> memory_;
    std::vector<int64_t> ends_;  // end offset of each row
    FILE* file_ = nullptr;
    bool unflushed_ = false;
    std::string failure_;
};

// The message of a failed operation of a JoinKeyIndex or KeptRows: why its
// work file failed when that was it, else otherwise.
template <class Spill>
const char* spill_message(const Spill& spill, const char* otherwise) {
    return spill.failure() ? spill.failure() : otherwise;
}

// The hash of a join key value under which every value the engine's "="
// finds equal hashes alike, and its family: 0 for NULL (never equal to
// anything), -1 for a type the index does not hash. Values of different
// families are never hashed alike, so keys are looked up only between equal
// families.
int join_key_family(const VALUE* v);
uint64_t join_key_hash(const VALUE* v, uint64_t seed);

// A key of several values hashed as one. For the rows indexed (learn) the
// family of each part is learnt from the first row with a value there; a
// key looked up must have the same families. KEY_NULL: a part is NULL (or
// no indexed row has a value there), the key equals nothing; KEY_ANY: a
// part the index cannot compare, every row is a candidate.
enum KeyOutcome { KEY_HASHED, KEY_NULL, KEY_ANY };
KeyOutcome hash_key_values(const VALUE* const* values, size_t count, std::vector<int>* families, bool learn,
                           uint64_t* hash);

// The values of one key, evaluated into a pool and released with it.
struct KeyValues {
    MEM_HANDLE pool;
    std::vector<VALUE*> values;
    KeyValues(MEM_HANDLE p, size_t count) : pool(p), values(count, nullptr) {}
    ~KeyValues();
    KeyValues(const KeyValues&) = delete;
    KeyValues& operator=(const KeyValues&) = delete;
    KeyOutcome hash(std::vector<int>* families, bool learn, uint64_t* out) const {
        return hash_key_values(values.data(), values.size(), families, learn, out);
    }
};
