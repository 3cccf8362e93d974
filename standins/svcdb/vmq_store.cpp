// The store's C interface: one process-wide session behind a mutex, classes read whole
// from their files and written whole through a temporary file and rename. Writers hold
// an exclusive flock on the store directory for read-modify-write, readers a shared
// one, so two processes never interleave a change of the same store.
#include <vmq.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "vmq_crit.h"
#include "vmq_file.h"
#include "zt_safefile.h"

extern "C" {
VMQ_EXPORT int vmqerrno = 0;
}

namespace {

using namespace vmq;

constexpr size_t kMaxPath = 1024;

std::mutex store_mutex;
std::string store_path = "/etc/svcdb";
std::string trace_path;
std::set<int> lock_ids;

// What the store keeps behind an open descriptor.
struct ClassState {
    Shape shape;
    bool searching = false;
    Records found; // the matches of the current search
    size_t next = 0;
};

int fail(int err)
{
    vmqerrno = err;
    return -1;
}

void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *fmt, ...)
{
    if (trace_path.empty())
        return;
    char line[512];
    time_t now = time(nullptr);
    struct tm tm;
    gmtime_r(&now, &tm);
    int n = snprintf(line, sizeof line, "%02d:%02d:%02d [%d] ", tm.tm_hour, tm.tm_min, tm.tm_sec,
                     static_cast<int>(getpid()));
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n), fmt, ap);
    va_end(ap);
    std::string text(line);
    for (char &c : text)
        if (static_cast<unsigned char>(c) < 0x20)
            c = '?'; // criteria and names are data: one line each, whatever they hold
    text += '\n';
    int fd = zt::open_no_symlinks(trace_path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
    if (fd < 0)
        return;
    ssize_t w = write(fd, text.data(), text.size());
    (void)w;
    close(fd);
}

bool valid_class_name(const char *name)
{
    size_t n = name ? strnlen(name, VMQ_NAME_MAX + 1) : 0;
    if (n == 0 || n > VMQ_NAME_MAX)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (!(isalnum(static_cast<unsigned char>(name[i])) || name[i] == '_'))
            return false;
    return true;
}

ClassState *state_of(VMQ_Class *cls)
{
    if (cls == nullptr || cls->begin_magic != VMQ_BEGIN_MAGIC || cls->end_magic != VMQ_END_MAGIC ||
        cls->store == nullptr) {
        vmqerrno = VMQ_ENOTOPEN;
        return nullptr;
    }
    return static_cast<ClassState *>(cls->store);
}

