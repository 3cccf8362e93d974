// svcchange: changes the fields of a subsystem definition that its options name; a
// second -s renames the subsystem, and its subservers and notify methods follow.
#include <stdlib.h>

#include <memory>

#include <svcobj.h>

#include "svc_defopts.h"
#include "svc_locale.h"

int main(int argc, char **argv)
{
    svccmd::take_locale();
    svccmd::DefOptions opts(true);
    const char *letters = "s:t:p:u:i:o:e:ROn:f:I:SKm:E:G:a:DdQqw:";
    const int taken = parseopt(argc, argv, opts.table.data(), letters);
    if (taken < 2 || opts.oldname[0] == '\0' || !opts.consistent()) {
        svccmd::refused(argc, argv, opts.refusal(argc, argv, letters, true));
        svccmd::show(-9074);
        return 1;
    }
    opts.apply_flags(opts.rec);
    SVCsubsys db;
    fieldview *raw = nullptr;
    if (bldview(opts.table.data(), &raw, &opts.rec, &db) < 0) {
        svccmd::show(-9074);
        return 1;
    }
    std::unique_ptr<fieldview, void (*)(void *)> view(raw, free);
    int r = getssys(opts.oldname, &db);
    if (r != 0) {
        if (r == -1)
            svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        else
            svccmd::show(-9062, opts.oldname);
        return 1;
    }
    putdbfields(view.get());
    // The contact options carry the contact (and the keys it voids) into the change.
    if (opts.given('I'))
        db.contact = 1;
    if (opts.given('S')) {
        db.contact = 2;
        db.svrkey = 0;
    }
    if (opts.given('K'))
        db.contact = 3;
    // The whole definition as it would be stored: a field that came from before the
    // check existed has to be mended in the same change.
    if (!svccmd::keepable(db))
        return 1;
    r = svcchange(opts.oldname, &db);
    if (r == -1) {
        svcerr(SVC_KIND_VMQ, vmqerrno, 1, nullptr, nullptr, nullptr, nullptr);
        return 1;
    }
    if (r < 0) {
        svccmd::show(r, r == -9075 ? db.subsysname : r == -9076 ? db.synonym : opts.oldname);
        return 1;
    }
    svccmd::show(-9077);
    return 0;
}
