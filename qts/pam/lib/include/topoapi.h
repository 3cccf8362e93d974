/* libtopoapi, the client library of the topology daemon tpsvd: the cluster's
 * configuration (nodes, networks, adapters), membership events of nodes and adapters,
 * subscriptions to them, requests that act on adapters and nodes, routes to other nodes
 * and the daemons' signing keys.
 *
 * One connection per process, over the daemon's UNIX stream socket: the path is
 * HB_SERVER_SOCKET (default "/var/ha/soc/tpsv/server_socket") followed by "." and
 * HA_DOMAIN_NAME, else HA_SYSPAR_NAME, when one of them is set and not empty. The first
 * call that needs the library connects (only to a daemon running as root), reads the
 * configuration and attaches the daemon's route segments read-only; a failure leaves it
 * unconnected and the next call tries again. hb_terminate disconnects.
 *
 * Results: nearly every function returns Hb_Success (2) or Hb_Failure (3) and leaves the
 * reason of a failure in the process-wide error number (HB_E_*, hb_get_errno), which a
 * success does not clear; out parameters are written only where a function says so.
 * The exceptions return a value: hb_get_errno, hb_is_adapter_in_group,
 * hb_is_node_in_group, hb_has_adapter_died_because_removed, hb_adapter_incarnation.
 * Nothing is printed or logged; keys are never printed and are wiped when released.
 *
 * Threads: the library keeps no lock. One thread of a process may use it at a time.
 *
 * Events: after hb_subscribe the daemon sends the subscribed events on the connection;
 * wait for its descriptor (hb_get_socket_descriptor) and read each with
 * hb_get_event_message. Events that arrive while a request waits for its reply (at most
 * 256; one more closes the connection, error 16) are kept and handed out first by the
 * next hb_get_event_message calls, so after a request that waits for a reply
 * (configure, unconfigure, swap, grace, route, a reconnection) call
 * hb_get_event_message with a zero time limit until it fails with HB_E_TIMEOUT before
 * waiting on the descriptor again. A send to a closed connection raises SIGPIPE unless
 * the process ignores it.
 */
#ifndef ZT_TOPOAPI_H
#define ZT_TOPOAPI_H

#include <stdint.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <hb_types.h>
#include <zt.h>
#include <ztsec_types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Numbers and names ----------------------------------------------------------------
 * A node number runs from 0 to 2048; a network number is a network offset, 0 to 15; an
 * adapter number is node x adapters per node + network offset (0xFFFF: none); an
 * address is an IPv4 address in network byte order. */
typedef int16_t Hb_Node_Number;
typedef int16_t Hb_Network_Number;
typedef uint16_t Hb_Adapter_Number;
typedef uint32_t Hb_IP_address;
typedef uint32_t Hb_Incarnation;
typedef uint32_t Hb_Sequence_Number;
typedef int Hb_Cursor;
typedef char Hb_Name[32];
typedef char Hb_FFDC_Id[43];

/* Event bits: a subscription asks for the membership bits (at most Hb_All_Events); an
 * event reports exactly one bit. */
typedef int Hb_Events;
enum {
    Hb_No_Event = 0,
    Hb_Death = 1,
    Hb_Join = 2,
    Hb_New_Group = 4,
    Hb_All_Events = 7,
    Hb_FFDC_Event = 8,
    Hb_Config_Update = 128
};

