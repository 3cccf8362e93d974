// Calls into parts of the daemon that live elsewhere: declared here so this library can
// make them; the daemon program links their definitions, and a test that reaches one
// links the recording double of the same name from tests/doubles/. When the real
// definition lands, its declaration moves to that part's own header and the double goes.
#ifndef TPSV_FORWARD_H
#define TPSV_FORWARD_H

#include <stdint.h>

#include <tpsv_ids.h>

// Per-thread set-up of a daemon thread of the given kind (stack warm-up and pinning,
// fixed priority, thread table); every daemon thread calls it first thing.
void thread_tunable_init(int kind);

// Removes a thread from the daemon's thread table; with complain 0 an unlisted thread
// is not reported. Returns 0, or -1 for an unlisted thread with complaint.
int tpsv_ttab_del(unsigned long tid, int complain);

// Sends an HB_FFDC_ID event with the failure identifier to every configuration
// subscription of the client service.
void send_FFDC_id_messages(char (*ffdc_id)[43]);

// The position in the monitored adapter table of the entry holding address, or 65535.
uint16_t mon_adapters_index_by_address(uint32_t address);

// The hardware address of the id's IPv4 address as text ("[a:b:c:d:e:f]" or
// "[arp entry not found]"), in a static buffer the next call overwrites.
char *get_hardware_address(GSid_t *id);

#endif
