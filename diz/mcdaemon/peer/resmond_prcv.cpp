// Messages received from peer daemons, once whole: commands (run here as a local client's
// would, owned by the sender's peer connection), the responses that come back to the
// commands this daemon sent, match-set results and rejects; and the packing of this
// daemon's answers to a peer into response messages.
//
// A message's every part is checked against the bytes received, and it must name blocks
// this daemon sent to that very node; anything else is a bad message: dropped, counted
// and reported (2610-217), never an end of the daemon.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <iterator>

#include <zt_pmsg.h>

#include "resmond_engine.h"
#include "resmond_evgen.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_mem.h"
#include "resmond_pci.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

// Turns whole messages from peers into local work, and local answers into messages for peers.
// rcv_command checks every part before it allocates a tracking block, then queues that block as
// owned by the connection; pci_packet_rsp later cuts the answers queued there into fragments. On
// the asking side, rcv_response, rcv_sami_response and rcv_reject_response find the waiting block
// by index and sequence, check that the sender was asked, pass the result on and lower the pending
// counts. Those counts and the send block flags (0x02 answered, 0x04 partly answered) are shared
// with the code that answers for lost nodes. A block may be freed once its count reaches zero, so
// the release comes after its last use.
RSM_SOURCE("diz/mcdaemon/peer/resmond_prcv");

namespace {

constexpr uint32_t kLocaleHeader = 36;
constexpr int kMessagesCategory = 5;
constexpr int kNotInstalled = 159;
constexpr int kNotHere = 156; // 2610-426

// Every line of the area's trace category.
#define trace_rcv(format, ...) rsm_trace_text(TRC_RCV, "rcv", format "\n", ##__VA_ARGS__)

// No bounds are tested here: the fragment must exist and its header must already have been checked
// against the bytes received.
const pfmt_header &head(const pci_conn *c, size_t i = 0) { return *reinterpret_cast<const pfmt_header *>(c->frags[i]); }

// The data of the fragments, in order, as one run of bytes.
std::vector<uint8_t> gather(const pci_conn *c)
{
    // Joining the data lets a record or a command part run across a fragment border. Fragments
    // with data_len 4024 and 100 give one run of 4124 bytes. The vector's order is taken as it
    // stands, so the fragments must already be sorted.
    std::vector<uint8_t> data;
    for (size_t i = 0; i < c->frags.size(); ++i)
        data.insert(data.end(), c->frags[i] + PFMT_HEADER, c->frags[i] + PFMT_HEADER + head(c, i).data_len);
    return data;
}

// Copies the word, since an offset taken from a message need not be aligned. Callers check the
// range first.
uint32_t u32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }

// Takes 64 bits so that a doubled or summed 32-bit length cannot wrap before the rounding: 6 gives
// 8, and 8 stays 8.
uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

void bad(const pci_conn *c, const char *why)
{
    trace_rcv("bad message from node %u of domain %u: %s", c->node, c->domain, why);
    pci_bad_message();
}

// The sender may only speak of what this daemon sent to it.
bool from_its_node(const rsm_smb *s, const pci_conn *c) { return s->node == c->node && s->domain == c->domain; }

// A kind 4 message answering the command of the given kind on the sending node.
void send_reject(pci_conn *c, uint32_t index, uint32_t seq, uint16_t class_id, uint8_t kind)
{
    // Commands of these kinds are dropped without a reject message.
    if (kind == TRK_KIND_STOP_SAMI || kind == TRK_KIND_UNREGISTER || kind == TRK_KIND_PEER_UNREG)
        return;
    rsm_smb *s = alloc_smb();
    if (s == nullptr)
        return;
    s->flags = 0x01;
    s->node = c->node;
    s->domain = c->domain;
    // Header and body share one piece here, 48 + 16 = 64 bytes, and the message is a single
    // fragment.
    rsm_xcb *x = alloc_xcb(&s->chains, 1, PFMT_HEADER + sizeof(pfmt_reject));
    x->kind = XCB_TO_PEER;
    x->owner = s;
    x->used = 1;
    x->total = x->pieces[0].len = PFMT_HEADER + sizeof(pfmt_reject);
    const pfmt_header h = pfmt_make_header(PFMT_REJECT, s, 1, 1, sizeof(pfmt_reject));
    const pfmt_reject r = {1, index, seq, class_id, kind, 0};
    memcpy(x->pieces[0].addr, &h, sizeof h);
    memcpy(static_cast<uint8_t *>(x->pieces[0].addr) + PFMT_HEADER, &r, sizeof r);
    s->nchains = 1;
    trace_rcv("reject of block %u (kind %u, class %u) to node %u", index, kind, class_id, c->node);
    pci_enqueue_smb(s);
}

void link_to(rsm_ctb **list, rsm_ctb *b)
{
    // trk_prev holds the address of the pointer that leads to the block, be it the list head or a
    // neighbour's trk_next, so a block can be unlinked without knowing its list. The old first
    // block must be repointed before the head changes.
    b->trk_next = *list;
    if (*list != nullptr)
        (*list)->trk_prev = &b->trk_next;
    b->trk_prev = list;
    *list = b;
}

// A record handed to the owner as its next response, cut at its trailer.
uint8_t *hand_on(rsm_lccb *owner, const uint8_t *rec, uint32_t trailer_at)
{
    // The copy ends where the trailer starts, so the client does not see it: a 124-byte record
    // with its trailer at 100 is handed on as 100 bytes. The size word and the trailer offset at
    // 52 are then rewritten to match. trailer_at must be at least 56, which parse_response has
    // checked.
    auto *out = static_cast<uint8_t *>(mcp_get_next_rsp_buf(owner, trailer_at, 1));
    memcpy(out, rec, trailer_at);
    put32(out, 0, trailer_at);
    put32(out, 52, RSM_NONE);
    return out;
}

void set_last(uint8_t *rec)
{
    // Null is allowed because a record whose client has gone was not handed on.
    if (rec != nullptr)
        put32(rec, 12, u32(rec, 12) | 1);
}

bool was_sent_to(const rsm_ctb *b, uint32_t node)
{
    const rsm_reg_nlms *n = pci_reg_nodes(b);
    if (n == nullptr)
        return false;
    // The node list has two forms: a single node number, or a bit map. The flag says which member
    // of the set is valid.
    if (n->flags & RSM_REG_ONE_NODE_1)
        return n->set[0].node == node;
    // The map covers 32 nodes a word, so with 2 words node 63 is looked up and node 64 is refused
    // before the map is read.
    return n->set[0].map != nullptr && node < 32u * n->set[0].map->words && check_node_in_nlm(n->set[0].map, node);
}

