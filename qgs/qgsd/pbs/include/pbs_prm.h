// The broadcast layer's side of the reliable messaging library: the thin call layer
// (PBPrm*), the objects that track one send until the library reports its outcome, the
// job that brings each outcome into the dispatcher's thread, the job that drives the
// library's retransmissions, and the watched descriptor the messages arrive on.
//
// The application handle given with a send is a small integer from a table of the live
// tracking objects (even) and pending point-to-point messages (odd), never an address:
// a late outcome whose handle names no live object is traced and dropped, and a handle
// is used again only after every other free one. Each tracking object and pending
// message holds one reference to its container until it goes. One thread: the library's
// callback only queues a job.
#ifndef PBS_PRM_H
#define PBS_PRM_H

#include <prm.h>

#include <grsv_containers.h>
#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_values.h>

class MGGroup;
class PBContainer;
class PBPrmStatus;

// The layer's sends go out of band (at once, not queued) unless a sender says otherwise.
inline constexpr unsigned long kPBPrmOutOfBand = 0xC0000000UL;

// ---- the call layer: each is the library's call of the same name, unchanged ---------------

// Keeps callback and gives the library PBInternalPrmCallback, which passes each record on.
int PBPrmInit(const char *service, PrmCallbackFn_t callback, int *readSock, int *icmpSock);

// The start after PBPrmInit failed with 1011 (the library's UDP port cannot be bound,
// most often as another socket of the host holds it): a TRACE_ERROR line names the port
// and its holders (their users from /proc/net/udp, their processes where /proc shows
// them), then PBPrmInit is tried again after pauses of 1, 2, 4 and then 8 s, each serving
// the controller and the signals (SVCSocket::PauseServing), for kPBPrmPortWaitSeconds.
// The result of a try that succeeds or fails otherwise; a port still held then ends the
// daemon (the died mark, exit kExitOnPrmPortHeld): each run outlasting the controller's
// respawn window, the controller starts it again, and the port is taken once it is free.
inline constexpr unsigned kPBPrmPortWaitSeconds = 60;
int pbs_prm_init_waiting_for_port(const char *service, PrmCallbackFn_t callback, int *readSock);
int PBPrmSendTo(int node, void *buffer, int length, int handle, unsigned long flags);
int PBPrmMcastTo(int *nodes, int count, void *buffer, int length, int handle, unsigned long flags);
int PBPrmPurge(int handle);
int PBPrmRecvFrom(int *node, void *buffer, int *length, unsigned int *flags);
int PBPrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow);
void PBInternalPrmCallback(PrmResult_t result);

// The library's completion callback as the layer installs it: traces a failed outcome
// and queues a PBPrmStatus job for the last record of a handle (UseCnt 0).
void pbs_prm_callback(PrmResult_t result);

// A send that returned rc with PrmErrno set: 22 (a call built wrong) is traced at
// TRACE_ERROR and ends the daemon ("rc == PRM_SUCCESS"); anything else is traced at
// TRACE_WARNING, as text ("PrmSendTo() failed with rc = ") and the reason, and left to
// the layer's timers. True when the library keeps no message for the send (an out of
// band send, or 1001, 1009, 1013, 1014, 1015): no outcome will come, and the sender ends
// the tracking itself.
bool pbs_send_failed(const char *text, int rc, unsigned long flags);

// ---- tracking --------------------------------------------------------------------------------

class PBPrmTrackingObject {
public:
    // Holds the container (one reference); the outcome is awaited.
    explicit PBPrmTrackingObject(PBContainer *container);
    // The outcome is known (success and failure alike): the object destroys itself.
    virtual void PrmResultIs(const PrmResult_t *result);
    // Destroys a waiting outcome job, else withdraws a send still awaited (PrmPurge);
    // releases the container.
    virtual ~PBPrmTrackingObject();
    PBPrmTrackingObject(const PBPrmTrackingObject &) = delete;
    PBPrmTrackingObject &operator=(const PBPrmTrackingObject &) = delete;

