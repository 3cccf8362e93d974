// The command-group handle table: the heap holds the groups themselves, and the table
// holds a reference while the handle exists; the group's own copy of its handle (written
// with both the table and the group locked) tells a reused slot, or a stale sequence
// byte, from the handle that names it. Lookups pin the group and lock it with the table
// released (mc_hndl_table.h); a handle removed while a lookup waited gives 8, as any
// handle that names no group does.
#include "mc_cmdgrp_hndl.h"
#include "mc_hndl_table.h"

namespace {

imc_hndl_table_t table;

int lookup(mc_cmdgrp_hndl_t hndl, bool destroy, imc_cmdgrp_t **out)
{
    auto group = [hndl](int *why) -> imc_cmdgrp_t * {
        auto *g = static_cast<imc_cmdgrp_t *>(table.at(hndl >> 8));
        *why = 8;
        return g != nullptr && g->cgp_cmdgrp_hndl == hndl ? g : nullptr;
    };
    auto withdraw = [hndl, destroy](imc_cmdgrp_t *g) {
        if (!destroy)
            return false;
        ih_rem_elem(&table.heap, hndl >> 8, nullptr);
        g->cgp_cmdgrp_hndl = IMC_NO_HANDLE;
        return true;
    };
    auto release = [](imc_cmdgrp_t *g) {
        const bool gone = g->cgp_refcnt == 0;
        pthread_mutex_unlock(&g->cgp_mutex);
        if (gone)
            imc_destroy_cmdgrp(g);
    };
    return table.lookup(group, withdraw, release, 8, out);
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
