// The group object: its three constructors, its set-up, its destruction, the look-ups
// and the small operations the other layers read it through.
#include <grsv_group.h>

#include <stdio.h>
#include <string.h>

#include <grsv_daemon_message.h>
#include <grsv_group_adapt_mbr.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>
#include <pbs_container.h>

// Builds, queries and tears down the daemon's record of one group. A group starts from a first
// join, a first subscription or a plain name with attributes, and each path goes through
// setUpFields and then InitGroup, which allocates the lists and node table and registers the group
// with SSuppControl. After that, most calls are answered from the group's own fields or passed on
// to the node table or the protocol manager. The destructor undoes the links in a fixed order,
// because providers, target groups and queued protocols may still refer to the group while they
// go. The static group counter mirrors the registry's count and is compared with it at each
// registration.
const SProtocolToken SGroup::fkInitGroupProtocolToken(SequenceNum(1), 1);
// Raised once in InitGroup and lowered once in the destructor, so it equals the number of groups
// set up and not yet destroyed.
int SGroup::fgNumberGroups = 0;

// ---- construction

void SGroup::setUpFields(const char *className)
{
    // Runs first in each constructor, so that no member holds garbage when InitGroup or a trace
    // looks at it. Null pointers and zero slot counts here also let the look-ups and the
    // destructor rely on simple null and range tests.
    SET_CLASSNAME(className);
    groupState = kGroupNoStateNoneAtAll;
    groupLeader = gkFALSE;
    groupLeaderByFailure = gkFALSE;
    primingRequests = 0;
    creationType = kProvider;
    // -1 stands for no known user. Of the constructors only the join one replaces it, and only for
    // a provider that has a supplicant and a real uid.
    creatorUid = -1;
    attributes = nullptr;
    groupName = nullptr;
    // Each group starts from the same token; CommitProtocolToken replaces it later.
    protocolToken = fkInitGroupProtocolToken;
    stateValue = nullptr;
    providerListSlots = providerLocalListSlots = subscriberLocalListSlots = 0;
    providerList = providerLocalList = nullptr;
    subscriberLocalList = nullptr;
    metaGroup = nullptr;
    sourceGroupSpecified = sourceGroupExists = gkFALSE;
    sourceGroup = nullptr;
    numberTargetGroups = numTargetSlots = 0;
    targetGroups = nullptr;
    protocolManager = nullptr;
    delayedProtocol = nullptr;
    incomingMessageQueue = lastQueuedMessage = nullptr;
    incomingFutureMessageQueue = lastFutureQueuedMessage = nullptr;
    futureMessageCount = 0;
    nodeTable = nullptr;
    qgsProvider = nullptr;
    delayedJoins = 0;
    numberProviders = numberLocalProviders = numberLocalSubscribers = 0;
    numberMessages = queuedMessageCount = queuedFutureMessageCount = 0;
    numberProtocolProposals = numberDroppedProtocols = numberSDaemonMsgDropped = numberSProtMgrDropped = 0;
}

// Made by a join. The order matters: the name must be set before InitGroup registers the group,
// and the lists must exist before the provider is added to them. A null provider is accepted and
// simply not added, but protocol and gAttrs are dereferenced and must not be null.
SGroup::SGroup(SJoinProtocol *protocol, SProvider *provider, SGroupAttributes *gAttrs) : GSTopObject("SGroup_1")
{
    setUpFields("SGroup_1");
    creationType = kProvider;
    // Counted for the user of a local client's join before the registry takes the group.
    if (provider != nullptr && provider->GetSupplicant() != nullptr && provider->uid != static_cast<uid_t>(-1))
        creatorUid = static_cast<long>(provider->uid);
    attributes = new SGroupAttributes(*gAttrs);
    groupName = attributes->GetGroupName();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SGroup::groupName=" << *groupName << endl;
    InitGroup();
    EstablishProtocolManager();
    if (provider != nullptr)
        provider->AddToGroup(this);
    // The first join carries the group's first token.
    protocol->SetProtocolToken(protocolToken);
    // Needs the manager made by EstablishProtocolManager above; the join waits in its queue of
    // unsent protocols.
    protocolManager->SaveUnsentProtocol(protocol);
    EstablishMetaGroup();
}

