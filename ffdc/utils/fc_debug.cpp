// The failure data debug file: one fixed-size text file that wraps, shared by every
// process that inherits FFDCDEBUG. A 36-byte control line at offset 0 says where the
// next entry goes; each append is a read-modify-write of that line and the entry under
// the whole-file lock (processes) and a process mutex (threads). Entries go only into
// a file of the tracing user that nobody else can write.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "fc_utils_int.h"

namespace {

// Formats trace entries and places them in the wrapping debug file. fc_debug_start finds or
// creates the file and yields the flag that fc_trace tests; fc_trace expands its message and hands
// it to fc_debug. That builds the complete entry in memory, opens and locks the file, and lets
// fc_record_debug_info place the entry. The control line is rewritten last, so an append that
// fails earlier leaves the old position in force.
const char kEndMarker[] = "[END OF FINAL ENTRY]\n";     // 21 bytes, not counted
const char kRecycleMarker[] = "[FILE RECYCLES HERE]\n";  // written with its NUL: 22
constexpr size_t kEndLen = sizeof(kEndMarker) - 1;
constexpr size_t kRecycleLen = sizeof(kRecycleMarker);
// The same byte as the "\001" that opens every formatted entry. fc_clear_record_remnant finds the
// next entry by it, so the two have to change together.
constexpr char kEntryMark = 1;
static_assert(kEndLen == 21 && kRecycleLen == 22, "marker sizes");

// lockf locks belong to the process, so threads of one process need their own guard.
std::mutex debug_mutex;

// Appends text to an entry buffer of FC_DEBUG_ENTRY_MAX bytes, cutting at its end.
struct EntryBuf {
    char *buf;
    size_t len = 0;
    void add(const char *s, size_t n)
    {
        // Keeps one byte for the NUL. len never exceeds FC_DEBUG_ENTRY_MAX - 1, so the subtraction
        // cannot wrap; once the buffer is full, further calls add nothing.
        size_t room = FC_DEBUG_ENTRY_MAX - 1 - len;
        n = std::min(n, room);
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    void add(const char *s) { add(s, strlen(s)); }
};

} // namespace

// Returns string literals, which need no freeing, and a name even for unknown values, so the
// result can go straight to a %s.
extern "C" ZT_EXPORT const char *fc_status_name(int status)
{
    switch (status) {
    case FFDC_SUCCESS: return "FFDC_SUCCESS";
    case FFDC_FAILURE: return "FFDC_FAILURE";
    case FFDC_INV_PARAM1: return "FFDC_INV_PARAM1";
    case FFDC_INV_PARAM2: return "FFDC_INV_PARAM2";
    case FFDC_INV_PARAM3: return "FFDC_INV_PARAM3";
    case FFDC_INV_PARAM4: return "FFDC_INV_PARAM4";
    case FFDC_INV_PARAM5: return "FFDC_INV_PARAM5";
    case FFDC_INV_PARAM6: return "FFDC_INV_PARAM6";
    case FFDC_INV_PARAM7: return "FFDC_INV_PARAM7";
    case FFDC_INV_PARAM8: return "FFDC_INV_PARAM8";
    case FFDC_INV_PARAM9: return "FFDC_INV_PARAM9";
    case FFDC_INV_PARAMCOMBO: return "FFDC_INV_PARAMCOMBO";
    case FFDC_DIR_ACCESS: return "FFDC_DIR_ACCESS";
    case FFDC_DIR_MISSING: return "FFDC_DIR_MISSING";
    case FFDC_DIR_STALE: return "FFDC_DIR_STALE";
    case FFDC_NO_CREATE: return "FFDC_NO_CREATE";
    case FFDC_NOT_DIR: return "FFDC_NOT_DIR";
    case FFDC_NO_SPACE: return "FFDC_NO_SPACE";
    case FFDC_NO_MEMORY: return "FFDC_NO_MEMORY";
    case FFDC_NO_FILES: return "FFDC_NO_FILES";
    case FFDC_LINK_LOOP: return "FFDC_LINK_LOOP";
    case FFDC_NAME_LONG: return "FFDC_NAME_LONG";
    case FFDC_IS_DIR: return "FFDC_IS_DIR";
    case FFDC_FILE_MISSING: return "FFDC_FILE_MISSING";
    case FFDC_FILE_ACCESS: return "FFDC_FILE_ACCESS";
    case FFDC_FILE_CORRUPT: return "FFDC_FILE_CORRUPT";
    case FFDC_FILE_EXIST: return "FFDC_FILE_EXIST";
    case FFDC_LOCK: return "FFDC_LOCK";
    case FFDC_UNLOCK: return "FFDC_UNLOCK";
    case FFDC_IO_ERROR: return "FFDC_IO_ERROR";
    case FFDC_INV_ENV: return "FFDC_INV_ENV";
    case FFDC_INV_STACKNAME: return "FFDC_INV_STACKNAME";
    case FFDC_INV_RECLEN: return "FFDC_INV_RECLEN";
    case FFDC_INV_RECVERSN: return "FFDC_INV_RECVERSN";
    case FFDC_REC_CORRUPT: return "FFDC_REC_CORRUPT";
    case FFDC_INV_FID: return "FFDC_INV_FID";
    case FFDC_REMOTE_FID: return "FFDC_REMOTE_FID";
    case FFDC_TRUNCATED: return "FFDC_TRUNCATED";
    case FFDC_UNSUPPORTED: return "FFDC_UNSUPPORTED";
    default: return "FFDC_UNKNOWN";
    }
}

// Runs only for the exact value 1, which fc_debug_start returns on success. The result of fc_debug
// is dropped, so a failed trace does not change what the calling routine returns.
void fc_trace(int debug_active, const char *debug_file, const char *routine,
              const char *fmt, ...)
{
    if (debug_active != 1 || debug_file == nullptr)
        return;
    char text[FC_DEBUG_MSG_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // The text is already expanded. Passing it through "%s" keeps a percent sign in it from being
    // read as a conversion a second time.
    fc_debug(debug_file, routine, "%s", text);
}

// Hands rc back unchanged, so a routine can trace and return in one statement.
int fc_trace_ret(int debug_active, const char *debug_file, const char *routine, int rc)
{
    fc_trace(debug_active, debug_file, routine, "Returning %s(%d) to caller\n",
             fc_status_name(rc), rc);
    return rc;
}

void fc_format_ctrl_line(char out[FC_DEBUG_CTRL_LEN + 1], long next, long wraps, long size)
{
    // Five digits are all a field has room for. Three keys of 6 with 5 digits each, two blanks and
    // the newline give 3 * 11 + 3 = 36 bytes; a longer number would push the line into the first
    // entry, so 123456 is written as 99999.
    auto clamp = [](long v) { return std::clamp(v, 0L, 99999L); };
    snprintf(out, FC_DEBUG_CTRL_LEN + 1, "%s%-5ld %s%-5ld %s%-5ld\n", "FCTFO=", clamp(next),
             "FCTFW=", clamp(wraps), "FCTFS=", clamp(size));
}

// Needs a buffer of FC_DEBUG_ENTRY_MAX bytes and uses up ap, which the caller starts and ends.
// Returns the length without the NUL; text that does not fit is cut.
int fc_format_debug_info(char *output_buffer, const char *routine, const char *fmt,
                         va_list ap)
{
    EntryBuf e{output_buffer};
    output_buffer[0] = '\0';

    char when[32];
    time_t now = time(nullptr);
    // ctime_r ends its text with a newline, and the header format counts on that, so the
    // substitute brings one too.
    if (ctime_r(&now, when) == nullptr)
        snprintf(when, sizeof when, "%s", "(no time)\n");
    char head[FC_DEBUG_ENTRY_MAX];
    snprintf(head, sizeof head, "%s%s\t%s%s\n\t%s%d %s%d\n", "\001", when, "FFDC Routine: ",
             routine, "Called by PID ", static_cast<int>(getpid()), "Thread ",
             static_cast<int>(gettid()));
    e.add(head);

    char msg[FC_DEBUG_MSG_MAX + 1];
    vsnprintf(msg, sizeof msg, fmt, ap);

    // Lines of at most 72 characters: a newline close enough ends the line, otherwise
    // the line is cut and given one.
    const char *rest = msg;
    size_t left = strlen(msg);
    while (left > 0) {
        size_t limit = std::min<size_t>(FC_DEBUG_LINE_MAX, left);
        const char *nl = static_cast<const char *>(memchr(rest, '\n', left));
        e.add("\t", 1);
        // A newline directly after 72 characters still counts, which avoids an empty extra line.
        // Without a newline, 100 characters become lines of 72 and 28, each given its own.
        if (nl != nullptr && static_cast<size_t>(nl - rest) <= limit) {
            size_t n = static_cast<size_t>(nl - rest) + 1;
            e.add(rest, n);
            rest += n;
            left -= n;
        } else {
            e.add(rest, limit);
            e.add("\n", 1);
            rest += limit;
            left -= limit;
        }
    }
    return static_cast<int>(e.len);
}

// Works on a copy with a NUL added, since strstr needs one and buf has none. Values are stored as
// they are parsed, so after a failure some outputs may already be set.
int fc_get_file_ctrl_info(const char *buf, size_t len, long *record_pos, long *wrapped,
                          long *end_pos)
{
    char line[FC_DEBUG_CTRL_LEN + 1];
    size_t n = std::min<size_t>(len, FC_DEBUG_CTRL_LEN);
    memcpy(line, buf, n);
    line[n] = '\0';
    const char *keys[3] = {"FCTFO=", "FCTFW=", "FCTFS="};
    long *vals[3] = {record_pos, wrapped, end_pos};
    for (int i = 0; i < 3; ++i) {
        const char *k = strstr(line, keys[i]);
        if (k == nullptr)
            return FFDC_FILE_CORRUPT;
        k += 6;
        long v = 0;
        int digits = 0;
        // The padding blank ends a short number. The limit of five digits matches the written
        // width and keeps v at 99999 or less, so it cannot overflow.
        while (digits < 5 && k[digits] >= '0' && k[digits] <= '9') {
            v = v * 10 + (k[digits] - '0');
            ++digits;
        }
        if (digits == 0)
            return FFDC_FILE_CORRUPT;
        *vals[i] = v;
    }
    return FFDC_SUCCESS;
}

// After a wrap, a new entry usually ends in the middle of an older one. This blanks the rest of
// that one up to the next entry mark: a mark 130 bytes after pos clears 130 bytes. If a NUL comes
// first, or no mark is within reach, nothing is changed and the result is still success.
int fc_clear_record_remnant(int fildes, off_t pos, off_t end)
{
    if (pos >= end)
        return FFDC_SUCCESS;
    char buf[FC_DEBUG_ENTRY_MAX];
    size_t want = static_cast<size_t>(std::min<off_t>(sizeof buf, end - pos));
    if (lseek(fildes, pos, SEEK_SET) != pos)
        return FFDC_FILE_CORRUPT;
    ssize_t got = fc_read_full(fildes, buf, want);
    if (got < 0)
        return FFDC_FILE_CORRUPT;
    for (ssize_t i = 0; i < got; ++i) {
        if (buf[i] == '\0')
            break;
        if (buf[i] == kEntryMark) {
            // The next entry starts exactly here, so there is no remnant.
            if (i == 0)
                break;
            // Reading moved the file offset, and fclear works from the current one, so it has to
            // be set back first.
            if (lseek(fildes, pos, SEEK_SET) != pos || fclear(fildes, i) != i)
                return FFDC_FILE_CORRUPT;
            break;
        }
    }
    return FFDC_SUCCESS;
}

// Expects the file locked and its offset at 0, as fc_debug provides. On success the offset is 0
// again; after a failure it may be anywhere.
int fc_record_debug_info(int fildes, const char *entry, size_t len)
{
    char ctrl[FC_DEBUG_CTRL_LEN];
    if (fc_read_full(fildes, ctrl, sizeof ctrl) != static_cast<ssize_t>(sizeof ctrl))
        return FFDC_FILE_CORRUPT;
    long next = 0, wraps = 0, size = 0;
    if (fc_get_file_ctrl_info(ctrl, sizeof ctrl, &next, &wraps, &size) != 0)
        return FFDC_FILE_CORRUPT;

    // Control values that do not describe this file would make the arithmetic below
    // run outside it (or grow it); such a file is left alone.
    struct stat st;
    if (fstat(fildes, &st) != 0)
        return FFDC_FILE_CORRUPT;
    const long entry_len = static_cast<long>(len);
    // next must lie behind the control line and leave room for the 22-byte recycle marker. The
    // last test refuses an entry that would not fit even directly after the control line, where
    // wrapping could not help.
    if (size > st.st_size || next < FC_DEBUG_CTRL_LEN || next + 23 > size ||
        FC_DEBUG_CTRL_LEN + entry_len + 23 >= size)
        return FFDC_FILE_CORRUPT;

    // With size 1000 and next 800, an entry of 176 bytes gives 999 and is appended, while one of
    // 180 gives 1003 and wraps. What is appended therefore leaves room for the end marker now and
    // for a recycle marker at the next call.
    if (entry_len + next + 23 >= size) {
        if (lseek(fildes, next, SEEK_SET) != next ||
            !fc_write_all(fildes, kRecycleMarker, kRecycleLen))
            return FFDC_FILE_CORRUPT;
        // Entries from an earlier round may stand behind the marker; they are blanked so that they
        // do not read as current ones.
        off_t tail = size - next - 23;
        if (tail > 0 && fclear(fildes, tail) != tail)
            return FFDC_FILE_CORRUPT;
        next = FC_DEBUG_CTRL_LEN;
        ++wraps;
    }

    if (lseek(fildes, next, SEEK_SET) != next || !fc_write_all(fildes, entry, len))
        return FFDC_FILE_CORRUPT;
    // Moves past the entry but not past the end marker, so the next append overwrites the marker
    // and just one remains at the end.
    next += entry_len;
    if (!fc_write_all(fildes, kEndMarker, kEndLen))
        return FFDC_FILE_CORRUPT;

    if (wraps > 0 && fc_clear_record_remnant(fildes, next + kEndLen, size) != 0)
        return FFDC_FILE_CORRUPT;

    char line[FC_DEBUG_CTRL_LEN + 1];
    fc_format_ctrl_line(line, next, wraps, size);
    if (lseek(fildes, 0, SEEK_SET) != 0 || !fc_write_all(fildes, line, FC_DEBUG_CTRL_LEN) ||
        lseek(fildes, 0, SEEK_SET) != 0)
        return FFDC_FILE_CORRUPT;
    return FFDC_SUCCESS;
}

extern "C" ZT_EXPORT int fc_debug(const char *trace_filename, const char *interface_name,
                                  const char *debug_info_fmt, ...)
{
    if (trace_filename == nullptr)
        return FFDC_INV_PARAM1;
    if (interface_name == nullptr)
        return FFDC_INV_PARAM2;
    if (debug_info_fmt == nullptr)
        return FFDC_INV_PARAM3;

    // Built before the file is opened, so the lock is held for the file work alone.
    char entry[FC_DEBUG_ENTRY_MAX];
    va_list ap;
    va_start(ap, debug_info_fmt);
    int len = fc_format_debug_info(entry, interface_name, debug_info_fmt, ap);
    va_end(ap);

    // Only a regular file of this user that nobody else may write, reached without a
    // symbolic link: the entries may hold what the caller recorded.
    int fd = fc_open_own_file(trace_filename);
    if (fd < 0) {
        switch (errno) {
        case ENOENT: return FFDC_FILE_MISSING;
        case EACCES:
        case EPERM: return FFDC_FILE_ACCESS;
        case ENOTDIR: return FFDC_DIR_MISSING;
        case ENFILE:
        case EMFILE: return FFDC_NO_FILES;
        case EROFS: return FFDC_NO_CREATE;
        case ELOOP: return FFDC_LINK_LOOP;
        default: return FFDC_FAILURE;
        }
    }

    int rc;
    {
        std::lock_guard<std::mutex> guard(debug_mutex);
        if (!fc_lock_whole_file(fd)) {
            close(fd);
            return FFDC_LOCK;
        }
        rc = fc_record_debug_info(fd, entry, static_cast<size_t>(len));
        // lockf works from the current offset, and a failed append may have left that anywhere;
        // without the seek, only part of the file would be unlocked. A failure here is reported
        // instead of rc, even if the entry was written.
        if (lseek(fd, 0, SEEK_SET) != 0 || lockf(fd, F_ULOCK, 0) != 0) {
            close(fd);
            return FFDC_UNLOCK;
        }
    }
    close(fd);
    if (rc == FFDC_FILE_CORRUPT)
        return FFDC_FILE_CORRUPT;
    return rc == 0 ? FFDC_SUCCESS : FFDC_FAILURE;
}

// The buffer must hold FC_PATH_BUF bytes. It is left empty when the variable is unset or too long;
// in the other cases it keeps the name, even if the result is an error.
extern "C" ZT_EXPORT int fc_is_debug_file_set(char *trace_filename)
{
    if (trace_filename == nullptr)
        return FFDC_INV_PARAM1;
    trace_filename[0] = '\0';
    const char *v = getenv("FFDCDEBUG");
    if (v == nullptr)
        return FC_DEBUG_UNSET;
    if (strlen(v) > FC_PATH_BUF - 1)
        return FFDC_NAME_LONG;
    memcpy(trace_filename, v, strlen(v) + 1);

    struct stat st;
    if (stat(trace_filename, &st) == 0)
        return S_ISDIR(st.st_mode) ? FFDC_IS_DIR : FC_DEBUG_EXISTS;
    switch (errno) {
    // stat also reports this when a parent directory is missing, so the answer does not promise
    // that creating the file will work.
    case ENOENT: return FC_DEBUG_CREATE;
    case EACCES: return FFDC_DIR_ACCESS;
    case ENOTDIR: return FFDC_DIR_MISSING;
    case ENAMETOOLONG: return FFDC_NAME_LONG;
    case ELOOP: return FFDC_LINK_LOOP;
    case ESTALE: return FFDC_DIR_STALE;
    // The file is there; only its size or another number does not fit into struct stat.
    case EOVERFLOW: return FC_DEBUG_EXISTS;
    default: return FFDC_FAILURE;
    }
}

extern "C" ZT_EXPORT int fc_create_debug_file(const char *debug_file)
{
    return fc_allocate_file(0, nullptr, debug_file, FC_DEBUG_SIZE, FC_DEBUG_MIN_SIZE,
                            nullptr);
}

// Reduces the results to the flag fc_trace expects: 1 when the file exists or was just created, 0
// for an unset variable, a directory or an error. The name stored in debug_file is the one to pass
// on with the flag.
extern "C" ZT_EXPORT int fc_debug_start(char *debug_file)
{
    int r = fc_is_debug_file_set(debug_file);
    if (r == FC_DEBUG_EXISTS)
        return 1;
    if (r == FC_DEBUG_CREATE)
        return fc_create_debug_file(debug_file) == FFDC_SUCCESS ? 1 : 0;
    return 0;
}
