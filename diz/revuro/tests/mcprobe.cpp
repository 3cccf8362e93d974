// mcprobe: runs the mc_ calls named on its command line, in order, on one session, and
// prints one block of key=value lines per call (call, result, message).
//
//   mcprobe start1|start2 [OPTIONS] [local|env|ip HOST...] [-- CALL...]
//
// OPTIONS: a number (the session options). CALLs: status, getfd, freefd N, dispatch,
// sleep MS, waitintr (polls the status until the session is interrupted, at most 60 s),
// end; group OPTS (the options of the command groups the _ap and _ac calls start, 0 at
// first); and the commands, VARIANT one of bp, ap, bc, ac (ap and ac run in a group of
// their own, sent and waited for), "-" a null argument, LIST comma-separated names:
//   enum-VARIANT CLASS SELECT
//   query-p-select-VARIANT | query-d-select-VARIANT CLASS SELECT LIST
//   query-p-handle-VARIANT | query-d-handle-VARIANT ID1 LIST   (the handle {1, ID1, 0, 0, 0}; an
//                  ID1 "@K" is the K-th handle of the session's last enumerate)
//   class-query-p-VARIANT | class-query-d-VARIANT CLASS LIST
//   online-VARIANT-1|2 ID1 LIST, offline-VARIANT-1|2 ID1 OPTS, reset-VARIANT-1|2 ID1
//   validate-rsrc-hndl-VARIANT IDS (handles {1, ID, 0, 0, 0}), undefine-resource-VARIANT ID1,
//   define-resource-VARIANT CLASS ATTRS, refresh-config-VARIANT CLASS,
//   do-integrity-check-VARIANT CLASS, set-select-VARIANT CLASS SELECT ATTRS,
//   set-handle-VARIANT ID1 ATTRS, class-set-VARIANT CLASS ATTRS,
//   invoke-action-VARIANT ID1 ACTION INPUT, invoke-class-action-VARIANT-1 CLASS ACTION INPUT,
//   invoke-class-action-VARIANT-2 CLASS ACTION LIST INPUT   (ATTRS: NAME=VALUE,... a
//   ZT_INT32 for a decimal VALUE, else ZT_CHAR_PTR; INPUT: "-" none, else structured data
//   of one ZT_CHAR_PTR)
//   qdef-resource-class-VARIANT CLASS
//   qdef-p-attribute-VARIANT | qdef-d-attribute-VARIANT CLASS CLASS_ATTRS LIST
//   qdef-sd-VARIANT | qdef-valid-values-VARIANT CLASS USE LIST
//   qdef-actions-VARIANT CLASS CLASS_ACTIONS LIST
//   qdef-sbs-VARIANT, qdef-err-inject-VARIANT, qdef-dependencies-VARIANT CLASS   (not supported: 33)
// Registrations (on the session, responses by pointer; ID a registration id or "last"):
//   reg-select-1|2 CLASS SELECT EXPR, reg-handle-1|2 ID1 EXPR, reg-class CLASS EXPR
//                  print "regid=" and "record=" with the response's error number
//   unreg ID, qevent ID (also "count=")
//   dispatch N THREADS   THREADS threads in mc_dispatch_1(WAIT) until N more events came
//   drain MS     dispatches whatever arrives within MS milliseconds (the session's
//                descriptor polled), then prints "events=": shows that nothing more came
// all: every exported function once, the session ended last (see call_all); only the
// calls on the session count for the exit status.
// Every event prints "event=ID1:USEC flags=F node=NAME thread=T" (T the dispatching
// thread's index, 0 outside "dispatch N THREADS"), then " value=V" when a version-2 event
// carries a 32-bit integer, then " error=E" for an error event; a class event ID1 is its class name.
// Each record prints "record=" with its error number, class, handles or handle id1, and
// one "attr=" line per attribute (name:type:value); a record with an error then "rmsg="
// with its message in the locale of the environment. Without CALLs: status, then end.
// Exit status: 0 when every call gave 0, else 1; 2 for a bad command line.
#include <ctype.h>
#include <locale.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <mc_api.h>

#include "mc_errmsg.h"
#include "mc_probe_util.h"