// A registration by selection asks the nodes of its target for its match set (kind 6)
// before any of its resources is known: its single node, its node list, or the class's
// nodes in its domain (and the node a globalized class's match set moved to).
bool match_set_asked_of(const rsm_ctb *b, uint32_t node)
{
    // The recorded node list is tried first; what follows serves registrations by selection, whose
    // list may not hold the node yet.
    if (was_sent_to(b, node))
        return true;
    if (!(b->trk_flags & TRK_SAMI))
        return false;
    // For a globalized class the match set comes from one node, so no other may answer.
    if (b->trk_flags & TRK_GLOBALIZED)
        return b->trk_sami_node == node;
    if (b->trk_flags & TRK_ONE_NODE)
        return b->trk_target_node.node == node;
    // Both ends of a range belong to it. A list that lacks the node settles the matter, and the
    // class map is not asked.
    if (const rsm_node_ranges *l = b->trk_target_node.list) {
        for (uint32_t i = 0; i < l->count; ++i)
            if (l->range[i].first <= node && node <= l->range[i].last)
                return true;
        return false;
    }
    // With no node named, the class's map for the registration's scope decides. An unknown class
    // or neither scope gives no map, and the answer is no.
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const rsm_node_map *map = k == nullptr                     ? nullptr
                              : (b->trk_flags & TRK_SCOPE_SR) ? k->node_maps[0]
                              : (b->trk_flags & TRK_SCOPE_DM) ? k->node_maps[1]
                                                              : nullptr;
    return map != nullptr && check_node_in_nlm(map, node);
}

const char *node_name(const pci_conn *c) { return get_node_name_from_number(c->domain, c->node); }

enum Redirect { kNotFollowed, kFollowed };
// A send message block whose command went on to another node: what else its node
// answers is dropped.
constexpr uint16_t kSmbRedirected = 0x20;

// A peer's answer whose trailer names the node that serves the object: a local client's
// command of a globalized class is sent there itself, its answers still outstanding (a
// whole handle entry, or a class-level block of one command, before anything of it was
// answered); the entry's later records from the first node are then dropped.
Redirect follow_redirect(const pci_conn *c, rsm_smb *s, rsm_ctb *b, uint32_t ti, const pfmt_trailer &t)
{
    // The entry number comes from the peer; parse_response has checked it against the list's count
    // before calling.
    rsm_rhcl_entry *e = s->rhcl != nullptr ? &s->rhcl->entries[t.entry] : nullptr;
    if (!cmdu_can_redirect(b))
        return kNotFollowed;
    const uint32_t node = cmdu_redirect_node(b, t.node_id);
    // A redirect back to the node that sent it would go round in a circle, so it counts as not
    // followed.
    if (node == RSM_NO_NODE || node == c->node)
        return kNotFollowed;
    if (e != nullptr) {
        // An entry moves whole or not at all: this must be the first target, with no target
        // finished and no partial answer (0x02) received. The reserved field counts the moves so
        // far, which bounds a chain of nodes pointing at one another.
        if (ti != 0 || e->first_unanswered != 0 || (e->flags & 0x02) || e->reserved >= RSM_REDIRECT_HOPS)
            return kNotFollowed;
        e->flags |= RHE_REDIRECTED;
        // This also keeps client_cmd from answering the entry as an error if the first node fails
        // later, since its loop starts at first_unanswered.
        e->first_unanswered = b->trk_target_count; // nothing more of it from this node
        trace_rcv("block %u: handle entry %u redirected by node %u to node %u", b->trk_index, t.entry, c->node, node);
        cmdu_redirect_command(b, node, e->rhcb, 0, static_cast<uint16_t>(e->reserved + 1));
        return kFollowed;
    }
    // Without a handle list just a class command with one target can move. Flags 0x06 cover both a
    // finished and a partly answered block.
    if (!(b->trk_flags & TRK_CLASS_TARGET) || b->trk_target_count != 1 || (s->flags & 0x06) ||
        b->trk_redirects >= RSM_REDIRECT_HOPS)
        return kNotFollowed;
    // The block goes whole; its re-sending counts the target's answer again.
    s->flags |= 0x02 | kSmbRedirected;
    rsm_ctb_target &tg = b->trk_targets[0];
    if (tg.pending > 0)
        tg.pending -= 1;
    // The count may touch zero here, yet the block is not released: the call below still needs it.
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    trace_rcv("block %u redirected by node %u to node %u", b->trk_index, c->node, node);
    cmdu_redirect_command(b, node, nullptr, 0, static_cast<uint16_t>(b->trk_redirects + 1));
    return kFollowed;
}

