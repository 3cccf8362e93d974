// gscl_probe: one provider or subscriber object of the object library, for tests on a
// node. It prints a line for each callback and for each wait's result; a provider
// votes on the n-phase notices of its own protocols (but its leave) with the votes given, in turn
// (approve once they run out), and approves other providers' protocols from its
// n-phase callback.
//
//   gscl_probe provider GROUP [--instance N] [--phases N] [--votes V,V,...] [--leave]
//                             [--timeout S]
//   gscl_probe subscriber GROUP [--timeout S]
//
// Lines (one each, fields in this order):
//   setup rc=RC
//   join rc=RC name=LOCALNAME          subscribe rc=RC
//   nPhaseCb protocol=P phase=K mine=0|1 members=N
//   approvedCb protocol=P summary=CODES members=N list=L
//   rejectedCb protocol=P summary=CODES members=N list=L
//   announcementCb summary=CODES
//   delayedErrorCb protocol=P rc=RC
//   subscribeCb type=TYPES members=N list=L
//   vote VOTE rc=RC
//   leave rc=RC
//   wait rc=W type=T protocol=R state=STATE members=N
//   dispatch rc=RC                     (the connection ended; the probe exits 1)
// RC, P, VOTE, STATE are the interface's names; W, T, R numbers (-1 for none); L is
// node.instance of each member, comma-separated ("-" for none). It exits 0 when a wait
// says it is no longer a member, 2 on a usage error.
#include <poll.h>
#include <stdarg.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gscl.h>


using namespace kestiv_gscl_V1;