namespace {

// Prints the block of one call and tells whether it gave 0. The message is fetched without passing
// `rc`, so the report belongs directly after the call it describes. The flush lets a program
// reading through a pipe see the block before the next call, which may block.
bool report(const char *call, int rc)
{
    printf("call=%s\nresult=%d\n", call, rc);
    if (rc != 0)
        printf("message=%s\n", mctest::errmsg().c_str());
    fflush(stdout);
    return rc == 0;
}

using namespace mcprint;

// The callback of the _bc and _ac variants, instantiated for each record type. It receives one
// record, prints it and then frees it, so nothing may keep a pointer into the record afterwards.
template <class Rec> void callback(mc_sess_hndl_t, Rec *r, void *)
{
    show(*r);
    fflush(stdout);
    mc_free_response_1(r);
}

// One command in one variant: `add(target, arg2, arg3)` calls the family's function on
// a session (bp, bc) or a group (ap, ac); arrays print every record, singles one.
template <class Rec, class Add>
bool run_variant(const char *name, const std::string &variant, mc_sess_hndl_t sess, mc_cmd_grp_opts_t group_opts,
                 bool array, Add &&add)
{
    Rec *rsp = nullptr;
    zt_uint32_t count = 0;
    void *cb = reinterpret_cast<void *>(callback<Rec>);
    // The variant decides what the second and third arguments mean. For bc and ac they are the
    // callback and its user argument, here null. For bp and ap they are the address of the
    // response pointer and, when the command returns an array, the address of the count.
    const bool by_callback = variant == "bc" || variant == "ac";
    void *a2 = by_callback ? cb : static_cast<void *>(&rsp);
    void *a3 = by_callback ? nullptr : array ? static_cast<void *>(&count) : nullptr;
    int rc;
    if (variant == "bp" || variant == "bc") {
        rc = add(sess, a2, a3);
    } else {
        // An _ap or _ac command just joins a group, so the group is started here and sent with a
        // call that waits. After a successful wait the response pointer and the count can be read
        // as they are for bp. If the command could not be added, the group is cancelled instead of
        // sent.
        mc_cmdgrp_hndl_t g = 0;
        rc = mc_start_cmd_grp_1(sess, group_opts, &g);
        if (rc == 0) {
            rc = add(g, a2, a3);
            if (rc == 0)
                rc = mc_send_cmd_grp_wait_1(g);
            else
                mc_cancel_cmd_grp_1(g);
        }
    }
    // The result is printed first, and for pointer variants the records follow it. Records
    // delivered to a callback were printed while the command ran and thus stand before the block
    // of the call.
    const bool ok = report(name, rc);
    if (rc == 0 && !by_callback && rsp != nullptr) {
        // A command that returns a single record gets no count argument, so `count` is still 0 and
        // 1 is used. For an array, a count of 0 prints "count=0" and no record.
        const zt_uint32_t n = array ? count : 1;
        printf("count=%u\n", n);
        for (zt_uint32_t i = 0; i < n; ++i)
            show(rsp[i]);
        // The whole array is one response and is freed once, through its first element, after
        // every record has been shown.
        mc_free_response_1(rsp);
    }
    fflush(stdout);
    return ok;
}

// ---- Handle validation, define, undefine, refresh, set and the actions ----

// As command(): 1 the call gave 0, 0 it failed, -1 not one of these verbs.
int set_action_command(const std::string &verb, const std::string &variant, int version, int v, const std::string &name,
                       const std::vector<std::string> &calls, size_t &k, mc_sess_hndl_t h, mc_cmd_grp_opts_t go)
{
    // The arguments stand at k + 1 to k + n, so the last one must lie inside the list. With five
    // words and k at 2, need(2) holds because 4 < 5, and need(3) does not.
    auto need = [&](size_t n) { return k + n < calls.size(); };
    // Advances k before reading, so k ends on the last argument used and the ++k of the loop in
    // main moves on to the next call. A branch tests need() before it calls next(), so a command
    // that is not recognised leaves k where it was.
    auto next = [&] { return calls[++k]; };
    using S = mc_sess_hndl_t;
    const char *nm = name.c_str();
    if (verb == "validate-rsrc-hndl" && version == 0 && need(1)) {
        std::vector<zt_resource_handle_t> hs;
        for (const std::string &id : Names(next()).text)
            hs.push_back(handle(id));
        // An empty list is passed as a null pointer with the count 0. `hs` must not change after
        // this line, because `p` points into it.
        zt_resource_handle_t *p = hs.empty() ? nullptr : hs.data();
        const zt_uint32_t n = zt_uint32_t(hs.size());
        return run_variant<mc_rsrc_hndl_rsp_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            // `v` and the variant text name the same variant. run_variant uses the text to choose
            // between session and group and to fill a2 and a3, and this switch uses `v` to cast
            // them back. The two must stay in step, or a callback address would be used as a
            // response pointer.
            switch (v) {
            case 0: return mc_validate_rsrc_hndl_bp_1(t, (mc_rsrc_hndl_rsp_t **)a2, (zt_uint32_t *)a3, p, n);
            case 1: return mc_validate_rsrc_hndl_ap_1(t, (mc_rsrc_hndl_rsp_t **)a2, (zt_uint32_t *)a3, p, n);
            case 2: return mc_validate_rsrc_hndl_bc_1(t, (mc_val_rsrc_hndl_cb_t)a2, a3, p, n);
            default: return mc_validate_rsrc_hndl_ac_1(t, (mc_val_rsrc_hndl_cb_t)a2, a3, p, n);
            }
        });
    }
    if (verb == "define-resource" && version == 0 && need(2)) {
        // The word is kept in a named string because `cl` can point into it. The string and the
        // Attrs object have to outlive run_variant, which makes the call.
        const std::string cls = next();
        Attrs at(next());
        auto *cl = (zt_char_t *)arg(cls);
        return run_variant<mc_define_rsrc_rsp_t>(nm, variant, h, go, false, [&](S t, void *a2, void *a3) {
            switch (v) {
            case 0: return mc_define_resource_bp_1(t, (mc_define_rsrc_rsp_t **)a2, cl, at.array(), at.count(), nullptr);
            case 1: return mc_define_resource_ap_1(t, (mc_define_rsrc_rsp_t **)a2, cl, at.array(), at.count(), nullptr);
            case 2: return mc_define_resource_bc_1(t, (mc_def_rsrc_cb_t)a2, a3, cl, at.array(), at.count(), nullptr);
            default: return mc_define_resource_ac_1(t, (mc_def_rsrc_cb_t)a2, a3, cl, at.array(), at.count(), nullptr);
            }
        });
    }
    if (verb == "undefine-resource" && version == 0 && need(1)) {
        const zt_resource_handle_t rh = handle(next());
        return run_variant<mc_undefine_rsrc_rsp_t>(nm, variant, h, go, false, [&](S t, void *a2, void *a3) {
            switch (v) {
            case 0: return mc_undefine_resource_bp_1(t, (mc_undefine_rsrc_rsp_t **)a2, rh, nullptr);
            case 1: return mc_undefine_resource_ap_1(t, (mc_undefine_rsrc_rsp_t **)a2, rh, nullptr);
            case 2: return mc_undefine_resource_bc_1(t, (mc_undef_rsrc_cb_t)a2, a3, rh, nullptr);
            default: return mc_undefine_resource_ac_1(t, (mc_undef_rsrc_cb_t)a2, a3, rh, nullptr);
            }
        });
    }
    // These two commands take the same single argument but differ in record type, so each has its
    // own run_variant instantiation. The integrity check passes 0 for both of the arguments before
    // the class.
    if ((verb == "refresh-config" || verb == "do-integrity-check") && version == 0 && need(1)) {
        const std::string cls = next();
        auto *cl = (zt_char_t *)arg(cls);
        if (verb == "do-integrity-check")
            return run_variant<mc_integrity_chk_rsp_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
                auto **r = (mc_integrity_chk_rsp_t **)a2;
                auto cb = (mc_integrity_chk_cb_t)a2;
                switch (v) {
                case 0: return mc_do_integrity_check_bp_1(t, r, (zt_uint32_t *)a3, 0, 0, cl);
                case 1: return mc_do_integrity_check_ap_1(t, r, (zt_uint32_t *)a3, 0, 0, cl);
                case 2: return mc_do_integrity_check_bc_1(t, cb, a3, 0, 0, cl);
                default: return mc_do_integrity_check_ac_1(t, cb, a3, 0, 0, cl);
                }
            });
        return run_variant<mc_class_name_rsp_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            switch (v) {
            case 0: return mc_refresh_config_bp_1(t, (mc_class_name_rsp_t **)a2, (zt_uint32_t *)a3, cl);
            case 1: return mc_refresh_config_ap_1(t, (mc_class_name_rsp_t **)a2, (zt_uint32_t *)a3, cl);
            case 2: return mc_refresh_config_bc_1(t, (mc_refresh_cfg_cb_t)a2, a3, cl);
            default: return mc_refresh_config_ac_1(t, (mc_refresh_cfg_cb_t)a2, a3, cl);
            }
        });
    }
    if (verb == "set-select" && version == 0 && need(3)) {
        // Two declarators in one declaration are evaluated from left to right, so the class is
        // read before the selection. Calls to next() as arguments of one function call would have
        // no fixed order.
        const std::string cls = next(), sel = next();
        Attrs at(next());
        auto *cl = (zt_char_t *)arg(cls), *se = (zt_char_t *)arg(sel);
        return run_variant<mc_set_rsp_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_set_rsp_t **)a2;
            auto cb = (mc_set_cb_t)a2;
            switch (v) {
            case 0: return mc_set_select_bp_1(t, r, (zt_uint32_t *)a3, cl, se, at.array(), at.count());
            case 1: return mc_set_select_ap_1(t, r, (zt_uint32_t *)a3, cl, se, at.array(), at.count());
            case 2: return mc_set_select_bc_1(t, cb, a3, cl, se, at.array(), at.count());
            default: return mc_set_select_ac_1(t, cb, a3, cl, se, at.array(), at.count());
            }
        });
    }
    if (verb == "set-handle" && version == 0 && need(2)) {
        const zt_resource_handle_t rh = handle(next());
        Attrs at(next());
        // A handle names one resource, so one record is expected and `array` is false. set-select
        // above may match several resources and passes true.
        return run_variant<mc_set_rsp_t>(nm, variant, h, go, false, [&](S t, void *a2, void *a3) {
            auto **r = (mc_set_rsp_t **)a2;
            auto cb = (mc_set_cb_t)a2;
            switch (v) {
            case 0: return mc_set_handle_bp_1(t, r, rh, at.array(), at.count());
            case 1: return mc_set_handle_ap_1(t, r, rh, at.array(), at.count());
            case 2: return mc_set_handle_bc_1(t, cb, a3, rh, at.array(), at.count());
            default: return mc_set_handle_ac_1(t, cb, a3, rh, at.array(), at.count());
            }
        });
    }
    if (verb == "class-set" && version == 0 && need(2)) {
        const std::string cls = next();
        Attrs at(next());
        auto *cl = (zt_char_t *)arg(cls);
        return run_variant<mc_class_set_rsp_t>(nm, variant, h, go, false, [&](S t, void *a2, void *a3) {
            auto **r = (mc_class_set_rsp_t **)a2;
            auto cb = (mc_class_set_cb_t)a2;
            switch (v) {
            case 0: return mc_class_set_bp_1(t, r, cl, at.array(), at.count());
            case 1: return mc_class_set_ap_1(t, r, cl, at.array(), at.count());
            case 2: return mc_class_set_bc_1(t, cb, a3, cl, at.array(), at.count());
            default: return mc_class_set_ac_1(t, cb, a3, cl, at.array(), at.count());
            }
        });
    }
    if (verb == "invoke-action" && version == 0 && need(3)) {
        const zt_resource_handle_t rh = handle(next());
        const std::string action = next();
        Input in(next());
        auto *ac = (zt_char_t *)arg(action);
        return run_variant<mc_action_rsp_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_action_rsp_t **)a2;
            auto cb = (mc_action_cb_t)a2;
            switch (v) {
            case 0: return mc_invoke_action_bp_1(t, r, (zt_uint32_t *)a3, rh, ac, in.get());
            case 1: return mc_invoke_action_ap_1(t, r, (zt_uint32_t *)a3, rh, ac, in.get());
            case 2: return mc_invoke_action_bc_1(t, cb, a3, rh, ac, in.get());
            default: return mc_invoke_action_ac_1(t, cb, a3, rh, ac, in.get());
            }
        });
    }
    // Both versions share the verb, and the number at the end of the word picks the branch.
    // Version 2 takes a list of nodes between the action and the input, so it needs four arguments
    // where version 1 needs three.
    if (verb == "invoke-class-action" && version == 1 && need(3)) {
        const std::string cls = next(), action = next();
        Input in(next());
        auto *cl = (zt_char_t *)arg(cls), *ac = (zt_char_t *)arg(action);
        return run_variant<mc_class_action_rsp_1_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_class_action_rsp_1_t **)a2;
            auto cb = (mc_class_action_cb_1_t)a2;
            switch (v) {
            case 0: return mc_invoke_class_action_bp_1(t, r, (zt_uint32_t *)a3, cl, ac, in.get());
            case 1: return mc_invoke_class_action_ap_1(t, r, (zt_uint32_t *)a3, cl, ac, in.get());
            case 2: return mc_invoke_class_action_bc_1(t, cb, a3, cl, ac, in.get());
            default: return mc_invoke_class_action_ac_1(t, cb, a3, cl, ac, in.get());
            }
        });
    }
    if (verb == "invoke-class-action" && version == 2 && need(4)) {
        const std::string cls = next(), action = next();
        Names nodes(next());
        Input in(next());
        auto *cl = (zt_char_t *)arg(cls), *ac = (zt_char_t *)arg(action);
        return run_variant<mc_class_action_rsp_2_t>(nm, variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_class_action_rsp_2_t **)a2;
            auto cb = (mc_class_action_cb_2_t)a2;
            switch (v) {
            case 0: return mc_invoke_class_action_bp_2(t, r, (zt_uint32_t *)a3, cl, ac, nodes.array(), nodes.count(), in.get());
            case 1: return mc_invoke_class_action_ap_2(t, r, (zt_uint32_t *)a3, cl, ac, nodes.array(), nodes.count(), in.get());
            case 2: return mc_invoke_class_action_bc_2(t, cb, a3, cl, ac, nodes.array(), nodes.count(), in.get());
            default: return mc_invoke_class_action_ac_2(t, cb, a3, cl, ac, nodes.array(), nodes.count(), in.get());
            }
        });
    }
    // Reached for a verb that belongs elsewhere and for one of these verbs with too few arguments
    // or the wrong version. No argument has been read by then, so command() can go on to its own
    // verbs.
    return -1;
}

