// Doubles of what the status report reads from other parts: they answer what the test
// set in calls().
#include <tpsv_client.h>
#include <tpsv_nim_control.h>

#include "doubles.h"

std::vector<tpsv_client_brief> mon_clients_brief()
{
    std::vector<tpsv_client_brief> v;
    for (const auto &c : tpsv_doubles::calls().clients)
        v.push_back({c.first, c.second});
    return v;
}

bool nim_statistics_by_address(uint32_t address, long long counters[9], long *pid)
{
    for (const auto &n : tpsv_doubles::calls().nims) {
        if (n.address != address)
            continue;
        for (int i = 0; i < 9; ++i)
            counters[i] = n.counters[i];
        *pid = n.pid;
        return true;
    }
    return false;
}
