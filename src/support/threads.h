// Worker threads and semaphores for asynchronous statement execution. A
// semaphore is a binary signal: once cleared (signalled) every wait on it
// succeeds until it is closed.
#pragma once

struct TV_THREAD;
struct TV_SEMAPHORE;

// Process start-up and shut-down hooks of the thread services (reference
// counted: one init per environment).
void odbc_thread_init(int flag);
void thread_term(int flag);

// Starts body(argument) on a new thread and makes its two semaphores
// (unsignalled). 0 when started; non-zero (nothing left behind) otherwise.
int odbc_thread_create(TV_THREAD** thread, void (*body)(void*), void* argument, TV_SEMAPHORE** first,
                       TV_SEMAPHORE** second);
// Waits up to ticks units of 100 microseconds (0: just looks). 0 once the
// semaphore has been signalled, non-zero while it has not.
int thread_wait_on_semaphore(TV_SEMAPHORE* semaphore, int ticks);
// Signals the semaphore.
void thread_clear_semaphore(TV_SEMAPHORE* semaphore);
// Joins a worker (it must have finished or be about to) and frees it.
void thread_cleanup(TV_THREAD* thread);
void thread_close_semaphore(TV_SEMAPHORE* semaphore);
// Non-zero when worker threads can be started.
int can_connect_async();

// Bytes of stack left below the caller on the current thread (the whole
// stack when its bounds cannot be read). Statements nested deeply recurse in
// the validator and the evaluator on the application's thread, whose stack
// may be small: the parser refuses a statement that would not fit.
unsigned long thread_stack_room();
