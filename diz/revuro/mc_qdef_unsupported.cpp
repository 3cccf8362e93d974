// Definition queries of structured byte strings, error injections and dependencies, and
// the integrity check: offered by the interface, answered by no daemon. Each traces its
// call, reports error 33 naming itself without its version suffix, and does nothing
// else: no handle is checked, nothing is built or sent, the response and count pointers
// are left as they were and no callback is called.
#include "mc_qdef.h"

namespace {

// Answers four groups of queries with an error after tracing them. An exported function passes its
// variant and its own name to the helper of its group, which lists the arguments for the trace and
// supplies a lambda that traces some of them in more detail. The helpers fill a Call with what the
// groups have in common, and the template unsupported turns it into the description that
// imc_unsupported takes. The code that comes back is returned unchanged through the same path. No
// state is kept between calls.
struct Call {
    zt_uint32_t family; // E of the family's _bp variant
    int variant;
    const char *routine;
    zt_uint32_t hndl;
    const void *arg2, *arg3;
};

// Shared end of the four helpers. It is a template so that each helper's lambda can be taken as it
// is, with its captures by reference; those stay valid because the lambda is used before the
// helper returns.
template <class Detail> int unsupported(const Call &c, std::initializer_list<imc_tr_item> items, Detail &&detail)
{
    // Only for bp are arg2 and arg3 passed a second time, as typed response and count pointers. In
    // bc and ac they are a callback and its argument, which must not be read as such pointers; ap
    // has real pointers but gets null here too.
    const bool bp = c.variant == IMC_VAR_BP;
    // The trace identifiers of a family lie 4 apart, so a variant value of 2 gives family + 8.
    // This holds only while the variant constants keep the order in which the identifiers are laid
    // out.
    const imc_unsupported_t u{c.family + 4 * zt_uint32_t(c.variant),
                              c.routine,
                              c.hndl,
                              c.arg2,
                              c.arg3,
                              items.begin(),
                              items.size(),
                              bp ? static_cast<void *const *>(c.arg2) : nullptr,
                              bp ? static_cast<const zt_uint32_t *>(c.arg3) : nullptr};
    // u points into the array behind items, which lives until the end of the caller's full
    // expression. That covers this call, but the pointer must not be kept after it.
    return imc_unsupported(u, detail);
}

// Helper for structured byte strings. The items follow the order of the exported parameters after
// the first three, which travel in the Call instead.
int sbs(int variant, const char *routine, zt_uint32_t hndl, const void *arg2, const void *arg3, mc_qdef_opts_t options,
        const zt_char_t *class_name, zt_int32_t selector, zt_char_t **names, zt_uint32_t count)
{
    return unsupported({IMC_TR_QDEF_SBS_1, variant, routine, hndl, arg2, arg3},
                       {imc_tr_value(options), imc_tr_value(class_name), imc_tr_value(selector), imc_tr_value(names),
                        imc_tr_value(count)},
                       [&] {
                           imc_trace_qdef_options(options);
                           imc_trace_class(class_name);
                           // The name list may be null, and then the detailed trace leaves it out.
                           // The pointer and the count still go into the item list above, so a
                           // null list with a count other than zero remains visible there.
                           if (names != nullptr)
                               imc_trace_attr_names(names, count);
                       });
}

// Helper for error injections: the options and the class name are the only arguments beyond those
// in the Call.
int err_inject(int variant, const char *routine, zt_uint32_t hndl, const void *arg2, const void *arg3,
               mc_qdef_opts_t options, const zt_char_t *class_name)
{
    return unsupported({IMC_TR_QDEF_ERR_INJECT_1, variant, routine, hndl, arg2, arg3},
                       {imc_tr_value(options), imc_tr_value(class_name)}, [&] {
                           imc_trace_qdef_options(options);
                           imc_trace_class(class_name);
                       });
}

// Helper for dependencies. This query takes no options, so the item list has a single entry and
// the lambda traces the class name alone.
int dependencies(int variant, const char *routine, zt_uint32_t hndl, const void *arg2, const void *arg3,
                 const zt_char_t *class_name)
{
    return unsupported({IMC_TR_QDEF_DEPENDENCIES_1, variant, routine, hndl, arg2, arg3}, {imc_tr_value(class_name)},
                       [&] { imc_trace_class(class_name); });
}

// Helper for the integrity check. Its options have a type of their own and therefore a trace
// function of their own; the one for query options used by the helpers above does not apply.
int integrity(int variant, const char *routine, zt_uint32_t hndl, const void *arg2, const void *arg3,
              mc_integrity_check_opts_t options, diz_integrity_check_type_t type, const zt_char_t *class_name)
{
    return unsupported({IMC_TR_DO_INTEGRITY_CHECK_1, variant, routine, hndl, arg2, arg3},
                       {imc_tr_value(options), imc_tr_value(type), imc_tr_value(class_name)}, [&] {
                           // Follows the order of the item list: options, check type, class name.
                           imc_trace_integrity_check_options(options);
                           imc_trace_integrity_check_type(type);
                           imc_trace_class(class_name);
                       });
}

// One template serves the four callback types. The pointer is only carried along as a value, so
// const void * is enough, and no cast back is needed in this code.
template <class Cb> const void *fn(Cb cb) { return reinterpret_cast<const void *>(cb); }

} // namespace

