// Queries of a trace file's header without the library's state: the first page is
// mapped read-only and read at the moment of each query. Live handles are kept in a
// registry, so a closed handle is recognised without reading the memory it once was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "../tr_file.h"
#include "tr_internal.h"

// Answers questions about a trace file from a read-only mapping of its first page. tr_open_query_1
// builds a handle under the care of Pending, enters it in the registry and hands it out; the
// queries check it with valid() and read the header through hdr(); tr_close_query_1 unregisters,
// unmaps and deletes it. The mutex guards the registry only, not the use of a handle, so a handle
// must not be closed while another thread still queries it.
struct tr_query_handle {
    char mark[4];
    int fd;
    uint64_t file_size;
    const unsigned char *map_start;
    const unsigned char *map_end;
};

namespace {

std::mutex g_handles_mutex;
std::unordered_set<const tr_query_handle *> &handles()
{
    // Allocated once and not deleted, so the set still exists for calls made while static objects
    // are being destroyed.
    static auto *h = new std::unordered_set<const tr_query_handle *>;
    return *h;
}

bool valid(const tr_query_handle *h)
{
    if (!h)
        return false;
    std::lock_guard<std::mutex> g(g_handles_mutex);
    // The lookup has to come first: && then keeps memcmp away from a pointer that is not
    // registered.
    return handles().count(h) != 0 && std::memcmp(h->mark, "_TR_", 4) == 0;
}

// Releases a handle, open or half made.
void release(tr_query_handle *h)
{
    {
        std::lock_guard<std::mutex> g(g_handles_mutex);
        // Erasing a handle that was not registered yet does nothing, so half-made ones can take
        // this way too.
        handles().erase(h);
    }
    std::memcpy(h->mark, "    ", 4);
    if (h->fd >= 0)
        close(h->fd);
    if (h->map_start)
        munmap(const_cast<unsigned char *>(h->map_start),
               static_cast<size_t>(h->map_end - h->map_start));
    delete h;
}

// Owns a half-made handle until it is handed out (also across cancellation).
struct Pending {
    tr_query_handle *h;
    ~Pending()
    {
        if (h)
            release(h);
    }
};

const trf::FileHeader *hdr(tr_query_handle_t h)
{
    return trf::header(h->map_start);
}

} // namespace

using tr::boundary;
using tr::raise;

extern "C" {

ZT_EXPORT int tr_open_query_1(const char *path, tr_query_handle_t *handle)
{
    return boundary([&] {
        Pending p{new (std::nothrow) tr_query_handle};
        if (!p.h)
            return raise(14, 14);
        std::memcpy(p.h->mark, "_TR_", 4);
        // new leaves the members unset, and release() tests fd and map_start, so both need values
        // before the first return.
        p.h->fd = -1;
        p.h->file_size = 0;
        p.h->map_start = p.h->map_end = nullptr;
        if (!path || !*path)
            return raise(17, 17, "");
        do {
            // With O_NONBLOCK, opening a FIFO that has no writer does not hang; the S_ISREG test
            // then refuses it.
            p.h->fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        } while (p.h->fd < 0 && errno == EINTR);
        if (p.h->fd < 0)
            return errno == EFAULT || errno == EINVAL ? raise(17, 17, path) : raise(18, 18, errno);
        struct statfs fs;
        if (fstatfs(p.h->fd, &fs) == 0 && fs.f_type == 0)
            return raise(19, 35);
        struct stat st;
        if (int rc = fstat(p.h->fd, &st); rc != 0)
            return raise(19, 19, rc);
        if (!S_ISREG(st.st_mode))
            return raise(20, 20, path);
        const long page = sysconf(_SC_PAGESIZE);
        p.h->file_size = static_cast<uint64_t>(st.st_size);
        // Touching a mapped page that lies wholly behind the end of the file raises SIGBUS. With
        // pages of 4096 bytes, a file of 4095 is refused.
        if (st.st_size < page)
            return raise(36, 37, path);
        void *m = mmap(nullptr, static_cast<size_t>(page), PROT_READ, MAP_SHARED, p.h->fd, 0);
        if (m == MAP_FAILED)
            return raise(21, 21, errno);
        p.h->map_start = static_cast<const unsigned char *>(m);
        p.h->map_end = p.h->map_start + page;
        // The mapping outlives the descriptor; -1 keeps release() from closing the number again.
        close(p.h->fd);
        p.h->fd = -1;
        {
            std::lock_guard<std::mutex> g(g_handles_mutex);
            handles().insert(p.h);
        }
        *handle = p.h;
        // Ownership has passed to the caller, so Pending must find nothing to release.
        p.h = nullptr;
        return tr::ok();
    });
}

ZT_EXPORT int tr_close_query_1(tr_query_handle_t handle)
{
    return boundary([&] {
        if (!valid(handle))
            return raise(37, 38);
        release(handle);
        return tr::ok();
    });
}

ZT_EXPORT int tr_query_pid_1(tr_query_handle_t handle, int *pid)
{
    return boundary([&] {
        if (!valid(handle))
            return raise(37, 38);
        *pid = static_cast<int>(trf::load<uint32_t>(&hdr(handle)->pid));
        return tr::ok();
    });
}

ZT_EXPORT int tr_query_prog_1(tr_query_handle_t handle, char **program)
{
    return boundary([&] {
        if (!valid(handle))
            return raise(37, 38);
        char name[32];
        std::memcpy(name, hdr(handle)->program_name, sizeof name);
        // A name that fills all 32 bytes is cut to 31. The copy comes from strdup, so the caller
        // has to free() it.
        name[31] = '\0';
        char *copy = strdup(name);
        if (!copy)
            return raise(14, 14);
        *program = copy;
        return tr::ok();
    });
}

ZT_EXPORT int tr_query_platform_1(tr_query_handle_t handle, int *platform)
{
    return boundary([&] {
        if (!valid(handle))
            return raise(37, 38);
        *platform = hdr(handle)->platform;
        return tr::ok();
    });
}

} // extern "C"
