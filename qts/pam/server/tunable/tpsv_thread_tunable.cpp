// The registration of a daemon thread: its kind for the fault handler, its stack warmed
// up and locked, its priority, its entry in the thread table.
#include <tpsv_thread_kinds.h>
#include <tpsv_tunable.h>

#include <pthread.h>

void thread_tunable_init(int kind)
{
    tpsv_note_thread_kind(kind);
    void *stack = nullptr;
    unsigned int size = 0;
    tpsv_pin_warmup_stack(kind, &stack, &size);
    unsigned long tid = static_cast<unsigned long>(pthread_self());
    tpsv_pin_stack(1, &tid, &kind, &stack, &size);
    tpsv_sched_setprio_thread(1, &tid, &kind, &stack, &size);
    tpsv_ttab_add(tid, kind, stack, size);
}
