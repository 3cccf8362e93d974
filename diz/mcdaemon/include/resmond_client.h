// The daemon's clients: their listening sockets and connections (one logical connection
// control block, LCCB, per connection), the response messages sent to them with the
// error data their records carry, the session handshake that every connection runs
// before its first command group, and the security thread that authenticates clients
// without ever blocking the control loop. Everything here but the security thread's own
// work runs on the main thread; the security thread sees a connection only through the
// copies in its request records, matched back by index and sequence number.
#ifndef RESMOND_CLIENT_H
#define RESMOND_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <cu_error.h>
#include <ztsec.h>

#include "resmond_blocks.h"
#include "resmond_domain.h"
#include "resmond_loop.h"
#include "resmond_xcb.h"

// ---- Error data ------------------------------------------------------------------------
//
// A message of a catalog with typed inserts, made in the client's locale before the
// record that carries it exists. Layout (native words, inside the daemon only): this
// header, then the body of `length` bytes: `count` inserts of 16 bytes {u32 type, u32 0,
// 8-byte value: 32 bits first for types 0 and 1, 64 bits for 2 and 3, for 5 the u32
// offset of its NUL-terminated text}, the message text (a format with positional inserts,
// NUL-terminated) at `text_offset`, then the string inserts. Offsets count from the start
// of the body. Released with free.
struct rsm_ced {
    uint32_t length;
    uint32_t text_offset;
    uint32_t count;
    unsigned char body[];
};
static_assert(sizeof(rsm_ced) == 12);
constexpr uint32_t RSM_CED_MAX_INSERTS = 8;
constexpr uint32_t RSM_CED_INSERT_SIZE = 16;

// Error data for set 3's message number of zt_diz.cat in the locale (a name the catalog
// check accepts, else the built-in English text is taken; null: the daemon's locale):
// the catalog's text, else the built-in default, else "Bad message id ..." for a number
// outside 1 to 181. kinds has one letter per insert: 'i' an int, 'L' a 64-bit integer,
// 's' a string (null is taken as ""). More than 8 inserts or another letter is an
// internal error. Never fails.
rsm_ced *mcp_make_ced(const char *locale, int message, const char *kinds, ...);
// Error data of an error object of the utility library: its catalog (opened for the
// locale when its name is a plain file name), set, number and default text, its
// arguments copied (a pointer argument or more than 8 arguments is an internal error).
// The caller takes the object's number and failure identifier for its record.
rsm_ced *mcp_make_ced_from_cu_error(const char *locale, const cu_error_t *error);

// ---- Client identity record ------------------------------------------------------------
//
// Made when an authentication completes; owned by the LCCB, copied into each command
// tracking block. The string area holds the network identity (NUL-terminated, with room
// for the host name substitution) and then the mapped local identity (NUL-terminated).
struct rsm_identity {
    uint32_t size;          // of the whole record, a multiple of 8
    uint32_t kind;          // 1
    uint32_t host_offset;   // of the character behind the first '@'; 0 without '@'
    uint32_t mapped_offset; // of the mapped identity; 0 when there is none
    uint32_t used;          // bytes of the string area in use
    char area[];
};
static_assert(sizeof(rsm_identity) == 20);
// The identity of a client the security services gave no identity for.
extern const char unauthent_id[]; // "UNAUTHENT"

// ---- The logical connection control block ----------------------------------------------

// LCCB flag bits.
constexpr uint32_t LCCB_TCP = 0x1;            // a remote (TCP) client
constexpr uint32_t LCCB_DELAYED = 0x4;        // on delayed_response_queue
constexpr uint32_t LCCB_CLOSED = 0x8;         // closed; freed when the response queue is walked
constexpr uint32_t LCCB_CLOSE_AFTER = 0x10;   // close once the queued output is written
constexpr uint32_t LCCB_READS_PAUSED = 0x20;  // its output is too far behind: not read meanwhile
constexpr uint32_t LCCB_SEC_PENDING = 0x40;   // a request of it is with the security thread
constexpr uint32_t LCCB_SCOPE_LOCAL = 0x20000000;
constexpr uint32_t LCCB_SCOPE_SR = 0x40000000;
constexpr uint32_t LCCB_SCOPE_DM = 0x80000000;
constexpr uint32_t LCCB_SCOPE_BITS = 0xE0000000;

