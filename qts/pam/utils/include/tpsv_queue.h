/* A doubly linked queue of the caller's pointers, with C linkage (the network interface
 * modules use it too). The queue owns only its items, which come from the counting
 * allocator; a data pointer in a queue is never null. Not thread-safe: SafeQueue
 * (tpsv_safequeue.h) is the shared form. */
#ifndef TPSV_QUEUE_H
#define TPSV_QUEUE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct queue_item {
    void *ptr;
    struct queue_item *next;
    struct queue_item *prev;
} queue_item;

typedef struct queue_str {
    queue_item *qhead;
    queue_item *qtail;
} queue_str;

/* Empties a header in place: -1 for a null q, else 0. */
int queue_init(queue_str *q);
/* A new empty queue (release with queue_destroy). */
queue_str *queue_create(void);
/* Calls fn (when given) with each item's data, head to tail, then frees every item and
 * the header. -1 for a null q, else 0. */
int queue_destroy(queue_str *q, void (*fn)(void *));
/* Appends at the tail: -1 for a null q, -2 for null data, 1 when no item could be
 * allocated, else 0. */
int queue_insert(queue_str *q, void *data);
/* Removes the first item whose pointer is data: -1 for a null q or no match, -2 for
 * null data, else 0. */
int queue_delete_item(queue_str *q, void *data);
/* Removes the head and returns its data; null for a null or empty q. */
void *queue_delete_next_item(queue_str *q);
/* Removes (returns) the first item for which match(data, arg) is non-zero; or null. */
void *queue_search_delete(queue_str *q, int (*match)(void *, void *), void *arg);
/* The first such item's data, left in place; or null. */
void *queue_search(queue_str *q, int (*match)(void *, void *), void *arg);
/* Calls fn(data, a, b) on every item, head to tail: -1 for a null q, else 0. */
int queue_apply_func(void (*fn)(void *, void *, void *), queue_str *q, void *a, void *b);
/* Calls fn(data) on every item and removes each one for which it returns non-zero; the
 * walk goes on with the item that followed. -1 for a null q, else 0. */
int queue_apply_func_cond_delete(int (*fn)(void *), queue_str *q);
/* Calls fn(data) on every item. */
void queue_display_items(queue_str *q, void (*fn)(void *));
/* The number of items (0 for a null q). */
int queue_num_items(queue_str *q);
/* The data of item n counted from 0 at the head, or null when there are not that many. */
void *queue_get_nth_item(queue_str *q, int n);
/* Inserts data before the first item for which match(item data, arg) is non-zero, at
 * the tail when none matches; results as queue_insert. */
int queue_search_insert_before(queue_str *q, int (*match)(void *, void *), void *arg, void *data);

#ifdef __cplusplus
}
#endif

#endif
