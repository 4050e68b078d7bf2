// The client log: line format, files, packet dumps, the memory ring and its
// dumps, the masking of secrets, and the redirect listener.
#include <sys/stat.h>

#include <csignal>
#include <regex>

#include "client_fixture.h"
#include "http/log.h"
#include "http/log_internal.h"
#include "http/tls.h"
#include "http/oauth.h"
#include "support/connattr.h"
#include "util/test_util.h"

using namespace httptest;

// Gives each test an empty ring and a log file of its own in a temporary directory. The file name
// is set here, but no flags: each test chooses them with sugar_logging_state before it logs.
class LogTest : public ClientTest {
protected:
    void SetUp() override {
        ClientTest::SetUp();
        // The ring belongs to the process, not to the context, so lines of an earlier test would
        // otherwise be counted in this one.
        sugar_log_ring_reset();
        path = dir.file("client.log");
        sugar_logging_file(context, path.c_str());
    }
    void TearDown() override {
        sugar_log_ring_reset();
        ClientTest::TearDown();
    }
    // Reads the file afresh on each call, so a test can compare the log before and after a step.
    std::string log() { return tvtest::read_file(path); }

    tvtest::TempDir dir;
    std::string path;
};

TEST_F(LogTest, LinesCarryTagProcessTimeSourceRecordAndKind) {
    sugar_logging_state(context, 0x1F);
    log_msg(context, SUGAR_SRC_CONNECT, 42, SUGAR_LOG_DETAIL, "Open connection to '%s', %d", "crm", 443);
    // A CONTINUE line gets no header of its own, only the "+" mark, so it reads as part of the
    // line before it.
    log_msg(context, SUGAR_SRC_CONNECT, 43, SUGAR_LOG_CONTINUE, "more %d", 1);
    std::string text = log();
    char pid[16];
    // The TID field holds the process id in upper-case hex without padding.
    snprintf(pid, sizeof pid, "%X", static_cast<unsigned>(getpid()));
    std::regex line("ZAZUZEZO:\\[TID=" + std::string(pid) +
                    "\\]\\[TIME=[0-9]+\\.[0-9]{6}\\]\\[sugar_connect:42\\]\\[0x[0-9a-f]+\\(SUGARCONTEXT\\)\\]\n"
                    "\t\tDETAIL:\t Open connection to 'crm', 443\n\t\t\\+\t more 1\n");
    // regex_match has to cover the whole text, so an extra line or a second header would fail too.
    EXPECT_TRUE(std::regex_match(text, line)) << text;
    struct stat info;
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The permission bits must be exactly read and write for the owner, with nothing for group or
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LogTest, CheckedFormsWriteWhatTheFormatterWrites) {
    sugar_logging_state(context, 0x1F);
    // The character E9 is outside ASCII and is expected in the log as the escape \x00E9, so the
    // line itself stays plain ASCII.
    SUGARSTRING* s = sugar_create_string_from_cstr("key\xE9.pem");
    char cipher[16] = "AES256";
    SUGAR_LOG(context, SUGAR_SRC_SSL, SUGAR_LOG_DETAIL, "Loading '%S' (%d) with %s", s, 7, cipher);
    log_pkt_checked(context, SUGAR_SRC_CONNECT, 9, SUGAR_LOG_DETAIL, "ab", 2, "Sent %d bytes", 2);
    sugar_release_string(s);
    std::string text = log();
    EXPECT_NE(text.find("DETAIL:\t Loading 'key\\x00E9.pem' (7) with AES256\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[sugar_connect:9]"), std::string::npos) << text;
    EXPECT_NE(text.find("DETAIL:\t Sent 2 bytes\n"), std::string::npos) << text;
    EXPECT_NE(text.find("61 62"), std::string::npos) << "the buffer is dumped: " << text;
}

