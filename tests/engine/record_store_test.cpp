// The record store: slot cache, spill file and the kept slot count.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/record_store.h"
#include "support/connattr.h"
#include "util/test_util.h"

namespace {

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
    t.resize(32, '.');
    rs_file_seek(rs, n);
    ASSERT_EQ(rs_file_write(t.data(), 32, rs), 32);
}

std::string get(RS_FILE* rs, int n) {
    char buf[33] = {0};
    rs_file_seek(rs, n);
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
    EXPECT_EQ(std::string(a) + b, "record-7-p");
    EXPECT_EQ(rs_file_tell(s.rs), 7);
}

TEST(RecordStore, ManyRecordsInRandomOrder) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    Store s(32, dir.path());
    for (int i = 0; i < 1000; ++i) put(s.rs, (i * 397) % 1000);
    for (int i = 999; i >= 0; --i) EXPECT_EQ(get(s.rs, i), record_text(i));
}

TEST(RecordStore, SlotCountIsKeptForTheProcess) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    for (const char* bad : {"0", "letters", "-4", "99999999999", ""}) {
        Store s(8, dir.path(), bad);
        ASSERT_NE(s.rs, nullptr) << bad;
        EXPECT_EQ(s.rs->slot_count, 30) << bad;
    }
    { Store s(8, dir.path(), "5"); EXPECT_EQ(s.rs->slot_count, 5); }
    { Store s(8, dir.path(), "7"); EXPECT_EQ(s.rs->slot_count, 5) << "the first valid value is kept"; }
    rs_file_forget_slot_count();
}

TEST(RecordStore, ErrorsAreReportedNotIgnored) {
    rs_file_forget_slot_count();
    Store s(16, "/nonexistent-directory/for-sure");
    ASSERT_NE(s.rs, nullptr);
    char buf[16] = {0};
    for (int i = 0; i < 30; ++i) {
        rs_file_seek(s.rs, i);
        ASSERT_EQ(rs_file_write(buf, 16, s.rs), 16);
    }
    rs_file_seek(s.rs, 30);
    EXPECT_EQ(rs_file_write(buf, 16, s.rs), -1) << "the spill file cannot be made";
    int err = 0;
    const char* text = nullptr;
    rs_file_error(s.rs, &err, &text);
    EXPECT_EQ(err, ENOENT);
    // The text names the directory, the reason and the key that sets it.
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text,
                 "cannot create a work file in \"/nonexistent-directory/for-sure\": No such file or directory "
                 "(work_dir_path sets the directory of work files)");
    // A record that was never written cannot be read.
    rs_file_seek(s.rs, 100);
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), -1);
    // Writes past the record length are refused.
    rs_file_seek(s.rs, 1);
    EXPECT_EQ(rs_file_write(buf, 17, s.rs), -1);
    rs_file_error(s.rs, &err, &text);
    EXPECT_EQ(err, EINVAL);
    EXPECT_EQ(std::string::npos, std::string(text).find("work file")) << "only a failed creation says so: " << text;
}

// A store whose file stops taking bytes or giving them back says which it
// was, where and why: the file is swapped for a full device (writes fail
// with ENOSPC when the stream's bytes reach it) or for one open for writing
// only (reads fail with EBADF).
TEST(RecordStore, AFileThatFailsSaysWhetherAWriteOrAReadFailedWhereAndWhy) {
    struct Case {
        const char* device;
        int flags;
        const char* message;
    } cases[] = {
        {"/dev/full", O_RDWR, "cannot write a work file in \"DIR\": No space left on device"},
        {"/dev/null", O_WRONLY, "cannot read a work file in \"DIR\": Bad file descriptor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        rs_file_forget_slot_count();
        tvtest::TempDir dir;
        Store s(32, dir.path(), "4");
        ASSERT_NE(s.rs, nullptr);
        for (int n = 0; n < 8; ++n) put(s.rs, n);  // records 0-3 went to the file
        ASSERT_NE(nullptr, s.rs->file);
        ASSERT_EQ(0, std::fflush(s.rs->file));
        int device = open(c.device, c.flags);
        ASSERT_GE(device, 0);
        ASSERT_GE(dup2(device, fileno(s.rs->file)), 0);
        close(device);
        for (int n = 8; n < 12; ++n) put(s.rs, n);  // records 4-7 wait in the stream
        char buf[32];
        rs_file_seek(s.rs, 0);
        EXPECT_EQ(-1, rs_file_read(buf, 32, s.rs));
        const char* text = nullptr;
        rs_file_error(s.rs, nullptr, &text);
        std::string want = c.message;
        want.replace(want.find("DIR"), 3, dir.path());
        EXPECT_EQ(want + " (work_dir_path sets the directory of work files)", text ? text : "");
    }
    rs_file_forget_slot_count();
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
    rs_file_seek(s.rs, INT64_MAX / 4);
    errno = 0;
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), -1) << "its offset does not fit a file offset";
    EXPECT_EQ(errno, EFBIG);
    rs_file_seek(s.rs, 3);
    EXPECT_EQ(rs_file_read(buf, 16, s.rs), 16) << "the store still works";
}

