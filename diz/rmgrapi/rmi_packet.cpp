// Packet building, preparation and the resolution of received packets.
#include <stdlib.h>
#include <string.h>

#include <zt_pmsg.h>

#include "rm_wire_error.h"
#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Builds the packets the library sends and checks the ones it receives. An init function allocates
// the fixed part, the copy functions append error records and protocol values to the two other
// areas, and rmi_xmit_pkt prepares the result, queues it and releases what is left. The areas can
// grow while a packet is being built, so stored offsets stay relative to their area until
// rmi_prepare_pkt_for_xmit knows the final fixed length. That step must follow the last append and
// run once per packet, because it shifts offsets in place. The resolve functions work on raw
// received bytes instead: they check lengths and counts before following an offset, then turn
// value slots into client values or an error record into an error object.
RMI_SOURCE("diz/rmgrapi/rmi_packet.cpp");

namespace {

constexpr uint32_t kAreaStep = 256;

// Packet fields are read and written through memcpy because an offset need not suit the alignment
// of T, and the byte buffer may not be accessed through a pointer to another type.
template <class T> T get(const uint8_t *p, uint32_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}
template <class T> void put(uint8_t *p, uint32_t off, T v) { memcpy(p + off, &v, sizeof v); }

// Rounds up to a multiple of 256: 1 and 256 give 256, 257 gives 512. A need of 0 also gives 256,
// so a first allocation is not empty.
uint32_t round_up(uint64_t need)
{
    const uint64_t r = need == 0 ? kAreaStep : (need + kAreaStep - 1) / kAreaStep * kAreaStep;
    return r > UINT32_MAX ? 0 : static_cast<uint32_t>(r);
}

// The line comes from the caller, so the trace points at the function that wanted the memory and
// not at this helper. Sizes above RM_PACKET_LENGTH_MAX are reported through here too, as the same
// error as a failed allocation.
int no_memory(rmi_err_ctx *ctx, uint64_t size, int line)
{
    rmi_trace_no_memory(kRmiSource, RMI_VERSION, line, size);
    return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
}

// Room for `need` more bytes in one of the areas.
int grow_area(uint8_t **buf, uint32_t *size, uint32_t used, uint64_t need, rmi_err_ctx *ctx, int line)
{
    // The subtraction is unsigned and relies on used never exceeding size. A null buffer goes on
    // to the allocation even for a need of 0, so success leaves a buffer that is not null.
    if (*buf != nullptr && *size - used >= need)
        return 0;
    // The rounded need is added to the whole size, not to the bytes used. With size 256, used 200
    // and need 100, only 56 bytes are free, so the area grows to 256 + 256 = 512.
    const uint64_t grown = uint64_t{*size} + (*buf == nullptr && need <= kAreaStep ? kAreaStep : round_up(need));
    if (grown > RM_PACKET_LENGTH_MAX)
        return no_memory(ctx, grown, line);
    // The result is held apart from *buf so that a failed realloc leaves the old buffer and its
    // size in the packet, still to be freed with it. On success the block may have moved, so
    // pointers into the area must be taken again.
    auto *p = static_cast<uint8_t *>(realloc(*buf, grown));
    if (p == nullptr)
        return no_memory(ctx, grown, line);
    memset(p + *size, 0, grown - *size);
    *buf = p;
    *size = static_cast<uint32_t>(grown);
    return 0;
}

// Where a response's entries are: first entry, stride, error offset within the entry, and
// where its count is; the error word of the head (0 when none).
struct rsp_layout {
    uint32_t first, stride, error, count_at, head_error;
};

// Offsets count from the start of the packet. For RM_CMD_BIND_RCP the entry count is at 40, and
// entry 2 has its error word at 48 + 2 * 40 + 32 = 160. A count_at of 0 means no count. A new
// response code with entries needs its own row, since the default takes the word at 40 for an
// error offset.
rsp_layout layout_of(uint16_t code)
{
    switch (code) {
    case RM_CMD_ENUMERATE: case RM_CMD_ENUMERATE_SELECT: case RM_CMD_START_MATCH_SET: return {52, 20, 0, 48, 40};
    case RM_CMD_VALIDATE: case RM_CMD_DEFINE: case RM_CMD_UNDEFINE: return {48, 32, 24, 40, 0};
    case RM_CMD_BIND_RCCP: case RM_CMD_UNBIND_RCCP: case RM_CMD_UNBIND_RCP: case RM_CMD_SET_ATTRS:
    case RM_CMD_DISABLE_PATTRS: case RM_CMD_STOP_MONITOR: case RM_CMD_INTEGRITY: return {48, 16, 8, 40, 0};
    case RM_CMD_BIND_RCP: return {48, 40, 32, 40, 0};
    case RM_CMD_GET_ATTRS: case RM_CMD_ENABLE_PATTRS: return {56, 24, 16, 48, 0};
    case RM_CMD_ACTION: case RM_CMD_START_MONITOR: return {56, 32, 24, 48, 0};
    case RM_CMD_CONTROL_LOG: return {44, 16, 4, 40, 0};
    case RM_CMD_GET_ACL: case RM_CMD_GET_NEW_ACL: return {72, 0, 0, 0, 48};
    default: return {48, 0, 0, 0, 40}; // the simple responses
    }
}

// These responses keep the offset and length of their value area at 40 and 44, which is why their
// rows in layout_of place the count or the head error at 48.
bool has_value_area(uint16_t code)
{
    switch (code) {
    case RM_CMD_ACTION: case RM_CMD_GET_ATTRS: case RM_CMD_ENABLE_PATTRS: case RM_CMD_START_MONITOR:
    case RM_CMD_GET_ACL: case RM_CMD_GET_NEW_ACL: return true;
    default: return false;
    }
}

// Turns one error offset from data area terms into packet terms, both in the field and inside the
// record it names. An entry without an error must hold RM_NONE: 0 is the valid offset of the first
// record, so a word left zero would shift that record again.
void adjust_error_at(rmi_pkt *pkt, uint32_t field, uint32_t delta)
{
    const uint32_t off = get<uint32_t>(pkt->fixed, field);
    if (off == RM_NONE || pkt->data == nullptr || uint64_t{off} + sizeof(rm_error_record) > pkt->data_used)
        return;
    rmi_adjust_pkt_error_offsets(delta, pkt->data + off);
    put<uint32_t>(pkt->fixed, field, off + delta);
}

} // namespace

