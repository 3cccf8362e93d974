// File utilities of failure data capture: name tests, the size rule that keeps 5
// percent of a file system free, reservation of zero-filled files, dump copies of
// detail files and the width cut of the report commands. A reserved file is built
// under no name and linked into place only when whole, so no other process ever sees
// it half made and no failure leaves one behind.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>

#include <zt_safefile.h>

#include "fc_utils_int.h"

namespace {

// Stack and debug files: no set-user-id bit, no write for others.
constexpr mode_t kReservedMode = 0640;
// Copies of a caller's detail file may hold anything: owner only.
constexpr mode_t kDumpMode = 0600;
// The longest path, without its terminator, that fits a buffer of FC_PATH_BUF bytes.
constexpr size_t kMaxName = FC_PATH_BUF - 1;

// A descriptor closed with its scope.
struct Fd {
    // A negative value means the open failed and there is nothing to close, so the owner can be
    // built straight from the result of an open call and tested afterwards.
    int fd;
    explicit Fd(int f) : fd(f) {}
    ~Fd()
    {
        if (fd >= 0)
            close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

uint64_t block_unit(const struct statfs &fs)
{
    // f_blocks and f_bavail count fragments; f_frsize is their size where it is set.
    return fs.f_frsize > 0 ? static_cast<uint64_t>(fs.f_frsize)
                           : static_cast<uint64_t>(fs.f_bsize);
}

// True when bytes more leave at least 5 percent of the file system available (the
// rule of fc_size_choice).
bool fc_fits_reserve(const struct statfs &fs, off_t bytes)
{
    const uint64_t unit = block_unit(fs);
    const uint64_t blocks = fs.f_blocks;
    const uint64_t reserve = blocks / 20;
    // Blocks held back from ordinary users are missing from f_bavail and so count as used. The
    // comparison comes first because the subtraction is unsigned and would wrap.
    const uint64_t used = fs.f_bavail >= blocks ? 0 : blocks - fs.f_bavail;
    // One block more than the whole blocks in bytes, so a partly filled last block is covered; an
    // exact multiple is rounded up by one as well.
    const uint64_t needed = static_cast<uint64_t>(bytes) / unit + 1;
    // The first test must stay in front: it guarantees that the unsigned subtraction in the second
    // cannot wrap. With 1000 blocks of 4096 bytes and 200 available, the reserve is 50 and used is
    // 800, so needed must be below 150: 600000 bytes need 147 and fit, 614400 need 151 and do not.
    return used <= blocks - reserve && needed < blocks - reserve - used;
}

// Takes errno as an argument, so it must be called before anything else can change errno.
int statfs_status(int err)
{
    switch (err) {
    case ENOENT: return FFDC_DIR_MISSING;
    case EACCES: return FFDC_DIR_ACCESS;
    case ESTALE: return FFDC_DIR_STALE;
    default: return FFDC_FAILURE;
    }
}

// The output buffer must hold FC_PATH_BUF bytes. A longer input is cut to kMaxName characters and
// still terminated.
void copy_name(char *out, const char *in)
{
    size_t n = strnlen(in, kMaxName);
    memcpy(out, in, n);
    out[n] = '\0';
}

void trace_sizing(int debug_active, const char *debug_file, const char *me,
                  const char *filename, int requested_size, int min_size)
{
    fc_trace(debug_active, debug_file, me,
             "Called with these params:\n filename: %s\n requested_size: %d\n"
             " min_size: %d\n",
             filename ? filename : "NULL", requested_size, min_size);
}

} // namespace

// Returns a pointer into name, valid only as long as name is. A name ending in a slash gives an
// empty component, which fc_reserve_file refuses.
const char *fc_last_component(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// Goes on after short writes and interruptions until all bytes are out. After a false return part
// of the buffer may already be in the file, and the position is not put back.
bool fc_write_all(int fildes, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(fildes, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        // A write that returns 0 counts as failure; retrying it could loop without end.
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

// Repeats short reads, so a result below len means end of file. On an error the bytes already read
// are not reported, though the file position has moved past them.
ssize_t fc_read_full(int fildes, void *buf, size_t len)
{
    size_t got = 0;
    char *p = static_cast<char *>(buf);
    while (got < len) {
        ssize_t n = read(fildes, p + got, len - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Returns 0 or an errno value instead of setting a result of -1. The count in written is stored on
// failure too; fc_reserve_file depends on that to keep a shorter file.
int fc_zero_fill(int fildes, off_t count, off_t *written)
{
    static const char zeros[1024] = {};
    off_t done = 0;
    int err = 0;
    while (done < count) {
        // Pieces are at most the size of the zero buffer: a count of 2500 is written as 1024, 1024
        // and 452 bytes.
        size_t piece = static_cast<size_t>(std::min<off_t>(sizeof zeros, count - done));
        ssize_t n = write(fildes, zeros, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
        // No error is set when write returns 0, so the lack of progress is reported as a full
        // device and the loop ends.
        if (n == 0) {
            err = ENOSPC;
            break;
        }
        done += n;
    }
    if (written != nullptr)
        *written = done;
    return err;
}

// Writes offset zero bytes from the current position and leaves the position after them. When a
// write fails midway, the zeros written so far stay in the file and the result is still -1.
extern "C" ZT_EXPORT off_t fclear(int fildes, off_t offset)
{
    if (fildes < 0) {
        errno = EBADF;
        return -1;
    }
    // The position is needed for the range checks below, which also means a pipe or socket is
    // refused here, with ESPIPE turned into EINVAL.
    off_t cur = lseek(fildes, 0, SEEK_CUR);
    if (cur < 0) {
        if (errno == ESPIPE)
            errno = EINVAL;
        return -1;
    }
    if (offset < 0) {
        // The sum cannot overflow, since cur is not negative and offset is. At position 100 an
        // offset of -200 gives EFBIG because it reaches before the start, while -50 gives EINVAL.
        errno = cur + offset < 0 ? EFBIG : EINVAL;
        return -1;
    }
    // Written as a subtraction because cur + offset could itself overflow the signed type.
    if (offset > std::numeric_limits<off_t>::max() - cur) {
        errno = EFBIG;
        return -1;
    }
    int err = fc_zero_fill(fildes, offset, nullptr);
    if (err != 0) {
        errno = err;
        return -1;
    }
    return offset;
}

// A name without a slash gives ".", "/a" gives "/", and "/x/y" gives "/x". The result is cut to
// fit dir and always terminated, so dir_size must be at least 1.
void fc_dir_part(const char *name, char *dir, size_t dir_size)
{
    const char *slash = strrchr(name, '/');
    if (slash == nullptr) {
        snprintf(dir, dir_size, ".");
    } else if (slash == name) {
        snprintf(dir, dir_size, "/");
    } else {
        size_t n = std::min(static_cast<size_t>(slash - name), dir_size - 1);
        memcpy(dir, name, n);
        dir[n] = '\0';
    }
}

// Classifies a path by what stat finds, following symbolic links. FFDC_SUCCESS means that
// something other than a directory exists there; a directory gets FFDC_IS_DIR, which
// fc_test_for_dir turns round.
extern "C" ZT_EXPORT int fc_test_for_file(int debug_active, const char *debug_file,
                                          const char *check_file)
{
    static const char me[] = "fc_test_for_file";
    fc_trace(debug_active, debug_file, me, "Called with these params:\n check_file: %s\n",
             check_file ? check_file : "NULL");
    if (check_file == nullptr || check_file[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM1);
    if (strlen(check_file) > kMaxName)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_NAME_LONG);

    char dir[FC_PATH_BUF];
    fc_dir_part(check_file, dir, sizeof dir);
    struct stat st;
    // The directory is tested before the file because stat of the file gives ENOENT in both cases,
    // and only this step tells a missing directory from a missing file.
    if (stat(dir, &st) != 0) {
        int rc = (errno == ENOENT || errno == ENOTDIR) ? FFDC_DIR_MISSING
                 : errno == EACCES                     ? FFDC_DIR_ACCESS
                                                       : FFDC_FAILURE;
        return fc_trace_ret(debug_active, debug_file, me, rc);
    }
    // ENOTDIR can still appear here: for "/x/f/y" where f is a plain file, the stat of "/x/f"
    // above succeeds and only this one fails.
    int rc;
    if (stat(check_file, &st) == 0)
        rc = S_ISDIR(st.st_mode) ? FFDC_IS_DIR : FFDC_SUCCESS;
    else if (errno == ENOENT)
        rc = FFDC_FILE_MISSING;
    else if (errno == EACCES)
        rc = FFDC_FILE_ACCESS;
    else if (errno == ENOTDIR)
        rc = FFDC_DIR_MISSING;
    else
        rc = FFDC_FAILURE;
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

// Reverses two results of fc_test_for_file and passes the others through, so a directory that does
// not exist is reported as FFDC_FILE_MISSING when its parent exists. The trace shows the code of
// the inner call, before the reversal.
extern "C" ZT_EXPORT int fc_test_for_dir(int debug_active, const char *debug_file,
                                         const char *check_dir)
{
    int rc = fc_test_for_file(debug_active, debug_file, check_dir);
    if (rc == FFDC_IS_DIR)
        return FFDC_SUCCESS;
    if (rc == FFDC_SUCCESS)
        return FFDC_NOT_DIR;
    return rc;
}

bool fc_space_left(uint64_t blocks, uint64_t bavail)
{
    uint64_t reserve = blocks / 20; // 5 percent, truncated
    uint64_t used = bavail >= blocks ? 0 : blocks - bavail;
    // The limit itself is allowed: of 1000 blocks the reserve is 50, so 50 available blocks pass
    // and 49 do not.
    return used <= blocks - reserve;
}

// Starts at the requested size and goes down two blocks at a time until the file fits above the
// reserve. With 1000 blocks of 4096 bytes, 60 available and a minimum of 0, fewer than 10 blocks
// may be needed: a request of 65536 falls through 57344, 49152 and 40960 to 32768, which needs 9.
// file_size is left untouched on failure.
int fc_size_choice(uint64_t blocks, uint64_t bavail, uint64_t bsize, int requested_size,
                   int min_size, int *file_size)
{
    // A block size of zero would divide by zero below, and a step of zero would never end the
    // loop.
    if (bsize == 0 || !fc_space_left(blocks, bavail))
        return FFDC_NO_SPACE;
    uint64_t reserve = blocks / 20;
    uint64_t used = bavail >= blocks ? 0 : blocks - bavail;
    // Held in 64 bits so that going down from a small or negative int cannot overflow.
    int64_t size = requested_size;
    const int64_t step = 2 * static_cast<int64_t>(std::min<uint64_t>(bsize, INT_MAX));
    do {
        // A negative size must not reach the unsigned conversion, where it would become a huge
        // number.
        if (size < 0)
            break;
        uint64_t needed = static_cast<uint64_t>(size) / bsize + 1;
        if (needed + used < blocks - reserve) {
            *file_size = static_cast<int>(size);
            return FFDC_SUCCESS;
        }
        // The test comes after the first try, so the requested size is considered even when it is
        // not above min_size; each smaller size must be strictly greater than min_size.
        size -= step;
    } while (size > min_size);
    return FFDC_NO_SPACE;
}

// Only computes a size and creates nothing. The file need not exist, since the file system is
// asked about through its directory. The answer holds for this moment only, as other processes may
// use the space afterwards.
extern "C" ZT_EXPORT int fc_determine_max_fsize(int debug_active, const char *debug_file,
                                                const char *filename, int requested_size,
                                                int min_size, int *file_size)
{
    static const char me[] = "fc_determine_max_fsize";
    trace_sizing(debug_active, debug_file, me, filename, requested_size, min_size);
    if (filename == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (file_size == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);

    char dir[FC_PATH_BUF];
    fc_dir_part(filename, dir, sizeof dir);
    struct statfs fs;
    if (statfs(dir, &fs) != 0)
        return fc_trace_ret(debug_active, debug_file, me, statfs_status(errno));
    int rc = fc_size_choice(fs.f_blocks, fs.f_bavail, block_unit(fs), requested_size,
                            min_size, file_size);
    // The size is read back only on success, because fc_size_choice does not set it otherwise.
    if (rc == FFDC_SUCCESS)
        fc_trace(debug_active, debug_file, me, "Chose file size %d\n", *file_size);
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

namespace {

// A file under construction in a directory: unnamed (O_TMPFILE) where the file system
// allows it, else under a temporary name of its own. It takes its real name only in
// publish(), which fails with EEXIST when the name is taken, and is gone again when it
// is discarded (or the object ends) unpublished.
class Scratch {
public:
    // The directory descriptor is borrowed: it is never closed here and must stay open until this
    // object is gone.
    explicit Scratch(int dirfd) : dirfd_(dirfd) {}
    ~Scratch() { discard(); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;

    // The descriptor, or -1 with errno.
    int make(mode_t mode)
    {
        do
            fd_ = openat(dirfd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        while (fd_ < 0 && errno == EINTR);
        // Only the errors by which a kernel or file system shows that it has no unnamed files lead
        // to the named route. Others, such as a refused access or a full disk, go back to the
        // caller with errno intact.
        if (fd_ >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd_;
        // Only a name collision is retried. When all 16 names are taken, the result is -1 with
        // errno still EEXIST.
        for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
            unsigned int r = 0;
            // Without random bytes the name comes from the process id and the attempt number, so a
            // collision still leads to a different name on the next round.
            if (getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r))
                r = static_cast<unsigned int>(getpid()) * 2654435761u + attempt;
            char name[32];
            snprintf(name, sizeof name, ".fc_new.%08x", r);
            // O_EXCL makes the open fail on an existing entry, a symbolic link included, so this
            // object only ever writes to and removes a file it created itself.
            fd_ = openat(dirfd_, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd_ >= 0)
                temp_ = name;
            else if (errno != EEXIST)
                return -1;
        }
        return fd_;
    }
    int fd() const { return fd_; }

    // 0, or the errno of the failed link.
    int publish(const char *name)
    {
        int rc;
        // An empty temp_ marks the unnamed kind, which has no directory entry to link from and
        // must be reached through its descriptor.
        if (temp_.empty()) {
            char self[32];
            snprintf(self, sizeof self, "/proc/self/fd/%d", fd_);
            // The /proc entry is itself a symbolic link, so it has to be followed; otherwise the
            // call would try to link the /proc entry and not the file behind it.
            rc = linkat(AT_FDCWD, self, dirfd_, name, AT_SYMLINK_FOLLOW);
            if (rc != 0 && errno == ENOENT) // no /proc: the route that needs a capability
                rc = linkat(fd_, "", dirfd_, name, AT_EMPTY_PATH);
        } else {
            // The file has two names for a moment; discard() then removes the temporary one and
            // the published one remains.
            rc = linkat(dirfd_, temp_.c_str(), dirfd_, name, 0);
        }
        return rc == 0 ? 0 : errno;
    }

    // Runs after a successful publish too, where it closes the descriptor and drops only the
    // temporary name. For an unpublished, unnamed file the close alone frees its blocks. Both
    // fields are reset, so a second call does nothing.
    void discard()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        if (!temp_.empty())
            unlinkat(dirfd_, temp_.c_str(), 0);
        temp_.clear();
    }

private:
    int dirfd_;
    int fd_ = -1;
    std::string temp_;
};

// Serves failures of both Scratch::make and Scratch::publish. An exhausted quota counts as
// FFDC_NO_FILES here, whereas fc_copy_file reports it as FFDC_NO_SPACE.
int create_status(int err)
{
    switch (err) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: return FFDC_NO_CREATE;
    case ENFILE:
    case EMFILE:
    case EFBIG:
    case EDQUOT: return FFDC_NO_FILES;
    case ENOSPC: return FFDC_NO_SPACE;
    default: return FFDC_FAILURE;
    }
}

} // namespace

// Builds a zero-filled file of the largest size that fits, lets head write its beginning, and
// publishes it under filename. A file that exists already is also FFDC_SUCCESS, but then
// actual_size is not set, so a caller that needs to tell the cases apart must initialise it.
// Traces carry the name fc_allocate_file.
int fc_reserve_file(int debug_active, const char *debug_file, const char *filename,
                    int requested_size, int min_size, const fc_head_writer &head,
                    int *actual_size)
{
    static const char me[] = "fc_allocate_file";
    trace_sizing(debug_active, debug_file, me, filename, requested_size, min_size);
    if (filename == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (strlen(filename) > kMaxName)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_NAME_LONG);
    const char *base = fc_last_component(filename);
    // These names denote directories or nothing at all and can never be linked as a new file.
    if (base[0] == '\0' || strcmp(base, ".") == 0 || strcmp(base, "..") == 0)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);

    // The directory is reached once, without a link; everything else is relative to it.
    char dir[FC_PATH_BUF];
    fc_dir_part(filename, dir, sizeof dir);
    Fd dirfd(zt::open_no_symlinks(dir, O_PATH | O_DIRECTORY));
    if (dirfd.fd < 0) {
        int rc = errno == ENOENT || errno == ENOTDIR ? FFDC_DIR_MISSING
                 : errno == EACCES                   ? FFDC_DIR_ACCESS
                 : errno == ESTALE                   ? FFDC_DIR_STALE
                 : errno == ELOOP                    ? FFDC_NO_CREATE
                                                     : FFDC_FAILURE;
        return fc_trace_ret(debug_active, debug_file, me, rc);
    }
    struct stat st;
    // Links are not followed, so even a link that leads nowhere counts as an existing file. This
    // is an early exit only; the link step in publish() decides between two creators.
    if (fstatat(dirfd.fd, base, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        fc_trace(debug_active, debug_file, me, "The file exists already\n");
        return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
    }

    // Each round measures the file system, builds a file and measures again. It ends with a
    // published file, an error, or a smaller requested size for the next round.
    for (;;) {
        struct statfs fs;
        if (fstatfs(dirfd.fd, &fs) != 0)
            return fc_trace_ret(debug_active, debug_file, me, statfs_status(errno));
        int size = 0;
        int rc = fc_size_choice(fs.f_blocks, fs.f_bavail, block_unit(fs), requested_size,
                                min_size, &size);
        if (rc != FFDC_SUCCESS)
            return fc_trace_ret(debug_active, debug_file, me, rc);

        // Declared inside the loop so that a rejected file is gone, and its blocks released,
        // before the next round measures the free space.
        Scratch file(dirfd.fd);
        if (file.make(kReservedMode) < 0)
            return fc_trace_ret(debug_active, debug_file, me, create_status(errno));
        off_t written = 0;
        // The error code is not needed, because the count shows how far the fill came. A short
        // file is kept when it reaches min_size, and size is lowered to match before head sees it.
        fc_zero_fill(file.fd(), size, &written);
        if (written < size) {
            if (written < min_size)
                return fc_trace_ret(debug_active, debug_file, me, FFDC_NO_SPACE);
            size = static_cast<int>(written);
        }
        // The file is rewound first, since the fill left the position at its end and head writes
        // from the current one. The file system is measured last so that the new file's own blocks
        // are counted.
        if (lseek(file.fd(), 0, SEEK_SET) != 0 || !head(file.fd(), size) ||
            fstatfs(file.fd(), &fs) != 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
        // The first choice was an estimate, and other processes may have written since. The file
        // is still invisible to them at this point, so it can be dropped without trace.
        if (fc_space_left(fs.f_blocks, fs.f_bavail)) {
            int err = file.publish(base);
            if (err == EEXIST) {
                // Another creator was first; its file stands, whole.
                fc_trace(debug_active, debug_file, me, "The file exists already\n");
                return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
            }
            if (err != 0)
                return fc_trace_ret(debug_active, debug_file, me, create_status(err));
            if (actual_size != nullptr)
                *actual_size = size;
            fc_trace(debug_active, debug_file, me, "Created %s of %d bytes\n", filename, size);
            return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
        }
        // The file took the file system below its reserve: try a smaller one.
        requested_size =
            size - 2 * static_cast<int>(std::min<uint64_t>(block_unit(fs), INT_MAX / 4));
        // The size falls by at least two units a round, so the loop must end: a rejected 32768
        // bytes with 4096-byte blocks is followed by 24576. The INT_MAX / 4 cap keeps the doubled
        // step within an int.
        if (requested_size <= min_size)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_NO_SPACE);
    }
}

extern "C" ZT_EXPORT int fc_allocate_file(int debug_active, const char *debug_file,
                                          const char *filename, int requested_size,
                                          int min_size, int *actual_size)
{
    // Called by fc_reserve_file with the file at position 0 and its final size, so the line
    // overwrites the first zeros and does not lengthen a file of at least FC_DEBUG_CTRL_LEN bytes.
    auto control_line = [](int fd, int size) {
        char line[FC_DEBUG_CTRL_LEN + 1];
        fc_format_ctrl_line(line, FC_DEBUG_CTRL_LEN, 0, size);
        return fc_write_all(fd, line, FC_DEBUG_CTRL_LEN);
    };
    return fc_reserve_file(debug_active, debug_file, filename, requested_size, min_size,
                           control_line, actual_size);
}

// dump_file must hold FC_PATH_BUF bytes. The name joins FFDCPNAME, the process id and the local
// time to the second, so a process that asks again within the same second gets the same name, and
// FFDC_FILE_EXIST if the first copy is there.
int fc_get_dump_file_name(int debug_active, const char *debug_file, char *dump_file)
{
    static const char me[] = "fc_get_dump_file_name";
    const char *pname = getenv("FFDCPNAME");
    // The process name becomes a file name inside the dump directory; a name holding
    // a slash would place the copy elsewhere.
    if (pname == nullptr || pname[0] == '\0' || strchr(pname, '/') != nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_ENV);
    time_t now = time(nullptr);
    struct tm tm;
    if (localtime_r(&now, &tm) == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_FAILURE);
    // tm_year counts from 1900 and tm_mon from 0: 130 and 2 become "203003".
    int n = snprintf(dump_file, FC_PATH_BUF, "%s/%s.%d.%4d%.2d%.2d.%.2d%.2d%.2d", FC_DUMP_DIR,
                     pname, static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n < 0 || n >= FC_PATH_BUF)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_NAME_LONG);
    // The result is turned round, since a missing file is what a new copy needs. The name can
    // still be taken after this test; the O_EXCL open in fc_make_dump_file_copy settles that.
    int rc = fc_test_for_file(debug_active, debug_file, dump_file);
    if (rc == FFDC_SUCCESS)
        rc = FFDC_FILE_EXIST;
    else if (rc == FFDC_FILE_MISSING)
        rc = FFDC_SUCCESS;
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

// Copies from the current position of both descriptors and closes neither. At most limit bytes are
// copied, and an input that ends earlier is still a success.
int fc_copy_file(int debug_active, const char *debug_file, int input_file, int output_file,
                 off_t limit)
{
    static const char me[] = "fc_copy_file";
    char buf[1024];
    off_t left = limit;
    while (left > 0) {
        // Bounding the read by what is left keeps bytes beyond the limit from being read at all.
        ssize_t got = read(input_file, buf, static_cast<size_t>(std::min<off_t>(sizeof buf, left)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_IO_ERROR);
        if (got == 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
        // A write may take only part of the block, so the rest is offered again from off before
        // the next read reuses the buffer.
        ssize_t off = 0;
        while (off < got) {
            ssize_t n = write(output_file, buf + off, static_cast<size_t>(got - off));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                int rc = (n < 0 && (errno == EFBIG || errno == ENOSPC || errno == EDQUOT))
                             ? FFDC_NO_SPACE
                             : FFDC_FAILURE;
                return fc_trace_ret(debug_active, debug_file, me, rc);
            }
            off += n;
        }
        left -= got;
    }
    return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
}

// On success dump_output_file receives the name of the copy. Once the parameters and the input
// have passed their tests, a failure stores the input's own name there, so the caller still has a
// file to refer to; before that it is left unchanged. The buffer must hold FC_PATH_BUF bytes.
extern "C" ZT_EXPORT int fc_make_dump_file_copy(int debug_active, const char *debug_file,
                                                const char *dump_input_file,
                                                char *dump_output_file)
{
    static const char me[] = "fc_make_dump_file_copy";
    fc_trace(debug_active, debug_file, me, "Called with these params:\n input: %s\n",
             dump_input_file ? dump_input_file : "NULL");
    if (dump_input_file == nullptr || dump_input_file[0] == '\0')
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (dump_output_file == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);

    int rc = fc_test_for_file(debug_active, debug_file, dump_input_file);
    if (rc != FFDC_SUCCESS)
        return fc_trace_ret(debug_active, debug_file, me, rc);
    auto fail = [&](int code) {
        copy_name(dump_output_file, dump_input_file);
        return fc_trace_ret(debug_active, debug_file, me, code);
    };
    rc = fc_test_for_dir(debug_active, debug_file, FC_DUMP_DIR);
    if (rc != FFDC_SUCCESS)
        return fail(rc);
    char name[FC_PATH_BUF];
    rc = fc_get_dump_file_name(debug_active, debug_file, name);
    if (rc != FFDC_SUCCESS)
        return fail(rc);

    // O_EXCL ensures that the file removed on later failures is one this call created. From here
    // on, every failing path must close the descriptor and unlink the name.
    int out = zt::open_no_symlinks(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND, kDumpMode);
    if (out < 0) {
        switch (errno) {
        case ENFILE:
        case EMFILE:
        case EDQUOT: return fail(FFDC_NO_FILES);
        case ENOSPC: return fail(FFDC_NO_SPACE);
        case EROFS: return fail(FFDC_NO_CREATE);
        case EEXIST: return fail(FFDC_FILE_EXIST);
        default: return fail(FFDC_FAILURE);
        }
    }
    // Only a regular file is copied: a device or a FIFO has no end to copy up to.
    int in = zt::open_regular_for_read(dump_input_file, false);
    if (in < 0) {
        // Saved at once, because close and unlink may change errno before the switch reads it.
        int err = errno;
        close(out);
        unlink(name);
        switch (err) {
        case ENFILE:
        case EMFILE:
        case EDQUOT: return fail(FFDC_NO_FILES);
        case ENOSPC: return fail(FFDC_NO_SPACE);
        default: return fail(FFDC_FAILURE);
        }
    }
    // The copy may not take the dump directory's file system below its reserve; what
    // the input grows by while it is copied is not copied.
    struct stat st;
    struct statfs fs;
    // The space is measured through the output descriptor, as the input may lie on another file
    // system.
    if (fstat(in, &st) != 0 || fstatfs(out, &fs) != 0) {
        rc = FFDC_FAILURE;
    } else if (!fc_fits_reserve(fs, st.st_size)) {
        fc_trace(debug_active, debug_file, me, "%lld bytes do not fit above the reserve\n",
                 static_cast<long long>(st.st_size));
        rc = FFDC_NO_SPACE;
    } else {
        rc = fc_copy_file(debug_active, debug_file, in, out, st.st_size);
    }
    close(in);
    // Some file systems report a failed write only at close, so a copy counts as good only after
    // this. An earlier error code is kept in preference to this one.
    if (close(out) != 0 && rc == FFDC_SUCCESS)
        rc = FFDC_FAILURE;
    if (rc != FFDC_SUCCESS) {
        unlink(name);
        return fail(rc);
    }
    copy_name(dump_output_file, name);
    return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
}

// Cuts the text in place so that, printed from column offset start, it stays within the terminal
// width. With COLUMNS=100 and start 20, at most 80 bytes remain. Bytes are counted, not
// characters.
extern "C" ZT_EXPORT int fc_truncate_description(char *descript, int start)
{
    if (descript == nullptr)
        return FFDC_INV_PARAM1;
    long width = 80;
    if (const char *cols = getenv("COLUMNS"); cols != nullptr && cols[0] != '\0') {
        char *end = nullptr;
        errno = 0;
        long v = strtol(cols, &end, 10);
        // The value is used only if the whole string is a number in range and at least 1; "80x" or
        // "0" leaves the default of 80.
        if (errno == 0 && *end == '\0' && v >= 1)
            width = v;
    }
    // No room is left in this case, and keep would be negative and unusable as an index, so the
    // text stays whole. When start equals width, the text is cut to nothing.
    if (start > width)
        return FFDC_SUCCESS;
    long keep = width - start;
    if (static_cast<long>(strlen(descript)) > keep)
        descript[keep] = '\0';
    return FFDC_SUCCESS;
}
