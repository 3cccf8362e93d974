// Who holds a port of this host, for a daemon's log line when it cannot bind its own: the
// sockets /proc/net lists for the port, each with its user and, where /proc lets the
// caller read their descriptors, the processes holding it.
#ifndef CU_PORT_HOLDERS_H
#define CU_PORT_HOLDERS_H

#include <string>

// The holders of port (host order) of protocol "udp" (every socket bound to it) or "tcp"
// (listening sockets only), IPv4 and IPv6: "uid 1000 (pid 123 (nc))" per socket, "; "
// between them, at most four; empty when none that the caller can see holds it.
std::string cu_port_holders(const char *protocol, int port);

#endif
