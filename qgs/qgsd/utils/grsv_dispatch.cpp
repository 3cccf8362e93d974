// The dispatcher. Its table is indexed by descriptor, so registration is direct; the
// registrations keep one epoll set, whose ready descriptors are laid into the read and
// write sets the passes serve, in descriptor order, stopping as soon as every ready one
// is served.
#include <grsv_dispatch.h>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ostream>

#include <cu_clock.h>

#include <grsv_children.h>
#include <grsv_exit.h>
#include <grsv_jobs.h>
#include <grsv_logfiles.h>
#include <grsv_mark_file.h>
#include <grsv_sockets.h>
#include <grsv_svc_socket.h>

// Runs the daemon's single event loop over sockets, delayed jobs and child processes. Socket
// objects register themselves on construction and deregister on destruction, and the table, the
// read and write sets and the epoll entries are changed together. Each pass sets the time, runs
// due jobs, waits for events, calls the handlers of ready sockets and reaps children.
// InitDispatchControl must come before sockets are made, since a socket built without a dispatcher
// is not registered. The dispatcher owns the sockets in its table and deletes them when it stops.
DispatchControl *gDispatchControl = nullptr;

namespace {

// True from construction to destruction; WriteData reads it to tell whether there is a table to
// print.
bool fgDispatchControlInit = false;

// WriteData at the given level, the line's level as it was afterwards.
template <class T>
void write_at_level(T &o, TraceStream &ts, TraceLevel level)
{
    const TraceLevel previous = ts.GetCurrentTraceLevel();
    ts << level;
    o.WriteData(ts);
    ts << previous;
}

// An output stream's operator writes into the trace stream; the stream itself gets
// nothing.
template <class T>
std::ostream &to_trace(std::ostream &os, T &o)
{
    o.WriteData(_traceStream);
    return os;
}

} // namespace

// ---- QgsTSocket -----------------------------------------------------------------------------

QgsTSocket::QgsTSocket(long descriptor) : socketFd(descriptor), registeredForWrite(gkFALSE)
{
    if (descriptor < 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: given negative file descriptor [" << descriptor
                     << "] in QgsTSocket constructor." << endl;
        return;
    }
    // Close-on-exec keeps the descriptor from being inherited by programs a child executes. If the
    // call fails, for instance because the descriptor is not open, the object is not registered
    // and gets no events.
    if (fcntl(static_cast<int>(descriptor), F_SETFD, FD_CLOEXEC) != 0) {
        // Saved at once, because the tracing that follows may change errno.
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot set Close_on_exec flag for socket FD [" << descriptor
                     << "] error [(" << e << ") " << strerror(e) << "]" << endl;
    } else {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Created QgsTSocket with descriptor: " << descriptor << endl;
        if (gDispatchControl != nullptr)
            gDispatchControl->RegisterDescriptor(this);
    }
}

QgsTSocket::~QgsTSocket()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying QgsTSocket with descriptor: " << socketFd << endl;
    // An object that was refused (or whose descriptor another object took over) has
    // nothing to give back.
    if (!Registered())
        return;
    // Write interest is withdrawn as well, or the descriptor would stay watched for output with no
    // object in its slot. The descriptor itself is not closed here.
    if (registeredForWrite) {
        gDispatchControl->DeregisterDescriptorForWrite(this);
        registeredForWrite = gkFALSE;
    }
    gDispatchControl->DeregisterDescriptor(this);
}

void QgsTSocket::HandleInput()
{
    // Nothing is read, and epoll is used level-triggered, so a descriptor whose input is left
    // unread is reported again at the next wait. A handler has to consume what is there.
    _traceStream << TRACE_DEBUG << GRSV_HERE << "In base class QgsTSocket::HandleInput(): " << socketFd << endl;
}

void QgsTSocket::HandleOutput()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "In base class QgsTSocket::HandleOutput(): " << socketFd << endl;
}