TEST_F(LogTest, KindsAreWrittenOnlyWhenTheirFlagIsSet) {
    sugar_logging_state(context, SUGAR_LOG_ERROR);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "detail");
    // A CONTINUE line has to vanish together with the DETAIL line it continues; otherwise it would
    // appear to belong to some other line.
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_CONTINUE, "continued");
    log_pkt(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "abc", 3, "packet");
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_ERROR, "boom");
    std::string text = log();
    EXPECT_EQ(text.find("detail"), std::string::npos);
    EXPECT_EQ(text.find("continued"), std::string::npos);
    EXPECT_EQ(text.find("packet"), std::string::npos);
    EXPECT_NE(text.find("\t\tERROR:\t boom\n"), std::string::npos);
    // log_msg takes a response as its handle as well as a context.
    SUGARRESPONSE* response = sugar_new_response(context);
    log_msg(response, SUGAR_SRC_RESPONSE, 1, SUGAR_LOG_ERROR, "from a response");
    sugar_release_response(response);
    // With no flags set even ERROR lines are dropped.
    sugar_logging_state(context, 0);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_ERROR, "off");
    EXPECT_EQ(log().find("off"), std::string::npos);
}

TEST_F(LogTest, PerProcessFileNameCarriesTheProcessIdTwice) {
    sugar_logging_state(context, 0x3F);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_ENTRY, "entry");
    char name[64];
    // Each id is padded to eight hex digits: process 4660 gives ".00001234.00001234" after the
    // plain name.
    snprintf(name, sizeof name, ".%08X.%08X", static_cast<unsigned>(getpid()), static_cast<unsigned>(getpid()));
    EXPECT_NE(tvtest::read_file(path + name).find("ENTRY:\t entry"), std::string::npos);
    EXPECT_EQ(log(), "");
}

TEST_F(LogTest, PacketDumpListsHexAndCharacters) {
    sugar_logging_state(context, SUGAR_LOG_PKTDUMP);
    // 20 bytes make one full row of 16 and one of 4, so both the full and the padded layout are
    // checked. The byte 01 is not printable and shows as a dot.
    log_pkt(context, SUGAR_SRC_SSL, 7, SUGAR_LOG_DETAIL, "ABCDEFGHIJKLMNOP\x01xyz", 20, "Send Request");
    std::string text = log();
    // Characters start at column 60 in every row: 10 blanks, 48 columns for 16 hex pairs, 2
    // blanks. The short row has 4 pairs in 12 columns, hence the 36 blanks of padding. with_dumps
    // and lines_then_dumps rely on that column.
    std::string expected_rows =
        "\n          41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50   ABCDEFGHIJKLMNOP\n"
        "          01 78 79 7A " + std::string(36, ' ') + "  .xyz\n\n";
    // Without this check a short text would make the subtraction below wrap round, and substr
    // would throw.
    ASSERT_GE(text.size(), expected_rows.size());
    EXPECT_EQ(text.substr(text.size() - expected_rows.size()), expected_rows);
    EXPECT_NE(text.find("DETAIL:\t Send Request\n"), std::string::npos);
}

namespace {

// Copies the kept lines, oldest first, and leaves the ring as it was. The lambda captures nothing,
// so that it can be passed as a plain function pointer; the vector travels through arg.
std::vector<std::string> ring_lines() {
    std::vector<std::string> lines;
    sugar_log_ring_lines([](const char* line, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(line); },
                         &lines);
    return lines;
}

// The log text plus the bytes of every packet dump joined up again from their
// character columns, so that a secret split over dump rows is found too.
std::string with_dumps(const std::string& text) {
    // The rows are added after the unchanged text, so one search covers both. The extra newline
    // keeps the first row from joining the last line.
    std::string joined = text + "\n";
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        // A dump row is known by its ten leading blanks and by reaching past column 60. Only its
        // characters are appended, without a newline, so a secret with 5 characters at the end of
        // one row and the rest in the next reads as one piece.
        if (line.rfind("          ", 0) == 0 && line.size() > 60) joined += line.substr(60);
        at = end + 1;
    }
    return joined;
}

}  // namespace

