// Our side of the query benchmark: each client its own session over the local socket
// (as each of net-snmp's clients has its own socket), and per call one persistent-
// attribute query by handle, its record checked and freed.
#include "mc_query_side.h"

#include <stdio.h>
#include <string.h>

#include "mc_responder.h"

namespace mcbench {

DizClient::DizClient() : DizClient({0x00010007, {1, 2, 3, 4}}, kAttrName, kAttrValue) {}

DizClient::DizClient(const zt_resource_handle_t &handle, const char *name, const char *value)
    : handle_(handle), name_(name), value_(value)
{
    const int rc = mc_start_session_2(nullptr, 0, MC_SESSION_OPTS_NONE, &session_);
    if (rc != 0)
        fprintf(stderr, "mc_bench: mc_start_session_2 gave %d\n", rc);
    ok_ = rc == 0;
}

DizClient::~DizClient()
{
    if (ok_)
        mc_end_session_1(session_);
}

bool DizClient::call()
{
    zt_char_t *names[] = {const_cast<zt_char_t *>(name_)};
    mc_query_rsp_t *r = nullptr;
    const int rc = mc_query_p_handle_bp_1(session_, &r, handle_, names, 1);
    const bool good = rc == 0 && r != nullptr && r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1 &&
                      r->mc_attrs[0].mc_at_dtype == ZT_CHAR_PTR && strcmp(r->mc_attrs[0].mc_at_name, name_) == 0 &&
                      strcmp(r->mc_attrs[0].mc_at_value.ptr_char, value_) == 0 &&
                      memcmp(&r->mc_rsrc_hndl, &handle_, sizeof handle_) == 0;
    if (r != nullptr)
        mc_free_response_1(r);
    return good;
}

} // namespace mcbench
