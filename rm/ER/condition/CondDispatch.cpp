// The condition class's sessions at work: one dispatch thread per open session runs the
// client library's dispatch (and so the event callbacks); when a session is lost, that
// thread ends the session, tells the conditions, starts the local session again (on the
// scheduler, 5 s after a failure, doubling to 60 s, until it opens) and registers every
// condition in use again. A cluster change re-registers the same way.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <CException.h>
#include <rmf.h>

#include "ConditionRccp.h"
#include "RIruMessages.h"
#include "cond_internal.h"
#include "ERAuditLog.h"

using namespace kestiv_rmf;

namespace riru {

namespace {

enum : unsigned int { kTraceDispatch = 330, kTraceLost = 331 };

constexpr unsigned int kFirstRetry = 5;
constexpr unsigned int kLongestRetry = 60;

// The scopes a dispatch thread is started with (its argument points at one).
const int kScopes[] = {COND_SCOPE_LOCAL, COND_SCOPE_PEER, COND_SCOPE_DM};

const int *scopeConstant(int scope)
{
    for (const int &s : kScopes)
        if (s == scope)
            return &s;
    return nullptr;
}

// One dispatch thread: the class and the session it dispatches.
class CondDIZRunnable final : public RMRunnable {
public:
    CondDIZRunnable(ConditionRccp *rccp, mc_sess_hndl_t session)
        : RMRunnable(0, 0, 1, 1), itsRccp(rccp), itsSession(session)
    {
    }
    ~CondDIZRunnable() override { syncStop(); }
    void *run(void *arg) override
    {
        const int scope = arg ? *static_cast<const int *>(arg) : COND_SCOPE_LOCAL;
        itsRccp->DIZdispatch(scope, itsSession);
        return nullptr;
    }

private:
    ConditionRccp *itsRccp;
    mc_sess_hndl_t itsSession;
};



} // namespace

mc_sess_hndl_t *ConditionRccp::startSession(int scope)
{
    ClassHold hold(this);
    mc_sess_hndl_t *slot = itsSessions.startSession(scope);
    if (scope == COND_SCOPE_LOCAL && itsSessions.getSessStatus(scope) != COND_SESS_OPEN)
        itsLocalStartError = currentErrorText();
    return slot;
}

mc_sess_hndl_t *ConditionRccp::getSessHndl(int scope)
{
    ClassHold hold(this);
    return itsSessions.getSessHndl(scope);
}

int ConditionRccp::getSessStatus(int scope)
{
    ClassHold hold(this);
    return itsSessions.getSessStatus(scope);
}

int ConditionRccp::assignEventCBthread(int scope)
{
    const int *arg = scopeConstant(scope);
    if (!arg)
        return 0;
    ClassHold hold(this);
    mc_sess_hndl_t *slot = itsSessions.getSessHndl(scope);
    CondDIZRunnable *runnable = new (std::nothrow) CondDIZRunnable(this, slot ? *slot : 0);
    if (!runnable)
        throw kestiv_base::CNoMemory();
    // Counted before the thread runs: the destructor, which waits for the counts to agree,
    // must not miss a thread that has not begun yet.
    itsStarted.fetch_add(1);
    try {
        runnable->start(const_cast<int *>(arg));
    } catch (...) {
        itsStarted.fetch_sub(1);
        delete runnable;
        throw;
    }
    try {
        getSkRmcp()->startCallbackThread(nullptr, runnable);
    } catch (const std::exception &x) {
        // The thread runs on unrecorded: it ends with its session.
        cu_error_t *e = RMMapExceptionToError(x);
        rmsk::traceError(kTraceDispatch, "assignEventCBthread", __LINE__, __FILE__, e);
        cu_rel_error_1(e);
    }
    rmsk::traceText(kTraceDispatch, "assignEventCBthread scope %d", scope);
    return 0;
}

void ConditionRccp::DIZdispatch(int scope, mc_sess_hndl_t session)
{
    const int rc = itsDIZ->dispatch(session);
    if (rc == 4) {
        rmsk::traceText(kTraceDispatch, "dispatch scope %d: the session was ended", scope);
    } else {
        rmsk::traceText(kTraceDispatch, "dispatch scope %d: %d, the session is lost", scope, rc);
        ClassHold hold(this);
        // Only the session this thread served: a newer one in the slot is not lost.
        mc_sess_hndl_t *slot = itsSessions.getSessHndl(scope);
        if (slot && *slot == session && itsSessions.getSessStatus(scope) == COND_SESS_OPEN)
            doRptSessLost(scope);
    }
    itsEnded.fetch_add(1);
}

bool ConditionRccp::localSessionUp()
{
    if (itsSessions.getSessStatus(COND_SCOPE_LOCAL) == COND_SESS_OPEN)
        return true;
    mc_sess_hndl_t *slot = startSession(COND_SCOPE_LOCAL);
    if (itsSessions.getSessStatus(COND_SCOPE_LOCAL) != COND_SESS_OPEN)
        return false;
    itsAudit->setSession(*slot);
    itsAudit->defineAuditSS();
    itsAudit->defineAuditTP();
    assignEventCBthread(COND_SCOPE_LOCAL);
    return true;
}

void ConditionRccp::forEachCondition(const std::function<void(ConditionRcp *)> &fn)
{
    // The handles first: the work makes DIZ calls, which must not hold the list lock.
    std::vector<zt_resource_handle_t> handles;
    enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            static_cast<std::vector<zt_resource_handle_t> *>(arg)->push_back(*rcp->getResourceHandle());
            return 1;
        },
        &handles);
    for (zt_resource_handle_t &h : handles) {
        RMRcp *found = findAndReserveRcp(&h);
        if (auto *c = dynamic_cast<ConditionRcp *>(found))
            fn(c);
        if (found)
            found->unreserve();
    }
}

