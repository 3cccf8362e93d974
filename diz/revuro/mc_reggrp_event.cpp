// Responses of register, unregister and query-event commands applied to their
// registration, and the unregister and query-event responses held back until the event
// callbacks they must follow have returned.
#include <stdlib.h>

#include "mc_cmd_func.h"
#include "mc_guard.h"
#include "mc_wait.h"

namespace {

zt_uint32_t msg_u32(const zt_uint8_t *m, zt_uint32_t at)
{
    zt_uint32_t v;
    memcpy(&v, m + at, 4);
    return v;
}

imc_pmsg_rsp_link_t *by_secnd(imc_link_t *l) { return IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_secnd_link); }

// The registration's queued events leave its list; the session queue drops them, or
// marks them stale for the dispatcher when it must not be changed under it.
void purge_queued_events(imc_sess_t *s, imc_reg_t *reg)
{
    while (imc_link_t *l = imc_list_take_first(&reg->reg_ses_recv_events)) {
        --reg->reg_ses_recv_queue_event_cnt;
        imc_pmsg_rsp_link_t *e = by_secnd(l);
        if (s->ses_recv_queue_only_cnt > 1) {
            imc_list_remove(&e->prl_prime_link);
            --s->ses_events_active_cnt;
            --s->ses_recv_queue_only_cnt;
            --s->ses_recv_queue_cnt;
            imc_free_pmsg_rsp(e);
        } else {
            e->prl_flags |= IMC_PRL_EVENT_STALE;
            imc_prl_set_id(e, IMC_NO_ID32);
        }
    }
}

// Registration group locked on entry, released here.
void remove_registration(imc_sess_t *s, imc_reggrp_t *rgp, imc_reg_t *reg)
{
    imc_unlink_reg(rgp, reg);
    if (rgp->rgp_reg_cnt == 0 && rgp->rgp_reggrp_id != IMC_NO_ID)
        imc_unlink_reggrp(s, rgp);
    const bool gone = rgp->rgp_refcnt == 0;
    pthread_mutex_unlock(&rgp->rgp_mutex);
    if (gone)
        imc_destroy_reggrp(rgp);
    imc_destroy_reg(reg);
}

void imc_reg_fail_session(imc_sess_t *s, imc_pmsg_rsp_link_t *link, const char *file, int line)
{
    imc_free_pmsg_rsp(link);
    imc_sess_fail(s, file, line, 1);
}
#define FAIL_SESSION(s, l) imc_reg_fail_session((s), (l), __FILE_NAME__, __LINE__)

} // namespace

