// The resource operations of the command-line layer: one session per command run, and a
// routine per DIZ command that runs it with the blocking (or callback) variant of the
// client library, reports every failure where it is found and releases every response.
// A query result is one block: a header (the list links and the two responses whose
// strings and values the attributes point into) followed by the attribute array.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <cu_rsrc_hndl.h>

#include "mccli_internal.h"

namespace {

struct QueryBlock {
    QueryBlock *prev, *next;
    void *p_rsp, *d_rsp;
    mc_attribute_t attrs[1];
};

QueryBlock *results = nullptr; // the live query results, newest first

QueryBlock *block_of(mc_attribute_t *attrs)
{
    return reinterpret_cast<QueryBlock *>(reinterpret_cast<char *>(attrs) - offsetof(QueryBlock, attrs));
}

void release_block(QueryBlock *b)
{
    if (b->p_rsp != nullptr)
        mc_free_response_1(b->p_rsp);
    if (b->d_rsp != nullptr)
        mc_free_response_1(b->d_rsp);
    free(b);
}

bool named(const char *name, std::initializer_list<const char *> set)
{
    for (const char *s : set)
        if (strcmp(name, s) == 0)
            return true;
    return false;
}

// The persistent or dynamic query of a block's names: its response is kept in the block
// and its attributes appended behind those already there, up to the block's capacity (as
// many attributes as names were asked for; a daemon that answers more is not believed
// beyond them).
template <class Rsp>
int take(int rc, Rsp *r, const char *fn, void *&slot, QueryBlock *b, zt_uint32_t &filled, zt_uint32_t capacity)
{
    if (rc != 0)
        return doDIZError(fn, rc);
    slot = r;
    if (r->mc_error.mc_errnum != 0)
        return doDIZRspError(r->mc_error.mc_errnum, fn, r->mc_error.mc_error_msg);
    for (zt_uint32_t i = 0; r->mc_attrs != nullptr && i < r->mc_attr_count && filled < capacity; ++i)
        b->attrs[filled++] = r->mc_attrs[i];
    return 0;
}

int run_query(mc_sess_hndl_t sess, bool cls, bool dynamic, const zt_resource_handle_t *handle, const char *class_name,
              std::vector<char *> &names, QueryBlock *b, zt_uint32_t &filled, zt_uint32_t capacity)
{
    if (names.empty())
        return 0;
    const zt_uint32_t n = static_cast<zt_uint32_t>(names.size());
    void *&slot = dynamic ? b->d_rsp : b->p_rsp;
    if (cls) {
        mc_class_query_rsp_t *r = nullptr;
        auto *c = const_cast<char *>(class_name);
        const int rc = dynamic ? mc_class_query_d_bp_1(sess, &r, c, names.data(), n)
                               : mc_class_query_p_bp_1(sess, &r, c, names.data(), n);
        return take(rc, r, dynamic ? "mc_class_query_d_bp" : "mc_class_query_p_bp", slot, b, filled, capacity);
    }
    mc_query_rsp_t *r = nullptr;
    const int rc = dynamic ? mc_query_d_handle_bp_1(sess, &r, *handle, names.data(), n)
                           : mc_query_p_handle_bp_1(sess, &r, *handle, names.data(), n);
    return take(rc, r, dynamic ? "mc_query_d_handle_bp" : "mc_query_p_handle_bp", slot, b, filled, capacity);
}

int query(mc_sess_hndl_t sess, bool cls, const zt_resource_handle_t *handle, const char *class_name,
          char *const *names, zt_uint32_t count, mc_attribute_t **out, zt_uint32_t *out_count)
{
    std::vector<char *> p, d;
    const char *klass = class_name;
    for (zt_uint32_t i = 0; i < count; ++i) {
        const char *name = names[i];
        const bool fixed =
            cls ? named(name, {"Variety"}) : named(name, {"Name", "Variety", "NodeList", "ResourceHandle"});
        if (fixed) {
            p.push_back(names[i]);
            continue;
        }
        if (klass == nullptr) {
            klass = mccli_get_class_name(sess, cu_get_resource_class_id_1(handle));
            if (klass == nullptr)
                return -1;
        }
        const void *def = nullptr;
        const int kind = cls ? mccli_get_class_attr_def(sess, klass, name, 0, &def)
                             : mccli_get_attr_def(sess, klass, name, 0, &def);
        if (kind < 0)
            return -1;
        // A quantum has no value to query (the daemon refuses the query that names one):
        // it stays out of the query and comes back without a value.
        if (kind == MCCLI_ATTR_DYNAMIC && static_cast<const mc_qdef_dattr_rsp_t *>(def)->mc_variable_type == DIZ_QUANTUM)
            continue;
        (kind == MCCLI_ATTR_PERSISTENT ? p : d).push_back(names[i]);
    }
    const zt_uint32_t capacity = std::max<zt_uint32_t>(count, 1);
    auto *b = static_cast<QueryBlock *>(calloc(1, offsetof(QueryBlock, attrs) + capacity * sizeof(mc_attribute_t)));
    if (b == nullptr)
        return mccli_nomem_error();
    zt_uint32_t filled = 0;
    if (run_query(sess, cls, false, handle, klass, p, b, filled, capacity) != 0 ||
        run_query(sess, cls, true, handle, klass, d, b, filled, capacity) != 0) {
        release_block(b);
        return -1;
    }
    *out = b->attrs;
    *out_count = filled;
    b->next = results;
    if (results != nullptr)
        results->prev = b;
    results = b;
    return 0;
}

} // namespace

