// The protocol engine: the join protocol negotiates the group's version over the group
// state (each member proposes its committed version until one is agreed, the members of
// a quorate group keeping theirs), then the members at that version send the whole set to
// the others in chunks; the message protocol sends a data message in chunks, one a phase,
// and every node applies it when whole. A node that fails sends its error in an error
// message, after which every node votes on in error mode until no error is left to send
// and the protocol is rejected; the proposer gathers the nodes' errors as its outcome.
#include "rmfg_proto.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <exception>

#include <RMErrorList.h>
#include <RMExceptions.h>
#include <gscl.h>

// __FILE_NAME__ is the file's base name without its directories, so the errors raised here, which
// also travel to the other nodes, do not carry a build path.
#define RMFG_FILE __FILE_NAME__

namespace rmfg {

VuMember::~VuMember() = default;

namespace {

constexpr unsigned int kErrCompound = 0x18027; // the errors of several nodes
constexpr unsigned int kErrOperation = 0x18001;

const char *voteName(gr_sv_vote_value_t v)
{
    switch (v) {
    case GR_SV_VOTE_APPROVE:
        return "approve";
    case GR_SV_VOTE_CONTINUE:
        return "continue";
    case GR_SV_VOTE_REJECT:
        return "reject";
    default:
        return "none";
    }
}

// The cast to 16 bits turns a negative node number into a large positive one, -1 into 65535, which
// the checks against 2048 in updateMembers then skip.
uint32_t nodeOf(gr_sv_provider_t p)
{
    return static_cast<uint16_t>(p._gs_provider_info._gs_node_number);
}

} // namespace

// One notice's proposal, decoded once so that the vote methods need not look at group services'
// structures. It is built on the stack for a single notice, and raw points into that notice, so
// neither may be kept after the callback returns.
struct VuProtocol::Proposal {
    gr_sv_request_t type = GR_SV_RESPONSIVENESS;
    const gr_sv_proposal_t *raw = nullptr;
    bool haveCurrent = false, haveProposed = false, haveMessage = false, malformed = false;
    uint64_t current = 0, proposed = 0;
    Message msg;

    Proposal(gr_sv_request_t t, const gr_sv_proposal_t *p) : type(t), raw(p)
    {
        if (!p)
            return;
        if (const gr_sv_state_value_t *s = p->gs_current_state_value)
            haveCurrent = readGroupState(s->gs_state, s->gs_length, &current);
        // The value counts as a proposal only when gs_whats_changed says so; joinVote takes a
        // phase without a proposal as the sign that the version is agreed.
        if (const gr_sv_state_value_t *s = p->gs_proposed_state_value; s && (p->gs_whats_changed & GR_SV_PROPOSED_STATE_VALUE))
            haveProposed = readGroupState(s->gs_state, s->gs_length, &proposed);
        if (const gr_sv_provider_message_t *m = p->gs_provider_message; m && m->gs_message && m->gs_length > 0) {
            haveMessage = readMessage(m->gs_message, static_cast<uint32_t>(m->gs_length), &msg);
            // A message that is present but unreadable sets malformed and leaves haveMessage
            // false, so a voter has to test malformed first or it would take a broken message for
            // a phase without one.
            malformed = !haveMessage;
        }
    }
};

VuProtocol::VuProtocol(VuMember &member, unsigned quorum, uint64_t committed)
    : itsMember(member), itsQuorum(quorum), itsCommitted(committed)
{
}

VuProtocol::~VuProtocol()
{
    // close() takes the notice lock, so a notice still running on another thread ends before the
    // error and the join changes are released.
    close();
    cu_rel_error_1(itsOutError);
    free(itsJoinChanges);
}

// Text beyond 255 characters is cut off by vsnprintf. The result goes to the member's trace, so
// this must not be called with itsStateLock held, like every other call to itsMember here.
void VuProtocol::tracef(const char *format, ...)
{
    char text[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    itsMember.trace(text);
}

void VuProtocol::close()
{
    // A callback checks itsClosed under this same lock, so after this returns a later notice
    // leaves without a vote or a hook.
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    itsClosed = true;
}

// ---- the proposer's side --------------------------------------------------------------

void VuProtocol::setQuorum(unsigned quorum)
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    itsQuorum = quorum;
}

unsigned VuProtocol::quorum()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsQuorum;
}

// Claims this node's single protocol slot and clears the last outcome; false means the slot is
// taken and nothing was changed. The slot stays taken until record, delayedError or cancel gives
// it back. The kind kept here is what mine and delayedError compare a notice with.
bool VuProtocol::begin(gr_sv_request_t kind)
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    if (itsInProgress)
        return false;
    itsInProgress = true;
    itsKind = kind;
    cu_rel_error_1(itsOutError);
    itsOutError = nullptr;
    itsOutType = GR_SV_RESPONSIVENESS_NOTIFICATION;
    itsOutSummary = static_cast<gr_sv_summary_code_t>(0);
    itsOutLocal = 0;
    return true;
}

// Gives the slot back without an outcome. results() then returns 0 with the blank values that
// begin() stored: the responsiveness type, summary 0 and no error.
void VuProtocol::cancel()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    itsInProgress = false;
    itsCleared.notify_all();
}

