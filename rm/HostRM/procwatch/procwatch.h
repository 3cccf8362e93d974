// The process watch of the program class: the six operations of the system resource
// controller's process-watch service (assume the watcher role, abdicate it, poll, watch a
// process, forget one, reap an ended one), supplied here by the daemon itself. A table of
// watched pids in the daemon's memory; LSVC_checkproc reads each watched process from
// /proc and marks the ended ones, which LSVC_reapaproc then hands back in slot order.
//
// There is no lock: every call comes from the program class under its class lock.
#ifndef HOSTRM_PROCWATCH_H
#define HOSTRM_PROCWATCH_H

#include <sys/types.h>

namespace hostrm {

// The interface table, in this order.
struct SVC_ke_if {
    int (*rmassume)(int, int);
    int (*rmabdicate)(int handle);
    int (*pollprocs)(int handle, unsigned long, int);
    int (*watchproc)(int handle, pid_t pid);
    int (*forgetproc)(int handle, pid_t pid);
    pid_t (*reapaproc)(int handle);
};

const SVC_ke_if *loadSVCke();

// 0, or -1 when the table cannot be allocated; a second call while assumed does nothing.
int LSVC_rmassume(int, int);
// Frees the table: a later LSVC_rmassume starts afresh. 0.
int LSVC_rmabdicate(int handle);
// Does nothing: 0.
int LSVC_pollprocs(int handle, unsigned long, int);
// 0, or -1: errno ESRCH for a zombie (or a process with no state), else a failed
// allocation. A pid that cannot be read is watched (the next check counts it ended); a
// pid watched twice has two entries.
int LSVC_watchproc(int handle, pid_t pid);
// Frees the first entry of pid: 0, or -1 when none has it.
int LSVC_forgetproc(int handle, pid_t pid);
// The first ended entry's pid (slot order), taken out of the table; 0 when none.
pid_t LSVC_reapaproc(int handle);
// Marks every entry ended (its process unreadable, a zombie, or with no state) or alive;
// the number found ended. Not in the table: the program class calls it directly.
int LSVC_checkproc();

// The module's state, read by the tests: 1 once assumed; the slots of the table (20 at
// start, doubled when full).
extern int isInited;
extern int itsNumWatch;

// The controller's kernel extension and its loader on the system this comes from; kept
// as names, nothing here opens or runs them.
extern const char SVCkePath[];
extern const char pSVCModName[];

} // namespace hostrm

#endif
