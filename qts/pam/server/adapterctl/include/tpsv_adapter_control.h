// The adapter operations that the clients' requests and the rest of the daemon share:
// enabling, disabling, ifconfig down and up, configuring and unconfiguring service
// addresses, swaps. Main thread only.
#ifndef TPSV_ADAPTER_CONTROL_H
#define TPSV_ADAPTER_CONTROL_H

struct mon_client_entry;

void handle_enable_adapter(short offset);
// close_module 1 closes the interface module (the client request), 0 leaves it open.
void disable_adapter(short offset, int close_module);
void handle_disable_adapter(short offset);
void handle_ifconfig_down(short offset);
void handle_ifconfig_up(short offset);
void handle_configure_adapter(mon_client_entry *client, short offset, unsigned long address);
void handle_unconfigure_adapter(mon_client_entry *client, short offset);
void handle_swap_adapters(mon_client_entry *client, short offset, unsigned long address);
// The two table entries exchange addresses and interest lists.
void swap_adapters(unsigned short index_a, unsigned short index_b);
// Moves the offset's local adapter from its boot address to service_address: 1, or 0
// after logging why not.
int fake_boot_to_service(int offset, unsigned long service_address);

#endif
