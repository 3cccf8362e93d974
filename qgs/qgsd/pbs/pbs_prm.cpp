// The layer's side of the reliable messaging library. A send is tracked by an object
// whose table handle goes to the library; the library's outcome (reported from inside a
// later library call) only queues a PBPrmStatus job, which ends the tracking on the
// dispatcher's next pass. Dropping a tracking object first withdraws its send and
// destroys a waiting outcome job, so no job ever reaches a destroyed object.
#include <pbs_prm.h>

#include <grsv_reports.h>

#include <errno.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include <cu_port_holders.h>
#include <grsv_exit.h>
#include <grsv_mark_file.h>
#include <grsv_svc_socket.h>

#include <pbs.h>
#include <pbs_container.h>

#include "pbs_internal.h"

namespace {

// ---- the handle table ---------------------------------------------------------------------
//
// handle = ((generation << 22 | index) << 1) | odd: positive, at most 4194303 live, and
// a freed slot comes back only after every other free one, with the next generation.

constexpr unsigned kIndexBits = 22;
// The mask is 4194303, which is also the highest index a handle can carry, so handle_new lets the
// table grow no further than that index.
constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
// Generations run from 0 to 255 and so need 8 bits. With 22 index bits and the odd bit that makes
// 31, which leaves the sign bit of an int clear. More generations would make some handles
// negative, and slot_of refuses those.
constexpr uint32_t kGenerations = 256;

// A null object marks a free slot. The generation outlives the object, because it is what tells an
// old handle from the slot's next one.
struct Slot {
    void *object = nullptr;
    uint32_t generation = 0;
    bool odd = false;
};

// The table can move when it grows, so a Slot pointer or reference must not be kept across a
// handle_new.
std::vector<Slot> &slots()
{
    static std::vector<Slot> table(1); // index 0 is never handed out
    return table;
}
std::deque<uint32_t> &freeSlots()
{
    static std::deque<uint32_t> queue;
    return queue;
}
int liveHandles = 0;

// Takes the slot that has been free longest, or else extends the table. Index 1 in generation 0
// gives handle 2 when even and 3 when odd; index 5 in generation 1 and odd gives (4194304 + 5) * 2
// + 1 = 8388619. The low bit records the kind of object, which tracking_of and pending_of rely on.
int handle_new(void *object, bool odd)
{
    std::vector<Slot> &table = slots();
    uint32_t index;
    if (!freeSlots().empty()) {
        index = freeSlots().front();
        freeSlots().pop_front();
    } else {
        // The table's size is the index about to be handed out, so this check keeps the index from
        // spilling into the generation bits.
        PBS_REQUIRE(table.size() <= kIndexMask, "a free application handle");
        index = static_cast<uint32_t>(table.size());
        table.emplace_back();
    }
    Slot &s = table[index];
    s.object = object;
    s.odd = odd;
    ++liveHandles;
    return static_cast<int>(((s.generation << kIndexBits | index) << 1) | (odd ? 1u : 0u));
}

// Finds the live slot of a handle, or null. Index, generation and odd bit must all agree. If slot
// 1 was freed once, the old handle 2 still decodes to index 1 and generation 0, but the slot now
// holds generation 1, so a late result finds nothing instead of the slot's next owner.
Slot *slot_of(int handle)
{
    if (handle <= 0)
        return nullptr;
    const uint32_t v = static_cast<uint32_t>(handle) >> 1;
    const uint32_t index = v & kIndexMask;
    std::vector<Slot> &table = slots();
    if (index == 0 || index >= table.size())
        return nullptr;
    Slot &s = table[index];
    if (s.object == nullptr || s.generation != (v >> kIndexBits) || s.odd != ((handle & 1) != 0))
        return nullptr;
    return &s;
}

// A handle that is no longer live is ignored, so a second call with the same one neither queues
// the slot twice nor lowers the count twice.
void handle_free(int handle)
{
    Slot *s = slot_of(handle);
    if (s == nullptr)
        return;
    s->object = nullptr;
    // Advancing here rather than at the next handle_new makes the old handle stale at once. The
    // modulo takes 255 back to 0, within the 8 bits.
    s->generation = (s->generation + 1) % kGenerations;
    freeSlots().push_back(static_cast<uint32_t>(s - slots().data()));
    --liveHandles;
}

// The table stores untyped pointers, so the odd bit decides which cast is right. Even handles come
// from the PBPrmTrackingObject constructor, which stores its own base pointer, so derived objects
// come back correctly too.
PBPrmTrackingObject *tracking_of(int handle)
{
    Slot *s = slot_of(handle);
    return s != nullptr && !s->odd ? static_cast<PBPrmTrackingObject *>(s->object) : nullptr;
}

// The odd counterpart of tracking_of; one handle can never satisfy both.
PBPendingMessage *pending_of(int handle)
{
    Slot *s = slot_of(handle);
    return s != nullptr && s->odd ? static_cast<PBPendingMessage *>(s->object) : nullptr;
}

PrmCallbackFn_t internalCallback = nullptr;

void trace_prm_failure(TraceLevel level, const char *text, int rc, int err)
{
    _traceStream << level << GRSV_HERE << text << rc << ", PrmErrno = " << err << " (" << PrmStrerror(err) << ")"
                 << endl;
}

// Failures that leave no message in the library, so no outcome will ever come for them.
bool kept_by_library(unsigned long flags, int err)
{
    // An out-of-band send counts as not kept whatever the error, and the comparison asks for all
    // bits of the flag to be set.
    if ((flags & kPBPrmOutOfBand) == kPBPrmOutOfBand)
        return false;
    switch (err) {
    case EINVAL:
    case PRM_E_QUEUE_FULL:
    case PRM_E_SELF:
    case PRM_E_NO_MEMORY:
    case PRM_E_ENQUEUE:
    case PRM_E_BAD_NODE:
        return false;
    // With another error the library still has the message and will report on it, so the tracking
    // has to stay.
    default:
        return true;
    }
}

} // namespace

