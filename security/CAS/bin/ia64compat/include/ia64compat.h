/* The shared-memory compatibility shim of the daemons that list the host's network
 * interfaces (authd, and the topology daemon and its modules): on a 64-bit IA-64 machine
 * running them in 32-bit mode the interface-list request of ioctl does not work, and a
 * compatibility daemon outside the system, shmlinkd, publishes its own result in a System
 * V shared-memory area instead. Elsewhere (on this platform always) the direct call is
 * made, and the caller steps through the records by sizeof(struct ifreq).
 *
 * The area is an array of 112-byte slots in native byte order, one per function (only
 * function 0, the interface list, exists); key ftok("/usr/sbin/kestiv/bin/shmlinkd", 72):
 *   0 u32 seq1   4 u32 seq2 (contents complete while they are equal)   8 i32 result
 *  12 i32 errno  16 u32 offset[8] (from the area's start)  48 u32 bufsize[8]  80 u32 datalen[8]
 * Function 0 publishes item 0, the 4-byte list length, and item 1, the records.
 *
 * The slot is read without a lock: a snapshot counts when both sequence words, read with
 * acquire ordering, are equal and unchanged across the copy. Any number of threads may
 * read at once, each into its own buffers. ia64compat_init runs once, before threads.
 */
#ifndef IA64COMPAT_H
#define IA64COMPAT_H

#include <net/if.h>
#include <stddef.h>
#include <stdint.h>

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define IA64COMPAT_KEY_PATH "/usr/sbin/kestiv/bin/shmlinkd"
#define IA64COMPAT_PROJECT 72
#define IA64COMPAT_ITEMS 8

typedef struct shm_struct_ent {
    uint32_t seq1;
    uint32_t seq2;
    int32_t return_code;
    int32_t return_errno;
    uint32_t offset[IA64COMPAT_ITEMS];
    uint32_t bufsize[IA64COMPAT_ITEMS];
    uint32_t datalen[IA64COMPAT_ITEMS];
} shm_struct_ent;

/* 1 while the shared-memory path is in use. */
extern int ia64_syscall_workaround;
/* The attached area (null when none) and its size in bytes, which bounds every copy. */
extern void *shm_base;
extern size_t shm_size;

/* 0: use the direct call. 1: the workaround is needed and the area attached. -1: it is
 * needed but the area cannot be attached (the caller waits and tries again). */
int ia64compat_init(void);

/* The decision of ia64compat_init: the machine name is i?86 and the third line of the
 * cpuinfo file consists of the words "arch", ":" and "IA-64". A missing file says no. */
int ia64compat_needs_workaround(const char *machine, const char *cpuinfo_path);

/* ioctl(sock, SIOCGIFCONF, ifc) or its equivalent from the area: 0 or -1 with errno set,
 * ifc's buffer filled and ifc_len set to the bytes of records (never above the buffer). */
int ia64compat_SIOCGIFCONF(int sock, unsigned long request, struct ifconf *ifc);

/* ftok(path, project), shmget(key, 0, 0) and shmat: the attached address (its size in
 * *size when size is not null), or null when any of them fails. */
void *ia64compat_shm_open(const char *path, int project, size_t *size);

/* Copies a consistent snapshot of slot func (only 0 exists; others do nothing and give
 * 0): its result and errno, and for each of the num_data (at most 8) pairs that follow,
 * given as (void *destination, size_t size), min(size, datalen) bytes of its item. Gives
 * up after ia64compat_give_up_ms without a snapshot: -1 with errno EAGAIN. An item that
 * lies outside the area gives -1 with EFAULT; no area, -1 with ENXIO. */
int ia64compat_shm_read(int func, int *return_code, int *return_errno, int num_data, ...);

/* How long a reader waits for a consistent slot, in milliseconds (10000); for tests. */
extern int ia64compat_give_up_ms;

#ifdef __cplusplus
}
#endif

ZT_STATIC_ASSERT(sizeof(shm_struct_ent) == 112, "a slot is 112 bytes");
ZT_STATIC_ASSERT(__builtin_offsetof(shm_struct_ent, offset) == 16, "offsets at byte 16");
ZT_STATIC_ASSERT(__builtin_offsetof(shm_struct_ent, datalen) == 80, "lengths at byte 80");

#endif /* IA64COMPAT_H */