struct rsm_lccb {
    rsm_lccb *dnext;             // delayed_response_queue (circular, with a sentinel)
    rsm_lccb *dprev;
    uint32_t tag;                // "LCCB"
    rsm_rsp_link rsp;            // response_queue link and flag; rsp.fd is the descriptor
                                 // (-1: a peer daemon's pseudo-connection)
    uint32_t flags;
    uint32_t ip_addr;            // a TCP client's IPv4 address (network order), else 0
    uint16_t lcid;               // index in idxctrl_log_conn_cb
    uint16_t state;              // 1 to 6
    uint32_t seq;                // from unique_sequence_number
    uint16_t version;            // 0 until fixed, then 16 or 17
    uint16_t auth_count;         // authenticate commands received
    uint32_t peer_uid;           // a local client's user id, 0xFFFFFFFF for TCP
    rsm_ctb *reg_cmds;           // tracking blocks of its event registrations
    rsm_ctb *other_cmds;         // ... and of all its other commands
    char *in_buf;                // the message being read, or null
    uint32_t in_size;
    uint32_t in_held;
    int in_conversion;           // the message came in the other byte order
    rsm_xcb_queue out;           // finished messages, written in order
    uint64_t out_bytes;          // bytes of them not yet written
    rsm_xcb *pending;            // the message being gathered this pass, or null
    uint32_t options;            // mc_session_opts_t as the client asked
    uint64_t start_sec;          // session start time, from the client
    uint32_t start_usec;
    uint32_t pid;                // the client's process id (low 32 bits)
    sec_token_t context;         // security context while the authentication runs
    rsm_identity *identity;      // null until authenticated
    char *program;               // the client's program name (at most 255 bytes kept)
    void *locale;                // copy of the client's locale information block
    uint32_t locale_len;         // 0 until received
    const char *msg_locale;      // its message locale name, inside that copy
    const domain_info_t *domain; // the scope's domain record, null for local scope
    const char *node_name;       // this node's name in the session's scope
    uint32_t split[4];           // mask 1, shift 1, mask 2, shift 2 of registration ids
    void *reg_table;             // the registration table (event registrations)
    uint32_t reg_table_count;
    uint16_t peer_node;          // a peer's pseudo-connection: the node's number in `domain`
    int64_t accepted;            // when accepted, on cci_clock: the handshake's time limit
};

// The connection of a response queue link (the loop hands links to cci_send_rsp).
inline rsm_lccb *rsm_lccb_of(rsm_rsp_link *link)
{
    return reinterpret_cast<rsm_lccb *>(reinterpret_cast<char *>(link) - offsetof(rsm_lccb, rsp));
}
// The open connection of an index, or null.
rsm_lccb *rsm_lccb_by_index(uint32_t lcid);

// ---- Listening sockets and connections -------------------------------------------------

extern int daemon_server_socket;   // the TCP listening socket, -1 when none
extern int ss_bind_attempts;       // binds tried on the TCP socket
extern int remote_client_count;    // open TCP connections
extern rsm_lccb delayed_response_queue; // the sentinel