int pbs_live_handles()
{
    return liveHandles;
}

// ---- the call layer ----------------------------------------------------------------------------

void PBInternalPrmCallback(PrmResult_t result)
{
    if (internalCallback != nullptr)
        internalCallback(result);
}

int PBPrmInit(const char *service, PrmCallbackFn_t callback, int *readSock, int *icmpSock)
{
    // Set before PrmInit, so that a result reported during the start already finds its receiver.
    internalCallback = callback;
    const int rc = PrmInit(service, PBInternalPrmCallback, readSock, icmpSock);
    // The library's acknowledgement of a received message waits for what the pass sends
    // next (a leader's broadcast of a submission goes in the same system call) or the
    // pass's end (pbs_send_held_acks), instead of going inside the receive.
    if (rc == PRM_SUCCESS)
        PrmHoldAcks(1);
    return rc;
}

// ---- the start with a held port ---------------------------------------------------------------

namespace {

// The UDP port (host order) the library binds for the service, taken as PrmInit takes
// it: a number from 1025 to 32767 as it stands, so that the port bound is its
// byte-swapped value; otherwise the services database's port. 0 when neither.
int prm_port_of(const char *service)
{
    // The whole string must be a number. On a little-endian host "1025" (0x0401) becomes port 260
    // (0x0104), while "40000" or "12ab" is looked up as a service name.
    char *end = nullptr;
    const long number = strtol(service, &end, 10);
    if (*service != '\0' && *end == '\0' && number >= 1025 && number <= 32767)
        return ntohs(static_cast<uint16_t>(number));
    servent result, *found = nullptr;
    char buf[1024];
    if (getservbyname_r(service, "udp", &result, buf, sizeof buf, &found) != 0 || found == nullptr)
        return 0;
    return ntohs(static_cast<uint16_t>(found->s_port));
}

} // namespace

