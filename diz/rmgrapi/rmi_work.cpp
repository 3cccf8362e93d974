// Work items, their pool, their queues and their argument buffers; the message buffers
// they point into.
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "rmi_objects.h"
#include "rmi_pool.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_trace.h"
#include "rmi_work.h"

// Makes, links, recycles and frees the work items that carry the daemon's messages and the
// library's own events to the dispatching threads. Blocks come from one pool under its own mutex,
// are filled by one of the init functions and go back through rmi_free_work_item, which first
// gives up what the item holds. The kind set at initialisation decides what that is: a counted
// reference to a message, or an argument list. The queue functions take no lock, so whoever shares
// a queue must guard it.
RMI_SOURCE("diz/rmgrapi/rmi_work.cpp");

namespace {

// The mutex covers block allocation, release, purge and the count of blocks in use. Initialisation
// does not take it and so has to come before any other use.
struct {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    mp_pool pool{};
} work_pool;

constexpr uint16_t kWorkPerChunk = 64;

// The size of one element of an argument buffer type; 0 for an unknown type.
uint32_t element_size(uint8_t type)
{
    // The two error types fall to the default: their data is an error object that can only be
    // stored, not allocated here. For the borrowed types the element is one byte, so a count is a
    // length in bytes.
    switch (type) {
    case RMI_ARG_BIND_RCCP: return sizeof(rm_bind_RCCP_data_t);
    case RMI_ARG_BIND_RCP: return sizeof(rm_bind_RCP_data_t);
    case RMI_ARG_MONITOR: return sizeof(rm_monitoring_data_t);
    case RMI_ARG_HANDLES: return sizeof(void *);
    case RMI_ARG_ATTR_IDS: case RMI_ARG_RSRC_INDEXES: return 4;
    case RMI_ARG_CLASS_IDS: return 2;
    case RMI_ARG_BORROWED: case RMI_ARG_BORROWED2: return 1;
    default: return 0;
    }
}

// An item refused by its init function has neither set its kind nor taken a message reference, so
// the kind is what tells whether there is one to drop.
void release_resources(rmi_work *w)
{
    if (w->kind == RMI_WORK_NOTIFICATION || w->kind == RMI_WORK_GROUP)
        rmi_release_msg(w->msg);
    else if (w->kind == RMI_WORK_INTERNAL)
        rmi_free_arg_buffer(&w->args);
    rmi_free_pkt_buffers(&w->pkt);
    rmi_free_arg_buffer(&w->arg1);
    rmi_free_arg_buffer(&w->arg2);
}

} // namespace

// Putting A, B, C leaves C at the head and A at the tail, so rmi_queue_take returns A first: first
// in, first out.
void rmi_queue_put(rmi_work_queue *q, rmi_work *w)
{
    w->prev = nullptr;
    w->next = q->head;
    if (q->head != nullptr)
        q->head->prev = w;
    q->head = w;
    if (q->tail == nullptr)
        q->tail = w;
    q->count += 1;
}

// The item must be in this very queue: with null links it is taken for the only one, and head and
// tail are both cleared.
void rmi_queue_remove(rmi_work_queue *q, rmi_work *w)
{
    // A cursor on the leaving item steps to the next newer one, so that it never points at an item
    // outside the queue.
    if (q->cursor == w)
        q->cursor = w->prev;
    if (w->prev != nullptr)
        w->prev->next = w->next;
    else
        q->head = w->next;
    if (w->next != nullptr)
        w->next->prev = w->prev;
    else
        q->tail = w->prev;
    w->next = w->prev = nullptr;
    q->count -= 1;
}

rmi_work *rmi_queue_take(rmi_work_queue *q)
{
    rmi_work *w = q->tail;
    if (w != nullptr)
        rmi_queue_remove(q, w);
    return w;
}

void rmi_queue_append(rmi_work_queue *to, rmi_work_queue *from)
{
    if (from->head == nullptr)
        return;
    if (to->head == nullptr) {
        *to = *from;
    } else {
        // With B, A in `to` and D, C in `from` (head first), C is linked before B and the result
        // is D, C, B, A: the older items are still taken first.
        from->tail->next = to->head;
        to->head->prev = from->tail;
        to->head = from->head;
        to->count += from->count;
    }
    to->cursor = nullptr;
    *from = rmi_work_queue{};
}

