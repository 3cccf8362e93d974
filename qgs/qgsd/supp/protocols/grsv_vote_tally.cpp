// Voting on a protocol's phase. Each daemon merges its local providers' votes into the
// protocol's collected vote and, once none is owed, sends it to the group leader; the
// leader merges every daemon's vote into its own collected vote and, once the group's
// node table owes no more, tallies: approved, rejected or one more phase, with the
// summary code the providers will see.
#include <grsv_protocol.h>
#include <grsv_vote.h>

#include <stdio.h>
#include <string.h>

#include <grsv_announcement_protocol.h>
#include <grsv_catalog.h>
#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_node_table.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

// A catalog text with one number (the catalog hands out a translation only when its
// conversions are the built-in text's).
void writeCounted(TraceStream &ts, int message, int number)
{
    char line[512];
    snprintf(line, sizeof line, getmsg_gr_sv_grsvd(message), number);
    ts << line;
}

} // namespace

// ---- a local provider's vote

void SVProtocol::RegisterVoteValue(const SVote &vote)
{
    if ((state & kPrStatContinuing) == 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Vote received on non-voting protocol!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI.level);
        const_cast<SVote &>(vote).WriteDataLevel(_traceStream, TRACE_FYI.level);
        return;
    }
    if ((state & kPrStatExecutingVoteSubmitted) != 0) {
        // This daemon's vote of the phase went out: a late one would change it unseen.
        _traceStream << TRACE_FYI << GRSV_HERE << "Local vote after this daemon's vote was submitted: dropped."
                     << endl;
        return;
    }
    if (votingResults.ApplyVote(vote)) {
        --localVotesNeeded;
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Applied local vote, need [" << localVotesNeeded
                     << "] more local votes." << endl;
    } else {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "local Vote is not accepted. need [" << localVotesNeeded
                     << "] more local votes." << endl;
    }
    if (localVotesNeeded == 0)
        SendVoteToGL();
}

void SVProtocol::RegisterVoteValue(SVSuppMember *voter, SVote::ESuppVoteValue value, SStateValue *proposedState,
                                   SStateValue *message)
{
    // A failure value stands for the voter's failure; anything else is its vote.
    const SProviderId anyone;
    const SProviderId *id = voter != nullptr ? voter->GetProviderId() : &anyone;
    if (value < SVote::kSuppVoteNoneGiven && SVote::FailureReasonOf(value) >= 0) {
        RegisterVoteValue(SVote(protocolToken, id, &value, 1));
    } else {
        const auto bytes = [](const SStateValue *v) {
            return v != nullptr ? reinterpret_cast<const char *>(v->GetBytes()) : nullptr;
        };
        const auto length = [](const SStateValue *v) { return v != nullptr ? unsigned(v->GetSize()) : 0u; };
        RegisterVoteValue(SVote(protocolToken, SVote::GetVoteValue(value), SVote::kSuppVoteNoneGiven, 1,
                                length(proposedState), bytes(proposedState), length(message), bytes(message)));
    }
    delete proposedState;
    delete message;
}

void SVProtocol::SendVoteToGL()
{
    const bool again = (state & kPrStatExecutingVoteSubmitted) != 0;
    if (myGroup != nullptr && myGroup->groupLeader) {
        if (again)
            _traceStream << TRACE_FYI << GRSV_HERE << "Resubmitting vote results to new GL (us) after GL failure."
                         << endl;
        OrState(kPrStatExecutingVoteSubmitted);
        TallyUpVotes(gMyNodeId.getNodeNum());
        return;
    }
    // One submission: the broadcast layer keeps one that fails at once for its resend and
    // hands one pending at a leader's death to the new leader; a copy of ours would be a
    // second one.
    if (again) {
        _traceStream << TRACE_FYI << GRSV_HERE
                     << "Vote results already submitted: the broadcast layer takes them to the new GL." << endl;
        return;
    }
    OrState(kPrStatExecutingVoteSubmitted);
    if (myGroup != nullptr)
        myGroup->voteSentTo = myGroup->GetGLNodeNumber();
    votingResults.SendToGL(myGroup, this);
}

