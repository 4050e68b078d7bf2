// UTF-8 <-> UTF-16 converters and the W forms of the frame's functions.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/wide.h"
#include "frame_fixture.h"

using frametest::Handles;
using frametest::sqlstate;

namespace {

// "é中😀": one 2-byte, one 3-byte and one 4-byte (surrogate pair) character.
const char kUtf8[] = "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";
// The same text in four units and a NUL; the nine UTF-8 bytes and these four units are the lengths
// expected throughout the tests.
const SQLWCHAR kUtf16[] = {0x00E9, 0x4E2D, 0xD83D, 0xDE00, 0};

// The terminating NUL is part of the vector, so the tests use size() - 1 for the length of the
// text and size() when they compare the NUL as well.
std::vector<SQLWCHAR> wide(const std::u16string& s) {
    std::vector<SQLWCHAR> out(s.begin(), s.end());
    out.push_back(0);
    return out;
}

// Occurs in none of the test texts, so a unit that still holds it was not written.
const SQLWCHAR kGuard = 0xBEEF;

}  // namespace

// The length argument works both ways: it comes in as a number of UTF-16 units or SQL_NTS and goes
// out as the number of UTF-8 bytes. The result is a new block that the caller must free. The
// suffixes s, i and l differ in the type of that length.
TEST(Wide, InputConversion) {
    SQLSMALLINT len = SQL_NTS;
    char* text = to_c_string_s(kUtf16, &len);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, kUtf8);
    EXPECT_EQ(len, 9);
    free(text);

    // A length in units; lone surrogates become U+FFFD.
    const SQLWCHAR lone[] = {'a', 0xD800, 'b', 0xDC00, 0xD83D};
    // Five units give 11 bytes: two letters of one byte and three lone surrogates, each replaced
    // by the three bytes of U+FFFD.
    SQLINTEGER ilen = 5;
    text = to_c_string_i(lone, &ilen);
    EXPECT_STREQ(text, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ilen, 11);
    free(text);

    SQLLEN llen = 2;  // stops inside the text
    text = to_c_string_l(kUtf16, &llen);
    EXPECT_STREQ(text, "\xC3\xA9\xE4\xB8\xAD");
    free(text);

    const SQLWCHAR empty[] = {0};
    len = SQL_NTS;
    text = to_c_string_s(empty, &len);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(len, 0);
    free(text);

    len = SQL_NTS;
    EXPECT_EQ(to_c_string_s(nullptr, &len), nullptr);
    // SQL_NTS is the only negative length accepted; others give a null pointer, as a null text
    // does.
    len = -5;
    EXPECT_EQ(to_c_string_s(kUtf16, &len), nullptr);
}

TEST(Wide, ByteLengthBeyondTheLengthType) {
    // 11,000 units of a 3-byte character: 33,000 bytes, past a 16-bit length.
    struct Case {
        size_t units;
        // 10922 units give 32766 bytes, which still fits below 32767. One unit more gives 32769,
        // so the length is reported as SQL_NTS and the callee has to look for the NUL instead of
        // trusting a wrapped number.
        SQLSMALLINT expected;
    } cases[] = {{10922, 32766}, {10923, SQL_NTS}, {11000, SQL_NTS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.units);
        std::vector<SQLWCHAR> text(c.units + 1, 0x4E2D);
        text.back() = 0;
        // Runs both ways of giving the input length, since the counted and the NUL-terminated path
        // must end with the same output length.
        for (bool nts : {false, true}) {
            SQLSMALLINT len = nts ? SQL_NTS : static_cast<SQLSMALLINT>(c.units);
            char* copy = to_c_string_s(text.data(), &len);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(len, c.expected);
            // Only the reported length gives way; the converted text itself is complete.
            EXPECT_EQ(std::strlen(copy), 3 * c.units);
            free(copy);
        }
        SQLINTEGER ilen = static_cast<SQLINTEGER>(c.units);
        free(to_c_string_i(text.data(), &ilen));
        // A 32-bit length has room for the same texts and must report the true number of bytes.
        EXPECT_EQ(ilen, static_cast<SQLINTEGER>(3 * c.units));
    }
}

