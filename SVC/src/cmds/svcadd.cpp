// svcadd: adds a subsystem definition built from the defaults and the options given.
#include <stdlib.h>

#include <svcobj.h>

#include "svc_defopts.h"
#include "svc_locale.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    svccmd::DefOptions opts(false);
    defssys(&opts.rec);
    const char *letters = "s:t:a:p:u:i:o:e:ROI:SKm:E:f:n:G:DdQqw:";
    if (parseopt(argc, argv, opts.table.data(), letters) == 0 || !opts.given('s') || !opts.given('p') ||
        !opts.given('u') || !opts.consistent()) {
        svccmd::refused(argc, argv, opts.refusal(argc, argv, letters, false));
        svccmd::show(-9069);
        return 1;
    }
    opts.apply_flags(opts.rec);
    if (!svccmd::keepable(opts.rec))
        return 1;
    int r = addssys(&opts.rec);
    if (r == -1) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return 1;
    }
    if (r < 0) {
        svccmd::show(r, opts.rec.subsysname);
        return 1;
    }
    svccmd::show(-9071, opts.rec.subsysname);
    return 0;
}
