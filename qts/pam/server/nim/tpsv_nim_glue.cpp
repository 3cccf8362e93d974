// What the packet layer and the periodic check ask of the modules, through the
// controller of the adapter. In a file of its own: the tests' capturing module double
// takes its place there, and the linker then never pulls this member of the library.
#include <tpsv_nim_control.h>

Hb_Rc nim_send_msg(uint32_t from_address, int length, const packet_str *packet, uint32_t to_address)
{
    NIM_control *c = find_open_nim_control_by_address(from_address);
    if (c == nullptr)
        return Hb_Failure;
    c->send_msg(length, packet, to_address);
    return Hb_Success;
}

void nim_send_msg_to_loopback(int length, const packet_str *packet)
{
    NIM_control::placeholder()->send_msg_to_loopback(length, packet);
}

void nim_start_hb(uint32_t address, int length, const char *packet)
{
    if (NIM_control *c = find_open_nim_control_by_address(address))
        c->start_hb(length, packet);
}

void nim_stop_hb(uint32_t address)
{
    if (NIM_control *c = find_open_nim_control_by_address(address))
        c->stop_hb();
}

void nim_check_incoming_packets()
{
    NIM_control *next;
    for (NIM_control *c = NIM_control::get_first(); c != nullptr; c = next) {
        next = NIM_control::get_next(c);
        c->check_incoming_packets();
    }
}

bool nim_open_disconnected(const char *interface_name, int offset)
{
    NIM_control *c = find_disc_nim_control_by_interface(interface_name);
    if (c == nullptr)
        return false;
    c->open(offset);
    return true;
}

void nim_close_open(uint32_t address)
{
    if (NIM_control *c = find_open_nim_control_by_address(address))
        c->close();
}

void nim_open_by_address(uint32_t address, int offset)
{
    if (NIM_control *c = find_nim_control_by_address(address))
        c->open(offset);
}

void nim_control_start(int offset)
{
    auto *c = new NIM_control;
    c->init(offset);
    c->run();
    c->open(offset);
}

void nim_stop_monitor(uint32_t local_address)
{
    if (NIM_control *c = find_open_nim_control_by_address(local_address))
        c->stop_monitor();
}

void nim_start_monitor(uint32_t local_address)
{
    if (NIM_control *c = find_open_nim_control_by_address(local_address))
        c->start_monitor();
}
