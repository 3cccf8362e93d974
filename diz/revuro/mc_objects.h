// The library's state: five linked records (session, command group, command,
// registration group, registration) and four small ones (the group message container
// and its command nodes, the response link every receive queue holds, and the resource
// handle response record). Each main record starts with a 64-bit magic, checked when it
// is destroyed, and is numbered inside its owner by the lowest free index of an indexed
// heap. References decide lifetimes: whoever drops a session's or a group's count to 0
// after unlocking destroys it.
//
// Locks, in this order: the session's, a command group's, a registration group's; a
// handle table's mutex is taken alone or last (a handle is made, and a lookup looks
// again, with its record locked). Each record's fields are guarded by its own mutex;
// commands, containers, nodes and response links by the lock of the record they hang
// on. The heaps, trees and lists have no locks of their own.
#pragma once

#include <pthread.h>

#include <cu_iconv.h>

#include "idm_rst.h"
#include "indexed_heap.h"
#include "mc_list.h"
#include "mc_sess_error.h"
#include "mc_sess_pipe.h"

// ---- Magics, identifiers, flags -------------------------------------------------------
// Stored in host byte order; on this little-endian host the bytes read the letters
// backwards in two halves.
constexpr zt_uint64_t IMC_SESS_MAGIC = 0x524D434173657373;
constexpr zt_uint64_t IMC_CMDGRP_MAGIC = 0x524D434163677270;
constexpr zt_uint64_t IMC_CMD_MAGIC = 0x524D4341636D6E64;
constexpr zt_uint64_t IMC_REGGRP_MAGIC = 0x524D434172656767;
constexpr zt_uint64_t IMC_REG_MAGIC = 0x524D434165726567;

constexpr zt_uint32_t IMC_NO_HANDLE = 0xFFFFFF00; // a session or group without a handle
constexpr zt_uint32_t IMC_NO_ID = 0xFFFF;         // a record linked nowhere
constexpr zt_uint32_t IMC_NO_ID32 = 0xFFFFFFFF;   // identifier word of an unlinked notice
constexpr zt_uint32_t IMC_ID_HEAP_MAX = 0xFFFE;   // identifiers run from 0 to 65534
constexpr zt_int32_t IMC_LINK_MAX = 0xFFFE;       // a table refuses a link above this count

// ses_flags (and the copies in groups and registration groups).
enum : zt_int32_t { IMC_SES_INTERRUPTED = 1, IMC_SES_FAILED = 2, IMC_SES_ENDED = 4 };

// Code-word bits the records act on.
constexpr zt_uint32_t IMC_CODE_REGISTER = 0x40000000;
constexpr zt_uint32_t IMC_CODE_CLASS = 0x04000000;

// ---- Delivery records -------------------------------------------------------------------

struct imc_clnt_rsp_t; // the client response block, mc_clnt_rsp.h

// A family's callback trampoline (and an event trampoline): builds the record of the one
// response in the block and calls the caller's callback (arg2) with its argument (arg3).
typedef int (*imc_rsp_trampoline_t)(cu_iconv_t conv, mc_sess_hndl_t sess, imc_clnt_rsp_t *block,
                                    void *arg2, void *arg3);
// A family's response builder: fills the block's records and stores the array (or the
// one record) through `response` and the count through `count`.
typedef int (*imc_rsp_builder_t)(cu_iconv_t conv, imc_clnt_rsp_t *block, void *response, void *count);

enum : zt_uint32_t { IMC_DELIVER_SINGLE = 0, IMC_DELIVER_ARRAY = 1, IMC_DELIVER_CALLBACK = 2 };

// How a command's responses reach the caller, given by its command function.
struct imc_rsp_delivery_t {
    zt_uint32_t rd_kind;
    imc_rsp_trampoline_t rd_trampoline; // kind 2
    imc_rsp_builder_t rd_builder;       // kinds 0 and 1
    zt_uint32_t rd_record_size;
    zt_uint32_t rd_handle_offset; // of the handle that orders callbacks; 0 none
    void *rd_arg2;                // response pointer, or callback
    void *rd_arg3;                // count pointer, or the callback's argument
};