int rmi_init_response_pkt(rmi_pkt *pkt, const rm_command_group *group, const rm_command_head *cmd,
                          uint32_t cmd_index, const rm_target *target, uint32_t size, uint32_t capacity,
                          rmi_err_ctx *ctx)
{
    *pkt = rmi_pkt{};
    // The size must cover at least a rm_response_head, which is copied in below. The packet was
    // reset without freeing anything, so buffers from an earlier use must be released before this
    // call.
    pkt->fixed = static_cast<uint8_t *>(calloc(1, size));
    if (pkt->fixed == nullptr)
        return no_memory(ctx, size, __LINE__);
    pkt->fixed_size = size;
    pkt->capacity = capacity;
    rm_response_head h{};
    // The length is 0 for now, as it depends on the areas still to be filled; the preparation
    // rewrites this word.
    h.head = {rm_length_kind(RM_KIND_RESPONSE, 0), cmd->code, 0};
    h.command_id = group->command_id;
    h.command_id2 = group->command_id2;
    h.command = cmd_index;
    if (target != nullptr)
        h.target = *target;
    memcpy(pkt->fixed, &h, sizeof h);
    return 0;
}

int rmi_init_notification_pkt(rmi_pkt *pkt, const rmi_object *object, uint16_t code, uint32_t count,
                              rmi_err_ctx *ctx)
{
    *pkt = rmi_pkt{};
    const uint32_t size = rm_notification_fixed_len(code, count);
    // A size of 0 means that rm_notification_fixed_len has no length for this code and count; it
    // is refused here, before anything is allocated.
    if (code < RM_NTF_IDENTIFY || code > RM_NTF_MOVED || size == 0)
        return RMI_INTERNAL(ctx);
    pkt->fixed = static_cast<uint8_t *>(calloc(1, size));
    if (pkt->fixed == nullptr)
        return no_memory(ctx, size, __LINE__);
    pkt->fixed_size = size;
    pkt->capacity = count;
    rm_notify_head h{};
    h.head = {rm_length_kind(RM_KIND_NOTIFICATION, 0), code, 0};
    rmi_copy_object_to_target(object, &h.target);
    memcpy(pkt->fixed, &h, sizeof h);
    return 0;
}

