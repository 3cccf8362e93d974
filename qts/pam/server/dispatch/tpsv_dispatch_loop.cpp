// The dispatch loop itself, in a file of its own: a program that must stop short of it
// (the start-up tests' probe) brings its own dispatch_loop_3p, and this object is then
// never taken from the library.
#include <tpsv_check.h>
#include <tpsv_client.h>
#include <tpsv_death.h>
#include <tpsv_dispatch.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_proclaim.h>

void dispatch_loop_3p()
{
    dispatch_loop_start_3p();
    packet_str *held = nullptr;
    for (;;)
        dispatch_batch_3p(&held);
}
