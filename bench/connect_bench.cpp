// Connect and disconnect against a server whose module metadata is about
// 3 MB (the size of a stock instance's), against the floor of that work: a
// plain Jansson parse of the same metadata reply, in the same run.
//
// Reported per benchmark: time per operation, and the peak resident memory
// that one operation adds (measured in a fresh process of this program, so
// that each figure starts from a clean heap).
#include <jansson.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_util.h"

namespace {

std::string metadata;  // the reply body the server sends

const char* const field_types[] = {"id",       "varchar", "name",  "enum",   "relate", "datetime", "date",
                                   "text",     "int",     "bool",  "currency", "decimal", "float",  "phone",
                                   "email",    "url",     "multienum", "link", "long",   "tag"};

// A metadata reply shaped like a stock instance's: many modules, each with
// many fields carrying the usual attributes.
std::string make_metadata(size_t modules, size_t fields) {
    json_t* mods = json_object();
    json_object_set_new(mods, "_hash", json_string("0123456789abcdef0123456789abcdef"));
    for (size_t m = 0; m < modules; ++m) {
        std::string module = "Module" + std::to_string(m);
        json_t* fs = json_object();
        for (size_t f = 0; f < fields; ++f) {
            std::string name = f == 0 ? "id" : "field_" + std::to_string(f) + "_c";
            const char* type = f == 0 ? "id" : field_types[f % std::size(field_types)];
            json_t* field = json_pack(
                "{s:s, s:s, s:s, s:s, s:i, s:s, s:b, s:b, s:b, s:s, s:s, s:b, s:s}", "name", name.c_str(), "vname",
                ("LBL_" + name).c_str(), "type", type, "dbType", type, "len", 255, "comment",
                "A field of the kind a customised instance carries in every module", "required", 0, "massupdate",
                1, "reportable", 1, "importable", "true", "duplicate_merge", "enabled", "audited", 0, "studio",
                "visible");
            json_object_set_new(fs, name.c_str(), field);
        }
        json_object_set_new(fs, "_hash", json_string("fedcba9876543210fedcba9876543210"));
        json_object_set_new(mods, module.c_str(),
                            json_pack("{s:o, s:b, s:s}", "fields", fs, "isBwcEnabled", 0, "_hash", "0a1b2c3d"));
    }
    json_t* root = json_pack("{s:o, s:{s:[s,s]}, s:s}", "modules", mods, "full_module_list", "_hash", "a", "b",
                             "_hash", "root");
    char* text = json_dumps(root, JSON_COMPACT);
    std::string out = text;
    free(text);
    json_decref(root);
    return out;
}

std::string base64(const std::string& data) {
    static const char* const table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((data.size() + 2) / 3 * 4);
    for (size_t i = 0; i < data.size(); i += 3) {
        uint32_t n = static_cast<uint8_t>(data[i]) << 16;
        if (i + 1 < data.size()) n |= static_cast<uint8_t>(data[i + 1]) << 8;
        if (i + 2 < data.size()) n |= static_cast<uint8_t>(data[i + 2]);
        out += table[(n >> 18) & 63];
        out += table[(n >> 12) & 63];
        out += i + 1 < data.size() ? table[(n >> 6) & 63] : '=';
        out += i + 2 < data.size() ? table[n & 63] : '=';
    }
    return out;
}

tvtest::FakeSugar& server() { return tvbench::fake_server(); }

void start_server() {
    metadata = make_metadata(120, 80);
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(metadata.size()) + "\r\nConnection: close\r\n\r\n" + metadata;
    server().add_fault(R"({"mode":"raw","path":"/metadata","times":0,"data_b64":")" + base64(reply) + "\"}");
}

std::string connection_string() {
    return "uri=" + server().base_url() + ";uid=" + tvtest::FakeSugar::user() + ";pwd=" +
           tvtest::FakeSugar::password();
}

struct Connection {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    Connection() {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    }
    ~Connection() {
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    bool connect_disconnect(const std::string& text) {
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                        SQL_DRIVER_NOPROMPT);
        if (!SQL_SUCCEEDED(rc)) return false;
        return SQL_SUCCEEDED(SQLDisconnect(dbc));
    }
};

bool parse_once() {
    json_error_t error;
    json_t* root = json_loadb(metadata.data(), metadata.size(), 0, &error);
    bool ok = root != nullptr;
    json_decref(root);
    return ok;
}

std::string metadata_file;  // the reply body, for the memory measurement of the parse

// Peak resident memory (KiB) that one operation ("connect" or "parse") adds
// to a fresh process of this program that does nothing.
long peak_kib(const std::string& what, const std::string& argument) {
    return tvbench::measured_difference(what, "idle", argument);
}

// The child side of peak_kib: does the operation, prints its peak.
int measure(const std::string& what, const std::string& argument) {
    bool ok = false;
    if (what == "idle") {
        ok = true;
    } else if (what == "connect") {
        Connection c;
        ok = c.connect_disconnect(argument);
    } else if (what == "parse") {
        FILE* f = std::fopen(argument.c_str(), "rb");
        if (!f) return 1;
        std::string text;
        char buffer[65536];
        while (size_t n = std::fread(buffer, 1, sizeof buffer, f)) text.append(buffer, n);
        std::fclose(f);
        json_error_t error;
        json_t* root = json_loadb(text.data(), text.size(), 0, &error);
        ok = root != nullptr;
        json_decref(root);
    }
    if (!ok) return 1;
    std::printf("%ld\n", tvbench::own_memory_kib("VmHWM"));
    return 0;
}

void BM_ConnectDisconnect(benchmark::State& state) {
    Connection c;
    std::string text = connection_string();
    for (auto _ : state)
        if (!c.connect_disconnect(text)) state.SkipWithError("connect failed");
    state.counters["metadata_bytes"] = static_cast<double>(metadata.size());
    state.counters["peak_kib"] = static_cast<double>(peak_kib("connect", text));
}

void BM_JanssonParseBaseline(benchmark::State& state) {
    for (auto _ : state)
        if (!parse_once()) state.SkipWithError("parse failed");
    state.counters["metadata_bytes"] = static_cast<double>(metadata.size());
    state.counters["peak_kib"] = static_cast<double>(peak_kib("parse", metadata_file));
}

BENCHMARK(BM_ConnectDisconnect)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_JanssonParseBaseline)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    tvtest::TempDir dir;
    try {
        start_server();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot start the fake server: %s\n", e.what());
        return 1;
    }
    metadata_file = dir.file("metadata.json");
    dir.write("metadata.json", metadata);
    std::printf("metadata reply: %zu bytes\n", metadata.size());
    tvbench::FigureReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    double t_driver = reporter.seconds("BM_ConnectDisconnect"), t_base = reporter.seconds("BM_JanssonParseBaseline");
    double m_driver = reporter.counter("BM_ConnectDisconnect", "peak_kib");
    double m_base = reporter.counter("BM_JanssonParseBaseline", "peak_kib");
    if (t_driver > 0 && t_base > 0)
        std::printf("connect+disconnect / plain Jansson parse: time %.2fx, peak memory %.2fx (%.0f KiB vs %.0f KiB)\n",
                    t_driver / t_base, m_base > 0 ? m_driver / m_base : 0.0, m_driver, m_base);
    benchmark::Shutdown();
    server().stop();
    return 0;
}