// Resetting the packet clears its pointers and sizes, so a second call frees nothing and the
// packet can be initialised again.
void rmi_free_pkt_buffers(rmi_pkt *pkt)
{
    free(pkt->fixed);
    free(pkt->data);
    free(pkt->values);
    *pkt = rmi_pkt{};
}

int rmi_resize_pkt_data_buffer(rmi_pkt *pkt, uint32_t need, rmi_err_ctx *ctx)
{
    return grow_area(&pkt->data, &pkt->data_size, pkt->data_used, need, ctx, __LINE__);
}

int rmi_grow_pkt_fixed(rmi_pkt *pkt, uint32_t entries, uint32_t entry_size, rmi_err_ctx *ctx)
{
    // The sum is formed in 64 bits, so a large entry count is caught by the limit instead of
    // wrapping to a small size.
    const uint64_t grown = uint64_t{pkt->fixed_size} + uint64_t{entries} * entry_size;
    if (grown > RM_PACKET_LENGTH_MAX)
        return no_memory(ctx, grown, __LINE__);
    auto *p = static_cast<uint8_t *>(realloc(pkt->fixed, grown));
    if (p == nullptr)
        return no_memory(ctx, grown, __LINE__);
    // New entries start zeroed like the first ones. Slot pointers taken before this call are stale
    // if the realloc moved the block.
    memset(p + pkt->fixed_size, 0, grown - pkt->fixed_size);
    pkt->fixed = p;
    pkt->fixed_size = static_cast<uint32_t>(grown);
    pkt->capacity += entries;
    return 0;
}

int rmi_copy_error_to_pkt(rmi_pkt *pkt, const cu_error_t *error, uint32_t *offset, rmi_err_ctx *ctx)
{
    *offset = RM_NONE;
    // *offset is already RM_NONE here, so an entry that stores it reads as having no error on this
    // path and on the failures below.
    if (error == nullptr || error->cu_error_id == 0)
        return 0;
    const uint64_t need = rm_error_record_size(error);
    if (const int rc = grow_area(&pkt->data, &pkt->data_size, pkt->data_used, need, ctx, __LINE__))
        return rc;
    const uint32_t at = pkt->data_used;
    // The position is passed as the destination and also as the base of the record's inner
    // offsets. With 80 bytes used, the record goes to data + 80, its offsets count from the start
    // of the data area, and *offset becomes 80.
    const uint32_t n = rm_put_error_record(pkt->data + at, pkt->data_size - at, at, error);
    if (n == 0)
        return no_memory(ctx, need, __LINE__);
    // The used count advances only after the record is complete, so a failed write leaves nothing
    // that would be sent.
    pkt->data_used += n;
    pkt->flags |= 1;
    *offset = at;
    return 0;
}

int rmi_copy_zt_value_to_pkt(rmi_pkt *pkt, zt_data_type_t type, const zt_value_t *value, uint8_t *slot,
                             rmi_err_ctx *ctx)
{
    // The value is sized first and built second, since the build writes into a buffer that must
    // already have the room. A size of 0 skips the growth, and the value area may then still be
    // null.
    uint32_t size = 0;
    if (const int rc = zt_pmsg_size_conv_protocol_value_1(1, 0, type, value, &size))
        return rmi_set_error_condition(RMI_CODE_PMSG, ctx, 0, RMI_HERE, "", rc, 0);
    if (size > 0)
        if (const int rc = grow_area(&pkt->values, &pkt->values_size, pkt->values_used, size, ctx, __LINE__))
            return rc;
    // The build advances this copy of the used count. If it fails, values_used keeps its old value
    // and the next append overwrites the partial bytes. The slot is written last, and receives
    // just the value: no type word is stored here.
    uint32_t next = pkt->values_used;
    zt_pmsg_value_t s;
    if (const int rc = zt_pmsg_build_conv_protocol_value_1(nullptr, 0, type, value, &s, pkt->values, pkt->values_size, &next))
        return rmi_set_error_condition(RMI_CODE_PMSG, ctx, 0, RMI_HERE, "", rc, 0);
    pkt->values_used = next;
    memcpy(slot, &s, sizeof s);
    pkt->flags |= 1;
    return 0;
}

