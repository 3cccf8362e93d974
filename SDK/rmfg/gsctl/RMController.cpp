// The group services controller of a resource manager: one connection, made at
// construction and kept to the end, and a table of 16 dispatch threads whose slots are
// reused once their threads end.
//
// A dispatch thread waits in poll for the connection and for a wake descriptor of its
// own, and reads what came without blocking; cleanupCallbackThreads tells it to stop
// through that descriptor and waits until it has left its loop. It is not cancelled:
// an unwinding forced on a thread blocked deep inside the group client's dispatch leaves
// the frames it skipped marked as live to the address sanitizer, which then faults as
// the unwinding goes on, and it would end a notice's callbacks half-way.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <map>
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
// What enterDispatch says besides a wake descriptor.
constexpr int kLeave = -1, kNoWake = -2;
} // namespace

struct RMController::RMControllerData {
    struct Slot {
        GSRunnable *runnable = nullptr;
        bool started = false;
        bool ours = false; // made here: its run is the dispatch loop
    };
    // A thread in the dispatch loop (or one told to stop before it got there): its wake
    // descriptor (-1 until it enters) and whether it is to leave.
    struct Loop {
        int wake = -1;
        bool stop = false;
    };
    std::mutex lock; // the slot table
    Slot slots[kSlots];
    unsigned long firstThread = 0;
    // Not the table's lock: cleanupCallbackThreads holds that one while it waits for a
    // thread, which takes this one to leave its loop.
    std::mutex loopLock;
    std::map<const GSRunnable *, Loop> loops;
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
    if (!c)
        return nullptr;
    const int wake = c->enterDispatch(this);
    if (wake == kNoWake) {
        // No descriptor to be woken by: the blocking dispatch, which only a cancellation
        // ends before the connection does (cleanupCallbackThreads knows).
        while (c->dispatch(GR_SV_BLOCKING) == GR_SV_OK) {
        }
        c->leaveDispatch(this);
        return nullptr;
    }
    if (wake < 0)
        return nullptr;
    // A descriptor of its own: the connection's end stays readable on it (and the thread
    // then learns it from dispatch) also after another dispatch thread has closed the
    // library's, whose number may be taken again by then.
    const int own = fcntl(c->getGSDescriptor(), F_DUPFD_CLOEXEC, 0);
    const int gsd = own >= 0 ? own : c->getGSDescriptor();
    while (!c->stopRequested(this)) {
        pollfd fds[2] = {{wake, POLLIN, 0}, {gsd, POLLIN, 0}};
        if (gsd >= 0 && poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (fds[0].revents)
            continue; // woken: told to stop
        // Everything that came (or the connection's end, or no connection at all).
        if (c->dispatch(GR_SV_NON_BLOCKING) != GR_SV_OK)
            break;
    }
    if (own >= 0)
        close(own);
    c->leaveDispatch(this);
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

int RMController::enterDispatch(const GSRunnable *runnable)
{
    std::lock_guard<std::mutex> hold(pItsData->loopLock);
    auto found = pItsData->loops.find(runnable);
    if (found != pItsData->loops.end() && found->second.stop) {
        // Told to stop before it got here.
        pItsData->loops.erase(found);
        return kLeave;
    }
    RMControllerData::Loop &loop = pItsData->loops[runnable];
    loop.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return loop.wake >= 0 ? loop.wake : kNoWake;
}

bool RMController::stopRequested(const GSRunnable *runnable)
{
    std::lock_guard<std::mutex> hold(pItsData->loopLock);
    auto found = pItsData->loops.find(runnable);
    return found == pItsData->loops.end() || found->second.stop;
}

void RMController::leaveDispatch(const GSRunnable *runnable)
{
    std::lock_guard<std::mutex> hold(pItsData->loopLock);
    auto found = pItsData->loops.find(runnable);
    if (found == pItsData->loops.end())
        return;
    if (found->second.wake >= 0)
        close(found->second.wake);
    pItsData->loops.erase(found);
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
                s.ours = false;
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
        s.ours = true;
        try {
            id = r->start(this);
        } catch (const std::exception &e) {
            s.runnable = nullptr;
            s.started = false;
            s.ours = false;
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
    // Every thread is told first, then each is waited for: their last callbacks run at
    // the same time.
    enum class Way { none, told, cancel };
    Way way[kSlots] = {};
    {
        std::lock_guard<std::mutex> loops(pItsData->loopLock);
        for (unsigned int i = 0; i < kSlots; ++i) {
            RMControllerData::Slot &s = pItsData->slots[i];
            if (!s.runnable)
                continue;
            auto found = pItsData->loops.find(s.runnable);
            if (found != pItsData->loops.end() && found->second.wake >= 0) {
                found->second.stop = true;
                const uint64_t one = 1;
                if (write(found->second.wake, &one, sizeof one) < 0) {
                    // The counter is full: it is readable already.
                }
                way[i] = Way::told;
            } else if (found == pItsData->loops.end() && s.ours) {
                // Ours, not in its loop yet (or out of it already): it leaves on entering.
                pItsData->loops[s.runnable].stop = true;
                way[i] = Way::told;
            } else {
                // A runnable of its owner's not seen in the loop, or one in the blocking
                // dispatch: only a cancellation ends it.
                way[i] = Way::cancel;
            }
        }
    }
    int state = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state); // the destructor calls this
    for (unsigned int i = 0; i < kSlots; ++i) {
        RMControllerData::Slot &s = pItsData->slots[i];
        GSRunnable *r = s.runnable;
        if (!r)
            continue;
        s.runnable = nullptr;
        s.started = false;
        s.ours = false;
        if (way[i] == Way::told) {
            try {
                void *result = nullptr;
                r->join(&result);
            } catch (const kestiv_base::CException &) {
                // Waited for already, or this is its own thread.
            }
            std::lock_guard<std::mutex> loops(pItsData->loopLock);
            auto found = pItsData->loops.find(r);
            if (found != pItsData->loops.end()) {
                if (found->second.wake >= 0)
                    close(found->second.wake);
                pItsData->loops.erase(found);
            }
        } else {
            r->syncStop();
        }
        delete r;
    }
    pthread_setcancelstate(state, nullptr);
}

} // namespace kestiv_rmf
