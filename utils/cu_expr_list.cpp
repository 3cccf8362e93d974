// The list operator ",": joins two operands (single values, arrays or range lists) into
// one list in a reusable buffer sized for the worst case. Numbers become a sorted range
// list; strings, binaries and handles are concatenated in operand order, each datum
// copied after the slots on a 4-byte boundary, referred to by offset or pointer by form.
#include "cu_expr_impl.h"

#include <stdint.h>
#include <string.h>

namespace cu_expr {

namespace {

template <class Form>
int array_data_size_t(const void *array, zt_uint32_t elem_type, zt_uint32_t *count, zt_uint32_t *size)
{
    zt_uint64_t bytes = array_bytes<Form>(array, elem_type);
    *count = cu_count_of(array);
    *size = bytes > UINT32_MAX ? UINT32_MAX : static_cast<zt_uint32_t>(bytes);
    return 0;
}

template <class Form>
void concat(const cu_expr_node_t *n, int kind, zt_uint32_t elem_type, zt_array_t *out, unsigned char *&cursor)
{
    if (kind == 0) {
        append_datum<Form>(out, n->value, elem_type, cursor);
        return;
    }
    const zt_uint32_t count = cu_count_of(n->value);
    for (zt_uint32_t k = 0; k < count; ++k)
        append_datum<Form>(out, Form::datum(n->value, k), elem_type, cursor);
}

void merge_numbers(const cu_expr_node_t *l, int kl, const cu_expr_node_t *r, int kr, zt_array_t *out,
                   zt_uint32_t et)
{
    zt_uint32_t tl = element_type(l->type), tr = element_type(r->type);
    // An array operand is a value (read by its bytes), a range-list one a list built here.
    const void *al = l->value, *ar = r->value;
    auto *ll = static_cast<const zt_array_t *>(l->value);
    auto *lr = static_cast<const zt_array_t *>(r->value);
    switch (kl * 3 + kr) {
    case 0: merge_scalar_scalar(tl, l->value, tr, r->value, out, et); break;
    case 1: merge_scalar_array(tl, l->value, tr, ar, out, et); break;
    case 2: merge_scalar_rlist(tl, l->value, tr, lr, out, et); break;
    case 3: merge_scalar_array(tr, r->value, tl, al, out, et); break;
    case 4: merge_array_array(tl, al, tr, ar, out, et); break;
    case 5: merge_array_rlist(tl, al, tr, lr, out, et); break;
    case 6: merge_scalar_rlist(tr, r->value, tl, ll, out, et); break;
    case 7: merge_array_rlist(tr, ar, tl, ll, out, et); break;
    default: merge_rlist_rlist(tl, ll, tr, lr, out, et); break;
    }
}

template <class Form>
int list_op_t(cu_list_ctx_t *ctx, zt_uint32_t, const cu_expr_node_t *l, const cu_expr_node_t *r,
              zt_uint32_t result_type, int, zt_uint32_t *size)
{
    zt_uint32_t et = element_type(result_type);
    const cu_expr_node_t *ops[2] = {l, r};
    int kinds[2];
    zt_uint64_t counts[2], data = 0;
    for (int i = 0; i < 2; ++i) {
        kinds[i] = operand_kind(ops[i]);
        if (kinds[i] == 0) {
            counts[i] = 1;
            data += datum_size(ops[i]->value, ops[i]->type);
        } else {
            counts[i] = cu_count_of(ops[i]->value);
            data += array_bytes<Form>(ops[i]->value, element_type(ops[i]->type));
        }
    }
    zt_uint64_t slots;
    if (is_numeric(et)) {
        // Every value not yet in a range takes two slots; float splits may add ranges,
        // and a range list read with the other signedness may have one range cut in two.
        slots = 0;
        for (int i = 0; i < 2; ++i)
            slots += kinds[i] == 2 ? counts[i] : 2 * counts[i];
        if (is_float(et)) {
            if (slots >= 2)
                slots = 2 * slots - 2;
        } else {
            for (int i = 0; i < 2; ++i)
                if (kinds[i] == 2)
                    slots += CU_RLIST_SPLIT_SLOTS;
        }
        data = 0;
    } else {
        slots = counts[0] + counts[1];
    }
    zt_uint64_t bytes = 8 + 8 * slots + data;
    if (bytes > UINT32_MAX) {
        if (!ctx->at_runtime)
            return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, -1);
        return CU_EXPR_E_NOMEM;
    }
    if (ctx->buffer == nullptr || ctx->capacity < bytes) {
        if (ctx->buffer != nullptr)
            ctx->mem->p_free(ctx->buffer);
        zt_uint32_t want = bytes < 256 ? 256 : static_cast<zt_uint32_t>(bytes);
        ctx->buffer = ctx->mem->p_malloc(want);
        ctx->capacity = ctx->buffer ? want : 0;
        if (ctx->buffer == nullptr) {
            if (!ctx->at_runtime)
                return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, static_cast<int>(want));
            return CU_EXPR_E_NOMEM;
        }
    }
    auto *out = static_cast<zt_array_t *>(ctx->buffer);
    out->element_count = 0;
    out->pad = 0;
    if (is_numeric(et)) {
        merge_numbers(l, kinds[0], r, kinds[1], out, et);
    } else {
        unsigned char *cursor = static_cast<unsigned char *>(ctx->buffer) + 8 + 8 * slots;
        concat<Form>(l, kinds[0], et, out, cursor);
        concat<Form>(r, kinds[1], et, out, cursor);
    }
    *size = static_cast<zt_uint32_t>(bytes);
    return 0;
}

} // namespace

int value_data_size(const void *data, zt_uint32_t type, zt_uint32_t *size)
{
    *size = static_cast<zt_uint32_t>(datum_size(data, type));
    return 0;
}

int array_data_size_pmsg(const void *array, zt_uint32_t elem_type, zt_uint32_t *count, zt_uint32_t *size)
{
    return array_data_size_t<PmsgForm>(array, elem_type, count, size);
}
int array_data_size_zt(const void *array, zt_uint32_t elem_type, zt_uint32_t *count, zt_uint32_t *size)
{
    return array_data_size_t<ZtForm>(array, elem_type, count, size);
}

int list_op_pmsg(cu_list_ctx_t *ctx, zt_uint32_t flags, const cu_expr_node_t *left, const cu_expr_node_t *right,
                 zt_uint32_t result_type, int range_flag, zt_uint32_t *size)
{
    return list_op_t<PmsgForm>(ctx, flags, left, right, result_type, range_flag, size);
}
int list_op_zt(cu_list_ctx_t *ctx, zt_uint32_t flags, const cu_expr_node_t *left, const cu_expr_node_t *right,
               zt_uint32_t result_type, int range_flag, zt_uint32_t *size)
{
    return list_op_t<ZtForm>(ctx, flags, left, right, result_type, range_flag, size);
}

} // namespace cu_expr
