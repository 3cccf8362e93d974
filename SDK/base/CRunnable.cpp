// Threads of the toolkit. Each runnable owns its stack block (a read-write page, the
// no-access guard area, then the stack, so the guard never merges with a neighbouring
// mapping) and an alternate signal stack; both are made by the first start and reused.
// A thread is waited for exactly once, by join, syncStop, the destructor or the next
// start, so a stack is never reused under a thread that still runs on it.
#include <CException.h>
#include <CRunnable.h>
#include <CTraceComponent.h>

#include <cxxabi.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>

namespace kestiv_base {

// Trace points of "_SDK" (category 0 "Errors", 1 "Info", 2 "Exceptions").
namespace {
enum : unsigned int {
    kCatErrors = 0,
    kCatInfo = 1,
    kCatExceptions = 2,
    kTpRunThrew = 23,
    kTpRunThrewWhat = 24, // the exception's type and text, after 23
    kTpRunReturned = 25,
    kTpThreadBegins = 26,
    kTpSyncSignal = 27,
    kTpUnexpectedSyncSignal = 29,
    kTpSignal = 30,
    kTpGuardRestoreFailed = 31,
    kTpDestructor = 32,
    kTpStopping = 33,
    kTpStopped = 34,
    kTpStopComplete = 35,
};

constexpr pthread_t kNoThread = static_cast<pthread_t>(-1);
constexpr unsigned int kDefaultStackPages = 24;
constexpr unsigned int kGuardPagesUpTo = 1024;
constexpr unsigned int kAltStackPages = 8;

// The runnable whose body runs on this thread; cleared when run destroys its object.
thread_local CRunnable *t_current = nullptr;

unsigned int thisThread()
{
    return static_cast<unsigned int>(gettid());
}

// The asynchronous signals that a runnable blocks (with SIGTERM) and that the signal
// thread waits for (without it).
void asyncSignals(sigset_t *set, bool withTerm)
{
    sigemptyset(set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP,
                  SIGTTIN, SIGTTOU, SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO,
                  SIGPWR})
        sigaddset(set, s);
    if (withTerm)
        sigaddset(set, SIGTERM);
}

size_t roundUp(size_t n, size_t page)
{
    return (n + page - 1) / page * page;
}

// Installs a block as the thread's alternate signal stack and puts back the previous one
// at scope end, also when the thread is cancelled: a runtime that set one up for the
// thread (the sanitizers do) finds its own again when the thread ends.
class AlternateStack {
public:
    AlternateStack(void *block, size_t size)
    {
        stack_t s = {};
        s.ss_sp = block;
        s.ss_size = size;
        s.ss_flags = 0;
        installed_ = sigaltstack(&s, &previous_) == 0;
    }
    ~AlternateStack()
    {
        if (installed_)
            sigaltstack(&previous_, nullptr);
    }
    AlternateStack(const AlternateStack &) = delete;
    AlternateStack &operator=(const AlternateStack &) = delete;

private:
    stack_t previous_ = {};
    bool installed_ = false;
};

// The type and text of the exception being handled (called inside a catch block).
void describeCurrentException(std::string &type, std::string &text)
{
    type = "unknown";
    if (std::type_info *t = abi::__cxa_current_exception_type()) {
        int status = 0;
        char *name = abi::__cxa_demangle(t->name(), nullptr, nullptr, &status);
        type = name ? name : t->name();
        std::free(name);
    }
    try {
        throw;
    } catch (const std::exception &e) {
        text = e.what();
    } catch (...) {
    }
    if (text.empty())
        text = "-";
}

} // namespace