// How a registration's events reach the caller, given by its register function.
struct imc_event_delivery_t {
    imc_rsp_trampoline_t ed_trampoline;
    zt_uint32_t ed_record_size;
    zt_uint32_t ed_handle_offset; // 60 in every family
    void *ed_callback;
    void *ed_arg;
};

// ---- The small records ------------------------------------------------------------------

// What a session holds of the daemon's bytes that no caller was handed yet: the received
// responses and events on its queues, collected for its commands or filed for callbacks
// (MC_SESS_UNREAD_MAX bounds it). The session and every message it counts share it, and
// the last of them frees it, so a message freed after its session still gives its bytes
// back. Atomic: messages are freed and handed out under different locks, or none.
struct imc_unread_t {
    zt_uint64_t ur_bytes;
    zt_uint32_t ur_refs;
};

// One element of the receive queues: a received response or event (allocated with its
// message), or a notice embedded in a group or a registration (no message, never freed).
enum : zt_uint8_t {
    IMC_PRL_ALLOCATED = 0x01,
    IMC_PRL_DELAYED = 0x02,
    IMC_PRL_EVENT = 0x04,
    IMC_PRL_QUERY_EVENT = 0x08,
    IMC_PRL_EVENT_STALE = 0x10,
};
struct imc_pmsg_rsp_link_t {
    imc_link_t prl_prime_link; // session receive queue, a command's list, a block's list
    imc_link_t prl_secnd_link; // a group's receive queue, or a registration's event list
    zt_uint8_t prl_flags;
    // The message's identifier word: group id high, member id low.
    zt_uint16_t prl_member_id;
    zt_uint16_t prl_group_id;
    zt_uint8_t *prl_msg; // the received response (null in notices)
    imc_unread_t *prl_unread; // the account its message counts in (null: none)
    zt_uint32_t prl_unread_bytes;
};
inline zt_uint32_t imc_prl_id(const imc_pmsg_rsp_link_t *l) { return zt_uint32_t(l->prl_group_id) << 16 | l->prl_member_id; }
inline void imc_prl_set_id(imc_pmsg_rsp_link_t *l, zt_uint32_t id)
{
    l->prl_group_id = zt_uint16_t(id >> 16);
    l->prl_member_id = zt_uint16_t(id);
}

// A command's place in its group's message: the node owns the command buffer.
struct imc_pmsg_cmd_t {
    imc_link_t pmc_link;
    zt_uint8_t *pmc_cmd; // the command: its 32-byte header, then the body
};
// A group's message on its way to the writer: the header buffer exists from the send on.
struct imc_pmsg_cmdgrp_t {
    imc_link_t pmg_send_link; // the session's send queue
    imc_link_t pmg_cmds;      // imc_pmsg_cmd_t, in the order the commands were added
    zt_uint8_t *pmg_hdr;
    zt_uint64_t pmg_sent; // bytes of it already written (by the sender, the rest the writer's)
};

// The pending responses of one command group or registration for one resource; the
// handle is the key of the owner's tree (cu_rsrc_hndl_cmp_1).
struct imc_rsrc_hndl_rsp_t {
    zt_resource_handle_t rhr_rsrc_hndl;
    imc_link_t rhr_responses; // response links, through their prime link
    zt_int32_t rhr_response_cnt;
    imc_link_t rhr_orphan_link; // the owner's orphan list
};

// ---- The main records -------------------------------------------------------------------

// How long one kind of wait has lasted lately, an average in nanoseconds (mc_wait.h).
struct imc_wait_stats_t {
    long ws_avg_ns;
};
constexpr long IMC_WAIT_STATS_START_NS = 20 * 1000; // a first wait polls

struct imc_sec_block_t; // the session's security block, mc_security
struct imc_reggrp_t;

// The seven words of the session's locale, as cu_get_locale_info_1 returns them.
struct imc_locale_info_t {
    int cat_count;
    int *cat_ids;
    char **cat_names;
    int item_count;
    int *item_ids;
    char **item_values;
    char *codeset;
};