TEST(Wide, Utf8Decoding) {
    EXPECT_EQ(utf8_to_utf16(kUtf8, sizeof kUtf8 - 1), std::u16string(u"\u00e9\u4e2d\U0001F600"));
    // Malformed input: stray continuation, overlong form, encoded surrogate, cut sequence.
    const char bad[] = "\x80" "A" "\xC0\xAF" "\xED\xA0\x80" "\xE4\xB8";
    // The number of replacement characters per bad sequence is left open; what matters is that the
    // valid A survives and nothing else gets through as a character.
    std::u16string out = utf8_to_utf16(bad, sizeof bad - 1);
    EXPECT_EQ(out[0], 0xFFFD);
    EXPECT_EQ(out[1], u'A');
    for (size_t i = 2; i < out.size(); ++i) EXPECT_EQ(out[i], 0xFFFD) << i;
}

TEST(Wide, OutputBuffersAndGuards) {
    struct Case {
        const char* name;
        // Counts units when chars is true and bytes when it is false, like the two conventions of
        // the ODBC W functions.
        SQLLEN buffer_length;
        bool chars;
        // 1 when the text did not fit, which the callers turn into a warning.
        int cut;
        size_t written;  // units before the NUL; -1: nothing written
        // The length of the uncut text without its NUL, in the measure of buffer_length: 4 units
        // or 8 bytes. It does not depend on how much was written.
        SQLLEN full;
    };
    // With 4 units one goes to the NUL, leaving 3 for text. The third would be the first half of
    // the emoji's pair, so writing stops after 2. The same happens with 8 bytes, and with 7, which
    // hold only 3 whole units. A single byte cannot hold even the NUL, so nothing is written.
    const Case cases[] = {
        {"units, room to spare", 10, true, 0, 4, 4},
        {"units, exact with NUL", 5, true, 0, 4, 4},
        {"units, pair would be split", 4, true, 1, 2, 4},
        {"units, one", 1, true, 1, 0, 4},
        {"units, none", 0, true, 1, static_cast<size_t>(-1), 4},
        {"bytes, room", 10, false, 0, 4, 8},
        {"bytes, exact without NUL", 8, false, 1, 2, 8},
        {"bytes, one byte", 1, false, 1, static_cast<size_t>(-1), 8},
        {"bytes, odd", 7, false, 1, 2, 8},
    };
    for (const Case& c : cases) {
        std::vector<SQLWCHAR> buffer(16, kGuard);
        SQLLEN full = 0;
        int cut = write_wide(buffer.data(), c.buffer_length, c.chars, kUtf8, sizeof kUtf8 - 1, &full);
        EXPECT_EQ(cut, c.cut) << c.name;
        EXPECT_EQ(full, c.full) << c.name;
        // An odd byte at the end is no room for a unit, hence the rounding down: 7 bytes are 3
        // units.
        size_t room_units = c.chars ? c.buffer_length : c.buffer_length / 2;
        if (c.written == static_cast<size_t>(-1)) {
            EXPECT_EQ(buffer[0], kGuard) << c.name;
        } else {
            for (size_t i = 0; i < c.written; ++i) EXPECT_EQ(buffer[i], kUtf16[i]) << c.name << " unit " << i;
            EXPECT_EQ(buffer[c.written], 0) << c.name;
        }
        // Starts at the end of the announced room, not after the NUL, so what happens to spare
        // units inside the buffer is left open.
        for (size_t i = room_units; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], kGuard) << c.name << " guard " << i;
    }
}

