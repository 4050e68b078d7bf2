// The record store: slot cache, spill file and the kept slot count.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stmt/record_store.h"
#include "support/connattr.h"
#include "util/test_util.h"

namespace {

// Opens a record store on a scratch directory, writes numbered fixed-length records and checks
// when they stay in memory, when they move to a file and how failures show. Store builds the
// connection attributes, opens the RS_FILE from them and closes it at scope end. The helpers put
// and get seek to a record number before each transfer, so the tests can visit records in any
// order. The slot count outlives a store, so each test first calls rs_file_forget_slot_count.
struct Store {
    CONN_ATTR_LIST attrs;
    RS_FILE* rs = nullptr;
    Store(int32_t len, const std::string& dir, const char* size = nullptr) {
        if (!dir.empty()) set_attribute_value(&attrs, "work_dir_path", dir.c_str());
        if (size) set_attribute_value(&attrs, "work_dir_size", size);
        rs = rs_open_file(len, &attrs);
    }
    ~Store() { rs_file_close(rs); }
};

std::string record_text(int n) { return "record-" + std::to_string(n) + "-padding"; }

void put(RS_FILE* rs, int n) {
    std::string t = record_text(n);
    // Dots fill the record to its fixed 32 bytes; get cuts at the first dot, which works because
    // record_text never contains one.
    t.resize(32, '.');
    rs_file_seek(rs, n);
    ASSERT_EQ(rs_file_write(t.data(), 32, rs), 32);
}

std::string get(RS_FILE* rs, int n) {
    char buf[33] = {0};
    rs_file_seek(rs, n);
    // EXPECT, not ASSERT: a fatal assertion cannot return from a function that has a result.
    EXPECT_EQ(rs_file_read(buf, 32, rs), 32) << "record " << n;
    std::string s(buf, 32);
    return s.substr(0, s.find('.'));
}

size_t entries(const std::string& dir) {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(dir)) (void)e, ++n;
    return n;
}

TEST(RecordStore, SpillsOnlyWhenASlotIsReused) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    Store s(32, dir.path());
    ASSERT_NE(s.rs, nullptr);
    ASSERT_EQ(s.rs->slot_count, 30);
    for (int i = 0; i < 30; ++i) put(s.rs, i);
    EXPECT_EQ(s.rs->file, nullptr) << "30 records fit the cache: no file";
    put(s.rs, 30);
    ASSERT_NE(s.rs->file, nullptr) << "record 30 evicts record 0 to a file";
    EXPECT_EQ(entries(dir.path()), 0u) << "the spill file is unlinked at once";
    // Record 0 comes back from the file; record 30 is written back first.
    EXPECT_EQ(get(s.rs, 0), record_text(0));
    EXPECT_EQ(get(s.rs, 30), record_text(30));
    for (int i = 0; i <= 30; ++i) EXPECT_EQ(get(s.rs, i), record_text(i));
    // Two reads after one seek return consecutive parts of one record.
    char a[5] = {0}, b[7] = {0};
    rs_file_seek(s.rs, 7);
    ASSERT_EQ(rs_file_read(a, 4, s.rs), 4);
    ASSERT_EQ(rs_file_read(b, 6, s.rs), 6);
    // "reco" and "rd-7-p" join up, so the second read went on at byte 4.
    EXPECT_EQ(std::string(a) + b, "record-7-p");
    // The position counts records, not bytes: it is still 7 after ten bytes.
    EXPECT_EQ(rs_file_tell(s.rs), 7);
}

TEST(RecordStore, ManyRecordsInRandomOrder) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    Store s(32, dir.path());
    // 397 and 1000 share no factor, so each number from 0 to 999 is written once, in the order 0,
    // 397, 794, 191 and so on.
    for (int i = 0; i < 1000; ++i) put(s.rs, (i * 397) % 1000);
    for (int i = 999; i >= 0; --i) EXPECT_EQ(get(s.rs, i), record_text(i));
}

TEST(RecordStore, SlotCountIsKeptForTheProcess) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    // A refused value falls back to 30 slots and is not kept, or the 5 below could not take
    // effect.
    for (const char* bad : {"0", "letters", "-4", "99999999999", ""}) {
        Store s(8, dir.path(), bad);
        ASSERT_NE(s.rs, nullptr) << bad;
        EXPECT_EQ(s.rs->slot_count, 30) << bad;
    }
    { Store s(8, dir.path(), "5"); EXPECT_EQ(s.rs->slot_count, 5); }
    { Store s(8, dir.path(), "7"); EXPECT_EQ(s.rs->slot_count, 5) << "the first valid value is kept"; }
    // Keeps the 5 from reaching later tests in this process.
    rs_file_forget_slot_count();
}

TEST(RecordStore, ErrorsAreReportedNotIgnored) {
    rs_file_forget_slot_count();
    Store s(16, "/nonexistent-directory/for-sure");
    ASSERT_NE(s.rs, nullptr);
    char buf[16] = {0};
    for (int i = 0; i < 30; ++i) {
        rs_file_seek(s.rs, i);
        // These succeed in a missing directory because no slot is reused yet.
        ASSERT_EQ(rs_file_write(buf, 16, s.rs), 16);
    }
    rs_file_seek(s.rs, 30);
    EXPECT_EQ(rs_file_write(buf, 16, s.rs), -1) << "the spill file cannot be made";
    int err = 0;
    const char* text = nullptr;
    rs_file_error(s.rs, &err, &text);
    EXPECT_EQ(err, ENOENT);
    // A record that was never written cannot be read.
    rs_file_seek(s.rs, 100);
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), -1);
    // Writes past the record length are refused.
    rs_file_seek(s.rs, 1);
    // The refusal has to come before any copy, since buf holds only 16 bytes.
    EXPECT_EQ(rs_file_write(buf, 17, s.rs), -1);
}

TEST(RecordStore, RecordNumbersBeyondAnyFileAreRefused) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    Store s(16, dir.path());
    char buf[16] = {0};
    for (int i = 0; i <= 30; ++i) {  // record 30 makes the file
        rs_file_seek(s.rs, i);
        ASSERT_EQ(rs_file_write(buf, 16, s.rs), 16);
    }
    // About 2^61 records of 16 bytes put the offset near 2^65.
    rs_file_seek(s.rs, INT64_MAX / 4);
    // Cleared so that EFBIG can only come from this read.
    errno = 0;
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), -1) << "its offset does not fit a file offset";
    EXPECT_EQ(errno, EFBIG);
    rs_file_seek(s.rs, 3);
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), 16) << "the store still works";
}

}  // namespace
