// The capturing module send: doubles of the module controllers that keep a copy of
// every packet handed to a module, with its addresses. An address in calls().nim_closed
// has no open module. The other controller operations are recorded.
#include <tpsv_globals.h>
#include <tpsv_nim_control.h>

#include "doubles.h"
#include "cu_test_clock.h"

namespace {

tpsv_doubles::Sent copy(uint32_t from, uint32_t to, int length, const void *bytes)
{
    const char *b = static_cast<const char *>(bytes);
    return {from, to, std::vector<char>(b, b + (length > 0 ? length : 0))};
}

} // namespace

Hb_Rc nim_send_msg(uint32_t from_address, int length, const packet_str *packet, uint32_t to_address)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.nim_closed.count(from_address) != 0)
        return Hb_Failure;
    c.nim_send_msg.push_back(copy(from_address, to_address, length, packet));
    return Hb_Success;
}

void nim_send_msg_to_loopback(int length, const packet_str *packet)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_send_msg_to_loopback.push_back(copy(0, 0, length, packet));
}

void nim_start_hb(uint32_t address, int length, const char *packet)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_start_hb.push_back(copy(address, 0, length, packet));
}

void nim_stop_hb(uint32_t address)
{
    auto &c = tpsv_doubles::calls();
    std::lock_guard<std::mutex> g(c.lock);
    c.nim_stop_hb.push_back(address);
}

void nim_check_incoming_packets()
{
    tpsv_doubles::note("nim_check_incoming_packets");
    // GSread looks at the modules once per wake-up: time passes as set by the test.
    if (const int64_t us = tpsv_doubles::calls().read_advance_us)
        tpsv_test_clock::advance_us(us);
}

bool nim_open_disconnected(const char *interface_name, int offset)
{
    tpsv_doubles::note("nim_open_disconnected %s %d", interface_name, offset);
    return true;
}

void nim_close_open(uint32_t address)
{
    tpsv_doubles::note("nim_close_open 0x%x", address);
}

void nim_open_by_address(uint32_t address, int offset)
{
    tpsv_doubles::note("nim_open_by_address 0x%x %d", address, offset);
}

void nim_control_start(int offset)
{
    tpsv_doubles::record({"nim_control_start", {}, {}, offset});
}

void nim_stop_monitor(uint32_t local_address)
{
    tpsv_doubles::record({"nim_stop_monitor", {local_address, 0}});
}

void nim_start_monitor(uint32_t local_address)
{
    tpsv_doubles::record({"nim_start_monitor", {local_address, 0}});
}