// Made by a subscription to a group this daemon did not yet hold. There are no attributes, so
// GetGroupName returns null and the batching questions answer FALSE until some are set. Subscriber
// and protocol may each be null, but gName may not.
SGroup::SGroup(SSubscribeProtocol *protocol, SSubscriber *subscriber, const SGroupName *gName) : GSTopObject("SGroup_2")
{
    setUpFields("SGroup_2");
    creationType = kSubscriber;
    groupName = new SGroupName(*gName);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SGroup::groupName=" << *groupName << endl;
    InitGroup();
    EstablishProtocolManager();
    if (subscriber != nullptr)
        reinterpret_cast<SVSuppMember *>(subscriber)->AddToGroup(this);
    if (protocol != nullptr)
        protocolManager->SaveUnsentProtocol(protocol);
    EstablishMetaGroup();
}

// Made from a name and optional attributes, with no member and no protocol. Neither a protocol
// manager nor a meta group is set up here, so the forwarding look-ups below return null or gkFALSE
// until EstablishProtocolManager is called. A null gName gives a default SGroupName, which keeps
// groupName non-null.
SGroup::SGroup(const SGroupAttributes *gAttrs, const SGroupName *gName, Boolean areWeGL) : GSTopObject("SGroup_3")
{
    setUpFields("SGroup_3");
    groupLeader = areWeGL;
    creationType = kSubscriber;
    attributes = gAttrs != nullptr ? new SGroupAttributes(*gAttrs) : nullptr;
    groupName = gName != nullptr ? new SGroupName(*gName) : new SGroupName();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SGroup2::groupName=" << *groupName << endl;
    InitGroup();
}

// Allocates what the group owns and registers it; returns the registry's group count, or 0 when
// there is no SSuppControl. Call it once per group, after groupName is set: a second call would
// leak the arrays and count the group twice.
int SGroup::InitGroup()
{
    groupState = kGroupNoStateNoneAtAll;
    groupLeaderByFailure = gkFALSE;
    primingRequests = 0;
    // No value yet (not the primordial one: clients hear of none).
    stateValue = new SStateValue(static_cast<const uint8_t *>(nullptr), 0);
    // Built while the provider lists are still null, so its constructor must not expect to find
    // them.
    qgsProvider = new SProvider(this);
    providerListSlots = kProviderListBaseSlots;
    // The trailing parentheses fill the array with nulls. A null entry means a free slot, and the
    // scans over these arrays depend on it.
    providerList = new SProvider *[static_cast<size_t>(providerListSlots)]();
    providerLocalListSlots = kProviderLocalListBaseSlots;
    providerLocalList = new SProvider *[static_cast<size_t>(providerLocalListSlots)]();
    subscriberLocalListSlots = kSubscriberLocalListBaseSlots;
    subscriberLocalList = new SSubscriber *[static_cast<size_t>(subscriberLocalListSlots)]();
    numberProviders = numberLocalProviders = numberLocalSubscribers = 0;
    SetupSourceGroup();
    numTargetSlots = kTargetGroupBaseSlots;
    targetGroups = new SGroup *[static_cast<size_t>(numTargetSlots)]();
    numberTargetGroups = 0;
    numberProtocolProposals = numberDroppedProtocols = numberSDaemonMsgDropped = numberSProtMgrDropped = 0;
    numberMessages = queuedMessageCount = queuedFutureMessageCount = futureMessageCount = 0;
    delayedProtocol = nullptr;
    incomingMessageQueue = lastQueuedMessage = incomingFutureMessageQueue = lastFutureQueuedMessage = nullptr;
    nodeTable = new SNodeTable(kInitialNumberNodes, this);
    delayedJoins = 0;
    int held = 0;
    if (SSuppControl::gSSuppControl != nullptr)
        held = SSuppControl::gSSuppControl->AddGroup(this);
    // Counted after AddGroup, so the two agree when AddGroup's result includes this group. With 4
    // groups already held, AddGroup should return 5 and the counter becomes 5. A mismatch is only
    // traced.
    ++fgNumberGroups;
    if (held != fgNumberGroups)
        _traceStream << TRACE_FYI << GRSV_HERE << "Suppcontrol says [" << held << "] groups and our counter says ["
                     << fgNumberGroups << "]!" << endl;
    return held;
}

