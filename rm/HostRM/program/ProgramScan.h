// The process scan behind Processes: which processes run each monitored program (the
// same command name and, with a Filter, a true filter over the process's real user, user,
// arguments and exec state), kept in each program's pid lists, and the ends of those
// processes found through the process watch between scans.
//
// A program is scanned while it is in the program hash (from the first monitor of its
// Processes to the last stop). Nothing here locks: the program class calls every
// operation under its class lock, from the scheduler's thread and from dispatch threads.
#ifndef HOSTRM_PROGRAM_SCAN_H
#define HOSTRM_PROGRAM_SCAN_H

#include <string>

#include <cu_sys_info.h>
#include <zt.h>

#include "ProgramPids.h"
#include "procwatch.h"

namespace hostrm {

// One program as the scan sees it: its name in the system code set (the hash key), its
// compiled filter (null: every process of the name) with the variables it uses, its lists.
class ScanProgram : public ProgramPids {
public:
    virtual const char *scanName() const = 0;
    virtual void *scanFilter() const = 0;
    virtual zt_uint32_t scanFilterMask() const = 0;

private:
    friend class ProgramScan;
    ScanProgram *itsHashNext = nullptr;
    ScanProgram *itsHashPrev = nullptr;
    bool itsHashed = false;
};

// One process seen to run a program that some hashed program names.
struct ProcData {
    ProcData *next;
    ProcData *prev;
    int pid;
    unsigned long start;
    long ruid; // -1 until looked up
    long suid;
    char comm[64];
    zt_value_t values[4]; // ruser, user, args, exec (propList order)
    zt_uint16_t nameMatches;
    zt_uint16_t filterMatches;
    zt_uint32_t flags; // kWatched
};

// The command line NUL-separated in buf (len bytes, the last string ending at len or at a
// NUL) as one allocation: a ZT_CHAR_PTR array (count, then one pointer a string) followed
// by the strings. Null when it cannot be allocated. The caller frees it.
zt_array_t *splitProcArgs(const char *buf, size_t len);

class ProgramScan {
public:
    enum : zt_uint32_t { kWatched = 1 };

    // Takes the watch interface and assumes the watcher role; RMOperError
    // ("SVC_rmassume", errno) when it cannot.
    ProgramScan();
    virtual ~ProgramScan();
    ProgramScan(const ProgramScan &) = delete;
    ProgramScan &operator=(const ProgramScan &) = delete;

    // Monitoring of a program's Processes begins: lists emptied, the program hashed, one
    // scan, and the scan's additions dropped from ChangeList (the first report has every
    // pid and PrevPidCount 0). The number of pid changes of the scan.
    int beginMonitoring(ScanProgram *p);
    // Monitoring ends: its processes forgotten where no other program keeps them, lists
    // emptied, the program out of the hash.
    void endMonitoring(ScanProgram *p);

    // One pass over the process table; the number of pids added or removed. RMOperError
    // ("getprocs", errno) when the table cannot be read.
    int checkNewProcs();
    // The watch's check and the reaps of the ended processes; reports the changes.
    int detectDeadProcs();
    // Reports every hashed program's pending change.
    void sendChanges();

    int hashedCount() const { return itsHashedCount; }
    ProcData *findProcData(int pid) const;

    // The cached name of a uid ("" when it cannot be looked up; not cached then).
    const char *getUserName(long uid);
    // The command line of pid as a ZT_CHAR_PTR array, or null.
    zt_array_t *getProcArgs(int pid);
    bool checkFilterMatch(const cu_proc_info_t &info, ScanProgram *p, ProcData *pd);

protected:
    // The process table (cu_get_procs_1): the count, -1 on failure; *procs freed with free.
    virtual int readProcTable(cu_proc_info_t **procs);

private:
    void addProgHash(ScanProgram *p);
    void removeProgHash(ScanProgram *p);
    ProcData *allocProcData(int pid, const char *comm, unsigned long start);
    void freeProcData(ProcData *pd);
    int removeDeadProc(ProcData *pd);
    int watchProc(ProcData *pd); // the watch's result (-1 with errno)
    void forgetProc(ProcData *pd);

    struct UserName {
        UserName *next;
        long uid;
        std::string name;
    };

    const SVC_ke_if *itsWatch;
    int itsWatchHandle = -1;
    ScanProgram *itsProgHash[256] = {};
    int itsHashedCount = 0;
    ProcData *itsProcHash[128] = {};
    UserName *itsUsers[256] = {};
};

} // namespace hostrm

#endif
