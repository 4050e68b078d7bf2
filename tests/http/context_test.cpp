// The client context, counted strings, error posting and the formatter.
#include <cstdarg>

#include "client_fixture.h"
#include "http/log.h"

using namespace httptest;

// Follows one context from creation to release. The refresh token may be null, as other tests here
// pass it, but a null client id gives no context at all.
TEST(Context, NewContextHasItsDefaultsAndOwnsCopies) {
    TestOwner owner;
    std::string id = "sugar", secret = "s3cr3t";
    SUGARCONTEXT* context = sugar_new_context2(&owner, id.c_str(), secret.c_str(), "refresh");
    ASSERT_NE(context, nullptr);
    // Changing the caller's strings after the call shows that the context holds copies. The id and
    // secret compared below must still have their first letters.
    id[0] = secret[0] = 'X';
    EXPECT_EQ(context->socket, -1);
    EXPECT_STREQ(context->log_file, "");
    EXPECT_EQ(context->log_flags, 0u);
    EXPECT_EQ(context->accept_cert_problems, 0) << "certificate problems are refused by default";
    EXPECT_EQ(context->token_expiry, 0);
    EXPECT_EQ(context->access_token, nullptr);
    EXPECT_EQ(context->cookies, nullptr);
    EXPECT_STREQ(context->client_id, "sugar");
    EXPECT_STREQ(context->client_secret, "s3cr3t");
    EXPECT_STREQ(context->refresh_token, "refresh");
    EXPECT_EQ(sugar_extract_context(context), context);
    EXPECT_EQ(sugar_context_owner(context), &owner);
    // The call sets the new flags and returns the previous ones. The first therefore gives 0 and
    // the second the 0x1F just set.
    EXPECT_EQ(sugar_logging_state(context, 0x1F), 0u);
    EXPECT_EQ(sugar_logging_state(context, 0), 0x1Fu);

    SUGARREQUEST* request = sugar_new_request(context);
    SUGARRESPONSE* response = sugar_new_response(context);
    // A request leads back to its context. A response does not, although it was created with one,
    // so code holding just a response cannot reach the context this way.
    EXPECT_EQ(sugar_extract_context(request), context);
    EXPECT_EQ(sugar_extract_context(response), nullptr);
    sugar_release_request(request);
    sugar_release_response(response);

    // The short path is accepted, then the 300-character one is refused. The refusal also clears
    // the earlier name, so log_file ends up empty and does not stay at the first path.
    EXPECT_TRUE(sugar_logging_file(context, "/tmp/client.log"));
    EXPECT_FALSE(sugar_logging_file(context, std::string(300, 'p').c_str()));
    EXPECT_STREQ(context->log_file, "") << "an over-long path is not cut into another file name";
    sugar_release_context(context);
    EXPECT_EQ(sugar_new_context2(&owner, nullptr, "x", nullptr), nullptr);
}

// Connection errors carry SQLSTATE 08001 and the memory error HY001. An error may be posted
// through the context or through one of its requests and reaches the same owner, with the native
// code passed on unchanged.
TEST(Context, ErrorsReachTheOwnerAsConnectionFailures) {
    TestOwner owner;
    SUGARCONTEXT* context = sugar_new_context2(&owner, "sugar", "", nullptr);
    post_sugar_error(context, SUGAR_ERR_CONNECT, 0, "Failed to find host address '%s'", "nowhere");
    SUGARREQUEST* request = sugar_new_request(context);
    post_sugar_error(request, SUGAR_ERR_CONNECT, 77, "%s %d", "via request", 5);
    sugar_release_request(request);
    // A null format is allowed and gives an empty message, which also becomes the last error of
    // the context.
    post_sugar_error(context, SUGAR_ERR_MEMORY, 0, nullptr);
    ASSERT_EQ(owner.errors.size(), 3u);
    EXPECT_EQ(owner.errors[0].sqlstate, "08001");
    EXPECT_EQ(owner.errors[0].origin, "Tavelin Marlpit Driver");
    EXPECT_EQ(owner.errors[0].message, "Failed to find host address 'nowhere'");
    EXPECT_EQ(owner.errors[0].native, 0);
    EXPECT_EQ(owner.errors[1].native, 77);
    EXPECT_EQ(owner.errors[1].message, "via request 5");
    EXPECT_EQ(owner.errors[2].sqlstate, "HY001");
    EXPECT_EQ(owner.errors[2].message, "");
    EXPECT_STREQ(last_sugar_error(context), "");
    // A message too long for the 1024-byte limit is shortened and ends in "...", so a reader can
    // tell that text is missing.
    std::string huge(5000, 'e');
    post_sugar_error(context, SUGAR_ERR_CONNECT, 0, "%s", huge.c_str());
    EXPECT_LT(strlen(last_sugar_error(context)), 1024u);
    EXPECT_EQ(std::string(last_sugar_error(context)).substr(strlen(last_sugar_error(context)) - 3), "...");
    sugar_release_context(context);
}