// Long records go to the file packed (zero runs left out): whatever their
// content (mostly zeros, all zeros, no zero at all, zeros at either end),
// written in any order, rewritten, and written afresh after a reset, each
// comes back byte for byte, and the file holds far less than the records.
std::vector<unsigned char> long_record(int n, int kind, int length) {
    std::vector<unsigned char> r(static_cast<size_t>(length), 0);
    switch (kind % 4) {
        case 0:  // a short text in each 500-byte field
            for (int f = 0; f + 500 <= length; f += 500) {
                std::string t = "field " + std::to_string(f) + " of " + std::to_string(n);
                std::memcpy(r.data() + f, t.data(), t.size());
            }
            break;
        case 1: break;  // all zeros
        case 2:         // no zero byte
            for (int i = 0; i < length; ++i) r[static_cast<size_t>(i)] = static_cast<unsigned char>(1 + (i * 7 + n) % 255);
            break;
        default:  // zeros only in the middle, short zero runs elsewhere
            for (int i = 0; i < length; ++i)
                r[static_cast<size_t>(i)] = (i > length / 3 && i < 2 * length / 3) || i % 5 == 0 ? 0 : static_cast<unsigned char>(n);
            break;
    }
    return r;
}

TEST(RecordStore, LongRecordsArePackedAndComeBackWhole) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    const int length = 5000, count = 400;
    Store s(length, dir.path());
    ASSERT_NE(s.rs, nullptr);
    auto write = [&](int n, int kind) {
        std::vector<unsigned char> r = long_record(n, kind, length);
        rs_file_seek(s.rs, n);
        ASSERT_EQ(rs_file_write(r.data(), length, s.rs), length);
    };
    auto check = [&](int n, int kind) {
        std::vector<unsigned char> r(static_cast<size_t>(length));
        rs_file_seek(s.rs, n);
        ASSERT_EQ(rs_file_read(r.data(), length, s.rs), length) << n;
        EXPECT_TRUE(r == long_record(n, kind, length)) << "record " << n;
    };
    for (int i = 0; i < count; ++i) write((i * 97) % count, 0);
    ASSERT_NE(s.rs->file, nullptr);
    for (int i = count - 1; i >= 0; --i) check(i, 0);
    auto file_size = [&] {
        std::fflush(s.rs->file);
        struct stat st {};
        EXPECT_EQ(0, fstat(fileno(s.rs->file), &st));
        return st.st_size;
    };
    const off_t packed_size = file_size();
    EXPECT_LT(packed_size, static_cast<off_t>(length) * count / 20) << "the records' zero room is not written";
    // Rewritten with every kind of content.
    for (int i = 0; i < count; ++i) write(i, i);
    for (int i = 0; i < count; i += 3) check(i, i);
    for (int i = 1; i < count; i += 3) check(i, i);
    // Written afresh after a reset: from the file's start again.
    const off_t before_reset = file_size();
    rs_file_reset(s.rs);
    for (int i = 0; i < count; ++i) write(i, 0);
    for (int i = count - 1; i >= 0; --i) check(i, 0);
    EXPECT_EQ(before_reset, file_size()) << "a reset reuses the file from its start";
    // A record never written is refused.
    std::vector<unsigned char> r(static_cast<size_t>(length));
    rs_file_seek(s.rs, count + 1000);
    EXPECT_EQ(-1, rs_file_read(r.data(), length, s.rs));
}

