// The bookkeeping of the commands that concern an event registration, run whenever such a
// command is appended to a command group or run on a session: a register command creates
// its registration (in the group's registration group, created with the first) and gets
// its id; an unregister or query-event command checks that its registration can take it
// and marks it. Each has an undo form for a command that is not sent after all. The
// registration state is read and written only under the registration group's lock.
#include <string.h>

#include "mc_cmdgrp.h"
#include "mc_sess_hndl.h"

namespace {

zt_uint32_t word(const zt_uint8_t *cmd, int n)
{
    zt_uint32_t v;
    memcpy(&v, cmd + 4 * n, 4);
    return v;
}

// The registration of the id in word 4 of the command, its group locked (session locked).
// Null when either is missing; the group is then unlocked.
imc_reg_t *find_locked(imc_sess_t *s, const zt_uint8_t *cmd, imc_reggrp_t **rgp)
{
    const mc_registration_id_t id = word(cmd, 4);
    void *e = nullptr;
    if (ih_get_elem(&s->ses_reggrp_table, id >> 16, &e) != 1)
        return nullptr;
    *rgp = static_cast<imc_reggrp_t *>(e);
    pthread_mutex_lock(&(*rgp)->rgp_mutex);
    if (ih_get_elem(&(*rgp)->rgp_reg_table, id & 0xFFFF, &e) != 1) {
        pthread_mutex_unlock(&(*rgp)->rgp_mutex);
        return nullptr;
    }
    return static_cast<imc_reg_t *>(e);
}

// The last registration gone: the group lets go of its registration group and the
// session unlinks it; destroyed when nobody else holds it.
void drop_empty_reggrp(imc_sess_t *s, imc_cmdgrp_t *g, imc_reggrp_t *rgp)
{
    if (g != nullptr && g->cgp_reggrp == rgp) {
        g->cgp_reggrp = nullptr;
        --rgp->rgp_refcnt;
    }
    if (rgp->rgp_reggrp_id != IMC_NO_ID)
        imc_unlink_reggrp(s, rgp);
    const bool gone = rgp->rgp_refcnt == 0;
    pthread_mutex_unlock(&rgp->rgp_mutex);
    if (gone)
        imc_destroy_reggrp(rgp);
}

// The checks an unregister or query-event command passes; 0 with the group locked.
int check_target(imc_sess_t *s, const zt_uint8_t *cmd, bool query, imc_reggrp_t **rgp, imc_reg_t **reg)
{
    *reg = find_locked(s, cmd, rgp);
    if (*reg == nullptr)
        return IMC_SET_ERROR(15);
    const zt_uint8_t f = (*reg)->reg_flags;
    int rc = 0;
    if (!(f & IMC_REG_REGISTERED) || (f & IMC_REG_UNREG_PENDING) || ((*reg)->reg_flags2 & IMC_REG_UNREGISTERED))
        rc = IMC_SET_ERROR(15);
    else if (query && (f & IMC_REG_CLASS_EVENT))
        rc = IMC_SET_ERROR(49);
    else if (f & IMC_REG_QEVENT_ACTIVE)
        rc = IMC_SET_ERROR(46);
    if (rc != 0)
        pthread_mutex_unlock(&(*rgp)->rgp_mutex);
    return rc;
}

// The undo forms find what the command found; anything else is an internal fault.
int clear_mark(imc_sess_t *s, const zt_uint8_t *cmd, zt_uint8_t bit, zt_int32_t *count)
{
    imc_reggrp_t *rgp = nullptr;
    imc_reg_t *reg = find_locked(s, cmd, &rgp);
    if (reg == nullptr)
        return IMC_INTERNAL_ERROR();
    reg->reg_flags &= zt_uint8_t(~bit);
    pthread_mutex_unlock(&rgp->rgp_mutex);
    --*count;
    return IMC_SET_NO_ERROR();
}

// An imc_add_ operation: the session lock taken from the group, the imc_run_ form run.
template <class Run> int with_session(imc_cmdgrp_t *g, Run &&run)
{
    imc_sess_t *s = nullptr;
    if (int rc = imc_upstream_sess_lock(g, &s))
        return rc;
    const int rc = run(s);
    pthread_mutex_unlock(&s->ses_mutex);
    return rc;
}

} // namespace

int imc_upstream_sess_lock(imc_cmdgrp_t *g, imc_sess_t **out)
{
    const mc_sess_hndl_t hndl = g->cgp_sess_hndl;
    const zt_uint32_t id = g->cgp_cmdgrp_id;
    ++g->cgp_refcnt;
    pthread_mutex_unlock(&g->cgp_mutex);
    imc_sess_t *s = nullptr;
    int rc = imc_access_sess_by_hndl(hndl, &s);
    if (rc == 0) {
        rc = imc_check_sess_ok(s->ses_flags, s->ses_error.ses_error);
        if (rc == 0) {
            void *e = nullptr;
            if (ih_get_elem(&s->ses_cmdgrp_table, id, &e) != 1 || e != g || g->cgp_cmdgrp_hndl == IMC_NO_HANDLE)
                rc = IMC_SET_ERROR(8);
        }
        if (rc != 0)
            pthread_mutex_unlock(&s->ses_mutex);
    }
    pthread_mutex_lock(&g->cgp_mutex);
    --g->cgp_refcnt;
    if (rc == 0)
        *out = s;
    return rc;
}