/* Error numbers (hb_get_errno). */
enum {
    HB_E_END_OF_LIST = 1,               /* a first/next walk has no further element */
    HB_E_TIMEOUT = 2,                   /* nothing arrived within the time limit */
    HB_E_WRONG_EVENT = 3,               /* the event lacks what was asked; status "adapter enabled" */
    HB_E_INVALID_ARGUMENT = 4,          /* out of range, not local, malformed, unknown host */
    HB_E_WRONG_GROUP_TYPE = 5,          /* a node query of an adapter group or the reverse */
    HB_E_NO_ROUTE = 6,                  /* no valid route or key segment (also: not root's) */
    HB_E_ADAPTER_NOT_CONFIGURED = 7,
    HB_E_NETWORK_NOT_CONFIGURED = 8,
    HB_E_NODE_NOT_CONFIGURED = 9,
    HB_E_BAD_MESSAGE = 10,              /* the daemon sent something unexpected or malformed */
    HB_E_WRONG_SUBSCRIPTION_TYPE = 11,
    HB_E_COMMUNICATION = 12,            /* waiting or reading failed; the resolver failed */
    HB_E_SOCKET_FAILED = 13,            /* no socket, or a socket path over 107 characters */
    HB_E_SOCKET_OPTION_FAILED = 14,
    HB_E_CONNECT_FAILED = 15,           /* no daemon, or its peer is not root */
    HB_E_CONNECTION_CLOSED = 16,        /* closed by the daemon, or not connected */
    HB_E_NO_MEMORY = 17,
    HB_E_SEND_FAULT = 18,
    HB_E_SEND_WOULD_BLOCK = 19,
    HB_E_SEND_INTERRUPTED = 20,
    HB_E_SEND_IO_ERROR = 21,
    HB_E_SEND_FAILED = 22,
    HB_E_CONFIG_FAULT = 23,
    HB_E_CONFIG_WOULD_BLOCK = 24,
    HB_E_CONFIG_RECEIVE_FAILED = 27,
    HB_E_KEY_CONFIG = 28,
    HB_E_KEY_ROUTES = 29,
    HB_E_KEY_SEMAPHORE = 30,
    HB_E_SHM_ACCESS = 31,
    HB_E_SHM_INVALID = 32,
    HB_E_SHM_NOT_FOUND = 33,
    HB_E_SHM_NO_MEMORY = 34,
    HB_E_SHM_LIMIT = 35,
    HB_E_SHM_FAILED = 36,
    HB_E_ATTACH_ACCESS = 37,
    HB_E_ATTACH_INVALID = 38,
    HB_E_ATTACH_NOT_FOUND = 39,
    HB_E_ATTACH_NO_MEMORY = 41,
    HB_E_ATTACH_FAILED = 42,
    HB_E_SEM_ACCESS = 43,
    HB_E_SEM_INVALID = 44,
    HB_E_SEM_NOT_FOUND = 45,
    HB_E_SEM_NO_MEMORY = 46,
    HB_E_SEM_LIMIT = 47,
    HB_E_SEM_FAILED = 48,
    HB_E_NOT_IP_ROUTE = 49,
    HB_E_INVALID_SERVICE_ADDRESS = 50,
    HB_E_SAME_ADDRESS = 51,
    HB_E_NOT_SUPPORTED = 52,
    HB_E_MESSAGE_TOO_LONG = 53,
    HB_E_KEY_SECURITY = 54,
    HB_E_GRACE_FAILED = 55,
    HB_E_GRACE_TIME_OUT = 56
};

/* ---- Membership groups, as hb_get_event_message fills them ---------------------------- */

typedef enum Hb_Group_Type { Hb_Node_Group = 0, Hb_Adapter_Group = 1 } Hb_Group_Type;

/* Hb_adapter_list by adapter number: 0xFFFFFFFF for an adapter not in the group, else its
 * incarnation word (bit 27, 0x08000000: it died because it was removed from the
 * configuration; the other bits: the incarnation). */
typedef struct Hb_Adapter_Membership_Grp {
    int Hb_num_adapters;
    Hb_Adapter_Number Hb_group_leader;
    Hb_Incarnation Hb_group_incarnation;
    Hb_Incarnation Hb_adapter_list[32784];
} Hb_Adapter_Membership_Grp;

typedef struct Hb_Node_Membership_Grp {
    int Hb_num_nodes;
    Hb_Boolean Hb_node_list[2049]; /* Hb_True for a node in the group */
} Hb_Node_Membership_Grp;

typedef struct Hb_Group {
    Hb_Group_Type Hb_group_type;
    Hb_Cursor Hb_cursor;          /* the first/next walks' position */
    Hb_Events Hb_events;
    Hb_Group_Status Hb_group_status;
    Hb_FFDC_Id Hb_ffdc_id;        /* all zero when the event has none */
    union {
        Hb_Adapter_Membership_Grp Hb_adapter_membership_grp;
        Hb_Node_Membership_Grp Hb_node_membership_grp;
    } Hb_membership_grp_union;
} Hb_Group;

typedef struct Hb_Adapter_Identifier {
    Hb_Adapter_Number Hb_adapter_number;
    Hb_Incarnation Hb_incarnation;
    Hb_Boolean Hb_died_because_removed;
} Hb_Adapter_Identifier;
typedef Hb_Adapter_Identifier Hb_Group_Identifier;

/* ---- Keys ----------------------------------------------------------------------------- */

