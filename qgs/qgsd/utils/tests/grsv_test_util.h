// Helpers of the runtime's tests: what trace lines a piece of code writes, and a fixed time
// on the dispatcher's holder and the settable clock.
#ifndef GRSV_TEST_UTIL_H
#define GRSV_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <functional>
#include <string>

#include <cu_test_clock.h>

#include <grsv_current_time.h>
#include <grsv_trace.h>

#include "fc_lib_test_util.h"

namespace grsvtest {

// 2001-01-01 12:00:00 UTC: its stamp is "Jan  1 12:00:00", far from any real now.
constexpr uint32_t kNoon = 978350400;
inline const std::string kNoonStamp = "Jan  1 12:00:00";

// What f writes to standard output (the trace log until the log files open).
inline std::string traced(const std::function<void()> &f)
{
    return fctest::capture(1, f);
}

// Local time is UTC, the clock and the dispatcher's time stand at kNoon, the trace is at
// level, and records can be made (a failure data environment of the process's own).
inline void fixed_time(uint32_t level)
{
    unsetenv("FFDCADDR");
    ASSERT_EQ(FC_SUCCESS, fc_init_1(FC_LOG));
    daemon_name = "grsvtest";
    setenv("TZ", "UTC", 1);
    tzset();
    tpsv_test_clock::set(kNoon, 0);
    grsv_set_current_time(TimeClass(kNoon, 0));
    _traceStream.SetGlobalTraceLevel(TraceLevel(level));
    grsv_clear_ffdc_if_exist();
}

} // namespace grsvtest

#endif
