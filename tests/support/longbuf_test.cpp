// Long-value buffers: pieces, NULL, rewinding, large values and private spool files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/config.h"
#include "support/longbuf.h"
#include "support/tempfile.h"
#include "util/test_util.h"

namespace {

// Feeds long values into buffers with append calls and takes them back with extract calls, which
// move a read position, or with positioned reads, which do not. Buffers come from the fixture's
// pool, made anew for each test, so a test need not free them itself. The spool tests add a
// registry whose reader answers from the global g_work_dir, so they set that directory before they
// allocate. Extraction returns 0 when the value is complete, 1 when more is left and 2 on a read
// error, which is why the read loops stop at anything above 1.
class LongBuffers : public ::testing::Test {
protected:
    void SetUp() override { pool = tv_mem_alloc_handle(nullptr); }
    void TearDown() override {
        // A test that releases the pool itself must set it to null, or it would be released a
        // second time here.
        if (pool) tv_mem_release_handle(pool);
    }
    MEM_HANDLE pool = nullptr;
};

TEST_F(LongBuffers, CharacterPiecesAcrossTheChunkBoundary) {
    LONGBUF* lb = allocate_long_buffer(pool, 2, 5, nullptr, -1);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->table, 2);
    EXPECT_EQ(lb->column, 5);
    EXPECT_EQ(lb->sql_type, -1);
    std::string text;
    // A running alphabet, so a lost or doubled character shifts everything after it and shows in
    // the comparison.
    for (int i = 0; i < 1500; ++i) text.push_back(static_cast<char>('a' + i % 26));
    // Appended in pieces that straddle 1024.
    ASSERT_EQ(append_to_long_buffer(lb, text.data(), 1000), 0);
    // Covers offsets 1000 to 1029: 24 characters below 1024 and 6 from there on.
    ASSERT_EQ(append_to_long_buffer(lb, text.data() + 1000, 30), 0);
    ASSERT_EQ(append_to_long_buffer(lb, text.data() + 1030, 470), 0);
    EXPECT_EQ(lb->total_length, 1500);

    char piece[LONGBUF_CHUNK];
    int64_t remaining = 0;
    // 1023 characters and a NUL, then the rest.
    EXPECT_EQ(extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0), 1);
    // The count is what was unread before the call, not after it: 1500 first, then 1500 - 1023 =
    // 477.
    EXPECT_EQ(remaining, 1500);
    EXPECT_EQ(std::strlen(piece), 1023u);
    EXPECT_EQ(std::string(piece), text.substr(0, 1023));
    EXPECT_EQ(extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0), 0);
    EXPECT_EQ(remaining, 477);
    EXPECT_EQ(std::string(piece), text.substr(1023));
    // Nothing more: complete, length 0, an empty text.
    EXPECT_EQ(extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0), 0);
    EXPECT_EQ(remaining, 0);
    EXPECT_STREQ(piece, "");

    // One character at a time after a rewind (how LIKE walks a long value).
    rewind_long_buffer(lb);
    std::string walked;
    // The loop ends on a remaining count of 0, not on the return code. The last character already
    // comes back with code 0 and a count of 1, so stopping on the code would drop it.
    for (;;) {
        // One character and its NUL: the smallest buffer that still makes progress.
        char one[2];
        int rc = extract_from_long_buffer(lb, one, 2, &remaining, 0);
        ASSERT_LE(rc, 1);
        if (remaining == 0) break;
        walked.push_back(one[0]);
    }
    EXPECT_EQ(walked, text);

    // A size of 0 only reports what remains.
    rewind_long_buffer(lb);
    EXPECT_EQ(extract_from_long_buffer(lb, piece, 0, &remaining, 0), 1);
    EXPECT_EQ(remaining, 1500);
    EXPECT_EQ(lb->position, 0);
}

