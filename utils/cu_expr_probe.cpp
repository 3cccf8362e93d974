// Probe lists and the probe: which values of one variable can make an expression true.
// Every comparison of the variable with a constant gives an inclusion or an exclusion
// list, and "&&", "||" and "!" combine them with exact set operations on the values of
// the type (a float list holds every number between its bounds; the piece next to a
// cut starts at the neighbouring float). A list may hold more values than those that make
// the expression true, never fewer: callers narrow a search with it and still evaluate.
#include "cu_expr_impl.h"
#include "cu_expr_rlist.h"

#include <cmath>

namespace cu_expr {

using namespace rl;

namespace {

constexpr size_t kHead = offsetof(cu_probe_result_t, array); // list type and data type
static_assert(kHead == 8, "the list follows two 32-bit words");
static_assert(offsetof(cu_probe_result_t, array) + offsetof(zt_array_t, elements) == 16, "slots at 16");

cu_probe_result_t *new_list(const cu_mem_funcs_t *mem, zt_uint64_t slots, zt_uint64_t data, zt_uint32_t type)
{
    zt_uint64_t bytes = 16 + 8 * slots + data;
    if (bytes > 0xFFFFFFFFu)
        return nullptr;
    auto *p = static_cast<cu_probe_result_t *>(mem->p_malloc(static_cast<size_t>(bytes)));
    if (p == nullptr)
        return nullptr;
    p->list_type = INCLUSION_LIST;
    p->data_type = static_cast<zt_data_type_t>(type);
    p->array.element_count = 0;
    p->array.pad = 0;
    return p;
}

void hand_to(cu_expr_node_t *node, cu_probe_result_t *list, zt_uint32_t list_type)
{
    list->list_type = static_cast<cu_list_type_t>(list_type);
    node->value = list;
    node->node_flags |= CU_NODE_OWNS_BUFFER;
}

// The neighbours of a value among the values of its type (never past the type's ends).
template <class T> T above(T v)
{
    if constexpr (kFloat<T>)
        return std::nextafter(v, std::numeric_limits<T>::infinity());
    else
        return static_cast<T>(v + 1);
}
template <class T> T below(T v)
{
    if constexpr (kFloat<T>)
        return std::nextafter(v, -std::numeric_limits<T>::infinity());
    else
        return static_cast<T>(v - 1);
}

// Appends ascending ranges, joining a range with the last one when no value of the type
// lies between them (so the list stays one exact set in canonical form).
template <class T> struct SetWriter {
    zt_array_t *out;
    size_t n = 0;
    explicit SetWriter(zt_array_t *o) : out(o) {}
    void put(const Range<T> &r)
    {
        if (!valid(r))
            return;
        if (n > 0) {
            Range<T> last = get_range<T>(out, n - 1);
            if (last.hi == std::numeric_limits<T>::max() || r.lo <= above(last.hi)) {
                if (r.hi > last.hi)
                    last.hi = r.hi;
                set_range(out, n - 1, last);
                return;
            }
        }
        set_range(out, n++, r);
    }
    ~SetWriter() { out->element_count = static_cast<zt_uint32_t>(2 * n); }
};

template <class T>
void set_union(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b, zt_array_t *out)
{
    ListSource<T> sa(ta, a), sb(tb, b);
    SetWriter<T> w(out);
    Range<T> x, y;
    bool hx = sa.next(x), hy = sb.next(y);
    while (hx || hy) {
        if (hx && (!hy || x.lo <= y.lo)) {
            w.put(x);
            hx = sa.next(x);
        } else {
            w.put(y);
            hy = sb.next(y);
        }
    }
}

template <class T>
void set_intersect(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b, zt_array_t *out)
{
    ListSource<T> sa(ta, a), sb(tb, b);
    SetWriter<T> w(out);
    Range<T> x, y;
    bool hx = sa.next(x), hy = sb.next(y);
    while (hx && hy) {
        T lo = x.lo > y.lo ? x.lo : y.lo;
        if (x.hi < y.lo) {
            hx = sa.next(x);
        } else if (y.hi < x.lo) {
            hy = sb.next(y);
        } else if (x.hi < y.hi) {
            w.put({lo, x.hi});
            y.lo = above(x.hi);
            hx = sa.next(x);
        } else {
            w.put({lo, y.hi});
            if (y.hi < x.hi)
                x.lo = above(y.hi);
            else
                hx = sa.next(x);
            hy = sb.next(y);
        }
    }
}

template <class T>
void set_difference(zt_uint32_t ta, const zt_array_t *a, zt_uint32_t tb, const zt_array_t *b, zt_array_t *out)
{
    ListSource<T> sa(ta, a), sb(tb, b);
    SetWriter<T> w(out);
    Range<T> x, y;
    bool hx = sa.next(x), hy = sb.next(y);
    while (hx && hy) {
        if (y.lo > x.hi) {
            w.put(x);
            hx = sa.next(x);
        } else if (y.hi < x.lo) {
            hy = sb.next(y);
        } else {
            if (y.lo > x.lo)
                w.put({x.lo, below(y.lo)});
            if (y.hi < x.hi) {
                x.lo = above(y.hi);
                hy = sb.next(y);
            } else {
                if (y.hi == x.hi)
                    hy = sb.next(y);
                hx = sa.next(x);
            }
        }
    }
    for (; hx; hx = sa.next(x))
        w.put(x);
}

// Slots a numeric result needs: its ranges, plus two per operand for a range cut in two
// when a list is read with the other signedness.
zt_uint64_t numeric_slots(const zt_array_t *a, const zt_array_t *b)
{
    return zt_uint64_t{a->element_count} + (b ? b->element_count : 0) + 2 * CU_RLIST_SPLIT_SLOTS;
}

enum class SetOp { unite, intersect, subtract };

// Equality of two elements of probe lists of strings, binaries or handles.
template <class Form> bool list_has(const cu_probe_result *l, zt_uint32_t et, const void *datum)
{
    for (zt_uint32_t k = 0; k < l->array.element_count; ++k)
        if (values_equal(et, Form::datum(&l->array, k), et, datum))
            return true;
    return false;
}

template <class Form>
int combine(const cu_mem_funcs_t *mem, SetOp op, const cu_probe_result *a, const cu_probe_result *b,
            cu_probe_result **result)
{
    zt_uint32_t ea = element_type(a->data_type), eb = element_type(b->data_type);
    cu_probe_result_t *out;
    if (is_numeric(ea)) {
        zt_uint32_t rt = promoted(ea, eb);
        out = new_list(mem, numeric_slots(&a->array, &b->array), 0, array_type_of[rt]);
        if (out == nullptr)
            return CU_EXPR_E_NOMEM;
        with_type(rt, [&](auto t) {
            using T = decltype(t);
            switch (op) {
            case SetOp::unite: set_union<T>(ea, &a->array, eb, &b->array, &out->array); break;
            case SetOp::intersect: set_intersect<T>(ea, &a->array, eb, &b->array, &out->array); break;
            default: set_difference<T>(ea, &a->array, eb, &b->array, &out->array); break;
            }
        });
    } else {
        // Strings, binaries, handles: the first list's elements (all of them for a union,
        // then the second's), each kept or dropped by its presence in the second list.
        zt_uint64_t slots = a->array.element_count, data = array_bytes<Form>(&a->array, ea);
        if (op == SetOp::unite) {
            slots += b->array.element_count;
            data += array_bytes<Form>(&b->array, eb);
        }
        out = new_list(mem, slots, data, a->data_type);
        if (out == nullptr)
            return CU_EXPR_E_NOMEM;
        auto *cursor = reinterpret_cast<unsigned char *>(&out->array.elements[slots]);
        for (zt_uint32_t k = 0; k < a->array.element_count; ++k) {
            const void *d = Form::datum(&a->array, k);
            if (d != nullptr && (op == SetOp::unite || list_has<Form>(b, eb, d) == (op == SetOp::intersect)))
                append_datum<Form>(&out->array, d, ea, cursor);
        }
        for (zt_uint32_t k = 0; op == SetOp::unite && k < b->array.element_count; ++k)
            append_datum<Form>(&out->array, Form::datum(&b->array, k), eb, cursor);
    }
    *result = out;
    return 0;
}

template <class Form>
int from_value(const cu_mem_funcs_t *mem, const cu_expr_node_t *c, zt_uint32_t variable_type, cu_expr_node_t *node,
               zt_uint32_t list_type)
{
    zt_uint32_t ce = element_type(c->type), ve = element_type(variable_type);
    int kind = operand_kind(c);
    auto *arr = static_cast<const zt_array_t *>(c->value);
    cu_probe_result_t *out;
    if (is_numeric(ce)) {
        zt_uint32_t rt = is_numeric(ve) ? promoted(ce, ve) : ce;
        // A plain float array may have ranges cut around its values: two more per value.
        zt_uint64_t slots = kind == 0 ? 2 : kind == 1 ? 4 * zt_uint64_t{arr->element_count}
                                                      : arr->element_count + CU_RLIST_SPLIT_SLOTS;
        out = new_list(mem, slots, 0, array_type_of[rt]);
        if (out == nullptr)
            return CU_EXPR_E_NOMEM;
        if (kind == 0)
            merge_scalar_array(ce, c->value, ce, nullptr, &out->array, rt);
        else if (kind == 1)
            merge_array_array(ce, arr, ce, nullptr, &out->array, rt);
        else
            copy_rlist(ce, arr, &out->array, rt);
    } else {
        zt_uint64_t slots = kind == 0 ? 1 : arr->element_count;
        zt_uint64_t data = kind == 0 ? datum_size(c->value, ce) : array_bytes<Form>(arr, ce);
        out = new_list(mem, slots, data, array_type_of[ce]);
        if (out == nullptr)
            return CU_EXPR_E_NOMEM;
        auto *cursor = reinterpret_cast<unsigned char *>(&out->array.elements[slots]);
        if (kind == 0)
            append_datum<Form>(&out->array, c->value, ce, cursor);
        else
            for (zt_uint32_t k = 0; k < arr->element_count; ++k)
                append_datum<Form>(&out->array, Form::datum(arr, k), ce, cursor);
    }
    hand_to(node, out, list_type);
    return 0;
}

// The values v can take to satisfy "v op constant". Floats reach to the infinities and
// start or end at the neighbouring float of the constant, so no satisfying value is left out.
int from_compare(const cu_mem_funcs_t *mem, const cu_expr_node_t *c, zt_uint32_t variable_type, cu_expr_node_t *node,
                 zt_uint32_t op, zt_uint32_t list_type)
{
    zt_uint32_t rt = promoted(c->type, element_type(variable_type));
    cu_probe_result_t *out = new_list(mem, 2, 0, array_type_of[rt]);
    if (out == nullptr)
        return CU_EXPR_E_NOMEM;
    with_type(rt, [&](auto t) {
        using T = decltype(t);
        using L = std::numeric_limits<T>;
        T v = read_as<T>(c->type, c->value);
        T low = kFloat<T> ? -L::infinity() : L::lowest(), high = kFloat<T> ? L::infinity() : L::max();
        Range<T> r{v, v};
        bool empty = false;
        switch (op) {
        case CU_OP_GT:
            empty = !kFloat<T> && v == high;
            if (!empty)
                r = {above(v), high};
            break;
        case CU_OP_LT:
            empty = !kFloat<T> && v == low;
            if (!empty)
                r = {low, below(v)};
            break;
        case CU_OP_GE: r = {v, high}; break;
        case CU_OP_LE: r = {low, v}; break;
        default: empty = true; break;
        }
        if (!empty && valid(r)) {
            set_range(&out->array, 0, r);
            out->array.element_count = 2;
        }
    });
    hand_to(node, out, list_type);
    return 0;
}

} // namespace

int probe_from_value_pmsg(const cu_mem_funcs_t *mem, const cu_expr_node_t *c, zt_uint32_t variable_type,
                          cu_expr_node_t *node, zt_uint32_t list_type)
{
    return from_value<PmsgForm>(mem, c, variable_type, node, list_type);
}
int probe_from_value_zt(const cu_mem_funcs_t *mem, const cu_expr_node_t *c, zt_uint32_t variable_type,
                        cu_expr_node_t *node, zt_uint32_t list_type)
{
    return from_value<ZtForm>(mem, c, variable_type, node, list_type);
}
int probe_from_compare(const cu_mem_funcs_t *mem, const cu_expr_node_t *c, zt_uint32_t variable_type,
                       cu_expr_node_t *node, zt_uint32_t op, zt_uint32_t list_type)
{
    return from_compare(mem, c, variable_type, node, op, list_type);
}

#define CU_PROBE_SET_OP(name, op)                                                                                \
    int name##_pmsg(const cu_mem_funcs_t *m, const cu_probe_result *a, const cu_probe_result *b,                 \
                    cu_probe_result **r)                                                                         \
    {                                                                                                            \
        return combine<PmsgForm>(m, op, a, b, r);                                                                \
    }                                                                                                            \
    int name##_zt(const cu_mem_funcs_t *m, const cu_probe_result *a, const cu_probe_result *b, cu_probe_result **r) \
    {                                                                                                            \
        return combine<ZtForm>(m, op, a, b, r);                                                                  \
    }
