// The mark file of grsvd and its process environment. The mark file (QGSD_MARKFILE) is
// one line, "<event> <state> <seconds since the epoch> <incarnation>\n", that records
// what this node last was in the domain and, when the daemon died, when: the next start
// reads it to tell how long the node was away. It is written whole to a temporary file
// beside it and renamed into place, so a reader never meets a partial mark, and only in
// a directory that passes zt::check_daemon_directory; a file of another owner (or a
// link) at its path is left alone and the mark fails.
//
// Also here: the change to the run directory (QGSD_RUN_DIR) and the fixed real-time
// priority (QGSD_FIXED_PRIORITY). One thread.
#ifndef GRSV_MARK_FILE_H
#define GRSV_MARK_FILE_H

#include <sys/types.h>

class TraceStream;

enum EMarkEvent : int { kMarkNoEvent = 0, kMarkStartEvent = 1, kMarkChangeEvent = 2, kMarkDiedEvent = 3 };

enum EMarkState : int {
    kMarkNotLNN_NS = 0,
    kMarkPeon = 0,
    kMarkLowestNumberedNode = 1,
    kMarkNameServer = 2,
    kMarkLNNandNameServer = 3,
    kMarkRecoverAscending = 4,
    kMarkRecoverAscend = 5,
};

// Writes the mark with the time of day and this node's incarnation (65535 when absent).
// A missing QGSD_MARKFILE ends the daemon; a mark that cannot be written is an error
// line and nothing else.
void Make_MarkFile(EMarkEvent event, EMarkState state);
// The died mark, with the last state written or read. Without QGSD_MARKFILE only a
// line: it is made on the way out, and its own assertion would hide the reason.
void Make_MarkFile_To_Die();
// Reads the mark: 1 with the event, the state and the seconds since a died mark (0 for
// another event); 0 when the file is missing, unreadable or not four numbers.
int Read_MarkFile(EMarkEvent *event, EMarkState *state, int *secondsDown);

// "EMarkEvent(3):kMarkDiedEvent", "EMarkState(2):kMarkNameServer" ("Undefined ..." for
// other values).
TraceStream &operator<<(TraceStream &ts, EMarkEvent e);
TraceStream &operator<<(TraceStream &ts, EMarkState s);

// Changes to QGSD_RUN_DIR, which must be set and pass zt::check_daemon_directory (else
// the daemon ends).
void Move_To_Rundir();
// Applies QGSD_FIXED_PRIORITY: above 0 round-robin real-time at that priority, else the
// normal policy; a failure is an error line.
void Establish_Resource_Limits();
// The process's scheduling priority (sched_getparam), -1 on failure.
int get_sched_pri(pid_t pid);
// priority > 0: sched_setscheduler with the policy and priority; else SCHED_OTHER at 0.
// The system call's result.
int set_sched_pri(pid_t pid, int priority, int policy);

#endif
