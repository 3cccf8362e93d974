// The fifteen response object kinds and their fifty-nine public functions. Every public
// function checks the object, that data_p is a live work item and that the item's
// response is of the function's kind, then does its work on the item; the work item is
// the scheduler's until the completing call, after which the object must not be used.
#include <stdlib.h>
#include <string.h>

#include <zt_pmsg.h>

#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_response.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_work.h"

// Turns a resource manager's answers into response packets and brings the library's record of
// bindings, monitored attributes and match sets into line with them. rmi_init_response sets up the
// work item's response object and, for a command group, its packet. The manager then calls
// functions through that object; each passes through enter, changes the state its answer affects
// and adds an entry or an error. A completing call ends in rmi_send_work_rsp, which sends the
// packet and hands the item back. The numbers compared with proc_type select the variant, and the
// byte offsets must agree between shape_of, init_of and the entry writers.
RMI_SOURCE("diz/rmgrapi/rmi_response.cpp");

namespace {

// Numbering starts at 1 because 0 in rsp_kind means that no response is live. enter relies on
// this: after the final send the kind is 0 and matches no public function.
enum : uint32_t {
    K_BIND_RCCP = 1, K_BIND_RCP, K_UNBIND_RCCP, K_UNBIND_RCP, K_ENUM, K_VALIDATE, K_DEFINE, K_UNDEFINE, K_SIMPLE,
    K_GET_ACL, K_INTEGRITY, K_ATTR_VALUE, K_ATTR_ID, K_ACTION, K_CONTROL_LOG,
};

// Fields are read through memcpy because packet offsets need not be aligned for T. Enumeration
// entries, for example, are 20 bytes long and start at 52. No byte order is converted, so values
// are taken in the host's own order.
template <class T> T get(const uint8_t *p, uint32_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}
template <class T> void put(uint8_t *p, uint32_t off, T v) { memcpy(p + off, &v, sizeof v); }

// Per kind: the response's kind, its first entry, the entry size, where its count is and
// by how many entries a full packet grows (0: it does not).
struct kind_shape {
    uint32_t first, entry, count_at, grow;
};

// The values must agree with init_of, which sizes the first packet as first + entry * capacity. An
// enumeration gets 52 + 20 * 40 = 852 bytes, an integrity check 48 + 16 * 10 = 208 and an action
// 56 + 32 * 10 = 376. Changing an entry size on one side only makes entries run past the buffer.
kind_shape shape_of(const rmi_work *w)
{
    switch (w->rsp_kind) {
    case K_BIND_RCCP: case K_UNBIND_RCCP: case K_UNBIND_RCP: case K_ATTR_ID: return {48, 16, 40, 0};
    case K_BIND_RCP: return {48, 40, 40, 0};
    case K_ENUM: return {52, 20, 48, 40};
    case K_VALIDATE: case K_DEFINE: case K_UNDEFINE: return {48, 32, 40, 0};
    case K_INTEGRITY: return {48, 16, 40, 10};
    // A start-monitoring entry is 8 bytes longer than the other attribute values because a cell
    // index precedes the 16-byte value, which moves the error offset from 16 to 24.
    case K_ATTR_VALUE: return {56, w->proc_type == 32 ? 32u : 24u, 48, 0};
    case K_ACTION: return {56, 32, 48, 10};
    case K_CONTROL_LOG: return {44, 16, 40, 0};
    // Simple and get-ACL responses end here. They have fixed fields instead of repeated entries
    // and never go through next_entry.
    default: return {48, 0, 0, 0};
    }
}

// The place of the next entry of the current packet (null without a packet: internal
// work answers update the objects only).
int next_entry(rmi_work *w, uint8_t **at, rmi_err_ctx *ctx)
{
    *at = nullptr;
    rmi_pkt &p = w->pkt;
    // Callers must treat a null place with a zero return as success and stop there, as there is
    // nothing to write to or count.
    if (p.fixed == nullptr)
        return 0;
    const kind_shape k = shape_of(w);
    const uint32_t n = get<uint32_t>(p.fixed, k.count_at);
    // For kinds that do not grow, the capacity is the element count of the command, so an answer
    // beyond what the daemon asked for is refused with RM_ERR_TOO_MUCH_DATA. The other kinds gain
    // room: with 40 handles stored, the next one makes an enumeration grow by 40 entries of 20
    // bytes.
    if (n >= p.capacity) {
        if (k.grow == 0)
            return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOO_MUCH_DATA);
        // The growth may replace the buffer, so the place is worked out from p.fixed only
        // afterwards. A pointer into the fixed part taken before this call must not be used after
        // it.
        if (const int rc = rmi_grow_pkt_fixed(&p, k.grow, k.entry, ctx))
            return rc;
    }
    *at = p.fixed + k.first + k.entry * n;
    return 0;
}

// Called last, once the entry is complete. If copying an error or value fails before this point,
// the slot stays uncounted and the next answer reuses it. Bit 1 of the flags records that the
// packet holds something, which send_partial requires.
void count_entry(rmi_work *w)
{
    const kind_shape k = shape_of(w);
    put<uint32_t>(w->pkt.fixed, k.count_at, get<uint32_t>(w->pkt.fixed, k.count_at) + 1);
    w->pkt.flags |= 1;
}

// A null error and an error whose id is 0 both mean success. The marks are only ever set here, so
// one failed element marks the whole item and later successes do not clear it. Calling it twice
// for the same error does no harm.
void note_error(rmi_work *w, const cu_error_t *e)
{
    if (e != nullptr && e->cu_error_id != 0) {
        w->rsp_failed = 1;
        w->flags |= RMI_WF_FAILED_RSP;
    }
}

// An entry {word at 0, error at `error_at`} (class id, RCP token, attribute id).
int word_entry(rmi_work *w, uint32_t word, uint32_t error_at, const cu_error_t *e, rmi_err_ctx *ctx, bool u16 = false)
{
    // The failure is noted before the packet is looked at, so that internal work, which has no
    // packet, still records it.
    note_error(w, e);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    uint32_t off;
    if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
        return rc;
    at = w->pkt.fixed + (at - w->pkt.fixed); // the fixed part does not move here
    // Class ids take two bytes and the other words four, so the flag must match the entry type
    // whose error offset the caller passes.
    if (u16)
        put<uint16_t>(at, 0, static_cast<uint16_t>(word));
    else
        put<uint32_t>(at, 0, word);
    put<uint32_t>(at, error_at, off);
    count_entry(w);
    return 0;
}

int handle_entry(rmi_work *w, const zt_resource_handle_t *h, const cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    // The place is kept as an offset and turned back into a pointer after the error has been
    // copied, so the writes below do not depend on the buffer staying where it was.
    const size_t rel = at - w->pkt.fixed;
    uint32_t off;
    if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
        return rc;
    at = w->pkt.fixed + rel;
    // A null handle is accepted and leaves the handle bytes of the slot unwritten; the error
    // offset is stored and the entry counted all the same.
    if (h != nullptr)
        memcpy(at, h, sizeof *h);
    put<uint32_t>(at, offsetof(rm_rsp_handle_entry, error), off);
    count_entry(w);
    return 0;
}