int imc_process_reggrp_ereg_related_pmsg_rsp(imc_sess_t *s, imc_cmdgrp_t *, imc_cmd_t *,
                                             imc_pmsg_rsp_link_t *link)
{
    if (link->prl_msg == nullptr || msg_u32(link->prl_msg, 0) < 36) {
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    }
    const zt_uint8_t *m = link->prl_msg;
    const zt_uint32_t code = msg_u32(m, 4);
    enum { REG, QUERY, UNREG } kind;
    if (code & IMC_CODE_REGISTER)
        kind = REG;
    else if (code & IMC_CODE_QUERY_EVENT)
        kind = QUERY;
    else if (code & IMC_CODE_UNREGISTER)
        kind = UNREG;
    else {
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    }
    const zt_uint32_t length = msg_u32(m, 0);
    const bool ok = msg_u32(m, 32) == 0;
    // The success path reads the count at 56; a shorter response cannot be applied.
    if (kind == QUERY && ok && length < 60) {
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    }
    const mc_registration_id_t id = msg_u32(m, 16);
    void *e = nullptr;
    if (ih_get_elem(&s->ses_reggrp_table, id >> 16, &e) != 1) {
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    }
    auto *rgp = static_cast<imc_reggrp_t *>(e);
    pthread_mutex_lock(&rgp->rgp_mutex);
    if (ih_get_elem(&rgp->rgp_reg_table, id & 0xFFFF, &e) != 1) {
        pthread_mutex_unlock(&rgp->rgp_mutex);
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    }
    auto *reg = static_cast<imc_reg_t *>(e);
    auto fail = [&] {
        pthread_mutex_unlock(&rgp->rgp_mutex);
        FAIL_SESSION(s, link);
        return IMC_EREG_CONSUMED;
    };
    auto hold = [&](imc_pmsg_rsp_link_t **slot) {
        *slot = link;
        link->prl_flags |= IMC_PRL_DELAYED;
        pthread_mutex_unlock(&rgp->rgp_mutex);
        return IMC_EREG_HELD;
    };

    if (kind == QUERY && ok) {
        if (!(reg->reg_flags & IMC_REG_QEVENT_ACTIVE) || reg->reg_qevent_rsp != nullptr ||
            reg->reg_qevent_dlvd_cnt > reg->reg_qevent_rcvd_cnt)
            return fail();
        reg->reg_flags |= IMC_REG_QEVENT_RSP_SEEN;
        if (reg->reg_qevent_dlvd_cnt < reg->reg_qevent_rcvd_cnt)
            return hold(&reg->reg_qevent_rsp);
    }
    if (kind == UNREG && ok) {
        reg->reg_flags2 |= IMC_REG_UNREGISTERED;
        if (reg->reg_rsrc_hndl_cnt > 0) {
            if (reg->reg_unreg_rsp != nullptr)
                return fail();
            return hold(&reg->reg_unreg_rsp);
        }
    }

    switch (kind) {
    case REG:
        if (ok) {
            reg->reg_flags |= IMC_REG_REGISTERED;
            break;
        }
        if (reg->reg_ses_recv_queue_event_cnt != 0)
            return fail();
        remove_registration(s, rgp, reg);
        return IMC_EREG_PASSED;
    case UNREG:
        if (ok) {
            purge_queued_events(s, reg);
            remove_registration(s, rgp, reg);
            return IMC_EREG_PASSED;
        }
        reg->reg_flags &= zt_uint8_t(~IMC_REG_UNREG_PENDING);
        break;
    case QUERY:
        if (ok && zt_uint32_t(reg->reg_qevent_rcvd_cnt) != msg_u32(m, 56))
            return fail();
        reg->reg_flags &= zt_uint8_t(~IMC_REG_QEVENT_ACTIVE);
        break;
    }
    pthread_mutex_unlock(&rgp->rgp_mutex);
    return IMC_EREG_PASSED;
}

// ---- Event delivery -------------------------------------------------------------------------
// An event is filed under its resource's record in the registration's tree; the thread
// that made the record delivers its events, one after another, with no library lock
// held; an event filed meanwhile by another thread waits on the record. A record left
// with events after a one-event run becomes an orphan, taken up through the
// registration's orphans link on the session queue.

