// The constraint routines: the interface offers them, the library supports none. Each
// reports error 33 naming itself and does nothing else: no handle is checked, no
// response written, no callback called, and the call itself leaves no trace record.
#include "mc_sess_error.h"

namespace {

// Has internal linkage, so other sources can have a helper of the same name. The return value is
// the macro's, which each exported routine hands straight to its caller.
int unsupported(const char *routine) { return IMC_SET_ERROR(33, routine); }

} // namespace

extern "C" {

// In this family and the two below, the bp and bc variants take a session handle, ap and ac a
// command group handle; bp and ap take a response pointer, bc and ac a callback with its argument.
// The parameters have no names because the bodies use none of them.
ZT_EXPORT int mc_enum_constraints_bp_1(mc_sess_hndl_t, mc_constraint_rsp_t **, zt_resource_handle_t)
{
    // The name is written out by hand and omits the _1 of the exported symbol, so a copied routine
    // needs its own text here, or the error will name another one.
    return unsupported("mc_enum_constraints_bp");
}
ZT_EXPORT int mc_enum_constraints_ap_1(mc_cmdgrp_hndl_t, mc_constraint_rsp_t **, zt_resource_handle_t)
{
    return unsupported("mc_enum_constraints_ap");
}
ZT_EXPORT int mc_enum_constraints_bc_1(mc_sess_hndl_t, mc_enum_constraints_cb_t, void *, zt_resource_handle_t)
{
    return unsupported("mc_enum_constraints_bc");
}
ZT_EXPORT int mc_enum_constraints_ac_1(mc_cmdgrp_hndl_t, mc_enum_constraints_cb_t, void *, zt_resource_handle_t)
{
    return unsupported("mc_enum_constraints_ac");
}

// Adds the constraint as a last parameter. It is never dereferenced, so a null pointer gives the
// same error as a filled one.
ZT_EXPORT int mc_define_constraint_bp_1(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t,
                                        diz_constraint_t *)
{
    return unsupported("mc_define_constraint_bp");
}
ZT_EXPORT int mc_define_constraint_ap_1(mc_cmdgrp_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t,
                                        diz_constraint_t *)
{
    return unsupported("mc_define_constraint_ap");
}
ZT_EXPORT int mc_define_constraint_bc_1(mc_sess_hndl_t, mc_define_constraint_cb_t, void *, zt_resource_handle_t,
                                        diz_constraint_t *)
{
    return unsupported("mc_define_constraint_bc");
}
ZT_EXPORT int mc_define_constraint_ac_1(mc_cmdgrp_hndl_t, mc_define_constraint_cb_t, void *, zt_resource_handle_t,
                                        diz_constraint_t *)
{
    return unsupported("mc_define_constraint_ac");
}

// Takes a 32-bit integer where the define family takes a constraint pointer. Exported signatures
// are kept in full although unused, since callers are compiled against them.
ZT_EXPORT int mc_undefine_constraint_bp_1(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t, zt_int32_t)
{
    return unsupported("mc_undefine_constraint_bp");
}
ZT_EXPORT int mc_undefine_constraint_ap_1(mc_cmdgrp_hndl_t, mc_rsrc_hndl_rsp_t **, zt_resource_handle_t, zt_int32_t)
{
    return unsupported("mc_undefine_constraint_ap");
}
ZT_EXPORT int mc_undefine_constraint_bc_1(mc_sess_hndl_t, mc_undefine_constraint_cb_t, void *, zt_resource_handle_t,
                                          zt_int32_t)
{
    return unsupported("mc_undefine_constraint_bc");
}
// The caller's callback argument is dropped unseen, so whatever it points to remains entirely with
// the caller.
ZT_EXPORT int mc_undefine_constraint_ac_1(mc_cmdgrp_hndl_t, mc_undefine_constraint_cb_t, void *,
                                          zt_resource_handle_t, zt_int32_t)
{
    return unsupported("mc_undefine_constraint_ac");
}

} // extern "C"
