/* The provider of the group services guide (docs/groupservices-guide.md): it joins a
 * group, and once the group has as many providers as asked, the one of instance 1
 * proposes a new state value; every provider prints what it is told and quits when it
 * sees that state approved.
 *
 *   guide_provider GROUP INSTANCE PROVIDERS
 *
 * Build: cc guide_provider.c $(pkg-config --cflags --libs gr_sv_r) -o guide_provider
 */
#include <gr_sv.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int instance, providers_wanted, proposed, done, failed;
static gr_sv_token_t token = -1;

/* Every provider proposes at most once: one state change for the whole group. */
static void propose(void)
{
    static char hello[] = "hello";
    gr_sv_proposal_info_t p;
    memset(&p, 0, sizeof p);
    p._gs_protocol_info._gs_state_change_request.gs_num_phases = GR_SV_1_PHASE;
    p._gs_protocol_info._gs_state_change_request.gs_new_state.gs_length = (int32_t)strlen(hello);
    p._gs_protocol_info._gs_state_change_request.gs_new_state.gs_state = hello;
    proposed = 1;
    printf("proposing the state \"%s\": rc %d\n", hello, (int)gr_sv_change_state_value(token, &p));
}

/* The record and all it points to belong to the library until the callback returns. */
static void approved(gr_sv_approved_notification_t *n)
{
    const gr_sv_proposal_t *p = n->gs_proposal;
    const unsigned count = p->gs_current_providers ? p->gs_current_providers->gs_count : 0;
    printf("approved %s, whats_changed 0x%x, group of %u\n", gr_sv_get_protocol_name(n->gs_protocol_type),
           (unsigned)p->gs_whats_changed, count);
    if (n->gs_protocol_type == GR_SV_JOIN && instance == 1 && !proposed && count == (unsigned)providers_wanted)
        propose();
    if (n->gs_protocol_type == GR_SV_STATE_VALUE_CHANGE && p->gs_current_state_value) {
        printf("the state is now \"%.*s\"\n", (int)p->gs_current_state_value->gs_length,
               p->gs_current_state_value->gs_state);
        done = 1;
    }
}

/* A one-phase group votes on nothing: these are called only in N-phase protocols, on a
 * rejection, or when the daemon is lost. */
static void n_phase(gr_sv_n_phase_notification_t *n)
{
    printf("n-phase %s: approving\n", gr_sv_get_protocol_name(n->gs_protocol_type));
    gr_sv_vote(n->gs_provider_token, GR_SV_VOTE_APPROVE, NULL, NULL, GR_SV_NULL_VOTE);
}
static void rejected(gr_sv_rejected_notification_t *n)
{
    printf("rejected %s\n", gr_sv_get_protocol_name(n->gs_protocol_type));
}
static void announcement(gr_sv_announcement_notification_t *n)
{
    printf("announcement, summary 0x%x\n", (unsigned)n->gs_summary_code);
    if (n->gs_summary_code & GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY)
        done = failed = 1;
}
static void delayed_error(gr_sv_delayed_error_notification_t *n)
{
    printf("delayed error %d on %s\n", (int)n->gs_delayed_return_code, gr_sv_get_protocol_name(n->gs_protocol_type));
    done = failed = 1;
}

int main(int argc, char **argv)
{
    if (argc != 4 || (instance = atoi(argv[2])) < 1 || (providers_wanted = atoi(argv[3])) < 1) {
        fprintf(stderr, "usage: guide_provider GROUP INSTANCE PROVIDERS\n");
        return 2;
    }
    setvbuf(stdout, NULL, _IOLBF, 0);

    /* 1. Connect to this node's daemon: no responsiveness checks, no deactivate script. */
    gr_sv_descriptor_t fd = -1;
    gr_sv_responsiveness_t responsiveness;
    memset(&responsiveness, 0, sizeof responsiveness);
    gr_sv_rc_t rc = gr_sv_setup(GR_SV_INTERFACE_VERSION, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &responsiveness, NULL,
                                NULL, delayed_error, NULL);
    if (rc != GR_SV_OK) {
        fprintf(stderr, "gr_sv_setup: rc %d\n", (int)rc);
        return 1;
    }

    /* 2. Join: one-phase joins and failures, every vote approving by default. */
    gr_sv_group_attributes_t attributes;
    memset(&attributes, 0, sizeof attributes);
    attributes.gs_version = 1;
    attributes.gs_sizeof_group_attributes = 40; /* the record mark, not sizeof */
    attributes.gs_client_version = 1;
    attributes.gs_batch_control = GR_SV_NO_BATCHING;
    attributes.gs_num_phases = GR_SV_1_PHASE;
    attributes.gs_source_reflection_num_phases = GR_SV_1_PHASE;
    attributes.gs_group_default_vote = GR_SV_VOTE_APPROVE;
    attributes.gs_merge_control = GR_SV_DISSOLVE_MERGE;
    attributes.gs_group_name = argv[1];
    gr_sv_proposal_info_t join;
    memset(&join, 0, sizeof join);
    join._gs_protocol_info._gs_join_request.gs_group_attributes = &attributes;
    join._gs_protocol_info._gs_join_request.gs_provider_instance = (int16_t)instance;
    join._gs_protocol_info._gs_join_request.gs_provider_local_name = "guide";
    join._gs_protocol_info._gs_join_request.gs_n_phase_protocol_callback = n_phase;
    join._gs_protocol_info._gs_join_request.gs_protocol_approved_callback = approved;
    join._gs_protocol_info._gs_join_request.gs_protocol_rejected_callback = rejected;
    join._gs_protocol_info._gs_join_request.gs_announcement_callback = announcement;
    if ((rc = gr_sv_join(&token, &join)) != GR_SV_OK) {
        fprintf(stderr, "gr_sv_join: rc %d\n", (int)rc);
        return 1;
    }

    /* 3. The dispatch loop: the callbacks of all that has arrived run inside one call of
     *    gr_sv_dispatch, on this thread (so a notice after the state change may still
     *    be told before the loop ends). */
    while (!done) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, -1) < 0)
            continue;
        if ((rc = gr_sv_dispatch(GR_SV_NON_BLOCKING)) != GR_SV_OK) {
            fprintf(stderr, "gr_sv_dispatch: rc %d\n", (int)rc);
            return 1;
        }
    }

    /* 4. Quit: the connection closes, and the other providers see this one fail. */
    gr_sv_quit();
    return failed;
}