// Bounds on who may hold the daemon's client descriptors: descriptors above 231 are
// refused outright, and the top 32 of them (200 to 231) are kept for root's local
// connections; a local user other than root holds at most 64 connections. A TCP client
// holds a slot of its own only once authenticated: at most 32 sessions of one IPv4
// address and 128 in all, of which the last 16 are root's (a client the security
// services authenticated as root, who is bounded by no address); before that its
// connection holds one of 8 pending slots of its address and 32 in all, the oldest
// pending connection giving its slot up to a new one.
constexpr int RSM_CLIENT_FD_MAX = 231;
constexpr int RSM_ROOT_FDS = 32;
constexpr int RSM_CONN_PER_USER = 64;
constexpr int RSM_CONN_PER_ADDRESS = 32;
constexpr int RSM_CONN_TCP_MAX = 128;
constexpr int RSM_CONN_TCP_ROOT = 16;
constexpr int RSM_PENDING_PER_ADDRESS = 8;
constexpr int RSM_PENDING_TCP_MAX = 32;
// Before its session is established a connection is small and timed: its first message
// (the start session) at most 8 KiB, the later handshake messages at most 64 KiB, and the
// whole handshake done within 20 seconds of the accept, else it is closed.
constexpr uint32_t RSM_FIRST_MSG_MAX = 8u << 10;
constexpr uint32_t RSM_HANDSHAKE_MSG_MAX = 64u << 10;
constexpr int RSM_HANDSHAKE_SECONDS = 20;
// What the connections of one user (a local user id, or the IPv4 address of TCP clients)
// hold of messages not yet whole: 64 MiB together, and those of every user but root 128
// MiB; a connection whose message would pass either is closed (2610-204 with bit 32).
constexpr uint64_t RSM_UNREAD_PER_USER = 64u << 20;
constexpr uint64_t RSM_UNREAD_ALL = 128u << 20;
// Event registrations: 4096 a session and 8192 a user other than root; one past either is
// answered 0x4000A with 2610-372, and the connection goes on.
constexpr uint32_t RSM_REG_PER_SESSION = 4096;
constexpr uint32_t RSM_REG_PER_USER = 8192;
// Output a connection may leave unread: above the first its messages are not read until
// its output falls below the second; above the third it is closed.
constexpr uint64_t RSM_OUTPUT_PAUSE = 4u << 20;
constexpr uint64_t RSM_OUTPUT_RESUME = 1u << 20;
constexpr uint64_t RSM_OUTPUT_LIMIT = 64u << 20;

// The UNIX-domain socket /var/zt/<cluster>/soc/mc/clsrv (0666); failures end the daemon.
void cci_make_Unix_server();
// Makes (retry 0) or binds again (retry 1) the TCP socket on the "diz" port; a port in use
// is logged with its holders and tried again after 1, 2, 4, 8, 16 and then every 30 s
// until the port is free or the socket is closed; any other failure is logged and turns
// remote clients off (the daemon goes on).
void cci_make_Internet_server(int retry);
// Closes the TCP listening socket; its connections stay.
void cci_rm_Internet_server();
// Read handlers of the listening sockets (argument: the descriptor).
void cci_accept_Unix_conn(uint32_t fd);
void cci_accept_Internet_conn(uint32_t fd);
// The new connection of an accepted descriptor (type 'U' or 'I'; peer the client's
// address or credentials as accept and SO_PEERCRED gave them), or null when it was
// refused (the descriptor is closed then).
rsm_lccb *common_accept(int fd, char type, uint32_t ip_addr, uint32_t uid);
// Read handler of a client descriptor (argument: the connection's index).
void cci_read_client_soc(uint32_t lcid);
// The handshake's time limit: closes every connection whose session is not established
// RSM_HANDSHAKE_SECONDS after its accept; runs every 5 s while one is in its handshake,
// armed by the listening sockets' accepts (a timed action).
void cci_sweep_handshakes(uintptr_t, uintptr_t);
void cci_arm_handshake_sweep();
// Monotonic seconds, for the handshake's limit (a test puts its own clock here).
extern int64_t (*cci_clock)();
// Whether the connection is root's: a local client of user 0, or a TCP client the
// security services authenticated as root.
bool cci_is_root(const rsm_lccb *connection);
// Whether one user holds both connections (the same local user, or TCP clients of the
// same address).
bool cci_same_user(const rsm_lccb *a, const rsm_lccb *b);
// A TCP connection whose authentication just completed takes its slot: false when the
// bounds of its address or of all TCP sessions refuse it (it is then to be closed).
// Local connections always take theirs.
bool cci_admit_authenticated(const rsm_lccb *connection);
// Writes the connection's output queue (the loop's response queue walk; also its write
// handler when a write would have blocked).
void cci_send_rsp(rsm_rsp_link *link);
// Closes the connection: registrations dropped, commands in flight detached (their
// answers are discarded), its descriptor out of both sets and closed, its block freed
// (or, while on the response queue, marked and freed when the queue is walked).
void close_client_conn(rsm_lccb *connection);
// Detaches the connection's commands in flight but its registrations: each leaves its
// list with no owner, so that its answers are discarded.
void mcp_ignore_rsps(rsm_lccb *connection);
// Closes every connection whose requested options would now get another scope.
void cci_check_sessions();
// Long status: one line per local (remote 0) or remote connection, in index order.
void cci_status_connections(int remote);

