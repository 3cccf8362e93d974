// The meta groups' delayed jobs: work a protocol decides on now and does after the event
// being handled (a lookup, an update, an answer to the group object, a delete protocol),
// after a grace period (a leave, 25 s) or as a watchdog (a join, every 60 s). Two kinds
// are registered in the group's MGLayer; the other four are listed in its pendingJobs,
// which the meta group's reset and destruction empty, so a job never acts on a freed
// group. Jobs read the group's state when they run, not when they are made.
#include <grsv_mg_protocols.h>

#include <algorithm>

#include <pbs.h>
#include <grsv_trace.h>

// ---- the base ---------------------------------------------------------------------------------

MGDelayedCallback::MGDelayedCallback(MGGroup *g, const char *name, unsigned long seconds)
    : DelayedJob(name, seconds, 0, 0), group(g)
{
}

MGDelayedCallback::~MGDelayedCallback()
{
    unlist();
}

void MGDelayedCallback::list()
{
    if (group == nullptr)
        return;
    group->MGData.pendingJobs.push_back(this);
    listed = true;
}

void MGDelayedCallback::unlist()
{
    if (!listed)
        return;
    listed = false;
    std::vector<DelayedJob *> &jobs = group->MGData.pendingJobs;
    jobs.erase(std::remove(jobs.begin(), jobs.end(), static_cast<DelayedJob *>(this)), jobs.end());
}

// ---- the four listed kinds ------------------------------------------------------------------

MGDelayedLookup::MGDelayedLookup(MGGroup *g) : MGDelayedCallback(g, "MGDelayedLookup", 0)
{
    list();
}

void MGDelayedLookup::main()
{
    unlist();
    my_ns_lookup(group, group->MGData.lastLookup);
}

MGDelayedUpdate::MGDelayedUpdate(MGGroup *g) : MGDelayedCallback(g, "MGDelayedUpdate", 0)
{
    list();
}

void MGDelayedUpdate::main()
{
    unlist();
    my_ns_update(group, 0);
}

MGDelayedLookupCallback::MGDelayedLookupCallback(MGGroup *g) : MGDelayedCallback(g, "MGDelayedLookupCallback", 0)
{
    list();
}

void MGDelayedLookupCallback::main()
{
    unlist();
    MGOwner *object = group->supData;
    if (object == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":no group object to answer" << endl;
        return;
    }
    if (group->isNSGroup()) {
        const Boolean joined = group->MGData.justCreated ? gkFALSE : gkTRUE;
        object->SelfInsertedCallback(joined, gkFALSE);
        // Not yet a member of the domain: the group object is not kept.
        if (!joined)
            group->supData = nullptr;
        return;
    }
    object->SelfInsertedCallback(gkTRUE, group->amIGL());
}

MGDelayedDeleteProtocol::MGDelayedDeleteProtocol(MGGroup *g) : MGDelayedCallback(g, "MGDelayedDeleteProtocol", 0)
{
    list();
}

void MGDelayedDeleteProtocol::main()
{
    unlist();
    // Otherwise the list waits for the next protocol start.
    if (amIReadyToRunAProtocol(group))
        MGDeleteProtocol(group);
}

// ---- the self-delete job ----------------------------------------------------------------------

MGDelayedSelfDelete::MGDelayedSelfDelete(MGGroup *g) : MGDelayedCallback(g, "MGDelayedSelfDelete", 25)
{
    if (group == nullptr)
        return;
    if (group->MGData.delayedDelete != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":group already has a delayed delete" << endl;
        group = nullptr;
        return;
    }
    group->MGData.delayedDelete = this;
}

MGDelayedSelfDelete::~MGDelayedSelfDelete()
{
    if (group == nullptr)
        return;
    if (group->MGData.delayedDelete == this)
        group->MGData.delayedDelete = nullptr;
    else
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":group should have a pointer to this object"
                     << endl;
}

void MGDelayedSelfDelete::main()
{
    if (group == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << ":group == NULL in main" << endl;
        return;
    }
    // The leave may end the meta group before the dispatcher deletes this job: let go of it
    // first.
    MGGroup *leaving = group;
    leaving->MGData.delayedDelete = nullptr;
    group = nullptr;
    MGExecuteVoluntaryDelete(leaving);
}

// ---- the join watchdog ----------------------------------------------------------------------

MGDelayedRestartJoinProtocol::MGDelayedRestartJoinProtocol(MGGroup *g)
    : MGDelayedCallback(g, "MGDelayedRestartJoinProtocol", 60)
{
    if (group != nullptr)
        group->MGData.restartJoinProtocol = this;
}

MGDelayedRestartJoinProtocol::~MGDelayedRestartJoinProtocol()
{
    if (group == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << ":group == NULL in MGDelayedRestartJoinProtocol destructor"
                     << endl;
        return;
    }
    if (group->MGData.restartJoinProtocol != nullptr)
        group->MGData.restartJoinProtocol = nullptr;
    else
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name
                     << ":datastructure inconsistency.  group should point to restartJoinProtocol" << endl;
}

void MGDelayedRestartJoinProtocol::main()
{
    _traceStream << TRACE_WEIRD << GRSV_HERE << group->name
                 << ":A join request didn't go through in time.  Attempting to resubmit it." << endl;
    if (!group->MGData.justCreated || group->protocolInProgress != MGGroup::noProtocol) {
        // The join has progressed: the dispatcher deletes the job, which clears the field.
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":MY(justCreated) should be 1 and protocolInProgress("
                     << group->protocolInProgress << ") should be noProtocol." << endl;
        return;
    }
    group->nodeInfoList.removeMultiple(MGNodeInfoList::alwaysTrueProperty);
    new MGDelayedLookup(group);
    reschedule(60, 0);
}
