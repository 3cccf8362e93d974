// Provider and subscriber objects: what each knows of its group, its requests, and the
// threads that wait for its notifications.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "gscl_objects.h"

using namespace kestiv_gscl;

namespace kestiv_gscl {

// Builds the short label used in the traces. It casts the client to GSProvider on the strength of
// type() and reads the id through the provider's own data, so a provider must be labelled while
// that data exists. The token and id getters take the object's read lock, so callers here do not
// hold the write lock.
kestiv_gscl_V1::GSString getTraceIdStr(const kestiv_gscl_V1::GSClient &client)
{
    // The longest provider label is about 79 characters with a 32-character group name and
    // full-width integers, and snprintf cuts anything longer.
    char buf[100];
    const char *group = client.getGroupName();
    if (client.type() == GS_PROVIDER) {
        const gr_sv_provider_t id = static_cast<const kestiv_gscl_V1::GSProvider &>(client).getId();
        // Instance comes before node here: instance 2 on node 5 of group g with token 7 gives
        // Prov[g,Id=2/5,T=7]. approvedCb prints the pair the other way round.
        snprintf(buf, sizeof buf, "Prov[%s,Id=%d/%d,T=%d]", group ? group : "", id._gs_provider_info._gs_instance_number,
                 id._gs_provider_info._gs_node_number, client.getToken());
    } else {
        snprintf(buf, sizeof buf, "Subs[G=%s,T=%d]", group ? group : "", client.getToken());
    }
    return kestiv_gscl_V1::GSString(buf);
}

} // namespace kestiv_gscl

