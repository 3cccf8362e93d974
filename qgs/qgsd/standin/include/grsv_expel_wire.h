// The expel protocol's bytes between daemons: the request a proposer's daemon sends the
// leader (kExpelRequestMsg) and the expel block of a protocol broadcast
// (kBcastHasExpelInfo). Host byte order like every daemon message; readers check each
// count and the flag's length against the bytes left before taking them.
#ifndef GRSV_EXPEL_WIRE_H
#define GRSV_EXPEL_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <grsv_daemon_wire.h>

// The longest deactivate flag; it becomes an argument of the expelled client's script,
// so it never holds a NUL either.
constexpr size_t kMaxExpelFlagBytes = 4096;

// True when the bytes may be a deactivate flag: at most kMaxExpelFlagBytes, no NUL.
bool ExpelFlagAcceptable(const void *bytes, size_t length);

// The fixed part of an expel request; count daemon-form ids follow at 52, then the
// flag's bytes, the end padded to 4.
struct supp_expel_request_msg2 {
    SRequestHeader2 rHeader;
    SRequestControlInfo rControl;
    int32_t reason; // kSuppFailureExpulsion
    int32_t count;
    uint16_t deactivatePhase;
    uint16_t pad;
    uint32_t flagLength;
};
static_assert(sizeof(supp_expel_request_msg2) == 52);
static_assert(offsetof(supp_expel_request_msg2, rControl) == 28);
static_assert(offsetof(supp_expel_request_msg2, reason) == 36);
static_assert(offsetof(supp_expel_request_msg2, count) == 40);
static_assert(offsetof(supp_expel_request_msg2, deactivatePhase) == 44);
static_assert(offsetof(supp_expel_request_msg2, flagLength) == 48);
constexpr size_t kWireExpelRequestFixedBytes = sizeof(supp_expel_request_msg2);

// The expel block's fixed part: u32 deactivate phase, u32 flag length, u32 count.
constexpr size_t kWireExpelBlockFixedBytes = 12;

struct SWireExpelRequest {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
    int32_t reason = 2;
    uint16_t deactivatePhase = 0;
    std::vector<SProviderId> targets;
    SWireValue flag; // a reader's points into the message
};

// 0 when it would pass kMaxDaemonMessageBytes or the flag kMaxExpelFlagBytes.
size_t WireExpelRequestSize(const SWireExpelRequest &r);
size_t WriteWireExpelRequest(const SWireExpelRequest &r, std::vector<uint8_t> *out);
// False when anything does not fit, the count is negative, the flag is too long or
// holds a NUL, or the header's mLength is not length.
bool ReadWireExpelRequest(const uint8_t *data, size_t length, SWireExpelRequest *out);

// The broadcast's expel block (b.expelPhase, b.expelled, b.expelFlag): its size, or
// more than kMaxDaemonMessageBytes when it cannot be written; the bytes appended to out.
size_t WireExpelBlockBytes(const SWireBcast &b);
void AppendWireExpelBlock(const SWireBcast &b, std::vector<uint8_t> *out);
// Reads the block from the left bytes at data into out (the flag pointing into data);
// *used is its padded size. False as the request's reader.
bool ReadWireExpelBlock(const uint8_t *data, size_t left, SWireBcast *out, size_t *used);

class SVProtocol;
// The protocol's expel block (FillExpelInfo) into buffer and, read back, into b's expel
// parts; false when what it wrote is not a block of count members and flagLength bytes.
bool FillWireExpelBlock(SVProtocol *protocol, int count, int flagLength, std::vector<uint8_t> *buffer, SWireBcast *b);

#endif