bool VuProtocol::inProgress()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsInProgress;
}

uint32_t VuProtocol::firstChunk(uint16_t type, const void *data, uint32_t length)
{
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    // The data is copied because messageVote cuts the later chunks from it, long after the
    // caller's buffer may be gone. The notice lock keeps a running callback from using the buffers
    // while they are refilled.
    itsSendData.assign(bytes, bytes + length);
    itsSendType = type;
    return buildSendMsg(itsSendBuf, type, true, itsSendData.data(), length, itsMember.me());
}

bool VuProtocol::waitClear(std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> hold(itsStateLock);
    // False means that the limit passed with the protocol still running. The predicate also covers
    // a protocol that had ended before the wait began.
    return itsCleared.wait_for(hold, limit, [this] { return !itsInProgress; });
}

// Hands over the outcome of the last protocol. The error goes to the caller, who has to release
// it, or is released here when no place for it is given; a second call therefore returns 0 again
// but with a null error.
int VuProtocol::results(gr_sv_notification_type_t *type, gr_sv_summary_code_t *summary, int *localFailure,
                        cu_error_t **error)
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    if (error)
        *error = nullptr;
    if (itsInProgress)
        return -1;
    if (type)
        *type = itsOutType;
    if (summary)
        *summary = itsOutSummary;
    if (localFailure)
        *localFailure = itsOutLocal;
    if (error)
        *error = itsOutError;
    else
        cu_rel_error_1(itsOutError);
    itsOutError = nullptr;
    return 0;
}

int VuProtocol::leaderNumber()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsLeader;
}

uint64_t VuProtocol::leaderId()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsLeaderId;
}

int VuProtocol::memberCount()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsMemberCount;
}

bool VuProtocol::isMember(unsigned node)
{
    if (node > 2047)
        return false;
    std::lock_guard<std::mutex> hold(itsStateLock);
    // One bit for each node in words of 32: node 70 is bit 6 of word 2, and the highest node,
    // 2047, is bit 31 of word 63.
    return (itsMembers[node / 32] >> (node % 32)) & 1u;
}

uint64_t VuProtocol::committed()
{
    std::lock_guard<std::mutex> hold(itsStateLock);
    return itsCommitted;
}

// ---- votes, errors, outcomes ----------------------------------------------------------

void VuProtocol::voteSimple(gr_sv_vote_value_t value)
{
    tracef("vote %s", voteName(value));
    itsMember.vote(value, nullptr, nullptr, 0);
}

void VuProtocol::voteState(gr_sv_vote_value_t value, uint64_t version)
{
    tracef("vote %s proposing version 0x%016llx", voteName(value), static_cast<unsigned long long>(version));
    // The state lives on this stack frame, so it is valid only for the length of the vote call.
    const GroupState s = groupState(version);
    itsMember.vote(value, &s, nullptr, 0);
}

void VuProtocol::voteMessage(gr_sv_vote_value_t value, const uint8_t *buf)
{
    MsgHeader h;
    // The header is copied out because the buffer is plain bytes with no promise of alignment. The
    // length sent comes from that header, so buf must have been filled by buildSendMsg or
    // buildErrorMsg.
    memcpy(&h, buf, sizeof h);
    if (h.type == kTypeError) {
        tracef("vote %s with an error message of %u bytes", voteName(value), h.length);
    } else {
        ChunkHead c;
        memcpy(&c, buf, sizeof c);
        tracef("vote %s with a chunk of type %u: offset %u length %u of %u", voteName(value), h.type, c.offset,
               h.length, c.totalSize);
    }
    itsMember.vote(value, nullptr, buf, h.length);
}

// Another node's error message as an error of the protocol, under the sender's number;
// one that cannot be read back stands as the reason it cannot.
void VuProtocol::gatherError(const Message &m)
{
    cu_error_t *e = nullptr;
    try {
        e = convertMsgToError(m);
    } catch (const std::exception &x) {
        e = kestiv_rmf::RMMapExceptionToError(x);
    }
    addError(m.sender.nodeNumber, e);
}

// Takes over err and releases it even when it could not be stored; a caller must read what it
// needs from the error before this call, as failHere does for its trace.
void VuProtocol::addError(uint32_t node, cu_error_t *err)
{
    try {
        itsErrors.addError(static_cast<int>(node), err);
    } catch (...) {
        tracef("an error of node %u is lost: no memory", node);
    }
    cu_rel_error_1(err);
}

// The outcome of this node's protocol: the gathered errors (when asked) as one error,
// then the extra one.
void VuProtocol::record(gr_sv_notification_type_t type, gr_sv_summary_code_t summary, bool withErrors,
                        cu_error_t *extra)
{
    cu_error_t *err = nullptr;
    // The composite is built from itsErrors, so a caller that wants the errors has to come here
    // before endProtocol empties the list.
    if (withErrors && itsErrors.getNumErrors() > 0) {
        try {
            err = itsErrors.getCompositeError(nullptr, kErrCompound, nullptr, nullptr);
        } catch (...) {
            err = nullptr;
        }
    }
    // The extra error is used only when there is no composite; otherwise it is released, so record
    // owns it in both cases.
    if (!err) {
        err = extra;
    } else {
        cu_rel_error_1(extra);
    }
    std::lock_guard<std::mutex> hold(itsStateLock);
    cu_rel_error_1(itsOutError);
    itsOutError = err;
    itsOutType = type;
    itsOutSummary = summary;
    itsOutLocal = itsFailedHere ? 1 : 0;
    // The slot is freed under the same lock that guards the outcome, after its fields are set, so
    // a woken waiter reads a complete result.
    itsInProgress = false;
    itsCleared.notify_all();
}

