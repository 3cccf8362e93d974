// The intake of a client's command group and the command table that drives it. Every
// command is framed first (it lies in the message, and each of its offsets and counts in
// itself), then validated; wrong ones are answered together in one message, and the rest
// become command tracking blocks on the routing queue (one per command, or one for an
// ordered group, whose commands run only when all of them are right).
#include "resmond_intake.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "resmond_answers.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_trace.h"
#include "resmond_validate.h"
#include "zt_pmsg.h"

RSM_SOURCE("diz/mcdaemon/intake/resmond_intake");

#define V16 1
#define V17 2
#define ROW(code, fixed, val, rel, ge, gce, perm, ver) {code, fixed, val, rel, ge, gce, nullptr, perm, ver}
#define NONE_ROW(code, fixed, perm) {code, fixed, nullptr, nullptr, nullptr, nullptr, nullptr, perm, 0}

const rsm_cmd_row cmd_vgf_funcs[RSM_CMD_COUNT] = {
    NONE_ROW(0xFFFFFFFF, 0, 0),
    NONE_ROW(0x00000001, 64, 0),
    NONE_ROW(0x00000002, 64, 0),
    ROW(0x48000003, 56, mcpval_register, mcpfvd_record, mcpge_register, nullptr, ACL_E, V16 | V17),
    ROW(0x40000004, 56, mcpval_register, mcpfvd_record, mcpge_register, nullptr, ACL_E, V16 | V17),
    ROW(0x44000005, 56, mcpval_register, mcpfvd_record, mcpge_register, nullptr, ACL_E, V16 | V17),
    NONE_ROW(0x20000006, 128, 0),
    NONE_ROW(0x20000007, 128, 0),
    ROW(0x10000008, 56, mcpval_none, mcpfvd_none, mcpge_never, nullptr, ACL_E, V16 | V17),
    ROW(0x00000009, 104, mcpval_enumerate, mcpfvd_record, mcpge_enumerate, mcpgce_enumerate, ACL_L, V16 | V17),
    ROW(0x8800000A, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x0800000B, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x8000000C, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x0000000D, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x0400000E, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x0400000F, 112, mcpval_query_attrs, mcpfvd_record, mcpge_query_attrs, mcpgce_query_attrs, ACL_Q, V16 | V17),
    ROW(0x00000010, 128, mcpval_qdef_class, mcpfvd_record, mcpge_qdef_class, nullptr, ACL_PERM_NONE, V16 | V17),
    ROW(0x00000011, 104, mcpval_qdef_pattr, mcpfvd_record, mcpge_qdef_pattr, nullptr, ACL_PERM_NONE, V16 | V17),
    ROW(0x00000012, 152, mcpval_qdef_dattr, mcpfvd_record, mcpge_qdef_dattr, nullptr, ACL_PERM_NONE, V16 | V17),
    NONE_ROW(0x00000013, 104, ACL_PERM_NONE),
    ROW(0x00000014, 96, mcpval_qdef_sd, mcpfvd_record, mcpge_qdef_sd, nullptr, ACL_PERM_NONE, V16 | V17),
    ROW(0x00000015, 112, mcpval_qdef_vv, mcpfvd_record, mcpge_qdef_vv, nullptr, ACL_PERM_NONE, V16 | V17),
    ROW(0x00000016, 104, mcpval_qdef_action, mcpfvd_record, mcpge_qdef_action, nullptr, ACL_PERM_NONE, V16 | V17),
    NONE_ROW(0x00000017, 96, ACL_PERM_NONE),
    NONE_ROW(0x00000018, 64, ACL_PERM_NONE),
    ROW(0x00000019, 80, mcpval_none, mcpfvd_none, mcpge_never, mcpgce_val_rsrc_handles, ACL_V, V16 | V17),
    ROW(0x0000001A, 104, mcpval_define_rsrc, mcpfvd_record, mcpge_define_rsrc, mcpgce_define_rsrc, ACL_D, V16 | V17),
    ROW(0x0000001B, 104, mcpval_undefine_rsrc, mcpfvd_none, mcpge_undefine_rsrc, mcpgce_undefine_rsrc, ACL_D,
        V16 | V17),
    ROW(0x0000001C, 80, mcpval_refresh_cfg, mcpfvd_record, mcpge_define_rsrc, mcpgce_refresh_cfg, ACL_C, V16 | V17),
    NONE_ROW(0x0000001D, 88, 0),
    ROW(0x8800001E, 112, mcpval_set_attrs, mcpfvd_record, mcpge_set_attrs, mcpgce_set_attrs, ACL_S, V16 | V17),
    ROW(0x8000001F, 112, mcpval_set_attrs, mcpfvd_record, mcpge_set_attrs, mcpgce_set_attrs, ACL_S, V16 | V17),
    ROW(0x04000020, 112, mcpval_set_attrs, mcpfvd_record, mcpge_set_attrs, mcpgce_set_attrs, ACL_S, V16 | V17),
    ROW(0x80000021, 96, mcpval_invoke_action, mcpfvd_record, mcpge_invoke_action, mcpgce_invoke_action,
        ACL_PERM_ACTION, V16),
    ROW(0x04000022, 96, mcpval_invoke_action, mcpfvd_record, mcpge_invoke_action, mcpgce_invoke_action,
        ACL_PERM_ACTION, V16),
    NONE_ROW(0x80000023, 88, 0),
    NONE_ROW(0x80000024, 80, 0),
    NONE_ROW(0x80000025, 80, 0),
    ROW(0x80000026, 80, mcpval_online_0, mcpfvd_record, mcpge_online, mcpgce_online, ACL_O, V16),
    ROW(0x80000027, 80, mcpval_offline, mcpfvd_none, mcpge_online, mcpgce_offline, ACL_O, V16),
    ROW(0x80000028, 80, mcpval_offline, mcpfvd_none, mcpge_online, mcpgce_reset, ACL_O, V16 | V17),
    NONE_ROW(0x80000029, 80, 0),
    NONE_ROW(0x8000002A, 112, 0),
    NONE_ROW(0x8000002B, 80, 0),
    NONE_ROW(0x0000002C, 64, 0),
    NONE_ROW(0x0000002D, 64, 0),
    NONE_ROW(0x0000002E, 64, 0),
    NONE_ROW(0x0000002F, 64, 0),
    NONE_ROW(0x20000030, 128, 0),
    NONE_ROW(0x20000031, 128, 0),
    ROW(0x02000032, 64, mcpval_none, mcpfvd_none, mcpge_never, mcpgce_qevent, ACL_Q, V17),
    ROW(0x80000033, 96, mcpval_invoke_action, mcpfvd_record, mcpge_invoke_action, mcpgce_invoke_action,
        ACL_PERM_ACTION, V17),
    ROW(0x04000034, 96, mcpval_invoke_action, mcpfvd_record, mcpge_invoke_action, mcpgce_invoke_action,
        ACL_PERM_ACTION, V17),
    ROW(0x80000035, 80, mcpval_online, mcpfvd_record, mcpge_online, mcpgce_online, ACL_O, V17),
    ROW(0x80000036, 80, mcpval_offline, mcpfvd_none, mcpge_online, mcpgce_offline, ACL_O, V17),
};

