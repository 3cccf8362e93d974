// The notifications to the daemon. The attribute masks are read under the class's
// mutex, which the work that changes them takes too.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "rmi_cdb.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_state.h"
#include "rmi_trace.h"

// Builds notifications for the daemon and hands them to the session that should carry them. The
// manager's calls share one path: check resolves the library token to a class or resource and its
// session, a packet is prepared for that object, filled at fixed offsets and passed to the
// three-argument send. An unbound object ends the call early, with success except in
// rmi_SendMessage. A packet given up after it was prepared has its buffers freed by the function
// that prepared it. The identification takes another way: a hand-built message over a short-lived
// Unix socket of its own.
RMI_SOURCE("diz/rmgrapi/rmi_notify.cpp");

namespace {

constexpr uint8_t kDizState = 2, kDizQuantum = 3; // diz_variable_type_t

// Copies the bytes instead of storing through a cast pointer, so the offset need not be aligned
// for T. T fixes the width written, which is why the callers name it explicitly.
template <class T> void put(uint8_t *p, uint32_t off, T v) { memcpy(p + off, &v, sizeof v); }

struct target_object {
    rmi_object *object = nullptr;
    rmi_rccp *rccp = nullptr; // the class whose mutex guards the object
};

// The common checks: the library token names an object of the right kind, the RM token
// is the manager's for it. 0 with object set; a bound object's session in *session.
int check(rm_object_handle_t tok, rm_lib_token_t lib, bool rcp_too, target_object *t, rmi_session **session,
          rmi_err_ctx *ctx)
{
    // The library mutex is taken before any class mutex: rmi_lookup_rcp locks the classes one by
    // one while this is held. Code that takes both has to keep that order or risk a deadlock.
    pthread_mutex_lock(&rmi_API.mutex);
    rmi_rmcp *rmcp = rmi_API.rmcp;
    if (rmi_rccp *c = rmi_lookup_rccp(rmcp, lib)) {
        t->object = c;
        t->rccp = c;
    } else if (rcp_too) {
        // Reached only when the token is no class and the caller accepts resources. With rcp_too
        // false, a resource's token ends as RM_ERR_TOKEN.
        if (rmi_rcp *r = rmi_lookup_rcp(rmcp, lib)) {
            t->object = r;
            t->rccp = r->rccp;
        }
    }
    pthread_mutex_unlock(&rmi_API.mutex);
    if (t->object == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    if (t->object->token != tok)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_OBJECT_HANDLE);
    // The binding is read under the class mutex, so bound and session are seen as a pair. The
    // session may still be unbound after the unlock; the callers work with the pointer taken here.
    pthread_mutex_lock(&t->rccp->mutex);
    *session = t->object->bound != 0 ? t->object->session : nullptr;
    pthread_mutex_unlock(&t->rccp->mutex);
    return 0;
}

// Overloads the socket call of the same name; the argument count decides which one is meant. The
// callers do not touch or free the packet after this.
int send(rmi_pkt *pkt, rmi_session *s, rmi_err_ctx *ctx) { return rmi_xmit_pkt(pkt, s, 0, ctx); }

// Shared body of the notifications that carry at most one handle and two values. Only class tokens
// are accepted, since check is called with rcp_too false.
int simple_handle(rm_object_handle_t tok, rm_lib_token_t lib, uint16_t code, const zt_resource_handle_t *handle,
                  int v1, int v2, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, false, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return 0;
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, t.object, code, 0, ctx))
        return rc;
    // The handle sits directly behind the common head. With a null handle, as
    // rmi_NotifyNewCoordinator passes, that part stays as rmi_init_notification_pkt left it.
    if (handle != nullptr)
        memcpy(pkt.fixed + sizeof(rm_notify_head), handle, sizeof *handle);
    // Only this code has the two value fields; for another code v1 and v2 are ignored.
    if (code == RM_NTF_MOVED) {
        put<int32_t>(pkt.fixed, offsetof(rm_ntf_moved, value1), v1);
        put<int32_t>(pkt.fixed, offsetof(rm_ntf_moved, value2), v2);
    }
    return send(&pkt, s, ctx);
}

} // namespace

