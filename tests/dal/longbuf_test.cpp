// Long values spooled again through the multiplexor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dal/dal.h"
#include "support/longbuf.h"

namespace {

// A link cursor that serves one long value in pieces, as GetData does.
struct PieceCursor {
    std::string value;
    bool null = false;
    // Bytes already handed out. A test that puts in another value must set this back to 0.
    size_t offset = 0;
    int calls = 0;
};

// Hands out the next piece and reports the length left before it. For 2500 characters and a
// 1024-byte buffer, three calls give 1023, 1023 and 454 bytes, report 2500, 1477 and 454, and
// return DAL_INFO, DAL_INFO and DAL_OK.
DAL_RESULT piece_get_data(void* c, int32_t, int32_t c_type, void* buffer, SQLLEN size, SQLLEN* length) {
    auto* cur = static_cast<PieceCursor*>(c);
    ++cur->calls;
    if (cur->null) {
        *length = SQL_NULL_DATA;
        return DAL_OK;
    }
    // Character data gives up one byte for the terminator, so the size must be at least 1.
    size_t room = static_cast<size_t>(size) - (c_type == SQL_C_CHAR ? 1 : 0);
    size_t left = cur->value.size() - cur->offset;
    size_t n = std::min(room, left);
    std::memcpy(buffer, cur->value.data() + cur->offset, n);
    if (c_type == SQL_C_CHAR) static_cast<char*>(buffer)[n] = '\0';
    *length = static_cast<SQLLEN>(left);
    cur->offset += n;
    return n < left ? DAL_INFO : DAL_OK;
}

// A DAL with a single link around the cursor, and a buffer that looks as if it had been read
// before. The iterator holds the addresses of dal and cursor, so the object has to stay where it
// was built.
struct Spooled {
    LONGBUF buffer{};
    PieceCursor cursor;
    DAL_HANDLE dal{};
    DAL_ITERATOR it{};

    Spooled(std::string value, bool null, int32_t sql_type) {
        cursor.value = std::move(value);
        cursor.null = null;
        auto link = std::make_unique<DAL_LINK>();
        link->ops.GetData = piece_get_data;
        dal.links.push_back(std::move(link));
        it.dal = &dal;
        it.cursors = {&cursor};
        it.pending = {0};
        it.single = 1;
        buffer.file = std::tmpfile();
        buffer.sql_type = sql_type;
        buffer.column = 4;
        // Stale contents of an earlier read are replaced.
        std::fputs("stale stale stale", buffer.file);
        // Matches the 17 stale bytes, with the read position in the middle of them, so a restart
        // that forgets to clear either one is noticed.
        buffer.total_length = 17;
        buffer.position = 5;
    }
    ~Spooled() { free_long_buffer(&buffer); }
    // The value as the buffer holds it, read at offsets and read in pieces.
    std::string spool_contents() {
        std::string out(static_cast<size_t>(buffer.total_length), '\0');
        EXPECT_EQ(buffer.total_length, read_long_buffer_at(&buffer, 0, out.data(), buffer.total_length));
        std::string pieces;
        rewind_long_buffer(&buffer);
        // Shorter than the spooled pieces, so reads cross their borders.
        char piece[700];
        int64_t remaining = 0;
        int rc;
        do {
            rc = extract_from_long_nbuffer(&buffer, piece, sizeof piece, &remaining);
            EXPECT_LE(rc, 1);
            // remaining is what was left before this piece: 2500 bytes give 2500, 1800, 1100 and
            // 400, so the pieces are 700, 700, 700 and 400 long.
            pieces.append(piece, static_cast<size_t>(std::min<int64_t>(remaining, sizeof piece)));
        } while (rc == 1);
        EXPECT_EQ(out, pieces);
        return out;
    }
};

TEST(LongValues, ACharacterValueIsSpooledInPiecesOf1023Bytes) {
    std::string value;
    // 1023 is not a multiple of 26, so a piece that is lost or repeated breaks the run of letters.
    for (int i = 0; i < 2500; ++i) value += static_cast<char>('a' + i % 26);
    Spooled s(value, false, -1);
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    EXPECT_EQ(3, s.cursor.calls) << "1023 + 1023 + 454";
    EXPECT_EQ(1, s.buffer.complete);
    EXPECT_EQ(0, s.buffer.is_null);
    EXPECT_EQ(2500, long_buffer_length(&s.buffer));
    EXPECT_EQ(0, s.buffer.position);
    EXPECT_EQ(&s.it, s.buffer.iterator);
    EXPECT_EQ(value, s.spool_contents());
}

TEST(LongValues, ABinaryValueIsSpooledInPiecesOf1024Bytes) {
    std::string value(3000, '\0');
    // Puts zero bytes inside the value, at every 256th position, so code that stops at a
    // terminator would cut it short.
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>(i * 7);
    Spooled s(value, false, -4);
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    // 1024 + 1024 + 952, with no byte set aside for a terminator.
    EXPECT_EQ(3, s.cursor.calls);
    EXPECT_EQ(3000, long_buffer_length(&s.buffer));
    EXPECT_EQ(value, s.spool_contents());
}

TEST(LongValues, AValueTooLargeForMemoryIsSpooledToTheFileAndTheNextRowsValueReplacesIt) {
    std::string large;
    for (int i = 0; i < LONGBUF_MEMORY + 5000; ++i) large += static_cast<char>('A' + i % 23);
    Spooled s(large, false, -1);
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    EXPECT_EQ(static_cast<int64_t>(large.size()), long_buffer_length(&s.buffer));
    EXPECT_EQ(1, s.buffer.in_file);
    EXPECT_EQ(large, s.spool_contents());
    // The next row's shorter value is read alone, none of the longer one's
    // bytes after it.
    s.cursor.value = "short text";
    // Without this the cursor would go on from the end of the longer value.
    s.cursor.offset = 0;
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    // The storage is chosen anew for each value, so a short one goes back to memory after a long
    // one in the file.
    EXPECT_EQ(0, s.buffer.in_file);
    EXPECT_EQ("short text", s.spool_contents());
    // And a long one again after it.
    s.cursor.value = large + "tail";
    s.cursor.offset = 0;
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    EXPECT_EQ(large + "tail", s.spool_contents());
}

TEST(LongValues, ANullValueIsCompleteAndEmpty) {
    Spooled s("", true, -1);
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    EXPECT_EQ(1, s.buffer.complete);
    EXPECT_EQ(1, s.buffer.is_null);
    EXPECT_EQ(0, long_buffer_length(&s.buffer));

    Spooled t("x", false, -1);
    EXPECT_EQ(0, restart_long_buffer_null(&t.buffer, &t.it));
    EXPECT_EQ(1, t.buffer.is_null);
    EXPECT_EQ(0, long_buffer_length(&t.buffer));
    // The cursor has a value to give, but this call sets NULL without asking the link.
    EXPECT_EQ(0, t.cursor.calls);
}

TEST(LongValues, AValueReadPastTheEndOfTheRowsIsNull) {
    Spooled s("text", false, -1);
    // Past the last row there is nothing to read, so the restart must not call the link.
    s.it.at_end = 1;
    EXPECT_EQ(0, restart_long_buffer(&s.buffer, &s.it));
    EXPECT_EQ(1, s.buffer.is_null);
    EXPECT_EQ(0, s.cursor.calls);
}

}  // namespace