struct CRunnable::Data {
    CRunnable *next = nullptr;
    CRunnable *prev = nullptr;
    pthread_t thread = kNoThread;
    std::atomic<bool> running{false};
    unsigned int stackSize = 0; // bytes
    unsigned int guardSize = 0; // bytes
    bool ownStack = false;
    int blockSignals = 0;
    char *stackTop = nullptr;
    char *stackBase = nullptr;
    char *guardStart = nullptr;
    size_t guardBytes = 0; // the no-access area, whole pages
    void *stackBlock = nullptr;
    size_t stackBlockSize = 0;
    void *altStack = nullptr;
    void *runArg = nullptr;
    bool waitable = false;           // a thread was made and nobody has waited for it yet
    std::atomic<unsigned int> tid{0}; // the kernel's number of the thread, for the trace
    // Set by start once it is done with the object: the thread waits for it before run,
    // which may delete the object (start's last touch of it is this store).
    std::atomic<bool> launched{false};
};

struct CRunnable::StaticData {
    bool initialised = false;
    pthread_mutex_t listMutex;
    pthread_mutex_t runningMutex;
    CTraceComponent *trace = nullptr;
    long pageSize = 4096;
    CRunnable *head = nullptr;
};

CRunnable::StaticData *CRunnable::pItsStaticData = nullptr;

namespace {

// The exceptions of the runnables: traced with "_SDK", trace id 0, "Exceptions", level 1.
[[noreturn]] void fail(CTraceComponent *trace, const char *what, int code, unsigned int line)
{
    throw CException(what, code, line, __FILE__, trace, 0, kCatExceptions, 1);
}

// Holds off the calling thread's cancellation while it waits for another thread, so that
// no cancellation starts to unwind inside a destructor or during another unwinding; a
// pending cancellation acts at the caller's next cancellation point.
class NoCancellation {
public:
    NoCancellation() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &state_); }
    ~NoCancellation() { pthread_setcancelstate(state_, nullptr); }
    NoCancellation(const NoCancellation &) = delete;
    NoCancellation &operator=(const NoCancellation &) = delete;

private:
    int state_ = PTHREAD_CANCEL_ENABLE;
};

class ListLock {
public:
    explicit ListLock(pthread_mutex_t *m) : m_(m), locked_(pthread_mutex_lock(m) == 0) {}
    ~ListLock()
    {
        if (locked_)
            pthread_mutex_unlock(m_);
    }
    ListLock(const ListLock &) = delete;
    ListLock &operator=(const ListLock &) = delete;

private:
    pthread_mutex_t *m_;
    bool locked_;
};

} // namespace

void CRunnable::initStaticVars()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::unique_ptr<StaticData> s;
        try {
            s.reset(new StaticData);
        } catch (const std::bad_alloc &) {
            throw CNoMemory();
        }
        s->trace = CTraceManager::newComponent("_SDK", nullptr, 0);
        s->pageSize = sysconf(_SC_PAGESIZE);
        if (pthread_mutex_init(&s->listMutex, nullptr) != 0 ||
            pthread_mutex_init(&s->runningMutex, nullptr) != 0)
            fail(s->trace, "pthread_mutex_init", 1, __LINE__);
        // A fault ends the process with the default action, on the alternate stack, also
        // where a handler of the process's own was installed before.
        struct sigaction sa = {};
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
        for (int sig : {SIGSEGV, SIGILL, SIGBUS})
            if (int rc = sigaction(sig, &sa, nullptr); rc != 0)
                fail(s->trace, "sigaction", rc, __LINE__);
        s->initialised = true;
        pItsStaticData = s.release();
    });
}