// Needs rmi_API.cdb and rmi_API.rmcp to be set, as both are read without a null test. A result of
// 0 does not prove delivery: an absent listener, a slow one and one that hangs up all give 0.
int rmi_send_rmgr_id_notification(const char *format, rmi_err_ctx *ctx)
{
    uint8_t msg[RM_IDENTIFY_STREAM_LEN] = {};
    const rm_stream_header h{RM_IDENTIFY_STREAM_LEN, RM_STREAM_VERSION, RM_STREAM_ARCH, RM_STREAM_PROTOCOL, 0, 1, 0};
    memcpy(msg, &h, sizeof h);
    put<uint32_t>(msg, 16, 24);
    rm_identify id{};
    id.h.head = {rm_length_kind(RM_KIND_NOTIFICATION, sizeof id), RM_NTF_IDENTIFY, 0};
    id.rm_id = rmi_API.cdb->rm->id;
    // A negative instance is sent as 0, because the cast alone would turn -1 into 65535.
    id.instance = static_cast<uint16_t>(rmi_API.lock.instance < 0 ? 0 : rmi_API.lock.instance);
    id.class_key = static_cast<uint16_t>(rmi_API.rmcp->class_key);
    // The record starts at byte 24, so sizeof id must not exceed RM_IDENTIFY_STREAM_LEN - 24.
    memcpy(msg + 24, &id, sizeof id);

    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return RMI_SYSCALL(ctx, "socket", errno);
    // Close-on-exec keeps a program started by the manager from inheriting the descriptor. From
    // here on each return path closes the socket.
    if (const int rc = rmi_set_fd_cloexec(fd, ctx)) {
        rmi_close_unix_domain_socket(fd);
        return rc;
    }
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The format is chosen at run time, so the compiler cannot check it: its conversions must fit
    // the cluster identifier and then the manager name.
    const int n = snprintf(a.sun_path, sizeof a.sun_path, format, rmi_API.cluster.cu_cluster_ID, rmi_API.cdb->rm->name);
    // snprintf returns the length the full text needs without its terminator. With a 108-byte
    // sun_path, a 108-character path returns 108 and is refused, since connecting to a cut-off
    // path could reach a different socket.
    if (n < 0 || static_cast<size_t>(n) >= sizeof a.sun_path) {
        rmi_close_unix_domain_socket(fd);
        return RMI_INTERNAL(ctx);
    }
    int r;
    while ((r = connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a)) != 0 && errno == EINTR) {
    }
    if (r != 0) {
        // errno is saved first because closing the socket may overwrite it.
        const int e = errno;
        rmi_close_unix_domain_socket(fd);
        // These three errors mean that nobody is listening at the address, which is a normal state
        // and not a failure.
        if (e == ENOENT || e == EADDRNOTAVAIL || e == ECONNREFUSED)
            return 0;
        return RMI_SYSCALL(ctx, "connect", e);
    }
    // Switched to non-blocking only after connect, so the connection is made in the ordinary
    // blocking way while the writes below report EAGAIN instead of waiting.
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        const int e = errno;
        rmi_close_unix_domain_socket(fd);
        return RMI_SYSCALL(ctx, "ioctl", e);
    }
    // A daemon that does not read within a short while gets the rest never: a listener
    // must not hold the library's server thread.
    size_t done = 0;
    // Counts the EAGAIN results over the whole message and is not reset by progress. With 1 ms of
    // sleep for each, the loop gives up at the 1001st, after roughly a second; interrupted calls
    // do not count.
    int spins = 0;
    while (done < sizeof msg) {
        // MSG_NOSIGNAL turns a closed peer into EPIPE; without it SIGPIPE would by default end the
        // manager's process. A short write is normal, and the next round continues at done.
        const ssize_t w = send(fd, msg + done, sizeof msg - done, MSG_NOSIGNAL);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            if (errno == EAGAIN && ++spins > 1000)
                break;
            if (errno == EAGAIN)
                usleep(1000);
            continue;
        }
        if (w < 0) {
            // A peer that hung up is ignored. Another error is recorded in ctx, but the function
            // still returns 0.
            if (errno != EPIPE)
                RMI_SYSCALL(ctx, "write", errno);
            break;
        }
        done += static_cast<size_t>(w);
    }
    rmi_close_unix_domain_socket(fd);
    return 0;
}

