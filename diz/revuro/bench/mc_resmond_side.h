// The real daemon of the query benchmarks: resmond under the node's service controller
// master, with testrm (the test database's manager, AutoStart) serving TestClass, and the
// handle and answer a query of one of its resources gives.
#pragma once

#include <zt.h>

namespace mcbench {

// The resource testrm is given, and the attribute the clients query.
inline constexpr const char *kTestrmResource = "R1";
inline constexpr const char *kTestrmAttr = "Name";

// Starts resmond on this node by tools/run --resmond (the master must run), testrm's definition and its one resource in place, and waits until an
// enumerate of TestClass gives the resource's handle (*handle). False with the reason on
// standard error.
bool start_resmond_with_testrm(zt_resource_handle_t *handle);

// Stops the subsystem (resmond ends testrm).
void stop_resmond();

// The node's client socket names one listener at a time, and a session connects once, at
// its start: the canned responder and resmond, both listening, take turns at the name
// while each side's clients start. park moves the listener now at the name aside under
// `tag`, unpark brings it back; false (with the reason) when the rename fails.
bool park_socket(const char *tag);
bool unpark_socket(const char *tag);

// The master that tools/run starts on this node runs (/run/svcmaster.pid).
bool master_runs();

} // namespace mcbench