// A named definition query's four functions: the class, the selector word, the names.
template <class Rec, class Sel, class Bp, class Ap, class Bc, class Ac>
int run_named(const std::string &name, const std::string &variant, int v, mc_sess_hndl_t h, mc_cmd_grp_opts_t go,
              zt_char_t *cl, Sel sel, Names &n, Bp bp, Ap ap, Bc bc, Ac ac)
{
    // The target parameter is a plain 32-bit number because a session handle and a group handle
    // both pass through it. The callback type is rebuilt from Rec, so the record type given by the
    // caller must be the one that the four functions deliver.
    return run_variant<Rec>(name.c_str(), variant, h, go, true, [&](zt_uint32_t t, void *a2, void *a3) {
        auto **r = static_cast<Rec **>(a2);
        auto *c = static_cast<zt_uint32_t *>(a3);
        using Cb = void (*)(mc_sess_hndl_t, Rec *, void *);
        switch (v) {
        case 0: return bp(t, r, c, 0, cl, sel, n.array(), n.count());
        case 1: return ap(t, r, c, 0, cl, sel, n.array(), n.count());
        case 2: return bc(t, reinterpret_cast<Cb>(a2), a3, 0, cl, sel, n.array(), n.count());
        default: return ac(t, reinterpret_cast<Cb>(a2), a3, 0, cl, sel, n.array(), n.count());
        }
    });
}

// The definition queries: 1 the call gave 0, 0 it failed, -1 not one of them or its
// arguments missing. v is the variant's index (bp, ap, bc, ac).
int qdef_command(const std::string &verb, const std::string &variant, int v, const std::string &name,
                 const std::vector<std::string> &calls, size_t &k, mc_sess_hndl_t h, mc_cmd_grp_opts_t go)
{
    // k + n must still be an index into the list, so a query at the end of the command line with
    // an argument missing is refused here without reading past the end.
    auto need = [&](size_t n) { return k + n < calls.size(); };
    auto next = [&] { return calls[++k]; };
    using S = mc_sess_hndl_t;
    if (verb == "qdef-resource-class" && need(1)) {
        const std::string cls = next();
        auto *cl = (zt_char_t *)arg(cls);
        return run_variant<mc_qdef_rsrc_class_rsp_t>(name.c_str(), variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_qdef_rsrc_class_rsp_t **)a2;
            auto cb = (mc_qdef_rsrc_class_cb_t)a2;
            switch (v) {
            case 0: return mc_qdef_resource_class_bp_1(t, r, (zt_uint32_t *)a3, 0, cl);
            case 1: return mc_qdef_resource_class_ap_1(t, r, (zt_uint32_t *)a3, 0, cl);
            case 2: return mc_qdef_resource_class_bc_1(t, cb, a3, 0, cl);
            default: return mc_qdef_resource_class_ac_1(t, cb, a3, 0, cl);
            }
        });
    }
    // The named queries: the class, a selector word, the names.
    const bool named = verb == "qdef-p-attribute" || verb == "qdef-d-attribute" || verb == "qdef-sd" ||
                       verb == "qdef-valid-values" || verb == "qdef-actions";
    if (named && need(3)) {
        const std::string cls = next();
        // Base 0 accepts decimal, octal and hexadecimal text, so "16" and "0x10" give the same
        // selector. A word that is no number gives 0. The value is cast to the type of the chosen
        // query below.
        const zt_uint32_t sel = zt_uint32_t(strtoul(next().c_str(), nullptr, 0));
        Names n(next());
        auto *cl = (zt_char_t *)arg(cls);
        if (verb == "qdef-p-attribute")
            return run_named<mc_qdef_pattr_rsp_t>(name, variant, v, h, go, cl, zt_int32_t(sel), n,
                                                  mc_qdef_p_attribute_bp_1, mc_qdef_p_attribute_ap_1,
                                                  mc_qdef_p_attribute_bc_1, mc_qdef_p_attribute_ac_1);
        if (verb == "qdef-d-attribute")
            return run_named<mc_qdef_dattr_rsp_t>(name, variant, v, h, go, cl, zt_int32_t(sel), n,
                                                  mc_qdef_d_attribute_bp_1, mc_qdef_d_attribute_ap_1,
                                                  mc_qdef_d_attribute_bc_1, mc_qdef_d_attribute_ac_1);
        if (verb == "qdef-sd")
            return run_named<mc_qdef_sd_rsp_t>(name, variant, v, h, go, cl, mc_sd_usage_t(sel), n, mc_qdef_sd_bp_1,
                                               mc_qdef_sd_ap_1, mc_qdef_sd_bc_1, mc_qdef_sd_ac_1);
        if (verb == "qdef-valid-values")
            return run_named<mc_qdef_valid_vals_rsp_t>(name, variant, v, h, go, cl, mc_vv_usage_t(sel), n,
                                                       mc_qdef_valid_values_bp_1, mc_qdef_valid_values_ap_1,
                                                       mc_qdef_valid_values_bc_1, mc_qdef_valid_values_ac_1);
        // The last of the five names needs no test of its own: `named` has already limited the
        // verb to this set.
        return run_named<mc_qdef_actions_rsp_t>(name, variant, v, h, go, cl, zt_int32_t(sel), n, mc_qdef_actions_bp_1,
                                                mc_qdef_actions_ap_1, mc_qdef_actions_bc_1, mc_qdef_actions_ac_1);
    }
    // Not supported: called once on the session or a group of their own (never sent).
    const bool unsupported = verb == "qdef-sbs" || verb == "qdef-err-inject" || verb == "qdef-dependencies";
    if (unsupported && need(1)) {
        auto *cl = (zt_char_t *)arg(next());
        void *rsp = nullptr;
        zt_uint32_t count = 0;
        mc_cmdgrp_hndl_t g = 0;
        // The ap and ac variants, with index 1 and 3, need a group handle as their target, while
        // bp and bc work on the session.
        const bool on_group = v == 1 || v == 3;
        // If the group cannot be started, its failure is reported under the name of the start and
        // the command counts as failed. The query is then not called, because it has no target.
        if (on_group)
            if (const int grc = mc_start_cmd_grp_1(h, go, &g); grc != 0)
                return report("mc_start_cmd_grp_1", grc) ? 1 : 0;
        const zt_uint32_t t = on_group ? g : h;
        int rc;
        if (verb == "qdef-sbs")
            rc = v == 0 ? mc_qdef_sbs_bp_1(t, (mc_qdef_sbs_rsp_t **)&rsp, &count, 0, cl, 0, nullptr, 0)
                 : v == 1 ? mc_qdef_sbs_ap_1(t, (mc_qdef_sbs_rsp_t **)&rsp, &count, 0, cl, 0, nullptr, 0)
                 : v == 2 ? mc_qdef_sbs_bc_1(t, nullptr, nullptr, 0, cl, 0, nullptr, 0)
                          : mc_qdef_sbs_ac_1(t, nullptr, nullptr, 0, cl, 0, nullptr, 0);
        else if (verb == "qdef-err-inject")
            rc = v == 0 ? mc_qdef_err_inject_bp_1(t, (mc_qdef_err_inject_rsp_t **)&rsp, &count, 0, cl)
                 : v == 1 ? mc_qdef_err_inject_ap_1(t, (mc_qdef_err_inject_rsp_t **)&rsp, &count, 0, cl)
                 : v == 2 ? mc_qdef_err_inject_bc_1(t, nullptr, nullptr, 0, cl)
                          : mc_qdef_err_inject_ac_1(t, nullptr, nullptr, 0, cl);
        else
            rc = v == 0 ? mc_qdef_dependencies_bp_1(t, (mc_qdef_rsrc_deps_rsp_t **)&rsp, &count, cl)
                 : v == 1 ? mc_qdef_dependencies_ap_1(t, (mc_qdef_rsrc_deps_rsp_t **)&rsp, &count, cl)
                 : v == 2 ? mc_qdef_dependencies_bc_1(t, nullptr, nullptr, cl)
                          : mc_qdef_dependencies_ac_1(t, nullptr, nullptr, cl);
        // The query's result is reported before the group is cancelled, so that its message is
        // fetched before another library call is made.
        const bool ok = report(name.c_str(), rc);
        // The group was started just to give the query a target. Nothing is sent, so cancelling is
        // what ends it.
        if (on_group)
            mc_cancel_cmd_grp_1(g);
        return ok ? 1 : 0;
    }
    return -1;
}

