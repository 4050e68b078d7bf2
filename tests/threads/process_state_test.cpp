// Process-wide state under use from several threads at once: the data
// source name the environment's settings are read for, the call trace and
// its settings, the names of temporary files, the work_dir_size and
// work_mem_size kept for the whole process, the one budget of the
// connections' reply caches, and the client log's memory ring. Run under
// ThreadSanitizer by scripts/tsan.sh.
#include <gtest/gtest.h>
#include <jansson.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crm/row_page.h"
#include "crm/vek.h"
#include "crm/vek_query.h"
#include "engine/record_store.h"
#include "engine/sort.h"
#include "frame/handles.h"
#include "http/log.h"
#include "support/config.h"
#include "support/connattr.h"
#include "support/longbuf.h"
#include "support/pool.h"
#include "support/tempfile.h"
#include "support/trace.h"
#include "support/value.h"
#include "util/test_util.h"

namespace {

constexpr int kThreads = 4;

// Runs body(t) on kThreads threads and waits for them.
template <class F>
void on_threads(F body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
    for (std::thread& th : threads) th.join();
}

std::string g_spool_dir;
int spool_reader(const char*, const char* entry, const char* def, char* buffer, int length, const char*) {
    const char* value = std::strcmp(entry, "work_dir_path") == 0 ? g_spool_dir.c_str() : def;
    std::snprintf(buffer, static_cast<size_t>(length), "%s", value);
    return static_cast<int>(std::strlen(buffer));
}

// A connection of the environment connects (and names its data source)
// while statements of another read long values, whose spool files are
// placed by the data source's settings.
TEST(ProcessState, DataSourceNameReadWhileAnotherConnectionConnects) {
    tvtest::TempDir dir;
    g_spool_dir = dir.path();
    REGISTRY* registry = open_registry();
    ASSERT_NE(nullptr, registry);
    set_ini_function(registry, spool_reader);
    const std::string short_name = "crm";
    const std::string long_name(300, 'n');
    set_dsn(registry, short_name.c_str());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread connector([&] {
        for (int i = 0; !done.load(); ++i) set_dsn(registry, (i % 2 ? long_name : short_name).c_str());
    });
    on_threads([&](int) {
        MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
        for (int i = 0; i < 300; ++i) {
            std::string name = get_dsn(registry);
            if (name != short_name && name != long_name) ++torn;
            if (i % 30 == 0) {
                LONGBUF* lb = allocate_long_buffer(pool, 0, i, registry, -1);
                if (!lb) ++torn;
            }
        }
        tv_mem_release_handle(pool);
    });
    done = true;
    connector.join();
    close_registry(registry);
    EXPECT_EQ(0, torn.load());
}

// Trace lines written by several threads while the settings are read again
// (as a test or a tool may do) arrive whole and none is lost.
TEST(ProcessState, TraceSettingsChangedWhileThreadsTrace) {
    tvtest::TempDir dir;
    const std::string file = dir.file("trace.log");
    setenv("TVCRM_TRACE", file.c_str(), 1);
    setenv("TVCRM_TRACE_LEVEL", "12", 1);
    trace_reconfigure();
    constexpr int kLines = 300;
    std::atomic<bool> done{false};
    std::thread reconfigure([&] {
        while (!done.load()) {
            trace_reconfigure();
            std::this_thread::yield();
        }
    });
    on_threads([&](int t) {
        for (int i = 0; i < kLines; ++i) TV_TRACE(TRACE_ENTRY, "thread %i line %i", t, i);
    });
    done = true;
    reconfigure.join();
    unsetenv("TVCRM_TRACE");
    unsetenv("TVCRM_TRACE_LEVEL");
    trace_reconfigure();

    const std::string text = tvtest::read_file(file);
    const std::regex line_shape(R"(\[\d+\.\d{6} \d+ [^\]]+:\d+\] thread (\d) line (\d+))");
    std::set<std::string> seen;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        ASSERT_NE(std::string::npos, end) << "a line without its end";
        std::string line = text.substr(at, end - at);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_shape)) << line;
        seen.insert(m[1].str() + "/" + m[2].str());
        at = end + 1;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), seen.size());
}

// Spill files of many threads at once get names of their own (where work
// files are named).
TEST(ProcessState, TemporaryFilesOfThreadsAreDistinct) {
    force_named_work_files(true);  // the names are what is looked at
    tvtest::TempDir dir;
    std::vector<std::vector<std::string>> names(kThreads);
    std::atomic<int> failures{0};
    on_threads([&](int t) {
        std::vector<FILE*> open;
        for (int i = 0; i < 100; ++i) {
            std::string name;
            FILE* f = open_private_temp(dir.path(), "rs", ".tmp", &name);
            if (!f) {
                ++failures;
                continue;
            }
            open.push_back(f);
            names[t].push_back(name);
        }
        for (FILE* f : open) std::fclose(f);
    });
    force_named_work_files(false);
    EXPECT_EQ(0, failures.load());
    std::set<std::string> all;
    for (const auto& list : names) all.insert(list.begin(), list.end());
    EXPECT_EQ(static_cast<size_t>(kThreads * 100), all.size());
}