// One record of a response message: false when it is malformed.
bool parse_response(pci_conn *c, uint8_t *rec, uint32_t len)
{
    // Words up to offset 52 are read below, hence the minimum of 56 bytes.
    if (len < 56 || len % 4 != 0 || u32(rec, 0) != len)
        return false;
    const uint32_t at = u32(rec, 52);
    // The sum is made in 64 bits: an offset of 0xFFFFFFF0 plus 24 would wrap to 8 in 32 bits and
    // pass. With the trailer at 56, the shortest record is 80 bytes.
    if (at < 56 || at % 4 != 0 || uint64_t{at} + sizeof(pfmt_trailer) > len)
        return false;
    pfmt_trailer t;
    memcpy(&t, rec + at, sizeof t);
    const uint32_t code = u32(rec, 4);
    // Event records are matched to a registration by the index at offset 16 and the trailer's
    // sequence, not through a send block. One for a registration that is gone is dropped as
    // well-formed, so the rest of the message is still read.
    if (code & 0x20000000u) {
        rsm_ctb *b = pci_find_ctb(u32(rec, 16), t.seq);
        if (b == nullptr || b->trk_owner == nullptr || b->trk_kind != TRK_KIND_REGISTER || !was_sent_to(b, c->node)) {
            trace_rcv("event record for registration %u dropped", u32(rec, 16));
            return true;
        }
        // The index at offset 16 means something to the daemons alone; it is replaced by the word
        // at offset 12 of the registration's own command, when that command is long enough to hold
        // one.
        const rsm_xcb *x = b->trk_xcb;
        if (x != nullptr && x->used > 0 && x->pieces[0].len >= 16)
            put32(rec, 16, u32(static_cast<const uint8_t *>(x->pieces[0].addr), 12));
        hand_on(static_cast<rsm_lccb *>(b->trk_owner), rec, at);
        return true;
    }
    // A response can arrive after its block was answered or freed. Returning true skips it without
    // condemning the records behind it.
    rsm_smb *s = pci_find_smb(t.index, t.seq);
    if (s == nullptr || !from_its_node(s, c) || s->ctb == nullptr) {
        trace_rcv("response for block %u dropped", t.index);
        return true;
    }
    rsm_ctb *b = s->ctb;
    if (b->trk_kind == TRK_KIND_REGISTER) {
        // A registration expects one acknowledgement from each send block; another code or a
        // second one is malformed.
        if (!(code & 0x40000000u) || (s->flags & 0x02))
            return false;
        s->flags |= 0x02;
        if (rsm_reg_nlms *n = pci_reg_nodes(b))
            remove_node_from_reg_nlm(n, c->node, 2);
        if (b->trk_pending > 0)
            b->trk_pending -= 1;
        if (b->trk_pending == 0)
            free_ctb_check(b);
        return true;
    }
    if (b->trk_kind != TRK_KIND_QUERY_DYN && b->trk_kind != TRK_KIND_COMMAND && b->trk_kind != TRK_KIND_QUERY_EVENT)
        return true;
    const uint32_t ti = u32(rec, 8);
    // The target number comes from the message and indexes trk_targets below, as t.entry does the
    // handle list.
    if (ti >= b->trk_target_count)
        return false;
    if (s->rhcl != nullptr && t.entry >= s->rhcl->count)
        return false;
    // The peer's last mark speaks for that peer alone. It is cleared here and set again once the
    // target has no answers outstanding from any node: of three nodes that each finish, the third
    // one's record carries it.
    put32(rec, 12, u32(rec, 12) & ~1u);
    const bool last = t.flags & 0x01;
    uint8_t *handed = nullptr;
    // Records of a part that moved to another node stop here, before any count is lowered, since
    // the new node's answers are the ones being waited for.
    if (!(b->trk_flags & TRK_INTERNAL) &&
        ((s->flags & kSmbRedirected) || (s->rhcl != nullptr && (s->rhcl->entries[t.entry].flags & RHE_REDIRECTED)))) {
        trace_rcv("response for block %u of a command sent on dropped", t.index);
        return true;
    }
    if (!(b->trk_flags & TRK_INTERNAL) && (t.flags & 0x02)) {
        if (follow_redirect(c, s, b, ti, t) == kFollowed)
            return true;
        // The node it names cannot take it: the client hears where it is not available.
        const bool final = last && b->trk_targets[ti].pending == 1 && !(b->trk_flags & TRK_FETCHING);
        // The target's count goes down further below, so the test above looks for 1, not 0, to
        // know that this is the final answer. The variable handed stays null on this path, and
        // set_last then does nothing.
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kNotHere, "s", node_name(c));
        const zt_resource_handle_t *h = s->rhcl != nullptr ? &s->rhcl->entries[t.entry].rhcb->rh_handle : nullptr;
        cmdu_answer_target(b, static_cast<int>(ti), h, 0x40014, nullptr, ced, final ? RSM_RSP_LAST : 0);
        free(ced);
    } else if (!(b->trk_flags & TRK_INTERNAL)) {
        // When the client is gone the record is not kept, but the counts below still go down so
        // that the command can end.
        if (b->trk_owner != nullptr) {
            handed = hand_on(static_cast<rsm_lccb *>(b->trk_owner), rec, at);
            // Offset 8 carries this daemon's target number on the way in; the client knows the
            // command by its own id.
            put32(handed, 8, b->trk_targets[ti].client_cmd_id);
        }
    } else if (b->trk_flags & TRK_VALRH_CHILD) {
        // A handle check ran for another command, so its record goes to that command's client,
        // under the id of its first target.
        rsm_ctb *o = pci_find_ctb(b->trk_orig_index, b->trk_orig_seq);
        if (o != nullptr) {
            uint8_t *r = nullptr;
            if (o->trk_owner != nullptr) {
                r = hand_on(static_cast<rsm_lccb *>(o->trk_owner), rec, at);
                put32(r, 8, o->trk_targets[0].client_cmd_id);
            }
            // The originating command is counted and freed here apart from the child, whose own
            // counts go down below. The last mark must be set before the free check.
            if (last && o->trk_pending > 0 && --o->trk_pending == 0) {
                set_last(r);
                free_ctb_check(o);
            }
        }
    } else if (b->trk_flags & TRK_FETCH_CHILD) {
        const uint32_t error = u32(rec, 32);
        // Errors from 0x4000A to 0x4000C mean the manager is gone, 0x40010 that access was denied;
        // other non-zero codes become a general error.
        const int status = error == 0 ? ENUM_OK : (error >= 0x4000A && error <= 0x4000C) ? ENUM_RM_GONE
                                                  : error == 0x40010                      ? ENUM_DENIED
                                                                                          : ENUM_ERROR;
        uint32_t count = 0;
        const zt_resource_handle_t *handles = nullptr;
        std::vector<zt_resource_handle_t> copy;
        // A record whose trailer starts before 84 has no room for the count at offset 80 and is
        // passed on as no handles.
        if (at >= 84) {
            count = u32(rec, 80);
            // Handles take 20 bytes each: 5 of them need 84 + 100 = 184 bytes before the trailer.
            // Testing this before the resize keeps a false count from asking for a huge
            // allocation.
            if (uint64_t{84} + 20ull * count > at)
                return false;
            copy.resize(count);
            if (count > 0)
                memcpy(copy.data(), rec + 84, 20ull * count);
            handles = copy.data();
        }
        // The fetch's own command may be gone (its client closed): nothing to tell.
        if (pci_find_ctb(b->trk_orig_index, b->trk_orig_seq) != nullptr)
            cmd_enumerate_rsp(b, handles, count, status, node_name(c), nullptr);
    } else {
        // An internal command is either a handle check or a fetch; a record for one that is
        // neither has no taker.
        return false;
    }
    // first_unanswered moves on by one whatever target the record names, so it relies on an
    // entry's targets being answered in order. Flag 0x02 of an entry means that a record came and
    // more will follow.
    if (s->rhcl != nullptr) {
        rsm_rhcl_entry &e = s->rhcl->entries[t.entry];
        if (last) {
            e.first_unanswered += 1;
            e.flags &= static_cast<uint16_t>(~0x02);
        } else {
            e.flags |= 0x02;
        }
    } else if (last) {
        // Block flag 0x04 says partly answered; the closing record swaps it for 0x02.
        s->flags = static_cast<uint16_t>((s->flags | 0x02) & ~0x04);
    } else {
        s->flags |= 0x04;
    }
    if (last) {
        rsm_ctb_target &tg = b->trk_targets[ti];
        // The last mark goes on the record before the release below, which may free the tracking
        // block. A command still fetching handles gets no mark, as more answers may be added.
        if (tg.pending > 0 && --tg.pending == 0 && !(b->trk_flags & (TRK_INTERNAL | TRK_FETCHING)))
            set_last(handed);
        if (b->trk_pending > 0 && --b->trk_pending == 0)
            cmd_release_internal(b);
    }
    return true;
}

