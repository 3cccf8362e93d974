// The message stream of a connected manager. Packets queue on the manager's output list
// and leave once per turn of the loop as one stream behind one header; a stalled write
// keeps its stream and later packets wait for the next one. Input is read as whole
// streams, every offset and length checked against the bytes received before a record
// goes up; anything malformed is dumped, logged, answered with an error record and ends
// the connection, never the daemon.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "resmond_client.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_rm.h"
#include "resmond_stream.h"
#include "resmond_trace.h"
#include "rm_wire.h"

// Moves messages between the daemon and its managers in both directions. Outgoing records are
// built by the queue functions, which take a buffer from diz_get_pkt_buf; that puts the connection
// on the command queue, and diz_send_cmd later turns the list into a stream and writes it.
// Incoming bytes gather in diz_read_resmon_soc until a stream is whole, then parse_rsp_msg hands
// its records to the registered handlers. Both directions share the rsm_rm_conn of the manager and
// its rm_conn_flags, and a failure on either side sets RM_PROTO_ERROR, which leads to
// diz_connect_clean.
RSM_SOURCE("diz/mcdaemon/rm/resmond_rm_stream");

namespace {

constexpr int kBadMessage = 47; // 2610-214

// The hooks start out null, so every call through this table tests its pointer first.
rsm_rmin_handlers rmin;

// Copies instead of casting, because a record's offset comes from the peer and need not be
// aligned.
uint32_t word_at(const uint8_t *m, uint32_t at)
{
    uint32_t v;
    memcpy(&v, m + at, 4);
    return v;
}

// Blocks marked XCB_KEEP are only unlinked, not freed. Their next pointer is cleared so that they
// do not point into the dropped list.
void free_queue(rsm_xcb_queue &q)
{
    while (rsm_xcb *x = q.head) {
        q.head = x->next;
        x->next = nullptr;
        if (!(x->flags & XCB_KEEP))
            free_xcb(x);
    }
    q = {nullptr, nullptr};
}

// The stream header over the packets of the output list, and the list moved behind it
// into the stream being written.
void make_msg_stream_hdr(rsm_rm_conn *c)
{
    uint32_t count = 0, total = 0;
    for (const rsm_xcb *x = c->out.head; x != nullptr; x = x->next)
        count += x->kind == XCB_MCMDLIST ? x->used : 1;
    // The header holds one offset slot per packet, so packets are counted before anything is
    // allocated. An XCB_MCMDLIST block counts once per piece, another block once.
    const uint32_t header = rm_stream_header_len(count);
    rsm_xcb *h = alloc_xcb(nullptr, 1, header);
    h->kind = XCB_RM_CMD;
    h->used = 1;
    h->pieces[0].len = header;
    h->total = header;
    auto *b = static_cast<uint8_t *>(h->pieces[0].addr);
    total = header;
    uint32_t i = 0;
    // Offsets run from the start of the stream, header included. With a header of H bytes and
    // packets of 24 and 80 bytes, the slots hold H and H+24, and total ends at H+104. This walk
    // must visit packets in the order of the counting loop, or the slots and the count disagree.
    for (const rsm_xcb *x = c->out.head; x != nullptr; x = x->next) {
        if (x->kind == XCB_MCMDLIST) {
            for (uint16_t p = 0; p < x->used; ++p) {
                const rm_stream_offset o = {total, 0};
                memcpy(b + 16 + 8 * i++, &o, 8);
                total += x->pieces[p].len;
            }
        } else {
            const rm_stream_offset o = {total, 0};
            memcpy(b + 16 + 8 * i++, &o, 8);
            total += x->total;
        }
    }
    const rm_stream_header s = {total, RM_STREAM_VERSION, RM_STREAM_ARCH, RM_STREAM_PROTOCOL, 0, count, 0};
    memcpy(b, &s, sizeof s);
    h->next = c->out.head;
    c->writing = {h, c->out.tail};
    c->out = {nullptr, nullptr};
}

// The write watch carries the manager's number, not a pointer, so a manager that rsm_manager no
// longer finds is skipped.
void diz_send_stalled_cmd(uint32_t rm_id)
{
    if (rsrc_mgr_ctrl_t *rm = rsm_manager(rm_id))
        diz_send_cmd(&rm_conn(rm)->link, 1);
}

// The whole message into log/mc/rmpe.<s>.<us>, readable by root alone: it holds what
// clients asked and what the manager answered.
std::string dump_message(const uint8_t *m, uint32_t length)
{
    timeval now;
    gettimeofday(&now, nullptr);
    char rel[64];
    snprintf(rel, sizeof rel, "log/mc/rmpe.%ld.%ld", static_cast<long>(now.tv_sec), static_cast<long>(now.tv_usec));
    const std::string path = rsm_cluster_path(rel);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // write may take fewer bytes than offered, so the loop goes on from where it stopped and
        // gives up on an error or a zero return.
        for (uint32_t done = 0; done < length;) {
            const ssize_t n = write(fd, m + done, length - done);
            if (n <= 0)
                break;
            done += static_cast<uint32_t>(n);
        }
        close(fd);
    }
    return path;
}

} // namespace

