// The binding to the procedural library, the controller with its table of objects,
// its request stubs and the notification stubs that update an object before its
// callback runs.
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "gscl_objects.h"

using namespace kestiv_gscl;

namespace kestiv_gscl_V1 {

// ---- Binding ------------------------------------------------------------------------------

GSAPIRtnCollection_t *GSAPIRtns = nullptr;
pthread_once_t GSAPIOnceInit = PTHREAD_ONCE_INIT;
int gsapi_compiled_version = 10;
int gscl_compiled_version = 2;

namespace {

void *GSAPIObject = nullptr;
GSAPIRtnCollection_t GSAPIRtnArea;
// The installed soname: the bare development name may be absent, or another build's.
const char gsapi_soname[] = "libgr_sv_r.so.1";

// A missing name would be called through an empty entry later, far from its cause.
void *gsapi_entry(const char *name)
{
    void *p = dlsym(GSAPIObject, name);
    if (!p) {
        fprintf(stderr, "dlsym %s\n", name);
        fflush(stderr);
        abort();
    }
    return p;
}

} // namespace

void Load_GSAPI_Routines()
{
    if (GSAPIRtns)
        return;
    if (!GSAPIObject) {
        GSAPIObject = dlopen(gsapi_soname, RTLD_NOW);
        if (!GSAPIObject) {
            const int e = errno;
            fprintf(stderr, "dlopen %s errno=%d\n", gsapi_soname, e);
            fflush(stderr);
            abort();
        }
    }
#define GSCL_BIND(n) GSAPIRtnArea.n = reinterpret_cast<decltype(GSAPIRtnArea.n)>(gsapi_entry(#n))
    GSCL_BIND(gr_sv_setup);
    GSCL_BIND(gr_sv_get_node_number);
    GSCL_BIND(gr_sv_get_limits);
    GSCL_BIND(gr_sv_get_adapter_info);
    GSCL_BIND(gr_sv_get_adapter_info_by_addr);
    GSCL_BIND(gr_sv_get_adapter_info_by_id);
    GSCL_BIND(gr_sv_get_ipaddr_by_id);
    GSCL_BIND(gr_sv_dispatch);
    GSCL_BIND(gr_sv_join);
    GSCL_BIND(gr_sv_change_state_value);
    GSCL_BIND(gr_sv_send_message);
    GSCL_BIND(gr_sv_leave);
    GSCL_BIND(gr_sv_expel);
    GSCL_BIND(gr_sv_change_attributes);
    GSCL_BIND(gr_sv_goodbye);
    GSCL_BIND(gr_sv_vote);
    GSCL_BIND(gr_sv_quit);
    GSCL_BIND(gr_sv_subscribe);
    GSCL_BIND(gr_sv_unsubscribe);
    GSCL_BIND(gr_sv_get_ffdc_id);
#undef GSCL_BIND
    GSAPIRtns = &GSAPIRtnArea;
}

// Every caller goes through the once-control, which orders the table's stores before
// the callers' reads.
GSAPIRtnCollection_t *gscl_bound()
{
    pthread_once(&GSAPIOnceInit, Load_GSAPI_Routines);
    while (!GSAPIRtns) {
        sched_yield();
        usleep(100);
    }
    return GSAPIRtns;
}

// ---- Controller -----------------------------------------------------------------------------

struct GSxControllerData {
    gr_sv_descriptor_t _gsd_fd = -1;
    int numSlotClients = 0;
    GSClient **clients = nullptr;
    gr_sv_socket_ctrl_t sockOption = GR_SV_SOCKET_NO_SIGNAL;
    GSString deactive_path;
    gr_sv_responsiveness_t responsiveness{};
};

GSController *GSController::_theController = nullptr;

GSController::GSController() : _ctrlData(new GSxControllerData)
{
    _theController = this;
}

GSController::~GSController()
{
    GSController::quit();
    WriteLock();
    delete[] _ctrlData->clients;
    delete _ctrlData;
    _ctrlData = nullptr;
    WriteUnlock();
    // A later controller's registration stays.
    if (_theController == this)
        _theController = nullptr;
}

GSController *GSController::theController() { return _theController; }

gr_sv_descriptor_t GSController::getGSDescriptor() const { return _ctrlData->_gsd_fd; }

void GSController::setSocketOption(gr_sv_socket_ctrl_t option)
{
    WriteLock();
    _ctrlData->sockOption = option;
    WriteUnlock();
}

gr_sv_socket_ctrl_t GSController::getSocketOption()
{
    ReadLock();
    const gr_sv_socket_ctrl_t o = _ctrlData->sockOption;
    ReadUnlock();
    return o;
}

void GSController::setResponsiveness(const gr_sv_responsiveness_t *responsiveness)
{
    WriteLock();
    if (responsiveness)
        _ctrlData->responsiveness = *responsiveness;
    WriteUnlock();
}

void GSController::setDeactivatePath(const char *path)
{
    WriteLock();
    _ctrlData->deactive_path.set_string(path, 0);
    WriteUnlock();
}

const char *GSController::getDeactivatePath()
{
    ReadLock();
    const char *p = _ctrlData->deactive_path;
    ReadUnlock();
    return p;
}

gr_sv_rc_t GSController::initialize()
{
    GSdebugf(GSCL_TRC_OBJECTS, "GSCntrl %p is being initialized\n", static_cast<void *>(this));
    GSAPIRtnCollection_t *api = gscl_bound();
    // The parameters are copied under the lock, the daemon is called without it.
    ReadLock();
    const gr_sv_socket_ctrl_t option = _ctrlData->sockOption;
    gr_sv_responsiveness_t responsiveness = _ctrlData->responsiveness;
    GSString path(_ctrlData->deactive_path);
    ReadUnlock();
    gr_sv_descriptor_t fd = -1;
    const gr_sv_rc_t rc = api->gr_sv_setup(gsapi_compiled_version, 7, &fd, option, &responsiveness,
                                           static_cast<char *>(path), stub_responsivenessCb,
                                           stub_delayedErrorCb, stub_queryCb);
    GSdebugf(GSCL_TRC_OBJECTS, "GSCntrl %p initialize rc=%s\n", static_cast<void *>(this), gscl_rc_name(rc));
    if (rc == GR_SV_OK) {
        WriteLock();
        _ctrlData->_gsd_fd = fd;
        WriteUnlock();
    }
    return rc;
}

gr_sv_rc_t GSController::dispatch(gr_sv_dispatch_flag_t flag) { return gscl_bound()->gr_sv_dispatch(flag); }

gr_sv_rc_t GSController::quit()
{
    const gr_sv_rc_t rc = gscl_bound()->gr_sv_quit();
    WriteLock();
    _ctrlData->_gsd_fd = -1;
    WriteUnlock();
    return rc;
}

gr_sv_callback_rc_t GSController::responsivenessCb(gr_sv_responsiveness_notification_t *)
{
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::responsivenessCb()\n");
    return GR_SV_CALLBACK_OK;
}

void GSController::queryCb(gr_sv_query_notification_t *) {}

gr_sv_rc_t GSController::getLimits(gr_sv_limits *limits) { return gscl_bound()->gr_sv_get_limits(limits); }
gr_sv_rc_t GSController::get_node_number(int *node) { return gscl_bound()->gr_sv_get_node_number(node); }
gr_sv_rc_t GSController::get_adapter_info(gr_sv_adapter_info *info)
{
    return gscl_bound()->gr_sv_get_adapter_info(info);
}
gr_sv_rc_t GSController::get_adapter_info_by_addr(gr_sv_ip_addr *address, gr_sv_adapter_info *info)
{
    return gscl_bound()->gr_sv_get_adapter_info_by_addr(address, info);
}
gr_sv_rc_t GSController::get_adapter_info_by_id(gr_sv_token_t token, gr_sv_provider_t *member,
                                                gr_sv_adapter_info *info)
{
    return gscl_bound()->gr_sv_get_adapter_info_by_id(token, member, info);
}
gr_sv_rc_t GSController::get_ipaddr_by_id(gr_sv_token_t token, gr_sv_provider_t *member, gr_sv_ip_addr *address)
{
    return gscl_bound()->gr_sv_get_ipaddr_by_id(token, member, address);
}
gr_sv_rc_t GSController::get_ffdc_id(char *buffer) { return gscl_bound()->gr_sv_get_ffdc_id(buffer); }

// ---- Client table ---------------------------------------------------------------------------

void GSController::addClient(GSClient *c)
{
    WriteLock();
    GSxControllerData *d = _ctrlData;
    int slot = -1;
    for (int i = 0; i < d->numSlotClients && slot < 0; ++i)
        if (!d->clients[i])
            slot = i;
    if (slot < 0) {
        GSClient **grown = new GSClient *[d->numSlotClients + 8]();
        for (int i = 0; i < d->numSlotClients; ++i)
            grown[i] = d->clients[i];
        delete[] d->clients;
        d->clients = grown;
        slot = d->numSlotClients;
        d->numSlotClients += 8;
    }
    d->clients[slot] = c;
    WriteUnlock();
}

int GSController::removeClient(GSClient *c)
{
    WriteLock();
    int found = -1;
    for (int i = 0; i < _ctrlData->numSlotClients && found < 0; ++i)
        if (_ctrlData->clients[i] == c) {
            _ctrlData->clients[i] = nullptr;
            found = i;
        }
    WriteUnlock();
    return found;
}

GSClient *GSController::findClient(gr_sv_token_t token)
{
    ReadLock();
    GSClient *found = nullptr;
    for (int i = 0; i < _ctrlData->numSlotClients && !found; ++i) {
        GSClient *c = _ctrlData->clients[i];
        if (c && c->getClientState() != GS_IAM_IDLE && c->getToken() == token)
            found = c;
    }
    ReadUnlock();
    return found;
}

GSProvider *GSController::findProvider(gr_sv_token_t token)
{
    GSClient *c = findClient(token);
    return c && c->type() == GS_PROVIDER ? static_cast<GSProvider *>(c) : nullptr;
}

GSSubscriber *GSController::findSubscriber(gr_sv_token_t token)
{
    GSClient *c = findClient(token);
    return c && c->type() == GS_SUBSCRIBER ? static_cast<GSSubscriber *>(c) : nullptr;
}

// ---- Request stubs --------------------------------------------------------------------------

namespace {

// Notes that a request's call is about to run, or (ran false) that it failed: see
// GSxClientData::requesting_from.
void gscl_requesting(GSxClientData *d, bool ran = true)
{
    d->_wait_mutex.lock();
    d->requesting_from = ran ? d->notices_seen : GSxClientData::kNotRequesting;
    d->_wait_mutex.unlock();
}

// A membership request: the old membership is forgotten, and the new token and state
// are stored before a notification stub on another thread can look the object up.
template <class Call>
gr_sv_rc_t gscl_enter(GSClient *c, const char *stub, Call call, GSClientState entered,
                      void (*stored)(GSClient *, gr_sv_token_t, GSClientState))
{
    const GSString id = getTraceIdStr(*c);
    GSdebugf(GSCL_TRC_OBJECTS, "%s(%s) is issued\n", stub, static_cast<char *>(id));
    GSController *ctl = GSController::theController();
    if (ctl)
        ctl->WriteLock();
    gr_sv_token_t token = -1;
    const gr_sv_rc_t rc = call(&token);
    stored(c, rc == GR_SV_OK ? token : -1, rc == GR_SV_OK ? entered : GS_IAM_IDLE);
    if (ctl)
        ctl->WriteUnlock();
    GSdebugf(GSCL_TRC_OBJECTS, "%s(%s) token=%d sync_rc=%s\n", stub, static_cast<char *>(id), c->getToken(),
             gscl_rc_name(rc));
    return rc;
}

} // namespace

void GSController::settleEntry(GSClient *c, gr_sv_token_t token, GSClientState state)
{
    c->setToken(token);
    c->setClientState(state);
    if (state != GS_IAM_IDLE) {
        c->setCurrentStateValue(nullptr);
        c->setProposedStateValue(nullptr);
    }
}

gr_sv_rc_t GSController::stub_join_group(GSProvider *p, gr_sv_proposal_info_t *proposal)
{
    p->eraseMembers();
    p->setToken(-1);
    GSAPIRtnCollection_t *api = gscl_bound();
    gscl_requesting(p->_clData);
    const gr_sv_rc_t rc = gscl_enter(
        p, "stub_join_group", [&](gr_sv_token_t *t) { return api->gr_sv_join(t, proposal); }, GS_IAM_JOINING, settleEntry);
    if (rc == GR_SV_OK)
        p->startProtocolRequested(GR_SV_JOIN);
    else
        gscl_requesting(p->_clData, false);
    return rc;
}

gr_sv_rc_t GSController::stub_subscribe_group(GSSubscriber *s, gr_sv_proposal_info_t *proposal)
{
    s->eraseMembers();
    s->setToken(-1);
    GSAPIRtnCollection_t *api = gscl_bound();
    gscl_requesting(s->_clData);
    const gr_sv_rc_t rc = gscl_enter(
        s, "stub_subscribe_group", [&](gr_sv_token_t *t) { return api->gr_sv_subscribe(t, proposal); },
        GS_IAM_SUBSCRIBING, settleEntry);
    if (rc == GR_SV_OK)
        s->startProtocolRequested(GR_SV_SUBSCRIPTION);
    else
        gscl_requesting(s->_clData, false);
    return rc;
}

namespace {

// A proposal of a member: on acceptance the waiters expect its protocol.
template <class Call>
gr_sv_rc_t gscl_propose(GSProvider *p, GSxClientData *d, const char *stub, Call call, int protocol,
                        int (*requested)(GSProvider *, int))
{
    const GSString id = getTraceIdStr(*p);
    GSdebugf(GSCL_TRC_OBJECTS, "%s(%s) is issued\n", stub, static_cast<char *>(id));
    gscl_requesting(d);
    const gr_sv_rc_t rc = call(p->getToken());
    if (rc == GR_SV_OK)
        requested(p, protocol);
    else
        gscl_requesting(d, false);
    GSdebugf(GSCL_TRC_OBJECTS, "%s(%s) token=%d sync_rc=%s\n", stub, static_cast<char *>(id), p->getToken(),
             gscl_rc_name(rc));
    return rc;
}

} // namespace

#define GSCL_PROPOSAL_STUB(stub, fn, protocol)                                                     \
    gr_sv_rc_t GSController::stub(GSProvider *p, gr_sv_proposal_info_t *proposal)                  \
    {                                                                                              \
        GSAPIRtnCollection_t *api = gscl_bound();                                                  \
        return gscl_propose(                                                                       \
            p, p->_clData, #stub, [&](gr_sv_token_t t) { return api->fn(t, proposal); }, protocol,             \
            [](GSProvider *q, int type) { return static_cast<GSClient *>(q)->startProtocolRequested(type); }); \
    }
GSCL_PROPOSAL_STUB(stub_change_state_value, gr_sv_change_state_value, GR_SV_STATE_VALUE_CHANGE)
GSCL_PROPOSAL_STUB(stub_change_attributes, gr_sv_change_attributes, GR_SV_GROUP_ATTRIBUTE_CHANGE)
GSCL_PROPOSAL_STUB(stub_leave, gr_sv_leave, GR_SV_LEAVE)
GSCL_PROPOSAL_STUB(stub_expel, gr_sv_expel, GR_SV_EXPEL)
GSCL_PROPOSAL_STUB(stub_send_message, gr_sv_send_message, GR_SV_PROVIDER_MESSAGE)
#undef GSCL_PROPOSAL_STUB

gr_sv_rc_t GSController::stub_vote(GSProvider *p, gr_sv_vote_value_t vote, gr_sv_state_value_t *value,
                                   gr_sv_provider_message_t *message, gr_sv_vote_value_t defaultVote)
{
    const GSString id = getTraceIdStr(*p);
    GSdebugf(GSCL_TRC_OBJECTS, "stub_vote(%s) vote=%s defvote=%s issued\n", static_cast<char *>(id),
             gscl_vote_value_name(vote), gscl_vote_value_name(defaultVote));
    // The notice voted on: one that arrives before the call returns stays for the waiters.
    p->_clData->_wait_mutex.lock();
    p->_clData->voting_on = p->_clData->notices_seen;
    p->_clData->_wait_mutex.unlock();
    const gr_sv_rc_t rc = gscl_bound()->gr_sv_vote(p->getToken(), vote, value, message, defaultVote);
    if (rc == GR_SV_OK)
        p->setVoteIsSubmitted();
    GSdebugf(GSCL_TRC_OBJECTS, "stub_vote(%s) token=%d sync_rc=%s\n", static_cast<char *>(id), p->getToken(),
             gscl_rc_name(rc));
    return rc;
}

gr_sv_rc_t GSController::stub_goodbye_group(GSProvider *p)
{
    const GSString id = getTraceIdStr(*p);
    const GSClientState st = p->getClientState();
    if (st != GS_IAM_JOINED && st != GS_IAM_JOINING) {
        GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_goodbye_group(%s) not started, clientState=%s\n",
                 static_cast<char *>(id), kestiv_gscl::gscl_GSClientStateName(st));
        p->startProtocolRequested(-1);
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_goodbye_group(%s) is issued\n", static_cast<char *>(id));
    const gr_sv_rc_t rc = gscl_bound()->gr_sv_goodbye(p->getToken());
    if (rc == GR_SV_OK || rc == GR_SV_BAD_MEMBER_TOKEN) {
        GSdebugf(GSCL_TRC_OBJECTS, "stub_goodbye_group(%s) token=%d sync_rc=%s, and removed\n",
                 static_cast<char *>(id), p->getToken(), gscl_rc_name(rc));
        p->eraseMembers();
        p->setClientState(GS_IAM_IDLE);
        p->setToken(-1);
        p->startProtocolRequested(-1);
    } else {
        GSdebugf(GSCL_TRC_OBJECTS, "stub_goodbye_group(%s) token=%d sync_rc=%s\n", static_cast<char *>(id),
                 p->getToken(), gscl_rc_name(rc));
    }
    return rc;
}

gr_sv_rc_t GSController::stub_unsubscribe_group(GSSubscriber *s)
{
    const GSString id = getTraceIdStr(*s);
    const GSClientState st = s->getClientState();
    if (st != GS_IAM_SUBSCRIBED && st != GS_IAM_SUBSCRIBING) {
        GSdebugf(GSCL_TRC_OBJECTS, "stub_unsubscribe_group(%s) cannot be issued because it is not subscribed.\n",
                 static_cast<char *>(id));
        s->startProtocolRequested(-1);
        return GR_SV_BAD_MEMBER_TOKEN;
    }
    const gr_sv_rc_t rc = gscl_bound()->gr_sv_unsubscribe(s->getToken());
    if (rc == GR_SV_OK) {
        s->setClientState(GS_IAM_IDLE);
        s->setToken(-1);
        s->startProtocolRequested(-1);
    }
    GSdebugf(GSCL_TRC_OBJECTS, "stub_unsubscribe_group(%s) returns sync_rc=%s\n", static_cast<char *>(id),
             gscl_rc_name(rc));
    return rc;
}

// ---- Notification stubs ---------------------------------------------------------------------

namespace {

bool proposed_by_me(const gr_sv_proposal_t *p, gr_sv_provider_t me)
{
    return p && p->gs_proposed_by.gs_provider_id == me.gs_provider_id;
}

} // namespace

gr_sv_callback_rc_t GSController::stub_responsivenessCb(gr_sv_responsiveness_notification_t *n)
{
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_responsivenessCb()\n");
    GSController *ctl = _theController;
    return ctl ? ctl->responsivenessCb(n) : GR_SV_CALLBACK_OK;
}

void GSController::stub_queryCb(gr_sv_query_notification_t *n)
{
    if (GSController *ctl = _theController)
        ctl->queryCb(n);
}

void GSController::stub_delayedErrorCb(gr_sv_delayed_error_notification_t *n)
{
    GSController *ctl = _theController;
    GSClient *c = ctl ? ctl->findClient(n->gs_request_token) : nullptr;
    if (!c) {
        GSdebugf(GSCL_TRC_WARNING,
                 "GSController::stub_delayedErrCb - unable to find a client(token=%d) for protocol=%s\n",
                 n->gs_request_token, gscl_request_type_name(n->gs_protocol_type));
        return;
    }
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_delayedErrorCb(%s) protocol=%s token=%d, delayRc=%s\n",
             static_cast<char *>(getTraceIdStr(*c)), gscl_request_type_name(n->gs_protocol_type),
             n->gs_request_token, gscl_rc_name(n->gs_delayed_return_code));
    c->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, 1);
    if (n->gs_protocol_type == GR_SV_JOIN || n->gs_protocol_type == GR_SV_SUBSCRIPTION)
        c->setClientState(GS_IAM_IDLE);
    c->delayedErrorCb(n);
    c->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, 1);
}

