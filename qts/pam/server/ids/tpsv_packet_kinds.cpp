// Packet kind names, indexed by kind.
#include <tpsv_packet_kinds.h>

#include <string.h>

namespace {

// Maps packet kinds to printable names by direct indexing, so the order must follow
// Hb_Server_Messages; slot 0 is null because kinds start at 1.
const char *const kNames[] = {
    nullptr,
    "PTC_NAK",
    "PTC_ACK",
    "COMMIT_NAK",
    "COMMIT_ACK",
    "COMMIT_BROADCAST_NAK",
    "COMMIT_BROADCAST_ACK",
    "DISSOLVE_GROUP",
    "JOIN_REQUEST",
    "NEW_GROUP",
    "HEART_BEAT",
    "DEATH_IN_FAMILY",
    "BAD_MESSAGE",
    "PTC",
    "GROUP_PROCLAIM",
    "NODE_CONNECTIVITY",
    "GROUP_CONNECTIVITY",
    "GROUP_CONNECTIVITY_BROADCAST",
    "COMMIT",
    "COMMIT_BROADCAST",
    "REFRESH_PROPAGATION",
    "PING",
    "PING_BROADCAST",
    "PING_ACK",
    "GRACE_REQUEST",
    "GRACE_REQUEST_ACK",
    "GRACE_REQUEST_NAK",
    "ADAPTER_CONFIGURATION",
    "ADAPTER_CONFIGURATION_BROADCAST",
    "DAEMON_ROUTING_MESSAGE",
    "DAEMON_ROUTING_PRM_MESSAGE",
    "NOT_YOUR_NEIGHBOR",
    "GROUP_CONNECTIVITY_FORWARD",
};

} // namespace

char *get_daemon_msg_type(char *buffer, int kind)
{
    // The limit comes from the table's size, not SERVER_LAST_MESSAGE, which is 31 and would
    // exclude kind 32.
    const bool known = kind >= 1 && kind < static_cast<int>(sizeof kNames / sizeof kNames[0]);
    // strcpy checks no bound; the longest text, the fallback, needs 35 bytes with its terminator.
    strcpy(buffer, known ? kNames[kind] : "== (Oops! Unknown Message Type) ==");
    return buffer;
}
