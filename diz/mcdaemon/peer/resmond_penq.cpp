// Enqueuing a command to other nodes: the command is formatted once as a peer command,
// then one send message block per destination node holds its fragments. Each fragment
// owns a copy of its piece of the command: reliable messaging reads the bytes until the
// fragment's last completion, which may come after the command itself is freed.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_pci.h"
#include "resmond_svc.h"
#include "resmond_trace.h"
#include "rm_wire.h"

RSM_SOURCE("diz/mcdaemon/peer/resmond_penq");

namespace {

uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

unsigned domain_of(const rsm_ctb *b)
{
    if (!(b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM)))
        LOG_ASSERT(b->trk_index, b->trk_flags, "peer command without a domain scope");
    return (b->trk_flags & TRK_SCOPE_SR) ? PCI_DOMAIN_SR : PCI_DOMAIN_DD;
}

uint32_t own_number(unsigned domain) { return domain == PCI_DOMAIN_SR ? node_number_SR : node_number_DD; }

pfmt_header *header_of(rsm_xcb *x) { return static_cast<pfmt_header *>(x->pieces[0].addr); }

// A fragment of the block: the header, then room for `pieces` - 1 more; with data_size
// above 0 piece 1 is a buffer of that size the fragment owns.
rsm_xcb *new_fragment(rsm_smb *s, unsigned pieces, uint32_t data_size = 0)
{
    rsm_xcb *x = data_size > 0 ? alloc_xcb(&s->chains, pieces, PFMT_HEADER, data_size < 2 ? 2u : data_size, XCB_SIZE_END)
                               : alloc_xcb(&s->chains, pieces, PFMT_HEADER, XCB_SIZE_END);
    x->kind = XCB_TO_PEER;
    x->owner = s;
    x->used = 1;
    x->pieces[0].len = PFMT_HEADER;
    x->total = PFMT_HEADER;
    s->nchains = static_cast<uint16_t>(s->nchains + 1);
    *header_of(x) = pfmt_make_header(PFMT_COMMAND, s, s->nchains, 0, 0);
    return x;
}

void add_piece(rsm_xcb *x, const void *addr, uint32_t len)
{
    x->pieces[x->used++] = {0, const_cast<void *>(addr), len};
    x->total += len;
}

// Selector 2 of a registration: the nodes that reported an error for it.
bool in_error_set(const rsm_ctb *b, uint32_t node)
{
    const rsm_reg_nlms *reg = pci_reg_nodes(b);
    if (reg == nullptr)
        return false;
    if (reg->flags & RSM_REG_ONE_NODE_2)
        return reg->set[1].node == node;
    return reg->set[1].map != nullptr && node < 32u * reg->set[1].map->words && check_node_in_nlm(reg->set[1].map, node);
}

void enqueue_one(rsm_ctb *b, uint32_t node)
{
    complete_enqueue(start_enqueue(b, node));
}

} // namespace

