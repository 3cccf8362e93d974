// The instruction form of a compiled expression: the tree walked once, operands before
// their operator, each value given a register and each operator an instruction chosen
// by the operand types the compiler fixed. Conditions (the root, and the operands of
// "&&", "||" and "!") become branches, so a selection string runs as the chain of tests
// a C compiler would make of it; numbers, membership in constant lists and string tests
// have instructions of their own, and any other operator runs the tree's routine.
#include "cu_expr_impl.h"

#include <string.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include <cu_error.h>

namespace cu_expr {

namespace {

class Builder {
public:
    explicit Builder(unsigned char *block) : block_(block) {}

    // False when the tree has parts the form does not cover, or too many of them.
    bool build(zt_uint16_t root)
    {
        std::vector<size_t> to_false;
        branch(root, false, to_false);
        emit(CU_P_RET, 0, 0, 0, 1);
        for (size_t j : to_false)
            code_[j].aux = CU_P_EXIT_FALSE;
        // The last test, right before the true result, decides the result itself.
        if (code_.size() >= 2 && is_branch(code_[code_.size() - 2].code) &&
            code_[code_.size() - 2].aux == CU_P_EXIT_FALSE)
            code_[code_.size() - 2].t2 |= 2;
        return ok_ && regs_.size() < CU_P_NONE && code_.size() < CU_P_NONE;
    }

    const std::vector<cu_expr_reg_t> &registers() const { return regs_; }
    const std::vector<cu_expr_ins_t> &code() const { return code_; }

private:
    cu_expr_node_t *node(zt_uint16_t off) { return cu_node_at(block_, off); }
    static bool is_branch(zt_uint8_t code)
    {
        return code == CU_P_JT || code == CU_P_VBSTR || code == CU_P_VBPREFIX ||
               (code >= CU_P_BEQ && code < CU_P_ADD) || (code >= CU_P_VBEQ && code < CU_P_VADD);
    }
    static zt_uint8_t t8(zt_uint32_t type) { return static_cast<zt_uint8_t>(type); }
    static zt_uint8_t typed(int base, zt_uint32_t type) { return static_cast<zt_uint8_t>(base + (type - ZT_INT32)); }

    zt_uint16_t reg(bool constant = false)
    {
        if (regs_.size() >= CU_P_NONE - 1) {
            ok_ = false;
            return 0;
        }
        regs_.push_back(cu_expr_reg_t{});
        constant_.push_back(constant);
        return static_cast<zt_uint16_t>(regs_.size() - 1);
    }
    size_t emit(zt_uint8_t code, zt_uint16_t dst, zt_uint16_t a, zt_uint16_t b, zt_uint16_t aux, zt_uint8_t t1 = 0,
                zt_uint8_t t2 = 0)
    {
        code_.push_back(cu_expr_ins_t{code, t1, t2, 0, dst, a, b, aux});
        return code_.size() - 1;
    }
    // Points the branches in `jumps` at the next instruction.
    void land(std::vector<size_t> &jumps)
    {
        for (size_t j : jumps)
            code_[j].aux = static_cast<zt_uint16_t>(code_.size());
        jumps.clear();
    }

    // Register a holds type `from`; a register of type `to` (a constant is converted now).
    zt_uint16_t as_type(zt_uint16_t a, zt_uint32_t from, zt_uint32_t to)
    {
        if (from == to || !ok_)
            return a;
        if (constant_[a]) {
            cu_expr_reg_t v = regs_[a];
            zt_uint16_t d = reg(true);
            if (ok_)
                convert_number(from, v.bytes, to, regs_[d].bytes);
            return d;
        }
        zt_uint16_t d = reg();
        emit(CU_P_CVT, d, a, 0, 0, t8(from), t8(to));
        return d;
    }