// Belongs to the session and not to a control point, hence the null object; the caller names the
// session directly and no binding is looked up.
int rmi_send_shmseg_id_notification(rmi_session *s, rmi_err_ctx *ctx)
{
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, nullptr, RM_NTF_SHM_ID, 0, ctx))
        return rc;
    put<uint32_t>(pkt.fixed, offsetof(rm_notify_word, value), rmi_query_shmseg_id());
    return send(&pkt, s, ctx);
}

int rmi_send_shmseg_exhausted_notification(rmi_err_ctx *ctx)
{
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, nullptr, RM_NTF_SHM_FULL, 0, ctx))
        return rc;
    // There is no object whose binding could name a session, so the packet goes to the first entry
    // of the session table.
    return send(&pkt, &rmi_session_table[0], ctx);
}

// Reports the changes that concern match sets of the object's own session and drops the others
// without an error. If none remain, nothing is sent and the result is 0.
int rmi_NotifyMatchSetsChanged(rm_object_handle_t tok, rm_lib_token_t lib, const zt_resource_handle_t *handle,
                               const rm_match_set_change_t *changes, unsigned count, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, false, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return 0;
    rmi_pkt pkt;
    // Room is made for all count changes, because how many will pass the filter is known only
    // after the loop.
    if (const int rc = rmi_init_notification_pkt(&pkt, t.object, RM_NTF_MATCH_SETS, count, ctx))
        return rc;
    if (handle != nullptr)
        memcpy(pkt.fixed + offsetof(rm_ntf_match_sets, handle), handle, sizeof *handle);
    uint32_t taken = 0;
    pthread_mutex_lock(&t.rccp->mutex);
    for (unsigned i = 0; i < count && changes != nullptr; ++i) {
        // The unsigned cast lets one comparison cover both ends: an id of -1 becomes 4294967295
        // and fails the capacity test.
        const uint32_t index = static_cast<uint32_t>(changes[i].rm_match_set_id);
        if (index >= t.rccp->ms_capacity || t.rccp->match_sets == nullptr)
            continue;
        const rmi_match_set &m = t.rccp->match_sets[index];
        // Skips entries that are not in state 3 or belong to another session, so a session hears
        // only of its own sets.
        if (m.state != 3 || m.session != s)
            continue;
        const rm_match_set_entry e{rm_make_u64(m.id), changes[i].rm_change_type};
        // Entries are packed by taken, not by i. If the second of three changes is dropped, the
        // third lands in slot 1 and the count sent is 2.
        memcpy(pkt.fixed + sizeof(rm_ntf_match_sets) + sizeof e * taken, &e, sizeof e);
        taken += 1;
    }
    pthread_mutex_unlock(&t.rccp->mutex);
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_match_sets, count), taken);
    if (taken == 0) {
        rmi_free_pkt_buffers(&pkt);
        return 0;
    }
    return send(&pkt, s, ctx);
}

