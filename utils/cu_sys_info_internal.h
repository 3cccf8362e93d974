// Internal routines of the process and time information, open to white-box tests.
#ifndef CU_SYS_INFO_INTERNAL_H
#define CU_SYS_INFO_INTERNAL_H

#include <cu_sys_info.h>
#include <stdint.h>

// Parses the NUL-terminated text of a /proc/<pid>/stat line into the stat fields of
// *info (all but the user ids) and the exit signal (field 38). Returns 1, or -1 when the
// line is malformed or has fewer than 38 fields.
int cu_parse_proc_stat(char *data, cu_proc_info_t *info, long *exit_signal);

// Splits `ticks` at `rate` ticks per second (1 <= rate < 2^64) into whole seconds and the
// nanoseconds of the remainder.
void cu_split_ticks(uint64_t ticks, double rate, uint64_t *seconds, uint32_t *nanoseconds);

// The counter rate to use when /proc/cpuinfo lists `listed` ticks per second (0: none):
// the listed rate when the measurement against the monotonic clock confirms it, else
// the measured one. Measures once per process.
double cu_counter_rate(double listed);

#endif