typedef struct Hb_Security_Status {
    int securityOn; /* Hb_Boolean */
    int keyCount;
    int WOLQ_compatible; /* Hb_Boolean */
    sec_key_desc key;    /* zeroed when there is none */
} Hb_Security_Status;

typedef struct Hb_Key_Cache {
    sec_key_desc keyCache[10];
    uint32_t keyCacheCount;
} Hb_Key_Cache;

/* ---- The library and its connection ---------------------------------------------------- */

/* Disconnects when connected (the next call that needs the library connects again);
 * always Hb_Success. Also run at process exit (hb_exit). */
ZT_EXPORT Hb_Rc hb_terminate(void);
ZT_EXPORT void hb_exit(void);
/* Closes the connection, if any, without otherwise resetting the library; Hb_Success. */
ZT_EXPORT Hb_Rc hb_remove_socket(void);
ZT_EXPORT int hb_get_errno(void);
ZT_EXPORT void set_hb_errno(int error);
/* Connects when needed and stores the connection's descriptor (owned by the library,
 * valid until hb_terminate) for the caller's own wait. */
ZT_EXPORT Hb_Rc hb_get_socket_descriptor(int *descriptor);

/* ---- Requests to the daemon -------------------------------------------------------------
 * The adapter of enable, disable, ifconfig, configure, unconfigure, swap and grace must be
 * a configured adapter of this node (else 4, or 7 when not configured); nothing is sent
 * on a failed check. Configure, unconfigure and swap wait 10 s for the daemon's answer
 * (2 when none came), grace without a limit; the answer's status maps to 8, 10, 3, 7,
 * 50, 51, 52, 55, 56. The others only send. */
