// The session handle table. Its entries stay in the heap after their handle is disabled,
// so that the handle keeps giving "ended" (4) rather than "not valid" (5) until the
// session itself is destroyed; the entry's own copy of the handle tells a reused slot
// from the handle's own. The entry holds one reference to its session. Lookups pin the
// session and lock it with the table released (mc_hndl_table.h); a handle disabled
// while a lookup waited gives 4.
#include <stdlib.h>

#include "mc_cmdgrp.h"
#include "mc_hndl_table.h"
#include "mc_sess_hndl.h"

namespace {

struct Entry {
    mc_sess_hndl_t she_sess_hndl;
    imc_sess_t *she_session; // null once the handle is disabled
};

imc_hndl_table_t table;

// Table locked: the entry the handle names, or null.
Entry *named(mc_sess_hndl_t hndl)
{
    auto *e = static_cast<Entry *>(table.at(hndl >> 8));
    return e != nullptr && e->she_sess_hndl == hndl ? e : nullptr;
}

int lookup(mc_sess_hndl_t hndl, bool disable, imc_sess_t **out)
{
    auto session = [hndl](int *why) -> imc_sess_t * {
        const Entry *e = named(hndl);
        *why = e == nullptr ? 5 : 4;
        return e != nullptr ? e->she_session : nullptr;
    };
    auto withdraw = [hndl, disable](imc_sess_t *s) {
        if (!disable || s->ses_sess_hndl != hndl)
            return false;
        named(hndl)->she_session = nullptr;
        return true;
    };
    imc_sess_t *s = nullptr;
    if (int rc = table.lookup(session, withdraw, imc_release_sess, 4, &s))
        return rc;
    if (s->ses_sess_hndl != hndl) {
        pthread_mutex_unlock(&s->ses_mutex);
        return IMC_INTERNAL_ERROR();
    }
    *out = s;
    return 0;
}

// The first live session from index `from` on; the scan stops at the highest index used.
int scan(zt_uint32_t from, mc_sess_hndl_t *hndl)
{
    imc_hndl_table_lock lock(table);
    for (zt_uint32_t i = from; table.initialised && i <= table.highest; ++i) {
        const auto *e = static_cast<const Entry *>(table.at(i));
        if (e != nullptr && e->she_session != nullptr) {
            *hndl = e->she_sess_hndl;
            return 1;
        }
    }
    return 0;
}

} // namespace

int imc_create_sess_hndl(mc_sess_hndl_t *out, imc_sess_t *s)
{
    auto *e = static_cast<Entry *>(calloc(1, sizeof(Entry)));
    if (e == nullptr)
        return IMC_SET_ERROR(18);
    imc_hndl_table_lock lock(table);
    mc_sess_hndl_t h = 0;
    if (int rc = table.add(e, &h)) {
        free(e);
        return rc;
    }
    e->she_sess_hndl = h;
    e->she_session = s;
    s->ses_sess_hndl = h;
    ++s->ses_refcnt;
    *out = h;
    return 0;
}

int imc_access_sess_by_hndl(mc_sess_hndl_t hndl, imc_sess_t **out) { return lookup(hndl, false, out); }

int imc_disable_sess_hndl(mc_sess_hndl_t hndl, imc_sess_t **out) { return lookup(hndl, true, out); }

int imc_destroy_sess_hndl(mc_sess_hndl_t hndl)
{
    imc_hndl_table_lock lock(table);
    auto *e = static_cast<Entry *>(table.at(hndl >> 8));
    if (e == nullptr || e->she_sess_hndl != hndl || e->she_session != nullptr)
        return 0;
    ih_rem_elem(&table.heap, hndl >> 8, nullptr);
    e->she_sess_hndl = IMC_NO_HANDLE;
    free(e);
    return 0;
}

int imc_first_sess_hndl(mc_sess_hndl_t *hndl) { return scan(0, hndl); }

int imc_next_sess_hndl(mc_sess_hndl_t *hndl)
{
    const zt_uint32_t index = *hndl >> 8;
    return index >= imc_hndl_table_t::INDEX_MAX ? 0 : scan(index + 1, hndl);
}
