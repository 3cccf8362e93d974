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

class PMNodeList;
class PMSocket;

#include <pm_node_list.h>

// What the topology client tells the layers above it, each slot filled by the layer that
// hears it at start-up: the name server the node events (the first new group as gkUP) and
// the number of configured nodes; the client registry the end of a simulated death
// outside a cluster domain (its socket opens) and a changed adapter table (sent to the
// clients that asked for it; PMAdapterTable and PMAdapterConfigId are already the new
// ones). An empty slot hears nothing. One thread, the dispatcher's.
struct PMListener {
    void (*nodeEvents)(PMNodeList &nodes, EPMEvents event) = nullptr;
    void (*configuredNodes)(int count) = nullptr;
    void (*deathSimulationOver)() = nullptr;
    void (*adapterTableChanged)() = nullptr;
};
PMListener &pm_listener();

// The link of an adapter membership group to the topology daemon, as the client's table
// of them sees it (the group layer's PMAdaptMbr): the events of its subscriptions and
// the re-evaluation after each configuration update.
class PMAdaptLink {
public:
    virtual ~PMAdaptLink() = default;
    // One event of subscription index (from MyEvent).
    virtual void HandleEvent(Hb_Events event, Hb_Group *group, int index) = 0;
    // The lowest index whose subscription has that name, or -1.
    virtual int MyEvent(const char *subscriptionName) = 0;
    // Subscribes networks right for the group and not yet followed, drops those gone;
    // the number of new subscriptions.
    virtual int ReEvaluateConfiguration() = 0;
    // An adapter-specific group shares an event with the others; any other takes it alone.
    virtual Boolean IsAdapterSpecific() const = 0;
};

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
int PMStoreAdaptMbr(PMAdaptLink *group);
PMAdaptLink *PMClearAdaptMbr(int slot);
// Every group re-reads the configuration.
void PMDigestNewConfig();

// "Hb_Death", "Hb_Join", "Hb_New_Group", else "Unknown heartbeat event??".
const char *PMEventName(int event);

// After a configuration update: the table rebuilt and, when it changed, a new
// configuration id and the listener's adapterTableChanged.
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
