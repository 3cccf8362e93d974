// The vote object: construction, merging, the per-phase clearing, the way to the group
// leader, the failure reports and the trace output.
#include <grsv_vote.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <grsv_announcement_protocol.h>
#include <grsv_catalog.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// Holds what one or several providers voted in a phase: a result, a default, an optional state
// value and provider message, and two parallel arrays naming failed providers and their reasons.
// The same object serves as a single vote and as a protocol's collected vote, which grows as
// ApplyVote merges others into it. SendToGL then passes the collected vote to the group leader,
// and ClearResults readies it for another phase. A static table ties each vote value to its trace
// text and failure bit, so building, merging and tracing read the values alike.
long SVote::numberOfSVotesConstructed = 0;
long SVote::numberOfSVotesDestructed = 0;

namespace {

// One row of the value table: trace name (null: none) and failure summary bit (-1: the
// value may not stand in a failure vote).
struct ValueRow {
    SVote::ESuppVoteValue value;
    const char *name;
    int failureBit;
};
// A value without a row here has no failure bit and is traced as unknown, so a new enumerator
// needs its row. The two columns are independent: kSuppVoteAlreadySaidGoodbye has no name yet
// still carries a failure bit, while kSuppVoteApprove has a name but may not stand in a failure
// vote.
constexpr ValueRow kValues[] = {
    {SVote::kSuppVoteFailureHandled, "Failure handled", 0},
    {SVote::kSuppVoteAlreadySaidGoodbye, nullptr, kSuppFailureProviderGoodbye},
    {SVote::kSuppVoteAlreadyFailed, "Failed, but voting", kSuppFailureProcess},
    {SVote::kSuppVoteDeactTimeLimit, "Deact script time limit", kSuppFailureDeactTimeLimit},
    {SVote::kSuppVoteTimeLimit, "Time limit exceeded", kSuppFailureTimeLimit},
    {SVote::kSuppVoteDeactBadExit, "Deact script bad exit", kSuppFailureDeactBadExit},
    {SVote::kSuppVoteLiveness, nullptr, -1},
    {SVote::kSuppVoteSaidGoodbye, "Provider said goodbye", kSuppFailureProviderGoodbye},
    // A source provider's departure counts as a process failure.
    {SVote::kSuppVoteSourceGone, "Source provider left", kSuppFailureProcess},
    {SVote::kSuppVoteProcessGone, "Provider process failed", kSuppFailureProcess},
    {SVote::kSuppVoteNodeGone, "Node died", kSuppFailureNodeGone},
    {SVote::kSuppVoteFailures, nullptr, -1},
    {SVote::kSuppVoteNoneGiven, "No vote value", -1},
    {SVote::kSuppVoteApprove, "Approve vote", -1},
    {SVote::kSuppVoteContinue, "Continue vote", -1},
    {SVote::kSuppVoteReject, "Reject vote", -1},
};

const ValueRow *rowOf(SVote::ESuppVoteValue value)
{
    for (const ValueRow &r : kValues)
        if (r.value == value)
            return &r;
    return nullptr;
}

// Gives null for a zero length as well as for null bytes, so callers can derive their "have" flag
// from the pointer alone. The caller owns the result.
SStateValue *copyOf(unsigned int length, const char *bytes)
{
    if (length == 0 || bytes == nullptr)
        return nullptr;
    return new SStateValue(reinterpret_cast<const uint8_t *>(bytes), static_cast<int>(length));
}

} // namespace

// ---- construction

SVote::SVote()
    : GSTopObject("SVote"), voteValue(kSuppVoteNoneGiven), defaultVoteValue(kSuppVoteNoneGiven),
      defaultGivenThisPhase(gkFALSE), numberOfVoters(0), numberFailingProviders(0), failureSummary(0),
      failureSlots(0), failingReasons(nullptr), failingProviders(nullptr), haveStateValue(gkFALSE),
      proposedStateValue(nullptr), havePBM(gkFALSE), proposedPBM(nullptr)
{
    // The three constructors below delegate here, so each object is counted once. They also trace
    // twice, first as "empty" and then under their own kind.
    ++numberOfSVotesConstructed;
    traceBuilt("empty");
}

