// Double of the packet check: every packet passes unless the test set authent_answer 0.
#include <tpsv_forward.h>
#include <tpsv_security.h>

#include "doubles.h"

int secMesgAuthent(packet_str *, int &delay)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    ++c.authent_calls;
    delay = c.authent_delay;
    return c.authent_answer;
}