int rmi_copy_attr_value_to_pkt(rmi_pkt *pkt, int32_t id, zt_data_type_t type, const zt_value_t *value,
                               uint8_t *slot, rmi_err_ctx *ctx)
{
    // The value goes in first, at bytes 8 to 15 of the 16-byte entry, so a failed conversion
    // leaves the id and type words untouched.
    if (const int rc = rmi_copy_zt_value_to_pkt(pkt, type, value, slot + 8, ctx))
        return rc;
    put<uint32_t>(slot, 0, static_cast<uint32_t>(id));
    put<uint32_t>(slot, 4, static_cast<uint32_t>(type));
    return 0;
}

void rmi_adjust_pkt_error_offsets(uint32_t delta, uint8_t *record)
{
    rm_error_record r;
    memcpy(&r, record, sizeof r);
    // These three offsets are optional and RM_NONE must survive, as adding to it would produce an
    // offset that looks real.
    for (uint32_t *s : {&r.ffdc, &r.catalog, &r.text})
        if (*s != RM_NONE)
            *s += delta;
    memcpy(record, &r, sizeof r);
    for (uint32_t i = 0; i < r.count; ++i) {
        rm_error_arg a;
        memcpy(&a, record + sizeof r + sizeof a * i, sizeof a);
        // Only string arguments hold an offset, in value[0]; other argument types carry their
        // value directly and must not be shifted. Argument i starts at sizeof r + i * sizeof a
        // from the record.
        if (a.type == CU_ERROR_ARG_CHAR_STR) {
            a.value[0] += delta;
            memcpy(record + sizeof r + sizeof a * i, &a, sizeof a);
        }
    }
}

void rmi_prepare_pkt_for_xmit(rmi_pkt *pkt)
{
    const rm_packet_head h = get<rm_packet_head>(pkt->fixed, 0);
    const uint32_t kind = rm_packet_kind(h.length_kind);
    uint32_t fixed = 0;
    if (kind == RM_KIND_RESPONSE) {
        const rsp_layout l = layout_of(h.code);
        const uint32_t n = l.count_at != 0 ? get<uint32_t>(pkt->fixed, l.count_at) : 0;
        // The length follows from the entries counted in the packet, not from its capacity, so
        // unused entries are not sent. It must be known before any offset is moved, because the
        // data area will start right after it.
        fixed = rm_response_fixed_len(h.code, n);
        if (l.head_error != 0)
            adjust_error_at(pkt, l.head_error, fixed);
        // The three enumerating responses have entries without an error word. Their layout gives 0
        // for it, and without this test the first word of each entry would be shifted as if it
        // were an offset.
        if (l.stride != 0 && h.code != RM_CMD_ENUMERATE && h.code != RM_CMD_ENUMERATE_SELECT &&
            h.code != RM_CMD_START_MATCH_SET)
            for (uint32_t i = 0; i < n; ++i)
                adjust_error_at(pkt, l.first + l.stride * i + l.error, fixed);
        if (has_value_area(h.code)) {
            // The value area follows the data area. With a fixed length of 128 and 80 data bytes
            // it starts at 208; with no value bytes the offset is RM_NONE.
            put<uint32_t>(pkt->fixed, 40, pkt->values_used > 0 ? fixed + pkt->data_used : RM_NONE);
            put<uint32_t>(pkt->fixed, 44, pkt->values_used);
        }
    } else if (kind == RM_KIND_NOTIFICATION) {
        uint32_t n = 0;
        switch (h.code) {
        case RM_NTF_UNDEFINED: n = get<uint32_t>(pkt->fixed, 20); break;
        case RM_NTF_PATTRS: case RM_NTF_DATTRS: n = get<uint32_t>(pkt->fixed, 28); break;
        case RM_NTF_SEND_MESSAGE: n = get<uint32_t>(pkt->fixed, 24); break;
        case RM_NTF_MATCH_SETS: n = get<uint32_t>(pkt->fixed, 40); break;
        default: break;
        }
        fixed = rm_notification_fixed_len(h.code, n);
        if (fixed == 0)
            rmi_trace_internal(RMI_HERE, h.code);
        if (h.code == RM_NTF_PATTRS || h.code == RM_NTF_DATTRS) {
            put<uint32_t>(pkt->fixed, 20, pkt->values_used > 0 ? fixed + pkt->data_used : RM_NONE);
            put<uint32_t>(pkt->fixed, 24, pkt->values_used);
        } else if (h.code == RM_NTF_SEND_MESSAGE) {
            // Here just the offset word moves by the fixed length; the bytes it points at are not
            // treated as an error record.
            const uint32_t d = get<uint32_t>(pkt->fixed, 32);
            if (d != RM_NONE)
                put<uint32_t>(pkt->fixed, 32, d + fixed);
        }
    }
    if (fixed > pkt->fixed_size)
        fixed = pkt->fixed_size; // never more than was built
    // Word 0 holds length and kind together, so the kind read at the start is packed in again with
    // the total of the three parts.
    put<uint32_t>(pkt->fixed, 0, rm_length_kind(kind, fixed + pkt->data_used + pkt->values_used));
    pkt->fixed_len = fixed;
}

