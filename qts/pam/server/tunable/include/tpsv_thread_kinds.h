// The kinds of the daemon's threads and each thread's own kind, readable from a fault
// handler.
#ifndef TPSV_THREAD_KINDS_H
#define TPSV_THREAD_KINDS_H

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

#endif
