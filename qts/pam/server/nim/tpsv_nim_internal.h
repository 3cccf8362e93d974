// What the module controller and its event handlers share inside the daemon: timer
// helpers, the disabling of the local adapter, the
// renames of a dead module's core and log, and the guard that lets a message's handler
// end its own controller.
#ifndef TPSV_NIM_INTERNAL_H
#define TPSV_NIM_INTERNAL_H

#include <string.h>
#include <sys/time.h>

#include <tpsv_timer.h>

class NIM_control;

// Schedules fn(arg) on the daemon's timer queue delay from now; returns its id.
timer_id_t schedule_in(timer_function_t fn, void *arg, timeval delay);
// Unschedules the timer held in id (when one is) and clears id.
void cancel_timer(timer_id_t &id);

// Records TS_LOC_DOWN_ST for the controller's interface (when record is set), then
// handle_disable_adapter (net) and adapter_control[net] = 1, keeping CurAdap.
void local_adapter_down(NIM_control *c, int net, uint32_t address, bool record);
// The disabling of the module events: with an empty group only adapter_enabled[net] = 0,
// else handle_disable_adapter (net) and adapter_control[net] = 1.
void disable_local_adapter(int net);

// In the daemon's working directory: "core" (or else the first "core.<n>.<n>") becomes
// "core.<name>"; in the log directory the module log name becomes "<name>.saved". No
// link is followed; a file that is not a regular file is left.
void save_core(const char *name);
void save_module_log(const char *name);

// check_incoming_packets brackets the handling of one message: a controller destroyed
// meanwhile (a refresh ending every module) is destroyed only at the end, and
// nim_handling_end then returns true. destroy_nim_control destroys at once otherwise.
void nim_handling_begin(NIM_control *c);
bool nim_handling_end(NIM_control *c);
void destroy_nim_control(NIM_control *c);

#endif
