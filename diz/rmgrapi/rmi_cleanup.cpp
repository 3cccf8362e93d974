// The clean-up of a closed session's objects: phases 2 to 7 of the session's shutdown
// make internal work that calls the manager's own methods as if the daemon had asked to
// undo what it set up: the classes' connection changes, the match sets, the persistent
// attributes' notification, the monitoring, the resources and the classes, in that
// order. Each phase's work completes before the next phase starts (the scheduler
// counts the session's work). Objects another session still holds are answered by the
// library when the work runs and stay as they are.
#include <string.h>

#include "rmi_cleanup.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"

RMI_SOURCE("diz/rmgrapi/rmi_cleanup.cpp");

namespace {

template <class F> void each_rccp(F f)
{
    rmi_rmcp *rmcp = rmi_API.rmcp;
    for (uint32_t i = 0; rmcp != nullptr && i < rmcp->n_slots; ++i)
        if (rmi_rccp *c = rmcp->rccps[i])
            f(c);
}

// Hands the list to the scheduler and tells its count.
void schedule(rmi_work_queue *list, uint32_t *count)
{
    *count = list->count;
    if (list->count != 0)
        rmi_schedule_work_items(list);
}

// An internal item of the session for the object, with an argument list of `n` 32-bit
// (or, for class identifiers, 16-bit) words; the words are filled by the caller.
int make_item(rmi_work *w, rmi_session *s, rmi_object *o, uint32_t proc_type, uint8_t arg_type, uint32_t n,
              rmi_err_ctx *ctx)
{
    rmi_init_internal_work_item(w, s, o, proc_type);
    if (const int rc = rmi_alloc_arg_buffer(&w->args, arg_type, n, ctx))
        return rc;
    w->argc = n;
    return 0;
}

// The attributes of the object active for the session, ascending: enabled persistent
// ones (dynamic false) or monitored dynamic ones.
uint32_t active_ids(const rmi_object *o, bool dynamic, uint8_t bit, int32_t *out)
{
    uint32_t n = 0;
    const uint16_t count = dynamic ? o->n_dattrs : o->n_pattrs;
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t active = dynamic ? o->dattrs[i].monitoring : o->pattrs[i].enabled;
        if (active & bit) {
            if (out != nullptr)
                out[n] = i;
            ++n;
        }
    }
    return n;
}

// Phases 4 and 5: one item per object bound to the session with attributes active for it.
int attr_phase(rmi_session *s, uint32_t *count, bool dynamic, rmi_err_ctx *ctx)
{
    *count = 0;
    const uint32_t proc_type = dynamic ? 33 : 31;
    rmi_work_queue list{};
    int rc = 0;
    each_rccp([&](rmi_rccp *c) {
        if (rc != 0)
            return;
        pthread_mutex_lock(&c->mutex);
        rmi_work_queue items{};
        rc = rmi_alloc_queue_of_work_items(&items, c->n_rcps + 1, ctx);
        auto add = [&](rmi_object *o) {
            if (rc != 0 || (o->bound & s->mask) == 0)
                return;
            const uint32_t n = active_ids(o, dynamic, s->mask, nullptr);
            if (n == 0)
                return;
            rmi_work *w = rmi_queue_take(&items);
            if (w == nullptr) {
                rc = RMI_INTERNAL(ctx);
                return;
            }
            rc = make_item(w, s, o, proc_type, RMI_ARG_ATTR_IDS, n, ctx);
            if (rc == 0)
                active_ids(o, dynamic, s->mask, static_cast<int32_t *>(w->args.data));
            rmi_queue_put(&list, w);
        };
        add(c);
        for (uint32_t t = 0; t < c->rcp_capacity && rc == 0; ++t)
            if (c->rcps[t] != nullptr)
                add(c->rcps[t]);
        pthread_mutex_unlock(&c->mutex);
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_queue_of_work_items(&items, &none);
    });
    if (rc != 0) {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_queue_of_work_items(&list, &none);
        return rc;
    }
    schedule(&list, count);
    return 0;
}

} // namespace

int rmi_proxy_rccp_conn_disconnect(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    *count = 0;
    if (rmi_get_session_client_id(0, s) != 1)
        return 0;
    each_rccp([&](rmi_rccp *c) {
        if ((c->bound & s->mask) == 0)
            return;
        pthread_mutex_lock(&c->mutex);
        const bool last = c->sessions > 0 && --c->sessions == 0;
        pthread_mutex_unlock(&c->mutex);
        if (last && rmi_schedule_connection_changed(s, c, RM_DIZ_DISCONNECTED, ctx) == 0)
            *count += 1;
    });
    return 0;
}

