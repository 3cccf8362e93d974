// The System V segment of each manager with Counter or Quantity attributes. The daemon
// makes it private (IPC_PRIVATE, 0660), writes a guard page 0 that nobody writes again,
// and names it in the key file lck/mc/RM<name>SHM so that a restarted daemon takes it over;
// a segment is taken over or removed only when the daemon's own user made it.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_rm.h"
#include "resmond_start.h"
#include "resmond_trace.h"
#include "rm_shm.h"

// Creates, finds again, checks and removes the shared memory segments. shm_reclaim_shm_segs reads
// the key files and puts each segment that passes its tests back on seg_ctrl_list; shm_get_shm_seg
// makes one on demand, and shm_chk_shm_segs looks for damage to the guard pages. The list entry,
// the seg pointer of the connection and rm_shm_id describe the same segment, so add_segment and
// shm_del_shm_seg change them together. The daemon attaches a segment just long enough to read or
// write the guard page.
RSM_SOURCE("diz/mcdaemon/rm/resmond_shm");

rsm_shm_seg *seg_ctrl_list;
// Tells the caller of shm_get_shm_seg whether that call made a segment (1) or not (0); each call
// resets it.
int shm_new_segment;

namespace {

constexpr int kSyscallMessage = 35; // 2610-202
constexpr int kDirMessage = 41;     // 2610-208

void syscall_message(const char *call, int e) { LOG_ERR(kSyscallMessage, call, e, strerror(e)); }

std::string key_path(const char *name) { return rsm_cluster_path((std::string("lck/mc/RM") + name + "SHM").c_str()); }

// The step in which segments grow, in bytes. With shm_alloc_size 4 and 4096-byte pages it is
// 16384; zero or a negative setting takes the default page count.
uint32_t increment() { return static_cast<uint32_t>((shm_alloc_size > 0 ? shm_alloc_size : RM_SHM_DEFAULT_PAGES) * resmond_pagesize); }

// The manager must not have a segment yet, since its seg pointer is overwritten. Walking the links
// by address lets an empty list need no case of its own.
rsm_shm_seg *add_segment(rsrc_mgr_ctrl_t *rm, int id)
{
    auto *s = static_cast<rsm_shm_seg *>(resmond_malloc(sizeof(rsm_shm_seg)));
    *s = {nullptr, RSM_SEG_EYE, id, rm, 0};
    rsm_shm_seg **at = &seg_ctrl_list;
    while (*at != nullptr)
        at = &(*at)->next;
    *at = s;
    rm_conn(rm)->seg = s;
    rm->rm_shm_id = id;
    return s;
}

void unlink_key(const std::string &path)
{
    if (unlink(path.c_str()) != 0 && errno != ENOENT)
        syscall_message("unlink", errno);
}

// The rest of the field must be zero, so a prefix does not match: a field with "abcd" fails for
// "abc" at its fourth byte. Text that leaves no room for a terminator fails as well.
bool zero_after(const uint8_t *field, size_t size, const char *text)
{
    const size_t n = strlen(text);
    if (n >= size || memcmp(field, text, n) != 0)
        return false;
    for (size_t i = n; i < size; ++i)
        if (field[i] != 0)
            return false;
    return true;
}

// Takes over one key file's segment, or removes what is stale.
void reclaim(const char *file, const std::string &name)
{
    const std::string path = rsm_cluster_path((std::string("lck/mc/") + file).c_str());
    // O_NONBLOCK keeps a FIFO under this name from blocking the daemon. The tests below use the
    // open descriptor, so they apply to the very file that is read.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_112, static_cast<unsigned>(errno), path.c_str());
        unlink_key(path);
        return;
    }
    char text[32] = {};
    struct stat st;
    // A key file is root's own: one another user may write names no segment of ours.
    const bool sound = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
                       (st.st_mode & 022) == 0;
    const ssize_t n = sound ? read(fd, text, 31) : -1;
    close(fd);
    if (n <= 0) {
        syscall_message("read", n < 0 ? errno : 0);
        unlink_key(path);
        return;
    }
    long id, size;
    shm_parse_key_line(text, static_cast<size_t>(n), &id, &size);
    const int rm_id = cdbi_get_rm_id(name.c_str());
    rsrc_mgr_ctrl_t *rm = rm_id >= 0 ? rsm_manager(static_cast<uint32_t>(rm_id)) : nullptr;
    // The size is taken before the identifier is judged, because a line such as "-1 65536" names
    // no segment but still carries the size for the next one.
    if (rm != nullptr && size > 0 && size <= INT32_MAX)
        rm_conn(rm)->shm_size = static_cast<uint32_t>(size);
    if (id < 0 || id > INT32_MAX) {
        unlink_key(path);
        return;
    }
    shmid_ds ds;
    if (shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) {
        unlink_key(path);
        return;
    }
    // The segment must hold at least one page, since check_red_zone reads a whole one. At most one
    // process may be attached; the daemon itself is not at this point.
    if (ds.shm_perm.uid != geteuid() || ds.shm_perm.gid != getegid() || ds.shm_perm.cuid != geteuid() ||
        ds.shm_segsz < static_cast<size_t>(resmond_pagesize) || ds.shm_nattch > 1) {
        rsm_trace_text(TRC_SHM, "shm", "segment %ld of %s left alone\n", id, name.c_str());
        unlink_key(path);
        return;
    }
    void *at = shmat(static_cast<int>(id), nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void *>(-1)) {
        // EINVAL means the segment vanished after IPC_STAT, which is no error worth a message.
        if (errno != EINVAL)
            syscall_message("shmat", errno);
        unlink_key(path);
        return;
    }
    const int intact = check_red_zone(static_cast<const uint8_t *>(at), name.c_str());
    shmdt(at);
    if (!intact) {
        rsm_trace_text(TRC_SHM, "shm", "segment %ld of %s damaged: left alone\n", id, name.c_str());
        unlink_key(path);
        return;
    }
    // Only a segment proven to be the daemon's own and intact is removed when no manager goes with
    // it; in the cases above just the key file goes.
    if (rm == nullptr) {
        shmctl(static_cast<int>(id), IPC_RMID, nullptr);
        unlink_key(path);
        return;
    }
    if (rm->rm_conn != nullptr && rm->rm_conn->seg != nullptr) {
        unlink_key(path);
        return;
    }
    // The larger size wins: a key line with 16384 and a segment of 32768 bytes give 32768.
    if (static_cast<uint32_t>(ds.shm_segsz) > rm_conn(rm)->shm_size)
        rm_conn(rm)->shm_size = static_cast<uint32_t>(ds.shm_segsz);
    add_segment(rm, static_cast<int>(id));
    rsm_trace_text(TRC_SHM, "shm", "segment %ld of %s taken over\n", id, name.c_str());
}

