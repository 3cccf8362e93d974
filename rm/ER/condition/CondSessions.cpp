// The condition class's sessions, node lists and mutexes, and the client calls and
// scheduler the daemon gives the class (libmonclient and the framework's RMSchedule).
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>

#include <CException.h>
#include <rmf.h>
#include <RMSchedule.h>
#include <rm_skeleton.h>

#include "CondSessions.h"

namespace riru {

namespace {

enum : unsigned int { kTraceSession = 300, kTraceNodeList = 301 };

// The library's error number for a scope the daemon does not serve now.
constexpr int kScopeNotSupported = 43;

class LibraryDIZ final : public CondDIZ {
public:
    int startSession(mc_session_opts_t scope, mc_sess_hndl_t *session) override
    {
        return mc_start_session_2(nullptr, 0, scope, session);
    }
    int endSession(mc_sess_hndl_t session) override { return mc_end_session_1(session); }
    int dispatch(mc_sess_hndl_t session) override { return mc_dispatch_1(session, MC_DISPATCH_OPTS_ASSIGN); }
    int regEvent(mc_sess_hndl_t session, mc_reg_rsp_t **response, mc_reg_opts_t options, char *className,
                 char *selection, char **returnAttrs, zt_uint32_t attrCount, char *expression, char *rearmExpression,
                 mc_event_cb_2_t callback, void *arg) override
    {
        return mc_reg_event_select_bp_2(session, response, options, className, selection, returnAttrs, attrCount,
                                        expression, rearmExpression, callback, arg);
    }
    int unregEvent(mc_sess_hndl_t session, mc_unreg_rsp_t **response, mc_registration_id_t id) override
    {
        return mc_unreg_event_bp_1(session, response, id);
    }
    int queryEvent(mc_sess_hndl_t session, mc_query_event_rsp_t **response, mc_registration_id_t id) override
    {
        return mc_query_event_bp_2(session, response, id);
    }
    int qdefClass(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count,
                  mc_qdef_opts_t options, char *className) override
    {
        return mc_qdef_resource_class_bp_1(session, response, count, options, className);
    }
    int qdefPattr(mc_sess_hndl_t session, mc_qdef_pattr_rsp_t **response, zt_uint32_t *count, mc_qdef_opts_t options,
                  char *className, char **names, zt_uint32_t nameCount) override
    {
        return mc_qdef_p_attribute_bp_1(session, response, count, options, className, 0, names, nameCount);
    }
    int qdefDattr(mc_sess_hndl_t session, mc_qdef_dattr_rsp_t **response, zt_uint32_t *count, mc_qdef_opts_t options,
                  char *className, char **names, zt_uint32_t nameCount) override
    {
        return mc_qdef_d_attribute_bp_1(session, response, count, options, className, 0, names, nameCount);
    }
    void freeResponse(void *response) override
    {
        if (response)
            mc_free_response_1(response);
    }
};

class DaemonScheduler final : public CondScheduler {
public:
    void after(unsigned int seconds, void (*fn)(void *), void *arg) override
    {
        timespec due;
        clock_gettime(CLOCK_REALTIME, &due);
        due.tv_sec += static_cast<time_t>(seconds);
        itsSchedule.addOperation("condition session", fn, arg, &due);
    }

private:
    kestiv_rmf::RMSchedule itsSchedule;
};

} // namespace

CondDIZ::~CondDIZ() = default;
CondScheduler::~CondScheduler() = default;

CondDIZ &libraryDIZ()
{
    static LibraryDIZ diz;
    return diz;
}

CondScheduler *newDaemonScheduler()
{
    return new DaemonScheduler;
}

// ---- sessions ----

CondSessions::CondSessions(CondDIZ *diz)
    : itsDIZ(diz), itsLocal(0), itsLocalStatus(COND_SESS_NONE), itsDM(0), itsDMStatus(COND_SESS_NONE), itsPeer(0),
      itsPeerStatus(COND_SESS_NONE)
{
}

CondSessions::~CondSessions()
{
    endAllSessions();
}

mc_sess_hndl_t *CondSessions::getSessHndl(int scope)
{
    switch (scope) {
    case COND_SCOPE_LOCAL: return &itsLocal;
    case COND_SCOPE_DM: return &itsDM;
    case COND_SCOPE_PEER: return &itsPeer;
    default: return nullptr;
    }
}

int *CondSessions::statusOf(int scope)
{
    switch (scope) {
    case COND_SCOPE_LOCAL: return &itsLocalStatus;
    case COND_SCOPE_DM: return &itsDMStatus;
    case COND_SCOPE_PEER: return &itsPeerStatus;
    default: return nullptr;
    }
}

int CondSessions::getSessStatus(int scope) const
{
    const int *s = const_cast<CondSessions *>(this)->statusOf(scope);
    return s ? *s : COND_SESS_NONE;
}

void CondSessions::setSessStatus(int scope, int status)
{
    if (int *s = statusOf(scope))
        *s = status;
}

mc_sess_hndl_t *CondSessions::startSession(int scope)
{
    mc_sess_hndl_t *slot = getSessHndl(scope);
    if (!slot)
        return nullptr;
    mc_sess_hndl_t handle = 0;
    const int rc = itsDIZ->startSession(static_cast<mc_session_opts_t>(scope), &handle);
    if (rc != 0) {
        *slot = 0;
        setSessStatus(scope, rc == kScopeNotSupported ? COND_SESS_UNSUPPORTED : COND_SESS_FAILED);
        rmsk::traceText(kTraceSession, "startSession scope %d: %d", scope, rc);
        return slot;
    }
    *slot = handle;
    setSessStatus(scope, COND_SESS_OPEN);
    rmsk::traceText(kTraceSession, "startSession scope %d: session 0x%x", scope, handle);
    return slot;
}

int CondSessions::endSession(mc_sess_hndl_t *slot)
{
    if (!slot)
        return 0;
    const int rc = itsDIZ->endSession(*slot);
    if (rc != 0)
        rmsk::traceText(kTraceSession, "endSession 0x%x: %d", *slot, rc);
    return rc;
}

void CondSessions::resetSessHndl(int scope)
{
    mc_sess_hndl_t *slot = getSessHndl(scope);
    if (!slot)
        return;
    // Whether the slot holds a session is its status: the library may hand out 0 as a
    // session's handle (index 0 with a wrapped sequence byte).
    if (getSessStatus(scope) == COND_SESS_OPEN)
        endSession(slot); // a failure is traced; the slot is cleared anyway
    *slot = 0;
    setSessStatus(scope, COND_SESS_NONE);
}

void CondSessions::endAllSessions()
{
    for (int scope : {COND_SCOPE_LOCAL, COND_SCOPE_DM, COND_SCOPE_PEER})
        resetSessHndl(scope);
}

// ---- node lists ----

NodeList::NodeList() : itsCapacity(10), itsEntries(nullptr)
{
    itsEntries = static_cast<Entry *>(calloc(static_cast<size_t>(itsCapacity), sizeof(Entry)));
    if (!itsEntries)
        throw kestiv_base::CNoMemory();
}

NodeList::~NodeList()
{
    cleanNodeList();
    free(itsEntries);
}

int NodeList::addNodeName(const char *name, int code)
{
    if (!name)
        return 0;
    int at = -1;
    for (int i = 0; i < itsCapacity && at < 0; ++i)
        if (!itsEntries[i].name)
            at = i;
    if (at < 0) {
        const int grown = itsCapacity * 2;
        auto *e = static_cast<Entry *>(realloc(itsEntries, static_cast<size_t>(grown) * sizeof(Entry)));
        if (!e)
            throw kestiv_base::CNoMemory();
        memset(e + itsCapacity, 0, static_cast<size_t>(grown - itsCapacity) * sizeof(Entry));
        itsEntries = e;
        at = itsCapacity;
        itsCapacity = grown;
    }
    char *copy = strdup(name);
    if (!copy)
        throw kestiv_base::CNoMemory();
    itsEntries[at].name = copy;
    itsEntries[at].code = code;
    return 0;
}

int NodeList::removeNodeName(const char *name)
{
    for (int i = 0; name && i < itsCapacity; ++i) {
        if (itsEntries[i].name && strcmp(itsEntries[i].name, name) == 0) {
            free(itsEntries[i].name);
            itsEntries[i].name = nullptr;
            itsEntries[i].code = 0;
            return 0;
        }
    }
    return -1;
}

int NodeList::isNodeNameExisted(const char *name) const
{
    for (int i = 0; name && i < itsCapacity; ++i)
        if (itsEntries[i].name && strcmp(itsEntries[i].name, name) == 0)
            return 1;
    return 0;
}

const char *NodeList::getNodeName(int index) const
{
    return index >= 0 && index < itsCapacity ? itsEntries[index].name : nullptr;
}

int NodeList::getErrCount() const
{
    int n = 0;
    for (int i = 0; i < itsCapacity; ++i)
        n += itsEntries[i].name ? 1 : 0;
    return n;
}

void NodeList::getNamesCodes(int &count, zt_array_t *&names, zt_array_t *&codes) const
{
    count = getErrCount();
    if (count == 0)
        return;
    const size_t bytes = offsetof(zt_array_t, elements) + static_cast<size_t>(count) * sizeof(zt_value_t);
    auto *n = static_cast<zt_array_t *>(calloc(1, bytes));
    auto *c = static_cast<zt_array_t *>(calloc(1, bytes));
    if (!n || !c) {
        free(n);
        free(c);
        throw kestiv_base::CNoMemory();
    }
    n->element_count = c->element_count = static_cast<zt_uint32_t>(count);
    zt_uint32_t k = 0;
    for (int i = 0; i < itsCapacity; ++i) {
        if (!itsEntries[i].name)
            continue;
        n->elements[k].ptr_char = itsEntries[i].name;
        c->elements[k].val_int32 = itsEntries[i].code;
        ++k;
    }
    names = n;
    codes = c;
}

void NodeList::cleanNodeList()
{
    for (int i = 0; i < itsCapacity; ++i) {
        free(itsEntries[i].name);
        itsEntries[i].name = nullptr;
        itsEntries[i].code = 0;
    }
}

void NodeList::printNodeList() const
{
    for (int i = 0; i < itsCapacity; ++i) {
        if (itsEntries[i].name)
            rmsk::traceText(kTraceNodeList, "printNodeList,in %d ErrNodeName is %s , code is %d ", i,
                            itsEntries[i].name, itsEntries[i].code);
        else
            rmsk::traceText(kTraceNodeList, "printNodeList,in %d ErrNodeName is NULL ", i);
    }
}

void CondInitMutex(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "pthread_mutexattr_init", rc);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "pthread_mutex_init", rc);
}

} // namespace riru
