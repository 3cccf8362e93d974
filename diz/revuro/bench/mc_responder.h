// The benchmark's stand-in for the DIZ daemon: it listens on the local socket, runs the
// daemon's half of the session handshake through libtrust, and answers every query of
// persistent attributes by handle with one fixed attribute. One thread serves every
// connection from one poll loop, as net-snmp's agent serves its clients.
#pragma once

#include <string>

namespace mcbench {

// The attribute every query gets back: its name and its string value.
inline constexpr const char *kAttrName = "Name";
inline constexpr const char *kAttrValue = "node1";

// Runs the responder in a child process on the cluster's local socket; its pid, once the
// socket listens, or -1 (the reason on standard error). SIGTERM ends it.
int start_responder(const std::string &cluster);

} // namespace mcbench
