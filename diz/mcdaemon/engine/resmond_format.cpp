// The format column of the command table: each client command a resource manager carries
// out becomes one record of the block's command group (buffers 1..n of its chain), whose
// header is built after the group's last record. The first command of an ordered group
// sets the block's kind, class and targets; later ones only add their records.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "rm_wire.h"

RSM_SOURCE("diz/mcdaemon/engine/resmond_format");

namespace {

uint32_t round8(uint32_t n) { return (n + 7) & ~7u; }

void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }

// The client command's value area: its offset word at 20 and length word at 24.
struct Area {
    const uint8_t *p = nullptr;
    uint32_t len = 0;
};
Area area_of(const rsm_cmd &c)
{
    const uint32_t at = c.u32(20), len = c.u32(24);
    if (at == RSM_NONE || at > c.length || len > c.length - at)
        return {};
    return {c.p + at, len};
}

// The target rule of subdivided classes: a node list of one single-node range becomes
// that node; another list moves into the block.
void target_rule(rsm_ctb *b, rsm_vdata *v)
{
    if (v == nullptr || v->sel.nodes == nullptr || !(b->trk_flags & TRK_SUBDIVIDED))
        return;
    rsm_node_ranges *l = v->sel.nodes;
    v->sel.nodes = nullptr;
    if (l->count == 1 && l->range[0].first == l->range[0].last) {
        b->trk_target_node.node = l->range[0].first;
        b->trk_flags |= TRK_ONE_NODE;
        free(l);
        return;
    }
    b->trk_target_node.list = l;
}

// The class-query rule: a class query of a subdivided class without a node list, outside
// local scope, goes to this node.
void class_query_rule(rsm_ctb *b)
{
    if (!(b->trk_flags & TRK_SUBDIVIDED) || (b->trk_flags & (TRK_ONE_NODE | TRK_SCOPE_LOCAL)) ||
        b->trk_target_node.list != nullptr || !(b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM)))
        return;
    uint32_t node = (b->trk_flags & TRK_SCOPE_SR) ? node_number_SR : node_number_DD;
    if (!(b->trk_flags & TRK_SCOPE_SR) && node == 0)
        node = find_first_node_in_map_DD(b->trk_class_id);
    b->trk_target_node.node = static_cast<uint16_t>(node);
    b->trk_flags |= TRK_ONE_NODE;
}

// The first command of the block sets its kind; a later one of an ordered group must be
// of kind 4 too.
bool first_of_block(rsm_ctb *b)
{
    const bool first = b->trk_xcb == nullptr;
    if (!first && b->trk_kind != TRK_KIND_COMMAND)
        LOG_ASSERT(b->trk_index, b->trk_kind, "later command of a group not of kind 4");
    b->trk_kind = TRK_KIND_COMMAND;
    return first;
}

// The next record of the group; after the group's last one, its header.
uint8_t *record(rsm_ctb *b, uint32_t size, uint32_t count)
{
    auto *r = static_cast<uint8_t *>(mcp_get_next_cmd_buf(b, size, count));
    memset(r, 0, size);
    return r;
}
void finish(rsm_ctb *b, uint32_t count)
{
    if (b->trk_xcb->used - 1u == count && mcp_make_cmd_grp_pkt_hdr(b) != 0) {
        // Beyond the packet's 24-bit length: completion finds no header and answers the
        // block as not sent.
        free_xcb(b->trk_xcb);
        b->trk_xcb = nullptr;
    }
}

void head(uint8_t *r, uint32_t length, uint16_t code)
{
    const rm_command_head h = {length, code, 0};
    memcpy(r, &h, sizeof h);
}

// The handle rule: the handle at offset 32 of the client command. The first command of
// an ordered group names the group's resource; the later ones only add their records.
void handle_rule(rsm_ctb *b, const rsm_cmd &c)
{
    zt_resource_handle_t h;
    memcpy(&h, c.p + 32, sizeof h);
    cmdu_assign_rsrc_hndls(b, &h, 1);
}

void class_from_handle(rsm_ctb *b, const rsm_cmd &c)
{
    b->trk_class_id = static_cast<uint16_t>(c.u32(32) & 0x1FFF);
}

void sorted_ids(rsm_vdata *v)
{
    if (v->count == 0)
        LOG_ASSERT(v->count, 0, "attribute count 0");
    std::sort(v->ids, v->ids + v->count);
}

