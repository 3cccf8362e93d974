// The checks a subsystem definition passes before it is stored: the required fields,
// the communication method with its signals, and every text within its field.
#include "svc_int.h"

#include <signal.h>

namespace {

bool known_signal(int s)
{
    sigset_t set;
    sigemptyset(&set);
    return s > 0 && sigaddset(&set, s) == 0;
}

bool too_long(const char *f, size_t size) { return strnlen(f, size) >= size; }

} // namespace

extern "C" {

ZT_EXPORT int ckcontact(struct SVCsubsys *rec)
{
    switch (rec->contact) {
    case 1:
        rec->signorm = rec->sigforce = 0;
        return 0;
    case 2:
        if (!known_signal(rec->signorm))
            return -9089;
        if (!known_signal(rec->sigforce))
            return -9088;
        break;
    case 3:
        rec->signorm = rec->sigforce = 0;
        break;
    default:
        return -9121;
    }
    rec->svrkey = rec->svrmtype = 0;
    return 0;
}

ZT_EXPORT int checkssys(struct SVCsubsys *rec)
{
    if (rec->subsysname[0] == '\0')
        return -9119;
    if (rec->path[0] == '\0')
        return -9120;
    if (int r = ckcontact(rec))
        return r;
    const struct {
        const char *f;
        size_t size;
        int code;
    } lengths[] = {
        {rec->subsysname, sizeof rec->subsysname, -9102}, {rec->synonym, sizeof rec->synonym, -9103},
        {rec->grpname, sizeof rec->grpname, -9111},       {rec->cmdargs, sizeof rec->cmdargs, -9104},
        {rec->path, sizeof rec->path, -9105},             {rec->standin, sizeof rec->standin, -9108},
        {rec->standout, sizeof rec->standout, -9109},     {rec->standerr, sizeof rec->standerr, -9110},
    };
    for (const auto &l : lengths)
        if (too_long(l.f, l.size))
            return l.code;
    return 0;
}

} // extern "C"
