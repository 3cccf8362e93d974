// The node store of a compiled expression: one block from the caller's memory functions,
// grown geometrically while compiling and shrunk once at the end. Nodes are found by
// offset; when the block moves, the pointers that point into it are rebased, and no
// block ever outgrows the 16-bit offsets that address its nodes.
#include "cu_expr_impl.h"
#include "cu_expr_regex.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cu_internal.h"

// Hands out nodes inside one movable block and finally gives the block back. cu_expr_alloc_node
// creates the block on the first request and later appends at free_ptr; when room runs out it goes
// through resize, which calls rebase if the block has moved. Node pointers held across an
// allocation may therefore be stale, while offsets stay good. The two discard functions take nodes
// back, cu_expr_shrink trims the tail, and cu_expr_release frees compiled patterns before the
// block that points to them.
const cu_mem_funcs_t cu_expr_std_mem = {malloc, free, realloc};

// Records the message and hands back its own code, so a caller can report and leave with one
// return statement. The arguments after msgnum must fit the format of that message.
int cu_expr_raise(int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    cu_vset_error_1(code, nullptr, CU_MSG_CATALOG, CU_MSG_SET, msgnum, cu_msg_default(msgnum), ap);
    va_end(ap);
    return code;
}

namespace {

constexpr size_t kFirstNode = sizeof(cu_expr_header_t);
constexpr size_t kFirstBlock = 1024;

size_t used_of(const unsigned char *block)
{
    return static_cast<size_t>(cu_expr_hdr(const_cast<unsigned char *>(block))->free_ptr - block);
}

bool is_pointer_array(zt_uint32_t type)
{
    return type == ZT_CHAR_PTR_ARRAY || type == ZT_BINARY_PTR_ARRAY || type == ZT_RSRC_HANDLE_PTR_ARRAY;
}

// Moves every pointer into the old block [old_base, old_base + old_cap) to the same
// place in the new one. A compiled pattern lies outside the block and stays.
void rebase(unsigned char *nb, uintptr_t old_base, size_t old_cap, size_t used, size_t last_off)
{
    // The old block is already gone when this runs, so its address is compared as an integer and
    // never dereferenced.
    auto inside = [&](const void *p) {
        uintptr_t v = reinterpret_cast<uintptr_t>(p);
        return v >= old_base && v < old_base + old_cap;
    };
    auto moved = [&](const void *p) { return nb + (reinterpret_cast<uintptr_t>(p) - old_base); };
    cu_expr_header_t *h = cu_expr_hdr(nb);
    // free_ptr can equal the old end, which the half-open test would call outside, so it is set
    // from its offset instead.
    h->free_ptr = nb + used;
    h->last_node = last_off ? nb + last_off : nullptr;
    bool client = h->flags & CU_EXPR_CLIENT_FORM;
    for (size_t off = kFirstNode; off < used;) {
        cu_expr_node_t *n = cu_node_at(nb, static_cast<zt_uint16_t>(off));
        if (n->value != nullptr && inside(n->value))
            n->value = moved(n->value);
        if (client && n->kind == CU_NODE_CONSTANT && is_pointer_array(n->type) && n->value != nullptr) {
            auto *arr = static_cast<zt_array_t *>(n->value);
            for (zt_uint32_t k = 0; k < arr->element_count; ++k) {
                void *&slot = reinterpret_cast<void *&>(arr->elements[k]);
                if (slot != nullptr && inside(slot))
                    slot = moved(slot);
            }
        }
        off += n->size;
    }
}

// Reallocates the block to `cap` bytes; false (block unchanged) when that fails.
bool resize(cu_expr_compiler *st, size_t cap)
{
    unsigned char *ob = st->block;
    cu_expr_header_t *h = cu_expr_hdr(ob);
    // Everything measured from the old block is taken before p_realloc, because the old pointers
    // mean nothing afterwards.
    size_t used = used_of(ob);
    size_t old_cap = static_cast<size_t>(h->end_ptr - ob);
    size_t last_off = h->last_node ? static_cast<size_t>(h->last_node - ob) : 0;
    uintptr_t old_base = reinterpret_cast<uintptr_t>(ob);
    auto *nb = static_cast<unsigned char *>(st->mem->p_realloc(ob, cap));
    if (nb == nullptr)
        return false;
    st->block = nb;
    cu_expr_hdr(nb)->end_ptr = nb + cap;
    if (nb != ob)
        rebase(nb, old_base, old_cap, used, last_off);
    return true;
}

} // namespace

