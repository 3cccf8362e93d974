// The format column of the command table: each client command a resource manager carries
// out becomes one record of the block's command group (buffers 1..n of its chain), whose
// header is built after the group's last record. The first command of an ordered group
// sets the block's kind, class and targets; later ones only add their records.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_log.h"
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
    }
    finish(b, count);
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
    }
    finish(b, count);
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
    const rsm_node_ranges *nodes = v != nullptr ? v->sel.nodes : nullptr;
    const uint32_t m = nodes != nullptr && nodes->count > 0 ? nodes->count : 1;
    const Area a = area_of(c);
    const uint32_t len = round8(40 + 8 * m + a.len);
    uint8_t *r = record(b, len, count);
    head(r, len, RM_CMD_ONLINE);
    put32(r, 8, a.len > 0 ? 40 + 8 * m : RM_NONE);
    put32(r, 12, a.len);
    put32(r, 16, ZT_SD_PTR);
    memcpy(r + 24, c.p + 56, 8);
    put32(r, 32, nodes != nullptr ? nodes->count : 0);
    for (uint32_t i = 0; nodes != nullptr && i < nodes->count; ++i) {
        put32(r, 40 + 8 * i, nodes->range[i].first);
        put32(r, 44 + 8 * i, nodes->range[i].last);
    }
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

} // namespace

void rsm_register_formats()
{
    const struct {
        uint32_t number;
        rsm_format_fn fn;
    } rows[] = {
        {0x09, mcpfmt_enumerate},     {0x0C, mcpfmt_query_p_attrs}, {0x0E, mcpfmt_query_p_attrs},
        {0x1A, mcpfmt_define_rsrc},   {0x1B, mcpfmt_undefine_rsrc}, {0x1C, mcpfmt_refresh_cfg},
        {0x1F, mcpfmt_set_attrs},     {0x20, mcpfmt_set_attrs},     {0x21, mcpfmt_invoke_action},
        {0x22, mcpfmt_invoke_action}, {0x33, mcpfmt_invoke_action}, {0x34, mcpfmt_invoke_action},
        {0x26, mcpfmt_online},        {0x35, mcpfmt_online},        {0x27, mcpfmt_offline},
        {0x36, mcpfmt_offline},       {0x28, mcpfmt_reset},
    };
    for (const auto &r : rows)
        cmd_format_funcs[r.number] = r.fn;
}
