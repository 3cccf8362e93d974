// The session handle table. Its entries stay in the heap after their handle is disabled,
// so that the handle keeps giving "ended" (4) rather than "not valid" (5) until the
// session itself is destroyed; the entry's own copy of the handle tells a reused slot
// from the handle's own. The entry holds one reference to its session, which keeps the
// session alive between the lookup and the lock: both happen under the table's mutex.
#include <stdlib.h>

#include "mc_sess_hndl.h"

namespace {

constexpr zt_uint32_t INDEX_MAX = 0xFFFFFE; // 0xFFFFFF is the index of "no handle"

struct Entry {
    mc_sess_hndl_t she_sess_hndl;
    imc_sess_t *she_session; // null once the handle is disabled
};

struct Table {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    bool initialised = false;
    ih_heap_t heap{};
    zt_uint32_t highest = 0; // the largest index ever handed out: iteration stops there
    zt_uint32_t created = 0; // handles made so far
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

Entry *entry_at(zt_uint32_t index)
{
    void *e = nullptr;
    return ih_get_elem(&table.heap, index, &e) == 1 ? static_cast<Entry *>(e) : nullptr;
}

int lookup(mc_sess_hndl_t hndl, bool disable, imc_sess_t **out)
{
    TableLock lock;
    if (int rc = init_locked())
        return rc;
    Entry *e = entry_at(hndl >> 8);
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

// The first live session from index `from` on.
int scan(zt_uint32_t from, mc_sess_hndl_t *hndl)
{
    TableLock lock;
    if (!table.initialised)
        return 0;
    for (zt_uint32_t i = from; i <= table.highest; ++i) {
        const Entry *e = entry_at(i);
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
    TableLock lock;
    int rc = init_locked();
    zt_uint32_t index = 0;
    if (rc == 0 && (rc = ih_add_elem(&table.heap, &index, e)) != IH_OK) {
        if (rc == IH_NO_MEMORY)
            IMC_SET_ERROR(18);
        rc = IMC_INTERNAL_ERROR();
    } else if (rc == 0 && index > INDEX_MAX) {
        ih_rem_elem(&table.heap, index, nullptr);
        rc = IMC_INTERNAL_ERROR();
    }
    if (rc != 0) {
        free(e);
        return rc;
    }
    // The n-th handle (from 0) gets (n + 1) modulo 256.
    const mc_sess_hndl_t h = index << 8 | zt_uint8_t(++table.created);
    e->she_sess_hndl = h;
    e->she_session = s;
    s->ses_sess_hndl = h;
    ++s->ses_refcnt;
    if (index > table.highest)
        table.highest = index;
    *out = h;
    return 0;
}

int imc_access_sess_by_hndl(mc_sess_hndl_t hndl, imc_sess_t **out) { return lookup(hndl, false, out); }

int imc_disable_sess_hndl(mc_sess_hndl_t hndl, imc_sess_t **out) { return lookup(hndl, true, out); }

int imc_destroy_sess_hndl(mc_sess_hndl_t hndl)
{
    TableLock lock;
    if (!table.initialised)
        return 0;
    Entry *e = entry_at(hndl >> 8);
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
    return index >= INDEX_MAX ? 0 : scan(index + 1, hndl);
}