extern "C" {

// ---- Structured byte strings ----

ZT_EXPORT int mc_qdef_sbs_bp_1(mc_sess_hndl_t sess, mc_qdef_sbs_rsp_t **response, zt_uint32_t *count,
                               mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t selector,
                               zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // The literal and the variant constant are written separately and nothing ties them together.
    // A wrong literal would still compile, and the error would then name another routine.
    return sbs(IMC_VAR_BP, "mc_qdef_sbs_bp", sess, response, count, options, class_name, selector, attr_names,
               attr_count);
}
ZT_EXPORT int mc_qdef_sbs_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sbs_rsp_t **response, zt_uint32_t *count,
                               mc_qdef_opts_t options, zt_char_t *class_name, zt_int32_t selector,
                               zt_char_t **attr_names, zt_uint32_t attr_count)
{
    // Passes the same kind of pointers as bp, but unsupported forwards them only in their untyped
    // form.
    return sbs(IMC_VAR_AP, "mc_qdef_sbs_ap", cmdgrp, response, count, options, class_name, selector, attr_names,
               attr_count);
}
ZT_EXPORT int mc_qdef_sbs_bc_1(mc_sess_hndl_t sess, mc_qdef_sbs_cb_t callback, void *arg, mc_qdef_opts_t options,
                               zt_char_t *class_name, zt_int32_t selector, zt_char_t **attr_names,
                               zt_uint32_t attr_count)
{
    // The callback becomes arg2 and its argument arg3, the places that the response and count
    // pointers take in bp.
    return sbs(IMC_VAR_BC, "mc_qdef_sbs_bc", sess, fn(callback), arg, options, class_name, selector, attr_names,
               attr_count);
}
ZT_EXPORT int mc_qdef_sbs_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_sbs_cb_t callback, void *arg, mc_qdef_opts_t options,
                               zt_char_t *class_name, zt_int32_t selector, zt_char_t **attr_names,
                               zt_uint32_t attr_count)
{
    // Like bc, but the handle is a command group. The handle's type is lost in the Call, where it
    // is a plain 32-bit number.
    return sbs(IMC_VAR_AC, "mc_qdef_sbs_ac", cmdgrp, fn(callback), arg, options, class_name, selector, attr_names,
               attr_count);
}

// ---- Error injections ----