TEST_F(LogTest, OnErrorModeWritesNothingUntilAnErrorLine) {
    sugar_logging_state(context, 0x5F);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "first");
    log_pkt(context, SUGAR_SRC_LINK, 2, SUGAR_LOG_DETAIL, "0123456789abcdefXY", 18, "pkt");
    EXPECT_EQ(log(), "");
    EXPECT_EQ(ring_lines().size(), 1u + 1 + 4);  // line, packet line, blank, two rows, blank
    log_msg(context, SUGAR_SRC_LINK, 3, SUGAR_LOG_ERROR, "failure");
    std::string text = log();
    std::string stars(100, '*');
    // "*   Start of log dump" is 21 characters; 78 blanks and the closing star bring it to 100,
    // the width of the rows of stars.
    std::string start = "*   Start of log dump" + std::string(99 - 21, ' ') + "*";
    ASSERT_EQ(text.rfind(stars + "\n" + start + "\n" + stars + "\n", 0), 0u) << text;
    // A packet line carries the tag VUZEDEDID, so its place can be told from the plain lines. The
    // order must be that of logging, with the ERROR line that set off the dump after the lines
    // kept before it.
    size_t first = text.find("DETAIL:\t first"), pkt = text.find("VUZEDEDID:"), error = text.find("ERROR:\t failure");
    EXPECT_NE(first, std::string::npos);
    EXPECT_LT(first, pkt);
    EXPECT_LT(pkt, error);
    EXPECT_NE(text.find("          30 31 32 33"), std::string::npos);
    EXPECT_NE(text.find("*   End of log dump"), std::string::npos);
    EXPECT_TRUE(ring_lines().empty()) << "a dump empties the ring";
}

TEST_F(LogTest, SigusrAsksForADumpThatTheNextLineWrites) {
    sugar_logging_state(context, 0x5F);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "kept in memory");
    // raise returns after the handler has run, so the request is pending by the time of the next
    // log call.
    raise(SIGUSR1);
    EXPECT_EQ(log(), "") << "the handler itself writes nothing";
    log_msg(context, SUGAR_SRC_LINK, 2, SUGAR_LOG_DETAIL, "next");
    std::string text = log();
    EXPECT_NE(text.find("kept in memory"), std::string::npos);
    // The dump is written before the new line is stored, so "next" misses the dump and is the one
    // line left in the ring.
    EXPECT_EQ(text.find("next"), std::string::npos);
    EXPECT_EQ(ring_lines().size(), 1u);
}

// The ring holds the lines of every context of the process: an ERROR line
// writes out its own context's lines to its own file, and leaves the others
// kept; SIGUSR1 writes out each context's lines to its file.
TEST_F(LogTest, EachContextsLinesGoToItsOwnFile) {
    SUGARCONTEXT* other = sugar_new_context2(&owner, "sugar", "", nullptr);
    ASSERT_NE(other, nullptr);
    const std::string other_path = dir.file("other.log");
    sugar_logging_file(other, other_path.c_str());
    sugar_logging_state(context, 0x5F);
    sugar_logging_state(other, 0x5F);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "first of one");
    log_msg(other, SUGAR_SRC_LINK, 2, SUGAR_LOG_DETAIL, "first of other");
    log_msg(context, SUGAR_SRC_LINK, 3, SUGAR_LOG_DETAIL, "second of one");
    log_msg(other, SUGAR_SRC_LINK, 4, SUGAR_LOG_ERROR, "other failed");
    // Kept as a snapshot: after the other context's ERROR it is compared again, to show that this
    // file was not touched.
    const std::string others = tvtest::read_file(other_path);
    EXPECT_NE(others.find("Start of log dump"), std::string::npos) << others;
    EXPECT_NE(others.find("first of other"), std::string::npos) << others;
    EXPECT_NE(others.find("other failed"), std::string::npos) << others;
    // "of one" is common to the DETAIL lines of the first context, so one search covers them; "of
    // other" does the same for the second.
    EXPECT_EQ(others.find("of one"), std::string::npos) << others;
    EXPECT_EQ(log(), "") << "the other context's failure writes nothing of this one's";
    EXPECT_EQ(ring_lines().size(), 2u) << "this context's lines stay kept";

    // Kept while the first context dumps its lines, and expected in its own file only after the
    // signal further down.
    log_msg(other, SUGAR_SRC_LINK, 5, SUGAR_LOG_DETAIL, "later of other");
    log_msg(context, SUGAR_SRC_LINK, 6, SUGAR_LOG_ERROR, "one failed");
    std::string text = log();
    const size_t first = text.find("first of one"), second = text.find("second of one"),
                 error = text.find("one failed");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, error);
    EXPECT_EQ(text.find("of other"), std::string::npos) << text;
    EXPECT_EQ(tvtest::read_file(other_path), others);

    // SIGUSR1: what is kept of each goes to its own file.
    log_msg(context, SUGAR_SRC_LINK, 7, SUGAR_LOG_DETAIL, "last of one");
    raise(SIGUSR1);
    // A line of the second context carries out the request, yet the lines of the first must be
    // written too: after a signal the dump covers every context, whichever logs next.
    log_msg(other, SUGAR_SRC_LINK, 8, SUGAR_LOG_DETAIL, "after the signal");
    text = log();
    EXPECT_NE(text.find("last of one"), std::string::npos) << text;
    EXPECT_EQ(text.find("of other"), std::string::npos) << text;
    const std::string others_now = tvtest::read_file(other_path);
    EXPECT_NE(others_now.find("later of other"), std::string::npos) << others_now;
    EXPECT_EQ(others_now.find("of one"), std::string::npos) << others_now;
    EXPECT_EQ(ring_lines().size(), 1u) << "the line after the signal is kept";
    sugar_release_context(other);
}