void rmi_init_work_pool(void) { mp_init_pool(&work_pool.pool, sizeof(rmi_work), kWorkPerChunk, -1); }

void rmi_purge_work_pool(void)
{
    pthread_mutex_lock(&work_pool.mutex);
    mp_purge(&work_pool.pool);
    pthread_mutex_unlock(&work_pool.mutex);
}

uint32_t rmi_work_items_in_use(void)
{
    pthread_mutex_lock(&work_pool.mutex);
    // Two chunks of 64 with 100 blocks free give 128 - 100 = 28 in use.
    const uint32_t n = work_pool.pool.chunks * work_pool.pool.per_chunk - work_pool.pool.free_blocks;
    pthread_mutex_unlock(&work_pool.mutex);
    return n;
}

int rmi_alloc_work_item(rmi_work **out, rmi_err_ctx *ctx)
{
    rmi_work_queue q{};
    if (const int rc = rmi_alloc_queue_of_work_items(&q, 1, ctx))
        return rc;
    *out = rmi_queue_take(&q);
    return 0;
}

// All or nothing: the items gather in a private queue, and the caller's queue is touched only once
// every one has been had. A count of 0 succeeds and changes nothing.
int rmi_alloc_queue_of_work_items(rmi_work_queue *queue, uint32_t count, rmi_err_ctx *ctx)
{
    rmi_work_queue made{};
    int code = MP_OK;
    pthread_mutex_lock(&work_pool.mutex);
    for (uint32_t i = 0; i < count; ++i) {
        auto *w = static_cast<rmi_work *>(mp_alloc_block(&work_pool.pool, nullptr, &code));
        if (w == nullptr)
            break;
        rmi_queue_put(&made, w);
    }
    // The blocks go straight back to the pool, under the same lock; they were never initialised,
    // so there are no resources to release.
    if (code != MP_OK)
        while (rmi_work *w = rmi_queue_take(&made))
            mp_free_block(&work_pool.pool, w);
    pthread_mutex_unlock(&work_pool.mutex);
    if (code != MP_OK)
        return rmi_set_error_condition(RMI_CODE_POOL, ctx, 0, RMI_HERE, "", code, 0);
    rmi_queue_append(queue, &made);
    return 0;
}

int rmi_free_work_item(rmi_work *w, rmi_err_ctx *ctx)
{
    if (w == nullptr)
        return 0;
    // Released before the pool's mutex is taken, which guards the blocks only and need not be held
    // while buffers are freed.
    release_resources(w);
    w->magic = 0;
    pthread_mutex_lock(&work_pool.mutex);
    const int code = mp_free_block(&work_pool.pool, w);
    pthread_mutex_unlock(&work_pool.mutex);
    if (code != MP_OK)
        return rmi_set_error_condition(RMI_CODE_POOL, ctx, 0, RMI_HERE, "", code, 0);
    return 0;
}

// A failure does not stop the loop: every item is taken off and freed, and the first error is the
// one returned.
int rmi_free_queue_of_work_items(rmi_work_queue *queue, rmi_err_ctx *ctx)
{
    int first = 0;
    while (rmi_work *w = rmi_queue_take(queue)) {
        const int rc = rmi_free_work_item(w, ctx);
        if (first == 0)
            first = rc;
    }
    *queue = rmi_work_queue{};
    return first;
}

