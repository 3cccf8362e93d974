/* libsysstat, the system metrics library: memory, processor time, paging, logged-in
 * users, boot time, load averages and network device counters of the Linux kernel, read
 * from sysinfo(2), /proc/stat (with /proc/vmstat for the paging counters current kernels
 * keep there), /var/run/utmp, /proc/loadavg and /proc/net/dev.
 *
 * Host figures come in four data groups. A caller passes an array of four buffer
 * pointers, one per group; mt_get_datagroup fills the buffer of one group (at least
 * mt_get_datagroup_size bytes, the caller's) and the accessors read the figures out of
 * the array's slot of their group. Network device counters come as arrays of fixed-size
 * device records (mt_get_nddstat_size bytes each), also the caller's.
 *
 * Results: -1 (or -1 as a boot time) for every failure; errno as the failing system call
 * left it. No error object, no trace.
 *
 * Threads: every call but mt_init and mt_term may come from any thread at once; one
 * mutex serialises the sysinfo call, the /proc/stat and /proc/vmstat streams and all
 * /proc/net/dev state. Buffers and record arrays are the caller's to serialise.
 * mt_init and mt_term must not run beside other calls.
 *
 * The library links only the C library and the threads library.
 */
#ifndef ZT_SYSSTAT_H
#define ZT_SYSSTAT_H

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Data groups and their buffer sizes (mt_get_datagroup_size):
 *   0  sysinfo(2)       112  the whole struct sysinfo of this platform
 *   1  /proc/stat        64  mt_procstat
 *   2  /var/run/utmp     12  offset 0: u32 users logged in; offset 4: i64 boot time,
 *                            seconds since the epoch (0: no boot record); host order,
 *                            unaligned
 *   3  /proc/loadavg     24  three doubles: the 1-, 5- and 15-minute load averages */
enum { MT_GROUP_SYSINFO = 0, MT_GROUP_PROCSTAT = 1, MT_GROUP_UTMP = 2, MT_GROUP_LOADAVG = 3 };

/* Processor ticks, summed over all processors, as procps's vmstat forms its columns:
 * user = user + nice, kernel = system + irq + softirq, wait = iowait, idle = idle (steal
 * and guest left out; guest time is already in user). */
typedef struct mt_cpu_times {
    zt_uint64_t idle;
    zt_uint64_t user;
    zt_uint64_t kernel;
    zt_uint64_t wait;
} mt_cpu_times;

/* Group 1: the processor ticks, then pages paged in and out and pages swapped in and out
 * since boot (from /proc/stat's "page" and "swap" lines, else from /proc/vmstat: pgpgin
 * and pgpgout, which count KiB, turned into pages; pswpin and pswpout). */
typedef struct mt_procstat {
    mt_cpu_times cpu;
    zt_uint64_t pagein;
    zt_uint64_t pageout;
    zt_uint64_t swapin;
    zt_uint64_t swapout;
} mt_procstat;

/* A network device record, one per device line of /proc/net/dev.
 *   0   name           32  NUL-terminated, empty when the record was not filled
 *   32  handle          8  the library's identity of the device (never 0)
 *   40  ierrors         8  receive errs        48  ipackets_drop  8  receive drop
 *   56  opackets_drop   8  transmit drop       64  oerrors        8  transmit errs
 *   72  xmit_fifo       8  transmit fifo       80  ibytes         8  receive bytes
 *   88  ipackets        8  receive packets     96  obytes         8  transmit bytes
 *   104 opackets        8  transmit packets    (counters kept whole, as the kernel's 64 bits) */
typedef struct mt_nddstat {
    char name[32];
    zt_uint64_t handle;
    zt_int64_t ierrors;
    zt_int64_t ipackets_drop;
    zt_int64_t opackets_drop;
    zt_int64_t oerrors;
    zt_int64_t xmit_fifo;
    zt_int64_t ibytes;
    zt_int64_t ipackets;
    zt_int64_t obytes;
    zt_int64_t opackets;
} mt_nddstat;

/* Records the page size; always 0. Precedes the page accessors. */
ZT_EXPORT int mt_init(void);
/* Frees the /proc/net/dev buffer and the device list, closes the streams and returns the
 * library to its initial state (handles handed out before are no device's any more);
 * always 0. */