    // ---- Conditions: code that goes to one of `jumps` when the truth of the node is
    // `when`, and on to the next instruction otherwise.
    void branch(zt_uint16_t off, bool when, std::vector<size_t> &jumps)
    {
        if (!ok_)
            return;
        cu_expr_node_t *n = node(off);
        if (n->kind == CU_NODE_OPERATOR) {
            cu_expr_opnode_t *o = cu_as_op(n);
            if (o->op == CU_OP_NOT) {
                branch(o->right, !when, jumps);
                return;
            }
            // A left operand that is a truth value decides alone when it can; one of
            // another type does not, and both operands are evaluated.
            // A left operand that is a truth value decides alone when it can; one of
            // another type does not, and both operands are evaluated (below).
            if ((o->op == CU_OP_AND || o->op == CU_OP_OR) && node(o->left)->type == ZT_UINT32) {
                chain(off, o->op, when, jumps);
                return;
            }
            if (compare_branch(o, when, jumps) || string_branch(o, when, jumps))
                return;
        }
        zt_uint16_t r = operand(off);
        jumps.push_back(emit(CU_P_JT, 0, r, 0, 0, t8(n->type), when));
    }

    // Comparisons of numbers and membership in a constant list branch directly.
    bool compare_branch(cu_expr_opnode_t *o, bool when, std::vector<size_t> &jumps)
    {
        if (o->left == 0)
            return false;
        cu_expr_node_t *l = node(o->left), *r = node(o->right);
        if (is_numeric(l->type) && is_numeric(r->type)) {
            int base = compare_base(o->op, true);
            if (base < 0)
                return false;
            zt_uint32_t t = l->type == r->type ? l->type : promoted(l->type, r->type);
            zt_uint16_t slot;
            if (plain_slot(l, t, slot)) { // read where it is; a plain variable cannot fail
                zt_uint16_t b = as_type(operand(o->right), r->type, t);
                jumps.push_back(emit(typed(base + (CU_P_VBEQ - CU_P_BEQ), t), 0, slot, b, 0, 0, when));
                return true;
            }
            zt_uint16_t a = as_type(operand(o->left), l->type, t);
            zt_uint16_t b = as_type(operand(o->right), r->type, t);
            jumps.push_back(emit(typed(base, t), 0, a, b, 0, 0, when));
            return true;
        }
        zt_uint32_t et;
        if (!rlist_member(o, et))
            return false;
        bool negated = o->op == CU_OP_NOT_IN;
        zt_uint16_t slot;
        if (plain_slot(l, et, slot)) {
            jumps.push_back(emit(typed(CU_P_VBIN, et), 0, slot, o->right, 0, 0, when != negated));
            return true;
        }
        zt_uint16_t a = as_type(operand(o->left), l->type, et);
        jumps.push_back(emit(typed(CU_P_BIN, et), 0, a, o->right, 0, 0, when != negated));
        return true;
    }

    // The operands of a run of "&&" (or of "||") whose left operands are truth values,
    // in the order they are evaluated: each decides the whole or passes on to the next.
    void operands_of(zt_uint16_t off, zt_uint32_t code, std::vector<zt_uint16_t> &out)
    {
        cu_expr_node_t *n = node(off);
        if (n->kind == CU_NODE_OPERATOR && cu_as_op(n)->op == code && node(cu_as_op(n)->left)->type == ZT_UINT32) {
            operands_of(cu_as_op(n)->left, code, out);
            operands_of(cu_as_op(n)->right, code, out);
        } else {
            out.push_back(off);
        }
    }

    void chain(zt_uint16_t off, zt_uint32_t code, bool when, std::vector<size_t> &jumps)
    {
        std::vector<zt_uint16_t> terms;
        operands_of(off, code, terms);
        bool decides = code == CU_OP_OR; // the truth of an operand that decides the whole
        std::vector<size_t> past;
        for (size_t i = 0; i < terms.size() && ok_;) {
            // Two neighbouring bounds of one variable in a run of "&&" test one range;
            // neighbouring memberships of one variable in a run of "||" one list.
            size_t used = 1;
            if (code == CU_OP_AND && i + 1 < terms.size() && is_range(terms[i], terms[i + 1]))
                used = 2;
            else if (code == CU_OP_OR)
                used = members(terms, i);
            bool last = i + used == terms.size();
            bool sense = last ? when : decides;
            std::vector<size_t> &to = last || when == decides ? jumps : past;
            if (code == CU_OP_AND && used == 2)
                range_branch(terms[i], terms[i + 1], sense, to);
            else if (used > 1)
                list_branch(terms, i, used, sense, to);
            else
                branch(terms[i], sense, to);
            i += used;
        }
        land(past);
    }