int rmi_alloc_arg_buffer(rmi_arg_buffer *b, uint8_t type, uint32_t count, rmi_err_ctx *ctx)
{
    const uint32_t each = element_size(type);
    if (each == 0) {
        rmi_trace_internal(RMI_HERE, type);
        return RMI_INTERNAL(ctx);
    }
    // Multiplied in 64 bits, since the capacity has only 32: 0x20000000 handles of 8 bytes make 4
    // GiB, which is refused instead of wrapping to 0.
    const uint64_t size = uint64_t{count} * each;
    if (size > UINT32_MAX)
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    const uint8_t reuse = RMI_ARGF_DATA | RMI_ARGF_REUSABLE | RMI_ARGF_OWNED;
    // An owned, reusable buffer that is large enough is kept whatever its former type. Six bytes
    // from three class ids serve one attribute id of four; all six are cleared and the capacity
    // stays 6.
    if ((b->flags & reuse) == reuse && b->capacity >= size) {
        memset(b->data, 0, b->capacity);
    } else {
        rmi_free_arg_buffer(b);
        // calloc may return null for a size of 0, which would look like exhausted memory, so at
        // least one byte is asked for.
        void *p = calloc(1, size > 0 ? size : 1);
        if (p == nullptr) {
            rmi_trace_no_memory(RMI_HERE, size);
            return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
        }
        b->data = p;
        b->capacity = static_cast<uint32_t>(size);
    }
    b->flags = reuse;
    b->type = type;
    return 0;
}

// Frees what the buffer held before, so `data` must not be the pointer it already owns. The
// capacity stays 0, as the size is not known here.
void rmi_store_arg_buffer(rmi_arg_buffer *b, uint8_t type, void *data, uint8_t flags)
{
    rmi_free_arg_buffer(b);
    b->type = type;
    b->data = data;
    b->flags = static_cast<uint8_t>(RMI_ARGF_DATA | (flags & (RMI_ARGF_REUSABLE | RMI_ARGF_OWNED)));
}

// The type picks the way of release, so it must match the data. The buffer ends up all zero, its
// words included, and a second call does nothing.
void rmi_free_arg_buffer(rmi_arg_buffer *b)
{
    if ((b->flags & RMI_ARGF_OWNED) != 0 && b->data != nullptr) {
        switch (b->type) {
        case RMI_ARG_ASYNC: case RMI_ARG_ERROR: cu_rel_error_1(static_cast<cu_error_t *>(b->data)); break;
        case RMI_ARG_BORROWED: case RMI_ARG_BORROWED2: break;
        default: free(b->data); break;
        }
    }
    *b = rmi_arg_buffer{};
}

void rmi_init_internal_work_item(rmi_work *w, rmi_session *session, rmi_object *object, uint32_t proc_type)
{
    w->magic = RMI_WORK_MAGIC;
    w->session = session;
    w->object = object;
    w->proc_type = proc_type;
    w->kind = RMI_WORK_INTERNAL;
    rmi_copy_object_to_target(object, &w->target);
}

namespace {

// The processing type must be valid for the target's object type.
bool valid_for(const rm_target *target, uint32_t proc_type)
{
    // Both range checks come first because the two values index the flag table.
    return target->type <= RM_TARGET_RCP && proc_type < RMI_PROC_TYPES &&
           (rmi_proc_flags[target->type][proc_type] & RMI_PROC_VALID) != 0;
}

} // namespace

int rmi_init_notification_work_item(rmi_work *w, rmi_msg *msg, rmi_session *session, uint32_t proc_type,
                                    const rm_target *target, uint8_t *packet, rmi_err_ctx *ctx)
{
    if (!valid_for(target, proc_type))
        return RMI_INTERNAL(ctx);
    w->magic = RMI_WORK_MAGIC;
    w->session = session;
    w->proc_type = proc_type;
    w->kind = RMI_WORK_NOTIFICATION;
    w->msg = msg;
    w->packet = packet;
    w->target = *target;
    // Counted last, after the only failure exit, so that a refused item leaves the message's count
    // alone.
    __atomic_add_fetch(&msg->refs, 1, __ATOMIC_ACQ_REL);
    return 0;
}

