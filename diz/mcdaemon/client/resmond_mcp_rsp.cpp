// Responses to clients: every record made for a connection in one pass of the control loop
// joins that connection's pending message (a buffer chain whose piece 0 is kept for the
// header), and the message is finished once, when its maker or the loop says so: one
// header, one gathered write, whatever number of records the pass produced. Records are
// laid out once in their own piece and never copied again.
#include <nl_types.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "resmond_client.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_stream.h"
#include "resmond_tag.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/client/resmond_mcp_rsp");

namespace {

uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

// Where records go that nobody will read: a command whose client went away, a connection
// that is closing. One buffer, reused by the next such record.
void *scratch(uint32_t size)
{
    static void *buffer;
    static uint32_t room;
    if (size > room) {
        free(buffer);
        buffer = resmond_malloc(size);
        room = size;
    }
    return buffer;
}

bool closing(const rsm_lccb *c) { return (c->flags & (LCCB_CLOSED | LCCB_CLOSE_AFTER)) != 0; }

uint32_t version_word(uint16_t version) { return version == 16 ? 0 : RSM_NONE; }

rsm_lccb *owner_of(const rsm_ctb *command)
{
    auto *c = static_cast<rsm_lccb *>(command->trk_owner);
    if (c != nullptr && c->tag != kTagLCCB)
        LOG_ASSERT(c->tag, command->trk_index, "tracking block owner");
    return c;
}

// The header words of a record the daemon composes, its error data and failure identifier
// behind the fixed part. rec has room for the fixed part, round8(ced) and round8(ffdc).
void fill_record(unsigned char *rec, uint32_t length, uint32_t code, uint32_t cmd_id, uint32_t fixed,
                 uint16_t version, uint32_t error, const char *ffdc, const rsm_ced *ced, uint32_t trailer)
{
    rsm_rsp_rec h = {};
    h.length = length;
    h.code = code;
    h.cmd_id = cmd_id;
    h.flags = 0;
    h.word16 = RSM_NONE;
    h.data_offset = RSM_NONE;
    h.data_length = 0;
    h.word28 = version_word(version);
    h.error = error;
    h.ffdc_offset = RSM_NONE;
    h.text_offset = RSM_NONE;
    h.inserts_offset = RSM_NONE;
    h.insert_count = 0;
    h.trailer_offset = trailer;
    uint32_t at = fixed;
    if (ced != nullptr) {
        unsigned char *body = rec + at;
        memcpy(body, ced->body, ced->length);
        memset(body + ced->length, 0, round8(ced->length) - ced->length);
        // String inserts count from the record's start once the body is in it.
        for (uint32_t i = 0; i < ced->count; ++i) {
            unsigned char *slot = body + i * RSM_CED_INSERT_SIZE;
            uint32_t type, off;
            memcpy(&type, slot, 4);
            if (type != CU_ERROR_ARG_CHAR_STR)
                continue;
            memcpy(&off, slot + 8, 4);
            off += at;
            memcpy(slot + 8, &off, 4);
        }
        h.text_offset = at + ced->text_offset;
        if (ced->count > 0)
            h.inserts_offset = at;
        h.insert_count = ced->count;
        at += round8(ced->length);
    }
    if (ffdc != nullptr) {
        const size_t n = strlen(ffdc) + 1;
        memcpy(rec + at, ffdc, n);
        memset(rec + at + n, 0, round8(n) - n);
        h.ffdc_offset = at;
    }
    memcpy(rec, &h, sizeof h);
}

uint32_t composed_size(uint32_t fixed, const char *ffdc, const rsm_ced *ced, bool peer)
{
    if (fixed % 8 != 0 || fixed < sizeof(rsm_rsp_rec))
        LOG_ASSERT(fixed, 8, "response fixed size");
    uint64_t n = fixed;
    if (ced != nullptr)
        n += round8(ced->length);
    if (ffdc != nullptr)
        n += round8(strlen(ffdc) + 1);
    if (peer)
        n += RSM_PEER_TRAILER;
    // Beyond a message (a manager's values can make one): the record goes nowhere (below).
    if (n > UINT32_MAX)
        n = UINT32_MAX & ~uint64_t{7};
    return static_cast<uint32_t>(n);
}

void put_trailer(unsigned char *rec, uint32_t at, const rsm_ctb *command, uint32_t value, uint16_t last)
{
    unsigned char *t = rec + at;
    memset(t, 0, RSM_PEER_TRAILER);
    memcpy(t, &command->trk_orig_index, 4);
    memcpy(t + 4, &command->trk_orig_seq, 4);
    memcpy(t + 8, &value, 4);
    memcpy(t + 12, &last, 2);
}

uint16_t u16_at(const unsigned char *p, uint32_t at)
{
    uint16_t v;
    memcpy(&v, p + at, 2);
    return v;
}

uint32_t u32_at(const unsigned char *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}

// A NUL-terminated text at `at` inside the first `length` bytes, or null.
const char *text_at(const unsigned char *p, uint32_t length, uint32_t at)
{
    if (at >= length || memchr(p + at, 0, length - at) == nullptr)
        return nullptr;
    return reinterpret_cast<const char *>(p + at);
}

} // namespace