// What one protocol leaves behind, dropped at its end on every node.
void VuProtocol::endProtocol()
{
    // Runs after the outcome was recorded for a rejection, because record reads both the error
    // list and itsFailedHere.
    itsErrors.emptyList();
    itsFailedHere = false;
    itsSendErrorMode = false;
    // The next join has to begin in state 0, where the provider state and the group's version are
    // read afresh.
    itsJoinState = 0;
    free(itsJoinChanges);
    itsJoinChanges = nullptr;
    itsJoinChangesLength = 0;
    itsJoinBufLength = 0;
    // A length left over here would make the error mode of the next protocol send this protocol's
    // error again.
    itsErrorLength = 0;
    itsReceived.reset();
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // of a possibly large update set.
    std::vector<uint8_t>().swap(itsApplied);
    itsHaveApplied = false;
}

bool VuProtocol::fromMe(const Message &m)
{
    const Sender me = itsMember.me();
    return m.sender.nodeNumber == me.nodeNumber && m.sender.nodeId == me.nodeId;
}

// Whether the protocol is the one this node proposed (a join: the one it is joining by).
bool VuProtocol::mine(const gr_sv_proposal_t *p, bool join)
{
    {
        // The state lock is held for the two fields only and is dropped before itsMember is asked
        // for the provider identifier.
        std::lock_guard<std::mutex> hold(itsStateLock);
        if (!itsInProgress || itsKind != (join ? GR_SV_JOIN : GR_SV_PROVIDER_MESSAGE))
            return false;
    }
    if (join)
        return true; // a provider that is not yet a member sees no protocol but its join
    return p && p->gs_proposed_by.gs_provider_id == itsMember.providerId().gs_provider_id;
}

// Turns an exception in a phase into this node's error message and a continue vote. Rejecting at
// once would end the protocol before the others had seen the error, so the rejection waits for
// error mode to run out of messages. A null e stands for an exception that is not a
// std::exception.
void VuProtocol::failHere(const std::exception *e, bool inJoin)
{
    const bool errorMode = inJoin ? itsJoinState == 3 : itsSendErrorMode;
    // A second failure, while errors are already going round, is only traced and rejects directly;
    // it must not replace the error message that may still be waiting in itsErrorBuf.
    if (errorMode) {
        tracef("%s in error mode: %s", inJoin ? "join" : "message", e ? e->what() : "unknown exception");
        voteSimple(GR_SV_VOTE_REJECT);
        return;
    }
    itsFailedHere = true;
    cu_error_t *err = e ? kestiv_rmf::RMMapExceptionToError(*e)
                        : kestiv_rmf::RMMapExceptionToError(
                              kestiv_rmf::RMOperError("RMVerUpdGbl::nPhaseCb", __LINE__, RMFG_FILE, "unknown", 0));
    // The error names the node whose message was being put together when it failed, or kNoNode
    // when no message had begun.
    const uint32_t failed = itsReceived.active() ? itsReceived.sender().nodeNumber : kNoNode;
    const Sender me = itsMember.me();
    // The message has to be built, and the error's id traced, before addError below releases err.
    itsErrorLength = buildErrorMsg(itsErrorBuf, failed, err, me);
    tracef("%s failed here (%s): error 0x%x sent naming node %d", inJoin ? "join" : "message",
           e ? e->what() : "unknown exception", static_cast<unsigned>(err->cu_error_id), static_cast<int>(failed));
    // This node's own error joins its list too, so the composite of a proposer that failed itself
    // also holds its own part.
    addError(me.nodeNumber, err);
    if (inJoin)
        itsJoinState = 3;
    else
        itsSendErrorMode = true;
    voteMessage(GR_SV_VOTE_CONTINUE, itsErrorBuf);
}

// ---- n-phase notifications ------------------------------------------------------------

void VuProtocol::nPhase(const gr_sv_n_phase_notification_t *n)
{
    // Held for the whole notice, votes and hooks included; being recursive, it lets a hook come
    // back into this object on the same thread. Where both locks are needed, this one is taken
    // before itsStateLock.
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    if (itsClosed || !n)
        return;
    const Proposal p(n->gs_protocol_type, n->gs_proposal);
    const unsigned phase = n->gs_proposal ? n->gs_proposal->gs_phase_info.gs_phase_number : 0;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN:
        tracef("join phase %u, state %d", phase, itsJoinState);
        joinPhase(p);
        break;
    case GR_SV_LEAVE:
    case GR_SV_FAILURE_LEAVE:
        voteSimple(GR_SV_VOTE_APPROVE);
        break;
    case GR_SV_STATE_VALUE_CHANGE:
        break;
    case GR_SV_PROVIDER_MESSAGE:
        tracef("message phase %u%s", phase, itsSendErrorMode ? " in error mode" : "");
        messagePhase(p);
        break;
    default:
        // Protocols this object never proposes: let them pass.
        tracef("protocol %d phase %u: not ours, approved", static_cast<int>(n->gs_protocol_type), phase);
        voteSimple(GR_SV_VOTE_APPROVE);
        break;
    }
}

