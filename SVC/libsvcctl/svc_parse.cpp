// The command-line parser the controller commands share: option tables filled by the
// platform's getopt (stopping at the first operand), values checked against the
// table's bounds, and the common parser that turns the request options into a host, a
// subsystem name (or 0x01 + group, or 0x02 for all), a pid and an object type.
#include "svc_int.h"

#include <ctype.h>
#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

using svc::field;
using svc::put_field;

namespace {

int last_counts[256];

bool all_digits(const char *t)
{
    if (t == nullptr || *t == '\0')
        return false;
    for (; *t; ++t)
        if (!isdigit(static_cast<unsigned char>(*t)))
            return false;
    return true;
}

void refuse(int xerrno)
{
    if (xerrno != 0)
        svcerr(SVC_KIND_SVC, xerrno, 1, nullptr, nullptr, nullptr, nullptr);
}

void store_number(argview *e, long v)
{
    if (e->size == 2) {
        int16_t s = static_cast<int16_t>(v);
        memcpy(e->bufaddr, &s, 2);
    } else if (e->size == 4) {
        int32_t s = static_cast<int32_t>(v);
        memcpy(e->bufaddr, &s, 4);
    } else {
        memcpy(e->bufaddr, &v, sizeof v);
    }
}

argview text_opt(char flag, char *buf, int size, long max, int xerrno)
{
    return argview{size, buf, SVC_ARG_STRING, flag, 0, 0, 0, max, xerrno, nullptr};
}

argview flag_opt(char flag) { return argview{1, nullptr, SVC_ARG_FLAG, flag, 0, 0, 0, 0, 0, nullptr}; }

// Shows why a lookup found nothing (the store's failure, or the code with the name
// asked for) and gives cmdargs' result for it.
int lookup_failed(int r, int code, const char *name)
{
    if (r == -1)
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
    else
        svcerr(SVC_KIND_ANY, code, 1, name, nullptr, nullptr, nullptr);
    return -1;
}

// The first subsystem whose field holds value: 0, -9084 none, -1 store failure.
int find_subsys(const char *fieldname, const char *value, SVCsubsys *rec)
{
    svc::ClassSession session(&SVCsubsys_CLASS, svc::ClassSession::Access::Read);
    if (!session.ok())
        return -1;
    char c[128];
    svc_crit(c, sizeof c, fieldname, value);
    void *q = vmq_get_first(&SVCsubsys_CLASS, c, rec);
    return q == VMQ_FAIL ? -1 : q == nullptr ? -9084 : 0;
}

} // namespace