int rmi_xmit_pkt(rmi_pkt *pkt, rmi_session *session, uint32_t flags, rmi_err_ctx *ctx)
{
    if (pkt->fixed == nullptr)
        return 0;
    rmi_prepare_pkt_for_xmit(pkt);
    int queued = 0;
    const int rc = rmi_queue_pkt_to_session_for_write(session, (flags & 1) != 0, pkt, &queued, ctx);
    // Not taken: all of it; taken: the empty areas the writer does not want.
    (void)queued;
    // The buffers are freed whatever the queue call returned, so a writer that keeps one must have
    // cleared its pointer in the packet. The packet is empty afterwards on success and on failure.
    rmi_free_pkt_buffers(pkt);
    return rc;
}

// ---- Resolution -------------------------------------------------------------------------

namespace {

// A record's value area {offset, length} at 8/12: inside the record, or none.
bool area_of(const uint8_t *rec, uint32_t length, uint8_t **base, uint32_t *area_length)
{
    // Reads up to byte 16 of the record, so callers check its fixed length first.
    const uint32_t off = get<uint32_t>(rec, 8), n = get<uint32_t>(rec, 12);
    if (off == RM_NONE) {
        *base = const_cast<uint8_t *>(rec) + length;
        *area_length = 0;
        return true;
    }
    // Summed in 64 bits: an offset of 0xFFFFFFF0 with a length of 32 would wrap to 16 in 32 bits
    // and pass.
    if (uint64_t{off} + n > length)
        return false;
    *base = const_cast<uint8_t *>(rec) + off;
    *area_length = n;
    return true;
}

bool nul_inside(const uint8_t *rec, uint32_t from, uint32_t length)
{
    // The first test keeps length - from from wrapping. A string that would start exactly at the
    // end of the record has no terminator and fails.
    return from <= length && memchr(rec + from, 0, length - from) != nullptr;
}

// The structured data or binary of type word `type_at` and value slot `value_at`.
int resolve_value(uint8_t *rec, uint32_t length, uint32_t type_at, uint32_t value_at, uint32_t expected,
                  rmi_err_ctx *ctx)
{
    uint8_t *base;
    uint32_t n;
    // The type word in the record must match what the command calls for, since it decides how the
    // slot's bytes are read.
    if (!area_of(rec, length, &base, &n) || get<uint32_t>(rec, type_at) != expected)
        return RMI_INTERNAL(ctx);
    // The slot is copied out because the converted pointer or value is written back over the same
    // bytes. A record can therefore be resolved only once: afterwards the slot no longer holds its
    // wire form.
    zt_pmsg_value_t slot;
    memcpy(&slot, rec + value_at, sizeof slot);
    int rc;
    if (expected == ZT_SD_PTR) {
        zt_structured_data_t *sd = nullptr;
        rc = zt_pmsg_build_conv_client_sd_1(nullptr, &sd, &slot, base, n);
        if (rc == 0)
            memcpy(rec + value_at, &sd, sizeof sd);
    } else {
        zt_value_t v;
        rc = zt_pmsg_build_conv_client_value_1(nullptr, 0, static_cast<zt_data_type_t>(expected), &v, &slot, base, n);
        if (rc == 0)
            memcpy(rec + value_at, &v, sizeof v);
    }
    return rc == 0 ? 0 : RMI_INTERNAL(ctx);
}

// n attribute values of 16 bytes at `first`: {id, type, value}.
int resolve_values(uint8_t *rec, uint32_t length, uint32_t first, uint32_t n, rmi_err_ctx *ctx)
{
    uint8_t *base;
    uint32_t area;
    if (!area_of(rec, length, &base, &area))
        return RMI_INTERNAL(ctx);
    // The area has been checked by now, so a record with a bad area is refused even when it
    // carries no values.
    if (n == 0)
        return 0;
    uint32_t done = 0;
    // Source and destination are the same entries, so each value is replaced where it stands. With
    // first at 40, entry 2 begins at 72 and its value at 80.
    const int rc = zt_pmsg_build_conv_client_values_1(nullptr, 0, static_cast<zt_data_type_t>(0), n, rec + first, 16, 8,
                                                      rec + first, 16, 8, 4, base, area, &done);
    return rc == 0 ? 0 : RMI_INTERNAL(ctx);
}

} // namespace