namespace {

// Posts through the checked form; the message must be what the formatter
// itself writes for the same format and arguments, and the expected text.
template <typename... Args>
void expect_checked_post(const char* expected, SugarFormatFor<Args...> format, Args... args) {
    SCOPED_TRACE(expected);
    // A new owner and context for each call, so that exactly one error can be expected.
    TestOwner owner;
    SUGARCONTEXT* context = sugar_new_context2(&owner, "sugar", "", nullptr);
    post_sugar_error_checked(context, SUGAR_ERR_CONNECT, 3, format, args...);
    ASSERT_EQ(owner.errors.size(), 1u);
    EXPECT_EQ(owner.errors[0].message, expected);
    char direct[1024];
    // sugar_sprintf gets an empty format in place of a null one. Both routes must then end in the
    // same empty message.
    sugar_sprintf(direct, sizeof direct, format.text() ? format.text() : "", args...);
    EXPECT_EQ(owner.errors[0].message, direct);
    EXPECT_EQ(owner.errors[0].native, 3);
    sugar_release_context(context);
}

}  // namespace

TEST(Context, CheckedErrorFormatsPostWhatTheFormatterWrites) {
    // The byte 0xE9 lies outside ASCII, so %S is expected to write it as an escape of four hex
    // digits, \x00E9.
    SUGARSTRING* s = sugar_create_string_from_cstr("cert\xE9.pem");
    char host[16] = "crm.example";
    // %Q reads 16-bit units, and the closing 0 is needed because the length passed with it is -3,
    // SQL_NTS.
    uint16_t wide[] = {'o', 'k', 0};
    // 2 to the power 40 does not fit in 32 bits, so a %l that read an int would show a different
    // number.
    const int64_t big = int64_t{1} << 40;
    expect_checked_post("Failed to find host address 'crm.example' (-2)", "Failed to find host address '%s' (%d)",
                        host, -2);
    expect_checked_post("Loading Certificate file 'cert\\x00E9.pem' failed", "Loading Certificate file '%S' failed", s);
    // %Q and %q take two arguments each, the text and its length: "abc" with 2 prints 'ab'[2]. %u
    // prints a signed 64-bit value here, unlike printf, so -7 stays -7.
    expect_checked_post("1099511627776 -7 ff 'ok'[SQL_NTS] 'ab'[2] SQL_ERROR", "%l %u %x %Q %q %r", big, int64_t{-7},
                        255u, wide, -3, "abc", 2, -1);
    expect_checked_post("", nullptr);
    sugar_release_string(s);
}

TEST(CountedString, EdgeCases) {
    // Null and empty text give the same string: length 0 and no data. Turning it back still gives
    // an allocated "" that the caller has to free.
    for (const char* text : {static_cast<const char*>(nullptr), ""}) {
        SUGARSTRING* s = sugar_create_string_from_cstr(text);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->length, 0);
        EXPECT_EQ(s->data, nullptr);
        char* c = sugar_string_to_cstr(s);
        EXPECT_STREQ(c, "");
        free(c);
        sugar_release_string(s);
    }
    SUGARSTRING* s = sugar_create_string_from_cstr("abc");
    EXPECT_EQ(sugar_byte_length(s), 3);
    EXPECT_EQ(sugar_char_length(s), 3);
    EXPECT_EQ(memcmp(sugar_word_buffer(s), "abc", 3), 0);
    // The data pointer is taken out and put back before the release. Otherwise the release would
    // no longer find the buffer.
    unsigned char* data = s->data;
    s->data = nullptr;
    EXPECT_EQ(sugar_byte_length(s), 0) << "no data means no bytes, whatever the length says";
    s->data = data;
    sugar_release_string(s);
    // The string takes over this buffer without copying it, as the equal pointers show. The test
    // therefore releases the string and does not free the buffer itself.
    auto* buffer = static_cast<unsigned char*>(malloc(4));
    memcpy(buffer, "wxyz", 4);
    SUGARSTRING* taken = sugar_create_string_from_buffer(buffer, 4);
    EXPECT_EQ(taken->data, buffer);
    sugar_release_string(taken);
    // Null is accepted by both calls: the conversion gives null back, not an empty string, and the
    // release does nothing.
    EXPECT_EQ(sugar_string_to_cstr(nullptr), nullptr);
    sugar_release_string(nullptr);
}