void *mcp_get_next_rsp_buf(rsm_lccb *c, uint32_t size, uint32_t count)
{
    if (closing(c))
        return scratch(size);
    // A record no message can hold is not sent; one the pass's message has no room for
    // (its records, its bytes) goes in the next message of the pass.
    if (size > RSM_STREAM_MAX - 28 - 8) {
        rsm_trace_text(TRC_MCP, "mcp", "connection %u: a record of %u bytes is too long to send, dropped\n", c->lcid,
                       size);
        return scratch(size);
    }
    if (c->pending != nullptr && (c->pending->used + 4u >= XCB_MAX_PIECES ||
                                  uint64_t{c->pending->total} + size + 28 + 4ull * c->pending->used > RSM_STREAM_MAX))
        mcp_complete_response(c);
    if (c->pending == nullptr) {
        const unsigned room = count < 1 ? 2 : count < XCB_MAX_PIECES ? count + 1 : XCB_MAX_PIECES;
        c->pending = alloc_xcb(nullptr, room, XCB_SIZE_END);
        c->pending->kind = c->rsp.fd >= 0 ? XCB_CLIENT_RSP : XCB_PEER_RSP;
        c->pending->owner = c;
        c->pending->used = 1; // piece 0: the header, made at completion
        if (!(c->flags & LCCB_DELAYED))
            rsm_queue_response(&c->rsp);
    }
    if (c->pending->used == c->pending->allocated)
        c->pending = realloc_xcb(c->pending, 1);
    rsm_xcb_piece &p = c->pending->pieces[c->pending->used++];
    if (size > 0) {
        p.addr = resmond_malloc(size);
        p.size = size;
    }
    p.len = size;
    c->pending->total += size;
    return p.addr;
}

void mcp_complete_response(rsm_lccb *c)
{
    rsm_xcb *x = c->pending;
    if (x == nullptr)
        LOG_ASSERT(c->lcid, c->seq, "mcp_complete_response without a message");
    c->pending = nullptr;
    if (closing(c)) {
        free_xcb(x);
        return;
    }
    if (c->rsp.fd >= 0) {
        const uint32_t n = x->used - 1u;
        const uint32_t hsize = round8(28 + 4ull * n);
        auto *h = static_cast<unsigned char *>(resmond_malloc_clear(hsize));
        rsm_rsp_hdr head = {};
        head.version = static_cast<uint8_t>(c->version != 0 ? c->version : 16);
        head.byte_order = 2;
        head.proto = 1;
        head.magic = RSM_RSP_MAGIC;
        head.kind = RSM_RSP_KIND;
        head.seq = rsm_next_sequence();
        head.header_size = hsize;
        head.count = n;
        uint64_t at = hsize;
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t off = static_cast<uint32_t>(at);
            memcpy(h + 28 + 4 * i, &off, 4);
            at += x->pieces[i + 1].len;
        }
        if (at > RSM_STREAM_MAX)
            LOG_ASSERT(static_cast<uint32_t>(at >> 32), static_cast<uint32_t>(at), "response message size");
        head.length = static_cast<uint32_t>(at);
        memcpy(h, &head, sizeof head);
        x->pieces[0] = {hsize, h, hsize};
        x->total = head.length;
    }
    rsm_xcb_enqueue(&c->out, x);
    c->out_bytes += x->total;
    if (rsm_trc(TRC_MCP, 2))
        tr_record_values_32_1(RSM_TRACE_COMPONENT, 360, 4, c->lcid, x->used - 1u, x->total,
                              static_cast<uint32_t>(c->out_bytes));
    // A client that reads nothing while its answers pile up: the next write closes it.
    if (c->out_bytes > RSM_OUTPUT_LIMIT)
        rsm_queue_response(&c->rsp);
}