void SVProtocol::ResubmitVoteToGL()
{
    if (myGroup == nullptr || myGroup->groupLeader || (state & kPrStatExecutingVoteSubmitted) == 0)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Resubmitting vote results to the new GL after GL failure." << endl;
    myGroup->voteSentTo = myGroup->GetGLNodeNumber();
    votingResults.SendToGL(myGroup, this);
}

// ---- a daemon's vote at the leader

void SVProtocol::RegisterVoteValue(NodeNum node, const SVote &vote)
{
    if ((state & kPrStatContinuing) == 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Vote received on non-voting protocol!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI.level);
        const_cast<SVote &>(vote).WriteDataLevel(_traceStream, TRACE_FYI.level);
        return;
    }
    if (myGroup == nullptr || !myGroup->groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Received remote vote on non-GL node?" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI.level);
        return;
    }
    // A node's second vote, or one of a node never asked, would count its providers twice:
    // it is not merged.
    const SNodeMap *owed = myGroup->nodeTable->VoteMap();
    if (owed == nullptr || !owed->IsSet(node)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote not registered from node [" << node << "] since not in map."
                     << endl;
        return;
    }
    // The leader's own collected vote already holds what it stands for.
    if (&vote == &votingResults || votingResults.ApplyVote(vote))
        TallyUpVotes(node);
}

