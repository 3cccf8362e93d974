// The command-group message: everything the client sends the daemon. In the sender's
// byte order (here little-endian):
//
//   0  u32 total length        header size plus every command's length
//   4  u8  protocol version    16, or 17 after negotiation
//   5  u8  arch properties     2 little-endian, 1 big-endian
//   6  u8  protocol type       1
//   7  u8  spare               0
//   8  u32 magic               0x524D4350
//  12  u16 kind                0x4344 (response groups: 0x5253)
//  14  u16 group flags         1 ordered, 2 no interleave, 4 stop on error
//  16  u32 message id          per session, from 0, wrapping
//  20  u32 header size         28 + 4 x count, rounded up to 8
//  24  u32 command count       at least 1
//  28  u32 x count             offsets of the commands; 4 zero bytes when count is even
//
// then the commands in the order they were added, each a multiple of 8 bytes and
// starting with its 32-byte header: u32 length, u32 code word, u32 command id (group id
// << 16 | member id), u32 0, u32 registration id, u32 value data offset, u32 value data
// length, u32 0 (0xFFFFFFFF when the group was built at protocol 17).
#pragma once

#include "mc_objects.h"

constexpr zt_uint32_t IMC_DIZCP_MAGIC = 0x524D4350;
constexpr zt_uint16_t IMC_DIZCP_COMMANDS = 0x4344;
constexpr zt_uint16_t IMC_DIZCP_RESPONSES = 0x5253;
constexpr zt_uint32_t IMC_CMD_HEADER_SIZE = 32;

// The fixed part of the group header (the command offsets follow at 28).
struct imc_cmdgrp_hdr_t {
    zt_uint32_t length;
    zt_uint8_t version;
    zt_uint8_t arch_props;
    zt_uint8_t proto_type;
    zt_uint8_t spare;
    zt_uint32_t magic;
    zt_uint16_t kind;
    zt_uint16_t flags;
    zt_uint32_t msg_id;
    zt_uint32_t hdr_size;
    zt_uint32_t count;
};
static_assert(sizeof(imc_cmdgrp_hdr_t) == 28, "group header before the offsets");
static_assert(offsetof(imc_cmdgrp_hdr_t, magic) == 8 && offsetof(imc_cmdgrp_hdr_t, kind) == 12 &&
                  offsetof(imc_cmdgrp_hdr_t, msg_id) == 16 && offsetof(imc_cmdgrp_hdr_t, count) == 24,
              "group header fields");

// The header size of a group of `count` commands.
constexpr zt_uint32_t imc_cmdgrp_hdr_size(zt_uint32_t count) { return (28 + 4 * count + 7) & ~7u; }
static_assert(imc_cmdgrp_hdr_size(1) == 32 && imc_cmdgrp_hdr_size(2) == 40 && imc_cmdgrp_hdr_size(3) == 40 &&
                  imc_cmdgrp_hdr_size(4) == 48,
              "header sizes of small groups");

// Session and group locked; the group has commands. Writes the header, queues the
// message for the writer thread (waking it when the queue was empty) and marks the group
// sent: active, every command outstanding, the completion callback stored; the message
// now belongs to the send queue. 18 without memory for the header; 1 for a group
// without commands or message, or whose message does not hold its command count of
// well-formed commands; 24 when the message would outgrow its 32-bit length. On failure
// the group and the session are as they were.
int imc_send_cmdgrp(imc_sess_t *sess, imc_cmdgrp_t *grp, mc_complete_cb_t complete, void *arg);
