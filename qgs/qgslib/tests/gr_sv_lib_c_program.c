/* A client as C programs write one, against the installed header and library: set up
 * with the daemon (gspeer gsd), join g1, take the approved join, propose a state value
 * and take its approval, and quit; each step prints one line. */
#include <poll.h>
#include <stdio.h>
#include <string.h>

#include <gr_sv.h>

/* Sets up a client, joins a group, changes its state value and quits, with the approvals counted
   in done as the only link between the callbacks and main. The approval callback raises the count
   while wait_for dispatches, and main waits for 1 after the join and 2 after the state change
   because the count is not reset. A refused setup, a failing dispatch or a wait that runs out ends
   the program with status 1. */
static int done;

static void n_phase(gr_sv_n_phase_notification_t *n) { (void)n; }
static void approved(gr_sv_approved_notification_t *n)
{
    /* A group may have no state value yet; the null pointer then prints as one dash. Otherwise the
       length bounds the print, so the state needs no terminating zero. */
    const gr_sv_state_value_t *s = n->gs_proposal->gs_current_state_value;
    printf("approved %d changed %d state %.*s\n", (int)n->gs_protocol_type, (int)n->gs_proposal->gs_whats_changed,
           s ? (int)s->gs_length : 1, s ? s->gs_state : "-");
    ++done;
}
static void rejected(gr_sv_rejected_notification_t *n) { (void)n; }
static void announcement(gr_sv_announcement_notification_t *n) { (void)n; }
static void delayed(gr_sv_delayed_error_notification_t *n) { (void)n; }

/* Returns 0 once the count is reached and 1 on a dispatch error or after 3000 rounds of up to 10
   ms, about 30 seconds of silence. */
static int wait_for(gr_sv_descriptor_t fd, int count)
{
    for (int i = 0; i < 3000 && done < count; ++i) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 10);
        if (gr_sv_dispatch(GR_SV_NON_BLOCKING) != GR_SV_OK)
            return 1;
    }
    return done < count;
}

int main(void)
{
    gr_sv_descriptor_t fd = -1;
    gr_sv_responsiveness_t r;
    memset(&r, 0, sizeof r);
    gr_sv_rc_t rc = gr_sv_setup(10, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &r, NULL, NULL, delayed, NULL);
    printf("setup %d library %d runtime %d\n", (int)rc, gr_sv_library_version, gr_sv_runtime_version);
    if (rc != GR_SV_OK)
        return 1;
    gr_sv_group_attributes_t a;
    memset(&a, 0, sizeof a);
    a.gs_sizeof_group_attributes = 40;
    a.gs_num_phases = GR_SV_1_PHASE;
    a.gs_group_default_vote = GR_SV_VOTE_APPROVE;
    a.gs_group_name = "g1";
    gr_sv_proposal_info_t p;
    memset(&p, 0, sizeof p);
    p._gs_protocol_info._gs_join_request.gs_group_attributes = &a;
    p._gs_protocol_info._gs_join_request.gs_n_phase_protocol_callback = n_phase;
    p._gs_protocol_info._gs_join_request.gs_protocol_approved_callback = approved;
    p._gs_protocol_info._gs_join_request.gs_protocol_rejected_callback = rejected;
    p._gs_protocol_info._gs_join_request.gs_announcement_callback = announcement;
    gr_sv_token_t t = -1;
    rc = gr_sv_join(&t, &p);
    printf("join %d token %d\n", (int)rc, t);
    if (wait_for(fd, 1))
        return 1;
    gr_sv_proposal_info_t s;
    memset(&s, 0, sizeof s);
    s._gs_protocol_info._gs_state_change_request.gs_num_phases = GR_SV_1_PHASE;
    /* The length leaves out the terminating zero: "abc" is 3. */
    s._gs_protocol_info._gs_state_change_request.gs_new_state.gs_length = 3;
    s._gs_protocol_info._gs_state_change_request.gs_new_state.gs_state = "abc";
    printf("state change %d\n", (int)gr_sv_change_state_value(t, &s));
    if (wait_for(fd, 2))
        return 1;
    printf("quit %d\n", (int)gr_sv_quit());
    return 0;
}
