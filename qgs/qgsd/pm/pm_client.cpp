// The topology client's event side: one event per call of PMRun, dispatched by the name
// of the subscription it came for ("grsvd_pm_client" for the nodes, the fixed names of
// configuration updates and FFDC ids, any other name an adapter group's). What comes in
// has passed the library's checks (a root peer, every body measured); this side drops
// what the configuration does not know (a node without adapters) rather than pass it on.
#include <grsv_topology_client.h>

#include <stdlib.h>
#include <string.h>

#include <vector>

#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>

#include <pm_adapter_table.h>
#include <pm_node_list.h>
#include <pm_socket.h>

// Takes events from the topology connection and turns them into calls on the listener, on the
// stored adapter links or on the adapter table. PMSubscribeAndWatch has to run first: it
// subscribes, creates the socket object and sizes the link array. After that PMRun fetches each
// event and routes it. Node events must pass two gates, simulatingDeath and obtainedNewPMGroup,
// before tell_nodes hands them on. A closed connection ends the process, whether PMRun or
// validate_tpsv_return_code meets it.
int simulatingDeath = 0;
// Stays 0 until the first new group has been told to the listener. Joins and deaths that come
// earlier are dropped, as there is no membership yet for them to change.
int obtainedNewPMGroup = 0;
const char *heartbeatName = "tpsv";
PMSocket *pmSocket = nullptr;

// Made on the first call, so code that fills it in does not depend on the order of static
// construction. Its callbacks may be null and are tested before use.
PMListener &pm_listener()
{
    static PMListener listener;
    return listener;
}

namespace {

constexpr const char *kNodeSubscription = "grsvd_pm_client";
// Node numbers passed on run from 0 to 4095. configured_node tests this before setNode is called,
// because setNode asserts on a number outside the list.
constexpr unsigned kNodeListSize = 4096;

int tpsv_nodembrship_stable = 0;
Hb_Subscription_Group pmSubscriptionGroup;
int pmSocketFd = -1;
int pmConfiguredNetworks = 0;
std::vector<PMAdaptLink *> pmAdaptMbrArray; // its size is pmAdaptSlots
// The number of slots in use, kept in step by PMStoreAdaptMbr and PMClearAdaptMbr. When it equals
// the array's size, the array is full.
int pmAdaptEntries = 0;
// The last id read from a group. tpsv_get_ffdc_id hands out a pointer to this one object, so the
// next id read shows through pointers obtained before.
FFDCID last_ts_fid;
std::vector<FFDCID> hb_node_ffdc_holder;

const char *daemon()
{
    return daemon_name != nullptr ? daemon_name : "grsvd";
}

void tell_nodes(PMNodeList &nodes, EPMEvents event)
{
    if (pm_listener().nodeEvents != nullptr)
        pm_listener().nodeEvents(nodes, event);
}

// The topology daemon closed the connection: grsvd ends with it.
[[noreturn]] void topology_died(int error)
{
    _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE << heartbeatName
                 << " subsystem died with hb_errno = " << error << ", " << daemon() << " will also exit." << endl;
    // The report and the mark file come first, because exit does not return.
    grsv_send_ffdc_and_wait(1, 3);
    Make_MarkFile_To_Die();
    exit(kExitOnTopologyServicesDied);
}

const char *status_text(Hb_Group_Status s)
{
    return s == Hb_Group_Stable ? "Stable" : "Unstable";
}

Hb_Group_Status group_status(Hb_Group *group)
{
    Hb_Group_Status status = Hb_Group_Unstable;
    validate_tpsv_return_code(hb_get_group_status(group, &status), "hb_get_group_status()");
    return status;
}

// A node the configuration has adapters of.
bool configured_node(Hb_Node_Number node)
{
    // The range is tested before the library is asked, and the sign before the cast, which would
    // turn a negative number into a large one.
    int adapters = 0;
    return node >= 0 && static_cast<unsigned>(node) < kNodeListSize &&
           hb_get_number_of_configured_adapters_in_node(node, &adapters) == Hb_Success && adapters > 0;
}

// Works in stages: the simulated death, the list of configured nodes, the FFDC ids, the wait for
// the first group, and last the listener. A return at one stage keeps the event from all later
// ones.
void node_event(Hb_Events event, Hb_Group *group)
{
    // During a simulated death only a new group with stable status gets through. That event ends
    // the simulation and then goes on below like any other, so its nodes still reach the listener.
    if (simulatingDeath) {
        if (event != Hb_New_Group) {
            _traceStream << TRACE_FYI << GRSV_HERE << "PMClient received and is ignoring node subscription event ["
                         << PMEventName(event) << "] from heartbeat while simulating death." << endl;
            return;
        }
        const Hb_Group_Status status = group_status(group);
        _traceStream << TRACE_FYI << GRSV_HERE << "PMClient received event [" << PMEventName(event)
                     << "] from heartbeat with status [" << status_text(status) << "]" << endl;
        if (status != Hb_Group_Stable)
            return;
        // Cleared before the callback, so deathSimulationOver already finds the simulation ended.
        simulatingDeath = 0;
        set_tpsv_node_membership_stable(1);
        if (!gDomainInfo.IsDomainCLUSTER()) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Finished simulating death.  Open up supplicant socket." << endl;
            if (pm_listener().deathSimulationOver != nullptr)
                pm_listener().deathSimulationOver();
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "Finished simulating death.   Do NOT open up supplicant socket  until DomainEstablished."
                         << endl;
        }
    } else {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "PMClient received node subscription event ["
                     << PMEventName(event) << "] from heartbeat." << endl;
    }