// Records longer than a packed piece's counts reach (65,535 bytes) of every
// content kind come back whole too.
TEST(RecordStore, VeryLongRecordsArePackedInPieces) {
    rs_file_forget_slot_count();
    tvtest::TempDir dir;
    const int length = 140001, count = 70;
    Store s(length, dir.path());
    ASSERT_NE(s.rs, nullptr);
    for (int i = 0; i < count; ++i) {
        std::vector<unsigned char> r = long_record(i, i, length);
        rs_file_seek(s.rs, i);
        ASSERT_EQ(rs_file_write(r.data(), length, s.rs), length);
    }
    ASSERT_NE(s.rs->file, nullptr);
    std::vector<unsigned char> r(static_cast<size_t>(length));
    for (int i = count - 1; i >= 0; --i) {
        rs_file_seek(s.rs, i);
        ASSERT_EQ(rs_file_read(r.data(), length, s.rs), length) << i;
        EXPECT_TRUE(r == long_record(i, i, length)) << "record " << i;
    }
}

// A store given a memory budget keeps the records leaving its cache in
// memory (packed when long) and opens its file only once they fill the
// budget; records rewritten larger or smaller, in memory or moved to the
// file, and written afresh after a reset, all come back byte for byte, and
// the memory held never passes the budget.
TEST(RecordStore, RecordsStayInMemoryWithinTheBudget) {
    struct Case {
        int length;
        int fitting;      // records written before the file must still be absent
        int count;        // records written in all
        int64_t budget;
    };
    for (const Case& c : {Case{32, 1000, 3000, 64 * 1024}, Case{5000, 150, 1200, 64 * 1024}}) {
        SCOPED_TRACE(c.length);
        rs_file_forget_slot_count();
        tvtest::TempDir dir;
        Store s(c.length, dir.path());
        ASSERT_NE(s.rs, nullptr);
        rs_file_keep_in_memory(s.rs, c.budget);
        auto write = [&](int n, int kind) {
            std::vector<unsigned char> r = long_record(n, kind, c.length);
            rs_file_seek(s.rs, n);
            ASSERT_EQ(rs_file_write(r.data(), c.length, s.rs), c.length);
        };
        auto check = [&](int n, int kind) {
            std::vector<unsigned char> r(static_cast<size_t>(c.length));
            rs_file_seek(s.rs, n);
            ASSERT_EQ(rs_file_read(r.data(), c.length, s.rs), c.length) << n;
            EXPECT_TRUE(r == long_record(n, kind, c.length)) << "record " << n;
        };
        // Short records: a short text with zero padding; long ones: one
        // short text per field, mostly zeros.
        const int kind = c.length >= 256 ? 0 : 2;
        for (int i = 0; i < c.fitting; ++i) write(i, kind);
        EXPECT_EQ(s.rs->file, nullptr) << "the records fit the budget: no file";
        for (int i = c.fitting - 1; i >= 0; --i) check(i, kind);
        for (int i = c.fitting; i < c.count; ++i) write(i, kind);
        ASSERT_NE(s.rs->file, nullptr) << "past the budget the records go to the file";
        EXPECT_EQ(entries(dir.path()), 0u) << "the spill file is unlinked at once";
        EXPECT_LE(s.rs->memory_room, c.budget);
        for (int i = 0; i < c.count; i += 7) check(i, kind);
        // Rewritten with every kind of content, in an order that mixes
        // records held in memory and on file.
        for (int i = 0; i < c.count; ++i) write((i * 397) % c.count, (i * 397) % c.count);
        for (int i = c.count - 1; i >= 0; --i) check(i, i);
        EXPECT_LE(s.rs->memory_room, c.budget);
        // Written afresh after a reset.
        rs_file_reset(s.rs);
        for (int i = 0; i < c.count; ++i) write(i, kind + 1);
        for (int i = 0; i < c.count; ++i) check(i, kind + 1);
        std::vector<unsigned char> r(static_cast<size_t>(c.length));
        rs_file_seek(s.rs, c.count + 1000);
        EXPECT_EQ(-1, rs_file_read(r.data(), c.length, s.rs)) << "a record never written is refused";
    }
}

}  // namespace
