// The doubly linked lists of the daemon's in-progress requests and worker pools, and the
// wiping free that every buffer of keys, credentials and bodies goes through.
#include <stdlib.h>
#include <string.h>

#include <ztcas.h>

extern "C" {

ZT_EXPORT void cas__safe_free(void *p, size_t len)
{
    if (p == nullptr)
        return;
    if (len != 0)
        explicit_bzero(p, len);
    free(p);
}

ZT_EXPORT void cas__add_elem_to_dllist(cas__dlink_elem_t *elem, cas__dlink_elem_t **head)
{
    elem->prev = nullptr;
    elem->next = *head;
    if (*head != nullptr)
        (*head)->prev = elem;
    *head = elem;
}

ZT_EXPORT cas__dlink_elem_t *cas__rem_elem_from_dllist(cas__dlink_elem_t *elem,
                                                       cas__dlink_elem_t **head)
{
    if (elem->prev != nullptr)
        elem->prev->next = elem->next;
    else if (*head == elem)
        *head = elem->next;
    if (elem->next != nullptr)
        elem->next->prev = elem->prev;
    elem->prev = elem->next = nullptr;
    return elem;
}

} // extern "C"