void cmd_fmt_sm_command(rsm_ctb *b)
{
    if (b->trk_peer_cmd != nullptr)
        return;
    uint32_t identity_len = 0;
    if (b->trk_identity != nullptr)
        memcpy(&identity_len, b->trk_identity, 4);
    const uint32_t target_len = round8(2u * b->trk_target_count);
    rsm_xcb *x = b->trk_xcb;
    if (x == nullptr || x->used == 0)
        LOG_ASSERT(b->trk_index, b->trk_kind, "peer command without a formatted command");
    unsigned pieces = 1;
    if (b->trk_kind == TRK_KIND_COMMAND) {
        pieces = x->used;
        if (x->used == x->allocated)
            pieces -= 1;
    } else if (b->trk_target_count != 1) {
        LOG_ASSERT(b->trk_index, b->trk_target_count, "peer command of several targets");
    }
    uint64_t rm_bytes = 0;
    for (unsigned i = 0; i < pieces; ++i)
        rm_bytes += x->pieces[i].len;
    const uint32_t rm_len = round8(rm_bytes);
    const uint64_t total = 32ull + b->trk_locale_len + identity_len + target_len + rm_len;
    if (total > 0xFFFFFFF0u)
        LOG_ASSERT(b->trk_index, static_cast<uint32_t>(total >> 32), "peer command size");
    auto *p = static_cast<uint8_t *>(resmond_malloc_clear(static_cast<size_t>(total)));
    pfmt_command h = {};
    h.class_id = b->trk_class_id;
    h.flags = static_cast<uint16_t>((b->trk_flags & PFMT_CMD_FLAGS) | ((b->trk_flags >> 28) << 8));
    h.kind = b->trk_kind;
    h.version = b->trk_version;
    h.header_len = 32;
    h.target_count = b->trk_target_count;
    h.four = 4;
    h.locale_len = b->trk_locale_len;
    h.identity_len = identity_len;
    h.target_len = target_len;
    h.rm_len = rm_len;
    memcpy(p, &h, sizeof h);
    uint8_t *at = p + 32;
    memcpy(at, b->trk_locale, b->trk_locale_len);
    at += b->trk_locale_len;
    if (identity_len > 0)
        memcpy(at, b->trk_identity, identity_len);
    at += identity_len;
    for (int i = 0; i < b->trk_target_count; ++i)
        memcpy(at + 2 * i, &b->trk_targets[i].cmd_index, 2);
    at += target_len;
    uint8_t *rm = at;
    for (unsigned i = 0; i < pieces; ++i) {
        memcpy(at, x->pieces[i].addr, x->pieces[i].len);
        at += x->pieces[i].len;
    }
    if (b->trk_kind == TRK_KIND_COMMAND && rm_len >= 4) {
        const uint32_t first = rm_len | 0x2000000u;
        memcpy(rm, &first, 4);
        // The targets are the receiver's to name: a list that an earlier send to this
        // node's manager appended stays behind, and so do its count and offset.
        const uint32_t none = 0;
        if (rm_len >= sizeof(rm_command_group)) {
            memcpy(rm + offsetof(rm_command_group, targets), &none, 4);
            memcpy(rm + offsetof(rm_command_group, target_list), &none, 4);
        }
    } else if ((b->trk_kind == TRK_KIND_REGISTER || b->trk_kind == TRK_KIND_QUERY_EVENT) && rm_len >= 20) {
        memcpy(rm + 12, rm + 16, 4);
    }
    b->trk_peer_cmd = p;
    b->trk_peer_cmd_len = static_cast<uint32_t>(total);
}

rsm_smb *start_enqueue(rsm_ctb *b, uint32_t node)
{
    const unsigned domain = domain_of(b);
    if (node >= cluster_domain_info[domain].node_tab_size)
        LOG_ASSERT(node, cluster_domain_info[domain].node_tab_size, "start_enqueue node");
    rsm_smb *s = alloc_smb();
    if (s == nullptr)
        LOG_ASSERT(b->trk_index, node, "no send message block index");
    s->ctb = b;
    if (b->trk_smbs[1] != nullptr)
        b->trk_smbs[1]->next_in_ctb = s;
    else
        b->trk_smbs[0] = s;
    b->trk_smbs[1] = s;
    s->node = static_cast<uint16_t>(node);
    s->domain = static_cast<uint16_t>(domain);
    uint16_t marker = 0;
    if (b->trk_kind == TRK_KIND_REGISTER) {
        b->trk_pending += 1;
        s->flags |= 0x08;
        marker = in_error_set(b, node) ? 1 : 0;
    }
    const auto *cmd = static_cast<const uint8_t *>(b->trk_peer_cmd);
    for (uint32_t done = 0; done < b->trk_peer_cmd_len;) {
        const uint32_t n = b->trk_peer_cmd_len - done < PFMT_DATA_MAX ? b->trk_peer_cmd_len - done : PFMT_DATA_MAX;
        // The fragment owns its copy: the library reads it until its last completion,
        // which may come after the command is gone.
        rsm_xcb *x = new_fragment(s, 3, n);
        header_of(x)->data_len = n;
        header_of(x)->immed_state = marker;
        memcpy(x->pieces[1].addr, cmd + done, n);
        x->pieces[1].len = n;
        x->used = 2;
        x->total += n;
        done += n;
    }
    return s;
}

