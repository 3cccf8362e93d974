// The sections of a received protocol broadcast, each read at its own place in the
// payload. A broadcast comes from one peer and its sections decide who joins, leaves,
// fails or is expelled, so each reader stays inside the payload and refuses what no
// daemon writes; the caller then traces, counts and drops the whole broadcast before
// anything of it reaches a protocol or the group.
#ifndef GRSV_BCAST_SECTIONS_H
#define GRSV_BCAST_SECTIONS_H

#include <stddef.h>
#include <stdint.h>

#include <grsv_daemon_wire.h>

// Every id a section names is on a node below this.
constexpr uint16_t kMaxSectionNode = 4096;
// The sections a broadcast may carry, and the one kind of leave section there is.
constexpr uint32_t kKnownBcastContents = kBcastHasMembership | kBcastHasStateValue | kBcastHasPBM |
                                         kBcastHasSourceState | kBcastHasExpelInfo | kBcastHasLeaveInfo |
                                         kBcastHasFailureInfo | kBcastHasAnnouncementInfo | kBcastHasChangeAttrInfo;
constexpr uint32_t kWireLeaveCount = 1;

// The section's name for a trace ("membership", "state value", ...); "unknown" for a
// value that is not one contents bit.
const char *WireBcastSectionName(uint32_t bit);

// Reads the section of one contents bit at offset at of a broadcast payload (data,
// length: the whole message, header included; version its header's level, which selects
// the id and attribute sizes). Returns the offset where the next section starts, a
// multiple of 4, or 0 when the section does not read; out then holds nothing of it that
// a caller may use. It does not read when:
//  - at is not a multiple of 4, or not inside the payload;
//  - a count is negative or its entries (ids, 16-byte failure and leave entries) pass the
//    bytes left; a value's length passes them, or the largest value of its kind
//    (kMaxStateValueBytes for the state values, kMaxProviderMessageBytes for a message);
//  - an attribute block is not whole (148 bytes, 52 in the old layout), or a section ends
//    inside its padding;
//  - the leave count is not kWireLeaveCount;
//  - the deactivate flag is longer than kMaxExpelFlagBytes or holds a NUL byte;
//  - an id's node is kMaxSectionNode or more.
// Nothing is allocated by a stated size before it is checked against the bytes; values
// and the flag point into data.
size_t ReadWireBcastSection(uint32_t bit, const uint8_t *data, size_t length, size_t at, uint16_t version,
                            SWireBcast *out);

// Reads every section that contents names, in bit order, from kWireBcastSectionsAt
// (out's section fields cleared first). Returns 0 when all read, else the bit of the
// first that does not (an unknown bit: the lowest unknown one).
uint32_t ReadWireBcastSections(const uint8_t *data, size_t length, uint16_t version, uint32_t contents,
                               SWireBcast *out);

// Why a broadcast payload does not read through ReadWireBcast, for a trace: null when it
// reads, else the name of the first section at fault, or "fixed part" when the header or
// the fields before the sections are.
const char *WireBcastFault(const uint8_t *data, size_t length);

#endif
