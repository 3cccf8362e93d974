// What the two handle tables share: a heap of entries under a static mutex, made on
// first use, the handles it hands out (the entry's index in bits 8-31 and a sequence
// byte, (n + 1) modulo 256 for the table's n-th handle counting from 0), and the lookup
// that turns a handle into its record, locked.
//
// A lookup does not lock the record under the table's mutex: one record held long
// would stop every other thread's lookup, and the record's holder may itself want the
// table (a new handle is made with its record locked). It pins the record under the
// table's mutex instead (a count guarded by that mutex), locks it with the table
// released, and then looks again: a handle withdrawn meanwhile gives the table's
// "withdrawn" error, as if the lookup had come after. While a pin is out the handle's
// reference stays, so the record cannot go between the table and its lock: whoever
// leaves the handle withdrawn with no pin left (the withdrawing lookup, or else the last
// pinned one) drops it, with the record locked as every change of its count is.
#pragma once

#include <pthread.h>

#include "mc_internal.h"
#include "mc_objects.h"

// What a lookup touches of a record: its lock, its reference count (under that lock)
// and its pins (under the table's mutex).
struct imc_hndl_hold_t {
    pthread_mutex_t *mutex;
    zt_int32_t *refcnt;
    zt_int32_t *pins;
};
inline imc_hndl_hold_t imc_hndl_hold(imc_sess_t *s) { return {&s->ses_mutex, &s->ses_refcnt, &s->ses_hndl_pins}; }
inline imc_hndl_hold_t imc_hndl_hold(imc_cmdgrp_t *g) { return {&g->cgp_mutex, &g->cgp_refcnt, &g->cgp_hndl_pins}; }

struct imc_hndl_table_t {
    pthread_mutex_t mutex = PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP; // held for a lookup: spin, then sleep
    bool initialised = false;
    ih_heap_t heap{};
    zt_uint32_t highest = 0; // the largest index ever handed out
    zt_uint32_t created = 0; // handles made so far

    static constexpr zt_uint32_t INDEX_MAX = 0xFFFFFE; // 0xFFFFFF is the index of "no handle"

    // The table's mutex held: 0, or 1 when the heap cannot be made.
    int init_locked()
    {
        if (initialised)
            return 0;
        if (ih_init(&heap, INDEX_MAX) != IH_OK)
            return IMC_INTERNAL_ERROR();
        initialised = true;
        return 0;
    }
    // The table's mutex held: stores elem under the lowest free index and makes its
    // handle. 1 when the heap is out of memory (after 18) or its indexes are used up.
    int add(void *elem, zt_uint32_t *handle)
    {
        if (int rc = init_locked())
            return rc;
        zt_uint32_t index = 0;
        if (int rc = ih_add_elem(&heap, &index, elem); rc != IH_OK) {
            if (rc == IH_NO_MEMORY)
                IMC_SET_ERROR(18);
            return IMC_INTERNAL_ERROR();
        }
        if (index > INDEX_MAX) {
            ih_rem_elem(&heap, index, nullptr);
            return IMC_INTERNAL_ERROR();
        }
        if (index > highest)
            highest = index;
        *handle = index << 8 | zt_uint8_t(++created);
        return 0;
    }
    void *at(zt_uint32_t index) const
    {
        void *e = nullptr;
        return initialised && ih_get_elem(&heap, index, &e) == 1 ? e : nullptr;
    }

    // The record a handle names, locked in *out, or an error number (made current).
    // named(&why), table locked: the record the handle names now, or null with the error
    // number in why. withdraw(rec), table and record locked: withdraws the handle when
    // this lookup is to, and says whether it did. release(rec): the record locked, its
    // handle withdrawn by another; unlocks it, and lets it go when no reference is left.
    template <class Rec, class Named, class Withdraw, class Release>
    int lookup(Named named, Withdraw withdraw, Release release, int withdrawn, Rec **out);
};

class imc_hndl_table_lock {
public:
    explicit imc_hndl_table_lock(imc_hndl_table_t &t) : m_(&t.mutex) { pthread_mutex_lock(m_); }
    ~imc_hndl_table_lock() { pthread_mutex_unlock(m_); }
    imc_hndl_table_lock(const imc_hndl_table_lock &) = delete;
    imc_hndl_table_lock &operator=(const imc_hndl_table_lock &) = delete;

private:
    pthread_mutex_t *m_;
};

template <class Rec, class Named, class Withdraw, class Release>
int imc_hndl_table_t::lookup(Named named, Withdraw withdraw, Release release, int withdrawn, Rec **out)
{
    Rec *r = nullptr;
    {
        imc_hndl_table_lock lock(*this);
        if (int rc = init_locked())
            return rc;
        int why = 0;
        if ((r = named(&why)) == nullptr)
            return IMC_SET_ERROR(why);
        ++*imc_hndl_hold(r).pins;
    }
    const imc_hndl_hold_t hold = imc_hndl_hold(r);
    pthread_mutex_lock(hold.mutex);
    bool live, drop;
    {
        imc_hndl_table_lock lock(*this);
        int why = 0;
        live = named(&why) == r;
        --*hold.pins;
        const bool took = live && withdraw(r);
        drop = (took || !live) && *hold.pins == 0;
    }
    if (drop)
        --*hold.refcnt;
    if (!live) {
        ImcNoCancel no_cancel; // the record may go with this lookup
        release(r);
        return IMC_SET_ERROR(withdrawn);
    }
    *out = r;
    return 0;
}
