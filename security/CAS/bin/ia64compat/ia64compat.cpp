// The compatibility shim: decides once whether the interface list must come from the
// compatibility daemon's shared-memory area, and reads that area as a sequence lock's
// reader (sequence words with acquire ordering before and after the copy), bounded both
// in bytes (the segment's size) and in time (a writer that never finishes is given up).
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <ia64compat.h>

extern "C" {

// The first three variables are set by ia64compat_init and then only read by the calls below, with
// no lock around them, so they must be settled before other threads start reading.
int ia64_syscall_workaround = 0;
void *shm_base = nullptr;
size_t shm_size = 0;
int ia64compat_give_up_ms = 10000;

} // extern "C"

namespace {

// The monotonic clock keeps the deadline in ia64compat_shm_read unaffected when the wall clock is
// set forward or back.
int64_t now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Pair {
    void *to;
    size_t size;
};

// One attempt at a snapshot: 1 complete, 0 the writer is at work, -1 an item lies
// outside the area (errno set).
int try_snapshot(const unsigned char *area, size_t area_size, const shm_struct_ent *slot,
                 int *rc, int *err, const Pair *pairs, int count)
{
    // Acquire ordering keeps the data reads below from moving ahead of these two loads. Unequal
    // words mean an update has begun and not ended, so nothing is copied.
    const uint32_t s1 = __atomic_load_n(&slot->seq1, __ATOMIC_ACQUIRE);
    const uint32_t s2 = __atomic_load_n(&slot->seq2, __ATOMIC_ACQUIRE);
    if (s1 != s2)
        return 0;
    const int32_t result = __atomic_load_n(&slot->return_code, __ATOMIC_RELAXED);
    const int32_t error = __atomic_load_n(&slot->return_errno, __ATOMIC_RELAXED);
    for (int i = 0; i < count; ++i) {
        // A null destination or zero size skips the item before its offset is looked at, so a bad
        // offset there cannot fail the call.
        if (pairs[i].to == nullptr || pairs[i].size == 0)
            continue;
        const size_t offset = __atomic_load_n(&slot->offset[i], __ATOMIC_RELAXED);
        size_t n = __atomic_load_n(&slot->datalen[i], __ATOMIC_RELAXED);
        if (n > pairs[i].size)
            n = pairs[i].size;
        // Testing the offset first keeps the subtraction from wrapping. With a 4096-byte area,
        // offset 4090 and n 80, only 6 bytes remain, so the item is refused.
        if (offset > area_size || n > area_size - offset) {
            errno = EFAULT;
            return -1;
        }
        memcpy(pairs[i].to, area + offset, n);
    }
    // The fence keeps the copies above from sinking below the second look at the sequence words.
    // If either word moved, the copied bytes may mix two updates and the caller must try again; rc
    // and err are still untouched then, but the destinations are not.
    __atomic_thread_fence(__ATOMIC_ACQUIRE);
    if (__atomic_load_n(&slot->seq1, __ATOMIC_RELAXED) != s1 ||
        __atomic_load_n(&slot->seq2, __ATOMIC_RELAXED) != s2)
        return 0;
    *rc = result;
    *err = error;
    return 1;
}

} // namespace

extern "C" {

int ia64compat_needs_workaround(const char *machine, const char *cpuinfo_path)
{
    if (machine == nullptr || strlen(machine) < 4 || machine[0] != 'i' || machine[2] != '8' ||
        machine[3] != '6')
        return 0;
    FILE *f = fopen(cpuinfo_path, "re");
    if (f == nullptr)
        return 0;
    char line[1025] = "";
    bool third = true;
    // A failed fgets ends the loop, so a file with fewer than three lines answers 0. After three
    // good reads the buffer holds the last one.
    for (int i = 0; i < 3 && third; ++i)
        third = fgets(line, sizeof line, f) != nullptr;
    fclose(f);
    if (!third)
        return 0;
    char a[1025], b[1025], c[1025];
    // Each word is capped at 1024 characters plus its NUL, which fits the 1025-byte arrays. Words
    // beyond the third are ignored.
    return sscanf(line, "%1024s%1024s%1024s", a, b, c) == 3 && strcmp(a, "arch") == 0 &&
           strcmp(b, ":") == 0 && strcmp(c, "IA-64") == 0;
}

void *ia64compat_shm_open(const char *path, int project, size_t *size)
{
    const key_t key = ftok(path, project);
    if (key == -1)
        return nullptr;
    // Size 0 and no flags look up an existing segment and never create one.
    const int id = shmget(key, 0, 0);
    if (id == -1)
        return nullptr;
    shmid_ds ds;
    // The size is fetched before attaching, so a failure here leaves no mapping to undo.
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return nullptr;
    // Attached read-only: the shim can never disturb the publisher's slot, and a stray write would
    // fault.
    void *at = shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void *>(-1))
        return nullptr;
    if (size != nullptr)
        *size = ds.shm_segsz;
    return at;
}