void VuProtocol::joinPhase(const Proposal &p)
{
    try {
        // One error message moves every node that receives it to state 3 before it votes, whatever
        // state it was in.
        if (p.haveMessage && p.msg.type == kTypeError)
            itsJoinState = 3;
        joinVote(p);
    } catch (const std::exception &e) {
        failHere(&e, true);
    } catch (...) {
        failHere(nullptr, true);
    }
}

// Casts one vote for each join phase. State 0 compares the group's version with this node's, state
// 1 bids until a phase brings no proposal, state 2 moves the whole set in chunks, and state 3
// passes errors round. An exception thrown here reaches failHere through joinPhase.
void VuProtocol::joinVote(const Proposal &p)
{
    const uint64_t committed = this->committed();
    switch (itsJoinState) {
    case 0:
        itsJoinState = 1;
        // Read once at the first phase, this tells a node that is already a member from the one
        // joining; state 1 uses it for the bidding.
        itsJoinProviderState = itsMember.providerState();
        itsGroupVersion = p.haveCurrent ? p.current : 0;
        // haveCurrent is tested as well, so a node at version 0 does not take a group without a
        // state for a match but proposes its 0. With 5 committed here, a group at 5 gets approve,
        // a group at 7 continue without a proposal, and a group at 3 a proposal of 5.
        if (p.haveCurrent && p.current == committed)
            voteSimple(GR_SV_VOTE_APPROVE);
        else if (itsGroupVersion > committed)
            voteSimple(GR_SV_VOTE_CONTINUE);
        else
            voteState(GR_SV_VOTE_CONTINUE, committed);
        return;
    case 1:
        if (p.haveProposed) {
            const uint64_t previous = itsGroupVersion;
            itsGroupVersion = p.proposed;
            if (itsGroupVersion == committed) {
                voteSimple(GR_SV_VOTE_APPROVE);
            } else if (itsGroupVersion < committed) {
                // Only a member of a quorate group, in the branch below, bids under the current
                // version. A fall therefore means that such a group holds to its own version, and
                // a node with a higher one stops bidding; a proposal that did not fall is outbid
                // instead.
                if (itsGroupVersion >= previous)
                    voteState(GR_SV_VOTE_CONTINUE, committed);
                else
                    voteSimple(GR_SV_VOTE_CONTINUE);
            } else if (itsJoinProviderState == kestiv_gscl::GS_IAM_JOINED &&
                       memberCount() >= static_cast<int>(quorum())) {
                // Say a quorate group is at 5 and a node with 9 joins. The joiner proposes 9, the
                // members answer with 5, the joiner sees the fall from 9 to 5 and only continues,
                // and the next phase, with no proposal, settles on 5. The member count is that of
                // the last approved membership, so the joiner is not in it.
                voteState(GR_SV_VOTE_CONTINUE, committed);
            } else {
                voteSimple(GR_SV_VOTE_CONTINUE);
            }
            return;
        }
        // No proposal in the last phase: the version is agreed.
        itsJoinState = 2;
        tracef("join agreed on version 0x%016llx (committed here 0x%016llx)",
               static_cast<unsigned long long>(itsGroupVersion), static_cast<unsigned long long>(committed));
        // Every node at the agreed version offers the first chunk of its set. Nodes on either side
        // of that version, higher as well as lower, wait to receive it.
        if (committed == itsGroupVersion) {
            // The buffer is released with free() here and in endProtocol, so buildJoinChanges has
            // to hand over memory from malloc.
            free(itsJoinChanges);
            itsJoinChanges = nullptr;
            itsJoinChangesLength = 0;
            itsMember.buildJoinChanges(&itsJoinChanges, &itsJoinChangesLength);
            itsJoinBufLength = buildSendMsg(itsJoinBuf, kTypeUpdates, true, itsJoinChanges, itsJoinChangesLength,
                                          itsMember.me());
            if (itsJoinBufLength)
                voteMessage(GR_SV_VOTE_CONTINUE, itsJoinBuf);
            else
                voteSimple(GR_SV_VOTE_CONTINUE);
        } else {
            voteSimple(GR_SV_VOTE_CONTINUE);
        }
        return;
    case 2:
        if (p.malformed)
            throw kestiv_rmf::RMOperError("RMVerUpdGbl::accumulateMsg", __LINE__, RMFG_FILE,
                                          "a provider message whose length is not its header's", EBADMSG);
        // Once the version is agreed, each further phase must bring an update chunk; without one a
        // waiting node could never complete its set, so the join fails.
        if (!p.haveMessage || p.msg.type != kTypeUpdates)
            throw kestiv_rmf::RMInternalError("RMVerUpdGbl::nPhaseCb", __LINE__, RMFG_FILE, 45);
        // Of the nodes that offered a chunk, only the one whose chunk was delivered goes on to the
        // next; the others at the agreed version approve from then on. When nothing is left to
        // cut, the sender approves too.
        if (fromMe(p.msg)) {
            itsJoinBufLength = buildSendMsg(itsJoinBuf, kTypeUpdates, false, itsJoinChanges, itsJoinChangesLength,
                                          itsMember.me());
            if (itsJoinBufLength)
                voteMessage(GR_SV_VOTE_CONTINUE, itsJoinBuf);
            else
                voteSimple(GR_SV_VOTE_APPROVE);
        } else if (committed == itsGroupVersion) {
            voteSimple(GR_SV_VOTE_APPROVE);
        } else if (itsReceived.accumulateMsg(p.msg)) {
            // The bytes are taken over without a copy and kept until the protocol ends, because
            // commit is given the same data that apply got.
            itsApplied.swap(itsReceived.data());
            itsMember.apply(itsApplied.data());
            // Set after apply has returned, this tells the closing notice that there is an applied
            // set to commit or abort.
            itsHaveApplied = true;
            // The approve vote carries the version reached by the update, so that it becomes the
            // group's state when the protocol is approved.
            voteState(GR_SV_VOTE_APPROVE, itsMember.appliedVersion());
        } else {
            voteSimple(GR_SV_VOTE_CONTINUE);
        }
        return;
    default:
        joinError(p);
        return;
    }
}

