// Tearing down what a session still holds when it ends: its active command groups with
// the responses queued for them, and its registration groups with their registrations
// and events. Every element taken off a queue is uncounted where it was counted (the
// session queue, a group's queue, a registration's event list), so that the counts reach
// 0 exactly when the queues are empty and the records can be destroyed.
#include "mc_objects.h"

namespace {

imc_pmsg_rsp_link_t *by_prime(imc_link_t *l) { return IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link); }
imc_pmsg_rsp_link_t *by_secnd(imc_link_t *l) { return IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_secnd_link); }

class Lock {
public:
    explicit Lock(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Lock() { pthread_mutex_unlock(m_); }
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    pthread_mutex_t *m_;
};

// Visits the records of a table in id order until `count` of them were met (fn says
// whether a record counts; it may take the record out of the table).
template <class T, class F> void visit(ih_heap_t *table, zt_int32_t count, F &&fn)
{
    zt_int32_t met = 0;
    for (zt_uint32_t id = 0; met < count && id <= IMC_ID_HEAP_MAX; ++id) {
        void *e = nullptr;
        if (ih_get_elem(table, id, &e) == 1 && fn(static_cast<T *>(e)))
            ++met;
    }
    IMC_REQUIRE(met == count);
}

// The orphaned records give up their pending responses and leave the orphan list; they
// stay in their tree, which releases them with itself. `events`, when given, counts the
// responses down (they were event notifications). Returns the number of records.
zt_int32_t drop_orphans(imc_link_t *orphans, zt_int32_t *orphan_cnt, zt_int32_t *events)
{
    zt_int32_t n = 0;
    while (imc_link_t *l = imc_list_take_first(orphans)) {
        auto *rhr = IMC_RECORD(l, imc_rsrc_hndl_rsp_t, rhr_orphan_link);
        while (imc_link_t *r = imc_list_take_first(&rhr->rhr_responses)) {
            imc_free_pmsg_rsp(by_prime(r));
            if (events != nullptr)
                --*events;
        }
        rhr->rhr_response_cnt = 0;
        ++n;
    }
    IMC_REQUIRE(*orphan_cnt == n);
    *orphan_cnt = 0;
    return n;
}

// A registration's events: its orphans, the notifications it has on the session queue,
// its orphan notice there, and the responses it holds back.
void discard_events(imc_sess_t *s, imc_reg_t *reg)
{
    reg->reg_rsrc_hndl_cnt -= drop_orphans(&reg->reg_orphans, &reg->reg_rsrc_hndl_orphan_cnt, &s->ses_events_active_cnt);
    IMC_REQUIRE(reg->reg_rsrc_hndl_cnt == 0);
    while (imc_link_t *l = imc_list_take_first(&reg->reg_ses_recv_events)) {
        imc_pmsg_rsp_link_t *ev = by_secnd(l);
        IMC_REQUIRE(imc_on_list(&ev->prl_prime_link));
        imc_list_remove(&ev->prl_prime_link);
        --reg->reg_ses_recv_queue_event_cnt;
        --s->ses_recv_queue_only_cnt;
        --s->ses_recv_queue_cnt;
        --s->ses_events_active_cnt;
        imc_free_pmsg_rsp(ev);
    }
    IMC_REQUIRE(reg->reg_ses_recv_queue_event_cnt == 0);
    if (imc_on_list(&reg->reg_orphans_rsp_link.prl_prime_link)) {
        imc_list_remove(&reg->reg_orphans_rsp_link.prl_prime_link);
        --s->ses_recv_queue_cnt;
        --s->ses_recv_queue_only_cnt;
    }
    imc_free_pmsg_rsp(reg->reg_unreg_rsp);
    reg->reg_unreg_rsp = nullptr;
    imc_free_pmsg_rsp(reg->reg_qevent_rsp);
    reg->reg_qevent_rsp = nullptr;
}

// Session locked (and the group, when given). The group's reference goes first; the
// registration group leaves the session (unless it left already); with nobody left
// holding it, its registrations and then itself are destroyed.
void destroy_reggrp(imc_sess_t *s, imc_reggrp_t *rgp, imc_cmdgrp_t *grp)
{
    {
        Lock lock(&rgp->rgp_mutex);
        if (grp != nullptr) {
            grp->cgp_reggrp = nullptr;
            --rgp->rgp_refcnt;
        }
        if (rgp->rgp_reggrp_id != IMC_NO_ID)
            imc_unlink_reggrp(s, rgp);
        if (rgp->rgp_refcnt > 0)
            return;
        visit<imc_reg_t>(&rgp->rgp_reg_table, rgp->rgp_reg_cnt, [&](imc_reg_t *reg) {
            discard_events(s, reg);
            imc_unlink_reg(rgp, reg);
            imc_destroy_reg(reg);
            return true;
        });
    }
    imc_destroy_reggrp(rgp);
}

} // namespace

