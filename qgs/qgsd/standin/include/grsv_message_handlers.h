// What the interim broadcast handlers (grsv_message_bcasts.cpp) and the leader's request
// handlers (supp/grsv_leader_requests.cpp) share, defined in grsv_message_requests.cpp
// until the broadcast layer lands.
#ifndef GRSV_MESSAGE_HANDLERS_H
#define GRSV_MESSAGE_HANDLERS_H

#include <stdint.h>

#include <grsv_daemon_wire.h>
#include <grsv_protocol_token.h>
#include <grsv_supp_names.h>

// The protocol token of a received header.
SProtocolToken WireHeaderToken(const SWireHeader &h);
// A received deactivate flag as a name (null for none); the reader refused a NUL in it.
STSuppNames *WireFlagName(const SWireValue &flag);
// A one-phase expel runs its scripts in its only step: phase 0 or 1.
bool ExpelPhasesAcceptable(uint16_t numPhases, uint32_t deactivatePhase);

#endif