int rmi_NotifyResourcesUndefined(rm_object_handle_t tok, rm_lib_token_t lib, zt_resource_handle_t *const *handles,
                                 unsigned count, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, false, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return 0;
    // Tested after the binding, so an unbound object gives 0 even for a null array. A count of 0
    // is allowed and sends an empty list.
    if (count > 0 && handles == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, t.object, RM_NTF_UNDEFINED, count, ctx))
        return rc;
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_undefined, count), count);
    for (unsigned i = 0; i < count; ++i) {
        // One null handle discards the whole notification; the handles already copied are not
        // sent.
        if (handles[i] == nullptr) {
            rmi_free_pkt_buffers(&pkt);
            return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
        }
        memcpy(pkt.fixed + sizeof(rm_ntf_undefined) + sizeof(zt_resource_handle_t) * i, handles[i],
               sizeof(zt_resource_handle_t));
    }
    return send(&pkt, s, ctx);
}

int rmi_NotifyResourceMoved(rm_object_handle_t tok, rm_lib_token_t lib, const zt_resource_handle_t *handle,
                            int value1, int value2, rmi_err_ctx *ctx)
{
    return simple_handle(tok, lib, RM_NTF_MOVED, handle, value1, value2, ctx);
}

int rmi_NotifyNewCoordinator(rm_object_handle_t tok, rm_lib_token_t lib, rmi_err_ctx *ctx)
{
    return simple_handle(tok, lib, RM_NTF_COORDINATOR, nullptr, 0, 0, ctx);
}

// Accepts a class or a resource token. The first bad value stops the loop and drops the packet, so
// the daemon gets all the wanted values of a call or none.
int rmi_NotifyPersistentAttrsModified(rm_object_handle_t tok, rm_lib_token_t lib, const rm_attribute_value_t *values,
                                      unsigned count, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, true, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return 0;
    if (count > 0 && values == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, t.object, RM_NTF_PATTRS, count, ctx))
        return rc;
    int rc = 0;
    uint32_t added = 0;
    // Held across the whole loop so that the enabled masks and the tables stay consistent from one
    // value to the next.
    pthread_mutex_lock(&t.rccp->mutex);
    for (unsigned i = 0; i < count && rc == 0; ++i) {
        const rm_attribute_value_t &v = values[i];
        const rmi_object *o = t.object;
        // The identifier is used directly as an index into pattrs, so it must lie in 0 to n_pattrs
        // - 1.
        if (v.rm_attribute_id < 0 || v.rm_attribute_id >= o->n_pattrs) {
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_ATTR_ID);
            break;
        }
        const rmi_pattr &a = o->pattrs[v.rm_attribute_id];
        if (v.rm_data_type != a.data_type)
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_DATA_TYPE);
        else if (a.enabled == 0)
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_ENABLED);
        else if (a.enabled & s->mask) {
            // Only values enabled for this session's mask are copied. With enabled at 2 and a mask
            // of 1, the value is skipped without an error, whereas enabled at 0 is reported as
            // one.
            rc = rmi_copy_attr_value_to_pkt(&pkt, v.rm_attribute_id, v.rm_data_type, &v.rm_value,
                                            pkt.fixed + sizeof(rm_ntf_attrs) + sizeof(rm_attr_value) * added, ctx);
            added += rc == 0;
        }
    }
    pthread_mutex_unlock(&t.rccp->mutex);
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_attrs, count), added);
    if (rc != 0 || added == 0) {
        rmi_free_pkt_buffers(&pkt);
        return rc;
    }
    return send(&pkt, s, ctx);
}