rmi_session *session_of(rmi_work *w) { return w->session; }

// Each session owns one bit in the masks. With mask 2, bound 1 and pending 2, the object ends with
// bound 3 and pending 0. The session pointer follows the latest binding, even if other sessions
// are bound too.
void bind_to_session(rmi_object *o, rmi_session *s)
{
    o->bound |= s->mask;
    o->pending &= static_cast<uint8_t>(~s->mask);
    o->session = s;
}

// The pending bit goes as well, since it is what marks the unbind request as outstanding. The
// session pointer is cleared only if it names this session; a pointer to another session stays.
void unbind_from_session(rmi_object *o, rmi_session *s)
{
    o->bound &= static_cast<uint8_t>(~s->mask);
    o->pending &= static_cast<uint8_t>(~s->mask);
    if (o->session == s)
        o->session = nullptr;
}

// A class's connection count (sessions with client id 1) and its reports.
void rccp_connection(rmi_rccp *c, rmi_session *s, bool connect)
{
    // Sessions with any other client id are neither counted nor reported.
    if (rmi_get_session_client_id(0, s) != 1)
        return;
    // Only the changes between no session and one session are reported: a second connection raises
    // the count from 1 to 2 silently. The decision is taken under the class mutex, but the
    // scheduling happens after it is released, so the scheduler is not entered with the lock held.
    bool report = false;
    pthread_mutex_lock(&c->mutex);
    if (connect)
        report = c->sessions++ == 0;
    else if (c->sessions > 0)
        report = --c->sessions == 0;
    pthread_mutex_unlock(&c->mutex);
    if (report) {
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
        rmi_schedule_connection_changed(s, c, connect ? RM_DIZ_CONNECTED : RM_DIZ_DISCONNECTED, &ctx);
    }
}

// ---- The library functions -----------------------------------------------------------

