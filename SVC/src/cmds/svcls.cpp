// svcls: lists the status of subsystems (short, from the master; long, from the
// subsystem itself) and of subservers, or the stored definitions of subsystems,
// subservers and notify methods in their colon form.
#include <stdio.h>
#include <stdlib.h>

#include <svcobj.h>

#include "svc_locale.h"
#include "svc_reqopts.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    const char *letters = "h:s:g:p:at:o:P:lSTNdn:Ru:";
    svc_forbid_long_group = 1;
    svccmd::Target t;
    int r = cmdargs(argc, argv, t.host, t.name, &t.pid, &t.objtype, t.subsvrobj, nullptr, nullptr, letters);
    if (r == -9007)
        return svccmd::usage(-9039);
    if (r < 0)
        return 1;
    switch (r) {
    case 1:
        return svc_print_default_subsystem() < 0;
    case 2:
        return (t.name[0] ? svc_print_one_subsystem(t.name) : svc_print_all_subsystem()) < 0;
    case 3:
        return (t.name[0] ? svc_print_one_subsvr(t.name) : svc_print_all_subsvr()) < 0;
    case 4:
        return (t.name[0] ? svc_print_one_notify(t.name) : svc_print_all_notify()) < 0;
    default:
        break;
    }
    const int parm = svc_optcount('l') ? 1 : 0;
    int type = NEWREQUEST;
    do {
        char *text = nullptr;
        r = svcsbuf(t.host, t.objtype, t.name, t.subsvrobj, t.pid, parm, 1, &text, &type);
        if (text != nullptr) {
            fputs(text, stdout);
            free(text);
        }
    } while (r >= 0 && type == STATUS_CONTINUED);
    return r < 0 ? 1 : 0;
}
