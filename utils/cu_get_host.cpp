// Host lookup for threaded callers: the reentrant resolver calls, with a result area per
// thread (kept under a thread-specific key and grown while the resolver asks for room),
// and a per-thread check of /etc/resolv.conf that re-initialises the thread's resolver
// state when the file has changed.
#include "cu_get_host_internal.h"

#include <cu_host.h>

#include <cerrno>
#include <cstdlib>
#include <pthread.h>
#include <resolv.h>
#include <sys/stat.h>

#include "cu_internal.h"

namespace {

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t key;
bool key_made = false;

void free_record(void *p)
{
    auto *rec = static_cast<cu_host_thread_data *>(p);
    std::free(rec->buffer);
    std::free(rec);
}

void make_key() { key_made = pthread_key_create(&key, free_record) == 0; }

bool same_time(const timespec &a, const timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Re-reads the resolver configuration for this thread when the file has changed since
// the thread last looked (the full time stamp, so an edit within the same second counts).
void notice_resolver_change(cu_host_thread_data *rec)
{
    struct stat st;
    timespec now = {1, 0};
    if (::stat("/etc/resolv.conf", &st) == 0)
        now = st.st_mtim;
    if (same_time(now, rec->resolver_time))
        return;
    res_init();
    _res.options &= ~static_cast<decltype(_res.options)>(RES_INIT);
    rec->resolver_time = now;
}

int map_host_error(int herr)
{
    switch (herr) {
    case HOST_NOT_FOUND:
        return CU_HOST_NOT_FOUND;
    case NO_DATA:
        return CU_HOST_NO_DATA;
    case TRY_AGAIN:
        return CU_HOST_TRY_AGAIN;
    case NO_RECOVERY:
        return CU_HOST_NO_RECOVERY;
    default:
        return CU_HOST_FAILED;
    }
}

// One lookup through `resolve(entry, buffer, size, &result, &herr)`.
template <typename Resolve> int lookup(struct hostent **out, Resolve resolve)
{
    if (out == nullptr)
        return CU_HOST_FAILED;
    *out = nullptr;
    cu_host_thread_data *rec = cu_get_host_thread_ptr();
    if (rec == nullptr)
        return CU_HOST_FAILED;
    if (rec->buffer_size == 0)
        rec->buffer_size = 1024;
    notice_resolver_change(rec);
    if (rec->buffer == nullptr) {
        rec->buffer = static_cast<char *>(std::malloc(rec->buffer_size));
        if (rec->buffer == nullptr)
            return CU_HOST_NO_MEMORY;
    }
    int herr = 0;
    int rc;
    while ((rc = resolve(&rec->entry, rec->buffer, rec->buffer_size, &rec->result, &herr)) ==
           ERANGE) {
        std::free(rec->buffer);
        rec->buffer = nullptr;
        if (rec->buffer_size > UINT32_MAX / 2)
            return CU_HOST_NO_MEMORY;
        rec->buffer_size *= 2;
        rec->buffer = static_cast<char *>(std::malloc(rec->buffer_size));
        if (rec->buffer == nullptr)
            return CU_HOST_NO_MEMORY;
    }
    if (rc != 0)
        return map_host_error(herr);
    if (rec->result == nullptr)
        return CU_HOST_FAILED;
    *out = rec->result;
    return CU_HOST_OK;
}

} // namespace

cu_host_thread_data *cu_get_host_thread_ptr()
{
    CU_CHECK_RC(pthread_once(&key_once, make_key), "cu_get_host_thread_ptr");
    if (!key_made)
        return nullptr;
    auto *rec = static_cast<cu_host_thread_data *>(pthread_getspecific(key));
    if (rec != nullptr)
        return rec;
    rec = static_cast<cu_host_thread_data *>(std::calloc(1, sizeof *rec));
    if (rec == nullptr)
        return nullptr;
    if (pthread_setspecific(key, rec) != 0) {
        std::free(rec);
        return nullptr;
    }
    return rec;
}

extern "C" {

ZT_EXPORT int cu_gethostbyname_1(const char *name, struct hostent **out)
{
    if (name == nullptr) {
        if (out != nullptr)
            *out = nullptr;
        return CU_HOST_FAILED;
    }
    return lookup(out, [name](hostent *e, char *buf, size_t size, hostent **res, int *herr) {
        return gethostbyname_r(name, e, buf, size, res, herr);
    });
}

ZT_EXPORT int cu_gethostbyaddr_1(const void *address, int length, int type, struct hostent **out)
{
    if (address == nullptr || length < 0) {
        if (out != nullptr)
            *out = nullptr;
        return CU_HOST_FAILED;
    }
    return lookup(out, [=](hostent *e, char *buf, size_t size, hostent **res, int *herr) {
        return gethostbyaddr_r(address, static_cast<socklen_t>(length), type, e, buf, size, res,
                               herr);
    });
}

} // extern "C"