// ---- destruction

SGroup::~SGroup()
{
    verify_magic_number("~SGroup", __FILE__, __LINE__);
    struct Precondition {
        bool holds;
        const char *trace, *condition;
    };
    // Local members and delayed joins must be gone before a group is destroyed. Remote providers
    // are not listed because deleteRemoteProviders disposes of them below.
    const Precondition preconditions[] = {
        {numberLocalProviders == 0, "SGroup destructor called with local providers remaining. ",
         "0 == numberLocalProviders"},
        {numberLocalSubscribers == 0, "SGroup destructor called with local subscribers remaining. ",
         "0 == numberLocalSubscribers"},
        {delayedJoins == 0, "SGroup destructor called with delayed joins remaining. ", "0 == delayedJoins"},
    };
    for (const Precondition &p : preconditions)
        if (!p.holds) {
            // Traced with the full group data before the assertion, while the name and attributes
            // still exist.
            _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": " << p.trace;
            WriteData(_traceStream);
            _traceStream << endl;
            ha_assert(p.condition, __FILE__, __LINE__, __DATE__);
        }
    // No timer job may name a group that is gone.
    ClearDelayedProtocol(gkTRUE);
    // Each pointer is nulled as soon as its object is deleted, because WriteData and calls into
    // other objects still run on this group further down.
    delete attributes;
    attributes = nullptr;
    delete groupName;
    groupName = nullptr;
    delete stateValue;
    stateValue = nullptr;
    // The source group holds this group in its target slots, so it has to forget it before the
    // memory goes.
    if (sourceGroup != nullptr)
        sourceGroup->RemoveTargetGroup(this);
    if (numberTargetGroups > 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Group destructor called with target groups remaining. ";
        WriteData(_traceStream);
        _traceStream << "\nTarget groups: ";
        // Stops once the count reaches 0 or the slots run out. With a count of 3 and only 2
        // pointers found, 1 remains and is traced below as a miscount.
        for (SGroupIndex i = 0; i < numTargetSlots && numberTargetGroups > 0; ++i)
            if (SGroup *target = targetGroups[i]; target != nullptr) {
                _traceStream << " " << target->Name().c_str();
                // The target must drop its link now, since its own destructor calls through
                // sourceGroup when that is not null.
                target->RemoveSourceGroup();
                targetGroups[i] = nullptr;
                --numberTargetGroups;
            }
        _traceStream << endl;
        if (numberTargetGroups != 0)
            _traceStream << TRACE_FYI << GRSV_HERE << "Miscounted target groups: " << numberTargetGroups << endl;
    }
    DisownSourceSubscription();
    delete qgsProvider;
    qgsProvider = nullptr;
    if (SSuppControl::gSSuppControl != nullptr)
        SSuppControl::gSSuppControl->RemoveGroup(this);
    // Paired with the increment in InitGroup; skipping it would make each later registration trace
    // a mismatch.
    --fgNumberGroups;
    delete[] providerLocalList;
    providerLocalList = nullptr;
    delete[] subscriberLocalList;
    subscriberLocalList = nullptr;
    // Must come before the node table is deleted, because each provider still placed on a node is
    // removed from that table first.
    deleteRemoteProviders();
    // The pass is gone already; then the queued messages, the protocol queue and the node
    // table. The meta group may be detached by now: a protocol released with the queue
    // then cancels no sticky container.
    for (SDaemonMessage **queue : {&incomingMessageQueue, &incomingFutureMessageQueue})
        while (SDaemonMessage *m = *queue) {
            *queue = m->nextQueued;
            // The head was already moved on, since nextQueued lives inside the message being
            // deleted.
            delete m;
        }
    lastQueuedMessage = lastFutureQueuedMessage = nullptr;
    queuedMessageCount = queuedFutureMessageCount = 0;
    delete protocolManager;
    protocolManager = nullptr;
    delete nodeTable;
    nodeTable = nullptr;
    delete[] targetGroups;
    targetGroups = nullptr;
    // These messages are reference counted, so the group gives up its reference and does not
    // delete them itself.
    for (const OutgoingBroadcast &b : outgoingBroadcasts)
        b.message->DecrementReferenceCount();
    outgoingBroadcasts.clear();
    // A group deleted while still bound leaves its meta group no pointer to call through.
    if (metaGroup != nullptr && metaGroup->supData == this)
        metaGroup->supData = nullptr;
}

