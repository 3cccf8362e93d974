/*
 * Runs a client session whose own thread dispatches events while the test's thread registers and
 * waits. Each registration hands the library a slot with the session and a tag, and the callback
 * uses it to file a copy of the event under that tag. One mutex guards the filed events and the
 * slot list.
 */
#include "resmond_evflow_mc.h"

#include <chrono>

#include <mc_api.h>

namespace rsmtest {

namespace {

// Gives -1 for types not listed, the same value on_event files for an event without attributes.
int64_t number_of(const mc_attribute_t &a)
{
    switch (a.mc_at_dtype) {
    case ZT_INT32: return a.mc_at_value.val_int32;
    case ZT_UINT32: return a.mc_at_value.val_uint32;
    case ZT_INT64: return a.mc_at_value.val_int64;
    case ZT_UINT64: return static_cast<int64_t>(a.mc_at_value.val_uint64);
    default: return -1;
    }
}

void event_cb(mc_sess_hndl_t sess, mc_event_2_t *e, void *arg)
{
    McEventSession::on_event(sess, e, arg);
}

} // namespace

McEventSession::McEventSession()
{
    zt_contact_t local{ZT_CONTACT_LOCAL, {}};
    mc_sess_hndl_t s = 0;
    if (int rc = mc_start_session_2(&local, 1, 0, &s); rc != 0) {
        failure = "mc_start_session_2: " + std::to_string(rc);
        return;
    }
    sess_ = s;
    dispatcher_ = std::thread([s] { mc_dispatch_1(s, MC_DISPATCH_OPTS_ASSIGN); });
}

McEventSession::~McEventSession()
{
    if (sess_ != 0)
        mc_end_session_1(static_cast<mc_sess_hndl_t>(sess_));
    // Callbacks run on this thread and use the slots, so it must end before they are deleted.
    if (dispatcher_.joinable())
        dispatcher_.join();
    for (Slot *s : slots_)
        delete s;
}

void McEventSession::on_event(uint64_t, void *event, void *arg)
{
    auto *e = static_cast<mc_event_2_t *>(event);
    auto *slot = static_cast<Slot *>(arg);
    // Copied first: the event's attributes must not be read once it is freed.
    McEvent out{e->mc_event_flags, e->mc_error.mc_errnum, e->mc_attr_count > 0 ? number_of(e->mc_attrs[0]) : -1};
    mc_free_response_1(e);
    std::lock_guard<std::mutex> g(slot->self->mu_);
    slot->self->events_[slot->tag].push_back(out);
    slot->self->cv_.notify_all();
}

int64_t McEventSession::reg_handle(const Handle &h, const char *expr, const char *rearm, uint32_t options, int tag)
{
    // Kept until the destructor even if the registration fails.
    auto *slot = new Slot{this, tag};
    {
        std::lock_guard<std::mutex> g(mu_);
        slots_.push_back(slot);
    }
    mc_reg_rsp_t *r = nullptr;
    const int rc = mc_reg_event_handle_bp_2(static_cast<mc_sess_hndl_t>(sess_), &r, options, handle_of(h), nullptr,
                                            0, (zt_char_t *)expr, (zt_char_t *)rearm, event_cb, slot);
    if (rc != 0) {
        failure = "mc_reg_event_handle_bp_2: " + std::to_string(rc);
        return -1;
    }
    const int64_t error = r != nullptr ? r->mc_error.mc_errnum : -1;
    if (r != nullptr)
        mc_free_response_1(r);
    return error;
}

std::vector<McEvent> McEventSession::events(int tag)
{
    std::lock_guard<std::mutex> g(mu_);
    return events_[tag];
}

bool McEventSession::wait_events(int tag, size_t n, int ms)
{
    std::unique_lock<std::mutex> g(mu_);
    // n is the total since the session began: with 2 events filed, n = 2 returns at once and n = 3
    // waits for one more.
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return events_[tag].size() >= n; });
}

} // namespace rsmtest
