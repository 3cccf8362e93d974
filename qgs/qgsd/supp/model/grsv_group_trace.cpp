// The group's trace writers: its status block, name and state lines, member lists, the
// voting state of the protocol it executes and its providers' short ids. The status
// displays an operator asks for are made of the same lines. The state value is a
// client's bytes: the trace gets its length and at most 32 of them, escaped.
#include <grsv_group.h>

#include <stdio.h>

#include <algorithm>

#include <grsv_catalog.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>

namespace {

// Turns a group's state into readable text on a trace stream, assigning no field of the group. The
// full dump is built from the smaller writers for name, state bits and member lists, which can
// also be called alone. A writer without a level argument uses whatever level the stream has; the
// form with one wraps the same writer and restores the level afterwards. The voting writers start
// from the current protocol and say so when there is none or when it has a single phase.
constexpr int kValueBytesTraced = 32;

// The form's level set for one call, the stream's own level put back afterwards.
template <typename F> void atLevel(TraceStream &ts, const TraceLevel &level, F write)
{
    TraceLevel before;
    // The extraction copies out the stream's current level. It has to come before the new level is
    // set, or the last step would put back the wrong one.
    ts >> before;
    ts << level;
    write();
    ts << before;
}

const char *const kSeparator = "--------------------\n";

} // namespace

// SubmitProtocolProposal and EstablishMetaGroup call this for a group that is not connected, so
// attributes, state value and protocol manager may each be null and are tested before use.
TraceStream &SGroup::WriteData(TraceStream &ts)
{
    ts << "Information for SGroup: ";
    WriteName(ts);
    ts << endl;
    if (groupLeader)
        ts << "I am Group Leader " << (groupLeaderByFailure ? "[due to failure]!  " : "[to leadership born]!  ");
    else
        ts << "I am *not* Group Leader!  ";
    ts << (creationType == kSubscriber ? "Created by subscription request." : "Created by join request.") << endl;
    WriteGroupState(ts);
    ts << protocolToken << endl;
    ts << " counts: (prov/localprov/subs) [" << numberProviders << "/" << numberLocalProviders << "/"
       << numberLocalSubscribers << "]" << endl;
    ts << " delayed join count [" << delayedJoins << "]" << endl;
    ts << " protocol counts:  received [" << numberProtocolProposals << "]" << endl;
    ts << "  dropped(total/DaemonMsg/ProtMgr) [" << numberDroppedProtocols << "/" << numberSDaemonMsgDropped << "/"
       << numberSProtMgrDropped << "]" << endl;
    ts << " message counts:  current queued [" << queuedMessageCount << "] future queued/cumulative ["
       << queuedFutureMessageCount << "/" << futureMessageCount << "]" << endl;
    if (attributes != nullptr)
        ts << *attributes;
    else
        ts << "No established attributes.";
    ts << endl;
    // The group holds an empty value while it has none.
    if (stateValue != nullptr && stateValue->GetSize() > 0) {
        // The full length is written even when the bytes are cut: a value of 100 bytes shows
        // [100], its first 32 bytes and "..." after the closing quote, while one of exactly 32
        // bytes is shown whole without the dots.
        const int size = stateValue->GetSize();
        ts << "Group state value[" << size << "] \"";
        if (size > 0)
            WriteEscapedBytes(ts, stateValue->GetBytes(),
                              static_cast<size_t>(size < kValueBytesTraced ? size : kValueBytesTraced));
        ts << (size > kValueBytesTraced ? "\"..." : "\"") << endl;
    }
    // 15 sets the bits 1, 2, 4 and 8. WriteMembers tests 1, 2 and 8, so all three lists are
    // written.
    WriteMembers(ts, 15);
    if (protocolManager != nullptr)
        ts << *protocolManager << endl;
    return ts;
}

void SGroup::WriteData(TraceStream &ts, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteData(ts); });
}

void SGroup::WriteName(TraceStream &ts)
{
    char line[256];
    // Catalog message 19 serves as the format, so its text must take one string argument and no
    // other. A line longer than 255 characters is cut, not written past the buffer.
    snprintf(line, sizeof line, getmsg_gr_sv_grsvd(19), Name().c_str());
    ts << line;
}

