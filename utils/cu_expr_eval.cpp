// The evaluator: walks the compiled tree once per row, operands before their operator,
// and calls one routine per operator node with the operands' values in place. Variable
// values are used where the caller keeps them; only a list built from variables takes
// memory, which its parent releases as soon as it has used it. "&&" and "||" whose left
// operand is a truth value skip their right operand when the left decides.
#include "cu_expr_impl.h"
#include "cu_expr_regex.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <mutex>
#include <type_traits>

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
    uint64_t *regex_steps; // what the evaluation may still spend on pattern matches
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
// Arrays and structured data are read by their bytes: values promise 4-byte alignment.
template <class Form> const void *field_value(const void *sd, zt_uint32_t k)
{
    const void *slot = cu_field_slot(sd, k);
    return is_pointer(cu_field_type(sd, k)) ? Form::ref(sd, slot) : slot;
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
        auto k = static_cast<zt_uint32_t>(v->sd_index);
        if (k >= cu_count_of(p))
            return CU_EXPR_E_SD_INDEX;
        p = Form::datum(p, k);
        t = ZT_SD_PTR;
    }
    if (t == ZT_SD_PTR && v->field_id != CU_NO_INDEX) {
        auto k = static_cast<zt_uint32_t>(v->field_id);
        if (k >= cu_count_of(p))
            return CU_EXPR_E_FIELD;
        zt_uint32_t expected = v->element_index != CU_NO_INDEX ? array_type_of[n->type] : n->type;
        t = cu_field_type(p, k);
        if (t != expected)
            return CU_EXPR_E_FIELD;
        p = field_value<Form>(p, k);
    }
    if (is_array(t) && v->element_index != CU_NO_INDEX) {
        auto k = static_cast<zt_uint32_t>(v->element_index);
        if (k >= cu_count_of(p))
            return CU_EXPR_E_INDEX;
        zt_uint32_t et = element_type(t);
        p = is_pointer(et) ? Form::datum(p, k) : cu_slot(p, k);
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
    case CU_OP_MATCH: return regex_op(l, r, res, cx.regex_steps);
    case CU_OP_NOT_MATCH: return negate(regex_op(l, r, res, cx.regex_steps), res);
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
        const void *arr = l->value;
        zt_uint64_t index = 0;
        convert_number(r->type, r->value, ZT_UINT64, &index);
        auto k = static_cast<zt_uint32_t>(index);
        if (k >= cu_count_of(arr))
            return CU_EXPR_E_INDEX;
        zt_uint32_t et = element_type(l->type);
        n->value = const_cast<void *>(is_pointer(et) ? Form::datum(arr, k) : cu_slot(arr, k));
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
        const void *sd = l->value;
        auto k = static_cast<zt_uint32_t>(cu_as_var(r)->field_id);
        if (k >= cu_count_of(sd) || cu_field_type(sd, k) != n->type)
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

// ---- The instruction form (cu_expr_prog.cpp builds it): one loop over the instructions,
// registers in the block, operators the form has no instruction for run by the tree's
// own routine over their nodes.

template <class T> inline T get(const cu_expr_reg_t &r)
{
    T v;
    memcpy(&v, r.bytes, sizeof v);
    return v;
}
template <class T> inline void put(cu_expr_reg_t &r, T v) { memcpy(r.bytes, &v, sizeof v); }
inline void put_truth(cu_expr_reg_t &r, bool v) { put<zt_uint32_t>(r, v ? 1u : 0u); }
// One arithmetic operation in T by the tree's rules; false for a zero divisor.
template <class T> inline bool arith_in(Arith op, T x, T y, T &out)
{
    if constexpr (std::is_floating_point_v<T>)
        return float_op(op, x, y, out);
    else
        return int_op(op, x, y, out);
}
template <class T> inline T arith_in(Arith op, T x, T y)
{
    T out{};
    arith_in(op, x, y, out); // never a division here
    return out;
}
inline void *reg_value(cu_expr_reg_t &r, zt_uint32_t type)
{
    return is_pointer(type) ? const_cast<void *>(r.ptr) : r.bytes;
}
inline void set_reg(cu_expr_reg_t &r, zt_uint32_t type, const void *value)
{
    if (is_pointer(type))
        r.ptr = value;
    else
        memcpy(r.bytes, value, 8); // values, elements and results are 8-byte slots
}

// Labels and handlers of the six numeric types of an instruction family, in type order.
#define CU_PROG_LABELS(f) &&f##0, &&f##1, &&f##2, &&f##3, &&f##4, &&f##5
#define CU_PROG_HANDLERS(f, ...)                                                                   \
    f##0 : { using T = zt_int32_t; __VA_ARGS__; } NEXT();                                          \
    f##1 : { using T = zt_uint32_t; __VA_ARGS__; } NEXT();                                         \
    f##2 : { using T = zt_int64_t; __VA_ARGS__; } NEXT();                                          \
    f##3 : { using T = zt_uint64_t; __VA_ARGS__; } NEXT();                                         \
    f##4 : { using T = zt_float32_t; __VA_ARGS__; } NEXT();                                        \
    f##5 : { using T = zt_float64_t; __VA_ARGS__; } NEXT();
#define CU_PROG_CMP(f, OP) CU_PROG_HANDLERS(f, put_truth(r[x->dst], get<T>(r[x->a]) OP get<T>(r[x->b])))
#define CU_PROG_BRANCH(f, OP)                                                                      \
    CU_PROG_HANDLERS(f, BRANCH(get<T>(r[x->a]) OP get<T>(r[x->b])))
#define CU_PROG_VBRANCH(f, OP)                                                                     \
    CU_PROG_HANDLERS(f, BRANCH(slot_value<T>(values, x->a) OP get<T>(r[x->b])))
#define CU_PROG_ARITH(f, OP) CU_PROG_HANDLERS(f, put<T>(r[x->dst], arith_in<T>(OP, get<T>(r[x->a]), get<T>(r[x->b]))))

template <class T> inline T slot_value(const unsigned char *values, zt_uint32_t slot)
{
    T v;
    memcpy(&v, values + size_t{8} * slot, sizeof v);
    return v;
}

// lo <= v <= hi, where lo <= hi, with one comparison (the floating types never get here).
template <class T> inline bool in_range(T v, T lo, T hi)
{
    if constexpr (std::is_integral_v<T>) {
        using U = std::make_unsigned_t<T>;
        return static_cast<U>(static_cast<U>(v) - static_cast<U>(lo)) <= static_cast<U>(static_cast<U>(hi) - static_cast<U>(lo));
    } else {
        return lo <= v && v <= hi;
    }
}

// Membership of x in a range list of its own type (ascending, separated ranges).
template <class T> inline bool in_rlist(T v, const zt_array_t *l)
{
    return l != nullptr && rlist_has(v, l) == 1;
}

// Strings against constants, byte by byte in place: they are short, and a call would
// cost the loop below its registers.
inline bool str_equal(const char *s, const char *c)
{
    while (*s == *c && *c != '\0')
        ++s, ++c;
    return *s == *c;
}
inline bool str_prefix(const char *s, const char *c, size_t n)
{
    for (size_t k = 0; k < n; ++k)
        if (s[k] != c[k])
            return false;
    return true;
}

// What a run needs beyond the values, rarely: kept out of the registers of the loop.
struct RunEnv {
    unsigned char *block;
    cu_expr_prog_t *prog;
    const void *base;
    int *truth;
    mutable uint64_t regex_steps = kRegexEvalSteps; // one budget for the whole run
};

// Runs the instructions: each one's handler goes straight on to the next one's, so that
// every handler has a jump of its own for the processor to predict. Only the variables
// that need narrowing and the operators run by the tree's routines call out; the first
// run (Full false) has none of them and so no registers to save: at such an instruction
// it hands the rest of the program to the full one. (The compiler is kept from merging
// the handlers' dispatches into one shared jump.)
template <class Form, bool Full>
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-crossjumping", "no-gcse")))
#endif
int run(const RunEnv *env, const unsigned char *values, const cu_expr_ins_t *start)
{
    static void *const handlers[CU_P_CODES] = {
        &&ret, &&end, &&load, &&load_ptr, &&var, &&node, &&cvt, &&truth_of, &&both, &&either, &&set, &&jump, &&jt,
        &&str_eq, &&prefix, &&vbstr, &&vbprefix, &&bad, &&bad, &&bad,
        CU_PROG_LABELS(eq), CU_PROG_LABELS(ne), CU_PROG_LABELS(lt), CU_PROG_LABELS(gt), CU_PROG_LABELS(le),
        CU_PROG_LABELS(ge), CU_PROG_LABELS(in), CU_PROG_LABELS(beq), CU_PROG_LABELS(bne), CU_PROG_LABELS(blt),
        CU_PROG_LABELS(bgt), CU_PROG_LABELS(ble), CU_PROG_LABELS(bge), CU_PROG_LABELS(bin), CU_PROG_LABELS(add),
        CU_PROG_LABELS(sub), CU_PROG_LABELS(mul), CU_PROG_LABELS(div), CU_PROG_LABELS(mod), CU_PROG_LABELS(vbeq),
        CU_PROG_LABELS(vbne), CU_PROG_LABELS(vblt), CU_PROG_LABELS(vbgt), CU_PROG_LABELS(vble), CU_PROG_LABELS(vbge),
        CU_PROG_LABELS(vbin), CU_PROG_LABELS(vbrange), CU_PROG_LABELS(vblist), CU_PROG_LABELS(vadd),
        CU_PROG_LABELS(vsub), CU_PROG_LABELS(vmul), CU_PROG_LABELS(vdiv), CU_PROG_LABELS(vmod),
    };
    static_assert(sizeof handlers / sizeof handlers[0] == CU_P_CODES, "a handler for every code");
    cu_expr_reg_t *r = cu_prog_regs(env->prog);
    const cu_expr_ins_t *code = cu_prog_code(env->prog);
    const cu_expr_ins_t *x, *next = start != nullptr ? start : code;
    // The routines of the tree take the evaluator's context; no list is ever built here,
    // and the plain variables' slots lie below value_count, which the caller gave.
#define CONTEXT()                                                                                  \
    cu_expr_eval_ctx cx{env->block, &cu_expr_std_mem, values, cu_expr_hdr(env->block)->value_count, env->base, nullptr, \
                        {1, &cu_expr_std_mem, 0, nullptr}, &env->regex_steps}
#define NEXT()                                                                                     \
    do {                                                                                           \
        x = next++;                                                                                \
        goto *handlers[x->code];                                                                   \
    } while (0)
    // A branch to the end of a false selection returns at once.
#define GO()                                                                                       \
    do {                                                                                           \
        if (x->aux == CU_P_EXIT_FALSE) {                                                           \
            *env->truth = 0;                                                                            \
            return 0;                                                                              \
        }                                                                                          \
        next = code + x->aux;                                                                      \
    } while (0)
    // A branch goes on when its test's truth is t2 bit 0; the last one of a selection
    // (t2 bit 1) decides the result instead: false where it would have gone.
#define BRANCH(test)                                                                               \
    do {                                                                                           \
        bool hit_ = (test) == ((x->t2 & 1) != 0);                                                  \
        if (x->t2 & 2) {                                                                           \
            *env->truth = !hit_;                                                                        \
            return 0;                                                                              \
        }                                                                                          \
        if (hit_)                                                                                  \
            GO();                                                                                  \
    } while (0)
    NEXT();
ret:
    *env->truth = x->aux;
    return 0;
end:
    *env->truth = is_true(x->t1, r[x->a].bytes) ? 1 : 0;
    return 0;
load:
    memcpy(r[x->dst].bytes, values + size_t{8} * (x->a | zt_uint32_t{x->b} << 16), 8);
    NEXT();
load_ptr:
    r[x->dst].ptr = Form::top(values + size_t{8} * (x->a | zt_uint32_t{x->b} << 16), env->base);
    NEXT();
var:
    if constexpr (Full) {
        CONTEXT();
        cu_expr_node_t *n = at(cx, x->aux);
        if (int rc = fetch<Form>(cx, n))
            return rc;
        set_reg(r[x->dst], n->type, n->value);
        NEXT();
    } else {
        return run<Form, true>(env, values, x);
    }
node:
    if constexpr (Full) {
        CONTEXT();
        cu_expr_opnode_t *op = cu_as_op(at(cx, x->aux));
        cu_expr_node_t *left = op->left ? at(cx, op->left) : nullptr, *right = at(cx, op->right);
        if (x->a != CU_P_NONE)
            left->value = reg_value(r[x->a], left->type);
        if (x->b != CU_P_NONE)
            right->value = reg_value(r[x->b], right->type);
        op->hdr.value = cu_op_result(&op->hdr);
        if (int rc = apply<Form>(cx, op, left, right))
            return rc;
        set_reg(r[x->dst], op->hdr.type, op->hdr.value);
        NEXT();
    } else {
        return run<Form, true>(env, values, x);
    }
cvt:
    switch (x->t2) { // always to a type no narrower in the promotion order
    case ZT_INT64: put(r[x->dst], widen<zt_int64_t>(x->t1, r[x->a].bytes)); break;
    case ZT_UINT64: put(r[x->dst], widen<zt_uint64_t>(x->t1, r[x->a].bytes)); break;
    case ZT_FLOAT32: put(r[x->dst], widen<zt_float32_t>(x->t1, r[x->a].bytes)); break;
    case ZT_FLOAT64: put(r[x->dst], widen<zt_float64_t>(x->t1, r[x->a].bytes)); break;
    case ZT_UINT32: put(r[x->dst], widen<zt_uint32_t>(x->t1, r[x->a].bytes)); break;
    default: put(r[x->dst], widen<zt_int32_t>(x->t1, r[x->a].bytes)); break;
    }
    NEXT();
truth_of:
    put_truth(r[x->dst], is_true(x->t1, r[x->a].bytes));
    NEXT();
both:
    put_truth(r[x->dst], is_true(x->t1, r[x->a].bytes) && is_true(x->t2, r[x->b].bytes));
    NEXT();
either:
    put_truth(r[x->dst], is_true(x->t1, r[x->a].bytes) || is_true(x->t2, r[x->b].bytes));
    NEXT();
set:
    put<zt_uint32_t>(r[x->dst], x->aux);
    NEXT();
jump:
    GO();
    NEXT();
jt:
    BRANCH(is_true(x->t1, r[x->a].bytes));
    NEXT();
str_eq : {
    auto *s = static_cast<const char *>(r[x->a].ptr);
    bool eq = s != nullptr && str_equal(s, static_cast<const char *>(cu_node_at(env->block, x->b)->value));
    put_truth(r[x->dst], eq != (x->t2 != 0));
    NEXT();
}
prefix : {
    auto *s = static_cast<const char *>(r[x->a].ptr);
    bool has = s != nullptr && str_prefix(s, static_cast<const char *>(cu_node_at(env->block, x->b)->value), x->aux);
    put_truth(r[x->dst], has != (x->t2 != 0));
    NEXT();
}
vbstr : {
    auto *s = static_cast<const char *>(Form::top(values + size_t{8} * x->a, env->base));
    BRANCH(s != nullptr && str_equal(s, static_cast<const char *>(cu_node_at(env->block, x->b)->value)));
    NEXT();
}
vbprefix : {
    auto *s = static_cast<const char *>(Form::top(values + size_t{8} * x->a, env->base));
    BRANCH(s != nullptr && str_prefix(s, static_cast<const char *>(cu_node_at(env->block, x->b)->value), x->dst));
    NEXT();
}
    CU_PROG_CMP(eq, ==)
    CU_PROG_CMP(ne, !=)
    CU_PROG_CMP(lt, <)
    CU_PROG_CMP(gt, >)
    CU_PROG_CMP(le, <=)
    CU_PROG_CMP(ge, >=)
    CU_PROG_HANDLERS(in, put_truth(r[x->dst], in_rlist(get<T>(r[x->a]), static_cast<const zt_array_t *>(cu_node_at(env->block, x->b)->value)) != (x->t2 != 0)))
    CU_PROG_BRANCH(beq, ==)
    CU_PROG_BRANCH(bne, !=)
    CU_PROG_BRANCH(blt, <)
    CU_PROG_BRANCH(bgt, >)
    CU_PROG_BRANCH(ble, <=)
    CU_PROG_BRANCH(bge, >=)
    CU_PROG_HANDLERS(bin, BRANCH(in_rlist(get<T>(r[x->a]), static_cast<const zt_array_t *>(cu_node_at(env->block, x->b)->value))))
    CU_PROG_ARITH(add, Arith::add)
    CU_PROG_ARITH(sub, Arith::sub)
    CU_PROG_ARITH(mul, Arith::mul)
    CU_PROG_HANDLERS(div, T q{}; if (!arith_in(Arith::div, get<T>(r[x->a]), get<T>(r[x->b]), q)) return CU_EXPR_E_DIVZERO;
                     put<T>(r[x->dst], q))
    CU_PROG_HANDLERS(mod, T q{}; if (!arith_in(Arith::mod, get<T>(r[x->a]), get<T>(r[x->b]), q)) return CU_EXPR_E_DIVZERO;
                     put<T>(r[x->dst], q))
    CU_PROG_VBRANCH(vbeq, ==)
    CU_PROG_VBRANCH(vbne, !=)
    CU_PROG_VBRANCH(vblt, <)
    CU_PROG_VBRANCH(vbgt, >)
    CU_PROG_VBRANCH(vble, <=)
    CU_PROG_VBRANCH(vbge, >=)
    CU_PROG_HANDLERS(vbin, BRANCH(in_rlist(slot_value<T>(values, x->a), static_cast<const zt_array_t *>(cu_node_at(env->block, x->b)->value))))
    CU_PROG_HANDLERS(vbrange, BRANCH(in_range(slot_value<T>(values, x->a), get<T>(r[x->b]), get<T>(r[x->b + 1]))))
    CU_PROG_HANDLERS(vblist, BRANCH(in_rlist(slot_value<T>(values, x->a), reinterpret_cast<const zt_array_t *>(&r[x->b]))))
    CU_PROG_HANDLERS(vadd, put<T>(r[x->dst], arith_in<T>(Arith::add, slot_value<T>(values, x->a), get<T>(r[x->b]))))
    CU_PROG_HANDLERS(vsub, put<T>(r[x->dst], arith_in<T>(Arith::sub, slot_value<T>(values, x->a), get<T>(r[x->b]))))
    CU_PROG_HANDLERS(vmul, put<T>(r[x->dst], arith_in<T>(Arith::mul, slot_value<T>(values, x->a), get<T>(r[x->b]))))
    CU_PROG_HANDLERS(vdiv, T q{}; if (!arith_in(Arith::div, slot_value<T>(values, x->a), get<T>(r[x->b]), q)) return CU_EXPR_E_DIVZERO;
                     put<T>(r[x->dst], q))
    CU_PROG_HANDLERS(vmod, T q{}; if (!arith_in(Arith::mod, slot_value<T>(values, x->a), get<T>(r[x->b]), q)) return CU_EXPR_E_DIVZERO;
                     put<T>(r[x->dst], q))
bad:
    return CU_EXPR_E_NOEXPR; // no instruction of ours
#undef NEXT
#undef GO
#undef BRANCH
#undef CONTEXT
}

#undef CU_PROG_LABELS
#undef CU_PROG_HANDLERS
#undef CU_PROG_CMP
#undef CU_PROG_BRANCH
#undef CU_PROG_VBRANCH
#undef CU_PROG_ARITH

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

namespace {

// The arguments that only some calls give.
struct Optional {
    const cu_mem_funcs_t *mem;
    const void *base;
    const cu_variable_override_t *overrides;
};

// The tree walk, for expressions without an instruction form and for the evaluations
// with overrides or printing; the checks of cu_exec_expr_1 are made.
__attribute__((noinline)) int walk(unsigned char *block, unsigned uflags, const unsigned char *values,
                                   unsigned int count, int *truth, const Optional *opt)
{
    uint64_t steps = kRegexEvalSteps;
    cu_expr_eval_ctx cx{block, opt->mem, values, count, opt->base, opt->overrides, {1, opt->mem, 0, nullptr}, &steps};
    cu_expr_node_t *root = cu_node_at(block, static_cast<zt_uint16_t>(cu_expr_hdr(block)->root));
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
__attribute__((noinline)) int walk_plain(unsigned char *block, unsigned uflags, const unsigned char *values,
                                         unsigned int count, int *truth, const void *base)
{
    Optional opt{&cu_expr_std_mem, base, nullptr};
    return walk(block, uflags, values, count, truth, &opt);
}

// The checks on the expression, in the order the interface gives them; 0 when it may
// be evaluated.
inline int check(void *compiled, unsigned uflags, unsigned int count)
{
    if (compiled == nullptr)
        return CU_EXPR_E_NOEXPR;
    cu_expr_header_t *h = cu_expr_hdr(compiled);
    if (count < h->value_count)
        return CU_EXPR_E_COUNT;
    if (h->root == 0)
        return CU_EXPR_E_NOEXPR;
    if ((h->flags & CU_EXPR_CLIENT_FORM) != (uflags & CU_EXPR_CLIENT_FORM))
        return CU_EXPR_E_FORM;
    return 0;
}

// A call with memory functions or overrides.
__attribute__((noinline)) int exec_full(void *compiled, unsigned uflags, const void *values, unsigned int count,
                                        int *truth, va_list *ap)
{
    Optional opt{&cu_expr_std_mem, nullptr, nullptr};
    if (uflags & CU_EXPR_MEM_FUNCS)
        opt.mem = va_arg(*ap, const cu_mem_funcs_t *);
    if (uflags & CU_EXPR_BASE_ADDR)
        opt.base = va_arg(*ap, const void *);
    if (uflags & CU_EXPR_OVERRIDES)
        opt.overrides = va_arg(*ap, const cu_variable_override_t *);
    const cu_mem_funcs_t *mem = opt.mem;
    if ((uflags & CU_EXPR_MEM_FUNCS) && (mem == nullptr || !mem->p_malloc || !mem->p_free || !mem->p_realloc))
        return CU_EXPR_E_MEMFUNCS;
    if (int rc = check(compiled, uflags, count))
        return rc;
    auto *block = static_cast<unsigned char *>(compiled);
    auto *vals = static_cast<const unsigned char *>(values);
    cu_expr_prog_t *prog = cu_expr_program(compiled);
    if (prog == nullptr || (uflags & (CU_EXPR_OVERRIDES | static_cast<unsigned>(CU_EXPR_PRINT_RESULT))))
        return walk(block, uflags, vals, count, truth, &opt);
    RunEnv env{block, prog, opt.base, truth};
    return (uflags & CU_EXPR_CLIENT_FORM) ? run<ZtForm, false>(&env, vals, nullptr)
                                          : run<PmsgForm, false>(&env, vals, nullptr);
}

} // namespace

extern "C" ZT_EXPORT int cu_exec_expr_1(void *compiled, int flags, const void *values, unsigned int count,
                                        int *truth, ...)
{
    constexpr unsigned known = CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES |
                               static_cast<unsigned>(CU_EXPR_PRINT_RESULT);
    auto uflags = static_cast<unsigned>(flags);
    if (uflags & ~known)
        return CU_EXPR_E_FLAGS;
    // The common calls, with at most the base address, go on to the instructions (or the
    // walk) without frames in between.
    const void *base = nullptr;
    if (uflags & (CU_EXPR_MEM_FUNCS | CU_EXPR_BASE_ADDR | CU_EXPR_OVERRIDES)) {
        va_list ap;
        va_start(ap, truth);
        if (uflags & (CU_EXPR_MEM_FUNCS | CU_EXPR_OVERRIDES)) {
            int rc = exec_full(compiled, uflags, values, count, truth, &ap);
            va_end(ap);
            return rc;
        }
        base = va_arg(ap, const void *);
        va_end(ap);
    }
    if (int rc = check(compiled, uflags, count))
        return rc;
    auto *block = static_cast<unsigned char *>(compiled);
    auto *vals = static_cast<const unsigned char *>(values);
    cu_expr_prog_t *prog = cu_expr_program(compiled);
    if (prog == nullptr || (uflags & static_cast<unsigned>(CU_EXPR_PRINT_RESULT)))
        return walk_plain(block, uflags, vals, count, truth, base);
    RunEnv env{block, prog, base, truth};
    return (uflags & CU_EXPR_CLIENT_FORM) ? run<ZtForm, false>(&env, vals, nullptr)
                                          : run<PmsgForm, false>(&env, vals, nullptr);
}
