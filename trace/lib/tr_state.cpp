// The trace library's state and the trace file's lifecycle: initialisation from the
// environment, creating, growing, reusing or reinitialising and mapping the file, and
// releasing it on a name change, tr_term, exit and fork. An existing file is continued
// only when its whole record chain checks out; anything else is reinitialised in place.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <tr_msgs.h>

#include <zt_safefile.h>

#include "../tr_clutil.h"
#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

constinit ClaimState g_claim;

namespace {
bool g_handlers_registered = false; // fork and exit handlers, once per process
// Initial-exec: the writers read it on every record, without a call to find it.
[[gnu::tls_model("initial-exec")]] thread_local uint32_t t_thread_id = 0;

// Closes a descriptor when the scope ends (also on cancellation).
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
};

// Removes a fresh mapping unless it is kept.
struct Mapping {
    void *addr = MAP_FAILED;
    size_t len = 0;
    ~Mapping()
    {
        if (addr != MAP_FAILED)
            munmap(addr, len);
    }
    unsigned char *keep()
    {
        auto *p = static_cast<unsigned char *>(addr);
        addr = MAP_FAILED;
        return p;
    }
};

void fork_prepare()
{
    g_claim.lock.lock();
}
void fork_parent()
{
    g_claim.lock.unlock();
}
// The child traces nothing: it forgets the name, drops the parent's mapping without
// touching the file, and keeps programs it runs out of the parent's file.
void fork_child()
{
    g_claim.lock.reset();
    forget_thread_id();
    forget_writers();
    State &s = state();
    s.file_name[0] = '\0';
    if (s.map) {
        munmap(s.map, s.mapped_length);
        s.map = nullptr;
        s.mapped_length = 0;
        g_claim.cursor = 0;
        s.max_record.store(0, std::memory_order_relaxed);
        if (getenv("ZT_TR_FILENAME"))
            setenv("ZT_TR_FILENAME", "", 1);
    }
}

void at_exit()
{
    tr_term();
}

// An unsigned number in decimal, 0x hexadecimal or leading-0 octal; false unless the
// whole text is one such number that fits 32 bits.
bool parse_unsigned(const char *text, uint32_t *out)
{
    if (!text || !(*text >= '0' && *text <= '9'))
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long v = strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull)
        return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

void set_name_from_env(State &s, const char *value)
{
    std::string name;
    if (value[0] == '/') {
        name = value;
    } else {
        char cwd[4096];
        if (getcwd(cwd, 4094) != nullptr) {
            name = cwd;
            if (name.empty() || name.back() != '/')
                name += '/';
        }
        name += value;
    }
    std::strncpy(s.file_name, name.c_str(), sizeof s.file_name - 1);
    s.file_name[sizeof s.file_name - 1] = '\0';
}

// Follows the chain from write_offset once round the ring; true when it comes back to
// write_offset with every record inside the file, and then *newest holds the sequence of
// the record just before write_offset.
bool chain_intact(const unsigned char *map, uint32_t length, uint32_t write_offset,
                  uint32_t *newest)
{
    uint32_t pos = write_offset, last = write_offset;
    bool wrapped = false;
    do {
        uint32_t rl = trf::load<uint32_t>(&trf::head_at(map, pos)->length);
        if (rl < trf::kMinFree || rl % 4 != 0 || rl > length - pos)
            return false;
        last = pos;
        pos += rl;
        if (pos == length) {
            if (wrapped)
                return false;
            wrapped = true;
            pos = trf::kFirstRecord;
        }
        if (wrapped && pos > write_offset)
            return false;
    } while (pos != write_offset);
    *newest = trf::load<uint32_t>(&trf::head_at(map, last)->sequence);
    return true;
}

// The reuse test: the existing file was written by this program on this node, in this
// byte order and width, and its chain is whole.
bool can_continue(State &s, unsigned char *map, uint32_t length)
{
    const trf::FileHeader *h = trf::header(map);
    const uint8_t mine = trf::host_flags();
    if ((h->flags & trf::kFlagLittleEndian) != (mine & trf::kFlagLittleEndian))
        return false;
    if ((h->flags & trf::kFlag64Bit) != (mine & trf::kFlag64Bit))
        return false;
    if (std::strncmp(h->program_name, s.program_name, sizeof h->program_name) != 0)
        return false;
    if (h->version != trf::kVersion || h->file_length != length)
        return false;
    if (h->node_number != trc::node_number())
        return false;
    trf::store<uint16_t>(&trf::header(map)->writer_flags, 0);
    uint32_t wo = h->write_offset;
    if (h->first_record != trf::kFirstRecord || wo < trf::kFirstRecord || wo >= length ||
        wo % 4 != 0)
        return false;
    uint32_t newest = 0;
    if (!chain_intact(map, length, wo, &newest))
        return false;
    // Records that the file's last writer left half written (it ended while other
    // threads went on) are never finished: as free records that keep their sequences
    // they no longer stop readers in front of the records after them.
    for (uint32_t pos = trf::kFirstRecord; pos < length;) {
        trf::RecordHead *rh = trf::head_at(map, pos);
        if (trf::load<int16_t>(&rh->type) == trf::kBeingWritten)
            trf::store<int16_t>(&rh->type, trf::kFree, std::memory_order_release);
        pos += trf::load<uint32_t>(&rh->length);
    }
    g_claim.last_sequence = newest;
    g_claim.cursor = wo;
    return true;
}

