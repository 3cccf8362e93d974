// The session handle table. Its entries stay in the heap after their handle is disabled,
// so that the handle keeps giving "ended" (4) rather than "not valid" (5) until the
// session itself is destroyed; the entry's own copy of the handle tells a reused slot
// from the handle's own. The entry holds one reference to its session.
//
// A lookup does not lock the session under the table's mutex: one session held long (a
// callback, a slow write) would stop every other thread's lookup. It pins the session
// under the table's mutex instead (ses_hndl_pins, guarded by that mutex), locks it with
// the table released, and then looks again: a handle withdrawn meanwhile gives 4, as if
// the lookup had come after. While a pin is out the handle's reference stays, so the
// session cannot go between the table and its lock: whoever leaves the entry withdrawn
// with no pin left (the withdrawing lookup, or else the last pinned one) drops it, with
// the session locked as every change of ses_refcnt is.
#include <stdlib.h>

#include "mc_cmdgrp.h"
#include "mc_hndl_table.h"
#include "mc_internal.h"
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
    imc_sess_t *s = nullptr;
    {
        imc_hndl_table_lock lock(table);
        if (int rc = table.init_locked())
            return rc;
        const Entry *e = named(hndl);
        if (e == nullptr)
            return IMC_SET_ERROR(5);
        if ((s = e->she_session) == nullptr)
            return IMC_SET_ERROR(4);
        ++s->ses_hndl_pins;
    }
    pthread_mutex_lock(&s->ses_mutex);
    bool live, drop;
    {
        imc_hndl_table_lock lock(table);
        Entry *e = named(hndl);
        live = e != nullptr && e->she_session == s;
        --s->ses_hndl_pins;
        const bool withdraw = live && disable && s->ses_sess_hndl == hndl;
        if (withdraw)
            e->she_session = nullptr;
        drop = (withdraw || !live) && s->ses_hndl_pins == 0;
    }
    if (drop)
        --s->ses_refcnt;
    if (!live) {
        ImcNoCancel no_cancel; // the session may go with this lookup
        imc_release_sess(s);
        return IMC_SET_ERROR(4);
    }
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
