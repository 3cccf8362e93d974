// The subsystem table (definitions read from the store, in store order) and the status
// report, which lists the running instances and then the definitions without one, in
// packets of as many entries as the requester's buffer holds.
#include "master.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace svcm {

namespace {

std::string fieldstr(const char *p, size_t n) { return std::string(p, strnlen(p, n)); }

// The store's message of a failure, in the system log.
void log_store_error()
{
    svcerr(SVC_KIND_VMQ, vmqerrno, 0, nullptr, nullptr, nullptr, nullptr);
}

// What a request's name (and pid) selects.
struct Selector {
    int pid = 0;
    bool all = false;
    bool group = false;
    std::string name; // the group without its 0x01 byte

    explicit Selector(const Request &r) : pid(r.pid)
    {
        all = !r.name.empty() && r.name[0] == SVC_ALL_NAME;
        group = !r.name.empty() && r.name[0] == SVC_GROUP_PREFIX;
        name = group ? r.name.substr(1) : r.name;
    }
    bool instance(const Active &e) const
    {
        if (pid != 0)
            return e.pid == pid;
        if (all)
            return true;
        if (group)
            return def_group(e.subsys->def) == name;
        return def_name(e.subsys->def) == name;
    }
    // A definition without a running instance.
    bool idle(const Subsys &s) const
    {
        if (s.forked > 0 || s.deleted || pid != 0)
            return false;
        if (all)
            return s.def.display != 0;
        if (group)
            return s.def.display != 0 && def_group(s.def) == name;
        return def_name(s.def) == name;
    }
};

} // namespace

std::string def_name(const svc_subsys_def &d) { return fieldstr(d.subsysname, sizeof d.subsysname); }
std::string def_group(const svc_subsys_def &d) { return fieldstr(d.grpname, sizeof d.grpname); }

std::string shown(const std::string &name)
{
    if (!name.empty() && name[0] == SVC_GROUP_PREFIX)
        return name.substr(1);
    if (!name.empty() && name[0] == SVC_ALL_NAME)
        return "ALL";
    return name;
}

int build_table()
{
    if (opensubsys() != 1) {
        log_store_error();
        return -1;
    }
    svc_subsys_def d;
    for (int r = readclass(1, nullptr, &d); r == 1; r = readclass(2, nullptr, &d))
        M.table.push_back(Subsys{d, 0, false});
    closeclass();
    return 0;
}

int add_one_subsys(const std::string &name)
{
    if (opensubsys() != 1) {
        SVCM_LOG(name, -9090, vmqerrno);
        return -1;
    }
    svc_subsys_def d;
    int r = readclass(1, name.c_str(), &d);
    if (r == 1)
        M.table.push_back(Subsys{d, 0, false});
    else if (r < 0)
        SVCM_LOG(name, -9090, vmqerrno);
    closeclass();
    return r == 1 ? 0 : -1;
}

void del_valid_subsys(Subsys *s)
{
    if (!s->deleted || s->forked > 0)
        return;
    M.table.remove_if([s](const Subsys &x) { return &x == s; });
}

void delete_subsys(const std::string &name)
{
    if (Subsys *s = find_subsys(name)) {
        s->deleted = true;
        del_valid_subsys(s);
    }
}

Subsys *find_subsys(const std::string &name)
{
    for (Subsys &s : M.table)
        if (!s.deleted && def_name(s.def) == name)
            return &s;
    return nullptr;
}

std::vector<Subsys *> group_members(const std::string &group)
{
    std::vector<Subsys *> v;
    for (Subsys &s : M.table)
        if (!s.deleted && def_group(s.def) == group)
            v.push_back(&s);
    return v;
}

void status_report()
{
    const Selector sel(M.req);
    int n = 0;
    for (const Active &e : M.active)
        n += sel.instance(e);
    for (const Subsys &s : M.table)
        n += sel.idle(s);
    if (sel.pid != 0)
        n = std::min(n, 1);

    const int per = std::clamp((M.req.parm2 - static_cast<int>(sizeof(svchdr))) / static_cast<int>(sizeof(statcode)),
                               1, SVC_STATMAX);
    std::vector<char> pkt(sizeof(svchdr) + sizeof(statcode) * static_cast<size_t>(per));
    auto *hdr = reinterpret_cast<svchdr *>(pkt.data());
    auto *entry = reinterpret_cast<statcode *>(pkt.data() + sizeof(svchdr));
    int filled = 0;
    auto reset = [&]() {
        std::fill(pkt.begin(), pkt.end(), 0);
        hdr->dversion = static_cast<int16_t>(M.req.dversion);
        hdr->cont = STATUS_CONTINUED;
        filled = 0;
    };
    auto flush = [&]() {
        send_reply(pkt.data(), sizeof(svchdr) + sizeof(statcode) * static_cast<size_t>(filled));
        reset();
    };
    auto add = [&](int status, const std::string &text, const std::string &name) {
        statcode &c = entry[filled++];
        c.objtype = SVC_SUBSYS_OBJ;
        c.status = static_cast<int16_t>(status);
        put_text(c.objtext, text);
        put_text(c.objname, name);
        if (filled == per)
            flush();
    };
    reset();
    // The heading, once, at the head of the first packet.
    static char first[SVC_MSGMAX], second[SVC_MSGMAX];
    if (first[0] == '\0' && second[0] == '\0')
        svcstathdr(first, second);
    {
        statcode &c = entry[filled++];
        put_text(c.objname, std::string(first));
        put_text(c.objtext, std::string(second));
        if (filled == per)
            flush();
    }
    char text[96], name[64];
    for (const Active &e : M.active) {
        if (n <= 0)
            break;
        if (!sel.instance(e))
            continue;
        int status = e.state;
        if (subsys_stopped(e)) {
            status = SVC_ST_INOPERATIVE;
            mark_dead(e);
        }
        snprintf(text, sizeof text, "%-16s %-5d  ", def_group(e.subsys->def).c_str(), static_cast<int>(e.pid));
        snprintf(name, sizeof name, " %-16s", def_name(e.subsys->def).c_str());
        add(status, text, name);
        --n;
    }
    for (const Subsys &s : M.table) {
        if (n <= 0)
            break;
        if (!sel.idle(s))
            continue;
        snprintf(text, sizeof text, "%-16s        ", def_group(s.def).c_str());
        snprintf(name, sizeof name, " %-16s", def_name(s.def).c_str());
        add(SVC_ST_INOPERATIVE, text, name);
        --n;
    }
    if (filled > 0)
        flush();
    hdr->cont = END;
    send_reply(pkt.data(), sizeof(svchdr));
}

} // namespace svcm