    // ---- One variable equal to a constant or in a constant range list, of an integer
    // type, as a list of inclusive ranges in that type (two 64-bit words a range).
    struct Member {
        zt_uint16_t slot;
        zt_uint32_t type;
        std::vector<zt_uint64_t> ranges;
    };
    bool member_of(zt_uint16_t off, Member &m)
    {
        cu_expr_node_t *n = node(off);
        if (n->kind != CU_NODE_OPERATOR)
            return false;
        cu_expr_opnode_t *o = cu_as_op(n);
        if (o->left == 0)
            return false;
        cu_expr_node_t *l = node(o->left), *r = node(o->right);
        if (!is_integer(l->type) || r->kind != CU_NODE_CONSTANT)
            return false;
        m.ranges.clear();
        if (o->op == CU_OP_EQ && is_integer(r->type)) {
            zt_uint32_t t = l->type == r->type ? l->type : promoted(l->type, r->type);
            if (!plain_slot(l, t, m.slot))
                return false;
            m.type = t;
            zt_uint64_t v = 0;
            convert_number(r->type, r->value, t, &v);
            m.ranges = {v, v};
            return true;
        }
        zt_uint32_t et;
        if (o->op != CU_OP_IN || !rlist_member(o, et) || !is_integer(et) || !plain_slot(l, et, m.slot))
            return false;
        m.type = et;
        auto *list = static_cast<const zt_array_t *>(r->value);
        for (zt_uint32_t k = 0; k < list->element_count; ++k) {
            zt_uint64_t v = 0;
            memcpy(&v, &list->elements[k], is_wide(et) ? 8 : 4);
            m.ranges.push_back(v);
        }
        if (m.ranges.size() % 2 != 0)
            m.ranges.pop_back();
        return true;
    }
    // How many terms from i on are memberships of one variable (1 when fewer than two).
    size_t members(const std::vector<zt_uint16_t> &terms, size_t i)
    {
        Member first, next;
        if (!member_of(terms[i], first))
            return 1;
        size_t n = 1;
        while (i + n < terms.size() && member_of(terms[i + n], next) && next.slot == first.slot &&
               next.type == first.type)
            ++n;
        return n;
    }
    template <class T> static void insert_ranges(std::vector<std::pair<T, T>> &set, const std::vector<zt_uint64_t> &w)
    {
        for (size_t k = 0; k + 1 < w.size(); k += 2) {
            T lo, hi;
            memcpy(&lo, &w[k], sizeof lo);
            memcpy(&hi, &w[k + 1], sizeof hi);
            set.emplace_back(lo, hi);
        }
    }
    // The union of the members' ranges, sorted and merged, in the registers from `first`.
    template <class T> void write_list(const std::vector<zt_uint16_t> &terms, size_t i, size_t n, zt_uint16_t &first)
    {
        std::vector<std::pair<T, T>> set;
        Member m;
        for (size_t k = 0; k < n; ++k) {
            member_of(terms[i + k], m);
            insert_ranges(set, m.ranges);
        }
        std::sort(set.begin(), set.end());
        std::vector<std::pair<T, T>> merged;
        for (const auto &p : set) {
            // Touching ranges merge; the high bound of the type touches nothing above it.
            if (!merged.empty() && (merged.back().second == std::numeric_limits<T>::max() ||
                                    p.first <= static_cast<T>(merged.back().second + 1))) {
                if (p.second > merged.back().second)
                    merged.back().second = p.second;
            } else {
                merged.push_back(p);
            }
        }
        first = reg(true);
        for (size_t k = 0; k < 2 * merged.size(); ++k)
            reg(true);
        if (!ok_)
            return;
        auto count = static_cast<zt_uint32_t>(2 * merged.size());
        memcpy(regs_[first].bytes, &count, 4);
        for (size_t k = 0; k < merged.size(); ++k) {
            regs_[first + 1 + 2 * k] = cu_expr_reg_t{};
            regs_[first + 2 + 2 * k] = cu_expr_reg_t{};
            memcpy(regs_[first + 1 + 2 * k].bytes, &merged[k].first, sizeof(T));
            memcpy(regs_[first + 2 + 2 * k].bytes, &merged[k].second, sizeof(T));
        }
    }
    void list_branch(const std::vector<zt_uint16_t> &terms, size_t i, size_t n, bool when, std::vector<size_t> &jumps)
    {
        Member m;
        member_of(terms[i], m);
        zt_uint16_t first = 0;
        switch (m.type) {
        case ZT_INT32: write_list<zt_int32_t>(terms, i, n, first); break;
        case ZT_UINT32: write_list<zt_uint32_t>(terms, i, n, first); break;
        case ZT_INT64: write_list<zt_int64_t>(terms, i, n, first); break;
        default: write_list<zt_uint64_t>(terms, i, n, first); break;
        }
        jumps.push_back(emit(typed(CU_P_VBLIST, m.type), 0, m.slot, first, 0, 0, when));
    }