void initialise_contents(State &s, unsigned char *map, uint32_t length,
                         const unsigned char basis[16])
{
    trf::FileHeader *h = trf::header(map);
    h->flags = trf::host_flags();
    h->platform = trf::kPlatformLinuxIntel;
    h->version = trf::kVersion;
    trf::store<uint16_t>(&h->writer_flags, 0);
    h->node_number = trc::node_number();
    h->first_record = trf::kFirstRecord;
    trf::store<uint32_t>(&h->reader_claim, 1);
    trf::store<uint32_t>(&h->reader_hold, 0);
    h->file_length = length;
    std::memcpy(h->time_info, basis, 16);
    h->machine_id = 0;
    s.mapped_length = length;
    s.map = map;
    ring_reset(s);
    g_claim.last_sequence = 0;
}

// The record that starts each process's part of the ring: its pid and time basis.
void record_start(State &s, const unsigned char basis[16])
{
    uint32_t got = 0;
    unsigned char *r = ring_alloc(s, trf::kStartLength, &got);
    if (!r)
        return;
    std::memcpy(r + 12, "____", 4);
    trf::put32(r + trf::kStartPid, static_cast<uint32_t>(getpid()));
    std::memcpy(r + trf::kStartTimeInfo, basis, 16);
    trf::store<int16_t>(r + 4, trf::kProcessStart, std::memory_order_release);
}

// Reserves every block of the first `length` bytes (the file grows to that length), so
// that no page of the mapping can lack room later: a page of a sparse file on a full
// file system would end the process with SIGBUS when first written.
int reserve(int fd, uint64_t length)
{
    int e;
    do
        e = posix_fallocate(fd, 0, static_cast<off_t>(length));
    while (e == EINTR);
    if (e == ENOSPC || e == EDQUOT)
        return raise(35, 36, e);
    if (e != 0)
        return raise(22, 22, e);
    return 0;
}

// Grows the file from `from` to `to` bytes: the whole length is reserved first, then
// filled with the pattern block, so that a full file system fails the start (35) instead
// of leaving a file shorter than asked for, whose ring would hold fewer records.
int grow(int fd, uint64_t from, uint64_t to)
{
    if (int e = reserve(fd, to); e != 0)
        return e;
    unsigned char pattern[512];
    for (int i = 0; i < 512; ++i)
        pattern[i] = static_cast<unsigned char>(i);
    uint64_t pos = from;
    while (pos < to) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(512, to - pos));
        ssize_t w = pwrite(fd, pattern, n, static_cast<off_t>(pos));
        if (w >= 0) {
            pos += static_cast<uint64_t>(w);
            continue;
        }
        if (errno == EINTR)
            continue;
        if (errno == ENOSPC || errno == EDQUOT)
            return raise(35, 36, errno);
        return raise(23, 23, errno);
    }
    fsync(fd);
    return 0;
}