TEST_F(LongBuffers, BinaryPiecesAndRawReads) {
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, -4);
    ASSERT_NE(lb, nullptr);
    EXPECT_EQ(lb->mode, 1);
    // Two full pieces of 1024 and a single byte, so the loop below runs three times and ends on a
    // very short piece.
    std::vector<unsigned char> bytes(2049);
    // The pattern holds zero bytes, the first at offset 0, so a binary read that stopped at a NUL
    // would fail.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(append_to_long_buffer(lb, bytes.data(), static_cast<int64_t>(bytes.size())), 0);
    unsigned char piece[LONGBUF_CHUNK];
    int64_t remaining = 0;
    std::vector<unsigned char> back;
    int rc;
    // The last piece arrives together with code 0 and must still be stored, so the code is tested
    // after the insert.
    do {
        rc = extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 1);
        ASSERT_LE(rc, 1);
        // Since the count is taken before the read, the bytes delivered are the smaller of it and
        // the buffer: 2049 gives 1024, 1025 gives 1024, 1 gives 1. Binary reads use the whole
        // buffer, with no byte kept for a NUL.
        int64_t got = remaining < static_cast<int64_t>(sizeof piece) ? remaining : static_cast<int64_t>(sizeof piece);
        back.insert(back.end(), piece, piece + got);
    } while (rc == 1);
    EXPECT_EQ(back, bytes);
    unsigned char mid[4];
    // Offsets 1023 to 1026 lie on both sides of the 1024 boundary, so one read has to join two
    // chunks.
    EXPECT_EQ(read_long_buffer_at(lb, 1023, mid, 4), 4);
    EXPECT_EQ(std::memcmp(mid, &bytes[1023], 4), 0);
    EXPECT_EQ(read_long_buffer_at(lb, 2047, mid, 4), 2) << "reads stop at the end";
    EXPECT_EQ(lb->position, 2049) << "positioned reads leave the read position alone";
    rewind_long_buffer(lb);
    // This variant takes no NUL flag and fills all four bytes with data.
    EXPECT_EQ(extract_from_long_nbuffer(lb, mid, 4, &remaining), 1);
    EXPECT_EQ(remaining, 2049);
    EXPECT_EQ(std::memcmp(mid, bytes.data(), 4), 0);
}

TEST_F(LongBuffers, NullValue) {
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, -1);
    ASSERT_NE(lb, nullptr);
    // Content from before the NULL must not come back: the later append of "xy" has to read as 2
    // characters, not 5.
    append_to_long_buffer(lb, "abc", 3);
    set_long_buffer_null(lb);
    // Filled beforehand, so the empty text expected below proves that extraction writes a NUL even
    // for a NULL value.
    char piece[16] = "zzz";
    int64_t remaining = 0;
    EXPECT_EQ(extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0), 0);
    // A count of -1 tells NULL from an empty value, whose count is 0. The return code is 0 in both
    // cases.
    EXPECT_EQ(remaining, -1);
    EXPECT_STREQ(piece, "");
    // Appending makes it a value again.
    ASSERT_EQ(append_to_long_buffer(lb, "xy", 2), 0);
    EXPECT_EQ(extract_from_long_buffer(lb, piece, sizeof piece, &remaining, 0), 0);
    EXPECT_EQ(remaining, 2);
    EXPECT_STREQ(piece, "xy");
    // Missing data with a positive length, and a negative length, are refused with -1.
    EXPECT_EQ(append_to_long_buffer(lb, nullptr, 5), -1);
    EXPECT_EQ(append_to_long_buffer(lb, "a", -1), -1);
}