void rsm_register_rmin(const rsm_rmin_handlers &h) { rmin = h; }
const rsm_rmin_handlers &rsm_rmin() { return rmin; }

// Created on first use and zeroed, so a new connection record starts with empty queues, no input
// buffer, no segment and nothing pending.
rsm_rm_conn *rm_conn(rsrc_mgr_ctrl_t *rm)
{
    if (rm->rm_conn == nullptr) {
        auto *c = static_cast<rsm_rm_conn *>(resmond_malloc(sizeof(rsm_rm_conn)));
        memset(c, 0, sizeof *c);
        c->rm = rm;
        rm->rm_conn = c;
    }
    return rm->rm_conn;
}

// The returned buffer stays owned by the output list: the caller fills it and must not free it. A
// 76-byte request becomes (76 + 7) & ~7 = 80 bytes in the stream, while the length in the packet's
// own head remains 76.
void *diz_get_pkt_buf(rsrc_mgr_ctrl_t *rm, uint32_t size)
{
    rsm_rm_conn *c = rm_conn(rm);
    // Each packet starts on 8 bytes in the stream: the manager's library uses the structures
    // inside it where they lie, and a 64-bit one wants them aligned.
    const uint32_t padded = (size + 7) & ~7u;
    rsm_xcb *x = alloc_xcb(&c->out, 1, padded);
    x->kind = XCB_RM_CMD;
    x->owner = rm;
    x->used = 1;
    x->pieces[0].len = padded;
    x->total = padded;
    // Callers fill fields, not padding: no byte of the daemon's heap reaches a manager.
    memset(x->pieces[0].addr, 0, padded);
    // The connection is linked into the command queue once, however many packets follow. A stalled
    // one is left out because the write watch calls diz_send_cmd, which also takes the packets
    // added meanwhile.
    if (!(rm->rm_conn_flags & (RM_QUEUED | RM_STALLED))) {
        rm->rm_conn_flags |= RM_QUEUED;
        rsm_queue_command(&c->link);
    }
    return x->pieces[0].addr;
}

namespace {

// The client and segment identifiers name no control point: target type 0.
void queue_word(rsrc_mgr_ctrl_t *rm, uint16_t code, uint32_t value)
{
    rm_notify_word w = {};
    w.h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof w), code, 0};
    w.h.target.type = RM_TARGET_NONE;
    w.value = value;
    memcpy(diz_get_pkt_buf(rm, sizeof w), &w, sizeof w);
}

} // namespace

void queue_client_ID_to_rm(rsrc_mgr_ctrl_t *rm)
{
    rsm_rm_conn *c = rm_conn(rm);
    // The client identifier has to be the first packet on a connection, so both the waiting list
    // and the stream being written must be empty.
    if (c->out.head != nullptr || c->writing.head != nullptr)
        LOG_ASSERT(rm->rm_ID, 0, "client identifier behind other output");
    queue_word(rm, RM_CTL_CLIENT_ID, 1);
}

// A manager without a segment has rm_shm_id -1, which goes out as 0xFFFFFFFF.
void diz_queue_shmseg_ID_to_rm(rsrc_mgr_ctrl_t *rm) { queue_word(rm, RM_CTL_SHM_ID, static_cast<uint32_t>(rm->rm_shm_id)); }

void diz_queue_error_to_rm(rsrc_mgr_ctrl_t *rm, uint32_t kind, uint32_t code)
{
    constexpr uint32_t size = sizeof(rm_ctl_async_error) + rm_error_record_len(0);
    static_assert(size == 76);
    uint8_t p[size] = {};
    rm_ctl_async_error e = {};
    e.h.head = {rm_length_kind(RM_KIND_NOTIFICATION, size), RM_CTL_ASYNC_ERROR, 0};
    e.h.target.type = RM_TARGET_RMCP;
    e.level = kind;
    // The field holds the offset of the error record from the start of the packet; the record is
    // copied directly behind the fixed part.
    e.error = sizeof e;
    memcpy(p, &e, sizeof e);
    rm_error_record r = {};
    r.id = static_cast<int32_t>(code);
    r.ffdc = r.catalog = r.text = RM_NONE;
    memcpy(p + sizeof e, &r, sizeof r);
    memcpy(diz_get_pkt_buf(rm, size), p, size);
}

