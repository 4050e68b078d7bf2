// The record array of a descriptor.
#include "frame/desc_records.h"

#include <cstring>
#include <limits>

namespace {

const char* const kNoMemory = "Memory allocation error";

// The largest COUNT a descriptor can hold (COUNT is 16-bit).
constexpr int kMaxRecords = std::numeric_limits<int16_t>::max();

DIAG_HEADER* target_diag(DESC* desc, DIAG_HEADER* diag) {
    if (diag) return diag;
    return desc->dbc ? desc->dbc->diag : desc->diag;
}

int no_memory(DESC* desc, DIAG_HEADER* diag) {
    post_error(target_diag(desc, diag), "HY001", kNoMemory);
    return -1;
}

bool ensure_pool(DESC* desc) {
    if (!desc->record_pool) desc->record_pool = tv_mem_alloc_handle(desc->pool);
    return desc->record_pool != nullptr;
}

void release_values(DESC* desc) {
    if (!desc->records) return;
    for (int i = 0; i <= desc->count && i < desc->records_allocated; ++i) {
        DESCREC& r = desc->records[i];
        if (r.value) {
            release_value(desc->record_pool, r.value);
            r.value = nullptr;
        }
    }
}

}  // namespace

// ---- The record array ---------------------------------------------------------

int expand_desc(DESC* desc, int n, int bookmark, DIAG_HEADER* diag) {
    if (n < 0) n = 0;
    const int wanted = bookmark ? n + 1 : n;
    if (wanted > kMaxRecords) {
        post_error(target_diag(desc, diag), "07009", "Invalid descriptor index");
        return -1;
    }
    if (desc->records && desc->count >= wanted) return 0;
    if (!desc->records || desc->records_allocated < wanted + 1) {
        if (!ensure_pool(desc)) return no_memory(desc, diag);
        // Grow geometrically: binding column after column stays linear.
        int capacity = wanted + 1;
        if (desc->records && desc->records_allocated * 2 > capacity) capacity = desc->records_allocated * 2;
        if (capacity > kMaxRecords + 1) capacity = kMaxRecords + 1;
        auto* grown = static_cast<DESCREC*>(
            tv_mem_calloc(desc->record_pool, sizeof(DESCREC) * static_cast<size_t>(capacity)));
        if (!grown) return no_memory(desc, diag);
        if (desc->records) {
            std::memcpy(grown, desc->records, sizeof(DESCREC) * static_cast<size_t>(desc->count + 1));
            tv_mem_free(desc->record_pool, desc->records);
        }
        desc->records = grown;
        desc->records_allocated = capacity;
    }
    desc->count = static_cast<int16_t>(wanted);
    return 0;
}

void contract_desc(DESC* desc, int n, int bookmark) {
    if (!is_application_desc(desc) || !desc->records) return;
    if (n < 0) n = 0;
    const int keep = bookmark ? n + 1 : n;
    if (keep >= desc->count) return;
    for (int i = keep + 1; i <= desc->count; ++i) std::memset(&desc->records[i], 0, sizeof(DESCREC));
    desc->count = static_cast<int16_t>(keep);
}

int create_bookmark_field(DESC* desc, DIAG_HEADER* diag) {
    if (desc->records) return 0;
    if (expand_desc(desc, 0, 0, diag) == -1) return -1;
    desc->count = 0;
    return 0;
}

void trim_desc(DESC* desc) {
    if (!desc->records) {
        if (desc->count < 0) desc->count = 0;
        return;
    }
    while (desc->count > 0) {
        const DESCREC& r = desc->records[desc->count];
        if (r.data_ptr || r.indicator_ptr || r.octet_length_ptr) break;
        desc->count--;
    }
    if (desc->count < 0) desc->count = 0;
}

void release_pd(DESC* desc) {
    release_values(desc);
    if (desc->record_pool) tv_mem_release_handle(desc->record_pool);
    desc->record_pool = nullptr;
    desc->records = nullptr;
    desc->records_allocated = 0;
    desc->count = 0;
}

int create_pd(DESC* desc) {
    release_pd(desc);
    if (!ensure_pool(desc)) return no_memory(desc, nullptr);
    return 0;
}

int empty_desc(DESC* desc, DIAG_HEADER* diag) {
    release_pd(desc);
    if (!ensure_pool(desc)) return no_memory(desc, diag);
    return 0;
}

bool set_record_name(DESC* desc, char** field, const char* text) {
    if (!text) {
        *field = nullptr;
        return true;
    }
    if (!ensure_pool(desc)) return false;
    *field = tv_mem_strdup(desc->record_pool, text);
    return *field != nullptr;
}
