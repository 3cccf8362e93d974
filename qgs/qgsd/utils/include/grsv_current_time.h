// The dispatcher's current time: the clock is read once per dispatcher step and this one
// value then serves every due-time computation and every trace line's time stamp, so
// that what one step does carries one time.
#ifndef GRSV_CURRENT_TIME_H
#define GRSV_CURRENT_TIME_H

#include <grsv_values.h>

// The time last set (zero before the dispatcher first sets it). One thread.
const TimeClass &grsv_current_time();

// Makes t the current time; true when it differs from the one before.
bool grsv_set_current_time(const TimeClass &t);

#endif
