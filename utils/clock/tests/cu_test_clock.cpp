// The settable clock behind GET_TIME_OF_DAY and tpsv_monotonic_time, for tests only.
#include "cu_test_clock.h"

#include "../cu_clock_seam.h"

namespace tpsv_test_clock {

namespace s = tpsv_clock_seam;

void set(timeval wall)
{
    s::wall_us.store(static_cast<int64_t>(wall.tv_sec) * 1000000 + wall.tv_usec);
    // The monotonic clock starts at 1000 seconds only on the switch from the system's clocks; a
    // later set keeps its value, so it does not jump back.
    if (!s::fake.load())
        s::mono_us.store(int64_t(1000) * 1000000);
    s::fake.store(true, std::memory_order_release);
}

void set(int64_t wall_seconds, int64_t usec)
{
    timeval tv;
    tv.tv_sec = static_cast<time_t>(wall_seconds);
    tv.tv_usec = static_cast<suseconds_t>(usec);
    set(tv);
}

void advance_us(int64_t us)
{
    s::wall_us.fetch_add(us);
    s::mono_us.fetch_add(us);
}

void step_wall_us(int64_t us)
{
    s::wall_us.fetch_add(us);
}

void use_system()
{
    // The stored times stay, but the next set restarts the monotonic one at 1000 seconds.
    s::fake.store(false, std::memory_order_release);
}

} // namespace tpsv_test_clock
