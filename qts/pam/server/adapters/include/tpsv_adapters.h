// The host's own adapters: the local IPv4 interfaces as the interface list gives them
// (aliases included), the match of every configured local adapter with the interface
// that carries its address, the service address a migration refresh moves an adapter
// to, and a neighbour's hardware address for log lines. Main thread only.
#ifndef TPSV_ADAPTERS_H
#define TPSV_ADAPTERS_H

#include <net/if.h>
#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// One local interface entry. Addresses and mask in network byte order.
struct adapter_info {
    char name[16];            // interface name as listed (an alias's own label)
    uint32_t alias_address;   // the address the list names this entry by
    uint32_t adapter_address; // the interface's own address
    uint32_t subnet_mask;
    uint32_t mtu_size;
    Hb_Boolean broadcast_capable;
    uint32_t flags; // interface flags, low 16 bits
};

constexpr int MAX_ADAPTER_ALIASES = 1024;

// The interfaces of the last get_adapter_information; unused entries have an empty name.
extern adapter_info all_adapters[MAX_ADAPTER_ALIASES];
// The text of the last get_hardware_address ("[arp entry not found]" needs 22 bytes).
extern char hardware_address[24];

// Rebuilds all_adapters: every IPv4 entry of the interface list with its flags,
// address, mask and MTU, then one entry per non-IP network whose adapter is enabled or
// has an address. The non-IP entries always find room: the IP entries stop where the
// table would leave them none. An interface list that cannot be read ends the process
// with exit status 5 (TS_IOCTL_ER, 2523-062); a single failed request is reported and
// leaves its field as it was.
void get_adapter_information();

// What the matching asks of the adapter operations above it, each slot filled at
// start-up by them (tpsv_register_layers, tpsv_startup.h): the offset's local adapter
// moved from its boot address to a service address (1, or 0 after logging why not), and
// an adapter disabled as an operator request would. An empty slot does nothing (no move:
// 0). Main thread.
struct adapters_listener {
    int (*bootToService)(int offset, unsigned long service_address) = nullptr;
    void (*disableAdapter)(short offset) = nullptr;
};
adapters_listener &tpsv_adapters_listener();

// Matches the local adapter of every controlled network (adapter_control) with
// all_adapters by its current address: the interface name, mask, mask bits and
// down/quiesced state go into the network's record. An adapter no interface carries is
// marked not configured and taken out of use: not enabled when its group is empty,
// else disabled as an operator request would (it stays under control). In a migration
// refresh it is first moved to a configured service address on its interface (both
// through tpsv_adapters_listener).
void set_adapter_information();
void set_adapter_information_one_offset(int offset);

// In a migration refresh: the service address of the network that an interface on the
// adapter's device (itself or a label of it) carries on the adapter's subnet (written to
// *service_address), 1; 0
// when there is none or another network uses it (reported).
int is_service_addr_configured_in_adapter(int offset, uint32_t *service_address);
// Whether an interface entry is on the device name: the entry is name itself or, where
// name has no label, one of its labels ("eth0:1": ip addr add ... label eth0:1).
bool is_on_interface(const char *entry, const char *name);

// The hardware address of the id's IPv4 address from the address resolution table as
// "[a:b:c:d:e:f]" (lower-case hexadecimal, no leading zeros), or "[arp entry not
// found]"; a pointer to hardware_address, which the next call overwrites. The table is
// asked without a device first; this kernel wants one, so then each local interface
// (of all_adapters) whose subnet holds the address is asked.
char *get_hardware_address(GSid_t *id);
// Every member of a group with its hardware address (message 810).
void print_group_and_HW_address(const GSid_array &group);

// The interface-list walk: each record is sizeof(struct ifreq) long (40 bytes here);
// FirstIfr and NextIfr answer the first or next IPv4 record within the length the
// kernel filled, or null.
int IfrLen();
ifreq *FirstIfr(ifconf &list);
ifreq *NextIfr(ifconf &list, ifreq *current);

// The number of trailing zero bits of a mask (network byte order) counted in host
// order from 1 to 31: 8 for 255.255.255.0, 31 for 0.
unsigned mask_to_maskbits(uint32_t mask);

// The descriptor the interface requests are made on: the daemon socket's once it is
// made, before that a datagram socket of its own, opened at the first use (-1 when none
// can be opened).
int tpsv_query_socket();

#endif