// Meant for after a bind has already failed: it reports the holders and pauses before its own
// first try. It returns on success or on a failure other than the port's; when the time is used up
// it ends the process instead of returning.
int pbs_prm_init_waiting_for_port(const char *service, PrmCallbackFn_t callback, int *readSock)
{
    const int port = prm_port_of(service);
    const std::string holders = cu_port_holders("udp", port);
    _traceStream << TRACE_ERROR << GRSV_HERE << "UDP port " << port << " of " << service << " cannot be bound: ";
    if (holders.empty())
        _traceStream << "no socket of this host's that the daemon can see holds it";
    else
        _traceStream << "held by " << String(holders.c_str());
    _traceStream << ". Trying again for " << kPBPrmPortWaitSeconds << " seconds." << endl;
    unsigned waited = 0;
    // The pauses double from 1 to 8 seconds and then stay at 8, and the last is cut to what
    // remains. A limit of 20, for example, would give 1, 2, 4, 8 and 5.
    for (unsigned next = 1; waited < kPBPrmPortWaitSeconds; next = next < 8 ? next * 2 : 8) {
        const unsigned pause = std::min(next, kPBPrmPortWaitSeconds - waited);
        SVCSocket::PauseServing(pause);
        waited += pause;
        const int rc = PBPrmInit(service, callback, readSock, nullptr);
        if (rc == PRM_SUCCESS) {
            _traceStream << TRACE_FYI << GRSV_HERE << "UDP port " << port << " of " << service << " bound after "
                         << waited << " s of waiting." << endl;
            return rc;
        }
        // Waiting helps only against a port that is taken, so another error goes straight back to
        // the caller.
        if (PrmErrno != PRM_E_UDP_SOCKET)
            return rc;
    }
    _traceStream << TRACE_ERROR << GRSV_HERE << "UDP port " << port << " of " << service << " still held after "
                 << kPBPrmPortWaitSeconds << " seconds: exiting for the controller to start the daemon again." << endl;
    Make_MarkFile_To_Die();
    exit(kExitOnPrmPortHeld);
}

int PBPrmSendTo(int node, void *buffer, int length, int handle, unsigned long flags)
{
    pbs_send_held_acks();
    return PrmSendTo(node, buffer, length, handle, static_cast<unsigned int>(flags));
}

int PBPrmMcastTo(int *nodes, int count, void *buffer, int length, int handle, unsigned long flags)
{
    pbs_send_held_acks();
    return PrmMcastTo(nodes, count, buffer, length, handle, static_cast<unsigned int>(flags));
}

int grsv_prm_sec_status(long *keyVersion)
{
    // Any answer but 1 is reported as 0, so callers see a plain yes or no.
    return PrmSecStatus(keyVersion) == 1 ? 1 : 0;
}

int PBPrmPurge(int handle)
{
    return PrmPurge(handle);
}

int PBPrmRecvFrom(int *node, void *buffer, int *length, unsigned int *flags)
{
    pbs_send_held_acks();
    return PrmRecvFrom(node, buffer, length, flags);
}

int PBPrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow)
{
    return PrmSet(intervalSecs, intervals, totalSecs, sendWindow);
}

void pbs_prm_callback(PrmResult_t result)
{
    TraceBlock block(TRACE_BLOCK, "pbs_prm_callback");
    if (result.RC != 0)
        _traceStream << TRACE_ERROR << GRSV_HERE << "PRM reported result with RC = " << result.RC
                     << ", Errno = " << result.Errno << "(" << strerror(result.Errno) << ")"
                     << ", Node = " << result.Node << ", ApplHandle = " << result.ApplHandle
                     << ", UseCnt = " << result.UseCnt << endl;
    // A result with a use count above 0 does not end the send. Only the one that reaches 0 queues
    // the job that ends the tracking.
    if (result.UseCnt == 0)
        PBPrmStatus::Post(result);
}

// Traces a failed send and tells the caller who ends its tracking. True means that no outcome will
// come, so the caller must do it, for instance with DropUnsent or EndUnsentLater; false means the
// library still reports, and the object must be left in place.
bool pbs_send_failed(const char *text, int rc, unsigned long flags)
{
    // Copied first, because the tracing and calls that follow could change the library's error
    // variable.
    const int err = PrmErrno;
    if (err == EINVAL) {
        trace_prm_failure(TRACE_ERROR, text, rc, err);
        PBS_REQUIRE(false, "rc == PRM_SUCCESS");
    }
    trace_prm_failure(TRACE_WARNING, text, rc, err);
    return !kept_by_library(flags, err);
}

// ---- tracking objects ------------------------------------------------------------------------------