void ConditionRccp::regAdjustAll()
{
    forEachCondition([](ConditionRcp *c) { c->regAdjust(); });
}

void ConditionRccp::doRptSessLost(int scope)
{
    ClassHold hold(this);
    itsSessions.resetSessHndl(scope);
    if (isDestroyed())
        return;
    forEachCondition([scope](ConditionRcp *c) { c->rptSessLost(scope); });
    if (scope == COND_SCOPE_LOCAL && !localSessionUp()) {
        rmsk::traceText(kTraceLost, "Cannot create a local session in doRptSessLost ");
        scheduleLocalRetry();
        return;
    }
    regAdjustAll();
}

void ConditionRccp::processClusterCfg()
{
    ClassHold hold(this);
    if (isDestroyed())
        return;
    if (!localSessionUp()) {
        rmsk::traceText(kTraceLost, "Cannot create a local session in processClusterCfg ");
        scheduleLocalRetry();
        return;
    }
    regAdjustAll();
}

void ConditionRccp::scheduleLocalRetry()
{
    ClassHold hold(this);
    if (isDestroyed() || itsRetryPending)
        return;
    if (!itsScheduler) {
        itsScheduler = newDaemonScheduler();
        itsOwnScheduler = true;
    }
    const unsigned int delay = itsRetryDelay;
    itsScheduler->after(delay, retryLocalSession, this);
    itsRetryPending = true;
    itsRetryDelay = delay * 2 > kLongestRetry ? kLongestRetry : delay * 2;
    rmsk::traceText(kTraceLost, "local session: next try in %u s", delay);
}

void ConditionRccp::retryLocalSession(void *self)
{
    auto *c = static_cast<ConditionRccp *>(self);
    ClassHold hold(c);
    c->itsRetryPending = false;
    if (c->isDestroyed())
        return;
    if (!c->localSessionUp()) {
        c->scheduleLocalRetry();
        return;
    }
    c->itsRetryDelay = kFirstRetry;
    rmsk::traceText(kTraceLost, "local session open again");
    c->regAdjustAll();
}

void ConditionRccp::releaseScheduler()
{
    CondScheduler *s = nullptr;
    {
        ClassHold hold(this);
        if (itsOwnScheduler)
            s = itsScheduler;
        itsScheduler = nullptr;
        itsOwnScheduler = false;
    }
    delete s; // joins the scheduler's thread: a retry under way finishes first
}

int ConditionRccp::regAssoActiveRes()
{
    CondAssociations *assoc = associations();
    if (!assoc) {
        cu_error_t *e = riruError(274, 28);
        rmsk::traceError(kTraceDispatch, "regAssoActiveRes", __LINE__, __FILE__, e);
        cu_rel_error_1(e);
        return 274;
    }
    return assoc->registerActiveRes();
}

} // namespace riru