namespace {

bool stopped(zt_int32_t flags) { return flags & (IMC_SES_FAILED | IMC_SES_ENDED); }

// Registration group locked on entry and on return; released around the trampoline.
// With `sess` (released by the caller, a reference held) the session is locked again
// ahead of the group after the callback, so a one-event run takes each lock once more,
// not the group's twice.
int deliver_one(mc_sess_hndl_t hndl, imc_sess_t *sess, imc_reggrp_t *rgp, imc_reg_t *reg, imc_pmsg_rsp_link_t *l,
                cu_error_t **err)
{
    // The group's own converter: the reference raised here keeps the group, and so the
    // converter it closes only when destroyed, while the callback runs. (A duplicate
    // would take the converter's lock twice an event, from every dispatching thread.)
    cu_iconv_t conv = rgp->rgp_from_proto_iconv;
    const imc_event_delivery_t ev = reg->reg_event_data;
    ++rgp->rgp_refcnt;
    pthread_mutex_unlock(&rgp->rgp_mutex);
    auto relock = [&] {
        if (sess != nullptr)
            pthread_mutex_lock(&sess->ses_mutex);
        pthread_mutex_lock(&rgp->rgp_mutex);
        --rgp->rgp_refcnt;
    };
    int rc = 0;
    imc_thread_data_t *td = nullptr;
    imc_clnt_rsp_t *block = nullptr;
    if ((rc = imc_dispatch_thread_data_access(IMC_THD_REQUIRE, &td, nullptr)) != 0 ||
        (rc = imc_create_clnt_rsp(&block, ev.ed_record_size, l)) != 0) {
        imc_free_pmsg_rsp(l);
        cu_get_error_1(err);
    } else {
        ++td->thd_event_cb_depth;
        ImcCleanup on_cancel([&] {
            --td->thd_event_cb_depth;
            relock();
        });
        rc = ev.ed_trampoline(conv, hndl, block, ev.ed_callback, ev.ed_arg);
        on_cancel.disarm();
        --td->thd_event_cb_depth;
        if (rc != 0)
            cu_get_error_1(err);
    }
    relock();
    return rc;
}

// The registration group locked on entry (the session released, a reference held); both
// locked on return. `consumed` counts the events taken off the record.
int deliver_record(mc_sess_hndl_t hndl, imc_sess_t *s, imc_reggrp_t *rgp, imc_reg_t *reg, imc_rsrc_hndl_rsp_t *r,
                   bool once, cu_error_t **err, zt_int32_t *consumed)
{
    // The session's lock ahead of the group's, unless the one event's return took both.
    bool both = false;
    auto lock_both = [&] {
        if (both)
            return;
        pthread_mutex_unlock(&rgp->rgp_mutex);
        pthread_mutex_lock(&s->ses_mutex);
        pthread_mutex_lock(&rgp->rgp_mutex);
        both = true;
    };
    int rc = 0;
    bool discard = false;
    while (imc_link_t *first = imc_list_take_first(&r->rhr_responses)) {
        --r->rhr_response_cnt;
        ++*consumed;
        auto *l = IMC_RECORD(first, imc_pmsg_rsp_link_t, prl_prime_link);
        if (!discard && (stopped(rgp->rgp_ses_flags) || (reg->reg_flags2 & IMC_REG_UNREGISTERED)))
            discard = true;
        if (!discard && reg->reg_event_data.ed_trampoline == nullptr) {
            rc = IMC_INTERNAL_ERROR();
            cu_get_error_1(err);
            discard = true;
        }
        if (discard) {
            imc_free_pmsg_rsp(l);
            continue;
        }
        const bool query = l->prl_flags & IMC_PRL_QUERY_EVENT;
        {
            both = once;
            ImcCleanup on_cancel(lock_both);
            rc = deliver_one(hndl, once ? s : nullptr, rgp, reg, l, err);
            on_cancel.disarm();
        }
        if (rc != 0) {
            discard = true;
            continue;
        }
        if (query) {
            if ((reg->reg_flags & IMC_REG_QEVENT_ACTIVE) && reg->reg_qevent_dlvd_cnt < reg->reg_qevent_rcvd_cnt) {
                ++reg->reg_qevent_dlvd_cnt;
            } else {
                rc = IMC_INTERNAL_ERROR();
                cu_get_error_1(err);
                discard = true;
                continue;
            }
        }
        if (once)
            break;
    }
    lock_both();
    return rc;
}

// Session and registration group locked.
void queue_orphans(imc_sess_t *s, imc_reg_t *reg, imc_rsrc_hndl_rsp_t *r)
{
    if (r != nullptr) {
        if (r->rhr_response_cnt > 0) {
            imc_list_append(&reg->reg_orphans, &r->rhr_orphan_link);
            ++reg->reg_rsrc_hndl_orphan_cnt;
        } else {
            void *p = r;
            if (rst_delete(&reg->reg_rsrc_hndl_tree, &p) != 1 || p != r) {
                IMC_SESS_FAIL(s, 1);
            } else {
                --reg->reg_rsrc_hndl_cnt;
                free(r);
            }
        }
    }
    imc_pmsg_rsp_link_t *notice = &reg->reg_orphans_rsp_link;
    if (reg->reg_rsrc_hndl_orphan_cnt > 0 && !imc_on_list(&notice->prl_prime_link)) {
        if (s->ses_dispatching_thread_cnt <= 0) {
            IMC_SESS_FAIL(s, 1);
            return;
        }
        // At the front, as a group's orphan notice: work begun is finished before newer
        // work is started, and a burst of one resource's events is not all filed behind it.
        imc_list_prepend(&s->ses_recv_queue, &notice->prl_prime_link);
        imc_sess_recv_added(s);
        ++s->ses_recv_queue_only_cnt;
    }
}

// Session and registration group locked on entry and on return; the session released
// while the record's events are delivered, the group around each callback.
void work_record(imc_sess_t *s, imc_reggrp_t *rgp, imc_reg_t *reg, imc_rsrc_hndl_rsp_t *r, bool once)
{
    const mc_sess_hndl_t hndl = s->ses_sess_hndl;
    ++rgp->rgp_refcnt;
    ++s->ses_refcnt;
    const imc_cb_pause_t paused = imc_sess_callback_begin(s);
    pthread_mutex_unlock(&s->ses_mutex); // the group stays locked: delivery starts with it
    zt_int32_t consumed = 0;
    cu_error_t *err = nullptr;
    // Both locked again (by the delivery's end or its clean-up).
    auto relocked = [&] {
        imc_sess_callback_end(s, paused);
        --s->ses_refcnt;
        --rgp->rgp_refcnt;
        s->ses_events_active_cnt -= consumed;
    };
    ImcCleanup on_cancel([&] {
        IMC_REQUIRE(s->ses_magic == IMC_SESS_MAGIC && rgp->rgp_magic == IMC_REGGRP_MAGIC &&
                    reg->reg_magic == IMC_REG_MAGIC);
        relocked();
        queue_orphans(s, reg, r);
        if (err != nullptr)
            cu_rel_error_1(err);
    });
    const int rc = deliver_record(hndl, s, rgp, reg, r, once, &err, &consumed);
    on_cancel.disarm();
    relocked();
    if (rc != 0) {
        if (err != nullptr) {
            cu_pset_error_1(err);
            imc_sess_fail_current(s);
        } else {
            IMC_SESS_FAIL(s, rc);
        }
    }
    if (err != nullptr)
        cu_rel_error_1(err);
    queue_orphans(s, reg, r);
}

void file_event(imc_sess_t *s, imc_reggrp_t *rgp, imc_reg_t *reg, imc_pmsg_rsp_link_t *l, bool once)
{
    auto *r = static_cast<imc_rsrc_hndl_rsp_t *>(calloc(1, sizeof(imc_rsrc_hndl_rsp_t)));
    if (r == nullptr) {
        imc_free_pmsg_rsp(l);
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, 25);
        return;
    }
    memcpy(&r->rhr_rsrc_hndl, l->prl_msg + reg->reg_event_data.ed_handle_offset, sizeof r->rhr_rsrc_hndl);
    imc_list_init(&r->rhr_responses);
    void *e = r;
    const int in = rst_insert(&reg->reg_rsrc_hndl_tree, &e);
    if (in < 0) {
        imc_free_pmsg_rsp(l);
        free(r);
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, in == -2 ? 25 : 1);
        return;
    }
    if (in == 0) { // its resource is being delivered, or is an orphan: it waits its turn
        auto *held = static_cast<imc_rsrc_hndl_rsp_t *>(e);
        imc_list_append(&held->rhr_responses, &l->prl_prime_link);
        ++held->rhr_response_cnt;
        free(r);
        return;
    }
    ++reg->reg_rsrc_hndl_cnt;
    imc_list_append(&r->rhr_responses, &l->prl_prime_link);
    r->rhr_response_cnt = 1;
    work_record(s, rgp, reg, r, once);
}

} // namespace

