// The client log's memory ring: the latest 99,999 lines of the process, kept
// in memory with the context each came from. A context's ERROR line (or a
// failure it reports) writes out that context's lines to its own log file;
// SIGUSR1 writes out every context's lines, each to its own file. The signal
// handler only raises a flag; the dump itself runs on the next log call (or
// sugar_log_dump_ring). Lines are taken out of the ring under its lock and
// written out after it is released.
#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "http/log.h"
#include "http/log_internal.h"

namespace {

constexpr size_t kSlots = 100000;

// A line and the context it came from (0: the slot holds no line).
struct Slot {
    uint64_t owner = 0;
    std::string text;
};

// Where a context's lines go, copied from the context so that a released
// context is never touched, and how many of its lines the ring holds.
struct Target {
    std::string path;
    uint32_t flags = 0;
    size_t lines = 0;
};

struct Ring {
    std::mutex lock;
    std::vector<Slot> slots;  // created on first use
    size_t write = 0;
    size_t oldest = 0;
    std::unordered_map<uint64_t, Target> targets;  // the contexts with lines in the ring
    uint64_t dumps_taken = 0;  // dumps taken out so far (under lock)
    // Dumps are written in the order they were taken, after lock is
    // released: dumps_written counts those done (under write_order).
    std::mutex write_order;
    std::condition_variable written_one;
    uint64_t dumps_written = 0;
};

Ring& ring() {
    static Ring* instance = new Ring;  // lives to the end of the process
    return *instance;
}

// A dump taken out of the ring, to be written once its lock is released.
struct Dump {
    std::string path;
    uint32_t flags = 0;
    std::string text;
};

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

// Empties a slot, forgetting its context's target with its last line.
void clear_slot_locked(Ring& r, Slot& slot) {
    if (!slot.owner) return;
    auto it = r.targets.find(slot.owner);
    if (it != r.targets.end() && --it->second.lines == 0) r.targets.erase(it);
    slot.owner = 0;
    slot.text.clear();
    slot.text.shrink_to_fit();
}

void add_line_locked(Ring& r, const SUGARCONTEXT* context, std::string line) {
    if (r.slots.empty()) {
        r.slots.resize(kSlots);
        r.write = r.oldest = 0;
        install_handler();
    }
    Target& target = r.targets[context->log_id];
    // The context's file as it is now (a context may be given another).
    if (target.path != context->log_file) target.path = context->log_file;
    target.flags = context->log_flags;
    ++target.lines;
    Slot& slot = r.slots[r.write];
    clear_slot_locked(r, slot);
    slot.owner = context->log_id;
    slot.text = std::move(line);
    r.write = (r.write + 1) % kSlots;
    if (r.write == r.oldest) {
        clear_slot_locked(r, r.slots[r.oldest]);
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

// Takes the lines of one context (owner), or of every context (owner 0),
// out of the ring: one dump per context, in the order of their oldest lines.
std::vector<Dump> take_locked(Ring& r, uint64_t owner) {
    std::vector<Dump> dumps;
    if (r.slots.empty()) return dumps;
    if (owner && !r.targets.count(owner)) return dumps;
    std::unordered_map<uint64_t, size_t> index;  // context -> its dump
    for (size_t i = r.oldest; i != r.write; i = (i + 1) % kSlots) {
        Slot& slot = r.slots[i];
        if (!slot.owner || (owner && slot.owner != owner)) continue;
        auto [at, added] = index.try_emplace(slot.owner, dumps.size());
        if (added) {
            const Target& target = r.targets[slot.owner];
            dumps.push_back(Dump{target.path, target.flags, banner("Start of log dump")});
        }
        std::string& text = dumps[at->second].text;
        text += slot.text;
        text += '\n';
        clear_slot_locked(r, slot);
    }
    for (Dump& d : dumps) d.text += banner("End of log dump");
    // Lines taken from the oldest end free their slots for new lines.
    while (r.oldest != r.write && !r.slots[r.oldest].owner) r.oldest = (r.oldest + 1) % kSlots;
    if (r.oldest == r.write) r.write = r.oldest = 0;
    return dumps;
}

// Takes the lines under the ring's lock and writes them after it, so that
// no line waits for a file; a dump taken earlier (older lines of the same
// context, perhaps) is written first.
void dump(uint64_t owner) {
    Ring& r = ring();
    std::vector<Dump> dumps;
    uint64_t turn = 0;
    {
        std::lock_guard<std::mutex> hold(r.lock);
        dumps = take_locked(r, owner);
        if (dumps.empty()) return;
        turn = r.dumps_taken++;
    }
    {
        std::unique_lock<std::mutex> order(r.write_order);
        r.written_one.wait(order, [&] { return r.dumps_written == turn; });
    }
    // The next dump's turn comes however this one ends.
    struct Done {
        Ring& r;
        ~Done() {
            {
                std::lock_guard<std::mutex> order(r.write_order);
                ++r.dumps_written;
            }
            r.written_one.notify_all();
        }
    } done{r};
    for (const Dump& d : dumps) tvlog::write_out(d.path.c_str(), d.flags, d.text);
}

}  // namespace

namespace tvlog {

void check_dump_request() {
    if (!dump_requested.load(std::memory_order_relaxed)) return;
    if (!dump_requested.exchange(false)) return;
    sugar_log_dump_ring();
}

}  // namespace tvlog

void sugar_log_dump_ring() { dump(0); }

void sugar_log_failure(const SUGARHEAD* record, const char* source, int line, const char* text) {
    const uint32_t flags = tvlog::record_flags(record);
    if (tvlog::kind_enabled(flags, SUGAR_LOG_ERROR)) {
        log_msg(record, source, line, SUGAR_LOG_ERROR, "%s", text ? text : "");
        return;
    }
    if (!(flags & SUGAR_LOG_MEMORY)) return;
    const SUGARCONTEXT* context = tvlog::record_context(record);
    if (context) dump(context->log_id);
}

void sugar_log_mem_msg(const SUGARHEAD* record, const char* source, int line, int kind, const char* format,
                       va_list args) {
    uint32_t flags = tvlog::record_flags(record);
    if (!tvlog::kind_enabled(flags, kind)) return;
    const SUGARCONTEXT* context = tvlog::record_context(record);
    if (!context) return;
    std::string text = tvlog::format_line(record, source, line, kind, "ZAZUZEZO", true, format, args);
    {
        Ring& r = ring();
        std::lock_guard<std::mutex> hold(r.lock);
        add_line_locked(r, context, std::move(text));
    }
    if (kind == SUGAR_LOG_ERROR) dump(context->log_id);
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
    {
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
    }
    if (kind == SUGAR_LOG_ERROR) dump(context->log_id);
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
        if (!r.slots[i].owner) continue;
        ++count;
        if (visit) visit(r.slots[i].text.c_str(), arg);
    }
    return count;
}

void sugar_log_ring_reset() {
    Ring& r = ring();
    std::lock_guard<std::mutex> hold(r.lock);
    for (auto& slot : r.slots) {
        slot.owner = 0;
        slot.text.clear();
        slot.text.shrink_to_fit();
    }
    r.write = r.oldest = 0;
    r.targets.clear();
}
