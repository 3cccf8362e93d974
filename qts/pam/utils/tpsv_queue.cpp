// The doubly linked queue: a head and a tail pointer over items that each hold one
// caller pointer. Items come from the counting allocator.
#include <tpsv_mem.h>
#include <tpsv_queue.h>

namespace {

// Keeps caller pointers in insertion order: queue_insert appends at the tail and
// queue_delete_next_item takes from the head. Removals of a single item go through unlink_item,
// which repairs the neighbours or the end pointers and then frees the item, so the caller's
// pointer has to be read first. The pointed-to data is not freed here. The functions take no lock;
// SafeQueue puts its gate around them.
queue_item *new_item(void *data)
{
    queue_item *i = static_cast<queue_item *>(tpsv_alloc(sizeof(queue_item), "queue_insert"));
    if (i != nullptr) {
        i->ptr = data;
        i->next = i->prev = nullptr;
    }
    return i;
}

void unlink_item(queue_str *q, queue_item *i)
{
    if (i->prev != nullptr)
        i->prev->next = i->next;
    else
        q->qhead = i->next;
    if (i->next != nullptr)
        i->next->prev = i->prev;
    else
        q->qtail = i->prev;
    ccst_free(i);
}

} // namespace

extern "C" {

int queue_init(queue_str *q)
{
    if (q == nullptr)
        return -1;
    // Items already linked would be dropped without being freed, so this suits a new or emptied
    // queue.
    q->qhead = q->qtail = nullptr;
    return 0;
}

queue_str *queue_create(void)
{
    queue_str *q = static_cast<queue_str *>(tpsv_alloc(sizeof(queue_str), "queue_create"));
    queue_init(q);
    return q;
}

int queue_destroy(queue_str *q, void (*fn)(void *))
{
    if (q == nullptr)
        return -1;
    // The successor is read before the item is freed. A null fn leaves the callers' data
    // untouched.
    for (queue_item *i = q->qhead; i != nullptr;) {
        queue_item *next = i->next;
        if (fn != nullptr)
            fn(i->ptr);
        ccst_free(i);
        i = next;
    }
    // The header is freed too, so q must have come from queue_create and not be a local or
    // embedded queue_str.
    ccst_free(q);
    return 0;
}

int queue_insert(queue_str *q, void *data)
{
    if (q == nullptr)
        return -1;
    // Null is refused because the take and search functions return null for "nothing there".
    if (data == nullptr)
        return -2;
    queue_item *i = new_item(data);
    if (i == nullptr)
        return 1;
    i->prev = q->qtail;
    if (q->qtail != nullptr)
        q->qtail->next = i;
    else
        q->qhead = i;
    q->qtail = i;
    return 0;
}

int queue_delete_item(queue_str *q, void *data)
{
    if (q == nullptr)
        return -1;
    if (data == nullptr)
        return -2;
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        if (i->ptr == data) {
            // Only the first occurrence goes; a pointer queued twice needs two calls. The loop
            // must end here because i is freed.
            unlink_item(q, i);
            return 0;
        }
    return -1;
}

void *queue_delete_next_item(queue_str *q)
{
    if (q == nullptr || q->qhead == nullptr)
        return nullptr;
    void *data = q->qhead->ptr;
    unlink_item(q, q->qhead);
    return data;
}

void *queue_search_delete(queue_str *q, int (*match)(void *, void *), void *arg)
{
    if (q == nullptr)
        return nullptr;
    // A non-zero result from match means a hit, and the first hit from the head wins.
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        if (match(i->ptr, arg) != 0) {
            void *data = i->ptr;
            unlink_item(q, i);
            return data;
        }
    return nullptr;
}

void *queue_search(queue_str *q, int (*match)(void *, void *), void *arg)
{
    if (q == nullptr)
        return nullptr;
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        if (match(i->ptr, arg) != 0)
            return i->ptr;
    return nullptr;
}

int queue_apply_func(void (*fn)(void *, void *, void *), queue_str *q, void *a, void *b)
{
    if (q == nullptr)
        return -1;
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        fn(i->ptr, a, b);
    return 0;
}

int queue_apply_func_cond_delete(int (*fn)(void *), queue_str *q)
{
    if (q == nullptr)
        return -1;
    for (queue_item *i = q->qhead; i != nullptr;) {
        // Saved before fn runs because the item may be freed below. For the same reason fn must
        // not itself delete items from this queue.
        queue_item *next = i->next;
        if (fn(i->ptr) != 0)
            unlink_item(q, i);
        i = next;
    }
    return 0;
}

void queue_display_items(queue_str *q, void (*fn)(void *))
{
    if (q == nullptr)
        return;
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        fn(i->ptr);
}

int queue_num_items(queue_str *q)
{
    int n = 0;
    // The length is not stored, so each call walks the whole list.
    if (q != nullptr)
        for (queue_item *i = q->qhead; i != nullptr; i = i->next)
            ++n;
    return n;
}

void *queue_get_nth_item(queue_str *q, int n)
{
    if (q == nullptr || n < 0)
        return nullptr;
    // Counting starts at 0: in A, B, C, n = 2 gives C and n = 3 runs off the end and gives null.
    for (queue_item *i = q->qhead; i != nullptr; i = i->next, --n)
        if (n == 0)
            return i->ptr;
    return nullptr;
}

int queue_search_insert_before(queue_str *q, int (*match)(void *, void *), void *arg, void *data)
{
    if (q == nullptr)
        return -1;
    if (data == nullptr)
        return -2;
    // Finds the first match and inserts before it, or appends when there is none. If match reports
    // items greater than arg, inserting 20 into 10, 30 gives 10, 20, 30.
    queue_item *at = q->qhead;
    while (at != nullptr && match(at->ptr, arg) == 0)
        at = at->next;
    if (at == nullptr)
        return queue_insert(q, data);
    queue_item *i = new_item(data);
    if (i == nullptr)
        return 1;
    i->next = at;
    i->prev = at->prev;
    // The old predecessor must be linked to the new item before at->prev is overwritten.
    if (at->prev != nullptr)
        at->prev->next = i;
    else
        q->qhead = i;
    at->prev = i;
    return 0;
}

} // extern "C"
