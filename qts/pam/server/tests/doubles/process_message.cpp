// A recording process_message_3p for the module tests (nim_events_test, nim_harness and
// the module message fuzz target), which look at what a module's packets hand on to the
// dispatch: the kind and size, the packet's bytes (76 + len, read whole) and CurAdap. Not
// part of tpsv_doubles: every other test runs the real dispatch of tpsv_server.
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>

#include "doubles.h"

void process_message_3p(packet_str *packet, int size)
{
    {
        auto &c = tpsv_doubles::calls();
        std::lock_guard<std::mutex> g(c.lock);
        c.process_message_3p.emplace_back(packet->kind, size);
        const int32_t len = packet->len;
        c.process_message_3p_bytes.emplace_back(reinterpret_cast<const char *>(packet),
                                                76 + static_cast<size_t>(len > 0 ? len : 0));
        c.process_message_3p_offset.push_back(CurAdap);
    }
    tpsv_doubles::note("process_message_3p %d %d", packet->kind, size);
}
