// File access of the registry engine: no symbolic links are followed (the engine runs as
// root over paths that trees build from their records), writes go on until every byte
// is written or an error is known.
#include "sr_files.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <csignal>
#include <string>
#include <vector>

#include <SRBase.h>
#include <zt_safefile.h>

namespace sr_files {

int open(const char *path, int flags, mode_t mode) { return zt::open_no_symlinks(path, flags, mode); }

bool exists(const char *path, unsigned long long *size)
{
    struct stat st;
    if (lstat(path, &st) != 0)
        return false;
    if (size)
        *size = static_cast<unsigned long long>(st.st_size);
    return true;
}

Observer *observer = nullptr;

int pwriteAll(int fd, const void *data, size_t length, off_t offset)
{
    if (observer)
        if (int error = observer->wrote(fd, data, length, offset))
            return error;
    const char *p = static_cast<const char *>(data);
    while (length > 0) {
        ssize_t n = ::pwrite(fd, p, length, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        p += n;
        offset += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

int dataSync(int fd)
{
    if (observer)
        if (int error = observer->synced(fd))
            return error;
    while (fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

namespace {

// The helper threads of dataSyncAll and the syncs waiting for them. A child of fork has
// none of the parent's threads: it starts with an empty pool.
struct SyncPool {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t work = PTHREAD_COND_INITIALIZER;
    pthread_cond_t done = PTHREAD_COND_INITIALIZER;
    struct Job {
        int fd;
        int *result;
        int *left;
    };
    std::vector<Job> jobs;
    int threads = 0;
    int idle = 0;
};

SyncPool &pool()
{
    static SyncPool *p = [] {
        auto *made = new SyncPool;
        pthread_atfork(nullptr, nullptr, [] {
            SyncPool &q = pool();
            pthread_mutex_init(&q.mutex, nullptr);
            pthread_cond_init(&q.work, nullptr);
            pthread_cond_init(&q.done, nullptr);
            q.jobs.clear();
            q.threads = q.idle = 0;
        });
        return made;
    }();
    return *p;
}

void *syncHelper(void *)
{
    SyncPool &p = pool();
    pthread_mutex_lock(&p.mutex);
    for (;;) {
        while (p.jobs.empty()) {
            ++p.idle;
            pthread_cond_wait(&p.work, &p.mutex);
            --p.idle;
        }
        SyncPool::Job job = p.jobs.back();
        p.jobs.pop_back();
        pthread_mutex_unlock(&p.mutex);
        int error = dataSync(job.fd);
        pthread_mutex_lock(&p.mutex);
        *job.result = error;
        if (--*job.left == 0)
            pthread_cond_broadcast(&p.done);
    }
    return nullptr;
}

} // namespace

int dataSyncAll(const int *fds, size_t count)
{
    static bool seq = getenv("SR_SEQ") != nullptr;
    if (count <= 1 || observer || seq) {
        // Watched syncs run in order, so that what is watched is one order of them.
        for (size_t i = 0; i < count; ++i)
            if (int error = dataSync(fds[i]))
                return error;
        return 0;
    }
    SyncPool &p = pool();
    std::vector<int> results(count, 0);
    int left = static_cast<int>(count - 1);
    pthread_mutex_lock(&p.mutex);
    for (size_t i = 1; i < count; ++i)
        p.jobs.push_back({fds[i], &results[i], &left});
    // A helper for each job no idle one will take; a thread that cannot be started
    // leaves its job to this thread.
    for (int spawned = 0; p.threads < 3 && p.idle + spawned < static_cast<int>(count - 1); ++spawned) {
        pthread_t t;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        // Helpers block every signal: the process's handlers run on its own threads.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        int rc = pthread_create(&t, &attributes, syncHelper, nullptr);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        pthread_attr_destroy(&attributes);
        if (rc != 0)
            break;
        ++p.threads;
    }
    pthread_cond_broadcast(&p.work);
    pthread_mutex_unlock(&p.mutex);
    results[0] = dataSync(fds[0]);
    pthread_mutex_lock(&p.mutex);
    // Jobs no helper took yet are done here.
    while (left > 0) {
        bool mine = false;
        for (auto it = p.jobs.begin(); it != p.jobs.end(); ++it) {
            if (it->left == &left) {
                SyncPool::Job job = *it;
                p.jobs.erase(it);
                pthread_mutex_unlock(&p.mutex);
                int error = dataSync(job.fd);
                pthread_mutex_lock(&p.mutex);
                *job.result = error;
                --left;
                mine = true;
                break;
            }
        }
        if (!mine && left > 0)
            pthread_cond_wait(&p.done, &p.mutex);
    }
    pthread_mutex_unlock(&p.mutex);
    for (int error : results)
        if (error != 0)
            return error;
    return 0;
}

int truncate(int fd, off_t length)
{
    if (observer)
        if (int error = observer->truncated(fd, length))
            return error;
    while (ftruncate(fd, length) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

int openError(int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return SR_NO_PERMISSION;
    if (error == ENOSPC || error == EDQUOT)
        return sr_code::kDiskFull;
    return SR_FILE_OPEN_ERROR;
}

void closeKeep(int fd)
{
    int e = errno;
    ::close(fd);
    errno = e;
}

namespace {
std::mutex keptMutex;
std::atomic<unsigned long> forks{0};
const int forkHandler = pthread_atfork(nullptr, nullptr, [] { ++forks; });
} // namespace

unsigned long ForkGeneration()
{
    (void)forkHandler;
    return forks.load(std::memory_order_relaxed);
}

bool KeptDescriptors::take()
{
    std::lock_guard<std::mutex> hold(keptMutex);
    if (kept_ >= limit_)
        return false;
    ++kept_;
    return true;
}

void KeptDescriptors::give()
{
    std::lock_guard<std::mutex> hold(keptMutex);
    if (kept_ > 0)
        --kept_;
}

// Enough for the tables a daemon works with, far below a process's descriptor limit.
KeptDescriptors &KeptLockFiles()
{
    static KeptDescriptors kept(128);
    return kept;
}

KeptDescriptors &KeptKeyFiles()
{
    static KeptDescriptors kept(128);
    return kept;
}

void removeFileSet(const char *base)
{
    static const char *const suffixes[] = {".key", ".lock", ".state.0", ".state.1", ".columns.0", ".columns.1",
                                           ".rows.0", ".rows.1", ".variable.0", ".variable.1"};
    for (const char *suffix : suffixes)
        unlink((std::string(base) + suffix).c_str());
}

// Each directory is made relative to its parent's descriptor, which was opened without
// following a link, so a link planted on the way is never followed.
int makeDirectories(const char *path)
{
    std::string p(path);
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p.empty())
        return ENOENT;
    size_t start = p[0] == '/' ? 1 : 0;
    int dir = sr_files::open(p[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY);
    if (dir < 0)
        return errno;
    while (start < p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos)
            end = p.size();
        std::string name = p.substr(start, end - start);
        start = end + 1;
        if (name.empty())
            continue;
        if (mkdirat(dir, name.c_str(), 0755) != 0 && errno != EEXIST) {
            int error = errno;
            ::close(dir);
            return error;
        }
        int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        ::close(dir);
        if (next < 0)
            return error;
        dir = next;
    }
    ::close(dir);
    return 0;
}

FileLock::FileLock(const char *path, int operation) : fd_(sr_files::open(path, O_RDONLY))
{
    if (fd_ >= 0) {
        while (flock(fd_, operation) != 0 && errno == EINTR) {
        }
    }
}

FileLock::~FileLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

} // namespace sr_files