    // a >= lo && a < hi and the like, on one integer variable and constants: one test of
    // an inclusive range that holds a value. Neither side can fail, so reading the variable
    // once is the same.
    bool is_range(zt_uint16_t x, zt_uint16_t y)
    {
        Bound first, second;
        if (!bound_of(x, first) || !bound_of(y, second) || first.slot != second.slot || first.type != second.type ||
            first.lower == second.lower || first.empty || second.empty)
            return false;
        const Bound &lo = first.lower ? first : second, &hi = first.lower ? second : first;
        return compare_numbers(lo.type, lo.value.bytes, hi.type, hi.value.bytes) != CU_GREATER; // not empty
    }
    void range_branch(zt_uint16_t x, zt_uint16_t y, bool when, std::vector<size_t> &jumps)
    {
        Bound first, second;
        bound_of(x, first);
        bound_of(y, second);
        const Bound &lo = first.lower ? first : second, &hi = first.lower ? second : first;
        zt_uint16_t b = reg(true), c = reg(true);
        if (!ok_)
            return;
        regs_[b] = lo.value;
        regs_[c] = hi.value;
        jumps.push_back(emit(typed(CU_P_VBRANGE, lo.type), 0, lo.slot, b, 0, 0, when));
    }

    // One side of a range: a plain integer variable against a constant on its right,
    // as an inclusive bound in the comparison's type.
    struct Bound {
        zt_uint16_t slot;
        zt_uint32_t type;
        bool lower, empty;
        cu_expr_reg_t value;
    };
    bool bound_of(zt_uint16_t off, Bound &out)
    {
        cu_expr_node_t *n = node(off);
        if (n->kind != CU_NODE_OPERATOR)
            return false;
        cu_expr_opnode_t *o = cu_as_op(n);
        zt_uint32_t code = o->op;
        if (code != CU_OP_GT && code != CU_OP_GE && code != CU_OP_LT && code != CU_OP_LE)
            return false;
        cu_expr_node_t *l = node(o->left), *r = node(o->right);
        if (!is_integer(l->type) || !is_integer(r->type) || r->kind != CU_NODE_CONSTANT)
            return false;
        zt_uint32_t t = l->type == r->type ? l->type : promoted(l->type, r->type);
        if (!plain_slot(l, t, out.slot))
            return false;
        out.type = t;
        out.lower = code == CU_OP_GT || code == CU_OP_GE;
        out.value = cu_expr_reg_t{};
        convert_number(r->type, r->value, t, out.value.bytes);
        bool open = code == CU_OP_GT || code == CU_OP_LT;
        out.empty = false;
        switch (t) {
        case ZT_INT32: return step<zt_int32_t>(out, open);
        case ZT_UINT32: return step<zt_uint32_t>(out, open);
        case ZT_INT64: return step<zt_int64_t>(out, open);
        default: return step<zt_uint64_t>(out, open);
        }
    }
    // An open bound moved in by one; no value passes one beyond the type's range.
    template <class T> static bool step(Bound &b, bool open)
    {
        T v;
        memcpy(&v, b.value.bytes, sizeof v);
        if (open) {
            T edge = b.lower ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
            if (v == edge)
                b.empty = true;
            else
                v = b.lower ? v + 1 : v - 1;
        }
        memcpy(b.value.bytes, &v, sizeof v);
        return true;
    }