namespace {

pthread_mutex_t out_lock = PTHREAD_MUTEX_INITIALIZER;

void line(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void line(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    pthread_mutex_lock(&out_lock);
    vprintf(fmt, ap);
    fputc('\n', stdout);
    fflush(stdout);
    pthread_mutex_unlock(&out_lock);
    va_end(ap);
}

std::string member_list(GSClient &c)
{
    GSMembershipList m;
    if (!c.getMembers(&m) || m.count() == 0)
        return "-";
    std::string s;
    for (int i = 0; i < m.count(); ++i) {
        char buf[32];
        snprintf(buf, sizeof buf, "%s%d.%d", i ? "," : "", m.at(i)._gs_provider_info._gs_node_number,
                 m.at(i)._gs_provider_info._gs_instance_number);
        s += buf;
    }
    return s;
}

gr_sv_vote_value_t parse_vote(const std::string &v)
{
    if (v == "approve")
        return GR_SV_VOTE_APPROVE;
    if (v == "continue")
        return GR_SV_VOTE_CONTINUE;
    if (v == "reject")
        return GR_SV_VOTE_REJECT;
    return GR_SV_NULL_VOTE;
}

class Provider : public GSProvider {
public:
    Provider(const char *group, short instance) : GSProvider(group, instance) {}

    void nPhaseCb(gr_sv_n_phase_notification_t *n) override
    {
        const gr_sv_proposal_t *p = n->gs_proposal;
        int mine;
        if (n->gs_protocol_type == GR_SV_JOIN)
            mine = getClientState() == kestiv_gscl::GS_IAM_JOINING;
        else if (n->gs_protocol_type == GR_SV_FAILURE_LEAVE)
            mine = 0;
        else
            mine = p && p->gs_proposed_by.gs_provider_id == getId().gs_provider_id;
        line("nPhaseCb protocol=%s phase=%d mine=%d members=%d", gscl_request_type_name(n->gs_protocol_type),
             p ? p->gs_phase_info.gs_phase_number : 0, mine, getMemberCount());
        if (!mine) {
            const gr_sv_rc_t rc = vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE);
            line("vote %s rc=%s", gscl_vote_value_name(GR_SV_VOTE_APPROVE), gscl_rc_name(rc));
        }
    }
    void approvedCb(gr_sv_approved_notification_t *n) override
    {
        line("approvedCb protocol=%s summary=%s members=%d list=%s", gscl_request_type_name(n->gs_protocol_type),
             gscl_summary_code_names(n->gs_summary_code), getMemberCount(), member_list(*this).c_str());
    }
    void rejectedCb(gr_sv_rejected_notification_t *n) override
    {
        line("rejectedCb protocol=%s summary=%s members=%d list=%s", gscl_request_type_name(n->gs_protocol_type),
             gscl_summary_code_names(n->gs_summary_code), getMemberCount(), member_list(*this).c_str());
    }
    void announcementCb(gr_sv_announcement_notification_t *n) override
    {
        line("announcementCb summary=%s", gscl_summary_code_names(n->gs_summary_code));
    }
    void delayedErrorCb(gr_sv_delayed_error_notification_t *n) override
    {
        line("delayedErrorCb protocol=%s rc=%s", gscl_request_type_name(n->gs_protocol_type),
             gscl_rc_name(n->gs_delayed_return_code));
    }
};

class Subscriber : public GSSubscriber {
public:
    explicit Subscriber(const char *group) : GSSubscriber(group, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP) {}
    void subscribeCb(gr_sv_subscription_notification_t *n) override
    {
        line("subscribeCb type=%s members=%d list=%s", gscl_subscription_type_names(n->gs_subscription_type),
             getMemberCount(), member_list(*this).c_str());
    }
    void delayedErrorCb(gr_sv_delayed_error_notification_t *n) override
    {
        line("delayedErrorCb protocol=%s rc=%s", gscl_request_type_name(n->gs_protocol_type),
             gscl_rc_name(n->gs_delayed_return_code));
    }
};

// Reads the daemon's notices as they come; the callbacks run here.
void *dispatcher(void *arg)
{
    auto *ctl = static_cast<GSController *>(arg);
    for (;;) {
        pollfd p{ctl->getGSDescriptor(), POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        const gr_sv_rc_t rc = ctl->dispatch(GR_SV_NON_BLOCKING);
        if (rc != GR_SV_OK) {
            line("dispatch rc=%s", gscl_rc_name(rc));
            exit(1);
        }
    }
    return nullptr;
}

int usage()
{
    fprintf(stderr, "usage: gscl_probe provider GROUP [--instance N] [--phases N] [--votes V,...] [--leave] "
                    "[--timeout S]\n       gscl_probe subscriber GROUP [--timeout S]\n");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string kind = argv[1];
    const char *group = argv[2];
    int instance = 1, phases = 1, timeout = -1;
    bool leave = false;
    std::vector<gr_sv_vote_value_t> votes;
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--instance" && more) {
            instance = atoi(argv[++i]);
        } else if (a == "--phases" && more) {
            phases = atoi(argv[++i]);
        } else if (a == "--timeout" && more) {
            timeout = atoi(argv[++i]);
        } else if (a == "--leave") {
            leave = true;
        } else if (a == "--votes" && more) {
            std::string list = argv[++i];
            size_t start = 0;
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string v = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                const gr_sv_vote_value_t vv = parse_vote(v);
                if (vv == GR_SV_NULL_VOTE)
                    return usage();
                votes.push_back(vv);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else {
            return usage();
        }
    }
    if ((kind != "provider" && kind != "subscriber") || phases < 1)
        return usage();

    GSController ctl;
    const gr_sv_rc_t src = ctl.initialize();
    line("setup rc=%s", gscl_rc_name(src));
    if (src != GR_SV_OK)
        return 1;

    Provider *prov = nullptr;
    Subscriber *subs = nullptr;
    GSClient *client;
    if (kind == "provider") {
        prov = new Provider(group, static_cast<short>(instance));
        gr_sv_group_attributes_t a;
        prov->getGroupAttributes(&a);
        a.gs_num_phases = phases > 1 ? GR_SV_N_PHASE : GR_SV_1_PHASE;
        prov->setGroupAttributes(&a);
        client = prov;
    } else {
        subs = new Subscriber(group);
        client = subs;
    }
    pthread_t th;
    pthread_create(&th, nullptr, dispatcher, &ctl);

    if (prov) {
        const gr_sv_rc_t rc = prov->joinGroup();
        line("join rc=%s name=%s", gscl_rc_name(rc), prov->getLocalName());
        if (rc != GR_SV_OK)
            return 1;
    } else {
        const gr_sv_rc_t rc = subs->subscribeGroup();
        line("subscribe rc=%s", gscl_rc_name(rc));
        if (rc != GR_SV_OK)
            return 1;
    }

    size_t next_vote = 0;
    for (;;) {
        struct timespec ts;
        const struct timespec *abstime = timeout >= 0 ? GSGetAbsTime(&ts, timeout) : nullptr;
        gr_sv_notification_type_t type;
        gr_sv_notification_summary_t summary;
        const kestiv_gscl::GSWaitForRC w = client->waitForNotification(kestiv_gscl::GS_TRIGGER_AFTER_CALLBACK, abstime, &type, &summary);
        line("wait rc=%d type=%d protocol=%d state=%s members=%d", static_cast<int>(w), static_cast<int>(type),
             w == kestiv_gscl::GS_WAITFOR_RECEIVED ? static_cast<int>(summary.gs_protocol_type) : -1,
             kestiv_gscl::gscl_GSClientStateName(client->getClientState()), client->getMemberCount());
        if (w == kestiv_gscl::GS_WAITFOR_NOT_A_MEMBER || w == kestiv_gscl::GS_WAITFOR_NOT_REQUESTED)
            break;
        if (!prov || w != kestiv_gscl::GS_WAITFOR_RECEIVED)
            continue;
        // A leaving provider does not vote on its own leave.
        if (type == GR_SV_N_PHASE_NOTIFICATION && summary.gs_protocol_type != GR_SV_LEAVE) {
            const gr_sv_vote_value_t v = next_vote < votes.size() ? votes[next_vote++] : GR_SV_VOTE_APPROVE;
            const gr_sv_rc_t rc = prov->vote(v, GR_SV_VOTE_APPROVE);
            line("vote %s rc=%s", gscl_vote_value_name(v), gscl_rc_name(rc));
        } else if (leave && summary.gs_protocol_type == GR_SV_JOIN &&
                   prov->getClientState() == kestiv_gscl::GS_IAM_JOINED) {
            leave = false;
            const gr_sv_rc_t rc = prov->leaveGroup(0u, phases > 1 ? GR_SV_N_PHASE : GR_SV_1_PHASE, 0);
            line("leave rc=%s", gscl_rc_name(rc));
        }
    }
    // The dispatching thread may be inside a callback of the object: end without
    // destroying it.
    fflush(stdout);
    _exit(0);
}