CU_PROBE_SET_OP(probe_union, SetOp::unite)
CU_PROBE_SET_OP(probe_intersect, SetOp::intersect)
CU_PROBE_SET_OP(probe_difference, SetOp::subtract)
#undef CU_PROBE_SET_OP

// ---- The probe.

namespace {

// While probing, the pad word of a list's array records what the list says: the element
// type of the variable it speaks of, and whether it is exact (the values for which its
// comparison is true) or only holds them (a list taken from one side of "&&", or from
// equality with a constant of several values). Only an exact list may be inverted.
constexpr zt_uint32_t kInexact = 0x100;

// Every value of type `from` is a value of type `to`.
bool keeps_values(zt_uint32_t from, zt_uint32_t to)
{
    if (from == to)
        return true;
    switch (from) {
    case ZT_INT32: return to == ZT_INT64 || to == ZT_FLOAT64;
    case ZT_UINT32: return to == ZT_INT64 || to == ZT_UINT64 || to == ZT_FLOAT64;
    case ZT_FLOAT32: return to == ZT_FLOAT64;
    default: return false;
    }
}

struct Prober {
    const cu_mem_funcs_t *mem;
    const cu_expr_optab_t *tab;
    unsigned char *block;
    zt_int32_t var;
    bool cannot_tell = false;
    int rc = 0;