TEST_F(LogTest, RingKeepsTheNewest99999Lines) {
    sugar_logging_state(context, 0x44);
    for (int i = 0; i < 100000; ++i) log_msg(context, SUGAR_SRC_LINK, i, SUGAR_LOG_DETAIL, "line %d", i);
    auto lines = ring_lines();
    ASSERT_EQ(lines.size(), 99999u);
    EXPECT_EQ(lines.front().substr(lines.front().size() - 7), " line 1");
    EXPECT_EQ(lines.back().substr(lines.back().size() - 11), " line 99999");
}

TEST_F(LogTest, RingDumpNeverTouchesAReleasedContext) {
    sugar_logging_state(context, 0x44);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "before release");
    sugar_release_context(context);
    // The member must not go on pointing at the released context. The new one is given no log
    // file, so the dump can find the file only through the name remembered with the line.
    context = sugar_new_context2(&owner, "sugar", "", nullptr);
    sugar_log_dump_ring();  // writes to the remembered file name, under ASan
    EXPECT_NE(log().find("before release"), std::string::npos);
}

namespace {

// The secrets of one logged session.
struct Secrets {
    // The tests fill these by position, so the order of the fields must stay: password, access,
    // refresh, client secret, proxy password.
    std::string password, access, refresh, client_secret, proxy_password;
};

// A session that handles every kind of secret: a password grant and a
// refresh grant (the client secret in the form, the tokens in the reply), a
// data request through a proxy that wants Basic credentials, and one that
// wants Digest credentials; then an ERROR line (which writes out a ring).
void run_session(SUGARCONTEXT* context, uint32_t flags, const Secrets& s) {
    // An ASSERT that fails in here leaves this function only; the caller carries on with whatever
    // was logged so far.
    sugar_logging_state(context, flags);
    sugar_replace_text(&context->client_secret, s.client_secret.c_str());
    // Token grant.
    std::string token_body = "{\"access_token\": \"" + s.access + "\", \"refresh_token\": \"" + s.refresh +
                             "\", \"expires_in\": 3600}";
    OneReply token_server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(token_body.size()) + "\r\n\r\n" + token_body);
    SUGARENDPOINT endpoint;
    endpoint.host = "127.0.0.1";
    endpoint.port = token_server.server.port();
    endpoint.use_tls = 0;
    endpoint.client_id = "sugar";
    endpoint.client_secret = s.client_secret.c_str();
    char message[256];
    // With no refresh token in the context this is the password grant, and its reply stores both
    // tokens. A caller that runs a second session on the same context clears them first, or this
    // step would become a refresh.
    ASSERT_EQ(get_oauth2(&endpoint, context, message, sizeof message, "admin", s.password.c_str()), 0) << message;
    // Refresh grant.
    OneReply refresh_server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(token_body.size()) + "\r\n\r\n" + token_body);
    endpoint.port = refresh_server.server.port();
    // The same call again: the refresh token stored by the first reply now makes it a refresh
    // grant.
    ASSERT_EQ(get_oauth2(&endpoint, context, message, sizeof message, "admin", s.password.c_str()), 0) << message;
    // A data request through a proxy that wants Basic credentials.
    CannedServer proxy([](int fd, int) {
        read_request(fd);
        send_bytes(fd, "HTTP/1.1 407 P\r\nProxy-Authenticate: Basic realm=\"p\"\r\nContent-Length: 0\r\n\r\n");
        read_request(fd);
        send_bytes(fd, "HTTP/1.1 200 OK\r\n\r\n");
        read_request(fd);
        send_bytes(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
    });
    ASSERT_EQ(connect_to_socket(context, "crm", 80, 0, "127.0.0.1", proxy.port(), "puser", s.proxy_password.c_str()),
              0);
    sugar_set_uri(context, "http://crm/rest");
    SUGARREQUEST* request = sugar_new_request_target(context, "Accounts");
    sugar_request_post(request);
    sugar_release_request(request);
    sugar_release_response(sugar_response_read(context));
    disconnect_from_socket(context);
    // Digest proxy credentials.
    CannedServer digest([](int fd, int) {
        read_request(fd);
        send_bytes(fd, "HTTP/1.1 407 P\r\nProxy-Authenticate: Digest realm=\"r\", nonce=\"n\", qop=\"auth\"\r\n\r\n");
        read_request(fd);
        send_bytes(fd, "HTTP/1.1 200 OK\r\n\r\n");
    });
    ASSERT_EQ(connect_to_socket(context, "crm", 80, 0, "127.0.0.1", digest.port(), "puser", s.proxy_password.c_str()),
              0);
    disconnect_from_socket(context);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_ERROR, "end of session");
}