int cu_expr_alloc_node(cu_expr_compiler *st, size_t request, zt_uint16_t kind, zt_uint32_t type,
                       zt_uint16_t *off)
{
    size_t size = cu_round8(request);
    // Refused before the sums below, so that size * 3 and used + size cannot wrap.
    if (size > CU_EXPR_MAX_BLOCK - kFirstNode)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_LARGE);
    if (st->block == nullptr) {
        size_t cap = size * 3 > kFirstBlock ? size * 3 : kFirstBlock;
        if (cap < kFirstNode + size)
            cap = kFirstNode + size;
        if (cap > CU_EXPR_MAX_BLOCK)
            cap = CU_EXPR_MAX_BLOCK;
        auto *b = static_cast<unsigned char *>(st->mem->p_malloc(cap));
        if (b == nullptr)
            return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, static_cast<int>(cap));
        memset(b, 0, kFirstNode);
        cu_expr_header_t *h = cu_expr_hdr(b);
        h->end_ptr = b + cap;
        h->free_ptr = b + kFirstNode;
        h->last_node = nullptr;
        h->flags = st->flags;
        st->block = b;
    }
    cu_expr_header_t *h = cu_expr_hdr(st->block);
    size_t used = used_of(st->block);
    if (used + size > CU_EXPR_MAX_BLOCK)
        return cu_expr_raise(CU_EXPR_E_SYNTAX, CU_MSG_TOO_LARGE);
    size_t cap = static_cast<size_t>(h->end_ptr - st->block);
    if (cap - used < size) {
        // With a capacity of 1024, a node of 48 bytes that no longer fits doubles it to 2048, and
        // one of 3000 asks for 1024 + 6000 = 7024. The cut to CU_EXPR_MAX_BLOCK still leaves room,
        // as used + size was checked against it.
        size_t grown = size > cap ? cap + 2 * size : 2 * cap;
        if (grown > CU_EXPR_MAX_BLOCK)
            grown = CU_EXPR_MAX_BLOCK;
        if (!resize(st, grown))
            return cu_expr_raise(CU_EXPR_E_NOMEM, CU_MSG_NO_MEMORY, static_cast<int>(grown));
        h = cu_expr_hdr(st->block);
    }
    unsigned char *p = h->free_ptr;
    // Space given back by a discard still holds old bytes, and rebase takes a null value to mean
    // that there is nothing to move.
    memset(p, 0, size);
    auto *n = reinterpret_cast<cu_expr_node_t *>(p);
    // Distance back to the previous node, 0 for the first one; cu_expr_discard_from steps back by
    // it.
    n->prev = h->last_node ? static_cast<zt_uint16_t>(p - h->last_node) : 0;
    n->size = static_cast<zt_uint16_t>(size);
    n->kind = kind;
    n->type = static_cast<zt_uint16_t>(type);
    h->last_node = p;
    h->free_ptr = p + size;
    *off = cu_node_off(st->block, p);
    return 0;
}

// Cuts the block back to off, which must be the start of a node: this node and all nodes after it
// are gone, and the next allocation reuses their space.
void cu_expr_discard_from(cu_expr_compiler *st, zt_uint16_t off)
{
    cu_expr_header_t *h = cu_expr_hdr(st->block);
    cu_expr_node_t *n = cu_node_at(st->block, off);
    h->last_node = n->prev ? reinterpret_cast<unsigned char *>(n) - n->prev : nullptr;
    h->free_ptr = reinterpret_cast<unsigned char *>(n);
}

void cu_expr_discard_node(cu_expr_compiler *st, zt_uint16_t off)
{
    cu_expr_node_t *n = cu_node_at(st->block, off);
    if (reinterpret_cast<unsigned char *>(n) == cu_expr_hdr(st->block)->last_node) {
        cu_expr_discard_from(st, off);
    } else {
        // A node in the middle cannot be given back without moving the later ones, so it keeps its
        // size, by which the walks in rebase and cu_expr_release step over it.
        n->kind = CU_NODE_SET_ASIDE;
        n->type = 0;
    }
}

void cu_expr_shrink(cu_expr_compiler *st)
{
    cu_expr_header_t *h = cu_expr_hdr(st->block);
    if (h->end_ptr - h->free_ptr > 64)
        resize(st, used_of(st->block)); // on failure the block simply stays larger
}

void cu_expr_release(const cu_mem_funcs_t *mem, void *block)
{
    if (block == nullptr)
        return;
    auto *b = static_cast<unsigned char *>(block);
    cu_expr_header_t *h = cu_expr_hdr(b);
    // The state bit is set when a pattern is compiled, so a block without patterns is freed
    // without a walk.
    if (h->state & CU_EXPR_STATE_PATTERNS) {
        size_t used = used_of(b);
        for (size_t off = kFirstNode; off < used;) {
            cu_expr_node_t *n = cu_node_at(b, static_cast<zt_uint16_t>(off));
            if (n->kind == CU_NODE_CONSTANT && (n->node_flags & CU_NODE_PATTERN))
                cu_expr::regex_free(mem, static_cast<cu_expr::Regex *>(n->value));
            off += n->size;
        }
    }
    mem->p_free(block);
}