void mcpfmt_enumerate(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    if (first_of_block(b)) {
        b->trk_flags |= TRK_CLASS_TARGET;
        target_rule(b, v);
    }
    // The client's own selection decides; the manager gets it as validation rewrote it.
    const char *selection = v != nullptr && v->sel.string != nullptr && v->sel.string[0] != '\0' ? v->sel.buffer
                                                                                                 : nullptr;
    if (selection == nullptr || selection[0] == '\0') {
        head(record(b, 8, count), 8, RM_CMD_ENUMERATE);
    } else {
        const uint32_t n = static_cast<uint32_t>(strlen(selection)) + 1;
        const uint32_t len = rm_cmd_enumerate_select_len(n);
        uint8_t *r = record(b, len, count);
        head(r, len, RM_CMD_ENUMERATE_SELECT);
        memcpy(r + RM_CMD_SELECTION_AT, selection, n);
    }
    (void)c;
    finish(b, count);
}

// The fetch rule of the commands by selection: no handles yet; the block fetches them
// first (run locally at once), and the selection string as validation rewrote it waits
// in the chain's last slot, counted in only once every record is in (an ordered group's
// later commands add theirs in between). The group header is built when it is taken.
void fetch_rule(rsm_ctb *b, const rsm_vdata *v, uint32_t count)
{
    b->trk_flags |= TRK_LOCAL_NOW | TRK_FETCH_FIRST;
    const char *sel = v != nullptr && v->sel.string != nullptr && v->sel.string[0] != '\0' && v->sel.buffer != nullptr
                          ? v->sel.buffer
                          : "";
    rsm_xcb *x = b->trk_xcb;
    const uint32_t n = static_cast<uint32_t>(strlen(sel)) + 1;
    auto *copy = static_cast<char *>(resmond_malloc(n));
    memcpy(copy, sel, n);
    x->pieces[x->allocated - 1] = {n, copy, n};
    (void)count;
}

// After an ordered group's last record: the header, or for a fetch the selection counted in.
void finish_group(rsm_ctb *b, uint32_t count)
{
    if (!(b->trk_flags & TRK_FETCH_FIRST)) {
        finish(b, count);
        return;
    }
    rsm_xcb *x = b->trk_xcb;
    if (x->used - 1u == count) {
        x->total += x->pieces[x->used].len;
        x->used += 1;
    }
}

void mcpfmt_query_p_attrs(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    const uint32_t code = c.u32(4);
    const bool first = first_of_block(b);
    if (v->level == 'P')
        b->trk_flags |= TRK_CLASS_TARGET;
    if (v->node_names)
        b->trk_flags |= TRK_NODE_NAMES;
    sorted_ids(v);
    const uint32_t len = rm_cmd_words_len(v->count);
    uint8_t *r = record(b, len, count);
    head(r, len, RM_CMD_GET_ATTRS);
    put32(r, 8, v->count);
    memcpy(r + RM_CMD_WORDS_AT, v->ids, 4 * v->count);
    if (!first) {
    } else if (code == 0x8000000C) {
        handle_rule(b, c);
    } else {
        target_rule(b, v);
        if (code == 0x0400000E)
            class_query_rule(b);
        else if (code == 0x8800000A)
            fetch_rule(b, v, count);
    }
    finish_group(b, count);
}

// The 16-byte value entries of a set or define record and the client's value area behind
// them: {id, type, value slot as the client sent it (its anchors count from the area)}.
uint8_t *values_record(rsm_ctb *b, const rsm_cmd &c, rsm_vdata *v, uint32_t fixed, uint32_t count_at,
                       uint32_t entries_at, uint32_t count, uint16_t code, uint32_t *out_len)
{
    const Area a = area_of(c);
    const uint32_t n = v->count;
    const uint32_t len = round8(fixed + 16 * n + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, code);
    put32(r, 8, a.len > 0 ? fixed + 16 * n : RM_NONE);
    put32(r, 12, a.len);
    put32(r, count_at, n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t e = entries_at + 24 * i;
        uint8_t *o = r + fixed + 16 * i;
        put32(o, 0, static_cast<uint32_t>(v->ids[i]));
        put32(o, 4, c.u32(e + 8));
        memcpy(o + 8, c.p + e + 16, 8);
    }
    if (a.len > 0)
        memcpy(r + fixed + 16 * n, a.p, a.len);
    *out_len = len;
    return r;
}