void SVProtocol::TallyUpVotes(NodeNum votingNode)
{
    if (myGroup == nullptr)
        return;
    const int votesNeeded = myGroup->nodeTable->RegisterVote(votingNode);
    if (votesNeeded == -1) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote not registered from node [" << votingNode
                     << "] since not in map." << endl;
        return;
    }
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "vote received from node[" << votingNode << "] need ["
                 << votesNeeded << "] more votes." << endl;
    if (votesNeeded > 0)
        return;

    const SVote::ESuppVoteValue vote = votingResults.GetVoteResult();
    const SVote::ESuppVoteValue defVote = votingResults.GetDefaultVote();
    failuresVoted = votingResults.FailuresIncluded();
    bool approved = false, rejected = false;
    const auto overrideDefault = [&](SVote::ESuppVoteValue with) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Overriding default vote[" << currentDefaultVote
                     << "] with voted default[" << with << "]" << endl;
        currentDefaultVote = with;
    };
    if (failuresVoted || (state & kPrStatProvidersLost) != 0) {
        failuresDuringProtocol = gkTRUE;
        int failSummary = 0;
        if (defVote != SVote::kSuppVoteNoneGiven)
            overrideDefault(defVote);
        if (currentDefaultVote == SVote::kSuppVoteNoneGiven) {
            if (myGroup->attributes == nullptr) {
                _traceStream << TRACE_ERROR << GRSV_HERE << "A voting protocol's group has no attributes." << endl;
                ha_assert("NULL != (myGroup->attributes)", __FILE__, __LINE__, __DATE__);
            }
            overrideDefault(static_cast<SVote::ESuppVoteValue>(myGroup->attributes->GetDefaultVote()));
        }
        if (failuresVoted)
            failSummary = votingResults.GetFailures();
        if ((state & kPrStatProvidersLost) != 0)
            failSummary |= kSuppFailureNodeGone;
        if ((failSummary & (kSuppFailureProcess | kSuppFailureNodeGone)) != 0)
            summaryCode |= GR_SV_PROVIDER_FAILED;
        if ((failSummary & kSuppFailureTimeLimit) != 0) {
            summaryCode |= GR_SV_TIME_LIMIT_EXCEEDED;
            if (timeOutProtocol == nullptr)
                timeOutProtocol = new SAnnouncementProtocol(myGroup, nullptr);
            votingResults.ReportTimeLimits(timeOutProtocol);
        }
        if ((failSummary & kSuppFailureDeactBadExit) != 0)
            summaryCode |= GR_SV_DEACTIVATE_UNSUCCESSFUL;
        if ((failSummary & kSuppFailureDeactTimeLimit) != 0)
            summaryCode |= GR_SV_DEACTIVATE_TIME_LIMIT_EXCEEDED;
        if (currentDefaultVote == SVote::kSuppVoteReject) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Overriding vote result[" << vote << "] with default["
                         << currentDefaultVote << "]" << endl;
            if (vote == SVote::kSuppVoteReject)
                summaryCode |= GR_SV_EXPLICIT_REJECT;
            summaryCode = (summaryCode & ~uint32_t(GR_SV_DEFAULT_APPROVE)) | GR_SV_DEFAULT_REJECT;
            rejected = true;
        } else if (vote == SVote::kSuppVoteReject) {
            summaryCode = (summaryCode & ~uint32_t(GR_SV_DEFAULT_APPROVE)) | GR_SV_EXPLICIT_REJECT;
            rejected = true;
        } else if (vote == SVote::kSuppVoteApprove || vote == SVote::kSuppVoteNoneGiven) {
            summaryCode |= GR_SV_DEFAULT_APPROVE;
            approved = true;
        }
    } else if (vote == SVote::kSuppVoteApprove) {
        if (!failuresDuringProtocol)
            summaryCode |= GR_SV_EXPLICIT_APPROVE;
        approved = true;
    } else if (vote == SVote::kSuppVoteReject) {
        summaryCode |= GR_SV_EXPLICIT_REJECT;
        rejected = true;
    } else if (vote == SVote::kSuppVoteNoneGiven && votingResults.NumberOfVoters() == 0) {
        // No voter anywhere: another phase would find none either, so the default decides.
        if (currentDefaultVote == SVote::kSuppVoteReject) {
            summaryCode |= GR_SV_DEFAULT_REJECT;
            rejected = true;
        } else {
            summaryCode |= GR_SV_DEFAULT_APPROVE;
            approved = true;
        }
    }
    if (approved)
        OrState(kPrStatApproved);
    if (rejected)
        OrState(kPrStatRejected);

    // The closing phase's provider message is done with.
    if (havePBM) {
        delete providerMessage;
        providerMessage = nullptr;
        havePBM = gkFALSE;
    }
    const bool takeOnReject = myGroup->CheckProvidersClientLevel(ourSuppPBMOnRejectLevel, gkFALSE) == 0 &&
                              gCodeLevel.WeAreAtLeastThisLevel(CodeLevel::ECodeLevel(ourSuppPBMOnRejectLevel));
    if (!rejected || takeOnReject) {
        if (votingResults.HaveStateValue()) {
            delete proposedStateValue;
            newStateValue = haveStateValue = gkTRUE;
            proposedStateValue = votingResults.GrabStateValue();
        } else {
            // A value of an earlier phase stays, as an ongoing one.
            newStateValue = gkFALSE;
        }
        if (votingResults.HavePBM()) {
            havePBM = gkTRUE;
            providerMessage = votingResults.GrabPBM();
        }
    }
    AndState(~(kPrStatExecutingPostBroadcast | kPrStatExecutingNeedsVotes | kPrStatExecutingVoteSubmitted));
    if (approved) {
        Approved();
    } else if (rejected) {
        Rejected();
    } else {
        ++thisPhase;
        votingResults.ClearResults();
        if (thisPhase == 42) {
            _traceStream << TRACE_FYI << GRSV_HERE << "\nThe answer to Life, the Universe, and Everything, is: ";
            WriteDataLevel(_traceStream, TRACE_FYI.level);
        }
        Continuing();
    }
    // The leader applies what it broadcast in its group's next driver pass: the last vote
    // may have come from a local client, a script's end or a time limit, none of which
    // runs the driver itself.
    myGroup->EstablishDelayedProtocol(0);
}

// ---- the leader's view of a phase

int SVProtocol::NumNodesNeedingToVote() const
{
    return myGroup != nullptr ? myGroup->NumNodesNeedingToVote() : 0;
}

