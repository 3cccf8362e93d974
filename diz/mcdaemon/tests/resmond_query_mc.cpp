/*
 * Makes libmonclient calls on an open McSession and copies the records of each answer into plain
 * strings and structs, so tests can compare them after the library's response is freed. A call
 * that fails as a whole leaves its name and return code in the session's failure text and gives an
 * empty vector. An error of a single record stays in that record's errnum. A successful call does
 * not clear an earlier failure text.
 */
#include "resmond_query_mc.h"

#include <stdio.h>

#include <mc_api.h>

namespace rsmtest {

namespace {

// A std::string must not be built from a null pointer, and the marker keeps an absent text
// distinct from an empty one.
std::string text(const zt_char_t *t) { return t != nullptr ? reinterpret_cast<const char *>(t) : "(null)"; }

} // namespace

std::vector<std::string> validate_handles(McSession &s, const std::vector<Handle> &handles)
{
    std::vector<zt_resource_handle_t> h(handles.size());
    for (size_t i = 0; i < handles.size(); ++i) {
        h[i].header = handles[i][0];
        h[i].id.id1 = handles[i][1], h[i].id.id2 = handles[i][2];
        h[i].id.id3 = handles[i][3], h[i].id.id4 = handles[i][4];
    }
    mc_rsrc_hndl_rsp_t *r = nullptr;
    zt_uint32_t count = 0;
    std::vector<std::string> out;
    if (int rc = mc_validate_rsrc_hndl_bp_1(static_cast<mc_sess_hndl_t>(s.handle()), &r, &count, h.data(),
                                            static_cast<zt_uint32_t>(h.size()));
        rc != 0) {
        s.failure = "mc_validate_rsrc_hndl_bp_1: " + std::to_string(rc);
        return out;
    }
    for (zt_uint32_t i = 0; r != nullptr && i < count; ++i) {
        char line[64];
        // The error number is decimal, the handle words are hex without 0x: error 0x4000A for
        // header 0x4002 begins "262154 4002:".
        snprintf(line, sizeof line, "%u %x:%x", r[i].mc_error.mc_errnum, r[i].mc_rsrc_hndl.header,
                 r[i].mc_rsrc_hndl.id.id1);
        out.push_back(line);
    }
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

std::vector<DefTexts> qdef_class(McSession &s, const char *class_name, bool no_descriptions)
{
    mc_qdef_rsrc_class_rsp_t *r = nullptr;
    zt_uint32_t count = 0;
    std::vector<DefTexts> out;
    if (int rc = mc_qdef_resource_class_bp_1(static_cast<mc_sess_hndl_t>(s.handle()), &r, &count,
                                             no_descriptions ? MC_QDEF_OPTS_NODSCRP : 0, (zt_char_t *)class_name);
        rc != 0) {
        s.failure = "mc_qdef_resource_class_bp_1: " + std::to_string(rc);
        return out;
    }
    // The group is left empty, not "(null)", because no group is read for a class.
    for (zt_uint32_t i = 0; r != nullptr && i < count; ++i)
        out.push_back({r[i].mc_error.mc_errnum, text(r[i].mc_class_name), text(r[i].mc_display_name),
                       text(r[i].mc_description), "", text(r[i].mc_locator)});
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

std::vector<DefTexts> qdef_pattrs(McSession &s, const char *class_name, const std::vector<const char *> &names)
{
    mc_qdef_pattr_rsp_t *r = nullptr;
    zt_uint32_t count = 0;
    // Holds borrowed pointers, so the caller's names must live until the call returns.
    std::vector<zt_char_t *> n;
    for (const char *name : names)
        n.push_back((zt_char_t *)name);
    std::vector<DefTexts> out;
    if (int rc = mc_qdef_p_attribute_bp_1(static_cast<mc_sess_hndl_t>(s.handle()), &r, &count, 0,
                                          (zt_char_t *)class_name, 0, n.empty() ? nullptr : n.data(),
                                          static_cast<zt_uint32_t>(n.size()));
        rc != 0) {
        s.failure = "mc_qdef_p_attribute_bp_1: " + std::to_string(rc);
        return out;
    }
    // Here the locator is the field left empty.
    for (zt_uint32_t i = 0; r != nullptr && i < count; ++i)
        out.push_back({r[i].mc_error.mc_errnum, text(r[i].mc_program_name), text(r[i].mc_display_name),
                       text(r[i].mc_description), text(r[i].mc_group_name), ""});
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

} // namespace rsmtest