// A log's lines without its packet dumps, then the dumps' bytes joined up
// again from their character columns (a text cut over two rows is whole).
std::string lines_then_dumps(const std::string& text) {
    // Unlike with_dumps, this takes the dump rows out of the lines. Left in, a mask cut by the end
    // of a row would show as two short runs of asterisks, and the test that measures each run
    // would fail.
    std::string lines, dumps;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (line.rfind("          ", 0) == 0 && line.size() > 60) dumps += line.substr(60);
        else lines += line + "\n";
        at = end + 1;
    }
    return lines + "\n" + dumps;
}

}  // namespace

TEST_F(LogTest, SecretsNeverReachTheLogOrTheRing) {
    const Secrets s{"Pa55 w&rd!", "acc-SECRET-123", "ref-SECRET-456", "cl1ent-SECRET", "proxy-SECRET"};
    char* basic = sugar_base64_enc(("puser:" + s.proxy_password).c_str());
    // A secret can appear in another form: the password as typed and as encoded in the form body,
    // the proxy password by itself and inside the base64 text of the Basic login. The vector
    // copies basic, so it can be freed straight after.
    const std::vector<std::string> secrets = {s.password,      to_rfc3986(s.password), s.access, s.refresh,
                                              s.client_secret, s.proxy_password,       basic};
    free(basic);

    run_session(context, 0x1F, s);
    std::string text = with_dumps(log());
    // This comes before the searches for secrets because an empty log would pass them all.
    EXPECT_NE(text.find("Authorization: Bearer ***"), std::string::npos) << "the session was logged";
    EXPECT_NE(text.find("HA1: ****"), std::string::npos);
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << secret;

    // Without the tokens the second session starts with the password grant again and sends every
    // secret anew.
    sugar_replace_text(&context->access_token, nullptr);
    sugar_replace_text(&context->refresh_token, nullptr);
    sugar_log_ring_reset();
    std::string ring_text;
    sugar_logging_state(context, 0x5F);
    run_session(context, 0x5F | SUGAR_LOG_PKTDUMP, s);
    for (const auto& line : ring_lines()) ring_text += line + "\n";
    // The ERROR line that ends the session moves kept lines from the ring to the file, so both are
    // searched together.
    ring_text = with_dumps(ring_text + log());
    EXPECT_NE(ring_text.find("VUZEDEDID"), std::string::npos);
    for (const auto& secret : secrets) EXPECT_EQ(ring_text.find(secret), std::string::npos) << secret;
}