CRunnable::CRunnable(unsigned int stackSize, char ownStack, unsigned int guardSize,
                     int blockSignals)
    : pItsData(nullptr)
{
    std::unique_ptr<Data> d;
    try {
        d.reset(new Data);
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    initStaticVars();
    const unsigned int page = static_cast<unsigned int>(pItsStaticData->pageSize);
    d->stackSize = stackSize ? stackSize : kDefaultStackPages * page;
    d->guardSize = guardSize <= kGuardPagesUpTo ? guardSize * page : guardSize;
    d->ownStack = ownStack != 0;
    d->blockSignals = blockSignals;
    pItsData = d.release();

    ListLock lock(&pItsStaticData->listMutex);
    setNext(pItsStaticData->head);
    if (pItsStaticData->head)
        pItsStaticData->head->setPrev(this);
    pItsStaticData->head = this;
}

CRunnable::~CRunnable()
{
    Data &d = *pItsData;
    CTraceComponent *trace = pItsStaticData->trace;
    const bool fromOwnThread = t_current == this;
    trace->recordMultUint32(kCatInfo, 1, kTpDestructor, 2, thisThread(), d.tid.load());
    if (!fromOwnThread && d.thread != kNoThread) {
        trace->recordMultUint32(kCatInfo, 1, kTpStopping, 2, thisThread(), d.tid.load());
        try {
            stop();
        } catch (const CException &) {
        }
        trace->recordMultUint32(kCatInfo, 1, kTpStopped, 2, thisThread(), d.tid.load());
        NoCancellation hold;
        if (d.waitable)
            pthread_join(d.thread, nullptr);
        d.waitable = false;
    }
    trace->recordMultUint32(kCatInfo, 1, kTpStopComplete, 2, thisThread(), d.tid.load());

    {
        ListLock lock(&pItsStaticData->listMutex);
        if (d.prev)
            d.prev->setNext(d.next);
        else if (pItsStaticData->head == this)
            pItsStaticData->head = d.next;
        if (d.next)
            d.next->setPrev(d.prev);
    }

    if (fromOwnThread) {
        // The thread goes on after run returns: nobody will wait for it, and it still
        // runs on its stack, which is therefore left mapped.
        pthread_detach(pthread_self());
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        t_current = nullptr;
    } else if (d.stackBlock) {
        if (d.guardBytes && mprotect(d.guardStart, d.guardBytes, PROT_READ | PROT_WRITE) != 0)
            trace->recordInt32(kCatInfo, 1, kTpGuardRestoreFailed, errno);
        munmap(d.stackBlock, d.stackBlockSize);
    }
    std::free(d.altStack);
    delete pItsData;
}

pthread_t CRunnable::start(void *arg)
{
    Data &d = *pItsData;
    CTraceComponent *trace = pItsStaticData->trace;
    if (setRunning())
        fail(trace, "CRunnable::start: thread already started", 1, __LINE__);
    if (d.waitable) {
        // The previous thread has left run (or was cancelled): let it end first.
        pthread_join(d.thread, nullptr);
        d.waitable = false;
    }
    d.runArg = arg;
    const size_t page = static_cast<size_t>(pItsStaticData->pageSize);
    pthread_attr_t attr;
    bool attrMade = false;
    try {
        if (!d.altStack && !(d.altStack = std::malloc(kAltStackPages * page)))
            fail(trace, "malloc", 0, __LINE__);
        int rc = pthread_attr_init(&attr);
        if (rc != 0)
            fail(trace, "pthread_attr_init", rc, __LINE__);
        attrMade = true;
        if ((rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE)) != 0)
            fail(trace, "pthread_attr_setdetachstate", rc, __LINE__);
        if (d.ownStack) {
            if (!d.stackBlock) {
                const size_t guard = roundUp(d.guardSize, page);
                const size_t stack = roundUp(d.stackSize, page);
                const size_t total = page + guard + stack;
                void *block = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
                if (block == MAP_FAILED)
                    fail(trace, "mmap", errno, __LINE__);
                d.stackBlock = block;
                d.stackBlockSize = total;
                d.guardStart = static_cast<char *>(block) + page;
                if (guard) {
                    if (int r = mprotect(d.guardStart, guard, PROT_NONE); r != 0)
                        fail(trace, "mprotect", r, __LINE__);
                    d.guardBytes = guard;
                }
                d.stackBase = d.guardStart + guard;
                d.stackTop = d.stackBase + stack;
            }
            rc = pthread_attr_setstack(&attr, d.stackBase,
                                       static_cast<size_t>(d.stackTop - d.stackBase));
            if (rc != 0)
                fail(trace, "pthread_attr_setstack", rc, __LINE__);
        } else if ((rc = pthread_attr_setstacksize(&attr, d.stackSize)) != 0) {
            fail(trace, "pthread_attr_setstacksize", rc, __LINE__);
        }
        // The thread is born with the asynchronous signals blocked (it inherits this
        // mask) and sets its own mask first thing: none reaches it in between.
        sigset_t all, mine;
        asyncSignals(&all, true);
        pthread_sigmask(SIG_BLOCK, &all, &mine);
        d.launched.store(false);
        rc = pthread_create(&d.thread, &attr, stubCRunnable, this);
        pthread_sigmask(SIG_SETMASK, &mine, nullptr);
        if (rc != 0)
            fail(trace, "pthread_create", rc, __LINE__);
        d.waitable = true;
    } catch (...) {
        if (d.stackBlock) {
            if (d.guardBytes)
                mprotect(d.guardStart, d.guardBytes, PROT_READ | PROT_WRITE);
            munmap(d.stackBlock, d.stackBlockSize);
            d.stackBlock = nullptr;
            d.stackBlockSize = d.guardBytes = 0;
            d.guardStart = d.stackBase = d.stackTop = nullptr;
        }
        std::free(d.altStack);
        d.altStack = nullptr;
        if (attrMade)
            pthread_attr_destroy(&attr);
        resetRunning();
        throw;
    }
    pthread_attr_destroy(&attr);
    const pthread_t made = d.thread;
    d.launched.store(true, std::memory_order_release);
    return made;
}