// A client's identity as the sending daemon copied it: its size word the part's length,
// its strings (the identity, a mapped one) each ending inside its string area.
bool identity_fits(const uint8_t *p, uint32_t len)
{
    // The size word must equal the length of the part.
    if (len < sizeof(rsm_identity) || len % 4 != 0 || u32(p, 0) != len || u32(p, 4) == 0)
        return false;
    const uint32_t used = u32(p, 16), host = u32(p, 8), mapped = u32(p, 12);
    const uint32_t room = len - static_cast<uint32_t>(sizeof(rsm_identity));
    const auto *area = reinterpret_cast<const char *>(p + sizeof(rsm_identity));
    // The order of the tests matters: used must be non-zero and within the room before area[used -
    // 1] is read. Since that byte is a zero, the string at host ends inside the area wherever it
    // starts.
    if (used == 0 || used > room || area[used - 1] != '\0' || host >= used || mapped >= used)
        return false;
    // Offset 0 means that there is no mapped identity.
    return mapped == 0 || memchr(area + mapped, '\0', used - mapped) != nullptr;
}

// A command group packet for a manager as a peer sent it (kind 4): its header (56 bytes,
// an offset word pair per command, the locale), then the commands, each inside the packet
// and in rising order.
bool packet_fits(const uint8_t *p, uint32_t len)
{
    if (len < 56)
        return false;
    const uint32_t n = u32(p, 20), locale = u32(p, 28);
    // Summed in 64 bits because n and the locale length come from the peer. Two commands and a
    // 40-byte locale give 56 + 16 + 40 = 112, with the locale at 72.
    const uint64_t head_len = 56ull + 8ull * n + locale;
    // rm_chain allocates n + 2 pieces, so n may not exceed the piece limit less two.
    if (n == 0 || n > XCB_MAX_PIECES - 2 || head_len > len || u32(p, 40) != 56 + 8 * n)
        return false;
    uint64_t prev = head_len;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = u32(p, 56 + 8 * i);
        // The first command must start where the header ends, and each later one where the one
        // before it ends, so no byte of the packet is left out. Starts of 112 and 136 in a packet
        // of 160 give two commands of 24 bytes.
        if (at != prev || at + uint64_t{8} > len)
            return false;
        const uint64_t next = i + 1 < n ? u32(p, 56 + 8 * (i + 1)) : len;
        if (next <= at || next > len)
            return false;
        prev = next;
    }
    return true;
}

// A client command row that a peer command of `kind` may carry, its targets the class
// (`class_level`) or resources as the row's answers are made: a class-wide answer names
// the class's own handle, a resource's its handle.
bool row_fits(uint8_t kind, bool class_level, uint32_t code)
{
    static const uint32_t class_rows[] = {0x00000009, 0x0400000E, 0x0000001A, 0x0000001B, 0x0000001C,
                                          0x04000020, 0x04000022, 0x04000034};
    static const uint32_t resource_rows[] = {0x8800000A, 0x8000000C, 0x8800001E, 0x8000001F, 0x80000021,
                                             0x80000033, 0x80000026, 0x80000035, 0x80000027, 0x80000036,
                                             0x80000028};
    // Takes either table by reference, so its length is known to std::end.
    auto in = [code](const auto &rows) { return std::find(std::begin(rows), std::end(rows), code) != std::end(rows); };
    switch (kind) {
    case TRK_KIND_REGISTER:
        return class_level ? code == 0x44000005 : code == 0x48000003 || code == 0x40000004;
    case TRK_KIND_START_SAMI:
    case TRK_KIND_STOP_SAMI:
    case TRK_KIND_UNREGISTER:
    // These kinds must name row 0 of the table.
    case TRK_KIND_PEER_UNREG: return code == cmd_vgf_funcs[0].code; // the daemon's own: no client row
    case TRK_KIND_QUERY_DYN:
        return class_level ? code == 0x0400000F : code == 0x0800000B || code == 0x0000000D;
    case TRK_KIND_QUERY_EVENT: return !class_level && code == 0x02000032;
    case TRK_KIND_COMMAND: return class_level ? in(class_rows) : in(resource_rows);
    default: return false;
    }
}