// Empties and frees the provider list. The members are walked only when numberProviders is above
// 0, but the array itself is freed either way.
void SGroup::deleteRemoteProviders()
{
    if (numberProviders > 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "\nNumber of remote providers in group being destructed: "
                     << numberProviders << endl;
        // Each leaves the node table and the list first: a member still placed in both
        // may not be destroyed.
        for (SVSuppIndex i = 0; i < providerListSlots; ++i) {
            // The scan covers all slots and not just numberProviders of them, because the list can
            // have gaps: two providers may sit in slots 0 and 5.
            SProvider *p = providerList[i];
            providerList[i] = nullptr;
            if (p == nullptr)
                continue;
            // Node number and list position are read from the provider, so this has to precede its
            // deletion.
            if (nodeTable != nullptr && p->MemberInsertedOnNode())
                nodeTable->RemoveMember(p->GetNodeNumber(), p->GetNodeListPosition());
            if (p->GetGroup() != nullptr)
                p->RemoveFromGroup();
            delete p;
        }
        // Set outright, so the count ends at 0 whatever the removals above did to it.
        numberProviders = 0;
    }
    delete[] providerList;
    providerList = nullptr;
}

// ---- look-ups

Boolean SGroup::MatchName(const SGroupName &sgn) const
{
    // A group without a name matches nothing, not even an empty name.
    return groupName != nullptr && *groupName == sgn ? gkTRUE : gkFALSE;
}

SGroupName *SGroup::GetGroupName() const
{
    // Read from the attributes and not from groupName, so a group that has a name but no
    // attributes still returns null. Use Name or MatchName where the attributes may be missing.
    return attributes != nullptr ? attributes->GetGroupName() : nullptr;
}

Boolean SGroup::GetSourceGroupName(SGroupName **sgn) const
{
    // Unlike GetGroupName, missing attributes are fatal here, so callers must know that the group
    // has them.
    if (attributes == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "GetSourceGroupName of " << Name().c_str() << " without attributes"
                     << endl;
        ha_assert("NULL != attributes", __FILE__, __LINE__, __DATE__);
    }
    return attributes->GetSourceGroupName(sgn);
}

int SGroup::GetGLNodeNumber() const
{
    // Gives -1 both when no meta group is attached and when the meta group reports no leader, so
    // callers must test for it before using the result as a node number.
    if (metaGroup == nullptr)
        return -1;
    const MGNodeInfo *gl = metaGroup->groupGL();
    return gl != nullptr ? static_cast<int>(gl->nodeNum) : -1;
}

std::string SGroup::Name() const
{
    // The length is passed explicitly, so the text need not end in a null byte. The result is
    // empty once the destructor has deleted the name.
    return groupName != nullptr ? EscapedText(Escaped(groupName->GetText(), static_cast<size_t>(groupName->GetSize())))
                                : std::string();
}

void SGroup::DetachMetaGroup()
{
    // From here on GetGLNodeNumber returns -1, and the destructor no longer clears the meta
    // group's supData.
    recordCallback("DetachMetaGroup()");
    metaGroup = nullptr;
}

// ---- the small operations

namespace {

// A group that has lost its attributes (its last provider gone, its failure protocol
// still running) neither batches nor deactivates: traced, never fatal, since a peer's
// broadcast may be what ends its last provider.
const SGroupAttributes *knownAttributes(const SGroup *g, const char *what)
{
    if (g->attributes == nullptr)
        _traceStream << TRACE_DEBUG << GRSV_HERE << what << " of " << g->Name().c_str()
                     << ": the group has no attributes; FALSE." << endl;
    return g->attributes;
}

} // namespace

Boolean SGroup::BatchingFailures() const
{
    const SGroupAttributes *a = knownAttributes(this, "BatchingFailures");
    return a != nullptr && a->BatchLeavesAllowed() ? gkTRUE : gkFALSE;
}

Boolean SGroup::BatchingJoins() const
{
    const SGroupAttributes *a = knownAttributes(this, "BatchingJoins");
    return a != nullptr && a->BatchJoinsAllowed() ? gkTRUE : gkFALSE;
}