void mcpfmt_set_attrs(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    const uint32_t code = c.u32(4);
    const bool first = first_of_block(b);
    if (v->level == 'P')
        b->trk_flags |= TRK_CLASS_TARGET;
    if (v->count == 0)
        LOG_ASSERT(0, 0, "set without values");
    uint32_t len;
    values_record(b, c, v, 24, 16, 56, count, RM_CMD_SET_ATTRS, &len);
    if (!first) {
    } else if (code == 0x8000001F) {
        handle_rule(b, c);
    } else {
        target_rule(b, v);
        if (code == 0x04000020)
            class_query_rule(b);
        else if (code == 0x8800001E)
            fetch_rule(b, v, count);
    }
    finish_group(b, count);
}

void mcpfmt_define_rsrc(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    first_of_block(b);
    b->trk_flags |= TRK_CLASS_TARGET;
    uint32_t len;
    uint8_t *r = values_record(b, c, v, 40, 32, 48, count, RM_CMD_DEFINE, &len);
    put32(r, 16, ZT_SD_PTR);
    memcpy(r + 24, c.p + 32, 8);
    if ((b->trk_flags & TRK_SUBDIVIDED) && v->locator_node != 0xFFFF) {
        b->trk_target_node.node = v->locator_node;
        b->trk_flags |= TRK_ONE_NODE;
    }
    finish(b, count);
}

// Where a handle's node identifier puts an undefine of a subdivided class.
void undefine_node_rule(rsm_ctb *b, const zt_resource_handle_t &h)
{
    if (!(b->trk_flags & TRK_SUBDIVIDED) || !(h.header & 0x4000))
        return;
    uint32_t node = 0xFFFFFFFF;
    if (b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM)) {
        const domain_info_t *d = &cluster_domain_info[(b->trk_flags & TRK_SCOPE_SR) ? 0 : 1];
        node = get_node_num_from_ID(d, h.id.id2, h.id.id1);
    }
    b->trk_target_node.node = static_cast<uint16_t>(node);
    b->trk_flags |= TRK_ONE_NODE;
}

void mcpfmt_undefine_rsrc(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    first_of_block(b);
    b->trk_flags |= TRK_CLASS_TARGET;
    class_from_handle(b, c);
    const Area a = area_of(c);
    const uint32_t len = round8(56 + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, RM_CMD_UNDEFINE);
    put32(r, 8, a.len > 0 ? 56 : RM_NONE);
    put32(r, 12, a.len);
    put32(r, 16, ZT_SD_PTR);
    memcpy(r + 24, c.p + 56, 8);
    put32(r, 32, 1);
    memcpy(r + 36, c.p + 32, 20);
    if (a.len > 0)
        memcpy(r + 56, a.p, a.len);
    zt_resource_handle_t h;
    memcpy(&h, c.p + 32, sizeof h);
    undefine_node_rule(b, h);
    finish(b, count);
}

void mcpfmt_refresh_cfg(const rsm_cmd &, void *, rsm_ctb *b, uint32_t count)
{
    first_of_block(b);
    b->trk_flags |= TRK_CLASS_TARGET;
    head(record(b, 8, count), 8, RM_CMD_REFRESH);
    finish(b, count);
}

// 0x4011 and 0x4016 share a shape: {area, word at 16, type 11 at 24, value at 32}.
void word_value_record(rsm_ctb *b, const rsm_cmd &c, uint16_t code, uint32_t word, uint32_t count)
{
    const Area a = area_of(c);
    const uint32_t len = round8(40 + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, code);
    put32(r, 8, a.len > 0 ? 40 : RM_NONE);
    put32(r, 12, a.len);
    put32(r, 16, word);
    put32(r, 24, ZT_SD_PTR);
    memcpy(r + 32, c.p + 56, 8);
    if (a.len > 0)
        memcpy(r + 40, a.p, a.len);
}