// State 3: errors circulate until none is left to send.
void VuProtocol::joinError(const Proposal &p)
{
    // Thrown in state 3, this comes back to failHere, which then rejects without a new error
    // message.
    if (p.malformed)
        throw kestiv_rmf::RMOperError("RMVerUpdGbl::convertMsgToError", __LINE__, RMFG_FILE,
                                      "a provider message whose length is not its header's", EBADMSG);
    if (p.haveMessage && p.msg.type == kTypeError) {
        if (fromMe(p.msg)) {
            // Seeing its own error delivered is the node's proof that the others have it, so it
            // stops sending.
            itsErrorLength = 0;
        } else {
            gatherError(p.msg);
        }
    }
    // A proposal carries a single message, so several errors take turns. If nodes 1 and 2 fail in
    // the same phase and node 1's error comes first, node 2 sends its own again; once that is
    // delivered, a phase without a message follows and everyone rejects.
    if (itsErrorLength)
        voteMessage(GR_SV_VOTE_CONTINUE, itsErrorBuf);
    else if (p.haveMessage)
        voteSimple(GR_SV_VOTE_CONTINUE);
    else
        voteSimple(GR_SV_VOTE_REJECT);
}

void VuProtocol::messagePhase(const Proposal &p)
{
    try {
        // The node enters error mode before it votes, so an error is never handed to messageVote
        // as a chunk.
        if (p.haveMessage && p.msg.type == kTypeError)
            itsSendErrorMode = true;
        if (itsSendErrorMode)
            messageError(p);
        else
            messageVote(p);
    } catch (const std::exception &e) {
        failHere(&e, false);
    } catch (...) {
        failHere(nullptr, false);
    }
}

void VuProtocol::messageVote(const Proposal &p)
{
    if (p.malformed)
        throw kestiv_rmf::RMOperError("RMVerUpdGbl::accumulateMsg", __LINE__, RMFG_FILE,
                                      "a provider message whose length is not its header's", EBADMSG);
    if (!p.haveMessage) {
        // A phase that carries nothing while a message is half put together has lost it.
        if (itsReceived.active() && !itsReceived.whole())
            throw kestiv_rmf::RMOperError("RMVerUpdGbl::accumulateMsg", __LINE__, RMFG_FILE,
                                          "a phase without the rest of its message", EBADMSG);
        voteSimple(GR_SV_VOTE_APPROVE);
        return;
    }
    // True means that this chunk completed the message. An update set is then applied by the
    // member, any other type goes to the applyMessage hook; an exception from either makes
    // failHere send this node's error.
    if (itsReceived.accumulateMsg(p.msg)) {
        const uint16_t type = itsReceived.type();
        const int sender = static_cast<int>(itsReceived.sender().nodeNumber);
        if (type == kTypeUpdates) {
            itsApplied.swap(itsReceived.data());
            itsMember.apply(itsApplied.data());
            itsHaveApplied = true;
            voteState(GR_SV_VOTE_APPROVE, itsMember.appliedVersion());
        } else {
            std::vector<uint8_t> &d = itsReceived.data();
            tracef("applyMessage type %u from node %d: %zu bytes", type, sender, d.size());
            itsMember.applyMessage(type, sender, d.data(), static_cast<unsigned>(d.size()));
            voteSimple(GR_SV_VOTE_APPROVE);
        }
        return;
    }
    // The sender cuts the next chunk only after it has seen its last one delivered, which keeps
    // the chunks in order. At 2020 bytes a chunk, 5000 bytes go out at offsets 0, 2020 and 4040,
    // the last one 960 bytes long.
    if (fromMe(p.msg)) {
        if (buildSendMsg(itsSendBuf, itsSendType, false, itsSendData.data(), static_cast<uint32_t>(itsSendData.size()),
                       itsMember.me()))
            voteMessage(GR_SV_VOTE_CONTINUE, itsSendBuf);
        else
            voteSimple(GR_SV_VOTE_CONTINUE);
    } else {
        voteSimple(GR_SV_VOTE_CONTINUE);
    }
}

