// The error stack reader and printer (see fc_stackview.h). A record is copied whole
// (length word and body) before anything looks inside it, and every field is taken
// through a cursor that knows how many bytes are left, so a damaged record ends as
// FFDC_REC_CORRUPT instead of a read past its end. A stack may come from another user:
// the walk stays within the stack's size, a catalog it names is only a name looked up
// in the system's catalog directories, and control characters are shown escaped.
#include "fc_stackview.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include <cu_error.h>
#include <zt_safefile.h>

#include "fc_cmd.h"
#include "fc_cmd_msgs.h"
#include "fc_filelock.h"

using fccmd::trace;
using fccmd::trace_ret;

namespace {

constexpr int kRecMax = FC_STACK_REC_MAX;           // bytes after the length word
constexpr size_t kFidField = FC_EID_LEN + 1;        // 43 bytes in a record
constexpr size_t kNameOffset = 4 + 2 * kFidField + 4; // process name, counted in the body
constexpr size_t kBodyMax = kRecMax - 4;            // the writer's largest body
constexpr size_t kFixedMax = 8;                     // its largest number: an argument value

void msg(FILE *out, nl_catd cat, int num, std::initializer_list<fccmd::Arg> args = {})
{
    fccmd::print(out, cat, fccmd::fdstackview_set, num, args);
}

int32_t length_word(const unsigned char *record)
{
    int32_t len;
    memcpy(&len, record, sizeof len);
    return len;
}

bool version_ok(int32_t v)
{
    return v >= 0 && v <= 56 && v % 8 == 0;
}

// The fields of a record body, read in order. The writer cuts a record that does not
// fit its buffer: the text that overflows ends at the buffer's end without terminator,
// or a number that does not fit is left out, and nothing follows. A body that ends
// that close to the buffer's end may be such a record, and in it a text reaching the
// end is cut there and the fields past the end are absent (empty, zero); elsewhere
// the same is damage.
class Cursor {
public:
    Cursor(const unsigned char *body, size_t len)
        : p_(body), left_(len), may_be_cut_(len > kBodyMax - kFixedMax && len <= kBodyMax)
    {
    }