namespace kestiv_gscl_V1 {

GSString getTraceIdStr(const GSClient &client) { return kestiv_gscl::getTraceIdStr(client); }

namespace {

const int kGroupNameMax = 32;

} // namespace

// ---- Waiting bookkeeping --------------------------------------------------------------------

GSxClientData::GSxClientData() : _groupName(kGroupNameMax + 1)
{
    // Cleaning the slots is what makes them free, because reserve_wfc looks for an owner of -1 and
    // a zeroed slot would not match.
    clean_summary_block(&lastsummary);
    for (auto &w : waiters)
        clean_wfc_block(&w);
}

// A zero where_received has no bit in common with any wait mask, so a cleaned record satisfies
// nobody.
void GSxClientData::clean_ntf_block(waitfor_notify_block_t *n) { *n = waitfor_notify_block_t{0, 0}; }

// Only the two type fields are reset. The rest of the summary keeps its old or indeterminate
// content and must not be read while the type is -1.
void GSxClientData::clean_summary_block(gr_sv_notification_summary_t *s)
{
    s->gs_notification_type = static_cast<gr_sv_notification_type_t>(-1);
    s->gs_protocol_type = static_cast<gr_sv_request_t>(-1);
}

void GSxClientData::clean_wfc_block(waitfor_control_block_t *b)
{
    memset(b, 0, sizeof *b);
    // Zero is not the empty value for these fields. An owner of -1 means the slot is free, and an
    // eval_result of -1 means no answer yet, which is the value the wait loop keeps testing for.
    b->owner = static_cast<gscl_thread_t>(-1);
    b->eval_result = -1;
    clean_summary_block(&b->summary);
}

// Takes the first slot that is free or already belongs to this thread, wipes it and stores the
// wait conditions. Returns null when other threads hold every slot. The caller holds _wait_mutex,
// since the slots are shared with the notifying thread.
waitfor_control_block_t *GSxClientData::reserve_wfc(gscl_thread_t thread, int where, int onlyMine)
{
    for (auto &w : waiters)
        if (w.owner == static_cast<gscl_thread_t>(-1) || pthread_equal(w.owner, thread)) {
            clean_wfc_block(&w);
            w.owner = thread;
            w.req.where_to_wait = where;
            w.req.only_for_my_req = onlyMine;
            return &w;
        }
    return nullptr;
}

// Only the owner is reset. The old result stays in the slot until reserve_wfc cleans it, so
// anything needed from it has to be copied out first.
void GSxClientData::release_wfc(waitfor_control_block_t *b) { b->owner = static_cast<gscl_thread_t>(-1); }

// Tests one waiter against a notice that has just arrived. The point of notice must overlap the
// mask, and an only-mine waiter also needs is_for_my_req. On a match the summary is copied into
// the waiter's own slot, so a later notice overwriting lastsummary cannot change what this waiter
// is handed.
int GSxClientData::CanSatisfyWaiter(GSClientType, waitfor_control_block_t *b, const waitfor_notify_block_t &n,
                                    const gr_sv_notification_summary_t &s)
{
    if ((n.where_received & b->req.where_to_wait) && (!b->req.only_for_my_req || n.is_for_my_req)) {
        b->summary = s;
        b->eval_result = GS_WAITFOR_RECEIVED;
        return GS_WAITFOR_RECEIVED;
    }
    return -1;
}

// Tests a waiter against the last recorded notice, for a thread that begins to wait after the
// notice came. It returns the slot's eval_result, which is still -1 if nothing matched.
int GSxClientData::IsAlreadySatisfied(GSClientType type, waitfor_control_block_t *b)
{
    // No request has been made yet, so an only-mine waiter has nothing to wait for and gets
    // GS_WAITFOR_NOT_REQUESTED instead of blocking.
    if (last_prot_request == -1) {
        if (b->req.only_for_my_req) {
            clean_summary_block(&b->summary);
            b->eval_result = GS_WAITFOR_NOT_REQUESTED;
        }
    } else if ((lastntf.where_received & b->req.where_to_wait) &&
               (type == GS_SUBSCRIBER || !b->req.only_for_my_req ||
                (lastntf.is_for_my_req &&
                 (lastsummary.gs_notification_type != GR_SV_N_PHASE_NOTIFICATION || !lastntf_taken)))) {
        b->summary = lastsummary;
        b->eval_result = GS_WAITFOR_RECEIVED;
    }
    return b->eval_result;
}

// Runs if the thread is cancelled inside waitForNotification. A cancelled condition wait takes the
// mutex again before cleanup handlers run, so this one must free the thread's slot and then
// unlock. Without it the slot and the mutex would stay held for good.
void GSxClientData::cleanup_for_waitFor(void *data)
{
    auto *d = static_cast<GSxClientData *>(data);
    const gscl_thread_t self = pthread_self();
    for (auto &w : d->waiters)
        if (pthread_equal(w.owner, self) && w.owner != static_cast<gscl_thread_t>(-1))
            release_wfc(&w);
    d->_wait_mutex.unlock();
}

// Records a request, or with type -1 only wakes the waiters. The notice for a request may arrive
// before this runs, so the old record cannot simply be wiped.
int GSClient::startProtocolRequested(int type)
{
    GSxClientData *d = _clData;
    d->_wait_mutex.lock();
    if (type != -1) {
        d->last_prot_request = type;
        // What came before the request is stale; a notice of its protocol recorded while
        // the call ran answers it, and stays for the waiters.
        const bool answered = d->requesting_from != GSxClientData::kNotRequesting &&
                              d->notices_seen != d->requesting_from && d->lastsummary.gs_protocol_type == type;
        if (!answered) {
            GSxClientData::clean_ntf_block(&d->lastntf);
            GSxClientData::clean_summary_block(&d->lastsummary);
        }
        // The mark serves one request. Left in place, it would let a later request compare against
        // an old count.
        d->requesting_from = GSxClientData::kNotRequesting;
    } else if (!d->isInCallback) {
        // Nothing was recorded, so the waiters are woken to look at the client state again. During
        // a callback this is skipped, as the notice that ends the callback broadcasts anyway.
        d->_wait_cond.broadcast();
    }
    d->_wait_mutex.unlock();
    GSdebugf(GSCL_TRC_WAITING, "startProtocolRequested(%s) type=%s\n", static_cast<char *>(getTraceIdStr(*this)),
             gscl_request_type_name(static_cast<gr_sv_request_t>(type)));
    return 0;
}

int GSClient::setVoteIsSubmitted()
{
    GSxClientData *d = _clData;
    d->_wait_mutex.lock();
    for (auto &w : d->waiters)
        w.vote_submitted = 1;
    // The notice voted on is used up, so its bits are dropped and the next wait needs a new one.
    // If the count has moved past voting_on, say 8 against 7, a newer notice is already recorded
    // and must be kept for the waiters.
    if (d->notices_seen == d->voting_on)
        d->lastntf.where_received = 0;
    d->_wait_mutex.unlock();
    GSdebugf(GSCL_TRC_WAITING, "setVoteIsSubmitted(%s)\n", static_cast<char *>(getTraceIdStr(*this)));
    return 0;
}

namespace {

// The summary a waiter is handed, from a notification of any kind.
gr_sv_notification_summary_t gscl_summarize(const void *notification)
{
    gr_sv_notification_summary_t s{};
    // The type is read before the structure is known, which relies on each notification structure
    // starting with its type field.
    const auto type = *static_cast<const gr_sv_notification_type_t *>(notification);
    s.gs_notification_type = type;
    // Kinds that carry no protocol, such as announcements, keep this -1. startProtocolRequested
    // compares the field with the request type, so such a notice never counts as the answer to a
    // real request.
    s.gs_protocol_type = static_cast<gr_sv_request_t>(-1);
    auto protocol = [&](gr_sv_request_t t, gr_sv_summary_code_t code, const gr_sv_proposal_t *p) {
        s.gs_protocol_type = t;
        // A notification may come without a proposal, and that is reported as no change.
        s.gs_whats_changed = p ? p->gs_whats_changed : GR_SV_NO_CHANGE;
        s.gs_summary_code = code;
    };
    switch (type) {
    case GR_SV_DELAYED_ERROR_NOTIFICATION: {
        auto *n = static_cast<const gr_sv_delayed_error_notification_t *>(notification);
        s.gs_protocol_type = n->gs_protocol_type;
        s.gs_delayed_return_code = n->gs_delayed_return_code;
        break;
    }
    case GR_SV_N_PHASE_NOTIFICATION: {
        auto *n = static_cast<const gr_sv_n_phase_notification_t *>(notification);
        protocol(n->gs_protocol_type, n->gs_summary_code, n->gs_proposal);
        break;
    }
    case GR_SV_APPROVED_NOTIFICATION: {
        auto *n = static_cast<const gr_sv_approved_notification_t *>(notification);
        protocol(n->gs_protocol_type, n->gs_summary_code, n->gs_proposal);
        break;
    }
    case GR_SV_REJECTED_NOTIFICATION: {
        auto *n = static_cast<const gr_sv_rejected_notification_t *>(notification);
        protocol(n->gs_protocol_type, n->gs_summary_code, n->gs_proposal);
        break;
    }
    case GR_SV_ANNOUNCEMENT_NOTIFICATION:
        s.gs_summary_code = static_cast<const gr_sv_announcement_notification_t *>(notification)->gs_summary_code;
        break;
    case GR_SV_SUBSCRIPTION_NOTIFICATION:
        s.gs_protocol_type = GR_SV_SUBSCRIPTION;
        s.gs_subscription_type =
            static_cast<const gr_sv_subscription_notification_t *>(notification)->gs_subscription_type;
        break;
    default:
        break;
    }
    return s;
}

} // namespace

int GSClient::setNotificationReceived(int where, const void *notification, int myreq)
{
    // A subscriber has no proposals of its own to tell apart, so each notice it gets counts as its
    // own.
    if (type() == GS_SUBSCRIBER)
        myreq = 1;
    // Notifications that answer no request of this object are not recorded.
    if (!myreq)
        return 0;
    GSxClientData *d = _clData;
    // The call made before the callback only raises isInCallback. While it is up,
    // waitForNotification does not report GS_WAITFOR_NOT_A_MEMBER, so a waiter whose client is
    // already idle still receives the notice recorded after the callback.
    if (where & GS_TRIGGER_BEFORE_CALLBACK) {
        d->_wait_mutex.lock();
        d->isInCallback = 1;
        d->_wait_mutex.unlock();
        return 0;
    }
    const gr_sv_notification_summary_t s = gscl_summarize(notification);
    GSdebugf(GSCL_TRC_WAITING, "setNotify(%s, where=%x,what=%s,type=%s) IS_MYREQ=%d\n",
             static_cast<char *>(getTraceIdStr(*this)), where, gscl_notification_type_name(s.gs_notification_type),
             gscl_request_type_name(s.gs_protocol_type), myreq);
    d->_wait_mutex.lock();
    const waitfor_notify_block_t n{where, myreq};
    int taken = 0;
    // Waiters already registered are served directly in their slots. taken remembers whether any
    // of them got this notice, which IsAlreadySatisfied needs for the n-phase rule.
    for (auto &w : d->waiters)
        if (w.owner != static_cast<gscl_thread_t>(-1) &&
            GSxClientData::CanSatisfyWaiter(type(), &w, n, s) == GS_WAITFOR_RECEIVED)
            taken = 1;
    d->lastntf_taken = taken;
    // The points of notice accumulate until they are cleared, while the summary and the request
    // flag describe only the latest notice.
    d->lastntf.where_received |= where;
    d->lastntf.is_for_my_req = myreq;
    d->lastsummary = s;
    // All waiters share one condition, including threads waiting for a free slot, so everyone is
    // woken and each checks its own slot.
    d->_wait_cond.broadcast();
    // A notice is counted once, when its callback has ended. The marks requesting_from and
    // voting_on are compared with this count.
    if (where & GS_TRIGGER_AFTER_CALLBACK) {
        d->isInCallback = 0;
        ++d->notices_seen;
    }
    d->_wait_mutex.unlock();
    return 0;
}

namespace {

// Maps the error number from a failed condition wait to a wait result. A timeout is not treated as
// a failure: it becomes GS_WAITFOR_PENDING, and the caller may wait again.
GSWaitForRC gscl_wait_error(int rc)
{
    switch (rc) {
    case ETIMEDOUT:
        return GS_WAITFOR_PENDING;
    case EINVAL:
        return GS_WAITFOR_EINVAL;
    case EPERM:
        return GS_WAITFOR_EPERM;
    case EFAULT:
        return GS_WAITFOR_EFAULT;
    case EDEADLK:
        return GS_WAITFOR_EDEADLK;
    default:
        return GS_WAITFOR_ERROR;
    }
}

} // namespace

GSWaitForRC GSClient::waitForNotification(int trigger, const struct timespec *abstime, gr_sv_notification_type_t *type_out,
                                          gr_sv_notification_summary_t *summary_out)
{
    // The two response flags exclude each other. Any-callback wins if both are given, and
    // only-requested is the default if neither is.
    if (trigger & GS_RESPOND_TO_ANY_CALLBACKS)
        trigger &= ~GS_RESPOND_TO_ONLY_REQUESTED;
    else
        trigger |= GS_RESPOND_TO_ONLY_REQUESTED;
    const int onlyMine = !(trigger & GS_RESPOND_TO_ANY_CALLBACKS);
    // Both forms are turned away before the lock is taken, so onlyMine is always 1 below this
    // point.
    if ((trigger & GS_RESPOND_TO_ANY_CALLBACKS) || (trigger & GS_TRIGGER_BEFORE_CALLBACK)) {
        GSdebugf(GSCL_TRC_OBJECTS, "waitFor where_what=%x not supported\n", trigger);
        return GS_WAITFOR_NOT_SUPPORTED;
    }
    GSxClientData *d = _clData;
    const GSClientType t = type();
    int result = -1;
    gr_sv_notification_summary_t summary;
    GSxClientData::clean_summary_block(&summary);
    d->_wait_mutex.lock();
    // The push and pop are macros that must pair up in the same block, so no return may be placed
    // between them. Results are gathered in result and returned at the end.
    pthread_cleanup_push(GSxClientData::cleanup_for_waitFor, d);
    waitfor_control_block_t *b = d->reserve_wfc(pthread_self(), trigger, onlyMine);
    int wrc = 0;
    // All slots are taken, so wait for one. Each wake tries again, even after a timeout, and a
    // failed wait that still yields no slot ends as GS_WAITFOR_PENDING. abstime is a point in
    // time, so this loop and the one below share a single deadline.
    while (!b && wrc == 0) {
        wrc = d->_wait_cond.wait(d->_wait_mutex, abstime);
        b = d->reserve_wfc(pthread_self(), trigger, onlyMine);
    }
    if (!b) {
        result = GS_WAITFOR_PENDING;
    } else {
        result = d->IsAlreadySatisfied(t, b);
        // An idle client outside a callback can expect no notice, so waiting would be pointless.
        // getClientState takes the object lock while _wait_mutex is held. Code that holds the
        // object lock must therefore not take _wait_mutex, or the two orders could deadlock.
        if (result == -1 && !d->isInCallback && getClientState() == GS_IAM_IDLE)
            result = GS_WAITFOR_NOT_A_MEMBER;
        while (result == -1) {
            wrc = d->_wait_cond.wait(d->_wait_mutex, abstime);
            // The slot is read first, since setNotificationReceived may have filled it while this
            // thread slept. The shared record is tried next, and the wait error comes last, so a
            // notice that arrives together with the timeout still wins. A spurious wake leaves
            // result at -1 and the loop goes round.
            result = b->eval_result;
            if (result == -1)
                result = d->IsAlreadySatisfied(t, b);
            if (result == -1 && !d->isInCallback && getClientState() == GS_IAM_IDLE)
                result = GS_WAITFOR_NOT_A_MEMBER;
            if (result == -1 && wrc != 0)
                result = gscl_wait_error(wrc);
        }
        // Copied while the mutex is held and before the slot is released, because another thread
        // may then take and wipe it.
        if (result == GS_WAITFOR_RECEIVED)
            summary = b->summary;
        GSxClientData::release_wfc(b);
        bool anyOwned = false;
        for (auto &w : d->waiters)
            anyOwned = anyOwned || w.owner != static_cast<gscl_thread_t>(-1);
        // The last waiter to go clears the bits it waited for, so the next wait needs a fresh
        // notice. While other slots are owned the bits stay, as those threads may still have to
        // look at them.
        if (!anyOwned)
            d->lastntf.where_received &= ~trigger;
    }
    // The argument 0 drops the handler without running it: the slot is already released, and the
    // unlock follows here.
    pthread_cleanup_pop(0);
    d->_wait_mutex.unlock();
    if (result == GS_WAITFOR_RECEIVED) {
        if (summary_out)
            *summary_out = summary;
        if (type_out)
            *type_out = summary.gs_notification_type;
        GSdebugf(GSCL_TRC_WAITING, "GSClient::waitFor(%s) where=%x, notify=%s sumCode=%s _SATISFIED\n",
                 static_cast<char *>(getTraceIdStr(*this)), trigger,
                 gscl_notification_type_name(summary.gs_notification_type),
                 gscl_summary_code_names(summary.gs_summary_code));
    } else {
        // On failure only the two type fields are written, so the caller must not read the rest of
        // the summary.
        if (summary_out) {
            summary_out->gs_notification_type = static_cast<gr_sv_notification_type_t>(-1);
            summary_out->gs_protocol_type = static_cast<gr_sv_request_t>(-1);
        }
        if (type_out)
            *type_out = static_cast<gr_sv_notification_type_t>(-1);
        GSdebugf(GSCL_TRC_WAITING, "GSClient::waitFor(%s) where=%x, notify=%s is not matched..so wait again\n",
                 static_cast<char *>(getTraceIdStr(*this)), trigger,
                 gscl_notification_type_name(summary.gs_notification_type));
    }
    return static_cast<GSWaitForRC>(result);
}

// ---- GSClient -----------------------------------------------------------------------------------

GSClient::GSClient(const char *groupName) : _clData(new GSxClientData)
{
    // The name is set before the object is registered, so the controller never sees a client with
    // an unset name. Without a controller the object exists but is not registered.
    setGroupName(groupName);
    if (GSController *ctl = GSController::theController())
        ctl->addClient(this);
}

GSClient::~GSClient()
{
    // The client is taken off the controller before its data is freed.
    if (GSController *ctl = GSController::theController())
        ctl->removeClient(this);
    delete _clData;
}

void GSClient::delayedErrorCb(gr_sv_delayed_error_notification_t *) {}

const char *GSClient::getGroupName() const { return _clData->_groupName; }

void GSClient::setGroupName(const char *name)
{
    WriteLock();
    _clData->_groupName.set_string(name ? name : "", kGroupNameMax);
    WriteUnlock();
}

namespace {

// The state, token and id change on the dispatching thread while application threads
// read them: every access is one locked step.
template <class T> T gscl_locked_read(const GSLockableObject &o, const T &field)
{
    // The field arrives by reference so that it is read under the lock; passed by value, it would
    // be copied before ReadLock. The cast is needed because const getters call this.
    auto &lock = const_cast<GSLockableObject &>(o);
    lock.ReadLock();
    const T v = field;
    lock.ReadUnlock();
    return v;
}

} // namespace

GSClientState GSClient::getClientState() const { return gscl_locked_read(*this, _clData->_state); }
GSClientState GSClient::getOldClientState() const { return gscl_locked_read(*this, _clData->_oldstate); }
gr_sv_token_t GSClient::getToken() const { return gscl_locked_read(*this, _clData->_token); }

void GSClient::setToken(int token)
{
    WriteLock();
    _clData->_token = token;
    WriteUnlock();
}

// Returns whether the client is a member and fills the list only if it is. A null pointer just
// asks the question.
bool GSClient::getMembers(GSMembershipList *members)
{
    ReadLock();
    const bool member = _clData->_state != GS_IAM_IDLE;
    if (member && members)
        *members = _clData->_members;
    ReadUnlock();
    return member;
}

int GSClient::getMemberCount()
{
    ReadLock();
    // An idle client reports 0 members, whatever the stored list still holds.
    const int n = _clData->_state != GS_IAM_IDLE ? _clData->_members.count() : 0;
    ReadUnlock();
    return n;
}

bool GSClient::getMemberAt(int index, gr_sv_provider_t *member)
{
    ReadLock();
    // The range check and the read share one lock, so the list cannot shrink in between. With 3
    // members, index 2 succeeds and index 3 returns false, leaving the output untouched.
    const int n = _clData->_state != GS_IAM_IDLE ? _clData->_members.count() : 0;
    const bool ok = member && index >= 0 && index < n;
    if (ok)
        *member = _clData->_members.at(index);
    ReadUnlock();
    return ok;
}

bool GSClient::getCurrentStateValue(GSStateValue *value)
{
    ReadLock();
    // Unlike getMembers, this copies the value even for an idle client, so the return value alone
    // tells whether it belongs to a current membership.
    if (value)
        *value = _clData->_currentStateValue;
    const bool member = _clData->_state != GS_IAM_IDLE;
    ReadUnlock();
    return member;
}

bool GSClient::getProposedStateValue(GSStateValue *value)
{
    ReadLock();
    if (value)
        *value = _clData->_proposedStateValue;
    const bool member = _clData->_state != GS_IAM_IDLE;
    ReadUnlock();
    return member;
}

void GSClient::setClientState(GSClientState state)
{
    // Traced before WriteLock, since the label and getClientState take the read lock themselves.
    if (type() == GS_PROVIDER)
        GSdebugf(GSCL_TRC_OBJECTS, "Client[%s] ClientState: %s to %s.\n", static_cast<char *>(getTraceIdStr(*this)),
                 kestiv_gscl::gscl_GSClientStateName(getClientState()), kestiv_gscl::gscl_GSClientStateName(state));
    WriteLock();
    // The previous state is saved before it is overwritten. After JOINING to JOINED the pair shows
    // a join that has just succeeded, which approvedCb tests. Setting JOINED twice would lose
    // that.
    _clData->_oldstate = _clData->_state;
    _clData->_state = state;
    WriteUnlock();
}

void GSClient::eraseMembers()
{
    WriteLock();
    _clData->_members.eraseall();
    WriteUnlock();
}

void GSClient::setMembers(const gr_sv_membership_t *m)
{
    WriteLock();
    _clData->_members.copy(m);
    WriteUnlock();
}

void GSClient::setMembers(const GSMembershipList &m)
{
    WriteLock();
    _clData->_members.copy(m);
    WriteUnlock();
}

void GSClient::plusMembers(const gr_sv_membership_t *m)
{
    WriteLock();
    _clData->_members.plus(m);
    WriteUnlock();
}

void GSClient::minusMembers(const gr_sv_membership_t *m)
{
    WriteLock();
    _clData->_members.minus(m);
    WriteUnlock();
}

void GSClient::setCurrentStateValue(const gr_sv_state_value_t *v)
{
    WriteLock();
    _clData->_currentStateValue = v;
    WriteUnlock();
}

void GSClient::setProposedStateValue(const gr_sv_state_value_t *v)
{
    WriteLock();
    _clData->_proposedStateValue = v;
    WriteUnlock();
}

// ---- GSProvider ---------------------------------------------------------------------------------

GSProvider::GSProvider(const char *groupName, short instance, const char *localName)
    : GSClient(groupName), _provData(new GSxProviderData)
{
    GSxProviderData *d = _provData;
    d->_inst_number = instance;
    // No id has been assigned yet, so traces show Id=-1/-1 until setId is called.
    d->_myId._gs_provider_info._gs_instance_number = -1;
    d->_myId._gs_provider_info._gs_node_number = -1;
    // The pointer leads into the object's own attributes, so the defaults below are written in
    // place. setGroupAttributes can replace them before joinGroup.
    gr_sv_group_attributes_t *a = d->_attributes.getAttributes();
    a->gs_version = 0;
    a->gs_client_version = 0;
    a->gs_batch_control = GR_SV_NO_BATCHING;
    a->gs_num_phases = GR_SV_1_PHASE;
    a->gs_source_reflection_num_phases = GR_SV_1_PHASE;
    a->gs_group_default_vote = GR_SV_VOTE_APPROVE;
    a->gs_merge_control = GR_SV_DISSOLVE_MERGE;
    a->gs_time_limit = 0;
    a->gs_source_reflection_time_limit = 0;
    d->_attributes.setGroupName(getGroupName());
    d->_attributes.setSourceGroupName(nullptr);
    if (localName) {
        d->_local_name = localName;
    } else {
        // The default local name joins group and instance, so group g with instance 2 becomes g_2.
        // A 32-character group name and a six-character short need 39 characters, which fits.
        char buf[64];
        snprintf(buf, sizeof buf, "%s_%d", getGroupName(), instance);
        d->_local_name = buf;
    }
    GSdebugf(GSCL_TRC_OBJECTS, "%s created\n", static_cast<char *>(getTraceIdStr(*this)));
}

GSProvider::~GSProvider()
{
    // The label is taken first because it reads the id from _provData, which is deleted below.
    const GSString id = getTraceIdStr(*this);
    GSdebugf(GSCL_TRC_OBJECTS, "%s destroyed\n", static_cast<char *>(id));
    // A joined provider only gets a warning here; this destructor sends no leave request.
    if (getClientState() == GS_IAM_JOINED)
        GSdebugf(GSCL_TRC_WARNING, "The provider(%s) is being deleted before leaving the group.\n",
                 static_cast<char *>(id));
    delete _provData;
}

GSClientType GSProvider::type() const { return GS_PROVIDER; }

const char *GSProvider::getLocalName() const { return _provData->_local_name; }
gr_sv_provider_t GSProvider::getId() const { return gscl_locked_read(*this, _provData->_myId); }
// This is the instance number asked for in joinGroup, kept apart from the one inside the id that
// setId stores.
short GSProvider::getInstanceNumber() const { return _provData->_inst_number; }
void GSProvider::setInstanceNumber(short instance) { _provData->_inst_number = instance; }

void GSProvider::setId(gr_sv_provider_t id)
{
    WriteLock();
    _provData->_myId = id;
    WriteUnlock();
}

void GSProvider::setGroupAttributes(const gr_sv_group_attributes_t *attributes)
{
    if (!attributes)
        return;
    WriteLock();
    _provData->_attributes.copy(attributes);
    WriteUnlock();
}

void GSProvider::getGroupAttributes(gr_sv_group_attributes_t *attributes)
{
    if (!attributes)
        return;
    ReadLock();
    *attributes = *_provData->_attributes.getAttributes();
    ReadUnlock();
}

void GSProvider::nPhaseCb(gr_sv_n_phase_notification_t *n)
{
    GSdebugf(GSCL_TRC_OBJECTS, "nPhaseCb(%s) for %s\n", static_cast<char *>(getTraceIdStr(*this)),
             gscl_request_type_name(n->gs_protocol_type));
}

void GSProvider::approvedCb(gr_sv_approved_notification_t *n)
{
    const GSString id = getTraceIdStr(*this);
    // Without a proposal the proposer is shown as 0.0.
    const gr_sv_provider_t by = n->gs_proposal ? n->gs_proposal->gs_proposed_by : gr_sv_provider_t{};
    GSdebugf(GSCL_TRC_OBJECTS, "approvedCb(%s) for %s by [%d.%d]\n", static_cast<char *>(id),
             gscl_request_type_name(n->gs_protocol_type), by._gs_provider_info._gs_node_number,
             by._gs_provider_info._gs_instance_number);
    if (n->gs_protocol_type == GR_SV_JOIN && getOldClientState() == GS_IAM_JOINING && getClientState() == GS_IAM_JOINED)
        GSdebugf(GSCL_TRC_OBJECTS, "My Join(%s) is approved\n", static_cast<char *>(id));
    else if (n->gs_protocol_type == GR_SV_FAILURE_LEAVE)
        GSdebugf(GSCL_TRC_OBJECTS, "%s Failure approved.\n", static_cast<char *>(id));
}

void GSProvider::rejectedCb(gr_sv_rejected_notification_t *n)
{
    const GSString id = getTraceIdStr(*this);
    GSdebugf(GSCL_TRC_OBJECTS, "rejectedCb(%s) for %s\n", static_cast<char *>(id),
             gscl_request_type_name(n->gs_protocol_type));
    // A rejected join shows as a change from JOINING back to IDLE, so the state must have been set
    // before this callback runs.
    if (n->gs_protocol_type == GR_SV_JOIN && getOldClientState() == GS_IAM_JOINING && getClientState() == GS_IAM_IDLE)
        GSdebugf(GSCL_TRC_OBJECTS, "My join(%s) is rejected.\n", static_cast<char *>(id));
    else if (n->gs_protocol_type == GR_SV_FAILURE_LEAVE)
        GSdebugf(GSCL_TRC_OBJECTS, "%s Failure rejected.\n", static_cast<char *>(id));
}

void GSProvider::announcementCb(gr_sv_announcement_notification_t *n)
{
    GSdebugf(GSCL_TRC_OBJECTS, "announcementCb(%s) %s\n", static_cast<char *>(getTraceIdStr(*this)),
             gscl_summary_code_names(n->gs_summary_code));
}

void GSProvider::mergeCb(gr_sv_merge_notification_t *)
{
    GSdebugf(GSCL_TRC_OBJECTS, "mergeCb(%s)\n", static_cast<char *>(getTraceIdStr(*this)));
}

// Sends the join request with the stored attributes and the controller's callbacks. The return
// code covers only the call itself; the group's decision comes later through approvedCb or
// rejectedCb, and waitForNotification lets a thread block for it.
gr_sv_rc_t GSProvider::joinGroup()
{
    const GSString id = getTraceIdStr(*this);
    GSdebugf(GSCL_TRC_OBJECTS, "GSProvider::joinGroup(%s) begins\n", static_cast<char *>(id));
    // The attributes are copied under the lock and the request uses the copy, so the lock is not
    // held across the join call and the name set below does not alter the stored attributes.
    ReadLock();
    GSGroupAttributes attributes(_provData->_attributes);
    ReadUnlock();
    // The object's own group, whatever name the attributes carry.
    attributes.setGroupName(getGroupName());
    GSString local(_provData->_local_name);
    gr_sv_proposal_info_t proposal{};
    gr_sv_join_request_t &j = proposal._gs_protocol_info._gs_join_request;
    // The request holds pointers into attributes and local, so both must live until
    // stub_join_group returns.
    j.gs_group_attributes = attributes.getAttributes();
    j.gs_provider_instance = _provData->_inst_number;
    j.gs_provider_local_name = local;
    j.gs_n_phase_protocol_callback = GSController::stub_nPhaseCb;
    j.gs_protocol_approved_callback = GSController::stub_approvedCb;
    j.gs_protocol_rejected_callback = GSController::stub_rejectedCb;
    j.gs_announcement_callback = GSController::stub_announcementCb;
    j.gs_merge_callback = GSController::stub_mergeCb;
    const gr_sv_rc_t rc = GSController::stub_join_group(this, &proposal);
    GSdebugf(GSCL_TRC_OBJECTS, "GSProvider::joinGroup(%s) returns  sync_rc=%s.\n", static_cast<char *>(id),
             gscl_rc_name(rc));
    return rc;
}

gr_sv_rc_t GSProvider::goodbyeGroup()
{
    const GSString id = getTraceIdStr(*this);
    // An idle provider gets GR_SV_NOT_OK without the controller being called.
    if (getClientState() == GS_IAM_IDLE) {
        GSdebugf(GSCL_TRC_OBJECTS, "%s was already out-of-group.\n", static_cast<char *>(id));
        return GR_SV_NOT_OK;
    }
    const gr_sv_rc_t rc = GSController::stub_goodbye_group(this);
    GSdebugf(GSCL_TRC_OBJECTS, "%s issued goodbye and get sync_rc=%s.\n", static_cast<char *>(id), gscl_rc_name(rc));
    return rc;
}

// These forms taking a full proposal are where the shorter overloads end: loose arguments are
// packed into a request, and the request into a zeroed proposal.
gr_sv_rc_t GSProvider::changeStateValue(gr_sv_proposal_info_t *p) { return GSController::stub_change_state_value(this, p); }
gr_sv_rc_t GSProvider::leaveGroup(gr_sv_proposal_info_t *p) { return GSController::stub_leave(this, p); }
gr_sv_rc_t GSProvider::expelMembers(gr_sv_proposal_info_t *p) { return GSController::stub_expel(this, p); }
gr_sv_rc_t GSProvider::send_message(gr_sv_proposal_info_t *p) { return GSController::stub_send_message(this, p); }
gr_sv_rc_t GSProvider::change_attributes(gr_sv_proposal_info_t *p) { return GSController::stub_change_attributes(this, p); }

gr_sv_rc_t GSProvider::vote(gr_sv_vote_value_t v, gr_sv_vote_value_t defaultVote, gr_sv_state_value_t *value,
                            gr_sv_provider_message_t *message)
{
    // The order changes here: the default vote is second in this method but last in the controller
    // call.
    return GSController::stub_vote(this, v, value, message, defaultVote);
}

gr_sv_rc_t GSProvider::changeStateValue(gr_sv_state_change_request_t *request)
{
    gr_sv_proposal_info_t p{};
    p._gs_protocol_info._gs_state_change_request = *request;
    return changeStateValue(&p);
}

gr_sv_rc_t GSProvider::changeStateValue(gr_sv_state_value_t *value, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit)
{
    gr_sv_state_change_request_t r{};
    r.gs_num_phases = phases;
    r.gs_time_limit = limit;
    // A null value leaves the new state zeroed instead of being dereferenced.
    if (value)
        r.gs_new_state = *value;
    return changeStateValue(&r);
}

gr_sv_rc_t GSProvider::changeStateValue(const GSStateValue &value, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit)
{
    // Dropping const does no harm, because the overload called only copies the value into its
    // request.
    return changeStateValue(const_cast<gr_sv_state_value_t *>(value.getValue()), phases, limit);
}

gr_sv_rc_t GSProvider::change_attributes(gr_sv_attribute_change_request_t *request)
{
    gr_sv_proposal_info_t p{};
    p._gs_protocol_info._gs_attribute_change_request = *request;
    return change_attributes(&p);
}

gr_sv_rc_t GSProvider::change_attributes(gr_sv_group_attributes_t *attributes, gr_sv_num_phases_t phases,
                                         gr_sv_time_limit_t limit)
{
    gr_sv_attribute_change_request_t r{};
    r.gs_num_phases = phases;
    r.gs_time_limit = limit;
    // Only the pointer is stored, so the caller's attributes must stay valid until the call
    // returns.
    r.gs_group_attributes = attributes;
    r.gs_backlevel_providers = nullptr;
    return change_attributes(&r);
}

gr_sv_rc_t GSProvider::leaveGroup(gr_sv_leave_request_t *request)
{
    gr_sv_proposal_info_t p{};
    p._gs_protocol_info._gs_leave_request = *request;
    return leaveGroup(&p);
}

gr_sv_rc_t GSProvider::leaveGroup(unsigned code, gr_sv_num_phases_t phases, gr_sv_time_limit_t limit)
{
    gr_sv_leave_request_t r{};
    r.gs_num_phases = phases;
    r.gs_time_limit = limit;
    r.gs_leave_code = code;
    return leaveGroup(&r);
}

gr_sv_rc_t GSProvider::expelMembers(gr_sv_expel_request_t *request)
{
    gr_sv_proposal_info_t p{};
    p._gs_protocol_info._gs_expel_request = *request;
    return expelMembers(&p);
}

gr_sv_rc_t GSProvider::send_message(gr_sv_message_request_t *request)
{
    gr_sv_proposal_info_t p{};
    p._gs_protocol_info._gs_message_request = *request;
    return send_message(&p);
}

gr_sv_rc_t GSProvider::send_message(gr_sv_provider_message_t *message, gr_sv_num_phases_t phases,
                                    gr_sv_time_limit_t limit)
{
    gr_sv_message_request_t r{};
    r.gs_num_phases = phases;
    r.gs_time_limit = limit;
    // A null message is sent as a zeroed one.
    if (message)
        r.gs_message = *message;
    return send_message(&r);
}

// ---- GSSubscriber -------------------------------------------------------------------------------

GSSubscriber::GSSubscriber(const char *groupName, gr_sv_subscription_ctrl_t control)
    : GSClient(groupName), _subsData(new GSxSubscriberData{control})
{
    GSdebugf(GSCL_TRC_OBJECTS, "%s created\n", static_cast<char *>(getTraceIdStr(*this)));
}

GSSubscriber::~GSSubscriber()
{
    GSdebugf(GSCL_TRC_OBJECTS, "%s destroyed\n", static_cast<char *>(getTraceIdStr(*this)));
    // Unsubscribing comes before _subsData and the base data are freed, since the call and its
    // trace still use the object. It runs whether or not a subscription was made, and the return
    // code is dropped.
    GSSubscriber::unsubscribeGroup();
    delete _subsData;
}

GSClientType GSSubscriber::type() const { return GS_SUBSCRIBER; }

// The new value is only stored; it takes effect at the next subscribeGroup.
void GSSubscriber::setSubscriptionCtrl(gr_sv_subscription_ctrl_t control) { _subsData->_subctrl = control; }

gr_sv_rc_t GSSubscriber::subscribeGroup()
{
    gr_sv_proposal_info_t p{};
    gr_sv_subscribe_request_t &r = p._gs_protocol_info._gs_subscribe_request;
    // The request keeps a pointer to this local copy of the name, so the copy must outlive the
    // controller call.
    GSString group(getGroupName());
    r.gs_subscription_control = _subsData->_subctrl;
    r.gs_subscription_group = group;
    r.gs_subscription_callback = GSController::stub_subscribeCb;
    const gr_sv_rc_t rc = GSController::stub_subscribe_group(this, &p);
    GSdebugf(GSCL_TRC_OBJECTS, "%s: subscribe sync_rc=%s\n", static_cast<char *>(getTraceIdStr(*this)), gscl_rc_name(rc));
    return rc;
}

gr_sv_rc_t GSSubscriber::unsubscribeGroup()
{
    // No state is checked first, unlike goodbyeGroup, so the controller decides what a needless
    // call returns.
    const gr_sv_rc_t rc = GSController::stub_unsubscribe_group(this);
    GSdebugf(GSCL_TRC_OBJECTS, "%s: unsubscribe sync_rc=%s\n", static_cast<char *>(getTraceIdStr(*this)),
             gscl_rc_name(rc));
    return rc;
}

void GSSubscriber::subscribeCb(gr_sv_subscription_notification_t *n)
{
    GSdebugf(GSCL_TRC_OBJECTS, "subscribeCb(%s) %s\n", static_cast<char *>(getTraceIdStr(*this)),
             gscl_subscription_type_names(n->gs_subscription_type));
}

} // namespace kestiv_gscl_V1
