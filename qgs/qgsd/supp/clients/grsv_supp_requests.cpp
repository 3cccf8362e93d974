// A client's membership requests: each finds or makes the member its token names and
// hands the request to it. A refused request is traced and its objects released; the
// client hears nothing of it (the member's protocols send every notification), except a
// join or subscribe past the harness's per-client bound, and a join that would make the
// daemon serve a group past the bounds of the groups users make: each gets a delayed
// error so that the client library does not wait for ever.
#include <grsv_supplicant.h>

#include <grsv_daemon_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_protocol.h>
#include <grsv_protocol_token.h>
#include <grsv_provider.h>
#include <grsv_responsiveness.h>
#include <grsv_supp_control.h>
#include <grsv_supp_names.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>
#include <grsv_vote.h>

namespace {

// A null result covers two cases: there is no control object, or it serves no group of this name.
// Subscribe passes the null on to the member it builds; join first uses it as the sign that a
// group would have to be made.
SGroup *findGroup(const SGroupName &name)
{
    return SSuppControl::gSSuppControl != nullptr ? SSuppControl::gSSuppControl->FindGroup(name) : nullptr;
}

} // namespace

// Returns gkTRUE when the request must be refused, after sending the delayed error itself, so a
// caller has only to return. A bound of zero or less means no limit. The count held excludes the
// new member: with a bound of 3, a client holding 2 passes and one holding 3 is refused.
Boolean SSupplicant::OverBound(int held, int bound, ESSuppRequestTypes request, SSuppContainer *container)
{
    if (bound <= 0 || held < bound)
        return gkFALSE;
    _traceStream << TRACE_WARNING << GRSV_HERE << "A client holds at most " << bound
                 << (request == kSReqTypeJoin ? " providers" : " subscribers") << ": request refused. ";
    WriteId(_traceStream);
    _traceStream << endl;
    // The notice goes out with an empty protocol token and no member token, since at this point no
    // slot has been taken for the request.
    SSuppNotice notice(kSNoTypeDelayedError, request);
    notice.CreateDelayedErrorNotification(SProtocolToken(), GR_SV_NOT_OK, container);
    SendMessage(&notice);
    return gkTRUE;
}

// The checks run from the cheapest to those that leave something behind: init, token range and
// client bound change no slot, while CheckMemberSlot reserves one. Any refusal added after that
// call has to give the slot back, as the group bound does below. gkTRUE means that a provider was
// built for the token.
Boolean SSupplicant::HandleJoinMessage(SToken token, unsigned short instance, SMemberName *name,
                                       SGroupAttributes *attributes, SSuppContainer *container)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In HandleJoinMessage without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return gkFALSE;
    }
    if (!TokenInRange(token, "Join request"))
        return gkFALSE;
    if (OverBound(numberLocalProviders, maxProviders, kSReqTypeJoin, container))
        return gkFALSE;
    if (!CheckMemberSlot(token))
        return gkFALSE;
    // GetGroupName hands over an object that is deleted here once the lookup is done, so groupName
    // must not be used further down.
    SGroupName *groupName = attributes->GetGroupName();
    SGroup *group = groupName != nullptr ? findGroup(*groupName) : nullptr;
    delete groupName;
    // A group new here costs the daemon its records for as long as it is served: a user
    // (root excepted) makes a bounded number of them.
    if (group == nullptr && SSuppControl::gSSuppControl != nullptr &&
        !SSuppControl::gSSuppControl->MayMakeGroup(GetConnectedUid())) {
        memberships[token] = nullptr; // the slot CheckMemberSlot reserved
        SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeJoin);
        notice.CreateDelayedErrorNotification(SProtocolToken(), GR_SV_NOT_SUPPORTED, container);
        // Unlike the refusal in OverBound, this one names the member token, so the error can be
        // tied to the join that caused it.
        notice.StoreMemberToken(token);
        SendMessage(&notice);
        return gkFALSE;
    }
    // No pointer to the provider is kept here; it is given this supplicant and its token instead.
    // Both versions are cut to their low byte, so 0x0102 is passed as 0x02. A null group goes
    // through as it is and stands for a group not yet served.
    new SProvider(token, name, gMyNodeId.getNodeNum(), this, instance, static_cast<uint8_t>(suppVersion & 0xFF),
                  static_cast<uint8_t>(ourSuppVersion & 0xFF), container, attributes, group, gkTRUE);
    return gkTRUE;
}

