// Doubles of the operator-like adapter operations that local adapter discovery uses.
#include <tpsv_forward.h>

#include "doubles.h"

void handle_disable_adapter(int offset)
{
    tpsv_doubles::record("handle_disable_adapter %d", offset);
}

int fake_boot_to_service(int offset, uint32_t service_address)
{
    tpsv_doubles::record("fake_boot_to_service %d %08x", offset, service_address);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.boot_to_service_answer;
}
