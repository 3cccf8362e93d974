// The group services controller of a resource manager: one connection, made at
// construction and kept to the end, and a table of 16 dispatch threads whose slots are
// reused once their threads end.
#include <errno.h>
#include <time.h>

#include <exception>
#include <mutex>
#include <new>

#include <RMController.h>
#include <RMExceptions.h>
#include <RMTrace.h>

#define RMFG_FILE __FILE_NAME__

namespace kestiv_rmf {

namespace {
constexpr unsigned int kSlots = 16;
constexpr unsigned int kVersions = 0x2000A; // object library 2, procedural interface 10
constexpr unsigned int kTraceRetry = 3700, kTraceConnected = 3701;
} // namespace

struct RMController::RMControllerData {
    struct Slot {
        GSRunnable *runnable = nullptr;
        bool started = false;
    };
    std::mutex lock;
    Slot slots[kSlots];
    unsigned long firstThread = 0;
};

GSRunnable::GSRunnable(unsigned int stackSize, char privateStack, unsigned int guardSize, int blockSignals)
    : kestiv_base::CRunnable(stackSize, privateStack, guardSize, blockSignals)
{
}

GSRunnable::~GSRunnable()
{
    // The thread runs this object's run: it is stopped before the object goes.
    syncStop();
}

void *GSRunnable::run(void *controller)
{
    auto *c = static_cast<RMController *>(controller);
    while (c && c->dispatch(GR_SV_BLOCKING) == GR_SV_OK) {
    }
    return nullptr;
}

RMController::RMController(int) : kestiv_gscl_V2::GSController(kVersions), pItsData(nullptr)
{
    pItsData = new (std::nothrow) RMControllerData;
    if (!pItsData)
        throw RMOperError("RMController::RMController", __LINE__, RMFG_FILE, "malloc", ENOMEM);
    for (unsigned int tries = 1;; ++tries) {
        const gr_sv_rc_t rc = initialize();
        if (rc == GR_SV_OK)
            break;
        if (rc != GR_SV_NOT_OK && rc != GR_SV_CONNECT_FAILED) {
            delete pItsData;
            pItsData = nullptr;
            throw RMOperError("RMController::RMController", __LINE__, RMFG_FILE, "GSController::initialize()",
                              static_cast<int>(rc));
        }
        // Group services is not up yet: once a second, not in a busy loop.
        if (pRmfTrace)
            pRmfTrace->recordUint32(RM_TRACE_INFO, 1, kTraceRetry, tries);
        const timespec second{1, 0};
        nanosleep(&second, nullptr);
    }
    if (pRmfTrace)
        pRmfTrace->recordId(RM_TRACE_INFO, 1, kTraceConnected);
    try {
        startCallbackThread(&pItsData->firstThread, nullptr);
    } catch (...) {
        quit();
        delete pItsData;
        pItsData = nullptr;
        throw;
    }
}

RMController::~RMController()
{
    if (pItsData) {
        cleanupCallbackThreads();
        delete pItsData;
        pItsData = nullptr;
    }
    quit();
}

gr_sv_callback_rc_t RMController::responsivenessCb(gr_sv_responsiveness_notification_t *notification)
{
    return kestiv_gscl_V2::GSController::responsivenessCb(notification);
}

void RMController::queryCb(gr_sv_query_notification_t *notification)
{
    kestiv_gscl_V2::GSController::queryCb(notification);
}

unsigned long RMController::getFirstThreadId() const
{
    return pItsData ? pItsData->firstThread : 0;
}

void RMController::startCallbackThread(unsigned long *threadId, GSRunnable *runnable)
{
    std::lock_guard<std::mutex> hold(pItsData->lock);
    int free = -1;
    for (unsigned int i = 0; i < kSlots; ++i) {
        RMControllerData::Slot &s = pItsData->slots[i];
        if (s.runnable) {
            // A thread id of an ended thread nobody joined names nothing the thread
            // library can be asked about: the runnable's own running mark tells.
            if (s.runnable->getRunning()) {
                s.started = true;
            } else if (s.started) {
                GSRunnable *r = s.runnable;
                s.runnable = nullptr;
                s.started = false;
                try {
                    delete r;
                } catch (const std::exception &e) {
                    RMMapException("RMController::startCallbackThread", __LINE__, RMFG_FILE,
                                   "GSRunnable::~GSRunnable", e);
                }
            }
        }
        if (!s.runnable && free < 0)
            free = static_cast<int>(i);
    }
    if (free < 0)
        throw RMTooManyThreads("RMController::startCallbackThread", __LINE__, RMFG_FILE);
    RMControllerData::Slot &s = pItsData->slots[free];
    pthread_t id = 0;
    if (runnable) {
        s.runnable = runnable;
        id = runnable->getThreadId();
        s.started = id != 0;
        if (!s.started) {
            // Ended already, or not started yet: only an ended thread can be joined.
            try {
                void *result = nullptr;
                runnable->join(&result);
                s.started = true;
            } catch (const kestiv_base::CException &) {
            }
        }
    } else {
        GSRunnable *r = nullptr;
        try {
            r = new GSRunnable(0, 0, 1, 1);
        } catch (const std::exception &e) {
            RMMapException("RMController::startCallbackThread", __LINE__, RMFG_FILE, "GSRunnable::GSRunnable", e);
        }
        s.runnable = r;
        s.started = true;
        try {
            id = r->start(this);
        } catch (const std::exception &e) {
            s.runnable = nullptr;
            s.started = false;
            delete r;
            RMMapException("RMController::startCallbackThread", __LINE__, RMFG_FILE, "GSRunnable::start", e);
        }
    }
    if (threadId)
        *threadId = static_cast<unsigned long>(id);
}

void RMController::cleanupCallbackThreads()
{
    std::lock_guard<std::mutex> hold(pItsData->lock);
    for (RMControllerData::Slot &s : pItsData->slots) {
        if (!s.runnable)
            continue;
        GSRunnable *r = s.runnable;
        s.runnable = nullptr;
        s.started = false;
        r->syncStop();
        delete r;
    }
}

} // namespace kestiv_rmf
