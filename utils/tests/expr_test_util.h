// Shared pieces of the expression tests: a variable table behind the validate callback,
// the current error read back as number and default-format text, a compiled expression
// that frees itself, and a printer that writes a compiled tree as an S-expression.
#ifndef EXPR_TEST_UTIL_H
#define EXPR_TEST_UTIL_H

#include <stdlib.h>
#include <string.h>

#include <string>

#include <cu_error.h>
#include <cu_expr.h>
#include <cu_msgs.h>

#include "cu_expr_impl.h"

namespace expr_test {

struct Var {
    const char *name;
    zt_data_type_t type;
    zt_uint32_t id;
};

// Plain variables, by id.
inline const Var kVars[] = {
    {"i32", ZT_INT32, 0},        {"u32", ZT_UINT32, 1},          {"i64", ZT_INT64, 2},
    {"u64", ZT_UINT64, 3},       {"f32", ZT_FLOAT32, 4},         {"f64", ZT_FLOAT64, 5},
    {"s", ZT_CHAR_PTR, 6},       {"b", ZT_BINARY_PTR, 7},        {"h", ZT_RSRC_HANDLE_PTR, 8},
    {"sd", ZT_SD_PTR, 9},        {"sbs", ZT_SBS_PTR, 10},        {"ai", ZT_INT32_ARRAY, 11},
    {"as", ZT_CHAR_PTR_ARRAY, 12}, {"ab", ZT_BINARY_PTR_ARRAY, 13}, {"ah", ZT_RSRC_HANDLE_PTR_ARRAY, 14},
    {"sa", ZT_SD_PTR_ARRAY, 15}, {"af", ZT_FLOAT64_ARRAY, 16},   {"x", ZT_INT32, 17},
    {"y", ZT_INT32, 18},         {"Attr", ZT_INT32, 19},         {"name", ZT_CHAR_PTR, 20},
    {"big", ZT_INT32, 1000},     {"a@b", ZT_INT32, 21},          {"$d", ZT_INT32, 22},
};
// Fields of the structured data sd (id 9) and of the elements of sa (id 15).
inline const Var kFields[] = {
    {"f", ZT_INT32, 0}, {"g", ZT_CHAR_PTR, 1}, {"arr", ZT_INT32_ARRAY, 2}, {"inner", ZT_SD_PTR, 3},
};

inline int validate(void *, char *name, unsigned int length, unsigned int struct_id, cu_validate_data_t *out)
{
    if (strlen(name) != length)
        return -1;
    if (struct_id == 0xFFFFFFFFu) {
        for (const Var &v : kVars)
            if (strcmp(v.name, name) == 0) {
                *out = {v.type, v.id};
                return 0;
            }
        return -1;
    }
    if (struct_id != 9 && struct_id != 15)
        return -1;
    for (const Var &v : kFields)
        if (strcmp(v.name, name) == 0) {
            *out = {v.type, v.id};
            return 0;
        }
    return -1;
}

inline const char *var_name(zt_int32_t id)
{
    for (const Var &v : kVars)
        if (static_cast<zt_int32_t>(v.id) == id)
            return v.name;
    return id == static_cast<zt_int32_t>(CU_SPECIAL_VAR_BASE) ? "__NodeID" : "?";
}

struct Error {
    int id = 0;
    int msgnum = 0;
    std::string catalog;
    int set = 0;
    std::string text; // the default format filled with the arguments
};

inline Error current_error()
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    Error e;
    e.id = err->cu_error_id;
    e.msgnum = err->cu_msg_num;
    e.catalog = err->cu_msg_cat ? err->cu_msg_cat : "";
    e.set = err->cu_msg_set;
    if (err->cu_msg_default != nullptr) {
        char *msg = nullptr;
        cu_fmt_errmsg_1(err->cu_msg_default, err->cu_args, err->cu_arg_cnt, &msg);
        e.text = msg;
        cu_rel_errmsg_1(msg);
    }
    cu_rel_error_1(err);
    return e;
}

// A compiled expression released at the end of its scope.
class Compiled {
public:
    explicit Compiled(const char *text, unsigned int flags = 0)
    {
        rc_ = cu_comp_expr_1(text, flags, validate, nullptr, &block_);
    }
    ~Compiled()
    {
        if (rc_ == 0)
            cu_free_expr_1(block_, 0);
    }
    Compiled(const Compiled &) = delete;
    Compiled &operator=(const Compiled &) = delete;

    int rc() const { return rc_; }
    void *block() const { return block_; }
    cu_expr_header_t *header() const { return cu_expr_hdr(block_); }
    cu_expr_node_t *node(zt_uint16_t off) const { return cu_node_at(block_, off); }
    cu_expr_node_t *root() const { return node(static_cast<zt_uint16_t>(header()->root)); }

private:
    int rc_ = -1;
    void *block_ = nullptr;
};

