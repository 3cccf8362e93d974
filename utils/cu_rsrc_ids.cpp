// Resource ids: the node id beside the time of generation in nanoseconds. Uniqueness on
// a node comes from the lock (mutex, then a write record lock on the lock file) held
// across a 1-microsecond sleep before every time reading; the text form is the 128-bit
// number in 22 base-64 digits.
#include <cu_cluster.h>
#include <cu_error.h>
#include <cu_rsrc_ids.h>

#include "cu_internal.h"

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr const char kIdsLock[] = "/var/zt/lck/ids.lock";
constexpr const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~_";
constexpr int kDigits = 22;

// Set up statically, so generation for a given node works without the init call.
pthread_mutex_t generator_mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
std::atomic<zt_uint64_t> generator_node_id{0};

int fail_errno(const char *format, int error)
{
    return cu_set_error_1(1, nullptr, nullptr, 0, 0, format, error);
}

int set_lock(int fd, short type, int command)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET; // offset 0, length 0: the whole file
    int rc;
    do {
        rc = fcntl(fd, command, &lock);
    } while (rc < 0 && errno == EINTR);
    return rc;
}

zt_int64_t now_ns()
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<zt_int64_t>(tv.tv_sec) * 1000000000 + static_cast<zt_int64_t>(tv.tv_usec) * 1000;
}

using u128 = unsigned __int128;

u128 to_number(const zt_resource_id_t &id)
{
    return u128(id.id1) << 96 | u128(id.id2) << 64 | u128(id.id3) << 32 | u128(id.id4);
}

int digit_value(char c)
{
    for (int v = 0; v < 64; ++v)
        if (kAlphabet[v] == c)
            return v;
    return 0;
}

} // namespace

extern "C" {

ZT_EXPORT int cu_gen_rsrc_ids_init_1(void)
{
    // Under the mutex: closing the file must not drop a generating thread's record lock.
    CU_CHECK_RC(pthread_mutex_lock(&generator_mutex), "cu_gen_rsrc_ids_init_1");
    int fd;
    do {
        fd = open(kIdsLock, O_RDWR | O_CREAT | O_CLOEXEC, 0700);
    } while (fd < 0 && errno == EINTR);
    int error = errno;
    if (fd >= 0)
        close(fd);
    CU_CHECK_RC(pthread_mutex_unlock(&generator_mutex), "cu_gen_rsrc_ids_init_1");
    if (fd < 0)
        return fail_errno("Error creating the global lock file for UUIDs. errno=%d\n", error);
    zt_uint64_t node_id = 0;
    if (int rc = cu_get_node_id_1(&node_id))
        return rc;
    generator_node_id = node_id;
    return cu_set_no_error_1();
}

ZT_EXPORT int cu_gen_rsrc_ids_1(zt_resource_id_t *ids, zt_uint32_t count)
{
    return cu_gen_rsrc_ids_for_specified_node_1(generator_node_id, ids, count);
}

ZT_EXPORT int cu_gen_rsrc_ids_for_specified_node_1(zt_uint64_t node_id, zt_resource_id_t *ids,
                                                   zt_uint32_t count)
{
    int fd = open(kIdsLock, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fail_errno("Error accessing the global lock file for UUIDs. errno=%d\n", errno);
    CU_CHECK_RC(pthread_mutex_lock(&generator_mutex), "cu_gen_rsrc_ids_for_specified_node_1");
    int rc = 0;
    if (set_lock(fd, F_WRLCK, F_SETLKW) != 0) {
        rc = fail_errno("Error acquiring the lock for the UUID lock file. errno=%d\n", errno);
    } else {
        for (zt_uint32_t i = 0; i < count; ++i) {
            // The sleep keeps the next reading at least a microsecond later.
            struct timespec pause = {0, 1000};
            nanosleep(&pause, nullptr);
            zt_uint64_t t = static_cast<zt_uint64_t>(now_ns());
            ids[i].id1 = static_cast<zt_uint32_t>(node_id >> 32);
            ids[i].id2 = static_cast<zt_uint32_t>(node_id);
            ids[i].id3 = static_cast<zt_uint32_t>(t >> 32);
            ids[i].id4 = static_cast<zt_uint32_t>(t);
        }
        if (set_lock(fd, F_UNLCK, F_SETLK) != 0)
            rc = fail_errno("Error releasing the lock for the UUID lock file. errno=%d\n", errno);
        else
            rc = cu_set_no_error_1();
    }
    // Any close of the file drops every record lock of this process on it: closing after
    // the mutex would free the lock another thread has just taken.
    close(fd);
    CU_CHECK_RC(pthread_mutex_unlock(&generator_mutex), "cu_gen_rsrc_ids_for_specified_node_1");
    return rc;
}

ZT_EXPORT void cu_rsrc_id_to_string_1(zt_resource_id_t id, char *text)
{
    u128 n = to_number(id);
    for (int i = kDigits - 1; i >= 0; --i) {
        text[i] = kAlphabet[static_cast<unsigned>(n & 63)];
        n >>= 6;
    }
    text[kDigits] = '\0';
}

ZT_EXPORT void cu_rsrc_id_from_string_1(zt_resource_id_t *id, const char *text)
{
    u128 n = 0;
    bool ended = false;
    for (int i = 0; i < kDigits; ++i) {
        ended = ended || text[i] == '\0';
        // Shifting out the top bits keeps only the low 2 bits of the first digit.
        n = n << 6 | static_cast<unsigned>(ended ? 0 : digit_value(text[i]));
    }
    id->id1 = static_cast<zt_uint32_t>(n >> 96);
    id->id2 = static_cast<zt_uint32_t>(n >> 64);
    id->id3 = static_cast<zt_uint32_t>(n >> 32);
    id->id4 = static_cast<zt_uint32_t>(n);
}

} // extern "C"
