/* Process facts from /proc and the processor's time-stamp counter as a clock.
 *
 * A counter value is two 32-bit words, the high word first. cu_get_procspeed_1 takes a
 * reference point (the wall-clock time at which the counter read 0, and the counter
 * rate); cu_cvt_time_1 turns any counter value into the time of day with it.
 *
 * Layout on this 64-bit host: cu_timeinfo_t goes into trace files and is kept at its
 * 16 bytes (below). cu_proc_info_t never leaves the process: its unsigned long fields
 * are the host's 64-bit long, so the record is 112 bytes here instead of the 32-bit
 * platform's 80, and the pointers are 64 bits.
 *
 * None of these functions sets an error object. All may be called from any thread.
 */
#ifndef CU_SYS_INFO_H
#define CU_SYS_INFO_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One process, from /proc/<pid>/stat and /proc/<pid>/status. */
typedef struct cu_proc_info {
    unsigned long pi_pid;   /* process id */
    unsigned long pi_ppid;  /* parent process id */
    unsigned long pi_sid;   /* session id */
    unsigned long pi_pgrp;  /* process group id */
    unsigned long pi_uid;   /* real user id */
    unsigned long pi_suid;  /* effective user id */
    unsigned long pi_start; /* start time, clock ticks after boot */
    char pi_state;          /* state letter (R, S, D, Z, T, ...) */
    int pi_flags;           /* kernel flags of the process */
    unsigned long pi_ttyp;  /* foreground process group of its terminal (-1: none) */
    char pi_comm[40];       /* command name: at most 39 characters, NUL-padded */
} cu_proc_info_t;

/* The reference point of the counter clock, 16 bytes in host byte order:
 *   bytes 0-3   uint32 seconds and
 *   bytes 4-7   uint32 nanoseconds (0 to 999,999,999) of the wall-clock time at which
 *               the counter read 0;
 *   bytes 8-15  double, the counter rate in ticks per second.
 * Declared as two 64-bit words; copy it whole. */
typedef struct cu_timeinfo {
    zt_uint64_t timeinfo1;
    zt_uint64_t timeinfo2;
} cu_timeinfo_t;

/* Fills *info for process `pid`. A thread id is reported as the process it belongs to.
 * Returns 1 when filled; -1 when there is no such process or its data cannot be read or
 * parsed; -2 when `pid` names a thread whose process cannot be read. On failure *info
 * may be partly written. */
ZT_EXPORT int cu_get_proc_info_1(cu_proc_info_t *info, int pid);

/* Lists every process in /proc. Returns the number of entries and sets *procs to a new
 * array that the caller releases with free() (null when none was allocated); returns -1
 * with *procs null when memory runs out or an entry is malformed, and -1 with *procs
 * untouched when /proc cannot be opened. A process that ends while the list is read is
 * left out. */
ZT_EXPORT int cu_get_procs_1(cu_proc_info_t **procs);

/* Reads the command line of process `pid` (arguments separated by NULs) into buf.
 * Returns 0 when the whole command line and a NUL are in buf; 1 when buf holds size - 1
 * bytes without an added NUL (the command line may be longer); -1 on failure, for an
 * empty command line (kernel threads, zombies) and for size < 2 or a null buf. */
ZT_EXPORT int cu_get_proc_args_1(int pid, char *buf, int size);

/* Takes a reference point now: the counter rate and the wall-clock time of counter 0.
 * The rate is the "cpu MHz" of /proc/cpuinfo when a measurement against the monotonic
 * clock confirms it, else the measured rate (the first call of a process spends about
 * 10 ms measuring, and about 100 ms more where the listed rate is missing or wrong).
 * Returns 0, or the errno of a failed open or read of /proc/cpuinfo (*ti untouched). */
ZT_EXPORT int cu_get_procspeed_1(cu_timeinfo_t *ti);

/* Stores the counter in ctr[0] (high 32 bits) and ctr[1] (low 32 bits). Returns 0. */
ZT_EXPORT int cu_get_ctr_1(zt_uint32_t ctr[2]);

/* Converts the counter value ctr_high:ctr_low with the reference point *ti into the time
 * of day: seconds in out[0], nanoseconds in out[1] (the counter's seconds and remaining
 * nanoseconds, truncated, added to the reference point). A reference point whose rate is
 * not between 1 and 2^64 ticks per second (damaged data) converts every value to its own
 * time. Returns 0. */
ZT_EXPORT int cu_cvt_time_1(zt_uint32_t ctr_high, zt_uint32_t ctr_low, const cu_timeinfo_t *ti,
                            zt_uint32_t out[2]);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(cu_timeinfo_t) == 16, "time reference is 16 bytes in trace files");

#endif /* CU_SYS_INFO_H */