inline std::string number_text(zt_uint32_t type, const void *v)
{
    char buf[64];
    switch (type) {
    case ZT_INT32: snprintf(buf, sizeof buf, "%d", *static_cast<const zt_int32_t *>(v)); break;
    case ZT_UINT32: snprintf(buf, sizeof buf, "%uu", *static_cast<const zt_uint32_t *>(v)); break;
    case ZT_INT64: snprintf(buf, sizeof buf, "%lldL", static_cast<long long>(*static_cast<const zt_int64_t *>(v))); break;
    case ZT_UINT64: snprintf(buf, sizeof buf, "%lluUL", static_cast<unsigned long long>(*static_cast<const zt_uint64_t *>(v))); break;
    case ZT_FLOAT32: snprintf(buf, sizeof buf, "%gf", *static_cast<const float *>(v)); break;
    default: snprintf(buf, sizeof buf, "%g", *static_cast<const double *>(v)); break;
    }
    return buf;
}

// Writes the tree: (op left right), names with their indexes, constants with a type
// suffix (u, L, UL, f), strings quoted, range lists as {lo..hi,...}.
inline std::string tree(void *block, zt_uint16_t off)
{
    cu_expr_node_t *n = cu_node_at(block, off);
    if (n->kind == CU_NODE_OPERATOR) {
        cu_expr_opnode_t *op = cu_as_op(n);
        const char *sp = op->op == CU_OP_NEG ? "neg" : cu_expr::op_info[op->op].spelling;
        std::string s = std::string("(") + sp;
        if (op->left)
            s += " " + tree(block, op->left);
        return s + " " + tree(block, op->right) + ")";
    }
    if (n->kind == CU_NODE_VARIABLE) {
        cu_expr_varnode_t *v = cu_as_var(n);
        std::string s = var_name(v->variable_id);
        if (v->sd_index != -1)
            s += "[" + std::to_string(v->sd_index) + "]";
        if (v->field_id != -1)
            s += "." + std::string(kFields[v->field_id].name);
        if (v->element_index != -1)
            s += "[" + std::to_string(v->element_index) + "]";
        return s;
    }
    if (n->type == ZT_CHAR_PTR)
        return std::string("'") + static_cast<const char *>(cu_const_data(n)) + "'";
    if (cu_expr::is_array(n->type) && (n->node_flags & CU_NODE_RANGE_LIST)) {
        auto *a = static_cast<const zt_array_t *>(n->value);
        zt_uint32_t et = cu_expr::element_type(n->type);
        std::string s = "{";
        for (zt_uint32_t k = 0; k + 1 < a->element_count; k += 2) {
            if (k)
                s += ",";
            s += number_text(et, &a->elements[k]) + ".." + number_text(et, &a->elements[k + 1]);
        }
        return s + "}";
    }
    if (cu_expr::is_numeric(n->type))
        return number_text(n->type, n->value);
    return "<" + std::to_string(n->type) + ">";
}

inline std::string tree(const Compiled &c) { return tree(c.block(), static_cast<zt_uint16_t>(c.header()->root)); }

// Memory functions that count what is live and can be told to fail the n-th request.
struct CountingMem {
    static inline long live = 0;
    static inline long calls = 0;
    static inline long fail_at = 0; // 0: never
    static inline bool move_on_realloc = false;

    static bool refuse() { return fail_at != 0 && ++calls == fail_at; }
    static void *p_malloc(size_t n)
    {
        if (refuse())
            return nullptr;
        void *p = malloc(n + 16);
        if (!p)
            return nullptr;
        memcpy(p, &n, sizeof n);
        ++live;
        return static_cast<char *>(p) + 16;
    }
    static void p_free(void *p)
    {
        if (!p)
            return;
        --live;
        free(static_cast<char *>(p) - 16);
    }
    // With move_on_realloc every successful resize lands somewhere else.
    static void *p_realloc(void *p, size_t n)
    {
        if (!p)
            return p_malloc(n);
        if (refuse())
            return nullptr;
        size_t old;
        memcpy(&old, static_cast<char *>(p) - 16, sizeof old);
        if (move_on_realloc) {
            void *q = malloc(n + 16);
            if (!q)
                return nullptr;
            memcpy(q, &n, sizeof n);
            memcpy(static_cast<char *>(q) + 16, p, old < n ? old : n);
            free(static_cast<char *>(p) - 16);
            return static_cast<char *>(q) + 16;
        }
        void *q = realloc(static_cast<char *>(p) - 16, n + 16);
        if (!q)
            return nullptr;
        memcpy(q, &n, sizeof n);
        return static_cast<char *>(q) + 16;
    }
    static void reset()
    {
        live = calls = fail_at = 0;
        move_on_realloc = false;
    }
    static const cu_mem_funcs_t *table()
    {
        static const cu_mem_funcs_t t = {p_malloc, p_free, p_realloc};
        return &t;
    }
};

} // namespace expr_test

#endif