// A masked secret shows as the one fixed mask, in lines and packet dumps
// alike: neither its characters nor its length (a password's, as typed or
// form-encoded, a token's, a client secret's, proxy credentials').
TEST_F(LogTest, EveryMaskIsTheSameFixedTextWhateverTheSecretsLength) {
    // The two sets differ widely in length, passwords of 4 and 17 characters and access tokens of
    // 8 and 304, so a mask that followed the length would show. The second password also holds
    // characters that forms and JSON have to escape.
    const Secrets sets[] = {
        {"Pw4!", "a-5EcReT", "r-5EcReT", "c-5EcReT", "p-5EcReT"},
        {"Pa55 w&rd!=+%\"{}x", std::string(300, 'A') + "-acc", std::string(77, 'R') + "-ref",
         "cl1ent-SECRET-0123456789", "proxy-SECRET-with & blanks"},
    };
    const char* const masked[] = {
        "password=****",  "client_secret=****",          "refresh_token=****",
        "\"access_token\": \"****\"", "\"refresh_token\": \"****\"", "Authorization: Bearer ****",
        "Proxy-Authorization: Basic ****", "Proxy-Authorization: Digest ****", "HA1: ****",
    };
    for (const Secrets& s : sets) {
        SCOPED_TRACE(s.password);
        // The masks of the previous set would otherwise be counted again and could hide one
        // missing from this run.
        std::remove(path.c_str());
        sugar_replace_text(&context->access_token, nullptr);
        sugar_replace_text(&context->refresh_token, nullptr);
        run_session(context, 0x1F, s);
        std::string text = lines_then_dumps(log());
        for (const char* m : masked) EXPECT_NE(std::string::npos, text.find(m)) << m << "\n" << text;
        // The one other asterisk of a session: "Accept: */*".
        for (size_t at = text.find("*/*"); at != std::string::npos; at = text.find("*/*", at)) text.erase(at, 3);
        size_t masks = 0;
        // Takes each unbroken run of asterisks and compares it with the mask as a whole, so a run
        // that is longer or shorter fails. Continuing from end keeps a run from being counted
        // twice.
        for (size_t at = text.find('*'); at != std::string::npos; at = text.find('*', at)) {
            size_t end = text.find_first_not_of('*', at);
            if (end == std::string::npos) end = text.size();
            EXPECT_EQ(std::string(kSecretMask), text.substr(at, end - at))
                << "..." << text.substr(at > 60 ? at - 60 : 0, end - at + 120) << "...";
            ++masks;
            at = end;
        }
        // Each text listed in masked holds a mask, so fewer runs than entries means the scan
        // missed some.
        EXPECT_GE(masks, std::size(masked));
    }
}

