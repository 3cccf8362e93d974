// The protocol engine of a versioned object set spread over a group: what one member
// votes in each phase of a join and of a message protocol, what it does when a protocol
// is approved or rejected, and what it keeps between them (the member set, the group
// leader, the message being put together, the errors of the running protocol, the outcome
// of the protocol this node proposed). It knows the group client and the object set only
// through VuMember, so that the same engine runs inside RMVerUpdGbl and under a test's
// scripted member.
//
// Threads: the notification entries run on the group client's dispatch threads, one at a
// time (a recursive lock serialises them); the proposer's entries and the readers may be
// called from any thread. VuMember's operations are called with the notification lock
// held and no other engine lock.
#pragma once

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <RMErrorList.h>
#include <cu_error.h>
#include <gr_sv.h>

#include "rmfg_vumsg.h"

namespace rmfg {

class VuMember {
public:
    virtual ~VuMember();
    // This node as its messages name it, and another node's identifier by its number (0
    // when unknown; never throws).
    virtual Sender me() = 0;
    virtual uint64_t peerNodeId(uint32_t number) = 0;
    // The provider's identity and group client state (kestiv_gscl::GSClientState).
    virtual gr_sv_provider_t providerId() = 0;
    virtual int providerState() = 0;
    // The object set. apply mounts the tree and applies (unmounting again when it
    // throws); commit and abort end an apply and unmount; clear drops what this node
    // proposed; buildJoinChanges gives a malloc'd buffer that brings an empty set to the
    // committed version (null and 0 when there is nothing). All may throw.
    virtual uint64_t committedVersion() = 0;
    virtual uint64_t appliedVersion() = 0;
    virtual void buildJoinChanges(void **buffer, uint32_t *length) = 0;
    virtual void apply(void *buffer) = 0;
    virtual void commit(void *buffer) = 0;
    virtual void abort() = 0;
    virtual void clearProposed() = 0;
    // The vote (default vote none), with a proposed group state and a provider message
    // when given.
    virtual void vote(gr_sv_vote_value_t value, const GroupState *proposed, const uint8_t *message,
                      uint32_t length) = 0;
    // The manager's hooks.
    virtual void applyMessage(unsigned type, int node, void *data, unsigned length) = 0;
    virtual void commitMessage(unsigned type, int node, void *data, unsigned length) = 0;
    virtual void abortMessage(unsigned type, int node, void *data, unsigned length) = 0;
    virtual void groupLeaderChanged(int oldNumber, uint64_t oldId, int newNumber, uint64_t newId) = 0;
    virtual void membershipChanged(unsigned *joined, unsigned joinedCount, unsigned *left,
                                   unsigned leftCount) = 0;
    // Group services has died: the object has no group any more.
    virtual void groupDied() = 0;
    // An Info trace line.
    virtual void trace(const char *text) = 0;
};

class VuProtocol {
public:
    VuProtocol(VuMember &member, unsigned quorum, uint64_t committed);
    ~VuProtocol();
    VuProtocol(const VuProtocol &) = delete;
    VuProtocol &operator=(const VuProtocol &) = delete;

    void setQuorum(unsigned quorum);
    unsigned quorum();

    // The proposer's side. begin marks a protocol of kind (GR_SV_JOIN or
    // GR_SV_PROVIDER_MESSAGE) in progress and clears the last outcome; false when one is in
    // progress already. cancel clears the mark of a proposal that did not start.
    bool begin(gr_sv_request_t kind);
    void cancel();
    bool inProgress();
    // Keeps a copy of the data as the send data and builds its first chunk (type, this
    // node) into the send buffer; the chunk's length (0: a message of nothing).
    uint32_t firstChunk(uint16_t type, const void *data, uint32_t length);
    const uint8_t *sendBuffer() const { return itsSendBuf; }
    // Waits until the mark is clear or the time passed; whether it is clear.
    bool waitClear(std::chrono::milliseconds limit);
    // The outcome (-1 while a protocol is in progress; nothing stored, *error null);
    // the error passes to the caller.
    int results(gr_sv_notification_type_t *type, gr_sv_summary_code_t *summary, int *localFailure,
                cu_error_t **error);

    // The membership kept from the approved notifications.
    int leaderNumber();
    uint64_t leaderId();
    int memberCount();
    bool isMember(unsigned node);
    uint64_t committed();

    // The notifications.
    void nPhase(const gr_sv_n_phase_notification_t *n);
    void approved(const gr_sv_approved_notification_t *n);
    void rejected(const gr_sv_rejected_notification_t *n);
    void delayedError(const gr_sv_delayed_error_notification_t *n);
    void announcement(const gr_sv_announcement_notification_t *n);
    // From here on notifications are ignored (the object is going).
    void close();

private:
    struct Proposal; // what a notification's proposal holds, read once

    void joinPhase(const Proposal &p);
    void messagePhase(const Proposal &p);
    void joinVote(const Proposal &p);
    void joinError(const Proposal &p);
    void messageVote(const Proposal &p);
    void messageError(const Proposal &p);
    void failHere(const std::exception *e, bool inJoin);
    void voteSimple(gr_sv_vote_value_t value);
    void voteState(gr_sv_vote_value_t value, uint64_t version);
    void voteMessage(gr_sv_vote_value_t value, const uint8_t *buf);
    void addError(uint32_t node, cu_error_t *err);
    void gatherError(const Message &m);
    void record(gr_sv_notification_type_t type, gr_sv_summary_code_t summary, bool withErrors,
                cu_error_t *extra);
    void endProtocol();
    bool mine(const gr_sv_proposal_t *p, bool join);
    void updateMembers(const gr_sv_proposal_t *p, gr_sv_request_t type);
    void tracef(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool fromMe(const Message &m);

    VuMember &itsMember;
    std::recursive_mutex itsNoticeLock; // one notification at a time
    std::mutex itsStateLock;            // the fields the other threads read
    std::condition_variable itsCleared;
    bool itsClosed = false;

    // Guarded by itsStateLock.
    unsigned itsQuorum;
    bool itsInProgress = false;
    gr_sv_request_t itsKind = GR_SV_RESPONSIVENESS;
    gr_sv_notification_type_t itsOutType = GR_SV_RESPONSIVENESS_NOTIFICATION;
    gr_sv_summary_code_t itsOutSummary = static_cast<gr_sv_summary_code_t>(0);
    int itsOutLocal = 0;
    cu_error_t *itsOutError = nullptr;
    int itsLeader = -1;
    uint64_t itsLeaderId = 0;
    int itsMemberCount = 0;
    uint32_t itsMembers[2048 / 32] = {};
    uint64_t itsCommitted;

    // Guarded by itsNoticeLock.
    std::vector<uint8_t> itsSendData;
    uint16_t itsSendType = 0;
    uint8_t itsSendBuf[kMsgMax] = {};
    kestiv_rmf::RMErrorList itsErrors;
    bool itsFailedHere = false;
    bool itsSendErrorMode = false;
    int itsJoinState = 0;
    int itsJoinProviderState = 0;
    uint64_t itsGroupVersion = 0;
    void *itsJoinChanges = nullptr;
    uint32_t itsJoinChangesLength = 0;
    uint8_t itsJoinBuf[kMsgMax] = {};
    uint32_t itsJoinBufLength = 0;
    uint8_t itsErrorBuf[kMsgMax] = {};
    uint32_t itsErrorLength = 0;
    Reassembly itsReceived;
    std::vector<uint8_t> itsApplied; // the buffer applied and not yet committed or aborted
    bool itsHaveApplied = false;
};

} // namespace rmfg