void SGroup::WriteName(TraceStream &ts, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteName(ts); });
}

void SGroup::WriteGroupState(TraceStream &ts)
{
    // Several bits can be set at once, and they are written in table order, not in the order they
    // were set. A join that has just reached MGInsertSelf shows "group state[Insert Pending |Needs
    // Priming |]". A state bit without a row here would not appear in the trace.
    static const struct {
        uint32_t bit;
        const char *name;
    } names[] = {
        {kGroupInsertPending, "Insert Pending |"},
        {kGroupInserted, "Inserted |"},
        {kGroupNeedsPriming, "Needs Priming |"},
        {kGroupIdle, "Idle |"},
        {kGroupRunningProtocol, "Running Protocol |"},
        {kGroupPendingBroadcast, "Waiting for BroadcastSent |"},
        {kGroupDeletePending, "Delete Pending |"},
        {kGroupNotInserted, "Not Inserted |"},
        {kGroupResendRequests, "Resending Requests |"},
    };
    ts << "group state[";
    if (groupState == kGroupNoStateNoneAtAll)
        ts << "No state set.";
    for (const auto &n : names)
        if (groupState & n.bit)
            ts << n.name;
    ts << "]" << endl;
}

void SGroup::WriteGroupState(TraceStream &ts, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteGroupState(ts); });
}

namespace {

// The first count members of a list, empty slots skipped, in slot order.
template <typename T, typename F> void eachListed(T *const *list, SVSuppIndex slots, int count, F f)
{
    // Only filled slots add to seen, so gaps do not use up the count. With slots A, null, B and a
    // count of 2, A and B are both visited; the slot bound ends the walk if the list holds fewer
    // members than the count says. A count of 0 never reads the list, which may then be null.
    int seen = 0;
    for (SVSuppIndex i = 0; seen < count && i < slots; ++i)
        if (list[i] != nullptr) {
            f(list[i]);
            ++seen;
        }
}

} // namespace

void SGroup::WriteMembers(TraceStream &ts, int which)
{
    auto line = [&](SVSuppMember *m) {
        m->WriteId(ts);
        ts << "\n";
    };
    // The four separators are written whatever bits are set, so the layout keeps its sections even
    // when a list is left out.
    ts << kSeparator;
    if (which & 1) {
        ts << " Provider list: " << endl;
        // The provider list is read as packed from slot 0: with 3 providers in 8 slots only slots
        // 0 to 2 are looked at. The two local lists may have gaps and are searched over all their
        // slots.
        eachListed(providerList, std::min(numberProviders, providerListSlots), numberProviders, line);
    }
    ts << kSeparator << endl;
    if (which & 2) {
        ts << " Local provider list: " << endl;
        eachListed(providerLocalList, providerLocalListSlots, numberLocalProviders, line);
    }
    ts << kSeparator << endl;
    if (which & 8) {
        ts << " Local subscriber list: " << endl;
        eachListed(subscriberLocalList, subscriberLocalListSlots, numberLocalSubscribers, line);
    }
    ts << kSeparator << endl;
}

void SGroup::WriteMembers(TraceStream &ts, int which, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteMembers(ts, which); });
}

void SGroup::WriteMembersCondensed(TraceStream &ts, int which)
{
    // The id is dereferenced without a test, so each listed member, subscribers included, must
    // return a non-null provider id.
    auto id = [&](const SVSuppMember *m) { ts << *m->GetProviderId(); };
    if (which & 1) {
        ts << "Providers[";
        // std::min deduces one type for both arguments, so the provider count and the slot count
        // must keep the same type.
        eachListed(providerList, std::min(numberProviders, providerListSlots), numberProviders, id);
        ts << "]" << endl;
    }
    if (which & 2) {
        ts << "Local providers[";
        eachListed(providerLocalList, providerLocalListSlots, numberLocalProviders, id);
        ts << "]" << endl;
    }
    if (which & 8) {
        ts << "Local subscribers[";
        eachListed(subscriberLocalList, subscriberLocalListSlots, numberLocalSubscribers, id);
        ts << "]" << endl;
    }
}

void SGroup::WriteMembersCondensed(TraceStream &ts, int which, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteMembersCondensed(ts, which); });
}