void diz_queue_recov_cmplt_to_rm(rsrc_mgr_ctrl_t *rm, uint16_t class_id)
{
    rm_notify_head h = {};
    h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof h), RM_CTL_RECOVERY_DONE, 0};
    h.target.type = RM_TARGET_RCCP;
    h.target.class_id = class_id;
    memcpy(diz_get_pkt_buf(rm, sizeof h), &h, sizeof h);
}

void diz_send_clcfg_status()
{
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
        if (rsrc_mgr_ctrl_t *rm = rsrc_mgr_ctrl_ptrs[id];
            rm != nullptr && (rm->rm_conn_flags & RM_CONNECTED) && (rm->rm_props & RM_PROPS_REQCLCFGSTAT))
            diz_queue_error_to_rm(rm, 2, 0x1000 | (resmond_flags & (RSM_PEER_DOMAIN | RSM_MGMT_DOMAIN | RSM_MANAGED_NODE)));
}

void diz_send_cmd(rsm_cmd_link *link, int resumed)
{
    // The cast from link to connection holds only while link is the first member of rsm_rm_conn.
    auto *c = reinterpret_cast<rsm_rm_conn *>(link);
    rsrc_mgr_ctrl_t *rm = c->rm;
    // Cleared before the socket test, so that a packet queued later links the connection again.
    // Without a socket the packets simply stay on the list.
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_QUEUED);
    if (rm->rm_fd < 0)
        return;
    if (rm->rm_conn_flags & RM_STALLED) {
        free_write_select(rm->rm_fd);
        rm->rm_conn_flags &= static_cast<uint16_t>(~RM_STALLED);
    }
    int r = 0;
    // A stream left from a stalled write is finished first; only then do the waiting packets get a
    // header of their own. The result is 0 when the stream is out, 1 when the socket is full and
    // negative on failure.
    while (r == 0 && (c->writing.head != nullptr || c->out.head != nullptr)) {
        if (c->writing.head == nullptr)
            make_msg_stream_hdr(c);
        r = write_stream_soc(rm->rm_fd, &c->writing, static_cast<uint32_t>(rm->rm_ID));
    }
    if (r == 1) {
        rm->rm_conn_flags |= RM_STALLED;
        rsm_watch_write(rm->rm_fd, diz_send_stalled_cmd, rm->rm_ID);
    } else if (r < 0) {
        rm->rm_conn_flags |= RM_PROTO_ERROR;
    }
    (void)resumed;
    // A protocol error closes the connection only here, once the queued error record has been
    // written or the write has failed. After a stall the clean-up waits for the resumed call.
    if (r != 1 && (rm->rm_conn_flags & RM_PROTO_ERROR)) {
        diz_connect_clean(rm);
        return;
    }
    if (r == 0 && rmin.written != nullptr)
        rmin.written(rm);
}

// Returns 0 when every record was accepted, 1 to 3 for a bad layout, 100 or 101 for a bad
// notification, or whatever a handler gave. The first non-zero result stops the walk, and index
// then names the record concerned.
int parse_rsp_msg(rsrc_mgr_ctrl_t *rm, const uint8_t *m, uint32_t length)
{
    int result = 0;
    uint32_t index = 0;
    const uint32_t count = length >= 16 ? word_at(m, 8) : 0;
    // Dividing the length avoids the overflow that 8 * count could have. With 40 bytes, (40 - 16)
    // / 8 allows 3 offsets, so a count of 4 is refused.
    if (length < 16 || (count > (length - 16) / 8))
        result = 1; // the offsets themselves lie past the message
    for (; result == 0 && index < count; ++index) {
        const uint32_t offset = word_at(m, 16 + 8 * index);
        // An offset may not point into the header. The test against length comes before the
        // subtraction, which would otherwise wrap round.
        if (offset < rm_stream_header_len(count) || offset > length || length - offset < 4) {
            result = 1;
            break;
        }
        const uint32_t head = word_at(m, offset);
        const uint32_t rlen = rm_packet_length(head);
        if (rlen < sizeof(rm_packet_head) || rlen > length - offset) {
            result = 2;
            break;
        }
        const uint8_t *rec = m + offset;
        uint16_t code, status;
        memcpy(&code, rec + 4, 2);
        memcpy(&status, rec + 6, 2);
        switch (rm_packet_kind(head)) {
        case RM_KIND_NOTIFICATION:
            if (!(code & RM_CODE_NOTIFY))
                result = 100;
            else if (status != 0)
                result = 101;
            else if (rmin.notification != nullptr)
                result = rmin.notification(rm, rec, rlen);
            break;
        case RM_KIND_RESPONSE:
            if (rmin.response != nullptr)
                result = rmin.response(rm, rec, rlen);
            break;
        default:
            result = 3;
        }
        if (result != 0)
            break;
    }
    // Runs after a failure too, so answers completed by the records before the bad one still
    // leave.
    mcp_complete_response_queue();
    // Only positive results are dumped and logged. Negative ones come from the handlers and are
    // turned into codes by diz_read_resmon_soc.
    if (result > 0) {
        const std::string file = dump_message(m, length);
        LOG_ERR(kBadMessage, rm->rm_name, static_cast<int>(index), result, file.c_str());
    }
    return result;
}

