// The controller's object classes over the store: descriptors, the store session, and
// reading, adding, changing and deleting definitions. Sessions nest (an operation may
// run inside another's session), the outermost one that changes the store holding the
// store lock; a class is opened once however deep the nesting. Lookups take no lock:
// each read takes a whole class file, which the store only ever replaces by a rename,
// so a reader sees a class before or after a change and never waits for a writer.
// Every criterion is built by svc_crit, which quotes the value as a literal.
#include "svc_int.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define FIELD(t, f, kind) {#f, kind, static_cast<int>(offsetof(t, f)), static_cast<int>(sizeof(((t *)nullptr)->f))}

namespace {

const VMQ_Field subsys_fields[] = {
    FIELD(SVCsubsys, subsysname, VMQ_CHAR), FIELD(SVCsubsys, synonym, VMQ_CHAR),
    FIELD(SVCsubsys, cmdargs, VMQ_CHAR),    FIELD(SVCsubsys, path, VMQ_CHAR),
    FIELD(SVCsubsys, uid, VMQ_LONG),        FIELD(SVCsubsys, auditid, VMQ_LONG),
    FIELD(SVCsubsys, standin, VMQ_CHAR),    FIELD(SVCsubsys, standout, VMQ_CHAR),
    FIELD(SVCsubsys, standerr, VMQ_CHAR),   FIELD(SVCsubsys, action, VMQ_SHORT),
    FIELD(SVCsubsys, multi, VMQ_SHORT),     FIELD(SVCsubsys, contact, VMQ_SHORT),
    FIELD(SVCsubsys, svrkey, VMQ_LONG),     FIELD(SVCsubsys, svrmtype, VMQ_LONG),
    FIELD(SVCsubsys, priority, VMQ_SHORT),  FIELD(SVCsubsys, signorm, VMQ_SHORT),
    FIELD(SVCsubsys, sigforce, VMQ_SHORT),  FIELD(SVCsubsys, display, VMQ_SHORT),
    FIELD(SVCsubsys, waittime, VMQ_SHORT),  FIELD(SVCsubsys, grpname, VMQ_CHAR),
};
const VMQ_Field subsvr_fields[] = {
    FIELD(SVCsubsvr, sub_type, VMQ_CHAR),
    FIELD(SVCsubsvr, subsysname, VMQ_CHAR),
    FIELD(SVCsubsvr, sub_code, VMQ_SHORT),
};
const VMQ_Field notify_fields[] = {
    FIELD(SVCnotify, notifyname, VMQ_CHAR),
    FIELD(SVCnotify, notifymethod, VMQ_METHOD),
};
const VMQ_Field extmeth_fields[] = {
    FIELD(SVCextmeth, action, VMQ_LONG),   FIELD(SVCextmeth, subsysname, VMQ_CHAR),
    FIELD(SVCextmeth, method, VMQ_CHAR),   FIELD(SVCextmeth, methargs, VMQ_CHAR),
    FIELD(SVCextmeth, user, VMQ_CHAR),
};
static_assert(sizeof subsys_fields / sizeof subsys_fields[0] == 20);

template <size_t N> constexpr int count(const VMQ_Field (&)[N]) { return static_cast<int>(N); }

std::recursive_mutex session_mutex;
int depth = 0;
char *prev_path = nullptr;
int lock_id = -1;
int lock_depth = 0; // the session depth at which lock_id was taken
std::map<VMQ_Class *, int> open_counts;
std::vector<std::unique_ptr<svc::ClassSession>> subsys_opens; // opensubsys .. closeclass

} // namespace

extern "C" {
ZT_EXPORT struct VMQ_Class SVCsubsys_CLASS = {VMQ_BEGIN_MAGIC, "SVCsubsys", sizeof(SVCsubsys),
                                              count(subsys_fields), subsys_fields, nullptr, VMQ_END_MAGIC};
ZT_EXPORT struct VMQ_Class SVCsubsvr_CLASS = {VMQ_BEGIN_MAGIC, "SVCsubsvr", sizeof(SVCsubsvr),
                                              count(subsvr_fields), subsvr_fields, nullptr, VMQ_END_MAGIC};
ZT_EXPORT struct VMQ_Class SVCnotify_CLASS = {VMQ_BEGIN_MAGIC, "SVCnotify", sizeof(SVCnotify),
                                              count(notify_fields), notify_fields, nullptr, VMQ_END_MAGIC};
ZT_EXPORT struct VMQ_Class SVCextmeth_CLASS = {VMQ_BEGIN_MAGIC, "SVCextmeth", sizeof(SVCextmeth),
                                               count(extmeth_fields), extmeth_fields, nullptr, VMQ_END_MAGIC};
}

