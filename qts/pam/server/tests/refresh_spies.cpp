// Spies on the refresh driver's entry points that other objects call (the hang-up in
// the read loop, the grace's end, the dispatch's quiescence filter): each call is noted
// or recorded in tpsv_doubles::calls(), then the real one runs. Linked with -Wl,--wrap
// of their mangled names (refresh_spy_wraps in CMakeLists.txt).
#include <tpsv_refresh_driver.h>

#include "doubles/doubles.h"

#define SPY(ret, name, mangled, params)                                                                              \
    ret real_##name params __asm__("__real_" mangled);                                                             \
    ret spy_##name params __asm__("__wrap_" mangled);

SPY(void, refresh_handler, "_Z15refresh_handleri", (int))
SPY(void, reset_grace, "_Z26reset_refresh_grace_periodv", ())
SPY(int, must_ignore, "_Z35refresh_quiesce_must_ignore_messagei", (int))

void spy_refresh_handler(int sig)
{
    tpsv_doubles::note("refresh_handler %d", sig);
    real_refresh_handler(sig);
}

void spy_reset_grace()
{
    tpsv_doubles::note("reset_refresh_grace_period");
    real_reset_grace();
}

int spy_must_ignore(int kind)
{
    const int r = real_must_ignore(kind);
    tpsv_doubles::record({"refresh_quiesce_must_ignore_message", {}, {}, kind});
    return r;
}

// The module operations the driver asks for (noted; with no module open they do nothing).
#define NOTE_SPY(name, mangled)                                                                                      \
    void real_##name() __asm__("__real_" mangled);                                                                 \
    void spy_##name() __asm__("__wrap_" mangled);                                                                  \
    void spy_##name()                                                                                                \
    {                                                                                                                \
        tpsv_doubles::note(#name);                                                                                   \
        real_##name();                                                                                               \
    }

NOTE_SPY(nim_stop_monitoring, "_Z19nim_stop_monitoringv")
NOTE_SPY(nim_resume_monitoring, "_Z21nim_resume_monitoringv")
NOTE_SPY(nim_stop_heartbeating, "_Z21nim_stop_heartbeatingv")
NOTE_SPY(nim_resume_heartbeating, "_Z23nim_resume_heartbeatingv")
NOTE_SPY(shutdown_NIMs, "_Z13shutdown_NIMsv")
NOTE_SPY(restart_NIMs, "_Z12restart_NIMsv")
