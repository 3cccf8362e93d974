/* The types that the topology daemon and its clients share exactly: the result code and
 * boolean of their interfaces, the group status, a source route and the subscription
 * group, which a client sends whole on the daemon's socket (so its layout is a wire
 * format: hb_client_records.h asserts it). Plain C, installed for the clients beside
 * topoapi.h; the daemon's own headers include it too, so there is one definition. */
#ifndef HB_TYPES_H
#define HB_TYPES_H

#include <stdint.h>

typedef enum Hb_Rc { Hb_Success = 2, Hb_Failure = 3 } Hb_Rc;
typedef enum Hb_Boolean { Hb_False = 0, Hb_True = 1 } Hb_Boolean;

typedef enum Hb_Group_Status { Hb_Group_Stable = 0, Hb_Group_Unstable = 1 } Hb_Group_Status;

/* A source route: up to 11 adapter addresses (network byte order), hop by hop, the last
 * the destination's adapter. */
typedef struct Hb_Source_Route {
    uint32_t address[11];
} Hb_Source_Route;

typedef enum Hb_Subscription_Type {
    Hb_Node_Subscription = 0,
    Hb_All_Nodes_Subscription = 1,
    Hb_Adapter_Subscription = 2,
    Hb_All_Adapters_Subscription = 3,
    Hb_Empty_Subscription = 4, /* never sent: the daemon refuses it */
    Hb_Network_Subscription = 5
} Hb_Subscription_Type;

/* A set of adapters (adapter, all-adapters and network types) or of nodes (node and
 * all-nodes types), 4148 bytes:
 *    0 type   4 cursor   8 event bits   12 name char[32]   44 member count
 *   48 bit set: member n is bit 7 - (n mod 8) of byte n / 8 (4098 bytes for adapters
 *      0-32783; a node set uses the first 257, nodes 0-2048). */
typedef struct Hb_Subscription_Group {
    int Hb_subscription_type; /* Hb_Subscription_Type */
    int Hb_cursor;            /* the first/next walks' position (the client's own) */
    int Hb_events;            /* the event bits wanted (Hb_Events) */
    char Hb_name[32];         /* the subscription's name, NUL-terminated */
    union {
        int Hb_num_adapters;
        int Hb_num_nodes;
    };
    union {
        unsigned char Hb_adapter_list[4098];
        unsigned char Hb_node_list[257];
    };
} Hb_Subscription_Group;

#endif /* HB_TYPES_H */