SVote::SVote(const SProtocolToken &token, ESuppVoteValue vote, ESuppVoteValue defaultVote, int numVoters,
             unsigned int stateLength, const char *state, unsigned int pbmLength, const char *pbm)
    : SVote()
{
    protocolToken = token;
    numberOfVoters = numVoters;
    InitNormalVote(vote, defaultVote, stateLength, state, pbmLength, pbm);
    traceBuilt("normal");
}

SVote::SVote(const SProtocolToken &token, const SProviderId *failed, const ESuppVoteValue *failureVotes, int count)
    : SVote()
{
    protocolToken = token;
    numberOfVoters = count;
    InitFailureVote(failed, failureVotes, count);
    traceBuilt("failure");
}

// The normal part has to come first: InitNormalVote ends by freeing the failure arrays and would
// wipe failures stored before it. With a failureCount below 1 the object stays a plain vote
// without arrays.
SVote::SVote(const SProtocolToken &token, const SProviderId *failed, ESuppVoteValue vote, ESuppVoteValue defaultVote,
             const ESuppVoteValue *failureVotes, int numVoters, int failureCount, unsigned int stateLength,
             const char *state, unsigned int pbmLength, const char *pbm)
    : SVote()
{
    protocolToken = token;
    numberOfVoters = numVoters;
    InitNormalVote(vote, defaultVote, stateLength, state, pbmLength, pbm);
    if (failureCount >= 1)
        InitFailureVote(failed, failureVotes, failureCount);
    traceBuilt("combined");
}

// Copies deeply, since the destructor deletes the arrays and both values. The pointers start as
// null and the arrays are allocated only if the source has slots.
SVote::SVote(const SVote &other)
    : GSTopObject(other), protocolToken(other.protocolToken), voteValue(other.voteValue),
      defaultVoteValue(other.defaultVoteValue), defaultGivenThisPhase(other.defaultGivenThisPhase),
      numberOfVoters(other.numberOfVoters), numberFailingProviders(other.numberFailingProviders),
      failureSummary(other.failureSummary), failureSlots(other.failureSlots), failingReasons(nullptr),
      failingProviders(nullptr), haveStateValue(other.haveStateValue),
      proposedStateValue(other.proposedStateValue != nullptr ? new SStateValue(*other.proposedStateValue) : nullptr),
      havePBM(other.havePBM), proposedPBM(other.proposedPBM != nullptr ? new SStateValue(*other.proposedPBM) : nullptr)
{
    // This constructor does not delegate to the default one, so it has to count itself to keep
    // pace with the destructor's counter.
    ++numberOfSVotesConstructed;
    if (failureSlots > 0) {
        failingReasons = new ESuppVoteValue[failureSlots];
        failingProviders = new SProviderId[failureSlots];
        // Only the first numberFailingProviders entries hold data; the remaining slots are spare
        // room and are not copied.
        std::copy(other.failingReasons, other.failingReasons + numberFailingProviders, failingReasons);
        std::copy(other.failingProviders, other.failingProviders + numberFailingProviders, failingProviders);
    }
}

SVote::~SVote()
{
    ++numberOfSVotesDestructed;
    freeFailures();
    delete proposedStateValue;
    delete proposedPBM;
}

void SVote::traceBuilt(const char *kind)
{
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Constructed " << kind << " SVote: ";
    WriteData(_traceStream);
}

// Resets the count, summary and slot number together with the pointers, so a later merge sees zero
// slots and allocates afresh instead of writing through a freed array.
void SVote::freeFailures()
{
    delete[] failingReasons;
    delete[] failingProviders;
    failingReasons = nullptr;
    failingProviders = nullptr;
    numberFailingProviders = failureSummary = failureSlots = 0;
}

// Turns a raw number into a vote, accepting only kSuppVoteNoneGiven through kSuppVoteReject.
// Anything outside that range is traced and counts as no vote given.
SVote::ESuppVoteValue SVote::GetVoteValue(int value)
{
    if (value >= kSuppVoteNoneGiven && value <= kSuppVoteReject)
        return static_cast<ESuppVoteValue>(value);
    _traceStream << TRACE_FYI << GRSV_HERE << "Trying to convert vote value, got garbage[" << value << "]" << endl;
    return kSuppVoteNoneGiven;
}

