// Message buffer chains: one zero-filled allocation of the header and its piece entries;
// a piece's own buffer is a separate allocation that the chain frees with itself.
#include "resmond_xcb.h"

#include <stdarg.h>
#include <stdlib.h>

#include "resmond_counters.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_tag.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_xcb");

namespace {

constexpr unsigned kMaxPieces = XCB_MAX_PIECES;

size_t bytes_for(unsigned pieces) { return sizeof(rsm_xcb) + pieces * sizeof(rsm_xcb_piece); }

int freed_counter(uint8_t kind)
{
    if (kind <= XCB_MCMDLIST)
        return CNT_XCB_FREED_KIND + kind;
    if (kind >= XCB_CLIENT_CMD && kind <= XCB_RM_CMD)
        return CNT_XCB_FREED_KIND + 2 + (kind - XCB_CLIENT_CMD);
    return CNT_XCB_FREED_OTHER;
}

} // namespace

void rsm_xcb_enqueue(rsm_xcb_queue *queue, rsm_xcb *chain)
{
    chain->next = nullptr;
    if (queue->tail != nullptr)
        queue->tail->next = chain;
    else
        queue->head = chain;
    queue->tail = chain;
}

rsm_xcb *alloc_xcb(rsm_xcb_queue *queue, unsigned count, ...)
{
    if (count < 1 || count > kMaxPieces)
        LOG_ASSERT(count, kMaxPieces, "alloc_xcb");
    auto *x = static_cast<rsm_xcb *>(resmond_malloc_clear(bytes_for(count)));
    x->tag = kTagXCB0;
    x->allocated = static_cast<uint16_t>(count);
    daemon_cntrs[CNT_XCB_MADE] += 1;
    va_list ap;
    va_start(ap, count);
    uint32_t last = 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t size = va_arg(ap, uint32_t);
        if (size == XCB_SIZE_END)
            break;
        if (size == XCB_SIZE_REPEAT) {
            const uint32_t each = last < 2 ? 512 : last;
            for (; i < count; ++i) {
                x->pieces[i].addr = resmond_malloc(each);
                x->pieces[i].size = each;
            }
            break;
        }
        last = size;
        if (size > 1) {
            x->pieces[i].addr = resmond_malloc(size);
            x->pieces[i].size = size;
        }
    }
    va_end(ap);
    if (queue != nullptr)
        rsm_xcb_enqueue(queue, x);
    return x;
}

rsm_xcb *realloc_xcb(rsm_xcb *chain, unsigned more)
{
    const unsigned old = chain->allocated;
    const unsigned want = old + more + 4;
    if (want > kMaxPieces)
        LOG_ASSERT(want, kMaxPieces, "realloc_xcb");
    chain = static_cast<rsm_xcb *>(resmond_realloc_clear(chain, bytes_for(want), bytes_for(old)));
    chain->allocated = static_cast<uint16_t>(want);
    return chain;
}

void free_xcb(rsm_xcb *chain)
{
    daemon_cntrs[CNT_XCB_FREED] += 1;
    daemon_cntrs[freed_counter(chain->kind)] += 1;
    for (unsigned i = 0; i < chain->allocated; ++i)
        if (chain->pieces[i].size != 0)
            free(chain->pieces[i].addr);
    chain->tag = 0;
    free(chain);
}
