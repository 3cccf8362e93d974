// The one holder of the dispatcher's time, made on first use so that no static object
// of another file can meet it unconstructed.
#include <grsv_current_time.h>

namespace {

TimeClass &holder()
{
    static TimeClass now(0, 0);
    return now;
}

} // namespace

const TimeClass &grsv_current_time()
{
    return holder();
}

bool grsv_set_current_time(const TimeClass &t)
{
    TimeClass &now = holder();
    if (now == t)
        return false;
    now = t;
    return true;
}
