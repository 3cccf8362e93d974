// A provider's part in its group's protocols: its places in the group's lists, every
// notice for its client (which arms the vote the notice asks for, or turns into the
// failure and expel handling when the provider's status says so), the proposals it makes,
// the votes registered for it, its adapter alias and its trace forms. A vote counts only
// while one is owed and it carries its voting protocol's current token.
#include <grsv_provider.h>

#include <string.h>

#include <grsv_catalog.h>
#include <grsv_children.h>
#include <grsv_codelevel.h>
#include <grsv_delayed_vote.h>
#include <grsv_expel_protocol.h>
#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_supp_notice.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>
#include <pm_ip_addr.h>

namespace {

// The catalogue's "Yes" and "No".
constexpr int kMsgYes = 36, kMsgNo = 37;

const char *yesNo(bool yes)
{
    return yes ? "yes" : "no";
}

} // namespace

// ---- list positions

Boolean SProvider::SetGroupConditionalListPosition(int index)
{
    if (conditionalPosition != -1 && TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE;
        WriteId(_traceStream);
        _traceStream << " already have conditional list position, old: " << conditionalPosition << " new: " << index
                     << endl;
    }
    conditional = gkTRUE;
    conditionalPosition = index;
    return gkTRUE;
}

Boolean SProvider::SetGroupListPosition(int position)
{
    groupStatus = (groupStatus & ~kMemberNotIn) | kMemberIn;
    // A real member from now on: its place among the joiners goes.
    if (conditional) {
        conditional = gkFALSE;
        conditionalPosition = -1;
    }
    return SVSuppMember::SetGroupListPosition(position);
}

Boolean SProvider::SetLocalListPosition(int position)
{
    if (localListPosition != -1 && (TRACEABLE(TRACE_DEBUG) || TRACEABLE(TRACE_DEBUG3))) {
        _traceStream << TRACE_DEBUG << GRSV_HERE;
        WriteId(_traceStream);
        _traceStream << " provider local list position being reordered, old: " << localListPosition
                     << " new: " << position << endl;
    }
    if (!localMember) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "ERROR: ";
        WriteId(_traceStream);
        _traceStream << " trying to add to local list, but not a local provider!" << endl;
        return gkFALSE;
    }
    localListPosition = position;
    return gkTRUE;
}

int SProvider::RemoveFromGroup()
{
    if (conditional) {
        conditional = gkFALSE;
        conditionalPosition = -1;
    }
    localListPosition = -1;
    return SVSuppMember::RemoveFromGroup();
}

// ---- notices to the client

void SProvider::SendMessage(SSuppNotice *notice)
{
    if (notice == nullptr)
        return;
    if (!localMember) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Non-local provider trying to send message...  Ignoring." << endl;
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        return;
    }
    notice->StoreMemberToken(token, &providerId);
    const Boolean responseWanted = notice->IsResponseWanted();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Sending message to group member:" << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3);

    if (responseWanted && votingParticipant) {
        // A new phase: the vote of the last one is over.
        delete lastVote;
        lastVote = nullptr;
        needVote = gkTRUE;
        votedYet = gkFALSE;
    } else if (!votingParticipant) {
        needVote = gkFALSE;
    }

    // The daemon answers for a provider that has failed or is being taken out.
    if (IsMemberNodeFailed()) {
        NodeFailed(gkFALSE, gkFALSE);
        return;
    }
    // Only while it votes in its expel: without one there is nothing to answer for it.
    auto *expel = dynamic_cast<SExpelProtocol *>(votingProtocol);
    if (IsMemberBeingExpelled() && notice->IsProtocolNotice() && expel != nullptr) {
        DeactivateTheProvider(notice, expel);
        return;
    }
    if (IsMemberProcessFailed()) {
        SupplicantFailed(gkFALSE);
        return;
    }
    if (IsMemberBeingCastOut() && notice->IsProtocolNotice() && !notice->IsFinalProtocolNotice()) {
        SourceProvidersGone();
        return;
    }

    if (supplicant == nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE
                     << "Cannot send message as a non-failed local provider has no supplicant." << endl;
    else
        supplicant->SendMessage(notice);
    // A provider whose client went keeps its limit too: until its failure is handled
    // nothing else votes for it in a protocol already running.
    if (responseWanted && votingParticipant && votingProtocol != nullptr && votingProtocol->GetTimeLimit() != 0)
        StartVoteTimeLimit(votingProtocol);
}

