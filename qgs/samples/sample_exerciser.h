/* The exerciser's own modules: its callbacks (sample_callbacks.cpp), its terminal input,
 * request dialogues, subscriptions and lookups (sample_dialogues.cpp) and the bookkeeping
 * its main module owns (grpexercise.cpp). One thread: every callback runs inside the
 * `d` command's gr_sv_dispatch, so the state below is read and written without locks.
 */
#ifndef ZT_SAMPLE_EXERCISER_H
#define ZT_SAMPLE_EXERCISER_H

#include "sample_utility.h"

#include <gr_sv.h>

/* ---- Modes, name and vote phase (grpexercise.cpp) ---- */
/* -v: instructions at every prompt, rc lines always; -i: `i` asks its parameters. */
extern int verbose;
extern int interactiveInit;
extern int interactiveResponse;
extern int handledResponsiveness;
extern int deact_on_fail_ctrl;
/* The copy's index, from its name, and its program name "<grpexercise3>" (with its length
 * without the zero), which every value it sends starts with. */
extern int sample_index;
extern char *sample_prefix;
extern int sample_prefix_len;
/* The phase number the n-phase callbacks expect next. */
extern int voting_phase;

/* ---- Terminal input (sample_dialogues.cpp) ----
 * Every read goes to descriptor 0 one byte at a time, so that nothing the command loop's
 * select should see waits in a stdio buffer. After the terminal reached end of input
 * every reader answers at once and inputEnded stays set: the loop then quits, a dialogue
 * gives up and a vote rejects. */
extern int inputEnded;
/* One byte, or -1 at end of input. */
int readChar();
/* One key (a command or a vote) read alone: the next line reader skips the rest of its
 * line. */
int readKey();
/* One line into buf (at most size - 1 characters, the rest of a longer line read and
 * dropped, no newline kept); its length, or -1 at end of input before any byte. */
int readLine(char *buf, int size);
/* The first blank-separated word of one line, cut likewise. */
int readWord(char *buf, int size);
/* A decimal number and the character after it (one line); -1 when the line holds no
 * number or at end of input. */
int readNumber();

/* ---- Callbacks (sample_callbacks.cpp) ---- */
gr_sv_callback_rc_t responsivenessCallback(gr_sv_responsiveness_notification_t *notification);
void delayedErrorCallback(gr_sv_delayed_error_notification_t *notification);
void queryCallback(gr_sv_query_notification_t *notification);

/* The five protocol callbacks of one canned join slot. */
struct SlotCallbacks {
    gr_sv_n_phase_cb_t *nPhase;
    gr_sv_approved_cb_t *approved;
    gr_sv_rejected_cb_t *rejected;
    gr_sv_announcement_cb_t *announcement;
    gr_sv_merge_cb_t *merge;
};
extern const SlotCallbacks slotCallbacks[8];
/* By group-table index 0 to 21: the slots' own, the by-name one (8, 9), the membership
 * groups'. */
extern gr_sv_subscription_cb_t *const subCallbacks[22];
extern gr_sv_subscription_cb_t *const pickCallback;

/* ---- Dialogues, subscriptions and lookups (sample_dialogues.cpp) ---- */
/* The token of a joined slot chosen by the user, its slot through slot; -1 when none. */
gr_sv_token_t chooseGroup(int *slot);
/* Builders: fill the token and the request and answer true, or print why not. */
bool buildStateChange(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal);
bool buildProviderMessage(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal);
bool buildLeave(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal);
bool buildExpel(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal);
bool buildAttributeChange(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal);
bool buildGoodbye(gr_sv_token_t *token);
/* New attributes for slot (allocated, the names owned), or none when input ended. */
gr_sv_group_attributes_t *defineGroup(int slot, bool changeMode);
/* Set-up dialogues for `i -i`. */
gr_sv_socket_ctrl_t askSocketControl();
/* An owned path: the default's copy or the word typed. */
char *askDeactivateScript(const char *defaultScript);
gr_sv_responsiveness_t askResponsiveness(const gr_sv_responsiveness_t &defaults);
/* Readers. */
gr_sv_num_phases_t readNumPhases();
gr_sv_batch_ctrl_t readBatchControl();
gr_sv_vote_value_t readDefaultVote();
gr_sv_time_limit_t readTimeLimit(const char *what);
/* An owned copy of one word. */
char *readName(const char *what);
/* Subscriptions. */
gr_sv_rc_t subscribeDialogue();
gr_sv_rc_t unsubscribeDialogue();
/* The first entry of a subscription table in use or free, -1 when there is none. */
int firstFreeSubscription();
int firstFreeAdapter();
/* Lookups of the o, v, c, k and r commands. */
gr_sv_rc_t lookupNodeNumber();
gr_sv_rc_t lookupAdapterRecord();
gr_sv_rc_t lookupAdapterByAddr();
gr_sv_rc_t lookupAdapterById();
gr_sv_rc_t lookupIpAddrById();

/* A new value of 4 + sample_prefix_len + length bytes: the index in host order, the
 * program name without its zero, then the bytes. */
char *stampValue(const char *bytes, int length, int *total);
/* The state value and provider message voted in a phase of the given row (phase modulo
 * 8), each stamped as above or empty; the caller frees both buffers. */
void buildVoteValues(int row, gr_sv_state_value_t *state, gr_sv_provider_message_t *message);

#endif
