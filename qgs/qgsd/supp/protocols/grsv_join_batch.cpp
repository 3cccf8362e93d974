// The joiner list of a join protocol: appending, merging waiting joins into one (batching)
// and taking failed joiners out of a queued join. A join never deletes itself here: when
// its last joiner goes it reports 0 left and the protocol manager, which holds it,
// disposes of it once.
#include <grsv_join_protocol.h>

#include <limits.h>
#include <string.h>

#include <new>

#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

Boolean SJoinProtocol::MembershipFits(SVSuppIndex joiners) const
{
    // The first broadcast carries every current provider's and joiner's id, the state
    // value and any source state; the priming of a daemon new to the group every id and
    // the state value.
    const size_t ids = static_cast<size_t>(myGroup->NumProviders()) + static_cast<size_t>(joiners < 0 ? 0 : joiners);
    const uint32_t state = myGroup->stateValue != nullptr ? static_cast<uint32_t>(myGroup->stateValue->GetSize()) : 0;
    const long source = haveSourceStateValue && sourceStateValue != nullptr ? sourceStateValue->GetSize() : -1;
    return WireMembershipBcastSize(ids, state, source) != 0 && WireGroupInfoSize(ids, state) != 0 ? gkTRUE : gkFALSE;
}

bool SJoinProtocol::growChangingMembers(SVSuppIndex needed)
{
    if (needed < 0)
        return false;
    if (needed <= changingMemberSlots)
        return true;
    // One step when it suffices, else the need plus a step: merging many joins at once
    // costs one reallocation.
    int64_t slots = int64_t(changingMemberSlots) + kChangingMembersBaseSlots;
    if (needed >= slots)
        slots = int64_t(needed) + kChangingMembersBaseSlots;
    if (slots > INT32_MAX || uint64_t(slots) > SIZE_MAX / sizeof(SuppArrayEntry))
        return false;
    SuppArrayEntry *grown = new (std::nothrow) SuppArrayEntry[size_t(slots)];
    if (grown == nullptr)
        return false;
    if (changingCount > 0)
        memcpy(grown, changingMembers, size_t(changingCount) * sizeof(SuppArrayEntry));
    delete[] changingMembers;
    changingMembers = grown;
    changingMemberSlots = SVSuppIndex(slots);
    return true;
}

int SJoinProtocol::AppendChangingMember(SProvider *provider)
{
    if (changingCount == INT32_MAX || !growChangingMembers(changingCount + 1)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Join protocol cannot hold another joiner, count ["
                     << changingCount << "]." << endl;
        return changingCount;
    }
    SuppArrayEntry &entry = changingMembers[changingCount];
    entry.provider = provider;
    entry.isLocal = provider->IsLocalMember();
    if (entry.isLocal)
        ++localChangingCount;
    provider->SetGroupConditionalListPosition(changingCount);
    return ++changingCount;
}

int SJoinProtocol::AppendChangingMember(SProvider *, ESuppFailureReasons reason)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "Join protocols don't deal with failed providers!" << endl;
    WriteData(_traceStream);
    ESuppFailureReasons _failureReason = reason;
    HA_ASSERT(kSuppFailureNone == _failureReason);
    return 0;
}

SProvider *SJoinProtocol::FindJoiner(const SProviderId *id)
{
    for (SVSuppIndex i = 0; i < changingCount; ++i)
        if (*changingMembers[i].provider->GetProviderId() == *id)
            return changingMembers[i].provider;
    return nullptr;
}

