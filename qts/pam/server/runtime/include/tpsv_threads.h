// Thread stack sizes and the start of a daemon thread, and the log thread.
#ifndef TPSV_THREADS_H
#define TPSV_THREADS_H

#include <pthread.h>
#include <stddef.h>

#include <tpsv_thread_kinds.h>

// (The kinds of the daemon's threads are tpsv_thread_kinds.h's.)

// Sets the stack size of attr to size when size is smaller than its current size and
// larger than 16384 bytes (a larger request keeps the default); failures of the calls
// are logged with message 739.
void set_stack_size(pthread_attr_t *attr, unsigned int size);

// The stack size to ask for a thread that needs bytes: more under the address
// sanitizer, whose frames are larger.
unsigned int tpsv_thread_stack(unsigned int bytes);

// Starts a daemon thread of fn (given arg) with system contention scope and a stack of
// stack bytes (more under the address sanitizer, whose frames are larger); with explicit
// scheduling and explicitly joinable when joinable is set, else with the default
// attributes. A failure records TS_THATTR_ER or TS_THCREATE_ER with detail (the thread's
// name), prints error message 150 or 151 (naming routine) and ends the process with exit
// status 8.
void tpsv_start_thread(const char *detail, void *(*fn)(void *), unsigned int stack, bool joinable,
                       pthread_t *tid, void *arg = nullptr, const char *routine = "tpsv_start_thread");

// The same attributes, fn called with arg, for threads whose failure to start must not
// end the daemon (one per client connection): 0, or pthread_create's error number after
// logging it with message 739. Nothing is recorded in the error log.
int tpsv_try_start_thread(void *(*fn)(void *), void *arg, unsigned int stack, bool joinable, pthread_t *tid);

// The log thread over the log's rings (tpsv_logthread.h). log_thread_init records the
// calling thread as the main thread and, unless HB_NO_LOGGING_THREAD is "YES", starts the
// queues and the log thread (exit 8 when it cannot be started). log_thread_terminate
// ends it: queues the end marker, switches every thread to direct writing, lets the
// thread write what was queued and writes anything left itself. Main thread.
void log_thread_init();
void log_thread_terminate();

#endif