// Follows the order of a join, with the bound checked before a slot is reserved, but has no limit
// on new groups. gkTRUE says that the request got as far as building a subscriber, not that the
// subscriber was kept.
Boolean SSupplicant::HandleSubscribeMessage(SToken token, unsigned ctrl, SMemberName *name, SGroupName *groupName,
                                            SSuppContainer *container)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In HandleSubscribeMessage without having received the init message!" << endl;
        return gkFALSE;
    }
    if (!TokenInRange(token, "Subscribe request"))
        return gkFALSE;
    if (OverBound(numberLocalSubscribers, maxSubscribers, kSReqTypeSubscribe, container))
        return gkFALSE;
    if (!CheckMemberSlot(token))
        return gkFALSE;
    SGroup *group = findGroup(*groupName);
    // Adapter information is switched on once for the whole client, not for each subscriber. The
    // first subscription that asks for it sets the bit in sock_ctrl and triggers the send; later
    // ones find the bit set and send nothing. This happens before the subscriber is built, so the
    // adapter data is sent ahead of anything its constructor may send.
    if ((ctrl & GR_SV_SUBSCRIBE_ADAPTER_INFO) != 0 && (sock_ctrl & GR_SV_ENABLE_ADAPTER_INFO) == 0) {
        sock_ctrl = static_cast<gr_sv_socket_ctrl_t>(sock_ctrl | GR_SV_ENABLE_ADAPTER_INFO);
        SendAdapterInfo();
    }
    auto *s = new SSubscriber(token, name, gMyNodeId.getNodeNum(), this, ctrl, container, groupName, group);
    // A subscriber that could not set itself up is dropped at once; the result stays gkTRUE all
    // the same.
    if (!s->InGoodStanding())
        delete s;
    return gkTRUE;
}

// Takes effect at once: the member leaves its slot and is deleted within this call. A goodbye, by
// contrast, is put off to a job.
void SSupplicant::HandleUnsubscribeMessage(SToken token)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In HandleUnsubscriberMessage without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    if (!TokenInRange(token, "Unsubscribe request"))
        return;
    // A reserved slot has no member to look at yet, so it is turned away before the kind of member
    // is tested.
    if (token < membershipSlots && MemberSlotReserved(token)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "[" << token
                     << "] is a reserved member slot and cannot be unsubscribed. ";
        WriteId(_traceStream);
        _traceStream << endl;
        return;
    }
    // The order of the tests matters: the slot count guards the index, and MemberSlotValid guards
    // the pointer that KindOfMember is called on. Providers are refused here because they have to
    // leave through the goodbye path.
    if (token < membershipSlots && MemberSlotValid(token) && memberships[token]->KindOfMember() != gkSubscriberMember) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Member with token[" << token
                     << "] is not subscriber!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    // RemoveMember empties the slot before the member is destroyed, so the table does not point at
    // a deleted object.
    SVSuppMember *member = RemoveMember(token);
    if (member == nullptr) {
        if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "No subscriber to unsubscribe for token[" << token << "]\n"
                         << endl;
            WriteDataLevel(_traceStream, TRACE_DEBUG3);
        }
        return;
    }
    delete member;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "member with token[" << token << "] unsubscribed!" << endl;
}

// The protocol changes hands in each case: it is passed to the member when the slot is valid, and
// deleted here otherwise. The caller must not touch it after the call, whatever the result. gkTRUE
// means that a member received the proposal, not that the proposal was accepted.
Boolean SSupplicant::HandleProtocolProposalMessage(SToken token, SProviderId *provider, SVProtocol *protocol)
{
    // Only tested against null, to choose whether the client's state and the protocol are dumped
    // to the trace.
    const char *refusal = nullptr;
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Received protocol proposal without having received the init message!" << endl;
        refusal = "";
    } else if (!TokenInRange(token, "Protocol proposal")) {
        refusal = "";
    } else if (token >= membershipSlots) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Token received with proposal is too large.  Given[" << token << "] max[" << membershipSlots
                     << "]" << endl;
        refusal = "";
    } else if (MemberSlotReserved(token)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "[" << token
                     << "] is a reserved member slot and cannot handle the protocol proposal. ";
        WriteId(_traceStream);
        _traceStream << endl;
        // This case releases the protocol itself and returns early, which leaves out the longer
        // dump that the other refusals share.
        delete protocol;
        return gkFALSE;
    } else if (MemberSlotValid(token)) {
        memberships[token]->HandleProtocolProposalMessage(provider, protocol);
        return gkTRUE;
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "No member for token[" << token << "]" << endl;
        refusal = "";
    }
    if (refusal != nullptr) {
        WriteDataLevel(_traceStream, TRACE_FYI);
        if (protocol != nullptr) {
            _traceStream << TRACE_FYI;
            protocol->WriteData(_traceStream);
            _traceStream << endl;
        }
    }
    delete protocol;
    return gkFALSE;
}

