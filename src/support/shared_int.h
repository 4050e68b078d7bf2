// SharedInt32: a 32-bit field of a record that threads other than the one
// working on the record read or write meanwhile (SQLCancel raising a
// statement's cancel flag, a poll reading its state). Every access is
// atomic, copies of the whole record included, so that no thread ever reads
// it half written.
//
// It stays a plain 32-bit word in the record: a zero-filled record holds 0,
// and records holding it are copied with their assignment (never memcpy).
#pragma once
#include <atomic>
#include <cstdint>

class SharedInt32 {
public:
    SharedInt32() = default;
    SharedInt32(const SharedInt32& other) noexcept : value_(other.load()) {}
    SharedInt32& operator=(const SharedInt32& other) noexcept {
        store(other.load());
        return *this;
    }
    SharedInt32& operator=(int32_t value) noexcept {
        store(value);
        return *this;
    }
    operator int32_t() const noexcept { return load(); }

    // Acquire and release: what a thread wrote before it stored a value is
    // seen by the thread that loads it (and on x86-64 both are plain moves).
    int32_t load(std::memory_order order = std::memory_order_acquire) const noexcept { return ref().load(order); }
    void store(int32_t value, std::memory_order order = std::memory_order_release) noexcept {
        ref().store(value, order);
    }
    int32_t fetch_add(int32_t delta) noexcept { return ref().fetch_add(delta); }
    int32_t fetch_sub(int32_t delta) noexcept { return ref().fetch_sub(delta); }

private:
    std::atomic_ref<int32_t> ref() const noexcept { return std::atomic_ref<int32_t>(const_cast<int32_t&>(value_)); }
    int32_t value_;
};

static_assert(sizeof(SharedInt32) == sizeof(int32_t));