// ---- proposals

void SProvider::HandleProtocolProposalMessage(const SProviderId *proposer, SVProtocol *protocol)
{
    if (protocol == nullptr)
        return;
    protocol->SetProposer(this);
    protocol->SetGroup(sGroup);

    ESVProtocolErrors error = kProtErrNoError;
    bool tell = true;
    if (proposer == nullptr || !(*proposer == providerId)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Dropping protocol proposal: mismatched provider ids, mine:";
        WriteProviderId(_traceStream);
        _traceStream << " proposal:";
        if (proposer != nullptr)
            proposer->WriteCondensed(_traceStream);
        _traceStream << endl;
        error = kProtErrMismatchedIDs;
    } else if (IsMemberLeaving()) {
        // A leaving provider's last requests vanish: its client expects nothing more.
        _traceStream << TRACE_FYI << GRSV_HERE << "Received protocol proposal from leaving provider, dropping it!"
                     << endl;
        tell = false;
    } else if (sGroup == nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Received protocol proposal, but sGroup is NULL!" << endl;
        tell = false;
    } else if (lastRequest != nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Dropping protocol proposal: this provider has a submitted protocol!"
                     << endl;
        error = kProtErrHasPendingProtocol;
    } else if (!sGroup->CompareProtocolTokens(protocol->GetProtocolToken())) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Dropping protocol proposal: back-level protocol token!" << endl;
        error = kProtErrOldSequence;
    } else if (IsMemberBeingCastOut()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Dropping protocol proposal: this provider is being cast out!"
                     << endl;
        error = kProtErrHasPendingProtocol;
    } else {
        lastRequest = protocol;
        sGroup->SubmitProtocolProposal(protocol);
        return;
    }
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        protocol->WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
        _traceStream << endl;
    }
    if (tell) {
        protocol->SetErrorCondition(error);
        protocol->ProtocolIsInvalid();
    } else {
        protocol->DisownProtocol();
    }
    delete protocol;
}

// ---- votes

void SProvider::RegisterVote(SVote *&vote, int deleteTimeLimit)
{
    if (vote == nullptr)
        return;
    // Called by the time-limit job itself: the dispatcher deletes the job after it, so
    // the provider holds it no more whatever becomes of the vote.
    if (!deleteTimeLimit)
        timeLimitExceededCallBack = nullptr;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Provider [";
    WriteProviderId(_traceStream);
    _traceStream << "] casting vote!" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        vote->WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
    }
    auto drop = [&](const char *why, bool withProtocol) {
        _traceStream << TRACE_FYI << GRSV_HERE << why << endl;
        if (TRACEABLE(TRACE_FYI)) {
            WriteDataLevel(_traceStream, TRACE_FYI);
            vote->WriteDataLevel(_traceStream, TRACE_FYI.level);
            if (withProtocol && votingProtocol != nullptr)
                votingProtocol->WriteDataLevel(_traceStream, TRACE_FYI.level);
        }
        delete vote;
        vote = nullptr;
    };
    // Nothing to count it in: a provider without a voting protocol owes nothing.
    if (!needVote || votingProtocol == nullptr) {
        drop("Provider trying to vote, but no vote wanted.", false);
        return;
    }
    const Boolean castOut = IsMemberBeingCastOut();
    if (castOut) {
        _traceStream << TRACE_FYI << GRSV_HERE << "I'm being casted out  but will vote..." << endl;
    } else if (IsMemberLeaving()) {
        drop("Provider leaving, not allowed to vote.", false);
        endTimeLimit(deleteTimeLimit);
        return;
    }
    // A cast-out provider's vote is checked too: one left from an earlier protocol would
    // count in whatever protocol it votes in now.
    if (votingProtocol->GetProtocolToken() != *vote->GetProtocolToken()) {
        drop("Vote protocol token does not match voting protocol's token.", true);
        return;
    }
    endTimeLimit(deleteTimeLimit);
    // A vote given while its script still runs ends the wait for the script, and the
    // script with it: nothing would hear of it any more.
    if (deactivateChild != nullptr) {
        EndWatchedDeactivateScript();
        deactivateScriptResult = EDeactResultTimedOut;
    }
    if (lastVote != vote)
        delete lastVote;
    lastVote = vote;
    needVote = gkFALSE;
    votedYet = gkTRUE;
    votingProtocol->RegisterVoteValue(*vote);
}

