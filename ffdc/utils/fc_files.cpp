// File utilities of failure data capture: name tests, the size rule that keeps 5
// percent of a file system free, reservation of zero-filled files, dump copies of
// detail files and the width cut of the report commands. A reserved file is created
// exclusively and removed again on every failure, so no half-made file stays behind.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "fc_utils_int.h"

namespace {

// Stack and debug files: no set-user-id bit, no write for others.
constexpr mode_t kReservedMode = 0640;
// Copies of a caller's detail file may hold anything: owner only.
constexpr mode_t kDumpMode = 0600;
constexpr size_t kMaxName = FC_PATH_BUF - 1;

uint64_t block_unit(const struct statfs &fs)
{
    // f_blocks and f_bavail count fragments; f_frsize is their size where it is set.
    return fs.f_frsize > 0 ? static_cast<uint64_t>(fs.f_frsize)
                           : static_cast<uint64_t>(fs.f_bsize);
}

int statfs_status(int err)
{
    switch (err) {
    case ENOENT: return FFDC_DIR_MISSING;
    case EACCES: return FFDC_DIR_ACCESS;
    case ESTALE: return FFDC_DIR_STALE;
    default: return FFDC_FAILURE;
    }
}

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

const char *fc_last_component(const char *name)
{
    const char *slash = strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

bool fc_write_all(int fildes, const void *buf, size_t len)
{
    const char *p = static_cast<const char *>(buf);
    while (len > 0) {
        ssize_t n = write(fildes, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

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

int fc_zero_fill(int fildes, off_t count, off_t *written)
{
    static const char zeros[1024] = {};
    off_t done = 0;
    int err = 0;
    while (done < count) {
        size_t piece = static_cast<size_t>(std::min<off_t>(sizeof zeros, count - done));
        ssize_t n = write(fildes, zeros, piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = errno;
            break;
        }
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

extern "C" ZT_EXPORT off_t fclear(int fildes, off_t offset)
{
    if (fildes < 0) {
        errno = EBADF;
        return -1;
    }
    off_t cur = lseek(fildes, 0, SEEK_CUR);
    if (cur < 0) {
        if (errno == ESPIPE)
            errno = EINVAL;
        return -1;
    }
    if (offset < 0) {
        errno = cur + offset < 0 ? EFBIG : EINVAL;
        return -1;
    }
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
    if (stat(dir, &st) != 0) {
        int rc = (errno == ENOENT || errno == ENOTDIR) ? FFDC_DIR_MISSING
                 : errno == EACCES                     ? FFDC_DIR_ACCESS
                                                       : FFDC_FAILURE;
        return fc_trace_ret(debug_active, debug_file, me, rc);
    }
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
    return used <= blocks - reserve;
}

int fc_size_choice(uint64_t blocks, uint64_t bavail, uint64_t bsize, int requested_size,
                   int min_size, int *file_size)
{
    if (bsize == 0 || !fc_space_left(blocks, bavail))
        return FFDC_NO_SPACE;
    uint64_t reserve = blocks / 20;
    uint64_t used = bavail >= blocks ? 0 : blocks - bavail;
    int64_t size = requested_size;
    const int64_t step = 2 * static_cast<int64_t>(std::min<uint64_t>(bsize, INT_MAX));
    do {
        if (size < 0)
            break;
        uint64_t needed = static_cast<uint64_t>(size) / bsize + 1;
        if (needed + used < blocks - reserve) {
            *file_size = static_cast<int>(size);
            return FFDC_SUCCESS;
        }
        size -= step;
    } while (size > min_size);
    return FFDC_NO_SPACE;
}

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
    if (rc == FFDC_SUCCESS)
        fc_trace(debug_active, debug_file, me, "Chose file size %d\n", *file_size);
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

extern "C" ZT_EXPORT int fc_allocate_file(int debug_active, const char *debug_file,
                                          const char *filename, int requested_size,
                                          int min_size, int *actual_size)
{
    static const char me[] = "fc_allocate_file";
    trace_sizing(debug_active, debug_file, me, filename, requested_size, min_size);
    if (filename == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);

    for (;;) {
        int size = 0;
        int rc = fc_determine_max_fsize(debug_active, debug_file, filename, requested_size,
                                        min_size, &size);
        if (rc != FFDC_SUCCESS)
            return fc_trace_ret(debug_active, debug_file, me, rc);

        int fd = open(filename, O_RDWR | O_CREAT | O_EXCL | O_TRUNC | O_CLOEXEC,
                      kReservedMode);
        if (fd < 0) {
            switch (errno) {
            case EINTR: continue;
            case EEXIST:
                fc_trace(debug_active, debug_file, me, "The file exists already\n");
                return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
            case EACCES:
            case EROFS: rc = FFDC_NO_CREATE; break;
            case ENFILE:
            case EMFILE:
            case EFBIG:
            case EDQUOT: rc = FFDC_NO_FILES; break;
            case ENOSPC: rc = FFDC_NO_SPACE; break;
            default: rc = FFDC_FAILURE; break;
            }
            return fc_trace_ret(debug_active, debug_file, me, rc);
        }
        auto discard = [&](int code) {
            lockf(fd, F_ULOCK, 0);
            close(fd);
            unlink(filename);
            return fc_trace_ret(debug_active, debug_file, me, code);
        };

        if (lockf(fd, F_LOCK, 0) != 0) {
            close(fd);
            unlink(filename);
            return fc_trace_ret(debug_active, debug_file, me, FFDC_LOCK);
        }
        off_t written = 0;
        fc_zero_fill(fd, size, &written);
        if (written < size) {
            if (written < min_size)
                return discard(FFDC_NO_SPACE);
            size = static_cast<int>(written);
        }
        char line[FC_DEBUG_CTRL_LEN + 1];
        fc_format_ctrl_line(line, FC_DEBUG_CTRL_LEN, 0, size);
        if (lseek(fd, 0, SEEK_SET) != 0 ||
            write(fd, line, FC_DEBUG_CTRL_LEN) != FC_DEBUG_CTRL_LEN)
            return discard(FFDC_FAILURE);

        struct statfs fs;
        if (fstatfs(fd, &fs) != 0)
            return discard(FFDC_FAILURE);
        if (fc_space_left(fs.f_blocks, fs.f_bavail)) {
            lockf(fd, F_ULOCK, 0);
            close(fd);
            if (actual_size != nullptr)
                *actual_size = size;
            fc_trace(debug_active, debug_file, me, "Created %s of %d bytes\n", filename, size);
            return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
        }
        // The file took the file system below its reserve: try a smaller one.
        discard(FFDC_NO_SPACE);
        requested_size = size - 2 * static_cast<int>(std::min<uint64_t>(block_unit(fs), INT_MAX / 4));
        if (requested_size <= min_size)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_NO_SPACE);
    }
}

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
    int n = snprintf(dump_file, FC_PATH_BUF, "%s/%s.%d.%4d%.2d%.2d.%.2d%.2d%.2d", FC_DUMP_DIR,
                     pname, static_cast<int>(getpid()), tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (n < 0 || n >= FC_PATH_BUF)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_NAME_LONG);
    int rc = fc_test_for_file(debug_active, debug_file, dump_file);
    if (rc == FFDC_SUCCESS)
        rc = FFDC_FILE_EXIST;
    else if (rc == FFDC_FILE_MISSING)
        rc = FFDC_SUCCESS;
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

int fc_copy_file(int debug_active, const char *debug_file, int input_file, int output_file)
{
    static const char me[] = "fc_copy_file";
    char buf[1024];
    for (;;) {
        ssize_t got = read(input_file, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_IO_ERROR);
        if (got == 0)
            return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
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
    }
}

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

    int out = open(name, O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, kDumpMode);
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
    // Non-blocking, so that a FIFO named as detail file cannot hang the caller.
    int in = open(dump_input_file, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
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
    rc = fc_copy_file(debug_active, debug_file, in, out);
    close(in);
    if (close(out) != 0 && rc == FFDC_SUCCESS)
        rc = FFDC_FAILURE;
    if (rc != FFDC_SUCCESS) {
        unlink(name);
        return fail(rc);
    }
    copy_name(dump_output_file, name);
    return fc_trace_ret(debug_active, debug_file, me, FFDC_SUCCESS);
}

extern "C" ZT_EXPORT int fc_truncate_description(char *descript, int start)
{
    if (descript == nullptr)
        return FFDC_INV_PARAM1;
    long width = 80;
    if (const char *cols = getenv("COLUMNS"); cols != nullptr && cols[0] != '\0') {
        char *end = nullptr;
        errno = 0;
        long v = strtol(cols, &end, 10);
        if (errno == 0 && *end == '\0' && v >= 1)
            width = v;
    }
    if (start > width)
        return FFDC_SUCCESS;
    long keep = width - start;
    if (static_cast<long>(strlen(descript)) > keep)
        descript[keep] = '\0';
    return FFDC_SUCCESS;
}