void VuProtocol::messageError(const Proposal &p)
{
    if (p.malformed)
        throw kestiv_rmf::RMOperError("RMVerUpdGbl::convertMsgToError", __LINE__, RMFG_FILE,
                                      "a provider message whose length is not its header's", EBADMSG);
    // A phase without a message means that no node has an error left to send, so the protocol can
    // be rejected.
    if (!p.haveMessage) {
        voteSimple(GR_SV_VOTE_REJECT);
        return;
    }
    if (p.msg.type == kTypeError) {
        if (fromMe(p.msg)) {
            // Delivered, so the vote below no longer carries it.
            itsErrorLength = 0;
        } else if (p.raw && p.raw->gs_proposed_by.gs_provider_id == itsMember.providerId().gs_provider_id) {
            // The proposer gathers every other node's error.
            gatherError(p.msg);
        }
    }
    // An error that was not delivered in the last phase is offered again until it comes back from
    // this node.
    if (itsErrorLength)
        voteMessage(GR_SV_VOTE_CONTINUE, itsErrorBuf);
    else
        voteSimple(GR_SV_VOTE_CONTINUE);
}

// ---- approved, rejected, delayed errors, announcements --------------------------------

// The members and the leader from an approved proposal (its list of current providers,
// then the joiners and leavers). Returns with the old and new leader for the caller.
void VuProtocol::updateMembers(const gr_sv_proposal_t *p, gr_sv_request_t type)
{
    std::vector<unsigned> joined, left;
    int oldLeader, newLeader;
    uint64_t oldId, newId;
    {
        // The old leader is copied so that the lock is free for the calls to itsMember below and
        // the change can still be reported at the end.
        std::lock_guard<std::mutex> hold(itsStateLock);
        oldLeader = itsLeader;
        oldId = itsLeaderId;
    }
    const gr_sv_membership_t *current = p ? p->gs_current_providers : nullptr;
    const bool haveList = current && current->gs_providers && current->gs_count > 0;
    // The first provider in the list is the leader; without a list there is none, which gives -1
    // here and the identifier 0.
    newLeader = haveList ? static_cast<int>(nodeOf(current->gs_providers[0])) : -1;
    // The identifier is kept while the leader's number stays the same and is looked up only for a
    // new leader.
    newId = oldId;
    if (!haveList)
        newId = 0;
    else if (newLeader != oldLeader)
        newId = static_cast<uint32_t>(newLeader) == itsMember.me().nodeNumber
                    ? itsMember.me().nodeId
                    : itsMember.peerNodeId(static_cast<uint32_t>(newLeader));
    {
        std::lock_guard<std::mutex> hold(itsStateLock);
        // The set is loaded from the full list only while the count is 0; afterwards it follows
        // the joiners and leavers. An approval without a list sets the count back to 0, which
        // makes the next list load it anew.
        if (haveList && itsMemberCount == 0) {
            memset(itsMembers, 0, sizeof itsMembers);
            for (uint32_t i = 0; i < current->gs_count; ++i) {
                const uint32_t node = nodeOf(current->gs_providers[i]);
                if (node < 2048)
                    itsMembers[node / 32] |= 1u << (node % 32);
            }
        }
        const gr_sv_membership_t *changing = p ? p->gs_changing_providers : nullptr;
        for (uint32_t i = 0; changing && changing->gs_providers && i < changing->gs_count; ++i) {
            const uint32_t node = nodeOf(changing->gs_providers[i]);
            if (node >= 2048)
                continue;
            // Other protocol types may carry changing providers too, but they leave the set as it
            // is.
            if (type == GR_SV_JOIN) {
                itsMembers[node / 32] |= 1u << (node % 32);
                joined.push_back(node);
            } else if (type == GR_SV_LEAVE || type == GR_SV_FAILURE_LEAVE) {
                itsMembers[node / 32] &= ~(1u << (node % 32));
                left.push_back(node);
            }
        }
        itsMemberCount = haveList ? static_cast<int>(current->gs_count) : 0;
        // A list given before its joiners were counted, or still naming the leavers, is
        // corrected by the set itself.
        if (haveList) {
            int bits = 0;
            for (uint32_t w : itsMembers)
                bits += __builtin_popcount(w);
            itsMemberCount = bits;
        }
        itsLeader = newLeader;
        itsLeaderId = newId;
    }
    // The hooks are called after the new membership is stored and the state lock released:
    // isMember, memberCount and the leader methods take that lock, which is not recursive, and a
    // hook that used them under it would hang.
    if (!joined.empty() || !left.empty())
        itsMember.membershipChanged(joined.data(), static_cast<unsigned>(joined.size()), left.data(),
                                    static_cast<unsigned>(left.size()));
    // Comes after the membership hook, so the change of leader is reported to a derived class that
    // already knows who joined or left.
    if (newId != oldId || newLeader != oldLeader)
        itsMember.groupLeaderChanged(oldLeader, oldId, newLeader, newId);
}