    // A plain numeric variable of type t whose value slot has a 16-bit number.
    bool plain_slot(cu_expr_node_t *n, zt_uint32_t t, zt_uint16_t &slot)
    {
        if (n->kind != CU_NODE_VARIABLE || n->type != t)
            return false;
        cu_expr_varnode_t *v = cu_as_var(n);
        if (v->variable_id < 0 || v->variable_id > 0xFFFF || v->declared_type != t)
            return false;
        slot = static_cast<zt_uint16_t>(v->variable_id);
        return true;
    }

    // A string variable against a constant string or plain pattern.
    bool string_branch(cu_expr_opnode_t *o, bool when, std::vector<size_t> &jumps)
    {
        if (o->left == 0)
            return false;
        cu_expr_node_t *l = node(o->left), *r = node(o->right);
        zt_uint16_t slot;
        if (!string_test(o, l, r) || !plain_slot(l, ZT_CHAR_PTR, slot))
            return false;
        bool negated = o->op == CU_OP_NE || o->op == CU_OP_NOT_IN || o->op == CU_OP_NOT_LIKE;
        size_t prefix = prefix_length(o, r);
        if (prefix == 0)
            jumps.push_back(emit(CU_P_VBSTR, 0, slot, o->right, 0, 0, when != negated));
        else
            jumps.push_back(emit(CU_P_VBPREFIX, static_cast<zt_uint16_t>(prefix - 1), slot, o->right, 0, 0,
                                 when != negated));
        return true;
    }

    // The instruction family of a comparison of two numbers, or -1.
    static int compare_base(zt_uint32_t code, bool branch)
    {
        int base;
        switch (code) {
        case CU_OP_EQ:
        case CU_OP_IN:
        case CU_OP_CONTAINS: base = CU_P_EQ; break; // two numbers are in, or contain, each other when equal
        case CU_OP_NE:
        case CU_OP_NOT_IN: base = CU_P_NE; break;
        case CU_OP_LT: base = CU_P_LT; break;
        case CU_OP_GT: base = CU_P_GT; break;
        case CU_OP_LE: base = CU_P_LE; break;
        case CU_OP_GE: base = CU_P_GE; break;
        default: return -1;
        }
        return branch ? base + (CU_P_BEQ - CU_P_EQ) : base;
    }

    // "in" of a number in a constant range list whose element type is the promoted type
    // of both: the list's bounds are read as they are.
    bool rlist_member(cu_expr_opnode_t *o, zt_uint32_t &et)
    {
        cu_expr_node_t *l = node(o->left), *r = node(o->right);
        if ((o->op != CU_OP_IN && o->op != CU_OP_NOT_IN) || !is_numeric(l->type) || r->kind != CU_NODE_CONSTANT ||
            operand_kind(r) != 2)
            return false;
        et = element_type(r->type);
        return promoted(l->type, et) == et;
    }

    // ---- Values: the register of a node's value; CU_P_NONE for a constant that is no
    // number (its node holds it).
    zt_uint16_t operand(zt_uint16_t off)
    {
        if (!ok_)
            return 0;
        cu_expr_node_t *n = node(off);
        switch (n->kind) {
        case CU_NODE_CONSTANT: {
            if (!is_numeric(n->type))
                return CU_P_NONE;
            zt_uint16_t r = reg(true);
            if (ok_)
                memcpy(regs_[r].bytes, n->value, is_wide(n->type) ? 8 : 4);
            return r;
        }
        case CU_NODE_VARIABLE: {
            cu_expr_varnode_t *v = cu_as_var(n);
            zt_uint16_t r = reg();
            if (v->variable_id >= 0 && n->type == v->declared_type) {
                auto id = static_cast<zt_uint32_t>(v->variable_id);
                emit(is_pointer(n->type) ? CU_P_LOAD_PTR : CU_P_LOAD, r, static_cast<zt_uint16_t>(id & 0xFFFF),
                     static_cast<zt_uint16_t>(id >> 16), 0);
            } else {
                emit(CU_P_VAR, r, 0, 0, off);
            }
            return r;
        }
        case CU_NODE_OPERATOR: return op(off);
        default: ok_ = false; return 0;
        }
    }