namespace {

// The my-request flag of a protocol notification, before the kind's own updates.
int gscl_my_request(GSProvider *p, gr_sv_request_t protocol, const gr_sv_proposal_t *proposal)
{
    if (protocol == GR_SV_JOIN)
        return p->getClientState() == GS_IAM_JOINING;
    if (protocol == GR_SV_FAILURE_LEAVE)
        return 0;
    return proposed_by_me(proposal, p->getId());
}

} // namespace

GSProvider *GSController::stubProvider(const char *stub, gr_sv_token_t token)
{
    GSController *ctl = _theController;
    GSProvider *p = ctl ? ctl->findProvider(token) : nullptr;
    if (!p)
        GSdebugf(GSCL_TRC_WARNING, "%s provider_token=%d not found\n", stub, token);
    return p;
}

void GSController::stub_nPhaseCb(gr_sv_n_phase_notification_t *n)
{
    GSProvider *p = stubProvider("stub_nPhaseCb", n->gs_provider_token);
    if (!p)
        return;
    const gr_sv_proposal_t *P = n->gs_proposal;
    const int mine = gscl_my_request(p, n->gs_protocol_type, P);
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_nPhaseCb(%s) protocol=%s token=%d, sumCode=%s, notification=%s\n",
             static_cast<char *>(getTraceIdStr(*p)), gscl_request_type_name(n->gs_protocol_type),
             n->gs_provider_token, gscl_summary_code_names(n->gs_summary_code),
             gscl_notification_type_name(n->gs_notification_type));
    // The provider stays a member through its own leave's phases: it leaves at the
    // final notice, and a rejected leave keeps it in the group.
    if (n->gs_protocol_type == GR_SV_JOIN && mine && P)
        p->setCurrentStateValue(P->gs_current_state_value);
    if (P) {
        if (P->gs_phase_info.gs_num_phases == 1 || P->gs_phase_info.gs_phase_number == 1)
            p->setProposedStateValue(nullptr);
        if (P->gs_whats_changed & GR_SV_PROPOSED_STATE_VALUE)
            p->setProposedStateValue(P->gs_proposed_state_value);
    }
    p->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, mine);
    p->nPhaseCb(n);
    p->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, mine);
}