    // The application handle of the send (even).
    int Handle() const { return handle; }
    // The send failed and the library keeps nothing of it: the object goes now, without
    // a purge.
    void DropUnsent();
    // The same, on the next dispatcher pass, as a failed outcome (for a multicast whose
    // end tells the meta-group layer MGSent).
    void EndUnsentLater(int err);

    PBContainer *pbContainer;
    PBPrmStatus *pbPrmStatus;
    Boolean needsPurging;

private:
    int handle;
};

// A message submitted to the group leader; the group's pbPendingType1 while it lives.
class PBPendingType1 : public PBPrmTrackingObject {
public:
    // Requires "mgGroup->pbPendingType1 == 0".
    PBPendingType1(PBContainer *container, MGGroup *group);
    ~PBPendingType1() override;

    MGGroup *mgGroup;
};

// One multicast of a group's broadcast; the group's pbPendingBroadcast while it lives.
// Its end tells the meta-group layer MGSent when the group waits for it (callMGSent) and
// the broadcast is not one the layer asked acknowledgements for on its own account.
class PBPendingBroadcast : public PBPrmTrackingObject {
public:
    // Requires "mgGroup->pbPendingBroadcast == 0".
    PBPendingBroadcast(PBContainer *container, MGGroup *group);
    ~PBPendingBroadcast() override;

    MGGroup *mgGroup;
};

// A point-to-point message whose outcome has not come, kept in its destination's list.
class PBPendingMessage {
public:
    static constexpr int kNodes = 4096;

    // Empties both per-node tables (start-up).
    static void initialize();
    // Takes a reference and appends itself to the node's list (made with the first
    // message). A node number of 4096 or more ends the daemon ("nodeNum < 4096").
    PBPendingMessage(NodeNum nodeNum, PBContainer *container);
    // Unlinks itself, releases the container, destroys a waiting outcome job.
    virtual ~PBPendingMessage();
    PBPendingMessage(const PBPendingMessage &) = delete;
    PBPendingMessage &operator=(const PBPendingMessage &) = delete;

    // The node's messages: those without an outcome are withdrawn (PrmPurge, a failure
    // traced at TRACE_WARNING), then all are destroyed, first to last, and the node's
    // list goes. True; a node without a list is left alone.
    static Boolean removeAll(NodeNum nodeNum);
    // The node's pending messages (0 without a list).
    static int pendingCount(NodeNum nodeNum);

    // The application handle of the send (odd).
    int Handle() const { return handle; }

    PBContainer *pbContainer;
    NodeNum nodeNum;
    PBPrmStatus *pbPrmStatus;

private:
    int handle;
};

// The outcome of one send, run on the dispatcher's next pass: it ends the tracking.
class PBPrmStatus : public DelayedJob {
public:
    // Queues the job for the record's handle: false, with a TRACE_WARNING line, when the
    // handle names no live send or its send has an outcome job already.
    static bool Post(const PrmResult_t &result);
    ~PBPrmStatus() override;
    void main() override;

    PrmResult_t prmResult;

private:
    explicit PBPrmStatus(const PrmResult_t &result);
};

// Calls PrmRetry every 15 s for the daemon's life.
class PBRedrivePrmTimer : public DelayedJob {
public:
    PBRedrivePrmTimer();
    void main() override;
};

enum EPBSockType : int { kReadSock = 0, kIcmpSock = 1 };

// The library's read socket, watched by the dispatcher: one message per readiness.
class PBSocket : public QgsTSocket {
public:
    PBSocket(long descriptor, EPBSockType type);
    // Closes the descriptor.
    ~PBSocket() override;
    void HandleInput() override;

    EPBSockType sockType;
};

// Live handles (tracking objects and pending messages), for the object-count checks.
int pbs_live_handles();

#endif