void dump_red_zone(const rsm_shm_seg *s, const uint8_t *page0)
{
    char file[320];
    snprintf(file, sizeof file, "rzdump.RM%s.%ld", s->rm->rm_name, static_cast<long>(time(nullptr)));
    // The name is relative, so the dump lands in the working directory. O_EXCL refuses an existing
    // file, and that failure is only recorded.
    const int fd = open(file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_113, static_cast<unsigned>(errno), file);
        return;
    }
    const ssize_t n = write(fd, page0, static_cast<size_t>(resmond_pagesize));
    (void)n;
    close(fd);
    RSM_RECORD(RSM_ER_114, static_cast<unsigned>(s->id), file);
}

} // namespace

// "123 65536" gives 123 and 65536, "-1 65536" gives -1 and 65536, and "abc" gives -1 and 0. An id
// of -1 means no segment, a size of 0 that none is known.
void shm_parse_key_line(const char *bytes, size_t length, long *id, long *size)
{
    char text[32] = {};
    // At most 31 of the 32 zeroed bytes are filled, so strtol always meets a terminator even
    // though the file's bytes have none.
    memcpy(text, bytes, length < 31 ? length : 31);
    char *end = nullptr;
    errno = 0;
    *id = strtol(text, &end, 10);
    *size = 0;
    if (end == text || errno != 0)
        *id = -1; // no number: nothing to take over
    if (*end == ' ')
        *size = strtol(end + 1, nullptr, 10);
    if (*size < 0 || *size > INT32_MAX)
        *size = 0;
}