void complete_enqueue(rsm_smb *s)
{
    uint16_t last = 0;
    for (rsm_xcb *x = s->chains.head; x != nullptr; x = x->next) {
        header_of(x)->frag_count = s->nchains;
        last = header_of(x)->frag_no;
    }
    if (last != s->nchains || s->nchains == 0)
        LOG_ASSERT(last, s->nchains, "fragment count");
    pci_enqueue_smb(s);
}

int cmd_enq_via_node_number(rsm_ctb *b)
{
    enqueue_one(b, b->trk_target_node.node);
    return 1;
}

int cmd_enq_via_node_list(rsm_ctb *b)
{
    const rsm_node_ranges *l = b->trk_target_node.list;
    if (l == nullptr)
        LOG_ASSERT(b->trk_index, 0, "node list missing");
    const uint32_t me = own_number(domain_of(b));
    int n = 0;
    for (uint32_t i = 0; i < l->count; ++i)
        for (uint32_t node = l->range[i].first; node <= l->range[i].last; ++node)
            if (node != me) {
                enqueue_one(b, node);
                n += 1;
            }
    return n;
}

int cmd_enq_via_node_list_map(rsm_ctb *b, int unregister)
{
    const unsigned domain = domain_of(b);
    const rsm_node_map *map = nullptr;
    if (unregister) {
        map = reinterpret_cast<const rsm_node_map *>(b->trk_target_node.list);
    } else {
        const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        map = k != nullptr ? k->node_maps[domain == PCI_DOMAIN_SR ? 0 : 1] : nullptr;
    }
    if (map == nullptr)
        LOG_ASSERT(b->trk_index, unregister, "node map missing");
    std::vector<uint32_t> words(map->bits, map->bits + map->words);
    uint32_t skip = RSM_NO_NODE;
    const rsm_reg_nlms *reg = pci_reg_nodes(b);
    if (b->trk_kind == TRK_KIND_REGISTER && !unregister && reg != nullptr) {
        if (reg->flags & RSM_REG_ONE_NODE_1)
            skip = reg->set[0].node;
        else if (reg->set[0].map != nullptr)
            for (uint32_t w = 0; w < words.size() && w < reg->set[0].map->words; ++w)
                words[w] &= ~reg->set[0].map->bits[w];
    }
    const uint32_t me = own_number(domain);
    int n = 0;
    for (uint32_t w = 0; w < words.size(); ++w)
        for (uint32_t bit = 0; bit < 32; ++bit)
            if (words[w] & (1u << bit)) {
                const uint32_t node = 32 * w + bit;
                if (node == me || node == skip)
                    continue;
                enqueue_one(b, node);
                n += 1;
            }
    return n;
}