namespace {

// Formats into a buffer of exactly the given capacity. The '#' filling leaves no stray zero bytes
// behind, so the text returned ends where the formatter itself put its terminator.
std::string fmt(size_t capacity, const char* format, ...) {
    std::string buffer(capacity, '#');
    va_list args;
    va_start(args, format);
    sugar_vsprintf(buffer.data(), capacity, format, args);
    va_end(args);
    return buffer.c_str();
}

}  // namespace

// The conversions differ from printf. %q and %Q print quoted text with its length, where -3 means
// zero-terminated. %s writes bytes outside ASCII as \xC3 and the like, %r names ODBC return codes
// and prints unknown ones as numbers, and both %% and the unknown %z write nothing. A null %s
// gives "null", a null %q or %S "(nul)".
TEST(Formatter, ConversionsAndCapacity) {
    SUGARSTRING* s = sugar_create_string_from_cstr("cert\xE9.pem");
    uint16_t wide[] = {'h', 'i', 0x263A, 0};
    struct Case {
        std::string got, expected;
    } cases[] = {
        {fmt(200, "%d|%c|%x|%X|%l|%u", -5, 'A', 255u, 255u, int64_t{1} << 40, int64_t{-7}),
         "-5|A|ff|FF|1099511627776|-7"},
        {fmt(200, "%s and %s", "text", static_cast<const char*>(nullptr)), "text and null"},
        {fmt(200, "%s", "caf\xC3\xA9"), "caf\\xC3\\xA9"},
        {fmt(200, "%q", "select", -3), "'select'[SQL_NTS]"},
        {fmt(200, "%q", "select", 3), "'sel'[3]"},
        {fmt(200, "%q", static_cast<const char*>(nullptr), 4), "(nul)[4]"},
        {fmt(200, "%Q", wide, -3), "'hi\\x263A'[SQL_NTS]"},
        {fmt(200, "%S", s), "cert\\x00E9.pem"},
        {fmt(200, "%S", static_cast<SUGARSTRING*>(nullptr)), "(nul)"},
        {fmt(200, "%r %r %r %r %r", 0, 1, 100, -1, 2), "SQL_SUCCESS SQL_SUCCESS_WITH_INFO SQL_NO_DATA SQL_ERROR 2"},
        {fmt(200, "100%% sure %z"), "100 sure "},
        {fmt(30, "%s", "abcdefghijklmnopqrstuvwxyz"), "abcdefghij..."},
        {fmt(30, "%q", "abcdefghijklmnopqrstuvwxyz", -3), "'abcdefghi...'[SQL_NTS]"},
        {fmt(25, "0123456789 %d", 42), "01234..."},
    };
    // The last three rows show where text is cut: 20 characters before the capacity. With 30, ten
    // characters stay and "..." follows, and for %q the opening quote counts as one of the ten.
    // With 25, "0123456789 42" is cut to "01234..." although its 13 characters would have fitted.
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
    sugar_release_string(s);
    // A buffer smaller than that reserve of 20 must still be respected: at most 3 characters are
    // reported and the last byte holds the terminator.
    char tiny[4];
    EXPECT_LE(sugar_sprintf(tiny, sizeof tiny, "%s", "overflowing text"), 3);
    EXPECT_EQ(tiny[3], '\0');
}

TEST(GrowingString, GrowsByTheAdditionAndSeventeen) {
    // "abc" and "de" need 6 bytes with the terminator and fit in 8, so the capacity stays. Adding
    // "fgh" needs 9, and the buffer grows to 8 + 3 + 17 = 28.
    size_t capacity = 8;
    char* text = static_cast<char*>(malloc(capacity));
    strcpy(text, "abc");
    // The text may move when it grows, so the returned pointer has to replace the old one. The
    // buffer must come from malloc for the same reason.
    text = strcat_expand_if_needed(text, &capacity, "de");
    EXPECT_EQ(capacity, 8u);
    text = strcat_expand_if_needed(text, &capacity, "fgh");
    EXPECT_EQ(capacity, 8u + 3 + 17);
    EXPECT_STREQ(text, "abcdefgh");
    free(text);
}