int rmi_init_command_group_work_item(rmi_work *w, rmi_msg *msg, rmi_session *session, uint32_t proc_type,
                                     const rm_target *target, uint8_t *group, uint8_t *command, rmi_err_ctx *ctx)
{
    if (!valid_for(target, proc_type))
        return RMI_INTERNAL(ctx);
    // Copied out because the group may lie at any alignment in the stream.
    rm_command_group g;
    memcpy(&g, group, sizeof g);
    w->magic = RMI_WORK_MAGIC;
    w->session = session;
    w->proc_type = proc_type;
    w->kind = RMI_WORK_GROUP;
    w->msg = msg;
    w->packet = group;
    w->command = command;
    w->cmd_index = target->command;
    w->target = *target;
    if (g.security_length != 0 && g.security != RM_NONE) {
        w->security.rm_length = g.security_length;
        // Points into the message, not to a copy: it is valid as long as the item keeps its
        // reference.
        w->security.rm_data = group + g.security;
    }
    w->flags = RMI_WF_GROUP;
    if (g.flags & RM_GROUP_TOGETHER)
        w->flags |= RMI_WF_TOGETHER;
    if (g.flags & RM_GROUP_STOP_ON_ERROR)
        w->flags |= RMI_WF_STOP_ON_ERROR;
    __atomic_add_fetch(&msg->refs, 1, __ATOMIC_ACQ_REL);
    return 0;
}

int rmi_init_next_work_task(rmi_work *w, int *done, rmi_err_ctx *ctx)
{
    *done = 1;
    if (w->kind != RMI_WORK_GROUP || (w->flags & (RMI_WF_LIB_FAILED | RMI_WF_REDIRECTED)) != 0)
        return 0;
    rm_command_group g;
    memcpy(&g, w->packet, sizeof g);
    const uint32_t next = uint32_t{w->cmd_index} + 1;
    // In a group of three, index 0 moves on to 1 and then 2; from 2 the next would be 3, and the
    // item is done.
    if (next >= g.commands)
        return 0;
    // The reader checked every command offset of the group and wrote its processing type.
    rm_command_offset off;
    memcpy(&off, w->packet + sizeof g + sizeof off * next, sizeof off);
    rm_command_head h;
    memcpy(&h, w->packet + off.offset, sizeof h);
    w->cmd_index = static_cast<uint16_t>(next);
    w->command = w->packet + off.offset;
    w->proc_type = h.proc_type;
    // The response of the last command is done with.
    rmi_free_pkt_buffers(&w->pkt);
    rmi_free_arg_buffer(&w->arg1);
    w->rsp_kind = 0;
    // Only what belongs to one command is reset; the group's own flags stay for the commands that
    // follow.
    w->flags &= static_cast<uint16_t>(~(RMI_WF_RSP_EXPECTED | RMI_WF_EXCLUSIVE));
    *done = 0;
    // The remainder keeps the table index in range until the last test refuses a type that is too
    // large. On this failure the item already stands on the new command.
    if (w->object == nullptr || (w->object->proc_flags[w->proc_type % RMI_PROC_TYPES] & RMI_PROC_VALID) == 0 ||
        w->proc_type >= RMI_PROC_TYPES) {
        *done = 1;
        return RMI_INTERNAL(ctx);
    }
    return 0;
}

// The count starts at 0: each group or notification item adds its own reference, and a release
// must match one taken before.
rmi_msg *rmi_alloc_msg(uint32_t length)
{
    auto *m = static_cast<rmi_msg *>(calloc(1, sizeof(rmi_msg) + length));
    if (m == nullptr)
        return nullptr;
    m->magic = RMI_MSG_MAGIC;
    m->data = reinterpret_cast<uint8_t *>(m + 1);
    m->length = length;
    return m;
}

void rmi_release_msg(rmi_msg *msg)
{
    if (msg == nullptr)
        return;
    // Acquire and release order lets the thread that drops the last reference see the others' work
    // on the message finished before it frees it.
    if (__atomic_sub_fetch(&msg->refs, 1, __ATOMIC_ACQ_REL) == 0) {
        msg->magic = 0;
        free(msg);
    }
}

int rmi_schedule_connection_changed(rmi_session *session, rmi_object *object, rm_conn_changed_t state,
                                    rmi_err_ctx *ctx)
{
    rmi_work *w = nullptr;
    if (const int rc = rmi_alloc_work_item(&w, ctx))
        return rc;
    rmi_init_internal_work_item(w, session, object, 2);
    // The state travels in the first word of arg2, where the dispatch of an internal item reads
    // it. It must be set before scheduling, after which another thread may run the item.
    w->arg2.word[0] = state;
    rmi_schedule_work_item(w);
    return 0;
}
