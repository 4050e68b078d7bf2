// Secrets never leave the driver except towards the server that needs them:
// with the call trace and the client log fully on (a log file per process, and
// the memory ring dumped on SIGUSR1 and after errors), a session that logs in
// through the Digest proxy over TLS, refreshes its tokens, queries, inserts and
// fails, leaves no password, token, client secret or proxy password in the
// trace, a log file, a diagnostic or the URL of any request.
//
// The call trace is configured once per process, so the session runs in a
// child process (this program again, running the disabled test below) whose
// environment turns tracing on from the start.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <dirent.h>
#include <fcntl.h>
#include <jansson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/session.h"
#include "util/fake_sugar.h"
#include "util/odbc_env.h"
#include "util/test_util.h"

extern char** environ;

namespace {

using tvtest::FakeSugar;

// Each secret has an ASCII core found in no other text, so that a search for
// the core finds the secret however it was encoded or cut; the rest are the
// characters that quoting and form encoding must get right.
const std::string kPassword = "Pw7Kq9Zt&;{x}=%+ zoë";
const std::string kProxyPassword = "Px4Hv8Lm&;{y}=%+";
const std::string kToken = "Tk3Rw5Nb;{z}";
const std::string kClientSecret = "Cs6Jd2Wf&=";
const char* const kCores[] = {"Pw7Kq9Zt", "Px4Hv8Lm", "Tk3Rw5Nb", "Cs6Jd2Wf"};

std::string braced(const std::string& value) {
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    return out + "}";
}

std::string percent_encoded(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') out.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// The bytes of the log's packet dumps, whose rows of 16 would hide a secret
// cut in two: each row is 10 blanks, then "XX " per byte.
std::string dumped_bytes(const std::string& log) {
    std::string out;
    size_t at = 0;
    while (at < log.size()) {
        size_t end = log.find('\n', at);
        if (end == std::string::npos) end = log.size();
        if (log.compare(at, 10, "          ") == 0) {
            for (size_t p = at + 10; p + 3 <= end && isxdigit(static_cast<unsigned char>(log[p])) &&
                                     isxdigit(static_cast<unsigned char>(log[p + 1])) && log[p + 2] == ' ';
                 p += 3)
                out += static_cast<char>(std::stoi(log.substr(p, 2), nullptr, 16));
        }
        at = end + 1;
    }
    return out;
}

// Where a needle was found, for the failure message.
void expect_absent(const std::string& haystack, const std::string& needle, const std::string& where) {
    if (needle.size() < 6) return;
    size_t at = haystack.find(needle);
    EXPECT_EQ(std::string::npos, at) << "'" << needle << "' found in " << where << ": ..."
                                     << haystack.substr(at > 80 ? at - 80 : 0, 200) << "...";
}

void collect(std::vector<std::string>* out, SQLSMALLINT type, SQLHANDLE handle) {
    for (const e2e::DiagRecord& d : e2e::diagnostics(type, handle)) out->push_back(d.sqlstate + " " + d.message);
}

struct Conn : tvtest::OdbcEnv {
    bool connected = false;
    Conn(const std::string& text, std::vector<std::string>* diags) {
        open();
        connected = SQL_SUCCEEDED(driver_connect(text));
        collect(diags, SQL_HANDLE_DBC, dbc);
    }
    // Runs one statement, fetching every row; its diagnostics go to diags.
    SQLRETURN run(const std::string& sql, std::vector<std::string>* diags) {
        SQLHSTMT stmt;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLRETURN rc = SQLExecDirect(stmt, (SQLCHAR*)sql.c_str(), SQL_NTS);
        collect(diags, SQL_HANDLE_STMT, stmt);
        SQLSMALLINT columns = 0;
        if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)) && columns > 0) {
            SQLRETURN f;
            while (SQL_SUCCEEDED(f = SQLFetch(stmt))) {
            }
            if (f != SQL_NO_DATA) rc = f;
            collect(diags, SQL_HANDLE_STMT, stmt);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        return rc;
    }
};