// Returns -1 for a value that may not stand in a failure vote, including one with no row. Zero is
// a valid answer: kSuppVoteFailureHandled is allowed but adds no bit to the summary, so test for a
// negative result, not for zero.
int SVote::FailureReasonOf(ESuppVoteValue value)
{
    const ValueRow *r = rowOf(value);
    return r != nullptr ? r->failureBit : -1;
}

// Replaces the whole content except the token, the voter count and the flag for a default given
// this phase. Failures held before are dropped too.
void SVote::InitNormalVote(ESuppVoteValue theVote, ESuppVoteValue defaultVote, unsigned int stateLength,
                           const char *state, unsigned int pbmLength, const char *pbm)
{
    voteValue = theVote;
    defaultVoteValue = defaultVote;
    delete proposedStateValue;
    delete proposedPBM;
    proposedStateValue = copyOf(stateLength, state);
    haveStateValue = proposedStateValue != nullptr ? gkTRUE : gkFALSE;
    proposedPBM = copyOf(pbmLength, pbm);
    havePBM = proposedPBM != nullptr ? gkTRUE : gkFALSE;
    freeFailures();
}

void SVote::InitFailureVote(const SProviderId *failed, const ESuppVoteValue *failureVotes, int count)
{
    freeFailures();
    if (count < 0)
        count = 0;
    numberFailingProviders = count;
    // Allocates at least the base number of slots, so a few failures can be merged later without
    // growing the arrays. A count of zero still gets arrays.
    failureSlots = std::max(count, fBaseFailureSlots);
    failingReasons = new ESuppVoteValue[failureSlots];
    failingProviders = new SProviderId[failureSlots];
    for (int i = 0; i < count; ++i) {
        failingProviders[i] = failed[i];
        failingReasons[i] = failureVotes[i];
        const int bit = FailureReasonOf(failureVotes[i]);
        if (bit < 0) {
            // Only this daemon builds failure votes, and only with allowed values; a
            // peer's is checked before it becomes one.
            _traceStream << TRACE_ERROR << GRSV_HERE << "Unknown error vote[" << failureVotes[i] << "] for proviId["
                         << failed[i] << "]" << endl;
            WriteData(_traceStream);
            ha_assert("gkTRUE == gkFALSE", __FILE__, __LINE__, __DATE__);
        }
        failureSummary |= bit;
    }
}

// ---- merging

Boolean SVote::ApplyVote(const SVote &other)
{
    if (other.protocolToken == SVProtocol::fkWildCardProtocolToken) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Applying submitted vote value using wild card protocol token."
                     << endl;
    } else if (other.protocolToken != protocolToken) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Mismatched protocol tokens combining votes!" << " given "
                     << other.protocolToken << " but we have " << protocolToken << endl;
        WriteData(_traceStream);
        return gkFALSE;
    }
    numberOfVoters += other.numberOfVoters;
    // The numerically higher value wins, so the order of the enumerators decides how votes
    // combine. Starting from kSuppVoteNoneGiven, the lowest value GetVoteValue returns, any real
    // vote replaces the initial one.
    voteValue = std::max(voteValue, other.voteValue);
    // Unlike the vote itself, the latest default given wins, whatever its rank. The flag tells
    // SendToGL that this default belongs to the current phase and should be passed on.
    if (other.defaultVoteValue != kSuppVoteNoneGiven) {
        defaultVoteValue = other.defaultVoteValue;
        defaultGivenThisPhase = gkTRUE;
    }
    // The first proposal of a phase is kept and later ones are ignored. It is copied because the
    // other vote still owns, and will delete, its own.
    if (!haveStateValue && other.haveStateValue && other.proposedStateValue != nullptr) {
        proposedStateValue = new SStateValue(*other.proposedStateValue);
        haveStateValue = gkTRUE;
    }
    if (!havePBM && other.havePBM && other.proposedPBM != nullptr) {
        proposedPBM = new SStateValue(*other.proposedPBM);
        havePBM = gkTRUE;
    }
    if (other.numberFailingProviders >= 1) {
        failureSummary |= other.failureSummary;
        const int old = numberFailingProviders;
        // An upper bound, since providers already listed take no new slot. With 3 entries held, 2
        // incoming and 5 slots, need is 5 and the arrays grow to 9 slots; if one of the two is
        // already listed, the final count is 4.
        const int need = old + other.numberFailingProviders;
        if (need >= failureSlots) {
            const int slots = need + 4;
            auto *reasons = new ESuppVoteValue[slots];
            auto *providers = new SProviderId[slots];
            std::copy(failingReasons, failingReasons + old, reasons);
            std::copy(failingProviders, failingProviders + old, providers);
            delete[] failingReasons;
            delete[] failingProviders;
            failingReasons = reasons;
            failingProviders = providers;
            failureSlots = slots;
        }
        int appended = 0;
        for (int i = 0; i < other.numberFailingProviders; ++i) {
            const SProviderId &id = other.failingProviders[i];
            const auto found = std::find(failingProviders, failingProviders + old, id);
            if (found != failingProviders + old) {
                // A provider already listed keeps one entry with the higher of the two reasons.
                // The summary keeps the bits of both, as it was combined beforehand.
                ESuppVoteValue &kept = failingReasons[found - failingProviders];
                kept = std::max(kept, other.failingReasons[i]);
            } else {
                failingProviders[old + appended] = id;
                failingReasons[old + appended] = other.failingReasons[i];
                ++appended;
            }
        }
        numberFailingProviders = old + appended;
    }
    return gkTRUE;
}

