// The switch of the blocked-main-thread debugging: with HB_DEBUG_BLOCKED_DAEMON=YES the
// heartbeating thread calls main_thread_blocked_debug right before it aborts the process
// for a blocked main thread, a place to stop a debugger.
#ifndef TPSV_DEBUG_H
#define TPSV_DEBUG_H

extern int is_debugging_main_thread_blocked_var;

// Sets the switch: 1 when HB_DEBUG_BLOCKED_DAEMON is exactly "YES", else 0.
void main_thread_blocked_init_debug();
int is_debugging_main_thread_blocked();
// Does nothing (a breakpoint's place).
void main_thread_blocked_debug();

#endif
