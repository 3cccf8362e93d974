// The rules of daemon packets on the receiving side and the instance number that every
// outgoing packet carries (the packet's record is tpsv_packet_format.h's).
#ifndef TPSV_PACKET_H
#define TPSV_PACKET_H

#include <stddef.h>
#include <stdint.h>
#include <sys/time.h>

#include <tpsv_ids.h>
#include <tpsv_packet_format.h>
#include <tpsv_types.h>

// The seconds wrap as 32-bit words do (2038); the microseconds are kept as they are.
tpsv_wire_time to_wire_time(const timeval &t);
timeval from_wire_time(const tpsv_wire_time &t);

// Whether size bytes can be a daemon packet: the whole header, at most the record's
// 9564 bytes, and a len of 0 to 9488 that the bytes after the header hold. Every path
// that takes packets in (the local queues, the modules' datagrams) checks this before
// any field but the header's is read.
bool tpsv_packet_fits(const void *bytes, size_t size);

// The instance number that an outgoing packet of this kind carries: the forced one when
// set; else while quiescing 0x7fffffff for HEART_BEAT, GROUP_PROCLAIM,
// NODE_CONNECTIVITY, GROUP_CONNECTIVITY and REFRESH_PROPAGATION; else machinesInst.
// A kind outside 1 to 32 is an internal error.
uint32_t get_outgoing_msg_instance_number(int kind);
// Forces the instance of every outgoing packet until set again with 0 (cleared).
void set_force_machinesInst(uint32_t value);

// The configuration check of a received daemon packet: 1 when it must be dropped (it
// carries another configuration instance than ours), 0 when it may be processed. It may
// ask the control command for a refresh, answer the sender with REFRESH_PROPAGATION, or
// (realm MIRVA) end the daemon. Main thread; works on CurAdap (restored on return).
int check_diff_mach_inst(packet_str *packet);

// The packet came to the subnet broadcast address of the network's local adapter.
bool is_broadcast_packet(const packet_str *packet, int offset);
// The packet is this daemon's own, back on that network (unicast to itself or broadcast).
bool is_packet_from_myself(const packet_str *packet, int offset);

#endif