int rmi_proxy_stop_monitor_match_set(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    *count = 0;
    rmi_work_queue list{};
    int rc = 0;
    each_rccp([&](rmi_rccp *c) {
        if (rc != 0)
            return;
        pthread_mutex_lock(&c->mutex);
        if (c->ms_used != 0) {
            rmi_work_queue items{};
            rc = rmi_alloc_queue_of_work_items(&items, c->ms_used, ctx);
            for (uint32_t i = 0; rc == 0 && i < c->ms_capacity; ++i) {
                const rmi_match_set &m = c->match_sets[i];
                if (m.session != s || m.state != 3)
                    continue;
                rmi_work *w = rmi_queue_take(&items);
                if (w == nullptr)
                    break;
                rmi_init_internal_work_item(w, s, c, 36);
                w->arg2.word[0] = i;
                rmi_queue_put(&list, w);
            }
            rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
            rmi_free_queue_of_work_items(&items, &none);
        }
        pthread_mutex_unlock(&c->mutex);
    });
    if (rc != 0) {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_queue_of_work_items(&list, &none);
        return rc;
    }
    schedule(&list, count);
    return 0;
}

int rmi_proxy_disable_per_attr_notification(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    return attr_phase(s, count, false, ctx);
}

int rmi_proxy_stop_monitor_attrs(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    return attr_phase(s, count, true, ctx);
}

int rmi_proxy_unbind_rcps(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    *count = 0;
    rmi_rmcp *rmcp = rmi_API.rmcp;
    if (rmcp == nullptr)
        return 0;
    rmi_work_queue items{}, list{};
    if (const int rc = rmi_alloc_queue_of_work_items(&items, rmcp->n_rccps, ctx))
        return rc;
    int rc = 0;
    each_rccp([&](rmi_rccp *c) {
        if (rc != 0)
            return;
        pthread_mutex_lock(&c->mutex);
        uint32_t n = 0;
        for (uint32_t t = 0; t < c->rcp_capacity; ++t)
            n += c->rcps[t] != nullptr && (c->rcps[t]->bound & s->mask) != 0;
        if (n != 0) {
            rmi_work *w = rmi_queue_take(&items);
            rc = w == nullptr ? RMI_INTERNAL(ctx) : make_item(w, s, c, 13, RMI_ARG_RSRC_INDEXES, n, ctx);
            if (w != nullptr) {
                auto *tokens = static_cast<uint32_t *>(w->args.data);
                for (uint32_t t = 0, k = 0; rc == 0 && t < c->rcp_capacity; ++t)
                    if (c->rcps[t] != nullptr && (c->rcps[t]->bound & s->mask) != 0)
                        tokens[k++] = c->rcps[t]->rcp_token;
                rmi_queue_put(&list, w);
            }
        }
        pthread_mutex_unlock(&c->mutex);
    });
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_queue_of_work_items(&items, &none);
    if (rc != 0) {
        rmi_free_queue_of_work_items(&list, &none);
        return rc;
    }
    schedule(&list, count);
    return 0;
}

int rmi_proxy_unbind_rccps(rmi_session *s, uint32_t *count, rmi_err_ctx *ctx)
{
    *count = 0;
    rmi_rmcp *rmcp = rmi_API.rmcp;
    if (rmcp == nullptr)
        return 0;
    uint32_t n = 0;
    each_rccp([&](rmi_rccp *c) { n += (c->bound & s->mask) != 0; });
    if (n == 0)
        return 0;
    rmi_work *w = nullptr;
    if (const int rc = rmi_alloc_work_item(&w, ctx))
        return rc;
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    if (const int rc = make_item(w, s, rmcp, 9, RMI_ARG_CLASS_IDS, n, ctx)) {
        rmi_free_work_item(w, &none);
        return rc;
    }
    auto *ids = static_cast<uint16_t *>(w->args.data);
    uint32_t k = 0;
    each_rccp([&](rmi_rccp *c) {
        if ((c->bound & s->mask) != 0)
            ids[k++] = c->class_id;
    });
    rmi_schedule_work_item(w);
    *count = 1;
    return 0;
}

const rmi_shutdown_routine rmi_sess_shutdown_routines[9] = {
    nullptr, nullptr, rmi_proxy_rccp_conn_disconnect, rmi_proxy_stop_monitor_match_set,
    rmi_proxy_disable_per_attr_notification, rmi_proxy_stop_monitor_attrs, rmi_proxy_unbind_rcps,
    rmi_proxy_unbind_rccps, nullptr,
};
