// The status report's counters of a local adapter's module. A file of its own: the
// linker takes it only where the tests' double is absent (the daemon).
#include <tpsv_nim_control.h>

bool nim_statistics_by_address(uint32_t address, long long counters[9], long *pid)
{
    const NIM_control *n = find_open_nim_control_by_address(address);
    if (n == nullptr)
        return false;
    const nim_statistics_t &s = n->get_statistics();
    const uint64_t v[9] = {s.packets_sent, s.icmp_packets_sent, s.packets_rcvd,       s.icmp_packets_rcvd,
                           s.send_errors,  s.no_mbuf_send_errors, s.dropped,         s.missed_hbs_current,
                           s.missed_hbs_total};
    for (int i = 0; i < 9; ++i)
        counters[i] = static_cast<long long>(v[i]);
    *pid = static_cast<long>(n->get_nim_pid());
    return true;
}