void diz_read_resmon_soc(uint32_t rm_id)
{
    rsrc_mgr_ctrl_t *rm = rsm_manager(rm_id);
    rsm_rm_conn *c = rm_conn(rm);
    const int r = read_stream_soc(rm->rm_fd, &c->in, &c->in_size, &c->in_held, nullptr, XCB_RM_RSP, rm_id,
                                  RSM_STREAM_MAX);
    if (r == 0)
        return;
    if (r == -1) {
        rsm_trace_text(TRC_RMCTRL, "rmctrl", "connection of %s ended\n", rm->rm_name);
        diz_connect_clean(rm);
        return;
    }
    const uint32_t held = c->in_held;
    c->in_held = 0;
    // After a protocol error further streams are still read but thrown away, while the error
    // record waits to be written.
    if (rm->rm_conn_flags & RM_PROTO_ERROR) {
        if (rsm_trc(TRC_RMCTRL, 2))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "rmctrl: %u bytes of %s discarded\n", held, rm->rm_name);
    } else {
        int result = r == 1 ? parse_rsp_msg(rm, reinterpret_cast<const uint8_t *>(c->in), held) : 1;
        if (result != 0) {
            // Handler results -1 and -2 become 300 and 301, other negative ones 399; a positive
            // result is sent as it is, for example 2 for a bad record length.
            const uint32_t code = result == -1 ? 300 : result == -2 ? 301 : result < 0 ? 399 : static_cast<uint32_t>(result);
            diz_queue_error_to_rm(rm, 1, code);
            rm->rm_conn_flags |= RM_PROTO_ERROR;
        }
    }
    free(c->in);
    c->in = nullptr;
    c->in_size = 0;
}

void diz_connect_clean(rsrc_mgr_ctrl_t *rm)
{
    if (rm->rm_fd < 0)
        LOG_ASSERT(rm->rm_ID, 0, "diz_connect_clean without a socket");
    rsm_rm_conn *c = rm_conn(rm);
    rm->rm_conn_flags &= static_cast<uint16_t>(~(RM_CONNECTING | RM_CONNECTED | RM_READY | RM_PROTO_ERROR));
    // The segment goes with the connection, but its size stays in the key file for the next one.
    if (c->seg != nullptr)
        shm_del_shm_seg(c->seg, 1);
    free(c->in);
    c->in = nullptr;
    c->in_size = c->in_held = 0;
    process_disconnect(rm);
    if (rm->rm_conn_flags & RM_STALLED) {
        free_write_select(rm->rm_fd);
        rm->rm_conn_flags &= static_cast<uint16_t>(~RM_STALLED);
    }
    // The watch is removed before close, since the system may give the same descriptor number to
    // the next file opened.
    free_read_select(rm->rm_fd);
    close(rm->rm_fd);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "connection of %s on fd %d cleaned up\n", rm->rm_name, rm->rm_fd);
    rm->rm_fd = -1;
    // A connection request that arrived meanwhile is served at once; otherwise diz_start_rm is
    // called.
    if (c->pending > 0) {
        c->pending -= 1;
        connect_to_rm(rm);
    } else {
        diz_start_rm(rm);
    }
}

void process_disconnect(rsrc_mgr_ctrl_t *rm)
{
    if (rm->rm_conn_flags & RM_LOST)
        return;
    // Set before the queues are emptied and the hook runs, so a second call for the same loss
    // returns at once.
    rm->rm_conn_flags |= RM_LOST;
    rsm_rm_conn *c = rm_conn(rm);
    free_queue(c->out);
    free_queue(c->writing);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "%s lost\n", rm->rm_name);
    // The commands waiting for the manager and its classes' bindings belong to the area
    // above; their answers leave with the response queue.
    if (rmin.lost != nullptr)
        rmin.lost(rm);
    mcp_complete_response_queue();
}