// Ends the run with the usage, after what was wrong when there is a word to name.
int usage(const std::string &wrong = "")
{
    // The result 2 is returned rather than passed to exit(), so that main can hand it straight
    // back. Both messages go to stderr and leave the key=value output on stdout alone.
    if (!wrong.empty())
        fprintf(stderr, "mcprobe: %s\n", wrong.c_str());
    fprintf(stderr, "usage: mcprobe start1|start2 [OPTIONS] [local|env|ip HOST...] [-- CALL...]\n");
    return 2;
}

// A command call at calls[k] (its arguments after it): 1 it gave 0, 0 it failed, -1 not
// a command or its arguments missing.
int command(const std::string &c, const std::vector<std::string> &calls, size_t &k, mc_sess_hndl_t h,
            mc_cmd_grp_opts_t go)
{
    // The word is taken apart from its end, because verbs contain dashes themselves.
    // "query-p-select-ap" splits at the last dash into the verb "query-p-select" and the variant
    // "ap".
    const size_t dash = c.rfind('-');
    if (dash == std::string::npos)
        return -1;
    std::string verb = c.substr(0, dash), variant = c.substr(dash + 1);
    // 0 means that the word carried no version. Most commands require that, while online, offline,
    // reset and invoke-class-action require a version of 1 or 2.
    int version = 0;
    // A number at the end is the version, and the variant is the part before it. "online-bp-2"
    // first gives "online-bp" and "2", then the verb "online", the variant "bp" and the version 2.
    if (variant == "1" || variant == "2") {
        version = variant[0] - '0';
        const size_t d2 = verb.rfind('-');
        if (d2 == std::string::npos)
            return -1;
        variant = verb.substr(d2 + 1);
        verb = verb.substr(0, d2);
    }
    // This check comes before any argument is read, so words such as "sleep-5" leave with -1 and k
    // unchanged, and the index below can take whatever is left over as ac.
    if (variant != "bp" && variant != "ap" && variant != "bc" && variant != "ac")
        return -1;
    const int v = variant == "bp" ? 0 : variant == "ap" ? 1 : variant == "bc" ? 2 : 3;
    auto need = [&](size_t n) { return k + n < calls.size(); };
    auto next = [&] { return calls[++k]; };
    using S = mc_sess_hndl_t;
    // The function's own name: mc_ + the verb with underscores + variant + version.
    std::string name = "mc_" + (verb == "enum" ? std::string("enumerate_resources") : verb) + "_" + variant + "_" +
                       std::to_string(version != 0 ? version : 1);
    // Completes the function name for the report: "query-p-select-bc" becomes
    // mc_query_p_select_bc_1. With no version in the word the name ends in 1.
    for (char &ch : name)
        ch = ch == '-' ? '_' : ch;
    // The definition queries have no version suffix, so they are tried only when none was given. A
    // result of 0 also ends the search, since it means that the command ran and failed; -1 alone
    // lets the next group of verbs try.
    if (version == 0)
        if (const int r = qdef_command(verb, variant, v, name, calls, k, h, go); r >= 0)
            return r;
    if (int r = set_action_command(verb, variant, version, v, name, calls, k, h, go); r >= 0)
        return r;
    if (verb == "enum" && version == 0 && need(2)) {
        // Handles kept from an earlier enumerate are dropped before this one runs, so that an "@K"
        // in a later command counts within the latest result.
        enumerated().clear();
        const std::string cls = next(), sel = next();
        auto *cl = (zt_char_t *)arg(cls), *se = (zt_char_t *)arg(sel);
        return run_variant<mc_enumerate_rsp_t>(name.c_str(), variant, h, go, true,
                                               [&](S t, void *a2, void *a3) {
            switch (v) {
            case 0: return mc_enumerate_resources_bp_1(t, (mc_enumerate_rsp_t **)a2, (zt_uint32_t *)a3, cl, se);
            case 1: return mc_enumerate_resources_ap_1(t, (mc_enumerate_rsp_t **)a2, (zt_uint32_t *)a3, cl, se);
            case 2: return mc_enumerate_resources_bc_1(t, (mc_enumerate_cb_t)a2, a3, cl, se);
            default: return mc_enumerate_resources_ac_1(t, (mc_enumerate_cb_t)a2, a3, cl, se);
            }
        });
    }
    if ((verb == "query-p-select" || verb == "query-d-select") && version == 0 && need(3)) {
        const std::string cls = next(), sel = next();
        Names n(next());
        auto *cl = (zt_char_t *)arg(cls), *se = (zt_char_t *)arg(sel);
        // Index 6 is the letter after "query-", so it tells "query-p-select" from
        // "query-d-select". It relies on the verb having been matched above.
        const bool p = verb[6] == 'p';
        return run_variant<mc_query_rsp_t>(name.c_str(), variant, h, go, true, [&](S t, void *a2, void *a3) {
            auto **r = (mc_query_rsp_t **)a2;
            auto *cnt = (zt_uint32_t *)a3;
            auto cb = (mc_query_cb_t)a2;
            switch (v) {
            case 0: return p ? mc_query_p_select_bp_1(t, r, cnt, cl, se, n.array(), n.count())
                             : mc_query_d_select_bp_1(t, r, cnt, cl, se, n.array(), n.count());
            case 1: return p ? mc_query_p_select_ap_1(t, r, cnt, cl, se, n.array(), n.count())
                             : mc_query_d_select_ap_1(t, r, cnt, cl, se, n.array(), n.count());
            case 2: return p ? mc_query_p_select_bc_1(t, cb, a3, cl, se, n.array(), n.count())
                             : mc_query_d_select_bc_1(t, cb, a3, cl, se, n.array(), n.count());
            default: return p ? mc_query_p_select_ac_1(t, cb, a3, cl, se, n.array(), n.count())
                              : mc_query_d_select_ac_1(t, cb, a3, cl, se, n.array(), n.count());
            }
        });
    }
    if ((verb == "query-p-handle" || verb == "query-d-handle") && version == 0 && need(2)) {
        const zt_resource_handle_t rh = handle(next());
        Names n(next());
        const bool p = verb[6] == 'p';
        // A query by handle concerns one resource and gives one record without a count, so `array`
        // is false here. The query by selection above passes true.
        return run_variant<mc_query_rsp_t>(name.c_str(), variant, h, go, false, [&](S t, void *a2, void *a3) {
            auto **r = (mc_query_rsp_t **)a2;
            auto cb = (mc_query_cb_t)a2;
            switch (v) {
            case 0: return p ? mc_query_p_handle_bp_1(t, r, rh, n.array(), n.count())
                             : mc_query_d_handle_bp_1(t, r, rh, n.array(), n.count());
            case 1: return p ? mc_query_p_handle_ap_1(t, r, rh, n.array(), n.count())
                             : mc_query_d_handle_ap_1(t, r, rh, n.array(), n.count());
            case 2: return p ? mc_query_p_handle_bc_1(t, cb, a3, rh, n.array(), n.count())
                             : mc_query_d_handle_bc_1(t, cb, a3, rh, n.array(), n.count());
            default: return p ? mc_query_p_handle_ac_1(t, cb, a3, rh, n.array(), n.count())
                              : mc_query_d_handle_ac_1(t, cb, a3, rh, n.array(), n.count());
            }
        });
    }
    if ((verb == "class-query-p" || verb == "class-query-d") && version == 0 && need(2)) {
        const std::string cls = next();
        Names n(next());
        auto *cl = (zt_char_t *)arg(cls);
        // The letter stands at index 12 here, after the twelve characters of "class-query-".
        const bool p = verb[12] == 'p';
        return run_variant<mc_class_query_rsp_t>(name.c_str(), variant, h, go, false, [&](S t, void *a2, void *a3) {
            auto **r = (mc_class_query_rsp_t **)a2;
            auto cb = (mc_class_query_cb_t)a2;
            switch (v) {
            case 0: return p ? mc_class_query_p_bp_1(t, r, cl, n.array(), n.count())
                             : mc_class_query_d_bp_1(t, r, cl, n.array(), n.count());
            case 1: return p ? mc_class_query_p_ap_1(t, r, cl, n.array(), n.count())
                             : mc_class_query_d_ap_1(t, r, cl, n.array(), n.count());
            case 2: return p ? mc_class_query_p_bc_1(t, cb, a3, cl, n.array(), n.count())
                             : mc_class_query_d_bc_1(t, cb, a3, cl, n.array(), n.count());
            default: return p ? mc_class_query_p_ac_1(t, cb, a3, cl, n.array(), n.count())
                              : mc_class_query_d_ac_1(t, cb, a3, cl, n.array(), n.count());
            }
        });
    }
    // These verbs need an explicit version. Reset takes the resource alone; online and offline
    // take a second argument in both versions, even though version 1 does not use it.
    if ((verb == "online" || verb == "offline" || verb == "reset") && version != 0 && need(verb == "reset" ? 1 : 2)) {
        const zt_resource_handle_t rh = handle(next());
        // Only online reads a node list from the command line. The other verbs use "-" instead,
        // which leaves k alone, so the options that offline reads on the next line are the right
        // word.
        Names nodes(verb == "online" ? next() : "-");
        const mc_offline_opts_t opts = verb == "offline" ? mc_offline_opts_t(strtoul(next().c_str(), nullptr, 0)) : 0;
        const int which = verb == "online" ? 0 : verb == "offline" ? 1 : 2;
        return run_variant<mc_rsrc_hndl_rsp_t>(name.c_str(), variant, h, go, false, [&](S t, void *a2, void *a3) {
            auto **r = (mc_rsrc_hndl_rsp_t **)a2;
            auto cb = (mc_val_rsrc_hndl_cb_t)a2;
            // Numbers the 24 functions by verb, version and variant. For offline-bc-2 the verb is
            // 1, the version 2 and v is 2, so the key is (1 * 2 + 1) * 4 + 2 = 14 and
            // mc_offline_bc_2 is called. The default is 23, mc_reset_ac_2.
            const int key = (which * 2 + (version - 1)) * 4 + v;
            switch (key) {
            // Version 1 is called with no nodes, so a LIST given to online-VARIANT-1 has no
            // effect. In the same way the options given to offline-VARIANT-1 are read but not
            // passed on.
            case 0: return mc_online_bp_1(t, r, rh, 0, nullptr);
            case 1: return mc_online_ap_1(t, r, rh, 0, nullptr);
            case 2: return mc_online_bc_1(t, cb, a3, rh, 0, nullptr);
            case 3: return mc_online_ac_1(t, cb, a3, rh, 0, nullptr);
            case 4: return mc_online_bp_2(t, r, rh, nodes.array(), nodes.count(), nullptr);
            case 5: return mc_online_ap_2(t, r, rh, nodes.array(), nodes.count(), nullptr);
            case 6: return mc_online_bc_2(t, cb, a3, rh, nodes.array(), nodes.count(), nullptr);
            case 7: return mc_online_ac_2(t, cb, a3, rh, nodes.array(), nodes.count(), nullptr);
            case 8: return mc_offline_bp_1(t, r, rh, nullptr);
            case 9: return mc_offline_ap_1(t, r, rh, nullptr);
            case 10: return mc_offline_bc_1(t, cb, a3, rh, nullptr);
            case 11: return mc_offline_ac_1(t, cb, a3, rh, nullptr);
            case 12: return mc_offline_bp_2(t, r, opts, rh, nullptr);
            case 13: return mc_offline_ap_2(t, r, opts, rh, nullptr);
            case 14: return mc_offline_bc_2(t, cb, a3, opts, rh, nullptr);
            case 15: return mc_offline_ac_2(t, cb, a3, opts, rh, nullptr);
            case 16: return mc_reset_bp_1(t, r, rh, nullptr);
            case 17: return mc_reset_ap_1(t, r, rh, nullptr);
            case 18: return mc_reset_bc_1(t, cb, a3, rh, nullptr);
            case 19: return mc_reset_ac_1(t, cb, a3, rh, nullptr);
            case 20: return mc_reset_bp_2(t, r, rh, nullptr);
            case 21: return mc_reset_ap_2(t, r, rh, nullptr);
            case 22: return mc_reset_bc_2(t, cb, a3, rh, nullptr);
            default: return mc_reset_ac_2(t, cb, a3, rh, nullptr);
            }
        });
    }
    return -1;
}


