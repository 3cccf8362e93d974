// Forced-down addresses: what the daemon does when the interface of a local adapter is
// found on another address than the one configured. Main thread only.
#ifndef TPSV_FORCED_DOWN_H
#define TPSV_FORCED_DOWN_H

#include <stdint.h>

struct adapter_info;

// At start-up in realm MIRVA, after the local interfaces were read: every configured IP
// network's local adapter reconciled with the interface that carries an address (name
// assignment, half-swap between networks of one base name, boot-to-service, and adapters
// on another node's service address moved to an unused boot offset and disabled). Nothing
// when HB_FORCED_DOWN_DISABLED is "YES".
void force_down_implementation();

// The present entries of all_adapters in order; the cursor is left at the next present
// entry (1024 when none).
adapter_info *get_first_configured_adapter(int *cursor);
adapter_info *get_next_configured_adapter(int *cursor);

// Among the interfaces on name: the first on one of the n service addresses, else the
// first on the boot address, else (after the first) the last on the boot address's subnet,
// else the first; null when none has the name.
adapter_info *get_configured_adapter_by_name_and_boot_addr(const char *name, uint32_t boot, const uint32_t *services,
                                                           int n);
// 1 when address is a service address of a network of net's base network (node: its
// owner, -1 for none); else 0.
int is_a_service_address_for_base_network(uint32_t address, const char *net, int &node);
// The service addresses of net's base network owned by this node or by none, at most 32.
void get_list_of_local_service_addresses(const char *net, uint32_t *list, int &count);

// The name of the first local interface carrying address, or null.
const char *get_configured_adapter_name_by_addr(uint32_t address);
// A client enables the adapter of offset (the local interfaces just read again): when
// its address now sits on the interface of another local adapter whose network is not
// under the daemon's control, the two monitored adapters are swapped (message 868);
// tables that do not fit are reported (message 263) and left alone.
void fd_swap_on_enable(int offset);

#endif