// What a failed start undoes, so that it leaves no empty or partial trace file: a file
// it created is removed (while its name still names it), one it grew is cut back to
// the length it had.
class Undo {
  public:
    Undo(const char *path, int fd, bool created) : path_(path), fd_(fd), created_(created) {}
    Undo(const Undo &) = delete;
    Undo &operator=(const Undo &) = delete;
    ~Undo()
    {
        if (done_)
            return;
        if (!created_) {
            if (grown_)
                (void)ftruncate(fd_, static_cast<off_t>(length_));
            return;
        }
        struct stat mine;
        if (fstat(fd_, &mine) != 0)
            return;
        // Looked up and removed in one directory opened without following links.
        std::string dir(path_), base;
        const size_t slash = dir.rfind('/');
        if (slash == std::string::npos) {
            base = dir;
            dir = ".";
        } else {
            base = dir.substr(slash + 1);
            dir.resize(slash == 0 ? 1 : slash);
        }
        Fd d;
        d.fd = zt::open_no_symlinks(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat st;
        if (d.fd >= 0 && fstatat(d.fd, base.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == mine.st_dev && st.st_ino == mine.st_ino)
            unlinkat(d.fd, base.c_str(), 0);
    }
    void grown_from(uint64_t length)
    {
        grown_ = true;
        length_ = length;
    }
    void done() { done_ = true; }

  private:
    const char *path_;
    int fd_;
    bool created_, grown_ = false, done_ = false;
    uint64_t length_ = 0;
};

} // namespace

StateHolder g_state;


int raise(int errnum, int msgnum, ...)
{
    const char *fmt = (msgnum >= 1 && msgnum < TR_MSG_COUNT) ? cu_mesgtbl_trapi_set[msgnum]
                                                             : cu_badid_trapi_set;
    va_list ap;
    va_start(ap, msgnum);
    cu_vset_error_1(errnum, nullptr, TR_MSG_CATALOG, TR_MSG_SET, msgnum, fmt, ap);
    va_end(ap);
    return errnum;
}

int ok()
{
    return cu_set_no_error_1();
}

uint32_t thread_id()
{
    if (t_thread_id == 0)
        t_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
    return t_thread_id;
}

void forget_thread_id()
{
    t_thread_id = 0;
}

bool trace_wanted(const State &s)
{
    if (s.file_name[0] == '\0')
        return false;
    for (const Component &c : s.components)
        for (unsigned i = 0; i < c.count; ++i)
            if (c.levels[i] != 0)
                return true;
    return false;
}

void init_trace(State &s)
{
    stop_trace(s);
    s.components.clear();
    s.specs.clear();
    s.file_name[0] = '\0';
    s.requested_size = 65536;
    g_claim.last_sequence = 0;
    long page = sysconf(_SC_PAGESIZE);
    s.page_size = page > 0 ? static_cast<uint32_t>(page) : 4096;
    if (!g_handlers_registered) {
        pthread_atfork(fork_prepare, fork_parent, fork_child);
        atexit(at_exit);
        g_handlers_registered = true;
    }
    const char *name = getenv("ZT_TR_FILENAME");
    if (name && *name)
        set_name_from_env(s, name);
    const char *size = getenv("ZT_TR_SIZE");
    uint32_t n = 0;
    if (size && *size && parse_unsigned(size, &n) && n != 0)
        s.requested_size = n;
    const char *levels = getenv("ZT_TR_TRACE_LEVELS");
    if (levels && *levels) {
        std::list<SpecEntry> entries;
        if (parse_trace_spec(levels, entries) == 0)
            s.specs.splice(s.specs.end(), entries);
    }
    s.initialised = true;
}

namespace {

// Why an existing file was refused (open_owned_file's EPERM): not a regular file (20),
// or one that another user owns or may write (18). Only the message depends on it.
int refused(const char *name)
{
    struct stat st;
    if (fstatat(AT_FDCWD, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISLNK(st.st_mode))
        return raise(20, 20, name);
    return raise(18, 18, EPERM);
}

} // namespace

int start_trace(State &s)
{
    if (s.map || !trace_wanted(s))
        return 0;
    // The directory may be shared (/tmp): a new file is made exclusively, an existing one
    // is taken only when this user owns it and nobody else may write it, and no symbolic
    // link is followed anywhere in the name.
    Fd fd;
    bool created = false;
    fd.fd = zt::open_owned_file(s.file_name, O_RDWR | O_CREAT | O_CLOEXEC, 0600, &created);
    if (fd.fd < 0) {
        if (errno == EFAULT || errno == EINVAL)
            return raise(17, 17, s.file_name);
        if (errno == ENOSPC)
            return raise(35, 36, errno);
        if (errno == EPERM)
            return refused(s.file_name);
        return raise(18, 18, errno);
    }
    if (created)
        fchmod(fd.fd, 0600); // whatever the umask
    Undo undo(s.file_name, fd.fd, created);
    struct statfs fs;
    if (fstatfs(fd.fd, &fs) == 0 && fs.f_type == 0)
        return raise(19, 35);
    struct stat st;
    int rc = fstat(fd.fd, &st);
    if (rc != 0)
        return raise(19, 19, rc);
    if (!S_ISREG(st.st_mode))
        return raise(20, 20, s.file_name);

    // Offsets in the file are 32 bits: the length stays a page multiple below 4 GiB.
    const uint64_t largest = 0xFFFFFFFFull / s.page_size * s.page_size;
    uint64_t want = (uint64_t{s.requested_size} + s.page_size - 1) / s.page_size * s.page_size;
    want = std::clamp<uint64_t>(want, s.page_size, largest);
    const uint64_t current = static_cast<uint64_t>(st.st_size);
    bool fresh = false;
    if (want != current) {
        fresh = true;
        if (current > largest) {
            // Too long for the format's offsets: the one case where the file is cut.
            if (ftruncate(fd.fd, static_cast<off_t>(want)) != 0)
                return raise(22, 22, errno);
        } else if (want < current) {
            want = current; // never shrunk here
        } else {
            // Whatever the file grows by must fit while a hundredth of the file system
            // stays free; otherwise the start fails rather than making the file shorter.
            struct statvfs vfs;
            if (fstatvfs(fd.fd, &vfs) != 0)
                return raise(22, 22, errno);
            const uint64_t margin = vfs.f_blocks / 100;
            const uint64_t avail =
                vfs.f_bfree > margin ? uint64_t{vfs.f_frsize} * (vfs.f_bfree - margin) : 0;
            if (want - current > avail)
                return raise(35, 36, ENOSPC);
            undo.grown_from(current);
            if (int e = grow(fd.fd, current, want); e != 0)
                return e;
        }
    }
    if (int e = reserve(fd.fd, want); e != 0)
        return e;
    Mapping m;
    m.len = static_cast<size_t>(want);
    m.addr = mmap(nullptr, m.len, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, 0);
    if (m.addr == MAP_FAILED)
        return raise(21, 21, errno);
    undo.done();
    close(fd.fd);
    fd.fd = -1;
    trc::program_name(getpid(), s.program_name);

    const uint32_t length = static_cast<uint32_t>(want);
    unsigned char *map = static_cast<unsigned char *>(m.addr);
    // One time basis for a new header and the start record: they describe one process.
    unsigned char basis[16];
    trc::time_basis(basis);
    if (fresh || !can_continue(s, map, length))
        initialise_contents(s, map, length, basis);
    s.map = m.keep();
    s.mapped_length = length;
    s.max_record.store(trf::max_record(length), std::memory_order_relaxed);
    trf::FileHeader *h = trf::header(s.map);
    h->pid = static_cast<uint32_t>(getpid());
    std::memset(h->program_name, 0, sizeof h->program_name);
    std::memcpy(h->program_name, s.program_name, std::strlen(s.program_name));
    record_start(s, basis);
    return 0;
}

void stop_trace(State &s)
{
    if (!s.map)
        return;
    // Writers claim nothing more; those still filling records finish first. One that
    // does not finish (stopped in a debugger, say) keeps the mapping, which is then left
    // in place rather than pulled from under it.
    s.max_record.store(0, std::memory_order_relaxed);
    const bool quiet = wait_for_writers();
    trf::store<uint16_t>(&trf::header(s.map)->writer_flags, 0);
    msync(s.map, s.mapped_length, MS_SYNC);
    if (quiet)
        munmap(s.map, s.mapped_length);
    s.map = nullptr;
    s.mapped_length = 0;
    g_claim.cursor = 0;
    s.reader_window_start = s.reader_waited = 0; // the next file's reader starts afresh
}

} // namespace tr

using namespace tr;

extern "C" {

ZT_EXPORT int tr_set_filename_1(const char *name)
{
    return with_state([&](State &s) {
        char wanted[4096] = {};
        if (name)
            std::strncpy(wanted, name, sizeof wanted - 1);
        if (std::strcmp(wanted, s.file_name) == 0)
            return ok();
        stop_trace(s);
        std::memcpy(s.file_name, wanted, sizeof wanted);
        if (int e = start_trace(s); e != 0)
            return e;
        return ok();
    });
}
ZT_EXPORT int __tr_set_filename_1(const char *name) __attribute__((alias("tr_set_filename_1")));

ZT_EXPORT int tr_get_filename_1(char *buffer)
{
    return with_state([&](State &s) {
        std::memcpy(buffer, s.file_name, std::strlen(s.file_name) + 1);
        return ok();
    });
}

ZT_EXPORT int tr_set_size_1(unsigned int size)
{
    return with_state([&](State &s) {
        if (size != s.requested_size) {
            s.requested_size = size;
            if (s.map) {
                stop_trace(s);
                if (int e = start_trace(s); e != 0)
                    return e;
            }
        }
        return ok();
    });
}
ZT_EXPORT int __tr_set_size_1(unsigned int size) __attribute__((alias("tr_set_size_1")));

ZT_EXPORT int tr_get_size_1(int *size)
{
    return with_state([&](State &s) {
        if (s.map) {
            *size = static_cast<int>(s.mapped_length);
            return ok();
        }
        *size = static_cast<int>(s.requested_size);
        return raise(25, 25);
    });
}

ZT_EXPORT int tr_flush_1(void)
{
    return with_state([&](State &s) {
        if (s.map && msync(s.map, s.mapped_length, MS_SYNC) != 0)
            return raise(32, 32, errno);
        return ok();
    });
}

ZT_EXPORT int tr_term(void)
{
    Lock lk;
    if (lk.rc)
        return lk.rc;
    State &s = state();
    stop_trace(s);
    for (Component &c : s.components)
        std::memset(c.levels, 0, c.count);
    s.components.clear();
    s.specs.clear();
    s.file_name[0] = '\0';
    s.initialised = false;
    return 0;
}
ZT_EXPORT int __tr_term(void) __attribute__((alias("tr_term")));

} // extern "C"
