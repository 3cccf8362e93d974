// Internal routines of the process and time information, open to white-box tests.
#ifndef CU_SYS_INFO_INTERNAL_H
#define CU_SYS_INFO_INTERNAL_H

#include <cu_sys_info.h>
#include <stdint.h>

// Parses the NUL-terminated text of a /proc/<pid>/stat line into the stat fields of
// *info (all but the user ids) and the exit signal (field 38). Returns 1, or -1 when the
// line is malformed or has fewer than 38 fields.
int cu_parse_proc_stat(char *data, cu_proc_info_t *info, long *exit_signal);

// Splits `ticks` at `rate` ticks per second (rate >= 1) into whole seconds and the
// nanoseconds of the remainder.
void cu_split_ticks(uint64_t ticks, double rate, uint64_t *seconds, uint32_t *nanoseconds);

#endif