Boolean SGroup::DeactOnFailureAllowed() const
{
    const SGroupAttributes *a = knownAttributes(this, "DeactOnFailureAllowed");
    return a != nullptr && a->DeactOnFailureAllowed() ? gkTRUE : gkFALSE;
}

unsigned short SGroup::NumNodesInGroup() const
{
    // The node table is used without a null test here and in the calls below. It exists from
    // InitGroup until late in the destructor, so none of them may run outside that span.
    return static_cast<unsigned short>(nodeTable->NumNodesInGroup());
}

unsigned short SGroup::NumValidNodesInGroup() const
{
    return static_cast<unsigned short>(nodeTable->NumValidNodesInGroup());
}

unsigned short SGroup::NumNodesNeedingToVote() const
{
    return static_cast<unsigned short>(nodeTable->NumNodesNeedingToVote());
}

void SGroup::WriteNodesThatHaveVoted(TraceStream &ts)
{
    nodeTable->WriteNodesThatHaveVoted(ts);
}

void SGroup::WriteNodesThatHaveNotVoted(TraceStream &ts)
{
    nodeTable->WriteNodesThatHaveNotVoted(ts);
}

int SGroup::MergeInserteeNodes()
{
    return nodeTable->MergeInserteeNodes();
}

int SGroup::GetCurrStateSize() const
{
    // A new group's state value is an object of length 0, so the result is 0 before any value is
    // set as well as when the object is gone.
    return stateValue != nullptr ? stateValue->GetSize() : 0;
}

void SGroup::RefusedRoutine(const char *className, const char *routine)
{
    char text[128];
    // Longer names are cut to fit the 128 bytes, terminator included.
    snprintf(text, sizeof text, "Routine %s::%s should never be called.", className, routine);
    _traceStream << TRACE_ERROR << GRSV_HERE << text << endl;
    // Diagnostic data is requested before the assertion, which must not return: reaching the
    // unreachable mark below it would be undefined behaviour.
    grsv_send_ffdc_and_wait(1, 3);
    ha_assert(text, __FILE__, __LINE__, __DATE__);
    __builtin_unreachable();
}

void SGroup::FillAliasInfo(char *, int, int)
{
    // Callers ask DoesGroupHandleAliases first: only an adapter group has alias entries.
    _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot call base class SGroup::FillAliasInfo()" << endl;
    ha_assert("!\"Cannot call base class SGroup::FillAliasInfo()\"", __FILE__, __LINE__, __DATE__);
}

// The tests run left to right, so AdapterGroup is never given a null name. A group with no name
// accepts any joiner.
Boolean SGroup::JoinsAllowed(SProvider *provider) const
{
    // An ordinary group takes every joiner, except one made under an adapter group's name
    // by a join that came before any subscription: like the built-in group it stands for,
    // it takes only its own provider.
    return groupName == nullptr || !SGroupAdaptMbr::AdapterGroup(groupName) || provider == qgsProvider ? gkTRUE
                                                                                                        : gkFALSE;
}

SProtocolMgr *SGroup::EstablishProtocolManager()
{
    // Makes the manager on the first call and returns the same one afterwards, so it may be called
    // repeatedly without losing queued protocols.
    if (protocolManager == nullptr)
        protocolManager = new SProtocolMgr(this, SProtocolMgr::fDefaultProtocolArraySlots);
    return protocolManager;
}

Boolean SGroup::MeBeTargetGroup() const
{
    // TRUE as soon as a source group is named, even if that group does not exist; SourceGroupOK
    // tells the two cases apart.
    return sourceGroupSpecified;
}

Boolean SGroup::MeBeSourceGroup() const
{
    return numberTargetGroups > 0 ? gkTRUE : gkFALSE;
}

Boolean SGroup::GroupInvalidForSubscriptions() const
{
    // A group that is not inserted is refused whatever its other bits or provider count.
    if ((groupState & kGroupNotInserted) != 0)
        return gkTRUE;
    // Having no providers counts against the group only once it has settled. With 0 providers and
    // an insert pending or priming still needed the answer is FALSE; with 0 providers and neither
    // bit set it is TRUE; with 1 provider it is FALSE.
    return (groupState & (kGroupInsertPending | kGroupNeedsPriming)) == 0 && numberProviders == 0 ? gkTRUE : gkFALSE;
}

