// McApi's command natives. Each converts its arguments into the scratch of the call
// (freed when the native returns: the library only reads them during the call), then
// with a token of 0 runs the command's _bp form on the session and answers with the
// response, with any other token appends its _ac form to the command group with the
// command's callback and the token, and answers null.
#include "rz_natives.h"

namespace rz {
namespace {

// The arguments most commands share, converted; false with an exception pending.
struct Args {
    JNIEnv *env;
    Scratch scratch;
    bool ok = true;

    explicit Args(JNIEnv *e) : env(e) {}
    char *str(jstring s)
    {
        char *out = nullptr;
        ok = ok && scratch.str(env, s, &out);
        return out;
    }
    zt_resource_handle_t handle(jintArray words, const char *wrong_size = nullptr)
    {
        zt_resource_handle_t h = {};
        if (ok && words != nullptr && wrong_size != nullptr && env->GetArrayLength(words) != 5)
            say("%s", wrong_size);
        if (ok)
            createCZtRsrcHandle(env, words, &h);
        return h;
    }
    zt_char_t **strings(jobjectArray a, zt_uint32_t *n)
    {
        zt_char_t **out = nullptr;
        *n = 0;
        ok = ok && createCStringArray(env, a, &out, n, scratch);
        return out;
    }
    zt_structured_data_t *sd(jobjectArray a)
    {
        zt_structured_data_t *out = nullptr;
        ok = ok && createCZtStructuredData(env, a, scratch, &out);
        return out;
    }
    mc_attribute_t *attrs(jobjectArray a, zt_uint32_t *n)
    {
        mc_attribute_t *out = nullptr;
        *n = 0;
        ok = ok && createCMcAttributeArray(env, a, &out, n, scratch);
        return out;
    }
};

// A command's two forms: with a token, `ac` appends it to the group h (given the group
// and the token); else `bp` runs it on the session h and the answer is one response,
// an array of them, or a holder of the live array.
template <class Rsp, class Ac, class Bp>
jobject one(JNIEnv *env, jlong h, jlong token, jobject (*build)(JNIEnv *, const Rsp *), Ac ac, Bp bp)
{
    if (token != 0)
        return appended(env, ac(handle_of(h), token_of(token)));
    Rsp *r = nullptr;
    const int rc = bp(handle_of(h), &r);
    return single(env, rc, r, build);
}

template <class Rsp, class Ac, class Bp>
jobject several(JNIEnv *env, const char *fn, const char *cls, jlong h, jlong token,
                jobject (*build)(JNIEnv *, const Rsp *), Ac ac, Bp bp)
{
    if (token != 0)
        return appended(env, ac(handle_of(h), token_of(token)));
    Rsp *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = bp(handle_of(h), &r, &n);
    return many(env, fn, cls, rc, r, n, build);
}

template <class Rsp, class Ac, class Bp>
jobject held(JNIEnv *env, const char *fn, ArrayKind kind, jlong h, jlong token, Ac ac, Bp bp)
{
    if (token != 0)
        return appended(env, ac(handle_of(h), token_of(token)));
    Rsp *r = nullptr;
    zt_uint32_t n = 0;
    const int rc = bp(handle_of(h), &r, &n);
    return holder(env, fn, rc, r, n, kind);
}

using select_bp = int (*)(mc_sess_hndl_t, mc_query_rsp_t **, zt_uint32_t *, zt_char_t *, zt_char_t *, zt_char_t **,
                          zt_uint32_t);
using select_ac = int (*)(mc_cmdgrp_hndl_t, mc_query_cb_t, void *, zt_char_t *, zt_char_t *, zt_char_t **, zt_uint32_t);
jobject query_select(JNIEnv *env, const char *fn, select_bp bp, select_ac ac, jlong h, jstring class_name,
                     jstring select, jobjectArray attr_names, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name), *sel = a.str(select);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    if (token != 0)
        return appended(env, ac(handle_of(h), McQueryCB, token_of(token), cls, sel, names, n));
    mc_query_rsp_t *r = nullptr;
    zt_uint32_t count = 0;
    const int rc = bp(handle_of(h), &r, &count, cls, sel, names, n);
    return holder(env, fn, rc, r, count, ArrayKind::Query);
}

using handle_bp = int (*)(mc_sess_hndl_t, mc_query_rsp_t **, zt_resource_handle_t, zt_char_t **, zt_uint32_t);
using handle_ac = int (*)(mc_cmdgrp_hndl_t, mc_query_cb_t, void *, zt_resource_handle_t, zt_char_t **, zt_uint32_t);
jobject query_handle(JNIEnv *env, handle_bp bp, handle_ac ac, jlong h, jintArray handle, jobjectArray attr_names,
                     jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    return one<mc_query_rsp_t>(
        env, h, token, createMcQueryRsp, [&](mc_cmdgrp_hndl_t g, void *t) { return ac(g, McQueryCB, t, rh, names, n); },
        [&](mc_sess_hndl_t s, mc_query_rsp_t **r) { return bp(s, r, rh, names, n); });
}

using class_bp = int (*)(mc_sess_hndl_t, mc_class_query_rsp_t **, zt_char_t *, zt_char_t **, zt_uint32_t);
using class_ac = int (*)(mc_cmdgrp_hndl_t, mc_class_query_cb_t, void *, zt_char_t *, zt_char_t **, zt_uint32_t);
jobject class_query(JNIEnv *env, class_bp bp, class_ac ac, jlong h, jstring class_name, jobjectArray attr_names,
                    jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    return one<mc_class_query_rsp_t>(
        env, h, token, createMcClassQueryRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return ac(g, McClassQueryCB, t, cls, names, n); },
        [&](mc_sess_hndl_t s, mc_class_query_rsp_t **r) { return bp(s, r, cls, names, n); });
}
// The definition queries with an int selector and a list of names.
template <class Rsp, class Cb>
jobject qdef_named(JNIEnv *env, const char *fn, const char *cls_name,
                   int (*bp)(mc_sess_hndl_t, Rsp **, zt_uint32_t *, mc_qdef_opts_t, zt_char_t *, zt_int32_t,
                             zt_char_t **, zt_uint32_t),
                   int (*ac)(mc_cmdgrp_hndl_t, Cb, void *, mc_qdef_opts_t, zt_char_t *, zt_int32_t, zt_char_t **,
                             zt_uint32_t),
                   Cb cb, jobject (*build)(JNIEnv *, const Rsp *), jlong h, jint options, jstring class_name,
                   jint selector, jobjectArray names, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    zt_uint32_t n;
    zt_char_t **list = a.strings(names, &n);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_qdef_opts_t>(options);
    if (token != 0)
        return appended(env, ac(handle_of(h), cb, token_of(token), opts, cls, selector, list, n));
    Rsp *r = nullptr;
    zt_uint32_t count = 0;
    const int rc = bp(handle_of(h), &r, &count, opts, cls, selector, list, n);
    return many(env, fn, cls_name, rc, r, count, build);
}

