// The host-based authentication service 'hbas' of the daemon: its request table. The
// handlers that acquire and verify credentials come later; until then each request of the
// table is answered with a reply body whose result is 23 and whose error object says so.
#include <errno.h>

#include <ztcas_hba.h>

#include "../../bin/casd.h"
#include "../../bin/common/cas_internal.h"

namespace zt::casd {

namespace {

int not_yet(sec_buffer_t reply_body, const char *routine)
{
    cas::raise(E_INTERNAL, cas::M_D_INTERNAL, "hbas", ENOSYS, routine);
    hba_reply_desc reply = {};
    reply.rep_magic = HBA_REP_MAGIC;
    reply.rep_version = HBA_VERSION;
    reply.rep_rcode = E_INTERNAL;
    cu_get_error_1(&reply.rep_error);
    const int rc = hba_marshal_reply(&reply, reply_body);
    cu_rel_error_1(reply.rep_error);
    return rc == 0 ? E_INTERNAL : rc;
}

int hba_acquire_creds(cas__rqueue_elem_t *, sec_buffer_t, sec_buffer_t reply)
{
    return not_yet(reply, "hba_acquire_creds");
}

int hba_authenticate(cas__rqueue_elem_t *, sec_buffer_t, sec_buffer_t reply)
{
    return not_yet(reply, "hba_authenticate");
}

int hba_acquire_authenticate(cas__rqueue_elem_t *, sec_buffer_t, sec_buffer_t reply)
{
    return not_yet(reply, "hba_acquire_authenticate");
}

} // namespace

int cas__register_hba()
{
    static cas__svc_handler_t rows[] = {{CAS_REQ_ACQC, hba_acquire_creds},
                                        {CAS_REQ_AUTH, hba_authenticate},
                                        {CAS_REQ_ACQA, hba_acquire_authenticate}};
    const cas__regy_entry_t entry = {CAS_SVC_HBA, 0, 3, rows};
    return cas__register_service(&entry);
}

} // namespace zt::casd