    cu_expr_node_t *at(zt_uint16_t off) { return cu_node_at(block, off); }
    bool is_var(const cu_expr_node_t *n)
    {
        return n->kind == CU_NODE_VARIABLE &&
               reinterpret_cast<const cu_expr_varnode_t *>(n)->variable_id == var;
    }
    static bool holds(const cu_expr_node_t *n) { return n->kind == CU_NODE_OPERATOR && (n->node_flags & CU_NODE_OWNS_BUFFER); }
    static cu_probe_result *list_of(const cu_expr_node_t *n) { return static_cast<cu_probe_result *>(n->value); }

    void drop(cu_expr_node_t *n)
    {
        if (holds(n)) {
            mem->p_free(n->value);
            n->node_flags &= static_cast<zt_uint16_t>(~CU_NODE_OWNS_BUFFER);
            n->value = cu_op_result(n);
        }
    }
    // Moves the list of `from` to `to`, with its type inverted when asked.
    void take(cu_expr_node_t *to, cu_expr_node_t *from, bool invert, bool inexact)
    {
        cu_probe_result *l = list_of(from);
        from->node_flags &= static_cast<zt_uint16_t>(~CU_NODE_OWNS_BUFFER);
        from->value = cu_op_result(from);
        if (invert)
            l->list_type = l->list_type == INCLUSION_LIST ? EXCLUSION_LIST : INCLUSION_LIST;
        if (inexact)
            l->array.pad |= kInexact;
        to->value = l;
        to->node_flags |= CU_NODE_OWNS_BUFFER;
    }
    void fail(int code)
    {
        if (rc == 0)
            rc = code;
    }
    static void note(cu_expr_node_t *n, zt_uint32_t var_type, bool inexact)
    {
        list_of(n)->array.pad = element_type(var_type) | (inexact ? kInexact : 0);
    }

