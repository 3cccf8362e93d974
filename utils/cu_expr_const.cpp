// Binary and resource-handle constants: both are written as strings holding their text
// form ('0x0A0B 0x0C', six hexadecimal numbers). The two readers parse that text; the
// conversions turn a folded list of such strings into a binary or a handle array once,
// at compile time, in the layout of the value form the expression was compiled for.
#include "cu_expr_impl.h"

#include <string.h>

namespace cu_expr {

namespace {

// Parses the text of binaries and resource handles and rewrites a constant node holding an array
// of such strings as an array of the parsed values. Both array conversions find each string
// through the value form and hand it to its reader, convert_binary or convert_rh. Binaries are
// first built in a second node, then either copied back over the strings or left there with the
// caller's node offset redirected; handles go straight over their strings. A null element stays
// null, and a reader's error ends the conversion and is passed on.
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // The terminating zero lands here too, which stops the digit loop of convert_rh at the end of
    // the text.
    return -1;
}

// An empty rest is fine: the second character is read only after a '0'.
bool starts_hex(const char *p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }

const char *skip_spaces(const char *p)
{
    while (*p == ' ')
        ++p;
    return p;
}

template <class Form> int sa2ba(cu_expr_compiler *st, zt_uint16_t *node)
{
    auto *arr = static_cast<zt_array_t *>(cu_node_at(st->block, *node)->value);
    zt_uint32_t count = arr->element_count;
    // An upper bound taken before parsing, as convert_binary checks no room itself. Two digits
    // make a byte and each '0x' only adds slack: '0x0A0B 0x0C' has 11 characters, so 4 + 8 bytes
    // are reserved, while its 3 bytes take 8 with the length.
    size_t need = CU_CONST_DATA + 8 + size_t{8} * count;
    for (zt_uint32_t k = 0; k < count; ++k)
        if (const void *s = Form::datum(arr, k))
            need += 4 + cu_round4(strlen(static_cast<const char *>(s)) / 2);
    zt_uint16_t fresh;
    if (int rc = cu_expr_alloc_node(st, need, CU_NODE_CONSTANT, ZT_BINARY_PTR_ARRAY, &fresh))
        return rc;
    cu_expr_node_t *old = cu_node_at(st->block, *node); // the block may have moved
    cu_expr_node_t *made = cu_node_at(st->block, fresh);
    arr = static_cast<zt_array_t *>(old->value);
    auto *data = static_cast<unsigned char *>(cu_const_data(made));
    auto *out = reinterpret_cast<zt_array_t *>(data);
    out->element_count = count;
    unsigned char *cursor = data + 8 + size_t{8} * count;
    for (zt_uint32_t k = 0; k < count; ++k) {
        auto *s = static_cast<const char *>(Form::datum(arr, k));
        if (s == nullptr) {
            Form::set(out, k, nullptr, 0);
            continue;
        }
        auto *bin = reinterpret_cast<zt_binary_t *>(cursor);
        if (int rc = convert_binary(s, bin)) {
            // The strings are still untouched here, so the old node remains a valid string array.
            cu_expr_discard_node(st, fresh);
            return rc;
        }
        // Rounding keeps the next binary's length field on a 4-byte boundary; the padding is
        // zeroed so that no stale bytes remain in the constant.
        size_t extent = cu_round4(4 + bin->length);
        memset(cursor + 4 + bin->length, 0, extent - 4 - bin->length);
        Form::set(out, k, bin, static_cast<zt_uint32_t>(extent));
        cursor += extent;
    }
    // Too small to take the result: the old node is set aside and the caller's offset now names
    // the new one.
    if (old->size < made->size) {
        old->kind = CU_NODE_SET_ASIDE;
        old->type = 0;
        made->value = data;
        *node = fresh;
        return 0;
    }
    // The binaries fit where the strings were: copy them over and drop the new node.
    auto *dst = static_cast<unsigned char *>(cu_const_data(old));
    memcpy(dst, data, static_cast<size_t>(cursor - data));
    old->type = ZT_BINARY_PTR_ARRAY;
    old->value = dst;
    // Client entries are addresses and still point into the node about to be dropped, so each is
    // moved to the same distance from dst.
    if constexpr (Form::client) {
        auto *moved = reinterpret_cast<zt_array_t *>(dst);
        for (zt_uint32_t k = 0; k < count; ++k)
            if (const void *p = Form::datum(moved, k))
                Form::set(moved, k, dst + (static_cast<const unsigned char *>(p) - data), 0);
    }
    cu_expr_discard_node(st, fresh);
    return 0;
}

// A handle's text is never shorter than the handle (23 characters at least), so each
// handle is written over its own string.
template <class Form> int sa2ra(cu_expr_compiler *st, zt_uint16_t *node)
{
    cu_expr_node_t *n = cu_node_at(st->block, *node);
    n->type = ZT_RSRC_HANDLE_PTR_ARRAY;
    auto *arr = static_cast<zt_array_t *>(n->value);
    for (zt_uint32_t k = 0; k < arr->element_count; ++k) {
        auto *s = const_cast<void *>(Form::datum(arr, k));
        if (s == nullptr)
            continue;
        // Parsed into a local first, because the destination is the very text being read.
        zt_resource_handle_t h;
        if (int rc = convert_rh(static_cast<const char *>(s), &h))
            return rc;
        memcpy(s, &h, sizeof h);
    }
    return 0;
}

} // namespace