void mcp_complete_response_queue()
{
    for (rsm_rsp_link *l = response_queue.head; l != nullptr; l = l->next) {
        rsm_lccb *c = rsm_lccb_of(l);
        if (c->pending != nullptr)
            mcp_complete_response(c);
    }
    for (rsm_lccb *c = delayed_response_queue.dnext; c != &delayed_response_queue; c = c->dnext)
        if (c->pending != nullptr)
            mcp_complete_response(c);
}

void *mcp_client_record(rsm_lccb *c, uint32_t code, uint32_t cmd_id, uint32_t count, uint32_t fixed, uint32_t error,
                        const char *ffdc, const rsm_ced *ced)
{
    const uint32_t size = composed_size(fixed, ffdc, ced, false);
    auto *rec = static_cast<unsigned char *>(mcp_get_next_rsp_buf(c, size, count));
    fill_record(rec, size, code, cmd_id, fixed, c->version, error, ffdc, ced, RSM_NONE);
    return rec;
}

void *mcprsp_d_common(rsm_ctb *command, uint32_t code, uint32_t cmd_id, uint32_t count, uint32_t fixed,
                      uint32_t error, const char *ffdc, const rsm_ced *ced, int peer_last, uint32_t peer_value)
{
    rsm_lccb *c = owner_of(command);
    const bool peer = c != nullptr && c->rsp.fd < 0;
    const uint32_t size = composed_size(fixed, ffdc, ced, peer);
    auto *rec = static_cast<unsigned char *>(c != nullptr ? mcp_get_next_rsp_buf(c, size, count) : scratch(size));
    const uint16_t version = command->trk_version != 0 ? command->trk_version : c != nullptr ? c->version : 16;
    const uint32_t trailer = peer ? size - RSM_PEER_TRAILER : RSM_NONE;
    fill_record(rec, size, code, cmd_id, fixed, version, error, ffdc, ced, trailer);
    if (peer)
        put_trailer(rec, trailer, command, peer_value, peer_last ? 1 : 0);
    return rec;
}

bool mcprsp_read_rm_error(const rsm_ctb *command, const void *msg, uint32_t length, uint32_t error_at,
                          rsm_rm_error *out)
{
    const auto *m = static_cast<const unsigned char *>(msg);
    *out = rsm_rm_error{};
    if (error_at > length || length - error_at < 44)
        return false;
    const unsigned char *e = m + error_at;
    int32_t set = 0, number = 0;
    memcpy(&out->error, e, 4);
    memcpy(&set, e + 12, 4);
    memcpy(&number, e + 16, 4);
    out->nargs = u16_at(e, 24);
    if (uint64_t{error_at} + 32 + 12ull * (out->nargs > 0 ? out->nargs : 1) > length)
        return false;
    const char *catalog = nullptr, *dflt = nullptr;
    const uint32_t offs[3] = {u32_at(e, 4), u32_at(e, 8), u32_at(e, 20)};
    const char **texts[3] = {&out->ffdc, &catalog, &dflt};
    for (int i = 0; i < 3; ++i)
        if (offs[i] != RSM_NONE && (*texts[i] = text_at(m, length, offs[i])) == nullptr)
            return false;
    out->args = e + 32;
    for (uint32_t i = 0; i < out->nargs; ++i) {
        const unsigned char *a = out->args + 12 * i;
        if (u32_at(a, 0) == CU_ERROR_ARG_CHAR_STR && text_at(m, length, u32_at(a, 4)) == nullptr)
            return false;
    }
    out->text = dflt != nullptr ? dflt : "";
    if (catalog != nullptr && catalog[0] != '\0') {
        nl_catd d = cat_open_loc_cat(command->trk_msg_locale != nullptr ? command->trk_msg_locale : "C", catalog);
        if (d != reinterpret_cast<nl_catd>(-1)) {
            out->text = catgets(d, set, number, out->text.c_str());
            catclose(d);
        }
    }
    return true;
}