rsm_format_fn cmd_format_funcs[RSM_CMD_COUNT];

namespace {

// ---- Framing.
//
// What each command carries beside its fixed part, as offsets from its start: string
// offset words, a name list (count word, first offset word), a value entry list (count
// word, first entry), a handle list. The fixed part the command must have is `min`.
struct Layout {
    uint32_t min;
    uint32_t strings[4];  // 0: none
    uint32_t list_count, list_at;
    uint32_t values_count, values_at;
    uint32_t handles_count;
};

Layout layout_of(uint32_t number)
{
    switch (number) {
    case 3: return {68, {32, 36, 56, 60}, 64, 68, 0, 0, 0};
    case 4: return {68, {56, 60}, 64, 68, 0, 0, 0};
    case 5: return {68, {32, 56, 60}, 64, 68, 0, 0, 0};
    case 9: return {40, {32, 36}, 0, 0, 0, 0, 0};
    case 10:
    case 11: return {60, {32, 36}, 56, 60, 0, 0, 0};
    case 12:
    case 13: return {60, {}, 56, 60, 0, 0, 0};
    case 14:
    case 15: return {60, {32}, 56, 60, 0, 0, 0};
    case 16: return {40, {36}, 0, 0, 0, 0, 0};
    case 17:
    case 18:
    case 20:
    case 21:
    case 22: return {52, {36}, 48, 52, 0, 0, 0};
    case 25: return {36, {}, 0, 0, 0, 0, 32};
    case 26: return {48, {40}, 0, 0, 44, 48, 0};
    case 27:
    case 39:
    case 40:
    case 54: return {64, {}, 0, 0, 0, 0, 0};
    case 28: return {36, {32}, 0, 0, 0, 0, 0};
    case 30: return {56, {32, 36}, 0, 0, 52, 56, 0};
    case 31: return {56, {}, 0, 0, 52, 56, 0};
    case 32: return {56, {32}, 0, 0, 52, 56, 0};
    case 33:
    case 51: return {64, {52}, 0, 0, 0, 0, 0};
    case 34: return {64, {32, 52}, 0, 0, 0, 0, 0};
    case 52: return {68, {32, 52}, 64, 68, 0, 0, 0};
    case 38: return {64, {}, 0, 0, 0, 0, 0};
    case 53: return {68, {}, 64, 68, 0, 0, 0};
    default: return {32, {}, 0, 0, 0, 0, 0};
    }
}

bool string_inside(const rsm_cmd &c, uint32_t offset)
{
    return offset == RSM_NONE ||
           (offset >= 32 && offset < c.length && memchr(c.p + offset, 0, c.length - offset) != nullptr);
}

bool is_array(uint32_t type) { return type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY; }
bool is_pointer(uint32_t type) { return type >= ZT_CHAR_PTR && type <= ZT_SBS_PTR; }

// A value entry's value lies in the command's value area; a string array's strings too.
bool value_inside(const rsm_cmd &c, uint32_t entry)
{
    const uint32_t type = c.u32(entry + 8);
    if (!is_array(type) && !is_pointer(type))
        return true;
    const uint64_t area = c.u32(20), off = c.u32(entry + 16), len = c.u32(entry + 20);
    const uint64_t at = area + off;
    if (area == RSM_NONE || at > c.length || len > c.length - at)
        return false;
    if (type == ZT_CHAR_PTR)
        return len > 0 && memchr(c.p + at, 0, len) != nullptr;
    if (!is_array(type))
        return true;
    if (len < 8)
        return false;
    const uint64_t n = c.u32(static_cast<uint32_t>(at));
    if (n > (len - 8) / 8)
        return false;
    if (type == ZT_CHAR_PTR_ARRAY)
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t s = at + c.u32(static_cast<uint32_t>(at + 8 + 8 * j));
            if (s >= at + len || memchr(c.p + s, 0, at + len - s) == nullptr)
                return false;
        }
    return true;
}

