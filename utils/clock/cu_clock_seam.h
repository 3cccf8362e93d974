// The switch between the system's clocks and a test's clock, shared by cu_clock.cpp
// and the test clock library only. Times are microseconds.
#ifndef CU_CLOCK_SEAM_H
#define CU_CLOCK_SEAM_H

#include <atomic>
#include <cstdint>

namespace tpsv_clock_seam {
extern std::atomic<bool> fake;
extern std::atomic<int64_t> wall_us;
extern std::atomic<int64_t> mono_us;
} // namespace tpsv_clock_seam

#endif