ZT_EXPORT int mt_term(void);

/* 112, 64, 12, 24 for groups 0 to 3; 0 for any other group. */
ZT_EXPORT int mt_get_datagroup_size(int group);
/* Fills buffers[group] from the group's source: 0 for groups 0 to 2, 3 (the averages
 * read) for group 3; -1 on failure or for a group outside 0..3. */
ZT_EXPORT int mt_get_datagroup(int group, void **buffers);

/* Group 0: total RAM in bytes (the record's sizes times its memory unit). */
ZT_EXPORT zt_uint64_t mt_get_total_ram(void **buffers);
/* Group 0: total and free RAM, total and free swap, in whole pages (bytes divided by the
 * page size of mt_init, in 64 bits). */
ZT_EXPORT zt_uint64_t mt_get_total_pages(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_free_pages(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_total_swap(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_free_swap(void **buffers);

/* Group 1: copies the processor ticks into *out; always 0. */
ZT_EXPORT int mt_get_total_cputimes(void **buffers, mt_cpu_times *out);
/* Group 1: pages paged in, paged out, swapped in and swapped out since boot. */
ZT_EXPORT zt_uint64_t mt_get_pagein_count(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_pageout_count(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_pgsp_pagein_count(void **buffers);
ZT_EXPORT zt_uint64_t mt_get_pgsp_pageout_count(void **buffers);

/* Group 2: the users logged in (user process records with a user name). */
ZT_EXPORT int mt_get_num_users(void **buffers);
/* Reads /var/run/utmp itself: the last boot record's time in seconds since the epoch, 0
 * when there is none, -1 when the file cannot be read. */
ZT_EXPORT zt_int64_t mt_get_boottime(void);

/* Group 3: the load averages over 1, 5 and 15 minutes. */
ZT_EXPORT double mt_get_load_avg_1(void **buffers);
ZT_EXPORT double mt_get_load_avg_5(void **buffers);
ZT_EXPORT double mt_get_load_avg_15(void **buffers);

/* 112. */
ZT_EXPORT int mt_get_nddstat_size(void);
/* *count = the device lines of /proc/net/dev: 0, or -1 when it cannot be read (count
 * untouched). */
ZT_EXPORT int mt_get_num_nddstats(int *count);
/* Fills up to maxRecords records in file order (each record wholly written: name,
 * handle, counters) and stores in *count the device lines seen, which may exceed
 * maxRecords: 0, or -1 on a read failure, a malformed line or no memory for a new device
 * entry (then *count holds the lines seen so far). /proc/net/dev is read at most about
 * once a second: calls within a second use the text read first. */
ZT_EXPORT int mt_get_nddstats(void *records, int maxRecords, int *count);
/* Refreshes one record from the current text for the device of that handle: -1 for
 * handle 0, a read failure or a malformed line; 0 otherwise, also when the device has no
 * line any more (the record is then left as it was: a caller that clears it first finds
 * an empty name). */
ZT_EXPORT int mt_get_nddstat(void *record, zt_uint64_t handle);
/* The name and the handle of the record at index of an array. */
ZT_EXPORT char *mt_get_nddstat_name(void *records, int index);
ZT_EXPORT zt_uint64_t mt_get_nddstat_handle(void *records, int index);
/* A record's counters. */
ZT_EXPORT zt_int64_t mt_get_nddstat_ierrors(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_oerrors(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_ipackets_drop(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_opackets_drop(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_ibytes(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_obytes(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_ipackets(void *record);
ZT_EXPORT zt_int64_t mt_get_nddstat_opackets(void *record);
/* Always 0: transmit queue overflows are not counted on this platform. */
ZT_EXPORT zt_int64_t mt_get_nddstat_xmitque_ovf(void *record);

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(mt_cpu_times) == 32, "four counters");
ZT_STATIC_ASSERT(sizeof(mt_procstat) == 64, "group 1 is 64 bytes");
ZT_STATIC_ASSERT(sizeof(mt_nddstat) == 112, "a device record is 112 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(mt_nddstat, handle) == 32, "handle after the name");
ZT_STATIC_ASSERT(__builtin_offsetof(mt_nddstat, opackets) == 104, "last counter");

#endif /* ZT_SYSSTAT_H */