// ---- Responses to clients --------------------------------------------------------------

// A new piece of `size` bytes (not cleared; none for 0) of the connection's pending
// message, which is made with room for `count` records when it is the first; the
// connection goes on the response queue unless it is there or on the delayed queue.
// A connection that is closed or to be closed gets a piece that is never sent.
void *mcp_get_next_rsp_buf(rsm_lccb *connection, uint32_t size, uint32_t count);
// Finishes the pending message (header and offsets) and queues it for writing; an
// internal error when there is none. A connection to be closed loses it instead.
void mcp_complete_response(rsm_lccb *connection);
// Finishes the pending message of every connection on the response and delayed queues.
void mcp_complete_response_queue();

// A record the daemon composes for the command (code and identifier as the client sent
// them) of the tracking block's connection: fixed size a multiple of 8 (else an internal
// error) of which the caller fills bytes 56 on; then the error data's body and the
// failure identifier, each padded to 8. Flags 0, word 16 all ones, no manager data, word
// 28 by the session's version; for a peer, the first 16 bytes of the 24-byte trailer. A
// block without a connection gets a record that is never sent. Returns the record.
void *mcprsp_d_common(rsm_ctb *command, uint32_t code, uint32_t cmd_id, uint32_t count, uint32_t fixed,
                      uint32_t error, const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_value);
// The same record for a client connection without a tracking block (the session answers,
// the intake's answers to commands that never got one).
void *mcp_client_record(rsm_lccb *connection, uint32_t code, uint32_t cmd_id, uint32_t count, uint32_t fixed,
                        uint32_t error, const char *ffdc, const rsm_ced *ced);

// A record relaying a resource manager's answer: msg (length bytes) is the manager's
// packet, error_at the offset of its error record in it (0xFFFFFFFF: none), the
// command-specific data at data_at (data_len bytes; data_at 0xFFFFFFFF: none). Every
// offset of the error record and of the data is checked against the packet: null when
// one points outside (the caller treats the packet as malformed). The message text is
// the named catalog's for the command's locale, else the default text, else "". The
// caller sets code and identifier and fills bytes 56 to the fixed size.
void *mcprsp_rm_common(rsm_ctb *command, uint32_t fixed, int peer_flag, const void *msg, uint32_t length,
                       uint32_t error_at, uint32_t data_at, uint32_t data_len);

// A resource manager's error record at error_at of msg, read for the command's client:
// its number, failure identifier, message text (as mcprsp_rm_common finds it) and its
// nargs 12-byte arguments in the packet, every string inside it. False when one is not.
struct rsm_rm_error {
    int32_t error;
    const char *ffdc;
    std::string text;
    uint32_t nargs;
    const unsigned char *args;
};
bool mcprsp_read_rm_error(const rsm_ctb *command, const void *msg, uint32_t length, uint32_t error_at,
                          rsm_rm_error *out);

// Command buffers for a resource manager: a new piece of `size` bytes for one command of
// the block's packet (the chain made at the first call, kind 0, room for count commands
// and the header); a call beyond the room is an internal error.
void *mcp_get_next_cmd_buf(rsm_ctb *command, uint32_t size, uint32_t count);
// A piece of the block's list of formatted commands without a packet header (kind 1).
void *mcp_get_next_mcmd_buf(rsm_ctb *command, uint32_t size, uint32_t capacity);
// The header of the block's command packet (kind 4 blocks with every command piece made,
// else an internal error): 0, or -1 when the packet would not fit its 24-bit length.
int mcp_make_cmd_grp_pkt_hdr(rsm_ctb *command);

// Response message header (the daemon's byte order). Its size is 28 + 4 x count rounded
// up to 8; the record offsets follow at 28.
//   0 total length  4 version (16 until fixed)  5 byte order 2  6 1  7 0  8 0x524D4350
//  12 0x5253  14 0  16 message sequence number  20 header size  24 record count
struct rsm_rsp_hdr {
    uint32_t length;
    uint8_t version;
    uint8_t byte_order;
    uint8_t proto;
    uint8_t spare;
    uint32_t magic;
    uint16_t kind;
    uint16_t zero;
    uint32_t seq;
    uint32_t header_size;
    uint32_t count;
};
static_assert(sizeof(rsm_rsp_hdr) == 28);
static_assert(offsetof(rsm_rsp_hdr, magic) == 8 && offsetof(rsm_rsp_hdr, seq) == 16);

