// The daemon's connection: the listening socket RM<name>.0, the server thread that
// accepts the daemon (root only) and invites it, and the one session slot with its
// reader and writer threads and its transmit queue. The session mutex guards the whole
// record; it is taken before the scheduler mutex, never after.
#pragma once

#include <pthread.h>
#include <stdint.h>
#include <sys/uio.h>

#include "rmi_error.h"
#include "rmi_pool.h"

struct rmi_pkt;

// One packet handed to the writer: its three buffers, which the element owns.
struct rmi_xmit_elem {
    void *hdr;
    uint32_t hdr_len;
    void *data;
    uint32_t data_len;
    void *extra;
    uint32_t extra_len;
    rmi_xmit_elem *next, *prev;
};

struct rmi_xmit_queue {
    rmi_xmit_elem *head, *tail, *cursor;
    uint32_t count;
};

enum : uint16_t { RMI_SESS_FREE = 1, RMI_SESS_CONNECTED = 2, RMI_SESS_CLOSING = 4 };
enum : uint32_t { RMI_SESS_DISCARD = 0x8 };
enum : int32_t { RMI_THREAD_NONE = 0, RMI_THREAD_RUNNING = 1, RMI_THREAD_CANCELLED = 2 };

struct rmi_session {
    uint8_t mask;           // 1 << index: the session's bit in the objects' sets
    uint16_t index;
    int32_t phase;          // 0 serving or waiting; 1-8 cleaning up; 9 ended for good
    int32_t refs;           // its work items in the scheduler (scheduler thread only)
    uint32_t flags;         // RMI_SESS_DISCARD: its work is dropped
    pthread_mutex_t mutex;
    pthread_cond_t cond;    // wakes the writer (only while it waits: writer_waiting)
    uint16_t state;         // RMI_SESS_*
    uint16_t alive;         // session threads alive
    uint16_t client_id;     // 1 once the daemon identified itself
    int32_t fd;
    pthread_t reader;
    int32_t reader_state;
    pthread_t writer;
    int32_t writer_state;
    mp_pool xmit_pool;
    rmi_xmit_queue xmit;
    // A packet queued with nothing ahead of it is written at once by the thread that
    // queues it, without blocking; what the socket does not take then is the writer's.
    bool writing;           // a thread writes to the socket now (the writer or a sender)
    bool writer_waiting;    // the writer waits on cond
    rmi_xmit_elem *partial; // a sender's packet the socket took only in part: first out
    uint32_t partial_sent;  // its stream's bytes already written
    uint8_t partial_header[24];
};

constexpr int RMI_SESSIONS = 1;
extern rmi_session rmi_session_table[RMI_SESSIONS];

// The stack of every library thread: 64 KB, more where instrumentation needs it.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t RMI_STACK = 1 << 20;
#else
constexpr size_t RMI_STACK = 65536;
#endif

// The one-time initialisation of the slot (mutex, condition, transmit pool).
void rmi_init_sessions(void);
// rm_init: the slot free, nothing queued.
void rmi_prepare_sessions(void);
// rm_term: the transmit pool emptied.
void rmi_release_sessions(void);

int rmi_start_server(rmi_err_ctx *ctx);
void rmi_cancel_and_join_server(void);
int rmi_create_server_socket(rmi_err_ctx *ctx);
// Accepts one connection: root's only, into a free slot; 0 unless the server must stop.
int rmi_accept_client_connection(rmi_err_ctx *ctx);
void rmi_invite_clients(void);
int rmi_set_fd_cloexec(int fd, rmi_err_ctx *ctx);
void rmi_close_unix_domain_socket(int fd);

void rmi_cancel_session_threads(int locked, rmi_session *session);
void rmi_session_cleanup(int locked, rmi_session *session);
void rmi_reset_session(rmi_session *session);
int rmi_free_session_xmit_queue(int locked, rmi_session *session, rmi_xmit_queue *queue, rmi_err_ctx *ctx);
uint16_t rmi_get_session_client_id(int locked, rmi_session *session);
// Hands the packet to the writer when the session is connected and not closing (*queued
// set; the packet keeps no buffer); else the caller frees it.
int rmi_queue_pkt_to_session_for_write(rmi_session *session, int last, rmi_pkt *pkt, int *queued, rmi_err_ctx *ctx);

// The reader and writer threads' start routines.
void *rmi_session_reader(void *session);
void *rmi_session_writer(void *session);
// One stream message read by the reader: its work items made and scheduled.
struct rmi_msg;
// What the reader has read ahead of the message it takes next: one read takes a whole
// short message (its length word and the rest), where reading the length word first
// cost a second read every message. Bytes read ahead are copied into the message's own
// buffer, so that work items still point into one buffer a message.
struct rmi_read_ahead {
    uint32_t start, end; // the unread bytes: [start, end) of bytes
    uint8_t bytes[4096];
    bool empty() const { return start == end; }
};
// Reads one stream message: 0 and *msg, -1 when the daemon closed the connection, or
// the error that ends the session (a length outside [16, 64 MiB], a failed read).
int rmi_read_stream(int fd, rmi_read_ahead *ahead, rmi_msg **msg, rmi_err_ctx *ctx);
int rmi_process_client_msg_stream(rmi_session *session, rmi_msg *msg, rmi_err_ctx *ctx);
// Writes the queue's packets in batches of at most 1022 per stream (-1: the peer is gone).
int rmi_write_xmit_queue(rmi_session *session, rmi_xmit_queue *queue, rmi_err_ctx *ctx);
// A sender's write of one packet as a stream of its own, without blocking: 0 when the
// socket took it all, else 1 with session->partial_sent and partial_header set for the
// writer, which writes the rest (and meets any error of the socket itself).
int rmi_write_now(rmi_session *session, int fd, const rmi_xmit_elem *elem);
// The writer's end of a packet a sender began (0, -1 the peer is gone, or an error id).
int rmi_write_partial(rmi_session *session, const rmi_xmit_elem *elem, rmi_err_ctx *ctx);
int rmi_writev(int fd, size_t bytes, struct iovec *iov, int count, rmi_err_ctx *ctx);

// Packets waiting for the writer at most; a session that reaches it ends.
constexpr uint32_t RMI_XMIT_MAX = 1u << 16;
// The largest stream the reader takes; a length word outside [16, this] ends the session.
constexpr uint32_t RMI_STREAM_MAX = 64u << 20;
