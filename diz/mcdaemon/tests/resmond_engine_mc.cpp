/*
 * Makes the engine tests' libmonclient calls and copies each answer into plain arrays and strings
 * before the library's response is freed. A McSession opens its session in the constructor, passes
 * the stored handle to each call and ends the session in the destructor. Errors do not throw: they
 * leave a text in `failure`, which no later call clears, so a test reads it beside the result it
 * explains. define_r1_to_r3_here runs on a session of its own, which is closed again when it
 * returns.
 */
#include "resmond_engine_mc.h"

#include <cu_cluster.h>
#include <mc_api.h>

namespace rsmtest {

// Word 0 is the header and words 1 to 4 the identifiers, the order in which enumerate and define
// write a Handle, so a handle survives the round trip unchanged.
zt_resource_handle_t handle_of(const Handle &w)
{
    zt_resource_handle_t h{};
    h.header = w[0];
    h.id.id1 = w[1], h.id.id2 = w[2], h.id.id3 = w[3], h.id.id4 = w[4];
    return h;
}

namespace {

// Renders one attribute as the tests compare it: a uint64 array of 5 and 7 becomes "5,7". A null
// array gives an empty string, while a null string, alone or as an element, gives "(null)".
std::string value_of(const mc_attribute_t &a)
{
    const zt_value_t &v = a.mc_at_value;
    switch (a.mc_at_dtype) {
    case ZT_INT32: return std::to_string(v.val_int32);
    case ZT_UINT32: return std::to_string(v.val_uint32);
    case ZT_CHAR_PTR: return v.ptr_char != nullptr ? reinterpret_cast<const char *>(v.ptr_char) : "(null)";
    case ZT_CHAR_PTR_ARRAY: {
        std::string out;
        for (zt_uint32_t i = 0; v.ptr_array != nullptr && i < v.ptr_array->element_count; ++i) {
            const zt_char_t *e = v.ptr_array->elements[i].ptr_char;
            out += (i > 0 ? "," : "") + std::string(e != nullptr ? reinterpret_cast<const char *>(e) : "(null)");
        }
        return out;
    }
    case ZT_UINT64_ARRAY: {
        std::string out;
        for (zt_uint32_t i = 0; v.ptr_array != nullptr && i < v.ptr_array->element_count; ++i)
            out += (i > 0 ? "," : "") + std::to_string(v.ptr_array->elements[i].val_uint64);
        return out;
    }
    case ZT_UINT32_ARRAY:
    case ZT_INT32_ARRAY: {
        std::string out;
        for (zt_uint32_t i = 0; v.ptr_array != nullptr && i < v.ptr_array->element_count; ++i)
            out += (i > 0 ? "," : "") + std::to_string(v.ptr_array->elements[i].val_uint32);
        return out;
    }
    // A type without a case still yields text, so a comparison fails showing the type number.
    default: return "type " + std::to_string(int(a.mc_at_dtype));
    }
}

} // namespace

// sess_ stays 0 when the start fails; ok() and the destructor both take 0 as no session.
McSession::McSession()
{
    zt_contact_t local{ZT_CONTACT_LOCAL, {}};
    mc_sess_hndl_t s = 0;
    if (int rc = mc_start_session_2(&local, 1, 0, &s); rc != 0)
        failure = "mc_start_session_2: " + std::to_string(rc);
    else
        sess_ = s;
}

McSession::~McSession()
{
    if (sess_ != 0)
        mc_end_session_1(static_cast<mc_sess_hndl_t>(sess_));
}

// A record with an error sets `failure` but does not stop the loop, so handles from the other
// records are still returned. A failed call returns an empty vector.
std::vector<Handle> McSession::enumerate(const char *class_name)
{
    std::vector<Handle> out;
    mc_enumerate_rsp_t *r = nullptr;
    zt_uint32_t count = 0;
    if (int rc = mc_enumerate_resources_bp_1(static_cast<mc_sess_hndl_t>(sess_), &r, &count, (zt_char_t *)class_name,
                                             nullptr);
        rc != 0) {
        failure = "mc_enumerate_resources_bp_1: " + std::to_string(rc);
        return out;
    }
    for (zt_uint32_t k = 0; r != nullptr && k < count; ++k) {
        if (r[k].mc_error.mc_errnum != 0)
            failure = "enumerate record " + std::to_string(k) + ": " + std::to_string(r[k].mc_error.mc_errnum);
        for (zt_uint32_t i = 0; i < r[k].mc_rsrc_handle_count; ++i) {
            const zt_resource_handle_t &h = r[k].mc_rsrc_handles[i];
            out.push_back({h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4});
        }
    }
    // The handle arrays belong to the response, so it is freed after the last copy.
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

// Returns the all-zero handle on failure; callers test word 0. `ids` and `attrs` are locals that
// the request points to, which works because the call has its answer when it returns.
Handle McSession::define(const char *class_name, const char *name, uint64_t node_id)
{
    zt_array_t ids{};
    ids.element_count = 1;
    ids.elements[0].val_uint64 = node_id;
    mc_attribute_t attrs[2] = {};
    attrs[0].mc_at_name = (zt_char_t *)"Name";
    attrs[0].mc_at_dtype = ZT_CHAR_PTR;
    attrs[0].mc_at_value.ptr_char = (zt_char_t *)name;
    attrs[1].mc_at_name = (zt_char_t *)"NodeIDs";
    attrs[1].mc_at_dtype = ZT_UINT64_ARRAY;
    attrs[1].mc_at_value.ptr_array = &ids;
    mc_define_rsrc_rsp_t *r = nullptr;
    Handle out{};
    if (int rc = mc_define_resource_bp_1(static_cast<mc_sess_hndl_t>(sess_), &r, (zt_char_t *)class_name, attrs, 2,
                                         nullptr);
        rc != 0)
        failure = "mc_define_resource_bp_1: " + std::to_string(rc);
    else if (r != nullptr && r->mc_error.mc_errnum != 0)
        failure = "define: " + std::to_string(r->mc_error.mc_errnum);
    else if (r != nullptr)
        out = {r->mc_rsrc_hndl.header, r->mc_rsrc_hndl.id.id1, r->mc_rsrc_hndl.id.id2, r->mc_rsrc_hndl.id.id3,
               r->mc_rsrc_hndl.id.id4};
    // An answer that carries an error is a response too and is freed the same way.
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

// Each stage runs only while rc is 0, so a failing call yields an empty vector, not a partial one.
// Otherwise there is one line per handle, in the order given: "0 2" for a value, "262145" for an
// error without attributes.
std::vector<std::string> McSession::queries(const std::vector<Handle> &handles, const char *attribute, bool ordered)
{
    std::vector<std::string> out;
    mc_cmdgrp_hndl_t grp = 0;
    // Sized once and not resized: the group keeps the address of each slot from the query call
    // until the wait has filled it.
    std::vector<mc_query_rsp_t *> rsp(handles.size(), nullptr);
    zt_char_t *names[] = {(zt_char_t *)attribute};
    int rc = mc_start_cmd_grp_1(static_cast<mc_sess_hndl_t>(sess_), ordered ? MC_CMD_GRP_OPTS_ORDERED : 0, &grp);
    if (rc != 0)
        failure = "mc_start_cmd_grp_1: " + std::to_string(rc);
    for (size_t i = 0; rc == 0 && i < handles.size(); ++i)
        if ((rc = mc_query_p_handle_ap_1(grp, &rsp[i], handle_of(handles[i]), names, 1)) != 0)
            failure = "mc_query_p_handle_ap_1 " + std::to_string(i) + ": " + std::to_string(rc);
    if (rc == 0 && (rc = mc_send_cmd_grp_wait_1(grp)) != 0)
        failure = "mc_send_cmd_grp_wait_1: " + std::to_string(rc);
    for (size_t i = 0; rc == 0 && i < handles.size(); ++i) {
        const mc_query_rsp_t *r = rsp[i];
        std::string line = r != nullptr ? std::to_string(r->mc_error.mc_errnum) : "none";
        for (zt_uint32_t k = 0; r != nullptr && k < r->mc_attr_count; ++k)
            line += " " + value_of(r->mc_attrs[k]);
        out.push_back(line);
    }
    // Runs on the failure paths too; slots that got no response are still null.
    for (mc_query_rsp_t *r : rsp)
        if (r != nullptr)
            mc_free_response_1(r);
    return out;
}

// *node is written before the session opens, so it is set even when a later step fails. The first
// failing define ends the loop, and the resources defined before it remain.
std::string define_r1_to_r3_here(uint64_t *node)
{
    zt_uint64_t me = 0;
    if (cu_get_node_id_1(&me) != 0)
        return "cu_get_node_id_1";
    if (node != nullptr)
        *node = me;
    McSession s;
    if (!s.ok())
        return s.failure;
    for (const char *name : {"R1", "R2", "R3"})
        if (s.define("TestClass", name, me)[0] == 0)
            return s.failure;
    return "";
}

} // namespace rsmtest
