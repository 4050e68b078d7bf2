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
};

// The hash of a join key value under which every value the engine's "="
// finds equal hashes alike, and its family: 0 for NULL (never equal to
// anything), -1 for a type the index does not hash. Values of different
// families are never hashed alike, so keys are looked up only between equal
// families.
int join_key_family(const VALUE* v);
uint64_t join_key_hash(const VALUE* v, uint64_t seed);
