// Double of the packet dispatcher: records the packet (header and body, 76 + len bytes,
// as far as the packet holds them) and the offset in hand.
#include <string.h>

#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void process_message_3p(packet_str *packet)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    int32_t len;
    memcpy(&len, reinterpret_cast<char *>(packet) + 12, 4);
    c.process_message_3p.emplace_back(reinterpret_cast<char *>(packet), 76 + static_cast<size_t>(len));
    c.process_message_3p_offset.push_back(CurAdap);
}
