/*
 * Registers for events by selection through libmonclient and keeps each event as text. The
 * constructor registers and gets a descriptor; events() polls it and dispatches, which runs
 * on_event to append to got_.
 */
#include "resmond_matchset_mc.h"

#include <poll.h>

#include <mc_api.h>

namespace rsmtest {

// The header's extern declarations give these const objects external linkage; without them they
// would be local to this unit.
const uint32_t kEventAssignNew = MC_EVENT_ASSIGN_NEW_RESOURCE, kEventUnassign = MC_EVENT_UNASSIGN,
               kEventUnassignNoMatch = MC_EVENT_UNASSIGN_NO_MATCH, kRegKeep = MC_REG_OPTS_KEEP_REG;

namespace {

void on_event(mc_sess_hndl_t, mc_event_2_t *e, void *arg)
{
    auto *got = static_cast<std::vector<std::string> *>(arg);
    got->push_back(std::to_string(e->mc_rsrc_hndl.id.id1) + " " + std::to_string(e->mc_event_flags));
    mc_free_response_1(e);
}

} // namespace

SelectRegistration::SelectRegistration(const char *class_name, const char *selection, const char *expression,
                                       uint32_t options)
{
    // On this return errnum and fd_ stay -1, so events() gives an empty list and the destructor
    // frees no descriptor.
    if (!session_.ok()) {
        failure = session_.failure;
        return;
    }
    const auto h = static_cast<mc_sess_hndl_t>(session_.handle());
    mc_reg_rsp_t *r = nullptr;
    const int rc = mc_reg_event_select_bp_2(h, &r, options, const_cast<zt_char_t *>(class_name),
                                            const_cast<zt_char_t *>(selection), nullptr, 0,
                                            const_cast<zt_char_t *>(expression), nullptr, on_event, &got_);
    if (r != nullptr) {
        errnum = static_cast<int>(r->mc_error.mc_errnum);
        mc_free_response_1(r);
    } else {
        failure = "mc_reg_event_select_bp_2: " + std::to_string(rc);
    }
    if (mc_get_descriptor_1(h, &fd_) != 0)
        fd_ = -1;
}

SelectRegistration::~SelectRegistration()
{
    // Members are destroyed after this body, so session_ still exists here.
    if (fd_ >= 0)
        mc_free_descriptor_1(static_cast<mc_sess_hndl_t>(session_.handle()), fd_);
}

std::vector<std::string> SelectRegistration::events(size_t n)
{
    const auto h = static_cast<mc_sess_hndl_t>(session_.handle());
    // got_ is never cleared: events(2) after events(1) counts the first event again.
    while (fd_ >= 0 && got_.size() < n) {
        pollfd p = {fd_, POLLIN, 0};
        // The 30 s limit restarts with each pass.
        if (poll(&p, 1, 30000) <= 0)
            break;
        if (mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT) != 0)
            break;
    }
    return got_;
}

} // namespace rsmtest