void mcpfmt_invoke_action(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    const uint32_t code = c.u32(4);
    const bool first = first_of_block(b);
    word_value_record(b, c, RM_CMD_ACTION, static_cast<uint32_t>(v->action_id), count);
    if (first && (code & 0x80000000u)) {
        handle_rule(b, c);
    } else if (first) {
        b->trk_flags |= TRK_CLASS_TARGET;
        target_rule(b, v);
    }
    finish(b, count);
}

void mcpfmt_online(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    const bool first = first_of_block(b);
    class_from_handle(b, c);
    // The node identifiers validation found for the client's node names: a count word, a
    // pad word, then the 64-bit identifiers, which the manager gets as they are.
    const auto *nids = v != nullptr ? static_cast<const uint32_t *>(v->nids) : nullptr;
    const uint32_t n = nids != nullptr && v->nid_len >= 8 ? std::min(nids[0], (v->nid_len - 8) / 8) : 0;
    const uint32_t m = n > 0 ? n : 1;
    const Area a = area_of(c);
    const uint32_t len = round8(40 + 8 * m + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, RM_CMD_ONLINE);
    put32(r, 8, a.len > 0 ? 40 + 8 * m : RM_NONE);
    put32(r, 12, a.len);
    put32(r, 16, ZT_SD_PTR);
    memcpy(r + 24, c.p + 56, 8);
    put32(r, 32, n);
    if (n > 0)
        memcpy(r + 40, nids + 2, 8 * size_t(n));
    if (a.len > 0)
        memcpy(r + 40 + 8 * m, a.p, a.len);
    if (first)
        handle_rule(b, c);
    finish(b, count);
}

void mcpfmt_offline(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    const bool first = first_of_block(b);
    class_from_handle(b, c);
    word_value_record(b, c, RM_CMD_OFFLINE, c.u32(52), count);
    if (first)
        handle_rule(b, c);
    finish(b, count);
}

void mcpfmt_reset(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    const bool first = first_of_block(b);
    class_from_handle(b, c);
    const Area a = area_of(c);
    const uint32_t len = round8(32 + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, RM_CMD_RESET);
    put32(r, 8, a.len > 0 ? 32 : RM_NONE);
    put32(r, 12, a.len);
    put32(r, 16, ZT_SD_PTR);
    memcpy(r + 24, c.p + 56, 8);
    if (a.len > 0)
        memcpy(r + 32, a.p, a.len);
    if (first)
        handle_rule(b, c);
    finish(b, count);
}

// ---- Daemon records (kinds 2, 3 and 9): buffer 0 of a chain without a packet header.

uint8_t *daemon_record(rsm_ctb *b, uint32_t size, const rsm_cmd &c, uint32_t pieces)
{
    auto *r = static_cast<uint8_t *>(mcp_get_next_mcmd_buf(b, size, pieces));
    memset(r, 0, size);
    put32(r, 0, size);
    put32(r, 4, c.u32(4));
    put32(r, 8, c.u32(8));
    return r;
}

void one_target(const rsm_ctb *b, uint32_t count)
{
    if (count != 1)
        LOG_ASSERT(b->trk_index, count, "daemon record for more than one command");
}

void mcpfmt_query_d_attrs(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    one_target(b, count);
    const uint32_t code = c.u32(4);
    b->trk_kind = TRK_KIND_QUERY_DYN;
    sorted_ids(v);
    const rsrc_class_ctrl_t *k = rsm_class(v->class_id);
    const uint32_t total = v->level == 'D' ? k->n_class_dattrs : k->n_dattrs;
    const uint32_t words = (total + 31) / 32;
    const uint32_t map_at = 24 + 4 * v->count;
    const bool by_selection = code == 0x0800000B;
    uint8_t *r = daemon_record(b, round8(map_at + 4 * words), c, by_selection ? 2 : 1);
    r[12] = static_cast<uint8_t>(v->level);
    put32(r, 16, map_at);
    put32(r, 20, v->count);
    memcpy(r + 24, v->ids, 4 * v->count);
    for (uint32_t i = 0; i < v->count; ++i) {
        const uint32_t id = static_cast<uint32_t>(v->ids[i]);
        uint32_t w;
        memcpy(&w, r + map_at + 4 * (id / 32), 4);
        w |= 1u << (id % 32);
        put32(r, map_at + 4 * (id / 32), w);
    }
    if (v->level == 'D')
        b->trk_flags |= TRK_CLASS_TARGET;
    if (code == 0x0000000D) {
        handle_rule(b, c);
        return;
    }
    target_rule(b, v);
    if (code == 0x0400000F) {
        class_query_rule(b);
    } else if (by_selection) {
        b->trk_flags |= TRK_LOCAL_NOW | TRK_FETCH_FIRST;
        const char *sel = v->sel.string != nullptr && v->sel.string[0] != '\0' && v->sel.buffer != nullptr
                              ? v->sel.buffer
                              : "";
        const uint32_t n = static_cast<uint32_t>(strlen(sel)) + 1;
        memcpy(mcp_get_next_mcmd_buf(b, n, 2), sel, n);
    }
}

