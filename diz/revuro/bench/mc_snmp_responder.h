// The benchmark's canned SNMP responder: the peer of net-snmp's client in the like-for-
// like pair, doing what the canned DIZ responder does for ours (one poll loop, the
// request's framing checked, a fixed answer patched with the request's identifier).
#pragma once

#include <sys/types.h>

namespace mcbench {

// Runs the responder in a child process on a UDP port of 127.0.0.1: its pid once it
// listens, or -1 (the reason on standard error); *port its port. SIGTERM ends it. It
// answers an SNMPv2c GET of sysName.0 in community "bench" with kSnmpValue, and drops
// anything else.
pid_t start_snmp_responder(int *port);

} // namespace mcbench