int ia64compat_init(void)
{
    ia64_syscall_workaround = 0;
    utsname u;
    if (uname(&u) == 0 && ia64compat_needs_workaround(u.machine, "/proc/cpuinfo"))
        ia64_syscall_workaround = 1;
    if (!ia64_syscall_workaround)
        return 0;
    // An area that is already attached is kept, so calling again after -1 retries the attach
    // without mapping it twice.
    if (shm_base == nullptr)
        shm_base = ia64compat_shm_open(IA64COMPAT_KEY_PATH, IA64COMPAT_PROJECT, &shm_size);
    return shm_base == nullptr ? -1 : 1;
}

int ia64compat_shm_read(int func, int *return_code, int *return_errno, int num_data, ...)
{
    if (func != 0)
        return 0;
    // A segment smaller than one slot counts as no area, because the sequence words and tables are
    // read before any per-item bound applies.
    if (shm_base == nullptr || shm_size < sizeof(shm_struct_ent)) {
        errno = ENXIO;
        return -1;
    }
    Pair pairs[IA64COMPAT_ITEMS] = {};
    // The clamp protects both pairs and the slot's eight-entry tables; further arguments are left
    // unread.
    if (num_data > IA64COMPAT_ITEMS)
        num_data = IA64COMPAT_ITEMS;
    va_list ap;
    va_start(ap, num_data);
    for (int i = 0; i < num_data; ++i) {
        // Arguments must arrive exactly as void * and size_t, since va_arg cannot convert them;
        // callers therefore cast pointers and pass sizeof or size_t values.
        pairs[i].to = va_arg(ap, void *);
        pairs[i].size = va_arg(ap, size_t);
    }
    va_end(ap);
    const auto *area = static_cast<const unsigned char *>(shm_base);
    const auto *slot = reinterpret_cast<const shm_struct_ent *>(area);
    const int64_t give_up = now_ms() + ia64compat_give_up_ms;
    int rc = 0, err = 0;
    for (;;) {
        const int got = try_snapshot(area, shm_size, slot, &rc, &err, pairs, num_data);
        if (got < 0)
            return -1;
        if (got == 1)
            break;
        // The deadline is checked after an attempt, so a limit of 0 still gives one try.
        if (now_ms() >= give_up) {
            errno = EAGAIN;
            return -1;
        }
        usleep(10000);
    }
    if (return_code != nullptr)
        *return_code = rc;
    if (return_errno != nullptr)
        *return_errno = err;
    return 0;
}

int ia64compat_SIOCGIFCONF(int sock, unsigned long request, struct ifconf *ifc)
{
    int result, saved;
    if (!ia64_syscall_workaround) {
        result = ioctl(sock, request, ifc);
        saved = errno;
    } else {
        int32_t length = 0;
        // A negative ifc_len becomes 0 here; cast directly, it would turn into a huge size.
        const size_t room = ifc->ifc_len > 0 ? size_t(ifc->ifc_len) : 0;
        // On success result and saved take the publisher's own return code and errno, so a failure
        // it recorded reaches the caller like a failed ioctl.
        if (ia64compat_shm_read(0, &result, &saved, 2, static_cast<void *>(&length),
                                sizeof length, static_cast<void *>(ifc->ifc_buf), room) != 0) {
            result = -1;
            // The length only ever shrinks ifc_len. For an 80-byte list and 40 bytes of room, 40
            // bytes are copied and ifc_len stays 40.
            saved = errno;
        } else if (length >= 0 && size_t(length) < room) {
            ifc->ifc_len = length;
        }
    }
    // errno is restored last so that nothing in between can change what the caller sees.
    errno = saved;
    return result;
}

} // extern "C"