// The daemon record of a peer's command, checked as this node's engine will read it: every
// count and offset inside the record, every identifier one of the class here (the peer's
// class database may differ), the targets and handles its kind needs. Null when it is
// sound, else why not.
const char *record_refused(const pfmt_command &h, const uint8_t *rm, const rsrc_class_ctrl_t *k, size_t handles,
                           bool identity)
{
    const uint32_t len = h.rm_len;
    const bool class_level = h.flags & TRK_CLASS_TARGET;
    // Just the packets of kind 4 pair several commands with several targets; the other records
    // describe one.
    if (h.kind != TRK_KIND_COMMAND && h.target_count != 1)
        return "daemon record of several targets";
    switch (h.kind) {
    case TRK_KIND_REGISTER: {
        if (len < sizeof(rsm_reg_record))
            return "registration record";
        rsm_reg_record r;
        memcpy(&r, rm, sizeof r);
        const bool by_class = r.code == 0x44000005;
        // The code, the class flag of the header and the record's kind letter must tell the same
        // story, since different readers may go by any one of them.
        if ((r.code != 0x48000003 && r.code != 0x40000004 && !by_class) || by_class != class_level ||
            r.kind != (by_class ? 'D' : 'd'))
            return "registration of another code or level";
        if (r.attr_id >= inst_dattr_count(k, by_class ? 'D' : 'd'))
            return "registration of an attribute the class lacks";
        const uint32_t pattrs = by_class ? k->n_class_pattrs : k->n_pattrs;
        // Dividing the room that is left avoids the overflow that 4 * attr_count could have. The
        // length test above keeps the subtraction from wrapping.
        if (r.attr_count > (len - sizeof r) / 4)
            return "registration's attributes beyond its record";
        for (uint32_t i = 0; i < r.attr_count; ++i) {
            const uint32_t id = u32(rm, static_cast<uint32_t>(sizeof r + 4 * i));
            // Ids must rise strictly, which rules out duplicates too: 3, 5, 5 is refused at the
            // third.
            if (id >= pattrs || (i > 0 && id <= u32(rm, static_cast<uint32_t>(sizeof r + 4 * (i - 1)))))
                return "registration's attributes";
        }
        // Expression text may not start inside the fixed record or the id list, and its closing
        // zero must lie within the record.
        const uint32_t texts = static_cast<uint32_t>(sizeof r) + 4 * r.attr_count;
        auto text_in = [rm, len, texts](uint32_t at) {
            return at >= texts && at < len && memchr(rm + at, '\0', len - at) != nullptr;
        };
        // The rearm expression may be absent, told by RSM_NONE; the main one may not.
        if (!text_in(r.expr_offset) || (r.rearm_offset != RSM_NONE && !text_in(r.rearm_offset)))
            return "registration's expressions";
        if (!class_level && handles == 0)
            return "resource registration without handles";
        return nullptr;
    }
    case TRK_KIND_QUERY_DYN: {
        if (len < 24 || rm[12] != (class_level ? 'D' : 'd'))
            return "dynamic query record";
        // The word at 20 is the number of ids from offset 24, the word at 16 the place of a bit
        // map with one bit per attribute of the class. For 40 attributes the map takes 2 words,
        // and with 3 ids it may start at 36 at the earliest. The count is bounded before 4 * count
        // is used, so that product cannot wrap.
        const uint32_t count = u32(rm, 20), map = u32(rm, 16);
        const uint32_t n = inst_dattr_count(k, static_cast<char>(rm[12]));
        if (count == 0 || count > (len - 24) / 4 || map < 24 + 4 * count || map % 4 != 0 ||
            uint64_t{map} + 4ull * ((n + 31) / 32) > len)
            return "dynamic query's attributes beyond its record";
        for (uint32_t i = 0; i < count; ++i)
            if (u32(rm, 24 + 4 * i) >= n)
                return "dynamic query of an attribute the class lacks";
        if (!class_level && handles == 0)
            return "resource query without handles";
        return nullptr;
    }
    case TRK_KIND_COMMAND:
        // The packet's own layout was checked by packet_fits before this call.
        return !class_level && handles == 0 ? "resource command without handles" : nullptr;
    case TRK_KIND_START_SAMI: {
        constexpr uint32_t at = offsetof(rsm_sami_record, selection);
        uint16_t sel = 0;
        if (len > at)
            memcpy(&sel, rm + offsetof(rsm_sami_record, sel_len), 2);
        // The selection's length includes its closing zero, so an empty length is refused and the
        // last byte within it must be zero.
        if (len <= at || sel == 0 || sel > len - at || rm[at + sel - 1] != 0)
            return "match-set start without its selection";
        return identity ? nullptr : "match-set start without the client's identity";
    }
    case TRK_KIND_STOP_SAMI:
    case TRK_KIND_UNREGISTER:
    case TRK_KIND_PEER_UNREG:
        return len < sizeof(rsm_unreg_record) ? "daemon record" : nullptr;
    case TRK_KIND_QUERY_EVENT:
        return len < sizeof(rsm_qevent_record) ? "query-event record" : nullptr;
    default:
        return "command kind";
    }
}

// The formatted command of a peer's block as this daemon's own would be: for kind 4 the
// packet's header in piece 0 and each command in a piece of its own (room for one more,
// as the engine's chains have), else one piece.
rsm_xcb *rm_chain(const uint8_t *p, uint32_t len, uint8_t kind)
{
    if (kind != TRK_KIND_COMMAND) {
        // The bytes are copied because the gathered message lives no longer than rcv_command.
        rsm_xcb *x = alloc_xcb(nullptr, 1, len);
        x->kind = XCB_CMDLIST;
        x->flags = XCB_KEEP;
        x->used = 1;
        x->total = x->pieces[0].len = len;
        memcpy(x->pieces[0].addr, p, len);
        return x;
    }
    const uint32_t n = u32(p, 20);
    // The first command's offset is also the header's length; packet_fits has shown the two to be
    // equal.
    const uint32_t head_len = u32(p, 56);
    rsm_xcb *x = alloc_xcb(nullptr, n + 2, XCB_SIZE_END);
    x->kind = XCB_CMDLIST;
    x->flags = XCB_KEEP;
    x->used = static_cast<uint16_t>(n + 1);
    // Copies one slice into a piece of its own and adds it to the total. For starts of 112 and 136
    // in 160 bytes the pieces are 112, 24 and 24, so used is 3 and the total is 160 again.
    auto piece = [&](unsigned i, uint32_t at, uint32_t size) {
        void *b = resmond_malloc(size);
        memcpy(b, p + at, size);
        x->pieces[i] = {size, b, size};
        x->total += size;
    };
    piece(0, 0, head_len);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t at = u32(p, 56 + 8 * i);
        // The last command has no successor in the offset table and runs to the packet's end.
        const uint32_t next = i + 1 < n ? u32(p, 56 + 8 * (i + 1)) : len;
        piece(i + 1, at, next - at);
    }
    return x;
}

} // namespace

int reject_cmd(rsm_ctb *b, pci_conn *c)
{
    uint32_t index = b->trk_orig_index, seq = b->trk_orig_seq;
    // A rejected match-set start is looked up on the asking node by the registration's tracking
    // block, which the record names at offsets 4 and 8. The other kinds are looked up by the send
    // block that carried them.
    if (b->trk_kind == TRK_KIND_START_SAMI && b->trk_xcb != nullptr && b->trk_xcb->pieces[0].len >= 12) {
        index = u32(static_cast<const uint8_t *>(b->trk_xcb->pieces[0].addr), 4);
        seq = u32(static_cast<const uint8_t *>(b->trk_xcb->pieces[0].addr), 8);
    }
    send_reject(c, index, seq, b->trk_class_id, b->trk_kind);
    // No answers will come any more, so the count is cleared first to let the free check end the
    // block.
    b->trk_pending = 0;
    return free_ctb_check(b);
}