// ---- the voting-data displays

void SVProtocol::WriteLocalVotingData(int _long, TraceStream &ts)
{
    const bool submitted = (state & kPrStatExecutingVoteSubmitted) != 0;
    ts << getmsg_gr_sv_grsvd(25) << "\n";
    if (NumberLocalVoters() != 0) {
        writeCounted(ts, 29, NumberLocalVoters());
        ts << "\n";
        writeCounted(ts, 30, localVotesNeeded);
        ts << " " << "(" << getmsg_gr_sv_grsvd(submitted ? 31 : 32) << ").\n";
        votingResults.WriteVoteSummary(ts);
        ts << "\n";
        if (_long != 0) {
            ts << getmsg_gr_sv_grsvd(35) << "\n";
            WriteLocalProviderVotingData(ts);
        }
    } else {
        ts << getmsg_gr_sv_grsvd(26) << "  " << getmsg_gr_sv_grsvd(submitted ? 27 : 28) << "\n";
    }
}

void SVProtocol::WriteGlobalVotingData(int _long, TraceStream &ts)
{
    if (myGroup == nullptr || !myGroup->AmIGroupLeader())
        return;
    ts << getmsg_gr_sv_grsvd(38) << "\n";
    writeCounted(ts, 39, myGroup->NumValidNodesInGroup());
    ts << "\n";
    writeCounted(ts, 30, myGroup->NumNodesNeedingToVote());
    ts << "\n";
    votingResults.WriteVoteSummary(ts);
    ts << "\n";
    if (_long != 0) {
        ts << getmsg_gr_sv_grsvd(40);
        myGroup->WriteNodesThatHaveVoted(ts);
        ts << getmsg_gr_sv_grsvd(41);
        myGroup->WriteNodesThatHaveNotVoted(ts);
    }
}

void SVProtocol::WriteCanonicalLocalVotingData(int _long, TraceStream &ts)
{
    const bool submitted = (state & kPrStatExecutingVoteSubmitted) != 0;
    ts << " Local voting data: " << "\n";
    if (NumberLocalVoters() != 0) {
        ts << " Number of local providers: " << NumberLocalVoters() << "\n";
        ts << " Number of local providers not yet voted: " << localVotesNeeded << " "
           << (submitted ? "(vote submitted)." : "(vote not submitted)") << "\n";
        ts << " ";
        votingResults.WriteCanonicalVoteSummary(ts);
        ts << "\n";
        if (_long != 0)
            WriteCanonicalLocalProviderVotingData(ts);
    } else {
        ts << " No local providers to vote. " << "\n"
           << (submitted ? "  Dummy vote submitted." : "  Dummy vote not submitted.") << "\n";
    }
}

void SVProtocol::WriteCanonicalGlobalVotingData(int _long, TraceStream &ts)
{
    if (myGroup == nullptr || !myGroup->AmIGroupLeader())
        return;
    ts << "Global voting data:" << "\n";
    ts << " Number of nodes in group: " << myGroup->NumValidNodesInGroup() << "\n";
    ts << " Number of global providers not yet voted: " << myGroup->NumNodesNeedingToVote() << "\n";
    ts << " ";
    votingResults.WriteCanonicalVoteSummary(ts);
    ts << "\n";
    if (_long != 0) {
        ts << " Nodes that have voted: ";
        myGroup->WriteNodesThatHaveVoted(ts);
        ts << " Nodes that have not voted: ";
        myGroup->WriteNodesThatHaveNotVoted(ts);
    }
}

// The group writes its providers' part.
void SVProtocol::WriteCanonicalLocalProviderVotingData(TraceStream &ts)
{
    if (myGroup != nullptr)
        myGroup->WriteCanonicalLocalProviderVotingData(ts);
}
void SVProtocol::WriteLocalProviderVotingData(TraceStream &ts)
{
    if (myGroup != nullptr)
        myGroup->WriteLocalProviderVotingData(ts);
}
