// The one connection of a peer-domain resource manager to group services: a group client
// controller that connects at construction (retrying once a second while group services
// is down) and runs the threads that dispatch its notifications to the provider objects
// (RMVerUpdGbl). A control point (RMRmcpGbl::connectGS) makes it on first use and deletes
// it after its last user.
//
// Threads: the dispatch threads call the providers' callbacks; startCallbackThread and
// cleanupCallbackThreads change the thread table under a lock of its own. Failures throw
// the framework's exceptions (RMOperError naming the failing call, RMTooManyThreads).
#ifndef KESTIV_RMF_RMCONTROLLER_H
#define KESTIV_RMF_RMCONTROLLER_H

#include <CRunnable.h>
#include <gscl.h>
#include <zt.h>

namespace kestiv_rmf {

class RMController;

// A dispatch thread: run(controller) calls the controller's dispatch again and again
// while it returns 0, each time the connection has something to read, and ends when it
// returns anything else (the connection is gone) or when the controller's
// cleanupCallbackThreads tells it to stop. The destructor is virtual: the controller
// deletes the runnables of its table through this type.
class ZT_EXPORT GSRunnable : public kestiv_base::CRunnable {
public:
    // Passed to the thread base unchanged.
    GSRunnable(unsigned int stackSize, char privateStack, unsigned int guardSize, int blockSignals);
    virtual ~GSRunnable();
    void *run(void *controller) override;
};

class ZT_EXPORT RMController : public kestiv_gscl_V2::GSController {
public:
    // The argument is not used. Builds the group client controller for the object library
    // version 2 and the procedural one 10 (0x2000A), then calls initialize until it
    // succeeds: GR_SV_NOT_OK and GR_SV_CONNECT_FAILED (group services not reachable) are
    // tried again a second later, any other code throws RMOperError naming
    // "GSController::initialize()" with it. Connected, it starts one dispatch thread.
    explicit RMController(int unused);
    // Stops and deletes the dispatch threads, then quits the connection.
    ~RMController() override;

    // Passed on to the group client controller unchanged.
    gr_sv_callback_rc_t responsivenessCb(gr_sv_responsiveness_notification_t *notification) override;
    void queryCb(gr_sv_query_notification_t *notification) override;

    // Records a dispatch thread in the first free slot of 16: without a runnable a new
    // GSRunnable(0, 0, 1, 1) is made and started on this controller; a runnable given is
    // only recorded (its owner starts it) and deleted by the controller later. Slots of
    // threads that have ended (seen running, or ended when handed in, and no longer
    // running) are freed first. *threadId (when given) gets the thread's id (0 for a
    // runnable not started yet). RMTooManyThreads when 16 live threads fill the table;
    // a failure to make or start a thread throws it as RMOperError (RMMapException).
    void startCallbackThread(unsigned long *threadId, GSRunnable *runnable);
    // Stops each recorded thread, waits for it and deletes its runnable. A thread in the
    // dispatch loop of GSRunnable::run (and one this controller made) is told to stop and
    // leaves the loop once the callbacks it runs have returned; any other is cancelled.
    void cleanupCallbackThreads();
    // The id of the first dispatch thread (the constructor's).
    unsigned long getFirstThreadId() const;

private:
    friend class GSRunnable;
    // The dispatch loop of a runnable's thread: entering it gives the descriptor that
    // wakes the thread when it is to stop (-1: stop at once; -2: none could be made).
    int enterDispatch(const GSRunnable *runnable);
    bool stopRequested(const GSRunnable *runnable);
    void leaveDispatch(const GSRunnable *runnable);

    struct RMControllerData;
    RMControllerData *pItsData;
};

} // namespace kestiv_rmf

#endif
