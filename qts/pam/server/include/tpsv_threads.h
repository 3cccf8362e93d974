// The kinds of the daemon's threads, each thread's own kind (readable from a fault
// handler), thread stack sizes and the start of a daemon thread.
#ifndef TPSV_THREADS_H
#define TPSV_THREADS_H

#include <pthread.h>
#include <stddef.h>

enum tpsv_thread_kind {
    TPSV_THREAD_MAIN = 0,
    TPSV_THREAD_HEARTBEAT = 1,
    TPSV_THREAD_PRINT = 2, // the log thread
    TPSV_THREAD_SIGNAL = 3,
    TPSV_THREAD_CSOCK_S = 4,
    TPSV_THREAD_CSOCK_R = 5,
    TPSV_THREAD_ACCEPT = 6,
    TPSV_THREAD_RSOCK_S = 7,
    TPSV_THREAD_RSOCK_R = 8,
    TPSV_THREAD_RS232_S = 9,
    TPSV_THREAD_RS232_R = 10,
    TPSV_THREAD_TMSCSI_S = 11,
    TPSV_THREAD_TMSCSI_R = 12,
    TPSV_THREAD_TMSSA_S = 13,
    TPSV_THREAD_TMSSA_R = 14,
    TPSV_THREAD_OTHER = 15,
    TPSV_THREAD_UNUSED = 16
};

// "MAIN", "HEARTBEAT", ... "UNUSED"; any other value gives "UNKNOWN".
const char *tpsv_ttab_get_thread_name(int type);

// Notes the calling thread's kind where a fault handler can read it without a lock
// (the thread table takes one). Every daemon thread notes its kind when it registers;
// thread_tunable_init is the place for the threads that start-up registers.
void tpsv_note_thread_kind(int kind);
// The calling thread's noted kind, -1 when none. Async-signal-safe.
int tpsv_current_thread_kind();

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
