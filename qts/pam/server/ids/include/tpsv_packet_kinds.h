// The kinds of daemon packets and their printable names.
#ifndef TPSV_PACKET_KINDS_H
#define TPSV_PACKET_KINDS_H

enum Hb_Server_Messages {
    PTC_NAK = 1,
    PTC_ACK = 2,
    COMMIT_NAK = 3,
    COMMIT_ACK = 4,
    COMMIT_BROADCAST_NAK = 5,
    COMMIT_BROADCAST_ACK = 6,
    DISSOLVE_GROUP = 7,
    JOIN_REQUEST = 8,
    NEW_GROUP = 9,
    HEART_BEAT = 10,
    DEATH_IN_FAMILY = 11,
    BAD_MESSAGE = 12,
    PTC = 13,
    GROUP_PROCLAIM = 14,
    NODE_CONNECTIVITY = 15,
    GROUP_CONNECTIVITY = 16,
    GROUP_CONNECTIVITY_BROADCAST = 17,
    COMMIT = 18,
    COMMIT_BROADCAST = 19,
    REFRESH_PROPAGATION = 20,
    PING = 21,
    PING_BROADCAST = 22,
    PING_ACK = 23,
    GRACE_REQUEST = 24,
    GRACE_REQUEST_ACK = 25,
    GRACE_REQUEST_NAK = 26,
    ADAPTER_CONFIGURATION = 27,
    ADAPTER_CONFIGURATION_BROADCAST = 28,
    DAEMON_ROUTING_MESSAGE = 29,
    DAEMON_ROUTING_PRM_MESSAGE = 30,
    NOT_YOUR_NEIGHBOR = 31,
    GROUP_CONNECTIVITY_FORWARD = 32,
    SERVER_LAST_MESSAGE = 31
};

// Writes the name of a packet kind ("PTC", ...; "== (Oops! Unknown Message Type) =="
// for any other value) into buffer, which must hold 40 bytes, and returns buffer.
char *get_daemon_msg_type(char *buffer, int kind);

#endif
