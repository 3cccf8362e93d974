// The daemon's records of its child processes. Every child the daemon waits for (a
// provider's deactivate script, grsv_deact_child.h of the group layer) has a record
// derived from TSigChildren, which holds its process id: constructing the record adds it to the dispatcher's set, destroying it
// removes it. The SIGCHLD handler only tells the dispatcher; at the end of its cycle the
// dispatcher reaps every ended child without waiting, hands its record the wait status
// (HandleStatus) and deletes the record.
//
// One thread: records and the set are used only from the dispatcher's loop.
#ifndef GRSV_CHILDREN_H
#define GRSV_CHILDREN_H

#include <sys/types.h>

#include <iosfwd>

#include <grsv_containers.h>
#include <grsv_trace.h>

class TSigChildren {
public:
    // Added to the dispatcher's set (a negative pid: an error line; not added).
    explicit TSigChildren(pid_t pid);
    // Removed from the set.
    virtual ~TSigChildren();
    TSigChildren(const TSigChildren &) = delete;
    TSigChildren &operator=(const TSigChildren &) = delete;

    // The child ended with this wait status (as waitpid gave it).
    virtual void HandleStatus(int status, void *argument) = 0;
    virtual pid_t GetPid() const { return childPid; }
    // The hashing key of the record.
    virtual pid_t *GetPidAddr() { return &childPid; }
    // "TSigChildren[childPid: N]" (no end of line).
    virtual void WriteData(TraceStream &ts);
    // WriteData at the given level; the line's level afterwards is as it was.
    virtual void WriteDataLevel(TraceStream &ts, const TraceLevel &level);

private:
    pid_t childPid;
};

TraceStream &operator<<(TraceStream &ts, TSigChildren &c);
std::ostream &operator<<(std::ostream &os, TSigChildren &c);

// The records by process id: a HashKeySet of the given bucket count (the dispatcher's
// has 16). It never owns the records.
class SigChildrenSet {
public:
    explicit SigChildrenSet(int buckets);
    virtual ~SigChildrenSet();
    SigChildrenSet(const SigChildrenSet &) = delete;
    SigChildrenSet &operator=(const SigChildrenSet &) = delete;

    // False when a record of that pid is there already (it stays).
    Boolean Add(TSigChildren *child);
    // Takes this record out of the set; false when the set holds no record of its pid, or
    // another's (a duplicate never added leaves the first in place).
    Boolean Delete(TSigChildren *child);
    // Takes the record of pid out of the set (not freed); false (and a line) when there
    // is none.
    Boolean Delete(pid_t pid);
    TSigChildren *Locate(pid_t pid);
    // The first record (lowest bucket first), then the next; null at the end. A deletion
    // ends an iteration.
    TSigChildren *InitIteration();
    TSigChildren *IterateNext();
    void EndIteration() {}
    int NumberOfElements() const { return hashKeySetContainer.numberOfElements(); }

private:
    HashKeySet hashKeySetContainer;
    HashKeySet::Cursor hashKeySetCursor;
    int hashValue;
};

#endif