    zt_uint16_t op(zt_uint16_t off)
    {
        cu_expr_opnode_t *o = cu_as_op(node(off));
        zt_uint32_t code = o->op;
        // A list built from variables needs a buffer that its user releases; a field of
        // structured data is reached through the node on its right: the tree does both.
        if (code == CU_OP_LIST || code == CU_OP_DOT) {
            ok_ = false;
            return 0;
        }
        cu_expr_node_t *l = o->left ? node(o->left) : nullptr, *r = node(o->right);
        if (code == CU_OP_AND || code == CU_OP_OR) {
            if (l->type == ZT_UINT32) { // a truth value, computed by branches
                zt_uint16_t d = reg();
                bool is_and = code == CU_OP_AND;
                std::vector<size_t> decided;
                emit(CU_P_SET, d, 0, 0, is_and ? 0 : 1);
                branch(off, !is_and, decided);
                emit(CU_P_SET, d, 0, 0, is_and ? 1 : 0);
                land(decided);
                return d;
            }
            zt_uint16_t a = operand(o->left), b = operand(o->right), d = reg();
            emit(code == CU_OP_AND ? CU_P_BOTH : CU_P_EITHER, d, a, b, 0, t8(l->type), t8(r->type));
            return d;
        }
        if (l != nullptr && is_numeric(l->type) && is_numeric(r->type)) {
            int base = arith_base(code, l->type, r->type);
            if (base < 0)
                base = compare_base(code, false);
            if (base >= 0) {
                zt_uint32_t t = l->type == r->type ? l->type : promoted(l->type, r->type);
                zt_uint16_t slot;
                if (base >= CU_P_ADD && plain_slot(l, t, slot)) { // arithmetic on a variable where it is
                    zt_uint16_t b = as_type(operand(o->right), r->type, t), d = reg();
                    emit(typed(base + (CU_P_VADD - CU_P_ADD), t), d, slot, b, 0);
                    return d;
                }
                zt_uint16_t a = as_type(operand(o->left), l->type, t);
                zt_uint16_t b = as_type(operand(o->right), r->type, t);
                zt_uint16_t d = reg();
                emit(typed(base, t), d, a, b, 0);
                return d;
            }
        }
        zt_uint32_t et;
        if (l != nullptr && rlist_member(o, et)) {
            zt_uint16_t a = as_type(operand(o->left), l->type, et), d = reg();
            emit(typed(CU_P_IN, et), d, a, o->right, 0, 0, code == CU_OP_NOT_IN);
            return d;
        }
        if (l != nullptr && string_test(o, l, r)) {
            zt_uint16_t a = operand(o->left), d = reg();
            bool negated = code == CU_OP_NE || code == CU_OP_NOT_IN || code == CU_OP_NOT_LIKE;
            size_t prefix = prefix_length(o, r);
            if (prefix == 0)
                emit(CU_P_STR_EQ, d, a, o->right, 0, 0, negated);
            else
                emit(CU_P_PREFIX, d, a, o->right, static_cast<zt_uint16_t>(prefix - 1), 0, negated);
            return d;
        }
        // Any other operator: its own routine, over the operands' registers.
        zt_uint16_t a = o->left ? operand(o->left) : CU_P_NONE;
        zt_uint16_t b = operand(o->right);
        zt_uint16_t d = reg();
        emit(CU_P_NODE, d, a, b, off);
        return d;
    }