void VuProtocol::approved(const gr_sv_approved_notification_t *n)
{
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    if (itsClosed || !n)
        return;
    const Proposal p(n->gs_protocol_type, n->gs_proposal);
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN: {
        tracef("join approved");
        // The protocol is already approved everywhere, so a failed commit can no longer be turned
        // into a vote; it is traced, and itsCommitted keeps its earlier version.
        try {
            if (itsHaveApplied) {
                itsHaveApplied = false;
                itsMember.commit(itsApplied.data());
            }
            // Asked again after the commit, also when nothing was applied here, since the next
            // join negotiates with itsCommitted.
            const uint64_t c = itsMember.committedVersion();
            std::lock_guard<std::mutex> s(itsStateLock);
            itsCommitted = c;
        } catch (const std::exception &e) {
            tracef("join approved, commit failed: %s", e.what());
        }
        const bool joiner = mine(n->gs_proposal, true);
        endProtocol();
        updateMembers(n->gs_proposal, GR_SV_JOIN);
        // The outcome is recorded last, so the joining thread wakes to a membership that is
        // already in place.
        if (joiner)
            record(GR_SV_APPROVED_NOTIFICATION, n->gs_summary_code, false, nullptr);
        return;
    }
    case GR_SV_LEAVE:
    case GR_SV_FAILURE_LEAVE:
        updateMembers(n->gs_proposal, n->gs_protocol_type);
        return;
    case GR_SV_PROVIDER_MESSAGE: {
        const bool sent = mine(n->gs_proposal, false);
        // The final chunk: a broadcast's only one, or the last phase's (taken already).
        if (p.haveMessage && p.msg.type != kTypeError && !p.malformed) {
            ChunkHead c{};
            // The chunk head is read only when the message is long enough to hold one; otherwise
            // the zeroed head stands.
            if (p.msg.length >= kChunkHead)
                memcpy(&c, p.msg.bytes, sizeof c);
            // The last chunk of an n-phase message was already taken by messageVote, so a chunk at
            // a later offset is skipped once the message is whole. A broadcast had no phase before
            // this notice, and its one chunk is gathered here.
            if (!itsReceived.whole() || c.offset == 0) {
                try {
                    itsReceived.accumulateMsg(p.msg);
                } catch (const std::exception &e) {
                    tracef("approved message: %s", e.what());
                }
            }
        }
        // If no chunk was gathered, the proposer still knows the type from what it sent; on
        // another node the type is then 0.
        const uint16_t type = itsReceived.active() ? itsReceived.type() : (sent ? itsSendType : 0);
        if (type == kTypeUpdates || itsHaveApplied) {
            try {
                if (itsHaveApplied) {
                    // Cleared before the commit, so a commit that throws is not followed by a
                    // second commit or an abort of the same set.
                    itsHaveApplied = false;
                    itsMember.commit(itsApplied.data());
                } else {
                    tracef("approved updates that were not applied here");
                }
                const uint64_t c = itsMember.committedVersion();
                {
                    std::lock_guard<std::mutex> s(itsStateLock);
                    itsCommitted = c;
                }
                // Only the proposer drops its recorded changes, and only after the commit and the
                // new version have gone through without an exception.
                if (sent)
                    itsMember.clearProposed();
            } catch (const std::exception &e) {
                tracef("approved updates, commit failed: %s", e.what());
            }
        } else if (itsReceived.whole()) {
            std::vector<uint8_t> &d = itsReceived.data();
            tracef("commitMessage type %u from node %u: %zu bytes", type, itsReceived.sender().nodeNumber, d.size());
            itsMember.commitMessage(type, static_cast<int>(itsReceived.sender().nodeNumber), d.data(),
                                    static_cast<unsigned>(d.size()));
        }
        endProtocol();
        updateMembers(n->gs_proposal, GR_SV_PROVIDER_MESSAGE);
        // Recording last lets the waiting proposer find the commit and the membership done when it
        // wakes.
        if (sent) {
            itsSendData.clear();
            record(GR_SV_APPROVED_NOTIFICATION, n->gs_summary_code, false, nullptr);
        }
        return;
    }
    case GR_SV_STATE_VALUE_CHANGE:
        updateMembers(n->gs_proposal, n->gs_protocol_type);
        return;
    default:
        tracef("protocol %d approved: not ours, ignored", static_cast<int>(n->gs_protocol_type));
        return;
    }
}

