// The library's lists: circular and doubly linked through a pair of pointers embedded in
// each element. A head is the same pair, pointing at itself while the list is empty; an
// element whose forward pointer is null is on no list, so "is it queued?" is one test.
// The lists have no lock: the record that holds the head guards them.
#pragma once

#include <stddef.h>

struct imc_link_t {
    imc_link_t *link_fwd_p;
    imc_link_t *link_bwd_p;
};

inline void imc_list_init(imc_link_t *head) { head->link_fwd_p = head->link_bwd_p = head; }
inline bool imc_list_empty(const imc_link_t *head) { return head->link_fwd_p == head; }
inline bool imc_on_list(const imc_link_t *link) { return link->link_fwd_p != nullptr; }

inline void imc_list_insert_after(imc_link_t *at, imc_link_t *link)
{
    link->link_fwd_p = at->link_fwd_p;
    link->link_bwd_p = at;
    at->link_fwd_p->link_bwd_p = link;
    at->link_fwd_p = link;
}
// At the tail (queues) and at the front (work already begun goes first).
inline void imc_list_append(imc_link_t *head, imc_link_t *link) { imc_list_insert_after(head->link_bwd_p, link); }
inline void imc_list_prepend(imc_link_t *head, imc_link_t *link) { imc_list_insert_after(head, link); }

// Takes the element off its list; it is on none afterwards.
inline void imc_list_remove(imc_link_t *link)
{
    link->link_bwd_p->link_fwd_p = link->link_fwd_p;
    link->link_fwd_p->link_bwd_p = link->link_bwd_p;
    link->link_fwd_p = link->link_bwd_p = nullptr;
}

// The first element, or null for an empty list.
inline imc_link_t *imc_list_first(const imc_link_t *head)
{
    return imc_list_empty(head) ? nullptr : head->link_fwd_p;
}
inline imc_link_t *imc_list_take_first(imc_link_t *head)
{
    imc_link_t *link = imc_list_first(head);
    if (link != nullptr)
        imc_list_remove(link);
    return link;
}

// Moves every element of `from` to the tail of `to`, in order; `from` is empty afterwards.
inline void imc_list_splice(imc_link_t *to, imc_link_t *from)
{
    if (imc_list_empty(from))
        return;
    imc_link_t *first = from->link_fwd_p, *last = from->link_bwd_p;
    first->link_bwd_p = to->link_bwd_p;
    to->link_bwd_p->link_fwd_p = first;
    last->link_fwd_p = to;
    to->link_bwd_p = last;
    imc_list_init(from);
}

inline size_t imc_list_length(const imc_link_t *head)
{
    size_t n = 0;
    for (const imc_link_t *l = head->link_fwd_p; l != head; l = l->link_fwd_p)
        ++n;
    return n;
}

// The record of type T that holds `link` as its member M.
#define IMC_RECORD(link, T, M) reinterpret_cast<T *>(reinterpret_cast<char *>(link) - offsetof(T, M))