// The first work_dir_size of the process is kept for every record store,
// whichever connection's store comes first.
TEST(ProcessState, OneWorkDirSizeIsKeptForEveryStore) {
    rs_file_forget_slot_count();
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    std::vector<CONN_ATTR_LIST*> attrs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        attrs[t] = init_con_str(pool);
        set_attribute_value(attrs[t], "work_dir_size", std::to_string(5 + t).c_str());
    }
    std::vector<std::vector<int32_t>> slots(kThreads);
    on_threads([&](int t) {
        for (int i = 0; i < 20; ++i) {
            RS_FILE* rs = rs_open_file(64, attrs[t]);
            if (!rs) continue;
            slots[t].push_back(rs->slot_count);
            rs_file_close(rs);
        }
    });
    std::set<int32_t> kept;
    for (const auto& list : slots) {
        EXPECT_EQ(20u, list.size());
        kept.insert(list.begin(), list.end());
    }
    ASSERT_EQ(1u, kept.size());
    EXPECT_GE(*kept.begin(), 5);
    EXPECT_LT(*kept.begin(), 5 + kThreads);
    rs_file_forget_slot_count();
    tv_mem_release_handle(pool);
}

// The same for work_mem_size and the sorts: every sort gets the one budget
// kept, so equal rows give equal run sizes.
TEST(ProcessState, OneWorkMemSizeIsKeptForEverySort) {
    sort_forget_budget();
    MEM_HANDLE pool = tv_mem_alloc_handle(nullptr);
    std::vector<DBC> dbcs(kThreads);
    std::vector<STMT> stmts(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        dbcs[t].attributes = init_con_str(pool);
        set_attribute_value(dbcs[t].attributes, "work_mem_size", std::to_string(1 + t).c_str());
        stmts[t] = STMT{};
        stmts[t].kind = KIND_STMT;
        stmts[t].dbc = &dbcs[t];
    }
    std::vector<std::vector<int64_t>> capacities(kThreads);
    on_threads([&](int t) {
        const SORT_KEY key = {VT_INTEGER, 0, 4, 0};
        for (int i = 0; i < 20; ++i) {
            SORT_HANDLE* sort = nullptr;
            MEM_HANDLE own = tv_mem_alloc_handle(nullptr);
            if (SORTbegin(64, 0, 1, &key, &sort, own, &stmts[t]) == SORT_OK) {
                capacities[t].push_back(sort_run_capacity(sort));
                SORTend(sort);
            }
            tv_mem_release_handle(own);
        }
    });
    std::set<int64_t> kept;
    for (const auto& list : capacities) {
        EXPECT_EQ(20u, list.size());
        kept.insert(list.begin(), list.end());
    }
    EXPECT_EQ(1u, kept.size());
    sort_forget_budget();
    tv_mem_release_handle(pool);
}