int rmi_resolve_client_command_pkt(uint8_t *rec, uint32_t length, rmi_err_ctx *ctx)
{
    if (rmi_API.state == RMI_STATE_NONE)
        return RMI_INTERNAL(ctx);
    // The code is read before any length check, so the caller must pass a record of at least 6
    // bytes.
    const uint16_t code = get<uint16_t>(rec, 4);
    // Every count against the record's own length first.
    auto fits = [&](uint32_t fixed, uint32_t count_at, uint32_t first, uint32_t each) {
        if (length < fixed || (count_at != 0 && length < count_at + 4))
            return false;
        // The count is read only once the record is known to contain it, and the product is
        // 64-bit: 0x10000000 entries of 16 bytes would come to 0 in 32 bits. For RM_CMD_VALIDATE a
        // count of 3 needs 12 + 3 * 20 = 72 bytes.
        const uint64_t n = count_at != 0 ? get<uint32_t>(rec, count_at) : 0;
        return uint64_t{first} + n * each <= length;
    };
    bool ok = true;
    switch (code) {
    case RM_CMD_VALIDATE: ok = fits(12, 8, 12, 20); break;
    case RM_CMD_BIND_RCCP: case RM_CMD_UNBIND_RCCP: ok = fits(14, 8, 14, 2); break;
    case RM_CMD_ENUMERATE: case RM_CMD_REFRESH: case RM_CMD_GET_ACL: case RM_CMD_GET_NEW_ACL: break;
    case RM_CMD_ENUMERATE_SELECT: ok = nul_inside(rec, 8, length); break;
    case RM_CMD_BIND_RCP: ok = fits(12, 8, 12, 24); break;
    case RM_CMD_UNBIND_RCP: case RM_CMD_GET_ATTRS: case RM_CMD_ENABLE_PATTRS: case RM_CMD_DISABLE_PATTRS:
        ok = fits(12, 8, 12, 4);
        break;
    case RM_CMD_CONTROL_LOG: ok = fits(12, 0, 0, 0); break;
    case RM_CMD_INTEGRITY: ok = fits(16, 0, 0, 0); break;
    case RM_CMD_START_MONITOR: ok = fits(16, 12, 16, 8); break;
    case RM_CMD_STOP_MONITOR: ok = fits(16, 12, 16, 4); break;
    case RM_CMD_START_MATCH_SET: ok = length >= 20 && nul_inside(rec, 20, length); break;
    case RM_CMD_STOP_MATCH_SET: ok = fits(16, 0, 0, 0); break;
    case RM_CMD_DEFINE:
        if (!fits(40, 32, 40, 16))
            return RMI_INTERNAL(ctx);
        // The attribute values are converted before the structured data, and both draw on the one
        // value area at 8/12. If the second step fails the first is not undone, so a record that
        // was refused must not be used.
        if (const int rc = resolve_values(rec, length, 40, get<uint32_t>(rec, 32), ctx))
            return rc;
        return resolve_value(rec, length, 16, 24, ZT_SD_PTR, ctx);
    case RM_CMD_SET_ATTRS:
        if (!fits(24, 16, 24, 16))
            return RMI_INTERNAL(ctx);
        return resolve_values(rec, length, 24, get<uint32_t>(rec, 16), ctx);
    case RM_CMD_UNDEFINE:
        if (!fits(36, 32, 36, 20))
            return RMI_INTERNAL(ctx);
        return resolve_value(rec, length, 16, 24, ZT_SD_PTR, ctx);
    case RM_CMD_ONLINE:
        // The entries start at 40 but 48 bytes are required, so a count of 0 still needs room for
        // one entry; a count of 2 needs 56.
        if (!fits(48, 32, 40, 8))
            return RMI_INTERNAL(ctx);
        return resolve_value(rec, length, 16, 24, ZT_SD_PTR, ctx);
    case RM_CMD_RESET:
        if (!fits(32, 0, 0, 0))
            return RMI_INTERNAL(ctx);
        return resolve_value(rec, length, 16, 24, ZT_SD_PTR, ctx);
    case RM_CMD_ACTION: case RM_CMD_OFFLINE: case RM_CMD_INJECT_ERROR:
        if (!fits(40, 0, 0, 0))
            return RMI_INTERNAL(ctx);
        // The type word and slot sit 8 bytes further on than in the commands above, at 24 and 32.
        return resolve_value(rec, length, 24, 32, ZT_SD_PTR, ctx);
    case RM_CMD_SET_ACL: case RM_CMD_SET_NEW_ACL:
        if (!fits(32, 0, 0, 0))
            return RMI_INTERNAL(ctx);
        return resolve_value(rec, length, 16, 24, ZT_BINARY_PTR, ctx);
    default: return RMI_INTERNAL(ctx);
    }
    return ok ? 0 : RMI_INTERNAL(ctx);
}