void rcv_command(pci_conn *c)
{
    // All checks run before a tracking block is allocated, so a refusal on the way has nothing to
    // undo.
    const std::vector<uint8_t> data = gather(c);
    if (data.size() < sizeof(pfmt_command))
        return bad(c, "command shorter than its header");
    pfmt_command h;
    memcpy(&h, data.data(), sizeof h);
    switch (h.kind) {
    // A kind outside this list is ignored and not counted as a bad message.
    case 1: case 2: case 4: case 6: case 7: case 8: case 10: case 11:
        break;
    default:
        trace_rcv("command of kind %u from node %u ignored", h.kind, c->node);
        return;
    }
    // Four 32-bit lengths from the message are added in 64 bits, so they cannot wrap round to the
    // true size.
    const uint64_t total = 32ull + h.locale_len + h.identity_len + h.target_len + h.rm_len;
    if (h.header_len != 32 || total != data.size())
        return bad(c, "command parts do not add up");
    if (32ull + h.locale_len > head(c).data_len)
        return bad(c, "locale part beyond the first fragment");
    // Each target takes a 2-byte row index, padded to 8: 3 targets make 6 bytes, sent as 8. The
    // upper limit matches the 16-bit target number in a handle entry.
    if (h.target_count == 0 || h.target_count > 0xFFFF || h.target_len != round8(2ull * h.target_count))
        return bad(c, "target list");
    if (h.rm_len < 8 || h.rm_len % 8 != 0)
        return bad(c, "manager command");
    const uint8_t *locale = data.data() + 32;
    if (h.locale_len < kLocaleHeader || u32(locale, 0) < kLocaleHeader || u32(locale, 0) > h.locale_len)
        return bad(c, "locale part");
    const char *name = nullptr;
    // Called for its verdict; the category name it returns is not used further.
    if (zt_pmsg_get_locale_1(locale, kMessagesCategory, &name) != 0)
        return bad(c, "locale part");
    const uint8_t *identity = locale + h.locale_len;
    if (h.identity_len != 0 && !identity_fits(identity, h.identity_len))
        return bad(c, "identity part");
    const uint8_t *targets = identity + h.identity_len;
    // Each target's row one that the kind carries (the engine answers and checks access by
    // it); a registration's the row of its record's code.
    for (uint32_t i = 0; i < h.target_count; ++i) {
        uint16_t index;
        memcpy(&index, targets + 2 * i, 2);
        // Must come before the table lookup below, as the index is the peer's.
        if (index >= RSM_CMD_COUNT)
            return bad(c, "command code index");
        const uint32_t code = cmd_vgf_funcs[index].code;
        if (!row_fits(h.kind, h.flags & TRK_CLASS_TARGET, code) ||
            (h.kind == TRK_KIND_REGISTER && (h.rm_len < 8 || u32(targets + h.target_len, 4) != code)))
            return bad(c, "command row no client sends");
    }
    // The handles, each of the command's class and naming one of its targets.
    std::vector<rsm_peer_rh> handles;
    for (size_t i = 0; i < c->frags.size(); ++i) {
        const pfmt_header &fh = head(c, i);
        for (uint32_t k = 0; k < fh.handle_count; ++k) {
            rsm_peer_rh e;
            memcpy(&e, c->frags[i] + fh.handle_at + PFMT_HANDLE_ENTRY * k, sizeof e);
            // The low 13 bits of a handle's header are its class id.
            if (e.target >= h.target_count || (e.handle.header & 0x1FFF) != h.class_id)
                return bad(c, "handle entry");
            handles.push_back(e);
        }
    }
    // The action loop below reads the packet's offset table without further checks, so this must
    // pass first.
    if (h.kind == TRK_KIND_COMMAND && !packet_fits(targets + h.target_len, h.rm_len))
        return bad(c, "manager command packet");
    // The rows a client may send, and for an action the action its manager command names
    // (the access check reads it).
    std::vector<int32_t> actions(h.target_count, -1);
    if (h.kind == TRK_KIND_QUERY_DYN || h.kind == TRK_KIND_COMMAND || h.kind == TRK_KIND_QUERY_EVENT) {
        const uint8_t *rm = targets + h.target_len;
        // An unknown class has no action limits to test against. The loop then skips its checks,
        // and the command is rejected further down.
        const rsrc_class_ctrl_t *k = h.class_id <= CDB_max_class_id ? rsm_class(h.class_id) : nullptr;
        for (uint32_t i = 0; i < h.target_count; ++i) {
            uint16_t index;
            memcpy(&index, targets + 2 * i, 2);
            const rsm_cmd_row &row = cmd_vgf_funcs[index];
            if (row.permission != ACL_PERM_ACTION || k == nullptr)
                continue;
            // Command i of the packet belongs to target i, which holds when the two counts are
            // equal.
            if (h.kind != TRK_KIND_COMMAND || u32(rm, 20) != h.target_count)
                return bad(c, "action without its command");
            const uint32_t at = u32(rm, 56 + 8 * i);
            const uint32_t next = i + 1 < h.target_count ? u32(rm, 56 + 8 * (i + 1)) : h.rm_len;
            uint16_t code = 0;
            if (next - at >= 20)
                memcpy(&code, rm + at + 4, 2);
            // The action id sits at offset 16 of its command, so it is read when the command has
            // at least 20 bytes.
            const uint32_t id = next - at >= 20 ? u32(rm, at + 16) : RSM_NONE;
            // Class actions and resource actions are numbered apart, each with its own limit.
            const uint32_t limit = (h.flags & TRK_CLASS_TARGET) ? k->n_class_actions : k->n_actions;
            if (code != RM_CMD_ACTION || id >= limit)
                return bad(c, "action id");
            actions[i] = static_cast<int32_t>(id);
        }
    }
    const pfmt_header &first = head(c);
    const rsrc_class_ctrl_t *klass = h.class_id <= CDB_max_class_id ? rsm_class(h.class_id) : nullptr;
    if (klass != nullptr)
        if (const char *why = record_refused(h, targets + h.target_len, klass, handles.size(), h.identity_len != 0))
            return bad(c, why);
    // A class missing here is no fault of the message: the sender gets a reject and can answer its
    // client at once.
    if (klass == nullptr) {
        trace_rcv("command of block %u for class %u, not installed here", first.index, h.class_id);
        // The record was not checked for an unknown class, hence the length test before offsets 4
        // and 8 are read.
        send_reject(c, h.kind == TRK_KIND_START_SAMI && h.rm_len >= 12 ? u32(targets + h.target_len, 4) : first.index,
                    h.kind == TRK_KIND_START_SAMI && h.rm_len >= 12 ? u32(targets + h.target_len, 8) : first.seq,
                    h.class_id, h.kind);
        return;
    }
    // Bits 8 to 11 of the 16-bit field travel back to bits 28 to 31: 0x0208 keeps 0x0008 and adds
    // 0x20000000, giving 0x20000008.
    const uint32_t flags = (h.flags & PFMT_CMD_FLAGS) | (static_cast<uint32_t>((h.flags >> 8) & 0xF) << 28);
    // One routing type, and the scope of the domain the sender speaks in: the engine
    // routes and answers by them.
    const uint32_t routing = flags & (TRK_SUBDIVIDED | TRK_GLOBALIZED);
    const uint32_t scope = c->domain == PCI_DOMAIN_SR ? TRK_SCOPE_SR : TRK_SCOPE_DM;
    // Exactly one routing bit must be set, and of the three scope bits just the one of this
    // connection's domain.
    if ((routing != TRK_SUBDIVIDED && routing != TRK_GLOBALIZED) ||
        (flags & (TRK_SCOPE_LOCAL | TRK_SCOPE_SR | TRK_SCOPE_DM)) != scope)
        return bad(c, "routing type or scope");
    rsm_ctb *b = alloc_ctb(h.target_count, locale, h.locale_len, h.identity_len != 0 ? identity : nullptr, flags);
    if (b == nullptr) {
        trace_rcv("no tracking block for block %u of node %u", first.index, c->node);
        return;
    }
    // With the connection as owner, answers gather on its queue, from which pci_packet_rsp sends
    // them.
    b->trk_owner = &c->lccb;
    b->trk_kind = h.kind;
    b->trk_version = h.version;
    b->trk_class_id = h.class_id;
    // The sender's block number and sequence are kept because reject_cmd needs them to name the
    // command.
    b->trk_orig_index = first.index;
    b->trk_orig_seq = first.seq;
    trace_rcv("command of kind %u class %u from node %u: block %u, identity of %u bytes", h.kind, h.class_id, c->node,
              b->trk_index, h.identity_len);
    if (h.kind == TRK_KIND_REGISTER) {
        link_to(&c->lccb.reg_cmds, b);
        if (first.immed_state & 1)
            b->trk_flags |= TRK_IMMED_STATE;
    } else {
        link_to(&c->lccb.other_cmds, b);
    }
    for (uint32_t i = 0; i < h.target_count; ++i)
        memcpy(&b->trk_targets[i].cmd_index, targets + 2 * i, 2);
    if (h.kind == TRK_KIND_QUERY_DYN || h.kind == TRK_KIND_COMMAND || h.kind == TRK_KIND_QUERY_EVENT) {
        for (uint32_t i = 0; i < h.target_count; ++i) {
            // The target's position serves as its command id, since the sender reads offset 8 of a
            // response as its own target number.
            b->trk_targets[i].client_cmd_id = i;
            b->trk_targets[i].action_id = actions[i];
        }
        // A class command owes one answer per target. For resource targets no count is set at this
        // point.
        if (b->trk_flags & TRK_CLASS_TARGET) {
            for (uint32_t i = 0; i < h.target_count; ++i)
                b->trk_targets[i].pending = 1;
            b->trk_pending = h.target_count;
        }
    } else if (h.kind == TRK_KIND_START_SAMI || h.kind == TRK_KIND_STOP_SAMI || h.kind == TRK_KIND_PEER_UNREG) {
        b->trk_pending = h.target_count;
    }
    b->trk_xcb = rm_chain(targets + h.target_len, h.rm_len, h.kind);
    b->trk_xcb->owner = b;
    b->trk_flags |= TRK_PEER_GROUP;
    cmdu_assign_rhs_from_peer(b, handles.data(), static_cast<uint32_t>(handles.size()));
    b->trk_flags |= TRK_LOCAL_NOW;
    if (h.kind == TRK_KIND_REGISTER)
        b->trk_flags |= TRK_FETCH_FIRST;
    // Queued last, once the owner, targets, command chain, handles and flags are all in place.
    rtg_queue(b);
}

