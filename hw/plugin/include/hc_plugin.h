/* The hardware-control plug-in interface: a shared library loaded by path
 * ("/opt/nyl/lib/lib<method>_power.so") by the management domain server, which finds
 * these entries by name and calls each of them on a thread made for that call.
 *
 * The request belongs to the caller, who allocates it and its node records and frees all
 * of it afterwards, the error objects (cu_rel_error_1) and result texts (free) that the
 * plug-in put into the records included.
 *
 * Threads: the entries may be called from several threads at once; requests of one
 * control point are served one at a time, those of different control points in parallel.
 */
#ifndef HC_PLUGIN_H
#define HC_PLUGIN_H

#include <cu_error.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One node of a request. */
typedef struct hwcp_node {
    char *hostname;         /* the node's host name */
    char *nodeid;           /* its identity at the control point */
    int rc;                 /* set by the plug-in: 0, a code of its own, -1 */
    cu_error_t *error;      /* set by the plug-in when the action failed for this node */
    char *result;           /* set by the plug-in: "on" or "off" for "query", a text, or null */
    struct hwcp_node *next;
} hwcp_node_t;

/* One request: the control point and the nodes it serves. */
typedef struct hwcp {
    char *name;         /* the control point's name or dotted address */
    int zero;           /* always 0 */
    int debug;          /* 1: the hardware library traces this request */
    hwcp_node_t *nodes; /* the first node record */
} hwcp_t;

/* 0 when the plug-in is ready to serve requests, 1 otherwise (each later request then
 * fails for its nodes). Every call counts one user. */
typedef int (*hc_init_t)(void);
/* Runs the action for every node of the request: 0 when each succeeded, 1 otherwise
 * (also for a null request or one without nodes, which get no error). */
typedef int (*hc_action_t)(char *action, hwcp_t *request);
/* Drops one user; the last one ends the plug-in's state: 0 then, else 1. */
typedef int (*hc_cleanup_t)(void);

ZT_EXPORT int hc_init(void);
ZT_EXPORT int hc_action(char *action, hwcp_t *request);
ZT_EXPORT int hc_cleanup(void);

/* The plug-in's own error packaging: message (of "HCpalvatron.cat" set 1) put on node
 * and, for a message that concerns the whole request, on every node after it (those
 * nodes' return codes become -1). insert is the message's second text. */
ZT_EXPORT void set_error(int message, hwcp_node_t *node, const char *insert);
/* The text of message for a node's host name (null: "null") and insert, in a new string
 * the caller frees; null when no memory. */
ZT_EXPORT char *seterr_string(int message, const char *hostname, const char *insert);

#ifdef __cplusplus
}
#endif

#endif
