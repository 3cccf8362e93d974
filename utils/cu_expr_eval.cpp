// The evaluator: walks the compiled tree once per row, operands before their operator,
// and calls one routine per operator node with the operands' values in place. Variable
// values are used where the caller keeps them; only a list built from variables takes
// memory, which its parent releases as soon as it has used it. "&&" and "||" whose left
// operand is a truth value skip their right operand when the left decides.
#include "cu_expr_impl.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <mutex>

#include <cu_cluster.h>
#include <cu_error.h>

struct cu_expr_eval_ctx {
    unsigned char *block;
    const cu_mem_funcs_t *mem;
    const unsigned char *values;
    zt_uint32_t count;
    const void *base;
    const cu_variable_override_t *overrides;
    cu_list_ctx_t list; // buffer of the next list built from variables
};

namespace cu_expr {

namespace {

// The value of __NodeID: read once per process, under a lock so that concurrent first
// uses see the whole value. A failed read is not kept: the next evaluation tries again.
std::mutex node_id_lock;
std::atomic<bool> node_id_known{false};
zt_uint64_t node_id_value;

int node_id(const void **value)
{
    if (!node_id_known.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(node_id_lock);
        if (!node_id_known.load(std::memory_order_relaxed)) {
            // The evaluator leaves the caller's error object as it was.
            cu_error_t *saved = nullptr;
            cu_get_error_1(&saved);
            zt_uint64_t id = 0;
            int rc = cu_get_node_id_1(&id);
            cu_pset_error_1(saved);
            cu_rel_error_1(saved);
            if (rc != 0)
                return CU_EXPR_E_NOVALUE;
            node_id_value = id;
            node_id_known.store(true, std::memory_order_release);
        }
    }
    *value = &node_id_value;
    return 0;
}

cu_expr_node_t *at(cu_expr_eval_ctx &cx, zt_uint16_t off) { return cu_node_at(cx.block, off); }

template <class Form> int select(cu_expr_eval_ctx &cx, cu_expr_node_t *n);

// Points a variable node's value at the variable's value (for a pointer type, at its data).
template <class Form> __attribute__((always_inline)) inline int fetch(cu_expr_eval_ctx &cx, cu_expr_node_t *n)
{
    cu_expr_varnode_t *v = cu_as_var(n);
    zt_int32_t id = v->variable_id;
    if (id < 0) {
        if (int rc = node_id(const_cast<const void **>(&n->value)))
            return rc;
    } else {
        zt_uint32_t slot = static_cast<zt_uint32_t>(id);
        const cu_variable_override_t *ov = cx.overrides ? &cx.overrides[slot] : nullptr;
        if (ov != nullptr && ov->mapped_id < 0) {
            n->value = const_cast<void *>(ov->p_value);
        } else {
            if (ov != nullptr)
                slot = static_cast<zt_uint32_t>(ov->mapped_id);
            if (slot >= cx.count)
                return CU_EXPR_E_COUNT;
            const unsigned char *p = cx.values + size_t{8} * slot;
            n->value = is_pointer(v->declared_type) ? const_cast<void *>(Form::top(p, cx.base))
                                                    : const_cast<unsigned char *>(p);
        }
    }
    if (n->type != v->declared_type)
        return select<Form>(cx, n);
    return 0;
}

// The datum of a structured-data element (for a pointer type, the data it refers to).
template <class Form> const void *field_value(const zt_structured_data_t *sd, zt_uint32_t k)
{
    const zt_structured_data_element_t &e = sd->elements[k];
    return is_pointer(e.data_type) ? Form::ref(sd, &e.value) : &e.value;
}

// Narrows a fetched variable to its structured-data element, field and array element.
// A field whose data type is not the one the expression was compiled with is refused
// (8): the operator routines trust the compiled types.
template <class Form> int select(cu_expr_eval_ctx &, cu_expr_node_t *n)
{
    cu_expr_varnode_t *v = cu_as_var(n);
    zt_uint32_t t = v->declared_type;
    const void *p = n->value;
    if (t == ZT_SD_PTR_ARRAY && v->sd_index != CU_NO_INDEX) {
        auto *arr = static_cast<const zt_array_t *>(p);
        auto k = static_cast<zt_uint32_t>(v->sd_index);
        if (arr == nullptr || k >= arr->element_count)
            return CU_EXPR_E_SD_INDEX;
        p = Form::datum(arr, k);
        t = ZT_SD_PTR;
    }
    if (t == ZT_SD_PTR && v->field_id != CU_NO_INDEX) {
        auto *sd = static_cast<const zt_structured_data_t *>(p);
        auto k = static_cast<zt_uint32_t>(v->field_id);
        if (sd == nullptr || k >= sd->element_count)
            return CU_EXPR_E_FIELD;
        zt_uint32_t expected = v->element_index != CU_NO_INDEX ? array_type_of[n->type] : n->type;
        t = sd->elements[k].data_type;
        if (t != expected)
            return CU_EXPR_E_FIELD;
        p = field_value<Form>(sd, k);
    }
    if (is_array(t) && v->element_index != CU_NO_INDEX) {
        auto *arr = static_cast<const zt_array_t *>(p);
        auto k = static_cast<zt_uint32_t>(v->element_index);
        if (arr == nullptr || k >= arr->element_count)
            return CU_EXPR_E_INDEX;
        zt_uint32_t et = element_type(t);
        p = is_pointer(et) ? Form::datum(arr, k) : &arr->elements[k];
    }
    n->value = const_cast<void *>(p);
    return 0;
}

// Releases the list a node holds. A subscript of a list built from variables holds that
// list for as long as its element is in use: the element lies inside it.
void release_list(cu_expr_eval_ctx &cx, cu_expr_node_t *n)
{
    n->node_flags &= static_cast<zt_uint16_t>(~CU_NODE_OWNS_BUFFER);
    if (n->kind == CU_NODE_OPERATOR && cu_as_op(n)->op == CU_OP_SUBSCRIPT) {
        cu_expr_node_t *l = cu_node_at(cx.block, cu_as_op(n)->left);
        if (l->node_flags & CU_NODE_OWNS_BUFFER)
            release_list(cx, l);
        return;
    }
    cx.mem->p_free(n->value);
    n->value = nullptr;
}
inline void release(cu_expr_eval_ctx &cx, cu_expr_node_t *n)
{
    if (n->node_flags & CU_NODE_OWNS_BUFFER)
        release_list(cx, n);
}

int negate(int rc, void *res)
{
    if (rc == 0) {
        zt_uint32_t t;
        memcpy(&t, res, 4);
        store_truth(res, t == 0);
    }
    return rc;
}

// "==" "!=" "|<" "><" "&<" by the kinds of their operands.
int compare_sets(const cu_expr_optab_t &tab, zt_uint32_t op, const cu_expr_node_t *l, const cu_expr_node_t *r,
                 void *res)
{
    int kinds = operand_kind(l) * 3 + operand_kind(r);
    if (kinds == 0)
        return eq_op(l, r, res);
    switch (op) {
    case CU_OP_EQ:
    case CU_OP_NE:
        switch (kinds) {
        case 1: return tab.eq_scalar_array_op(l, r, res);
        case 3: return tab.eq_scalar_array_op(r, l, res);
        case 4: return tab.eq_array_array_op(r, l, res);
        case 2: return tab.eq_scalar_rlist_op(l, r, res);
        case 6: return tab.eq_scalar_rlist_op(r, l, res);
        case 5: return tab.eq_array_rlist_op(l, r, res);
        case 7: return tab.eq_array_rlist_op(r, l, res);
        default: return tab.eq_rlist_rlist_op(r, l, res);
        }
    case CU_OP_IN:
    case CU_OP_NOT_IN:
        switch (kinds) {
        case 1: return tab.any_scalar_array_op(l, r, res);
        case 3: return tab.any_scalar_array_op(r, l, res);
        case 4: return tab.any_array_array_op(l, r, res);
        case 2: return tab.any_scalar_rlist_op(l, r, res);
        case 6: return tab.any_scalar_rlist_op(r, l, res);
        case 5: return tab.any_array_rlist_op(l, r, res);
        case 7: return tab.any_array_rlist_op(r, l, res);
        default: return tab.any_rlist_rlist_op(l, r, res);
        }
    default: // containment
        switch (kinds) {
        case 1: return tab.eq_scalar_array_op(l, r, res);
        case 2: return tab.eq_scalar_rlist_op(l, r, res);
        case 3: return tab.any_scalar_array_op(r, l, res);
        case 4: return tab.all_array_array_op(l, r, res);
        case 5: return tab.all_array_rlist_op(l, r, res);
        case 6: return tab.any_scalar_rlist_op(r, l, res);
        case 7: return tab.all_rlist_array_op(l, r, res);
        default: return tab.all_rlist_rlist_op(l, r, res);
        }
    }
}

template <class Form> const cu_expr_optab_t &table()
{
    return Form::client ? cu_expr_optab_zt : cu_expr_optab_pmsg;
}

// The operator's own routine over operands already evaluated.
template <class Form> int apply(cu_expr_eval_ctx &cx, cu_expr_opnode_t *op, cu_expr_node_t *l, cu_expr_node_t *r)
{
    cu_expr_node_t *n = &op->hdr;
    void *res = n->value;
    switch (op->op) {
    case CU_OP_NOT: return log_not_op(r, res);
    case CU_OP_NEG: return neg_op(r, res);
    case CU_OP_BIT_NOT: return bit_not_op(r, res);
    case CU_OP_BIT_OR: return bit_or_op(l, r, res);
    case CU_OP_BIT_AND: return bit_and_op(l, r, res);
    case CU_OP_BIT_XOR: return bit_xor_op(l, r, res);
    // Comparisons and logic inline: they are most of every selection string.
    case CU_OP_GT: store_truth(res, compare_numbers(l->type, l->value, r->type, r->value) == CU_GREATER); return 0;
    case CU_OP_LT: store_truth(res, compare_numbers(l->type, l->value, r->type, r->value) == CU_LESS); return 0;
    case CU_OP_GE: {
        cu_order o = compare_numbers(l->type, l->value, r->type, r->value);
        store_truth(res, o == CU_GREATER || o == CU_EQUAL);
        return 0;
    }
    case CU_OP_LE: {
        cu_order o = compare_numbers(l->type, l->value, r->type, r->value);
        store_truth(res, o == CU_LESS || o == CU_EQUAL);
        return 0;
    }
    case CU_OP_MUL: return arith(Arith::mul, l, r, res);
    case CU_OP_DIV: return arith(Arith::div, l, r, res);
    case CU_OP_ADD: return arith(Arith::add, l, r, res);
    case CU_OP_SUB: return arith(Arith::sub, l, r, res);
    case CU_OP_MOD: return arith(Arith::mod, l, r, res);
    case CU_OP_RSHIFT: return rshift_op(l, r, res);
    case CU_OP_LSHIFT: return lshift_op(l, r, res);
    case CU_OP_AND: store_truth(res, is_true(l->type, l->value) && is_true(r->type, r->value)); return 0;
    case CU_OP_OR: store_truth(res, is_true(l->type, l->value) || is_true(r->type, r->value)); return 0;
    case CU_OP_EQ:
    case CU_OP_IN:
    case CU_OP_CONTAINS:
    case CU_OP_NE:
    case CU_OP_NOT_IN: {
        bool inverted = op->op == CU_OP_NE || op->op == CU_OP_NOT_IN;
        if (is_numeric(l->type) && is_numeric(r->type)) { // two numbers: equality, here
            store_truth(res, (compare_numbers(l->type, l->value, r->type, r->value) == CU_EQUAL) != inverted);
            return 0;
        }
        // A number in a range list of its promoted type: its bounds read as they are.
        if ((op->op == CU_OP_IN || op->op == CU_OP_NOT_IN) && is_numeric(l->type) && operand_kind(r) == 2) {
            int held = rlist_holds(l->type, l->value, element_type(r->type), static_cast<zt_array_t *>(r->value));
            if (held >= 0) {
                store_truth(res, (held == 1) != inverted);
                return 0;
            }
        }
        int rc = compare_sets(table<Form>(), op->op, l, r, res);
        return inverted ? negate(rc, res) : rc;
    }
    case CU_OP_MATCH: return regex_op(l, r, res);
    case CU_OP_NOT_MATCH: return negate(regex_op(l, r, res), res);
    case CU_OP_LIKE: return like_op(l, r, res);
    case CU_OP_NOT_LIKE: return negate(like_op(l, r, res), res);
    case CU_OP_RANGE: return range_op(&cx.list, l->type, l->value, r->type, r->value, res, n->type);
    case CU_OP_LIST: {
        zt_uint32_t size;
        if (int rc = table<Form>().list_op(&cx.list, 0, l, r, n->type, n->node_flags & CU_NODE_RANGE_LIST, &size))
            return rc;
        // The node takes the buffer; the next list gets a new one.
        n->value = cx.list.buffer;
        n->node_flags |= CU_NODE_OWNS_BUFFER;
        cx.list.buffer = nullptr;
        cx.list.capacity = 0;
        return 0;
    }
    case CU_OP_SUBSCRIPT: {
        auto *arr = static_cast<const zt_array_t *>(l->value);
        zt_uint64_t index = 0;
        convert_number(r->type, r->value, ZT_UINT64, &index);
        auto k = static_cast<zt_uint32_t>(index);
        if (arr == nullptr || k >= arr->element_count)
            return CU_EXPR_E_INDEX;
        zt_uint32_t et = element_type(l->type);
        n->value = const_cast<void *>(is_pointer(et) ? Form::datum(arr, k) : &arr->elements[k]);
        return 0;
    }
    default: return 0;
    }
}

template <class Form> int eval_op(cu_expr_eval_ctx &cx, cu_expr_opnode_t *op);

// An operand: leaves are handled here, without a call per node.
template <class Form> inline int operand(cu_expr_eval_ctx &cx, cu_expr_node_t *n)
{
    if (n->kind == CU_NODE_OPERATOR)
        return eval_op<Form>(cx, cu_as_op(n));
    if (n->kind == CU_NODE_VARIABLE)
        return fetch<Form>(cx, n);
    return 0; // a constant holds its value
}

template <class Form> int eval_op(cu_expr_eval_ctx &cx, cu_expr_opnode_t *op)
{
    cu_expr_node_t *n = &op->hdr;
    cu_expr_node_t *r = at(cx, op->right);
    n->value = cu_op_result(n);
    if (__builtin_expect(op->op == CU_OP_DOT, 0)) {
        // The field's index is in the variable node on the right; it is not fetched.
        cu_expr_node_t *l = at(cx, op->left);
        if (int rc = operand<Form>(cx, l))
            return rc;
        auto *sd = static_cast<const zt_structured_data_t *>(l->value);
        auto k = static_cast<zt_uint32_t>(cu_as_var(r)->field_id);
        if (sd == nullptr || k >= sd->element_count || sd->elements[k].data_type != n->type)
            return CU_EXPR_E_FIELD;
        n->value = const_cast<void *>(field_value<Form>(sd, k));
        return 0;
    }
    cu_expr_node_t *l = nullptr;
    if (op->left) {
        l = at(cx, op->left);
        if (int rc = operand<Form>(cx, l))
            return rc;
        if ((op->op == CU_OP_AND || op->op == CU_OP_OR) && l->type == ZT_UINT32) {
            zt_uint32_t t;
            memcpy(&t, l->value, 4);
            if ((t == 0) == (op->op == CU_OP_AND)) {
                store_truth(n->value, t != 0);
                return 0;
            }
        }
    }
    if (int rc = operand<Form>(cx, r))
        return rc;
    int rc = apply<Form>(cx, op, l, r);
    if (op->op == CU_OP_SUBSCRIPT && rc == 0 && (l->node_flags & CU_NODE_OWNS_BUFFER))
        n->node_flags |= CU_NODE_OWNS_BUFFER; // released with the element's user
    else if (l != nullptr)
        release(cx, l);
    release(cx, r);
    return rc;
}

// After a failure a list may still be held by a node whose parent never ran.
void release_all(cu_expr_eval_ctx &cx)
{
    cu_expr_header_t *h = cu_expr_hdr(cx.block);
    for (unsigned char *p = cx.block + sizeof(cu_expr_header_t); p < h->free_ptr;) {
        auto *n = reinterpret_cast<cu_expr_node_t *>(p);
        if (n->kind == CU_NODE_OPERATOR)
            release(cx, n);
        p += n->size;
    }
}

void print_result(const cu_expr_node_t *root)
{
    NumSlot v{};
    memcpy(&v, root->value, is_wide(root->type) ? 8 : 4);
    switch (root->type) {
    case ZT_INT32: printf("result = %d 0x%08x (ZT_INT32)\n", v.i32, v.u32); break;
    case ZT_UINT32: printf("result = %d 0x%08x (ZT_UINT32)\n", v.i32, v.u32); break;
    case ZT_INT64:
        printf("result = %lld 0x%016llx (ZT_INT64)\n", static_cast<long long>(v.i64),
               static_cast<unsigned long long>(v.u64));
        break;
    case ZT_UINT64:
        printf("result = %lld 0x%016llx (ZT_UINT64)\n", static_cast<long long>(v.i64),
               static_cast<unsigned long long>(v.u64));
        break;
    case ZT_FLOAT32: printf("result = %f (ZT_FLOAT32)\n", static_cast<double>(v.f32)); break;
    default: printf("result = %f (ZT_FLOAT64)\n", v.f64); break;
    }
}

} // namespace

// Entry 19: the evaluator's own element selection, once per form.
int select_element_pmsg(cu_expr_eval_ctx *cx, cu_expr_node_t *n) { return select<PmsgForm>(*cx, n); }
int select_element_zt(cu_expr_eval_ctx *cx, cu_expr_node_t *n) { return select<ZtForm>(*cx, n); }

} // namespace cu_expr

