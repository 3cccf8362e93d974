// The group objects' data, shared by the controller and the objects.
#ifndef ZT_GSCL_OBJECTS_H
#define ZT_GSCL_OBJECTS_H

#include "gscl.h"

namespace kestiv_gscl_V1 {

static_assert(sizeof(gr_sv_notification_summary_t) == 24, "six 32-bit fields");

enum { GSCL_WAITERS = 4 };

struct GSxClientData {
    GSString _groupName;
    gr_sv_token_t _token = -1;
    kestiv_gscl::GSClientState _state = kestiv_gscl::GS_IAM_IDLE;
    kestiv_gscl::GSClientState _oldstate = kestiv_gscl::GS_IAM_IDLE;
    GSMembershipList _members;
    GSStateValue _currentStateValue;
    GSStateValue _proposedStateValue;
    // Under _wait_mutex only.
    int last_prot_request = -1;
    waitfor_notify_block_t lastntf{0, 0};
    gr_sv_notification_summary_t lastsummary{};
    int isInCallback = 0;
    // Whether a waiter already had the last notice (an n-phase notice nobody waited for
    // still satisfies a waiter that comes late).
    int lastntf_taken = 0;
    // Notices recorded after their callbacks, counted; a vote clears the record of the one
    // it answers only when no later notice came before the vote's call returned.
    unsigned notices_seen = 0, voting_on = 0;
    // notices_seen when a request was issued, while its call runs (else kNotRequesting): a
    // notice that answers the request may be dispatched on another thread before the call
    // returns, and the request's record must not erase it.
    static constexpr unsigned kNotRequesting = ~0u;
    unsigned requesting_from = kNotRequesting;
    waitfor_control_block_t waiters[GSCL_WAITERS];
    GSBaseMutex _wait_mutex;
    GSBaseCondition _wait_cond;

    GSxClientData();
    waitfor_control_block_t *reserve_wfc(kestiv_gscl::gscl_thread_t thread, int where, int onlyMine);
    static void release_wfc(waitfor_control_block_t *b);
    int IsAlreadySatisfied(kestiv_gscl::GSClientType type, waitfor_control_block_t *b);
    static int CanSatisfyWaiter(kestiv_gscl::GSClientType type, waitfor_control_block_t *b,
                                const waitfor_notify_block_t &n, const gr_sv_notification_summary_t &s);
    static void clean_ntf_block(waitfor_notify_block_t *n);
    static void clean_summary_block(gr_sv_notification_summary_t *s);
    static void clean_wfc_block(waitfor_control_block_t *b);
    static void cleanup_for_waitFor(void *data);
};

struct GSxProviderData {
    short _inst_number;
    gr_sv_provider_t _myId;
    GSGroupAttributes _attributes;
    GSString _local_name;
};

struct GSxSubscriberData {
    gr_sv_subscription_ctrl_t _subctrl;
};

// The loaded table (loading it first when needed).
GSAPIRtnCollection_t *gscl_bound();

} // namespace kestiv_gscl_V1

#endif