    PMNodeList nodes(kNodeListSize);
    Hb_Node_Number node;
    for (Hb_Rc rc = hb_get_first_node(group, &node); rc == Hb_Success; rc = hb_get_next_node(group, &node)) {
        // Only the unknown node is left out, not the event: a join of nodes 3 and 9, with 9 not
        // configured, is told as a join of 3.
        if (!configured_node(node)) {
            _traceStream << TRACE_WARNING << GRSV_HERE << "Node [" << node << "] of a " << PMEventName(event)
                         << " event is not configured: left out." << endl;
            continue;
        }
        nodes.setNode(static_cast<uint16_t>(node));
    }
    // A join or death says nothing without a node. A new group without one still goes on and is
    // told with an empty list.
    const bool change = event == Hb_Death || event == Hb_Join;
    if (change && nodes.getNumberOfNodes() == 0) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "A " << PMEventName(event)
                     << " event of no configured node: ignored." << endl;
        return;
    }
    FFDCID *id = nullptr;
    // The one id is stored for each node in the list, for tpsv_get_node_ffdc_id to find later.
    // This comes before the check for the first group, so the id is kept even if the event is then
    // dropped.
    if (change) {
        id = tpsv_get_ffdc_id(group);
        if (id != nullptr)
            _traceStream << TRACE_FYI << GRSV_HERE << "TPSV sent a FFDC = [" << id->id << "]" << endl;
        uint16_t n;
        for (Boolean more = nodes.getFirstNode(n); more; more = nodes.getNextNode(n))
            tpsv_set_node_ffdc_id(n, id);
    }

    // The first new group is told as gkUP, later ones as gkNewGroup. A new group of 1 and 2, a
    // join of 3 and a new group of 1, 2 and 3 give gkUP, gkUP, gkNewGroup.
    if (!obtainedNewPMGroup) {
        if (event != Hb_New_Group) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Got " << event << ", not Hb_New_Group." << endl;
            return;
        }
        // Set before the listener is called, so that it sees the new state if it asks. An unstable
        // group does not clear the flag, it only fails to set it.
        if (group_status(group) == Hb_Group_Stable)
            set_tpsv_node_membership_stable(1);
        tell_nodes(nodes, gkUP);
        obtainedNewPMGroup = 1;
        return;
    }
    switch (event) {
    case Hb_Join:
        tell_nodes(nodes, gkUP);
        break;
    case Hb_Death:
        tell_nodes(nodes, gkDOWN);
        break;
    case Hb_New_Group:
        if (group_status(group) == Hb_Group_Stable)
            set_tpsv_node_membership_stable(1);
        tell_nodes(nodes, gkNewGroup);
        break;
    default:
        _traceStream << TRACE_ERROR << GRSV_HERE << "Got " << event << ", not Hb_Join or Hb_Death or Hb_New_Group."
                     << endl;
        break;
    }
}