// The selectors of mc_qdef_sd_*_1 and mc_qdef_valid_values_*_1 are enumerations.
template <class Rsp, class Cb, class Use>
jobject qdef_use(JNIEnv *env, const char *fn, const char *cls_name,
                 int (*bp)(mc_sess_hndl_t, Rsp **, zt_uint32_t *, mc_qdef_opts_t, zt_char_t *, Use, zt_char_t **,
                           zt_uint32_t),
                 int (*ac)(mc_cmdgrp_hndl_t, Cb, void *, mc_qdef_opts_t, zt_char_t *, Use, zt_char_t **, zt_uint32_t),
                 Cb cb, jobject (*build)(JNIEnv *, const Rsp *), jlong h, jint options, jstring class_name, jint use,
                 jobjectArray names, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    zt_uint32_t n;
    zt_char_t **list = a.strings(names, &n);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_qdef_opts_t>(options);
    if (token != 0)
        return appended(env, ac(handle_of(h), cb, token_of(token), opts, cls, static_cast<Use>(use), list, n));
    Rsp *r = nullptr;
    zt_uint32_t count = 0;
    const int rc = bp(handle_of(h), &r, &count, opts, cls, static_cast<Use>(use), list, n);
    return many(env, fn, cls_name, rc, r, count, build);
}
} // namespace
} // namespace rz