extern "C" {

int mccli_session_options(void)
{
    const char *v = getenv("ZT_MANAGEMENT_SCOPE");
    if (v == nullptr || *v == '\0')
        return MC_SESSION_OPTS_NONE;
    char *end = nullptr;
    const long n = strtol(v, &end, 0);
    if (*end != '\0')
        return MC_SESSION_OPTS_NONE;
    switch (n) {
    case 1: return MC_SESSION_OPTS_LOCAL_SCOPE;
    case 2: return MC_SESSION_OPTS_SR_SCOPE;
    case 3: return MC_SESSION_OPTS_DM_SCOPE;
    case 4: return MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE;
    default: return MC_SESSION_OPTS_NONE;
    }
}

int mccli_start_session(mc_sess_hndl_t *sess)
{
    zt_contact_t contact{};
    contact.type = ZT_CONTACT_ENV_VAR;
    const int rc = mc_start_session_2(&contact, 1, static_cast<mc_session_opts_t>(mccli_session_options()), sess);
    if (rc != 0)
        return doDIZError("mc_start_session", rc);
    return 0;
}

int mccli_end_session(mc_sess_hndl_t sess)
{
    mccli_release_class_info();
    const int rc = mc_end_session_1(sess);
    if (rc != 0)
        return doDIZError("mc_end_session", rc);
    return 0;
}

int mccli_get_rsrc_list(mc_sess_hndl_t sess, const char *class_name, const char *selection,
                        zt_resource_handle_t **handles, zt_uint32_t *count)
{
    mc_enumerate_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_enumerate_resources_bp_1(sess, &r, &n, const_cast<char *>(class_name),
                                               const_cast<char *>(selection));
    if (rc != 0)
        return doDIZError("mc_enumerate_resources_bp", rc);
    bool failed = false;
    size_t total = 0;
    for (zt_uint32_t i = 0; r != nullptr && i < n; ++i) {
        const mc_errnum_t &e = r[i].mc_error;
        if (e.mc_errnum == 0) {
            total += r[i].mc_rsrc_handles != nullptr ? r[i].mc_rsrc_handle_count : 0;
        } else if (e.mc_errnum == 0x30002) {
            mccli_class_not_defined(class_name);
            failed = true;
        } else {
            doDIZRspError(e.mc_errnum, "mc_enumerate_resources_bp", e.mc_error_msg);
            // A node outside the cluster is told, but its peers' handles stand.
            failed = failed || e.mc_errnum != 0x40007;
        }
    }
    zt_resource_handle_t *out = nullptr;
    if (total > 0) {
        out = static_cast<zt_resource_handle_t *>(malloc(total * sizeof *out));
        if (out == nullptr) {
            mc_free_response_1(r);
            return mccli_nomem_error();
        }
        size_t at = 0;
        for (zt_uint32_t i = 0; i < n; ++i)
            if (r[i].mc_error.mc_errnum == 0 && r[i].mc_rsrc_handles != nullptr) {
                memcpy(out + at, r[i].mc_rsrc_handles, r[i].mc_rsrc_handle_count * sizeof *out);
                at += r[i].mc_rsrc_handle_count;
            }
    }
    if (r != nullptr)
        mc_free_response_1(r);
    if (total == 0 && !failed && !(mccli_get_suppressed_messages() & MCCLI_SUPPRESS_NO_RSRC)) {
        mccli_no_rsrc_found();
        failed = true;
    }
    if (failed) {
        free(out);
        return -1;
    }
    *handles = out;
    *count = static_cast<zt_uint32_t>(total);
    return 0;
}

int mccli_query_attr_rh(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, char *const *names,
                        zt_uint32_t count, mc_attribute_t **attrs, zt_uint32_t *attr_count)
{
    return query(sess, false, handle, nullptr, names, count, attrs, attr_count);
}

int mccli_query_attr_class(mc_sess_hndl_t sess, const char *class_name, char *const *names, zt_uint32_t count,
                           mc_attribute_t **attrs, zt_uint32_t *attr_count)
{
    return query(sess, true, nullptr, class_name, names, count, attrs, attr_count);
}

void mccli_free(mc_attribute_t *attrs)
{
    if (attrs == nullptr)
        return;
    QueryBlock *b = block_of(attrs);
    if (b->prev != nullptr)
        b->prev->next = b->next;
    else if (results == b)
        results = b->next;
    if (b->next != nullptr)
        b->next->prev = b->prev;
    release_block(b);
}

int mccli_define_resource(mc_sess_hndl_t sess, const char *class_name, mc_attribute_t *attrs, zt_uint32_t count,
                          zt_structured_data_t *args, zt_resource_handle_t *handle)
{
    mc_define_rsrc_rsp_t *r = nullptr;
    const int rc = mc_define_resource_bp_1(sess, &r, const_cast<char *>(class_name), attrs, count, args);
    if (rc != 0)
        return doDIZError("mc_define_resources_bp", rc);
    int result = 0;
    if (r->mc_error.mc_errnum == 0x30002) {
        mccli_class_not_defined(class_name);
        result = -1;
    } else if (r->mc_error.mc_errnum != 0) {
        result = doDIZRspError(r->mc_error.mc_errnum, "mc_define_resources_bp", r->mc_error.mc_error_msg);
    } else {
        *handle = r->mc_rsrc_hndl;
    }
    mc_free_response_1(r);
    return result;
}

int mccli_undefine_resources(mc_sess_hndl_t sess, const zt_resource_handle_t *handles, zt_uint32_t count,
                             zt_structured_data_t *args, int *done)
{
    for (zt_uint32_t i = 0; i < count; ++i)
        done[i] = 0;
    mc_cmdgrp_hndl_t grp;
    int rc = mc_start_cmd_grp_1(sess, MC_CMD_GRP_OPTS_NONE, &grp);
    if (rc != 0)
        return doDIZError("mc_start_cmd_grp", rc);
    std::vector<mc_undefine_rsrc_rsp_t *> rsp(count, nullptr);
    std::vector<bool> appended(count, false);
    bool failed = false, any = false;
    for (zt_uint32_t i = 0; i < count; ++i) {
        rc = mc_undefine_resource_ap_1(grp, &rsp[i], handles[i], args);
        if (rc != 0) {
            doDIZError("mc_undefine_resource_ap", rc);
            failed = true;
            continue;
        }
        appended[i] = any = true;
    }
    if (!any) {
        mc_cancel_cmd_grp_1(grp);
        return failed ? -1 : 0;
    }
    rc = mc_send_cmd_grp_wait_1(grp);
    if (rc != 0) {
        doDIZError("mc_send_cmd_grp_wait", rc);
        mc_cancel_cmd_grp_1(grp);
        for (mc_undefine_rsrc_rsp_t *r : rsp)
            if (r != nullptr)
                mc_free_response_1(r);
        return -1;
    }
    for (zt_uint32_t i = 0; i < count; ++i) {
        mc_undefine_rsrc_rsp_t *r = rsp[i];
        if (!appended[i] || r == nullptr)
            continue;
        if (r->mc_error.mc_errnum != 0) {
            doDIZRspError(r->mc_error.mc_errnum, "mc_undefine_resources_bp", r->mc_error.mc_error_msg);
            failed = true;
        } else {
            for (zt_uint32_t k = 0; k < count; ++k)
                if (!done[k] && cu_rsrcs_are_same_1(&r->mc_rsrc_hndl, &handles[k])) {
                    done[k] = 1;
                    break;
                }
        }
        mc_free_response_1(r);
    }
    return failed ? -1 : 0;
}

namespace {

// What setting attributes answers: the whole request, or each attribute that failed.
int set_result(const mc_errnum_t &error, const mc_error_attr_t *bad, zt_uint32_t bad_count, const char *fn,
               zt_uint32_t count, zt_uint32_t *done)
{
    *done = count;
    if (error.mc_errnum != 0) {
        doDIZRspError(error.mc_errnum, fn, error.mc_error_msg);
        *done = 0;
        return -1;
    }
    for (zt_uint32_t i = 0; bad != nullptr && i < bad_count; ++i) {
        doDIZRspError(bad[i].mc_error.mc_errnum, fn, bad[i].mc_error.mc_error_msg);
        if (*done > 0)
            --*done;
    }
    return *done < count ? -1 : 0;
}

int handle_rsp(int rc, mc_rsrc_hndl_rsp_t *r, const char *fn)
{
    if (rc != 0)
        return doDIZError(fn, rc);
    int result = 0;
    if (r->mc_error.mc_errnum != 0)
        result = doDIZRspError(r->mc_error.mc_errnum, fn, r->mc_error.mc_error_msg);
    mc_free_response_1(r);
    return result;
}

} // namespace

int mccli_set_res_attrs(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, mc_attribute_t *attrs,
                        zt_uint32_t count, zt_uint32_t *done)
{
    *done = 0;
    if (count == 0)
        return 0;
    mc_set_rsp_t *r = nullptr;
    const int rc = mc_set_handle_bp_1(sess, &r, *handle, attrs, count);
    if (rc != 0)
        return doDIZError("mc_set_handle_bp", rc);
    const int result = set_result(r->mc_error, r->mc_error_attrs, r->mc_attr_count, "mc_set_handle_bp", count, done);
    mc_free_response_1(r);
    return result;
}

int mccli_set_cls_attrs(mc_sess_hndl_t sess, const char *class_name, mc_attribute_t *attrs, zt_uint32_t count,
                        zt_uint32_t *done)
{
    *done = 0;
    if (count == 0)
        return 0;
    mc_class_set_rsp_t *r = nullptr;
    const int rc = mc_class_set_bp_1(sess, &r, const_cast<char *>(class_name), attrs, count);
    if (rc != 0)
        return doDIZError("mc_set_class_bp", rc);
    const int result = set_result(r->mc_error, r->mc_error_attrs, r->mc_attr_count, "mc_class_set_bp", count, done);
    mc_free_response_1(r);
    return result;
}

int mccli_invoke_action(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, const char *action,
                        zt_structured_data_t *input, mc_action_cb_t callback, void *arg)
{
    const int rc = mc_invoke_action_bc_1(sess, callback, arg, *handle, const_cast<char *>(action), input);
    return rc != 0 ? doDIZError("mc_invoke_action_bc", rc) : 0;
}

int mccli_invoke_class_action(mc_sess_hndl_t sess, const char *class_name, char **nodes, zt_uint32_t node_count,
                              const char *action, zt_structured_data_t *input, mc_class_action_cb_2_t callback,
                              void *arg)
{
    const int rc = mc_invoke_class_action_bc_2(sess, callback, arg, const_cast<char *>(class_name),
                                               const_cast<char *>(action), nodes, node_count, input);
    return rc != 0 ? doDIZError("mc_invoke_class_action_bc", rc) : 0;
}

int mccli_online(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, char **nodes, zt_uint32_t node_count,
                 zt_structured_data_t *args)
{
    mc_rsrc_hndl_rsp_t *r = nullptr;
    const int rc = mc_online_bp_2(sess, &r, *handle, nodes, node_count, args);
    return handle_rsp(rc, r, "mc_online_bp");
}

int mccli_offline(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, mc_offline_opts_t options,
                  zt_structured_data_t *args)
{
    mc_rsrc_hndl_rsp_t *r = nullptr;
    const int rc = mc_offline_bp_2(sess, &r, options, *handle, args);
    return handle_rsp(rc, r, "mc_offline_bp");
}

int mccli_reset(mc_sess_hndl_t sess, const zt_resource_handle_t *handle, zt_structured_data_t *args)
{
    mc_rsrc_hndl_rsp_t *r = nullptr;
    const int rc = mc_reset_bp_2(sess, &r, *handle, args);
    return handle_rsp(rc, r, "mc_reset_bp");
}

int mccli_refresh(mc_sess_hndl_t sess, const char *class_name)
{
    mc_class_name_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = mc_refresh_config_bp_1(sess, &r, &n, const_cast<char *>(class_name));
    if (rc != 0)
        return doDIZError("mc_refresh_bp", rc);
    bool failed = false;
    for (zt_uint32_t i = 0; r != nullptr && i < n; ++i)
        if (r[i].mc_error.mc_errnum != 0) {
            doDIZRspError(r[i].mc_error.mc_errnum, "mc_refresh_bp", r[i].mc_error.mc_error_msg);
            failed = true;
        }
    if (r != nullptr)
        mc_free_response_1(r);
    return failed ? -1 : 0;
}

} // extern "C"