struct imc_sess_t {
    zt_uint64_t ses_magic;
    pthread_mutex_t ses_mutex;
    zt_int32_t ses_refcnt; // the handle, each linked group, each thread waiting or calling back
    zt_int32_t ses_hndl_pins; // lookups between the handle table and this lock (table's mutex)
    mc_sess_hndl_t ses_sess_hndl;
    zt_uint32_t ses_next_msg_id;
    zt_int32_t ses_flags;
    imc_sess_error_t ses_error;
    imc_locale_info_t ses_locale_info;
    cu_iconv_t ses_to_proto_iconv;
    cu_iconv_t ses_from_proto_iconv;
    pid_t ses_pid;
    zt_int32_t ses_start_time[2]; // seconds, microseconds
    zt_contact_t *ses_contact;
    mc_session_opts_t ses_options;
    int ses_socket;
    zt_int32_t ses_comm_refcnt;
    imc_unread_t *ses_unread; // the session's reference
    zt_int32_t ses_api_version;
    zt_int32_t ses_protocol_version;
    imc_sec_block_t *ses_security;
    pthread_t ses_reader_thread, ses_writer_thread;
    zt_int32_t ses_reader_state, ses_writer_state;
    pthread_cond_t ses_thread_cond;
    // The reading role (mc_rdwr_commpath.cpp): one thread at a time reads the socket, the
    // reader thread or a caller waiting for its own answer while nobody else reads. Its
    // state lives with the reader thread and is used by whoever holds the role. The
    // reader waits for the role on its wake-up descriptor (written when it is parked and
    // handed the role), and stops on its state and the stop descriptor (in every wait of
    // a reading thread, readable once the reader is to go); a stopping reader waits on
    // ses_reader_cond for a caller to finish reading. Both descriptors are eventfds.
    // A caller holding the role waits for input on its wake-up descriptor too, written
    // when something reaches its group's queue from another thread (a dispatcher that
    // took its answer from the session queue queues the group's end there): its answer
    // may come by another way than the socket it reads.
    void *ses_read_state;
    zt_int32_t ses_read_role;      // IMC_READ_*
    zt_int32_t ses_read_followers; // callers blocked for an answer nobody gave them yet
    zt_int32_t ses_reader_parked;  // waiting for the role on its wake-up descriptor
    timespec ses_read_freed_at;    // when the role was last left free
    int ses_reader_stop_fd, ses_reader_wake_fd;
    struct imc_cmdgrp_t *ses_read_leader_grp; // the group whose waiter holds the role, or null
    int ses_leader_wake_fd;
    pthread_cond_t ses_reader_cond;
    ih_heap_t ses_cmdgrp_table; // command groups by id
    zt_int32_t ses_cmdgrp_cnt;
    zt_int32_t ses_cmdgrp_active_cnt;
    ih_heap_t ses_reggrp_table; // registration groups by id
    zt_int32_t ses_reggrp_cnt;
    zt_int32_t ses_events_active_cnt;
    pthread_cond_t ses_send_cond;
    imc_link_t ses_send_queue; // imc_pmsg_cmdgrp_t
    zt_int32_t ses_send_queue_cnt;
    zt_int32_t ses_writer_busy; // the writer has a message in hand (unlocked, writing it)
    pthread_cond_t ses_recv_cond;
    imc_link_t ses_recv_queue; // imc_pmsg_rsp_link_t, through their prime link
    zt_int32_t ses_recv_queue_cnt;
    zt_int32_t ses_recv_queue_only_cnt; // of those, the ones on no group's queue
    // Dispatchers: at work with the session locked or about to take it again (not in a
    // callback), polling the queue's hint before they block, blocked on ses_recv_cond,
    // and of those, signalled and not yet back (mc_wait.h).
    zt_int32_t ses_recv_runners, ses_recv_spinners, ses_recv_sleepers, ses_recv_signalled;
    // Dispatchers' callbacks under way and since when (the start of a run of them
    // overlapping), how long they have lasted lately, and the dispatchers standing by
    // meanwhile (mc_wait.h).
    zt_int32_t ses_recv_in_cb, ses_recv_standby;
    zt_uint32_t ses_recv_taken; // elements dispatchers took off the queue, a running count
    timespec ses_recv_cb_since;
    long ses_cb_avg_ns;
    zt_uint32_t ses_recv_hint; // moved on by every queueing (mc_wait.h)
    imc_wait_stats_t ses_answer_waits;   // a waiter's for its group's next element
    imc_wait_stats_t ses_dispatch_waits; // a dispatcher's for the session queue
    zt_int32_t ses_dispatching_thread_cnt;
    zt_int32_t ses_waiting_thread_cnt;
    imc_sess_pipe_t ses_pipe;
};