// ---- Registrations --------------------------------------------------------------------------

std::mutex event_print;
// Counts the events printed since the program started and is not reset between calls. It is atomic
// because the dispatch and drain code reads it without holding event_print.
std::atomic<int> events_seen{0};
// Each dispatching thread sets its own copy, which lets a callback print the thread it runs on
// without being told. The main thread keeps 0.
thread_local int dispatch_index = 0;

void print_event(const char *what, zt_uint32_t usec, mc_event_flags_t flags, const zt_char_t *node,
                 zt_uint32_t error, const mc_attribute_t *attrs = nullptr, zt_uint32_t count = 0)
{
    // Callbacks can run on several threads at once, and one line is made by several printf calls.
    // The lock keeps a line whole and covers the count as well.
    std::lock_guard<std::mutex> g(event_print);
    printf("event=%s:%u flags=0x%x node=%s thread=%d", what, usec, unsigned(flags), str(node), dispatch_index);
    // The registered attribute's value, when the event carries a 32-bit integer.
    if (count > 0 && (attrs[0].mc_at_dtype == ZT_INT32 || attrs[0].mc_at_dtype == ZT_UINT32))
        printf(" value=%d", int(attrs[0].mc_at_value.val_int32));
    if (error != 0)
        printf(" error=0x%x", unsigned(error));
    printf("\n");
    fflush(stdout);
    // Counted after the line has been printed and flushed, so a reader of events_seen does not see
    // an event whose line is still to come. It also happens inside the callback, which the
    // counting in "dispatch N THREADS" depends on.
    ++events_seen;
}
// The event belongs to the callback and is freed once it has been printed. The free comes last
// because the node name and the attributes are read from the event itself.
void event_2(mc_sess_hndl_t, mc_event_2_t *e, void *)
{
    print_event(std::to_string(e->mc_rsrc_hndl.id.id1).c_str(), zt_uint32_t(e->mc_timestamp.tv_usec),
                e->mc_event_flags, e->mc_node_name, zt_uint32_t(e->mc_error.mc_errnum), e->mc_attrs,
                e->mc_attr_count);
    mc_free_response_1(e);
}
// For a version 1 event no node name and no attributes are passed, so its line has no value part.
void event_1(mc_sess_hndl_t, mc_event_1_t *e, void *)
{
    print_event(std::to_string(e->mc_rsrc_hndl.id.id1).c_str(), zt_uint32_t(e->mc_timestamp.tv_usec),
                e->mc_event_flags, nullptr, zt_uint32_t(e->mc_error.mc_errnum));
    mc_free_response_1(e);
}
void class_event(mc_sess_hndl_t, mc_class_event_t *e, void *)
{
    print_event(str(e->mc_class_name), zt_uint32_t(e->mc_timestamp.tv_usec), e->mc_event_flags, nullptr,
                zt_uint32_t(e->mc_error.mc_errnum));
    mc_free_response_1(e);
}