// Connections on threads of their own store, find and release replies in
// their caches while the others' stores make room in them: the caches
// together never hold more than their one budget (but for the entries
// cursors are reading), an entry being read is never freed under its
// reader, and pages and parsed replies dropped by another thread stay whole
// for the cursor that holds them.
TEST(ProcessState, ReplyCachesOfAllConnectionsShareOneBudget) {
    constexpr int64_t kBudget = 64 * 1024;
    constexpr int kReply = 1000;
    std::vector<VEKCONN*> conns(kThreads, nullptr);
    for (VEKCONN*& conn : conns) {
        void* h = nullptr;
        ASSERT_EQ(DAL_OK, VEKOpen(nullptr, &h, nullptr, nullptr));
        conn = static_cast<VEKCONN*>(h);
        setup_cache(conn, 0, 0);
    }
    const int64_t idle = cache_total_bytes();
    set_cache_budget(idle + kBudget);
    std::atomic<int> broken{0};
    std::atomic<int64_t> most{0};
    on_threads([&](int t) {
        VEKCONN* conn = conns[t];
        const std::string reply(kReply, static_cast<char>('a' + t));
        for (int i = 0; i < 400; ++i) {
            const std::string request = "GET /t" + std::to_string(t) + "/" + std::to_string(i);
            if (i % 10 == 4) {
                // A decoded page: the cursor keeps reading it after another
                // thread's store has dropped it from the cache.
                const std::string text =
                    R"({"next_offset":-1,"records":[{"id":"r","n":)" + std::to_string(i) + "}]}";
                ROW_KEYS keys;
                keys.owner = conn;
                keys.keys.emplace_back("n");
                ROW_PAGE* page = row_page_from_body(text.data(), text.size(), keys);
                if (!page) {
                    ++broken;
                    continue;
                }
                add_page_to_cache_query(conn, request.c_str(), nullptr, page);
                row_page_release(page);
                ROW_PAGE* held = nullptr;
                const char* none = nullptr;
                if (in_cache_query_reply(conn, request.c_str(), nullptr, nullptr, &held, conn, &none)) {
                    std::this_thread::yield();
                    if (held->rows != 1 || held->cell(0, 0).i != i) ++broken;
                    row_page_release(held);
                }
                continue;
            }
            if (i % 10 == 9) {
                json_t* tree = json_pack("{s:i}", "n", i);
                add_parsed_to_cache_query(conn, request.c_str(), nullptr, tree);
                json_decref(tree);
                json_t* held = nullptr;
                const char* none = nullptr;
                if (in_cache_query_reply(conn, request.c_str(), nullptr, &held, nullptr, nullptr, &none)) {
                    std::this_thread::yield();
                    if (json_integer_value(json_object_get(held, "n")) != i) ++broken;
                    json_decref(held);
                }
                continue;
            }
            add_to_cache_query(conn, request.c_str(), nullptr, reply.data(), kReply);
            // A cursor reads an earlier reply while the others store theirs.
            const std::string earlier = "GET /t" + std::to_string(t) + "/" + std::to_string(i / 2);
            const char* body = nullptr;
            if (in_cache_query(conn, earlier.c_str(), nullptr, &body)) {
                std::this_thread::yield();
                if (std::strlen(body) != static_cast<size_t>(kReply) || body[0] != reply[0]) ++broken;
                cache_release_body(conn, body);
            }
            int64_t now = cache_total_bytes() - idle, seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
        }
    });
    EXPECT_EQ(0, broken.load());
    // Each thread holds at most one entry in use beyond the budget.
    EXPECT_LE(most.load(), kBudget + kThreads * (kReply + 64));
    EXPECT_LE(cache_total_bytes() - idle, kBudget);
    EXPECT_GE(cache_total_bytes() - idle, kBudget / 2) << "the caches keep what fits";
    int64_t sum = 0;
    for (VEKCONN* conn : conns) sum += cache_bytes(conn);
    EXPECT_EQ(cache_total_bytes() - idle, sum);
    for (VEKCONN* conn : conns) VEKClose(conn);
    EXPECT_EQ(idle, cache_total_bytes());
    set_cache_budget(0);
}

// The client log's memory ring, written to from several threads, each with
// a context (a connection) of its own that fails now and then while the
// others log, and SIGUSR1 arriving meanwhile: every line of a context ends
// up once in its own file, in order, and no line of another context does.
TEST(ProcessState, TheLogRingWritesEachContextsLinesToItsOwnFile) {
    sugar_log_ring_reset();
    tvtest::TempDir dir;
    constexpr int kLines = 3000, kFailEvery = 250;
    auto file = [&](int t) { return dir.file("log" + std::to_string(t)); };
    on_threads([&](int t) {
        SUGARCONTEXT* context = sugar_new_context2(nullptr, "sugar", "", nullptr);
        ASSERT_NE(nullptr, context);
        sugar_logging_file(context, file(t).c_str());
        sugar_logging_state(context, SUGAR_LOG_DETAIL | SUGAR_LOG_ERROR | SUGAR_LOG_MEMORY);
        for (int i = 1; i <= kLines; ++i) {
            log_msg(context, SUGAR_SRC_LINK, i, SUGAR_LOG_DETAIL, "thread %d line %d", t, i);
            if (i % kFailEvery == 0) log_msg(context, SUGAR_SRC_LINK, i, SUGAR_LOG_ERROR, "thread %d failed", t);
            if (t == 1 && i % 700 == 0) raise(SIGUSR1);
        }
        sugar_release_context(context);
    });
    const std::regex line("thread (\\d+) line (\\d+)\n");
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        const std::string text = tvtest::read_file(file(t));
        int expected = 1;
        for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) {
            ASSERT_EQ(std::to_string(t), (*it)[1].str()) << "a line of another context";
            ASSERT_EQ(std::to_string(expected), (*it)[2].str()) << "a line missing, repeated or out of order";
            ++expected;
        }
        EXPECT_EQ(kLines + 1, expected);
    }
    EXPECT_EQ(0u, sugar_log_ring_lines(nullptr, nullptr));
}

}  // namespace