// The structured data a command hands on to its manager (define's options at 32; those of
// undefine, the actions, online, offline and reset at 56), or 0.
uint32_t options_slot(uint32_t number)
{
    switch (number) {
    case 26: return 32;
    case 27: case 33: case 34: case 38: case 39: case 40: case 51: case 52: case 53: case 54: return 56;
    default: return 0;
    }
}

// The manager's library builds the value from the same bytes and drops a command whose
// value does not build, which would leave the client waiting and its block held for ever:
// the value must build here first (a read-only build, freed at once).
bool options_build(const rsm_cmd &c, uint32_t at)
{
    zt_pmsg_value_t slot;
    memcpy(&slot, c.p + at, sizeof slot);
    const uint32_t area = c.u32(20), len = c.u32(24);
    const unsigned char *base = nullptr;
    uint32_t n = 0;
    if (area != RSM_NONE) {
        if (area > c.length || len > c.length - area)
            return false;
        base = c.p + area;
        n = len;
    }
    zt_structured_data_t *sd = nullptr;
    const int rc = zt_pmsg_build_conv_packed_client_sd_1(nullptr, &sd, &slot, base, n);
    free(sd);
    return rc == 0;
}

bool command_framed(const rsm_cmd &c)
{
    const uint32_t number = c.u32(4) & 0x1FFFFFF;
    const Layout l = layout_of(number);
    if (c.length < l.min)
        return false;
    for (uint32_t at : l.strings)
        if (at != 0 && !string_inside(c, c.u32(at)))
            return false;
    if (l.list_count != 0) {
        const uint64_t n = c.u32(l.list_count);
        if (n > (c.length - l.list_at) / 4)
            return false;
        for (uint64_t i = 0; i < n; ++i)
            if (!string_inside(c, c.u32(static_cast<uint32_t>(l.list_at + 4 * i))))
                return false;
    }
    if (l.values_count != 0) {
        const uint64_t n = c.u32(l.values_count);
        if (n > (c.length - l.values_at) / 24)
            return false;
        for (uint64_t i = 0; i < n; ++i) {
            const uint32_t e = static_cast<uint32_t>(l.values_at + 24 * i);
            if (!string_inside(c, c.u32(e)) || !value_inside(c, e))
                return false;
        }
    }
    if (l.handles_count != 0 && c.u32(l.handles_count) > (c.length - 36) / 20)
        return false;
    if (const uint32_t at = options_slot(number); at != 0 && !options_build(c, at))
        return false;
    return true;
}

