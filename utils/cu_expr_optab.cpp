// The two operation tables, one per value form, indexed by the same entry numbers by the
// compiler, the evaluator and the probe. Entries not filled here belong to the set
// operators, the probe and element selection, which the evaluator brings.
#include "cu_expr_impl.h"

using namespace cu_expr;

const cu_expr_optab_t cu_expr_optab_pmsg = {
    value_data_size,
    array_data_size_pmsg,
    list_op_pmsg,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    convert_pmsg_sa2ba,
    convert_pmsg_sa2ra,
};

const cu_expr_optab_t cu_expr_optab_zt = {
    value_data_size,
    array_data_size_zt,
    list_op_zt,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    convert_zt_sa2ba,
    convert_zt_sa2ra,
};