void GSController::stub_approvedCb(gr_sv_approved_notification_t *n)
{
    GSProvider *p = stubProvider("stub_approvedCb", n->gs_provider_token);
    if (!p)
        return;
    const GSString id = getTraceIdStr(*p);
    const gr_sv_proposal_t *P = n->gs_proposal;
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_approvedCb(%s) for prot=%s  sumCode=%s, whats_changed=0x%x\n",
             static_cast<char *>(id), gscl_request_type_name(n->gs_protocol_type),
             gscl_summary_code_names(n->gs_summary_code), P ? static_cast<unsigned>(P->gs_whats_changed) : 0u);
    // Its own join's while joining; waiters see the callback begun before the state moves.
    const int mine = gscl_my_request(p, n->gs_protocol_type, P);
    p->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, mine);
    if (n->gs_protocol_type == GR_SV_JOIN) {
        if (p->getClientState() == GS_IAM_JOINING) {
            if (P)
                p->setId(P->gs_proposed_by);
            p->setClientState(GS_IAM_JOINED);
        } else if (p->getClientState() == GS_IAM_JOINED) {
            const gr_sv_provider_t me = p->getId();
            GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_approvedCb(%s)- I was already joined.. ID=[%d/%d]. my_req=%d\n",
                     static_cast<char *>(id), me._gs_provider_info._gs_instance_number,
                     me._gs_provider_info._gs_node_number, mine);
        }
    } else if (n->gs_protocol_type == GR_SV_LEAVE && mine) {
        p->setClientState(GS_IAM_IDLE);
    }
    if (P) {
        if (P->gs_whats_changed & GR_SV_UPDATED_MEMBERSHIP) {
            GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_approved: set new members\n");
            p->setMembers(P->gs_current_providers);
        }
        p->setCurrentStateValue(P->gs_current_state_value);
        p->setProposedStateValue(P->gs_proposed_state_value);
    }
    p->approvedCb(n);
    p->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, mine);
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_approvedCb(%s) done\n", static_cast<char *>(id));
}