    // A constant that holds exactly one value.
    static bool single_valued(const cu_expr_node_t *c)
    {
        switch (operand_kind(c)) {
        case 0: return true;
        case 1: return static_cast<const zt_array_t *>(c->value)->element_count == 1;
        default: {
            auto *l = static_cast<const zt_array_t *>(c->value);
            return l->element_count == 2 && compare_numbers(element_type(c->type), &l->elements[0],
                                                            element_type(c->type), &l->elements[1]) == CU_EQUAL;
        }
        }
    }

    // "==" "!=" "|<" "&<" between the variable and a constant. Comparing the variable
    // with anything else (another variable, a computed value, a truth value) cannot tell.
    void equality(cu_expr_opnode_t *op, cu_expr_node_t *l, cu_expr_node_t *r)
    {
        cu_expr_node_t *v = is_var(l) ? l : is_var(r) ? r : nullptr;
        if (v == nullptr)
            return;
        cu_expr_node_t *other = v == l ? r : l;
        if (other->kind != CU_NODE_CONSTANT) {
            cannot_tell = true;
            return;
        }
        bool one = single_valued(other);
        zt_uint32_t type = INCLUSION_LIST;
        if (op->op == CU_OP_NE) {
            // v != c is true for every v unless c is one value: a list of several never
            // equals a single value, so it excludes nothing.
            if (!one)
                return;
            type = EXCLUSION_LIST;
        }
        if (int e = tab->probe_from_value(mem, other, v->type, &op->hdr, type)) {
            fail(e);
            return;
        }
        // Equality with several values, and containment of them, is never true: the list
        // only holds that empty truth. For an array variable the list speaks of elements.
        bool exact = !is_array(v->type) && (op->op == CU_OP_IN || one || (op->op == CU_OP_CONTAINS && v == r));
        note(&op->hdr, v->type, !exact);
    }