void QgsTSocket::RegisterForWrite()
{
    gDispatchControl->RegisterDescriptorForWrite(this);
    registeredForWrite = gkTRUE;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Registered QgsTSocket for write events with descriptor: " << socketFd
                 << endl;
}

void QgsTSocket::DeregisterForWrite()
{
    gDispatchControl->DeregisterDescriptorForWrite(this);
    registeredForWrite = gkFALSE;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Deregistered QgsTSocket for write events with descriptor: "
                 << socketFd << endl;
}

// Moves the object to another descriptor. From 5 to 9, slot 5 is freed and slot 9 taken; write
// interest is not carried over and must be registered again. A negative descriptor changes
// nothing.
QgsTSocket &QgsTSocket::operator=(long descriptor)
{
    if (descriptor < 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERORR: given negative file descriptor [" << descriptor
                     << "] in QgsTSocket::operator=, current socketFd" << socketFd << endl;
        return *this;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Setting new socket file descriptor, old: " << socketFd
                 << " new: " << descriptor << endl;
    // Has to happen while socketFd still holds the old number, since deregistration finds the slot
    // through GetSocketFd. An object that does not hold its slot leaves it to the one that does.
    if (Registered()) {
        if (registeredForWrite)
            gDispatchControl->DeregisterDescriptorForWrite(this);
        gDispatchControl->DeregisterDescriptor(this);
    }
    registeredForWrite = gkFALSE;
    socketFd = descriptor;
    gDispatchControl->RegisterDescriptor(this);
    return *this;
}

Boolean QgsTSocket::Registered() const
{
    return gDispatchControl != nullptr && gDispatchControl->Holds(this);
}

void QgsTSocket::WriteData(TraceStream &ts)
{
    ts << "QgsTSocket[socketFd(" << socketFd << ")" << (registeredForWrite ? "(read/write registered)" : "(read registered)")
       << "]" << endl;
}

void QgsTSocket::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    write_at_level(*this, ts, level);
}

TraceStream &operator<<(TraceStream &ts, QgsTSocket &s)
{
    s.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, QgsTSocket &s)
{
    return to_trace(os, s);
}

// ---- DispatchControl ------------------------------------------------------------------------

int DispatchControl::InitDispatchControl()
{
    if (gDispatchControl != nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "ERROR - already initted DispatchControl!" << endl;
        return -1;
    }
    gDispatchControl = new DispatchControl;
    SetGlobalTime();
    return 0;
}

// Jobs compare against this stored time and not the clock, so it is refreshed before due jobs are
// run and again after a wait.
void DispatchControl::SetGlobalTime()
{
    timeval now;
    GET_TIME_OF_DAY(now);
    const TimeClass t(&now);
    DelayedJob::setCurrentTime(t);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Setting global time to:[" << static_cast<unsigned long>(t.sec) << "/"
                 << static_cast<unsigned long>(t.usec) << "]" << endl;
}

// The bounds start reversed, highest at 0 and lowest at the table size, so that the first
// registration sets them properly.
DispatchControl::DispatchControl()
    : highestDescriptor(0), lowestDescriptor(fgMaxDescriptorElements), numberDescriptors(0), numberWriteDescriptors(0),
      highestSlotUsed(0), signalChildrenSet(nullptr), sigChildArrived(0)
{
    if (fgDispatchControlInit) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "ERROR - already initted DispatchControl!" << endl;
        return;
    }
    fgDispatchControlInit = true;
    // A null tsocket marks a free slot; the -1 goes with it.
    for (sockArray &slot : openDescriptors)
        slot = {-1, nullptr};
    for (int d = 0; d < fgMaxDescriptorElements; ++d)
        watched[d] = generation[d] = 0;
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: epoll_create1 failed: [(" << e << ") " << strerror(e)
                     << "]" << endl;
    }
    FD_ZERO(&socketsForSelect);
    FD_ZERO(&socketsForWrite);
    FD_ZERO(&socketsForExcept);
    // With 16 buckets pids 100 and 116 share bucket 4 and are told apart by comparing the pids.
    signalChildrenSet = new SigChildrenSet(16);
}

DispatchControl::~DispatchControl()
{
    // Copied now, because each deletion below deregisters a socket and recomputes the bounds.
    const int highest = highestDescriptor, lowest = lowestDescriptor;
    int deleted = 0;
    for (int d = 0; d <= highestSlotUsed; ++d) {
        // The slot is read afresh at each step, so a socket deleted by another socket's destructor
        // is found empty here. Registered sockets must have been created with new.
        QgsTSocket *s = openDescriptors[d].tsocket;
        if (s == nullptr)
            continue;
        if (TRACEABLE(TRACE_DEBUG)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Deleting descriptor:";
            s->WriteData(_traceStream);
        }
        delete s; // its destructor deregisters it
        openDescriptors[d] = {-1, nullptr};
        ++deleted;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Goodbye from DispatchControl" << endl;
    if (deleted > 0)
        _traceStream << TRACE_DEBUG << GRSV_HERE << "deleted " << deleted << " descriptors, ranging from " << lowest
                     << " to " << highest << "." << endl;
    delete signalChildrenSet;
    // The epoll descriptor is closed after the sockets are gone, as their deregistration still
    // removes entries from it.
    if (epollFd >= 0)
        ::close(epollFd);
    fgDispatchControlInit = false;
    // Cleared last: the socket destructors above reach the table through this pointer and would
    // skip deregistration if it were null.
    if (gDispatchControl == this)
        gDispatchControl = nullptr;
}

bool DispatchControl::inRange(long d, const char *what, QgsTSocket *s)
{
    if (d >= 0 && d < fgMaxDescriptorElements)
        return true;
    _traceStream << TRACE_WARNING << GRSV_HERE << what << d << " valid range is 0 to " << fgMaxDescriptorElements
                 << "\n";
    s->WriteData(_traceStream);
    return false;
}

Boolean DispatchControl::Holds(const QgsTSocket *s) const
{
    const long d = s->GetSocketFd();
    // The range is tested before the table is indexed. Comparing the pointer, not just the number,
    // tells the present holder from an object whose descriptor was taken over.
    return d >= 0 && d < fgMaxDescriptorElements && openDescriptors[d].tsocket == s;
}

// Brings the epoll entry for a descriptor into line with the table and the write set, so callers
// must update those first. With registering set, the kernel is asked even if the wanted events are
// unchanged, because the number may now stand for a new file. If 7 was closed and reopened, the
// modification fails with ENOENT and a fresh entry is added.
void DispatchControl::watch(int d, bool registering)
{
    const uint32_t want = (openDescriptors[d].tsocket != nullptr ? EPOLLIN : 0u) |
                          (FD_ISSET(d, &socketsForWrite) ? EPOLLOUT : 0u);
    if (epollFd < 0 || (want == watched[d] && !registering))
        return;
    int rc;
    if (want == 0) {
        // A descriptor closed before it was deregistered has left the set already.
        rc = epoll_ctl(epollFd, EPOLL_CTL_DEL, d, nullptr);
        if (rc != 0 && (errno == EBADF || errno == ENOENT))
            rc = 0;
    } else {
        epoll_event e = {};
        e.events = want;
        // The upper half carries the generation and the lower half the descriptor: generation 2 of
        // descriptor 7 gives 8589934599. WaitForEvents takes the two apart again.
        e.data.u64 = static_cast<uint64_t>(generation[d]) << 32 | static_cast<uint32_t>(d);
        rc = watched[d] != 0 ? epoll_ctl(epollFd, EPOLL_CTL_MOD, d, &e) : -1;
        // With nothing watched, rc is only a placeholder and errno is not looked at; the entry is
        // added directly.
        if (watched[d] == 0 || (rc != 0 && errno == ENOENT)) {
            // A new entry (the descriptor may be a new file on an old number): events
            // of an entry left from before carry the old generation and are not served.
            ++generation[d];
            e.data.u64 = static_cast<uint64_t>(generation[d]) << 32 | static_cast<uint32_t>(d);
            rc = epoll_ctl(epollFd, EPOLL_CTL_ADD, d, &e);
            // The kernel may still have an entry although watched says 0, as after an earlier
            // failure. It is modified to carry the new generation.
            if (rc != 0 && errno == EEXIST)
                rc = epoll_ctl(epollFd, EPOLL_CTL_MOD, d, &e);
        }
    }
    if (rc != 0) {
        const int err = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERROR: cannot watch descriptor " << d << " for events " << want
                     << ": [(" << err << ") " << strerror(err) << "]" << endl;
        // Recorded as unwatched, so the next attempt starts with an add and is not skipped as
        // unchanged.
        watched[d] = 0;
        return;
    }
    watched[d] = want;
}

void DispatchControl::RegisterDescriptor(QgsTSocket *s)
{
    const long d = s->GetSocketFd();
    if (!inRange(d, "ERROR: trying to register descriptor out of range!  Given: ", s))
        return;
    sockArray &slot = openDescriptors[d];
    if (slot.tsocket != nullptr) {
        // Another object on the same descriptor takes its place; it counts once.
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Overwriting descriptor in position " << d << endl;
    } else {
        ++numberDescriptors;
    }
    // Slot and read set are filled before watch is called, because watch derives EPOLLIN from the
    // slot.
    slot = {static_cast<int>(d), s};
    FD_SET(static_cast<int>(d), &socketsForSelect);
    watch(static_cast<int>(d), true);
    // This mark only grows and bounds the loops over the table. highestDescriptor can fall while
    // HandleInput is in its loop; this one cannot.
    if (d > highestSlotUsed)
        highestSlotUsed = static_cast<int>(d);
    if (d > highestDescriptor)
        highestDescriptor = static_cast<int>(d);
    if (d < lowestDescriptor)
        lowestDescriptor = static_cast<int>(d);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Registered descriptor " << d << "[";
        s->WriteData(_traceStream);
        _traceStream << TRACE_DEBUG << "]" << endl;
    }
}

void DispatchControl::recomputeBounds()
{
    if (numberDescriptors == 0) {
        highestDescriptor = 0;
        lowestDescriptor = fgMaxDescriptorElements;
        return;
    }
    // Going upwards, the last occupied slot seen is the highest, so hi needs no comparison.
    int hi = -1, lo = fgMaxDescriptorElements;
    for (int d = 0; d <= highestSlotUsed; ++d)
        if (openDescriptors[d].tsocket != nullptr) {
            if (d < lo)
                lo = d;
            hi = d;
        }
    highestDescriptor = hi;
    lowestDescriptor = lo;
}

void DispatchControl::DeregisterDescriptor(QgsTSocket *s)
{
    const long d = s->GetSocketFd();
    if (!inRange(d, "ERROR: trying to deregister descriptor out of range!  Given: ", s))
        return;
    sockArray &slot = openDescriptors[d];
    if (slot.tsocket != s) {
        // Free, or taken over by another object on the same descriptor, which stays.
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Deregistering null descriptor in position " << d << endl;
        return;
    }
    // Cleared before watch, which then no longer asks for input. If write interest is still set,
    // the entry stays for output only.
    slot = {-1, nullptr};
    FD_CLR(static_cast<int>(d), &socketsForSelect);
    watch(static_cast<int>(d), false);
    --numberDescriptors;
    // Removing a descriptor strictly between the bounds cannot change them, so the scan is spared.
    // With 4, 6 and 9 registered, dropping 6 skips it and dropping 9 lowers the highest to 6.
    if (d == highestDescriptor || d == lowestDescriptor || numberDescriptors == 0)
        recomputeBounds();
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Deregistered descriptor " << d << "[";
        s->WriteData(_traceStream);
        _traceStream << TRACE_DEBUG << "]" << endl;
    }
}

void DispatchControl::RegisterDescriptorForWrite(QgsTSocket *s)
{
    const long d = s->GetSocketFd();
    if (!inRange(d, "ERROR: trying to register write descriptor out of range!  Given: ", s))
        return;
    // The test makes repeated calls count once, so numberWriteDescriptors equals the number of
    // bits set; HandleInput skips its write pass when it is zero.
    if (!FD_ISSET(static_cast<int>(d), &socketsForWrite)) {
        FD_SET(static_cast<int>(d), &socketsForWrite);
        ++numberWriteDescriptors;
        watch(static_cast<int>(d), true);
    }
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Registered write descriptor " << d << "[";
        s->WriteData(_traceStream);
        _traceStream << TRACE_DEBUG << "]" << endl;
    }
}

void DispatchControl::DeregisterDescriptorForWrite(QgsTSocket *s)
{
    const long d = s->GetSocketFd();
    if (!inRange(d, "ERROR: trying to deregister write descriptor out of range!  Given: ", s))
        return;
    // Without this test a second deregistration would lower the count twice and could suppress the
    // write pass for other descriptors.
    if (FD_ISSET(static_cast<int>(d), &socketsForWrite)) {
        FD_CLR(static_cast<int>(d), &socketsForWrite);
        --numberWriteDescriptors;
        watch(static_cast<int>(d), false);
    }
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Deregistered write descriptor " << d << "[";
        s->WriteData(_traceStream);
        _traceStream << TRACE_DEBUG << "]" << endl;
    }
}

void DispatchControl::SaveInstanceInSigChildrenSet(TSigChildren *child)
{
    signalChildrenSet->Add(child);
}

void DispatchControl::RemoveInstanceFromSigChildrenSet(TSigChildren *child)
{
    // Reached from the record's destructor. Passing the object and not its pid leaves alone
    // another record held under the same pid.
    signalChildrenSet->Delete(child);
}

int DispatchControl::NumberOfChildRecords() const
{
    return signalChildrenSet->NumberOfElements();
}

// Reaps every child that has ended, not just one, since several SIGCHLD signals can merge into a
// single arrival. Children without a record are reaped too, so they do not remain as zombies.
void DispatchControl::DrainChildStatus()
{
    for (;;) {
        int w = 0;
        const pid_t pid = waitpid(-1, &w, WNOHANG);
        // Children exist but none has ended. Having no children at all comes back as -1 with
        // ECHILD and leaves through the next branch.
        if (pid == 0)
            break;
        if (pid < 0) {
            const int e = errno;
            _traceStream << TRACE_FYI << GRSV_HERE << "Error [(" << e << ")(" << strerror(e) << ")] from waitpid."
                         << endl;
            break;
        }
        // The exit code for the log line: a raw value of 768 gives 3. A child killed by a signal
        // shows 0 here, which is why HandleStatus is given the raw value.
        const int status = (w >> 8) & 0xFF;
        TSigChildren *record = signalChildrenSet->Locate(pid);
        if (record != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Calling TSigChildren [" << static_cast<const void *>(record)
                         << "] for pid [" << static_cast<long>(pid) << "] with status [" << status << "]" << endl;
            record->HandleStatus(w, nullptr);
            // The destructor takes the record out of the set. HandleStatus must therefore not
            // delete the record itself.
            delete record;
        } else {
            _traceStream << TRACE_FYI << GRSV_HERE << "No TSigChildren for pid [" << static_cast<long>(pid)
                         << "] with status [" << status << "]" << endl;
        }
    }
    sigChildArrived = 0;
}

// Waits, then sorts the ready events into the masks HandleInput serves. At most 64 events are
// taken at a time; with level triggering, the others are still ready at the next wait.
int DispatchControl::WaitForEvents(timeval *limit)
{
    epoll_event ready[64];
    const int n = SockSelect::sockwait(epollFd, ready, 64, limit);
    // Emptied before the early return, so a timeout or an error leaves no bits from the previous
    // wait.
    FD_ZERO(&socketSelectMask);
    FD_ZERO(&socketWriteMask);
    FD_ZERO(&socketExceptMask);
    if (n <= 0)
        return n;
    // As select counts them: each descriptor once in each set it is ready in. An error or
    // a hang-up is ready for whatever the descriptor is registered for, as select has it.
    int count = 0;
    for (int i = 0; i < n; ++i) {
        const int d = static_cast<int>(ready[i].data.u64 & 0xFFFFFFFFu);
        const uint32_t ev = ready[i].events;
        const bool failed = (ev & (EPOLLERR | EPOLLHUP)) != 0;
        if (d < 0 || d >= fgMaxDescriptorElements)
            continue;
        // An entry of a file closed while another process (a child before its exec)
        // still held it stays in the set until that one closes it too: its events are
        // not the descriptor's now.
        if (static_cast<uint32_t>(ready[i].data.u64 >> 32) != generation[d])
            continue;
        // Only what is registered now is counted. Descriptor 7, registered for both and ready for
        // both, adds 2; a hang-up on a descriptor registered for reading alone adds 1.
        if ((ev & EPOLLIN || failed) && FD_ISSET(d, &socketsForSelect) && !FD_ISSET(d, &socketSelectMask)) {
            FD_SET(d, &socketSelectMask);
            ++count;
        }
        if ((ev & EPOLLOUT || failed) && FD_ISSET(d, &socketsForWrite) && !FD_ISSET(d, &socketWriteMask)) {
            FD_SET(d, &socketWriteMask);
            ++count;
        }
    }
    // Can be 0 although epoll reported events, if they were all stale; Dispatcher then treats the
    // wait like a timeout.
    return count;
}

// Calls the handlers for the given count of ready bits, output before input, and leaves each pass
// once the count is used up. A socket ready both ways gets two calls.
void DispatchControl::HandleInput(int ready)
{
    const int handed = ready;
    int n = ready;
    struct Pass {
        fd_set *mask;
        const char *line;
        void (QgsTSocket::*handler)();
    };
    const Pass passes[] = {{&socketWriteMask, "Output ready to go on descriptor: ", &QgsTSocket::HandleOutput},
                           {&socketSelectMask, "Input on descriptor: ", &QgsTSocket::HandleInput},
                           {&socketExceptMask, "Exception on descriptor: ", nullptr}};
    for (const Pass &p : passes) {
        if (p.mask == &socketWriteMask && numberWriteDescriptors <= 0)
            continue;
        for (int d = 0; d <= highestSlotUsed && n > 0; ++d) {
            // Read when the pass reaches it: an object a handler deleted has a free slot.
            QgsTSocket *s = openDescriptors[d].tsocket;
            if (s == nullptr || !FD_ISSET(d, p.mask))
                continue;
            if (TRACEABLE(TRACE_DEBUG)) {
                _traceStream << TRACE_DEBUG << GRSV_HERE << p.line;
                s->WriteData(_traceStream);
            }
            // The handler may delete its own object, so s is not used after this call; what
            // follows needs only the number and the mask.
            if (p.handler != nullptr)
                (s->*p.handler)();
            --n;
            FD_CLR(d, p.mask);
        }
    }
    // Something is left over when a handler removed a socket that was still waiting its turn. With
    // 3 ready and one of them deleted that way, the line reports 2 hits among 3.
    if (n != 0)
        _traceStream << TRACE_WARNING << GRSV_HERE << "WARNING: Dealing with descriptor input.  We have "
                     << numberDescriptors << " open descriptors." << "select() hits " << handed - n << " among valid "
                     << handed << ". This will be ignored." << endl;
}

// Loops until a stop condition is set, then ends the process; it does not return. The condition is
// tested at the top of a pass, so a stop raised by a handler still lets that pass finish.
void DispatchControl::Dispatcher()
{
    grsv_log_gather(true);
    while (!SVCSocket::StopConditionSet()) {
        SetGlobalTime();
        if (TRACEABLE(TRACE_DEBUG)) {
            _traceStream << TRACE_DEBUG;
            DelayedJob::dumpQueue();
        }
        DelayedJob::dispatchAll();
        timeval limit;
        // The wait's limit comes from the job queue, so it is computed after dispatchAll, which
        // may have changed the queue.
        const TimeClass wait = DelayedJob::nextEvent(600, 0, &limit);
        if (TRACEABLE(TRACE_DEBUG)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Entering select() descriptors:[totnum/highest:"
                         << numberDescriptors << "/" << highestDescriptor << "]Time limit is: " << wait;
            DelayedJob::dumpQueue();
        }
        grsv_log_flush(); // the pass's lines, before the wait
        const int rc = WaitForEvents(&limit);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Returned from select, rc: " << rc << endl;
        // On an error no handlers are called, since the masks are empty. An interrupted wait is
        // ordinary and the loop simply goes on.
        if (rc < 0) {
            if (SockSelect::Error() == SOCK_ERROR_INTERRUPT)
                _traceStream << TRACE_DEBUG << GRSV_HERE << "Got EINTR during the select." << endl;
            else
                _traceStream << TRACE_WEIRD << GRSV_HERE << "WEIRD: Back after interrupted select, Sock Error  == "
                             << SockSelect::Error() << endl;
        } else if (rc == 0) {
            // The wait may have lasted until a job fell due, so the time is renewed before the
            // queue is run. When sockets were ready, jobs wait for the next pass.
            SetGlobalTime();
            DelayedJob::dispatchAll();
        } else {
            SetGlobalTime();
            HandleInput(rc);
        }
        // Tested after every wait whatever its result, so a wait cut short by a signal still gets
        // its children reaped in the same pass.
        if (sigChildArrived)
            DrainChildStatus();
    }
    grsv_log_gather(false);

    const char *type = "Unknown type";
    int code = kExitOnSVCStopUnknownType;
    // The first condition that holds decides, voluntary before forced before cancel, if more than
    // one is set.
    if (SVCSocket::VoluntaryStopConditionSet()) {
        type = "Normal";
        code = kExitOnSVCStopNormal;
    } else if (SVCSocket::ForceStopConditionSet()) {
        type = "FORCED";
        code = kExitOnSVCStopForced;
    } else if (SVCSocket::CancelStopConditionSet()) {
        type = "CANCEL";
        code = kExitOnSVCStopCancel;
    }
    // Deletes the registered sockets and clears the global pointer. The dispatcher must have been
    // made with new, and from here on only locals and globals may be used.
    delete this;
    _traceStream << TRACE_WARNING << TraceLabel(code == kExitOnSVCStopUnknownType ? -2 : -1, nullptr) << GRSV_HERE << "Exiting for STOP " << type
                 << " request from SVC." << endl;
    Make_MarkFile_To_Die();
    exit(code);
}

void DispatchControl::WriteData(TraceStream &ts)
{
    ts << "Summary information for the DispatchControl object.\n";
    // Ends the summary early when no dispatcher is set up, before the table is read.
    if (!fgDispatchControlInit) {
        ts << "Ojbect UNINITIALIZED." << endl;
        return;
    }
    ts << " Number of descriptors/highest/lowest:[" << numberDescriptors << "/" << highestDescriptor << "/"
       << lowestDescriptor << "]\n"
       << "Descriptors:[";
    for (int d = 0; d <= highestSlotUsed; ++d)
        if (openDescriptors[d].tsocket != nullptr) {
            ts << "\n" << d << ":";
            openDescriptors[d].tsocket->WriteData(ts);
        }
    ts << "]{end descriptors}" << endl;
}

void DispatchControl::WriteDataLevel(TraceStream &ts, TraceLevel level)
{
    write_at_level(*this, ts, level);
}

TraceStream &operator<<(TraceStream &ts, DispatchControl &d)
{
    d.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, DispatchControl &d)
{
    return to_trace(os, d);
}