// The store directory, opened without following links, locked shared or exclusive.
class DirLock {
public:
    explicit DirLock(bool exclusive)
    {
        fd_ = zt::open_no_symlinks(store_path.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd_ < 0)
            return;
        int r;
        do {
            r = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
        } while (r != 0 && errno == EINTR);
        if (r != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DirLock()
    {
        if (fd_ >= 0)
            close(fd_); // releases the flock
    }
    DirLock(const DirLock &) = delete;
    DirLock &operator=(const DirLock &) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

int read_class(int dirfd, const Shape &s, Records &out)
{
    out = Records{};
    int fd;
    do {
        fd = openat(dirfd, s.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno == ENOENT ? 0 : VMQ_EREAD;
    std::unique_ptr<int, void (*)(int *)> guard(&fd, [](int *p) { close(*p); });
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return VMQ_EREAD;
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxFileSize)
        return VMQ_ECORRUPT;
    std::string data(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    while (got < data.size()) {
        ssize_t n = read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return VMQ_EREAD;
        if (n == 0)
            break;
        got += static_cast<size_t>(n);
    }
    char extra;
    if (got != data.size() || read(fd, &extra, 1) != 0)
        return VMQ_ECORRUPT; // the file changed size under us: only a foreign writer does that
    return parse(s, reinterpret_cast<const uint8_t *>(data.data()), data.size(), out);
}

// Removes temporary files that a writer killed before its rename left behind; only
// called with the directory locked exclusively, so no live writer owns one.
void sweep_temporaries(int dirfd, const std::string &prefix)
{
    int dup_fd = fcntl(dirfd, F_DUPFD_CLOEXEC, 0);
    if (dup_fd < 0)
        return;
    DIR *d = fdopendir(dup_fd);
    if (d == nullptr) {
        close(dup_fd);
        return;
    }
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            unlinkat(dirfd, e->d_name, 0);
    closedir(d);
}

int write_class(int dirfd, const Shape &s, const Records &r)
{
    const std::string prefix = s.name + ".tmp.";
    sweep_temporaries(dirfd, prefix);
    const std::string image = encode(s, r);
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        unsigned char rnd[6];
        if (getrandom(rnd, sizeof rnd, 0) != static_cast<ssize_t>(sizeof rnd))
            return VMQ_EWRITE;
        char hex[13];
        for (int i = 0; i < 6; ++i)
            snprintf(hex + 2 * i, 3, "%02x", rnd[i]);
        tmp = prefix + hex;
        fd = openat(dirfd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST)
            return VMQ_EWRITE;
    }
    if (fd < 0)
        return VMQ_EWRITE;
    size_t done = 0;
    bool ok = true;
    while (done < image.size()) {
        ssize_t n = write(fd, image.data() + done, image.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (!ok || renameat(dirfd, tmp.c_str(), dirfd, s.name.c_str()) != 0) {
        unlinkat(dirfd, tmp.c_str(), 0);
        return VMQ_EWRITE;
    }
    fsync(dirfd);
    return 0;
}

// Every text field of a record a caller hands in must end within its size.
bool texts_terminated(const Shape &s, const uint8_t *rec)
{
    for (const Field &f : s.fields)
        if ((f.kind == VMQ_CHAR || f.kind == VMQ_METHOD) && memchr(rec + f.offset, '\0', f.size) == nullptr)
            return false;
    return true;
}

void *copy_out(const Shape &s, const uint8_t *rec, void *dst)
{
    if (dst == nullptr) {
        dst = malloc(s.recsize);
        if (dst == nullptr) {
            vmqerrno = VMQ_ENOMEM;
            return VMQ_FAIL;
        }
    }
    memcpy(dst, rec, s.recsize);
    return dst;
}

void *next_match(ClassState *st, void *rec)
{
    if (!st->searching) {
        vmqerrno = VMQ_ENOSEARCH;
        return VMQ_FAIL;
    }
    if (st->next >= st->found.count) {
        st->searching = false;
        st->found = Records{};
        return nullptr;
    }
    return copy_out(st->shape, st->found.at(st->next++, st->shape), rec);
}

void *first_match(VMQ_Class *cls, const char *crit, void *rec)
{
    ClassState *st = state_of(cls);
    if (st == nullptr)
        return VMQ_FAIL;
    st->searching = false;
    st->found = Records{};
    std::vector<Term> terms;
    if (int e = parse_criterion(st->shape, crit, terms)) {
        vmqerrno = e;
        return VMQ_FAIL;
    }
    DirLock dir(false);
    if (dir.fd() < 0) {
        vmqerrno = VMQ_ENODIR;
        return VMQ_FAIL;
    }
    Records all;
    if (int e = read_class(dir.fd(), st->shape, all)) {
        vmqerrno = e;
        return VMQ_FAIL;
    }
    Records &m = st->found;
    for (size_t i = 0; i < all.count; ++i) {
        if (matches(terms, all.at(i, st->shape))) {
            m.bytes.insert(m.bytes.end(), all.at(i, st->shape), all.at(i, st->shape) + st->shape.recsize);
            ++m.count;
        }
    }
    st->searching = true;
    st->next = 0;
    return next_match(st, rec);
}

// A read-modify-write of one class under the exclusive directory lock. rec (when
// given) is a record the caller hands in, crit (when given) is parsed into
// current_terms first (null: every object). fn returns a negative store error, 0 (nothing to write) or a
// positive count; the class file is rewritten when it is positive. The result is fn's,
// or -1 with vmqerrno set.
std::vector<Term> current_terms;

template <typename Fn> int change_class(VMQ_Class *cls, const uint8_t *rec, const char *crit, Fn fn)
{
    ClassState *st = state_of(cls);
    if (st == nullptr)
        return -1;
    current_terms.clear();
    if (rec != nullptr && !texts_terminated(st->shape, rec))
        return fail(VMQ_EINVAL);
    if (int e = parse_criterion(st->shape, crit, current_terms))
        return fail(e);
    DirLock dir(true);
    if (dir.fd() < 0)
        return fail(VMQ_ENODIR);
    Records all;
    if (int e = read_class(dir.fd(), st->shape, all))
        return fail(e);
    int r = fn(st->shape, all);
    if (r < 0)
        return fail(-r);
    if (r > 0)
        if (int e = write_class(dir.fd(), st->shape, all))
            return fail(e);
    return r;
}

} // namespace

extern "C" {

VMQ_EXPORT int vmq_initialize(void)
{
    std::lock_guard<std::mutex> g(store_mutex);
    trace("vmq_initialize");
    return 0;
}

VMQ_EXPORT int vmq_terminate(void)
{
    std::lock_guard<std::mutex> g(store_mutex);
    trace("vmq_terminate");
    return 0;
}

VMQ_EXPORT char *vmq_set_path(const char *dir)
{
    std::lock_guard<std::mutex> g(store_mutex);
    if (dir == nullptr || *dir == '\0' || strnlen(dir, kMaxPath + 1) > kMaxPath) {
        vmqerrno = VMQ_EINVAL;
        return static_cast<char *>(VMQ_FAIL);
    }
    char *prev = strdup(store_path.c_str());
    if (prev == nullptr) {
        vmqerrno = VMQ_ENOMEM;
        return static_cast<char *>(VMQ_FAIL);
    }
    store_path = dir;
    trace("vmq_set_path %s", dir);
    return prev;
}

VMQ_EXPORT int vmq_lock(const char *file, int timeout)
{
    if (file == nullptr || *file == '\0')
        return fail(VMQ_EINVAL);
    // Opened for reading when it exists, so that users who may read the store may also
    // wait for its writers; a lock file is created only by those who may write there.
    int fd = zt::open_no_symlinks(file, O_RDONLY);
    if (fd < 0 && errno == ENOENT)
        fd = zt::open_no_symlinks(file, O_RDONLY | O_CREAT, 0644);
    if (fd < 0)
        return fail(VMQ_ELOCK);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return fail(VMQ_ELOCK);
    }
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int r = flock(fd, LOCK_EX | (timeout < 0 ? 0 : LOCK_NB));
        if (r == 0)
            break;
        const int e = errno;
        if (e == EINTR)
            continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (e != EWOULDBLOCK || now.tv_sec - start.tv_sec >= timeout) {
            close(fd);
            return fail(VMQ_ELOCK);
        }
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    std::lock_guard<std::mutex> g(store_mutex);
    lock_ids.insert(fd);
    trace("vmq_lock %s -> %d", file, fd);
    return fd;
}

VMQ_EXPORT int vmq_unlock(int id)
{
    std::lock_guard<std::mutex> g(store_mutex);
    if (lock_ids.erase(id) == 0)
        return fail(VMQ_EINVAL);
    close(id);
    trace("vmq_unlock %d", id);
    return 0;
}

VMQ_EXPORT int vmq_open_class(struct VMQ_Class *cls)
{
    std::lock_guard<std::mutex> g(store_mutex);
    if (cls == nullptr || cls->begin_magic != VMQ_BEGIN_MAGIC || cls->end_magic != VMQ_END_MAGIC ||
        !valid_class_name(cls->classname) || cls->structsize <= 0 || cls->nelem <= 0 ||
        cls->elem == nullptr)
        return fail(VMQ_EBADCLASS);
    auto st = std::make_unique<ClassState>();
    st->shape.name = cls->classname;
    st->shape.recsize = static_cast<uint32_t>(cls->structsize);
    for (int i = 0; i < cls->nelem; ++i) {
        const VMQ_Field &f = cls->elem[i];
        if (f.fieldname == nullptr || f.offset < 0 || f.size < 0 || f.type < 0)
            return fail(VMQ_EBADCLASS);
        st->shape.fields.push_back(
            {std::string(f.fieldname, strnlen(f.fieldname, VMQ_NAME_MAX + 1)),
             static_cast<uint32_t>(f.type), static_cast<uint32_t>(f.offset), static_cast<uint32_t>(f.size)});
    }
    if (!check_shape(st->shape).empty())
        return fail(VMQ_EBADCLASS);
    struct stat sb;
    int dfd = zt::open_no_symlinks(store_path.c_str(), O_RDONLY | O_DIRECTORY);
    bool dir_ok = dfd >= 0 && fstat(dfd, &sb) == 0;
    if (dfd >= 0)
        close(dfd);
    if (!dir_ok)
        return fail(VMQ_ENODIR);
    delete static_cast<ClassState *>(cls->store);
    cls->store = st.release();
    trace("vmq_open_class %s", cls->classname);
    return 0;
}

VMQ_EXPORT int vmq_close_class(struct VMQ_Class *cls)
{
    std::lock_guard<std::mutex> g(store_mutex);
    ClassState *st = state_of(cls);
    if (st == nullptr)
        return -1;
    delete st;
    cls->store = nullptr;
    trace("vmq_close_class %s", cls->classname);
    return 0;
}

VMQ_EXPORT void *vmq_get_first(struct VMQ_Class *cls, const char *crit, void *rec)
{
    std::lock_guard<std::mutex> g(store_mutex);
    void *r = first_match(cls, crit, rec);
    trace("vmq_get_first %s '%s' -> %s", cls && cls->store ? cls->classname : "?", crit ? crit : "",
          r == VMQ_FAIL ? "fail" : r ? "found" : "none");
    return r;
}

VMQ_EXPORT void *vmq_get_next(struct VMQ_Class *cls, void *rec)
{
    std::lock_guard<std::mutex> g(store_mutex);
    ClassState *st = state_of(cls);
    return st == nullptr ? VMQ_FAIL : next_match(st, rec);
}

VMQ_EXPORT void *vmq_get_obj(struct VMQ_Class *cls, const char *crit, void *rec, int first)
{
    return first ? vmq_get_first(cls, crit, rec) : vmq_get_next(cls, rec);
}

VMQ_EXPORT int vmq_add_obj(struct VMQ_Class *cls, void *rec)
{
    std::lock_guard<std::mutex> g(store_mutex);
    uint8_t *in = static_cast<uint8_t *>(rec);
    if (in == nullptr)
        return fail(VMQ_EINVAL);
    int32_t id = 0;
    int r = change_class(cls, in, nullptr, [&](const Shape &s, Records &all) {
        if (all.next_id >= 0x7fffffffu)
            return -VMQ_EWRITE;
        id = static_cast<int32_t>(all.next_id++);
        put32(in, id);
        put32(in + 4, 0);
        put32(in + 8, 0);
        all.bytes.insert(all.bytes.end(), in, in + s.recsize);
        ++all.count;
        return 1;
    });
    trace("vmq_add_obj %s -> %d", cls && cls->classname ? cls->classname : "?", r < 0 ? r : id);
    return r < 0 ? r : id;
}

VMQ_EXPORT int vmq_change_obj(struct VMQ_Class *cls, void *rec)
{
    std::lock_guard<std::mutex> g(store_mutex);
    const uint8_t *in = static_cast<const uint8_t *>(rec);
    if (in == nullptr)
        return fail(VMQ_EINVAL);
    int r = change_class(cls, in, nullptr, [&](const Shape &s, Records &all) {
        const int32_t id = get32(in);
        for (size_t i = 0; i < all.count; ++i) {
            if (get32(all.at(i, s)) == id) {
                memcpy(all.at(i, s), in, s.recsize);
                return 1;
            }
        }
        return -VMQ_ENOOBJ;
    });
    trace("vmq_change_obj %s -> %d", cls && cls->classname ? cls->classname : "?", r);
    return r < 0 ? r : 0;
}

VMQ_EXPORT int vmq_rm_obj(struct VMQ_Class *cls, const char *crit)
{
    std::lock_guard<std::mutex> g(store_mutex);
    int r = change_class(cls, nullptr, crit, [&](const Shape &s, Records &all) {
        Records kept;
        kept.next_id = all.next_id;
        int removed = 0;
        for (size_t i = 0; i < all.count; ++i) {
            const uint8_t *rec = all.at(i, s);
            if (matches(current_terms, rec)) {
                ++removed;
            } else {
                kept.bytes.insert(kept.bytes.end(), rec, rec + s.recsize);
                ++kept.count;
            }
        }
        all = std::move(kept);
        return removed;
    });
    trace("vmq_rm_obj %s '%s' -> %d", cls && cls->classname ? cls->classname : "?", crit ? crit : "", r);
    return r;
}

VMQ_EXPORT int vmq_err_msg(int err, char **text)
{
    static const struct {
        int code;
        const char *text;
    } msgs[] = {
        {VMQ_EBADCLASS, "The object class description is not valid."},
        {VMQ_ENOTOPEN, "The object class is not open."},
        {VMQ_ENODIR, "The object store directory cannot be used."},
        {VMQ_ECORRUPT, "The object class file is damaged or has another layout."},
        {VMQ_ECRIT, "The search criterion is not valid."},
        {VMQ_EWRITE, "The object class file could not be written."},
        {VMQ_ENOSEARCH, "No search of the object class is in progress."},
        {VMQ_ENOOBJ, "The object to change does not exist."},
        {VMQ_ELOCK, "The object store lock could not be taken."},
        {VMQ_ENOMEM, "The object store could not get the memory it needs."},
        {VMQ_EINVAL, "An argument given to the object store is not valid."},
        {VMQ_EMETHOD, "The method could not be run."},
        {VMQ_EREAD, "The object class file could not be read."},
    };
    for (const auto &m : msgs) {
        if (m.code == err) {
            if (text != nullptr)
                *text = const_cast<char *>(m.text);
            return 0;
        }
    }
    return -1;
}

VMQ_EXPORT int set_svcdb_trace_file(const char *file)
{
    std::lock_guard<std::mutex> g(store_mutex);
    if (file != nullptr && strnlen(file, kMaxPath + 1) > kMaxPath)
        return fail(VMQ_EINVAL);
    trace_path = file ? file : "";
    return 0;
}

VMQ_EXPORT int vmq_quote(const char *value, char *buf, size_t size)
{
    if (value == nullptr || buf == nullptr || size == 0)
        return -1;
    size_t n = 0;
    auto put = [&](char c) {
        if (n + 1 >= size)
            return false;
        buf[n++] = c;
        return true;
    };
    bool ok = put('\'');
    for (const char *p = value; ok && *p; ++p)
        ok = put(*p) && (*p != '\'' || put('\''));
    ok = ok && put('\'');
    buf[ok ? n : 0] = '\0';
    return ok ? static_cast<int>(n) : -1;
}

} // extern "C"