// A token reply cut into small chunks, and token members of every kind: no
// piece of a token reaches the log, whatever the chunk boundaries.
TEST_F(LogTest, TokensCutByChunksOrOfAnyKindAreMasked) {
    const std::string access = "acc-5EcReT-0123456789", refresh = "ref-5EcReT-9876543210",
                      download = "dl-5EcReT-abcdefghij";
    const std::string body = "{\"access_token\":\"" + access + "\",\"refresh_token\":\"" + refresh +
                             "\",\"expires_in\":3600,\"download_token\":\"" + download + "\"}";
    // Sizes 3 and 7 cut every token several times, 16 is the length of a dump row, and 1000 is
    // more than the body, which then comes in one chunk.
    for (size_t piece : {3, 7, 16, 1000}) {
        sugar_log_ring_reset();
        std::remove(path.c_str());
        sugar_logging_state(context, 0x1F);
        sugar_replace_text(&context->access_token, nullptr);
        sugar_replace_text(&context->refresh_token, nullptr);
        OneReply server("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                        chunked(body, piece));
        SUGARENDPOINT endpoint;
        endpoint.host = "127.0.0.1";
        endpoint.port = server.server.port();
        endpoint.use_tls = 0;
        endpoint.client_id = "sugar";
        endpoint.client_secret = "";
        char message[256];
        ASSERT_EQ(get_oauth2(&endpoint, context, message, sizeof message, "admin", "pw"), 0) << message;
        // Masking must touch the log alone: the context still gets the whole token, put together
        // from the chunks.
        EXPECT_STREQ(access.c_str(), context->access_token);
        std::string text = with_dumps(log());
        // The mask keeps the spelling of the body, which has no blank after the colon here.
        EXPECT_NE(text.find("\"download_token\":\"****\""), std::string::npos) << text;
        // Looks for each stretch of 8 characters, not just the whole token, so a piece left by a
        // chunk boundary is found. A token of 21 characters gives 14 such stretches.
        for (const std::string& token : {access, refresh, download})
            for (size_t at = 0; at + 8 <= token.size(); ++at)
                EXPECT_EQ(text.find(token.substr(at, 8)), std::string::npos) << piece << ": " << token.substr(at, 8);
    }
}

// A log file name planted as a link (the per-process name is predictable)
// receives nothing; the lines are not written anywhere else either.
TEST_F(LogTest, ALinkPlantedAsTheLogFileIsNeverWrittenThrough) {
    dir.write("victim", "untouched");
    // The name comes from the function in the log's own namespace, and the link has to exist
    // before the first line is logged, so that opening the file meets it.
    std::string planted = tvlog::file_name(path.c_str(), SUGAR_LOG_PER_PROCESS);
    ASSERT_EQ(0, symlink(dir.file("victim").c_str(), planted.c_str()));
    sugar_logging_state(context, 0x3F);
    log_msg(context, SUGAR_SRC_LINK, 1, SUGAR_LOG_DETAIL, "a line");
    // A ring dump is a second way to the same file name, so it has to refuse the link as well.
    sugar_logging_state(context, 0x7F);  // the ring, dumped to the per-process name
    log_msg(context, SUGAR_SRC_LINK, 2, SUGAR_LOG_ERROR, "an error dumps the ring");
    EXPECT_EQ("untouched", tvtest::read_file(dir.file("victim")));
    sugar_logging_state(context, 0x1F);
    log_msg(context, SUGAR_SRC_LINK, 3, SUGAR_LOG_DETAIL, "a line");
    EXPECT_NE(std::string::npos, log().find("a line")) << "the plain name still works";
}

TEST(RedirectListener, CapturesTheDecodedCode) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then writes the chosen
    // port back into address for the browser thread to connect to.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening starts before the thread does, so its connect is queued even if accept_redirect
    // has not been reached yet.
    listen(fd, 4);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    std::string answer;
    std::thread browser([&] {
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
        // The code stands after another parameter and is percent-encoded: %2F is "/" and %3D is
        // "=", so "ab%2Fc%3D" must come back as "ab/c=".
        send_bytes(c, "GET /callback?state=1&code=ab%2Fc%3D HTTP/1.1\r\nHost: localhost\r\n\r\n");
        char buffer[512];
        ssize_t n;
        while ((n = recv(c, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(n));
        close(c);
    });
    char* code = nullptr;
    EXPECT_EQ(accept_redirect(nullptr, fd, 10, &code), 0);
    // The thread reads until the listener closes the connection, and it writes to answer, so it
    // has to end before answer is checked. It must also be joined before the ASSERT below: leaving
    // the test with a running std::thread would terminate the process.
    browser.join();
    close(fd);
    ASSERT_NE(code, nullptr);
    EXPECT_STREQ(code, "ab/c=");
    // The decoded code belongs to the caller, who has to free it.
    free(code);
    // Only the start of the reply is compared; its header lines end in a bare newline.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 OK\nContent-Length: 71\n", 0), 0u);
}
