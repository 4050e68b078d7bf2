// Memory of one wide reply page while the link decodes it: an 80 MB page of
// 60-field records (short texts, numbers, nulls, a list, as SugarCRM writes
// Contacts) held as a reply body and decoded into a page of cells for a
// table of those 60 fields, as the link decodes it. The figure is
// the peak resident size of a fresh process that does it, less that of one
// that does nothing, over the page's size (goal: under 3); the baseline is
// the same process holding the body alone (1 and a little), measured in the
// same run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "crm/row_page.h"
#include "http/response.h"

namespace {

constexpr size_t kPageBytes = 80u << 20;

// A page of records until it reaches kPageBytes.
std::string make_page() {
    std::string page = "{\"next_offset\":-1,\"records\":[";
    char field[160];
    for (int r = 0; page.size() < kPageBytes; ++r) {
        if (r) page += ',';
        page += '{';
        for (int f = 0; f < 60; ++f) {
            if (f) page += ',';
            switch (f % 6) {
                case 0: std::snprintf(field, sizeof field, "\"field_%d\":\"value %d of record %d\"", f, f, r); break;
                case 1: std::snprintf(field, sizeof field, "\"field_%d\":%d", f, r * 7 + f); break;
                case 2: std::snprintf(field, sizeof field, "\"field_%d\":null", f); break;
                case 3: std::snprintf(field, sizeof field, "\"field_%d\":\"\"", f); break;
                case 4: std::snprintf(field, sizeof field, "\"field_%d\":\"2024-05-%02dT10:11:12+00:00\"", f, 1 + r % 28); break;
                default: std::snprintf(field, sizeof field, "\"field_%d\":[\"a\",\"b\"]", f); break;
            }
            page += field;
        }
        page += '}';
    }
    page += "]}";
    return page;
}

// The child: "decode" holds the page as a reply body and decodes it,
// "body" only holds it, "idle" does nothing; prints the peak (KiB).
int measure(const std::string& what) {
    if (what != "idle") {
        std::string page = make_page();
        SUGARRESPONSE* response = sugar_new_response(nullptr);
        if (!response) return 1;
        response->body = static_cast<char*>(std::malloc(page.size() + 1));
        if (!response->body) return 1;
        std::memcpy(response->body, page.data(), page.size() + 1);
        response->size = static_cast<int32_t>(page.size());
        std::string().swap(page);
        if (what == "decode") {
            std::vector<std::string> names;
            for (int f = 0; f < 60; ++f) names.push_back("field_" + std::to_string(f));
            ROW_KEYS keys;
            for (const std::string& n : names) keys.keys.emplace_back(n);
            ROW_PAGE* page = row_page_from_body(response->body, static_cast<size_t>(response->size), keys);
            if (!page) return 1;
            // The link lets the body go once the page is decoded.
            sugar_release_response(response);
            response = nullptr;
            row_page_release(page);
        }
        sugar_release_response(response);
    }
    std::printf("%ld\n", tvbench::own_memory_kib("VmHWM"));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--measure") == 0) return measure(argv[2]);
    std::printf("nproc %ld\n", sysconf(_SC_NPROCESSORS_ONLN));
    const double page_kib = static_cast<double>(make_page().size()) / 1024.0;
    // Building the page text takes a string of its size in every child but
    // "idle"; the body figure shows that share.
    long body = tvbench::measured_difference("body", "idle", "-");
    long decode = tvbench::measured_difference("decode", "idle", "-");
    if (body < 0 || decode < 0) {
        std::printf("measurement failed\n");
        return 1;
    }
    std::printf("page %.1f MiB: holding the body %.1f MiB (%.2fx the page), decoding it %.1f MiB (%.2fx the page; "
                "goal under 3x)\n",
                page_kib / 1024.0, body / 1024.0, body / page_kib, decode / 1024.0, decode / page_kib);
    return 0;
}
