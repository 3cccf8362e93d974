// The access control file editor: the file is read whole under its lock, the lines are
// classified by their first character only (a letter: a stanza header; '#': a comment;
// anything else: an entry), and the new text is written to a fresh file beside F that is
// synced and renamed onto it.
#include "ACLFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

#include <zt_safefile.h>

namespace {

constexpr const char *DEFAULT_FILE = "/var/zt/cfg/ztdiz.acls";
constexpr const char *TEMPLATE_FILE = "/usr/sbin/kestiv/cfg/ztdiz.acls";
constexpr size_t IDENTITY_WIDTH = 128;
// A lock held by another for this long fails the edit with 2.
constexpr int LOCK_SECONDS = 3;

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The first white-space-delimited token of a line, cut at the width of an identity.
std::string_view first_token(std::string_view line)
{
    size_t i = 0;
    while (i < line.size() && is_blank(line[i]))
        ++i;
    size_t j = i;
    while (j < line.size() && !is_blank(line[j]))
        ++j;
    return line.substr(i, std::min(j - i, IDENTITY_WIDTH));
}

bool same_identity(std::string_view token, const char *identity)
{
    const size_t n = strnlen(identity, IDENTITY_WIDTH);
    return token.size() == n && strncasecmp(token.data(), identity, n) == 0;
}

// A text that would start a line of its own, or split one, in the written file.
bool bad_word(const char *s, bool allow_blanks)
{
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; ++p)
        if (is_control(*p) || (!allow_blanks && *p == ' '))
            return true;
    return false;
}

void entry_line(std::string &out, const StanzaEntry &e)
{
    char line[400];
    int n = snprintf(line, sizeof line, "\t%30s\t%s %-2s", e.HostName, get_permission_type(e.PermType),
                     get_permission_level(e.PermLevel));
    out.append(line, static_cast<size_t>(n));
    if (e.Comment[0] != '\0') {
        n = snprintf(line, sizeof line, " # %s\n", e.Comment);
        out.append(line, static_cast<size_t>(n));
    } else {
        out += '\n';
    }
}

bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t w = write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += static_cast<size_t>(w);
    }
    return true;
}

