// What the two handle tables share: a heap of entries under a static mutex, made on
// first use, and the handles it hands out: the entry's index in bits 8-31 and a sequence
// byte, (n + 1) modulo 256 for the table's n-th handle counting from 0.
#pragma once

#include <pthread.h>

#include "mc_objects.h"

struct imc_hndl_table_t {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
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