void imc_unlink_destroy_cmdgrp_reggrp(imc_sess_t *s, imc_cmdgrp_t *g)
{
    if (g->cgp_reggrp != nullptr)
        destroy_reggrp(s, g->cgp_reggrp, g);
}

void imc_disassociate_cmdgrp_reggrp(imc_cmdgrp_t *g)
{
    imc_reggrp_t *rgp = g->cgp_reggrp;
    if (rgp == nullptr)
        return;
    Lock lock(&rgp->rgp_mutex);
    g->cgp_reggrp = nullptr;
    --rgp->rgp_refcnt;
    IMC_REQUIRE(rgp->rgp_refcnt > 0); // the session's reference keeps it
}

void imc_unlink_destroy_sess_active_cmdgrps(imc_sess_t *s)
{
    // Responses and notices queued for groups; events stay for the registrations' turn.
    for (imc_link_t *l = s->ses_recv_queue.link_fwd_p, *next; l != &s->ses_recv_queue; l = next) {
        next = l->link_fwd_p;
        imc_pmsg_rsp_link_t *rsp = by_prime(l);
        if (rsp->prl_flags & IMC_PRL_EVENT)
            continue;
        void *e = nullptr;
        IMC_REQUIRE(ih_get_elem(&s->ses_cmdgrp_table, rsp->prl_group_id, &e) == 1);
        auto *g = static_cast<imc_cmdgrp_t *>(e);
        {
            Lock lock(&g->cgp_mutex);
            IMC_REQUIRE(g->cgp_state & IMC_CGP_ACTIVE);
            if (imc_on_list(&rsp->prl_secnd_link)) {
                imc_list_remove(&rsp->prl_secnd_link);
                --g->cgp_recv_queue_cnt;
            } else {
                --s->ses_recv_queue_only_cnt;
            }
            --g->cgp_ses_recv_queue_cnt;
        }
        imc_list_remove(&rsp->prl_prime_link);
        --s->ses_recv_queue_cnt;
        imc_free_pmsg_rsp(rsp);
    }

    visit<imc_cmdgrp_t>(&s->ses_cmdgrp_table, s->ses_cmdgrp_active_cnt, [&](imc_cmdgrp_t *g) {
        bool unreferenced;
        {
            Lock lock(&g->cgp_mutex);
            if (!(g->cgp_state & IMC_CGP_ACTIVE))
                return false;
            imc_unlink_destroy_cmdgrp_reggrp(s, g);
            imc_unlink_cmdgrp(s, g);
            g->cgp_state &= zt_uint8_t(~IMC_CGP_ACTIVE);
            --s->ses_cmdgrp_active_cnt;
            g->cgp_rsrc_hndl_cnt -= drop_orphans(&g->cgp_orphans, &g->cgp_rsrc_hndl_orphan_cnt, nullptr);
            IMC_REQUIRE(g->cgp_rsrc_hndl_cnt == 0);
            if (imc_on_list(&g->cgp_rsp_link.prl_secnd_link)) {
                imc_list_remove(&g->cgp_rsp_link.prl_secnd_link);
                --g->cgp_recv_queue_cnt;
            }
            unreferenced = g->cgp_refcnt == 0;
        }
        if (unreferenced)
            imc_destroy_cmdgrp(g);
        return true;
    });
}

void imc_unlink_destroy_sess_reggrps(imc_sess_t *s)
{
    visit<imc_reggrp_t>(&s->ses_reggrp_table, s->ses_reggrp_cnt, [&](imc_reggrp_t *rgp) {
        destroy_reggrp(s, rgp, nullptr);
        return true;
    });
    // What is left of events belongs to registrations that are gone.
    for (imc_link_t *l = s->ses_recv_queue.link_fwd_p, *next; l != &s->ses_recv_queue; l = next) {
        next = l->link_fwd_p;
        imc_pmsg_rsp_link_t *ev = by_prime(l);
        if (!(ev->prl_flags & IMC_PRL_EVENT))
            continue;
        IMC_REQUIRE((ev->prl_flags & IMC_PRL_EVENT_STALE) && !imc_on_list(&ev->prl_secnd_link));
        imc_list_remove(&ev->prl_prime_link);
        --s->ses_recv_queue_only_cnt;
        --s->ses_recv_queue_cnt;
        --s->ses_events_active_cnt;
        imc_free_pmsg_rsp(ev);
    }
}