    void ordering(cu_expr_opnode_t *op, cu_expr_node_t *l, cu_expr_node_t *r)
    {
        zt_uint32_t code = op->op;
        cu_expr_node_t *v, *c;
        if (is_var(l)) {
            v = l;
            c = r;
        } else if (is_var(r)) {
            v = r;
            c = l;
            code = code == CU_OP_LT ? CU_OP_GT : code == CU_OP_GT ? CU_OP_LT : code == CU_OP_LE ? CU_OP_GE : CU_OP_LE;
        } else {
            return;
        }
        if (c->kind != CU_NODE_CONSTANT || !is_numeric(c->type)) {
            cannot_tell = true;
            return;
        }
        if (int e = tab->probe_from_compare(mem, c, v->type, &op->hdr, code, INCLUSION_LIST)) {
            fail(e);
            return;
        }
        note(&op->hdr, v->type, false);
    }

    // Two lists can be combined when they speak of the same values: the same variable
    // type, and the same element kind; numbers converted into their common type must
    // keep what each list said of every value of the variable.
    static bool combinable(const cu_probe_result *a, const cu_probe_result *b)
    {
        zt_uint32_t va = a->array.pad & 0xFF, vb = b->array.pad & 0xFF;
        zt_uint32_t ea = element_type(a->data_type), eb = element_type(b->data_type);
        if (va != vb)
            return false;
        if (!is_numeric(ea) || !is_numeric(eb))
            return ea == eb;
        zt_uint32_t pt = promoted(ea, eb);
        auto fits = [&](zt_uint32_t e) { return e == pt || e == va || (keeps_values(va, e) && keeps_values(e, pt)); };
        return fits(ea) && fits(eb);
    }

    using Combine = int (*)(const cu_mem_funcs_t *, const cu_probe_result *, const cu_probe_result *,
                            cu_probe_result **);
    void put(cu_expr_opnode_t *op, Combine f, const cu_probe_result *a, const cu_probe_result *b, zt_uint32_t type)
    {
        cu_probe_result *out = nullptr;
        if (int e = f(mem, a, b, &out)) {
            fail(e);
            return;
        }
        out->array.pad = (a->array.pad & 0xFF) | ((a->array.pad | b->array.pad) & kInexact);
        hand_to(&op->hdr, out, type);
    }