void SGroup::WriteVotingData(short longOutput, TraceStream &ts)
{
    SVProtocol *p = GetCurrentProtocol();
    if (p == nullptr) {
        ts << getmsg_gr_sv_grsvd(22) << endl;
        return;
    }
    // A one-phase protocol has no voting to show, so the writer stops here, before the phase and
    // vote lines.
    if (p->GetNumPhases() == 1) {
        ts << getmsg_gr_sv_grsvd(23) << endl;
        return;
    }
    char line[256];
    // Message 24 must take a string and then an int, in that order. The phase is cast because a
    // variadic call does not convert it to what the format expects.
    snprintf(line, sizeof line, getmsg_gr_sv_grsvd(24), groupLeader ? "GL" : "Not GL",
             static_cast<int>(p->GetThisPhase()));
    ts << line;
    p->WriteProtocolType(ts);
    ts << ". " << endl;
    p->WriteLocalVotingData(longOutput, ts);
    // The global votes are written on the group leader alone; another daemon shows just its local
    // part.
    if (groupLeader)
        p->WriteGlobalVotingData(longOutput, ts);
    ts << endl;
}

void SGroup::WriteVotingData(short longOutput, TraceStream &ts, const TraceLevel &level)
{
    atLevel(ts, level, [&] { WriteVotingData(longOutput, ts); });
}

// Follows the same steps as WriteVotingData, but with its texts fixed in the code instead of taken
// from the message catalog, and with the canonical vote writers.
void SGroup::WriteCanonicalVotingData(short longOutput, TraceStream &ts)
{
    SVProtocol *p = GetCurrentProtocol();
    if (p == nullptr) {
        ts << " No protocol is currently executing in the group." << endl;
        return;
    }
    if (p->GetNumPhases() == 1) {
        ts << " Running protocol is a one-phase protocol, thus no voting info.";
        return;
    }
    ts << " Current phase number of an n-phase protocol: " << static_cast<int>(p->GetThisPhase()) << endl;
    ts << " Protocol name: ";
    p->WriteProtocolType(ts);
    ts << endl;
    p->WriteCanonicalLocalVotingData(longOutput, ts);
    if (groupLeader)
        p->WriteCanonicalGlobalVotingData(longOutput, ts);
    ts << endl;
}

void SGroup::WriteLocalProviderVotingData(TraceStream &ts)
{
    // Every slot is visited, with no stop at numberLocalProviders, so the slot count must be 0
    // while the list is null.
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
        if (providerLocalList[i] != nullptr) {
            providerLocalList[i]->WriteVotingData(ts);
            ts << endl;
        }
}

void SGroup::WriteCanonicalLocalProviderVotingData(TraceStream &ts)
{
    for (SVSuppIndex i = 0; i < providerLocalListSlots; ++i)
        if (providerLocalList[i] != nullptr) {
            ts << " ";
            providerLocalList[i]->WriteCanonicalVotingData(ts);
            ts << endl;
        }
}

void SGroup::WriteGroupMembersShortened(TraceStream &ts)
{
    if (providerList == nullptr)
        return;
    // Both bounds are needed: the count ends the walk at the providers known, the slot count keeps
    // it inside the array. An empty slot is passed on as null and writes nothing.
    for (SVSuppIndex i = 0; i < numberProviders && i < providerListSlots; ++i)
        WriteMembersShortened(ts, providerList[i]);
}

void WriteMembersShortened(TraceStream &ts, SProvider *provider)
{
    if (provider != nullptr)
        ts << *provider->GetProviderId();
}

TraceStream &operator<<(TraceStream &ts, SGroup &group)
{
    return group.WriteData(ts);
}

// The group's text goes to _traceStream at the FYI level, not to os, which is returned untouched
// so that a chain of output can go on.
std::ostream &operator<<(std::ostream &os, SGroup &group)
{
    _traceStream << TRACE_FYI << GRSV_HERE;
    group.WriteData(_traceStream);
    return os;
}

// Returns null while no protocol is current, so a caller must test the result before printing it
// as a string.
const char *SGroup::CurrentProtocolName() const
{
    const SVProtocol *p = GetCurrentProtocol();
    return p != nullptr ? SVProtocol::GetProtocolTypeStr(p->GetType()) : nullptr;
}