void mcpfmt_qdef_class(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    one_target(b, count);
    b->trk_kind = TRK_KIND_DEF_QUERY;
    uint8_t *r = daemon_record(b, 40, c, 1);
    put32(r, 12, c.u32(32));
}

void mcpfmt_qdef_attr(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    one_target(b, count);
    b->trk_kind = TRK_KIND_DEF_QUERY;
    sorted_ids(v);
    uint8_t *r = daemon_record(b, round8(32 + 4 * v->count), c, 1);
    put32(r, 12, c.u32(32));
    r[20] = static_cast<uint8_t>(v->level);
    put32(r, 28, v->count);
    memcpy(r + 32, v->ids, 4 * v->count);
}

// Structured data, valid values and actions: {options, word 10 of the command, count,
// identifiers}; only a command argument, or the actions of a class that has none (an
// empty answer), may name none.
void qdef_ids(const rsm_cmd &c, rsm_vdata *v, rsm_ctb *b, uint32_t count, bool actions)
{
    one_target(b, count);
    b->trk_kind = TRK_KIND_DEF_QUERY;
    if (v->count == 0 && v->level != 'c' && !actions)
        LOG_ASSERT(b->trk_index, v->level, "definition query without identifiers");
    if (!actions && v->level != 'c')
        std::sort(v->ids, v->ids + v->count);
    uint8_t *r = daemon_record(b, v->count == 0 ? 40 : round8(32 + 4 * v->count), c, 1);
    put32(r, 12, c.u32(32));
    put32(r, actions ? 16 : 24, c.u32(40));
    put32(r, 28, v->count);
    memcpy(r + 32, v->ids, 4 * v->count);
}
void mcpfmt_qdef_sd(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    qdef_ids(c, static_cast<rsm_vdata *>(data), b, count, false);
}
void mcpfmt_qdef_action(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    qdef_ids(c, static_cast<rsm_vdata *>(data), b, count, true);
}

