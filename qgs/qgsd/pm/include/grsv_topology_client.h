// The group services daemon's client of the topology daemon tpsvd (through libtopoapi).
// At start-up it waits for tpsvd (a try every 3 s on the clock seam, warnings after 3,
// 30, 90, 180, 300 minutes and every 120 after, the controller and the signals served
// meanwhile), checks that both agree on this node's number, asks for a simulated death
// after a quick restart (the mark file tells), subscribes to every node and watches the
// connection. Then each readable indication is one event: node membership goes to the
// name server, adapter membership to the adapter groups, a configuration update
// re-evaluates the groups and rebuilds the adapter table for the clients that want it,
// FFDC ids are kept per node. A topology daemon that goes away ends grsvd with exit 4;
// any other failed call ends it by assertion. One thread (the dispatcher's).
#ifndef GRSV_TOPOLOGY_CLIENT_H
#define GRSV_TOPOLOGY_CLIENT_H

#include <stdint.h>

#include <topoapi.h>

#include <grsv_svc_socket.h>
#include <grsv_trace.h>

class PMAdaptMbr;
class PMSocket;
class SSupplicant;

// waitingForTpsv (grsv_svc_socket.h): the topology client clears it once connected.
// This daemon asked the topology daemon to simulate its death and has seen no stable
// node group since.
extern int simulatingDeath;
// The first node new-group event has been handled.
extern int obtainedNewPMGroup;
// "kelvane" in a QESA domain, else "tpsv" (set by PMInitialize).
extern const char *heartbeatName;
extern PMSocket *pmSocket;

// Connects to the topology daemon (waiting as long as it takes); returns
// simulatingDeath. allowSimDeath: the domain's DoesDomainAllowSimDeath.
int PMInitialize(int allowSimDeath);
// PMInitialize once the topology daemon has answered and agreed on the node number:
// the node subscription, the watch on the connection, the adapter table.
void PMSubscribeAndWatch();
// Reads and handles one event (the connection is readable).
void PMRun();

// The table of adapter groups: a slot for the group; the group that was in the slot.
int PMStoreAdaptMbr(PMAdaptMbr *group);
PMAdaptMbr *PMClearAdaptMbr(int slot);
// Every group re-reads the configuration.
void PMDigestNewConfig();

// "Hb_Death", "Hb_Join", "Hb_New_Group", else "Unknown heartbeat event??".
const char *PMEventName(int event);

// The adapter table to one client (0).
int sendMultiAdapterInfoPackets(SSupplicant *client);
// After a configuration update: the table rebuilt and, when it changed, sent to every
// client that asked for adapter information.
void PMGetNewNodeAdapterInfoAndSend();

// The group's FFDC id (kept as the last one), or the last one without a group; null
// when there is none.
FFDCID *tpsv_get_ffdc_id(Hb_Group *group);
// A node's FFDC id of its last death or join (null clears it); nodes 0x8000 and up are
// ignored.
void tpsv_set_node_ffdc_id(uint16_t node, FFDCID *id);
FFDCID *tpsv_get_node_ffdc_id(uint16_t node);

int is_tpsv_node_membership_stable();
void set_tpsv_node_membership_stable(int stable);

// Returns on Hb_Success. Otherwise the daemon ends: exit 4 when the topology daemon
// closed the connection (error 16), else the fatal assertion; call names the call.
void validate_tpsv_return_code(Hb_Rc rc, const char *call);

#endif