int bind_rccp(rmi_work *w, rm_lib_token_t lib, rm_object_handle_t token, rm_RCCP_methods_t *cm,
              rm_RCP_methods_t *pm, rmi_err_ctx *ctx)
{
    rmi_rccp *c = rmi_lookup_rccp(rmi_API.rmcp, lib);
    if (c == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_session *s = session_of(w);
    // The pending bit shows that this session has an unanswered bind request for the class. A
    // successful answer clears it, so a second answer for the same request gets
    // RM_ERR_NOT_REQUESTED.
    if ((c->pending & s->mask) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    // Method tables and token are taken only from the first binding; sessions that bind later
    // share them and their arguments are ignored. If the copy fails, the pending bit is still set
    // and the manager can answer the request again.
    if (c->bound == 0) {
        if (const int rc = rmi_copy_methods_to_rccp(c, cm, pm, ctx))
            return rc;
        c->token = token;
    }
    bind_to_session(c, s);
    rccp_connection(c, s, true);
    return word_entry(w, c->class_id, offsetof(rm_rsp_class_entry, error), nullptr, ctx, true);
}

// Refuses the binding for this session only: its pending bit is cleared, while bindings of other
// sessions, the methods and the token stay as they are.
int bind_rccp_error(rmi_work *w, rm_lib_token_t lib, cu_error_t *e, rmi_err_ctx *ctx)
{
    rmi_rccp *c = rmi_lookup_rccp(rmi_API.rmcp, lib);
    if (c == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_session *s = session_of(w);
    if ((c->pending & s->mask) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    c->pending &= static_cast<uint8_t>(~s->mask);
    return word_entry(w, c->class_id, offsetof(rm_rsp_class_entry, error), e, ctx, true);
}

int bind_rcp(rmi_work *w, rm_lib_token_t lib, rm_object_handle_t token, rmi_err_ctx *ctx)
{
    rmi_rcp *r = rmi_lookup_rcp(rmi_API.rmcp, lib);
    if (r == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_session *s = session_of(w);
    if ((r->pending & s->mask) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    // As with classes, the manager's token is stored only while no session is bound, so a second
    // session's bind does not replace the token in use.
    if (r->bound == 0)
        r->token = token;
    bind_to_session(r, s);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    // The entry is zeroed first, so an RCP without a handle is reported with a zero handle. It is
    // built in a local and copied whole because its place in the packet need not be aligned.
    rm_rsp_bind_rcp_entry e{};
    if (r->handle != nullptr)
        e.handle = *r->handle;
    e.class_id = r->rccp->class_id;
    e.rcp_token = r->rcp_token;
    e.daemon_token = r->daemon_token;
    e.error = RM_NONE;
    memcpy(at, &e, sizeof e);
    count_entry(w);
    return 0;
}

int bind_rcp_error(rmi_work *w, rm_lib_token_t lib, cu_error_t *err, rmi_err_ctx *ctx)
{
    rmi_rcp *r = rmi_lookup_rcp(rmi_API.rmcp, lib);
    if (r == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_session *s = session_of(w);
    if ((r->pending & s->mask) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    r->pending &= static_cast<uint8_t>(~s->mask);
    note_error(w, err);
    uint8_t *at;
    // The result is kept instead of returned at once, because the RCP may have to be destroyed
    // below even when the packet cannot take the entry.
    int rc = next_entry(w, &at, ctx);
    if (rc == 0 && at != nullptr) {
        const size_t rel = at - w->pkt.fixed;
        uint32_t off;
        rc = rmi_copy_error_to_pkt(&w->pkt, err, &off, ctx);
        if (rc == 0) {
            rm_rsp_bind_rcp_entry e{};
            if (r->handle != nullptr)
                e.handle = *r->handle;
            e.class_id = r->rccp->class_id;
            e.rcp_token = r->rcp_token;
            e.daemon_token = r->daemon_token;
            e.error = off;
            memcpy(w->pkt.fixed + rel, &e, sizeof e);
            count_entry(w);
        }
    }
    // An RCP that no session has bound has no further use after a refused bind and is destroyed
    // under its class's mutex. This must follow the building of the entry, which reads the handle,
    // class and tokens from it. The class pointer is saved first, as the RCP cannot be used to
    // reach the mutex for unlocking.
    if (r->bound == 0) {
        rmi_rccp *c = r->rccp;
        pthread_mutex_lock(&c->mutex);
        r->token = nullptr;
        rmi_destroy_rcp(r);
        pthread_mutex_unlock(&c->mutex);
    }
    return rc;
}

int unbind_rccp(rmi_work *w, rm_lib_token_t lib, cu_error_t *e, rmi_err_ctx *ctx)
{
    rmi_rccp *c = rmi_lookup_rccp(rmi_API.rmcp, lib);
    if (c == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_session *s = session_of(w);
    if ((c->pending & s->mask) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    // The entry is tried first, but neither its failure nor an error reported by the manager stops
    // the unbinding. The token is dropped once the last session has gone, so the next first bind
    // supplies a new one.
    const int rc = word_entry(w, c->class_id, offsetof(rm_rsp_class_entry, error), e, ctx, true);
    unbind_from_session(c, s);
    if (c->bound == 0)
        c->token = nullptr;
    return rc;
}

int unbind_rcp(rmi_work *w, rm_lib_token_t lib, cu_error_t *e, rmi_err_ctx *ctx)
{
    rmi_rcp *r = rmi_lookup_rcp(rmi_API.rmcp, lib);
    if (r == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_TOKEN);
    rmi_rccp *c = r->rccp;
    rmi_session *s = session_of(w);
    // The class mutex is held over the whole change because the last unbind destroys the RCP. Its
    // token is written to the packet before that, and the class pointer was read beforehand so
    // that the mutex can still be released.
    pthread_mutex_lock(&c->mutex);
    int rc;
    if ((r->pending & s->mask) == 0) {
        rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
    } else {
        rc = word_entry(w, r->rcp_token, offsetof(rm_rsp_word_entry, error), e, ctx);
        unbind_from_session(r, s);
        if (r->bound == 0) {
            r->token = nullptr;
            rmi_destroy_rcp(r);
        }
    }
    pthread_mutex_unlock(&c->mutex);
    return rc;
}

int complete(rmi_work *w, rmi_err_ctx *ctx) { return rmi_send_work_rsp(w, true, ctx); }

// Moves a match set on when its start or stop is answered. A starting set in state 1 goes to 3 on
// success and is emptied on failure; a stopping set in state 2 is emptied. In any other state
// nothing changes, so a repeated call cannot lower the use count twice.
void complete_match_set(rmi_work *w, bool start, bool failed)
{
    if (w->object == nullptr || w->object->magic != RMI_MAGIC_RCCP)
        return;
    auto *c = static_cast<rmi_rccp *>(w->object);
    // The second argument of the work item carries the set's index. It is checked against the
    // table's capacity under the mutex, and an index outside the table is ignored.
    const uint32_t index = w->arg2.word[0];
    pthread_mutex_lock(&c->mutex);
    if (c->match_sets != nullptr && index < c->ms_capacity) {
        rmi_match_set &m = c->match_sets[index];
        if (start && m.state == 1) {
            if (failed) {
                m = rmi_match_set{};
                // Subtracts 1 only while the count is above zero, so the count cannot wrap below
                // zero.
                c->ms_used -= c->ms_used > 0;
            } else {
                m.state = 3;
            }
        } else if (!start && m.state == 2) {
            m = rmi_match_set{};
            c->ms_used -= c->ms_used > 0;
        }
    }
    pthread_mutex_unlock(&c->mutex);
}

// Answers and completes in one call. The match set of a stop request is released whatever error
// the manager reports. If the error cannot be copied, the function returns before completing, so
// the item is still live and the manager may call again; the match set step then finds nothing
// left to do.
int simple(rmi_work *w, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    if (w->proc_type == 36)
        complete_match_set(w, false, false);
    if (w->pkt.fixed != nullptr) {
        uint32_t off;
        if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
            return rc;
        put<uint32_t>(w->pkt.fixed, 40, off);
    }
    return complete(w, ctx);
}

int redirect(rmi_work *w, uint64_t node, rmi_err_ctx *ctx)
{
    // Answers to disabling, stopping attribute monitoring and stopping a match set cannot be sent
    // to another node.
    if (w->proc_type == 31 || w->proc_type == 33 || w->proc_type == 36)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_RSP_METHOD);
    if (w->pkt.fixed != nullptr) {
        // The flag is ORed in so that other bits of the field survive; rmi_send_work_rsp adds the
        // last-response bit to the same field. The redirect is itself the completing call, so no
        // other answer may follow it.
        put<uint16_t>(w->pkt.fixed, 6, static_cast<uint16_t>(get<uint16_t>(w->pkt.fixed, 6) | RM_RSP_REDIRECT));
        put<rm_u64>(w->pkt.fixed, 32, rm_make_u64(node));
    }
    w->flags |= RMI_WF_REDIRECTED;
    return complete(w, ctx);
}

int client_locale(rmi_work *w, rm_get_locale_type_t type, int item, char **out, rmi_err_ctx *ctx)
{
    if (type > RM_LANGINFO_ITEM || out == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    *out = nullptr;
    // Internal work and groups sent without locale data give a null text and success, so the
    // caller must check the text as well as the return code.
    if (w->kind != RMI_WORK_GROUP)
        return 0;
    rm_command_group g;
    memcpy(&g, w->packet, sizeof g);
    if (g.locale == RM_NONE || g.locale_length == 0)
        return 0;
    // The group header gives the locale data as an offset from the start of the packet, not from
    // the end of the header.
    const void *info = w->packet + g.locale;
    const char *text = nullptr;
    const int rc = type == RM_LOCALE_CATEGORY ? zt_pmsg_get_locale_1(info, item, &text)
                                              : zt_pmsg_get_langinfo_1(info, item, &text);
    *out = const_cast<char *>(text);
    if (rc != 0) {
        *out = nullptr;
        return rmi_set_error_condition(RMI_CODE_PMSG, ctx, RMI_EF_CALLER, RMI_HERE, "", rc, 0);
    }
    return 0;
}

// The manager receives a pointer into the work item, not a copy. It must not free it, and must
// copy what it needs before the completing call gives the item back.
int security_info(rmi_work *w, rm_client_security_info_t **out, rmi_err_ctx *ctx)
{
    if (out == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    *out = &w->security;
    return 0;
}

// The entry is the handle alone, with no place for an error. An enumeration reports failure for
// the whole response, through enum_complete_error.
int enum_add(rmi_work *w, const zt_resource_handle_t *h, rmi_err_ctx *ctx)
{
    if (h == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    memcpy(at, h, sizeof *h);
    count_entry(w);
    return 0;
}

int enum_complete(rmi_work *w, rmi_err_ctx *ctx)
{
    // The match set must change state before complete, because that call returns the item to the
    // scheduler and w may not be read afterwards.
    if (w->proc_type == 35)
        complete_match_set(w, true, false);
    return complete(w, ctx);
}

int enum_complete_error(rmi_work *w, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    if (w->proc_type == 35)
        complete_match_set(w, true, true);
    if (w->pkt.fixed != nullptr) {
        // The count is reset to 0, so handles already added to this packet are not reported beside
        // the error. The error offset at 40 replaces the RM_NONE that was written when the packet
        // was set up.
        put<uint32_t>(w->pkt.fixed, 48, 0);
        uint32_t off;
        if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
            return rc;
        put<uint32_t>(w->pkt.fixed, 40, off);
    }
    return complete(w, ctx);
}

// A define request has exactly one answer, so adding it also completes the item. If the entry
// cannot be added, the item is not completed and stays with the manager.
int define(rmi_work *w, zt_resource_handle_t *h, cu_error_t *e, rmi_err_ctx *ctx)
{
    if (const int rc = handle_entry(w, h, e, ctx))
        return rc;
    return complete(w, ctx);
}

// Uses three fixed fields instead of entries: the error offset at 48, the value type at 56 and the
// value at 64, whose 8 bytes end the 72-byte packet. An error takes precedence over an ACL given
// with it. With neither, the response completes without a value type being written.
int get_acl(rmi_work *w, zt_binary_t *acl, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    if (w->pkt.fixed != nullptr) {
        uint32_t off = RM_NONE;
        if (e != nullptr && e->cu_error_id != 0) {
            if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
                return rc;
        } else if (acl != nullptr) {
            zt_value_t v;
            v.ptr_binary = acl;
            if (const int rc = rmi_copy_zt_value_to_pkt(&w->pkt, ZT_BINARY_PTR, &v, w->pkt.fixed + 64, ctx))
                return rc;
            put<uint32_t>(w->pkt.fixed, 56, ZT_BINARY_PTR);
        }
        put<uint32_t>(w->pkt.fixed, 48, off);
    }
    return complete(w, ctx);
}

int integrity(rmi_work *w, cu_error_t *e, int a, int b, rmi_err_ctx *ctx)
{
    note_error(w, e);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    const size_t rel = at - w->pkt.fixed;
    uint32_t off;
    if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
        return rc;
    // The two numbers are carried as 32-bit patterns, so a negative value keeps its bits: -1 is
    // sent as 0xFFFFFFFF.
    const rm_rsp_word_entry entry{static_cast<uint32_t>(a), static_cast<uint32_t>(b), off, 0};
    memcpy(w->pkt.fixed + rel, &entry, sizeof entry);
    count_entry(w);
    return 0;
}

int action(rmi_work *w, int value, zt_structured_data_t *out, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    const size_t rel = at - w->pkt.fixed;
    rm_rsp_action_entry entry{};
    entry.value = static_cast<uint32_t>(value);
    entry.error = RM_NONE;
    // An entry holds either an error or an output, never both. On an error the output and its type
    // stay zero from the initialisation, while the manager's value is sent in both cases.
    if (e != nullptr && e->cu_error_id != 0) {
        if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &entry.error, ctx))
            return rc;
    } else {
        zt_value_t v;
        v.ptr_sd = out;
        // The output's reference is first written to a local slot and the entry is copied in as
        // the last step, so a failed copy leaves the packet's slot uncounted.
        uint8_t slot[8];
        if (const int rc = rmi_copy_zt_value_to_pkt(&w->pkt, ZT_SD_PTR, &v, slot, ctx))
            return rc;
        memcpy(&entry.output, slot, sizeof slot);
        entry.type = ZT_SD_PTR;
    }
    memcpy(w->pkt.fixed + rel, &entry, sizeof entry);
    count_entry(w);
    return 0;
}

int control_log(rmi_work *w, rm_control_log_entry_t *log, rmi_err_ctx *ctx)
{
    // A null log entry counts as success and adds nothing.
    if (log == nullptr)
        return 0;
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    const size_t rel = at - w->pkt.fixed;
    // The cast keeps the low 32 bits of the timestamp. note_error is deliberately absent from this
    // path: an error found in a log entry is the data that was asked for, and does not mark the
    // response as failed.
    rm_rsp_log_entry entry{log->rm_log_entry_type, RM_NONE, 0, static_cast<uint32_t>(log->rm_timestamp)};
    if (const int rc = rmi_copy_error_to_pkt(&w->pkt, &log->rm_error_block, &entry.error, ctx))
        return rc;
    memcpy(w->pkt.fixed + rel, &entry, sizeof entry);
    count_entry(w);
    return 0;
}

// The attribute of the work's object that an enable or monitoring answer names.
struct attr_ref {
    // Both pointers lead into the object's attribute table, to masks with one bit per session.
    // They may be used only while the class mutex is held.
    uint8_t *pending = nullptr; // enabling or starting set
    uint8_t *active = nullptr;  // enabled or monitoring set
    uint8_t data_type = 0;
};

// The attribute id is used directly as the index into the dynamic or persistent table, so it must
// lie from 0 up to the table's count minus 1. With 5 attributes, ids 0 to 4 are found and 5 is
// not.
bool find_attr(rmi_work *w, int32_t id, bool dynamic, attr_ref *a)
{
    rmi_object *o = w->object;
    if (o == nullptr || id < 0)
        return false;
    if (dynamic) {
        if (id >= o->n_dattrs)
            return false;
        rmi_dattr &d = o->dattrs[id];
        *a = {&d.starting, &d.monitoring, d.data_type};
    } else {
        if (id >= o->n_pattrs)
            return false;
        rmi_pattr &p = o->pattrs[id];
        *a = {&p.enabling, &p.enabled, p.data_type};
    }
    return true;
}

// Any object that is not a class is taken to be an RCP, so only these two kinds may be passed.
// Their attribute masks are guarded by the one mutex of the class.
rmi_rccp *class_of(rmi_object *o)
{
    if (o->magic == RMI_MAGIC_RCCP)
        return static_cast<rmi_rccp *>(o);
    return static_cast<rmi_rcp *>(o)->rccp;
}

int attr_value_entry(rmi_work *w, const rm_attribute_value_t *v, uint32_t cell, rmi_err_ctx *ctx)
{
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    const size_t rel = at - w->pkt.fixed;
    const bool monitor = w->proc_type == 32;
    uint8_t slot[16];
    if (const int rc = rmi_copy_attr_value_to_pkt(&w->pkt, v->rm_attribute_id, v->rm_data_type, &v->rm_value, slot, ctx))
        return rc;
    uint8_t *e = w->pkt.fixed + rel;
    // For monitoring the cell index is at 0, the value at 8 to 23 and the error at 24; otherwise
    // the value fills 0 to 15 and the error is at 16. attr_error_entry must keep to the same
    // layout.
    if (monitor) {
        put<uint32_t>(e, 0, cell);
        memcpy(e + 8, slot, 16);
        put<uint32_t>(e, 24, RM_NONE);
    } else {
        memcpy(e, slot, 16);
        put<uint32_t>(e, 16, RM_NONE);
    }
    count_entry(w);
    return 0;
}

int attr_value(rmi_work *w, rm_attribute_value_t *v, rmi_err_ctx *ctx)
{
    if (v == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    uint32_t cell = RM_NONE;
    // Enabling notification and starting monitoring change the attribute's state before the entry
    // is made. A plain get changes nothing and goes straight to the entry.
    if (w->proc_type == 30 || w->proc_type == 32) {
        const bool dynamic = w->proc_type == 32;
        rmi_session *s = session_of(w);
        attr_ref a;
        rmi_rccp *c = class_of(w->object);
        pthread_mutex_lock(&c->mutex);
        int rc = 0;
        if (!find_attr(w, v->rm_attribute_id, dynamic, &a))
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_ATTR_ID);
        else if (dynamic && v->rm_data_type != a.data_type)
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_DATA_TYPE);
        else if ((*a.pending & s->mask) == 0)
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
        else {
            *a.pending &= static_cast<uint8_t>(~s->mask);
            if (dynamic) {
                // A cell for a Counter or Quantity; without one the daemon is told -1 and
                // the attribute counts as monitored all the same, so that its stop and
                // its notifications still work.
                rmi_err_ctx async = rmi_ctx(RMI_MODE_ASYNC, 0);
                // The monitoring mode is the word at offset 8 of the command. Work without a
                // command uses mode 1.
                const uint32_t mode = w->command != nullptr ? get<uint32_t>(w->command, 8) : 1;
                const int failed = rmi_start_monitor_dyn_attr(w->object->dattrs, s->mask, v, mode, &async);
                *a.active |= s->mask;
                if (failed == 0)
                    cell = w->object->dattrs[v->rm_attribute_id].cell_index;
            } else {
                *a.active |= s->mask;
            }
        }
        pthread_mutex_unlock(&c->mutex);
        if (rc != 0)
            return rc;
    }
    // The packet is written after the mutex is released; the cell index was copied out while it
    // was held.
    return attr_value_entry(w, v, cell, ctx);
}

int attr_error_entry(rmi_work *w, int32_t id, const cu_error_t *e, rmi_err_ctx *ctx);

int attr_value_error(rmi_work *w, int32_t id, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    if (w->proc_type == 30 || w->proc_type == 32) {
        attr_ref a;
        rmi_session *s = session_of(w);
        rmi_rccp *c = class_of(w->object);
        pthread_mutex_lock(&c->mutex);
        int rc = 0;
        // An id outside the table is not refused here, unlike in attr_value: the daemon may have
        // asked for an attribute that does not exist, and the entry has to name it. For a known
        // attribute the request is closed and its active bit is left alone.
        if (find_attr(w, id, w->proc_type == 32, &a)) {
            if ((*a.pending & s->mask) == 0)
                rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
            else
                *a.pending &= static_cast<uint8_t>(~s->mask);
        }
        pthread_mutex_unlock(&c->mutex);
        if (rc != 0)
            return rc;
    } else if (w->proc_type == 32 && (e == nullptr || e->cu_error_id == 0)) {
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    }
    return attr_error_entry(w, id, e, ctx);
}

int attr_error_entry(rmi_work *w, int32_t id, const cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    uint8_t *at;
    if (const int rc = next_entry(w, &at, ctx); rc != 0 || at == nullptr)
        return rc;
    const size_t rel = at - w->pkt.fixed;
    uint32_t off;
    if (const int rc = rmi_copy_error_to_pkt(&w->pkt, e, &off, ctx))
        return rc;
    uint8_t *entry = w->pkt.fixed + rel;
    // The id is put where the value would begin, at 8 for monitoring and at 0 otherwise, since no
    // value follows. RM_NONE as the cell says that no cell belongs to this attribute.
    if (w->proc_type == 32) {
        put<uint32_t>(entry, 0, RM_NONE);
        put<uint32_t>(entry, 8, static_cast<uint32_t>(id));
        put<uint32_t>(entry, 24, off);
    } else {
        put<uint32_t>(entry, 0, static_cast<uint32_t>(id));
        put<uint32_t>(entry, 16, off);
    }
    count_entry(w);
    return 0;
}

int attr_id(rmi_work *w, int32_t id, cu_error_t *e, rmi_err_ctx *ctx)
{
    note_error(w, e);
    // Disabling and stopping update the masks here. Answers to setting attributes share the entry
    // format but have no such state, so they only add the entry.
    if (w->proc_type == 31 || w->proc_type == 33) {
        const bool dynamic = w->proc_type == 33;
        const bool failed = e != nullptr && e->cu_error_id != 0;
        attr_ref a;
        rmi_session *s = session_of(w);
        rmi_rccp *c = class_of(w->object);
        pthread_mutex_lock(&c->mutex);
        int rc = 0;
        if (!find_attr(w, id, dynamic, &a)) {
            // An unknown id is accepted only together with an error, so that a bad request can be
            // answered; success for an attribute that does not exist is refused.
            if (!failed)
                rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_CERR_ATTR_ID);
        } else if ((*a.pending & s->mask) == 0) {
            rc = RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NOT_REQUESTED);
        } else {
            *a.pending &= static_cast<uint8_t>(~s->mask);
            // If the manager reports a failure, only the pending bit is cleared. The active bit
            // stays, so the attribute still counts as enabled or monitored for this session.
            if (!failed && dynamic) {
                // The last session's stop gives the cell back.
                rmi_err_ctx async = rmi_ctx(RMI_MODE_ASYNC, 0);
                const uint32_t mode = w->command != nullptr ? get<uint32_t>(w->command, 8) : RMI_STOP_ANY_MODE;
                rmi_stop_monitor_dyn_attr(w->object->dattrs, id, s->mask, mode, &async);
                *a.active &= static_cast<uint8_t>(~s->mask);
            } else if (!failed) {
                *a.active &= static_cast<uint8_t>(~s->mask);
            }
        }
        pthread_mutex_unlock(&c->mutex);
        if (rc != 0)
            return rc;
    }
    return word_entry(w, static_cast<uint32_t>(id), offsetof(rm_rsp_word_entry, error), e, ctx);
}

// Sends what has been gathered so far and starts an empty packet for the same command, so that a
// long answer can go out in pieces. The entry count begins at 0 again, and an empty packet is
// refused with RM_ERR_NO_RESPONSE. Without a packet there is nothing to send and the call
// succeeds.
int send_partial(rmi_work *w, rmi_err_ctx *ctx)
{
    if (w->pkt.fixed == nullptr)
        return 0;
    if ((w->pkt.flags & 1) == 0)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_NO_RESPONSE);
    if (const int rc = rmi_send_work_rsp(w, false, ctx))
        return rc;
    return rmi_init_response(w, ctx);
}

// ---- The public functions --------------------------------------------------------------

// The checks every public function makes; the work item in *w.
template <uint32_t Kind, class R> int enter(R *rsp, rmi_work **w, rmi_err_ctx *ctx)
{
    rmi_init_once();
    if (rsp == nullptr)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_PARAMETER);
    auto *item = static_cast<rmi_work *>(rsp->data_p);
    if (item == nullptr || item->magic != RMI_WORK_MAGIC)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_RSP_OBJECT);
    // Catches a function of one kind called with the object of another. It also catches a
    // completed item, as long as its memory still holds the magic number, because the final send
    // sets the kind to 0.
    if (item->rsp_kind != Kind)
        return RMI_ERROR(ctx, RMI_EF_CALLER, RM_ERR_RSP_METHOD);
    *w = item;
    return 0;
}

// Only success resets the caller's error state. A failure passes through unchanged, so that the
// error recorded where it arose remains available to the caller.
int leave(int rc)
{
    if (rc == 0)
        cu_set_no_error_1();
    return rc;
}

// One public function: its kind, its response type and the library call on the item.
#define RMI_PUBLIC(name, Kind, R, params, call)                                                                   \
    int name params                                                                                               \
    {                                                                                                             \
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);                                                            \
        rmi_work *w = nullptr;                                                                                    \
        if (const int rc = enter<Kind>(rsp, &w, &ctx))                                                            \
            return rc;                                                                                            \
        return leave(call);                                                                                       \
    }
// The functions every kind with them shares.
#define RMI_COMMON(Prefix, Kind, R)                                                                               \
    RMI_PUBLIC(Prefix##RedirectResponse, Kind, R, (R * rsp, zt_uint64_t node), redirect(w, node, &ctx))           \
    RMI_PUBLIC(Prefix##GetClientLocale, Kind, R, (R * rsp, rm_get_locale_type_t type, int item, char **text),    \
               client_locale(w, type, item, text, &ctx))
// Used by the kinds that take several answers before a separate completing call. Simple, define
// and get-ACL responses complete with their single answer, and enumeration has its own completing
// functions because of match sets.
#define RMI_COMPLETE(Prefix, Kind, R) RMI_PUBLIC(Prefix##ResponseComplete, Kind, R, (R * rsp), complete(w, &ctx))
#define RMI_SECURITY(Prefix, Kind, R)                                                                             \
    RMI_PUBLIC(Prefix##GetClientSecurityInfo, Kind, R, (R * rsp, rm_client_security_info_t * *info),             \
               security_info(w, info, &ctx))

using bind_rccp_t = rm_bind_RCCP_response_t;
using bind_rcp_t = rm_bind_RCP_response_t;
using unbind_rccp_t = rm_unbind_RCCP_response_t;
using unbind_rcp_t = rm_unbind_RCP_response_t;

// In each use the first parameter must be named rsp, since the macro hands that name to enter; the
// call expression may use w and ctx, which the macro declares.
RMI_PUBLIC(BindRCCPResponse, K_BIND_RCCP, bind_rccp_t,
           (bind_rccp_t * rsp, rm_lib_token_t lib, rm_object_handle_t tok, rm_RCCP_methods_t *cm, rm_RCP_methods_t *pm),
           bind_rccp(w, lib, tok, cm, pm, &ctx))
RMI_PUBLIC(BindRCCPErrorResponse, K_BIND_RCCP, bind_rccp_t, (bind_rccp_t * rsp, rm_lib_token_t lib, cu_error_t *e),
           bind_rccp_error(w, lib, e, &ctx))
RMI_COMPLETE(BindRCCP, K_BIND_RCCP, bind_rccp_t)
RMI_PUBLIC(BindRCPResponse, K_BIND_RCP, bind_rcp_t, (bind_rcp_t * rsp, rm_lib_token_t lib, rm_object_handle_t tok),
           bind_rcp(w, lib, tok, &ctx))
RMI_PUBLIC(BindRCPErrorResponse, K_BIND_RCP, bind_rcp_t, (bind_rcp_t * rsp, rm_lib_token_t lib, cu_error_t *e),
           bind_rcp_error(w, lib, e, &ctx))
RMI_COMPLETE(BindRCP, K_BIND_RCP, bind_rcp_t)
RMI_PUBLIC(UnbindRCCPResponse, K_UNBIND_RCCP, unbind_rccp_t, (unbind_rccp_t * rsp, rm_lib_token_t lib, cu_error_t *e),
           unbind_rccp(w, lib, e, &ctx))
RMI_COMPLETE(UnbindRCCP, K_UNBIND_RCCP, unbind_rccp_t)
RMI_PUBLIC(UnbindRCPResponse, K_UNBIND_RCP, unbind_rcp_t, (unbind_rcp_t * rsp, rm_lib_token_t lib, cu_error_t *e),
           unbind_rcp(w, lib, e, &ctx))
RMI_COMPLETE(UnbindRCP, K_UNBIND_RCP, unbind_rcp_t)

RMI_PUBLIC(SimpleResponse, K_SIMPLE, rm_simple_response_t, (rm_simple_response_t * rsp, cu_error_t *e), simple(w, e, &ctx))
RMI_COMMON(Simple, K_SIMPLE, rm_simple_response_t)

RMI_PUBLIC(DefineResourceResponse, K_DEFINE, rm_define_resource_response_t,
           (rm_define_resource_response_t * rsp, zt_resource_handle_t *h, cu_error_t *e), define(w, h, e, &ctx))
RMI_COMMON(DefineResource, K_DEFINE, rm_define_resource_response_t)
RMI_SECURITY(DefineResource, K_DEFINE, rm_define_resource_response_t)

RMI_PUBLIC(EnumerateResourcesResponse, K_ENUM, rm_enum_resources_response_t,
           (rm_enum_resources_response_t * rsp, zt_resource_handle_t *h), enum_add(w, h, &ctx))
RMI_PUBLIC(EnumerateResourcesResponseCompleteError, K_ENUM, rm_enum_resources_response_t,
           (rm_enum_resources_response_t * rsp, cu_error_t *e), enum_complete_error(w, e, &ctx))
RMI_PUBLIC(EnumerateResourcesResponseComplete, K_ENUM, rm_enum_resources_response_t,
           (rm_enum_resources_response_t * rsp), enum_complete(w, &ctx))
RMI_COMMON(EnumerateResources, K_ENUM, rm_enum_resources_response_t)

RMI_PUBLIC(GetAclResponse, K_GET_ACL, rm_get_acl_response_t,
           (rm_get_acl_response_t * rsp, zt_binary_t *acl, cu_error_t *e), get_acl(w, acl, e, &ctx))
RMI_COMMON(GetAcl, K_GET_ACL, rm_get_acl_response_t)

RMI_PUBLIC(AttributeValueResponse, K_ATTR_VALUE, rm_attribute_value_response_t,
           (rm_attribute_value_response_t * rsp, rm_attribute_value_t *v), attr_value(w, v, &ctx))
RMI_PUBLIC(AttributeValueErrorResponse, K_ATTR_VALUE, rm_attribute_value_response_t,
           (rm_attribute_value_response_t * rsp, zt_int32_t id, cu_error_t *e), attr_value_error(w, id, e, &ctx))
RMI_COMPLETE(AttributeValue, K_ATTR_VALUE, rm_attribute_value_response_t)
RMI_COMMON(AttributeValue, K_ATTR_VALUE, rm_attribute_value_response_t)

RMI_PUBLIC(GetControlLogResponse, K_CONTROL_LOG, rm_get_control_log_response_t,
           (rm_get_control_log_response_t * rsp, rm_control_log_entry_t *e), control_log(w, e, &ctx))
RMI_COMPLETE(GetControlLog, K_CONTROL_LOG, rm_get_control_log_response_t)
RMI_COMMON(GetControlLog, K_CONTROL_LOG, rm_get_control_log_response_t)

RMI_PUBLIC(IntegrityCheckResponse, K_INTEGRITY, rm_integrity_check_response_t,
           (rm_integrity_check_response_t * rsp, cu_error_t *e, int a, int b), integrity(w, e, a, b, &ctx))
RMI_PUBLIC(IntegrityCheckSendResponse, K_INTEGRITY, rm_integrity_check_response_t, (rm_integrity_check_response_t * rsp),
           send_partial(w, &ctx))
RMI_COMPLETE(IntegrityCheck, K_INTEGRITY, rm_integrity_check_response_t)
RMI_COMMON(IntegrityCheck, K_INTEGRITY, rm_integrity_check_response_t)

RMI_PUBLIC(ActionResponse, K_ACTION, rm_action_response_t,
           (rm_action_response_t * rsp, int value, zt_structured_data_t *out), action(w, value, out, nullptr, &ctx))
RMI_PUBLIC(ActionErrorResponse, K_ACTION, rm_action_response_t, (rm_action_response_t * rsp, int value, cu_error_t *e),
           action(w, value, nullptr, e, &ctx))
RMI_PUBLIC(ActionSendResponse, K_ACTION, rm_action_response_t, (rm_action_response_t * rsp), send_partial(w, &ctx))
RMI_COMPLETE(Action, K_ACTION, rm_action_response_t)
RMI_COMMON(Action, K_ACTION, rm_action_response_t)
RMI_SECURITY(Action, K_ACTION, rm_action_response_t)

RMI_PUBLIC(AttributeIdResponse, K_ATTR_ID, rm_attribute_id_response_t,
           (rm_attribute_id_response_t * rsp, zt_int32_t id, cu_error_t *e), attr_id(w, id, e, &ctx))
RMI_COMPLETE(AttributeId, K_ATTR_ID, rm_attribute_id_response_t)
RMI_COMMON(AttributeId, K_ATTR_ID, rm_attribute_id_response_t)

RMI_PUBLIC(UndefineResourcesResponse, K_UNDEFINE, rm_undefine_resources_response_t,
           (rm_undefine_resources_response_t * rsp, zt_resource_handle_t *h, cu_error_t *e), handle_entry(w, h, e, &ctx))
RMI_COMPLETE(UndefineResources, K_UNDEFINE, rm_undefine_resources_response_t)
RMI_COMMON(UndefineResources, K_UNDEFINE, rm_undefine_resources_response_t)
RMI_SECURITY(UndefineResources, K_UNDEFINE, rm_undefine_resources_response_t)

RMI_PUBLIC(ValidateResourceHandlesResponse, K_VALIDATE, rm_validate_handles_response_t,
           (rm_validate_handles_response_t * rsp, zt_resource_handle_t *h, cu_error_t *e), handle_entry(w, h, e, &ctx))
RMI_COMPLETE(ValidateResourceHandles, K_VALIDATE, rm_validate_handles_response_t)
RMI_COMMON(ValidateResourceHandles, K_VALIDATE, rm_validate_handles_response_t)

// The templates, by kind (index kind - 1).
void fill_template(rmi_rsp_object *o, uint32_t kind)
{
    // Clears the whole object, including data_p, so the caller must set data_p after this function
    // and not before.
    memset(o, 0, sizeof *o);
    // The slot numbers must follow the member order of the response type the manager sees. The
    // casts remove the function types, so the compiler cannot notice two slots being swapped. The
    // completing function has no common slot: it is 2 for validation, 3 for enumeration and 4 for
    // actions.
    switch (kind) {
    case K_BIND_RCCP: o->words[1] = (void *)BindRCCPResponse; o->words[2] = (void *)BindRCCPErrorResponse; o->words[3] = (void *)BindRCCPResponseComplete; break;
    case K_BIND_RCP: o->words[1] = (void *)BindRCPResponse; o->words[2] = (void *)BindRCPErrorResponse; o->words[3] = (void *)BindRCPResponseComplete; break;
    case K_UNBIND_RCCP: o->words[1] = (void *)UnbindRCCPResponse; o->words[2] = (void *)UnbindRCCPResponseComplete; break;
    case K_UNBIND_RCP: o->words[1] = (void *)UnbindRCPResponse; o->words[2] = (void *)UnbindRCPResponseComplete; break;
    case K_ENUM:
        o->words[1] = (void *)EnumerateResourcesResponse; o->words[2] = (void *)EnumerateResourcesResponseCompleteError;
        o->words[3] = (void *)EnumerateResourcesResponseComplete; o->words[4] = (void *)EnumerateResourcesRedirectResponse;
        o->words[5] = (void *)EnumerateResourcesGetClientLocale;
        break;
    case K_VALIDATE:
        o->words[1] = (void *)ValidateResourceHandlesResponse; o->words[2] = (void *)ValidateResourceHandlesResponseComplete;
        o->words[3] = (void *)ValidateResourceHandlesRedirectResponse; o->words[4] = (void *)ValidateResourceHandlesGetClientLocale;
        break;
    case K_DEFINE:
        o->words[1] = (void *)DefineResourceResponse; o->words[2] = (void *)DefineResourceRedirectResponse;
        o->words[3] = (void *)DefineResourceGetClientLocale; o->words[4] = (void *)DefineResourceGetClientSecurityInfo;
        break;
    case K_UNDEFINE:
        o->words[1] = (void *)UndefineResourcesResponse; o->words[2] = (void *)UndefineResourcesResponseComplete;
        o->words[3] = (void *)UndefineResourcesRedirectResponse; o->words[4] = (void *)UndefineResourcesGetClientLocale;
        o->words[5] = (void *)UndefineResourcesGetClientSecurityInfo;
        break;
    case K_SIMPLE: o->words[1] = (void *)SimpleResponse; o->words[2] = (void *)SimpleRedirectResponse; o->words[3] = (void *)SimpleGetClientLocale; break;
    case K_GET_ACL: o->words[1] = (void *)GetAclResponse; o->words[2] = (void *)GetAclRedirectResponse; o->words[3] = (void *)GetAclGetClientLocale; break;
    case K_INTEGRITY:
        o->words[1] = (void *)IntegrityCheckResponse; o->words[2] = (void *)IntegrityCheckSendResponse;
        o->words[3] = (void *)IntegrityCheckResponseComplete; o->words[4] = (void *)IntegrityCheckRedirectResponse;
        o->words[5] = (void *)IntegrityCheckGetClientLocale;
        break;
    case K_ATTR_VALUE:
        o->words[1] = (void *)AttributeValueResponse; o->words[2] = (void *)AttributeValueErrorResponse;
        o->words[3] = (void *)AttributeValueResponseComplete; o->words[4] = (void *)AttributeValueRedirectResponse;
        o->words[5] = (void *)AttributeValueGetClientLocale;
        break;
    case K_ATTR_ID:
        o->words[1] = (void *)AttributeIdResponse; o->words[2] = (void *)AttributeIdResponseComplete;
        o->words[3] = (void *)AttributeIdRedirectResponse; o->words[4] = (void *)AttributeIdGetClientLocale;
        break;
    case K_ACTION:
        o->words[1] = (void *)ActionResponse; o->words[2] = (void *)ActionErrorResponse; o->words[3] = (void *)ActionSendResponse;
        o->words[4] = (void *)ActionResponseComplete; o->words[5] = (void *)ActionRedirectResponse;
        o->words[6] = (void *)ActionGetClientLocale; o->words[7] = (void *)ActionGetClientSecurityInfo;
        break;
    case K_CONTROL_LOG:
        o->words[1] = (void *)GetControlLogResponse; o->words[2] = (void *)GetControlLogResponseComplete;
        o->words[3] = (void *)GetControlLogRedirectResponse; o->words[4] = (void *)GetControlLogGetClientLocale;
        break;
    default: break;
    }
}

// The kind by processing type (0: none), the packet's size and capacity from the command.
struct rsp_init {
    uint32_t kind, size, capacity;
};

rsp_init init_of(uint32_t type, const uint8_t *cmd)
{
    // Without a command every count is 0. The kind does not depend on the count, so
    // rmi_has_response and internal work can ask with a null pointer.
    auto n_at = [cmd](uint32_t off) { return cmd != nullptr ? get<uint32_t>(cmd, off) : 0u; };
    switch (type) {
    // The packet is sized for one entry per element of the command: three classes give 48 + 16 * 3
    // = 96 bytes and a capacity of 3.
    case 8: return {K_BIND_RCCP, 48 + 16 * n_at(8), n_at(8)};
    case 12: return {K_BIND_RCP, 48 + 40 * n_at(8), n_at(8)};
    case 9: return {K_UNBIND_RCCP, 48 + 16 * n_at(8), n_at(8)};
    case 13: return {K_UNBIND_RCP, 48 + 16 * n_at(8), n_at(8)};
    // The number of matches is not known in advance, so the packet starts with room for 40 handles
    // and grows by as many when it is full.
    case 10: case 11: case 35: return {K_ENUM, 852, 40};
    case 7: return {K_VALIDATE, 48 + 32 * n_at(8), n_at(8)};
    case 14: return {K_DEFINE, 80, 1};
    case 15: return {K_UNDEFINE, 48 + 32 * n_at(32), n_at(32)};
    case 16: case 21: case 22: case 23: case 26: case 28: case 29: case 34: case 36: return {K_SIMPLE, 48, 0};
    case 25: case 27: return {K_GET_ACL, 72, 0};
    case 17: return {K_INTEGRITY, 208, 10};
    case 19: case 30: return {K_ATTR_VALUE, 56 + 24 * n_at(8), n_at(8)};
    // The count is at 12 here because the word at 8 holds the monitoring mode, which attr_value
    // reads; the stop command, type 33, has the same arrangement.
    case 32: return {K_ATTR_VALUE, 56 + 32 * n_at(12), n_at(12)};
    case 20: return {K_ATTR_ID, 48 + 16 * n_at(16), n_at(16)};
    case 31: return {K_ATTR_ID, 48 + 16 * n_at(8), n_at(8)};
    case 33: return {K_ATTR_ID, 48 + 16 * n_at(12), n_at(12)};
    case 18: return {K_ACTION, 376, 10};
    case 24: return {K_CONTROL_LOG, 44 + 16 * n_at(8), n_at(8)};
    // Types 0 to 6, which cover errors, connection changes, ids and messages, have no response;
    // kind 0 tells the callers so.
    default: return {0, 0, 0};
    }
}

} // namespace

// Adds an error entry for one element without an answer from the manager. The word is a class id,
// an RCP token or an attribute id, depending on the kind. Kinds whose entries need more than one
// word to name the element give an internal error.
int rmi_rsp_error_entry(rmi_work *w, uint32_t word, const cu_error_t *e, rmi_err_ctx *ctx)
{
    switch (w->rsp_kind) {
    case K_BIND_RCCP: case K_UNBIND_RCCP: return word_entry(w, word, offsetof(rm_rsp_class_entry, error), e, ctx, true);
    case K_UNBIND_RCP: case K_ATTR_ID: return word_entry(w, word, offsetof(rm_rsp_word_entry, error), e, ctx);
    case K_ATTR_VALUE: return attr_error_entry(w, static_cast<int32_t>(word), e, ctx);
    default: return RMI_INTERNAL(ctx);
    }
}

bool rmi_has_response(uint32_t proc_type) { return init_of(proc_type, nullptr).kind != 0; }

int rmi_init_response(rmi_work *w, rmi_err_ctx *ctx)
{
    // Only a command group whose command is present gets a packet. Other work gets the response
    // object alone, so its answers change the library's state but send nothing.
    const bool group = w->kind == RMI_WORK_GROUP && w->command != nullptr;
    const rsp_init r = init_of(w->proc_type, group ? w->command : nullptr);
    if (r.kind == 0)
        return RMI_INTERNAL(ctx);
    // Buffers of an earlier packet are released first, because send_partial calls this function
    // again on an item that has already sent one.
    rmi_free_pkt_buffers(&w->pkt);
    w->rsp_kind = r.kind;
    fill_template(&w->rsp, r.kind);
    w->rsp.data_p = w;
    if (!group)
        return 0;
    rm_command_group g;
    memcpy(&g, w->packet, sizeof g);
    rm_command_head c;
    memcpy(&c, w->command, sizeof c);
    if (const int rc = rmi_init_response_pkt(&w->pkt, &g, &c, w->cmd_index, &w->target, r.size, r.capacity, ctx))
        return rc;
    // An enumeration without an error says so; so does a simple one until answered.
    if (r.kind == K_ENUM || r.kind == K_SIMPLE)
        put<uint32_t>(w->pkt.fixed, 40, RM_NONE);
    // The default matters for a redirected request: redirect does not write this field, so without
    // it the response would seem to refer to an error.
    if (r.kind == K_GET_ACL)
        put<uint32_t>(w->pkt.fixed, 48, RM_NONE);
    return 0;
}

int rmi_send_work_rsp(rmi_work *w, bool last, rmi_err_ctx *ctx)
{
    int rc = 0;
    // Internal work skips the sending but still goes through the completion below.
    if ((w->flags & RMI_WF_GROUP) && w->pkt.fixed != nullptr) {
        if (last)
            put<uint16_t>(w->pkt.fixed, 6, static_cast<uint16_t>(get<uint16_t>(w->pkt.fixed, 6) | RM_RSP_LAST));
        // The result is kept, not returned at once: even when sending fails, a last response must
        // complete the item, or the scheduler would wait for it without end.
        rc = rmi_xmit_pkt(&w->pkt, w->session, 0, ctx);
    }
    if (last) {
        // The object must not be used again: a later call finds no live kind.
        w->rsp_kind = 0;
        // From here on the item belongs to the scheduler, so w must not be touched again; the kind
        // is therefore cleared before this call and only the saved result is returned.
        rmi_dispatched_work_response_completed(w);
    }
    return rc;
}
