// Lookups of a network's node records by address and by node number, through the
// record's adapterByAddr and adapterByNode indexes (tpsv_state.h), and the descriptor
// clean-up before a child process runs another program. Main thread only.
#ifndef TPSV_LOOKUP_H
#define TPSV_LOOKUP_H

#include <stdint.h>

// The defined address of the record filed under address, on an offset (default
// CurAdap); UNKNOWN_IP_ADDR when the offset is not in use or nothing is filed there.
uint32_t lookup_defined_addr(int offset, uint32_t address);
uint32_t lookup_defined_addr(uint32_t address);
// The node number of that record; -1 when not in use or not found.
int16_t lookup_node_number(int offset, uint32_t address);
int16_t lookup_node_number(uint32_t address);
// The current address of the node's record on the offset; UNKNOWN_IP_ADDR when the
// offset is not in use or the node has no record there.
uint32_t lookup_adapter_address(int node, int offset);
// The lowest offset in use whose adapterByAddr holds the address; 16 when none does.
int address_to_network_offset(uint32_t address);
// This daemon's node number (my_node_number).
uint16_t lookup_my_node_number();
// For offsets 0 to 15 in order: the monitored-adapter index of this node's adapter on
// the first offset whose interface name matches name in its first 8 characters; 65535
// when none matches.
uint16_t lookup_adapter_index_by_local_interface(const char *name);
// (A lookup on an offset that is in use but has no index yet is an internal error.)

// Closes every descriptor from first up to the system's limit of open files (32767
// when the system reports none); when the limit cannot be read closes nothing and logs
// message 738. For a child before it runs another program.
void close_files(int first);

#endif
