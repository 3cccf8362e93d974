// The command-group handle table: the heap holds the groups themselves. The table's
// reference keeps a group alive between the lookup and the lock, both under the table's
// mutex; the group's own copy of its handle tells a reused slot (or a stale sequence
// byte) from the handle that names it.
#include "mc_cmdgrp_hndl.h"

namespace {

constexpr zt_uint32_t INDEX_MAX = 0xFFFFFE;

struct Table {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool initialised = false;
    ih_heap_t heap{};
    zt_uint32_t created = 0;
};
Table table;

class TableLock {
public:
    TableLock() { pthread_mutex_lock(&table.mutex); }
    ~TableLock() { pthread_mutex_unlock(&table.mutex); }
    TableLock(const TableLock &) = delete;
    TableLock &operator=(const TableLock &) = delete;
};

int init_locked()
{
    if (table.initialised)
        return 0;
    if (ih_init(&table.heap, INDEX_MAX) != IH_OK)
        return IMC_INTERNAL_ERROR();
    table.initialised = true;
    return 0;
}

int lookup(mc_cmdgrp_hndl_t hndl, bool destroy, imc_cmdgrp_t **out)
{
    TableLock lock;
    if (int rc = init_locked())
        return rc;
    void *e = nullptr;
    if (ih_get_elem(&table.heap, hndl >> 8, &e) != 1)
        return IMC_SET_ERROR(8);
    auto *g = static_cast<imc_cmdgrp_t *>(e);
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
    TableLock lock;
    if (int rc = init_locked())
        return rc;
    zt_uint32_t index = 0;
    if (int rc = ih_add_elem(&table.heap, &index, g); rc != IH_OK) {
        if (rc == IH_NO_MEMORY)
            IMC_SET_ERROR(18);
        return IMC_INTERNAL_ERROR();
    }
    if (index > INDEX_MAX) {
        ih_rem_elem(&table.heap, index, nullptr);
        return IMC_INTERNAL_ERROR();
    }
    const mc_cmdgrp_hndl_t h = index << 8 | zt_uint8_t(++table.created);
    ++g->cgp_refcnt;
    g->cgp_cmdgrp_hndl = h;
    *out = h;
    return 0;
}

int imc_access_cmdgrp_by_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out) { return lookup(hndl, false, out); }

int imc_destroy_cmdgrp_hndl(mc_cmdgrp_hndl_t hndl, imc_cmdgrp_t **out) { return lookup(hndl, true, out); }