// Offers the event to the links in slot order. The first that knows the name handles it, and after
// that only adapter-specific ones do. If slots 0, 1 and 2 all match and only 2 is
// adapter-specific, 0 and 2 handle it.
void adapter_event(Hb_Events event, const char *name, Hb_Group *group)
{
    bool taken = false;
    for (PMAdaptLink *m : pmAdaptMbrArray) {
        if (m == nullptr)
            continue;
        const int index = m->MyEvent(name);
        if (index < 0 || (taken && !m->IsAdapterSpecific()))
            continue;
        m->HandleEvent(event, group, index);
        taken = true;
    }
    if (!taken)
        _traceStream << TRACE_ERROR << GRSV_HERE << "Heartbeat event for non-existent group [" << name << "]." << endl;
}

void config_event(Hb_Events event)
{
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "New " << heartbeatName << "  configuration message ["
                 << "Hb_Config_Group" << "] arrived!" << endl;
    int networks = 0;
    // A failed count is not fatal here: the old number is kept and the steps below still run.
    if (hb_get_number_of_configured_networks(&networks) != Hb_Success) {
        _traceStream << TRACE_WARNING << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE
                     << "hb_get_number_of_configured_networks() after new config failed: " << " hb_errno["
                     << hb_get_errno() << "] - change nothing" << endl;
        grsv_clear_ffdc_if_exist();
    } else if (networks != pmConfiguredNetworks) {
        _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Had [" << pmConfiguredNetworks
                     << "] configured networks, now have [" << networks << "]" << endl;
        pmConfiguredNetworks = networks;
    }
    // The links re-evaluate before the table is rebuilt, so PMAdapterTable still gives them the
    // old entries. They do so for each configuration event, while the table is rebuilt for
    // Hb_Config_Update alone.
    PMDigestNewConfig();
    if (event == Hb_Config_Update)
        PMGetNewNodeAdapterInfoAndSend();
}

} // namespace

// The last step of PMInitialize. The subscription group must be emptied before nodes are added,
// and filled before hb_subscribe is given it.
void PMSubscribeAndWatch()
{
    validate_tpsv_return_code(hb_empty_subscription_group(&pmSubscriptionGroup), "hb_empty_subscription_group()");
    validate_tpsv_return_code(hb_add_all_nodes_to_subscription_group(&pmSubscriptionGroup),
                              "hb_add_allnodes_to_subscription_group()");
    validate_tpsv_return_code(hb_subscribe(kNodeSubscription, &pmSubscriptionGroup, Hb_All_Events), "hb_subscribe()");
    validate_tpsv_return_code(hb_get_socket_descriptor(&pmSocketFd), "hb_get_socket_descriptor()");
    pmSocket = new PMSocket(pmSocketFd);
    HA_ASSERT(0 != pmSocket);
    if (hb_get_number_of_configured_networks(&pmConfiguredNetworks) != Hb_Success) {
        _traceStream << TRACE_FYI << GRSV_HERE << "hb_get_number_of_configured_networks() failed: " << " hb_errno["
                     << hb_get_errno() << "]" << endl;
        pmConfiguredNetworks = 0;
    }
    // Starts with one empty slot per configured network. Links stored earlier would be forgotten
    // here without being deleted, so they have to be stored after this call.
    pmAdaptMbrArray.assign(static_cast<size_t>(pmConfiguredNetworks > 0 ? pmConfiguredNetworks : 0), nullptr);
    pmAdaptEntries = 0;
    PMGetNodeAndAdapterInfo();
}

