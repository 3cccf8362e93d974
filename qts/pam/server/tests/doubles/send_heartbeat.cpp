// Double of the heartbeat sender: records CurAdap.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void send_heartbeat()
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.send_heartbeat.push_back(CurAdap);
}