using namespace rz;

extern "C" {

// ---- Event registrations --------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIregEventSelect(JNIEnv *env, jclass, jlong h, jint options,
                                                                             jstring class_name, jstring select,
                                                                             jobjectArray attr_names, jstring expr,
                                                                             jstring rearm, jlong event_token,
                                                                             jlong token)
{
    say("In JNI regEventSelect function\n");
    Args a(env);
    char *cls = a.str(class_name), *sel = a.str(select), *e = a.str(expr), *re = a.str(rearm);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_reg_opts_t>(options);
    return one<mc_reg_rsp_t>(
        env, h, token, createMcRegRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) {
            return mc_reg_event_select_ac_2(g, McRegCB, t, opts, cls, sel, names, n, e, re, McEventCB,
                                            token_of(event_token));
        },
        [&](mc_sess_hndl_t s, mc_reg_rsp_t **r) {
            return mc_reg_event_select_bp_2(s, r, opts, cls, sel, names, n, e, re, McEventCB, token_of(event_token));
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIregEventHandle(JNIEnv *env, jclass, jlong h, jint options,
                                                                             jintArray handle, jobjectArray attr_names,
                                                                             jstring expr, jstring rearm,
                                                                             jlong event_token, jlong token)
{
    say("In JNI regEventHandle function\n");
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle, "Incorrect handle size\n");
    char *e = a.str(expr), *re = a.str(rearm);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_reg_opts_t>(options);
    return one<mc_reg_rsp_t>(
        env, h, token, createMcRegRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) {
            return mc_reg_event_handle_ac_2(g, McRegCB, t, opts, rh, names, n, e, re, McEventCB, token_of(event_token));
        },
        [&](mc_sess_hndl_t s, mc_reg_rsp_t **r) {
            return mc_reg_event_handle_bp_2(s, r, opts, rh, names, n, e, re, McEventCB, token_of(event_token));
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIregClassEvent(JNIEnv *env, jclass, jlong h, jint options,
                                                                            jstring class_name, jobjectArray attr_names,
                                                                            jstring expr, jstring rearm,
                                                                            jlong event_token, jlong token)
{
    say("In JNI regClassEvent function\n");
    Args a(env);
    char *cls = a.str(class_name), *e = a.str(expr), *re = a.str(rearm);
    zt_uint32_t n;
    zt_char_t **names = a.strings(attr_names, &n);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_reg_opts_t>(options);
    return one<mc_reg_rsp_t>(
        env, h, token, createMcRegRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) {
            return mc_reg_class_event_ac_1(g, McRegCB, t, opts, cls, names, n, e, re, McClassEventCB,
                                           token_of(event_token));
        },
        [&](mc_sess_hndl_t s, mc_reg_rsp_t **r) {
            return mc_reg_class_event_bp_1(s, r, opts, cls, names, n, e, re, McClassEventCB, token_of(event_token));
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryEvent(JNIEnv *env, jclass, jlong h, jlong reg_id,
                                                                         jlong token)
{
    return one<mc_query_event_rsp_t>(
        env, h, token, createMcQueryEventRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_query_event_ac_2(g, McQueryEventCB, t, reg_id_of(reg_id)); },
        [&](mc_sess_hndl_t s, mc_query_event_rsp_t **r) { return mc_query_event_bp_2(s, r, reg_id_of(reg_id)); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIunregEvent(JNIEnv *env, jclass, jlong h, jlong reg_id,
                                                                         jlong token)
{
    return one<mc_unreg_rsp_t>(
        env, h, token, createMcUnregRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_unreg_event_ac_1(g, McUnregCB, t, reg_id_of(reg_id)); },
        [&](mc_sess_hndl_t s, mc_unreg_rsp_t **r) { return mc_unreg_event_bp_1(s, r, reg_id_of(reg_id)); });
}

// ---- Enumeration and queries ---------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIenumResources(JNIEnv *env, jclass, jlong h,
                                                                            jstring class_name, jstring select,
                                                                            jlong token)
{
    say("In JNI enumResources function\n");
    Args a(env);
    char *cls = a.str(class_name), *sel = a.str(select);
    if (!a.ok)
        return nullptr;
    return held<mc_enumerate_rsp_t>(
        env, "JNIenumResources", ArrayKind::Enumerate, h, token,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_enumerate_resources_ac_1(g, McEnumResourcesCB, t, cls, sel); },
        [&](mc_sess_hndl_t s, mc_enumerate_rsp_t **r, zt_uint32_t *count) {
            return mc_enumerate_resources_bp_1(s, r, count, cls, sel);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryPSelect(JNIEnv *env, jclass, jlong h,
                                                                           jstring class_name, jstring select,
                                                                           jobjectArray attr_names, jlong token)
{
    return query_select(env, "JNIqueryPSelect", mc_query_p_select_bp_1, mc_query_p_select_ac_1, h, class_name, select,
                        attr_names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDSelect(JNIEnv *env, jclass, jlong h,
                                                                           jstring class_name, jstring select,
                                                                           jobjectArray attr_names, jlong token)
{
    return query_select(env, "JNIqueryDSelect", mc_query_d_select_bp_1, mc_query_d_select_ac_1, h, class_name, select,
                        attr_names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryPHandle(JNIEnv *env, jclass, jlong h,
                                                                           jintArray handle, jobjectArray attr_names,
                                                                           jlong token)
{
    return query_handle(env, mc_query_p_handle_bp_1, mc_query_p_handle_ac_1, h, handle, attr_names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDHandle(JNIEnv *env, jclass, jlong h,
                                                                           jintArray handle, jobjectArray attr_names,
                                                                           jlong token)
{
    return query_handle(env, mc_query_d_handle_bp_1, mc_query_d_handle_ac_1, h, handle, attr_names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIclassQueryP(JNIEnv *env, jclass, jlong h,
                                                                          jstring class_name, jobjectArray attr_names,
                                                                          jlong token)
{
    return class_query(env, mc_class_query_p_bp_1, mc_class_query_p_ac_1, h, class_name, attr_names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIclassQueryD(JNIEnv *env, jclass, jlong h,
                                                                          jstring class_name, jobjectArray attr_names,
                                                                          jlong token)
{
    return class_query(env, mc_class_query_d_bp_1, mc_class_query_d_ac_1, h, class_name, attr_names, token);
}

// ---- Definition queries ----------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefResourceClass(JNIEnv *env, jclass, jlong h,
                                                                                    jint options, jstring class_name,
                                                                                    jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_qdef_opts_t>(options);
    return several<mc_qdef_rsrc_class_rsp_t>(
        env, "JNIqueryDefResourceClass", RZ_DIZ "McQdefRsrcClassRsp", h, token, createMcQdefRsrcClassRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_qdef_resource_class_ac_1(g, McQdefRsrcClassCB, t, opts, cls); },
        [&](mc_sess_hndl_t s, mc_qdef_rsrc_class_rsp_t **r, zt_uint32_t *count) {
            return mc_qdef_resource_class_bp_1(s, r, count, opts, cls);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefPAttribute(JNIEnv *env, jclass, jlong h,
                                                                                 jint options, jstring class_name,
                                                                                 jint class_attrs, jobjectArray names,
                                                                                 jlong token)
{
    return qdef_named<mc_qdef_pattr_rsp_t, mc_qdef_pattr_cb_t>(
        env, "JNIqueryDefPAttribute", RZ_DIZ "McQdefPAttrRsp", mc_qdef_p_attribute_bp_1, mc_qdef_p_attribute_ac_1,
        McQdefPAttrCB, createMcQdefPAttrRsp, h, options, class_name, class_attrs, names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefDAttribute(JNIEnv *env, jclass, jlong h,
                                                                                 jint options, jstring class_name,
                                                                                 jint class_attrs, jobjectArray names,
                                                                                 jlong token)
{
    return qdef_named<mc_qdef_dattr_rsp_t, mc_qdef_dattr_cb_t>(
        env, "JNIqueryDefDAttribute", RZ_DIZ "McQdefDAttrRsp", mc_qdef_d_attribute_bp_1, mc_qdef_d_attribute_ac_1,
        McQdefDAttrCB, createMcQdefDAttrRsp, h, options, class_name, class_attrs, names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefSbs(JNIEnv *env, jclass, jlong h, jint options,
                                                                          jstring class_name, jint selector,
                                                                          jobjectArray names, jlong token)
{
    return qdef_named<mc_qdef_sbs_rsp_t, mc_qdef_sbs_cb_t>(
        env, "JNIqueryDefSbs", RZ_DIZ "McQdefSbsRsp", mc_qdef_sbs_bp_1, mc_qdef_sbs_ac_1, McQdefSbsCB,
        createMcQdefSbsRsp, h, options, class_name, selector, names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefSd(JNIEnv *env, jclass, jlong h, jint options,
                                                                         jstring class_name, jint use,
                                                                         jobjectArray names, jlong token)
{
    return qdef_use<mc_qdef_sd_rsp_t, mc_qdef_sd_cb_t, mc_sd_usage_t>(
        env, "JNIqueryDefSd", RZ_DIZ "McQdefSdRsp", mc_qdef_sd_bp_1, mc_qdef_sd_ac_1, McQdefSdCB, createMcQdefSdRsp, h,
        options, class_name, use, names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefValidValues(JNIEnv *env, jclass, jlong h,
                                                                                  jint options, jstring class_name,
                                                                                  jint use, jobjectArray names,
                                                                                  jlong token)
{
    return qdef_use<mc_qdef_valid_vals_rsp_t, mc_qdef_valid_vals_cb_t, mc_vv_usage_t>(
        env, "JNIqueryDefValidValues", RZ_DIZ "McQdefValidValsRsp", mc_qdef_valid_values_bp_1,
        mc_qdef_valid_values_ac_1, McQdefValidValsCB, createMcQdefValidValsRsp, h, options, class_name, use, names,
        token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefActions(JNIEnv *env, jclass, jlong h,
                                                                              jint options, jstring class_name,
                                                                              jint class_actions, jobjectArray names,
                                                                              jlong token)
{
    return qdef_named<mc_qdef_actions_rsp_t, mc_qdef_actions_cb_t>(
        env, "JNIqueryDefActions", RZ_DIZ "McQdefActionsRsp", mc_qdef_actions_bp_1, mc_qdef_actions_ac_1,
        McQdefActionsCB, createMcQdefActionsRsp, h, options, class_name, class_actions, names, token);
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefErrInject(JNIEnv *env, jclass, jlong h,
                                                                                jint options, jstring class_name,
                                                                                jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_qdef_opts_t>(options);
    return several<mc_qdef_err_inject_rsp_t>(
        env, "JNIqueryDefErrInject", RZ_DIZ "McQdefErrInjectRsp", h, token, createMcQdefErrInjectRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_qdef_err_inject_ac_1(g, McQdefErrInjectCB, t, opts, cls); },
        [&](mc_sess_hndl_t s, mc_qdef_err_inject_rsp_t **r, zt_uint32_t *count) {
            return mc_qdef_err_inject_bp_1(s, r, count, opts, cls);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIqueryDefDependencies(JNIEnv *env, jclass, jlong h,
                                                                                   jstring class_name, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    if (!a.ok)
        return nullptr;
    return several<mc_qdef_rsrc_deps_rsp_t>(
        env, "JNIqueryDefDependencies", RZ_DIZ "McQdefRsrcDepsRsp", h, token, createMcQdefRsrcDepsRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_qdef_dependencies_ac_1(g, McQdefRsrcDepsCB, t, cls); },
        [&](mc_sess_hndl_t s, mc_qdef_rsrc_deps_rsp_t **r, zt_uint32_t *count) {
            return mc_qdef_dependencies_bp_1(s, r, count, cls);
        });
}

// ---- Handles, define, undefine, refresh, integrity ------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIvalidateRsrcHandle(JNIEnv *env, jclass, jlong h,
                                                                                 jintArray handles, jlong token)
{
    Args a(env);
    const jsize words = handles == nullptr ? 0 : env->GetArrayLength(handles);
    const zt_uint32_t n = static_cast<zt_uint32_t>(words / 5); // five ints a handle; a partial one is left out
    auto *list =
        static_cast<zt_resource_handle_t *>(a.scratch.alloc(env, sizeof(zt_resource_handle_t) * (n == 0 ? 1 : n)));
    if (list == nullptr)
        return nullptr;
    if (n > 0) {
        std::vector<jint> w(static_cast<size_t>(n) * 5);
        env->GetIntArrayRegion(handles, 0, static_cast<jsize>(w.size()), w.data());
        for (zt_uint32_t i = 0; i < n; ++i) {
            list[i].header = static_cast<zt_uint32_t>(w[5 * i]);
            list[i].id = {static_cast<zt_uint32_t>(w[5 * i + 1]), static_cast<zt_uint32_t>(w[5 * i + 2]),
                          static_cast<zt_uint32_t>(w[5 * i + 3]), static_cast<zt_uint32_t>(w[5 * i + 4])};
        }
    }
    return several<mc_rsrc_hndl_rsp_t>(
        env, "JNIvalidateRsrcHandle", RZ_DIZ "McRsrcHndlRsp", h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_validate_rsrc_hndl_ac_1(g, McValRsrcHndlCB, t, list, n); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r, zt_uint32_t *count) {
            return mc_validate_rsrc_hndl_bp_1(s, r, count, list, n);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIdefineResource(JNIEnv *env, jclass, jlong h,
                                                                             jstring class_name, jobjectArray attrs,
                                                                             jobjectArray data, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    zt_uint32_t n;
    mc_attribute_t *at = a.attrs(attrs, &n);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return one<mc_define_rsrc_rsp_t>(
        env, h, token, createMcDefRsrcRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_define_resource_ac_1(g, McDefineRsrcCB, t, cls, at, n, sd); },
        [&](mc_sess_hndl_t s, mc_define_rsrc_rsp_t **r) { return mc_define_resource_bp_1(s, r, cls, at, n, sd); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIundefineResource(JNIEnv *env, jclass, jlong h,
                                                                               jintArray handle, jobjectArray data,
                                                                               jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return one<mc_undefine_rsrc_rsp_t>(
        env, h, token, createMcUndefRsrcRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_undefine_resource_ac_1(g, McUndefineRsrcCB, t, rh, sd); },
        [&](mc_sess_hndl_t s, mc_undefine_rsrc_rsp_t **r) { return mc_undefine_resource_bp_1(s, r, rh, sd); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIrefreshConfig(JNIEnv *env, jclass, jlong h,
                                                                            jstring class_name, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    if (!a.ok)
        return nullptr;
    return several<mc_class_name_rsp_t>(
        env, "JNIrefreshConfig", RZ_DIZ "McClassNameRsp", h, token, createMcClassNameRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_refresh_config_ac_1(g, McRefreshCfgCB, t, cls); },
        [&](mc_sess_hndl_t s, mc_class_name_rsp_t **r, zt_uint32_t *count) {
            return mc_refresh_config_bp_1(s, r, count, cls);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIdoIntegrityCheck(JNIEnv *env, jclass, jlong h,
                                                                               jint options, jint check_type,
                                                                               jstring class_name, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_integrity_check_opts_t>(options);
    const auto type = static_cast<diz_integrity_check_type_t>(check_type);
    return several<mc_integrity_chk_rsp_t>(
        env, "JNIdoIntegrityCheck", RZ_DIZ "McIntegrityChkRsp", h, token, createMcIntegrityChkRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) {
            return mc_do_integrity_check_ac_1(g, McIntegrityChkCB, t, opts, type, cls);
        },
        [&](mc_sess_hndl_t s, mc_integrity_chk_rsp_t **r, zt_uint32_t *count) {
            return mc_do_integrity_check_bp_1(s, r, count, opts, type, cls);
        });
}

// ---- Setting attributes -----------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsetSelect(JNIEnv *env, jclass, jlong h,
                                                                        jstring class_name, jstring select,
                                                                        jobjectArray attrs, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name), *sel = a.str(select);
    zt_uint32_t n;
    mc_attribute_t *at = a.attrs(attrs, &n);
    if (!a.ok)
        return nullptr;
    return held<mc_set_rsp_t>(
        env, "JNIsetSelect", ArrayKind::Set, h, token,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_set_select_ac_1(g, McSetCB, t, cls, sel, at, n); },
        [&](mc_sess_hndl_t s, mc_set_rsp_t **r, zt_uint32_t *count) {
            return mc_set_select_bp_1(s, r, count, cls, sel, at, n);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIsetHandle(JNIEnv *env, jclass, jlong h, jintArray handle,
                                                                        jobjectArray attrs, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_uint32_t n;
    mc_attribute_t *at = a.attrs(attrs, &n);
    if (!a.ok)
        return nullptr;
    return one<mc_set_rsp_t>(
        env, h, token, createMcSetRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_set_handle_ac_1(g, McSetCB, t, rh, at, n); },
        [&](mc_sess_hndl_t s, mc_set_rsp_t **r) { return mc_set_handle_bp_1(s, r, rh, at, n); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIclassSet(JNIEnv *env, jclass, jlong h, jstring class_name,
                                                                       jobjectArray attrs, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name);
    zt_uint32_t n;
    mc_attribute_t *at = a.attrs(attrs, &n);
    if (!a.ok)
        return nullptr;
    return one<mc_class_set_rsp_t>(
        env, h, token, createMcClassSetRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_class_set_ac_1(g, McClassSetCB, t, cls, at, n); },
        [&](mc_sess_hndl_t s, mc_class_set_rsp_t **r) { return mc_class_set_bp_1(s, r, cls, at, n); });
}

// ---- Actions -------------------------------------------------------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIinvokeAction(JNIEnv *env, jclass, jlong h,
                                                                           jintArray handle, jstring action,
                                                                           jobjectArray data, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    char *name = a.str(action);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return held<mc_action_rsp_t>(
        env, "JNIinvokeAction", ArrayKind::Action, h, token,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_invoke_action_ac_1(g, McActionCB, t, rh, name, sd); },
        [&](mc_sess_hndl_t s, mc_action_rsp_t **r, zt_uint32_t *count) {
            return mc_invoke_action_bp_1(s, r, count, rh, name, sd);
        });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIinvokeClassAction(JNIEnv *env, jclass, jlong h,
                                                                                jstring class_name, jstring action,
                                                                                jobjectArray node_names,
                                                                                jobjectArray data, jlong token)
{
    Args a(env);
    char *cls = a.str(class_name), *name = a.str(action);
    zt_uint32_t n;
    zt_char_t **nodes = a.strings(node_names, &n);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return held<mc_class_action_rsp_2_t>(
        env, "JNIinvokeClassAction", ArrayKind::ClassAction, h, token,
        [&](mc_cmdgrp_hndl_t g, void *t) {
            return mc_invoke_class_action_ac_2(g, McClassActionCB, t, cls, name, nodes, n, sd);
        },
        [&](mc_sess_hndl_t s, mc_class_action_rsp_2_t **r, zt_uint32_t *count) {
            return mc_invoke_class_action_bp_2(s, r, count, cls, name, nodes, n, sd);
        });
}

// ---- Constraints, control, control log, error injection ------------------------------

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIenumConstraints(JNIEnv *env, jclass, jlong h,
                                                                              jintArray handle, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle, "Wrong ZtRsrcHandle size in enumConstraints\n");
    if (!a.ok)
        return nullptr;
    return one<mc_constraint_rsp_t>(
        env, h, token, createMcConstraintRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_enum_constraints_ac_1(g, McEnumConstraintsCB, t, rh); },
        [&](mc_sess_hndl_t s, mc_constraint_rsp_t **r) { return mc_enum_constraints_bp_1(s, r, rh); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIdefineConstraint(JNIEnv *env, jclass, jlong h,
                                                                               jintArray handle, jintArray constraint,
                                                                               jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    // The command is refused by the library; the constraint passes with its id (the
    // array's first word) and nothing else.
    diz_constraint_t c = {};
    if (constraint != nullptr && env->GetArrayLength(constraint) > 0)
        env->GetIntArrayRegion(constraint, 0, 1, &c.constraint_id);
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_define_constraint_ac_1(g, McDefineConstraintCB, t, rh, &c); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_define_constraint_bp_1(s, r, rh, &c); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIundefineConstraint(JNIEnv *env, jclass, jlong h,
                                                                                 jintArray handle, jint id, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_undefine_constraint_ac_1(g, McUndefineConstraintCB, t, rh, id); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_undefine_constraint_bp_1(s, r, rh, id); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIonline(JNIEnv *env, jclass, jlong h, jintArray handle,
                                                                     jobjectArray node_names, jobjectArray data,
                                                                     jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_uint32_t n;
    zt_char_t **nodes = a.strings(node_names, &n);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_online_ac_2(g, McOnlineCB, t, rh, nodes, n, sd); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_online_bp_2(s, r, rh, nodes, n, sd); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIoffline(JNIEnv *env, jclass, jlong h, jint options,
                                                                      jintArray handle, jobjectArray data, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    const auto opts = static_cast<mc_offline_opts_t>(options);
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_offline_ac_2(g, McOfflineCB, t, opts, rh, sd); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_offline_bp_2(s, r, opts, rh, sd); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIreset(JNIEnv *env, jclass, jlong h, jintArray handle,
                                                                    jobjectArray data, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_reset_ac_2(g, McResetCB, t, rh, sd); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_reset_bp_2(s, r, rh, sd); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIconstraintAdvisory(JNIEnv *env, jclass, jlong h,
                                                                                 jintArray handle, jobjectArray names,
                                                                                 jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    // Refused by the library: the names pass as their count only, with no values.
    const zt_uint32_t n = names == nullptr ? 0 : static_cast<zt_uint32_t>(env->GetArrayLength(names));
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_constraint_advisory_ac_1(g, McAdvisoryCB, t, rh, nullptr, n); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_constraint_advisory_bp_1(s, r, rh, nullptr, n); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIgetControlLog(JNIEnv *env, jclass, jlong h,
                                                                            jintArray handle, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    if (!a.ok)
        return nullptr;
    return one<mc_control_log_rsp_t>(
        env, h, token, createMcControlLogRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_get_control_log_ac_1(g, McGetCntlLogCB, t, rh); },
        [&](mc_sess_hndl_t s, mc_control_log_rsp_t **r) { return mc_get_control_log_bp_1(s, r, rh); });
}

JNIEXPORT jobject JNICALL Java_com_qor_kestiv_dizjni_McApi_JNIinjectError(JNIEnv *env, jclass, jlong h,
                                                                          jintArray handle, jstring error_name,
                                                                          jobjectArray data, jlong token)
{
    Args a(env);
    const zt_resource_handle_t rh = a.handle(handle);
    char *name = a.str(error_name);
    zt_structured_data_t *sd = a.sd(data);
    if (!a.ok)
        return nullptr;
    return one<mc_rsrc_hndl_rsp_t>(
        env, h, token, createMcRsrcHndlRsp,
        [&](mc_cmdgrp_hndl_t g, void *t) { return mc_inject_error_ac_1(g, McInjectErrorCB, t, rh, name, sd); },
        [&](mc_sess_hndl_t s, mc_rsrc_hndl_rsp_t **r) { return mc_inject_error_bp_1(s, r, rh, name, sd); });
}

} // extern "C"
