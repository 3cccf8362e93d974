// The session handle table. Its entries stay in the heap after their handle is disabled,
// so that the handle keeps giving "ended" (4) rather than "not valid" (5) until the
// session itself is destroyed; the entry's own copy of the handle tells a reused slot
// from the handle's own. The entry holds one reference to its session, which keeps the
// session alive between the lookup and the lock: both happen under the table's mutex.
#include <stdlib.h>

#include "mc_hndl_table.h"
#include "mc_sess_hndl.h"

namespace {

struct Entry {
    mc_sess_hndl_t she_sess_hndl;
    imc_sess_t *she_session; // null once the handle is disabled
};

imc_hndl_table_t table;

int lookup(mc_sess_hndl_t hndl, bool disable, imc_sess_t **out)
{
    imc_hndl_table_lock lock(table);
    if (int rc = table.init_locked())
        return rc;
    auto *e = static_cast<Entry *>(table.at(hndl >> 8));
    if (e == nullptr || e->she_sess_hndl != hndl)
        return IMC_SET_ERROR(5);
    imc_sess_t *s = e->she_session;
    if (s == nullptr)
        return IMC_SET_ERROR(4);
    pthread_mutex_lock(&s->ses_mutex);
    if (s->ses_sess_hndl != hndl) {
        pthread_mutex_unlock(&s->ses_mutex);
        return IMC_INTERNAL_ERROR();
    }
    if (disable) {
        e->she_session = nullptr;
        --s->ses_refcnt;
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
