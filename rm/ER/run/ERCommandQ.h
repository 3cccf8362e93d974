// The event response class's first-in, first-out queue of command runs and its four
// worker threads. A producer (a thread that delivers condition events) links a run in
// under the queue mutex and signals once; each worker takes the oldest run, unlocks and
// runs it to its end, so the mutex is never held while a command runs. Exactly four
// workers: a fifth run waits however long the four running commands take.
#ifndef RIRU_ERCOMMANDQ_H
#define RIRU_ERCOMMANDQ_H

#include <pthread.h>

#include <rmf.h>

namespace riru {

class RunCommand;

// One queue entry: its neighbours (null at the ends) and its run.
class ERCommand {
public:
    explicit ERCommand(RunCommand *run) : itsNewer(nullptr), itsOlder(nullptr), itsRun(run) {}
    void setNewer(ERCommand *c) { itsNewer = c; }
    void setOlder(ERCommand *c) { itsOlder = c; }
    ERCommand *getNewer() const { return itsNewer; }
    ERCommand *getOlder() const { return itsOlder; }
    RunCommand *getpRunCommand() const { return itsRun; }

private:
    ERCommand *itsNewer;
    ERCommand *itsOlder;
    RunCommand *itsRun;
};

class ERCommandQ {
public:
    // An empty queue; RMOperError naming "pthread_cond_init" or "pthread_mutex_init".
    ERCommandQ();
    // Frees the entries (and their runs) still queued; no worker may use it any more.
    ~ERCommandQ();
    ERCommandQ(const ERCommandQ &) = delete;
    ERCommandQ &operator=(const ERCommandQ &) = delete;

    // Queues run at the newest end and wakes one worker; the queue owns it from now on.
    // Returns 0; throws kestiv_base::CNoMemory. Any thread.
    int AddRunCommand(RunCommand *run);
    // One worker's work for one run: waits for a run, takes the oldest, runs it to its end
    // outside the lock, lowers its event's command count (deleting the event at 0) and
    // deletes the run. A cancelled wait unlocks the mutex. Returns 0.
    int AssignRunCommand();

    // The number of runs waiting (under the mutex; for the tests and the trace).
    unsigned int waiting();

private:
    ERCommand *itsNewest;
    ERCommand *itsOldest;
    unsigned int itsCount;
    pthread_cond_t itsAdded;
    pthread_mutex_t itsMutex;
};

// Whoever owns the queue the workers serve (the event response class).
class ERQueueOwner {
public:
    virtual ~ERQueueOwner();
    virtual ERCommandQ *getERCommandQ() = 0;
};

// A worker: run(owner) calls AssignRunCommand of the owner's queue for ever; it ends only
// when its thread is cancelled (the control point stops it at shutdown).
class ERThread : public kestiv_rmf::RMRunnable {
public:
    ERThread();
    ~ERThread();
    void *run(void *owner) override;
};

} // namespace riru

#endif
