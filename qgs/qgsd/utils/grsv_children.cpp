// The child records: process ids hashed modulo the bucket count. The dispatcher's reaping
// (DispatchControl::DrainChildStatus) is where a record gets its status and is deleted.
#include <grsv_children.h>

#include <ostream>

#include <grsv_dispatch.h>

namespace {

// Keeps child process records findable by pid: a hash set compares, keys and hashes them through
// the callbacks here, and the records enrol themselves. A record joins the dispatcher's set in its
// constructor and leaves it in its destructor, so creating and deleting the object is all a caller
// does. The set holds plain pointers and does not own the records. Lookup, deletion and iteration
// in SigChildrenSet share one cursor, so a Locate or Delete in the middle of a walk moves or ends
// that walk.
int comparePids(void *a, void *b)
{
    const pid_t x = static_cast<TSigChildren *>(a)->GetPid(), y = static_cast<TSigChildren *>(b)->GetPid();
    if (TRACEABLE(TRACE_DEBUG3))
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "TSigChildren pid 1 [" << static_cast<long>(x) << "] pid 2 ["
                     << static_cast<long>(y) << "]" << endl;
    return x == y ? 0 : x > y ? 1 : -1;
}

// The key is the address of the pid inside the record, not a copy, so it is good only while the
// record lives and its pid stays the same.
void *getPidKey(void *e)
{
    pid_t *key = static_cast<TSigChildren *>(e)->GetPidAddr();
    if (TRACEABLE(TRACE_DEBUG3))
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "TSigChildren pid key is [" << static_cast<long>(*key)
                     << "] at addr [" << static_cast<const void *>(key) << "]" << endl;
    return key;
}

int comparePidKeys(void *a, void *b)
{
    const pid_t x = *static_cast<pid_t *>(a), y = *static_cast<pid_t *>(b);
    if (TRACEABLE(TRACE_DEBUG3))
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "TSigChildren keys are [" << static_cast<long>(x) << "] and ["
                     << static_cast<long>(y) << "]" << endl;
    return x == y ? 0 : x > y ? 1 : -1;
}

// The remainder keeps the result below the bucket count, as HashKeySet::bucketOf demands. With 16
// buckets, pid 4660 falls in bucket 4.
unsigned pidKeyHash(void *k, unsigned buckets)
{
    const pid_t pid = *static_cast<pid_t *>(k);
    const unsigned bucket = static_cast<unsigned>(pid) % buckets;
    if (TRACEABLE(TRACE_DEBUG3))
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "TSigChildren hashing value is [" << bucket
                     << "] based on key [" << static_cast<long>(pid) << "]" << endl;
    return bucket;
}

void write_at(TSigChildren &c, TraceStream &ts, const TraceLevel &level)
{
    const TraceLevel previous = ts.GetCurrentTraceLevel();
    ts << level;
    c.WriteData(ts);
    ts << previous;
}

} // namespace

// ---- TSigChildren ------------------------------------------------------------------------

TSigChildren::TSigChildren(pid_t pid) : childPid(pid)
{
    // A negative pid still yields an object, but one that is in no set; the destructor makes the
    // same test and so does not try to remove it.
    if (pid < 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "ERORR: given negative process id [" << static_cast<long>(pid)
                     << "] in TSigChildren constructor." << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Created TSigChildren with descriptor: " << static_cast<long>(pid)
                 << endl;
    if (gDispatchControl != nullptr)
        gDispatchControl->SaveInstanceInSigChildrenSet(this);
}

TSigChildren::~TSigChildren()
{
    if (childPid < 0)
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying TSigChildren with descriptor: "
                 << static_cast<long>(childPid) << endl;
    // The dispatcher clears its global pointer when it is destroyed, so a record deleted after
    // that skips the removal.
    if (gDispatchControl != nullptr)
        gDispatchControl->RemoveInstanceFromSigChildrenSet(this);
}

void TSigChildren::WriteData(TraceStream &ts)
{
    ts << "TSigChildren[childPid: " << static_cast<long>(childPid) << "]";
}

void TSigChildren::WriteDataLevel(TraceStream &ts, const TraceLevel &level)
{
    write_at(*this, ts, level);
}

TraceStream &operator<<(TraceStream &ts, TSigChildren &c)
{
    c.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, TSigChildren &c)
{
    // The text goes to the trace stream; os is handed back with nothing written to it.
    c.WriteData(_traceStream);
    return os;
}

// ---- SigChildrenSet ----------------------------------------------------------------------

SigChildrenSet::SigChildrenSet(int buckets)
    : hashKeySetContainer(comparePids, pidKeyHash, getPidKey, comparePidKeys, buckets),
      hashKeySetCursor(hashKeySetContainer), hashValue(buckets)
{
}

SigChildrenSet::~SigChildrenSet()
{
    _traceStream << TRACE_FYI << GRSV_HERE << "SigChildrenSet object is being deleted!  Never thought I'd see the day."
                 << endl;
}

Boolean SigChildrenSet::Add(TSigChildren *child)
{
    return hashKeySetContainer.insert(child);
}

// Removes the entry only if it belongs to this very object. If two records are made for pid 500,
// insert refuses the second, and the second's destructor must not unhook the first. When the pid
// is not found at all, the call goes on to Delete(pid), which logs that and returns false.
Boolean SigChildrenSet::Delete(TSigChildren *child)
{
    pid_t pid = child->GetPid();
    if (hashKeySetContainer.locateElement(&pid, hashKeySetCursor) &&
        hashKeySetContainer.elementAt(hashKeySetCursor) != child)
        return gkFALSE;
    return Delete(pid);
}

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
    auto *record = static_cast<TSigChildren *>(hashKeySetContainer.elementAt(hashKeySetCursor));
    if (record == nullptr)
        ha_assert("NULL != _sigChild", __FILE__, __LINE__, __DATE__);
    return record;
}

TSigChildren *SigChildrenSet::InitIteration()
{
    if (!hashKeySetCursor.setToFirst())
        return nullptr;
    return static_cast<TSigChildren *>(hashKeySetContainer.elementAt(hashKeySetCursor));
}

// Gives null after the last record, and also when a deletion or a missed lookup has invalidated
// the shared cursor. A walk that deletes a record therefore has to start again with InitIteration.
TSigChildren *SigChildrenSet::IterateNext()
{
    if (!hashKeySetCursor.isValid() || !hashKeySetCursor.setToNext())
        return nullptr;
    return static_cast<TSigChildren *>(hashKeySetContainer.elementAt(hashKeySetCursor));
}