void PMRun()
{
    TraceBlock block(TRACE_BLOCK, "PMRun(void)");
    // 128 KiB of adapter slots: one group for the process, not on the stack.
    static Hb_Group group;
    Hb_Events event = Hb_No_Event;
    char name[sizeof(Hb_Name)] = "";
    // Each call writes into the same static group, so a handler must take what it needs from it
    // before returning. Of the errors, a closed connection ends the process, a refused message is
    // dropped, and others are reported and asserted.
    if (hb_get_event_message(nullptr, &event, name, &group) != Hb_Success) {
        const int e = hb_get_errno();
        if (e == HB_E_CONNECTION_CLOSED)
            topology_died(e);
        if (e == HB_E_BAD_MESSAGE) {
            // A record the library refused (a count past its bytes, an unknown address):
            // nothing of it is used, and the connection goes on.
            _traceStream << TRACE_ERROR << GRSV_HERE << heartbeatName
                         << " sent an event the topology library refused, hb_errno = " << e << ": ignored." << endl;
            return;
        }
        _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE << heartbeatName
                     << " connection has a problem with " << " hb_errno = " << e << endl;
        grsv_send_ffdc_and_wait(1, 3);
        ha_assert("Hb_Success == rc", __FILE__, __LINE__, __DATE__);
    }
    if (strcmp(name, "Hb_FFDC_Group") == 0) {
        // The reading is what counts here: it leaves the id in last_ts_fid, where later error
        // traces find it by passing a null group.
        if (FFDCID *id = tpsv_get_ffdc_id(&group))
            _traceStream << TRACE_FYI << GRSV_HERE << " TPSV daemon sent a FFDC ID = [" << id->id << "]" << endl;
    } else if (strcmp(name, "Hb_Config_Group") == 0) {
        config_event(event);
    } else if (strcmp(name, kNodeSubscription) == 0) {
        node_event(event, &group);
    } else {
        // Must stay the last branch, since it takes any name not matched above. adapter_event
        // reports a name that no link claims.
        adapter_event(event, name, &group);
    }
}

// ---- the adapter groups' table ---------------------------------------------------------------

int PMStoreAdaptMbr(PMAdaptLink *m)
{
    // Grows only when full: with 3 slots in use, the fourth link makes the array 11 long and gets
    // slot 3.
    if (pmAdaptEntries == static_cast<int>(pmAdaptMbrArray.size())) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Expand pmAdaptMbrArray from [" << static_cast<int>(pmAdaptMbrArray.size())
                     << "] to [" << pmAdaptEntries + 8 << "]" << endl;
        pmAdaptMbrArray.resize(static_cast<size_t>(pmAdaptEntries) + 8, nullptr);
    }
    // Takes the lowest free slot, so one emptied by PMClearAdaptMbr is used again. The caller gets
    // an index, which stays valid when the array grows.
    for (size_t i = 0; i < pmAdaptMbrArray.size(); ++i)
        if (pmAdaptMbrArray[i] == nullptr) {
            pmAdaptMbrArray[i] = m;
            ++pmAdaptEntries;
            return static_cast<int>(i);
        }
    ha_assert("!\"no free slot in pmAdaptMbrArray\"", __FILE__, __LINE__, __DATE__);
}

// Hands the link back to the caller without deleting it. The other links keep their slots, so a
// gap stays behind that the walks skip. A slot already empty gives nullptr and leaves the count
// alone.
PMAdaptLink *PMClearAdaptMbr(int slot)
{
    if (slot < 0 || slot >= static_cast<int>(pmAdaptMbrArray.size())) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Bad index [" << slot << "] clearing PMAdaptMbr array!" << endl;
        ha_assert("!\"Bad index clearing PMAdaptMbr array\"", __FILE__, __LINE__, __DATE__);
    }
    PMAdaptLink *m = pmAdaptMbrArray[static_cast<size_t>(slot)];
    if (m == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Found NULL pmAdaptMbr pointer in pmAdaptMbrArray slot [" << slot
                     << "]" << endl;
        return nullptr;
    }
    pmAdaptMbrArray[static_cast<size_t>(slot)] = nullptr;
    --pmAdaptEntries;
    return m;
}