bool read_all(int fd, std::string &text)
{
    text.clear();
    char buf[65536];
    for (;;) {
        const ssize_t r = pread(fd, buf, sizeof buf, static_cast<off_t>(text.size()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return false;
        if (r == 0)
            return true;
        text.append(buf, static_cast<size_t>(r));
    }
}

// Fills a missing F from the template, only when the template is a regular file of
// root's that group and others cannot write (what the DIZ daemon demands of F). The
// copy appears whole under F's name or not at all: a file without a name is filled and
// then linked, so a concurrent editor never locks a half-copied F.
void copy_template(const char *path, const char *template_path)
{
    const int in = zt::open_regular_for_read(template_path, true);
    if (in < 0)
        return;
    struct stat st;
    std::string text;
    if (fstat(in, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || !read_all(in, text)) {
        close(in);
        return;
    }
    close(in);
    std::string dir = path;
    const size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
    const int out = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    char proc[64];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", out);
    if (fchmod(out, 0644) == 0 && write_all(out, text) && fsync(out) == 0)
        (void)linkat(AT_FDCWD, proc, AT_FDCWD, path, AT_SYMLINK_FOLLOW); // EEXIST: another was first
    close(out);
}

bool past(const struct timespec &deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
}

// Waits for the lock on fd up to the deadline: the tries are non-blocking, and closely
// spaced so that an editor gets the lock soon after another releases it (a second
// between tries would cost two busy editors whole seconds per edit). 0 held, -1 error,
// -2 still held by another at the deadline.
int lock_until(int fd, const struct timespec &deadline)
{
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EWOULDBLOCK && errno != EINTR)
            return -1;
        if (past(deadline))
            return -2;
        const struct timespec pause = {0, 2 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// Opens F and holds its lock: the descriptor, -1 (cannot open: result 1) or -2 (locked:
// result 2). created tells whether this open made F.
int open_locked(const char *path, bool *created)
{
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += LOCK_SECONDS;
    // Another editor may rename a new version between our open and our lock; each time we
    // start again on the new file, within the same deadline.
    for (;;) {
        *created = false;
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            *created = true;
            (void)fchmod(fd, 0644);
        } else if (errno == EEXIST) {
            fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            if (errno == ENOENT && !past(deadline))
                continue; // renamed away between the two opens
            return -1;
        }
        struct stat mine;
        if (fstat(fd, &mine) != 0 || !S_ISREG(mine.st_mode)) {
            close(fd);
            return -1;
        }
        const int locked = lock_until(fd, deadline);
        if (locked != 0) {
            close(fd);
            return locked;
        }
        struct stat named;
        if (lstat(path, &named) == 0 && named.st_dev == mine.st_dev && named.st_ino == mine.st_ino)
            return fd;
        close(fd); // another editor replaced F while we waited: edit the new one
    }
}

struct Unlocker {
    pthread_mutex_t *m;
    ~Unlocker() { pthread_mutex_unlock(m); }
};

} // namespace

const char *get_permission_type(ACLFile::PermissionType type)
{
    switch (type) {
    case ACLFile::CLASS: return "C";
    case ACLFile::RESOURCE: return "R";
    case ACLFile::BOTH: return "*";
    }
    return "";
}

const char *get_permission_level(ACLFile::PermissionLevel level)
{
    switch (level) {
    case ACLFile::NONE: return "";
    case ACLFile::READ: return "r";
    case ACLFile::WRITE: return "w";
    case ACLFile::READ_WRITE: return "rw";
    }
    return "";
}

void StanzaEntry::init(const char *identity, ACLFile::PermissionType type, ACLFile::PermissionLevel level,
                       const char *comment)
{
    snprintf(HostName, sizeof HostName, "%s", identity ? identity : "");
    PermType = type;
    PermLevel = level;
    snprintf(Comment, sizeof Comment, "%s", comment ? comment : "");
}

void StanzaEntry::dump() const
{
    printf("[%s][%d][%d][%s]\n", HostName, static_cast<int>(PermType), static_cast<int>(PermLevel), Comment);
}

ACLFile::ACLFile(const char *path, const char *template_path) : _backup_file_created(false)
{
    const char *F = path ? path : DEFAULT_FILE;
    const char *T = template_path ? template_path : TEMPLATE_FILE;
    // A name cut to fit would name another file: such an object edits nothing (1).
    const bool fits = snprintf(_input_file_name, sizeof _input_file_name, "%s", F) < int(sizeof _input_file_name) &&
                      snprintf(_output_file_name, sizeof _output_file_name, "%s.new_file", F) <
                          int(sizeof _output_file_name) &&
                      snprintf(_backup_file_name, sizeof _backup_file_name, "%s.orig", F) < int(sizeof _backup_file_name) &&
                      snprintf(_template_file_name, sizeof _template_file_name, "%s", T) <
                          int(sizeof _template_file_name);
    if (!fits)
        _input_file_name[0] = '\0';
    pthread_mutex_init(&_file_mutex, nullptr);
}

ACLFile::~ACLFile() { pthread_mutex_destroy(&_file_mutex); }

int ACLFile::AddOrUpdateEntries(const char *stanza, const StanzaEntry *entries, int count)
{
    return edit(stanza, entries, count, ADD_OR_UPDATE);
}

int ACLFile::DeleteEntries(const char *stanza, const char *const *identities, int count)
{
    if (count < 0 || (count > 0 && identities == nullptr))
        return 4;
    std::vector<StanzaEntry> list;
    try {
        list.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc &) {
        return -1;
    }
    for (int i = 0; i < count; ++i)
        list[static_cast<size_t>(i)].init(identities[i], BOTH, READ, "");
    return edit(stanza, list.data(), count, DELETE_ENTRIES);
}

int ACLFile::DeleteStanza(const char *stanza) { return edit(stanza, nullptr, 0, DELETE_STANZA); }

int ACLFile::edit(const char *stanza, const StanzaEntry *entries, int count, Mode mode)
{
    if (stanza == nullptr || !is_letter(stanza[0]) || strlen(stanza) > IDENTITY_WIDTH || bad_word(stanza, false))
        return 4;
    if (count < 0 || (count > 0 && entries == nullptr))
        return 4;
    for (int i = 0; i < count; ++i) {
        const StanzaEntry &e = entries[i];
        if (strnlen(e.HostName, sizeof e.HostName) == sizeof e.HostName ||
            strnlen(e.Comment, sizeof e.Comment) == sizeof e.Comment)
            return 4; // not terminated: not made by init
        if (mode == ADD_OR_UPDATE && (e.HostName[0] == '\0' || bad_word(e.HostName, false) || bad_word(e.Comment, true)))
            return 4;
    }
    if (_input_file_name[0] == '\0')
        return 1;
    if (pthread_mutex_trylock(&_file_mutex) != 0)
        return 2;
    Unlocker unlock{&_file_mutex};

    const char *F = _input_file_name;
    struct stat st;
    if (stat(F, &st) != 0 && errno == ENOENT)
        copy_template(F, _template_file_name);

    bool created = false;
    const int fd = open_locked(F, &created);
    if (fd < 0)
        return fd == -2 ? 2 : 1;
    struct FdCloser {
        int fd;
        ~FdCloser() { close(fd); } // closing drops the lock
    } closer{fd};

    std::string in;
    if (!read_all(fd, in))
        return 3;

    std::vector<std::string_view> lines;
    for (size_t at = 0; at < in.size();) {
        const size_t nl = in.find('\n', at);
        const size_t end = nl == std::string::npos ? in.size() : nl + 1;
        lines.emplace_back(in.data() + at, end - at);
        at = end;
    }
    std::string out;
    out.reserve(in.size() + 256 * static_cast<size_t>(count + 3));
    // Entries still to replace or delete, in the given order: each takes out at most one line.
    std::vector<const StanzaEntry *> pending;
    for (int i = 0; i < count; ++i)
        pending.push_back(&entries[i]);

    auto ensure_line_end = [&out] {
        if (!out.empty() && out.back() != '\n')
            out += '\n';
    };
    size_t i = 0;
    for (; i < lines.size(); ++i) {
        const std::string_view l = lines[i];
        if (is_letter(l[0]) && first_token(l) == stanza)
            break;
        out += l;
    }
    if (i < lines.size()) {
        if (mode != DELETE_STANZA) {
            out += lines[i];
            ensure_line_end();
        }
        if (mode == ADD_OR_UPDATE)
            for (int k = 0; k < count; ++k)
                entry_line(out, entries[k]);
        for (++i; i < lines.size() && !is_letter(lines[i][0]); ++i) {
            const std::string_view l = lines[i];
            if (l[0] == '#') {
                out += l;
                continue;
            }
            if (mode == DELETE_STANZA)
                continue;
            const std::string_view token = first_token(l);
            bool dropped = false;
            if (!token.empty())
                for (auto p = pending.begin(); p != pending.end(); ++p)
                    if (same_identity(token, (*p)->HostName)) {
                        pending.erase(p);
                        dropped = true;
                        break;
                    }
            if (!dropped)
                out += l;
        }
        for (; i < lines.size(); ++i)
            out += lines[i];
    } else if (mode == ADD_OR_UPDATE) {
        ensure_line_end();
        out += stanza;
        out += '\n';
        for (int k = 0; k < count; ++k)
            entry_line(out, entries[k]);
        StanzaEntry d;
        d.init("root@LOCALHOST", BOTH, READ_WRITE, "root on this node always has access");
        entry_line(out, d);
        d.init("LOCALHOST", BOTH, READ, "every one else on this node can read only");
        entry_line(out, d);
    }

    // The new version: made only now, under the lock, so no other editor's is removed.
    struct stat fst;
    if (fstat(fd, &fst) != 0)
        return 1;
    const char *N = _output_file_name;
    (void)unlink(N);
    const int nfd = open(N, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (nfd < 0)
        return 1;
    const bool written = fchmod(nfd, created ? 0644 : (fst.st_mode & 07777)) == 0 && write_all(nfd, out) &&
                         fsync(nfd) == 0;
    if (close(nfd) != 0 || !written) {
        unlink(N);
        return 1;
    }

    if (!_backup_file_created) {
        const char *B = _backup_file_name;
        (void)unlink(B);
        struct stat now;
        const bool empty = lstat(F, &now) == 0 && now.st_size == 0;
        if (!empty && link(F, B) != 0) {
            unlink(N);
            return 1;
        }
        _backup_file_created = true;
    }
    if (rename(N, F) != 0) {
        unlink(N);
        return 1;
    }
    return 0;
}
