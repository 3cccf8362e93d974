// The blocks that carry a command through the daemon: the command tracking block (one per
// accepted command group, alive until its last response is in), the send message block
// (one per peer node a command goes to), the resource handle list of a command and the
// peer message anchor of a node. These live only inside the daemon: native layouts with
// pointers; only wire and file formats are fixed-width.
#ifndef RESMOND_BLOCKS_H
#define RESMOND_BLOCKS_H

#include <stdint.h>

#include <zt.h>

#include "resmond_xcb.h"

struct rsm_smb;
struct rsm_rhcl;

// trk_flags bits.
constexpr uint32_t TRK_CLIENT = 0x1;
constexpr uint32_t TRK_INTERNAL = 0x2;
constexpr uint32_t TRK_VALRH_CHILD = 0x4;
constexpr uint32_t TRK_CLASS_TARGET = 0x8;
constexpr uint32_t TRK_ONE_NODE = 0x10;
constexpr uint32_t TRK_LOCAL_NOW = 0x20;
constexpr uint32_t TRK_SAMI = 0x40;
constexpr uint32_t TRK_FETCH_FIRST = 0x80;
constexpr uint32_t TRK_FETCHING = 0x100;
constexpr uint32_t TRK_BIND_WAIT = 0x200;
constexpr uint32_t TRK_STALLED = 0x400;
constexpr uint32_t TRK_UNREG_ONE_NODE = 0x800;
constexpr uint32_t TRK_REGISTERED = 0x1000;
constexpr uint32_t TRK_SUBDIVIDED = 0x2000;
constexpr uint32_t TRK_GLOBALIZED = 0x4000;
constexpr uint32_t TRK_IMMED_STATE = 0x8000;
constexpr uint32_t TRK_FETCH_CHILD = 0x10000;
constexpr uint32_t TRK_PAC_WAIT = 0x20000;
constexpr uint32_t TRK_ENUM_ANSWERED = 0x40000;
constexpr uint32_t TRK_WRITING = 0x80000;
constexpr uint32_t TRK_AWAIT_RM = 0x100000;
constexpr uint32_t TRK_CANCELLED = 0x200000;
constexpr uint32_t TRK_SAMI_IMMED = 0x400000;
constexpr uint32_t TRK_ON_ROUTE_Q = 0x800000;
constexpr uint32_t TRK_RECOV_COUNTED = 0x1000000;
constexpr uint32_t TRK_LOCAL_DONE = 0x2000000;
constexpr uint32_t TRK_HANDLES_FETCHED = 0x4000000;
constexpr uint32_t TRK_PEER_GROUP = 0x8000000;
constexpr uint32_t TRK_NODE_NAMES = 0x10000000;
constexpr uint32_t TRK_SCOPE_LOCAL = 0x20000000;
constexpr uint32_t TRK_SCOPE_SR = 0x40000000;
constexpr uint32_t TRK_SCOPE_DM = 0x80000000;

// trk_kind values.
enum rsm_trk_kind : uint8_t {
    TRK_KIND_REGISTER = 1,
    TRK_KIND_QUERY_DYN = 2,
    TRK_KIND_DEF_QUERY = 3,
    TRK_KIND_COMMAND = 4,
    TRK_KIND_CLASS_MULTI = 5,
    TRK_KIND_START_SAMI = 6,
    TRK_KIND_STOP_SAMI = 7,
    TRK_KIND_UNREGISTER = 8,
    TRK_KIND_VALIDATE = 9,
    TRK_KIND_PEER_UNREG = 10,
    TRK_KIND_QUERY_EVENT = 11,
};

// One client command carried by a command tracking block.
struct rsm_ctb_target {
    uint16_t flags;        // 0x1 a response came, 0x2 complete, 0x4 a client response was made
    uint16_t cmd_index;    // command code index
    uint32_t client_cmd_id;
    uint32_t pending;      // outstanding responses of this target
    int32_t action_id;     // an invoke action's action, for the access check; -1 otherwise
};

// A node range list: count pairs {first, last}.
struct rsm_node_ranges {
    uint32_t count;
    struct { uint16_t first, last; } range[];
};

