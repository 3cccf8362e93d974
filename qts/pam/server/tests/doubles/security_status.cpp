// Doubles of the security state's taking into use and of the latest-key test.
#include <tpsv_forward.h>
#include <tpsv_security.h>

#include "doubles.h"

void secStatus(int refresh, int security_on)
{
    tpsv_doubles::note("secStatus %d %d", refresh, security_on);
}

int secCheckLatestKey()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.latest_key;
}