// check_red_zone tests the same layout field by field, so the two must change together; otherwise
// sound segments are reported as damaged.
void shm_write_red_zone(uint8_t *page, const char *rm_name)
{
    memset(page, 0, static_cast<size_t>(resmond_pagesize));
    memcpy(page, RM_SHM_MAGIC, RM_SHM_MAGIC_LEN);
    memcpy(page + RM_SHM_MAGIC_LEN, &RM_SHM_VERSION_WORD, 4);
    // Copying one byte less than the field leaves its last byte zero from the memset, so the text
    // is always terminated.
    strncpy(reinterpret_cast<char *>(page + RM_SHM_CLUSTER_AT), cluster_id, RM_SHM_FIELD_LEN - 1);
    strncpy(reinterpret_cast<char *>(page + RM_SHM_NAME_AT), rm_name, RM_SHM_FIELD_LEN - 1);
    // Fills the rest of the page with words counting down to 1; if 16 bytes were left they would
    // hold 4, 3, 2, 1. A stray write of another value, zero included, then shows up.
    for (uint32_t at = RM_SHM_COUNTDOWN_AT, v = static_cast<uint32_t>((resmond_pagesize - RM_SHM_COUNTDOWN_AT) / 4); v > 0;
         at += 4, --v)
        memcpy(page + at, &v, 4);
}

// Returns 1 only if the whole pattern matches. The cluster and manager names are part of it, so a
// segment written under another cluster_id is not accepted.
int check_red_zone(const uint8_t *page, const char *rm_name)
{
    uint32_t w;
    if (memcmp(page, RM_SHM_MAGIC, RM_SHM_MAGIC_LEN) != 0)
        return 0;
    memcpy(&w, page + RM_SHM_MAGIC_LEN, 4);
    if (w != RM_SHM_VERSION_WORD || !zero_after(page + RM_SHM_CLUSTER_AT, RM_SHM_FIELD_LEN, cluster_id) ||
        !zero_after(page + RM_SHM_NAME_AT, RM_SHM_FIELD_LEN, rm_name))
        return 0;
    memcpy(&w, page + RM_SHM_ZERO_AT, 4);
    if (w != 0)
        return 0;
    for (uint32_t at = RM_SHM_COUNTDOWN_AT, v = static_cast<uint32_t>((resmond_pagesize - RM_SHM_COUNTDOWN_AT) / 4); v > 0;
         at += 4, --v) {
        memcpy(&w, page + at, 4);
        if (w != v)
            return 0;
    }
    return 1;
}

// Truncates an existing file on purpose, because the line is rewritten when a segment is made or
// removed with its size kept.
int mk_key_file(const char *path, const char *line)
{
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        RSM_RECORD(RSM_ER_112, static_cast<unsigned>(errno), path);
        return -1;
    }
    fchmod(fd, 0600); // an older file keeps its mode through O_TRUNC
    const size_t n = strlen(line);
    const ssize_t w = write(fd, line, n);
    // errno is saved first, since close may change it.
    const int e = errno;
    close(fd);
    // A short write counts as failure and the file is removed: "12" left over from "1234 65536"
    // would name a different segment.
    if (w != static_cast<ssize_t>(n)) {
        syscall_message("write", w < 0 ? e : 0);
        unlink(path);
        return -1;
    }
    return 0;
}

void shm_reclaim_shm_segs()
{
    const std::string dir = rsm_cluster_path("lck/mc");
    DIR *d = opendir(dir.c_str());
    if (d == nullptr) {
        const int e = errno;
        LOG_ERR(kDirMessage, "opendir", dir.c_str(), e, strerror(e));
        return;
    }
    for (;;) {
        // readdir returns null both at the end and on error; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const dirent *e = readdir(d);
        if (e == nullptr) {
            if (errno != 0) {
                const int err = errno;
                LOG_ERR(kDirMessage, "readdir", dir.c_str(), err, strerror(err));
            }
            break;
        }
        const size_t n = strlen(e->d_name);
        // Six characters are the least for "RM", a name of one character and "SHM". "RMabcSHM" has
        // 8, so n - 5 = 3 characters from position 2 give "abc".
        if (n < 6 || strncmp(e->d_name, "RM", 2) != 0 || strcmp(e->d_name + n - 3, "SHM") != 0)
            continue;
        reclaim(e->d_name, std::string(e->d_name + 2, n - 5));
    }
    closedir(d);
}