void GSController::stub_rejectedCb(gr_sv_rejected_notification_t *n)
{
    GSProvider *p = stubProvider("stub_rejectedCb", n->gs_provider_token);
    if (!p)
        return;
    const gr_sv_proposal_t *P = n->gs_proposal;
    const gr_sv_provider_t me = p->getId();
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_rejectCb(%s) protocol=%s sumCode=%s, myId=%d provider_token=%d\n",
             static_cast<char *>(getTraceIdStr(*p)), gscl_request_type_name(n->gs_protocol_type),
             gscl_summary_code_names(n->gs_summary_code), me.gs_provider_id, n->gs_provider_token);
    const int mine = gscl_my_request(p, n->gs_protocol_type, P);
    p->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, mine);
    // A rejected leave keeps the provider a member; only a rejected join of its own
    // ends its membership.
    if (n->gs_protocol_type == GR_SV_JOIN && p->getClientState() == GS_IAM_JOINING)
        p->setClientState(GS_IAM_IDLE);
    if (P) {
        p->setCurrentStateValue(P->gs_current_state_value);
        p->setProposedStateValue(P->gs_proposed_state_value);
    }
    p->rejectedCb(n);
    p->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, mine);
}

void GSController::stub_announcementCb(gr_sv_announcement_notification_t *n)
{
    GSProvider *p = stubProvider("stub_announcementCb", n->gs_provider_token);
    if (!p)
        return;
    GSdebugf(GSCL_TRC_OBJECTS, "GSController::stub_announceCb(%s) summary=%s\n",
             static_cast<char *>(getTraceIdStr(*p)), gscl_summary_code_names(n->gs_summary_code));
    const int mine = (n->gs_summary_code & (GR_SV_GROUP_DISSOLVED | GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY)) != 0;
    p->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, mine);
    if (mine) {
        p->setClientState(GS_IAM_IDLE);
        p->eraseMembers();
        p->setToken(-1);
    }
    p->announcementCb(n);
    p->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, mine);
}