PBPrmTrackingObject::PBPrmTrackingObject(PBContainer *container)
    : pbContainer(container), pbPrmStatus(nullptr), needsPurging(gkTRUE), handle(handle_new(this, false))
{
    // The reference keeps the container alive while the library may still be sending from it; the
    // destructor gives it back.
    pbContainer->IncrementReferenceCount();
}

// Called from the outcome job's main. The pointer is cleared so that the destructor does not
// delete the job that is running, and the purge is switched off because the library has finished
// with the send. The object is gone on return.
void PBPrmTrackingObject::PrmResultIs(const PrmResult_t *)
{
    pbPrmStatus = nullptr;
    needsPurging = gkFALSE;
    delete this;
}

// For a send the library did not keep: there is nothing to withdraw, so the destructor must not
// purge. The object is gone on return.
void PBPrmTrackingObject::DropUnsent()
{
    needsPurging = gkFALSE;
    delete this;
}

// Makes up a final outcome, with a use count of 0, for a send that will get none. The object then
// ends through the same job as a real result, and the caller may go on using it until the
// dispatcher runs that job.
void PBPrmTrackingObject::EndUnsentLater(int err)
{
    PBPrmStatus::Post(PrmResult_t{-1, handle, -1, err, 0});
}

// A waiting job means the library has already reported, so the job is destroyed and nothing is
// purged. Otherwise the send is withdrawn, unless PrmResultIs or DropUnsent has ruled that out.
// The handle is freed after both steps, since the purge names the send by it.
PBPrmTrackingObject::~PBPrmTrackingObject()
{
    if (pbPrmStatus != nullptr) {
        PBPrmStatus *job = pbPrmStatus;
        // Cleared before the delete, so that the job's destructor finds no pointer to itself here.
        pbPrmStatus = nullptr;
        delete job;
    } else if (needsPurging) {
        const int rc = PBPrmPurge(handle);
        if (rc != 0)
            trace_prm_failure(TRACE_ERROR, "PrmPurge() failed with rc = ", rc, PrmErrno);
    }
    handle_free(handle);
    pbContainer->DecrementReferenceCount();
}

PBPendingType1::PBPendingType1(PBContainer *container, MGGroup *group) : PBPrmTrackingObject(container), mgGroup(group)
{
    // A group has at most one of these at a time. The old one must be deleted before a new one is
    // made, and the destructor clears the group's pointer for that.
    PBS_REQUIRE(mgGroup->pbPendingType1 == 0, "mgGroup->pbPendingType1 == 0");
    mgGroup->pbPendingType1 = this;
}

PBPendingType1::~PBPendingType1()
{
    PBS_REQUIRE(mgGroup->pbPendingType1 == this, "mgGroup->pbPendingType1 == this");
    mgGroup->pbPendingType1 = nullptr;
}

PBPendingBroadcast::PBPendingBroadcast(PBContainer *container, MGGroup *group)
    : PBPrmTrackingObject(container), mgGroup(group)
{
    PBS_REQUIRE(mgGroup->pbPendingBroadcast == 0, "mgGroup->pbPendingBroadcast == 0");
    mgGroup->pbPendingBroadcast = this;
}

PBPendingBroadcast::~PBPendingBroadcast()
{
    PBS_REQUIRE(mgGroup->pbPendingBroadcast == this, "mgGroup->pbPendingBroadcast == this");
    // Cleared before the listener is told, so that a new broadcast started from that call does not
    // meet the constructor's check.
    mgGroup->pbPendingBroadcast = nullptr;
    // The notice goes out once, when the broadcast ends with callMGSent still set. Code that gives
    // a broadcast up and wants no notice clears the flag before deleting, as drop_leader_broadcast
    // does.
    if (mgGroup->callMGSent && mgGroup->ackReason != kAckHack) {
        mgGroup->callMGSent = gkFALSE;
        tellSent(mgGroup);
    }
}

// ---- pending point-to-point messages ----------------------------------------------------------

namespace {

// One list for each node number, made with its cursor by the first message to that node and
// destroyed by removeAll.
EqualitySequence *pendingMessageList[PBPendingMessage::kNodes];
EqualitySequence::Cursor *pendingMessageListCursor[PBPendingMessage::kNodes];

} // namespace