    void logical(cu_expr_opnode_t *op, cu_expr_node_t *l, cu_expr_node_t *r)
    {
        bool or_ = op->op == CU_OP_OR;
        if (!holds(l) || !holds(r)) {
            if (or_)
                return; // either side alone may make it true: no list
            // The other side restricts further, so the list only holds the truth.
            if (holds(l))
                take(&op->hdr, l, false, true);
            else if (holds(r))
                take(&op->hdr, r, false, true);
            return;
        }
        cu_probe_result *a = list_of(l), *b = list_of(r);
        if (!combinable(a, b)) {
            cannot_tell = true;
            return;
        }
        bool ia = a->list_type == INCLUSION_LIST, ib = b->list_type == INCLUSION_LIST;
        if (ia && ib)
            put(op, or_ ? tab->probe_union : tab->probe_intersect, a, b, INCLUSION_LIST);
        else if (!ia && !ib)
            put(op, or_ ? tab->probe_intersect : tab->probe_union, a, b, EXCLUSION_LIST);
        else {
            cu_probe_result *inc = ia ? a : b, *exc = ia ? b : a;
            if (or_) // inside A or outside B: outside B - A
                put(op, tab->probe_difference, exc, inc, EXCLUSION_LIST);
            else // inside A and outside B: A - B
                put(op, tab->probe_difference, inc, exc, INCLUSION_LIST);
        }
    }

    void derive(cu_expr_opnode_t *op, cu_expr_node_t *l, cu_expr_node_t *r)
    {
        switch (op->op) {
        case CU_OP_NOT:
            // Inverting a list that holds more than the truth would leave values out.
            if (holds(r) && !(list_of(r)->array.pad & kInexact))
                take(&op->hdr, r, true, false);
            else
                cannot_tell = true;
            return;
        case CU_OP_EQ:
        case CU_OP_NE:
        case CU_OP_IN:
        case CU_OP_CONTAINS: equality(op, l, r); return;
        case CU_OP_GT:
        case CU_OP_LT:
        case CU_OP_GE:
        case CU_OP_LE: ordering(op, l, r); return;
        case CU_OP_AND:
        case CU_OP_OR: logical(op, l, r); return;
        case CU_OP_NEG:
        case CU_OP_PLUS:
        case CU_OP_NOT_MATCH:
        case CU_OP_LIKE:
        case CU_OP_NOT_LIKE:
        case CU_OP_NOT_IN: return;
        default:
            if ((l != nullptr && is_var(l)) || is_var(r))
                cannot_tell = true;
            return;
        }
    }

    // Operands first, then the operator; once the probe cannot tell (or failed) the walk
    // only releases what the nodes hold.
    void walk(cu_expr_node_t *n)
    {
        if (n->kind != CU_NODE_OPERATOR)
            return;
        cu_expr_opnode_t *op = cu_as_op(n);
        cu_expr_node_t *l = op->left ? at(op->left) : nullptr, *r = at(op->right);
        if (l != nullptr)
            walk(l);
        walk(r);
        if (!cannot_tell && rc == 0)
            derive(op, l, r);
        if (l != nullptr)
            drop(l);
        drop(r);
    }
};

} // namespace

} // namespace cu_expr

using namespace cu_expr;

extern "C" ZT_EXPORT int cu_probe_expr_1(void *compiled, int flags, int variable_id, cu_probe_result_t **result,
                                         const cu_mem_funcs_t *mem)
{
    if (static_cast<unsigned>(flags) & ~static_cast<unsigned>(CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM))
        return CU_EXPR_E_FLAGS;
    if (!(flags & CU_EXPR_MEM_FUNCS))
        mem = &cu_expr_std_mem;
    else if (mem == nullptr || !mem->p_malloc || !mem->p_free || !mem->p_realloc)
        return CU_EXPR_E_MEMFUNCS;
    if (compiled == nullptr || cu_expr_hdr(compiled)->root == 0)
        return CU_EXPR_E_NOEXPR;
    cu_expr_header_t *h = cu_expr_hdr(compiled);
    if ((h->flags & CU_EXPR_CLIENT_FORM) != (static_cast<unsigned>(flags) & CU_EXPR_CLIENT_FORM))
        return CU_EXPR_E_FORM;
    Prober p{mem, cu_expr_optab(h->flags), static_cast<unsigned char *>(compiled), variable_id};
    cu_expr_node_t *root = cu_node_at(compiled, static_cast<zt_uint16_t>(h->root));
    p.walk(root);
    if (p.rc != 0) {
        p.drop(root);
        return p.rc;
    }
    cu_probe_result *out = nullptr;
    if (Prober::holds(root) && !p.cannot_tell) {
        out = Prober::list_of(root);
        out->array.pad = 0;
        root->node_flags &= static_cast<zt_uint16_t>(~CU_NODE_OWNS_BUFFER);
        root->value = cu_op_result(root);
    } else {
        p.drop(root);
    }
    *result = out;
    return 0;
}
