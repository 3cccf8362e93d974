// The session handshake: a state machine per connection that takes one session command per
// message, in a fixed order, until the session is established (state 6); from then on
// every message goes to the command intake. Every header is checked first, and every
// offset and length of a session command and of its locale block is checked against the
// bytes received before it is used: what fails closes the connection as a bad header
// does. The security steps go to the security thread, whose results answer later.
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "resmond_client.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_trace.h"

#include <zt_pmsg.h>

RSM_SOURCE("diz/mcdaemon/client/resmond_session");

const uint32_t supported_protocol_versions[] = {17};
const unsigned spv_count = 1;

namespace {

enum : uint32_t { CMD_START = 1, CMD_AUTH = 2, CMD_NEGOTIATE = 44, CMD_RECONCILE = 45, CMD_INFO = 46 };

constexpr int kBadMessage = 37;           // 2610-204
constexpr uint32_t kMagic = 0x524D4350;
constexpr uint16_t kCommandGroup = 0x4344;
// Bits of the problem mask: the header's, and 16 for offsets or lengths that do not fit.
constexpr uint32_t kBadVersion = 1, kBadMagic = 2, kBadWord = 4, kNoCommands = 8, kBadLayout = 16;
constexpr uint32_t kNegotiateFlag = 4;
constexpr uint32_t kSessionFixed = 96;    // start session, session information
constexpr uint32_t kVersionsAt = 44;      // negotiate: the versions
constexpr uint32_t kPieceFixed = 40;      // reconcile, authenticate: one area from 40
constexpr uint32_t kLocaleHeader = 36;
constexpr uint32_t kLocaleMax = 4096;     // a real block is some 150 bytes
constexpr size_t kProgramKeep = 255;
constexpr int kMessagesCategory = 5;
constexpr uint32_t kOptionsPrivate = 8;

constexpr uint32_t L = LCCB_SCOPE_LOCAL, SR = LCCB_SCOPE_SR, DM = LCCB_SCOPE_DM;

// By the low three bits of the daemon's flag word: peer domain (1), management domain
// (2), managed node (4, no effect).
constexpr uint32_t scope_SR_specified[8] = {0, SR, 0, SR, 0, SR, 0, SR};
constexpr uint32_t scope_DM_specified[8] = {0, 0, DM, DM, 0, 0, DM, DM};
constexpr uint32_t scope_SR_LOCAL_specified[8] = {L, SR, L, SR, L, SR, L, SR};
constexpr uint32_t scope_DM_LOCAL_specified[8] = {L, L, DM, DM, L, L, DM, DM};
constexpr uint32_t scope_SR_DM_specified[8] = {0, SR, DM, SR, 0, SR, DM, SR};
constexpr uint32_t scope_DM_SR_specified[8] = {0, SR, DM, DM, 0, SR, DM, DM};
constexpr uint32_t scope_SR_DM_LOCAL_specified[8] = {L, SR, DM, SR, L, SR, DM, SR};
constexpr uint32_t scope_DM_SR_LOCAL_specified[8] = {L, SR, DM, DM, L, SR, DM, DM};

// One command of a message: its first byte and its length word, both checked.
struct Cmd {
    const unsigned char *p;
    uint32_t length;
    uint32_t u32(uint32_t at) const
    {
        uint32_t v;
        memcpy(&v, p + at, 4);
        return v;
    }
    uint64_t u64(uint32_t at) const
    {
        uint64_t v;
        memcpy(&v, p + at, 8);
        return v;
    }
    // [off, off + len) lies behind the fixed part and inside the command.
    bool area(uint32_t fixed, uint32_t off, uint32_t len) const
    {
        return off >= fixed && off <= length && len <= length - off;
    }
};

void trace_state(const rsm_lccb *c, const char *what, uint32_t code)
{
    if (rsm_trc(TRC_CCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: lcid %u %s: code %u state %u version %u\n", c->lcid, what, code,
                           c->state, c->version);
}

void malformed(rsm_lccb *c, uint32_t mask)
{
    LOG_ERR(kBadMessage, mask);
    close_client_conn(c);
}

// The header's problem mask (0: sound), the message in this host's order. A field the
// message is too short to hold is a layout problem.
uint32_t check_header(const rsm_lccb *c, const unsigned char *m, uint32_t length)
{
    uint32_t mask = 0;
    const uint8_t version = m[4];
    if (c->version != 0 ? version != c->version : version != 16 && version != 17)
        mask |= kBadVersion;
    uint32_t magic = 0, count = 0;
    uint16_t word = 0;
    if (length >= 12) {
        memcpy(&magic, m + 8, 4);
        mask |= magic != kMagic ? kBadMagic : 0;
    }
    if (length >= 14) {
        memcpy(&word, m + 12, 2);
        mask |= word != kCommandGroup ? kBadWord : 0;
    }
    if (length >= 28) {
        memcpy(&count, m + 24, 4);
        mask |= count == 0 ? kNoCommands : 0;
    } else {
        mask |= kBadLayout;
    }
    return mask;
}

// The message's first command, or false when its offset or length does not fit.
bool first_command(const unsigned char *m, uint32_t length, Cmd *out)
{
    uint32_t count, off;
    memcpy(&count, m + 24, 4);
    if (28 + 4ull * count > length)
        return false;
    memcpy(&off, m + 28, 4);
    if (off < 28 + 4ull * count || off > length || length - off < 32)
        return false;
    uint32_t n;
    memcpy(&n, m + off, 4);
    if (n < 32 || n > length - off)
        return false;
    *out = {m + off, n};
    return true;
}

bool accepted(uint16_t state, uint32_t code)
{
    switch (state) {
    case 1:
        return code == CMD_START;
    case 2:
        return code == CMD_NEGOTIATE;
    case 3:
        return code == CMD_RECONCILE || code == CMD_AUTH;
    case 4:
        return code == CMD_AUTH;
    case 5:
        return code == CMD_INFO;
    default:
        return false;
    }
}

// Keeps the client's locale block (at most kLocaleMax bytes, its own length word and its
// message locale's name inside it): false when any of that does not hold.
bool save_locale_info(rsm_lccb *c, const Cmd &cmd, uint32_t fixed)
{
    const uint32_t off = cmd.u32(32), len = cmd.u32(36);
    if (!cmd.area(fixed, off, len) || len < kLocaleHeader || len > kLocaleMax)
        return false;
    uint32_t stated;
    memcpy(&stated, cmd.p + off, 4);
    if (stated < kLocaleHeader || stated > len)
        return false;
    void *copy = resmond_malloc(len);
    memcpy(copy, cmd.p + off, len);
    const char *name = nullptr;
    if (zt_pmsg_get_locale_1(copy, kMessagesCategory, &name) != 0) {
        free(copy);
        return false;
    }
    free(c->locale);
    c->locale = copy;
    c->locale_len = len;
    c->msg_locale = name;
    return true;
}

// 0, -1 when the scope was refused (and answered), -2 when the command does not fit.
int save_session_info(rsm_lccb *c, const Cmd &cmd, uint32_t code)
{
    if (cmd.length < kSessionFixed)
        return -2;
    const uint32_t prog = cmd.u32(68);
    if (prog < kSessionFixed || prog >= cmd.length)
        return -2;
    const void *nul = memchr(cmd.p + prog, 0, cmd.length - prog);
    if (nul == nullptr)
        return -2;
    uint32_t split[4];
    for (int i = 0; i < 4; ++i)
        split[i] = cmd.u32(72 + 4 * i);
    // The split words make registration table indexes: each must stay below 0x10000.
    if (split[0] > 0xFFFF || split[1] > 31 || split[2] > 0xFFFF || split[3] > 31)
        return -2;
    c->pid = static_cast<uint32_t>(cmd.u64(48));
    c->start_sec = cmd.u64(56);
    c->start_usec = cmd.u32(64);
    const size_t n = static_cast<const unsigned char *>(nul) - (cmd.p + prog);
    free(c->program);
    c->program = static_cast<char *>(resmond_malloc(std::min(n, kProgramKeep) + 1));
    memcpy(c->program, cmd.p + prog, std::min(n, kProgramKeep));
    c->program[std::min(n, kProgramKeep)] = '\0';
    memcpy(c->split, split, sizeof split);
    const uint32_t options = cmd.u32(88);
    const uint32_t scope = get_session_scope(options);
    if (scope == 0) {
        trace_state(c, "scope refused", options);
        cci_queue_session_response(c, code, cmd.u32(8), nullptr, 0, 1, RSM_ERR_SCOPE, nullptr);
        return -1;
    }
    c->flags = (c->flags & ~LCCB_SCOPE_BITS) | scope;
    c->options = options;
    if (scope == LCCB_SCOPE_SR) {
        c->domain = &cluster_domain_info[0];
        c->node_name = get_node_name_from_number(0, node_number_SR);
    } else if (scope == LCCB_SCOPE_DM) {
        c->domain = &cluster_domain_info[1];
        c->node_name = get_node_name_from_number(1, node_number_DD);
    } else {
        c->domain = nullptr;
        c->node_name = local_node_names[0] != nullptr ? local_node_names[0] : Unknown_Node_Name;
    }
    return 0;
}

// The security methods of a protocol-16 start: to the security thread, or none.
bool check_sec_methods(rsm_lccb *c, const Cmd &cmd)
{
    const uint32_t off = cmd.u32(40), len = cmd.u32(44);
    if (off == RSM_NONE) {
        c->state = 4;
        cci_queue_session_response(c, CMD_START, cmd.u32(8), nullptr, 0, 1, 0, nullptr);
        return true;
    }
    if (!cmd.area(kSessionFixed, off, len))
        return false;
    c->state = 3;
    dsec_reconcile_methods(c, CMD_START, cmd.u32(8), len, cmd.p + off);
    return true;
}

bool check_sec_authent(rsm_lccb *c, const Cmd &cmd)
{
    if (cmd.length < kPieceFixed)
        return false;
    const uint32_t id = cmd.u32(8);
    const uint32_t off = cmd.u32(32), len = cmd.u32(36);
    // A mechanism that never completes would hold the connection for ever.
    if (++c->auth_count > RSM_MAX_AUTH_ROUNDS || off == RSM_NONE) {
        trace_state(c, "not authenticated", c->auth_count);
        cci_queue_session_response(c, CMD_AUTH, id, nullptr, 0, 1, RSM_ERR_NOT_AUTHENTICATED, nullptr);
        return true;
    }
    if (!cmd.area(kPieceFixed, off, len))
        return false;
    dsec_auth(c, CMD_AUTH, id, len, cmd.p + off);
    return true;
}

bool negotiate(rsm_lccb *c, const Cmd &cmd)
{
    if (cmd.length < kVersionsAt)
        return false;
    const uint32_t count = cmd.u32(40);
    const uint64_t end = kVersionsAt + 4ull * count;
    if (end > cmd.length)
        return false;
    uint32_t chosen = 0;
    for (unsigned d = 0; d < spv_count && chosen == 0; ++d)
        for (uint32_t i = 0; i < count; ++i)
            if (cmd.u32(kVersionsAt + 4 * i) == supported_protocol_versions[d]) {
                chosen = supported_protocol_versions[d];
                break;
            }
    if (chosen == 0) {
        c->version = 17; // the refusal is built for the daemon's version
        trace_state(c, "no common version", count);
        cci_queue_session_response(c, CMD_NEGOTIATE, cmd.u32(8), nullptr, 0, 1, RSM_ERR_NO_VERSION, nullptr, 0);
        return true;
    }
    if (c->locale_len == 0 && !save_locale_info(c, cmd, static_cast<uint32_t>(end)))
        return false;
    c->version = static_cast<uint16_t>(chosen);
    c->state = 3;
    cci_queue_session_response(c, CMD_NEGOTIATE, cmd.u32(8), nullptr, 0, 1, 0, nullptr, chosen);
    return true;
}

// Runs the command through the connection's state: false when it does not fit.
bool run_state(rsm_lccb *c, const Cmd &cmd)
{
    const uint32_t id = cmd.u32(8);
    switch (c->state) {
    case 1: {
        if (cmd.u32(12) & kNegotiateFlag) {
            // The rest of the command waits for the negotiated version.
            c->state = 2;
            cci_queue_session_response(c, CMD_START, id, nullptr, 0, 1, 0, nullptr);
            return true;
        }
        if (cmd.length < kSessionFixed)
            return false;
        c->version = 16;
        if (!save_locale_info(c, cmd, kSessionFixed))
            return false;
        const int r = save_session_info(c, cmd, CMD_START);
        if (r != 0)
            return r == -1;
        return check_sec_methods(c, cmd);
    }
    case 2:
        return negotiate(c, cmd);
    case 3:
        if (cmd.u32(4) == CMD_RECONCILE) {
            if (cmd.length < kPieceFixed)
                return false;
            const uint32_t off = cmd.u32(32), len = off == RSM_NONE ? 0 : cmd.u32(36);
            if (off != RSM_NONE && !cmd.area(kPieceFixed, off, len))
                return false;
            dsec_reconcile_methods(c, CMD_RECONCILE, id, len, off == RSM_NONE ? nullptr : cmd.p + off);
            return true;
        }
        c->state = 4;
        return check_sec_authent(c, cmd);
    case 4:
        return check_sec_authent(c, cmd);
    case 5: {
        const int r = save_session_info(c, cmd, CMD_INFO);
        if (r != 0)
            return r == -1;
        c->state = 6;
        cci_queue_session_response(c, CMD_INFO, id, nullptr, 0, 1, 0, nullptr);
        return true;
    }
    default:
        return true;
    }
}

} // namespace

uint32_t get_session_scope(uint32_t options)
{
    const uint32_t modes = resmond_flags & 0x7;
    switch (options & ~kOptionsPrivate) {
    case 2:
        return scope_SR_specified[modes];
    case 4:
        return scope_DM_specified[modes];
    case 16:
        return scope_SR_LOCAL_specified[modes];
    case 32:
        return scope_DM_LOCAL_specified[modes];
    case 64:
        return scope_SR_DM_specified[modes];
    case 128:
        return scope_DM_SR_specified[modes];
    case 256:
        return scope_SR_DM_LOCAL_specified[modes];
    case 512:
        return scope_DM_SR_LOCAL_specified[modes];
    default:
        return LCCB_SCOPE_LOCAL;
    }
}

void parse_cmd_msg(rsm_lccb *c)
{
    // The message is this function's from here on; the connection reads into a new buffer.
    char *msg = c->in_buf;
    const uint32_t length = c->in_held;
    c->in_buf = nullptr;
    c->in_size = c->in_held = 0;
    const auto *m = reinterpret_cast<const unsigned char *>(msg);
    if (const uint32_t mask = check_header(c, m, length)) {
        free(msg);
        malformed(c, mask);
        return;
    }
    if (c->state == 6) {
        const int r = resmond_handlers.intake.mcp_process_client_cmds != nullptr
                          ? resmond_handlers.intake.mcp_process_client_cmds(c, msg)
                          : (free(msg), -1);
        if (r < 0) {
            trace_state(c, "malformed group", 0);
            close_client_conn(c);
        }
        return;
    }
    Cmd cmd;
    if (!first_command(m, length, &cmd)) {
        free(msg);
        malformed(c, kBadLayout);
        return;
    }
    const uint32_t code = cmd.u32(4);
    // One session command at a time: the next waits for the answer to the last, so a
    // connection has at most one request with the security thread.
    if (!accepted(c->state, code) || (c->flags & LCCB_SEC_PENDING)) {
        trace_state(c, c->flags & LCCB_SEC_PENDING ? "command while a security step runs" : "command out of order",
                    code);
        free(msg);
        close_client_conn(c);
        return;
    }
    const bool fits = run_state(c, cmd);
    free(msg);
    if (!fits)
        malformed(c, kBadLayout);
}

void cci_queue_session_response(rsm_lccb *c, uint32_t code, uint32_t cmd_id, const void *data, uint32_t length,
                                int final, uint32_t error, const rsm_ced *ced, uint32_t extra)
{
    if (code != CMD_START && code != CMD_AUTH && code != CMD_NEGOTIATE && code != CMD_RECONCILE && code != CMD_INFO)
        LOG_ASSERT(code, c->lcid, "cci_queue_session_response");
    const bool carries = code == CMD_START || code == CMD_AUTH || code == CMD_RECONCILE;
    if (!carries)
        length = 0;
    const uint32_t fixed = 64 + ((length + 7) & ~7u);
    auto *rec = static_cast<unsigned char *>(mcp_client_record(c, code, cmd_id, 1, fixed, error, nullptr, ced));
    // Every session answer is the command's last response: the client waits for that flag.
    // "Not final" (another exchange needed) only leaves the state as it is.
    uint32_t flags = RSM_RSP_LAST;
    uint32_t words[2] = {0, 0};
    if (carries) {
        words[0] = length > 0 ? 64 : RSM_NONE;
        words[1] = length;
        memset(rec + 64, 0, fixed - 64);
        if (length > 0)
            memcpy(rec + 64, data, length);
    } else if (code == CMD_NEGOTIATE) {
        words[1] = extra;
    }
    memcpy(rec + 56, words, 8);
    switch (code) {
    case CMD_START:
        if (c->state == 2)
            flags |= RSM_RSP_NEGOTIATE;
        break;
    case CMD_AUTH:
        if (error == 0 && final)
            c->state = c->version == 16 ? 6 : 5;
        break;
    case CMD_RECONCILE:
        if (error == 0 && final)
            c->state = 4;
        break;
    default:
        break;
    }
    memcpy(rec + 12, &flags, 4);
    if (rsm_trc(TRC_CCI, 2))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: lcid %u answers %u: error 0x%x flags %u state %u\n", c->lcid,
                           code, error, flags, c->state);
    mcp_complete_response(c);
    if (error != 0)
        c->flags |= LCCB_CLOSE_AFTER;
}