// Response record, every record a multiple of 8 bytes.
//   0 length  4 code  8 command id  12 flags (1 last, 2 no data, 4 negotiation)
//  16 command word  20 manager data offset  24 its length  28 0 at protocol 16, else ~0
//  32 error number  36 failure identifier offset  40 text offset  44 inserts offset
//  48 insert count  52 peer trailer offset  56 the command's fixed part
struct rsm_rsp_rec {
    uint32_t length;
    uint32_t code;
    uint32_t cmd_id;
    uint32_t flags;
    uint32_t word16;
    uint32_t data_offset;
    uint32_t data_length;
    uint32_t word28;
    uint32_t error;
    uint32_t ffdc_offset;
    uint32_t text_offset;
    uint32_t inserts_offset;
    uint32_t insert_count;
    uint32_t trailer_offset;
};
static_assert(sizeof(rsm_rsp_rec) == 56);
static_assert(offsetof(rsm_rsp_rec, error) == 32 && offsetof(rsm_rsp_rec, trailer_offset) == 52);
constexpr uint32_t RSM_RSP_MAGIC = 0x524D4350;
constexpr uint16_t RSM_RSP_KIND = 0x5253;
constexpr uint32_t RSM_RSP_LAST = 0x1;
constexpr uint32_t RSM_RSP_NO_DATA = 0x2;
constexpr uint32_t RSM_RSP_NEGOTIATE = 0x4;
constexpr uint32_t RSM_NONE = 0xFFFFFFFF;
constexpr uint32_t RSM_PEER_TRAILER = 24;

// ---- The session handshake -------------------------------------------------------------

// Session error numbers.
constexpr uint32_t RSM_ERR_NO_VERSION = 0x20001;
constexpr uint32_t RSM_ERR_SCOPE = 0x30044;
constexpr uint32_t RSM_ERR_SECURITY = 0x70001;
constexpr uint32_t RSM_ERR_NOT_AUTHENTICATED = 0x70002;
// The protocol versions the daemon offers, in its order of preference.
extern const uint32_t supported_protocol_versions[];
extern const unsigned spv_count;
// At most this many authenticate commands per connection; the next is refused.
constexpr uint16_t RSM_MAX_AUTH_ROUNDS = 16;

// Takes the connection's complete message (in its input buffer, in this host's order)
// and owns it: checks its header, then runs it through the connection's state.
void parse_cmd_msg(rsm_lccb *connection);
// The scope of session options in the current modes (0x20000000, 0x40000000, 0x80000000,
// or 0: not available); pure.
uint32_t get_session_scope(uint32_t options);
// Builds and completes the answer to session command code (1, 2, 44, 45 or 46; any other
// is an internal error) with data (length bytes) behind the 64-byte fixed part; word 60
// is `extra` for 44. An error other than 0 closes the connection once it is written;
// final 0 (an authentication that needs another exchange) leaves the state.
void cci_queue_session_response(rsm_lccb *connection, uint32_t code, uint32_t cmd_id, const void *data,
                                uint32_t length, int final, uint32_t error, const rsm_ced *ced,
                                uint32_t extra = 0);

// ---- The security thread ---------------------------------------------------------------

extern sec_token_t server_token;
// Starts the thread and queues the enabling of security (sec_start, the service login
// "ztdiz"); its failure ends the daemon.
void dsec_enable_security();
// Queue a reconciliation of the client's methods, an authentication step; their results
// answer command code with cmd_id. Without the thread: an internal error.
void dsec_reconcile_methods(rsm_lccb *connection, uint32_t code, uint32_t cmd_id, uint32_t length,
                            const void *data);
void dsec_auth(rsm_lccb *connection, uint32_t code, uint32_t cmd_id, uint32_t length, const void *data);
// Ends a security context of a connection that went away, on the security thread.
void dsec_end_context(sec_token_t context);
// Read handler of the wake-up pipe: takes every result and answers its connection.
void dsec_get_response(uint32_t fd);

// Registers the area's handlers with the base.
void resmond_register_client();

#endif