    // The instruction family of arithmetic on two numbers of these types, or -1.
    static int arith_base(zt_uint32_t code, zt_uint32_t lt, zt_uint32_t rt)
    {
        switch (code) {
        case CU_OP_ADD: return CU_P_ADD;
        case CU_OP_SUB: return CU_P_SUB;
        case CU_OP_MUL: return CU_P_MUL;
        case CU_OP_DIV: return CU_P_DIV;
        case CU_OP_MOD: return is_integer(promoted(lt, rt)) ? CU_P_MOD : -1;
        default: return -1;
        }
    }

    // A string against a constant string: equality, or a pattern of plain bytes that at
    // most ends in one '%'.
    bool string_test(cu_expr_opnode_t *o, cu_expr_node_t *l, cu_expr_node_t *r)
    {
        if (l->type != ZT_CHAR_PTR || l->kind == CU_NODE_CONSTANT || r->type != ZT_CHAR_PTR ||
            r->kind != CU_NODE_CONSTANT || r->value == nullptr)
            return false; // (a constant on the left has no register: its node holds it)
        switch (o->op) {
        case CU_OP_EQ:
        case CU_OP_NE:
        case CU_OP_IN:
        case CU_OP_NOT_IN:
        case CU_OP_CONTAINS: return true;
        case CU_OP_LIKE:
        case CU_OP_NOT_LIKE: {
            auto *pattern = static_cast<const char *>(r->value);
            size_t n = strcspn(pattern, "%_#");
            return pattern[n] == '\0' || (pattern[n] == '%' && pattern[n + 1] == '\0' && n < CU_P_NONE - 1);
        }
        default: return false;
        }
    }
    // 0 for a test of the whole string, else the length of the prefix plus one.
    static size_t prefix_length(cu_expr_opnode_t *o, cu_expr_node_t *r)
    {
        if (o->op != CU_OP_LIKE && o->op != CU_OP_NOT_LIKE)
            return 0;
        auto *pattern = static_cast<const char *>(r->value);
        size_t n = strcspn(pattern, "%");
        return pattern[n] == '%' ? n + 1 : 0;
    }

    unsigned char *block_;
    bool ok_ = true;
    std::vector<cu_expr_reg_t> regs_;
    std::vector<bool> constant_; // registers loaded here, never written
    std::vector<cu_expr_ins_t> code_;
};

} // namespace

} // namespace cu_expr

using cu_expr::Builder;

void cu_expr_build_program(cu_expr_compiler *st)
{
    unsigned char *block = st->block;
    cu_expr_header_t *h = cu_expr_hdr(block);
    try {
        Builder b(block);
        if (!b.build(static_cast<zt_uint16_t>(h->root)))
            return;
        size_t size = sizeof(cu_expr_prog_t) + b.registers().size() * sizeof(cu_expr_reg_t) +
                      b.code().size() * sizeof(cu_expr_ins_t);
        if (static_cast<size_t>(h->free_ptr - block) + cu_round8(size) > CU_EXPR_MAX_BLOCK)
            return;
        // A failed allocation leaves the expression as it was: its tree still evaluates.
        cu_error_t *saved = nullptr;
        cu_get_error_1(&saved);
        zt_uint16_t off = 0;
        int rc = cu_expr_alloc_node(st, size, CU_NODE_PROGRAM, 0, &off);
        cu_pset_error_1(saved);
        cu_rel_error_1(saved);
        if (rc != 0)
            return;
        auto *p = reinterpret_cast<cu_expr_prog_t *>(cu_node_at(st->block, off));
        p->registers = static_cast<zt_uint16_t>(b.registers().size());
        p->count = static_cast<zt_uint16_t>(b.code().size());
        if (!b.registers().empty()) // a program of value slots and constant nodes may have none
            memcpy(cu_prog_regs(p), b.registers().data(), b.registers().size() * sizeof(cu_expr_reg_t));
        memcpy(const_cast<cu_expr_ins_t *>(cu_prog_code(p)), b.code().data(), b.code().size() * sizeof(cu_expr_ins_t));
        cu_expr_hdr(st->block)->state |= CU_EXPR_STATE_PROGRAM;
    } catch (const std::bad_alloc &) {
    }
}
