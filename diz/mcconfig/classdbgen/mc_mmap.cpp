// MCMmap: see mc_mmap.h. An input file may change or shrink under the assembler; mapping
// exactly the size read by fstat keeps every access inside the mapping.
#include "mc_mmap.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

// Gives the assembler its byte stores, either a zeroed heap block or a file mapping, and releases
// them again. A non-null path marks a mapping and decides whether the destructor calls munmap or
// free. Both constructors report failure by throwing a code.
long MCMmap::PageSize = sysconf(_SC_PAGESIZE);

MCMmap::MCMmap(size_t size)
{
    // calloc may return null for a size of 0, which would look like a failed allocation, so at
    // least one byte is requested.
    base = static_cast<uint8_t *>(calloc(size ? size : 1, 1));
    if (!base)
        throw Exception{1};
    mapped_bytes = actual_bytes = size;
}

MCMmap::MCMmap(const char *p, uint8_t flags, size_t size) : map_flags(flags)
{
    path = strdup(p);
    if (!path)
        throw Exception{1};
    const bool create = flags == Shared;
    // O_NONBLOCK keeps the open from hanging on a FIFO; the regular-file test below then refuses
    // it with code 6.
    const int fd = create ? open(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                          : open(p, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno == EACCES || errno == EPERM ? 5 : errno == ENOSPC ? 8 : 6;
        free(path);
        throw Exception{code};
    }
    int code = 0;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        code = 7;
    } else if (create) {
        // posix_fallocate gives the file its blocks now: ENOSPC here, not SIGBUS later.
        const int rc = size ? posix_fallocate(fd, 0, static_cast<off_t>(size)) : 0;
        if (rc != 0)
            code = rc == ENOSPC ? 8 : 3;
        actual_bytes = size;
    } else if (!S_ISREG(st.st_mode) || st.st_size <= 0) {
        code = 6;
    } else {
        actual_bytes = static_cast<size_t>(st.st_size);
    }
    if (code == 0 && actual_bytes) {
        void *m = mmap(nullptr, actual_bytes, PROT_READ | PROT_WRITE, create ? MAP_SHARED : MAP_PRIVATE, fd, 0);
        if (m == MAP_FAILED)
            code = create ? 4 : 5;
        else
            base = static_cast<uint8_t *>(m);
        mapped_bytes = actual_bytes;
    }
    // The mapping stays valid after the descriptor is closed.
    close(fd);
    // A constructor that throws gets no destructor call, so the path is freed here. The unlink
    // removes only a file this call created, since a failed exclusive open has already thrown
    // above.
    if (code) {
        if (create)
            unlink(p);
        free(path);
        throw Exception{code};
    }
}

MCMmap::~MCMmap()
{
    if (path) {
        if (base)
            munmap(base, mapped_bytes);
        free(path);
    } else {
        free(base);
    }
}

int MCMmap::set(size_t offset, const void *source, size_t length)
{
    if (!contains(offset, length))
        return -1;
    memmove(base + offset, source, length);
    return 0;
}

int MCMmap::TruncateTo(const char *p, size_t length)
{
    return truncate(p, static_cast<off_t>(length)) == 0 ? 0 : -1;
}