// Splits the values by kind: states and quanta travel in a packet, the others are written to
// shared memory. Cells written before a later value fails keep their new contents, although the
// packet is dropped.
int rmi_NotifyDynamicAttrsModified(rm_object_handle_t tok, rm_lib_token_t lib, const rm_attribute_value_t *values,
                                   unsigned count, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, true, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return 0;
    if (count > 0 && values == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    // Zeroed so that a null pkt.fixed can mean that no packet has been made yet; the tests in and
    // after the loop rely on it.
    rmi_pkt pkt{};
    int rc = 0;
    uint32_t added = 0;
    pthread_mutex_lock(&t.rccp->mutex);
    for (unsigned i = 0; i < count && rc == 0; ++i) {
        const rm_attribute_value_t &v = values[i];
        const rmi_object *o = t.object;
        if (v.rm_attribute_id < 0 || v.rm_attribute_id >= o->n_dattrs) {
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_ATTR_ID);
            break;
        }
        const rmi_dattr &a = o->dattrs[v.rm_attribute_id];
        // Monitoring by any session is enough to pass this test and to update a cell; the
        // session's own mask matters only for values sent in the packet.
        if (a.monitoring == 0) {
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_MONITORED);
        } else if (v.rm_data_type != a.data_type) {
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_DATA_TYPE);
        } else if (a.var_type != kDizState && a.var_type != kDizQuantum) {
            // Counters and quantities reach the daemon through their cell alone.
            if (a.cell != nullptr)
                rmi_shm_write_cell(a.cell, v.rm_data_type, &v.rm_value);
        } else if (a.monitoring & s->mask) {
            // Made on first need, so a call with counters alone builds no packet. Room for count -
            // i entries suffices: with five values and the first packet value at index 2, at most
            // three can follow into it.
            if (pkt.fixed == nullptr)
                rc = rmi_init_notification_pkt(&pkt, t.object, RM_NTF_DATTRS, count - i, ctx);
            if (rc == 0) {
                rc = rmi_copy_attr_value_to_pkt(&pkt, v.rm_attribute_id, v.rm_data_type, &v.rm_value,
                                                pkt.fixed + sizeof(rm_ntf_attrs) + sizeof(rm_attr_value) * added, ctx);
                added += rc == 0;
            }
        }
    }
    pthread_mutex_unlock(&t.rccp->mutex);
    // No packet exists, so there is nothing to free; rc still carries an error from the loop, if
    // there was one.
    if (pkt.fixed == nullptr)
        return rc;
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_attrs, count), added);
    if (rc != 0 || added == 0) {
        rmi_free_pkt_buffers(&pkt);
        return rc;
    }
    return send(&pkt, s, ctx);
}

// Unlike the notifications above, a message with no session to carry it is an error, so the
// manager learns that it was not sent.
int rmi_SendMessage(rm_object_handle_t tok, rm_lib_token_t lib, int value, const zt_uint64_t *nodes, unsigned count,
                    const void *data, unsigned length, rmi_err_ctx *ctx)
{
    target_object t;
    rmi_session *s = nullptr;
    if (const int rc = check(tok, lib, false, &t, &s, ctx))
        return rc;
    if (s == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NO_CONNECTION);
    rmi_pkt pkt;
    if (const int rc = rmi_init_notification_pkt(&pkt, t.object, RM_NTF_SEND_MESSAGE, count, ctx))
        return rc;
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_send_message, value), static_cast<uint32_t>(value));
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_send_message, count), count);
    // RM_NONE marks a message without data; it is replaced below once data has been copied.
    put<uint32_t>(pkt.fixed, offsetof(rm_ntf_send_message, data), RM_NONE);
    for (unsigned i = 0; i < count && nodes != nullptr; ++i)
        memcpy(pkt.fixed + sizeof(rm_ntf_send_message) + 8 * i, &nodes[i], 8);
    if (data != nullptr && length > 0) {
        // The data buffer is sized before the copy. If that fails, the packet is freed here, since
        // it will not reach send.
        if (const int rc = rmi_resize_pkt_data_buffer(&pkt, length, ctx)) {
            rmi_free_pkt_buffers(&pkt);
            return rc;
        }
        memcpy(pkt.data, data, length);
        pkt.data_used = length;
        // The message is the first thing in the data buffer, so its offset is 0.
        put<uint32_t>(pkt.fixed, offsetof(rm_ntf_send_message, data), 0);
    }
    return send(&pkt, s, ctx);
}