// Holds the identifier from the latest registration response, which a later ID of "last" refers
// to. Until there has been a response it is 0xFFFFFFFF.
mc_registration_id_t last_reg = 0xFFFFFFFF;

// 1 the call gave 0, 0 it did not, -1 not a registration call (or its arguments missing).
int registration(const std::string &c, const std::vector<std::string> &calls, size_t &k, mc_sess_hndl_t h)
{
    auto need = [&](size_t n) { return k + n < calls.size(); };
    // Returns a reference into `calls`, which is not changed while the probe runs. The pointers
    // that s() makes from these strings therefore stay good for the whole call without a copy.
    auto next = [&]() -> const std::string & { return calls[++k]; };
    auto s = [](const std::string &a) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(arg(a))); };
    // r by reference: the call that fills it is an argument beside it, evaluated in no set order.
    auto reg_done = [](const char *name, int rc, mc_reg_rsp_t *&r) {
        const bool ok = report(name, rc);
        // The response is looked at whenever there is one, whatever the call gave. Its record can
        // hold an error of its own, which is printed but does not change the result.
        if (r != nullptr) {
            // The identifier is copied before the response is freed at the end of this block. It
            // is taken even from a response with an error, so "last" can then name a registration
            // that was not made.
            last_reg = r->mc_registration_id;
            printf("regid=0x%x\nrecord=%d\n", unsigned(r->mc_registration_id), int(r->mc_error.mc_errnum));
            rmsg(r->mc_error);
            fflush(stdout);
            mc_free_response_1(r);
        }
        return int(ok);
    };
    // Accepts the word "last" or a number. Base 0 also takes the hexadecimal form in which
    // "regid=" prints an identifier, so printed text can be passed back unchanged.
    auto id = [&](const std::string &a) {
        return a == "last" ? last_reg : mc_registration_id_t(strtoul(a.c_str(), nullptr, 0));
    };
    mc_reg_rsp_t *r = nullptr;
    if ((c == "reg-select-1" || c == "reg-select-2") && need(3)) {
        const std::string &cls = next(), &sel = next(), &expr = next();
        // The two versions deliver different event structures, so each is registered with the
        // callback written for its own type. Both pass no attribute names and no re-arm
        // expression.
        return c == "reg-select-2"
                   ? reg_done("mc_reg_event_select_bp_2",
                              mc_reg_event_select_bp_2(h, &r, 0, s(cls), s(sel), nullptr, 0, s(expr), nullptr,
                                                       event_2, nullptr),
                              r)
                   : reg_done("mc_reg_event_select_bp_1",
                              mc_reg_event_select_bp_1(h, &r, 0, s(cls), s(sel), nullptr, 0, s(expr), nullptr,
                                                       event_1, nullptr),
                              r);
    }
    if ((c == "reg-handle-1" || c == "reg-handle-2") && need(2)) {
        const zt_resource_handle_t rh = handle(next());
        const std::string &expr = next();
        return c == "reg-handle-2"
                   ? reg_done("mc_reg_event_handle_bp_2",
                              mc_reg_event_handle_bp_2(h, &r, 0, rh, nullptr, 0, s(expr), nullptr, event_2, nullptr), r)
                   : reg_done("mc_reg_event_handle_bp_1",
                              mc_reg_event_handle_bp_1(h, &r, 0, rh, nullptr, 0, s(expr), nullptr, event_1, nullptr), r);
    }
    if (c == "reg-class" && need(2)) {
        const std::string &cls = next(), &expr = next();
        return reg_done("mc_reg_class_event_bp_1",
                        mc_reg_class_event_bp_1(h, &r, 0, s(cls), nullptr, 0, s(expr), nullptr, class_event, nullptr),
                        r);
    }
    if (c == "unreg" && need(1)) {
        mc_unreg_rsp_t *u = nullptr;
        // `u` is read only in the statements after this one, so the call can stand among the
        // arguments of report(). The response is printed and freed even when the call failed but
        // still left one.
        const bool ok = report("mc_unreg_event_bp_1", mc_unreg_event_bp_1(h, &u, id(next())));
        if (u != nullptr) {
            printf("record=%d\n", int(u->mc_error.mc_errnum));
            rmsg(u->mc_error);
            fflush(stdout);
            mc_free_response_1(u);
        }
        return int(ok);
    }
    if (c == "qevent" && need(1)) {
        mc_query_event_rsp_t *q = nullptr;
        const bool ok = report("mc_query_event_bp_2", mc_query_event_bp_2(h, &q, id(next())));
        if (q != nullptr) {
            printf("record=%d\ncount=%u\n", int(q->mc_error.mc_errnum), unsigned(q->mc_event_count));
            rmsg(q->mc_error);
            fflush(stdout);
            mc_free_response_1(q);
        }
        return int(ok);
    }
    if (c == "drain" && need(1)) {
        const int ms = atoi(next().c_str());
        int fd = -1;
        // Without a descriptor the loop below does not run, because it tests `ok` first, and `fd`
        // keeps -1, so nothing is given back either.
        bool ok = report("mc_get_descriptor_1", mc_get_descriptor_1(h, &fd));
        // The descriptor is readable while an element waits, so the dispatch never blocks.
        for (int left = ms; ok && left > 0;) {
            struct pollfd p = {fd, POLLIN, 0};
            // One poll waits at most 100 ms. With MS at 250 the timeouts are 100, 100 and 50, and
            // `left` then falls to -50 and ends the loop. Each pass takes 100 off, also when poll
            // returned early because something was waiting.
            const int n = poll(&p, 1, std::min(left, 100));
            left -= 100;
            // A poll that timed out or was interrupted dispatches nothing, and the loop just goes
            // on with what is left of the time.
            if (n > 0)
                ok &= report("mc_dispatch_1", mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT));
        }
        if (fd >= 0)
            ok &= report("mc_free_descriptor_1", mc_free_descriptor_1(h, fd));
        // This is the total since the program started, not the number drained here. A test that
        // wants to show that nothing more came compares it with the number printed before.
        printf("events=%d\n", events_seen.load());
        fflush(stdout);
        return int(ok);
    }
    // The digit tells this form from a plain "dispatch" followed by another call. "dispatch 3 2"
    // is taken here, while "dispatch status end" gives -1 and is left to main, which dispatches
    // once. need(2) comes first so that calls[k + 1] exists.
    if (c == "dispatch" && need(2) && isdigit(static_cast<unsigned char>(calls[k + 1][0]))) {
        // `want` is a total, not a difference: with 5 events already seen, "dispatch 3 2" gives 8
        // and two threads. The declarators are evaluated in order, so N is read before THREADS.
        const int want = events_seen + atoi(next().c_str()), threads = atoi(next().c_str());
        // A negative thread number becomes 0, since converting it to size_t would ask for a huge
        // vector. With no threads nothing is dispatched, and the count is printed as it stands.
        std::vector<int> results(size_t(std::max(threads, 0)), 0);
        std::vector<std::thread> t;
        // A call is started only while fewer calls run than events are still to come:
        // each of those brings an element, so no thread is left waiting for none.
        std::mutex m;
        int running = 0;
        // With `want` at 8, 7 events seen and one call running, 7 + 1 reaches 8 and the asking
        // thread stops. An event can be counted twice for a moment, after its callback and before
        // --running. That can make another thread stop early, but the thread that handled the
        // event lowers `running` before it claims again and so carries on with the rest.
        auto claim = [&] {
            std::lock_guard<std::mutex> g(m);
            if (events_seen + running >= want)
                return false;
            ++running;
            return true;
        };
        // `i` is captured by value because the loop goes on changing it while the threads start.
        // Everything else is shared by reference, which holds because the threads are joined
        // before this block ends.
        for (int i = 0; i < threads; ++i)
            t.emplace_back([&, i] {
                dispatch_index = i + 1;
                while (claim()) {
                    // Each thread writes to its own slot, so the results need no lock. The mutex
                    // is not held during the dispatch, or the calls could not run at the same
                    // time.
                    results[size_t(i)] = mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT);
                    std::lock_guard<std::mutex> g(m);
                    --running;
                    // A thread whose call failed stops, and its result stays in its slot for the
                    // report. `running` has been lowered by then, so the failed call no longer
                    // counts as an event on its way.
                    if (results[size_t(i)] != 0)
                        return;
                }
            });
        // All threads must have ended before their results are read and before the mutex and the
        // counters that they use go out of scope.
        for (std::thread &x : t)
            x.join();
        bool ok = true;
        // One report per thread, made with the result of its last call. A thread that found
        // nothing to claim still has the 0 it started with and reports success.
        for (int rc : results)
            ok &= report("mc_dispatch_1", rc);
        printf("events=%d\n", events_seen.load());
        fflush(stdout);
        return int(ok);
    }
    return -1;
}