void SProvider::endTimeLimit(int deleteIt)
{
    if (deleteIt) {
        DelayedJob *job = timeLimitExceededCallBack;
        timeLimitExceededCallBack = nullptr;
        delete job;
    } else {
        // The job itself is running: the dispatcher deletes it.
        timeLimitExceededCallBack = nullptr;
    }
}

void SProvider::RegisterDelayedVote(SVote *&vote)
{
    if (vote == nullptr)
        return;
    if (!needVote || votingProtocol == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Provider [";
        WriteProviderId(_traceStream);
        _traceStream << "] casting unwanted delayed vote!" << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Provider [";
    WriteProviderId(_traceStream);
    _traceStream << "] casting delayed vote!" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) {
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
        vote->WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
    }
    endTimeLimit(gkTRUE);
    needVote = gkFALSE;
    votedYet = gkTRUE;
    votingProtocol->RegisterVoteValue(*vote);
    delete vote;
    vote = nullptr;
}

void SProvider::RegisterRemoteVote(SVote *&vote, NodeNum voteNode)
{
    if (vote == nullptr)
        return;
    // The protocol may have ended since the vote was cast, and a vote of an earlier one
    // must not count in the next; 0xFFFF names no node (a local vote's mark).
    if (votingProtocol == nullptr || voteNode == 0xFFFF ||
        votingProtocol->GetProtocolToken() != *vote->GetProtocolToken()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Remote vote for ";
        WriteProviderId(_traceStream);
        _traceStream << " has no protocol: dropped." << endl;
    } else {
        votingProtocol->RegisterVoteValue(voteNode, *vote);
    }
    delete vote;
    vote = nullptr;
}

// ---- the voting protocol

void SProvider::SetVotingProtocol(SVProtocol *protocol)
{
    // Null: the provider votes in none and owes nothing.
    if (protocol == nullptr) {
        ClearVotingProtocol(votingProtocol);
        needVote = gkFALSE;
        votingParticipant = gkFALSE;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Provider being given voting protocol" << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
    // A time limit on a vote in another protocol ends with that vote (its job names the
    // protocol, which may go).
    if (protocol != votingProtocol)
        EndVoteTimeLimit();
    votingProtocol = protocol;

    if (IsMemberFailed()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Failed provider getting voting protocol." << endl;
        if (TRACEABLE(TRACE_FYI))
            WriteDataLevel(_traceStream, TRACE_FYI);
        if (IsMemberNodeFailed()) {
            needVote = gkFALSE;
            votingParticipant = gkFALSE;
            return;
        }
        const Boolean ownFailure = protocol->MyFailureProtocol(&providerId);
        if ((IsMemberProcessFailed() && ownFailure) || (IsMemberBeingCastOut() && ownFailure && localMember)) {
            votedYet = gkFALSE;
            needVote = gkTRUE;
            votingParticipant = gkTRUE;
            return;
        }
        if (!IsMemberBeingCastOut())
            failedButVoting = gkTRUE;
    }
    // The client counts each of its providers' voting protocols once.
    if (supplicant != nullptr && !countsActiveProtocol) {
        countsActiveProtocol = gkTRUE;
        const int count = supplicant->StartActiveProtocol();
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Starting voting protocol, supplicant now has [" << count << "]."
                     << endl;
    }
    votedYet = gkFALSE;
    needVote = gkTRUE;
    votingParticipant = gkTRUE;
}

void SProvider::ClearVotingProtocol(SVProtocol *protocol)
{
    if (votingProtocol == nullptr) {
        if (TRACEABLE(TRACE_DEBUG)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Told to clear last voting protocol, but I have none!" << endl;
            WriteDataLevel(_traceStream, TRACE_DEBUG);
        }
        return;
    }
    if (protocol != votingProtocol)
        return;
    votingProtocol = nullptr;
    // Its time-limit job names the protocol that ends here, and its last vote was cast
    // in it: neither outlives it.
    EndVoteTimeLimit();
    delete lastVote;
    lastVote = nullptr;
    if (countsActiveProtocol) {
        countsActiveProtocol = gkFALSE;
        if (supplicant != nullptr) {
            const int count = supplicant->EndActiveProtocol();
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Ended voting protocol, supplicant has [" << count
                         << "] remaining." << endl;
        }
    }
}

// ---- alias and goodbye

int SProvider::AliasEntrySizeInBytes() const
{
    return alias != nullptr ? static_cast<int>(alias->SizeInBytes()) : 0;
}

int SProvider::AliasEntrySizeInWords() const
{
    return alias != nullptr ? static_cast<int>(alias->SizeInWords()) : 0;
}

void SProvider::FillAliasInfo(uint8_t *position, int length) const
{
    if (position == nullptr || length <= 0)
        return;
    // An entry too short for the alias (or a provider without one) is left zero rather
    // than ending the daemon.
    if (alias != nullptr && static_cast<unsigned>(length) >= alias->SizeInBytes())
        alias->Flatten(reinterpret_cast<char *>(position), length);
    else
        memset(position, 0, static_cast<size_t>(length));
}

Boolean SProvider::UpdateAlias(PMIPAddr *address)
{
    if (address == nullptr || (alias != nullptr && *alias == *address))
        return gkFALSE;
    _traceStream << TRACE_FYI << GRSV_HERE << "Updating alias for [";
    WriteProviderId(_traceStream);
    _traceStream << "] old alias ";
    if (alias != nullptr)
        _traceStream << *alias;
    else
        _traceStream << "none";
    _traceStream << " new alias " << *address << endl;
    delete alias;
    alias = address;
    return gkTRUE;
}

Boolean SProvider::ProviderIsAllowedToSayGoodbye() const
{
    return AllowFunctionWantingLevel(gCodeLevel, CodeLevel::kDallowin, sGroup, CodeLevel::kMixedOK) ? gkTRUE : gkFALSE;
}

// ---- trace forms

void SProvider::WriteProviderId(TraceStream &ts)
{
    ts << "ProviderId";
    providerId.WriteCondensed(ts);
}

void SProvider::WriteShortProviderId(TraceStream &ts)
{
    ts << "[" << providerId.instance << "/" << providerId.node << "] ";
}

void SProvider::WriteId(TraceStream &ts)
{
    ts << "[{provider}Member token[" << token << "] ";
    if (providerId.node == gGroupServicesNode && providerId.instance == gGroupServicesInstance &&
        providerId.serial == 0)
        ts << " [qgsProvider] ";
    else if (!localMember)
        ts << " [remote provider] ";
    else if (supplicant != nullptr)
        supplicant->WriteId(ts);
    else
        ts << " [failed supplicant] ";
    WriteProviderId(ts);
    ts << "]";
}

void SProvider::WriteData(TraceStream &ts)
{
    ts << "SProvider(";
    WriteProviderId(ts);
    ts << "conditionalListPosition[" << conditionalPosition << "]" << endl;
    SVSuppMember::WriteData(ts);
    if (lastVote != nullptr)
        ts << " lastVote[" << static_cast<const void *>(lastVote) << "]";
    ts << (votingParticipant ? " [votingParticipant]" : " [NOT votingParticipant]");
    if (reincarnated)
        ts << " [provider reincarnated]";
    if (amhm)
        ts << " [AM/HM provider]";
    if (alias != nullptr)
        ts << " [alias " << *alias << "]";
    ts << ")[end SProvider]";
}

void SProvider::WriteVotingData(TraceStream &ts)
{
    providerId.WriteCondensed(ts);
    ts << "\t" << getmsg_gr_sv_grsvd(needVote ? kMsgNo : kMsgYes) << "\t"
       << getmsg_gr_sv_grsvd(IsMemberFailed() ? kMsgYes : kMsgNo) << "\t"
       << getmsg_gr_sv_grsvd(conditional ? kMsgYes : kMsgNo);
}

void SProvider::WriteCanonicalVotingData(TraceStream &ts)
{
    ts << "ProviderId: ";
    providerId.WriteCondensed(ts);
    ts << " Voted: " << yesNo(!needVote) << " Failed: " << yesNo(IsMemberFailed()) << " Conditional: "
       << yesNo(conditional);
}

TraceStream &operator<<(TraceStream &ts, SProvider &provider)
{
    provider.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SProvider &provider)
{
    _traceStream << GRSV_HERE;
    provider.WriteData(_traceStream);
    _traceStream << endl;
    return os;
}
