// The node id: one 64-bit number kept in two files that must agree. Readers take a
// shared record lock on the lock file, the repair of a lost copy and the making of a new
// id take it exclusively; a process mutex keeps the threads of one process apart, since
// record locks belong to the whole process.
#include <cu_cluster.h>
#include <cu_error.h>

#include "cu_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cu_trn.h>

extern "C" {
const char cu_node_id_file_primary[] = "/etc/zt_node_id";
const char cu_node_id_file_scndary[] = "/var/zt/cfg/zt_node_id";
const char cu_node_id_lock_file[] = "/var/zt/lck/node_id.lock";
}

namespace {

// Msgs 34-40 of the utility library's set.
constexpr int kMsgGenerate = 34, kMsgExists = 35, kMsgMissing = 36, kMsgDisagree = 37,
              kMsgFileCall = 38, kMsgFormat = 39, kMsgContent = 40;

constexpr zt_uint64_t kInvalidId = ~zt_uint64_t{0};
constexpr size_t kIdLineLength = 17; // 16 hexadecimal digits and a newline
constexpr mode_t kIdFileMode = 0660;
constexpr char kIdComment[] =
    "\n# This first line of this file contains the KESTIV node id of this\n"
    "# machine.  Please do not delete or modify it.\n";

pthread_mutex_t node_id_mutex = PTHREAD_MUTEX_INITIALIZER;
int cu_node_id_lock_fd = -1; // the open lock file while a thread of ours holds the lock

int file_call_error(const char *call, const char *path, int error)
{
    return cu_raise_msg(CU_ENODEID_FILE, kMsgFileCall, call, path, error);
}

enum class LockMode { shared, exclusive };

void unlock_after_cancel(void *fd)
{
    close(*static_cast<int *>(fd));
    pthread_mutex_unlock(&node_id_mutex);
}

int cu_lock_node_id(LockMode mode)
{
    CU_CHECK_RC(pthread_mutex_lock(&node_id_mutex), "cu_lock_node_id");
    if (cu_node_id_lock_fd != -1)
        cu_assert_failed("cu_node_id_lock_fd == -1", __FILE__, __LINE__, "cu_lock_node_id");
    int flags = (mode == LockMode::exclusive ? O_WRONLY : O_RDONLY) | O_CREAT | O_CLOEXEC;
    int fd = open(cu_node_id_lock_file, flags, 0660);
    if (fd < 0) {
        int error = errno;
        pthread_mutex_unlock(&node_id_mutex);
        return file_call_error("open()", cu_node_id_lock_file, error);
    }
    struct flock lock {};
    lock.l_type = mode == LockMode::exclusive ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;
    int rc;
    pthread_cleanup_push(unlock_after_cancel, &fd);
    do {
        pthread_testcancel();
        rc = fcntl(fd, F_SETLKW, &lock);
    } while (rc < 0 && errno == EINTR);
    pthread_cleanup_pop(0);
    if (rc < 0) {
        int error = errno;
        close(fd);
        pthread_mutex_unlock(&node_id_mutex);
        return file_call_error("fcntl()", cu_node_id_lock_file, error);
    }
    cu_node_id_lock_fd = fd;
    return 0;
}

void cu_unlock_node_id()
{
    close(cu_node_id_lock_fd); // closing drops the record lock
    cu_node_id_lock_fd = -1;
    CU_CHECK_RC(pthread_mutex_unlock(&node_id_mutex), "cu_unlock_node_id");
}

// Holds the node id lock for a scope; ok() tells whether it was taken.
class NodeIdLock {
public:
    explicit NodeIdLock(LockMode mode) : rc_(cu_lock_node_id(mode)) {}
    ~NodeIdLock()
    {
        if (rc_ == 0)
            cu_unlock_node_id();
    }
    NodeIdLock(const NodeIdLock &) = delete;
    NodeIdLock &operator=(const NodeIdLock &) = delete;
    int rc() const { return rc_; }

private:
    int rc_;
};

int read_id_file(const char *path, zt_uint64_t &id)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return cu_raise_msg(CU_ENODEID_MISSING, kMsgMissing);
        return file_call_error("open()", path, errno);
    }
    char line[kIdLineLength + 1] = {};
    size_t got = 0;
    while (got < kIdLineLength) {
        ssize_t n = read(fd, line + got, kIdLineLength - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            close(fd);
            return file_call_error("read()", path, error);
        }
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    return cu_parse_node_id(path, line, got, &id);
}

} // namespace

int cu_parse_node_id(const char *path, const char *bytes, size_t got, zt_uint64_t *id)
{
    char line[kIdLineLength + 1] = {};
    memcpy(line, bytes, got < kIdLineLength ? got : kIdLineLength);
    if (got < kIdLineLength)
        return cu_raise_msg(CU_ENODEID_FILE, kMsgContent, path, std::string(line, got).c_str());
    unsigned long long value = 0;
    int used = 0;
    if (sscanf(line, "%llx%n", &value, &used) != 1 || used != 16 || line[16] != '\n' ||
        value == kInvalidId)
        return cu_raise_msg(CU_ENODEID_FILE, kMsgContent, path, line);
    *id = value;
    return 0;
}

