// The meta group itself, its protocol state, and the list of all meta groups. A meta
// group enters MGBuriedGroupList while it is built and leaves it while it is destroyed,
// so the list holds exactly the groups that exist; its leader is its first entry, since
// entries are only ever appended and every member builds its list in the leader's order.
#include <grsv_meta_group.h>

#include <ostream>

#include <grsv_jobs.h>
#include <grsv_reports.h>
#include <grsv_trace.h>
#include <pbs.h>

MGGroupList MGBuriedGroupList;

// ---- DelayedSupplicantBroadcast ------------------------------------------------------------

DelayedSupplicantBroadcast::DelayedSupplicantBroadcast(PBContainer *m, EPBAckFlag flag) : message(m), ackFlag(flag)
{
    if (message != nullptr)
        message->IncrementReferenceCount();
}

DelayedSupplicantBroadcast::~DelayedSupplicantBroadcast()
{
    if (message != nullptr)
        message->DecrementReferenceCount();
}

// ---- MGLayer -------------------------------------------------------------------------------

MGLayer::MGLayer()
    : justCreated(0), inRecovery(0), deleteSubmitted(0), awaitingDeleteDone(0), outstandingLookup(0),
      resendLookupOnGLFailure(0), performLookupAfterDelete(0)
{
    initialize();
}

// Each job leaves the list in its destructor; the list is taken first, so the walk never
// sees it change.
static void deleteListedJobs(std::vector<DelayedJob *> &jobs)
{
    std::vector<DelayedJob *> doomed;
    doomed.swap(jobs);
    for (DelayedJob *job : doomed)
        delete job;
}

void MGLayer::initialize()
{
    deleteListedJobs(pendingJobs);
    if (delayedDelete != nullptr) {
        delete delayedDelete;
        delayedDelete = nullptr;
        _traceStream << TRACE_ERROR << GRSV_HERE << ":delayedDelayed should be 0" << endl;
    }
    justCreated = 1;
    resendLookupOnGLFailure = 1;
    inRecovery = 0;
    deleteSubmitted = 0;
    awaitingDeleteDone = 0;
    outstandingLookup = 0;
    performLookupAfterDelete = 0;
    delete delayedSupplicantBroadcast;
    delayedSupplicantBroadcast = nullptr;
    state = 0;
    lastUpdateSequenceNum = 0;
    // The watchdog clears its own field as it goes.
    delete restartJoinProtocol;
    restartJoinProtocol = nullptr;
}

MGLayer::~MGLayer()
{
    deleteListedJobs(pendingJobs);
    if (delayedSupplicantBroadcast != nullptr) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Group deleted while a supplicant protocol is pending" << endl;
        delete delayedSupplicantBroadcast;
    }
    if (delayedDelete != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << ":delayedDelete should be 0" << endl;
        delete delayedDelete;
        delayedDelete = nullptr;
    }
    if (restartJoinProtocol != nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE
                     << ":Shouldn't have a restart protocol queued when the group is being deleted" << endl;
        delete restartJoinProtocol;
        restartJoinProtocol = nullptr;
    }
}

TraceStream &operator<<(TraceStream &ts, const MGLayer &l)
{
    ts << "MGLayer {" << "\n  justCreated=" << static_cast<int>(l.justCreated)
       << "\n  inRecovery=" << static_cast<int>(l.inRecovery) << "\n  deleteSubmitted=" << static_cast<int>(l.deleteSubmitted)
       << "\n  awaitingDeleteDone=" << static_cast<int>(l.awaitingDeleteDone)
       << "\n  outstandingLookup=" << static_cast<int>(l.outstandingLookup)
       << "\n  resendLookupOnGLFailure=" << static_cast<int>(l.resendLookupOnGLFailure)
       << "\n  performLookupAfterDelete=" << static_cast<int>(l.performLookupAfterDelete) << "\n  lastLookup=" << l.lastLookup
       << "\n  delayedSupplicantBroadcast=";
    if (l.delayedSupplicantBroadcast != nullptr)
        ts << "{\n    message=" << static_cast<const void *>(l.delayedSupplicantBroadcast->message) << "{\n    ackFlag="
           << l.delayedSupplicantBroadcast->ackFlag;
    else
        ts << "NULL";
    if (l.delayedDelete != nullptr) {
        ts << "\n  DelayedDelete = ";
        l.delayedDelete->trace();
    } else {
        ts << "\n  No delayedDelete";
    }
    if (l.restartJoinProtocol != nullptr) {
        ts << "\n restartJoinProtocol = ";
        l.restartJoinProtocol->trace();
    } else {
        ts << "\n  No restartJoinProtocol";
    }
    return ts << "\n  state=" << static_cast<unsigned>(l.state) << "\n}";
}