ZT_EXPORT Hb_Rc hb_enable_adapter(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_disable_adapter(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_ifconfig_down(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_ifconfig_up(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_configure_adapter(Hb_Adapter_Number adapter, Hb_IP_address address);
ZT_EXPORT Hb_Rc hb_unconfigure_adapter(Hb_Adapter_Number adapter);
/* The local adapter that holds address (else 7) takes over address in place of adapter. */
ZT_EXPORT Hb_Rc hb_swap_adapters(Hb_Adapter_Number adapter, Hb_IP_address address);
ZT_EXPORT Hb_Rc hb_adapter_grace(Hb_Adapter_Number adapter, int seconds);
/* Tell the daemon that a configured adapter or node (any node) may be or is down. */
ZT_EXPORT Hb_Rc hb_adapter_may_be_down(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_adapter_is_down(Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Rc hb_node_may_be_down(Hb_Node_Number node);
ZT_EXPORT Hb_Rc hb_node_is_down(Hb_Node_Number node);
/* This node was down for slept_sec seconds (-1: simulate no death). */
ZT_EXPORT Hb_Rc hb_simulate_death(int slept_sec);
/* Hb_True: the daemon discards stale messages; Hb_False: it accepts them. */
ZT_EXPORT Hb_Rc hb_discard_stale_messages(Hb_Boolean discard_flag);
/* Has the daemons carry the data (iov_cnt elements, at most 6, each with a base and a
 * length, at most 9488 bytes with the node list) to port_number on the nodes (1 to 2049
 * distinct numbers; more than two are sorted in place). 4 for a malformed argument, 53
 * for too much data. */
ZT_EXPORT Hb_Rc hb_daemon_route_mcast(const struct iovec *iovec, int iov_cnt, int port_number, int *nodes,
                                      int num_nodes);

/* ---- Routes and keys --------------------------------------------------------------------
 * hb_read_route: the published route to node (4 for a node out of range; 6 when none is
 * published, or the segments are not root's). hb_read_ip_route: the same, 49 for a route
 * that is not an IP route. hb_get_route asks the daemon (9 for a node not configured;
 * 6 when it knows no route). On success *length hops of *option are the route. */
ZT_EXPORT Hb_Rc hb_read_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length);
ZT_EXPORT Hb_Rc hb_read_ip_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length);
ZT_EXPORT Hb_Rc hb_get_route(Hb_Node_Number node, Hb_Source_Route *option, uint16_t *length);
/* The key segment's sequence number, which rises when the keys change. The segment is
 * attached at the first key call: a process that may not read it (it is root's, mode
 * 0600) fails here with the attach error (37) and keeps everything else. 6 when the
 * segment is not root's or could not be read consistently. */
ZT_EXPORT Hb_Rc hb_get_security_sequence(Hb_Sequence_Number *sequence);
/* Unmarshals the current and previous keys and the key cache into the caller's records
 * (a missing key is zeroed). The keys are the caller's: release them with
 * hb_free_security_info_keys. A key that cannot be unmarshalled fails the call without
 * an error number; the keys made before it stay with the caller. */
ZT_EXPORT Hb_Rc hb_get_security_infomation(Hb_Security_Status *current, Hb_Security_Status *previous,
                                           Hb_Key_Cache *cache);
/* Releases (and wipes) the keys held by the records given (null records are skipped). */
ZT_EXPORT Hb_Rc hb_free_security_info_keys(Hb_Security_Status *current, Hb_Security_Status *previous,
                                           Hb_Key_Cache *cache);

/* ---- The configuration -------------------------------------------------------------------
 * Answered from the table the daemon sent (replaced by configuration updates). A walk's
 * first call starts at 0, its next call at *cursor; a found element leaves *cursor past
 * it; at the end the element is set to -1 (0xFFFF for adapters) and the call fails with
 * 1. Text buffers: 48 bytes for a network name, 16 for a network type, 9 for an adapter
 * type, 1025 for a host name. */
ZT_EXPORT Hb_Rc hb_get_number_of_configured_nodes(int *nodes);
ZT_EXPORT Hb_Rc hb_get_number_of_configured_adapters(int *adapters);
ZT_EXPORT Hb_Rc hb_get_number_of_configured_networks(int *networks);
ZT_EXPORT Hb_Rc hb_get_my_node_number(Hb_Node_Number *node);
ZT_EXPORT Hb_Rc hb_get_number_of_configured_adapters_in_node(Hb_Node_Number node_num, int *adapters);
ZT_EXPORT Hb_Rc hb_get_adapter_number_by_node_number(Hb_Node_Number node, int offset, Hb_Adapter_Number *adapter);
ZT_EXPORT Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number adapter, Hb_Node_Number *node);
ZT_EXPORT Hb_Rc hb_get_adapter_number_by_address(Hb_IP_address address, Hb_Adapter_Number *adapter);
ZT_EXPORT Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number adapter, Hb_IP_address *address);
ZT_EXPORT Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number adapter, char *adapter_type);
/* The adapter of the host name's first IPv4 address (unknown host: 4, resolver failure:
 * 12; *adapter is then 0xFFFF). */
ZT_EXPORT Hb_Rc hb_get_adapter_number_by_name(const char *name, Hb_Adapter_Number *adapter);
ZT_EXPORT Hb_Rc hb_get_adapter_name_by_number(Hb_Adapter_Number adapter, char *name);
ZT_EXPORT Hb_Rc hb_get_network_number_by_name(const char *name, Hb_Network_Number *network);
ZT_EXPORT Hb_Rc hb_get_network_name_by_number(Hb_Network_Number network, char *name);
ZT_EXPORT Hb_Rc hb_get_network_type_by_number(Hb_Network_Number network, char *type);
ZT_EXPORT Hb_Rc hb_get_first_configured_node_number(Hb_Node_Number *node, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_next_configured_node_number(Hb_Node_Number *node, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_number(Hb_Adapter_Number *adapter, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_number(Hb_Adapter_Number *adapter, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_in_node(Hb_Node_Number node, Hb_Adapter_Number *adapter,
                                                        Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_in_node(Hb_Node_Number node, Hb_Adapter_Number *adapter,
                                                       Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_first_configured_network_number(Hb_Network_Number *network, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_next_configured_network_number(Hb_Network_Number *network, Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number *adapter,
                                                           Hb_Cursor *cursor);
ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number *adapter,
                                                          Hb_Cursor *cursor);

/* ---- Events --------------------------------------------------------------------------------
 * Reads one event into the caller's group (after an initialising call; else 16): waits
 * at most *timeout for it (null: reads at once, blocking when nothing is there; 2 when
 * nothing came). *events gets the event's bit and name (32 bytes) the subscription's
 * name ("Hb_Config_Group" for a configuration update, which replaces the library's
 * table and leaves the group alone; "Hb_FFDC_Group" for a failure identifier). A
 * malformed event fails with 10 and leaves the group an empty adapter group. */
ZT_EXPORT Hb_Rc hb_get_event_message(const struct timeval *timeout, Hb_Events *events, char *name, Hb_Group *group);
/* Accessors of a filled group: 5 for the wrong group type, 3 when the event does not
 * carry what is asked, 4 for a number out of range, 7 for an adapter not in the group;
 * the walks keep their position in the group. */
ZT_EXPORT Hb_Rc hb_get_group_id(const Hb_Group *group, Hb_Group_Identifier *group_id);
ZT_EXPORT Hb_Rc hb_get_group_leader_id(const Hb_Group *group, Hb_Adapter_Identifier *adapter_id);
ZT_EXPORT Hb_Rc hb_get_group_status(const Hb_Group *group, Hb_Group_Status *status_out);
ZT_EXPORT Hb_Rc hb_get_adapter_id(const Hb_Group *group, Hb_Adapter_Number adapter, Hb_Adapter_Identifier *adapter_id);
/* Hb_True when the adapter (node) is in the group; Hb_False also on a failure. */
ZT_EXPORT Hb_Boolean hb_is_adapter_in_group(const Hb_Group *group, Hb_Adapter_Number adapter);
ZT_EXPORT Hb_Boolean hb_is_node_in_group(const Hb_Group *group, Hb_Node_Number node);
ZT_EXPORT Hb_Rc hb_get_first_adapter(Hb_Group *group, Hb_Adapter_Identifier *adapter_id);
ZT_EXPORT Hb_Rc hb_get_next_adapter(Hb_Group *group, Hb_Adapter_Identifier *adapter_id);
/* The identifier's died-because-removed flag (Hb_True or Hb_False), or Hb_Failure (3)
 * when the library cannot be initialised. */
ZT_EXPORT int hb_has_adapter_died_because_removed(const Hb_Adapter_Identifier *ai);
ZT_EXPORT Hb_Incarnation hb_adapter_incarnation(const Hb_Adapter_Identifier *ai);
ZT_EXPORT Hb_Rc hb_get_first_node(Hb_Group *group, Hb_Node_Number *node);
ZT_EXPORT Hb_Rc hb_get_next_node(Hb_Group *group, Hb_Node_Number *node);
/* Copies the 43-byte failure identifier of a death, join or FFDC event. */
ZT_EXPORT Hb_Rc hb_get_FFDC_id(const Hb_Group *group, char *ffdc_id);

/* ---- Subscriptions ------------------------------------------------------------------------
 * A group holds adapters or nodes; adding to an empty group makes it one of that type,
 * a network group holds the adapters of one network. 11 for an operation that does not
 * fit the group's type; the checks of the number come first (4, 7, 8, 9). */
ZT_EXPORT Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group *sg);
ZT_EXPORT Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group *sg);
ZT_EXPORT Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group *sg, Hb_Adapter_Number adapter_num);
ZT_EXPORT Hb_Rc hb_remove_adapter_from_subscription_group(Hb_Subscription_Group *sg, Hb_Adapter_Number adapter_num);
ZT_EXPORT Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group *sg, Hb_Network_Number network);
ZT_EXPORT Hb_Rc hb_remove_network_from_subscription_group(Hb_Subscription_Group *sg, Hb_Network_Number network);
ZT_EXPORT Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group *sg);
ZT_EXPORT Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group *sg, Hb_Node_Number node_num);
ZT_EXPORT Hb_Rc hb_remove_node_from_subscription_group(Hb_Subscription_Group *sg, Hb_Node_Number node_num);
ZT_EXPORT Hb_Rc hb_get_first_subscription_adapter(Hb_Subscription_Group *sg, Hb_Adapter_Number *adapter);
ZT_EXPORT Hb_Rc hb_get_next_subscription_adapter(Hb_Subscription_Group *sg, Hb_Adapter_Number *adapter);
ZT_EXPORT Hb_Rc hb_get_first_subscription_node(Hb_Subscription_Group *sg, Hb_Node_Number *node);
ZT_EXPORT Hb_Rc hb_get_next_subscription_node(Hb_Subscription_Group *sg, Hb_Node_Number *node);
/* Sends the group under the name (its first 31 characters) with the event bits (at
 * most Hb_All_Events, else 4); no answer is awaited. A group of every node or every
 * adapter goes as the all-nodes or all-adapters type. 11 for an empty group; 16 when
 * the library has not been initialised (by any other call). */
ZT_EXPORT Hb_Rc hb_subscribe(const char *group_name, Hb_Subscription_Group *sg, Hb_Events events);
ZT_EXPORT Hb_Rc hb_unsubscribe(const char *group_name);

#ifdef __cplusplus
}
#endif

#endif /* ZT_TOPOAPI_H */
