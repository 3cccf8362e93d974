// Work items: one per notification of the daemon, one per target of a command group,
// and the library's own (connection changes, asynchronous errors, the clean-up of a
// closed session). They come from one pool, travel through the scheduler's intrusive
// queues (put at the head, taken from the tail) and are run by the manager's threads
// inside DispatchRequests. A message buffer holds one stream as read, and every work
// item made from it points into it and counts a reference.
#pragma once

#include <stdint.h>

#include <cu_error.h>
#include <rm_api.h>

#include "rm_wire.h"
#include "rmi_error.h"
#include "rmi_packet.h"

struct rmi_object;
struct rmi_session;

constexpr uint32_t RMI_WORK_MAGIC = 0x776F726B, RMI_MSG_MAGIC = 0x73726566;

// One stream message: the header, then the stream itself from its length word.
struct rmi_msg {
    uint32_t magic;
    uint32_t refs;      // work items that point into it
    uint8_t *data;
    uint32_t length;
};

// Argument buffer types.
enum : uint8_t {
    RMI_ARG_ASYNC = 1, RMI_ARG_BORROWED = 2, RMI_ARG_BORROWED2 = 3, RMI_ARG_ERROR = 4, RMI_ARG_BIND_RCCP = 5,
    RMI_ARG_BIND_RCP = 6, RMI_ARG_HANDLES = 7, RMI_ARG_ATTR_IDS = 8, RMI_ARG_MONITOR = 9, RMI_ARG_CLASS_IDS = 10,
    RMI_ARG_RSRC_INDEXES = 11,
};
enum : uint8_t { RMI_ARGF_DATA = 1, RMI_ARGF_REUSABLE = 2, RMI_ARGF_OWNED = 4 };

struct rmi_arg_buffer {
    uint8_t type;
    uint8_t flags;
    uint32_t capacity;
    void *data;
    uint32_t word[2];
};

// Work flags.
enum : uint16_t {
    RMI_WF_EXCLUSIVE = 0x1, RMI_WF_TOGETHER = 0x2, RMI_WF_STOP_ON_ERROR = 0x4, RMI_WF_FAILED_RSP = 0x8,
    RMI_WF_GROUP = 0x10, RMI_WF_LIB_FAILED = 0x20, RMI_WF_RSP_EXPECTED = 0x40, RMI_WF_REDIRECTED = 0x80,
};
enum : uint16_t { RMI_WC_METHOD = 0x1, RMI_WC_RESPONSE = 0x2 };
enum : uint32_t { RMI_WORK_INTERNAL = 1, RMI_WORK_NOTIFICATION = 2, RMI_WORK_GROUP = 3 };

// Room for any of the fifteen response objects (the largest has seven functions).
union rmi_rsp_object {
    void *data_p;
    rm_action_response_t action;
    void *words[8];
};

struct rmi_work {
    uint32_t magic;
    uint16_t completion;    // RMI_WC_*, under the scheduler mutex
    uint16_t flags;         // RMI_WF_*
    uint32_t seq;
    uint32_t proc_type;
    rmi_session *session;
    rm_target target;
    rmi_object *object;
    rmi_work *pending_next; // the object's pending queue
    rmi_work *next, *prev;  // whatever queue holds it
    rm_client_security_info_t security; // the group's client security information
    uint32_t rsp_kind;      // 1-15, 0 before the response is made
    rmi_rsp_object rsp;
    rmi_pkt pkt;
    uint8_t rsp_failed;     // a response carried an error
    rmi_arg_buffer arg1;    // the argument list given to the method
    rmi_arg_buffer arg2;    // asynchronous error arguments, an error object or a word
    uint32_t kind;          // RMI_WORK_*
    rmi_msg *msg;           // kinds 2 and 3
    uint8_t *packet;        // the notification or the command group
    uint8_t *command;       // the current command (kind 3)
    uint16_t cmd_index;
    rmi_arg_buffer args;    // kind 1: the argument list
    uint32_t argc;
};

struct rmi_work_queue {
    rmi_work *head, *tail, *cursor;
    uint32_t count;
};

// Queues: put at the head, take from the tail.
void rmi_queue_put(rmi_work_queue *q, rmi_work *w);
rmi_work *rmi_queue_take(rmi_work_queue *q);
void rmi_queue_remove(rmi_work_queue *q, rmi_work *w);
// Moves all of `from` in front of `to` (from's items are newer) and empties from.
void rmi_queue_append(rmi_work_queue *to, rmi_work_queue *from);

// The pool (its own mutex).
void rmi_init_work_pool(void);
void rmi_purge_work_pool(void);
int rmi_alloc_work_item(rmi_work **out, rmi_err_ctx *ctx);
int rmi_alloc_queue_of_work_items(rmi_work_queue *queue, uint32_t count, rmi_err_ctx *ctx);
int rmi_free_work_item(rmi_work *w, rmi_err_ctx *ctx);
int rmi_free_queue_of_work_items(rmi_work_queue *queue, rmi_err_ctx *ctx);
// Blocks in use (tests: nothing left behind).
uint32_t rmi_work_items_in_use(void);

// Argument buffers.
int rmi_alloc_arg_buffer(rmi_arg_buffer *b, uint8_t type, uint32_t count, rmi_err_ctx *ctx);
void rmi_store_arg_buffer(rmi_arg_buffer *b, uint8_t type, void *data, uint8_t flags);
void rmi_free_arg_buffer(rmi_arg_buffer *b);

void rmi_init_internal_work_item(rmi_work *w, rmi_session *session, rmi_object *object, uint32_t proc_type);
int rmi_init_notification_work_item(rmi_work *w, rmi_msg *msg, rmi_session *session, uint32_t proc_type,
                                    const rm_target *target, uint8_t *packet, rmi_err_ctx *ctx);
int rmi_init_command_group_work_item(rmi_work *w, rmi_msg *msg, rmi_session *session, uint32_t proc_type,
                                     const rm_target *target, uint8_t *group, uint8_t *command, rmi_err_ctx *ctx);
int rmi_init_next_work_task(rmi_work *w, int *done, rmi_err_ctx *ctx);

// The message buffer: one allocation, zeroed; freed with its last reference.
rmi_msg *rmi_alloc_msg(uint32_t length);
void rmi_release_msg(rmi_msg *msg);

// The RMCP's connection change for a session (internal work, processing type 2).
int rmi_schedule_connection_changed(rmi_session *session, rmi_object *object, rm_conn_changed_t state,
                                    rmi_err_ctx *ctx);