int convert_binary(const char *text, zt_binary_t *out)
{
    // The length is stored only on success. Blank text gives a binary of length 0.
    zt_uint32_t n = 0;
    const char *p = skip_spaces(text);
    while (*p != '\0') {
        if (!starts_hex(p))
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BIN_NO_0X);
        p += 2;
        const char *digits = p;
        for (; *p != '\0' && *p != ' '; ++p)
            if (hex_value(*p) < 0)
                return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BIN_BAD_CHAR, p);
        // Counted per group, so '0xABC 0xD' is refused although it has four digits in all.
        if ((p - digits) % 2 != 0)
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_BIN_ODD, p);
        for (; digits < p; digits += 2)
            out->data[n++] = static_cast<zt_uint8_t>(hex_value(digits[0]) << 4 | hex_value(digits[1]));
        p = skip_spaces(p);
    }
    out->length = n;
    return 0;
}

int convert_rh(const char *text, zt_resource_handle_t *out)
{
    zt_uint64_t v[6];
    const char *p = skip_spaces(text);
    for (int i = 0; i < 6; ++i) {
        const char *start = p;
        if (!starts_hex(p))
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_RH_NO_0X, start);
        p += 2;
        // The first two numbers are 16-bit, the others 32-bit. Testing after every digit also
        // keeps value from overflowing, however long the number; leading zeros do no harm.
        zt_uint64_t limit = i < 2 ? 0xFFFF : 0xFFFFFFFF, value = 0;
        const char *digits = p;
        for (int d; (d = hex_value(*p)) >= 0; ++p) {
            value = value * 16 + static_cast<zt_uint64_t>(d);
            if (value > limit)
                return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_RH_BAD_HEX, start);
        }
        if (p == digits)
            return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_RH_BAD_HEX, start);
        // Text that ends after fewer than six numbers fails here, or at the '0x' test if spaces
        // follow the last one.
        if (i < 5) {
            if (*p != ' ')
                return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_RH_TOO_FEW, start);
            p = skip_spaces(p);
        }
        v[i] = value;
    }
    // The first number is the low half: '0x1 0x5' gives 0x00050001.
    out->header = static_cast<zt_uint32_t>(v[0] | v[1] << 16);
    out->id.id1 = static_cast<zt_uint32_t>(v[2]);
    out->id.id2 = static_cast<zt_uint32_t>(v[3]);
    out->id.id3 = static_cast<zt_uint32_t>(v[4]);
    out->id.id4 = static_cast<zt_uint32_t>(v[5]);
    return 0;
}

// *node may name another node afterwards and the block may have moved, so callers must look the
// node up again.
int convert_pmsg_sa2ba(cu_expr_compiler *st, zt_uint16_t *node) { return sa2ba<PmsgForm>(st, node); }
int convert_zt_sa2ba(cu_expr_compiler *st, zt_uint16_t *node) { return sa2ba<ZtForm>(st, node); }
// Works in place: nothing is allocated and *node keeps its value.
int convert_pmsg_sa2ra(cu_expr_compiler *st, zt_uint16_t *node) { return sa2ra<PmsgForm>(st, node); }
int convert_zt_sa2ra(cu_expr_compiler *st, zt_uint16_t *node) { return sa2ra<ZtForm>(st, node); }

} // namespace cu_expr
