// The sender of a datagram as a module reports it with the datagram: an IPv4 address in
// the layout of a socket address (family, then the address at byte 4).
#ifndef TPSV_NIM_SENDER_H
#define TPSV_NIM_SENDER_H

#include <netinet/in.h>
#include <stdint.h>
#include <string.h>

#include <nim_records.h>

namespace tpsvtest {

inline nim_adap_addr_union_t nim_sender(uint32_t address)
{
    nim_adap_addr_union_t a{};
    a.addrtype = NIM_ADDRTYPE_IPV4;
    a.addrlen = 16;
    const uint16_t family = AF_INET;
    memcpy(a.addr, &family, 2);
    memcpy(a.addr + 4, &address, 4);
    return a;
}

} // namespace tpsvtest

#endif
