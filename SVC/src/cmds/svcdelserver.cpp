// svcdelserver: deletes the subserver definitions of one type.
#include <string.h>

#include <svcobj.h>

#include "svc_defopts.h"
#include "svc_locale.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    char type[SVC_NAMESZ + 1] = "";
    argview table[] = {
        {sizeof type, type, SVC_ARG_STRING, 't', 0, 0, 0, SVC_NAMESZ - 1, -9101, nullptr},
        {0, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
    };
    if (parseopt(argc, argv, table, "t:") != 1) {
        svccmd::show(-9080);
        return 1;
    }
    int removed = -1;
    if (svc_vmq_init() == 0) {
        if (vmq_open_class(&SVCsubsvr_CLASS) == 0) {
            char crit[128];
            svc_crit(crit, sizeof crit, "sub_type", type);
            removed = vmq_rm_obj(&SVCsubsvr_CLASS, crit);
            const int e = vmqerrno;
            vmq_close_class(&SVCsubsvr_CLASS);
            vmqerrno = e;
        }
        svc_vmq_terminate(1);
    }
    if (removed < 0) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return 1;
    }
    if (removed == 0) {
        svccmd::show(-9084);
        return 1;
    }
    svccmd::show(-9081, type);
    svc_auditlog("SVC_Delserver", 0, type, static_cast<int>(strlen(type)));
    return 0;
}