// ---- all: every exported function once -----------------------------------------------------
// The session and group functions run on the session (a group started and cancelled;
// the start that mcprobe did not make gets a contact of no known type, refused at once);
// every command function runs on a handle that names nothing, with zeroed arguments, so
// each returns through its error path after its entry and exit. Each call prints its
// block as any other; mc_exports_test checks the names against the header.

constexpr zt_uint32_t kNoHandle = 0xFFFFFF00;
// The common target of the pointer arguments built by zero_arg. It has the strictest alignment
// because it stands in for structures, strings and response variables alike.
alignas(std::max_align_t) unsigned char scratch[4096];

// A zeroed argument: object pointers point into the scratch space (zero bytes, so an
// empty string, a null element, a count of 0), function pointers are null.
template <class T> T zero_arg()
{
    // A pointer to a function has to be told apart, since the address of the scratch bytes would
    // be no function to call. It falls to the other branch and becomes null, as a number becomes
    // 0. The test is made at compile time, so the cast is not compiled for types that are no
    // pointers.
    if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>)
        return reinterpret_cast<T>(scratch);
    else
        return T{};
}
// The parameter types after the handle are deduced from the function itself, so functions with any
// number of arguments can be called without writing them out. It fits functions that return int
// and take a 32-bit handle first.
template <class... A> int on_no_handle(int (*f)(zt_uint32_t, A...))
{
    // Response pointers also point into this space, so an earlier call may have written to it.
    // Clearing it gives each call the same zero bytes.
    memset(scratch, 0, sizeof scratch);
    return f(kNoHandle, zero_arg<A>()...);
}

