// Packets: the response and notification packets the library builds in three growing
// buffers (fixed part, data area of error records, value area of protocol values),
// their preparation for the writer, and the resolution of the daemon's packets in place.
// On the wire a packet is its fixed part, the used data bytes, then the used value
// bytes; during building error offsets count from the data area and value anchors from
// the value area, and preparation turns the first into packet offsets.
#pragma once

#include <stdint.h>

#include <cu_error.h>
#include <zt.h>

#include "rm_wire.h"
#include "rmi_error.h"

struct rmi_object;
struct rmi_session;

struct rmi_pkt {
    uint8_t flags;          // bit 0: an entry, value or error was stored
    uint8_t *fixed;         // head and entries, zeroed at its full capacity
    uint32_t fixed_size;    // bytes allocated
    uint32_t fixed_len;     // bytes sent, computed by the preparation
    uint32_t capacity;      // entries the fixed part has room for
    uint8_t *values;
    uint32_t values_size, values_used;
    uint8_t *data;
    uint32_t data_size, data_used;
};

// A response packet for command `cmd` of `group` (target may be null): RM_CERR_NO_MEMORY.
int rmi_init_response_pkt(rmi_pkt *pkt, const rm_command_group *group, const rm_command_head *cmd,
                          uint32_t cmd_index, const rm_target *target, uint32_t size, uint32_t capacity,
                          rmi_err_ctx *ctx);
// A notification of code 0x2001-0x200A with room for count entries, its target from the
// object (null: type 0).
int rmi_init_notification_pkt(rmi_pkt *pkt, const rmi_object *object, uint16_t code, uint32_t count,
                              rmi_err_ctx *ctx);
void rmi_free_pkt_buffers(rmi_pkt *pkt);

// The error's record appended to the data area; *offset its place there, RM_NONE (and
// nothing stored) for no error (null, or id 0).
int rmi_copy_error_to_pkt(rmi_pkt *pkt, const cu_error_t *error, uint32_t *offset, rmi_err_ctx *ctx);
// A value's protocol form: slot gets {id, type, value} (attribute) or {type, 0, value}.
int rmi_copy_attr_value_to_pkt(rmi_pkt *pkt, int32_t id, zt_data_type_t type, const zt_value_t *value,
                               uint8_t *slot, rmi_err_ctx *ctx);
int rmi_copy_zt_value_to_pkt(rmi_pkt *pkt, zt_data_type_t type, const zt_value_t *value, uint8_t *slot,
                             rmi_err_ctx *ctx);
// Makes room for `need` more bytes in the data area (grows by need rounded up to 256).
int rmi_resize_pkt_data_buffer(rmi_pkt *pkt, uint32_t need, rmi_err_ctx *ctx);
// Grows the fixed part by `entries` entries of `entry_size` bytes.
int rmi_grow_pkt_fixed(rmi_pkt *pkt, uint32_t entries, uint32_t entry_size, rmi_err_ctx *ctx);

// The fixed size, packet offsets of the error records, the value area's place and word 0.
void rmi_prepare_pkt_for_xmit(rmi_pkt *pkt);
void rmi_adjust_pkt_error_offsets(uint32_t delta, uint8_t *record);
// Prepares and queues the packet on the session's writer; frees its buffers when the
// writer did not take it. A packet without a fixed part is not sent.
int rmi_xmit_pkt(rmi_pkt *pkt, rmi_session *session, uint32_t flags, rmi_err_ctx *ctx);

// ---- Resolution of the daemon's packets ----------------------------------------------

// The processing type of a daemon code (0: none).
uint32_t rmi_pkt_to_proc_type(uint16_t code);

// Checks one command record of `length` bytes (its counts inside it, the value area
// inside it) and converts its values in place. RM_ERR_INTERNAL for anything that does
// not fit or does not convert.
int rmi_resolve_client_command_pkt(uint8_t *record, uint32_t length, rmi_err_ctx *ctx);
// A notification of `length` bytes: its size for its code, and for 0x1003 and 0x1005 the
// error record read into *error (null for none). RM_ERR_INTERNAL when it does not fit.
int rmi_resolve_client_notification_pkt(const uint8_t *packet, uint32_t length, cu_error_t **error,
                                        rmi_err_ctx *ctx);