void *mcprsp_rm_common(rsm_ctb *command, uint32_t fixed, int peer_flag, const void *msg, uint32_t length,
                       uint32_t error_at, uint32_t data_at, uint32_t data_len)
{
    const auto *m = static_cast<const unsigned char *>(msg);
    if (fixed % 8 != 0 || fixed < sizeof(rsm_rsp_rec))
        LOG_ASSERT(fixed, 8, "response fixed size");
    if (length < 28)
        return nullptr;
    if (data_at != RSM_NONE && (data_at > length || data_len > length - data_at))
        return nullptr;
    // The manager's error record: its strings and arguments inside the packet.
    rsm_rm_error re{};
    if (error_at != RSM_NONE && !mcprsp_read_rm_error(command, msg, length, error_at, &re))
        return nullptr;
    const int32_t error = re.error;
    const char *ffdc = re.ffdc;
    const uint32_t nargs = re.nargs;
    const std::string &text = re.text;
    // Sizes: the fixed part, the manager's data, the inserts, the failure identifier, the
    // text, the string inserts; padded at the end.
    uint64_t n = uint64_t{fixed} + (data_at != RSM_NONE ? data_len : 0);
    const uint64_t inserts_at = n;
    n += 16ull * nargs;
    const uint64_t ffdc_at = n;
    if (ffdc != nullptr)
        n += strlen(ffdc) + 1;
    const uint64_t text_at_rec = n;
    if (error_at != RSM_NONE)
        n += text.size() + 1;
    for (uint32_t i = 0; i < nargs; ++i) {
        const unsigned char *a = m + error_at + 32 + 12 * i;
        if (u32_at(a, 0) == CU_ERROR_ARG_CHAR_STR)
            n += strlen(reinterpret_cast<const char *>(m + u32_at(a, 4))) + 1;
    }
    rsm_lccb *c = owner_of(command);
    const bool peer = c != nullptr && c->rsp.fd < 0;
    const uint64_t trailer_at = round8(n);
    if (peer)
        n = trailer_at + RSM_PEER_TRAILER;
    const uint32_t size = round8(n);
    if (size > RSM_STREAM_MAX)
        return nullptr;
    auto *rec = static_cast<unsigned char *>(c != nullptr ? mcp_get_next_rsp_buf(c, size, 1) : scratch(size));
    memset(rec, 0, size);
    rsm_rsp_rec h = {};
    h.length = size;
    h.word16 = RSM_NONE;
    h.data_offset = RSM_NONE;
    const uint16_t version = command->trk_version != 0 ? command->trk_version : c != nullptr ? c->version : 16;
    h.word28 = version_word(version);
    h.ffdc_offset = h.text_offset = h.inserts_offset = h.trailer_offset = RSM_NONE;
    if (data_at != RSM_NONE) {
        memcpy(rec + fixed, m + data_at, data_len);
        h.data_offset = fixed;
        h.data_length = data_len;
    }
    if (error_at != RSM_NONE) {
        h.error = static_cast<uint32_t>(error);
        if (nargs > 0)
            h.inserts_offset = static_cast<uint32_t>(inserts_at);
        h.insert_count = nargs;
        if (ffdc != nullptr) {
            memcpy(rec + ffdc_at, ffdc, strlen(ffdc) + 1);
            h.ffdc_offset = static_cast<uint32_t>(ffdc_at);
        }
        memcpy(rec + text_at_rec, text.c_str(), text.size() + 1);
        h.text_offset = static_cast<uint32_t>(text_at_rec);
        uint64_t s = text_at_rec + text.size() + 1;
        for (uint32_t i = 0; i < nargs; ++i) {
            const unsigned char *a = m + error_at + 32 + 12 * i;
            unsigned char *slot = rec + inserts_at + 16 * i;
            const uint32_t type = u32_at(a, 0);
            memcpy(slot, &type, 4);
            if (type == CU_ERROR_ARG_CHAR_STR) {
                const char *str = reinterpret_cast<const char *>(m + u32_at(a, 4));
                const size_t len = strlen(str) + 1;
                memcpy(rec + s, str, len);
                const uint32_t off = static_cast<uint32_t>(s);
                memcpy(slot + 8, &off, 4);
                s += len;
            } else if (type <= CU_ERROR_ARG_DOUBLE || type == CU_ERROR_ARG_VOID_PTR) {
                memcpy(slot + 8, a + 4, type == CU_ERROR_ARG_LONG_LONG || type == CU_ERROR_ARG_DOUBLE ? 8 : 4);
            }
        }
    }
    if (peer) {
        h.trailer_offset = static_cast<uint32_t>(trailer_at);
        const uint16_t last = (m[6] & 1) ? (peer_flag ? 0 : 1) : 0;
        put_trailer(rec, static_cast<uint32_t>(trailer_at), command, u16_at(m, 26), last);
    }
    memcpy(rec, &h, sizeof h);
    return rec;
}