std::ostream &operator<<(std::ostream &os, const MGLayer &l)
{
    os << "MGLayer {" << "\n  justCreated=" << l.justCreated << "\n  inRecovery=" << l.inRecovery
       << "\n  deleteSubmitted=" << l.deleteSubmitted << "\n  awaitingDeleteDone=" << l.awaitingDeleteDone
       << "\n  outstandingLookup=" << l.outstandingLookup << "\n  resendLookupOnGLFailure=" << l.resendLookupOnGLFailure
       << "\n  performLookupAfterDelete=" << l.performLookupAfterDelete << "\n  lastLookup=" << static_cast<int>(l.lastLookup)
       << "\n  delayedSupplicantBroadcast=";
    if (l.delayedSupplicantBroadcast != nullptr)
        os << "{\n    message=" << static_cast<const void *>(l.delayedSupplicantBroadcast->message) << "{\n    ackFlag="
           << static_cast<int>(l.delayedSupplicantBroadcast->ackFlag);
    else
        os << "NULL";
    os << (l.delayedDelete != nullptr ? "\n  DelayedDelete" : "\n  No delayedDelete");
    os << (l.restartJoinProtocol != nullptr ? "\n restartJoinProtocol" : "\n  No restartJoinProtocol");
    return os << "\n  state=" << l.state << "\n}";
}

// ---- MGGroup -------------------------------------------------------------------------------

MGGroup::MGGroup(const char *groupName) : name(groupName)
{
    MGBuriedGroupList.insert(this);
}

MGGroup::MGGroup(const char *groupName, GroupNum number) : name(groupName)
{
    currentGroupToken.groupNum = number;
    MGBuriedGroupList.insert(this);
}

MGGroup::~MGGroup()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "~MGGroup " << name << endl;
    // Only the list's own copy of this name is this group's to take out.
    if (MGBuriedGroupList.lookup(name.getText()) == this)
        MGBuriedGroupList.remove(this);
    // Deleted as the job it is: the layer's own type is the layer's, which a program
    // without it (grsvd today) does not link.
    DelayedJob *lazyAck = pbLazyAck;
    pbLazyAck = nullptr;
    delete lazyAck;
    if (supData != nullptr)
        supData->DetachMetaGroup();
    // Requests still waiting for a phase 1 leave the per-node table, which must never
    // hold a freed group.
    if (!isNSGroup())
        for (NodeId id; insertionList.extract(id);)
            MGInsertedGroups::remove(this, id.nodeNum);
    // The members go in reverse order: the lists, the caches, the entries, MGData, name.
}

MGNodeInfo *MGGroup::AddNode(NodeNum n, NodeIncarnation inc)
{
    auto *entry = new MGNodeInfo(NodeId(n, inc));
    entry->groupBackPointer = this;
    entry->removeOnAbort = 0;
    if (!MGGroupsInNode::append(entry, gkFALSE)) {
        delete entry;
        return nullptr;
    }
    return entry;
}

void MGGroup::incrementRefCount()
{
    ++refCount;
}

void MGGroup::decrementRefCount()
{
    if (refCount == 0)
        ha_assert("refCount > 0", __FILE__, __LINE__, __DATE__);
    if (--refCount == 0)
        delete this;
}

MGNodeInfo *MGGroup::groupGL()
{
    return nodeInfoList.firstElementWithProperty(MGNodeInfoList::alwaysTrueProperty);
}

MGNodeInfo *MGGroup::initIterationMGNodeInfoList()
{
    return nodeInfoList.initIteration();
}

MGNodeInfo *MGGroup::iterateNextMGNodeInfoList()
{
    return nodeInfoList.iterateNext();
}

void MGGroup::endIterationMGNodeInfoList()
{
    nodeInfoList.endIteration();
}

Boolean MGGroup::amIGL()
{
    const MGNodeInfo *leader = groupGL();
    return leader != nullptr && leader->nodeNum == gMyNodeId.nodeNum ? gkTRUE : gkFALSE;
}

Boolean MGGroup::NS_GroupIsDumpable() const
{
    return !currentGroupToken.IsNotSet() && currentGroupToken.groupNum != 0 ? gkTRUE : gkFALSE;
}

void MGGroup::initialize()
{
    MGBuriedGroupList.initialize();
}

MGGroup *MGGroup::initIteration()
{
    return MGBuriedGroupList.initIteration();
}

MGGroup *MGGroup::iterateNext()
{
    return MGBuriedGroupList.iterateNext();
}