enum : zt_int32_t { IMC_READ_FREE, IMC_READ_READER, IMC_READ_CALLER };

enum : zt_uint8_t {
    IMC_CGP_ACTIVE = 0x01,    // sent, not complete
    IMC_CGP_WAITED = 0x02,    // a thread waits for completion
    IMC_CGP_RELEASED = 0x04,  // nobody collects responses any more
    IMC_CGP_DELIVERED = 0x08, // every response array handed to the caller
    IMC_CGP_COMPLETE = 0x10,  // every command completed and every array delivered
};

struct imc_cmdgrp_t {
    zt_uint64_t cgp_magic;
    pthread_mutex_t cgp_mutex;
    zt_int32_t cgp_refcnt; // the handle, the link to the session, each thread working unlocked
    zt_int32_t cgp_hndl_pins; // lookups between the handle table and this lock (table's mutex)
    mc_cmdgrp_hndl_t cgp_cmdgrp_hndl;
    zt_uint32_t cgp_cmdgrp_id;
    mc_sess_hndl_t cgp_sess_hndl;
    imc_sess_t *cgp_session;
    zt_int32_t cgp_ses_flags;
    cu_error_t *cgp_ses_error;
    cu_iconv_t cgp_to_proto_iconv;
    cu_iconv_t cgp_from_proto_iconv;
    zt_int32_t cgp_api_version;
    zt_int32_t cgp_protocol_version;
    mc_cmd_grp_opts_t cgp_options;
    zt_uint8_t cgp_state; // IMC_CGP_*
    imc_reggrp_t *cgp_reggrp;
    imc_pmsg_cmdgrp_t *cgp_pmsg; // under construction; null once sent
    void *cgp_ordered_target;
    ih_heap_t cgp_cmd_table; // commands by member id
    zt_uint32_t cgp_cmd_cnt;
    zt_int32_t cgp_qevent_cmd_cnt, cgp_unreg_cmd_cnt;
    zt_int32_t cgp_collect_cmd_cnt;
    zt_int32_t cgp_outstanding_cnt;
    zt_int32_t cgp_done_cnt;
    zt_int32_t cgp_cb_cnt;
    zt_int32_t cgp_delayed_cnt;
    mc_complete_cb_t cgp_complete_cb;
    void *cgp_complete_cb_arg;
    rst_tree_t cgp_rsrc_hndl_tree; // imc_rsrc_hndl_rsp_t
    zt_int32_t cgp_rsrc_hndl_cnt;
    imc_link_t cgp_orphans; // imc_rsrc_hndl_rsp_t, through rhr_orphan_link
    zt_int32_t cgp_rsrc_hndl_orphan_cnt;
    pthread_cond_t cgp_cond;
    imc_link_t cgp_recv_queue; // response links, through their second link
    zt_int32_t cgp_recv_queue_cnt;
    zt_uint32_t cgp_recv_hint; // moved on by every queueing for the waiter (mc_wait.h)
    zt_int32_t cgp_following;  // its waiter is counted in ses_read_followers (session lock)
    zt_int32_t cgp_ses_recv_queue_cnt;
    imc_pmsg_rsp_link_t cgp_orphans_rsp_link; // the orphan notice
    imc_pmsg_rsp_link_t cgp_rsp_link;         // the end notice
};