// With an id, the call only confirms that it is the manager's current segment and returns 0. Any
// other id removes the current segment and returns -1. With -1 it returns the existing segment or
// makes a new one.
int shm_get_shm_seg(rsrc_mgr_ctrl_t *rm, int id)
{
    rsm_rm_conn *c = rm_conn(rm);
    shm_new_segment = 0;
    if (id != -1) {
        if (c->seg != nullptr && c->seg->id == id)
            return 0;
        if (c->seg != nullptr)
            shm_del_shm_seg(c->seg, 0);
        return -1;
    }
    if (c->seg != nullptr)
        return 0;
    const uint32_t size = c->shm_size > 0 ? c->shm_size : increment();
    const int made = shmget(IPC_PRIVATE, size, IPC_CREAT | IPC_EXCL | 0660);
    if (made < 0) {
        syscall_message("shmget", errno);
        return -1;
    }
    rsm_trace_text(TRC_SHM, "shm", "segment %d of %s, %u bytes\n", made, rm->rm_name, size);
    const std::string key = key_path(rm->rm_name);
    const std::string line = std::to_string(made) + " " + std::to_string(size) + "\n";
    // A segment without a key file could not be found again after a restart, so it is removed at
    // once when the file cannot be written.
    if (mk_key_file(key.c_str(), line.c_str()) != 0) {
        shmctl(made, IPC_RMID, nullptr);
        return -1;
    }
    void *at = shmat(made, nullptr, 0);
    if (at == reinterpret_cast<void *>(-1)) {
        syscall_message("shmat", errno);
        unlink_key(key);
        shmctl(made, IPC_RMID, nullptr);
        return -1;
    }
    shm_write_red_zone(static_cast<uint8_t *>(at), rm->rm_name);
    // The daemon does not stay attached, so between checks the attach count reflects other
    // processes alone.
    shmdt(at);
    c->shm_size = size;
    add_segment(rm, made);
    shm_new_segment = 1;
    return 0;
}

void shm_del_shm_seg(rsm_shm_seg *s, int keep_size)
{
    rsrc_mgr_ctrl_t *rm = s->rm;
    // IPC_RMID only marks the segment. A process still attached keeps its memory until it
    // detaches.
    if (shmctl(s->id, IPC_RMID, nullptr) != 0)
        syscall_message("shmctl(IPC_RMID)", errno);
    const std::string key = key_path(rm->rm_name);
    const std::string line = "-1 " + std::to_string(rm_conn(rm)->shm_size) + "\n";
    // With keep_size the file stays as "-1 <size>", so a restarted daemon knows the size but looks
    // for no segment. If that line cannot be written the file is removed, as a stale one would
    // name the old id.
    if (!keep_size || mk_key_file(key.c_str(), line.c_str()) != 0)
        unlink_key(key);
    rsm_trace_text(TRC_SHM, "shm", "segment %d of %s removed%s\n", s->id, rm->rm_name, keep_size ? ", size kept" : "");
    for (rsm_shm_seg **at = &seg_ctrl_list; *at != nullptr; at = &(*at)->next)
        if (*at == s) {
            *at = s->next;
            break;
        }
    rm_conn(rm)->seg = nullptr;
    rm->rm_shm_id = -1;
    // The entry is gone after this call, so a caller must not use its pointer again.
    free(s);
}

// Only the size for the next segment changes; an existing one keeps its length. With a step of
// 16384, 0 becomes 32768 and 65536 becomes 81920.
void shm_update_seg_size(rsrc_mgr_ctrl_t *rm)
{
    rsm_rm_conn *c = rm_conn(rm);
    c->shm_size = (c->shm_size > 0 ? c->shm_size : increment()) + increment();
    rsm_trace_text(TRC_SHM, "shm", "next segment of %s: %u bytes\n", rm->rm_name, c->shm_size);
}

void shm_chk_shm_segs()
{
    for (rsm_shm_seg *s = seg_ctrl_list; s != nullptr; s = s->next) {
        // A damaged segment is skipped from then on, so its guard page is dumped once and not at
        // every check.
        if (s->flags & RSM_SEG_DAMAGED)
            continue;
        void *at = shmat(s->id, nullptr, SHM_RDONLY);
        if (at == reinterpret_cast<void *>(-1)) {
            LOG_SYSCALL("shmat", errno);
            resmond_exit(1);
        }
        if (!check_red_zone(static_cast<const uint8_t *>(at), s->rm->rm_name)) {
            s->flags |= RSM_SEG_DAMAGED;
            // The dump is taken while the page is still attached; after shmdt the pointer is no
            // longer valid.
            dump_red_zone(s, static_cast<const uint8_t *>(at));
        }
        shmdt(at);
    }
}