using namespace cu_expr;

extern "C" ZT_EXPORT int cu_exec_expr_1(void *compiled, int flags, const void *values, unsigned int count,
                                        int *truth, ...)
{
    constexpr unsigned known = CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES |
                               static_cast<unsigned>(CU_EXPR_PRINT_RESULT);
    auto uflags = static_cast<unsigned>(flags);
    if (uflags & ~known)
        return CU_EXPR_E_FLAGS;
    cu_expr_eval_ctx cx;
    cx.mem = &cu_expr_std_mem;
    cx.base = nullptr;
    cx.overrides = nullptr;
    va_list ap;
    va_start(ap, truth);
    if (uflags & CU_EXPR_MEM_FUNCS)
        cx.mem = va_arg(ap, const cu_mem_funcs_t *);
    if (uflags & CU_EXPR_BASE_ADDR)
        cx.base = va_arg(ap, const void *);
    if (uflags & CU_EXPR_OVERRIDES)
        cx.overrides = va_arg(ap, const cu_variable_override_t *);
    va_end(ap);
    if ((uflags & CU_EXPR_MEM_FUNCS) &&
        (cx.mem == nullptr || !cx.mem->p_malloc || !cx.mem->p_free || !cx.mem->p_realloc))
        return CU_EXPR_E_MEMFUNCS;
    if (compiled == nullptr)
        return CU_EXPR_E_NOEXPR;
    cu_expr_header_t *h = cu_expr_hdr(compiled);
    if (count < h->value_count)
        return CU_EXPR_E_COUNT;
    if (h->root == 0)
        return CU_EXPR_E_NOEXPR;
    if ((h->flags & CU_EXPR_CLIENT_FORM) != (uflags & CU_EXPR_CLIENT_FORM))
        return CU_EXPR_E_FORM;
    cx.block = static_cast<unsigned char *>(compiled);
    cx.values = static_cast<const unsigned char *>(values);
    cx.count = count;
    cx.list = {1, cx.mem, 0, nullptr};
    cu_expr_node_t *root = cu_node_at(compiled, static_cast<zt_uint16_t>(h->root));
    int rc = (uflags & CU_EXPR_CLIENT_FORM) ? operand<ZtForm>(cx, root) : operand<PmsgForm>(cx, root);
    if (cx.list.buffer != nullptr)
        cx.mem->p_free(cx.list.buffer);
    if (rc != 0) {
        release_all(cx);
        return rc;
    }
    if (uflags & static_cast<unsigned>(CU_EXPR_PRINT_RESULT))
        print_result(root);
    *truth = is_true(root->type, root->value) ? 1 : 0;
    return 0;
}