// Only sets the pointers to null and frees nothing, so it belongs before the first message is
// made.
void PBPendingMessage::initialize()
{
    for (int i = 0; i < kNodes; ++i) {
        pendingMessageList[i] = nullptr;
        pendingMessageListCursor[i] = nullptr;
    }
}

PBPendingMessage::PBPendingMessage(NodeNum node, PBContainer *container)
    : pbContainer(container), nodeNum(node), pbPrmStatus(nullptr)
{
    // The node number indexes both arrays, so it is checked before they are touched.
    PBS_REQUIRE(nodeNum < kNodes, "nodeNum < 4096");
    pbContainer->IncrementReferenceCount();
    if (pendingMessageList[nodeNum] == nullptr) {
        pendingMessageList[nodeNum] = new EqualitySequence;
        pendingMessageListCursor[nodeNum] = new EqualitySequence::Cursor;
    }
    pendingMessageList[nodeNum]->addAsLast(this);
    handle = handle_new(this, true);
}

// Unlike a PBPrmTrackingObject, this does not withdraw its send from the library. Whoever deletes
// one that has no outcome yet must purge it first, as removeAll does.
PBPendingMessage::~PBPendingMessage()
{
    EqualitySequence *list = pendingMessageList[nodeNum];
    if (list != nullptr && list->locate(this, *pendingMessageListCursor[nodeNum]))
        list->removeAt(*pendingMessageListCursor[nodeNum]);
    pbContainer->DecrementReferenceCount();
    if (pbPrmStatus != nullptr) {
        PBPrmStatus *job = pbPrmStatus;
        pbPrmStatus = nullptr;
        delete job;
    }
    handle_free(handle);
}

// Gives up what is pending to a node, in two passes: first the sends without an outcome are
// withdrawn while the list stays unchanged, then the messages are deleted. A node out of range or
// without a list counts as done.
Boolean PBPendingMessage::removeAll(NodeNum node)
{
    if (node >= kNodes || pendingMessageList[node] == nullptr)
        return gkTRUE;
    EqualitySequence *list = pendingMessageList[node];
    EqualitySequence::Cursor c;
    for (Boolean on = list->setToFirst(c); on; on = list->setToNext(c)) {
        auto *m = static_cast<PBPendingMessage *>(list->elementAt(c));
        if (m->pbPrmStatus != nullptr)
            continue;
        const int rc = PBPrmPurge(m->handle);
        if (rc != 0)
            trace_prm_failure(TRACE_WARNING, "PrmPurge() failed with rc = ", rc, PrmErrno);
    }
    // Each destructor takes its message off the list, so the loop always deletes the first element
    // and holds no cursor across a removal.
    while (!list->isEmpty())
        delete static_cast<PBPendingMessage *>(list->firstElement());
    delete list;
    delete pendingMessageListCursor[node];
    pendingMessageList[node] = nullptr;
    pendingMessageListCursor[node] = nullptr;
    return gkTRUE;
}

int PBPendingMessage::pendingCount(NodeNum node)
{
    return node < kNodes && pendingMessageList[node] != nullptr ? pendingMessageList[node]->numberOfElements() : 0;
}

// ---- outcome jobs ------------------------------------------------------------------------------------

bool PBPrmStatus::Post(const PrmResult_t &result)
{
    // The handle's low bit lets at most one of the two lookups succeed. Both fail when the send
    // was dropped before its result came, and the result is then discarded.
    PBPrmTrackingObject *ppto = tracking_of(result.ApplHandle);
    PBPendingMessage *ppm = pending_of(result.ApplHandle);
    if (ppto == nullptr && ppm == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "PRM result for ApplHandle = " << result.ApplHandle
                     << " names no live send; dropped" << endl;
        return false;
    }
    // A target holds one job at most. A second would overwrite the pointer to the first, which
    // would then outlive the target and fail the check in main.
    if ((ppto != nullptr ? ppto->pbPrmStatus : ppm->pbPrmStatus) != nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "PRM result for ApplHandle = " << result.ApplHandle
                     << " came again; dropped" << endl;
        return false;
    }
    // The constructor enters the job in its target, which is how the target can destroy it if it
    // ends first.
    new PBPrmStatus(result);
    return true;
}