namespace {

int write_id_file(const char *path, zt_uint64_t id)
{
    char line[32];
    int produced = snprintf(line, sizeof line, "%*.*llx", 16, 16, static_cast<unsigned long long>(id));
    if (produced != 16)
        return cu_raise_msg(CU_ENODEID_FILE, kMsgFormat, static_cast<unsigned long long>(id), 16,
                            produced);
    line[16] = '\n';
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kIdFileMode);
    if (fd < 0)
        return file_call_error("open()", path, errno);
    // The mode must not depend on the caller's umask: the file was created here.
    fchmod(fd, kIdFileMode);
    ssize_t n;
    do {
        n = write(fd, line, kIdLineLength);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(kIdLineLength)) {
        int error = n < 0 ? errno : 0;
        close(fd);
        unlink(path);
        return file_call_error("write()", path, error);
    }
    // Readers look at the first line only; the comment is for people.
    ssize_t ignored = write(fd, kIdComment, sizeof kIdComment - 1);
    (void)ignored;
    if (fsync(fd) != 0) {
        int error = errno;
        close(fd);
        unlink(path);
        return file_call_error("fsync()", path, error);
    }
    close(fd);
    return 0;
}

// Reads both copies under the lock of `mode`; a missing copy is rewritten from the
// other one when `repair`. Returns 0 with the id, or the error raised.
int read_both(LockMode mode, bool repair, zt_uint64_t &id, bool &one_missing)
{
    NodeIdLock lock(mode);
    if (lock.rc() != 0)
        return lock.rc();
    zt_uint64_t secondary = 0, primary = 0;
    int rc_s = read_id_file(cu_node_id_file_scndary, secondary);
    if (rc_s != 0 && rc_s != CU_ENODEID_MISSING)
        return rc_s;
    int rc_p = read_id_file(cu_node_id_file_primary, primary);
    if (rc_p != 0 && rc_p != CU_ENODEID_MISSING)
        return rc_p;
    one_missing = rc_s != 0 || rc_p != 0;
    if (rc_s != 0 && rc_p != 0)
        return cu_raise_msg(CU_ENODEID_MISSING, kMsgMissing);
    if (rc_s == 0 && rc_p == 0) {
        if (primary != secondary)
            return cu_raise_msg(CU_ENODEID_DISAGREE, kMsgDisagree);
        id = primary;
        return 0;
    }
    if (!repair)
        return CU_ENODEID_MISSING;
    // A failed repair is not the reader's failure: it still has a good id.
    if (rc_p != 0) {
        write_id_file(cu_node_id_file_primary, secondary);
        id = secondary;
    } else {
        write_id_file(cu_node_id_file_scndary, primary);
        id = primary;
    }
    return 0;
}

int draw_node_id(zt_uint64_t &id)
{
    for (int draw = 0; draw < 3; ++draw) {
        unsigned char bytes[8];
        if (sec_generate_trn(sizeof bytes, bytes) != 0)
            break;
        zt_uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
        if (value != kInvalidId) {
            id = value;
            return 0;
        }
    }
    return cu_raise_msg(CU_ENODEID_GENERATE, kMsgGenerate);
}

// Whether a copy exists; rc receives the error raised when that cannot be told.
bool id_file_present(const char *path, int &rc)
{
    struct stat st;
    if (stat(path, &st) == 0)
        return true;
    if (errno != ENOENT)
        rc = file_call_error("stat()", path, errno);
    return false;
}

int set_node_id(int replace, zt_uint64_t *node_id)
{
    zt_uint64_t id = 0;
    if (int rc = draw_node_id(id))
        return rc;
    NodeIdLock lock(LockMode::exclusive);
    if (lock.rc() != 0)
        return lock.rc();
    // Both copies are examined before either is removed, so a copy that cannot be
    // examined leaves the node as it was.
    const char *paths[2] = {cu_node_id_file_primary, cu_node_id_file_scndary};
    bool present[2];
    for (int i = 0; i < 2; ++i) {
        int rc = 0;
        present[i] = id_file_present(paths[i], rc);
        if (rc != 0)
            return rc;
        if (present[i] && !replace)
            return cu_raise_msg(CU_ENODEID_EXISTS, kMsgExists);
    }
    for (int i = 0; i < 2; ++i) {
        if (present[i] && unlink(paths[i]) != 0 && errno != ENOENT)
            return file_call_error("unlink()", paths[i], errno);
    }
    if (int rc = write_id_file(cu_node_id_file_primary, id))
        return rc;
    if (int rc = write_id_file(cu_node_id_file_scndary, id)) {
        unlink(cu_node_id_file_primary);
        return rc;
    }
    if (node_id != nullptr)
        *node_id = id;
    return cu_set_no_error_1();
}

} // namespace

extern "C" {

ZT_EXPORT int cu_get_node_id_1(zt_uint64_t *node_id)
{
    zt_uint64_t id = 0;
    bool one_missing = false;
    int rc = read_both(LockMode::shared, false, id, one_missing);
    // A copy is missing: look again under the exclusive lock, and repair it.
    if (rc != 0 && one_missing)
        rc = read_both(LockMode::exclusive, true, id, one_missing);
    if (rc != 0)
        return rc;
    if (node_id != nullptr)
        *node_id = id;
    return cu_set_no_error_1();
}

ZT_EXPORT int cu_get_hwid_1(zt_uint64_t *hwid)
{
    return cu_get_node_id_1(hwid);
}

ZT_EXPORT int cu_set_node_id_1(int replace, zt_uint64_t *node_id)
{
    return set_node_id(replace, node_id);
}

} // extern "C"