void MGGroup::endIteration()
{
    MGBuriedGroupList.endIteration();
}

MGGroup *MGGroup::lookup(const char *groupName)
{
    return MGBuriedGroupList.lookup(groupName);
}

int MGGroup::numberOfGroups()
{
    return MGBuriedGroupList.numberOfGroups();
}

void MGGroup::RegisterReports()
{
    grsv_reports().metaGroups = DisplayAll;
}

void MGGroup::DisplayAll()
{
    TraceBlock block(TRACE_BLOCK, "MGGroup::DisplayAll() ");
    for (MGGroup *g = initIteration(); g != nullptr; g = iterateNext()) {
        _traceStream << TRACE_FYI << GRSV_HERE << g->currentGroupToken << " " << g->name << ":";
        if (g->MGData.outstandingLookup)
            _traceStream << " outstandingLookup " << g->MGData.lastLookup;
        // A cursor of our own: the display must not end an iteration someone has open.
        EqualitySequence::Cursor c;
        for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c)) {
            auto *n = static_cast<MGNodeInfo *>(g->nodeInfoList.elementAt(c));
            if (g->isNSGroup())
                _traceStream << " " << static_cast<const NodeId &>(*n);
            else
                _traceStream << " " << n->nodeNum;
        }
        _traceStream << endl;
    }
    endIteration();
}

TraceStream &operator<<(TraceStream &ts, MGGroup::EProtocolType t)
{
    static const char *const names[] = {"noProtocol", "suppProtocol", "metaProtocol", "insertP1", "ackedDelete"};
    const int v = static_cast<int>(t);
    if (v >= 0 && v <= 4)
        return ts << names[v];
    return ts << "unknown(" << v << ")";
}

// ---- MGGroupList ---------------------------------------------------------------------------

MGGroupList::MGGroupList() : groupList(new GroupSet(30)) {}

MGGroupList::~MGGroupList()
{
    _traceStream << TRACE_WEIRD << GRSV_HERE << "This should only be called on exit" << endl;
    delete groupList;
    // A group destroyed later in the exit finds no list rather than a freed one.
    groupList = nullptr;
}

Boolean MGGroupList::insert(MGGroup *group)
{
    if (groupList == nullptr)
        return gkFALSE;
    if (lookup(group->name.getText()) != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to insert a duplicate copy of group " << group->name
                     << endl;
        return gkFALSE;
    }
    return groupList->add(group);
}

MGGroup *MGGroupList::insert(const char *groupName)
{
    if (lookup(groupName) != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to insert a duplicate copy of group "
                     << Escaped(groupName) << endl;
        return nullptr;
    }
    // The group enters this list while it is built; a second list would need it added.
    auto *group = new MGGroup(groupName);
    if (this != &MGBuriedGroupList)
        insert(group);
    return group;
}

Boolean MGGroupList::remove(MGGroup *group)
{
    return remove(group->name.getText());
}

Boolean MGGroupList::remove(const char *groupName)
{
    if (groupList == nullptr || groupList->locateGroup(groupName) == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to remove group " << Escaped(groupName)
                     << ", could not locate" << endl;
        return gkFALSE;
    }
    return groupList->deleteGroup(groupName);
}

MGGroup *MGGroupList::lookup(const char *groupName)
{
    return groupList != nullptr ? groupList->locateGroup(groupName) : nullptr;
}

int MGGroupList::numberOfGroups() const
{
    return groupList != nullptr ? groupList->numberOfElements() : 0;
}

MGGroup *MGGroupList::initIteration()
{
    if (iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Multiple attempts to iterate" << endl;
        ha_assert("!iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    iterationInProgress = gkTRUE;
    MGGroup *first = groupList != nullptr ? groupList->initIteration() : nullptr;
    if (first == nullptr)
        _traceStream << TRACE_DEBUG << GRSV_HERE << "List is empty!" << endl;
    return first;
}

MGGroup *MGGroupList::iterateNext()
{
    if (!iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Must init iteration before iterateNext" << endl;
        ha_assert("iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    return groupList != nullptr ? groupList->iterateNext() : nullptr;
}

void MGGroupList::endIteration()
{
    if (!iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot end iteration that has not started" << endl;
        ha_assert("iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    iterationInProgress = gkFALSE;
}

void MGGroupList::initialize()
{
    // A group would take itself out of the set while it is destroyed, so the set is never
    // walked while it changes: take out the first and delete it, until none is left.
    if (groupList == nullptr)
        return;
    while (MGGroup *g = groupList->initIteration()) {
        groupList->deleteGroup(g->name.getText());
        delete g;
    }
}
