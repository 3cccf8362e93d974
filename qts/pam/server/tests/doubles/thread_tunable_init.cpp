// Double of the per-thread set-up: records the kind and notes it for the fault handler.
#include <tpsv_forward.h>
#include <tpsv_threads.h>
#include <tpsv_tunable.h>

#include "doubles.h"

void thread_tunable_init(int kind)
{
    tpsv_note_thread_kind(kind);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.thread_tunable_init.push_back(kind);
}

// The start-up's set-up of the table, the priorities and the pinning: nothing to do here.
void tpsv_ttab_init() {}
void tpsv_sched_init() {}
void tpsv_pin_init() {}