Boolean SJoinProtocol::BatchTogether(SJoinProtocol *other)
{
    if (!batchingAllowed || !other->batchingAllowed)
        return 0;
    if (other->changingCount > 1)
        _traceStream << TRACE_FYI << GRSV_HERE << "Trying to combine a join protocol but it has more than 1 joiner."
                     << endl;
    if (int64_t(changingCount) + other->changingCount > INT32_MAX)
        return 0;
    SVSuppIndex merged = changingCount + other->changingCount;

    // The merged join's first broadcast carries every current provider's and joiner's id:
    // a merge that would not fit one broadcast is left to run on its own.
    if (myGroup != nullptr && !MembershipFits(merged)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Join protocols not combined: the broadcast would pass ["
                     << static_cast<unsigned long>(kMaxDaemonMessageBytes) << "] bytes." << endl;
        return 0;
    }

    // Compare the other's joiners before growing, so that a refused batch leaves this join
    // exactly as it was (capacity included).
    for (SVSuppIndex i = 0; i < other->changingCount; ++i) {
        SProvider *candidate = other->changingMembers[i].provider;
        for (SVSuppIndex j = 0; j < changingCount + i; ++j) {
            SProvider *held = j < changingCount ? changingMembers[j].provider
                                                : other->changingMembers[j - changingCount].provider;
            if (held != nullptr && candidate->MatchNodeAndInst(*held)) {
                _traceStream << TRACE_FYI << GRSV_HERE << "Same instances are found from two join requests,"
                             << " Prov1=" << *candidate->GetProviderId() << " Prov2=" << *held->GetProviderId()
                             << endl;
                other->batchingAllowed = 0;
                return 0;
            }
        }
    }
    if (!growChangingMembers(merged))
        return 0;
    for (SVSuppIndex i = 0; i < other->changingCount; ++i) {
        changingMembers[changingCount] = other->changingMembers[i];
        if (changingMembers[changingCount].isLocal)
            ++localChangingCount;
        ++changingCount;
    }
    return 1;
}

namespace {

void removeEntry(SuppArrayEntry *entries, SVSuppIndex &count, SVSuppIndex at)
{
    memmove(entries + at, entries + at + 1, size_t(count - at - 1) * sizeof(SuppArrayEntry));
    --count;
}

} // namespace

SProvider *SJoinProtocol::CancelJoiner(const SProviderId *id, int *joinersLeft)
{
    *joinersLeft = -1;
    SVSuppIndex at = 0;
    while (at < changingCount && *changingMembers[at].provider->GetProviderId() != *id)
        ++at;
    if (at == changingCount)
        return nullptr;
    if (kPrStatExecuting & state) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Canceling a joiner from a batched executing protocol!" << endl;
        WriteData(_traceStream);
        HA_ASSERT(!(kPrStatExecuting & state));
    }
    SProvider *victim = changingMembers[at].provider;
    *joinersLeft = changingCount - 1;
    if (changingCount == 1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Found protocol for failed joiner[" << *id << "]." << endl;
        WriteData(_traceStream);
        return victim;
    }
    if (changingMembers[at].isLocal)
        --localChangingCount;
    removeEntry(changingMembers, changingCount, at);
    ++changingProvidersRemoved;
    if (victim == requestProvider)
        SetProposer(changingMembers[0].provider);
    _traceStream << TRACE_FYI << GRSV_HERE << "Removing provider, but keeping join protocol, process failure[" << *id
                 << "]." << endl;
    WriteData(_traceStream);
    return victim;
}

SProvider *SJoinProtocol::CancelJoiner(NodeNum node, int *joinersLeft, Boolean remove, Boolean inform,
                                       Boolean *needVote, ESuppFailureReasons reason)
{
    Boolean _inform = inform, _delete = remove;
    HA_ASSERT(_inform != _delete);
    *joinersLeft = -1;
    // In remove mode the victims are deleted: the result then only tells, by not being
    // null, that a joiner was found.
    SProvider *last = nullptr;
    SVSuppIndex at = 0;
    while (at < changingCount) {
        SProvider *victim = changingMembers[at].provider;
        if (victim->GetProviderId()->node != node) {
            ++at;
            continue;
        }
        *joinersLeft = changingCount - 1;
        last = victim;
        if (inform) {
            if (reason == kSuppFailureNodeGone)
                victim->NodeFailed(*needVote, 1);
            else if (reason == kSuppFailureSourceProcess)
                victim->SourceProvidersGone();
            *needVote = 0;
            _traceStream << TRACE_FYI << GRSV_HERE << "Informing joiner its node failed, node[" << node << "]."
                         << endl;
            WriteData(_traceStream);
            ++at;
            continue;
        }
        if (changingCount > 1) {
            if (kPrStatExecuting & state) {
                _traceStream << TRACE_ERROR << GRSV_HERE << "Trying to cancel a joiner from an executing protocol!"
                             << endl;
                WriteData(_traceStream);
                HA_ASSERT(!(kPrStatExecuting & state));
            }
            if (changingMembers[at].isLocal) {
                --localChangingCount;
                _traceStream << TRACE_FYI << GRSV_HERE << "Canceling joins for myself as dead node!" << endl;
            }
            removeEntry(changingMembers, changingCount, at);
            ++changingProvidersRemoved;
            if (victim == requestProvider)
                SetProposer(changingMembers[0].provider);
            delete victim;
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "Deleting provider, but keeping join protocol, due to failure of node[" << node << "]."
                         << endl;
            WriteData(_traceStream);
            continue; // the entry moved into this position is examined next
        }
        // The last joiner: the join is emptied but not deleted; the caller disposes of it.
        if (kPrStatExecuting & state) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Trying to cancel executing join protocol!" << endl;
            WriteData(_traceStream);
            HA_ASSERT(!(kPrStatExecuting & state));
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleting join protocol due to failure of node[" << node << "]."
                     << endl;
        WriteData(_traceStream);
        if (changingMembers[at].isLocal)
            --localChangingCount;
        requestProvider = nullptr;
        proposer = nullptr;
        changingCount = 0;
        delete victim;
        *joinersLeft = 0;
        return victim;
    }
    return last;
}
