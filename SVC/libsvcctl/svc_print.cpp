// The colon form of definitions that listing commands print: a "#" line of field names,
// then one line per object with every field followed by ":", short fields with a
// converter entry shown by their option letters instead of their numbers.
#include "svc_int.h"

#include <stdio.h>

#include <string>

namespace {

const svc_convert subsys_convert[] = {
    {"action", 1, "-R"},  {"action", 2, "-O"},  {"multi", 0, "-Q"},  {"multi", 1, "-q"},
    {"contact", 2, "-S"}, {"contact", 3, "-K"}, {"contact", 1, ""},  {"display", 0, "-D"},
    {"display", 1, "-d"}, {nullptr, 0, nullptr},
};

template <typename T> int print_class(VMQ_Class *cls, const char *crit, const svc_convert *conv, bool names_always)
{
    svc::ClassSession session(cls, svc::ClassSession::Access::Read);
    if (!session.ok()) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return -1;
    }
    T rec;
    int n = 0;
    void *p = vmq_get_first(cls, crit, &rec);
    if (names_always || (p != nullptr && p != VMQ_FAIL))
        svc_print_names(cls);
    for (; p != nullptr && p != VMQ_FAIL; p = vmq_get_next(cls, &rec)) {
        svc_print_values(cls, &rec, conv);
        ++n;
    }
    if (p == VMQ_FAIL) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return -1;
    }
    return n;
}

std::string crit(const char *field, const char *value)
{
    char buf[128];
    return svc_crit(buf, sizeof buf, field, value) == 0 ? buf : "";
}

} // namespace

extern "C" {

ZT_EXPORT const struct svc_convert *get_convert_subsys(void) { return subsys_convert; }

ZT_EXPORT void svc_print_names(const struct VMQ_Class *cls)
{
    std::string line = "#";
    for (int i = 0; i < cls->nelem; ++i)
        line += std::string(cls->elem[i].fieldname) + ":";
    puts(line.c_str());
}

ZT_EXPORT void svc_print_values(const struct VMQ_Class *cls, const void *rec, const struct svc_convert *convert)
{
    std::string line;
    char num[32];
    for (int i = 0; i < cls->nelem; ++i) {
        const VMQ_Field &f = cls->elem[i];
        const char *p = static_cast<const char *>(rec) + f.offset;
        if (f.type == VMQ_SHORT) {
            int16_t v;
            memcpy(&v, p, 2);
            const char *text = nullptr;
            for (const svc_convert *c = convert; c && c->field; ++c)
                if (strcmp(c->field, f.fieldname) == 0 && c->value == v)
                    text = c->text;
            if (text == nullptr) {
                snprintf(num, sizeof num, "%d", v);
                text = num;
            }
            line += text;
        } else if (f.type == VMQ_LONG) {
            int32_t v;
            memcpy(&v, p, 4);
            snprintf(num, sizeof num, "%ld", static_cast<long>(v));
            line += num;
        } else {
            line += svc::field(p, static_cast<size_t>(f.size));
        }
        line += ':';
    }
    line += '\n';
    fwrite(line.data(), 1, line.size(), stdout);
}

ZT_EXPORT int svc_print_all_subsystem(void)
{
    return print_class<SVCsubsys>(&SVCsubsys_CLASS, "", subsys_convert, true);
}

ZT_EXPORT int svc_print_all_subsvr(void) { return print_class<SVCsubsvr>(&SVCsubsvr_CLASS, "", nullptr, true); }

ZT_EXPORT int svc_print_all_notify(void) { return print_class<SVCnotify>(&SVCnotify_CLASS, "", nullptr, true); }

ZT_EXPORT int svc_print_one_subsystem(const char *name)
{
    return print_class<SVCsubsys>(&SVCsubsys_CLASS, crit("subsysname", name).c_str(), subsys_convert, true);
}

ZT_EXPORT int svc_print_one_subsvr(const char *type)
{
    return print_class<SVCsubsvr>(&SVCsubsvr_CLASS, crit("sub_type", type).c_str(), nullptr, true);
}

ZT_EXPORT int svc_print_one_notify(const char *name)
{
    return print_class<SVCnotify>(&SVCnotify_CLASS, crit("notifyname", name).c_str(), nullptr, false);
}

ZT_EXPORT int svc_print_default_subsystem(void)
{
    SVCsubsys rec;
    defssys(&rec);
    svc_print_names(&SVCsubsys_CLASS);
    svc_print_values(&SVCsubsys_CLASS, &rec, subsys_convert);
    return 1;
}

} // extern "C"
