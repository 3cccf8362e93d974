// The daemon's records of its child processes as the dispatcher uses them (a stand-in
// until the child records land with the daemon's start-up): each record holds a child's
// process id, is kept in the dispatcher's set from construction to destruction, and gets
// the child's wait status when the dispatcher reaps it.
#ifndef GRSV_CHILDREN_H
#define GRSV_CHILDREN_H

#include <sys/types.h>

#include <grsv_containers.h>

class TSigChildren {
public:
    // Added to the dispatcher's set (a negative pid: an error line, not added).
    explicit TSigChildren(pid_t pid);
    // Removed from the set.
    virtual ~TSigChildren();
    TSigChildren(const TSigChildren &) = delete;

    // The child ended with wait status status.
    virtual void HandleStatus(int status, void *argument) = 0;
    pid_t GetPid() const { return childPid; }
    pid_t *GetPidAddr() { return &childPid; }

private:
    pid_t childPid;
};

// The records by process id: a HashKeySet of the given bucket count.
class SigChildrenSet {
public:
    explicit SigChildrenSet(int buckets);
    virtual ~SigChildrenSet() = default;

    // False when a record of that pid is there already (it stays).
    Boolean Add(TSigChildren *child);
    Boolean Delete(TSigChildren *child) { return Delete(child->GetPid()); }
    // Takes the record of pid out of the set (not freed); false when there is none.
    Boolean Delete(pid_t pid);
    TSigChildren *Locate(pid_t pid);
    int NumberOfElements() const { return hashKeySetContainer.numberOfElements(); }

private:
    HashKeySet hashKeySetContainer;
    HashKeySet::Cursor hashKeySetCursor;
};

#endif
