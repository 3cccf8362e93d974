// The toolkit's threads. A class derives from CRunnable and implements run; start runs
// it in a new joinable thread, on a stack of the thread library or on one of its own
// with a no-access guard area below it, always with a private alternate signal stack,
// and, when asked, with the process's asynchronous signals blocked. CSignalHandler is a
// runnable that waits for those signals and hands each to handleSignal.
//
// The first runnable of the process sets SIGSEGV, SIGILL and SIGBUS to their default
// action (on the alternate stack), so a stack overflow into the guard area ends the
// process at once. An exception that leaves run ends the process (after a trace record
// and a system-log line naming it); a thread cancelled with stop ends quietly.
#ifndef KESTIV_BASE_CRUNNABLE_H
#define KESTIV_BASE_CRUNNABLE_H

#include <pthread.h>
#include <signal.h>

#include <zt.h>

namespace kestiv_base {

class ZT_EXPORT CRunnable {
public:
    // stackSize: bytes, 0 for 24 pages. ownStack: nonzero for a stack of the runnable's
    // own with a guard area below it. guardSize: up to 1024 a number of pages, above a
    // number of bytes (the area is rounded up to whole pages). blockSignals: nonzero to
    // start the thread with the asynchronous signals blocked. Throws CNoMemory, and the
    // traced CException of the first runnable's process set-up.
    CRunnable(unsigned int stackSize, char ownStack, unsigned int guardSize, int blockSignals);
    // From another thread: cancels a running thread and waits for it. From the
    // runnable's own thread (run deleting its object): neither; the thread is detached
    // and must not touch the object after run returns. Not virtual: a derived class
    // stops its thread in its own destructor when run uses the derived part.
    ~CRunnable();
    CRunnable(const CRunnable &) = delete;
    CRunnable &operator=(const CRunnable &) = delete;

    // Starts the thread with arg for run and returns its id. Throws the traced
    // CException "CRunnable::start: thread already started" (code 1) while running, and
    // one naming the failing call otherwise; a failed start leaves nothing allocated and
    // the runnable not running. A previous thread that ended but was not waited for is
    // waited for first (its stack may be reused).
    pthread_t start(void *arg);
    // Cancels the thread (it ends at its next cancellation point) without waiting.
    // Throws code 1 from the runnable's own thread; does nothing when not running.
    void stop();
    // Cancels the thread and waits for it; never throws (from the runnable's own
    // thread it does neither). The caller's own cancellation is held off while it waits,
    // so a destructor may call it.
    void syncStop();
    // Waits for the thread and stores run's result (PTHREAD_CANCELED after a stop).
    // Throws the traced CException "pthread_join" with the thread library's code, or
    // ESRCH when there is no thread left to wait for.
    void join(void **result);
    // The thread id while running, 0 otherwise.
    pthread_t getThreadId();

    bool getRunning(); // without a lock
    bool setRunning();   // sets it; whether it was set already
    bool resetRunning(); // clears it; whether it was clear already

    // Links of the process's list of runnables (newest first), guarded by its mutex.
    CRunnable *getNext();
    void setNext(CRunnable *next);
    CRunnable *getPrev();
    void setPrev(CRunnable *prev);

    // The new thread's body.
    void *threadMain();
    void reportStackUsage();

    // Prepares the process's data once; the first constructor calls it.
    static void initStaticVars();
    static void reportAllThreads();
    // A handler of synchronous signals (SA_SIGINFO form) that an application may install:
    // it traces the signal and calls handleSyncSignals of the runnable whose thread
    // caught it.
    static void stubSignalHandler(int signal, siginfo_t *info, void *context);

    virtual void *run(void *arg) = 0;
    virtual void *handleException();
    virtual void handleSyncSignals(int signal);

private:
    struct Data;
    struct StaticData;
    Data *pItsData;
    static StaticData *pItsStaticData;
};

// The start routine given to the thread library.
ZT_EXPORT void *stubCRunnable(void *runnable);

// A runnable whose run waits for SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
// SIGCHLD, SIGCONT and signals 20 to 30 for ever (SIGTERM is left to whichever thread
// has it unblocked) and hands each to handleSignal. Make it with blockSignals set, and
// block the same signals in every other thread, so that they reach it.
class ZT_EXPORT CSignalHandler : public CRunnable {
public:
    CSignalHandler(unsigned int stackSize, char ownStack, unsigned int guardSize,
                   int blockSignals);
    ~CSignalHandler();
    void *run(void *arg) override;
    // By default records trace point 30 with the signal.
    virtual void handleSignal(int signal);
};

} // namespace kestiv_base

#endif
