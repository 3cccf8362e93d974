// The expel protocol's bytes between daemons: the request a proposer's daemon sends the
// leader (kExpelRequestMsg) and the expel section of a protocol broadcast
// (kBcastHasExpelInfo). Readers check each count and the flag's length against the bytes
// left before taking them; the flag becomes an argument of the expelled clients' scripts,
// so one longer than kMaxExpelFlagBytes or holding a NUL is refused.
#ifndef GRSV_EXPEL_WIRE_H
#define GRSV_EXPEL_WIRE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <grsv_daemon_wire.h>

// The longest deactivate flag.
constexpr size_t kMaxExpelFlagBytes = 4096;

// True when the bytes may be a deactivate flag: at most kMaxExpelFlagBytes, no NUL.
bool ExpelFlagAcceptable(const void *bytes, size_t length);

// The expel request: the control information at 28, the deactivate phase at 36, the
// flag's length at 40, the count at 44, the ids from 48, then, aligned, the flag; its
// length carries 32 spare bytes (88 for one id and no flag).
constexpr size_t kWireExpelRequestIdsAt = sizeof(supp_expel_request_msg2);
constexpr size_t kWireExpelRequestSpareBytes = 32;

// The most targets one expel names: its request with the longest flag fits a daemon
// message, and so does its broadcast, which is smaller.
constexpr size_t kMaxExpelTargets =
    (kMaxDaemonMessageBytes - kWireExpelRequestIdsAt - kWireExpelRequestSpareBytes - kMaxExpelFlagBytes) /
    SProviderId::kDaemonSize;

// The expel section's fixed part: u32 deactivate phase, i32 flag length, i32 count.
constexpr size_t kWireExpelBlockFixedBytes = 12;

struct SWireExpelRequest {
    SWireHeader header;
    uint16_t numPhases = 1;
    uint16_t timeLimit = 0;
    uint32_t deactivatePhase = 0;
    std::vector<SProviderId> targets;
    SWireValue flag; // a reader's points into the message
};

// 0 when it would pass kMaxDaemonMessageBytes or the flag kMaxExpelFlagBytes.
size_t WireExpelRequestSize(const SWireExpelRequest &r);
size_t WriteWireExpelRequest(const SWireExpelRequest &r, uint8_t *out, size_t room);
size_t WriteWireExpelRequest(const SWireExpelRequest &r, std::vector<uint8_t> *out);
// False when anything does not fit, the count is negative, the flag is too long or holds
// a NUL, or the header's mLength is not length.
bool ReadWireExpelRequest(const uint8_t *data, size_t length, SWireExpelRequest *out);

// The section as written (b.expelPhase, b.expelled, b.expelFlag): its size, or more than
// kMaxDaemonMessageBytes when it cannot be written; a broadcast's length counts 4 bytes
// more for it. The bytes appended to out.
size_t WireExpelBlockBytes(const SWireBcast &b);
void AppendWireExpelBlock(const SWireBcast &b, std::vector<uint8_t> *out);
// Reads the section (new layout) from the left bytes at data into out (the flag pointing
// into data); *used is its padded size. False as the request's reader.
bool ReadWireExpelBlock(const uint8_t *data, size_t left, SWireBcast *out, size_t *used);

#endif
