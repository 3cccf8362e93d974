// Double of the answer to a client's grace request: recorded with the client's process
// id.
#include <tpsv_forward.h>
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>

#include <string.h>

#include "doubles.h"

void grace_notification(mon_client_entry *client, int status)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.grace_notification.emplace_back(client->client_pid, status);
    }
    tpsv_doubles::note("grace_notification %d %d", static_cast<int>(client->client_pid), status);
}