void imc_handle_reggrp_pmsg_event(imc_sess_t *s, imc_reggrp_t *rgp, imc_pmsg_rsp_link_t *l, bool once,
                                  imc_pmsg_rsp_link_t **handback)
{
    *handback = nullptr;
    if (!(l->prl_flags & IMC_PRL_EVENT)) {
        imc_free_pmsg_rsp(l);
        IMC_SESS_FAIL(s, 1);
        return;
    }
    void *e = nullptr;
    if (ih_get_elem(&rgp->rgp_reg_table, l->prl_member_id, &e) != 1) {
        if (l->prl_msg != nullptr)
            imc_free_pmsg_rsp(l);
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, 1);
        return;
    }
    auto *reg = static_cast<imc_reg_t *>(e);
    // Wakes the others at the session's end and passes a response freed by this event on.
    auto finish = [&] {
        if (s->ses_flags != 0 && s->ses_cmdgrp_active_cnt == 0 && s->ses_events_active_cnt == 0)
            imc_sess_recv_wake_all(s);
        if ((reg->reg_flags & IMC_REG_QEVENT_ACTIVE) && reg->reg_qevent_rsp != nullptr &&
            (reg->reg_qevent_dlvd_cnt == reg->reg_qevent_rcvd_cnt || stopped(s->ses_flags))) {
            *handback = reg->reg_qevent_rsp;
            reg->reg_qevent_rsp = nullptr;
        } else if (reg->reg_unreg_rsp != nullptr && reg->reg_rsrc_hndl_cnt == 0) {
            *handback = reg->reg_unreg_rsp;
            reg->reg_unreg_rsp = nullptr;
        }
    };
    ImcCleanup on_cancel(finish);
    if (l == &reg->reg_orphans_rsp_link) {
        if (imc_link_t *o = imc_list_take_first(&reg->reg_orphans)) {
            --reg->reg_rsrc_hndl_orphan_cnt;
            if (reg->reg_rsrc_hndl_orphan_cnt > 0)
                queue_orphans(s, reg, nullptr);
            work_record(s, rgp, reg, IMC_RECORD(o, imc_rsrc_hndl_rsp_t, rhr_orphan_link), once);
        }
    } else if (!imc_on_list(&l->prl_secnd_link)) {
        imc_free_pmsg_rsp(l);
        --s->ses_events_active_cnt;
        IMC_SESS_FAIL(s, 1);
    } else {
        imc_list_remove(&l->prl_secnd_link);
        --reg->reg_ses_recv_queue_event_cnt;
        if (stopped(s->ses_flags) || (reg->reg_flags2 & IMC_REG_UNREGISTERED)) {
            imc_free_pmsg_rsp(l);
            --s->ses_events_active_cnt;
        } else if (l->prl_msg == nullptr || !(msg_u32(l->prl_msg, 4) & 0x20000000) ||
                   (msg_u32(l->prl_msg, 12) & IMC_RSP_NO_DATA)) {
            imc_free_pmsg_rsp(l);
            --s->ses_events_active_cnt;
            IMC_SESS_FAIL(s, 1);
        } else {
            file_event(s, rgp, reg, l, once);
        }
    }
    on_cancel.disarm();
    finish();
}

