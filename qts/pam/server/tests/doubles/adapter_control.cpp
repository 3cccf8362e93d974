// Double of the boot-to-service move that local adapter discovery asks for in a
// migration refresh: records, and answers calls().boot_to_service_answer.
#include <tpsv_forward.h>

#include "doubles.h"

int fake_boot_to_service(int offset, uint32_t service_address)
{
    tpsv_doubles::note("fake_boot_to_service %d %08x", offset, service_address);
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    return c.boot_to_service_answer;
}
