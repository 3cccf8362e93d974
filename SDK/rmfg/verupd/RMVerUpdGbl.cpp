// The peer-domain object set: the framework's RMVerUpd and a group services provider
// joined to one group, with the protocol engine (proto/) deciding every vote. This file
// is the glue: construction and the join, the proposals and the waits, the leave, and
// the engine's view of the object set and the group client (RMVerUpdGblData).
//
// A proposal never holds the object's lock while it waits: the callbacks need it for the
// versions and the apply, so doUpdates serialises its updates with a lock of its own and
// sends a copy of the recorded changes.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <vector>

#include <CException.h>
#include <RMDaemon.h>
#include <RMErrorList.h>
#include <RMExceptions.h>
#include <RMRmcp.h>
#include <RMRmcpGbl.h>
#include <RMTrace.h>
#include <RMTree.h>
#include <RMVerUpdGbl.h>

#include "rmfg_proto.h"

// __FILE_NAME__ is a predefined macro of Clang and newer GCC that expands to the last path
// component, so errors raised here carry the file name without its directory.
#define RMFG_FILE __FILE_NAME__

namespace kestiv_rmf {

namespace {

// kTraceProto tags text that comes through the data's trace(), kTraceStep the join progress
// recorded by traceStep.
constexpr unsigned int kTraceProto = 3710, kTraceStep = 3711;

// Held shared by every callback and exclusively by a destructor while it takes the
// object's data away, so that no callback runs on data being freed.
std::shared_mutex g_callbacks;

void traceStep(const char *text)
{
    if (pRmfTrace)
        pRmfTrace->recordString(RM_TRACE_INFO, 1, kTraceStep, text);
}

// Splits milliseconds into seconds and nanoseconds: 1000 becomes {1, 0} and 50 becomes {0,
// 50000000}. A sleep cut short by a signal is not resumed; the callers loop on a condition, so it
// only brings the next check forward.
void pause(long ms)
{
    const timespec t{ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

} // namespace

// The engine is built on a reference to this object, so the object must keep its address and
// outlive every engine call. It owns the engine but not self, rmcp or controller. Most overrides
// simply pass the engine's request on to the object set or the group client.
struct RMVerUpdGbl::RMVerUpdGblData final : rmfg::VuMember {
    RMVerUpdGbl *self = nullptr;
    RMRmcp *rmcp = nullptr;
    RMController *controller = nullptr;
    // Decided once in the constructor. When false, no group is joined, doUpdates falls back to the
    // base class and propose throws.
    bool peer = false;
    std::unique_ptr<rmfg::VuProtocol> engine;
    std::mutex updates; // one doUpdates at a time

    rmfg::Sender me() override
    {
        return rmfg::Sender{static_cast<uint32_t>(rmcp->getNodeNumber()), rmcp->getNodeId()};
    }
    // Answers 0 when the id can't be had, either because rmcp is not an RMRmcpGbl or because the
    // lookup threw a std::exception, so such a failure does not unwind through the engine.
    uint64_t peerNodeId(uint32_t number) override
    {
        auto *g = dynamic_cast<RMRmcpGbl *>(rmcp);
        if (!g)
            return 0;
        try {
            return g->getNodeId(static_cast<int>(number));
        } catch (const std::exception &e) {
            trace(e.what());
            return 0;
        }
    }
    gr_sv_provider_t providerId() override { return self->getId(); }
    int providerState() override { return static_cast<int>(self->getClientState()); }
    uint64_t committedVersion() override
    {
        zt_uint64_t v = 0;
        self->getCommittedVersion(&v);
        return v;
    }
    uint64_t appliedVersion() override
    {
        zt_uint64_t v = 0;
        self->getAppliedVersion(&v);
        return v;
    }
    void buildJoinChanges(void **buffer, uint32_t *length) override
    {
        zt_uint32_t n = 0;
        self->bldChanges(nullptr, buffer, &n);
        *length = n;
    }
    // On success the tree stays mounted when this returns, and endApply unmounts it, so each
    // successful apply must be followed by commit or abort. The object's lock covers only this
    // call and is free between the two.
    void apply(void *buffer) override
    {
        RMVerUpdLock hold(self);
        RMTree *tree = self->getTree();
        tree->mountTree();
        try {
            self->applyUpdates(buffer);
        } catch (...) {
            // A second failure while unmounting is swallowed so that the caller sees the exception
            // from applyUpdates.
            try {
                tree->unmountTree();
            } catch (...) {
            }
            throw;
        }
    }
    // The end of an apply, committed or aborted; the tree is unmounted either way.
    void endApply(bool keep, void *buffer)
    {
        RMVerUpdLock hold(self);
        RMTree *tree = self->getTree();
        try {
            if (keep)
                self->commitUpdates(buffer);
            else
                self->abortUpdates();
        } catch (...) {
            tree->unmountTree();
            throw;
        }
        tree->unmountTree();
    }
    // Both endings share endApply; abort has no use for the buffer and passes null.
    void commit(void *buffer) override { endApply(true, buffer); }
    void abort() override { endApply(false, nullptr); }
    void clearProposed() override
    {
        RMVerUpdLock hold(self);
        self->clearUpdates();
    }
    // Either part may be absent: a null proposed sends no state value, and a null or zero-length
    // message sends no provider message. The function returns nothing, so a refused vote shows up
    // only in the trace.
    void vote(gr_sv_vote_value_t value, const rmfg::GroupState *proposed, const uint8_t *message,
              uint32_t length) override
    {
        // The group client's structures hold plain char pointers, hence the casts that drop const.
        // Both structures live on this stack frame and point at the engine's own data.
        gr_sv_state_value_t state{static_cast<int32_t>(rmfg::kGroupStateSize),
                                  reinterpret_cast<char *>(const_cast<rmfg::GroupState *>(proposed))};
        gr_sv_provider_message_t msg{static_cast<int32_t>(length),
                                     reinterpret_cast<char *>(const_cast<uint8_t *>(message))};
        const gr_sv_rc_t rc =
            self->vote(value, GR_SV_NULL_VOTE, proposed ? &state : nullptr, message && length ? &msg : nullptr);
        if (rc != GR_SV_OK) {
            char text[64];
            snprintf(text, sizeof text, "vote refused: %d", static_cast<int>(rc));
            trace(text);
        }
    }
    void applyMessage(unsigned type, int node, void *data, unsigned length) override
    {
        // The self-> is essential in this and the following forwards: the bare name would be this
        // override, which would call itself without end.
        self->applyMessage(type, node, data, length);
    }
    void commitMessage(unsigned type, int node, void *data, unsigned length) override
    {
        self->commitMessage(type, node, data, length);
    }
    void abortMessage(unsigned type, int node, void *data, unsigned length) override
    {
        self->abortMessage(type, node, data, length);
    }
    void groupLeaderChanged(int oldNumber, uint64_t oldId, int newNumber, uint64_t newId) override
    {
        self->groupLeaderChanged(oldNumber, oldId, newNumber, newId);
    }
    void membershipChanged(unsigned *joined, unsigned joinedCount, unsigned *left, unsigned leftCount) override
    {
        self->membershipChanged(joined, joinedCount, left, leftCount);
    }
    void groupDied() override
    {
        // The group is gone with group services: the manager ends in order, and a new
        // process joins anew.
        if (pRMDaemon)
            pRMDaemon->setExitCode(1);
    }
    void trace(const char *text) override
    {
        if (pRmfTrace)
            pRmfTrace->recordString(RM_TRACE_INFO, 1, kTraceProto, text);
    }
};

// Builds the local data first, then, for a peer domain, blocks until this node has joined the
// group and the member count has reached the quorum. Any failure on the way leaves by exception
// with the data freed.
RMVerUpdGbl::RMVerUpdGbl(RMVuObject *objects, unsigned int count, RMRmcp *rmcp, char *clusterName,
                         RMController *controller, char *groupName, unsigned int quorum, char *setName)
    : RMVerUpd(objects, count, rmcp, clusterName, setName), GSProvider(groupName, 1, nullptr), pItsGblData(nullptr)
{
    // The nothrow form lets an allocation failure be reported as an RMOperError with ENOMEM, like
    // the other errors raised here.
    auto *d = new (std::nothrow) RMVerUpdGblData;
    if (!d)
        throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, RMFG_FILE, "malloc", ENOMEM);
    d->self = this;
    d->rmcp = rmcp;
    d->controller = controller;
    try {
        zt_uint64_t committed = 0;
        getCommittedVersion(&committed);
        d->engine = std::make_unique<rmfg::VuProtocol>(*d, quorum, committed);
        const char *cluster = rmcp ? rmcp->getClusterName() : nullptr;
        // A null rmcp, a missing cluster name or the name "IW" gives a non-peer object. The engine
        // exists even then, so the membership queries still have something to ask.
        d->peer = cluster && strcmp(cluster, "IW") != 0;
    } catch (...) {
        // The data has not been published in pItsGblData yet, so no callback can hold it and a
        // plain delete is enough.
        delete d;
        throw;
    }
    // Published before the join, because the callbacks find the engine through this pointer and
    // the join's outcome arrives through them.
    pItsGblData = d;
    if (!d->peer)
        return;
    try {
        gr_sv_group_attributes_t a{};
        a.gs_version = 0;
        a.gs_sizeof_group_attributes = 40;
        a.gs_client_version = 0;
        a.gs_batch_control = GR_SV_BATCH_BOTH;
        a.gs_num_phases = GR_SV_N_PHASE;
        a.gs_source_reflection_num_phases = GR_SV_1_PHASE;
        a.gs_group_default_vote = GR_SV_VOTE_REJECT;
        a.gs_merge_control = GR_SV_DISSOLVE_MERGE;
        a.gs_time_limit = 0;
        a.gs_source_reflection_time_limit = 0;
        a.gs_group_name = groupName;
        a.gs_source_group_name = nullptr;
        setGroupAttributes(&a);
        if (!controller)
            throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, RMFG_FILE, "join", GR_SV_NO_INIT);
        controller->startCallbackThread(nullptr, nullptr);
        // Each round is begin, joinGroup, wait, results. A collision is tried again after 50 ms, a
        // refusal without a local error after a second; any other return code ends construction.
        while (getClientState() != kestiv_gscl::GS_IAM_JOINED) {
            // Comes before joinGroup because the callback thread is already started and could
            // deliver the outcome before that call returns. When joinGroup fails, cancel takes the
            // begin back.
            d->engine->begin(GR_SV_JOIN);
            traceStep("joining");
            const gr_sv_rc_t rc = joinGroup();
            if (rc == GR_SV_COLLIDE) {
                d->engine->cancel();
                pause(50);
                continue;
            }
            if (rc != GR_SV_OK) {
                d->engine->cancel();
                throw RMOperError("RMVerUpdGbl::RMVerUpdGbl", __LINE__, RMFG_FILE, "join", static_cast<int>(rc));
            }
            waitForProtocolComplete();
            // A starting value that is neither approval nor rejection, so if results leaves it
            // untouched the loop goes round again.
            gr_sv_notification_type_t type = GR_SV_RESPONSIVENESS_NOTIFICATION;
            gr_sv_summary_code_t summary{};
            int local = 0;
            cu_error_t *err = nullptr;
            d->engine->results(&type, &summary, &local, &err);
            if (type == GR_SV_APPROVED_NOTIFICATION) {
                cu_rel_error_1(err);
                break;
            }
            // Only a rejection that this node caused and has an error for is final. The error goes
            // into the exception here; the other paths release it themselves.
            if (type == GR_SV_REJECTED_NOTIFICATION && local && err)
                throw kestiv_base::CErrorException(err);
            cu_rel_error_1(err);
            traceStep("join refused, trying again");
            pause(1000);
        }
        traceStep("joined");
        // No time limit applies: with a quorum of 2 and only this node in the group, construction
        // polls once a second until another member arrives.
        while (d->engine->memberCount() < static_cast<int>(d->engine->quorum()))
            pause(1000);
        traceStep("quorum reached");
    } catch (...) {
        {
            // The destructor does not run for an object whose constructor threw, so the same order
            // is followed here: take the exclusive lock, which waits for running callbacks, clear
            // the pointer so later ones do nothing, then close and delete.
            std::unique_lock<std::shared_mutex> hold(g_callbacks);
            pItsGblData = nullptr;
        }
        d->engine->close();
        delete d;
        throw;
    }
}

RMVerUpdGbl::~RMVerUpdGbl()
{
    RMVerUpdGblData *d = pItsGblData;
    if (!d)
        return;
    // Leaving must come first, while pItsGblData is still set, since the callbacks that report the
    // leave's outcome need the engine.
    if (d->peer && getClientState() == kestiv_gscl::GS_IAM_JOINED)
        leave();
    {
        // The lock is shared by all objects of this class in the process, so this also waits for
        // callbacks running on other instances. It is released before close, once no new callback
        // can reach the data.
        std::unique_lock<std::shared_mutex> hold(g_callbacks);
        pItsGblData = nullptr;
    }
    d->engine->close();
    // Copied out because the test below comes after d is freed.
    const bool peer = d->peer;
    delete d;
    // The group client marks a notification done after its callback returned (the leave's
    // approval, an announcement that group services died): the provider may go only once
    // that mark is made. Idle, the wait answers at once unless a callback is running.
    if (peer && getClientState() == kestiv_gscl::GS_IAM_IDLE) {
        timespec limit{};
        waitForNotification(kestiv_gscl::GS_TRIGGER_AFTER_CALLBACK, kestiv_gscl_V1::GSGetAbsTime(&limit, 5), nullptr, nullptr);
    }
}

// One-phase leave, proposed again (at most three times) while the group keeps this node.
void RMVerUpdGbl::leave()
{
    for (int attempt = 0; attempt < 3 && getClientState() == kestiv_gscl::GS_IAM_JOINED; ++attempt) {
        // Starts as a collision so that the inner loop makes its first try. Collisions alone can
        // use up 50 tries at 100 ms, about 5 s for each attempt.
        gr_sv_rc_t rc = GR_SV_COLLIDE;
        for (int i = 0; i < 50 && rc == GR_SV_COLLIDE; ++i) {
            rc = leaveGroup(0, GR_SV_1_PHASE, 10);
            if (rc == GR_SV_COLLIDE)
                pause(100);
        }
        // Any other refusal gives up quietly with the node still joined; the destructor carries on
        // with its teardown.
        if (rc != GR_SV_OK)
            return;
        waitForProtocolComplete();
        // The outcome is signalled from within a callback, while the client state is read
        // separately, so the state gets up to 240 × 50 ms = 12 s to change before the leave is
        // proposed again.
        for (int i = 0; i < 240 && getClientState() == kestiv_gscl::GS_IAM_JOINED; ++i)
            pause(50);
    }
}

// ---- proposals ------------------------------------------------------------------------

namespace {
// Results of propose besides 0: kCollided means the group client turned the proposal down because
// of a collision, kBusy that the engine would not begin, so nothing was sent.
constexpr int kCollided = -1, kBusy = -2;
}

// A return of 0 means only that the proposal was sent. Whether the group approved it is known
// after waitForProtocolComplete, from the engine's results.
int RMVerUpdGbl::propose(unsigned int type, const void *data, unsigned int length, gr_sv_num_phases_t phases,
                         const char *function)
{
    RMVerUpdGblData *d = pItsGblData;
    if (!d->peer || getClientState() != kestiv_gscl::GS_IAM_JOINED)
        throw RMOperError(function, __LINE__, RMFG_FILE, "GSProvider::send_message", GR_SV_NOT_A_MEMBER);
    if (!d->engine->begin(GR_SV_PROVIDER_MESSAGE))
        return kBusy;
    // The type is cut to 16 bits here, which is why the public senders refuse anything above
    // 0xFFFF: 0x10001 would otherwise go out as type 1. The message then points into the engine's
    // send buffer, not at the caller's data.
    const uint32_t n = d->engine->firstChunk(static_cast<uint16_t>(type), data, length);
    gr_sv_provider_message_t m{static_cast<int32_t>(n),
                               reinterpret_cast<char *>(const_cast<uint8_t *>(d->engine->sendBuffer()))};
    const gr_sv_rc_t rc = send_message(&m, phases, 0);
    if (rc == GR_SV_OK)
        return 0;
    // No protocol is under way after a failed send, so the begin is withdrawn before either a
    // return or a throw.
    d->engine->cancel();
    if (rc == GR_SV_COLLIDE)
        return kCollided;
    throw RMOperError(function, __LINE__, RMFG_FILE, "GSProvider::send_message", static_cast<int>(rc));
}

// Proposes an n-phase message and returns without waiting for the vote. Collided and busy both
// come back as -1, leaving a retry to the caller. The two reserved types are refused so that a
// caller can't pass its data off as an update or an error.
int RMVerUpdGbl::sendMessage(unsigned int type, void *data, unsigned int length)
{
    if (!data || length == 0 || type == rmfg::kTypeUpdates || type == rmfg::kTypeError || type > 0xFFFF)
        throw RMOperError("RMVerUpdGbl::sendMessage", __LINE__, RMFG_FILE, "RMVerUpdGbl::sendMessage", EINVAL);
    return propose(type, data, length, GR_SV_N_PHASE, "RMVerUpdGbl::sendMessage") == 0 ? 0 : -1;
}

int RMVerUpdGbl::broadcastMessage(unsigned int type, void *data, unsigned int length)
{
    if (!data || length == 0 || type == rmfg::kTypeUpdates || type == rmfg::kTypeError || type > 0xFFFF)
        throw RMOperError("RMVerUpdGbl::broadcastMessage", __LINE__, RMFG_FILE, "RMVerUpdGbl::broadcastMessage",
                          EINVAL);
    // A broadcast has a single phase and must fit in one chunk; a length of exactly kChunkData is
    // still accepted.
    if (length > rmfg::kChunkData)
        throw RMOperError("RMVerUpdGbl::broadcastMessage", __LINE__, RMFG_FILE, "RMVerUpdGbl::broadcastMessage",
                          EMSGSIZE);
    return propose(type, data, length, GR_SV_1_PHASE, "RMVerUpdGbl::sendMessage") == 0 ? 0 : -1;
}

void RMVerUpdGbl::doUpdates()
{
    RMVerUpdGblData *d = pItsGblData;
    if (!d->peer) {
        RMVerUpd::doUpdates();
        return;
    }
    // Held through every retry and wait, so a second thread's updates queue behind the first. The
    // mutex is not recursive: the thread that holds it must not call doUpdates again.
    std::lock_guard<std::mutex> serial(d->updates);
    try {
        for (;;) {
            // Fetched afresh on every round, so a retry sends what is recorded at that moment. The
            // copy outlives the inner block and stays valid until the protocol has ended.
            std::vector<uint8_t> changes;
            {
                RMVerUpdLock hold(this);
                void *buffer = nullptr;
                zt_uint32_t length = 0;
                getUpdates(&buffer, &length);
                // With nothing recorded there is nothing to vote on, and the call succeeds without
                // a proposal.
                if (!buffer || length == 0)
                    return;
                const uint8_t *b = static_cast<const uint8_t *>(buffer);
                changes.assign(b, b + length);
            }
            const int rc = propose(rmfg::kTypeUpdates, changes.data(), static_cast<unsigned int>(changes.size()),
                                   GR_SV_N_PHASE, "RMVerUpdGbl::sendMessage");
            if (rc == kCollided) {
                pause(50);
                continue;
            }
            // The updates mutex does not cover sendMessage or broadcastMessage, so one of their
            // proposals can still occupy the engine. That counts as a failure here, not as a
            // reason to retry.
            if (rc == kBusy)
                throw RMOperError("RMVerUpdGbl::doUpdates", __LINE__, RMFG_FILE, "sendMessage", -1);
            waitForProtocolComplete();
            gr_sv_notification_type_t type = GR_SV_RESPONSIVENESS_NOTIFICATION;
            gr_sv_summary_code_t summary{};
            int local = 0;
            cu_error_t *err = nullptr;
            d->engine->results(&type, &summary, &local, &err);
            if (type == GR_SV_APPROVED_NOTIFICATION) {
                cu_rel_error_1(err);
                return;
            }
            // Unlike the join, an error ends the update whether it was local or not. A refusal
            // without one is tried again after a second, with no limit on the rounds.
            if (err)
                throw kestiv_base::CErrorException(err);
            pause(1000);
        }
    } catch (...) {
        // A failed update takes its changes with it.
        try {
            // The lock taken in the loop was released during unwinding, so it can be taken again
            // here. An error while clearing is dropped so that the original exception is the one
            // rethrown.
            RMVerUpdLock hold(this);
            clearUpdates();
        } catch (...) {
        }
        throw;
    }
}

// The 5 s steps are not a timeout: this returns only once waitClear reports true.
void RMVerUpdGbl::waitForProtocolComplete()
{
    RMVerUpdGblData *d = pItsGblData;
    // The outcome's own signal, given by the callback that records it, in steps of 5 s.
    while (!d->engine->waitClear(std::chrono::seconds(5))) {
    }
}

// A non-null error is the caller's to deal with; the callers in this file either release it or put
// it into an exception.
int RMVerUpdGbl::getProtocolResults(gr_sv_notification_type_t *type, gr_sv_summary_code_t *summary,
                                    int *localFailure, cu_error_t **error)
{
    return pItsGblData->engine->results(type, summary, localFailure, error);
}

// ---- membership ---------------------------------------------------------------------

void RMVerUpdGbl::setQuorum(unsigned int quorum)
{
    pItsGblData->engine->setQuorum(quorum);
}

// Like the other queries here, this reads pItsGblData without the check that deliver makes, so it
// may be used only while the object is alive.
int RMVerUpdGbl::getGroupLeaderNodeNum()
{
    return pItsGblData->engine->leaderNumber();
}

zt_uint64_t RMVerUpdGbl::getGroupLeaderNodeId()
{
    return pItsGblData->engine->leaderId();
}

int RMVerUpdGbl::getMemberCount()
{
    return pItsGblData->engine->memberCount();
}

bool RMVerUpdGbl::isMember(unsigned int nodeNumber)
{
    return pItsGblData->engine->isMember(nodeNumber);
}

// ---- hooks ----------------------------------------------------------------------------

void RMVerUpdGbl::applyMessage(unsigned int, int, void *, unsigned int) {}
// These defaults do nothing. A hook that the engine calls during a callback runs with g_callbacks
// held shared, so it must not destroy an object of this class: the destructor would wait for the
// very callback it is running in.
void RMVerUpdGbl::commitMessage(unsigned int, int, void *, unsigned int) {}
void RMVerUpdGbl::abortMessage(unsigned int, int, void *, unsigned int) {}
void RMVerUpdGbl::groupLeaderChanged(int, zt_uint64_t, int, zt_uint64_t) {}
void RMVerUpdGbl::membershipChanged(unsigned int *, unsigned int, unsigned int *, unsigned int) {}

// ---- callbacks ----------------------------------------------------------------------

namespace {
// One callback: the engine's entry for it, unless the object's data is gone.
template <class Data, class Notice, class Entry> void deliver(Data *const &data, Notice *n, Entry entry)
{
    // The pointer is taken by reference so that it is read after the lock is held. Passed by
    // value, it would be read before the lock, and a destructor could free the data in between.
    std::shared_lock<std::shared_mutex> hold(g_callbacks);
    if (data)
        (data->engine.get()->*entry)(n);
}
} // namespace

// This and the four callbacks below differ only in the engine method they name. A notification
// that arrives after teardown has cleared the pointer is dropped without a vote.
void RMVerUpdGbl::delayedErrorCb(gr_sv_delayed_error_notification_t *notification)
{
    deliver(pItsGblData, notification, &rmfg::VuProtocol::delayedError);
}

void RMVerUpdGbl::nPhaseCb(gr_sv_n_phase_notification_t *notification)
{
    deliver(pItsGblData, notification, &rmfg::VuProtocol::nPhase);
}

void RMVerUpdGbl::approvedCb(gr_sv_approved_notification_t *notification)
{
    deliver(pItsGblData, notification, &rmfg::VuProtocol::approved);
}

void RMVerUpdGbl::rejectedCb(gr_sv_rejected_notification_t *notification)
{
    deliver(pItsGblData, notification, &rmfg::VuProtocol::rejected);
}

void RMVerUpdGbl::announcementCb(gr_sv_announcement_notification_t *notification)
{
    deliver(pItsGblData, notification, &rmfg::VuProtocol::announcement);
}

} // namespace kestiv_rmf
