// The settable clock of the tests: once set, GET_TIME_OF_DAY and tpsv_monotonic_time
// read it instead of the system's clocks, until use_system. Link cu_testclock.
#ifndef CU_TEST_CLOCK_H
#define CU_TEST_CLOCK_H

#include <sys/time.h>

#include <cstdint>

namespace tpsv_test_clock {

// Both clocks stop: the time of day reads wall, the monotonic clock its own origin.
void set(timeval wall);
void set(int64_t wall_seconds, int64_t usec = 0);
// Both clocks move forward together by us microseconds (time passing).
void advance_us(int64_t us);
// The time of day alone jumps by us (negative: back); the monotonic clock stays.
void step_wall_us(int64_t us);
// (tpsv_sleep does not wait under this clock: it moves both clocks on; tpsv_select moves
// them on by its limit when nothing is ready.)
// The system's clocks again.
void use_system();

} // namespace tpsv_test_clock

#endif
