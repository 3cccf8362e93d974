/* The group services samples' shared module: the names of every constant of gr_sv.h, the
 * printouts of notifications, proposals, delayed errors, subscriptions and values, and
 * the exerciser's bookkeeping that some printouts keep current (slots a provider left or
 * was expelled from are released, established attributes replace a slot's, ended
 * subscriptions free their entry).
 *
 * Two builds: the exerciser compiles it whole; the sample provider compiles it with
 * SAMPLE_UTILITY_PROVIDER defined, which drops the subscription table and the dialogues,
 * shortens the join information and keeps no attributes or subscription entries.
 *
 * Everything prints to standard output and flushes at the end of each printout. One
 * thread: the printouts change the bookkeeping without locks.
 */
#ifndef ZT_SAMPLE_UTILITY_H
#define ZT_SAMPLE_UTILITY_H

#include <gr_sv.h>

#include <time.h>

/* ---- Bookkeeping (defined in sample_utility.cpp, shared by every module) ------------- */

#define SAMPLE_SLOTS 10
#define SAMPLE_GROUP_NAMES 22
#define SAMPLE_SOURCE_NAMES 11
#define SAMPLE_SUBSCRIPTIONS 33
#define SAMPLE_ADAPTER_TOKENS 12

/* What gs_sizeof_group_attributes holds: the record's size where the interface began
 * (32-bit), which every client sends and compares, not this build's sizeof. */
#define SAMPLE_ATTRIBUTES_MARK 40

/* The separator line (60 characters) and the frame line of notifications (70 '*'). */
extern const char starz[];
extern const char asterisks[];

/* Group slots 0 to 9: the provider token, owned attributes (none when not built), the
 * instance number, whether a join was approved and the provider id the slot was given
 * (-1 after it left). */
extern gr_sv_token_t gid[SAMPLE_SLOTS];
extern gr_sv_group_attributes_t *gattr[SAMPLE_SLOTS];
extern int instance_numbers[SAMPLE_SLOTS];
extern int in_group[SAMPLE_SLOTS];
extern int in_group_count;
extern gr_sv_provider_t provId[SAMPLE_SLOTS];
/* Names per slot (texts the program keeps for its life; "" when empty); group_names 10
 * to 21 are the subscribable membership groups. */
extern const char *group_names[SAMPLE_GROUP_NAMES];
extern const char *source_group_names[SAMPLE_SOURCE_NAMES];
extern const char *prov_local_names[SAMPLE_SOURCE_NAMES];

#ifndef SAMPLE_UTILITY_PROVIDER
/* The subscription table: token (-1 free), control asked for (0 free), owned group name
 * (none free), the number in use, and the adapter-group tokens (-1 free). */
extern gr_sv_token_t sid[SAMPLE_SUBSCRIPTIONS];
extern int subCtrl[SAMPLE_SUBSCRIPTIONS];
extern char *subNames[SAMPLE_SUBSCRIPTIONS];
extern int subscribed_to_count;
extern gr_sv_token_t adapterToken[SAMPLE_ADAPTER_TOKENS];
#endif

/* Restores every table above to its starting contents (the program's start; tests). */
void sample_reset_bookkeeping(void);
/* Gives the slot its own copy of attributes (names duplicated, a missing one stays
 * missing), releasing what it held; none clears the slot's attributes. A slot's
 * attributes and their names are always the slot's own, released with free. */
void sample_set_attributes(int slot, const gr_sv_group_attributes_t *attributes);

/* ---- Name tables: the constant's own name, or after an inline message "Unknown" ------ */

const char *sample_protocol_name(int protocol);
const char *sample_summary_name(int code);
const char *sample_phases_name(int phases);
/* Built in one static buffer of 100 bytes, overwritten by the next call. */
const char *sample_batch_name(int batch);
const char *sample_merge_name(int merge);
const char *sample_responsiveness_name(int type);
const char *sample_changed_name(int bit);
const char *sample_subscription_ctrl_name(int ctrl);
const char *sample_rc_name(int rc);
const char *sample_vote_name(int vote);
const char *sample_leave_reason_name(int reason);
/* "unknown" for any value but the two, without a message. */
const char *sample_adapter_down_name(int reason);

/* ---- Printouts ------------------------------------------------------------------------ */

/* The kinds of notification printout. */
enum sample_kind {
    SAMPLE_RESPONSIVENESS = 0,
    SAMPLE_N_PHASE = 1,
    SAMPLE_APPROVED = 2,
    SAMPLE_REJECTED = 3,
    SAMPLE_ANNOUNCEMENT = 4
};

/* The local time text of t with ctime's newline ("Thu Dec 31 06:42:50 2026\n"). */
const char *sample_time_text(time_t t);
/* "\n[TOD(Dec 17 11:03:49)]" without a newline. */
void sample_time_line(void);
void sample_print_vote(int vote);
void sample_print_subscription_type(int type);
void sample_print_group_attributes(const gr_sv_group_attributes_t *attributes);
void sample_print_join_info(int slot);
/* kind 1: a state value, any other: a provider message. */
void sample_print_value(int kind, int length, const char *bytes);
/* The exerciser's short form: "Length[%d] Value[<first int><the rest as text>]". */
void sample_print_value_form(int length, const char *bytes);
/* notification points at the record of the kind. */
void sample_print_notification(int slot, const void *notification, enum sample_kind kind);
void sample_print_delayed_error(const gr_sv_delayed_error_notification_t *notification);
void sample_print_failing_request(int protocol, gr_sv_token_t token, const gr_sv_proposal_info_t *request);
void sample_print_special_data(const gr_sv_special_data_t *special);
void sample_print_ip_membership(const gr_sv_subscription_notification_t *notification);

#ifndef SAMPLE_UTILITY_PROVIDER
/* Frees the entry of a dissolved subscription on the way. */
void sample_print_subscription(const gr_sv_subscription_notification_t *notification);
/* The subscription entry of a token, or -1 (printing that it is absent). */
int sample_find_subscription(gr_sv_token_t token);
/* Frees a subscription entry: token -1, control 0, name released, count decremented. */
void sample_free_subscription(int entry);
/* The adapterToken entry of a token, or -1 (printing "It's not adapter group token."). */
int sample_find_adapter_token(gr_sv_token_t token);
#endif

#endif
