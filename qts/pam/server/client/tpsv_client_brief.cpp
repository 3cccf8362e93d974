// The status report's list of connected clients. A file of its own: the linker takes it
// only where the tests' double is absent (the daemon).
#include <tpsv_client.h>

#include <string.h>

std::vector<tpsv_client_brief> mon_clients_brief()
{
    std::vector<tpsv_client_brief> v;
    for (const mon_client_entry *c = mon_first_client; c != nullptr; c = c->next_client)
        v.push_back({std::string(c->client_comm, strnlen(c->client_comm, sizeof c->client_comm)),
                     static_cast<long>(c->client_pid)});
    return v;
}
