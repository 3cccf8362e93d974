// Doubles of the client lookup and of the answer to a client's grace request: the clients
// are the ones the test lists in calls().grace_clients; an answer is recorded with the client's
// process id.
#include <tpsv_forward.h>
#include <tpsv_interim.h>

#include <string.h>

#include <deque>

#include "doubles.h"

mon_client_entry *find_client_entry(int pid, int sfd)
{
    // Entries stay valid as long as the process: the code under test keeps none.
    static std::deque<mon_client_entry> entries;
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    for (const auto &[p, s, name] : c.grace_clients)
        if (p == pid && s == sfd) {
            mon_client_entry &e = entries.emplace_back();
            memset(&e, 0, sizeof e);
            e.client_pid = pid;
            strncpy(e.client_comm, name.c_str(), sizeof e.client_comm - 1);
            return &e;
        }
    return nullptr;
}

void grace_notification(mon_client_entry *client, int status)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.grace_notification.emplace_back(client->client_pid, status);
    }
    tpsv_doubles::note("grace_notification %d %d", static_cast<int>(client->client_pid), status);
}