void VuProtocol::rejected(const gr_sv_rejected_notification_t *n)
{
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    if (itsClosed || !n)
        return;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN: {
        tracef("join rejected");
        try {
            // Only a set that was applied here is taken back; a node that had merely voted or sent
            // chunks has nothing to undo.
            if (itsHaveApplied) {
                itsHaveApplied = false;
                itsMember.abort();
            }
        } catch (const std::exception &e) {
            tracef("join rejected, abort failed: %s", e.what());
        }
        const bool joiner = mine(n->gs_proposal, true);
        // Unlike on approval, the outcome is recorded before endProtocol, which would empty the
        // gathered errors and forget whether this node failed.
        if (joiner)
            record(GR_SV_REJECTED_NOTIFICATION, n->gs_summary_code, true, nullptr);
        endProtocol();
        return;
    }
    case GR_SV_PROVIDER_MESSAGE: {
        const bool sent = mine(n->gs_proposal, false);
        const uint16_t type = itsReceived.active() ? itsReceived.type() : (sent ? itsSendType : 0);
        tracef("message of type %u rejected", type);
        if (type == kTypeUpdates || itsHaveApplied) {
            try {
                if (itsHaveApplied) {
                    itsHaveApplied = false;
                    itsMember.abort();
                }
                // Refused by a node's error: the proposer's caller fails and its changes
                // go. Rejected without one, they stay for the proposer's next try.
                if (sent && itsErrors.getNumErrors() > 0)
                    itsMember.clearProposed();
            } catch (const std::exception &e) {
                tracef("rejected updates, abort failed: %s", e.what());
            }
        } else if (itsReceived.active() || sent) {
            // A proposer whose message was rejected before any chunk arrived gets its own copy.
            // Otherwise the hook gets what was gathered, which can be less than the whole: 4040
            // bytes if a message of 5000 stopped after two full chunks.
            std::vector<uint8_t> &d = itsReceived.active() ? itsReceived.data() : itsSendData;
            itsMember.abortMessage(type, static_cast<int>(itsReceived.active() ? itsReceived.sender().nodeNumber
                                                                               : itsMember.me().nodeNumber),
                                   d.data(), static_cast<unsigned>(itsReceived.active() ? itsReceived.gathered() : d.size()));
        }
        if (sent) {
            // The slot is free from here on, but a new proposal's firstChunk waits for the notice
            // lock, so the clearing below cannot touch its data.
            record(GR_SV_REJECTED_NOTIFICATION, n->gs_summary_code, true, nullptr);
            itsSendData.clear();
        }
        endProtocol();
        return;
    }
    default:
        return;
    }
}

void VuProtocol::delayedError(const gr_sv_delayed_error_notification_t *n)
{
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    if (itsClosed || !n)
        return;
    tracef("delayed error %d of request %d", static_cast<int>(n->gs_delayed_return_code),
           static_cast<int>(n->gs_protocol_type));
    {
        std::lock_guard<std::mutex> s(itsStateLock);
        // Only the failure of the request this node is waiting on ends its wait.
        if (!itsInProgress || n->gs_protocol_type != itsKind)
            return;
    }
    cu_error_t *err = nullptr;
    // A collision is stored without an error, so the notification type alone tells the caller of
    // it; any other code becomes an error that names the callback.
    if (n->gs_delayed_return_code != GR_SV_COLLIDE)
        kestiv_rmf::RMPkgCommonError(kErrOperation, nullptr, &err, static_cast<int>(n->gs_delayed_return_code),
                                     "gr_sv_delayed_error_cb");
    std::lock_guard<std::mutex> s(itsStateLock);
    cu_rel_error_1(itsOutError);
    itsOutError = err;
    itsOutType = GR_SV_DELAYED_ERROR_NOTIFICATION;
    itsOutSummary = static_cast<gr_sv_summary_code_t>(0);
    itsOutLocal = 0;
    itsInProgress = false;
    itsCleared.notify_all();
}

void VuProtocol::announcement(const gr_sv_announcement_notification_t *n)
{
    std::lock_guard<std::recursive_mutex> hold(itsNoticeLock);
    // Other announcements are ignored; the test is on a bit because the summary code can combine
    // several.
    if (itsClosed || !n || !(n->gs_summary_code & GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY))
        return;
    tracef("group services has died: no group any more");
    try {
        // No approval or rejection can follow any more, so an applied set still waiting for one is
        // taken back here.
        if (itsHaveApplied) {
            itsHaveApplied = false;
            itsMember.abort();
        }
    } catch (const std::exception &e) {
        tracef("abort failed: %s", e.what());
    }
    endProtocol();
    std::vector<unsigned> left;
    bool waiting;
    {
        std::lock_guard<std::mutex> s(itsStateLock);
        // The members are collected before the set is wiped, because the hook below has to report
        // each of them, this node included, as left.
        for (unsigned node = 0; node < 2048; ++node)
            if ((itsMembers[node / 32] >> (node % 32)) & 1u)
                left.push_back(node);
        memset(itsMembers, 0, sizeof itsMembers);
        itsMemberCount = 0;
        itsLeader = -1;
        itsLeaderId = 0;
        waiting = itsInProgress;
    }
    if (waiting) {
        cu_error_t *err = nullptr;
        kestiv_rmf::RMPkgCommonError(kErrOperation, nullptr, &err, static_cast<int>(n->gs_summary_code),
                                     "gr_sv_announcement_cb");
        // Ends the wait of a proposer whose protocol will get no other notice; the error made from
        // the summary code is passed as the extra one and belongs to record.
        record(GR_SV_ANNOUNCEMENT_NOTIFICATION, n->gs_summary_code, false, err);
    }
    if (!left.empty())
        itsMember.membershipChanged(nullptr, 0, left.data(), static_cast<unsigned>(left.size()));
    // Called last, when the state is empty, the waiter is released and the members have been
    // reported as left.
    itsMember.groupDied();
}

} // namespace rmfg
