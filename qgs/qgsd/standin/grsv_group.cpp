// Stand-in of the group object: its providers are a list of level pairs, its callbacks
// trace lines.
#include <grsv_group.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>
#include <pbs_container.h>

// Keeps a group's view of its daemons and passes meta-group events on to the protocol hooks.
// Callbacks first go through recordCallback, which traces them and tells the observer; those that
// bring membership news then refresh the node list and leader before the hooks hear of it.
// Messages and sent broadcasts go to hooks of their own. The hooks are optional and tested before
// use, and they are destroyed with the group. Separately, the level checks sum up the list of
// provider level pairs.
SGroup::~SGroup()
{
    delete driverJob;
    if (protocolHooks != nullptr)
        protocolHooks->destroy(this);
}

void SGroup::RefreshNodes()
{
    // Without a meta-group the last known nodes and leader stay as they are.
    if (metaGroup == nullptr)
        return;
    validNodes.clear();
    for (MGNodeInfo *n = metaGroup->initIterationMGNodeInfoList(); n != nullptr;
         n = metaGroup->iterateNextMGNodeInfoList())
        if (!n->removeOnAbort)
            validNodes.push_back(n->getNodeNum());
    metaGroup->endIterationMGNodeInfoList();
    MGNodeInfo *gl = metaGroup->groupGL();
    // Node 0 stands for no known leader.
    groupLeader = gl != nullptr ? gl->getNodeNum() : NodeNum(0);
    weAreGroupLeader = metaGroup->amIGL();
}

// After a meta-group callback: the protocols see the new daemons and leader.
static void membershipNews(SGroup *g)
{
    // Refreshed first, so that changed() reads the new nodes and leader.
    g->RefreshNodes();
    if (g->protocolHooks != nullptr)
        g->protocolHooks->changed(g);
}

// One loop serves both levels, with which selecting the field. For levels 3, 7 and 5 and level =
// 5, the answer is 1 provider below, or 3 when the minimum is wanted. With no providers the
// answers are 0 and 11, the starting values.
int SGroup::check(unsigned short Levels::*which, unsigned short level, int minimumWanted) const
{
    int below = 0, lowest = 11;
    for (const Levels &p : providers) {
        if (p.*which < level)
            ++below;
        if (p.*which < lowest)
            lowest = p.*which;
    }
    return minimumWanted ? lowest : below;
}

int SGroup::CheckProvidersClientLevel(unsigned short level, int minimumWanted) const
{
    return check(&Levels::client, level, minimumWanted);
}

int SGroup::CheckProvidersSuppLevel(unsigned short level, int minimumWanted) const
{
    return check(&Levels::supp, level, minimumWanted);
}

void SGroup::AddProviderLevels(unsigned short clientLevel, unsigned short suppLevel)
{
    providers.push_back({clientLevel, suppLevel});
}

// Static, so one observer serves all groups and tells them apart by its first argument.
void (*SGroup::callbackObserver)(const SGroup *group, const std::string &what) = nullptr;

void SGroup::recordCallback(const std::string &what) const
{
    _traceStream << TRACE_FYI << GRSV_HERE << "SGroup(" << name.c_str() << ")::" << what.c_str() << endl;
    if (callbackObserver != nullptr)
        callbackObserver(this, what);
}

void SGroup::IncomingMessage(PBContainer *message)
{
    // A null message is still recorded, with zeros for its numbers, but is not handed to the
    // hooks.
    recordCallback("IncomingMessage(seq=" +
                   std::to_string(message != nullptr ? message->header().sequenceNumber().GetValue() : 0) +
                   ",bytes=" + std::to_string(message != nullptr ? message->payloadLength : 0) + ")");
    if (protocolHooks != nullptr && message != nullptr)
        protocolHooks->incoming(this, message);
}

// The parameter hides the member of the same name and is only recorded; the member is set from
// amIGL() in RefreshNodes. The news goes out even when inserted is false.
void SGroup::SelfInsertedCallback(Boolean inserted, Boolean weAreGroupLeader)
{
    recordCallback("SelfInsertedCallback(" + std::to_string(inserted != 0) + "," +
                   std::to_string(weAreGroupLeader != 0) + ")");
    membershipNews(this);
}

// Only recorded: the node list is not refreshed and the hooks are not told.
void SGroup::SelfDeletedCallback()
{
    recordCallback("SelfDeletedCallback()");
}

void SGroup::WeAreGroupLeader()
{
    recordCallback("WeAreGroupLeader()");
    membershipNews(this);
}

// The node is only recorded; the list is read afresh from the meta-group, not edited.
void SGroup::MetaGroupInsertDone(NodeNum node)
{
    recordCallback("MetaGroupInsertDone(" + std::to_string(node) + ")");
    membershipNews(this);
}

void SGroup::MetaGroupDeleteDone(NodeNum node)
{
    recordCallback("MetaGroupDeleteDone(" + std::to_string(node) + ")");
    membershipNews(this);
}

void SGroup::BroadcastSent()
{
    // Counted first, so the observer and the hooks already see the new number.
    ++broadcastsSent;
    recordCallback("BroadcastSent()");
    if (protocolHooks != nullptr)
        protocolHooks->sent(this);
}

void SGroup::DetachMetaGroup()
{
    recordCallback("DetachMetaGroup()");
    // From here on RefreshNodes returns at once, so later callbacks keep the last nodes and
    // leader.
    metaGroup = nullptr;
}

void SGroup::SendLocalNotification(SSuppNotice *notice)
{
    // A provider's client may close while being told: walk a copy.
    const std::vector<SProvider *> providersNow = realProviders;
    for (SProvider *p : providersNow)
        if (p->IsLocalMember())
            p->SendMessage(notice);
}

// Null when no protocol is running, so test the result before printing it.
const char *SGroup::CurrentProtocolName() const
{
    const SVProtocol *p = GetCurrentProtocol();
    return p != nullptr ? SVProtocol::GetProtocolTypeStr(p->GetType()) : nullptr;
}

void SGroup::SendSubscriberNotification(SSuppNotice *)
{
    // The stand-in's groups have no subscribers yet.
}

