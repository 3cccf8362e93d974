// Resource handle lists: each filled entry holds one reference on its handle's control
// block, dropped when the list goes.
#include "resmond_blocks.h"

#include <stdlib.h>

#include "resmond_counters.h"
#include "resmond_mem.h"
#include "resmond_tag.h"

rsm_rhcl *alloc_rhcl(uint32_t capacity)
{
    auto *l = static_cast<rsm_rhcl *>(resmond_malloc_clear(sizeof(rsm_rhcl) + capacity * sizeof(rsm_rhcl_entry)));
    l->tag = kTagRHCL;
    daemon_cntrs[CNT_RHCL_MADE] += 1;
    return l;
}

void free_rhcl(rsm_rhcl *l)
{
    for (uint32_t i = 0; i < l->count; ++i)
        if (l->entries[i].rhcb != nullptr)
            l->entries[i].rhcb->rh_refs -= 1;
    l->tag = 0;
    free(l);
    daemon_cntrs[CNT_RHCL_FREED] += 1;
}
