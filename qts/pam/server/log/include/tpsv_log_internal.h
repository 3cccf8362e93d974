// What the log files share with the log thread and the fault handler (both runtime's):
// not for other callers.
#ifndef TPSV_LOG_INTERNAL_H
#define TPSV_LOG_INTERNAL_H

#include <atomic>

namespace tpsv_log_internal {

// Seconds east of UTC of the last time stamp, for the fault handler (which may not call
// localtime).
extern std::atomic<long> tz_offset;

// Writes one piece taken from the log queues to its log and counts its line ends.
void write_piece(int which, const char *text);

// The main thread is recorded (log_thread_init), so am_i_the_main_thread can tell.
extern std::atomic<bool> main_thread_known;
// Sleeps ms milliseconds, whatever signals come.
void pause_ms(int ms);

} // namespace tpsv_log_internal


#include <sys/time.h>

#include <tpsv_ids.h>

namespace tpsv_log_internal {

// The printing routines with the offset to show given, for the prologue (which may run
// on the log thread and must not change CurAdap).
void print_time_at(int offset, const char *label, const timeval &interval);
void print_group_at(int offset, const GSid_array &group);

} // namespace tpsv_log_internal

#endif
