/*
 * Runs a worker on its own thread and lets threads signal each other through one-way flags.
 * odbc_thread_create hands out a thread with two semaphores; thread_clear_semaphore sets a flag
 * and thread_wait_on_semaphore looks at it or waits for it. No thread may still use a semaphore
 * when it is closed, so join a worker that touches it first. thread_stack_room stands apart and
 * measures the calling thread's own stack.
 */
#include "support/threads.h"

#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct TV_SEMAPHORE {
    std::mutex lock;
    std::condition_variable signalled_cv;
    // Guarded by lock and not reset once true, so a signal sent before the wait begins is not
    // lost.
    bool signalled = false;
};

struct TV_THREAD {
    std::thread thread;
};

void odbc_thread_init(int) {}
void thread_term(int) {}

int odbc_thread_create(TV_THREAD** thread, void (*body)(void*), void* argument, TV_SEMAPHORE** first,
                       TV_SEMAPHORE** second) {
    TV_SEMAPHORE* a = new (std::nothrow) TV_SEMAPHORE;
    TV_SEMAPHORE* b = new (std::nothrow) TV_SEMAPHORE;
    TV_THREAD* t = new (std::nothrow) TV_THREAD;
    if (!a || !b || !t) {
        delete a;
        delete b;
        delete t;
        return -1;
    }
    // The slots are filled before the body can run: it may signal them.
    *first = a;
    *second = b;
    try {
        t->thread = std::thread(body, argument);
    } catch (const std::system_error&) {
        *first = *second = nullptr;
        // The thread never started, so nothing else holds these objects.
        delete a;
        delete b;
        delete t;
        return -1;
    }
    *thread = t;
    return 0;
}

int thread_wait_on_semaphore(TV_SEMAPHORE* s, int ticks) {
    if (!s) return 1;
    std::unique_lock<std::mutex> guard(s->lock);
    // The predicate ignores spurious wakeups and ends the wait at once if the flag is already set.
    // 50 ticks give up after about 5 ms.
    if (ticks > 0)
        s->signalled_cv.wait_for(guard, std::chrono::microseconds(100) * ticks, [s] { return s->signalled; });
    return s->signalled ? 0 : 1;
}

void thread_clear_semaphore(TV_SEMAPHORE* s) {
    if (!s) return;
    {
        std::lock_guard<std::mutex> guard(s->lock);
        s->signalled = true;
    }
    s->signalled_cv.notify_all();
}

void thread_cleanup(TV_THREAD* t) {
    if (!t) return;
    // Blocks until the body returns. Destroying a std::thread that is still joinable would
    // terminate the process.
    if (t->thread.joinable()) t->thread.join();
    delete t;
}

void thread_close_semaphore(TV_SEMAPHORE* s) { delete s; }

int can_connect_async() { return 1; }

unsigned long thread_stack_room() {
    thread_local uintptr_t low = 0;
    thread_local bool known = false;
    if (!known) {
        // Set before the query, so a failed one is not repeated: low stays 0 and later calls
        // return the largest value.
        known = true;
        pthread_attr_t attributes;
        if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
            void* address = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attributes, &address, &size) == 0) low = reinterpret_cast<uintptr_t>(address);
            pthread_attr_destroy(&attributes);
        }
    }
    auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    if (!low) return static_cast<unsigned long>(-1);
    // The stack grows downwards: a frame at 0x7000 above a lowest address of 0x3000 leaves 0x4000
    // bytes.
    return here > low ? static_cast<unsigned long>(here - low) : 0;
}