PBPrmStatus::PBPrmStatus(const PrmResult_t &result) : DelayedJob("PBPrmStatus", 0, 0, 0), prmResult(result)
{
    if (PBPendingMessage *ppm = pending_of(result.ApplHandle))
        ppm->pbPrmStatus = this;
    else if (PBPrmTrackingObject *ppto = tracking_of(result.ApplHandle))
        ppto->pbPrmStatus = this;
}

PBPrmStatus::~PBPrmStatus()
{
    // A target still pointing here forgets the job (the target's own end destroys it
    // after clearing the pointer).
    if (PBPendingMessage *ppm = pending_of(prmResult.ApplHandle)) {
        if (ppm->pbPrmStatus == this)
            ppm->pbPrmStatus = nullptr;
    } else if (PBPrmTrackingObject *ppto = tracking_of(prmResult.ApplHandle)) {
        if (ppto->pbPrmStatus == this)
            ppto->pbPrmStatus = nullptr;
    }
}

// Ends the send that the result belongs to. For an odd handle the pointer is cleared before the
// delete, so that the message's destructor does not delete this running job; for an even one
// PrmResultIs does the same.
void PBPrmStatus::main()
{
    if ((prmResult.ApplHandle & 1) != 0) {
        PBPendingMessage *ppm = pending_of(prmResult.ApplHandle);
        PBS_REQUIRE(ppm != nullptr && ppm->pbPrmStatus == this, "ppm->pbPrmStatus == this");
        ppm->pbPrmStatus = nullptr;
        delete ppm;
    } else {
        PBPrmTrackingObject *ppto = tracking_of(prmResult.ApplHandle);
        PBS_REQUIRE(ppto != nullptr && ppto->pbPrmStatus == this, "ppto->pbPrmStatus == this");
        ppto->PrmResultIs(&prmResult);
    }
}

PBRedrivePrmTimer::PBRedrivePrmTimer() : DelayedJob("PBRedrivePrmTimer", 15, 0, 0) {}

void PBRedrivePrmTimer::main()
{
    // The library is asked for its count only when the debug trace would show it.
    if (TRACEABLE(TRACE_DEBUG)) {
        const int n = PrmWaiting();
        if (n > 0)
            _traceStream << TRACE_DEBUG << GRSV_HERE << n << " PRM messages are pending to be sent." << endl;
        else
            _traceStream << TRACE_DEBUG << GRSV_HERE << "No PRM message is pending to be sent." << endl;
    }
    pbs_send_held_acks();
    const int rc = PrmRetry();
    if (rc != 0)
        trace_prm_failure(TRACE_WARNING, "PrmRetry() failed with rc = ", rc, PrmErrno);
    // The job arms itself again whether or not the retry worked, so a failed retry is simply
    // followed by the next.
    reschedule(15, 0);
}

// ---- the read socket -----------------------------------------------------------------------------

PBSocket::PBSocket(long descriptor, EPBSockType type) : QgsTSocket(descriptor), sockType(type) {}

PBSocket::~PBSocket()
{
    if (socketFd >= 0)
        close(static_cast<int>(socketFd));
}

void PBSocket::HandleInput()
{
    // Datagrams that wait together are read in one readiness: a select a datagram was a
    // fifth of a busy name server's processor. Reading stops once a job has become due
    // (the dispatcher runs it before the next datagram, as when each had a readiness of
    // its own) and after a bounded number, so that the other descriptors and the timers
    // are not kept waiting.
    constexpr int kMostAtOnce = 16;
    // The first read needs no check, because the descriptor was reported ready. After each read
    // the loop goes on only if more bytes wait; with 3 datagrams queued and no job due it reads 3
    // and returns when the count is 0. A failing ioctl also ends it, and anything left raises the
    // next readiness.
    for (int i = 1;; ++i) {
        pbs_inhale_input_message();
        int waiting = 0;
        if (i == kMostAtOnce || DelayedJob::anyDue() || ioctl(static_cast<int>(socketFd), FIONREAD, &waiting) != 0 ||
            waiting <= 0)
            return;
    }
}

void pbs_register_reports()
{
    GRSVReports &r = grsv_reports();
    r.broadcastStatus = pbs_status;
    r.prmSecStatus = grsv_prm_sec_status;
}