// ---- Command packets for a resource manager ---------------------------------------------

// The chain's next piece: a buffer of its own of `size` bytes (none for 0).
static void *new_piece(rsm_xcb *x, uint32_t size)
{
    rsm_xcb_piece &p = x->pieces[x->used++];
    p = {size, size > 0 ? resmond_malloc(size) : nullptr, size};
    x->total += size;
    return p.addr;
}

void *mcp_get_next_cmd_buf(rsm_ctb *command, uint32_t size, uint32_t count)
{
    rsm_xcb *x = command->trk_xcb;
    if (x == nullptr) {
        x = command->trk_xcb = alloc_xcb(nullptr, count + 2, XCB_SIZE_END);
        x->kind = XCB_CMDLIST;
        x->owner = command;
        x->used = 1; // piece 0: the packet header
    }
    if (x->kind != XCB_CMDLIST || x->used >= x->allocated - 1u)
        LOG_ASSERT(x->used, x->allocated, "mcp_get_next_cmd_buf");
    return new_piece(x, size);
}

void *mcp_get_next_mcmd_buf(rsm_ctb *command, uint32_t size, uint32_t capacity)
{
    rsm_xcb *x = command->trk_xcb;
    if (x == nullptr) {
        x = command->trk_xcb = alloc_xcb(nullptr, capacity, XCB_SIZE_END);
        x->kind = XCB_MCMDLIST;
        x->owner = command;
    }
    if (x->kind != XCB_MCMDLIST || x->used >= x->allocated)
        LOG_ASSERT(x->used, x->allocated, "mcp_get_next_mcmd_buf");
    // Each piece is a packet of its own: padded to 8 bytes, so that the next one starts
    // aligned in the stream (the manager's library uses its structures in place).
    const uint32_t padded = (size + 7) & ~7u;
    auto *p = static_cast<uint8_t *>(new_piece(x, padded));
    if (padded > size)
        memset(p + size, 0, padded - size);
    return p;
}

int mcp_make_cmd_grp_pkt_hdr(rsm_ctb *command)
{
    rsm_xcb *x = command->trk_xcb;
    if (command->trk_kind != TRK_KIND_COMMAND || x == nullptr || x->kind != XCB_CMDLIST ||
        x->used - 1u != x->allocated - 2u)
        LOG_ASSERT(command->trk_kind, x != nullptr ? x->used : 0, "mcp_make_cmd_grp_pkt_hdr");
    const uint32_t n = x->used - 1u;
    // The records start on 8 bytes after the locale, as the manager's library wants them.
    const uint32_t locale = command->trk_locale_len;
    const uint64_t hsize = 56 + 8ull * n + ((locale + 7ull) & ~7ull);
    const uint64_t total = hsize + x->total;
    // The packet's length shares its word with the kind: 24 bits.
    if (total >= (1u << 24))
        return -1;
    auto *h = static_cast<unsigned char *>(resmond_malloc_clear(static_cast<size_t>(hsize)));
    const uint32_t words[][2] = {{0, static_cast<uint32_t>(total) | 0x02000000u},
                                 {20, n},
                                 {28, locale},
                                 {32, RSM_NONE},
                                 {40, static_cast<uint32_t>(56 + 8ull * n)}};
    for (const auto &w : words)
        memcpy(h + w[0], &w[1], 4);
    uint64_t at = hsize;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t off = static_cast<uint32_t>(at);
        memcpy(h + 56 + 8 * i, &off, 4);
        at += x->pieces[i + 1].len;
    }
    memcpy(h + 56 + 8 * n, command->trk_locale, locale);
    x->pieces[0] = {static_cast<uint32_t>(hsize), h, static_cast<uint32_t>(hsize)};
    x->total = static_cast<uint32_t>(total);
    return 0;
}