void rcv_response(pci_conn *c)
{
    // Not const, because parse_response rewrites words inside the records.
    std::vector<uint8_t> data = gather(c);
    trace_rcv("responses of %zu bytes from node %u", data.size(), c->node);
    size_t at = 0;
    // Each record follows an 8-byte prefix whose first word is its length: one of 100 bytes at 0
    // puts the next prefix at 108. A zero length is refused by parse_response, so the loop cannot
    // stand still.
    while (at < data.size()) {
        if (data.size() - at < 8) {
            bad(c, "data left over");
            break;
        }
        const uint32_t len = u32(data.data(), static_cast<uint32_t>(at));
        // At least 8 bytes are known to be left, so the subtraction does not wrap.
        if (len > data.size() - at - 8) {
            bad(c, "record beyond the message");
            break;
        }
        if (!parse_response(c, data.data() + at + 8, len)) {
            bad(c, "response record");
            break;
        }
        at += 8 + size_t{len};
    }
    // Runs after a bad record too, since the records before it have already been applied.
    RSM_CALL(client, mcp_complete_response_queue);
}

void rcv_sami_response(pci_conn *c)
{
    const pfmt_header &first = head(c);
    if (first.data_len != sizeof(pfmt_sami))
        return bad(c, "match-set result of another length");
    pfmt_sami r;
    memcpy(&r, c->frags[0] + PFMT_HEADER, sizeof r);
    trace_rcv("match-set result status %u op %u for block %u from node %u", r.status, r.operation, r.index, c->node);
    // Operation 7 answers a send block, not a registration: it just ends that block's wait, and
    // the 0x02 test keeps a repeated result from being counted twice.
    if (r.operation == 7) {
        rsm_smb *s = pci_find_smb(r.index, r.seq);
        if (s == nullptr || !from_its_node(s, c) || (s->flags & 0x02) || s->ctb == nullptr)
            return;
        s->flags |= 0x02;
        rsm_ctb *b = s->ctb;
        if (b->trk_pending > 0 && --b->trk_pending == 0)
            cmd_release_internal(b);
        return;
    }
    // For the other operations the index names the registration's tracking block, and the sender
    // must be a node its match set was asked of.
    rsm_ctb *b = pci_find_ctb(r.index, r.seq);
    if (b == nullptr || !(b->trk_flags & TRK_REGISTERED) || !match_set_asked_of(b, c->node)) {
        trace_rcv("match-set result for block %u ignored", r.index);
        return;
    }
    // Statuses 1 to 3 have an error and message of their own; any other non-zero status keeps the
    // two defaults.
    if (r.status != 0) {
        uint32_t error = 0x40014;
        int message = 156;
        if (r.status == 1)
            error = 0x4000D, message = 129;
        else if (r.status == 2)
            error = 0x4000E, message = 130;
        else if (r.status == 3)
            error = 0x40010, message = 135;
        // The error text, when the fragment holds one that ends inside it.
        std::string text;
        const uint32_t text_at = PFMT_HEADER + sizeof(pfmt_sami);
        if (c->frag_lens[0] > text_at) {
            const char *p = reinterpret_cast<const char *>(c->frags[0] + text_at);
            const size_t n = strnlen(p, c->frag_lens[0] - text_at);
            // strnlen returns the full room when there is no closing zero; the text is then left
            // out and the event goes without it.
            if (n < c->frag_lens[0] - text_at)
                text.assign(p, n);
        }
        evgen_err_event_notify(b, &invalid_resource_handle, error, message, nullptr,
                               text.empty() ? nullptr : text.c_str(), 0, node_name(c), 0);
        RSM_CALL(client, mcp_complete_response_queue);
        return;
    }
    const rsm_node_entry *e = pci_node(c->domain, c->node);
    const uint64_t node_id = e != nullptr ? e->node_ID : 0;
    for (size_t i = 0; i < c->frags.size(); ++i) {
        const pfmt_header &fh = head(c, i);
        // Handles here are 20 bytes apart, without the target and flag words that a command's
        // entries carry.
        std::vector<zt_resource_handle_t> hs(fh.handle_count);
        for (uint32_t k = 0; k < fh.handle_count; ++k) {
            memcpy(&hs[k], c->frags[i] + fh.handle_at + 20 * k, 20);
            if ((hs[k].header & 0x1FFF) != b->trk_class_id)
                return bad(c, "match-set handle of another class");
        }
        // Operations 5 and 8 take handles away; the rest add to the list or refresh it.
        if (r.operation == 5 || r.operation == 8) {
            reg_remove_from_event_rsrc_list(b, hs.data(), fh.handle_count, r.operation == 5 ? 1 : 0);
        } else {
            // One generation spans the whole message: of three fragments the first opens it and
            // the third removes what was not seen. A single fragment does both, even with no
            // handles. If a handle is refused on the way, the function returns before the removal
            // step.
            const uint32_t options = (i == 0 ? ERL_NEW_GENERATION : 0) | (i + 1 == c->frags.size() ? ERL_DELETE_UNSEEN : 0);
            reg_add_refresh_event_rsrc_list(b, hs.data(), fh.handle_count, static_cast<int>(r.operation), options, node_id);
        }
    }
}