ZT_EXPORT int mc_qdef_err_inject_bp_1(mc_sess_hndl_t sess, mc_qdef_err_inject_rsp_t **response, zt_uint32_t *count,
                                      mc_qdef_opts_t options, zt_char_t *class_name)
{
    // There is no name list in this group, so the arguments end with the class name.
    return err_inject(IMC_VAR_BP, "mc_qdef_err_inject_bp", sess, response, count, options, class_name);
}
ZT_EXPORT int mc_qdef_err_inject_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_err_inject_rsp_t **response, zt_uint32_t *count,
                                      mc_qdef_opts_t options, zt_char_t *class_name)
{
    return err_inject(IMC_VAR_AP, "mc_qdef_err_inject_ap", cmdgrp, response, count, options, class_name);
}
ZT_EXPORT int mc_qdef_err_inject_bc_1(mc_sess_hndl_t sess, mc_qdef_err_inject_cb_t callback, void *arg,
                                      mc_qdef_opts_t options, zt_char_t *class_name)
{
    // fn deduces the callback type, so the error injection callback needs no conversion function
    // of its own.
    return err_inject(IMC_VAR_BC, "mc_qdef_err_inject_bc", sess, fn(callback), arg, options, class_name);
}
ZT_EXPORT int mc_qdef_err_inject_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_err_inject_cb_t callback, void *arg,
                                      mc_qdef_opts_t options, zt_char_t *class_name)
{
    // The string names the ac routine, in step with the constant beside it; a copied entry needs
    // both changed.
    return err_inject(IMC_VAR_AC, "mc_qdef_err_inject_ac", cmdgrp, fn(callback), arg, options, class_name);
}

// ---- Dependencies ----

ZT_EXPORT int mc_qdef_dependencies_bp_1(mc_sess_hndl_t sess, mc_qdef_rsrc_deps_rsp_t **response, zt_uint32_t *count,
                                        zt_char_t *class_name)
{
    // The class name follows the count directly, as this group has no options.
    return dependencies(IMC_VAR_BP, "mc_qdef_dependencies_bp", sess, response, count, class_name);
}
ZT_EXPORT int mc_qdef_dependencies_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_rsrc_deps_rsp_t **response, zt_uint32_t *count,
                                        zt_char_t *class_name)
{
    return dependencies(IMC_VAR_AP, "mc_qdef_dependencies_ap", cmdgrp, response, count, class_name);
}
ZT_EXPORT int mc_qdef_dependencies_bc_1(mc_sess_hndl_t sess, mc_qdef_rsrc_deps_cb_t callback, void *arg,
                                        zt_char_t *class_name)
{
    // The callback and arg fill the two untyped places, so the class name is the only argument
    // left to list.
    return dependencies(IMC_VAR_BC, "mc_qdef_dependencies_bc", sess, fn(callback), arg, class_name);
}
ZT_EXPORT int mc_qdef_dependencies_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_qdef_rsrc_deps_cb_t callback, void *arg,
                                        zt_char_t *class_name)
{
    return dependencies(IMC_VAR_AC, "mc_qdef_dependencies_ac", cmdgrp, fn(callback), arg, class_name);
}

// ---- Integrity check ----

ZT_EXPORT int mc_do_integrity_check_bp_1(mc_sess_hndl_t sess, mc_integrity_chk_rsp_t **response, zt_uint32_t *count,
                                         mc_integrity_check_opts_t options, diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name)
{
    // check_type is passed between the options and the class name, the order in which the helper
    // traces them.
    return integrity(IMC_VAR_BP, "mc_do_integrity_check_bp", sess, response, count, options, check_type, class_name);
}
ZT_EXPORT int mc_do_integrity_check_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_integrity_chk_rsp_t **response, zt_uint32_t *count,
                                         mc_integrity_check_opts_t options, diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name)
{
    return integrity(IMC_VAR_AP, "mc_do_integrity_check_ap", cmdgrp, response, count, options, check_type, class_name);
}
ZT_EXPORT int mc_do_integrity_check_bc_1(mc_sess_hndl_t sess, mc_integrity_chk_cb_t callback, void *arg,
                                         mc_integrity_check_opts_t options, diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name)
{
    // The callback has the integrity check's own type, which fn erases like the others.
    return integrity(IMC_VAR_BC, "mc_do_integrity_check_bc", sess, fn(callback), arg, options, check_type, class_name);
}
ZT_EXPORT int mc_do_integrity_check_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_integrity_chk_cb_t callback, void *arg,
                                         mc_integrity_check_opts_t options, diz_integrity_check_type_t check_type,
                                         zt_char_t *class_name)
{
    // As with the other three ac functions, both the callback and arg stay untyped from here on,
    // since unsupported casts arg2 and arg3 for bp alone.
    return integrity(IMC_VAR_AC, "mc_do_integrity_check_ac", cmdgrp, fn(callback), arg, options, check_type,
                     class_name);
}

} // extern "C"