TEST_F(LongBuffers, TenMegabytesReadBackExactly) {
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, -4);
    ASSERT_NE(lb, nullptr);
    const size_t total = 10u * 1024u * 1024u;
    std::vector<unsigned char> data(total);
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (auto& b : data) b = static_cast<unsigned char>(rng());
    // Uneven append sizes.
    size_t at = 0;
    // Steps run 1, 4, 13, 40, 121 and so on, wrapping below 70001. The added 1 keeps a step from
    // being 0, which would loop forever.
    for (size_t step = 1; at < total; step = step * 3 % 70001 + 1) {
        // Cuts the last append so that it ends exactly at the total.
        size_t n = std::min(step, total - at);
        ASSERT_EQ(append_to_long_buffer(lb, data.data() + at, static_cast<int64_t>(n)), 0);
        at += n;
    }
    ASSERT_EQ(lb->total_length, static_cast<int64_t>(total));
    std::vector<unsigned char> back;
    back.reserve(total);
    // Ten megabytes are exactly 160 of these pieces, so the value ends on a piece boundary with no
    // short last piece.
    std::vector<unsigned char> piece(65536);
    int64_t remaining = 0;
    int rc;
    do {
        rc = extract_from_long_buffer(lb, piece.data(), static_cast<int64_t>(piece.size()), &remaining, 1);
        ASSERT_LE(rc, 1);
        size_t got = static_cast<size_t>(std::min<int64_t>(remaining, static_cast<int64_t>(piece.size())));
        back.insert(back.end(), piece.begin(), piece.begin() + static_cast<long>(got));
    } while (rc == 1);
    EXPECT_TRUE(back == data) << "10 MB value differs after the round trip";
}

// A profile reader that answers work_dir_path with a fixed directory.
std::string g_work_dir;
// A plain function without a context argument, hence the global directory. Entries other than
// work_dir_path get the caller's default. The result is the length stored after any cut to the
// buffer, not the full length of the value.
int fake_reader(const char*, const char* entry, const char* def, char* buffer, int length, const char*) {
    const char* value = std::strcmp(entry, "work_dir_path") == 0 ? g_work_dir.c_str() : def;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", value);
    return static_cast<int>(std::strlen(buffer));
}

// The directory a buffer's spool file was opened in ("" when it has none).
std::string spool_directory_of(const LONGBUF* lb) {
    // Asks the kernel for the path behind the descriptor, because an unlinked file can't be found
    // by name. Linux adds " (deleted)" to such a path, but after the last slash, so cutting there
    // removes it with the file name. A failed lookup gives "?", which matches no directory.
    if (!lb->file) return "";
    char link[4096];
    std::string fd = "/proc/self/fd/" + std::to_string(fileno(lb->file));
    ssize_t n = readlink(fd.c_str(), link, sizeof link - 1);
    if (n <= 0) return "?";
    // readlink writes no NUL, so the length has to come from its result.
    std::string target(link, static_cast<size_t>(n));
    return target.substr(0, target.rfind('/'));
}

// A value one byte longer than the buffer keeps in memory, so that it spills.
int spill(LONGBUF* lb) {
    // Six letters on top of LONGBUF_MEMORY filler bytes, so even an empty buffer goes over its
    // limit in this one append.
    std::string value = "secret" + std::string(LONGBUF_MEMORY, 's');
    return append_to_long_buffer(lb, value.data(), static_cast<int64_t>(value.size()));
}

TEST_F(LongBuffers, SpoolFilesArePrivateAndUnlinked) {
    tvtest::TempDir dir;
    g_work_dir = dir.path();
    REGISTRY* registry = open_registry();
    set_ini_function(registry, fake_reader);
    set_dsn(registry, "anything");
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, registry, -1);
    ASSERT_NE(lb, nullptr);
    LONGBUF* second = allocate_long_buffer(pool, 0, 1, registry, -1);
    ASSERT_NE(second, nullptr);
    ASSERT_EQ(append_to_long_buffer(lb, "secret", 6), 0);
    EXPECT_EQ(lb->file, nullptr) << "a value kept in memory needs no file";
    // Appends to the six bytes already held, so the value moves to a file while it has content in
    // memory.
    ASSERT_EQ(spill(lb), 0);
    ASSERT_EQ(spill(second), 0);
    ASSERT_NE(lb->file, nullptr);
    EXPECT_EQ(spool_directory_of(lb), dir.path());
    struct stat st;
    // The open descriptor is examined, since the file has no name left to call stat on.
    ASSERT_EQ(fstat(fileno(lb->file), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u) << "the spool file is unlinked at once";
    // Two buffers of one pool must not share a spool file, or their contents would mix.
    EXPECT_NE(fileno(lb->file), fileno(second->file));
    // Nothing is left in the directory.
    int entries = 0;
    DIR* d = opendir(dir.path().c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) ++entries;
    closedir(d);
    EXPECT_EQ(entries, 0);
    // An unusable directory falls back to the temporary directory.
    g_work_dir = dir.path() + "/missing";
    // The missing directory is never created, so no file can be opened there and the append has to
    // succeed elsewhere.
    LONGBUF* fallback = allocate_long_buffer(pool, 0, 0, registry, -1);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(spill(fallback), 0);
    EXPECT_NE(fallback->file, nullptr);
    tv_mem_release_handle(pool);  // closes the spool files
    // Keeps TearDown from releasing the pool again.
    pool = nullptr;
    close_registry(registry);
}