void GSController::stub_mergeCb(gr_sv_merge_notification_t *n)
{
    GSController *ctl = _theController;
    if (GSProvider *p = ctl ? ctl->findProvider(n->gs_provider_token) : nullptr)
        p->mergeCb(n);
}

void GSController::stub_subscribeCb(gr_sv_subscription_notification_t *n)
{
    GSController *ctl = _theController;
    GSSubscriber *s = ctl ? ctl->findSubscriber(n->gs_subscriber_token) : nullptr;
    if (!s) {
        GSdebugf(GSCL_TRC_WARNING, "Subscriber %d is not found...ERROR\n", n->gs_subscriber_token);
        return;
    }
    s->setNotificationReceived(GS_TRIGGER_BEFORE_CALLBACK, n, 1);
    const GSString id = getTraceIdStr(*s);
    const char *ids = id;
    const unsigned T = n->gs_subscription_type;
    int mine = 0;
    if (T & (GR_SV_SUBSCRIPTION_DISSOLVED | GR_SV_SUBSCRIPTION_GS_HAS_DIED)) {
        mine = 1;
        GSdebugf(GSCL_TRC_OBJECTS, "%s is dissolved.\n", ids);
        s->setClientState(GS_IAM_IDLE);
        s->eraseMembers();
    } else if (s->getClientState() == GS_IAM_SUBSCRIBING) {
        mine = 1;
        s->setClientState(GS_IAM_SUBSCRIBED);
        GSdebugf(GSCL_TRC_OBJECTS, "%s is now subscribed.\n", ids);
    } else if (s->getClientState() == GS_IAM_IDLE) {
        GSdebugf(GSCL_TRC_WARNING, "%s is currently idle but got subscribeCb\n", ids);
    }
    if (s->getClientState() == GS_IAM_SUBSCRIBED) {
        if (T & GR_SV_SUBSCRIPTION_MEMBERSHIP) {
            s->setMembers(n->gs_full_membership);
            GSdebugf(GSCL_TRC_OBJECTS, "%s received FULL_MBRSHIP.\n", ids);
        } else if (T & GR_SV_SUBSCRIPTION_DELTA_JOIN) {
            s->plusMembers(n->gs_changing_membership);
            GSdebugf(GSCL_TRC_OBJECTS, "%s received DELTA_JOINS.\n", ids);
        } else if (T & GR_SV_SUBSCRIPTION_DELTA_LEAVE) {
            s->minusMembers(n->gs_changing_membership);
            GSdebugf(GSCL_TRC_OBJECTS, "%s received DELTA_LEAVES.\n", ids);
        } else {
            GSdebugf(GSCL_TRC_OBJECTS, "WHATELSE=%x\n", T);
        }
        if (T & GR_SV_SUBSCRIPTION_STATE)
            s->setCurrentStateValue(n->gs_state_value);
    }
    s->subscribeCb(n);
    s->setNotificationReceived(GS_TRIGGER_AFTER_CALLBACK, n, mine);
}

// ---- Dispatcher -----------------------------------------------------------------------------

GSDispatcher::~GSDispatcher() = default;

gr_sv_rc_t GSDispatcher::dispatch(gr_sv_dispatch_flag_t flag) { return gscl_bound()->gr_sv_dispatch(flag); }

} // namespace kestiv_gscl_V1

namespace kestiv_gscl_V2 {

kestiv_gscl_V2::GSController::GSController(unsigned version)
{
    kestiv_gscl_V1::gscl_compiled_version = static_cast<int>(version >> 16);
    kestiv_gscl_V1::gsapi_compiled_version = static_cast<int>(version & 0xffffu);
}

kestiv_gscl_V2::GSController::~GSController() = default;

} // namespace kestiv_gscl_V2