extern "C" {

ZT_EXPORT int svc_forbid_long_group = 0;

ZT_EXPORT int svc_optcount(int letter) { return letter >= 0 && letter < 256 ? last_counts[letter] : 0; }

ZT_EXPORT int cpydata(struct argview *e, const char *text)
{
    switch (e->type) {
    case SVC_ARG_SHORT:
    case SVC_ARG_LONG: {
        long v = 0;
        if (!all_digits(text)) {
            if (e->type == SVC_ARG_LONG && e->namecvt != nullptr && text != nullptr) {
                int32_t id;
                if (e->namecvt(text, &id) != 0) {
                    refuse(e->xerrno);
                    return 0;
                }
                store_number(e, id);
                return 1;
            }
            return 0;
        }
        errno = 0;
        v = strtol(text, nullptr, 10);
        const long field_max = e->size == 2 ? SHRT_MAX : e->size == 4 ? INT_MAX : LONG_MAX;
        if (errno == ERANGE || v > field_max || (e->max != 0 && v > e->max) || v < e->min) {
            refuse(e->xerrno);
            return 0;
        }
        store_number(e, v);
        return 1;
    }
    case SVC_ARG_STRING:
    case SVC_ARG_STRING2: {
        const size_t n = text ? strlen(text) : 0;
        if (static_cast<long>(n) < e->min || static_cast<long>(n) > e->max || n >= static_cast<size_t>(e->size)) {
            refuse(e->xerrno);
            return 0;
        }
        put_field(static_cast<char *>(e->bufaddr), static_cast<size_t>(e->size), text);
        return 1;
    }
    case SVC_ARG_SETLONG: {
        int32_t one = 1;
        memcpy(e->bufaddr, &one, 4);
        return 1;
    }
    case SVC_ARG_SETSHORT: {
        int16_t one = 1;
        memcpy(e->bufaddr, &one, 2);
        return 1;
    }
    case SVC_ARG_FLAG:
        return 1;
    default:
        return 0;
    }
}

ZT_EXPORT int parseopt(int argc, char **argv, struct argview *table, const char *letters)
{
    // "+": the options end at the first operand, which then makes the call fail.
    std::string spec = std::string("+:") + (letters ? letters : "");
    optind = 0;
    opterr = 0;
    int taken = 0, c;
    while ((c = getopt(argc, argv, spec.c_str())) != -1) {
        if (c == '?' || c == ':')
            return 0;
        struct argview *e = table;
        while (e->size != 0 && !(e->flag == c && e->newval == 0))
            ++e;
        if (e->size == 0 || !cpydata(e, optarg))
            return 0;
        ++e->newval;
        ++taken;
    }
    return optind < argc ? 0 : taken;
}

ZT_EXPORT int cmdargs(int argc, char **argv, char *host, char *subsysname, pid_t *pid, short *objtype,
                      char *subsvrobj, char *env, char *args, const char *letters)
{
    char t[SVC_NAMESZ + 1] = "", s[SVC_NAMESZ + 1] = "", g[SVC_NAMESZ + 1] = "", o[SVC_NAMESZ + 1] = "";
    char n[SVC_NAMESZ + 1] = "", h[257] = "";
    int32_t P = 0, p = 0;
    memset(svcargusername, 0, sizeof svcargusername);
    memset(svcarguserpass, 0, sizeof svcarguserpass);
    memset(last_counts, 0, sizeof last_counts);
    svcflag_R = 0;
    host[0] = subsysname[0] = subsvrobj[0] = '\0';
    *pid = 0;
    *objtype = SVC_SUBSYS_OBJ;
    if (env)
        env[0] = '\0';
    if (args)
        args[0] = '\0';

    std::vector<argview> tab = {
        flag_opt('f'), flag_opt('c'), flag_opt('l'),
        {4, &P, SVC_ARG_LONG, 'P', 0, 0, 0, 0, 0, nullptr},
        text_opt('t', t, sizeof t, 29, -9101), text_opt('s', s, sizeof s, 29, -9102),
        text_opt('g', g, sizeof g, 29, -9111), text_opt('o', o, sizeof o, 29, -9114),
        {4, &p, SVC_ARG_LONG, 'p', 0, 0, 0, 0, 0, nullptr},
        text_opt('h', h, sizeof h, 255, -9115), text_opt('n', n, sizeof n, 29, -9099),
        flag_opt('S'), flag_opt('T'), flag_opt('N'), flag_opt('d'), flag_opt('q'), flag_opt('Q'),
        {2, &svcflag_R, SVC_ARG_SETSHORT, 'R', 0, 0, 0, 0, 0, nullptr},
        text_opt('u', svcargusername, sizeof svcargusername, 29, -9138),
        text_opt('U', svcarguserpass, sizeof svcarguserpass, 29, -9139), flag_opt('I'),
    };
    if (env)
        tab.push_back(text_opt('e', env, SVC_ARGMAX + 1, SVC_ARGMAX, -9113));
    tab.push_back(args ? text_opt('a', args, SVC_ARGMAX + 1, SVC_ARGMAX, -9112) : flag_opt('a'));
    tab.push_back(argview{0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr});

    const int taken = parseopt(argc, argv, tab.data(), letters);
    for (const argview &a : tab)
        if (a.size != 0)
            last_counts[static_cast<unsigned char>(a.flag)] += a.newval;
    auto given = [&](char c) { return last_counts[static_cast<unsigned char>(c)]; };
    if (taken == 0)
        return -9007;

    // Listing forms.
    const int lists = (given('S') > 0) + (given('T') > 0) + (given('N') > 0);
    if (lists > 0 || given('d')) {
        auto only = [&](const char *allowed) {
            for (int c = 0; c < 256; ++c)
                if (last_counts[c] && !strchr(allowed, c))
                    return false;
            return true;
        };
        if (lists == 1 && given('T') && only("Tt")) {
            strcpy(subsysname, t);
            return 3;
        }
        if (lists == 1 && given('N') && only("Nn")) {
            strcpy(subsysname, n);
            return 4;
        }
        if (lists == 1 && given('S') && given('d') && only("Sd"))
            return 1;
        if (lists == 1 && given('S') && only("Ss")) {
            strcpy(subsysname, s);
            return 2;
        }
        return -9007;
    }

    if ((given('f') && given('c')) || ((given('R') || given('u') || given('U')) && !given('h')))
        return -9007;
    const bool all = !args && given('a');
    int objects = 0;
    for (int c = 0; c < 256; ++c)
        if (!strchr("fcleahuUqQRI", c) || (c == 'a' && all))
            objects += last_counts[c];
    if (objects == 0)
        return -9007;
    strcpy(host, h);

    if (all) {
        if (objects != given('a'))
            return -9007;
        subsysname[0] = SVC_ALL_NAME;
        subsysname[1] = '\0';
        return 0;
    }
    if (given('t')) {
        if (given('c') || objects - given('o') - given('p') - given('P') != 1)
            return -9007;
        SVCsubsvr sub;
        int r = getsubsvr(t, &sub);
        if (r != 0)
            return lookup_failed(r, -9008, t);
        snprintf(subsysname, SVC_NAMESZ + 1, "%s", field(sub.subsysname, SVC_NAMESZ).c_str());
        *objtype = sub.sub_code;
        if (given('P'))
            snprintf(subsvrobj, SVC_NAMESZ + 1, "%d", P);
        else
            strcpy(subsvrobj, o);
        *pid = p;
        return 0;
    }
    if (objects != 1)
        return -9007;
    if (given('p')) {
        *pid = p;
        return 0;
    }
    if (given('s')) {
        if (given('h')) {
            strcpy(subsysname, s);
            return 0;
        }
        SVCsubsys rec;
        int r = getssys(s, &rec);
        if (r == -9084)
            r = find_subsys("synonym", s, &rec); // not a name: perhaps a synonym
        if (r != 0)
            return lookup_failed(r, -9085, s);
        snprintf(subsysname, SVC_NAMESZ + 1, "%s", field(rec.subsysname, SVC_NAMESZ).c_str());
        return 0;
    }
    if (given('g')) {
        if (svc_forbid_long_group && given('l'))
            return -9007;
        SVCsubsys rec;
        int r = find_subsys("grpname", g, &rec);
        if (r != 0)
            return lookup_failed(r, -9086, g);
        subsysname[0] = SVC_GROUP_PREFIX;
        strcpy(subsysname + 1, g);
        return 0;
    }
    return -9007;
}

} // extern "C"