// The command tracking block (CTB0): these fields, the target entries, then the copies of
// the client's locale information block (its length rounded up to 4) and identity block.
struct rsm_ctb {
    rsm_ctb *trk_rtq_next;     // the routing queue (routing_queue, the loop drains it)
    rsm_ctb *trk_next;         // the owner's command list, doubly linked
    rsm_ctb **trk_prev;        // the previous element's link
    uint32_t tag;
    void *trk_owner;           // connection, peer connection, or null
    uint32_t trk_index;        // in idxctrl_cmd_trkng_blk
    uint32_t trk_seq;
    uint32_t trk_orig_index;   // 0xFFFFFFFF for client and daemon commands
    uint32_t trk_orig_seq;
    void *trk_locale;          // the copy inside this block
    uint32_t trk_locale_len;
    const char *trk_msg_locale; // the message locale name in that copy
    void *trk_identity;        // the copy inside this block, or null
    union {
        uint16_t node;         // with TRK_ONE_NODE (kind 8: TRK_UNREG_ONE_NODE)
        rsm_node_ranges *list;
    } trk_target_node;
    uint16_t trk_sami_node;
    void *trk_local_rhcl;      // handle list, or definition query list for kind 3
    void *trk_remote_rhcl;
    uint32_t trk_pending;      // outstanding responses
    void *trk_peer_cmd;
    uint32_t trk_peer_cmd_len;
    rsm_smb *trk_smbs[2];      // {head, tail} of send message blocks
    void *trk_ereg;            // event registration
    rsm_xcb *trk_xcb;          // the command formatted for the resource manager
    uint32_t trk_flags;
    uint16_t trk_class_id;     // 0x1FFF for all classes
    uint8_t trk_kind;
    uint8_t trk_version;
    uint16_t trk_refs;         // holds of queue elements and lists
    uint16_t trk_target_count;
    uint16_t trk_redirects;    // a class-level block: the redirects it followed
    rsm_ctb_target trk_targets[];
};

// A new command tracking block for target_count targets with copies of the locale block
// (locale_len bytes) and of the identity block (its first word is its length; its bytes
// are copied only when its second word is not 0), or null when no index is free (the
// caller refuses the command).
rsm_ctb *alloc_ctb(unsigned target_count, const void *locale, uint32_t locale_len, const void *identity,
                   uint32_t flags);
// Frees the block when nothing holds it any more (no references, no outstanding
// responses, no fetch, registration or attribute caching): 1 when freed, 0 when kept.
int free_ctb_check(rsm_ctb *ctb);

// Send message block (SMB0), zero-filled at creation.
struct rsm_smb {
    uint32_t tag;
    rsm_smb *next_in_ctb;
    rsm_smb *next_on_pma;
    uint32_t seq;
    uint32_t index;          // in idxctrl_send_msg_blk
    rsm_ctb *ctb;            // null for a response, or once the command is gone
    rsm_rhcl *rhcl;          // the handles sent to this node
    uint16_t flags;          // 0x1 response, 0x2 done, 0x4 answered, 0x8 registration, 0x10 not installed
    uint16_t node;
    rsm_xcb_queue chains;    // one per fragment
    uint16_t nchains;
    uint16_t sent;
    uint16_t failed;
    uint16_t domain;         // 0, 1 or 2
    void *handle_buf;
};

// A new send message block, or null when no index is free.
rsm_smb *alloc_smb();
void free_smb(rsm_smb *smb);
// Takes every send message block off the command: one whose chains are all accounted for
// is freed, any other only loses its pointer to the command.
void free_smbs(rsm_ctb *ctb);

// The head of a resource handle control block (pool 2) as the handle lists use it.
struct rsm_rhcb {
    zt_resource_handle_t rh_handle;
    uint16_t rh_refs;
    uint16_t rh_flags;
    void *rh_inst;           // its resource instance (counted in rh_refs), or null
    uint32_t rh_rcp[2];      // the two words the resource's bind returned
};
// rh_flags bits; the class's own handle entry (rsrc_class_ctrl_t::handle_flags) has the same.
constexpr uint16_t RH_BIND_REQ = 0x0001, RH_BOUND = 0x0002, RH_RM_DOWN = 0x0004, RH_UNBIND_REQ = 0x0008,
                   RH_UNDEF_NOTIFIED = 0x2000, RH_UNDEFINED = 0x4000, RH_NOT_EXIST = 0x8000;

// Resource handle list (RHCL).
struct rsm_rhcl_entry {
    rsm_rhcb *rhcb;          // one reference held
    uint16_t first_unanswered;
    uint16_t flags;
    uint16_t node;           // 65535: this node or none
    uint16_t reserved;
};

struct rsm_rhcl {
    uint32_t tag;
    void *owner;
    uint32_t first_incomplete;
    uint32_t next_to_process;
    uint32_t count;          // entries filled
    rsm_rhcl_entry entries[];
};

// A list with room for capacity entries.
rsm_rhcl *alloc_rhcl(uint32_t capacity);
// Drops each filled entry's reference and frees the list.
void free_rhcl(rsm_rhcl *list);

// Peer message anchor (pool 3): the messages queued for one node of one domain.
struct rsm_pma {
    rsm_smb *head;
    rsm_smb *tail;
    rsm_pma *next;           // the domain's anchor list
    void *handle_buf;
    rsm_rhcl *rhcl;
    uint32_t handle_count;
    uint16_t node;
    uint16_t domain;
};

// The anchors of one domain record: a table indexed by node number, and their list.
struct rsm_pma_table {
    rsm_pma **table;
    uint32_t size;
    rsm_pma *head;
    rsm_pma *tail;
};
extern rsm_pma_table rsm_domain_pmas[3];

// The anchor of the node in the domain, made when absent; a node number at or above 65535
// or beyond the domain's table is an internal error.
rsm_pma *get_pma(unsigned domain, uint32_t node);
// Empties its table entry and gives it back (unlinking it is the caller's task).
void free_pma(rsm_pma *anchor);

#endif
