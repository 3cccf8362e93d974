// The moment the session's connection was made, as the daemon is told it.
#include <sys/time.h>

#include "mc_session.h"

int imc_set_session_time(imc_sess_t *s)
{
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
        return IMC_INTERNAL_ERROR();
    s->ses_start_time[0] = zt_int32_t(tv.tv_sec);
    s->ses_start_time[1] = zt_int32_t(tv.tv_usec);
    return 0;
}
