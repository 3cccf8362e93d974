// The daemon's side of the client socket's records (hb_client_records.h, shared with the
// client library): the size of the header it sends with every record.
#ifndef TPSV_CLIENT_WIRE_H
#define TPSV_CLIENT_WIRE_H

#include <hb_client_records.h>
#include <tpsv_ids.h>
#include <tpsv_nct.h>
#include <tpsv_types.h>

// The event bits of a subscription are Hb_Events (tpsv_types.h).

extern int client_packet_header_size; // 104, set at start-up

#endif