// Command i of a framed message.
rsm_cmd command_of(const unsigned char *m, uint32_t i)
{
    uint32_t off, n;
    memcpy(&off, m + 28 + 4 * i, 4);
    memcpy(&n, m + off, 4);
    return {m + off, n};
}

constexpr uint32_t kCorrectButOthers = 0x30001;  // 2610-300
constexpr uint32_t kPreviousWrong = 0x30036;     // 2610-360
constexpr uint32_t kNotAvailable = 0x4000A;      // 2610-415

// The connection's list a block joins, at its tail.
void append_to_list(rsm_ctb **head, rsm_ctb *b)
{
    rsm_ctb **link = head;
    while (*link != nullptr)
        link = &(*link)->trk_next;
    *link = b;
    b->trk_prev = link;
    b->trk_next = nullptr;
}

void queue_for_routing(rsm_ctb *b)
{
    b->trk_rtq_next = nullptr;
    if (routing_queue.tail != nullptr)
        routing_queue.tail->trk_rtq_next = b;
    else
        routing_queue.head = b;
    routing_queue.tail = b;
    b->trk_refs += 1;
    b->trk_flags |= TRK_ON_ROUTE_Q;
}

int (*reg_id_refused)(const rsm_lccb *, uint32_t) = nullptr;

// A register command whose identifier the connection cannot file (in use, also by an
// earlier register of the same group, or beyond its table) makes the group malformed: a
// client never reaches the registration table's invariants.
bool reg_id_bad(const rsm_lccb *c, uint32_t id, std::vector<uint32_t> *seen)
{
    for (uint32_t s : *seen)
        if (s == id)
            return true;
    seen->push_back(id);
    return reg_id_refused != nullptr && reg_id_refused(c, id) != 0;
}

// The event registrations (and registration commands in flight) of a connection, counted
// up to at most `cap`.
uint32_t registrations(const rsm_lccb *c, uint32_t cap)
{
    uint32_t n = 0;
    for (const rsm_ctb *b = c->reg_cmds; b != nullptr && n < cap; b = b->trk_next)
        ++n;
    return n;
}

// Whether the connection may make one more registration: its session's and its user's
// bounds (root's have none). *session and *user get the counts that refused it.
bool registration_fits(const rsm_lccb *me, uint32_t *session, uint32_t *user)
{
    if (cci_is_root(me))
        return true;
    *session = registrations(me, RSM_REG_PER_SESSION);
    *user = *session;
    if (*session >= RSM_REG_PER_SESSION)
        return false;
    for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i) {
        const auto *c = static_cast<const rsm_lccb *>(idxctrl_log_conn_cb->slots[i]);
        if (c != nullptr && c != me && c->rsp.fd >= 0 && cci_same_user(c, me))
            *user += registrations(c, RSM_REG_PER_USER - std::min(*user, RSM_REG_PER_USER));
    }
    return *user < RSM_REG_PER_USER;
}

struct Result {
    uint32_t error = 0;
    void *data = nullptr; // validation data, or the error data
    uint32_t routing = 0;
    uint16_t class_id = RSM_NO_CLASS;
    bool answered = false;
};

} // namespace

bool mcp_group_framed(const unsigned char *m, uint32_t length)
{
    if (length < 28)
        return false;
    uint32_t count, header;
    memcpy(&count, m + 24, 4);
    memcpy(&header, m + 20, 4);
    if (count == 0 || count > (length - 28) / 4)
        return false;
    uint64_t previous = 28 + 4ull * count;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t off, n;
        memcpy(&off, m + 28 + 4 * i, 4);
        // Offsets rise: no command overlaps the header or another.
        if (off < previous || off > length || length - off < 32)
            return false;
        memcpy(&n, m + off, 4);
        if (n < 32 || n > length - off)
            return false;
        previous = static_cast<uint64_t>(off) + n;
        if (!command_framed({m + off, n}))
            return false;
    }
    return true;
}

