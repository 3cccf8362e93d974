// Forced-down addresses: what the daemon does when the interface of a local adapter is
// found on another address than the one configured. Main thread only.
#ifndef TPSV_FORCED_DOWN_H
#define TPSV_FORCED_DOWN_H

#include <stdint.h>

// The name of the first local interface carrying address, or null.
const char *get_configured_adapter_name_by_addr(uint32_t address);
// A client enables the adapter of offset (the local interfaces just read again): when
// its address now sits on the interface of another local adapter whose network is not
// under the daemon's control, the two monitored adapters are swapped (message 868);
// tables that do not fit are reported (message 263) and left alone.
void fd_swap_on_enable(int offset);

#endif
