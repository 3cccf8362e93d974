// The map files: which exist, whether they changed since the last read, and the reading
// of one mechanism's entries, local file first. Each file is read under a shared lock
// through a stream of 1024-byte lines; a longer line is skipped whole, so that no tail of
// a long comment or value ever reads as an entry of its own. Files and locks are given
// back on every path, also when the thread is cancelled (the stack unwinds).
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zt_safefile.h>
#include <ztsec_has_int.h>

#include "idm_internal.h"

// Finds which map files count, decides from a stamp whether they changed, and turns matching lines
// into an array of entries. idm__native_read_mapfiles drives it: the stamp test comes first, then
// each file in use passes through MapFile for opening and locking, read_file for splitting into
// lines and idm__parse_map_line for the entry. Entries collects the results across files and gives
// them up only when all were read, so the caller's array and stamp change together or not at all.
// The order of these paths becomes the order of the entries.
const char *const idm__map_paths[IDM_MAP_FILES] = {
    "/var/zt/cfg/ztsec_map.local",
    "/var/zt/cfg/ztsec_map.global",
    "/usr/sbin/kestiv/cfg/ztsec_map.global",
};

namespace {

// Indexed like idm__map_paths, so the two arrays must keep the same order.
constexpr zt_uint32_t kFlags[IDM_MAP_FILES] = {IDM_FLAG_LOCAL, IDM_FLAG_GLOBAL,
                                               IDM_FLAG_GLOBAL_DEFAULT};
constexpr zt_uint32_t kGrow = 10;

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

void free_members(sec_idm_native_entry_t *e)
{
    free(e->lhmap);
    free(e->rhmap);
    e->lhmap = e->rhmap = nullptr;
}

char *copy(const char *start, size_t length)
{
    char *s = static_cast<char *>(malloc(length + 1));
    if (s != nullptr) {
        memcpy(s, start, length);
        s[length] = '\0';
    }
    return s;
}

// The set of files in use now: the local one and the first global one that exists.
int find_files(zt_uint32_t *flags, struct stat sb[IDM_MAP_FILES])
{
    *flags = 0;
    // With paths 0 and 1 present the loop stops before path 2, whose sb slot then stays unfilled,
    // so callers look at sb[i] only where the flag of i is set. A missing file just leaves its
    // flag clear; any other stat failure ends the search, so that an existing file is not silently
    // passed over.
    for (int i = 0; i < IDM_MAP_FILES; ++i) {
        if (i == 2 && (*flags & IDM_FLAG_GLOBAL))
            break;
        if (stat(idm__map_paths[i], &sb[i]) == 0)
            *flags |= kFlags[i];
        else if (errno != ENOENT && errno != ENOTDIR)
            return idm__raise(IDM_S_NO_FILE, IM_STAT, idm__map_paths[i], errno);
    }
    if (*flags == 0)
        return idm__raise(IDM_S_NO_FILE, IM_NO_FILES);
    return 0;
}

idm_file_id id_of(const struct stat &sb)
{
    return idm_file_id{sb.st_dev, sb.st_ino, sb.st_size, sb.st_mtim};
}

bool same(const idm_file_id &a, const idm_file_id &b)
{
    return a.dev == b.dev && a.ino == b.ino && a.size == b.size &&
           a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// The growing array of entries read so far; released unless taken.
class Entries {
public:
    ~Entries() { idm__native_release_entry_list(count_, entries_); }
    // Takes over the strings of e when it returns true. On false the caller still owns them, and
    // the array is unchanged because a failed realloc leaves the old block.
    bool add(const sec_idm_native_entry_t &e)
    {
        if (count_ == capacity_) {
            void *p = realloc(entries_, (capacity_ + kGrow) * sizeof *entries_);
            if (p == nullptr)
                return false;
            entries_ = static_cast<sec_idm_native_entry_t *>(p);
            capacity_ += kGrow;
        }
        entries_[count_++] = e;
        return true;
    }
    void take(zt_uint32_t *count, sec_idm_native_entry_t **entries)
    {
        *count = count_;
        *entries = entries_;
        count_ = capacity_ = 0;
        entries_ = nullptr;
    }

private:
    zt_uint32_t count_ = 0;
    zt_uint32_t capacity_ = 0;
    sec_idm_native_entry_t *entries_ = nullptr;
};

// An open, read-locked map file; closing drops the lock.
class MapFile {
public:
    ~MapFile()
    {
        // fclose also closes the descriptor under the stream, so close is left for the case where
        // fdopen failed or was not reached.
        if (stream_ != nullptr)
            fclose(stream_);
        else if (fd_ >= 0)
            close(fd_);
    }
    // 0, 12 (2650-653), 30 (2650-656), 23, 14 (2650-657).
    int open(const char *path, struct stat *sb)
    {
        fd_ = zt::open_regular_for_read(path, false);
        if (fd_ < 0)
            return idm__raise(IDM_S_USE, IM_ACCESS, path);
        // A file that another user could write decides nothing about local identities.
        if (fstat(fd_, sb) != 0 || (sb->st_uid != 0 && sb->st_uid != geteuid()) ||
            (sb->st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return idm__raise(IDM_S_USE, IM_ACCESS, path);
        // sb was filled before the wait for this lock. If a writer changes the file during the
        // wait, the stamp describes the older state, so the next test reports a change and the
        // file is read once more.
        const int rc = sec__readlock_file(fd_, "idm__native_read_mapfiles");
        if (rc == IDM_S_LOCK)
            return idm__raise(IDM_S_LOCK, IM_LOCK, path);
        if (rc != 0)
            return idm__raise(SEC_S_INTERNAL_ERR, IM_INTERNAL, "sec__readlock_file", rc,
                              "idm__native_read_mapfiles");
        stream_ = fdopen(fd_, "r");
        if (stream_ == nullptr)
            return idm__raise(IDM_S_STREAM, IM_STREAM, path);
        return 0;
    }
    FILE *stream() { return stream_; }

private:
    int fd_ = -1;
    FILE *stream_ = nullptr;
};

// Reads one file's entries of the mechanism into the array; 0 or the failure.
int read_file(const char *path, const char *mnemonic, Entries *entries, struct stat *sb)
{
    MapFile file;
    int rc = file.open(path, sb);
    if (rc != 0)
        return rc;
    const zt_int64_t now = time(nullptr);
    char line[IDM_LINE_MAX + 2];
    bool overlong = false;
    while (fgets(line, sizeof line, file.stream()) != nullptr) {
        size_t n = strlen(line);
        const bool complete = n > 0 && line[n - 1] == '\n';
        // A piece holds up to 1024 characters. A line of 1023 and its newline fits; a line of 1024
        // comes without its newline, sets the flag, and the next piece, just the newline, is
        // dropped as its tail. A last line that ends without a newline is accepted, since the end
        // of the file was reached.
        if (!complete && !feof(file.stream())) {
            overlong = true; // the rest of this line follows in the next pieces
            continue;
        }
        if (overlong) {
            overlong = false;
            continue;
        }
        if (complete)
            --n;
        sec_idm_native_entry_t e;
        const int got = idm__parse_map_line(line, n, mnemonic, &e);
        // The time is set before add copies the structure. After a failed add the strings still
        // belong to this function; a negative result left none to free.
        if (got < 0 || (got > 0 && (e.time = now, !entries->add(e)))) {
            if (got > 0)
                free_members(&e);
            return idm__raise(SEC_S_MEMORY_ERR, IM_MEMORY2, "idm__native_read_mapfiles",
                              int(sizeof e));
        }
    }
    if (ferror(file.stream()))
        return idm__raise(IDM_S_STREAM, IM_STREAM, path);
    return 0;
}

} // namespace

// Accepts two forms. For the mnemonic krb5, "krb5: u1 = local1" gives lhmap "u1" and rhmap
// "local1", and "krb5: !u1" gives a denial with rhmap null. Text after the last word taken is
// ignored, and a line of neither form returns 0 without a message.
int idm__parse_map_line(const char *line, size_t length, const char *mnemonic,
                        sec_idm_native_entry_t *entry)
{
    // The text before any "#", without a carriage return at its end.
    if (const void *hash = memchr(line, '#', length))
        length = size_t(static_cast<const char *>(hash) - line);
    if (length > 0 && line[length - 1] == '\r')
        --length;
    const char *p = line;
    const char *end = line + length;
    while (p < end && blank(*p))
        ++p;
    const size_t m = strlen(mnemonic);
    // The length test leaves at least one character after the mnemonic, so p[m] can be read. The
    // colon must follow directly, so krb5 does not match a line for krb5x.
    if (size_t(end - p) <= m || memcmp(p, mnemonic, m) != 0 || p[m] != ':')
        return 0;
    p += m + 1;
    if (memchr(p, '\0', size_t(end - p)) != nullptr)
        return 0;
    while (p < end && blank(*p))
        ++p;
    const bool has_equals = memchr(p, '=', size_t(end - p)) != nullptr;
    memset(entry, 0, sizeof *entry);
    if (!has_equals) {
        if (p == end || *p != '!')
            return 0;
        ++p;
        while (p < end && *p == ' ')
            ++p;
        const char *id = p;
        while (p < end && !blank(*p))
            ++p;
        if (p == id)
            return 0;
        entry->flags = SEC_IDM_ENTRY_DENIAL;
        entry->lhmap = copy(id, size_t(p - id));
        return entry->lhmap != nullptr ? 1 : -1;
    }
    if (*p == '!')
        return 0;
    const char *id = p;
    while (p < end && !blank(*p) && *p != '=')
        ++p;
    const char *id_end = p;
    while (p < end && blank(*p))
        ++p;
    if (id_end == id || p == end || *p != '=')
        return 0;
    ++p;
    while (p < end && blank(*p))
        ++p;
    const char *local = p;
    while (p < end && !blank(*p))
        ++p;
    if (p == local)
        return 0;
    entry->lhmap = copy(id, size_t(id_end - id));
    entry->rhmap = copy(local, size_t(p - local));
    if (entry->lhmap == nullptr || entry->rhmap == nullptr) {
        free_members(entry);
        return -1;
    }
    return 1;
}

int idm__native_test_mapfiles(const idm_map_stamp *stamp)
{
    zt_uint32_t flags;
    struct stat sb[IDM_MAP_FILES];
    const int rc = find_files(&flags, sb);
    if (rc != 0)
        return rc;
    // Differing flags mean that the set of files changed, for example when a global file appears
    // and takes over from the default one.
    if (stamp->flags == 0 || flags != stamp->flags)
        return 1;
    for (int i = 0; i < IDM_MAP_FILES; ++i)
        if ((flags & kFlags[i]) && !same(id_of(sb[i]), stamp->files[i]))
            return 1;
    return 0;
}

int idm__native_read_mapfiles(const char *mnemonic, idm_map_stamp *stamp, zt_uint32_t *count,
                              sec_idm_native_entry_t **entries)
{
    if (mnemonic == nullptr || stamp == nullptr || count == nullptr || entries == nullptr)
        return idm__raise(SEC_S_INTERNAL_ERR, IM_INTERNAL_PARAM, "idm__native_read_mapfiles", 0,
                          0u);
    int rc = idm__native_test_mapfiles(stamp);
    // The result is turned round here: unchanged files, 0 from the test, become 1 for the caller,
    // and changed ones go on to the reading.
    if (rc != 1)
        return rc == 0 ? 1 : rc;
    zt_uint32_t flags;
    struct stat sb[IDM_MAP_FILES];
    rc = find_files(&flags, sb);
    if (rc != 0)
        return rc;
    Entries read;
    idm_map_stamp now = {};
    for (int i = 0; i < IDM_MAP_FILES; ++i) {
        if ((flags & kFlags[i]) == 0)
            continue;
        struct stat opened;
        rc = read_file(idm__map_paths[i], mnemonic, &read, &opened);
        if (rc != 0)
            return rc;
        // The stamp comes from the descriptor that was read, not from the earlier stat, so a file
        // replaced in between is recorded as what was really read.
        now.files[i] = id_of(opened);
    }
    now.flags = flags;
    *stamp = now;
    read.take(count, entries);
    return 0;
}

void idm__native_release_entry_list(zt_uint32_t count, sec_idm_native_entry_t *entries)
{
    if (entries == nullptr)
        return;
    for (zt_uint32_t i = 0; i < count; ++i)
        free_members(&entries[i]);
    free(entries);
}
