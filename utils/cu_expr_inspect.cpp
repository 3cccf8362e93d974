// Properties and sameness of compiled expressions: the counts the compiler recorded, and
// whether two trees have one shape (the same operators over the same variables, constants
// alike in kind but not in value, operands of commutative operators in either order).
#include "cu_expr_impl.h"

namespace cu_expr {

namespace {

// Operators missing from this list have their operands compared strictly in order, so a - b does
// not match b - a.
bool commutative(zt_uint32_t op)
{
    switch (op) {
    case CU_OP_BIT_OR:
    case CU_OP_BIT_AND:
    case CU_OP_EQ:
    case CU_OP_MUL:
    case CU_OP_ADD:
    case CU_OP_PLUS:
    case CU_OP_BIT_XOR:
    case CU_OP_LIST:
    case CU_OP_OR:
    case CU_OP_AND:
    case CU_OP_NE:
    case CU_OP_IN: return true;
    default: return false;
    }
}

// Borrows the two expressions and frees neither; x always locates a node in a, and y one in b.
struct Pair {
    void *a, *b;

    bool same(zt_uint16_t x, zt_uint16_t y) const
    {
        cu_expr_node_t *m = cu_node_at(a, x), *n = cu_node_at(b, y);
        if (m->kind != n->kind)
            return false;
        if (m->kind == CU_NODE_VARIABLE) {
            cu_expr_varnode_t *v = cu_as_var(m), *w = cu_as_var(n);
            return m->type == n->type && v->declared_type == w->declared_type && v->variable_id == w->variable_id &&
                   v->sd_index == w->sd_index && v->field_id == w->field_id && v->element_index == w->element_index;
        }
        if (m->kind == CU_NODE_CONSTANT) {
            zt_uint32_t e = element_type(m->type), f = element_type(n->type);
            // The constants' values are never read: 5 matches 7, and differing numeric types match
            // too.
            return e == f || (is_numeric(e) && is_numeric(f));
        }
        // Any kind other than variable or constant is treated as an operator node.
        cu_expr_opnode_t *o = cu_as_op(m), *p = cu_as_op(n);
        if (o->op != p->op)
            return false;
        zt_uint16_t right_a = o->right, right_b = p->right;
        // For a = 1 against 1 = a, the left operands differ in kind, so a is tried against the
        // other right operand; right_b then becomes the remaining 1 for the final comparison. When
        // the left operands do match, no exchange needs trying: sameness is transitive, so an
        // exchanged match would imply a straight one.
        if (o->left && p->left && !same(o->left, p->left)) {
            if (!commutative(o->op) || !same(o->left, p->right))
                return false;
            right_b = p->left; // the operands are exchanged
        } else if ((o->left == 0) != (p->left == 0)) {
            // Only one node has a left operand, so the shapes differ.
            return false;
        }
        return same(right_a, right_b);
    }
};

} // namespace

} // namespace cu_expr

using namespace cu_expr;

extern "C" ZT_EXPORT int cu_get_expr_props_1(void *compiled, int *operators, int *variables, int *constants)
{
    // A root of 0 means there is no expression; the outputs then stay untouched.
    if (compiled == nullptr || cu_expr_hdr(compiled)->root == 0)
        return CU_EXPR_E_NOEXPR;
    cu_expr_header_t *h = cu_expr_hdr(compiled);
    // Each output is optional; a null pointer skips that count.
    if (operators != nullptr)
        *operators = h->operator_count;
    if (variables != nullptr)
        *variables = h->variable_count;
    if (constants != nullptr)
        *constants = h->constant_count;
    return 0;
}

// Writes *same only when returning 0, so callers must check the return code first; same itself
// must not be null.
extern "C" ZT_EXPORT int cu_same_expr_1(void *first, void *second, int flags, int *same)
{
    if (flags != 0)
        return CU_EXPR_E_FLAGS;
    if (first == nullptr || second == nullptr || cu_expr_hdr(first)->root == 0 || cu_expr_hdr(second)->root == 0)
        return CU_EXPR_E_NOEXPR;
    Pair p{first, second};
    *same = p.same(static_cast<zt_uint16_t>(cu_expr_hdr(first)->root), static_cast<zt_uint16_t>(cu_expr_hdr(second)->root))
                ? 1
                : 0;
    return 0;
}