// The connection's directory comes before the data source's; a value read
// back after spilling is whole.
TEST_F(LongBuffers, TheConnectionsDirectoryComesFirst) {
    // Two separate directories, so the path of the spool file shows which setting won.
    tvtest::TempDir from_dsn, from_connection;
    g_work_dir = from_dsn.path();
    REGISTRY* registry = open_registry();
    set_ini_function(registry, fake_reader);
    set_dsn(registry, "anything");
    struct Case {
        const char* work_dir;
        std::string expected;
    };
    // A directory given with the connection wins; an empty or a null one leaves the choice to the
    // data source.
    const Case cases[] = {{from_connection.path().c_str(), from_connection.path()},
                          {"", from_dsn.path()},
                          {nullptr, from_dsn.path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.work_dir ? c.work_dir : "(none)");
        LONGBUF* lb = allocate_long_buffer(pool, 0, 0, registry, -1, c.work_dir);
        ASSERT_NE(lb, nullptr);
        ASSERT_EQ(spill(lb), 0);
        EXPECT_EQ(spool_directory_of(lb), c.expected);
        // The same length as the value spill() builds: six letters and the filler.
        std::string back(LONGBUF_MEMORY + 6, '\0');
        EXPECT_EQ(read_long_buffer_at(lb, 0, back.data(), static_cast<int64_t>(back.size())),
                  static_cast<int64_t>(back.size()));
        EXPECT_EQ("secret" + std::string(LONGBUF_MEMORY, 's'), back);
    }
    // The buffers stay in the pool until TearDown, so they are released after the registry is
    // closed.
    close_registry(registry);
}

TEST_F(LongBuffers, FileHelpers) {
    FILE* file = open_private_temp("", "tvtest", ".tmp");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_write(file, "abcdef", 6), 6);
    EXPECT_EQ(file_seek(file, 2), 0);
    char buffer[8] = {};
    // Eight bytes are asked for and four are left after offset 2. A short read at the end returns
    // its count and is no error; the zeroed buffer supplies the NUL.
    EXPECT_EQ(file_read(file, buffer, 8), 4);
    EXPECT_STREQ(buffer, "cdef");
    EXPECT_EQ(file_seek(file, -1), -1);
    EXPECT_EQ(file_read(nullptr, buffer, 1), -1);
    EXPECT_EQ(file_write(nullptr, buffer, 1), -1);
    std::fclose(file);
    LONGBUF* lb = allocate_long_buffer(pool, 0, 0, nullptr, -4);
    ASSERT_NE(lb, nullptr);
    ASSERT_EQ(spill(lb), 0);
    // Closes the spool file and clears the pointer, but the structure itself stays readable, as
    // the checks below rely on.
    free_long_buffer(lb);
    EXPECT_EQ(lb->file, nullptr);
    int64_t remaining;
    EXPECT_EQ(append_to_long_buffer(lb, "x", 1), -1);
    // Set by hand so that the buffer claims five bytes with no file behind them, which makes the
    // extraction try a read that must fail.
    lb->total_length = 5;
    EXPECT_EQ(extract_from_long_buffer(lb, buffer, sizeof buffer, &remaining, 1), 2) << "a closed spool is a read error";
}

}  // namespace