void cmd_enq_via_rsrc_hndls(rsm_ctb *b)
{
    auto *l = static_cast<rsm_rhcl *>(b->trk_remote_rhcl);
    if (l == nullptr)
        LOG_ASSERT(b->trk_index, 0, "remote handle list missing");
    const unsigned domain = domain_of(b);
    pci_fit_anchors(domain);
    for (uint32_t i = 0; i < l->count; ++i) {
        // A handle of a node the domain's table does not hold has no one to go to.
        if (l->entries[i].node >= cluster_domain_info[domain].node_tab_size)
            LOG_ASSERT(l->entries[i].node, domain, "handle of a node outside the table");
        get_pma(domain, l->entries[i].node)->handle_count += 1;
    }
    uint32_t counted = 0;
    for (uint32_t i = 0; i < l->count; ++i) {
        const rsm_rhcl_entry &e = l->entries[i];
        rsm_pma *a = get_pma(domain, e.node);
        if (a->handle_buf == nullptr) {
            auto *buf = static_cast<uint32_t *>(resmond_malloc_clear(8 + PFMT_HANDLE_ENTRY * size_t{a->handle_count}));
            buf[0] = a->handle_count;
            a->handle_buf = buf;
            a->rhcl = alloc_rhcl(a->handle_count);
            counted += 1;
        }
        auto *buf = static_cast<uint32_t *>(a->handle_buf);
        pfmt_handle entry = {};
        memcpy(&entry, &e.rhcb->rh_handle, 20);
        entry.target = e.first_unanswered;
        entry.flags = static_cast<uint16_t>((e.flags >> 6) & 0x3);
        memcpy(reinterpret_cast<uint8_t *>(buf + 2) + PFMT_HANDLE_ENTRY * size_t{buf[1]}, &entry, sizeof entry);
        buf[1] += 1;
        a->rhcl->entries[a->rhcl->count++] = e;
        e.rhcb->rh_refs += 1;
    }
    uint32_t sent = 0;
    for (rsm_pma *a = rsm_domain_pmas[domain].head; a != nullptr; a = a->next) {
        if (a->handle_buf == nullptr)
            continue;
        rsm_smb *s = start_enqueue(b, a->node);
        if (b->trk_kind == TRK_KIND_PEER_UNREG)
            b->trk_pending += 1;
        s->handle_buf = a->handle_buf;
        s->rhcl = a->rhcl;
        s->rhcl->owner = s;
        a->handle_buf = nullptr;
        a->rhcl = nullptr;
        a->handle_count = 0;
        const auto *buf = static_cast<const uint32_t *>(s->handle_buf);
        const auto *entries = reinterpret_cast<const uint8_t *>(buf + 2);
        const uint32_t total = buf[1];
        uint32_t done = 0;
        rsm_xcb *last = s->chains.tail;
        pfmt_header *h = header_of(last);
        const uint32_t fit = (PFMT_DATA_MAX - h->data_len) / PFMT_HANDLE_ENTRY;
        if (fit > 0) {
            if (h->data_len % 8 != 0)
                LOG_ASSERT(h->data_len, 0, "handle area misaligned");
            const uint32_t n = total < fit ? total : fit;
            h->handle_at = static_cast<uint16_t>(PFMT_HEADER + h->data_len);
            h->handle_count = static_cast<uint16_t>(n);
            add_piece(last, entries, PFMT_HANDLE_ENTRY * n);
            done = n;
        }
        while (done < total) {
            const uint32_t n = total - done < PFMT_HANDLES_ALONE ? total - done : PFMT_HANDLES_ALONE;
            rsm_xcb *x = new_fragment(s, 2);
            pfmt_header *fh = header_of(x);
            fh->handle_at = PFMT_HEADER;
            fh->handle_count = static_cast<uint16_t>(n);
            add_piece(x, entries + PFMT_HANDLE_ENTRY * size_t{done}, PFMT_HANDLE_ENTRY * n);
            done += n;
        }
        complete_enqueue(s);
        sent += 1;
    }
    if (sent != counted)
        LOG_ASSERT(sent, counted, "handle groups not sent");
    free_rhcl(l);
    b->trk_remote_rhcl = nullptr;
}

void cmd_send_to_peers(rsm_ctb *b)
{
    b->trk_refs -= 1;
    cmd_fmt_sm_command(b);
    int n = -1;
    if (b->trk_remote_rhcl != nullptr) {
        cmd_enq_via_rsrc_hndls(b);
    } else if (b->trk_kind == TRK_KIND_UNREGISTER) {
        n = (b->trk_flags & TRK_UNREG_ONE_NODE) ? cmd_enq_via_node_number(b) : cmd_enq_via_node_list_map(b, 1);
    } else if (b->trk_flags & TRK_ONE_NODE) {
        n = cmd_enq_via_node_number(b);
    } else if (b->trk_target_node.list != nullptr) {
        n = cmd_enq_via_node_list(b);
    } else {
        n = cmd_enq_via_node_list_map(b, 0);
    }
    if (n > 0 && b->trk_kind != TRK_KIND_REGISTER) {
        b->trk_pending += static_cast<uint32_t>(b->trk_target_count) * static_cast<uint32_t>(n);
        for (int i = 0; i < b->trk_target_count; ++i)
            b->trk_targets[i].pending += static_cast<uint32_t>(n);
    }
    if (rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "pci: command %u kind %u to %d nodes\n", b->trk_index, b->trk_kind, n);
    cmd_release_internal(b);
}
