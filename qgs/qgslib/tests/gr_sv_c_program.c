/* A C program of the client interface as its users build it: the installed header alone
 * (C99, every warning an error), no library. It fills the records a join and a setup
 * take, with callbacks of the interface's types, and prints the codes it is asked for
 * and the sizes of the two records with pointers. */
#include <stddef.h>
#include <stdio.h>

#include <gr_sv.h>

static void n_phase(gr_sv_n_phase_notification_t *n) { (void)n; }
static void approved(gr_sv_approved_notification_t *n) { (void)n; }
static void rejected(gr_sv_rejected_notification_t *n) { (void)n; }
static void announced(gr_sv_announcement_notification_t *n) { (void)n; }
static gr_sv_callback_rc_t responsive(gr_sv_responsiveness_notification_t *n)
{
    (void)n;
    return GR_SV_CALLBACK_OK;
}

int main(void)
{
    static char group[] = "demo";
    gr_sv_group_attributes_t attrs = {0};
    gr_sv_proposal_info_t proposal;
    gr_sv_responsiveness_t resp = {GR_SV_PING_RESPONSIVENESS, 10, 5, NULL, 0};
    gr_sv_responsiveness_cb_t *cb = responsive;
    gr_sv_provider_t me;

    attrs.gs_sizeof_group_attributes = 40;
    attrs.gs_num_phases = GR_SV_N_PHASE;
    attrs.gs_group_default_vote = GR_SV_VOTE_APPROVE;
    attrs.gs_group_name = group;
    proposal._gs_protocol_info._gs_join_request.gs_group_attributes = &attrs;
    proposal._gs_protocol_info._gs_join_request.gs_n_phase_protocol_callback = n_phase;
    proposal._gs_protocol_info._gs_join_request.gs_protocol_approved_callback = approved;
    proposal._gs_protocol_info._gs_join_request.gs_protocol_rejected_callback = rejected;
    proposal._gs_protocol_info._gs_join_request.gs_announcement_callback = announced;
    proposal._gs_protocol_info._gs_join_request.gs_merge_callback = NULL;
    me._gs_provider_info._gs_instance_number = 7;
    me._gs_provider_info._gs_node_number = 3;
    if (cb(NULL) != GR_SV_CALLBACK_OK || resp.gs_responsiveness_interval != 10 || me.gs_provider_id == 0 ||
        proposal._gs_protocol_info._gs_join_request.gs_group_attributes->gs_num_phases != 2)
        return 1;

    printf("%d\n%d\n%d\n", GR_SV_OK_SO_FAR == GR_SV_OK, GR_SV_NOT_ADAPTER_GROUP, GR_SV_SUBSCRIBE_ALL_MEMBERSHIP);
    printf("sizes %u %u\n", (unsigned)sizeof(gr_sv_group_attributes_t), (unsigned)sizeof(gr_sv_responsiveness_t));
    return 0;
}
