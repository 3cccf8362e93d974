// The dispatcher of grsvd: one wait loop in the daemon's one thread. Every descriptor
// the daemon waits on is a QgsTSocket, registered with the single DispatchControl while
// it lives. Each cycle reads the clock once (SetGlobalTime), runs the due delayed jobs,
// waits until the next job is due or a descriptor is ready, serves the ready descriptors
// (output before input, each pass in descriptor order), reaps ended children after
// SIGCHLD, and ends the process when the controller link has recorded a stop. The wait
// is one epoll set the registrations keep, so a cycle costs one system call however many
// descriptors are watched, not a select over all of them.
//
// The descriptor table covers 0 to 1023: a higher descriptor is
// refused with a warning line and its owner closes it (Registered() tells). A handler
// never destroys its own object: an object that must go is destroyed from a delayed job.
// One thread; the SIGCHLD handler only calls SigChildArrived.
#ifndef GRSV_DISPATCH_H
#define GRSV_DISPATCH_H

#include <signal.h>
#include <stdint.h>
#include <sys/select.h>

#include <iosfwd>

#include <grsv_trace.h>

class SigChildrenSet;
class TSigChildren;

class QgsTSocket {
public:
    // Registers descriptor (close-on-exec) for input; a negative one or one beyond the
    // table is not registered.
    explicit QgsTSocket(long descriptor);
    // Deregisters; does not close the descriptor (derived classes do).
    virtual ~QgsTSocket();
    QgsTSocket(const QgsTSocket &) = delete;

    // The descriptor is readable (the base writes a debug line).
    virtual void HandleInput();
    // The descriptor, registered for writing, is writable (the base writes a debug line).
    virtual void HandleOutput();
    // Watch (or stop watching) for writability too; callers keep track of which.
    virtual void RegisterForWrite();
    virtual void DeregisterForWrite();
    // Another descriptor for the object: the old one is deregistered (not closed), the
    // new one registered for input. A negative value changes nothing.
    virtual QgsTSocket &operator=(long descriptor);
    virtual Boolean RegisteredForWrite() const { return registeredForWrite; }
    // "QgsTSocket[socketFd(N)(read registered)]" and the line is ended.
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);

    long GetSocketFd() const { return socketFd; }
    // Whether the dispatcher watches the descriptor (false when it was refused).
    Boolean Registered() const;

protected:
    long socketFd;
    Boolean registeredForWrite;
};

TraceStream &operator<<(TraceStream &ts, QgsTSocket &s);
std::ostream &operator<<(std::ostream &os, QgsTSocket &s);

class DispatchControl {
public:
    static constexpr int fgMaxDescriptorElements = FD_SETSIZE; // descriptors 0 to 1023

    // Creates gDispatchControl and sets the time: 0; -1 (and a warning) when it exists.
    static int InitDispatchControl();
    // Reads the time of day (the clock seam) into the jobs' current time.
    static void SetGlobalTime();

    DispatchControl();
    // Deletes every registered object (at the end of the loop).
    virtual ~DispatchControl();
    DispatchControl(const DispatchControl &) = delete;

    // A descriptor already registered is taken over by the new object and counts once.
    void RegisterDescriptor(QgsTSocket *s);
    // Only the object that holds its descriptor's slot is deregistered.
    void DeregisterDescriptor(QgsTSocket *s);
    void RegisterDescriptorForWrite(QgsTSocket *s);
    void DeregisterDescriptorForWrite(QgsTSocket *s);
    // Whether s holds its descriptor's slot.
    Boolean Holds(const QgsTSocket *s) const;

    void SaveInstanceInSigChildrenSet(TSigChildren *child);
    void RemoveInstanceFromSigChildrenSet(TSigChildren *child);
    // The child records waiting for their child's end.
    int NumberOfChildRecords() const;
    // From the SIGCHLD handler: the next cycle's end reaps.
    void SigChildArrived() { sigChildArrived = 1; }
    // Reaps every ended child: its record gets HandleStatus and is deleted.
    void DrainChildStatus();

    // The loop; ends the process (exit 5 normal, 6 forced, 7 cancel, 8 unknown stop).
    [[noreturn]] void Dispatcher();
    // Waits (the limit on the daemon's clock, null: none) and lays the ready descriptors
    // into the read and write sets HandleInput serves; the count as select's, or -1 with
    // SockSelect::Error().
    int WaitForEvents(timeval *limit);
    // Serves the ready descriptors of one wait: output, input, exceptions.
    void HandleInput(int ready);

    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, TraceLevel level);

    int NumberDescriptors() const { return numberDescriptors; }
    int NumberWriteDescriptors() const { return numberWriteDescriptors; }
    int HighestDescriptor() const { return highestDescriptor; }
    int LowestDescriptor() const { return lowestDescriptor; }

private:
    struct sockArray {
        int sfd;
        QgsTSocket *tsocket;
    };
    bool inRange(long d, const char *what, QgsTSocket *s);
    void recomputeBounds();
    // Brings descriptor d's entry in the epoll set to what is registered (input while a
    // slot holds it, output while registered for write); always asked of the kernel on a
    // registration, since a descriptor closed and opened again is a new file there.
    void watch(int d, bool registering);

    int highestDescriptor;
    int lowestDescriptor;
    int numberDescriptors;
    int numberWriteDescriptors;
    int highestSlotUsed;
    fd_set socketsForSelect, socketSelectMask;
    fd_set socketsForWrite, socketWriteMask;
    fd_set socketsForExcept, socketExceptMask;
    sockArray openDescriptors[fgMaxDescriptorElements];
    int epollFd;
    uint32_t watched[fgMaxDescriptorElements]; // the events the epoll set has for each
    uint32_t generation[fgMaxDescriptorElements]; // of each descriptor's entry there
    SigChildrenSet *signalChildrenSet;
    volatile sig_atomic_t sigChildArrived;
};

TraceStream &operator<<(TraceStream &ts, DispatchControl &d);
std::ostream &operator<<(std::ostream &os, DispatchControl &d);

extern DispatchControl *gDispatchControl;

#endif