// Prepares the collected vote for the next phase. Failures other than time limits stay, and so
// does the last default, though it no longer counts as given in this phase.
void SVote::ClearResults()
{
    voteValue = kSuppVoteNoneGiven;
    defaultGivenThisPhase = gkFALSE;
    numberOfVoters = 0;
    // Grabbing before deleting also clears the pointer and its flag, so the next phase's first
    // proposal can be accepted. Deleting null is harmless when there was none.
    delete GrabStateValue();
    delete GrabPBM();
    // Without an announcement the time limit entries are simply removed, so a provider that was
    // late in one phase is not reported again in the next.
    ReportTimeLimits(nullptr);
}

// Ownership passes to the caller, who must delete the value. Null comes back when none is held.
SStateValue *SVote::GrabStateValue()
{
    SStateValue *v = proposedStateValue;
    proposedStateValue = nullptr;
    haveStateValue = gkFALSE;
    return v;
}

SStateValue *SVote::GrabPBM()
{
    SStateValue *v = proposedPBM;
    proposedPBM = nullptr;
    havePBM = gkFALSE;
    return v;
}

// ---- where a vote goes

void SVote::SendToGL(SGroup *group, SVProtocol *protocol)
{
    if (group == nullptr || protocol == nullptr)
        return;
    if (group->AmIGroupLeader()) {
        // The object itself has to be passed, not a copy: the leader's RegisterVoteValue
        // recognises its own collected vote by address and skips the merge. A copy would add its
        // voters a second time.
        protocol->RegisterVoteValue(gMyNodeId.getNodeNum(), *this);
        return;
    }
    // A vote for no provider carries nothing but its values.
    const bool any = numberOfVoters != 0;
    SDaemonMessage message(SDaemonMessage::kVoteSubmissionMsg, group, protocol, protocol->GetProtocolToken(),
                           protocol->GetProposer());
    // An older default, kept from an earlier phase, is held back by sending kSuppVoteNoneGiven in
    // its place.
    message.CreateVoteSubmission(voteValue, defaultGivenThisPhase ? defaultVoteValue : kSuppVoteNoneGiven,
                                 numberOfVoters, any ? proposedStateValue : nullptr, any ? proposedPBM : nullptr,
                                 any ? numberFailingProviders : 0, any ? failingReasons : nullptr,
                                 any ? failingProviders : nullptr);
}

// Tells the group about providers that died or said goodbye. Other reasons, such as a time limit
// or a bad script exit, are skipped, and with nothing left the group is not called. For a process
// failure, a time limit and a goodbye, two providers are reported.
void SVote::RegisterFailures(SGroup *group)
{
    if (!FailuresIncluded() || group == nullptr)
        return;
    std::vector<int> reasons;
    std::vector<SProviderId> ids;
    for (int i = 0; i < numberFailingProviders; ++i) {
        if (failingReasons[i] == kSuppVoteProcessGone)
            reasons.push_back(kSuppFailureProcess);
        else if (failingReasons[i] == kSuppVoteSaidGoodbye)
            reasons.push_back(kSuppFailureProviderGoodbye);
        else
            continue;
        // Reached only when a reason was pushed, which keeps both vectors the same length and each
        // id beside its reason.
        ids.push_back(failingProviders[i]);
    }
    if (!ids.empty())
        group->ProvidersFailed(static_cast<int>(ids.size()), reasons.data(), ids.data());
}

