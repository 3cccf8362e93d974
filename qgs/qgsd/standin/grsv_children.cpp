// Stand-in of the child records: process ids hashed modulo the bucket count.
#include <grsv_children.h>

#include <grsv_dispatch.h>
#include <grsv_trace.h>

namespace {

// Compares instead of subtracting, so the sign cannot be spoiled by integer overflow.
int comparePids(void *a, void *b)
{
    const pid_t x = static_cast<TSigChildren *>(a)->GetPid(), y = static_cast<TSigChildren *>(b)->GetPid();
    return x == y ? 0 : x > y ? 1 : -1;
}
void *getPidKey(void *e)
{
    return static_cast<TSigChildren *>(e)->GetPidAddr();
}
int comparePidKeys(void *a, void *b)
{
    const pid_t x = *static_cast<pid_t *>(a), y = *static_cast<pid_t *>(b);
    return x == y ? 0 : x > y ? 1 : -1;
}
unsigned pidKeyHash(void *k, unsigned buckets)
{
    // The cast to unsigned comes before the modulo, so the index lies in 0 to buckets - 1. Pid
    // 4001 with 16 buckets lands in bucket 1.
    return static_cast<unsigned>(*static_cast<pid_t *>(k)) % buckets;
}

} // namespace

TSigChildren::TSigChildren(pid_t pid) : childPid(pid)
{
    // A negative pid is logged and the record stays out of the set. The destructor tests childPid
    // in the same way, so it does not try to remove a record that was never registered.
    if (pid < 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERORR: given negative process id [" << static_cast<long>(pid)
                     << "] in TSigChildren constructor." << endl;
        return;
    }
    if (gDispatchControl != nullptr)
        gDispatchControl->SaveInstanceInSigChildrenSet(this);
}

TSigChildren::~TSigChildren()
{
    if (childPid >= 0 && gDispatchControl != nullptr)
        gDispatchControl->RemoveInstanceFromSigChildrenSet(this);
}

SigChildrenSet::SigChildrenSet(int buckets)
    : hashKeySetContainer(comparePids, pidKeyHash, getPidKey, comparePidKeys, buckets),
      hashKeySetCursor(hashKeySetContainer)
{
}

Boolean SigChildrenSet::Add(TSigChildren *child)
{
    return hashKeySetContainer.insert(child);
}

// Locating sets hashKeySetCursor and the delete acts on that position. Locate moves the same
// cursor, so no other lookup may come between the two steps.
Boolean SigChildrenSet::Delete(pid_t pid)
{
    if (!hashKeySetContainer.locateElement(&pid, hashKeySetCursor)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "TSigChildren instance with pid [" << static_cast<long>(pid)
                     << "] not found." << endl;
        return gkFALSE;
    }
    return hashKeySetContainer.deleteElementAt(hashKeySetCursor);
}

TSigChildren *SigChildrenSet::Locate(pid_t pid)
{
    if (!hashKeySetContainer.locateElement(&pid, hashKeySetCursor))
        return nullptr;
    return static_cast<TSigChildren *>(hashKeySetContainer.elementAt(hashKeySetCursor));
}