// The validate-handles record: the handles split by (node, class) into 0x4001 records,
// the others into the invalid list; every part is a piece of the chain, so that a block
// dropped before it runs frees them all.
void mcpfmt_val_rsrc_handles(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    one_target(b, count);
    b->trk_kind = TRK_KIND_VALIDATE;
    b->trk_flags |= TRK_LOCAL_NOW;
    b->trk_class_id = RSM_NO_CLASS;
    const auto *conn = static_cast<const rsm_lccb *>(b->trk_owner);
    const uint32_t n = c.u32(32);
    const int domain = (b->trk_flags & TRK_SCOPE_SR) ? 0 : (b->trk_flags & TRK_SCOPE_DM) ? 1 : -1;
    struct Group {
        uint16_t node, class_id;
        uint32_t routing;
        std::vector<zt_resource_handle_t> handles;
    };
    std::vector<Group> groups;
    std::vector<uint16_t> nodes; // in the order first met
    std::vector<zt_resource_handle_t> invalid;
    for (uint32_t i = 0; i < n; ++i) {
        zt_resource_handle_t h;
        memcpy(&h, c.p + 36 + 20 * i, sizeof h);
        const uint32_t class_id = h.header & 0x1FFF;
        uint32_t routing = 0;
        rsm_ced *ced = nullptr;
        bool ok = class_id <= CDB_max_class_id && rsm_class(class_id) != nullptr && conn != nullptr &&
                  mcp_get_routing_type(conn, static_cast<uint16_t>(class_id), &routing, &ced) == 0;
        free(ced);
        uint32_t node = 0;
        if (ok && routing == RSM_ROUTE_SUBDIVIDED) {
            const uint64_t id = static_cast<uint64_t>(h.id.id1) << 32 | h.id.id2;
            if (!(h.header & 0x4000))
                ok = false;
            else if (domain < 0)
                ok = id == node_ID;
            else if ((node = get_node_num_from_ID(&cluster_domain_info[domain], h.id.id2, h.id.id1)) >= RSM_NO_NODE)
                ok = false;
        }
        if (!ok) {
            invalid.push_back(h);
            continue;
        }
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const Group &x) { return x.node == node && x.class_id == class_id; });
        if (g == groups.end()) {
            if (std::find(nodes.begin(), nodes.end(), node) == nodes.end())
                nodes.push_back(static_cast<uint16_t>(node));
            groups.push_back({static_cast<uint16_t>(node), static_cast<uint16_t>(class_id), routing, {}});
            g = groups.end() - 1;
        }
        g->handles.push_back(h);
    }
    std::stable_sort(groups.begin(), groups.end(), [&](const Group &x, const Group &y) {
        return std::find(nodes.begin(), nodes.end(), x.node) < std::find(nodes.begin(), nodes.end(), y.node);
    });
    const uint32_t ng = static_cast<uint32_t>(groups.size());
    const uint32_t size = static_cast<uint32_t>(sizeof(rsm_valrh_record) + sizeof(rsm_valrh_group) * std::max(ng, 1u));
    auto *r = reinterpret_cast<rsm_valrh_record *>(daemon_record(b, size, c, 2 + ng));
    r->invalid_count = static_cast<uint32_t>(invalid.size());
    r->invalid = static_cast<zt_resource_handle_t *>(
        mcp_get_next_mcmd_buf(b, static_cast<uint32_t>(std::max<size_t>(invalid.size(), 1) * 20), 2 + ng));
    if (!invalid.empty())
        memcpy(r->invalid, invalid.data(), 20 * invalid.size());
    r->group_count = ng;
    for (uint32_t i = 0; i < ng; ++i) {
        const Group &g = groups[i];
        const uint32_t m = static_cast<uint32_t>(g.handles.size());
        const uint32_t len = round8(12 + 20 * m);
        auto *p = static_cast<uint8_t *>(mcp_get_next_mcmd_buf(b, len, 2 + ng));
        memset(p, 0, len);
        head(p, len, RM_CMD_VALIDATE);
        put32(p, 8, m);
        memcpy(p + 12, g.handles.data(), 20 * m);
        r->groups[i] = {g.node, g.class_id, g.routing, len, p};
    }
}

// ---- Registrations (kinds 1, 8 and 11): daemon records that peers receive as they are.

void mcpfmt_register(const rsm_cmd &c, void *data, rsm_ctb *b, uint32_t count)
{
    auto *v = static_cast<rsm_vdata *>(data);
    one_target(b, count);
    const uint32_t code = c.u32(4);
    const bool by_selection = code == 0x48000003;
    b->trk_kind = TRK_KIND_REGISTER;
    b->trk_flags |= TRK_LOCAL_NOW | TRK_FETCH_FIRST;
    if (v->level == 'D')
        b->trk_flags |= TRK_CLASS_TARGET;
    if (v->node_names)
        b->trk_flags |= TRK_NODE_NAMES;
    if (v->count > 0)
        std::sort(v->ids, v->ids + v->count);
    const uint32_t expr_at = static_cast<uint32_t>(sizeof(rsm_reg_record)) + 4 * v->count;
    const uint32_t expr_len = v->expr.expr != nullptr ? v->expr.expr_len + 1 : 1;
    const uint32_t rearm_len = v->expr.rearm != nullptr ? v->expr.rearm_len + 1 : 0;
    const uint32_t size = round8(expr_at + expr_len + rearm_len);
    const bool client_selection = by_selection && v->sel.string != nullptr;
    const uint32_t pieces = client_selection ? 3 : by_selection ? 2 : 1;
    auto *r = reinterpret_cast<rsm_reg_record *>(daemon_record(b, size, c, pieces));
    r->reg_id = c.u32(16);
    r->trk_index = 0;
    r->trk_seq = b->trk_seq;
    r->options = c.u32(52);
    r->kind = static_cast<uint8_t>(v->level);
    r->attr_id = static_cast<uint32_t>(v->expr.attr_id);
    r->expr_offset = expr_at;
    r->rearm_offset = rearm_len > 0 ? expr_at + expr_len : RSM_NONE;
    r->attr_count = v->count;
    if (v->count > 0)
        memcpy(r->attr_ids, v->ids, 4 * v->count);
    auto *bytes = reinterpret_cast<uint8_t *>(r);
    if (v->expr.expr != nullptr)
        memcpy(bytes + expr_at, v->expr.expr, expr_len);
    if (rearm_len > 0)
        memcpy(bytes + r->rearm_offset, v->expr.rearm, rearm_len);
    if (code == 0x40000004) {
        handle_rule(b, c);
        return;
    }
    target_rule(b, v);
    if (!by_selection)
        return;
    // The selection as validation rewrote it (the manager's), then the client's own (a
    // domain change validates it again).
    const char *sel = v->sel.string != nullptr && v->sel.string[0] != '\0' && v->sel.buffer != nullptr ? v->sel.buffer
                                                                                                     : "";
    const uint32_t n = static_cast<uint32_t>(strlen(sel)) + 1;
    memcpy(mcp_get_next_mcmd_buf(b, n, pieces), sel, n);
    if (client_selection) {
        const uint32_t m = static_cast<uint32_t>(strlen(v->sel.string)) + 1;
        memcpy(mcp_get_next_mcmd_buf(b, m, pieces), v->sel.string, m);
    }
}

