// The blocked-main-thread debugging switch.
#include <tpsv_debug.h>

#include <stdlib.h>
#include <string.h>

// Caches whether HB_DEBUG_BLOCKED_DAEMON is exactly YES; the flag stays 0 until
// main_thread_blocked_init_debug runs, and a later change of the environment needs another call.
int is_debugging_main_thread_blocked_var = 0;

void main_thread_blocked_init_debug()
{
    const char *v = getenv("HB_DEBUG_BLOCKED_DAEMON");
    is_debugging_main_thread_blocked_var = v != nullptr && strcmp(v, "YES") == 0 ? 1 : 0;
}

int is_debugging_main_thread_blocked()
{
    return is_debugging_main_thread_blocked_var;
}

void main_thread_blocked_debug()
{
    asm volatile("" ::: "memory");
}