int mcp_process_client_cmds(rsm_lccb *c, char *message)
{
    const auto *m = reinterpret_cast<unsigned char *>(message);
    uint32_t length;
    memcpy(&length, m, 4);
    if (!mcp_group_framed(m, length)) {
        free(message);
        return -1;
    }
    uint16_t options;
    uint32_t count;
    memcpy(&options, m + 14, 2);
    memcpy(&count, m + 24, 4);
    const bool ordered = options & 1;
    const uint32_t version_bit = c->version == 16 ? 1 : 2;
    // An ordered group is one tracking block whose commands go in one command group: no
    // more than one chain holds (its header, the commands, a selection).
    if (ordered && count > XCB_MAX_PIECES - 3) {
        free(message);
        return -1;
    }

    // Pass 1: validation.
    std::vector<Result> results(count);
    rsm_ced *shared_previous = nullptr;
    rsm_target target{RSM_NO_CLASS, 0};
    uint32_t errors = 0;
    bool malformed = false;
    uint32_t validated = 0;
    std::vector<uint32_t> reg_ids;
    for (uint32_t i = 0; i < count; ++i, ++validated) {
        const rsm_cmd cmd = command_of(m, i);
        const uint32_t code = cmd.u32(4), number = code & 0x1FFFFFF;
        if (number >= RSM_CMD_COUNT || cmd_vgf_funcs[number].code != code ||
            !(cmd_vgf_funcs[number].versions & version_bit) || (ordered && !(code & 0x80000000u)) ||
            (number >= 3 && number <= 5 && reg_id_bad(c, cmd.u32(16), &reg_ids))) {
            malformed = true;
            break;
        }
        if (!ordered || i == 0)
            target.class_id = RSM_NO_CLASS;
        target.routing = 0;
        Result &r = results[i];
        if (ordered && errors > 0) {
            if (shared_previous == nullptr)
                shared_previous = mcp_make_ced(c->msg_locale, rsm_intake_msg(360), "");
            r.error = kPreviousWrong;
            r.data = shared_previous;
            continue;
        }
        r.error = cmd_vgf_funcs[number].validate(c, cmd, &r.data, &target);
        if (r.error != 0) {
            ++errors;
        } else {
            r.routing = target.routing;
            r.class_id = target.class_id;
        }
    }
    auto drop = [&](uint32_t i) {
        Result &r = results[i];
        const uint32_t number = command_of(m, i).u32(4) & 0x1FFFFFF;
        if (r.error != 0) {
            if (r.data != shared_previous)
                free(r.data);
        } else if (cmd_vgf_funcs[number].release != nullptr) {
            cmd_vgf_funcs[number].release(r.data);
        }
        r.data = nullptr;
    };
    if (malformed) {
        for (uint32_t i = 0; i < validated; ++i)
            drop(i);
        free(shared_previous);
        free(message);
        return -1;
    }

    // Pass 2: the answers to the wrong commands (and to every command of an ordered
    // group with a wrong one), in one message.
    if (errors > 0) {
        const uint32_t announced = ordered ? count : errors;
        rsm_ced *correct = nullptr;
        for (uint32_t i = 0; i < count; ++i) {
            Result &r = results[i];
            const rsm_cmd cmd = command_of(m, i);
            const rsm_cmd_row &row = cmd_vgf_funcs[cmd.u32(4) & 0x1FFFFFF];
            uint32_t error = r.error;
            const rsm_ced *ced = static_cast<const rsm_ced *>(r.data);
            if (error == 0) {
                if (!ordered)
                    continue;
                drop(i);
                if (correct == nullptr)
                    correct = mcp_make_ced(c->msg_locale, rsm_intake_msg(300), "");
                error = kCorrectButOthers;
                ced = correct;
            }
            auto *rec = static_cast<unsigned char *>(
                mcp_client_record(c, cmd.u32(4), cmd.u32(8), announced, row.fixed, error, nullptr, ced));
            const uint32_t last = RSM_RSP_LAST;
            memcpy(rec + 12, &last, 4);
            memset(rec + 56, 0, row.fixed - 56);
            row.error_part(cmd, rec);
            if (r.error != 0)
                drop(i);
            r.answered = true;
        }
        free(correct);
        free(shared_previous);
        mcp_complete_response(c);
        if (ordered) {
            free(message);
            return 0;
        }
    }

    // Pass 3: the valid commands become tracking blocks on the routing queue.
    rsm_ctb *block = nullptr;
    const uint32_t per_block = ordered ? count : 1;
    for (uint32_t i = 0; i < count; ++i) {
        Result &r = results[i];
        if (r.answered)
            continue;
        const rsm_cmd cmd = command_of(m, i);
        const uint32_t code = cmd.u32(4);
        const rsm_cmd_row &row = cmd_vgf_funcs[code & 0x1FFFFFF];
        if (block == nullptr || !ordered) {
            // One user's registrations are bounded, each session's too: one past them is
            // answered, the connection goes on.
            uint32_t session = 0, user = 0;
            const bool fits = !(code & 0x40000000) || registration_fits(c, &session, &user);
            block = fits ? alloc_ctb(per_block, c->locale, c->locale_len, c->identity, TRK_CLIENT) : nullptr;
            if (block == nullptr) {
                // No index free, or no registration more: the command cannot be carried
                // out now.
                rsm_ced *ced = fits ? mcp_make_ced(c->msg_locale, rsm_intake_msg(415), "s", "resmond")
                                    : mcp_make_ced(c->msg_locale, rsm_intake_msg(372), "iiii", session, user,
                                                   RSM_REG_PER_SESSION, RSM_REG_PER_USER);
                auto *rec = static_cast<unsigned char *>(
                    mcp_client_record(c, code, cmd.u32(8), 1, row.fixed, kNotAvailable, nullptr, ced));
                const uint32_t last = RSM_RSP_LAST;
                memcpy(rec + 12, &last, 4);
                memset(rec + 56, 0, row.fixed - 56);
                row.error_part(cmd, rec);
                free(ced);
                row.release(r.data);
                continue;
            }
            block->trk_owner = c;
            block->trk_flags |= (c->flags & LCCB_SCOPE_BITS) | r.routing;
            if (code & 0x04000000)
                block->trk_flags |= TRK_CLASS_TARGET;
            block->trk_class_id = r.class_id;
            block->trk_version = static_cast<uint8_t>(c->version);
            append_to_list((code & 0x40000000) ? &c->reg_cmds : &c->other_cmds, block);
            queue_for_routing(block);
        }
        rsm_ctb_target &t = block->trk_targets[ordered ? i : 0];
        t.cmd_index = static_cast<uint16_t>(code & 0xFFFF);
        t.client_cmd_id = cmd.u32(8);
        // A formatted command's answers are counted by routing or handle filing; in an
        // ordered group the first command's filing counts every command's, which a later
        // command must keep.
        if (cmd_format_funcs[code & 0x1FFFFFF] == nullptr)
            t.pending = 1;
        else if (!ordered || i == 0)
            t.pending = 0;
        if (rsm_format_fn format = cmd_format_funcs[code & 0x1FFFFFF]; format != nullptr)
            format(cmd, r.data, block, per_block);
        t.action_id = r.data != nullptr && row.release == mcpfvd_record ? static_cast<rsm_vdata *>(r.data)->action_id : -1;
        row.release(r.data);
        r.data = nullptr;
    }
    free(message);
    return 0;
}

unsigned char *mcp_target_error_rsp(rsm_ctb *b, int i, uint32_t count, uint32_t error, const rsm_ced *ced)
{
    const rsm_cmd_row &row = cmd_vgf_funcs[b->trk_targets[i].cmd_index % RSM_CMD_COUNT];
    if (row.error_rsp == nullptr)
        return nullptr;
    unsigned char *rec = row.error_rsp(b, i, count, nullptr, error, nullptr, ced, 1, 0);
    if (b->trk_targets[i].pending <= 1) {
        const uint32_t last = RSM_RSP_LAST;
        memcpy(rec + 12, &last, 4);
    }
    return rec;
}

void rsm_register_reg_id_check(int (*refused)(const rsm_lccb *, uint32_t)) { reg_id_refused = refused; }

void resmond_register_intake()
{
    rsm_register_intake({mcp_process_client_cmds});
    rsm_register_acl({acl_refresh});
}