void PMDigestNewConfig()
{
    // Walks by index and reads the size each time round, so the array may grow while a link
    // re-evaluates.
    for (size_t i = 0; i < pmAdaptMbrArray.size(); ++i)
        if (pmAdaptMbrArray[i] != nullptr)
            pmAdaptMbrArray[i]->ReEvaluateConfiguration();
}

const char *PMEventName(int event)
{
    switch (event) {
    case Hb_Death:
        return "Hb_Death";
    case Hb_Join:
        return "Hb_Join";
    case Hb_New_Group:
        return "Hb_New_Group";
    default:
        _traceStream << TRACE_FYI << GRSV_HERE << "Unknown hearbeat event [" << event << "]." << endl;
        return "Unknown heartbeat event??";
    }
}

// ---- FFDC ids ----------------------------------------------------------------------------------

FFDCID *tpsv_get_ffdc_id(Hb_Group *group)
{
    // A null group asks for the last id seen, as the error traces do. The result is null if there
    // has been none.
    if (group == nullptr)
        return last_ts_fid.IsEmpty() ? nullptr : &last_ts_fid;
    char id[sizeof(Hb_FFDC_Id)] = "";
    // A failed read or an empty id leaves last_ts_fid alone, so the last known id outlives events
    // that carry none.
    if (hb_get_FFDC_id(group, id) != Hb_Success || id[0] == '\0')
        return nullptr;
    last_ts_fid.set(id);
    return &last_ts_fid;
}

void tpsv_set_node_ffdc_id(uint16_t node, FFDCID *id)
{
    if (node >= 0x8000)
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Save TPSV FFDC. Node=" << node
                 << " FFDCID=[" << (id != nullptr ? id->id : "") << "]" << endl;
    // Grows in steps of 8: node 5 gives 6 / 8 * 8 + 8 = 8 entries, node 7 gives 16. Growing can
    // move the entries, so a pointer from tpsv_get_node_ffdc_id must not be kept across this call.
    if (node >= hb_node_ffdc_holder.size())
        hb_node_ffdc_holder.resize((static_cast<size_t>(node) + 1) / 8 * 8 + 8);
    hb_node_ffdc_holder[node].set(id);
}

// Null means only that the number is outside the table. A node inside it that was never given an
// id yields its default entry.
FFDCID *tpsv_get_node_ffdc_id(uint16_t node)
{
    if (node >= 0x8000 || node >= hb_node_ffdc_holder.size())
        return nullptr;
    return &hb_node_ffdc_holder[node];
}

int is_tpsv_node_membership_stable()
{
    return tpsv_nodembrship_stable;
}

void set_tpsv_node_membership_stable(int stable)
{
    tpsv_nodembrship_stable = stable;
    _traceStream << TRACE_FYI << GRSV_HERE << "TPSV Node membership becomes " << (stable ? "STABLE" : "UNSTABLE")
                 << endl;
}

// For calls whose failure cannot be worked around; call is only text for the trace. A closed
// connection leaves through topology_died, as it does in PMRun.
void validate_tpsv_return_code(Hb_Rc rc, const char *call)
{
    if (rc == Hb_Success)
        return;
    const int e = hb_get_errno();
    if (e == HB_E_CONNECTION_CLOSED)
        topology_died(e);
    _traceStream << TRACE_ERROR << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE << call
                 << "failed with hb_errno = " << e << endl;
    ha_assert("Hb_Success == ret", __FILE__, __LINE__, __DATE__);
}
