// The framework's trace component "_RMF": one per process, shared through the toolkit's
// trace manager, so that the daemon base, the control point and a registry tree made in
// any order all record into the same one.
#include <RMExceptions.h>
#include <RMTrace.h>

#include "rmf_internal.h"

using namespace rmfi;

namespace kestiv_rmf {

kestiv_base::CTraceComponent *pRmfTrace = nullptr;

namespace {

tr_category_description_t rmfCategories[] = {
    {RM_TRACE_ERRORS, const_cast<char *>("Errors"), 1, 0},
    {RM_TRACE_INFO, const_cast<char *>("Info"), 1, 0},
};

} // namespace

void RMTraceInit()
{
    kestiv_base::CTraceComponent *component = nullptr;
    try {
        component = kestiv_base::CTraceManager::newComponent(
            "_RMF", rmfCategories, sizeof rmfCategories / sizeof rmfCategories[0]);
    } catch (const kestiv_base::CException &) {
        component = nullptr; // no room or refused: both mean no component
    }
    if (component == nullptr)
        throw RMNoTrace();
    pRmfTrace = component;
}

void RMTraceTerm()
{
    if (pRmfTrace == nullptr)
        return;
    kestiv_base::CTraceManager::deleteComponent(pRmfTrace);
    pRmfTrace = nullptr;
}

void RMInitMutex(pthread_mutex_t *mutex)
{
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0)
        throw RMOperError("RMInitMutex", __LINE__, RMF_FILE, "pthread_mutexattr_init", rc);
    rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0)
        rc = pthread_mutex_init(mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw RMOperError("RMInitMutex", __LINE__, RMF_FILE, "pthread_mutex_init", rc);
}

} // namespace kestiv_rmf

namespace rmfi {

bool rmfTraceOwnedByRmcp = false;

} // namespace rmfi
