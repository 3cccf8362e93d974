// Peer message anchors: found by node number in their domain's table, made on first need
// from pool 3 and kept on the domain's list for the transport to walk.
#include "resmond_blocks.h"

#include <string.h>

#include "resmond_log.h"
#include "resmond_pools.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_pma");

rsm_pma_table rsm_domain_pmas[3];

rsm_pma *get_pma(unsigned domain, uint32_t node)
{
    if (domain > 2)
        LOG_ASSERT(domain, node, "get_pma domain");
    rsm_pma_table &t = rsm_domain_pmas[domain];
    if (node >= 65535 || node >= t.size)
        LOG_ASSERT(node, t.size, "get_pma node");
    if (t.table[node] != nullptr)
        return t.table[node];
    auto *a = static_cast<rsm_pma *>(alloc_element(RSM_POOL_PMA));
    memset(a, 0, sizeof *a);
    a->node = static_cast<uint16_t>(node);
    a->domain = static_cast<uint16_t>(domain);
    t.table[node] = a;
    if (t.tail != nullptr)
        t.tail->next = a;
    else
        t.head = a;
    t.tail = a;
    return a;
}

void free_pma(rsm_pma *a)
{
    rsm_domain_pmas[a->domain].table[a->node] = nullptr;
    free_element(RSM_POOL_PMA, a);
}