int imc_run_event_reg_cmd(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node, const imc_event_delivery_t *ev)
{
    if (node->pmc_cmd == nullptr || ev == nullptr)
        return IMC_INTERNAL_ERROR();
    imc_reggrp_t *rgp = g->cgp_reggrp;
    const bool created = rgp == nullptr;
    if (created) {
        if (int rc = imc_create_reggrp(&rgp))
            return rc;
        pthread_mutex_lock(&rgp->rgp_mutex);
        if (int rc = imc_link_reggrp(s, rgp)) {
            pthread_mutex_unlock(&rgp->rgp_mutex);
            imc_destroy_reggrp(rgp);
            return rc;
        }
        g->cgp_reggrp = rgp;
        ++rgp->rgp_refcnt;
    } else {
        pthread_mutex_lock(&rgp->rgp_mutex);
    }
    imc_reg_t *reg = nullptr;
    int rc = imc_create_reg((word(node->pmc_cmd, 1) & IMC_CODE_CLASS) != 0, ev, &reg);
    if (rc == 0 && (rc = imc_link_reg(rgp, reg, node)) != 0)
        imc_destroy_reg(reg);
    if (rc != 0 && created) {
        drop_empty_reggrp(s, g, rgp);
        return rc;
    }
    pthread_mutex_unlock(&rgp->rgp_mutex);
    return rc != 0 ? rc : IMC_SET_NO_ERROR();
}

int imc_run_event_reg_cmd_undo(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    if (node->pmc_cmd == nullptr)
        return IMC_INTERNAL_ERROR();
    imc_reggrp_t *rgp = nullptr;
    imc_reg_t *reg = find_locked(s, node->pmc_cmd, &rgp);
    if (reg == nullptr)
        return IMC_INTERNAL_ERROR();
    imc_unlink_reg(rgp, reg);
    imc_destroy_reg(reg);
    if (rgp->rgp_reg_cnt == 0)
        drop_empty_reggrp(s, g, rgp);
    else
        pthread_mutex_unlock(&rgp->rgp_mutex);
    return 0;
}

int imc_run_event_query_cmd(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    if (node->pmc_cmd == nullptr)
        return IMC_INTERNAL_ERROR();
    imc_reggrp_t *rgp = nullptr;
    imc_reg_t *reg = nullptr;
    if (int rc = check_target(s, node->pmc_cmd, true, &rgp, &reg))
        return rc;
    reg->reg_flags = zt_uint8_t((reg->reg_flags | IMC_REG_QEVENT_ACTIVE) & ~IMC_REG_QEVENT_RSP_SEEN);
    reg->reg_qevent_rcvd_cnt = reg->reg_qevent_dlvd_cnt = 0;
    pthread_mutex_unlock(&rgp->rgp_mutex);
    ++g->cgp_qevent_cmd_cnt;
    return IMC_SET_NO_ERROR();
}

int imc_run_event_query_cmd_undo(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    if (node->pmc_cmd == nullptr)
        return IMC_INTERNAL_ERROR();
    return clear_mark(s, node->pmc_cmd, IMC_REG_QEVENT_ACTIVE, &g->cgp_qevent_cmd_cnt);
}

int imc_run_event_unreg_cmd(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    if (node->pmc_cmd == nullptr)
        return IMC_INTERNAL_ERROR();
    imc_reggrp_t *rgp = nullptr;
    imc_reg_t *reg = nullptr;
    if (int rc = check_target(s, node->pmc_cmd, false, &rgp, &reg))
        return rc;
    reg->reg_flags |= IMC_REG_UNREG_PENDING;
    pthread_mutex_unlock(&rgp->rgp_mutex);
    ++g->cgp_unreg_cmd_cnt;
    return IMC_SET_NO_ERROR();
}

int imc_run_event_unreg_cmd_undo(imc_sess_t *s, imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    if (node->pmc_cmd == nullptr)
        return IMC_INTERNAL_ERROR();
    return clear_mark(s, node->pmc_cmd, IMC_REG_UNREG_PENDING, &g->cgp_unreg_cmd_cnt);
}

int imc_add_event_reg_cmd(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node, const imc_event_delivery_t *ev)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_reg_cmd(s, g, node, ev); });
}
int imc_add_event_reg_cmd_undo(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_reg_cmd_undo(s, g, node); });
}
int imc_add_event_query_cmd(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_query_cmd(s, g, node); });
}
int imc_add_event_query_cmd_undo(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_query_cmd_undo(s, g, node); });
}
int imc_add_event_unreg_cmd(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_unreg_cmd(s, g, node); });
}
int imc_add_event_unreg_cmd_undo(imc_cmdgrp_t *g, imc_pmsg_cmd_t *node)
{
    return with_session(g, [&](imc_sess_t *s) { return imc_run_event_unreg_cmd_undo(s, g, node); });
}
