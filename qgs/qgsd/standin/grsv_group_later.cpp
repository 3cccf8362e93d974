// The group object's operations that no layer of the daemon has yet: each holds its
// slot and answers a trace line and a neutral result until the part that builds it
// replaces it here (the leadership and meta-group changes, the source and target groups,
// the proposals and subscriptions, the fan-out, the trace output). The state value's
// storing and the local providers' voting protocol serve the protocol base in the form
// the interim client needs. The trace writers give the group's name, state and counts.
#include <grsv_group.h>

#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

void notBuilt(const SGroup *g, const char *what)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "SGroup::" << what << " of " << g->Name().c_str()
                 << ": not built yet." << endl;
}

} // namespace

void SGroup::HandleGroupLeadership() { notBuilt(this, "HandleGroupLeadership"); }
void SGroup::HandleMetaGroupDelete(NodeNum) { notBuilt(this, "HandleMetaGroupDelete"); }
void SGroup::HandleMetaGroupInsert(NodeNum) { notBuilt(this, "HandleMetaGroupInsert"); }
// No group keeps newcomers apart yet.
Boolean SGroup::UseInserteeMap() { return gkFALSE; }
void SGroup::InsertTargetGroup(SGroup *) { notBuilt(this, "InsertTargetGroup"); }
void SGroup::InsertSourceGroup(SGroup *) { notBuilt(this, "InsertSourceGroup"); }
void SGroup::SourceGroupCompleted() { notBuilt(this, "SourceGroupCompleted"); }
void SGroup::SourceProvidersGone(NodeNum, SVSuppIndex) { notBuilt(this, "SourceProvidersGone"); }
Boolean SGroup::SourceGroupReadyForGL(int)
{
    notBuilt(this, "SourceGroupReadyForGL");
    return gkFALSE;
}
void SGroup::YourSubscriptionIsFinished(SGroup *, Boolean) { notBuilt(this, "YourSubscriptionIsFinished"); }
void SGroup::SubscribeToTheGroup(SSubscribeProtocol *) { notBuilt(this, "SubscribeToTheGroup"); }
void SGroup::ProvidersFailed(int, int *, SProviderId *) { notBuilt(this, "ProvidersFailed"); }
// The group takes the value over (its reflection into target groups comes with them).
void SGroup::StoreNewStateValue(SStateValue *value, Boolean)
{
    if (value == nullptr || value == stateValue)
        return;
    delete stateValue;
    stateValue = value;
}
// The interim client routes a provider's vote to the protocol its group runs: no local
// provider is given a voting protocol here, and none has one to forget.
void SGroup::SendLocalProtocol(SVProtocol *) {}
void SGroup::ClearLocalProtocol(SVProtocol *) {}
uint8_t *SGroup::FillCurrProviders(int, int, void *where, Boolean)
{
    notBuilt(this, "FillCurrProviders");
    return static_cast<uint8_t *>(where);
}
uint8_t *SGroup::FillCurrStateInfo(int, void *where)
{
    notBuilt(this, "FillCurrStateInfo");
    return static_cast<uint8_t *>(where);
}
SProvider *SGroup::FindLocalInstance(unsigned short) const
{
    notBuilt(this, "FindLocalInstance");
    return nullptr;
}
SProvider *SGroup::FindInstance(unsigned short, unsigned short) const
{
    notBuilt(this, "FindInstance(node, instance)");
    return nullptr;
}
void SGroup::SaveUnsentSubscription(SSubscribeProtocol *) { notBuilt(this, "a subscription's saving"); }

// ---- trace output: the name, the state and the counts

void SGroup::WriteName(TraceStream &ts)
{
    ts << "Group name [" << Name().c_str() << "]";
}

void SGroup::WriteName(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteName(ts);
    ts << before;
}

void SGroup::WriteGroupState(TraceStream &ts)
{
    ts << "group state[" << groupState << "]";
}

void SGroup::WriteGroupState(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteGroupState(ts);
    ts << before;
}

void SGroup::WriteData(TraceStream &ts)
{
    WriteName(ts);
    ts << " ";
    WriteGroupState(ts);
    ts << " counts: (prov/localprov/subs) [" << numberProviders << "/" << numberLocalProviders << "/"
       << numberLocalSubscribers << "] " << protocolToken;
}

void SGroup::WriteData(TraceStream &ts, const TraceLevel &level)
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

void SGroup::WriteMembers(TraceStream &ts, int) { WriteData(ts); }
void SGroup::WriteMembers(TraceStream &ts, int form, const TraceLevel &level)
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteMembers(ts, form);
    ts << before;
}
void SGroup::WriteMembersCondensed(TraceStream &ts, int form) { WriteMembers(ts, form); }
void SGroup::WriteMembersCondensed(TraceStream &ts, int form, const TraceLevel &level)
{
    WriteMembers(ts, form, level);
}
void SGroup::WriteVotingData(short, TraceStream &) { notBuilt(this, "WriteVotingData"); }
void SGroup::WriteVotingData(short, TraceStream &, const TraceLevel &) { notBuilt(this, "WriteVotingData"); }
void SGroup::WriteCanonicalVotingData(short, TraceStream &) { notBuilt(this, "WriteCanonicalVotingData"); }
void SGroup::WriteCanonicalLocalProviderVotingData(TraceStream &)
{
    notBuilt(this, "WriteCanonicalLocalProviderVotingData");
}
void SGroup::WriteLocalProviderVotingData(TraceStream &) { notBuilt(this, "WriteLocalProviderVotingData"); }
