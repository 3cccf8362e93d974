#include "resmond_event_mc.h"

#include <poll.h>
#include <time.h>

#include <atomic>
#include <thread>

#include <cu_cluster.h>
#include <mc_api.h>

namespace rsmtest {

namespace {

struct Context {
    McEvents *self;
    uint32_t reg;
};

void on_event(mc_sess_hndl_t, mc_event_2_t *e, void *arg)
{
    auto *c = static_cast<Context *>(arg);
    RegEvent out{c->reg, e->mc_error.mc_errnum, e->mc_event_flags, e->mc_rsrc_hndl.id.id1,
                e->mc_node_name != nullptr ? reinterpret_cast<const char *>(e->mc_node_name) : "",
                e->mc_error.mc_error_msg != nullptr ? reinterpret_cast<const char *>(e->mc_error.mc_error_msg) : "",
                0, e->mc_attr_count};
    if (e->mc_attr_count > 0) {
        const mc_attribute_t &a = e->mc_attrs[0];
        out.value = a.mc_at_dtype == ZT_UINT64 ? static_cast<int64_t>(a.mc_at_value.val_uint64)
                                               : a.mc_at_value.val_int32;
    }
    c->self->add(out);
    mc_free_response_1(e);
}

long long now_ms()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

} // namespace

McEvents::McEvents()
{
    if (!session_.ok()) {
        failure = session_.failure;
        return;
    }
    sess_ = session_.handle();
    if (int rc = mc_get_descriptor_1(static_cast<mc_sess_hndl_t>(sess_), &fd_); rc != 0)
        failure = "mc_get_descriptor_1: " + std::to_string(rc);
}

McEvents::~McEvents()
{
    for (void *c : contexts_)
        delete static_cast<Context *>(c);
}

void McEvents::add(const RegEvent &e)
{
    std::lock_guard<std::mutex> g(m_);
    events_.push_back(e);
}

std::vector<RegEvent> McEvents::events() const
{
    std::lock_guard<std::mutex> g(m_);
    return events_;
}

namespace {

int64_t registered(int rc, mc_reg_rsp_t *r, const char *call, std::string *failure)
{
    int64_t id = -1;
    if (rc != 0)
        *failure = std::string(call) + ": " + std::to_string(rc);
    else if (r == nullptr)
        *failure = std::string(call) + ": no response";
    else if (r->mc_error.mc_errnum != 0)
        *failure = std::string(call) + ": error " + std::to_string(r->mc_error.mc_errnum);
    else
        id = r->mc_registration_id;
    if (r != nullptr)
        mc_free_response_1(r);
    return id;
}

} // namespace

int64_t McEvents::reg_handle(const Handle &h, const char *expr, const char *rearm, uint32_t options,
                             const std::vector<const char *> &attrs)
{
    auto *c = new Context{this, static_cast<uint32_t>(contexts_.size())};
    contexts_.push_back(c);
    std::vector<zt_char_t *> names;
    for (const char *a : attrs)
        names.push_back((zt_char_t *)a);
    mc_reg_rsp_t *r = nullptr;
    const int rc = mc_reg_event_handle_bp_2(static_cast<mc_sess_hndl_t>(sess_), &r, options, handle_of(h),
                                            names.empty() ? nullptr : names.data(),
                                            static_cast<zt_uint32_t>(names.size()), (zt_char_t *)expr,
                                            (zt_char_t *)rearm, on_event, c);
    return registered(rc, r, "mc_reg_event_handle_bp_2", &failure);
}

int64_t McEvents::reg_select(const char *class_name, const char *selection, const char *expr, const char *rearm,
                             uint32_t options)
{
    auto *c = new Context{this, static_cast<uint32_t>(contexts_.size())};
    contexts_.push_back(c);
    mc_reg_rsp_t *r = nullptr;
    const int rc = mc_reg_event_select_bp_2(static_cast<mc_sess_hndl_t>(sess_), &r, options, (zt_char_t *)class_name,
                                            (zt_char_t *)selection, nullptr, 0, (zt_char_t *)expr,
                                            (zt_char_t *)rearm, on_event, c);
    return registered(rc, r, "mc_reg_event_select_bp_2", &failure);
}

uint32_t McEvents::unreg(uint32_t id)
{
    mc_unreg_rsp_t *r = nullptr;
    const int rc = mc_unreg_event_bp_1(static_cast<mc_sess_hndl_t>(sess_), &r, id);
    uint32_t out = 0xFFFFFFFF;
    if (rc != 0)
        failure = "mc_unreg_event_bp_1: " + std::to_string(rc);
    else if (r != nullptr)
        out = r->mc_error.mc_errnum;
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

uint32_t McEvents::query(uint32_t id, uint32_t *count)
{
    mc_query_event_rsp_t *r = nullptr;
    *count = 0;
    // The answer waits until the events it counts were delivered: this thread dispatches
    // them meanwhile.
    std::atomic<bool> done{false};
    int rc = 0;
    std::thread waiter([&] {
        rc = mc_query_event_bp_2(static_cast<mc_sess_hndl_t>(sess_), &r, id);
        done = true;
    });
    while (!done && dispatch_error_ == 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            dispatch_error_ = mc_dispatch_1(static_cast<mc_sess_hndl_t>(sess_), MC_DISPATCH_OPTS_WAIT);
    }
    waiter.join();
    uint32_t out = 0xFFFFFFFF;
    if (rc != 0)
        failure = "mc_query_event_bp_2: " + std::to_string(rc);
    else if (r != nullptr) {
        out = r->mc_error.mc_errnum;
        *count = r->mc_event_count;
    }
    if (r != nullptr)
        mc_free_response_1(r);
    return out;
}

bool McEvents::wait_events(size_t n, int ms)
{
    const long long end = now_ms() + ms;
    while (events().size() < n && dispatch_error_ == 0) {
        const long long left = end - now_ms();
        if (left <= 0)
            return false;
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left < 200 ? left : 200)) > 0)
            dispatch_error_ = mc_dispatch_1(static_cast<mc_sess_hndl_t>(sess_), MC_DISPATCH_OPTS_WAIT);
    }
    return events().size() >= n;
}

std::vector<Handle> define_here(const std::vector<const char *> &names, std::string *failure)
{
    zt_uint64_t me = 0;
    std::vector<Handle> out;
    if (cu_get_node_id_1(&me) != 0) {
        *failure = "cu_get_node_id_1";
        return out;
    }
    McSession s;
    for (const char *name : names) {
        const Handle h = s.define("TestClass", name, me);
        if (h[0] == 0) {
            *failure = s.failure;
            return {};
        }
        out.push_back(h);
    }
    return out;
}

} // namespace rsmtest
