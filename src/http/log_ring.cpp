// The client log's memory ring: the latest 99,999 lines of the process, kept
// in memory and written out after an ERROR line or on SIGUSR1. The signal
// handler only raises a flag; the dump itself runs on the next log call (or
// sugar_log_dump_ring) under the ring's lock.
#include <signal.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "http/log.h"
#include "http/log_internal.h"

namespace {

constexpr size_t kSlots = 100000;

struct Ring {
    std::mutex lock;
    std::vector<std::string> slots;  // created on first use
    std::vector<bool> used;
    size_t write = 0;
    size_t oldest = 0;
    bool has_target = false;
    std::string target_path;  // copied, so a released context is never touched
    uint32_t target_flags = 0;
};

Ring& ring() {
    static Ring* instance = new Ring;  // lives to the end of the process
    return *instance;
}

std::atomic<bool> dump_requested{false};

extern "C" void on_sigusr1(int) { dump_requested.store(true, std::memory_order_relaxed); }

void install_handler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_sigusr1;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

void add_line_locked(Ring& r, const SUGARCONTEXT* context, std::string line) {
    if (r.slots.empty()) {
        r.slots.resize(kSlots);
        r.used.assign(kSlots, false);
        r.write = r.oldest = 0;
        install_handler();
    }
    if (!r.has_target && context) {
        r.has_target = true;
        r.target_path = context->log_file;
        r.target_flags = context->log_flags;
    }
    r.slots[r.write] = std::move(line);
    r.used[r.write] = true;
    r.write = (r.write + 1) % kSlots;
    if (r.write == r.oldest) {
        r.slots[r.oldest].clear();
        r.slots[r.oldest].shrink_to_fit();
        r.used[r.oldest] = false;
        r.oldest = (r.oldest + 1) % kSlots;
    }
}

std::string banner(const char* title) {
    std::string stars(100, '*');
    std::string middle = std::string("*   ") + title;
    middle.resize(99, ' ');
    middle += '*';
    return stars + "\n" + middle + "\n" + stars + "\n";
}

void dump_locked(Ring& r) {
    if (r.slots.empty()) return;
    std::string text = banner("Start of log dump");
    for (size_t i = r.oldest; i != r.write; i = (i + 1) % kSlots) {
        if (r.used[i]) text += r.slots[i] + "\n";
        r.slots[i].clear();
        r.slots[i].shrink_to_fit();
        r.used[i] = false;
    }
    text += banner("End of log dump");
    r.write = r.oldest = 0;
    tvlog::write_out(r.target_path.c_str(), r.target_flags, text);
}

}  // namespace

namespace tvlog {

void check_dump_request() {
    if (!dump_requested.load(std::memory_order_relaxed)) return;
    if (!dump_requested.exchange(false)) return;
    sugar_log_dump_ring();
}

}  // namespace tvlog

void sugar_log_dump_ring() {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    dump_locked(r);
}

void sugar_log_failure(const SUGARHEAD* record, const char* source, int line, const char* text) {
    const uint32_t flags = tvlog::record_flags(record);
    if (tvlog::kind_enabled(flags, SUGAR_LOG_ERROR)) {
        log_msg(record, source, line, SUGAR_LOG_ERROR, "%s", text ? text : "");
        return;
    }
    if (!(flags & SUGAR_LOG_MEMORY)) return;
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    if (!r.slots.empty() && r.write != r.oldest) dump_locked(r);
}

void sugar_log_mem_msg(const SUGARHEAD* record, const char* source, int line, int kind, const char* format,
                       va_list args) {
    uint32_t flags = tvlog::record_flags(record);
    if (!tvlog::kind_enabled(flags, kind)) return;
    const SUGARCONTEXT* context = tvlog::record_context(record);
    if (!context) return;
    std::string text = tvlog::format_line(record, source, line, kind, "ZAZUZEZO", true, format, args);
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    add_line_locked(r, context, std::move(text));
    if (kind == SUGAR_LOG_ERROR) dump_locked(r);
}

namespace {

void mem_packet(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer,
                size_t length, const char* tag, const char* format, va_list args) {
    uint32_t flags = tvlog::record_flags(record);
    if (!(flags & SUGAR_LOG_PKTDUMP)) return;
    const SUGARCONTEXT* context = tvlog::record_context(record);
    if (!context) return;
    std::string text = tvlog::format_line(record, source, line, kind, tag, true, format, args);
    const std::string copy = sugar_mask_secrets(context, static_cast<const char*>(buffer), buffer ? length : 0);
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    add_line_locked(r, context, std::move(text));
    if (!copy.empty()) {
        add_line_locked(r, context, "");
        const auto* bytes = reinterpret_cast<const unsigned char*>(copy.data());
        for (size_t row = 0; row < copy.size(); row += 16) {
            size_t n = copy.size() - row < 16 ? copy.size() - row : 16;
            add_line_locked(r, context, "          " + tvlog::dump_row(bytes + row, n));
        }
        add_line_locked(r, context, "");
    }
    if (kind == SUGAR_LOG_ERROR) dump_locked(r);
}

}  // namespace

void sugar_log_mem_pkt(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer,
                       size_t length, const char* format, va_list args) {
    mem_packet(record, source, line, kind, buffer, length, "VUZEDEDID", format, args);
}

void sugar_log_mem_string(const SUGARHEAD* record, const char* source, int line, int kind, const void* buffer,
                          size_t length, const char* format, ...) {
    va_list args;
    va_start(args, format);
    mem_packet(record, source, line, kind, buffer, length, "ZAZUZEZO", format, args);
    va_end(args);
}

size_t sugar_log_ring_lines(void (*visit)(const char* line, void* arg), void* arg) {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    if (r.slots.empty()) return 0;
    size_t count = 0;
    for (size_t i = r.oldest; i != r.write; i = (i + 1) % kSlots) {
        if (!r.used[i]) continue;
        ++count;
        if (visit) visit(r.slots[i].c_str(), arg);
    }
    return count;
}

void sugar_log_ring_reset() {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto& slot : r.slots) {
        slot.clear();
        slot.shrink_to_fit();
    }
    r.used.assign(r.slots.size(), false);
    r.write = r.oldest = 0;
    r.has_target = false;
    r.target_path.clear();
    r.target_flags = 0;
}