void *stubCRunnable(void *runnable)
{
    return static_cast<CRunnable *>(runnable)->threadMain();
}

// The cancellation unwind carries no C++ object: catching it by reference is the
// language's way to see it, and the null-reference check must not object to that.
__attribute__((no_sanitize("null"))) void *CRunnable::threadMain()
{
    // A run that deletes its object must not do so while start still writes to it.
    while (!pItsData->launched.load(std::memory_order_acquire))
        sched_yield();
    Data &d = *pItsData;
    CTraceComponent *trace = pItsStaticData->trace;
    const unsigned int tid = thisThread();
    d.tid = tid;
    t_current = this;

    sigset_t mask;
    if (d.blockSignals)
        asyncSignals(&mask, true);
    else
        sigemptyset(&mask);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    AlternateStack alternate(d.altStack, kAltStackPages * static_cast<size_t>(pItsStaticData->pageSize));
    trace->recordMultUint32(kCatInfo, 1, kTpThreadBegins, 2, tid, d.stackSize);

    void *result = nullptr;
    try {
        result = run(d.runArg);
    } catch (abi::__forced_unwind &) {
        // Cancelled (stop): the thread ends quietly; the unwinding must go on.
        if (t_current == this)
            resetRunning();
        throw;
    } catch (...) {
        std::string type, text;
        describeCurrentException(type, text);
        if (t_current == this) {
            try {
                handleException();
            } catch (abi::__forced_unwind &) {
                throw;
            } catch (...) {
            }
        }
        trace->recordUint32(kCatErrors, 1, kTpRunThrew, tid);
        trace->recordString(kCatErrors, 1, kTpRunThrewWhat, 2, type.c_str(), text.c_str());
        syslog(LOG_DAEMON | LOG_ERR,
               "thread %u: exception %s (%s) left its run operation; the process ends", tid,
               type.c_str(), text.c_str());
        if (t_current == this)
            resetRunning();
        throw; // nothing above catches it: the process ends as for any uncaught exception
    }
    if (t_current == this) // else run has destroyed the object
        resetRunning();
    trace->recordUint32(kCatInfo, 1, kTpRunReturned, tid);
    return result;
}

void CRunnable::stop()
{
    Data &d = *pItsData;
    if (t_current == this)
        fail(pItsStaticData->trace, "CRunnable::stop()", 1, __LINE__);
    if (!getRunning())
        return;
    if (int rc = pthread_cancel(d.thread); rc != 0)
        fail(pItsStaticData->trace, "pthread_cancel", rc, __LINE__);
    resetRunning();
}

