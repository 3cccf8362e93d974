// The name server's start. A file of its own because it starts the broadcast layer:
// only what runs the name server (the daemon, the harnesses) links the layer through it.
#include <grsv_ns.h>
#include <grsv_ns_groups.h>

#include <grsv_current_time.h>
#include <grsv_meta_group.h>
#include <pbs.h>
#include <pm_node_list.h>

namespace {

// value goes in and comes out. The floor applies to whatever it holds after the call, so with a
// floor of 0 a -5 becomes 0.
void readSetting(const char *name, int *value, int floor)
{
    get_env_int_value(name, value);
    if (*value < floor)
        *value = floor;
}

} // namespace

// Sets up the meta groups, clears the state of protocols and timers, and leaves the name server in
// kUncertain with that state's timer created.
void NS::Init()
{
    MGGroup::initialize();
    nsGroup = new NsMGGroup("ZtheNameServerXY");
    nsGroup->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    grovelGroup = new MGGroup(" theGROVELgroup", kNsGroupNum);
    noNS = 1;
    inRecovery = 0;
    insertProtocolInProgress = 0;

    // Deleting a null pointer does nothing, and both are nulled below so that a repeated call
    // cannot free them twice.
    delete[] queuedDieBetterInfoMsg;
    delete[] queuedDieMyInfoMsg;
    queuedDieBetterInfoMsg = nullptr;
    queuedDieMyInfoMsg = nullptr;
    queuedDieFFDCID.clear();
    queuedDieProtocol = 0;
    unsure = 0;
    insertingTimerPopped = 0;
    initialSingleton = 0;

    readSetting("QGSD_CORONATION_INCREMENT", &kCoronationIncrement, 0);
    readSetting("QGSD_CORONATION_INITIAL", &kCoronationInitial, 0);
    readSetting("QGSD_CORONATION_NODES", &kCoronationNumOfNodes, 1);

    pbs_init(grovelGroup);

    // Our own node is put on the list before LowestNumberedNode is asked.
    thePMNodeList->setNode(gMyNodeId.nodeNum);
    lowestNumberedNode = LowestNumberedNode();

    nsInitTime = new TimeClass(grsv_current_time());
    stateTransitionTime = new TimeClass(grsv_current_time());
    new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
    // Set directly, since ChangeState also takes a state to leave.
    nsState = kUncertain;

    _traceStream << TRACE_FYI << GRSV_HERE << "NS::Init complete.  We are " << gMyNodeId << ", topology connection took "
                 << (*nsInitTime - *processStartTime) << endl;
}