// Moves the time limit failures out of this vote, into the announcement if there is one. Entries
// with other reasons keep their order. The deactivation script's time limit is a separate reason
// and stays.
void SVote::ReportTimeLimits(SAnnouncementProtocol *announcement)
{
    if (!FailuresIncluded() || (failureSummary & kSuppFailureTimeLimit) == 0)
        return;
    // Sized by the old slot number, so failureSlots remains correct after the swap even if fewer
    // entries are kept.
    auto *reasons = new ESuppVoteValue[failureSlots];
    auto *providers = new SProviderId[failureSlots];
    int kept = 0;
    for (int i = 0; i < numberFailingProviders; ++i) {
        if (failingReasons[i] != kSuppVoteTimeLimit) {
            reasons[kept] = failingReasons[i];
            providers[kept] = failingProviders[i];
            ++kept;
        } else if (announcement != nullptr) {
            // Points into the old array, so this has to happen before that array is deleted below.
            announcement->AppendChangingMember(&failingProviders[i], kSuppFailureTimeLimit);
        }
    }
    delete[] failingReasons;
    delete[] failingProviders;
    failingReasons = reasons;
    failingProviders = providers;
    numberFailingProviders = kept;
    // With the bit cleared, a second call returns early until another time limit failure is
    // merged.
    failureSummary &= ~kSuppFailureTimeLimit;
}

// ---- trace output

void SVote::WriteVoteValue(TraceStream &ts, ESuppVoteValue value, const char *label)
{
    ts << label << "[";
    const ValueRow *r = rowOf(value);
    if (r != nullptr && r->name != nullptr)
        ts << r->name;
    else
        ts << "Unknown vote(" << static_cast<int>(value) << ")?!?";
    ts << "]";
}

// Takes its labels from the message catalog, whereas the canonical form below uses fixed English
// labels. The value names come from the table in both.
void SVote::WriteVoteSummary(TraceStream &ts)
{
    WriteVoteValue(ts, voteValue, getmsg_gr_sv_grsvd(33));
    ts << " ";
    WriteVoteValue(ts, defaultVoteValue, getmsg_gr_sv_grsvd(34));
}

void SVote::WriteCanonicalVoteSummary(TraceStream &ts)
{
    WriteVoteValue(ts, voteValue, "Given vote:");
    ts << " ";
    WriteVoteValue(ts, defaultVoteValue, "Default vote:");
}

// Lists only the sizes of the state value and provider message, not their bytes.
void SVote::WriteData(TraceStream &ts)
{
    ts << "SVote:" << protocolToken << " number of voters[" << numberOfVoters << "]" << endl;
    WriteVoteSummary(ts);
    ts << endl;
    if (haveStateValue && proposedStateValue != nullptr)
        ts << "state value of " << proposedStateValue->GetSize() << " bytes" << endl;
    if (havePBM && proposedPBM != nullptr)
        ts << "provider message of " << proposedPBM->GetSize() << " bytes" << endl;
    for (int i = 0; i < numberFailingProviders; ++i) {
        ts << " failing " << failingProviders[i];
        WriteVoteValue(ts, failingReasons[i], " ");
        ts << endl;
    }
    ts << endl;
}

// Writes at the given level and then restores the stream's former one, so later output is not
// affected.
void SVote::WriteDataLevel(TraceStream &ts, int level)
{
    TraceLevel before;
    ts >> before;
    ts << TraceLevel{static_cast<uint32_t>(level)};
    WriteData(ts);
    ts << before;
}

TraceStream &operator<<(TraceStream &ts, SVote &vote)
{
    vote.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SVote &vote)
{
    vote.WriteData(_traceStream);
    return os;
}

// Lets trace lines print a vote by name: kSuppVoteApprove appears as "[Approve vote]", brackets
// included.
TraceStream &operator<<(TraceStream &ts, SVote::ESuppVoteValue value)
{
    SVote::WriteVoteValue(ts, value, "");
    return ts;
}