// The child's session; it runs only when the parent below starts it.
TEST(Secrets, DISABLED_SessionInChild) {
    const char* dir_env = std::getenv("TV_SECRETS_DIR");
    ASSERT_NE(nullptr, dir_env);
    const std::string dir = dir_env;
    const std::string logs = dir + "/logs";

    tvtest::TempDir cert_dir;
    tvtest::TestCertificates certs(cert_dir);
    tvtest::FakeSugarOptions options;
    options.tls_cert = certs.valid_cert;
    options.tls_key = certs.valid_key;
    options.proxy = true;
    options.proxy_auth = "digest";
    options.extra_args = {"--password", kPassword};
    // Tokens that expire at once: every request first renews the token with
    // the refresh grant. Replies come in small chunks, which cut the tokens
    // they carry into pieces.
    // The session logs in as an OAuth client of its own, with a secret.
    json_t* config = json_pack("{s:s, s:i, s:b, s:i, s:{s:s}}", "proxy_password", kProxyPassword.c_str(),
                               "token_lifetime", 2, "chunked", 1, "chunk_size", 11, "clients", "sugar",
                               kClientSecret.c_str());
    char* config_text = json_dumps(config, JSON_COMPACT);
    options.config_json = config_text;
    free(config_text);
    json_decref(config);
    FakeSugar sugar(options);

    const std::string common = "DRIVER=" + tvtest::driver_path() + ";uri=" + sugar.base_url() +
                               ";uid=" + FakeSugar::user() + ";token=" + braced(kToken) +
                               ";client_secret=" + braced(kClientSecret) + ";proxy=" + sugar.proxy_url() +
                               ";proxy_user=" + FakeSugar::proxy_user() + ";proxy_pass=" + braced(kProxyPassword) +
                               ";cert=" + certs.ca + ";max_num=3";
    const std::string good = common + ";pwd=" + braced(kPassword);
    std::vector<std::string> diags;
    {
        // The memory ring's dumps go to ring.log.
        Conn ring(good + ";logging=onerror;logfile=" + logs + "/ring.log", &diags);
        ASSERT_TRUE(ring.connected) << (diags.empty() ? "" : diags.back());
        Conn file(good + ";logging=process;logfile=" + logs + "/client.log", &diags);
        ASSERT_TRUE(file.connected) << (diags.empty() ? "" : diags.back());
        for (Conn* c : {&ring, &file}) {
            EXPECT_TRUE(SQL_SUCCEEDED(c->run("SELECT TOP 7 id, name FROM Accounts", &diags)));
            EXPECT_TRUE(SQL_SUCCEEDED(c->run("SELECT id FROM Accounts WHERE name = 'nobody at all'", &diags)));
            EXPECT_TRUE(
                SQL_SUCCEEDED(c->run("INSERT INTO Notes (name, description) VALUES ('audit', 'kept')", &diags)));
            EXPECT_FALSE(SQL_SUCCEEDED(c->run("SELECT nothing FROM NoSuchTable", &diags)));
        }
        // The server refuses every token from here on: the next request logs in again.
        sugar.expire_tokens(true);
        EXPECT_TRUE(SQL_SUCCEEDED(file.run("SELECT TOP 2 id FROM Contacts", &diags)));
        EXPECT_TRUE(SQL_SUCCEEDED(ring.run("SELECT TOP 2 id FROM Contacts", &diags)));
        raise(SIGUSR1);
        EXPECT_TRUE(SQL_SUCCEEDED(ring.run("SELECT TOP 1 id FROM Leads", &diags)));
    }
    for (const char* logging : {"onerror", "process"}) {
        Conn refused(common + ";pwd={Pw7Kq9Zt-wrong};logging=" + logging + ";logfile=" + logs +
                         (logging[0] == 'o' ? "/ring.log" : "/client.log"),
                     &diags);
        EXPECT_FALSE(refused.connected);
    }

    // Every secret the session handled: the configured ones and the tokens
    // the server issued (as the server saw them).
    std::vector<std::string> secrets = {kPassword, kProxyPassword, kToken, kClientSecret};
    for (const std::string& s : {kPassword, kProxyPassword}) secrets.push_back(percent_encoded(s));
    for (const char* core : kCores) secrets.push_back(core);
    std::vector<tvtest::LoggedRequest> requests = sugar.requests("");
    bool password_sent = false;
    size_t bearers = 0, refreshes = 0;
    for (const tvtest::LoggedRequest& r : requests) {
        std::string auth = r.header("Authorization");
        if (auth.compare(0, 7, "Bearer ") == 0) {
            secrets.push_back(auth.substr(7));
            ++bearers;
        }
        for (const char* key : {"refresh_token=", "\"refresh_token\":\"", "\"access_token\":\""}) {
            size_t at = r.body.find(key);
            if (at == std::string::npos) continue;
            at += strlen(key);
            secrets.push_back(r.body.substr(at, r.body.find_first_of("&\"", at) - at));
            ++refreshes;
        }
        if (r.body.find("password=" + percent_encoded(kPassword)) != std::string::npos) password_sent = true;
    }
    EXPECT_TRUE(password_sent) << "the password reaches the server, in the form searched for";
    EXPECT_GT(bearers, 10u);
    EXPECT_GT(refreshes, 5u) << "the refresh grant ran";

    std::vector<std::pair<std::string, std::string>> places;
    places.emplace_back("the call trace", tvtest::read_file(dir + "/trace.log"));
    std::vector<std::string> log_files = files_in(logs);
    for (const std::string& f : log_files) {
        std::string text = tvtest::read_file(f);
        places.emplace_back(f, text + "\n" + dumped_bytes(text));
    }
    std::string all_diags;
    for (const std::string& d : diags) all_diags += d + "\n";
    places.emplace_back("the diagnostics", all_diags);
    for (const tvtest::LoggedRequest& r : requests) places.emplace_back("the URL " + r.target, r.target);

    // The places are real: the trace saw the connections, the log files the
    // token exchanges (masked) and the ring its dump.
    EXPECT_NE(std::string::npos, places[0].second.find("SQLDriverConnect")) << "tracing is on";
    ASSERT_EQ(2u, log_files.size()) << "ring.log and client.log.<pid>.<pid>";
    for (size_t i = 1; i <= 2; ++i) {
        EXPECT_NE(std::string::npos, places[i].second.find("oauth2/token")) << places[i].first;
        EXPECT_NE(std::string::npos, places[i].second.find("password=")) << places[i].first;
        EXPECT_NE(std::string::npos, places[i].second.find("Authorization: Bearer ")) << places[i].first;
    }
    EXPECT_NE(std::string::npos, all_diags.find("28000 Login refused by ")) << all_diags;
    for (const auto& [where, text] : places) {
        for (const std::string& secret : secrets) expect_absent(text, secret, where);
        // Every token member of a reply shows masked, those of kinds the
        // session never sends on as well (download_token).
        for (size_t at = text.find("_token\":\""); at != std::string::npos; at = text.find("_token\":\"", at + 1))
            EXPECT_EQ('*', text[at + 9]) << where << ": ..." << text.substr(at > 20 ? at - 20 : 0, 80);
    }
}

TEST(Secrets, NeverReachTraceLogsDiagnosticsOrUrls) {
    tvtest::TempDir dir;
    ASSERT_EQ(0, mkdir(dir.file("logs").c_str(), 0700));
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (strncmp(*e, "TVCRM_TRACE", 11) != 0 && strncmp(*e, "GTEST_", 6) != 0) env_text.push_back(*e);
    env_text.push_back("TVCRM_TRACE=" + dir.file("trace.log"));
    env_text.push_back("TVCRM_TRACE_LEVEL=-1");
    env_text.push_back("TV_SECRETS_DIR=" + dir.path());
    std::vector<char*> envp;
    for (std::string& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=Secrets.DISABLED_SessionInChild";
    std::string disabled = "--gtest_also_run_disabled_tests";
    std::string output = dir.file("child.out");
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    ASSERT_EQ(0, posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()));
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    std::string text = tvtest::read_file(output);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(std::string::npos, text.find("[  PASSED  ] 1 test")) << text;
}

}  // namespace