void mcpfmt_unreg(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    one_target(b, count);
    b->trk_kind = TRK_KIND_UNREGISTER;
    b->trk_flags |= TRK_LOCAL_NOW;
    b->trk_class_id = RSM_NO_CLASS;
    auto *r = reinterpret_cast<rsm_unreg_record *>(daemon_record(b, sizeof(rsm_unreg_record), c, 1));
    r->reg_id = c.u32(16);
}

void mcpfmt_qevent(const rsm_cmd &c, void *, rsm_ctb *b, uint32_t count)
{
    one_target(b, count);
    b->trk_kind = TRK_KIND_QUERY_EVENT;
    b->trk_flags |= TRK_LOCAL_NOW | TRK_FETCH_FIRST;
    b->trk_class_id = RSM_NO_CLASS;
    auto *r = reinterpret_cast<rsm_qevent_record *>(daemon_record(b, sizeof(rsm_qevent_record), c, 1));
    r->reg_id = c.u32(16);
    r->kind = 'd';
}

} // namespace

void rsm_register_formats()
{
    const struct {
        uint32_t number;
        rsm_format_fn fn;
    } rows[] = {
        {0x09, mcpfmt_enumerate},     {0x0A, mcpfmt_query_p_attrs}, {0x0C, mcpfmt_query_p_attrs},
        {0x0E, mcpfmt_query_p_attrs}, {0x1E, mcpfmt_set_attrs},     {0x0B, mcpfmt_query_d_attrs},
        {0x0D, mcpfmt_query_d_attrs}, {0x0F, mcpfmt_query_d_attrs}, {0x10, mcpfmt_qdef_class},
        {0x11, mcpfmt_qdef_attr},     {0x12, mcpfmt_qdef_attr},     {0x14, mcpfmt_qdef_sd},
        {0x15, mcpfmt_qdef_sd},       {0x16, mcpfmt_qdef_action},   {0x19, mcpfmt_val_rsrc_handles},
        {0x1A, mcpfmt_define_rsrc},   {0x1B, mcpfmt_undefine_rsrc}, {0x1C, mcpfmt_refresh_cfg},
        {0x1F, mcpfmt_set_attrs},     {0x20, mcpfmt_set_attrs},     {0x21, mcpfmt_invoke_action},
        {0x22, mcpfmt_invoke_action}, {0x33, mcpfmt_invoke_action}, {0x34, mcpfmt_invoke_action},
        {0x26, mcpfmt_online},        {0x35, mcpfmt_online},        {0x27, mcpfmt_offline},
        {0x36, mcpfmt_offline},       {0x28, mcpfmt_reset},         {0x03, mcpfmt_register},
        {0x04, mcpfmt_register},      {0x05, mcpfmt_register},      {0x08, mcpfmt_unreg},
        {0x32, mcpfmt_qevent},
    };
    for (const auto &r : rows)
        cmd_format_funcs[r.number] = r.fn;
}
