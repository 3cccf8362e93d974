// Double of the client service's failure-identifier event: records the identifier.
#include <tpsv_forward.h>

#include "doubles.h"

void send_FFDC_id_messages(char (*ffdc_id)[43])
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.send_FFDC_id_messages.emplace_back(*ffdc_id);
}
