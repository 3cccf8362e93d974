// The command-group handle table: the heap holds the groups themselves. The table's
// reference keeps a group alive between the lookup and the lock, both under the table's
// mutex; the group's own copy of its handle tells a reused slot (or a stale sequence
// byte) from the handle that names it.
#include "mc_cmdgrp_hndl.h"
#include "mc_hndl_table.h"

namespace {

imc_hndl_table_t table;

int lookup(mc_cmdgrp_hndl_t hndl, bool destroy, imc_cmdgrp_t **out)
{
    imc_hndl_table_lock lock(table);
    if (int rc = table.init_locked())
        return rc;
    auto *g = static_cast<imc_cmdgrp_t *>(table.at(hndl >> 8));
    if (g == nullptr)
        return IMC_SET_ERROR(8);
    pthread_mutex_lock(&g->cgp_mutex);
    if (g->cgp_cmdgrp_hndl != hndl) {
        pthread_mutex_unlock(&g->cgp_mutex);
        return IMC_SET_ERROR(8);
    }
    if (destroy) {
        ih_rem_elem(&table.heap, hndl >> 8, nullptr);
        --g->cgp_refcnt;
        g->cgp_cmdgrp_hndl = IMC_NO_HANDLE;
    }
    *out = g;
    return 0;
}

} // namespace

int imc_create_cmdgrp_hndl(mc_cmdgrp_hndl_t *out, imc_cmdgrp_t *g)
{
    imc_hndl_table_lock lock(table);
    mc_cmdgrp_hndl_t h = 0;
    if (int rc = table.add(g, &h))
        return rc;
    ++g->cgp_refcnt;
    g->cgp_cmdgrp_hndl = h;
    *out = h;
    return 0;
}

int imc_access_cmdgrp_by_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out) { return lookup(hndl, false, out); }

int imc_destroy_cmdgrp_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out) { return lookup(hndl, true, out); }