// ---- Event records ------------------------------------------------------------------------
// An event notification: error data at 32, flags at 56, the resource handle at 60, the
// class name's offset at 80, the node name's at 84, the 64-bit seconds at 88, the
// microseconds at 96, the attribute count at 100, the attributes from 104.

namespace {

constexpr zt_uint32_t EV_FLAGS = 56, EV_HANDLE = 60, EV_CLASS = 80, EV_NODE = 84, EV_SEC = 88, EV_USEC = 96,
                      EV_COUNT = 100, EV_ATTRS = 104;
constexpr zt_uint32_t EV_RSRC = 0x20000006, EV_RSRC_NODE = 0x20000030, EV_CLASS_OLD = 0x20000007,
                      EV_CLASS_NEW = 0x20000031;

// A notification of another family's code word can hold nothing this one reads.
zt_uint64_t needed_of(const zt_uint8_t *m, zt_uint32_t a, zt_uint32_t b)
{
    const zt_uint32_t code = imc_rsp_u32(m + 4);
    if (code != a && code != b)
        return ~zt_uint64_t(0);
    return EV_ATTRS + 24 * zt_uint64_t(imc_rsp_u32(m + EV_COUNT));
}
zt_uint64_t needed_rsrc(const zt_uint8_t *m) { return needed_of(m, EV_RSRC, EV_RSRC_NODE); }
zt_uint64_t needed_class(const zt_uint8_t *m) { return needed_of(m, EV_CLASS_OLD, EV_CLASS_NEW); }

// The whole 64-bit seconds: a 32-bit read would wrap in 2038.
timeval stamp(const zt_uint8_t *m)
{
    zt_uint64_t sec;
    memcpy(&sec, m + EV_SEC, 8);
    timeval tv{};
    tv.tv_sec = time_t(sec);
    tv.tv_usec = suseconds_t(imc_rsp_u32(m + EV_USEC));
    return tv;
}

// The fields the three records share: error, flags, time stamp, attributes.
template <class Rec> int map_common(cu_iconv_t conv, zt_uint8_t *m, Rec *r)
{
    if (int rc = imc_bld_clnt_rsp_error(conv, m, 32, &r->mc_error))
        return rc;
    r->mc_event_flags = imc_rsp_u32(m + EV_FLAGS);
    r->mc_timestamp = stamp(m);
    if (int rc = imc_bld_clnt_rsp_attrs(conv, m, EV_ATTRS, imc_rsp_u32(m + EV_COUNT), &r->mc_attrs,
                                        &r->mc_attr_count)) {
        imc_free_clnt_rsp_error(m, &r->mc_error);
        return rc;
    }
    return 0;
}
template <class Rec> int unmap_common(zt_uint8_t *m, Rec *r)
{
    const int a = imc_free_clnt_rsp_error(m, &r->mc_error);
    const int b = imc_free_clnt_rsp_attrs(m, &r->mc_attrs, r->mc_attr_count);
    return a != 0 ? a : b;
}

int map_2(cu_iconv_t conv, zt_uint8_t *m, void *record)
{
    auto *r = static_cast<mc_event_2_t *>(record);
    if (int rc = map_common(conv, m, r))
        return rc;
    memcpy(&r->mc_rsrc_hndl, m + EV_HANDLE, sizeof r->mc_rsrc_hndl);
    r->mc_node_name = nullptr;
    if (imc_rsp_u32(m + 4) == EV_RSRC_NODE)
        if (int rc = imc_bld_clnt_rsp_string(conv, m, imc_rsp_u32(m + EV_NODE), &r->mc_node_name)) {
            unmap_common(m, r);
            return rc;
        }
    return 0;
}
int unmap_2(zt_uint8_t *m, void *record)
{
    auto *r = static_cast<mc_event_2_t *>(record);
    const int a = unmap_common(m, r);
    const int b = imc_free_clnt_rsp_string(m, &r->mc_node_name);
    return a != 0 ? a : b;
}

int map_1(cu_iconv_t conv, zt_uint8_t *m, void *record)
{
    auto *r = static_cast<mc_event_1_t *>(record);
    if (int rc = map_common(conv, m, r))
        return rc;
    // A version-1 caller knows only the flags of the older notification.
    if (imc_rsp_u32(m + 4) == EV_RSRC_NODE)
        r->mc_event_flags &= 0x3F;
    memcpy(&r->mc_rsrc_hndl, m + EV_HANDLE, sizeof r->mc_rsrc_hndl);
    return 0;
}
int unmap_1(zt_uint8_t *m, void *record) { return unmap_common(m, static_cast<mc_event_1_t *>(record)); }

int map_class(cu_iconv_t conv, zt_uint8_t *m, void *record)
{
    auto *r = static_cast<mc_class_event_t *>(record);
    if (int rc = map_common(conv, m, r))
        return rc;
    if (int rc = imc_bld_clnt_rsp_string(conv, m, imc_rsp_u32(m + EV_CLASS), &r->mc_class_name)) {
        unmap_common(m, r);
        return rc;
    }
    return 0;
}
int unmap_class(zt_uint8_t *m, void *record)
{
    auto *r = static_cast<mc_class_event_t *>(record);
    const int a = unmap_common(m, r);
    const int b = imc_free_clnt_rsp_string(m, &r->mc_class_name);
    return a != 0 ? a : b;
}

void trace_2(const void *r) { imc_trace_mc_event_2_t(static_cast<const mc_event_2_t *>(r)); }
void trace_1(const void *r) { imc_trace_mc_event_1_t(static_cast<const mc_event_1_t *>(r)); }
void trace_class(const void *r) { imc_trace_mc_class_event_t(static_cast<const mc_class_event_t *>(r)); }

int free_2(imc_clnt_rsp_t *b);
int free_1(imc_clnt_rsp_t *b);
int free_class(imc_clnt_rsp_t *b);

const imc_rsp_map_t EVENT_2 = {sizeof(mc_event_2_t), EV_ATTRS, needed_rsrc, map_2,           unmap_2,
                               trace_2,              free_2,   IMC_TR_CB_EVENT_2, "mc_event_2_t"};
const imc_rsp_map_t EVENT_1 = {sizeof(mc_event_1_t), EV_ATTRS, needed_rsrc, map_1,           unmap_1,
                               trace_1,              free_1,   IMC_TR_CB_EVENT_1, "mc_event_1_t"};
const imc_rsp_map_t CLASS_EVENT = {sizeof(mc_class_event_t), EV_ATTRS,   needed_class,
                                   map_class,                unmap_class, trace_class,
                                   free_class,               IMC_TR_CB_CLASS_EVENT, "mc_class_event_t"};

int free_2(imc_clnt_rsp_t *b) { return imc_cmd_free(EVENT_2, b); }
int free_1(imc_clnt_rsp_t *b) { return imc_cmd_free(EVENT_1, b); }
int free_class(imc_clnt_rsp_t *b) { return imc_cmd_free(CLASS_EVENT, b); }

} // namespace

int imc_event_2_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_event_2_t>(EVENT_2, conv, s, b, cb, arg);
}
int imc_event_1_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_event_1_t>(EVENT_1, conv, s, b, cb, arg);
}
int imc_class_event_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)
{
    return imc_cmd_trampoline<mc_class_event_t>(CLASS_EVENT, conv, s, b, cb, arg);
}