void SGroup::CommitProtocolToken(const SProtocolToken &token)
{
    // Overwrites without comparing, so a caller that cares about the order of tokens must check
    // before committing.
    protocolToken = token;
}

Boolean SGroup::CompareProtocolTokens(const SProtocolToken *token) const
{
    // Only an exact match counts, and a null token matches nothing.
    return token != nullptr && *token == protocolToken ? gkTRUE : gkFALSE;
}

Boolean SGroup::CompareProtocolTokens(SProtocolToken token) const
{
    return token == protocolToken;
}

int SGroup::NodeWantsToBePrimed(NodeNum)
{
    // Returns the running number of requests. The node number is ignored, so a node that asks
    // twice is counted twice.
    return static_cast<int>(++primingRequests);
}

int SGroup::NodesHaveBeenPrimed()
{
    // Takes the count and resets it. After three requests, which returned 1, 2 and 3, this returns
    // 3 and the next request returns 1 again.
    const int requests = static_cast<int>(primingRequests);
    primingRequests = 0;
    return requests;
}

Boolean SGroup::SourceGroupOK() const
{
    // FALSE in one case only: a source group was specified and does not exist. A group without a
    // source is always OK.
    return !sourceGroupSpecified || sourceGroupExists ? gkTRUE : gkFALSE;
}

// ---- the protocol queue's look-ups, forwarded

SVProtocol *SGroup::GetCurrentProtocol() const
{
    // A null result can mean no running protocol or no protocol manager, as in a group made by the
    // third constructor. The forwarders below guard the same way, so the two cases look alike to
    // the caller.
    return protocolManager != nullptr ? protocolManager->GetCurrentProtocol() : nullptr;
}

SVProtocol *SGroup::FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling)
{
    return protocolManager != nullptr ? protocolManager->FindAndClearUnsentProtocol(id, type, handling) : nullptr;
}

SVSuppMember *SGroup::ClearSentProtocol(const SProviderId *id, int type)
{
    return protocolManager != nullptr ? protocolManager->ClearSentProtocol(id, type) : nullptr;
}

Boolean SGroup::TransientProtocolCollisions(const SProtocolToken &token)
{
    return protocolManager != nullptr ? protocolManager->TransientProtocolCollisions(token) : gkFALSE;
}

SJoinProtocol *SGroup::CancelJoinProtocol(const SProviderId *id, int handling)
{
    return protocolManager != nullptr ? protocolManager->CancelJoinProtocol(id, handling) : nullptr;
}

SFailureProtocol *SGroup::CancelFailureProtocol(const SProviderId *id, int handling, int bothQueues, int reason)
{
    // The reason is cast to the enumeration unchecked, so the caller must pass one of its values.
    return protocolManager != nullptr
               ? protocolManager->CancelFailureProtocol(id, handling, bothQueues,
                                                        static_cast<ESuppFailureReasons>(reason))
               : nullptr;
}

SProvider *SGroup::FailedProvidersJoinIsRunning(const SProviderId *id)
{
    return protocolManager != nullptr ? protocolManager->FailedProvidersJoinIsRunning(id) : nullptr;
}

void SGroup::RejectUnsentSubscriptions()
{
    if (protocolManager != nullptr)
        protocolManager->RejectUnsentSubscriptions();
}

void SGroup::FulfillWaitingSubscribers(int sendData)
{
    if (protocolManager != nullptr)
        protocolManager->FulfillWaitingSubscribers(sendData);
}

// ---- target groups: the slots

SGroupIndex SGroup::FindTargetGroupSlot(const SGroup *sg) const
{
    // Compares addresses, not names, and scans every slot because removals leave gaps. A null sg
    // finds the first free slot; -1 means no match.
    for (SGroupIndex i = 0; i < numTargetSlots; ++i)
        if (targetGroups[i] == sg)
            return i;
    return -1;
}

SGroupIndex SGroup::FindTargetOpenSlot()
{
    // Not const, unlike the search above: the target array may be expanded here, so do not keep a
    // pointer into targetGroups across this call.
    return openSlot(targetGroups, numTargetSlots, numberTargetGroups, kTargetGroupBaseSlots,
                    "\n expanding target array, from ");
}