enum : zt_uint8_t { IMC_CMD_LAST_SEEN = 0x01, IMC_CMD_OUTSTANDING = 0x02 };

struct imc_cmd_t {
    zt_uint64_t cmd_magic;
    zt_uint32_t cmd_cmdmem_id;
    zt_int32_t cmd_delayed_cnt;
    zt_int32_t cmd_cb_cnt;
    zt_uint8_t cmd_flags; // IMC_CMD_*
    imc_link_t cmd_rsp_list; // collected responses, through their prime link
    zt_int32_t cmd_rsp_cnt;
    imc_rsp_delivery_t cmd_delivery;
    zt_uint32_t cmd_qevent_total;
};

struct imc_reggrp_t {
    zt_uint64_t rgp_magic;
    pthread_mutex_t rgp_mutex;
    zt_int32_t rgp_refcnt; // the link to the session, a command group pointing at it, ...
    zt_uint32_t rgp_reggrp_id;
    zt_int32_t rgp_ses_flags;
    cu_iconv_t rgp_to_proto_iconv;
    cu_iconv_t rgp_from_proto_iconv;
    ih_heap_t rgp_reg_table; // registrations by member id
    zt_int32_t rgp_reg_cnt;
};

enum : zt_uint8_t {
    IMC_REG_CLASS_EVENT = 0x01,
    IMC_REG_REGISTERED = 0x02,
    IMC_REG_UNREG_PENDING = 0x04,
    IMC_REG_QEVENT_ACTIVE = 0x08,
    IMC_REG_QEVENT_RSP_SEEN = 0x10,
};
enum : zt_uint8_t { IMC_REG_UNREGISTERED = 0x01 };

struct imc_reg_t {
    zt_uint64_t reg_magic;
    zt_uint32_t reg_regmem_id;
    imc_event_delivery_t reg_event_data;
    zt_uint8_t reg_flags;  // IMC_REG_CLASS_EVENT ...
    zt_int32_t reg_qevent_rcvd_cnt, reg_qevent_dlvd_cnt;
    imc_pmsg_rsp_link_t *reg_qevent_rsp;
    rst_tree_t reg_rsrc_hndl_tree; // imc_rsrc_hndl_rsp_t
    zt_int32_t reg_rsrc_hndl_cnt;
    imc_link_t reg_orphans;
    zt_int32_t reg_rsrc_hndl_orphan_cnt;
    imc_pmsg_rsp_link_t *reg_unreg_rsp;
    zt_uint8_t reg_flags2; // IMC_REG_UNREGISTERED
    imc_link_t reg_ses_recv_events; // its events on the session queue, through their second link
    zt_int32_t reg_ses_recv_queue_event_cnt;
    imc_pmsg_rsp_link_t reg_orphans_rsp_link; // carries the registration id
};
// The registration id: registration-group id high, member id low.
inline mc_registration_id_t imc_reg_id(const imc_reg_t *reg) { return imc_prl_id(&reg->reg_orphans_rsp_link); }

// ---- Operations -------------------------------------------------------------------------
// An int result is 0 or an error number, made the thread's current error. "Locked": the
// caller holds that record's mutex. A failed precondition of a destruction, or a record
// that unlinking does not find in its table, is fatal (the process aborts): it means a
// stale pointer or corrupted memory.

// 0 when the flags are 0; with IMC_SES_FAILED the held error made current and its
// number returned (1 if none is held); else IMC_SES_ENDED 4, else IMC_SES_INTERRUPTED 3.
int imc_check_sess_ok(zt_int32_t flags, cu_error_t *error);

int imc_create_sess(imc_sess_t **out);
int imc_create_cmdgrp(imc_cmdgrp_t **out);
// The command gets the caller's delivery record; the node has no buffer yet.
int imc_create_cmd(const imc_rsp_delivery_t *delivery, imc_cmd_t **cmd, imc_pmsg_cmd_t **node);
int imc_create_reggrp(imc_reggrp_t **out);
int imc_create_reg(bool class_event, const imc_event_delivery_t *event_data, imc_reg_t **out);