// A function's name for the report and a plain function that makes the call. The lambdas in the
// tables capture nothing, which is what allows them to convert to this pointer type.
struct Probe {
    const char *name;
    int (*call)();
};
// The printed name and the called function come from the same macro argument, so they cannot drift
// apart.
#define MC_PROBE(fn) {#fn, [] { return on_no_handle(fn); }}
// Gives four entries, one for each variant: MC_PROBE_FAMILY(online, 2) stands for mc_online_bp_2,
// mc_online_ap_2, mc_online_bc_2 and mc_online_ac_2. A family without one of the four does not
// compile.
#define MC_PROBE_FAMILY(base, v)                                                                          \
    MC_PROBE(mc_##base##_bp_##v), MC_PROBE(mc_##base##_ap_##v), MC_PROBE(mc_##base##_bc_##v),               \
        MC_PROBE(mc_##base##_ac_##v)
const Probe command_probes[] = {
    MC_PROBE_FAMILY(reg_event_select, 1), MC_PROBE_FAMILY(reg_event_select, 2),
    MC_PROBE_FAMILY(reg_event_handle, 1), MC_PROBE_FAMILY(reg_event_handle, 2),
    MC_PROBE_FAMILY(reg_class_event, 1), MC_PROBE_FAMILY(unreg_event, 1),
    MC_PROBE_FAMILY(query_event, 2), MC_PROBE_FAMILY(enumerate_resources, 1),
    MC_PROBE_FAMILY(query_p_select, 1), MC_PROBE_FAMILY(query_d_select, 1),
    MC_PROBE_FAMILY(query_p_handle, 1), MC_PROBE_FAMILY(query_d_handle, 1),
    MC_PROBE_FAMILY(class_query_p, 1), MC_PROBE_FAMILY(class_query_d, 1),
    MC_PROBE_FAMILY(qdef_resource_class, 1), MC_PROBE_FAMILY(qdef_p_attribute, 1),
    MC_PROBE_FAMILY(qdef_d_attribute, 1), MC_PROBE_FAMILY(qdef_sd, 1),
    MC_PROBE_FAMILY(qdef_valid_values, 1), MC_PROBE_FAMILY(qdef_actions, 1),
    MC_PROBE_FAMILY(qdef_sbs, 1), MC_PROBE_FAMILY(qdef_err_inject, 1),
    MC_PROBE_FAMILY(qdef_dependencies, 1), MC_PROBE_FAMILY(validate_rsrc_hndl, 1),
    MC_PROBE_FAMILY(define_resource, 1), MC_PROBE_FAMILY(undefine_resource, 1),
    MC_PROBE_FAMILY(refresh_config, 1), MC_PROBE_FAMILY(do_integrity_check, 1),
    MC_PROBE_FAMILY(set_select, 1), MC_PROBE_FAMILY(set_handle, 1),
    MC_PROBE_FAMILY(class_set, 1), MC_PROBE_FAMILY(invoke_action, 1),
    MC_PROBE_FAMILY(invoke_class_action, 1), MC_PROBE_FAMILY(invoke_class_action, 2),
    MC_PROBE_FAMILY(online, 1), MC_PROBE_FAMILY(online, 2),
    MC_PROBE_FAMILY(offline, 1), MC_PROBE_FAMILY(offline, 2),
    MC_PROBE_FAMILY(reset, 1), MC_PROBE_FAMILY(reset, 2),
    MC_PROBE_FAMILY(get_control_log, 1),
};
// The families without a trace point: each call runs between two traced ones, so that a
// record it wrote would be charged to it alone.
const Probe untraced_probes[] = {
    MC_PROBE_FAMILY(enum_constraints, 1), MC_PROBE_FAMILY(define_constraint, 1),
    MC_PROBE_FAMILY(undefine_constraint, 1), MC_PROBE_FAMILY(constraint_advisory, 1),
    MC_PROBE_FAMILY(inject_error, 1),
};
// call_all runs untraced probe i directly after command probe i. The strict comparison ensures
// that each untraced probe is run and that a command probe still follows the last one.
static_assert(std::size(untraced_probes) < std::size(command_probes));
#undef MC_PROBE_FAMILY
#undef MC_PROBE

// `started` names the start mcprobe made on `h`; the session is ended last.
bool call_all(const std::string &started, mc_sess_hndl_t h)
{
    bool ok = true; // every call returned, whatever it gave
    zt_contact_t unknown{};
    unknown.type = zt_contact_type_t(3);
    mc_sess_hndl_t other = 0;
    // The start that main did not use is called with a contact that gets refused, so that both
    // start functions are called once. Its result does not count, since a failure is what is
    // expected.
    if (started == "start1")
        report("mc_start_session_2", mc_start_session_2(&unknown, 1, 0, &other));
    else
        report("mc_start_session_1", mc_start_session_1(&unknown, 1, 0, &other));
    mc_sess_status_t st = 0;
    // Only the calls joined with `ok &=` decide the result. The other reports are for calls made
    // with arguments that should be refused, and their failures are just printed.
    ok &= report("mc_session_status_2", mc_session_status_2(h, &st));
    int fd = -1;
    ok &= report("mc_get_descriptor_1", mc_get_descriptor_1(h, &fd));
    ok &= report("mc_free_descriptor_1", mc_free_descriptor_1(h, fd));
    report("mc_dispatch_1", mc_dispatch_1(h, mc_dispatch_opts_t(2))); // an invalid option: refused
    mc_cmdgrp_hndl_t g = 0;
    // The result is kept because the cancel below needs it: without a started group it runs on
    // kNoHandle, so the function is still called once. The result is already false in that case.
    const int grc = mc_start_cmd_grp_1(h, 0, &g);
    ok &= report("mc_start_cmd_grp_1", grc);
    // Both send functions get a handle that names nothing, which leaves the group started above
    // unsent and still there to be cancelled.
    report("mc_send_cmd_grp_1", mc_send_cmd_grp_1(kNoHandle, nullptr, nullptr));
    report("mc_send_cmd_grp_wait_1", mc_send_cmd_grp_wait_1(kNoHandle));
    ok &= report("mc_cancel_cmd_grp_1", mc_cancel_cmd_grp_1(grc == 0 ? g : kNoHandle));
    // The two tables are interleaved by index, and the command probes that are left over run on
    // their own at the end.
    for (size_t i = 0; i < std::size(command_probes); ++i) {
        report(command_probes[i].name, command_probes[i].call());
        if (i < std::size(untraced_probes))
            report(untraced_probes[i].name, untraced_probes[i].call());
    }
    report("mc_free_response_1", mc_free_response_1(nullptr));
    // Ending the session has to come last, because the handle is of no further use. A call placed
    // after "all" on the command line would work on a session that has ended.
    ok &= report("mc_end_session_1", mc_end_session_1(h));
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    // The session's locale is the caller's: the daemon's messages come in its language.
    setlocale(LC_ALL, "");
    if (argc < 2)
        return usage();
    const std::string start = argv[1];
    if (start != "start1" && start != "start2")
        return usage("'" + start + "' is neither start1 nor start2");
    int i = 2;
    mc_session_opts_t opts = 0;
    // The options are recognised by their first character, a digit, which no contact word starts
    // with. When they are missing, `i` stays and the same word is looked at as a contact. Base 0
    // allows a value such as 0x1.
    if (i < argc && argv[i][0] >= '0' && argv[i][0] <= '9')
        opts = mc_session_opts_t(strtoul(argv[i++], nullptr, 0));
    std::vector<zt_contact_t> contacts;
    if (i < argc && strcmp(argv[i], "local") == 0) {
        contacts.push_back({ZT_CONTACT_LOCAL, {}});
        ++i;
    } else if (i < argc && strcmp(argv[i], "env") == 0) {
        contacts.push_back({ZT_CONTACT_ENV_VAR, {}});
        ++i;
    } else if (i < argc && strcmp(argv[i], "ip") == 0) {
        // After "ip" every word up to "--" is a host, so the separator is required before any call
        // here. With "local" and "env" it may be left out, since they take just one word. The
        // names point into argv, which lasts as long as the program.
        for (++i; i < argc && strcmp(argv[i], "--") != 0; ++i) {
            zt_contact_t c{};
            c.type = ZT_CONTACT_IP;
            c.point.IP_point.name = argv[i];
            contacts.push_back(c);
        }
    }
    if (i < argc && strcmp(argv[i], "--") == 0)
        ++i;
    // Whatever is left after the options, the contacts and an optional "--" is taken as calls, in
    // order. With nothing left, the session's status is printed and the session is ended.
    std::vector<std::string> calls(argv + i, argv + argc);
    if (calls.empty())
        calls = {"status", "end"};

    mc_sess_hndl_t h = 0;
    // An empty contact list is passed as a null pointer with the count 0, which leaves the choice
    // of contact to the library.
    const int rc = start == "start1" ? mc_start_session_1(contacts.empty() ? nullptr : contacts.data(),
                                                          zt_uint32_t(contacts.size()), opts, &h)
                                     : mc_start_session_2(contacts.empty() ? nullptr : contacts.data(),
                                                          zt_uint32_t(contacts.size()), opts, &h);
    bool ok = report(start == "start1" ? "mc_start_session_1" : "mc_start_session_2", rc);
    // Without a session no call can run, so the probe stops after the start's own block, which has
    // already shown the error.
    if (rc != 0)
        return 1;
    int fd = -1;
    mc_cmd_grp_opts_t group_opts = 0;
    // The handlers take k by reference and leave it on the last argument they used, so the loop's
    // own ++k lands on the next call. `c` refers to the element itself and still names the call
    // after k has moved.
    for (size_t k = 0; k < calls.size(); ++k) {
        const std::string &c = calls[k];
        // The registrations come first because they include "dispatch N THREADS", which the plain
        // "dispatch" below would otherwise take and leave its numbers to be read as calls. A
        // result of -1 passes the word on.
        if (int r = registration(c, calls, k, h); r >= 0) {
            ok &= r == 1;
            continue;
        }
        if (c == "status" || c == "waitintr") {
            mc_sess_status_t st = 0;
            int r = mc_session_status_2(h, &st);
            // For "status" the loop does not run, so one query is made. For "waitintr" it makes up
            // to 600 rounds of 100000 microseconds, which is 60 seconds, and stops early when the
            // query fails or the session is interrupted. Running out of time is no failure in
            // itself: the status line then shows MC_SESS_STATUS_NONE.
            for (int n = 0; c == "waitintr" && r == 0 && st != MC_SESS_STATUS_INTRPT && n < 600; ++n) {
                usleep(100000);
                r = mc_session_status_2(h, &st);
            }
            ok &= report("mc_session_status_2", r);
            printf("status=%s\n", st == MC_SESS_STATUS_INTRPT ? "MC_SESS_STATUS_INTRPT" : "MC_SESS_STATUS_NONE");
            fflush(stdout);
        } else if (c == "getfd") {
            ok &= report("mc_get_descriptor_1", mc_get_descriptor_1(h, &fd));
            // The number is printed for the caller's use. A later "freefd" takes its descriptor
            // from the command line and not from this variable.
            printf("fd=%d\n", fd);
        } else if (c == "freefd" && k + 1 < calls.size()) {
            ok &= report("mc_free_descriptor_1", mc_free_descriptor_1(h, atoi(calls[++k].c_str())));
        } else if (c == "dispatch") {
            ok &= report("mc_dispatch_1", mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT));
        } else if (c == "sleep" && k + 1 < calls.size()) {
            // The argument is in milliseconds and usleep takes microseconds. No block is printed
            // for a sleep, and it has no effect on the exit status.
            usleep(useconds_t(atoi(calls[++k].c_str())) * 1000);
        } else if (c == "end") {
            ok &= report("mc_end_session_1", mc_end_session_1(h));
        } else if (c == "all") {
            ok &= call_all(start, h);
        } else if (c == "group" && k + 1 < calls.size()) {
            // The options stay in force for all the following _ap and _ac commands until another
            // "group" changes them. Nothing is called here.
            group_opts = mc_cmd_grp_opts_t(strtoul(calls[++k].c_str(), nullptr, 0));
        } else if (int r = command(c, calls, k, h, group_opts); r >= 0) {
            ok &= r == 1;
        } else {
            // Words are checked only when they are reached, so the calls in front of a wrong one
            // have already run and printed their blocks when the usage appears.
            return usage("'" + c + "' is no call of mcprobe, or its arguments are missing");
        }
    }
    // A failed call does not stop the run: the ones after it are still made, and the failure shows
    // in this status.
    return ok ? 0 : 1;
}