void CRunnable::syncStop()
{
    Data &d = *pItsData;
    CTraceComponent *trace = pItsStaticData->trace;
    if (t_current != this) {
        trace->recordMultUint32(kCatInfo, 1, kTpStopping, 2, thisThread(), d.tid.load());
        try {
            stop();
        } catch (const CException &) {
        }
        trace->recordMultUint32(kCatInfo, 1, kTpStopped, 2, thisThread(), d.tid.load());
        NoCancellation hold; // derived destructors call it
        if (d.waitable) {
            pthread_join(d.thread, nullptr);
            d.waitable = false;
        }
    }
    trace->recordMultUint32(kCatInfo, 1, kTpStopComplete, 2, thisThread(), d.tid.load());
}

void CRunnable::join(void **result)
{
    Data &d = *pItsData;
    if (!d.waitable)
        fail(pItsStaticData->trace, "pthread_join", ESRCH, __LINE__);
    if (int rc = pthread_join(d.thread, result); rc != 0)
        fail(pItsStaticData->trace, "pthread_join", rc, __LINE__);
    d.waitable = false;
}

pthread_t CRunnable::getThreadId()
{
    return getRunning() ? pItsData->thread : 0;
}

bool CRunnable::getRunning()
{
    return pItsData->running.load(std::memory_order_relaxed);
}

bool CRunnable::setRunning()
{
    ListLock lock(&pItsStaticData->runningMutex);
    return pItsData->running.exchange(true);
}

bool CRunnable::resetRunning()
{
    ListLock lock(&pItsStaticData->runningMutex);
    return !pItsData->running.exchange(false);
}

CRunnable *CRunnable::getNext()
{
    return pItsData->next;
}
void CRunnable::setNext(CRunnable *next)
{
    pItsData->next = next;
}
CRunnable *CRunnable::getPrev()
{
    return pItsData->prev;
}
void CRunnable::setPrev(CRunnable *prev)
{
    pItsData->prev = prev;
}

void CRunnable::reportStackUsage() {}

void CRunnable::reportAllThreads()
{
    if (!pItsStaticData)
        return;
    ListLock lock(&pItsStaticData->listMutex);
    for (CRunnable *r = pItsStaticData->head; r; r = r->getNext())
        r->reportStackUsage();
}

void *CRunnable::handleException()
{
    return nullptr;
}

void CRunnable::handleSyncSignals(int) {}

void CRunnable::stubSignalHandler(int signal, siginfo_t *, void *)
{
    StaticData *s = pItsStaticData;
    if (!s)
        return;
    s->trace->recordMultUint32(kCatInfo, 1, kTpSyncSignal, 2, static_cast<unsigned int>(signal),
                               thisThread());
    if (signal != SIGSEGV && signal != SIGBUS)
        s->trace->recordId(kCatErrors, 1, kTpUnexpectedSyncSignal);
    ListLock lock(&s->listMutex); // a failed lock is not waited for again
    for (CRunnable *r = s->head; r; r = r->getNext()) {
        if (r->getThreadId() != 0 && pthread_equal(r->getThreadId(), pthread_self())) {
            r->handleSyncSignals(signal);
            break;
        }
    }
}

// ---- CSignalHandler ------------------------------------------------------------------

CSignalHandler::CSignalHandler(unsigned int stackSize, char ownStack, unsigned int guardSize,
                               int blockSignals)
    : CRunnable(stackSize, ownStack, guardSize, blockSignals)
{
}

CSignalHandler::~CSignalHandler()
{
    // Its run calls handleSignal of this object: the thread ends before the object does.
    syncStop();
}

void *CSignalHandler::run(void *)
{
    sigset_t set;
    asyncSignals(&set, false);
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        handleSignal(signal);
    }
}

void CSignalHandler::handleSignal(int signal)
{
    CTraceComponent *trace = CTraceManager::newComponent("_SDK", nullptr, 0);
    trace->recordInt32(kCatInfo, 1, kTpSignal, signal);
    CTraceManager::deleteComponent(trace);
}

} // namespace kestiv_base