TEST(Wide, InPlaceWidening) {
    // The narrow body left UTF-8 in the application's buffer.
    SQLWCHAR buffer[12];
    // Copies ten bytes, NUL included, to the start of the wide buffer. Source and destination are
    // then the same memory, and the wide text can overwrite narrow bytes not read yet unless the
    // conversion takes care of that.
    std::memcpy(buffer, kUtf8, sizeof kUtf8);
    SQLSMALLINT length = 9;
    // The fourth argument is the result of the narrow call and is passed on when nothing is cut.
    // The last one chooses units (1) or bytes (0) for both lengths.
    EXPECT_EQ(from_c_string_s(buffer, 12, &length, SQL_SUCCESS, 1), SQL_SUCCESS);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(std::memcmp(buffer, kUtf16, sizeof kUtf16), 0);
    // Bytes: the length becomes bytes; a text that does not fit is cut.
    std::memcpy(buffer, "ABCDEF", 7);
    SQLINTEGER ilen = 6;
    // 8 bytes are 4 units: three letters and the NUL. The cut turns SQL_SUCCESS into
    // SQL_SUCCESS_WITH_INFO, and the length still reports all six letters as 12 bytes.
    EXPECT_EQ(from_c_string_i(buffer, 8, &ilen, SQL_SUCCESS, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(ilen, 12);
    EXPECT_EQ(buffer[0], u'A');
    EXPECT_EQ(buffer[2], u'C');
    EXPECT_EQ(buffer[3], 0);
    // A negative narrow length (NULL data) gives an empty wide string.
    buffer[0] = kGuard;
    SQLLEN null_length = SQL_NULL_DATA;
    EXPECT_EQ(from_c_string_l(buffer, 8, &null_length, SQL_SUCCESS, 1), SQL_SUCCESS);
    EXPECT_EQ(buffer[0], 0);
}

// The name is kept in UTF-8 inside the statement and converted on the way in and out. It has six
// characters but seven units, because the last one is a surrogate pair.
TEST_F(Handles, CursorNameRoundTripsThroughWForms) {
    connect();
    SQLHSTMT s = new_statement();
    std::vector<SQLWCHAR> name = wide(u"cur\u00e9\u4e2d\U0001F600");
    ASSERT_EQ(SQLSetCursorNameW(s, name.data(), SQL_NTS), SQL_SUCCESS);
    EXPECT_STREQ(get_cursor_name(as_stmt(s)), "cur\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");

    std::vector<SQLWCHAR> out(16, kGuard);
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetCursorNameW(s, out.data(), 16, &length), SQL_SUCCESS);
    EXPECT_EQ(length, 7);
    // Eight units are the seven of the name and its NUL.
    EXPECT_EQ(std::vector<SQLWCHAR>(out.begin(), out.begin() + 8), name);
    EXPECT_EQ(out[8], kGuard);

    // Cut in the middle of the surrogate pair: the pair is left out whole.
    std::fill(out.begin(), out.end(), kGuard);
    // A buffer of 7 leaves 6 units for text, and the sixth would be half of the pair. The text
    // therefore ends after five units, with the NUL at index 5.
    ASSERT_EQ(SQLGetCursorNameW(s, out.data(), 7, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "01004");
    EXPECT_EQ(length, 7);
    EXPECT_EQ(out[4], 0x4E2D);
    EXPECT_EQ(out[5], 0);
    EXPECT_EQ(out[7], kGuard);
    // No room at all: nothing written, the full length reported.
    out[0] = kGuard;
    ASSERT_EQ(SQLGetCursorNameW(s, out.data(), 0, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out[0], kGuard);
    EXPECT_EQ(length, 7);

    // Lengths count units; the reserved prefixes apply after conversion.
    std::vector<SQLWCHAR> reserved = wide(u"SQL_CUR9");
    EXPECT_EQ(SQLSetCursorNameW(s, reserved.data(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, s), "34000");
    // Four units take the name up to the accented letter, which is five bytes in UTF-8. Counting
    // bytes here would cut that letter in half.
    ASSERT_EQ(SQLSetCursorNameW(s, name.data(), 4), SQL_SUCCESS);
    EXPECT_STREQ(get_cursor_name(as_stmt(s)), "cur\xC3\xA9");
}

// The limit is 18 characters, whatever their size in bytes or units. The narrow and the W call
// must agree on it, so each name is tried through both.
TEST_F(Handles, CursorNameLimitCountsCharacters) {
    connect();
    struct Case {
        // The mixed name has 9 + 3 + 6 = 18 characters but 21 units, as each emoji takes two. It
        // must be accepted, which a count of units would not do.
        std::u16string name;
        SQLRETURN narrow, wide;
    } cases[] = {
        {std::u16string(18, u'\u4e2d'), SQL_SUCCESS, SQL_SUCCESS},  // 18 characters, 54 bytes
        {std::u16string(19, u'\u4e2d'), SQL_ERROR, SQL_ERROR},
        {u"c" + std::u16string(17, u'\u00e9'), SQL_SUCCESS, SQL_SUCCESS},
        {std::u16string(9, u'x') + u"\U0001F600\U0001F600\U0001F600" + std::u16string(6, u'y'), SQL_SUCCESS,
         SQL_SUCCESS},  // 18 characters, 21 units
        {std::u16string(19, u'x'), SQL_ERROR, SQL_ERROR},
    };
    for (const Case& c : cases) {
        std::vector<SQLWCHAR> name = wide(c.name);
        SCOPED_TRACE(name.size() - 1);
        SQLSMALLINT units = static_cast<SQLSMALLINT>(name.size() - 1);
        // Makes the narrow form from the same wide text, so that both calls are given the same
        // name.
        char* utf8 = to_c_string_s(name.data(), &units);
        ASSERT_NE(utf8, nullptr);
        // One statement at a time: the same name on two would be a duplicate.
        SQLHSTMT narrow = new_statement();
        EXPECT_EQ(SQLSetCursorName(narrow, reinterpret_cast<SQLCHAR*>(utf8), SQL_NTS), c.narrow);
        // Freeing the statement releases its name for the W call that follows.
        SQLFreeHandle(SQL_HANDLE_STMT, narrow);
        SQLHSTMT w = new_statement();
        EXPECT_EQ(SQLSetCursorNameW(w, name.data(), SQL_NTS), c.wide);
        if (c.wide == SQL_ERROR) {
            EXPECT_EQ(sqlstate(SQL_HANDLE_STMT, w), "34000");
        } else {
            std::vector<SQLWCHAR> out(32, kGuard);
            SQLSMALLINT length = 0;
            ASSERT_EQ(SQLGetCursorNameW(w, out.data(), 32, &length), SQL_SUCCESS);
            EXPECT_EQ(std::vector<SQLWCHAR>(out.begin(), out.begin() + name.size()), name);
            EXPECT_EQ(length, static_cast<SQLSMALLINT>(name.size() - 1));
        }
        free(utf8);
        SQLFreeHandle(SQL_HANDLE_STMT, w);
    }
}

TEST_F(Handles, ConnectAttributeTextThroughWForms) {
    std::vector<SQLWCHAR> path = wide(u"/tmp/\u00e9\u4e2d\U0001F600.log");
    // Lengths of character attributes in W calls count bytes.
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, path.data(), static_cast<SQLINTEGER>(2 * (path.size() - 1))),
              SQL_SUCCESS);
    EXPECT_STREQ(as_dbc(dbc)->tracefile, "/tmp/\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80.log");

    // 32 units, announced below as 64 because this call counts bytes.
    std::vector<SQLWCHAR> out(32, kGuard);
    SQLINTEGER length = -1;  // all bits set: a length written as 16 bits would leave the high half
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, out.data(), 64, &length), SQL_SUCCESS);
    // The path has 13 units, so the length is 26 bytes.
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * (path.size() - 1)));
    EXPECT_EQ(std::vector<SQLWCHAR>(out.begin(), out.begin() + path.size()), path);
    EXPECT_EQ(out[path.size()], kGuard);

    // A byte buffer of 1: nothing written, 01004, full length.
    out[0] = kGuard;
    length = -1;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, out.data(), 1, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(out[0], kGuard);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "01004");
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * (path.size() - 1)));

    // A text longer than the first scratch buffer: whole, no stray warning.
    std::u16string long_path = u"/tmp/";
    for (int i = 0; i < 200; ++i) long_path += u"\u00e9";
    long_path += u".log";
    // 209 units, or 409 bytes in UTF-8, as each of the 200 accented letters takes two.
    std::vector<SQLWCHAR> long_wide = wide(long_path);
    ASSERT_EQ(SQLSetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, long_wide.data(), SQL_NTS), SQL_SUCCESS);
    std::vector<SQLWCHAR> long_out(long_wide.size() + 4, kGuard);
    length = -1;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, long_out.data(),
                                 static_cast<SQLINTEGER>(2 * long_out.size()), &length),
              SQL_SUCCESS);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * long_path.size()));
    EXPECT_EQ(std::vector<SQLWCHAR>(long_out.begin(), long_out.begin() + long_wide.size()), long_wide);
    // The narrow call may have to be repeated with more room; a truncation warning from a first
    // attempt must not stay behind when the whole text was delivered.
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_DBC, dbc), 0) << sqlstate(SQL_HANDLE_DBC, dbc);
    // Cut in the middle of the long text: one 01004, the full length.
    length = -1;
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_TRACEFILE, long_out.data(), 20, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, static_cast<SQLINTEGER>(2 * long_path.size()));
    // 20 bytes are 10 units, so the NUL is at index 9 after nine units of text.
    EXPECT_EQ(long_out[9], 0);
    EXPECT_EQ(frametest::record_count(SQL_HANDLE_DBC, dbc), 1);
    EXPECT_EQ(sqlstate(SQL_HANDLE_DBC, dbc), "01004");

    // Non-text attributes pass through unchanged.
    SQLINTEGER autocommit = 0;
    // A buffer length of 0 is harmless here, because the attribute is an integer of fixed size and
    // no text is converted.
    ASSERT_EQ(SQLGetConnectAttrW(dbc, SQL_ATTR_AUTOCOMMIT, &autocommit, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(autocommit, SQL_AUTOCOMMIT_ON);

    // The ODBC 2 option forms.
    std::vector<SQLWCHAR> lib = wide(u"\u4e2dlib.so");
    // Needed at this point and not earlier: the translation library cannot be set before there is
    // a connection, while the trace file above can.
    connect();
    ASSERT_EQ(SQLSetConnectOptionW(dbc, SQL_TRANSLATE_DLL, reinterpret_cast<SQLULEN>(lib.data())), SQL_SUCCESS);
    EXPECT_STREQ(as_dbc(dbc)->translate_lib, "\xE4\xB8\xADlib.so");
    // SQLGetConnectOptionW is not told the size of the buffer, so the caller has to provide enough
    // for the longest option text.
    std::vector<SQLWCHAR> option(256, kGuard);
    ASSERT_EQ(SQLGetConnectOptionW(dbc, SQL_TRANSLATE_DLL, option.data()), SQL_SUCCESS);
    EXPECT_EQ(std::vector<SQLWCHAR>(option.begin(), option.begin() + lib.size()), lib);
}

TEST_F(Handles, DiagnosticsThroughWForms) {
    connect();
    SQLHSTMT s = new_statement();
    DIAG_HEADER* diag = as_stmt(s)->diag;
    SetReturnCode(diag, SQL_ERROR);
    // Posts a record straight into the statement's diagnostics, with UTF-8 text in the message.
    // The 3 comes back below as the native error.
    PostError(diag, 2, 0, 0, 3, 0, "ISO 9075", "42S22", "Column not found: %s", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");

    // Five units for the SQLSTATE and one for its NUL.
    SQLWCHAR state[6];
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> text(64, kGuard);
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, s, 1, state, &native, text.data(), 64, &length), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(state, state + 5), u"42S22");
    EXPECT_EQ(state[5], 0);
    EXPECT_EQ(native, 3);
    std::vector<SQLWCHAR> expected = wide(u"Column not found: \u00e9\u4e2d\U0001F600");
    // 22 units: 18 for the plain text before the name and 4 for the name.
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size() - 1));
    EXPECT_EQ(std::vector<SQLWCHAR>(text.begin(), text.begin() + expected.size()), expected);

    // Cut: units counted, guard intact.
    std::fill(text.begin(), text.end(), kGuard);
    // Room for 20 units holds 19 of the 22 and the NUL. Reading a record does not remove it, so
    // the same record can be fetched again with another buffer.
    ASSERT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, s, 1, state, &native, text.data(), 20, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(text[19], 0);
    EXPECT_EQ(text[20], kGuard);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(expected.size() - 1));
    // Only one record exists: the cut in the call before must not have posted a warning of its own
    // on the statement.
    EXPECT_EQ(SQLGetDiagRecW(SQL_HANDLE_STMT, s, 2, state, &native, text.data(), 20, &length), SQL_NO_DATA);

    // SQLGetDiagFieldW counts bytes.
    std::fill(text.begin(), text.end(), kGuard);
    SQLSMALLINT bytes = 0;
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 1, SQL_DIAG_MESSAGE_TEXT, text.data(), 128, &bytes), SQL_SUCCESS);
    EXPECT_EQ(bytes, static_cast<SQLSMALLINT>(2 * (expected.size() - 1)));
    EXPECT_EQ(std::vector<SQLWCHAR>(text.begin(), text.begin() + expected.size()), expected);
    std::fill(text.begin(), text.end(), kGuard);
    // 6 bytes are 3 units, so only the class 42 and a NUL fit, while the full length is five units
    // or 10 bytes.
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 1, SQL_DIAG_SQLSTATE, text.data(), 6, &bytes),
              SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(bytes, 10);
    EXPECT_EQ(text[2], 0);
    EXPECT_EQ(text[3], kGuard);
    SQLINTEGER wide_native = 0;
    // A numeric field is handed over as it is, without conversion and without a length.
    ASSERT_EQ(SQLGetDiagFieldW(SQL_HANDLE_STMT, s, 1, SQL_DIAG_NATIVE, &wide_native, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(wide_native, 3);
}