int rmi_resolve_client_notification_pkt(const uint8_t *p, uint32_t length, cu_error_t **error, rmi_err_ctx *ctx)
{
    *error = nullptr;
    const uint16_t code = get<uint16_t>(p, 4);
    uint32_t at = RM_NONE;
    switch (code) {
    case RM_CTL_ASYNC_ERROR:
        if (length < sizeof(rm_ctl_async_error))
            return RMI_INTERNAL(ctx);
        at = get<uint32_t>(p, offsetof(rm_ctl_async_error, error));
        break;
    case RM_CTL_MESSAGE_ERROR:
        if (length < sizeof(rm_ctl_message_error) ||
            uint64_t{sizeof(rm_ctl_message_error)} + get<uint32_t>(p, offsetof(rm_ctl_message_error, length)) > length)
            return RMI_INTERNAL(ctx);
        at = get<uint32_t>(p, offsetof(rm_ctl_message_error, error));
        break;
    // A message carries no error record, so it is done once its text length is known to fit.
    case RM_CTL_MESSAGE:
        if (length < sizeof(rm_ctl_message) ||
            uint64_t{sizeof(rm_ctl_message)} + get<uint32_t>(p, offsetof(rm_ctl_message, length)) > length)
            return RMI_INTERNAL(ctx);
        return 0;
    // Unlike the command resolver, this one accepts other codes: they return 0 with *error null.
    default: return 0;
    }
    if (at == RM_NONE)
        return 0;
    // The argument count comes from the packet, so the record's full length is checked against the
    // packet before the count sizes an allocation. A negative count means the record could not be
    // read at that offset.
    const int64_t count = rm_error_record_args(p, length, at);
    if (count < 0 || uint64_t{at} + rm_error_record_len(static_cast<uint32_t>(count)) > length)
        return RMI_INTERNAL(ctx);
    // One extra element keeps the request above zero bytes; calloc may return null for an empty
    // request, which would look like a lack of memory.
    cu_error_arg_t *args = static_cast<cu_error_arg_t *>(calloc(static_cast<size_t>(count) + 1, sizeof(cu_error_arg_t)));
    if (args == nullptr)
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    rm_error_view v;
    int rc = 0;
    if (!rm_read_error_record(p, length, at, &v, args) ||
        cu_apkg_error_1(error, v.id, v.ffdc, v.catalog, v.set, v.msgnum, v.text, v.args, v.count) < 0) {
        // On failure *error is set back to null, so the caller never receives a partly built
        // error. The argument array is freed on both outcomes.
        cu_rel_error_1(*error);
        *error = nullptr;
        rc = RMI_INTERNAL(ctx);
    }
    free(args);
    return rc;
}
