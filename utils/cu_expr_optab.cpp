// The two operation tables, one per value form, indexed by the same entry numbers by the
// compiler, the evaluator and the probe. Where every operand is a number the two forms
// share one routine.
#include "cu_expr_impl.h"

using namespace cu_expr;

const cu_expr_optab_t cu_expr_optab_pmsg = {
    value_data_size,
    array_data_size_pmsg,
    list_op_pmsg,
    eq_scalar_array_pmsg,
    eq_array_array_pmsg,
    eq_scalar_rlist_op,
    eq_array_rlist_op,
    eq_rlist_rlist_op,
    any_scalar_array_pmsg,
    any_array_array_pmsg,
    any_scalar_rlist_op,
    any_array_rlist_op,
    any_rlist_rlist_op,
    all_array_array_pmsg,
    all_rlist_array_op,
    all_array_rlist_op,
    all_rlist_rlist_op,
    probe_from_value_pmsg,
    probe_from_compare,
    select_element_pmsg,
    probe_union_pmsg,
    probe_intersect_pmsg,
    probe_difference_pmsg,
    convert_pmsg_sa2ba,
    convert_pmsg_sa2ra,
};

const cu_expr_optab_t cu_expr_optab_zt = {
    value_data_size,
    array_data_size_zt,
    list_op_zt,
    eq_scalar_array_zt,
    eq_array_array_zt,
    eq_scalar_rlist_op,
    eq_array_rlist_op,
    eq_rlist_rlist_op,
    any_scalar_array_zt,
    any_array_array_zt,
    any_scalar_rlist_op,
    any_array_rlist_op,
    any_rlist_rlist_op,
    all_array_array_zt,
    all_rlist_array_op,
    all_array_rlist_op,
    all_rlist_rlist_op,
    probe_from_value_zt,
    probe_from_compare,
    select_element_zt,
    probe_union_zt,
    probe_intersect_zt,
    probe_difference_zt,
    convert_zt_sa2ba,
    convert_zt_sa2ra,
};