void rcv_reject_response(pci_conn *c)
{
    const pfmt_header &first = head(c);
    if (first.data_len != sizeof(pfmt_reject) || c->frags.size() != 1)
        return bad(c, "reject of another length");
    pfmt_reject r;
    memcpy(&r, c->frags[0] + PFMT_HEADER, sizeof r);
    trace_rcv("reject of block %u kind %u class %u from node %u", r.index, r.kind, r.class_id, c->node);
    // The two lookups mirror what the rejecting side sends: a registration's tracking block for a
    // match-set start, a send block otherwise.
    if (r.kind == TRK_KIND_START_SAMI) {
        rsm_ctb *b = pci_find_ctb(r.index, r.seq);
        if (b == nullptr || !(b->trk_flags & TRK_REGISTERED) || !match_set_asked_of(b, c->node))
            return;
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kNotInstalled, "s", node_name(c));
        evgen_err_event_notify(b, &invalid_resource_handle, 0x40017, kNotInstalled,
                               reinterpret_cast<const char *>(ced), nullptr, 0, node_name(c), 0);
        free(ced);
    } else {
        rsm_smb *s = pci_find_smb(r.index, r.seq);
        if (s == nullptr || !from_its_node(s, c) || s->ctb == nullptr)
            return;
        // Must be set before the call, which reads it to choose the not-installed answer over the
        // not-in-cluster one.
        s->flags |= 0x10;
        pci_no_node_error(s);
    }
    RSM_CALL(client, mcp_complete_response_queue);
}

void pci_packet_rsp(rsm_rsp_link *link)
{
    // The cast relies on the client control block lying at the very start of the connection.
    auto *c = reinterpret_cast<pci_conn *>(rsm_lccb_of(link));
    // The connection is gone after this call, so its queue may not be touched.
    if (c->lccb.flags & LCCB_CLOSED) {
        pci_free_conn(c);
        return;
    }
    while (rsm_xcb *x = c->lccb.out.head) {
        c->lccb.out.head = x->next;
        if (c->lccb.out.head == nullptr)
            c->lccb.out.tail = nullptr;
        // The chain leaves the queue and its byte count before anything can fail, so the two stay
        // in step.
        c->lccb.out_bytes -= x->total;
        rsm_smb *s = alloc_smb();
        // Without a send block this group of answers is dropped, and the loop goes on to the next.
        if (s == nullptr) {
            free_xcb(x);
            continue;
        }
        s->flags = 0x01;
        s->node = c->node;
        s->domain = c->domain;
        rsm_xcb *frag = nullptr;
        uint8_t *data = nullptr;
        uint32_t used = 0;
        // Opens a fragment with the header in one piece and the data in another. The header is
        // filled in later.
        auto next_fragment = [&] {
            frag = alloc_xcb(&s->chains, 2, PFMT_HEADER, PFMT_DATA_MAX);
            frag->kind = XCB_TO_PEER;
            frag->owner = s;
            frag->used = 2;
            frag->pieces[0].len = PFMT_HEADER;
            data = static_cast<uint8_t *>(frag->pieces[1].addr);
            used = 0;
            s->nchains = static_cast<uint16_t>(s->nchains + 1);
        };
        auto close_fragment = [&] {
            frag->pieces[1].len = used;
            frag->total = PFMT_HEADER + used;
        };
        next_fragment();
        // Piece 0 is not sent; the records start at piece 1.
        for (unsigned i = 1; i < x->used; ++i) {
            const auto *rec = static_cast<const uint8_t *>(x->pieces[i].addr);
            const uint32_t len = x->pieces[i].len;
            // A prefix is kept whole: with 4020 bytes used just 4 are left, so that fragment
            // closes short and the prefix opens the next.
            if (PFMT_DATA_MAX - used < 8) {
                close_fragment();
                next_fragment();
            }
            const uint32_t prefix[2] = {len, 0};
            memcpy(data + used, prefix, 8);
            used += 8;
            // Records may be split, prefixes not. A 5000-byte record in an empty fragment puts 8 +
            // 4016 bytes there and 984 in the next.
            for (uint32_t done = 0; done < len;) {
                if (used == PFMT_DATA_MAX) {
                    close_fragment();
                    next_fragment();
                }
                const uint32_t n = len - done < PFMT_DATA_MAX - used ? len - done : PFMT_DATA_MAX - used;
                memcpy(data + used, rec + done, n);
                used += n;
                done += n;
            }
        }
        close_fragment();
        // Headers are written in a second pass because each states the total number of fragments,
        // known once the last one is closed.
        uint16_t no = 0;
        for (rsm_xcb *f = s->chains.head; f != nullptr; f = f->next) {
            const pfmt_header h = pfmt_make_header(PFMT_RESPONSES, s, ++no, s->nchains, f->pieces[1].len);
            memcpy(f->pieces[0].addr, &h, sizeof h);
        }
        if (no != s->nchains)
            LOG_ASSERT(no, s->nchains, "response fragment count");
        pci_enqueue_smb(s);
        // The records were copied into the fragments, so the original chain can go.
        free_xcb(x);
    }
}