// Session and group locked. Gives the group the lowest free id (1 when 65535 are linked),
// a reference to the session and copies of its handle, flags, versions and converters.
int imc_link_cmdgrp(imc_sess_t *sess, imc_cmdgrp_t *grp);
void imc_unlink_cmdgrp(imc_sess_t *sess, imc_cmdgrp_t *grp);
// Group locked. The command's member id is the lowest free index; its identifier goes
// into word 2 of the command (word 7 becomes 0xFFFFFFFF at protocol 17) and the node
// joins the group's message. 1 when the group is not linked or not under construction,
// holds 65535 commands, or the node's buffer is missing or not 8-byte aligned.
int imc_link_cmd(imc_cmdgrp_t *grp, imc_cmd_t *cmd, imc_pmsg_cmd_t *node);
// The command must be unlinked (member id 0xFFFF); its collected responses are freed, and
// the node too when given.
void imc_destroy_cmd(imc_cmd_t *cmd, imc_pmsg_cmd_t *node);
// Session and registration group locked. A linked registration group does not count in
// ses_refcnt.
int imc_link_reggrp(imc_sess_t *sess, imc_reggrp_t *rgp);
void imc_unlink_reggrp(imc_sess_t *sess, imc_reggrp_t *rgp);
// Registration group locked; the node holds the register command, whose word 4 receives
// the registration id.
int imc_link_reg(imc_reggrp_t *rgp, imc_reg_t *reg, imc_pmsg_cmd_t *node);
void imc_unlink_reg(imc_reggrp_t *rgp, imc_reg_t *reg);

// Each requires its record unreferenced and unlinked.
void imc_destroy_cmdgrp(imc_cmdgrp_t *grp);
void imc_destroy_reggrp(imc_reggrp_t *rgp);
void imc_destroy_reg(imc_reg_t *reg);
// Session unlocked and unreferenced, with every count 0, no security block and no pipe.
void imc_destroy_sess(imc_sess_t *sess);

// Tear-downs, session locked. Every active group of an ended session, with what it
// still has queued; every registration group (when ses_refcnt has dropped to 0), with
// its registrations and their events.
void imc_unlink_destroy_sess_active_cmdgrps(imc_sess_t *sess);
void imc_unlink_destroy_sess_reggrps(imc_sess_t *sess);
// The group's registration group, if it has one (session and group locked): the group's
// reference dropped, unlinked from the session, destroyed when nobody else holds it.
void imc_unlink_destroy_cmdgrp_reggrp(imc_sess_t *sess, imc_cmdgrp_t *grp);
// After a successful send (group locked): the group lets go of its registration group,
// which the session keeps.
void imc_disassociate_cmdgrp_reggrp(imc_cmdgrp_t *grp);

// A received message enters the session's account (session locked): false, nothing
// counted, when the account would pass MC_SESS_UNREAD_MAX with it.
bool imc_unread_take(imc_sess_t *sess, imc_pmsg_rsp_link_t *link);
// The message leaves its account (freed, or handed to the caller in a response block):
// its bytes given back, the account's reference dropped. Nothing for an uncounted one.
void imc_unread_give_back(imc_pmsg_rsp_link_t *link);

// The frees do nothing for null, for a container on the send queue, a node on a list, or
// a link whose prime or second link is on a list; a link is freed itself only when it
// was allocated on its own (embedded notices never are). A freed message leaves its
// account.
void imc_free_pmsg_cmdgrp(imc_pmsg_cmdgrp_t *pmsg);
void imc_free_pmsg_cmd(imc_pmsg_cmd_t *node);
void imc_free_pmsg_rsp(imc_pmsg_rsp_link_t *link);

// A TCP session's contact record: its name and itself.
void imc_free_commpath_contact(zt_contact_t *contact);

// A broken invariant: the record, the source position, then abort.
[[noreturn]] void imc_fatal(const char *file, int line, const char *what);
#define IMC_REQUIRE(cond)                                                                     \
    do {                                                                                      \
        if (!(cond))                                                                          \
            imc_fatal(__FILE_NAME__, __LINE__, #cond);                                        \
    } while (0)