// The vote is taken by reference to the caller's pointer, which is null on each way out: the vote
// has either gone to the member or been deleted. A caller can therefore delete its pointer
// afterwards without freeing the vote twice.
void SSupplicant::HandleVoteMessage(SToken token, SVote *&vote)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Receive vote without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
    } else if (!TokenInRange(token, "Vote")) {
    } else if (token >= membershipSlots) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "Token received with vote is too large.  Given[" << token << "] max[" << membershipSlots << "]"
                     << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
    } else if (MemberSlotReserved(token)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "[" << token
                     << "] is a reserved member slot and cannot handle the vote. ";
        WriteId(_traceStream);
        _traceStream << endl;
    } else if (MemberSlotValid(token)) {
        // The caller's pointer is cleared before the member sees the vote, so that nothing reached
        // through RegisterVote can find it still set and release the vote a second time.
        SVote *given = vote;
        vote = nullptr;
        memberships[token]->RegisterVote(given, gkTRUE);
        return;
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Have a vote, but no member exists for token[" << token << "]"
                     << endl;
    }
    delete vote;
    vote = nullptr;
}

// The token is handed to the responsiveness object if there is one and deleted here if not, so the
// caller gives it up in both cases.
void SSupplicant::HandleResponsivenessMessage(SProtocolToken *token, int rc)
{
    if (responsiveness != nullptr) {
        responsiveness->HandleResponsivenessMessage(token, rc);
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Responsiveness message from supplicant but no responsivenss object."
                 << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3);
    delete token;
}

// Only records the goodbye and schedules a job; the provider keeps its slot until that job runs
// and calls ProviderSaidGoodbye. Free and reserved slots are sorted out first, which is what makes
// the later use of memberships[token] valid.
void SSupplicant::HandleGoodbyeMessage(SToken token)
{
    if (!initMsgReceived) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "In HandleGoodbyeMessage without having received the init message!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    if (!TokenInRange(token, "Goodbye"))
        return;
    if (token >= membershipSlots || MemberSlotFree(token)) {
        if (TRACEABLE(TRACE_DEBUG | TRACE_DEBUG3)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "No provider to say goodbye for token[" << token << "]\n"
                         << endl;
            WriteDataLevel(_traceStream, TRACE_DEBUG3);
        }
        return;
    }
    if (MemberSlotReserved(token)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "[" << token
                     << "] is a reserved member slot and cannot handle the goodbye. ";
        WriteId(_traceStream);
        _traceStream << endl;
        return;
    }
    if (memberships[token]->KindOfMember() != gkProviderMember) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Member with token[" << token
                     << "] is not provider!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    // A job still pending for this token marks a goodbye already given, so a repeated message
    // cannot queue a second removal.
    if (goodbyeElements[token] != nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << "Provider with token[" << token
                     << "] already said goodbye!" << endl;
        WriteDataLevel(_traceStream, TRACE_FYI);
        return;
    }
    // The 1 selects the goodbye form of the job, and the zero times ask for no delay. The entry
    // stays set until ProviderSaidGoodbye clears it.
    goodbyeElements[token] = new SSuppFailure(this, 1, token, 0, 0, 0);
    _traceStream << TRACE_FYI << GRSV_HERE << "Member with token[" << token << "] said goodbye!" << endl;
}

// Called from the goodbye job's main. The range is tested again because the token indexes
// goodbyeElements directly and the job ran later than the request that was checked.
void SSupplicant::ProviderSaidGoodbye(SToken token)
{
    if (token < 0 || token >= membershipSlots)
        return;
    // Cleared before any early return, so the slot does not keep a pointer to a job that has run
    // and a later provider with this token can say goodbye in its turn.
    goodbyeElements[token] = nullptr;
    if (MemberSlotReserved(token)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "[" << token << "] is a reserved member slot and cannot say goodbye. ";
        WriteId(_traceStream);
        _traceStream << endl;
        return;
    }
    SVSuppMember *member = RemoveMember(token);
    if (member == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No provider for token[" << token << "] to say goodbye." << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            WriteDataLevel(_traceStream, TRACE_DEBUG3);
        return;
    }
    // The member is out of the table by now, but it is not deleted here as an unsubscribed one is:
    // it is told that its client is gone and handles the rest itself.
    member->SupplicantFailed(gkTRUE);
}
