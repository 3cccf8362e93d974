// The command queue and its workers (see ERCommandQ.h).
#include <errno.h>
#include <pthread.h>

#include <new>

#include <CException.h>
#include <rm_skeleton.h>

#include "ERCommandQ.h"
#include "Event.h"
#include "RunCommand.h"

namespace riru {

namespace {

enum : unsigned int { kTraceTake = 230, kTraceDone = 231, kTraceEventGone = 232 };

void unlockMutex(void *mutex)
{
    pthread_mutex_unlock(static_cast<pthread_mutex_t *>(mutex));
}

} // namespace

ERQueueOwner::~ERQueueOwner() = default;

ERCommandQ::ERCommandQ() : itsNewest(nullptr), itsOldest(nullptr), itsCount(0)
{
    if (int rc = pthread_cond_init(&itsAdded, nullptr); rc != 0)
        throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "pthread_cond_init", rc);
    if (int rc = pthread_mutex_init(&itsMutex, nullptr); rc != 0) {
        pthread_cond_destroy(&itsAdded);
        throw kestiv_rmf::RMOperError(__func__, __LINE__, __FILE__, "pthread_mutex_init", rc);
    }
}

ERCommandQ::~ERCommandQ()
{
    // Runs still queued are not run; their events go with their last run.
    while (ERCommand *c = itsOldest) {
        itsOldest = c->getNewer();
        RunCommand *run = c->getpRunCommand();
        Event *event = run ? run->getEvent() : nullptr;
        delete run;
        if (event && event->decCommands() == 0)
            delete event;
        delete c;
    }
    pthread_mutex_destroy(&itsMutex);
    pthread_cond_destroy(&itsAdded);
}

int ERCommandQ::AddRunCommand(RunCommand *run)
{
    ERCommand *c = new (std::nothrow) ERCommand(run);
    if (!c)
        throw kestiv_base::CNoMemory();
    pthread_mutex_lock(&itsMutex);
    c->setOlder(itsNewest);
    if (itsNewest)
        itsNewest->setNewer(c);
    else
        itsOldest = c;
    itsNewest = c;
    ++itsCount;
    pthread_cond_signal(&itsAdded);
    pthread_mutex_unlock(&itsMutex);
    return 0;
}

unsigned int ERCommandQ::waiting()
{
    pthread_mutex_lock(&itsMutex);
    const unsigned int n = itsCount;
    pthread_mutex_unlock(&itsMutex);
    return n;
}

int ERCommandQ::AssignRunCommand()
{
    rmsk::traceText(kTraceTake, "AssignRunCommand thread 0x%lx", static_cast<unsigned long>(pthread_self()));
    ERCommand *c;
    pthread_mutex_lock(&itsMutex);
    pthread_cleanup_push(unlockMutex, &itsMutex);
    while (!itsOldest)
        pthread_cond_wait(&itsAdded, &itsMutex);
    c = itsOldest;
    itsOldest = c->getNewer();
    if (itsOldest)
        itsOldest->setOlder(nullptr);
    else
        itsNewest = nullptr;
    --itsCount;
    pthread_cleanup_pop(0);
    pthread_mutex_unlock(&itsMutex);

    RunCommand *run = c->getpRunCommand();
    Event *event = run->getEvent();
    run->startCommand();
    if (event && event->decCommands() == 0) {
        rmsk::traceText(kTraceEventGone, "event of %s deleted", event->getConditionName());
        delete event;
    }
    delete run;
    delete c;
    rmsk::traceText(kTraceDone, "AssignRunCommand done thread 0x%lx", static_cast<unsigned long>(pthread_self()));
    return 0;
}

ERThread::ERThread() : kestiv_rmf::RMRunnable(0, 0, 1, 0) {}

ERThread::~ERThread()
{
    syncStop();
}

void *ERThread::run(void *owner)
{
    ERCommandQ *q = static_cast<ERQueueOwner *>(owner)->getERCommandQ();
    for (;;)
        q->AssignRunCommand();
    return nullptr;
}

} // namespace riru