    bool word(int32_t *out) { return bytes(out, sizeof *out); }
    bool bytes(void *out, size_t n)
    {
        if (left_ < n) {
            if (!may_be_cut_)
                return false;
            memset(out, 0, n);
            advance(left_);
            return true;
        }
        memcpy(out, p_, n);
        advance(n);
        return true;
    }
    // The next terminated text (at most `keep` characters of it are kept); false when
    // no terminator lies within the record.
    bool text(std::string *out, size_t keep = kRecMax)
    {
        int n = fc_obtain_strlen(p_, static_cast<int>(std::min<size_t>(left_, kRecMax)));
        size_t step = static_cast<size_t>(n) + 1;
        if (n < 0) {
            if (!may_be_cut_)
                return false;
            n = static_cast<int>(left_);
            step = left_;
        }
        if (out != nullptr)
            out->assign(reinterpret_cast<const char *>(p_), std::min<size_t>(n, keep));
        advance(step);
        return true;
    }
    size_t left() const { return left_; }
    bool may_be_cut() const { return may_be_cut_; }

private:
    void advance(size_t n)
    {
        p_ += n;
        left_ -= n;
    }
    const unsigned char *p_;
    size_t left_;
    bool may_be_cut_;
};

// A fixed-size identifier field as text of at most 42 characters.
std::string fid_text(const unsigned char *field)
{
    return std::string(reinterpret_cast<const char *>(field),
                       strnlen(reinterpret_cast<const char *>(field), FC_EID_LEN));
}

// The directories a record's catalog is looked up in, for the viewing node's locale
// (the rule of the commands' own catalog) and then for the C locale.
std::vector<std::string> catalog_candidates(const std::string &name)
{
    static const char tree[] = "/usr/lib/nls/msg/";
    char path[FC_PATH_BUF + 1];
    std::string dir = fc_get_msgcat_name(path, "");
    // dir is the tree, the locale and a slash; an empty locale counts as C.
    std::string locale =
        dir.size() > sizeof tree ? dir.substr(sizeof tree - 1, dir.size() - sizeof tree) : "C";
    std::vector<std::string> out = {tree + locale + "/" + name,
                                    "/usr/share/locale/" + locale + "/LC_MESSAGES/" + name};
    if (locale != "C") {
        out.push_back(std::string(tree) + "C/" + name);
        out.push_back("/usr/share/locale/C/LC_MESSAGES/" + name);
    }
    return out;
}

// The description's format: the viewing node's catalog text when the record names a
// catalog that holds the message, else the default text the record carries. The name
// comes from whoever wrote the stack, so it is never a path: a name holding "/", "."
// or ".." is not looked up, and only a regular file is handed to the catalog reader.
std::string description_format(const std::string &catalog, int32_t set, int32_t number,
                               const std::string &dflt)
{
    if (catalog.empty() || catalog.size() > NAME_MAX || catalog.find('/') != std::string::npos ||
        catalog == "." || catalog == "..")
        return dflt;
    for (const std::string &path : catalog_candidates(catalog)) {
        int fd = zt::open_regular_for_read(path.c_str(), false);
        if (fd < 0)
            continue;
        // The catalog reader opens by name; this name is the file just checked.
        char self[32];
        snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
        nl_catd cat = catopen(self, 0);
        std::string text = dflt;
        if (cat != reinterpret_cast<nl_catd>(-1)) {
            const char *t = catgets(cat, set, number, nullptr);
            if (t != nullptr)
                text = t;
            catclose(cat);
        }
        close(fd);
        return text;
    }
    return dflt;
}

// The description block: catalog, set, number, default text and arguments, turned
// into the message text of the viewing node's catalog (or the default text).
int fc_get_description(int dbg, const char *dfile, Cursor &c, std::string *text)
{
    static const char me[] = "fc_get_description";
    std::string catalog, dflt;
    int32_t set = 0, number = 0, pairs = 0;
    if (!c.text(&catalog, 4096) || !c.word(&set) || !c.word(&number) ||
        !c.text(&dflt, 1024) || !c.word(&pairs))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    // fc_extract_arg_values: each argument takes at least five bytes of the record.
    std::vector<cu_error_arg_t> args;
    std::vector<std::string> strings;
    if (pairs > 0) {
        size_t count = static_cast<size_t>(pairs);
        if (count > c.left() / 5) {
            if (!c.may_be_cut())
                return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
            // Each argument the writer got in before the cut takes at least 4 bytes.
            count = std::min(count, c.left() / 4 + 1);
        }
        try {
            args.resize(count);
            strings.resize(count);
        } catch (const std::bad_alloc &) {
            return trace_ret(dbg, dfile, me, FFDC_NO_MEMORY);
        }
        for (size_t i = 0; i < args.size(); ++i) {
            int32_t kind;
            if (c.may_be_cut() && c.left() < sizeof kind + 1) {
                args.resize(i); // the arguments past the cut are absent
                break;
            }
            if (!c.word(&kind))
                return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
            // A kind word outside the known kinds stays the never-valid kind: the
            // formatter then leaves its conversion as it stands.
            args[i].cu_arg_type = kind >= CU_ERROR_ARG_INT && kind <= CU_ERROR_ARG_VOID_PTR
                                      ? static_cast<cu_error_arg_type_t>(kind)
                                      : CU_ERROR_ARG_RESERVED;
            if (kind == CU_ERROR_ARG_CHAR_STR) {
                if (!c.text(&strings[i]))
                    return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
            } else if (c.may_be_cut() && c.left() < sizeof args[i].cu_arg_value) {
                args.resize(i); // a value that did not fit was left out
                break;
            } else if (!c.bytes(&args[i].cu_arg_value, sizeof args[i].cu_arg_value)) {
                return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
            }
        }
        for (size_t i = 0; i < args.size(); ++i)
            if (args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR)
                args[i].cu_arg_value.cu_arg_char_str = strings[i].data();
    }
    const std::string format = description_format(catalog, set, number, dflt);
    char *m = nullptr;
    cu_fmt_errmsg_1(format.c_str(), args.empty() ? nullptr : args.data(),
                    static_cast<unsigned>(args.size()), &m);
    bool ok = m != nullptr && m != cu_internal_errmsg;
    if (ok)
        *text = m;
    cu_rel_errmsg_1(m);
    return trace_ret(dbg, dfile, me, ok ? FFDC_SUCCESS : FFDC_NO_MEMORY);
}

// The common checks of both printers: the length word, the version and the filter.
int check_record(int dbg, const char *dfile, const char *me, const unsigned char *record,
                 const char *fid, bool searching, Cursor &c, std::string *this_fid)
{
    if (record == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    if (length_word(record) == 0)
        return trace_ret(dbg, dfile, me, FFDC_INV_RECLEN);
    int32_t version;
    unsigned char field[kFidField];
    if (!c.word(&version))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    if (!version_ok(version))
        return trace_ret(dbg, dfile, me, FFDC_INV_RECVERSN);
    if (!c.bytes(field, sizeof field))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    *this_fid = fid_text(field);
    if (fid != nullptr && (this_fid->empty() || *this_fid != fid))
        return searching ? FFDC_INV_FID : 1; // 1: skipped, nothing to print
    return FFDC_SUCCESS;
}

// What the printers do with a failure to build the description.
int description_failure(int dbg, const char *dfile, const char *me, nl_catd cat, int rc)
{
    if (rc == FFDC_REC_CORRUPT) {
        msg(stdout, cat, 6);
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    }
    if (rc == FFDC_NO_MEMORY) {
        msg(stderr, cat, 27);
        return trace_ret(dbg, dfile, me, FFDC_NO_MEMORY);
    }
    msg(stderr, cat, 28, {"fc_print_description", rc});
    return trace_ret(dbg, dfile, me, FFDC_FAILURE);
}

// Reads up to len bytes, retrying interrupted reads; the bytes read, or -1.
ssize_t read_full(int fildes, void *buf, size_t len)
{
    size_t got = 0;
    while (got < len) {
        ssize_t n = read(fildes, static_cast<char *>(buf) + got, len - got);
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

Cursor body_of(const unsigned char *record)
{
    int32_t len = record != nullptr ? length_word(record) : 0;
    size_t n = len > 0 ? static_cast<size_t>(std::min(len, kRecMax)) : 0;
    return Cursor(record != nullptr ? record + 4 : nullptr, n);
}

// Opens a stack file by the name rule of the readers; the errno picks the code. Names
// in the stack directory are anybody's: a symbolic link there is not followed, and
// only a regular file is read (a FIFO or a device must not hang or touch anything).
int open_stack(const char *name, int *fildes)
{
    std::string path = name;
    if (name[0] != '/')
        path = std::string(FC_STACK_DIR) + "/" + name;
    if (path.size() > FC_PATH_BUF - 1)
        path.resize(FC_PATH_BUF - 1);
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st;
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            close(fd);
            return FFDC_FILE_ACCESS;
        }
        *fildes = fd;
        return FFDC_SUCCESS;
    }
    switch (errno) {
    case ENOENT:
    case ENAMETOOLONG: return FFDC_FILE_MISSING; // a name too long names no stack either
    case EACCES:
    case ELOOP:
    case ENOTDIR: return FFDC_FILE_ACCESS;
    case ENFILE:
    case EMFILE: return FFDC_NO_FILES;
    default: return FFDC_FAILURE;
    }
}

// The reading rule shared by every pass over a stack: lock, check the header, walk
// from the oldest record to write_pos, once round the end of the ring when it has
// wrapped. headed() runs once the header is accepted; each() receives every record and
// returns 0 to go on, 1 to stop with success, or a status code that ends the walk.
int walk_stack(int dbg, const char *dfile, const char *me, int fildes, nl_catd cat,
               const std::function<void()> &headed,
               const std::function<int(const std::vector<unsigned char> &)> &each)
{
    // A writer holds the lock for one record; a holder that keeps it is hung (or hostile).
    if (!fc_lock_whole_file(fildes))
        return trace_ret(dbg, dfile, me, FFDC_LOCK);
    auto done = [&](int rc) {
        fc_unlock_whole_file(fildes);
        return trace_ret(dbg, dfile, me, rc);
    };
    int version = 0;
    fc_estack_v1_header_t h;
    int rc = fc_read_header(dbg, dfile, fildes, &version, &h);
    if (rc == FFDC_INV_PARAM4)
        return done(FFDC_FAILURE);
    if (rc != FFDC_SUCCESS)
        return done(rc);
    headed();
    // The records lie within the stack's size as its header gives it; a later
    // version's header is not checked, so there the walk keeps to what any stack holds.
    const int64_t limit = h.file_size >= FC_STACK_RECORDS_START && h.file_size <= FC_STACK_SIZE
                              ? h.file_size
                              : FC_STACK_SIZE;
    bool wrapped = h.has_wrapped != 0;
    int64_t pos = h.earliest_rec;
    for (;;) {
        int32_t len = 0;
        if (pos + 4 <= limit) {
            ssize_t n = read_full(fildes, &len, sizeof len);
            if (n < 0)
                return done(FFDC_FILE_CORRUPT);
            if (n < static_cast<ssize_t>(sizeof len))
                len = 0; // the end of the file ends the written area too
        }
        if (len == 0) {
            if (!wrapped)
                break;
            wrapped = false;
            if (lseek(fildes, h.records_start, SEEK_SET) != h.records_start)
                return done(FFDC_FILE_CORRUPT);
            pos = h.records_start;
            continue;
        }
        if (len < 0 || len > kRecMax || pos + 4 + len > limit)
            return done(FFDC_FILE_CORRUPT);
        std::vector<unsigned char> rec;
        try {
            rec.resize(4 + static_cast<size_t>(len));
        } catch (const std::bad_alloc &) {
            return done(FFDC_NO_MEMORY);
        }
        memcpy(rec.data(), &len, sizeof len);
        if (read_full(fildes, rec.data() + 4, static_cast<size_t>(len)) != len) {
            msg(stdout, cat, 6);
            return done(FFDC_FILE_CORRUPT);
        }
        rc = each(rec);
        if (rc == 1)
            return done(FFDC_SUCCESS);
        if (rc != FFDC_SUCCESS)
            return done(rc);
        pos += 4 + len;
        if (pos == h.write_pos)
            break;
    }
    return done(FFDC_SUCCESS);
}

// ---- groupings -------------------------------------------------------------------

int fc_find_proc_in_list(int dbg, const char *dfile, fc_proc_table_t &procs, pid_t pid,
                         fc_proc_list_t **found)
{
    static const char me[] = "fc_find_proc_in_list";
    if (pid <= 0)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    auto it = procs.index.find(pid);
    *found = it != procs.index.end() ? &procs.procs[it->second] : nullptr;
    return FFDC_SUCCESS;
}

int fc_add_rec_to_proc(int dbg, const char *dfile, fc_proc_table_t &procs,
                       const std::vector<unsigned char> &rec)
{
    static const char me[] = "fc_add_rec_to_proc";
    const int32_t len = length_word(rec.data());
    if (len < 1 || len > kRecMax)
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    Cursor c(rec.data() + 4, static_cast<size_t>(len));
    unsigned char head[kNameOffset];
    int32_t pid = 0, parent = 0;
    if (!c.bytes(head, sizeof head) || !c.text(nullptr) || !c.word(&pid) || !c.word(&parent))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    fc_proc_list_t *proc = nullptr;
    int rc = fc_find_proc_in_list(dbg, dfile, procs, pid, &proc);
    if (rc != FFDC_SUCCESS)
        return rc;
    try {
        if (proc == nullptr) {
            procs.index.emplace(pid, procs.procs.size());
            procs.procs.emplace_back();
            proc = &procs.procs.back();
            proc->process_id = pid;
            proc->parent_id = parent;
        }
        fc_stack_rec_t r;
        std::string id = fid_text(head + 4);
        memcpy(r.fid, id.data(), id.size());
        r.record = rec;
        proc->records.push_back(std::move(r));
    } catch (const std::bad_alloc &) {
        return trace_ret(dbg, dfile, me, FFDC_NO_MEMORY);
    }
    return FFDC_SUCCESS;
}

int fc_add_related_rec(int dbg, const char *dfile, fc_rel_table_t &rels,
                       const std::vector<unsigned char> &rec)
{
    static const char me[] = "fc_add_related_rec";
    const int32_t len = length_word(rec.data());
    if (len < 1 || len > kRecMax)
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    Cursor c(rec.data() + 4, static_cast<size_t>(len));
    int32_t version;
    unsigned char ids[2 * kFidField];
    if (!c.word(&version) || !c.bytes(ids, sizeof ids))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    try {
        fc_stack_rec_t r;
        std::string id = fid_text(ids);
        memcpy(r.fid, id.data(), id.size());
        r.record = rec;
        rels.add(std::move(r), fid_text(ids + kFidField));
    } catch (const std::bad_alloc &) {
        return trace_ret(dbg, dfile, me, FFDC_NO_MEMORY);
    }
    return FFDC_SUCCESS;
}

// What a view does with one printer result: 0 to go on, else the view's result.
int view_step(int rc)
{
    switch (rc) {
    case FFDC_INV_RECLEN:
    case FFDC_INV_RECVERSN:
    case FFDC_REC_CORRUPT: return FFDC_FILE_CORRUPT;
    case FFDC_NO_MEMORY: return FFDC_NO_MEMORY;
    default: return FFDC_SUCCESS;
    }
}

template <typename Records>
int display_records(int dbg, const char *dfile, const Records &recs, int all_flag, nl_catd cat)
{
    for (const fc_stack_rec_t &r : recs) {
        int rc = all_flag ? fc_print_full_stack_record(dbg, dfile, nullptr, cat, r.record.data())
                          : fc_print_brief_stack_record(dbg, dfile, nullptr, 0, cat,
                                                        r.record.data());
        if (int stop = view_step(rc); stop != FFDC_SUCCESS)
            return stop;
        if (all_flag)
            msg(stdout, cat, 22);
    }
    return FFDC_SUCCESS;
}

} // namespace

int fc_obtain_strlen(const unsigned char *text, int max)
{
    if (text == nullptr || max <= 0)
        return -1;
    const void *nul = memchr(text, '\0', static_cast<size_t>(std::min(max, kRecMax)));
    return nul != nullptr ? static_cast<int>(static_cast<const unsigned char *>(nul) - text)
                          : -1;
}

int fc_open_stack_by_name(int dbg, const char *dfile, int *fildes, const char *stack_name)
{
    static const char me[] = "fc_open_stack_by_name";
    trace(dbg, dfile, me, "Called with these params:\n stack_name: %s\n",
          stack_name ? stack_name : "NULL");
    if (fildes == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (stack_name == nullptr || stack_name[0] == '\0')
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    return trace_ret(dbg, dfile, me, open_stack(stack_name, fildes));
}

int fc_scan_files_for_fid(int dbg, const char *dfile, const char *fid, const char *list,
                          int list_size, int *fildes, char *found_name, nl_catd cat)
{
    static const char me[] = "fc_scan_files_for_fid";
    trace(dbg, dfile, me, "Called with these params:\n fid: %s\n list_size: %d\n",
          fid ? fid : "NULL", list_size);
    if (fid == nullptr || fid[0] == '\0')
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (list == nullptr || list[0] == '\0')
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    std::vector<std::string> names;
    for (int i = 0; i < list_size; ++i) {
        const char *slot = list + static_cast<size_t>(i) * FC_NAME_SLOT;
        if (slot[0] == '\0')
            break;
        names.emplace_back(slot, strnlen(slot, FC_NAME_SLOT - 1));
    }
    auto take = [&](int fd, const std::string &name) {
        if (fildes != nullptr) {
            *fildes = fd;
        } else {
            close(fd);
            if (found_name != nullptr)
                snprintf(found_name, FC_NAME_SLOT, "%s", name.c_str());
        }
        trace(dbg, dfile, me, "The identifier is held by %s\n", name.c_str());
        return trace_ret(dbg, dfile, me, FFDC_SUCCESS);
    };
    for (const std::string &name : names) {
        int fd = -1;
        int rc = open_stack(name.c_str(), &fd);
        if (rc != FFDC_SUCCESS)
            return trace_ret(dbg, dfile, me, rc);
        if (names.size() == 1)
            return take(fd, name);
        rc = fc_dump_stack(dbg, dfile, 0, fid, 1, fd, cat);
        if (rc == FFDC_SUCCESS)
            return take(fd, name);
        close(fd);
        if (rc != FFDC_INV_FID)
            return trace_ret(dbg, dfile, me, FFDC_FAILURE);
    }
    return trace_ret(dbg, dfile, me, FFDC_INV_FID);
}

int fc_open_stack_with_fid(int dbg, const char *dfile, int *fildes, const char *fid,
                           nl_catd cat)
{
    static const char me[] = "fc_open_stack_with_fid";
    trace(dbg, dfile, me, "Called with these params:\n fid: %s\n", fid ? fid : "NULL");
    if (fildes == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (fid == nullptr || fid[0] == '\0')
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    if (strlen(fid) != FC_EID_LEN)
        return trace_ret(dbg, dfile, me, FFDC_INV_FID);
    char list[FC_CANDIDATES * FC_NAME_SLOT] = {};
    int local = 0, version = 0, location = 0, facility = 0, priority = 0, ipv6 = 0;
    zt_uint32_t templ = 0;
    struct timeval when = {};
    unsigned char addr[16] = {};
    int rc = fc_decode_eid_2(dbg, dfile, fid, &local, &version, &location, list, FC_CANDIDATES,
                             &templ, &facility, &priority, &when, addr, &ipv6);
    if (rc == FFDC_SUCCESS) {
        if (location != FC_EID_LOC_STACK)
            return trace_ret(dbg, dfile, me, FFDC_INV_FID);
        if (local != 1)
            return trace_ret(dbg, dfile, me, FFDC_REMOTE_FID);
        if (list[0] == '\0')
            return trace_ret(dbg, dfile, me, FFDC_INV_STACKNAME);
        rc = fc_scan_files_for_fid(dbg, dfile, fid, list, FC_CANDIDATES, fildes, nullptr, cat);
        return trace_ret(dbg, dfile, me, rc == FFDC_INV_FID ? FFDC_FILE_MISSING : rc);
    }
    if (rc >= FFDC_INV_PARAMCOMBO && rc <= FFDC_INV_PARAM2)
        return trace_ret(dbg, dfile, me, FFDC_FAILURE);
    return trace_ret(dbg, dfile, me, rc);
}

int fc_read_header(int dbg, const char *dfile, int fildes, int *version,
                   fc_estack_v1_header_t *header)
{
    static const char me[] = "fc_read_header";
    if (fildes == -1)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (header == nullptr || version == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    int32_t v = 0;
    unsigned char raw[sizeof(fc_estack_v1_header_t)];
    if (lseek(fildes, 0, SEEK_SET) != 0 || read_full(fildes, &v, sizeof v) != sizeof v ||
        read_full(fildes, raw, sizeof raw) != static_cast<ssize_t>(sizeof raw))
        return trace_ret(dbg, dfile, me, FFDC_FILE_CORRUPT);
    if (!version_ok(v))
        return trace_ret(dbg, dfile, me, FFDC_FILE_CORRUPT);
    fc_estack_v1_header_t h;
    memcpy(&h, raw, sizeof h);
    if (v == FFDC_STACK_VERSION_1) {
        auto within = [](int32_t x, int32_t lo) { return x >= lo && x <= FC_STACK_SIZE; };
        int32_t wrap_word;
        memcpy(&wrap_word, raw + 16, sizeof wrap_word);
        if (!within(h.file_size, FC_STACK_MIN_SIZE) ||
            !within(h.write_pos, FC_STACK_RECORDS_START) ||
            !within(h.earliest_rec, FC_STACK_RECORDS_START) ||
            !within(h.records_start, FC_STACK_RECORDS_START) || (wrap_word != 0 && wrap_word != 1))
            return trace_ret(dbg, dfile, me, FFDC_FILE_CORRUPT);
    }
    if (lseek(fildes, h.earliest_rec, SEEK_SET) != h.earliest_rec)
        return trace_ret(dbg, dfile, me, FFDC_FILE_CORRUPT);
    *version = v;
    *header = h;
    return trace_ret(dbg, dfile, me, FFDC_SUCCESS);
}

int fc_read_stack(int dbg, const char *dfile, int order, int fildes, nl_catd cat,
                  fc_proc_table_t *procs, fc_rel_table_t *rels)
{
    static const char me[] = "fc_read_stack";
    trace(dbg, dfile, me, "Called with these params:\n order: %d\n fildes: %d\n", order,
          fildes);
    if (order != 0 && order != 1)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (fildes < 1)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    if ((order == 0 && (procs == nullptr || !procs->procs.empty())) ||
        (order == 1 && rels == nullptr))
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM5);
    return walk_stack(dbg, dfile, me, fildes, cat, [] {}, [&](const std::vector<unsigned char> &rec) {
        int rc = order == 0 ? fc_add_rec_to_proc(dbg, dfile, *procs, rec)
                            : fc_add_related_rec(dbg, dfile, *rels, rec);
        if (rc == FFDC_REC_CORRUPT)
            return FFDC_FILE_CORRUPT;
        if (rc == FFDC_NO_MEMORY || rc == FFDC_SUCCESS)
            return rc;
        return FFDC_FAILURE;
    });
}

int fc_dump_stack(int dbg, const char *dfile, int all_flag, const char *fid, int searching,
                  int fildes, nl_catd cat)
{
    static const char me[] = "fc_dump_stack";
    trace(dbg, dfile, me, "Called with these params:\n all_flag: %d\n fid: %s\n searching: %d\n",
          all_flag, fid ? fid : "NULL", searching);
    if (fid != nullptr && fid[0] == '\0')
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (fildes < 1)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM4);
    bool found = false;
    auto heading = [&] {
        if (!all_flag && !searching)
            msg(stdout, cat, 25);
    };
    int rc = walk_stack(dbg, dfile, me, fildes, cat, heading, [&](const std::vector<unsigned char> &rec) {
        int r = searching || !all_flag
                    ? fc_print_brief_stack_record(dbg, dfile, fid, searching, cat, rec.data())
                    : fc_print_full_stack_record(dbg, dfile, fid, cat, rec.data());
        switch (r) {
        case FFDC_SUCCESS:
            if (searching) {
                found = true;
                return 1;
            }
            if (all_flag && fid == nullptr)
                msg(stdout, cat, 22);
            return FFDC_SUCCESS;
        case FFDC_INV_FID: return FFDC_SUCCESS;
        case FFDC_NO_MEMORY: return FFDC_NO_MEMORY;
        case FFDC_INV_RECLEN:
        case FFDC_INV_RECVERSN:
        case FFDC_REC_CORRUPT:
        case FFDC_INV_PARAM4: return FFDC_FILE_CORRUPT;
        default: return FFDC_FAILURE;
        }
    });
    if (rc == FFDC_SUCCESS && searching && !found)
        rc = FFDC_INV_FID;
    return trace_ret(dbg, dfile, me, rc);
}

int fc_print_brief_stack_record(int dbg, const char *dfile, const char *fid, int searching,
                                nl_catd cat, const unsigned char *record)
{
    static const char me[] = "fc_print_brief_stack_record";
    Cursor c = body_of(record);
    std::string this_fid;
    int rc = check_record(dbg, dfile, me, record, fid, searching != 0, c, &this_fid);
    if (rc == 1)
        return FFDC_SUCCESS;
    if (rc != FFDC_SUCCESS)
        return rc;
    unsigned char assoc[kFidField];
    int32_t stamp = 0, pid, parent, thread, line;
    std::string pname;
    if (!c.bytes(assoc, sizeof assoc) || !c.word(&stamp) || !c.text(&pname, 1024) ||
        !c.word(&pid) || !c.word(&parent) || !c.word(&thread) || !c.text(nullptr) ||
        !c.text(nullptr) || !c.text(nullptr) || !c.word(&line))
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    std::string desc;
    rc = fc_get_description(dbg, dfile, c, &desc);
    if (rc != FFDC_SUCCESS)
        return description_failure(dbg, dfile, me, cat, rc);
    const std::string shown = fccmd::printable(desc);
    std::vector<char> cut(shown.begin(), shown.end());
    cut.push_back('\0');
    fc_truncate_description(cut.data(), 30);
    time_t t = stamp;
    struct tm tm = {};
    localtime_r(&t, &tm);
    msg(stdout, cat, 26,
        {tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_year + 1900,
         fccmd::printable(pname), cut.data()});
    return FFDC_SUCCESS;
}

int fc_print_full_stack_record(int dbg, const char *dfile, const char *fid, nl_catd cat,
                               const unsigned char *record)
{
    static const char me[] = "fc_print_full_stack_record";
    Cursor c = body_of(record);
    std::string this_fid;
    int rc = check_record(dbg, dfile, me, record, fid, false, c, &this_fid);
    if (rc == 1)
        return FFDC_SUCCESS;
    if (rc != FFDC_SUCCESS)
        return rc;
    auto corrupt = [&]() {
        msg(stdout, cat, 6);
        return trace_ret(dbg, dfile, me, FFDC_REC_CORRUPT);
    };
    if (this_fid.empty())
        msg(stdout, cat, 4);
    else
        msg(stdout, cat, 3, {fccmd::printable(this_fid)});
    unsigned char assoc[kFidField];
    int32_t stamp = 0;
    if (!c.bytes(assoc, sizeof assoc) || !c.word(&stamp))
        return corrupt();
    const std::string assoc_fid = fccmd::printable(fid_text(assoc));
    msg(stdout, cat, 5, {assoc_fid.empty() ? static_cast<const char *>(nullptr) : assoc_fid.c_str()});
    time_t t = stamp;
    struct tm tm = {};
    char when[81] = "";
    if (localtime_r(&t, &tm) != nullptr)
        strftime(when, sizeof when, "%c %Z\n", &tm);
    msg(stdout, cat, 23, {when});

    std::string s;
    int32_t v;
    if (!c.text(&s))
        return corrupt();
    msg(stdout, cat, 7, {fccmd::printable(s)});
    for (int num : {8, 9, 10}) {
        if (!c.word(&v))
            return corrupt();
        msg(stdout, cat, num, {static_cast<int>(v)});
    }
    for (int num : {11, 12, 13}) {
        if (!c.text(&s))
            return corrupt();
        msg(stdout, cat, num, {fccmd::printable(s)});
    }
    if (!c.word(&v))
        return corrupt();
    msg(stdout, cat, 14, {static_cast<int>(v)});

    std::string desc;
    rc = fc_get_description(dbg, dfile, c, &desc);
    if (rc != FFDC_SUCCESS)
        return description_failure(dbg, dfile, me, cat, rc);
    msg(stdout, cat, 24, {fccmd::printable(desc)});
    if (!c.text(&s))
        return corrupt();
    msg(stdout, cat, 17, {fccmd::printable(s)});
    return FFDC_SUCCESS;
}

int fc_display_recs_by_proc(int dbg, const char *dfile, const fc_proc_table_t *procs,
                            int all_flag, nl_catd cat)
{
    static const char me[] = "fc_display_recs_by_proc";
    if (procs == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (!all_flag)
        msg(stdout, cat, 25);
    for (const fc_proc_list_t &p : procs->procs)
        if (int rc = display_records(dbg, dfile, p.records, all_flag, cat); rc != FFDC_SUCCESS)
            return trace_ret(dbg, dfile, me, rc);
    return trace_ret(dbg, dfile, me, FFDC_SUCCESS);
}

int fc_display_recs_by_rel(int dbg, const char *dfile, const fc_rel_table_t *rels,
                           int all_flag, nl_catd cat)
{
    static const char me[] = "fc_display_recs_by_rel";
    if (rels == nullptr)
        return trace_ret(dbg, dfile, me, FFDC_INV_PARAM3);
    if (!all_flag)
        msg(stdout, cat, 25);
    for (const auto &chain : rels->chains())
        if (int rc = display_records(dbg, dfile, chain, all_flag, cat); rc != FFDC_SUCCESS)
            return trace_ret(dbg, dfile, me, rc);
    return trace_ret(dbg, dfile, me, FFDC_SUCCESS);
}

// ---- the relation table ------------------------------------------------------------

size_t fc_rel_table_t::ancestor(size_t n, int levels) const
{
    for (int k = 0; levels > 0; ++k, levels >>= 1)
        if (levels & 1)
            n = nodes_[n].up[static_cast<size_t>(k)];
    return n;
}

// True when record a stands before record b in table order.
bool fc_rel_table_t::before(size_t a, size_t b) const
{
    if (nodes_[a].chain != nodes_[b].chain)
        return nodes_[a].chain < nodes_[b].chain;
    // One tree: an ancestor comes first; else, below the closest common ancestor, the
    // newer of the two branches does.
    const int da = nodes_[a].depth, db = nodes_[b].depth;
    if (da > db) {
        size_t up = ancestor(a, da - db);
        if (up == b)
            return false;
        a = up;
    } else if (db > da) {
        size_t up = ancestor(b, db - da);
        if (up == a)
            return true;
        b = up;
    }
    // Both at one depth now (so with as many ancestors): climb to the children of the
    // closest common ancestor.
    for (size_t k = nodes_[a].up.size(); k-- > 0;)
        if (k < nodes_[a].up.size() && nodes_[a].up[k] != nodes_[b].up[k]) {
            a = nodes_[a].up[k];
            b = nodes_[b].up[k];
        }
    return a > b; // siblings: the one added later stands first
}

void fc_rel_table_t::add(fc_stack_rec_t rec, const std::string &assoc)
{
    const size_t self = nodes_.size();
    std::string id(rec.fid, strnlen(rec.fid, FC_EID_LEN));
    Node n;
    auto match = assoc.empty() ? first_.end() : first_.find(assoc);
    chain_t::iterator at;
    if (match != first_.end()) {
        const size_t parent = match->second;
        n.chain = nodes_[parent].chain;
        n.depth = nodes_[parent].depth + 1;
        // The 2^k-th ancestor is the 2^(k-1)-th ancestor's 2^(k-1)-th, while there is one.
        n.up.push_back(parent);
        for (size_t k = 1; nodes_[n.up[k - 1]].up.size() >= k; ++k)
            n.up.push_back(nodes_[n.up[k - 1]].up[k - 1]);
        chain_t &chain = chains_[n.chain];
        at = chain.insert(std::next(where_[parent]), std::move(rec));
    } else {
        // fc_add_unrelated_rec: a chain of its own at the end of the table.
        n.chain = chains_.size();
        n.depth = 0;
        chains_.emplace_back();
        chains_.back().push_back(std::move(rec));
        at = std::prev(chains_.back().end());
    }
    nodes_.push_back(std::move(n));
    where_.push_back(at);
    if (!id.empty()) {
        auto [it, fresh] = first_.emplace(id, self);
        if (!fresh && before(self, it->second))
            it->second = self;
    }
}