namespace svc {

// One more session level; one that changes the store takes the store lock when no
// outer level holds it (waiting as long as needed), a lookup needs none. 0, or -1 with
// the session as it was.
int begin_session(bool change)
{
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    char *prev = nullptr;
    if (depth == 0) {
        if (vmq_initialize() == -1)
            return -1;
        prev = vmq_set_path(SVC_DB_PATH);
        if (prev == static_cast<char *>(VMQ_FAIL))
            return -1;
    }
    if (change && lock_id < 0) {
        int id = vmq_lock(SVC_DB_LOCK, -1);
        if (id == -1) {
            if (prev != nullptr) {
                const int e = vmqerrno;
                char *ours = vmq_set_path(prev);
                if (ours != static_cast<char *>(VMQ_FAIL))
                    free(ours);
                free(prev);
                vmqerrno = e;
            }
            return -1;
        }
        lock_id = id;
        lock_depth = depth + 1;
    }
    if (depth == 0)
        prev_path = prev;
    ++depth;
    return 0;
}

int session_depth()
{
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    return depth;
}

ClassSession::ClassSession(VMQ_Class *cls, Access access) : cls_(cls)
{
    if (begin_session(access == Access::Change) != 0)
        return;
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    if (open_counts[cls]++ == 0 && vmq_open_class(cls) != 0) {
        open_counts[cls] = 0;
        svc_vmq_terminate(1);
        return;
    }
    ok_ = true;
}

ClassSession::~ClassSession()
{
    if (!ok_)
        return;
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    const int e = vmqerrno;
    if (--open_counts[cls_] == 0)
        vmq_close_class(cls_);
    vmqerrno = e;
    svc_vmq_terminate(1);
}

// Every object of the class matching crit, in store order; false on a store failure.
template <typename T> bool all_matching(VMQ_Class *cls, const std::string &crit, std::vector<T> &out)
{
    out.clear();
    T rec;
    for (void *p = vmq_get_first(cls, crit.c_str(), &rec); p != nullptr; p = vmq_get_next(cls, &rec)) {
        if (p == VMQ_FAIL)
            return false;
        out.push_back(rec);
    }
    return true;
}

std::string crit(const char *field, const char *value)
{
    // "field = " and the value quoted, every quote in it doubled.
    std::string buf(strlen(field) + 2 * strlen(value ? value : "") + 8, '\0');
    if (svc_crit(buf.data(), buf.size(), field, value) != 0)
        return "";
    buf.resize(strlen(buf.c_str()));
    return buf;
}

// 1 found, 0 none, -1 store failure.
template <typename T> int find_one(VMQ_Class *cls, const std::string &c, T *rec)
{
    T scratch;
    void *p = vmq_get_first(cls, c.c_str(), rec ? rec : &scratch);
    return p == VMQ_FAIL ? -1 : p != nullptr;
}

} // namespace svc

using namespace svc;

