/*
 * Keeps the pid lists of monitored programs in step with the running processes. beginMonitoring
 * puts a program in a hash by name, and checkNewProcs compares the process table with that hash,
 * adding and removing pids and keeping a ProcData record for a process that bears a hashed name.
 * Processes that also pass a filter go under the process watch, so that detectDeadProcs can drop
 * them between scans. A record's nameMatches and filterMatches count the programs that still need
 * the record and its watch; the scan, the reaps and endMonitoring all maintain them.
 */
#include "ProgramScan.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include <RMExceptions.h>
#include <cu_expr.h>
#include <rm_skeleton.h>

#include "ProgramMatch.h"

using kestiv_rmf::RMOperError;

namespace hostrm {

namespace {

enum : unsigned int { kTraceScan = 330, kTraceDead = 331 };

// Bits of pi_flags: the scan passes over a process with either of the first two, and the third
// turns the filter's exec variable to 0.
constexpr int kPfStarting = 0x2;
constexpr int kPfExiting = 0x4;
constexpr int kPfForkNoExec = 0x40;
const char kNoName[] = "";

int procBucket(int pid)
{
    // The low bit is dropped, so neighbours share a bucket: pids 1000 and 1001 both give 500, and
    // 500 & 0x7f is 116.
    return (pid >> 1) & 0x7f;
}

int nameBucket(const char *name)
{
    // The cast keeps a first byte above 0x7f from becoming a negative index where char is signed.
    return static_cast<unsigned char>(name[0]);
}

} // namespace

ProgramScan::ProgramScan() : itsWatch(loadSVCke())
{
    int handle = itsWatch->rmassume(10, 12);
    if (handle == -1)
        throw RMOperError("ProgramRccp::ProgramRccp", __LINE__, __FILE__, "SVC_rmassume", errno);
    itsWatchHandle = handle;
}

ProgramScan::~ProgramScan()
{
    for (UserName *&head : itsUsers) {
        while (head) {
            UserName *next = head->next;
            delete head;
            head = next;
        }
    }
    for (ProcData *&head : itsProcHash) {
        while (head) {
            ProcData *next = head->next;
            // Only the argument array belongs to the record; the two user name pointers lead into
            // itsUsers or to kNoName and must not be freed here.
            free(head->values[PROP_ARGS].ptr_array);
            free(head);
            head = next;
        }
    }
    if (itsWatchHandle != -1)
        itsWatch->rmabdicate(itsWatchHandle);
}

void ProgramScan::addProgHash(ScanProgram *p)
{
    if (p->itsHashed)
        return;
    ScanProgram *&head = itsProgHash[nameBucket(p->scanName())];
    p->itsHashPrev = nullptr;
    p->itsHashNext = head;
    if (head)
        head->itsHashPrev = p;
    head = p;
    p->itsHashed = true;
    ++itsHashedCount;
}

void ProgramScan::removeProgHash(ScanProgram *p)
{
    if (!p->itsHashed)
        return;
    // Without a predecessor p is the head of its bucket, found again through its name, so scanName
    // must not change while p is hashed.
    if (p->itsHashPrev)
        p->itsHashPrev->itsHashNext = p->itsHashNext;
    else
        itsProgHash[nameBucket(p->scanName())] = p->itsHashNext;
    if (p->itsHashNext)
        p->itsHashNext->itsHashPrev = p->itsHashPrev;
    p->itsHashNext = p->itsHashPrev = nullptr;
    p->itsHashed = false;
    --itsHashedCount;
}

ProcData *ProgramScan::findProcData(int pid) const
{
    for (ProcData *pd = itsProcHash[procBucket(pid)]; pd; pd = pd->next)
        if (pd->pid == pid)
            return pd;
    return nullptr;
}

ProcData *ProgramScan::allocProcData(int pid, const char *comm, unsigned long start)
{
    // The zeroed memory matters: it gives null arguments, no matches and a clear kWatched flag.
    auto *pd = static_cast<ProcData *>(calloc(1, sizeof(ProcData)));
    if (!pd)
        throw RMOperError("ProgramRccp::allocProcData", __LINE__, __FILE__, "malloc", ENOMEM);
    pd->pid = pid;
    pd->start = start;
    pd->ruid = pd->suid = -1;
    snprintf(pd->comm, sizeof pd->comm, "%s", comm);
    // A filter that uses neither user variable skips the lookups, so both pointers need a valid
    // string from the start.
    pd->values[PROP_RUSER].ptr_char = const_cast<char *>(kNoName);
    pd->values[PROP_USER].ptr_char = const_cast<char *>(kNoName);
    ProcData *&head = itsProcHash[procBucket(pid)];
    pd->next = head;
    if (head)
        head->prev = pd;
    head = pd;
    return pd;
}

void ProgramScan::freeProcData(ProcData *pd)
{
    // Unlinks and frees only. A live watch is not ended here, so callers run forgetProc first
    // unless the process is gone or was never watched.
    if (pd->prev)
        pd->prev->next = pd->next;
    else
        itsProcHash[procBucket(pd->pid)] = pd->next;
    if (pd->next)
        pd->next->prev = pd->prev;
    free(pd->values[PROP_ARGS].ptr_array);
    free(pd);
}

int ProgramScan::watchProc(ProcData *pd)
{
    if (pd->flags & kWatched)
        return 0;
    // On failure the flag stays clear, so the next scan that matches the process tries again.
    int rc = itsWatch->watchproc(itsWatchHandle, pd->pid);
    if (rc == 0)
        pd->flags |= kWatched;
    return rc;
}

void ProgramScan::forgetProc(ProcData *pd)
{
    if (!(pd->flags & kWatched))
        return;
    itsWatch->forgetproc(itsWatchHandle, pd->pid);
    pd->flags &= ~kWatched;
}

int ProgramScan::removeDeadProc(ProcData *pd)
{
    int removed = 0;
    // nameMatches bounds the walk: with two programs of this name, one of them listing the pid, it
    // falls from 2 to 0 and the result is 1. The record is freed afterwards, so pd is invalid for
    // the caller.
    for (ScanProgram *p = itsProgHash[nameBucket(pd->comm)]; p && pd->nameMatches > 0; p = p->itsHashNext) {
        if (strcmp(p->scanName(), pd->comm) != 0)
            continue;
        --pd->nameMatches;
        if (p->removePid(pd->pid)) {
            ++removed;
            if (pd->filterMatches > 0)
                --pd->filterMatches;
        }
    }
    freeProcData(pd);
    return removed;
}

const char *ProgramScan::getUserName(long uid)
{
    // Entries stay until the destructor, which lets ProcData keep the returned pointer; a user
    // renamed later therefore still shows the cached name.
    UserName *&head = itsUsers[uid & 0xff];
    for (UserName *u = head; u; u = u->next)
        if (u->uid == uid)
            return u->name.c_str();
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = 16384;
    std::vector<char> buf(static_cast<size_t>(size));
    struct passwd pw, *found = nullptr;
    // getpwuid_r returns 0 with found null when the uid has no entry, hence both tests.
    if (getpwuid_r(static_cast<uid_t>(uid), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return kNoName;
    auto *u = new (std::nothrow) UserName{head, uid, found->pw_name};
    if (!u)
        return kNoName;
    head = u;
    return u->name.c_str();
}

zt_array_t *ProgramScan::getProcArgs(int pid)
{
    std::vector<char> buf(1024);
    for (;;) {
        int rc = cu_get_proc_args_1(pid, buf.data(), static_cast<int>(buf.size()));
        if (rc == 0)
            break;
        if (rc != 1)
            return nullptr;
        // The size is tested before doubling, so from 1024 the buffer can grow to 2^27 bytes,
        // which still fits the int passed above.
        if (buf.size() > (1u << 26))
            return nullptr; // no command line is that long
        buf.resize(buf.size() * 2);
    }
    // The whole command line and a NUL, zeros after it: the last string ends before the
    // trailing NULs (so a trailing empty argument is not seen).
    size_t end = buf.size();
    while (end > 0 && buf[end - 1] == '\0')
        --end;
    return splitProcArgs(buf.data(), end);
}

bool ProgramScan::checkFilterMatch(const cu_proc_info_t &info, ScanProgram *p, ProcData *pd)
{
    zt_uint32_t mask = p->scanFilterMask();
    // Only variables the filter uses are looked up, and again only when the uid differs from the
    // one stored, as after a setuid call.
    if ((mask & (1u << PROP_RUSER)) && pd->ruid != static_cast<long>(info.pi_uid)) {
        pd->ruid = static_cast<long>(info.pi_uid);
        pd->values[PROP_RUSER].ptr_char = const_cast<char *>(getUserName(pd->ruid));
    }
    if ((mask & (1u << PROP_USER)) && pd->suid != static_cast<long>(info.pi_suid)) {
        pd->suid = static_cast<long>(info.pi_suid);
        pd->values[PROP_USER].ptr_char = const_cast<char *>(getUserName(pd->suid));
    }
    // Read once and kept across scans, until checkNewProcs sees another command name or start time
    // for the pid.
    if ((mask & (1u << PROP_ARGS)) && !pd->values[PROP_ARGS].ptr_array) {
        pd->values[PROP_ARGS].ptr_array = getProcArgs(pd->pid);
        // A command line that cannot be read is the empty list (kernel threads, a process
        // ending now): a cached null would read it again each scan.
        if (!pd->values[PROP_ARGS].ptr_array)
            pd->values[PROP_ARGS].ptr_array = splitProcArgs("", 0);
    }
    pd->values[PROP_EXEC].val_int32 = (info.pi_flags & kPfForkNoExec) ? 0 : 1;
    int truth = 0;
    // A filter that fails to evaluate counts as not matching.
    return cu_exec_expr_1(p->scanFilter(), CU_EXPR_CLIENT_FORM, pd->values, 4, &truth) == 0 && truth != 0;
}

int ProgramScan::readProcTable(cu_proc_info_t **procs)
{
    *procs = nullptr;
    return cu_get_procs_1(procs);
}

int ProgramScan::checkNewProcs()
{
    cu_proc_info_t *procs = nullptr;
    int count = readProcTable(&procs);
    if (count == -1)
        throw RMOperError("ProgramRccp::checkNewProcs", __LINE__, __FILE__, "getprocs", errno);
    int changes = 0;
    for (int i = 0; i < count; ++i) {
        const cu_proc_info_t &info = procs[i];
        // Skipping leaves an existing record and the pid lists untouched; a zombie that was listed
        // stays so until the watch reports its end.
        if (info.pi_state == ' ' || info.pi_state == 'Z' || (info.pi_flags & (kPfExiting | kPfStarting)))
            continue;
        int pid = static_cast<int>(info.pi_pid);
        ProcData *pd = findProcData(pid);
        // The same pid with another start time is a new process. The watch is dropped first
        // because removeDeadProc frees pd.
        if (pd && pd->start != info.pi_start) {
            forgetProc(pd);
            changes += removeDeadProc(pd);
            pd = nullptr;
        } else if (pd && strcmp(pd->comm, info.pi_comm) != 0) {
            // After an exec the pid leaves the programs of the old name. The match counts can
            // wait, since they are rewritten below or the record is freed.
            for (ScanProgram *p = itsProgHash[nameBucket(pd->comm)]; p; p = p->itsHashNext)
                if (strcmp(p->scanName(), pd->comm) == 0)
                    changes += p->removePid(pid);
            snprintf(pd->comm, sizeof pd->comm, "%s", info.pi_comm);
            free(pd->values[PROP_ARGS].ptr_array);
            pd->values[PROP_ARGS].ptr_array = nullptr;
        }
        int nameMatches = 0, filterMatches = 0;
        // The bucket also holds other names with the same first byte; those, and programs whose
        // filter fails, fall through to removePid.
        for (ScanProgram *p = itsProgHash[nameBucket(info.pi_comm)]; p; p = p->itsHashNext) {
            if (strcmp(p->scanName(), info.pi_comm) == 0) {
                ++nameMatches;
                if (!pd)
                    pd = allocProcData(pid, info.pi_comm, info.pi_start);
                if (!p->scanFilter() || checkFilterMatch(info, p, pd)) {
                    changes += p->addPid(pid);
                    ++filterMatches;
                    continue;
                }
            }
            changes += p->removePid(pid);
        }
        if (nameMatches > 0) {
            // Counted afresh on each scan rather than adjusted, so a newly hashed program is
            // included at once.
            pd->nameMatches = static_cast<zt_uint16_t>(nameMatches);
            pd->filterMatches = static_cast<zt_uint16_t>(filterMatches);
            if (filterMatches > 0) {
                if (watchProc(pd) == -1 && errno == ESRCH)
                    changes += removeDeadProc(pd); // it ended since the table was read
            } else {
                // The name still matches, so the record and its cached arguments stay, but no list
                // needs to hear of the end.
                forgetProc(pd);
            }
        } else if (pd) {
            forgetProc(pd);
            freeProcData(pd);
        }
    }
    free(procs);
    rmsk::traceText(kTraceScan, "program scan: %d processes, %d changes", count, changes);
    return changes;
}

int ProgramScan::detectDeadProcs()
{
    int removed = 0;
    if (LSVC_checkproc() > 0) {
        pid_t pid;
        while ((pid = itsWatch->reapaproc(itsWatchHandle)) != 0 && pid != -1) {
            ProcData *pd = findProcData(pid);
            if (!pd) {
                rmsk::traceText(kTraceDead, "ended pid %d has no process data", static_cast<int>(pid));
                continue;
            }
            // The process has been reaped, so the flag is cleared without a forgetproc call.
            pd->flags &= ~kWatched;
            removed += removeDeadProc(pd);
        }
        if (pid == -1)
            rmsk::traceText(kTraceDead, "reapaproc: -1, errno %d", errno);
    }
    if (removed > 0)
        sendChanges();
    return removed;
}

void ProgramScan::sendChanges()
{
    for (ScanProgram *head : itsProgHash)
        for (ScanProgram *p = head; p; p = p->itsHashNext)
            p->flushPidChanges();
}

int ProgramScan::beginMonitoring(ScanProgram *p)
{
    // The program must be hashed before the scan or it would not be seen. Its own changes are then
    // cleared, while those the same scan made to other programs are still sent.
    p->clearPids();
    addProgHash(p);
    int changes = checkNewProcs();
    p->clearChanges();
    if (changes > 0)
        sendChanges();
    return changes;
}

void ProgramScan::endMonitoring(ScanProgram *p)
{
    // Every process of the program's name is counted down, not only those of its
    // CurrentList: one that has the name but fails the filter would otherwise keep its
    // data after the last monitor ends, until the class ends.
    for (ProcData *head : itsProcHash) {
        for (ProcData *pd = head, *next = nullptr; pd; pd = next) {
            // Taken first because pd may be freed below.
            next = pd->next;
            if (!p->itsHashed || strcmp(pd->comm, p->scanName()) != 0)
                continue;
            const zt_array_t *current = p->currentList();
            // Being listed shows that this program is part of filterMatches. If two programs list
            // a process, ending one takes both counts from 2 to 1 and keeps the watch; ending the
            // other reaches 0 and frees the record.
            bool listed = current && removeInt64ArrayElm(const_cast<zt_array_t *>(current), current->element_count,
                                                         pd->pid) == 1;
            if (listed && pd->filterMatches > 0 && --pd->filterMatches == 0)
                forgetProc(pd);
            if (pd->nameMatches > 0)
                --pd->nameMatches;
            if (pd->nameMatches == 0) {
                forgetProc(pd);
                freeProcData(pd);
            }
        }
    }
    p->clearPids();
    // Comes last, as the loop above tests itsHashed, which this clears.
    removeProgHash(p);
}

} // namespace hostrm
