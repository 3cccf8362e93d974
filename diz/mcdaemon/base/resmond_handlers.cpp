// The table through which the base reaches the areas above it, filled by each area's
// registration at start-up.
#include "resmond_handlers.h"

// Gathers the areas' handler tables in one object: each registration copies a table in and sets
// that area's bit. Registrations must come before resmond_main asks for the unregistered areas,
// because a non-zero answer is asserted there.
rsm_handlers resmond_handlers;

namespace {
// One bit for each area, from 0 (cdb) to 9 (peer). A bit tells that a table was given, not that
// its pointers are all set.
unsigned registered;
}

void rsm_register_cdb(const rsm_cdb_handlers &h) { resmond_handlers.cdb = h, registered |= 1u << 0; }
void rsm_register_query(const rsm_query_handlers &h) { resmond_handlers.query = h, registered |= 1u << 1; }
void rsm_register_client(const rsm_client_handlers &h) { resmond_handlers.client = h, registered |= 1u << 2; }
void rsm_register_intake(const rsm_intake_handlers &h) { resmond_handlers.intake = h, registered |= 1u << 3; }
void rsm_register_acl(const rsm_acl_handlers &h) { resmond_handlers.acl = h, registered |= 1u << 4; }
void rsm_register_rm(const rsm_rm_handlers &h) { resmond_handlers.rm = h, registered |= 1u << 5; }
void rsm_register_routing(const rsm_routing_handlers &h) { resmond_handlers.routing = h, registered |= 1u << 6; }
void rsm_register_observation(const rsm_observation_handlers &h)
{
    resmond_handlers.observation = h, registered |= 1u << 7;
}
void rsm_register_domain(const rsm_domain_handlers &h) { resmond_handlers.domain = h, registered |= 1u << 8; }
void rsm_register_peer(const rsm_peer_handlers &h) { resmond_handlers.peer = h, registered |= 1u << 9; }

// The mask keeps the ten area bits: with only cdb and query registered the result is 0x3FC, and 0
// means none is missing. An eleventh area needs a wider mask.
unsigned rsm_unregistered_areas() { return ~registered & 0x3FFu; }