extern "C" {

ZT_EXPORT int svc_crit(char *buf, size_t size, const char *field, const char *value)
{
    if (buf == nullptr || field == nullptr || size == 0)
        return -1;
    int n = snprintf(buf, size, "%s = ", field);
    if (n < 0 || static_cast<size_t>(n) >= size)
        return -1;
    return vmq_quote(value ? value : "", buf + n, size - static_cast<size_t>(n)) < 0 ? -1 : 0;
}

ZT_EXPORT int svc_vmq_init(void)
{
    return begin_session(true);
}

ZT_EXPORT void svc_vmq_terminate(int endflag)
{
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    if (depth == 0)
        return;
    const int e = vmqerrno;
    if (lock_id >= 0 && depth == lock_depth) {
        vmq_unlock(lock_id);
        lock_id = -1;
        lock_depth = 0;
    }
    if (--depth > 0) {
        vmqerrno = e;
        return;
    }
    if (prev_path != nullptr) {
        char *ours = vmq_set_path(prev_path);
        if (ours != static_cast<char *>(VMQ_FAIL))
            free(ours);
        free(prev_path);
        prev_path = nullptr;
    }
    if (endflag)
        vmq_terminate();
    vmqerrno = e;
}

ZT_EXPORT int getssys(const char *name, struct SVCsubsys *rec)
{
    ClassSession s(&SVCsubsys_CLASS, ClassSession::Access::Read);
    if (!s.ok())
        return -1;
    int r = find_one(&SVCsubsys_CLASS, crit("subsysname", name), rec);
    return r < 0 ? -1 : r ? 0 : -9084;
}

ZT_EXPORT int getsubsvr(const char *type, struct SVCsubsvr *rec)
{
    ClassSession s(&SVCsubsvr_CLASS, ClassSession::Access::Read);
    if (!s.ok())
        return -1;
    int r = find_one(&SVCsubsvr_CLASS, crit("sub_type", type), rec);
    return r < 0 ? -1 : r ? 0 : -9084;
}

ZT_EXPORT void defssys(struct SVCsubsys *rec)
{
    memset(rec, 0, sizeof *rec);
    strcpy(rec->standin, "/dev/console");
    strcpy(rec->standout, "/dev/console");
    strcpy(rec->standerr, "/dev/console");
    rec->action = 2;
    rec->multi = 0;
    rec->contact = 3;
    rec->priority = 20;
    rec->display = 1;
    rec->waittime = 20;
}

ZT_EXPORT int addssys(struct SVCsubsys *rec)
{
    int r = checkssys(rec);
    if (r != 0)
        return r;
    {
        ClassSession s(&SVCsubsys_CLASS);
        if (!s.ok())
            return -1;
        int found = find_one<SVCsubsys>(&SVCsubsys_CLASS, crit("subsysname", rec->subsysname), nullptr);
        if (found != 0)
            return found < 0 ? -1 : -9075;
        if (rec->synonym[0] != '\0') {
            found = find_one<SVCsubsys>(&SVCsubsys_CLASS, crit("synonym", rec->synonym), nullptr);
            if (found != 0)
                return found < 0 ? -1 : -9076;
        }
        rec->auditid = static_cast<int32_t>(getuid());
        if (vmq_add_obj(&SVCsubsys_CLASS, rec) < 0)
            return -1;
        svc_vmq_auditlog("SVC_Addssys", 0, rec->subsysname, &SVCsubsys_CLASS, rec, nullptr);
    }
    tellsvc(ADD_SUBSYS, rec->subsysname);
    return 0;
}

ZT_EXPORT int svcchange(const char *oldname, struct SVCsubsys *rec)
{
    int r = checkssys(rec);
    if (r < 0)
        return r;
    {
        ClassSession s(&SVCsubsys_CLASS);
        if (!s.ok())
            return -1;
        SVCsubsys old;
        int found = find_one(&SVCsubsys_CLASS, crit("subsysname", oldname), &old);
        if (found <= 0)
            return found < 0 ? -1 : -9062;
        if (strcmp(rec->subsysname, old.subsysname) != 0) {
            found = find_one<SVCsubsys>(&SVCsubsys_CLASS, crit("subsysname", rec->subsysname), nullptr);
            if (found != 0)
                return found < 0 ? -1 : -9075;
        }
        if (rec->synonym[0] != '\0' && strcmp(rec->synonym, old.synonym) != 0) {
            found = find_one<SVCsubsys>(&SVCsubsys_CLASS, crit("synonym", rec->synonym), nullptr);
            if (found != 0)
                return found < 0 ? -1 : -9076;
        }
        rec->auditid = old.auditid;
        if (rec->_id == 0)
            rec->_id = old._id;
        if (vmq_change_obj(&SVCsubsys_CLASS, rec) < 0)
            return -1;
        svc_vmq_auditlog("SVC_Svcchange", 0, oldname, &SVCsubsys_CLASS, rec, &old);
        finishupdate(oldname, rec);
    }
    return 0;
}

ZT_EXPORT void finishupdate(const char *oldname, const struct SVCsubsys *rec)
{
    const bool renamed = rec->subsysname[0] != '\0' && strcmp(rec->subsysname, oldname) != 0;
    tellsvc(DELETE_SUBSYS, oldname);
    tellsvc(ADD_SUBSYS, renamed ? rec->subsysname : oldname);
    {
        ClassSession s(&SVCsubsvr_CLASS);
        if (s.ok()) {
            if (rec->contact == 2) {
                vmq_rm_obj(&SVCsubsvr_CLASS, crit("subsysname", oldname).c_str());
            } else if (renamed) {
                std::vector<SVCsubsvr> subs;
                if (all_matching(&SVCsubsvr_CLASS, crit("subsysname", oldname), subs)) {
                    for (SVCsubsvr &o : subs) {
                        put_field(o.subsysname, sizeof o.subsysname, rec->subsysname);
                        vmq_change_obj(&SVCsubsvr_CLASS, &o);
                    }
                }
            }
        }
    }
    if (renamed) {
        ClassSession s(&SVCnotify_CLASS);
        std::vector<SVCnotify> notes;
        if (s.ok() && all_matching(&SVCnotify_CLASS, crit("notifyname", oldname), notes)) {
            for (SVCnotify &o : notes) {
                put_field(o.notifyname, sizeof o.notifyname, rec->subsysname);
                vmq_change_obj(&SVCnotify_CLASS, &o);
            }
        }
    }
}

ZT_EXPORT int delssys(const char *name)
{
    int n;
    {
        ClassSession s(&SVCsubsys_CLASS);
        if (!s.ok())
            return -1;
        n = vmq_rm_obj(&SVCsubsys_CLASS, crit("subsysname", name).c_str());
        if (n < 0)
            return -1;
        if (n == 0)
            return 0;
        svc_vmq_auditlog("SVC_Delssys", 0, name, nullptr, nullptr, nullptr);
        {
            ClassSession sv(&SVCsubsvr_CLASS);
            if (sv.ok())
                vmq_rm_obj(&SVCsubsvr_CLASS, crit("subsysname", name).c_str());
        }
        ClassSession nt(&SVCnotify_CLASS);
        if (nt.ok())
            vmq_rm_obj(&SVCnotify_CLASS, crit("notifyname", name).c_str());
    }
    tellsvc(DELETE_SUBSYS, name);
    return n;
}

ZT_EXPORT void getdbfields(struct fieldview *view)
{
    for (; view != nullptr && view->progaddr != nullptr; ++view)
        memcpy(view->progaddr, view->dbaddr, static_cast<size_t>(view->size));
}

ZT_EXPORT void putdbfields(struct fieldview *view)
{
    for (; view != nullptr && view->progaddr != nullptr; ++view)
        memcpy(view->dbaddr, view->progaddr, static_cast<size_t>(view->size));
}

// The store record a view reads into: the terminator's dbaddr (bldview sets it).
static void *view_record(struct fieldview *view)
{
    while (view->progaddr != nullptr)
        ++view;
    return view->dbaddr;
}

ZT_EXPORT int readrec(struct VMQ_Class *cls, struct fieldview *view, const char *crit, int first)
{
    if (cls == nullptr || view == nullptr || view_record(view) == nullptr)
        return -1;
    void *p = vmq_get_obj(cls, crit, view_record(view), first);
    if (p == VMQ_FAIL)
        return -1;
    if (p == nullptr)
        return 0;
    getdbfields(view);
    return 1;
}

ZT_EXPORT int update_obj(struct VMQ_Class *cls, struct fieldview *view, const char *crit)
{
    if (cls == nullptr || view == nullptr || view_record(view) == nullptr)
        return -1;
    const size_t size = static_cast<size_t>(cls->structsize);
    std::vector<std::vector<char>> found;
    std::vector<char> rec(size);
    for (void *p = vmq_get_first(cls, crit, rec.data()); p != nullptr; p = vmq_get_next(cls, rec.data())) {
        if (p == VMQ_FAIL)
            return -1;
        found.push_back(rec);
    }
    for (std::vector<char> &r : found) {
        memcpy(view_record(view), r.data(), size);
        putdbfields(view);
        int c = vmq_change_obj(cls, view_record(view));
        if (c < 0)
            return c;
    }
    return found.empty() ? 0 : 1;
}

ZT_EXPORT int bldview(struct argview *table, struct fieldview **view, void *progrec, void *dbrec)
{
    if (table == nullptr || view == nullptr)
        return -2;
    int n = 0;
    for (struct argview *a = table; a->size != 0; ++a) {
        if (a->newval > 1)
            return -1;
        n += a->newval == 1 && a->view == 1;
    }
    auto *v = static_cast<struct fieldview *>(calloc(static_cast<size_t>(n) + 1, sizeof(struct fieldview)));
    if (v == nullptr)
        return -2;
    int i = 0;
    for (struct argview *a = table; a->size != 0; ++a) {
        if (a->newval != 1 || a->view != 1)
            continue;
        const ptrdiff_t off = static_cast<char *>(a->bufaddr) - static_cast<char *>(progrec);
        v[i].progaddr = a->bufaddr;
        v[i].dbaddr = static_cast<char *>(dbrec) + off;
        v[i].size = a->size;
        ++i;
    }
    v[n].progaddr = nullptr;
    v[n].dbaddr = dbrec;
    *view = v;
    return n + 1;
}

ZT_EXPORT int opensubsys(void)
{
    auto session = std::make_unique<ClassSession>(&SVCsubsys_CLASS);
    if (!session->ok())
        return -1;
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    subsys_opens.push_back(std::move(session));
    return 1;
}

ZT_EXPORT int readclass(int mode, const char *name, struct svc_subsys_def *buffer)
{
    if (buffer == nullptr)
        return -1;
    SVCsubsys rec;
    void *p = mode == 2 ? vmq_get_next(&SVCsubsys_CLASS, &rec)
                        : vmq_get_first(&SVCsubsys_CLASS, name ? crit("subsysname", name).c_str() : "", &rec);
    if (p == VMQ_FAIL)
        return -1;
    if (p == nullptr)
        return 0;
    memcpy(buffer, rec.subsysname, sizeof *buffer);
    return 1;
}

ZT_EXPORT void closeclass(void)
{
    std::lock_guard<std::recursive_mutex> g(session_mutex);
    if (!subsys_opens.empty())
        subsys_opens.pop_back();
}

ZT_EXPORT int svccvtname2uid(const char *name, void *out)
{
    if (name == nullptr || out == nullptr)
        return -1;
    struct passwd pw, *res = nullptr;
    char buf[4096];
    if (getpwnam_r(name, &pw, buf, sizeof buf, &res) != 0 || res == nullptr)
        return -1;
    const int32_t uid = static_cast<int32_t>(res->pw_uid);
    memcpy(out, &uid, sizeof uid);
    return 0;
}

ZT_EXPORT int svc_vmq_auditlog(const char *name, int result, const char *key, const struct VMQ_Class *cls,
                               const void *rec, const void *old)
{
    std::string text = key ? key : "";
    for (int i = 0; cls != nullptr && rec != nullptr && i < cls->nelem; ++i) {
        const VMQ_Field &f = cls->elem[i];
        const char *p = static_cast<const char *>(rec) + f.offset;
        if (old != nullptr && memcmp(p, static_cast<const char *>(old) + f.offset, static_cast<size_t>(f.size)) == 0)
            continue;
        char num[32];
        text += ' ';
        text += f.fieldname;
        text += '=';
        if (f.type == VMQ_SHORT) {
            int16_t v;
            memcpy(&v, p, 2);
            snprintf(num, sizeof num, "%d", v);
            text += num;
        } else if (f.type == VMQ_LONG) {
            int32_t v;
            memcpy(&v, p, 4);
            snprintf(num, sizeof num, "%ld", static_cast<long>(v));
            text += num;
        } else {
            text += field(p, static_cast<size_t>(f.size));
        }
    }
    return svc_auditlog(name, result, text.c_str(), static_cast<int>(text.size()));
}

} // extern "C"
