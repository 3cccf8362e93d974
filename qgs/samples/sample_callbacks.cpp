/* The exerciser's callbacks: the three process-wide ones, eight sets of provider callbacks
 * (one per canned join slot, told apart by the slot word in every message) and the
 * membership-group subscription callbacks. The slot sets are one template each, so the
 * sets differ only in their slot number. Votes carry the copy's index and name.
 */
#include "sample_exerciser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Indexed by the template argument S, which also indexes gid, in_group and slotCallbacks: slot 3
// prints "Three" and compares its token with gid[3].
const char *const kSlotWords[8] = {"Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven"};

/* The texts of the provider messages voted with: only their lengths matter. */
const char kMsg0[] = "Phase zero modulo eight, says this.";                 // 35
const char kMsg1[] = "The first phase of eight: a message of some words";   // 49
const char kMsg2[] = "Phase two: approve by default, this.";                // 36
// These are 123 characters; fillRows copies them into row6Message, whose 124th byte stays zero and
// is sent as well.
const char kMsg6[] = "Phase six of eight carries a message of one hundred and twenty-three characters, "
                     "padded out with words to reach the length.";
const char kMsg7[] = "Phase seven, ciao.";
// The lengths in voteRows are written by hand, so this stops the build when one of these texts is
// edited without its number. kMsg7 needs no entry, since fillRows measures it with strlen.
static_assert(sizeof kMsg0 - 1 == 35 && sizeof kMsg1 - 1 == 49 && sizeof kMsg2 - 1 == 36 && sizeof kMsg6 - 1 == 123);

// One canned answer for a voting phase. A null state or message means the vote carries none of
// that kind. The lengths count the bytes to send, so they decide whether a closing zero goes
// along: "Forza azzuri" has 12 characters and is sent as 13 bytes.
struct VoteRow {
    gr_sv_vote_value_t defaultVote;
    const char *state;
    int stateLength;
    const char *message;
    int messageLength;
};

// Sent by length, with no closing zero: the four runs written by fillRows make 8 + 12 + 60 + 40 =
// 120 bytes and fill it exactly.
char row3State[120];
char row4Message[252];
char row6Message[124];
char row7Message[20];

// Row k answers the phases that leave k when divided by 8, so phases 1, 9 and 17 all use row 1.
// The rows pointing at the four char arrays above hold their real bytes only after fillRows has
// run; the defaultVote column does not depend on it.
VoteRow voteRows[8] = {
    {GR_SV_NULL_VOTE, "1111", 4, kMsg0, 35},
    {GR_SV_NULL_VOTE, nullptr, 0, kMsg1, 49},
    {GR_SV_VOTE_APPROVE, "22223333", 8, kMsg2, 36},
    {GR_SV_VOTE_REJECT, row3State, 120, nullptr, 0},
    {GR_SV_NULL_VOTE, nullptr, 0, row4Message, 252},
    {GR_SV_NULL_VOTE, "7654321", 7, nullptr, 0},
    {GR_SV_NULL_VOTE, nullptr, 0, row6Message, 124},
    {GR_SV_VOTE_APPROVE, "Forza azzuri", 13, row7Message, 20},
};

/* Fill the rows whose bytes are counted rather than written out. */
void fillRows() {
    // The buffers are written once per process and later calls leave at once, so buildVoteValues
    // can call this before every vote.
    static bool done = false;
    if (done) return;
    done = true;
    memset(row3State, 'h', 8);
    memset(row3State + 8, 'p', 12);
    memset(row3State + 20, 'L', 60);
    memset(row3State + 80, 'x', 40);
    // The alphabet repeats with no closing zero; 251 % 26 is 17, so the last byte is 'r'.
    for (int i = 0; i < 252; ++i) row4Message[i] = static_cast<char>('a' + i % 26);
    memset(row6Message, 0, sizeof row6Message);
    memcpy(row6Message, kMsg6, 123);
    memset(row7Message, 0, sizeof row7Message);
    memcpy(row7Message, kMsg7, strlen(kMsg7));
    // The text has 18 characters, so 19 - 18 = 1 exclamation mark goes to index 18 and the zero at
    // index 19 stays, which makes the 20 bytes given in voteRows.
    memset(row7Message + strlen(kMsg7), '!', 19 - strlen(kMsg7));
}

/* The fallback message of every reject vote: "Hello World\n" and its zero. */
char fallbackText[] = "Hello World\n";

/* Reject with the fallback message and no default vote. */
void voteReject(gr_sv_token_t token) {
    gr_sv_provider_message_t message{13, fallbackText};
    // No state value goes with this vote. A failure is only printed, so callers return afterwards
    // without learning of it.
    gr_sv_rc_t rc = gr_sv_vote(token, GR_SV_VOTE_REJECT, nullptr, &message, GR_SV_NULL_VOTE);
    if (rc != GR_SV_OK) printf("Strange error code from gr_sv_vote [%s]\n\n", sample_rc_name(rc));
    fflush(stdout);
}

// The first letter is a parameter because the prompt either opens a sentence with 'E' or, with
// 'e', finishes the "try again and please" line printed for an unknown key.
void printVotePrompt(char first) {
    printf("%c%s", first, "nter a vote value: C [Continue]  A [Approve]  R [Reject]\n");
    fputs(" or, to force 'nested' proposals: T [State change] P [PBM]\n", stdout);
    fflush(stdout);
}

/* A nested proposal asked for during a vote. */
void nestedProposal(bool stateChange) {
    fputs("We're in a bad mood aren't we?  Hehehe.\n", stdout);
    gr_sv_token_t token = -1;
    gr_sv_proposal_info_t proposal{};
    const char *call = stateChange ? "gr_sv_change_state_value" : "gr_sv_send_message";
    // The builder runs its whole dialogue on the terminal here, inside the N-phase callback, while
    // the vote is still owed. When it returns false it has already released its buffer, so the
    // else branch has nothing to free.
    bool built = stateChange ? buildStateChange(&token, &proposal) : buildProviderMessage(&token, &proposal);
    if (built) {
        gr_sv_rc_t rc = stateChange ? gr_sv_change_state_value(token, &proposal) : gr_sv_send_message(token, &proposal);
        printf("Your nested %s proposal has been submitted, rc = %s\n", call, sample_rc_name(rc));
        // The library sent a copy: the text buffer is ours to release.
        free(stateChange ? proposal._gs_protocol_info._gs_state_change_request.gs_new_state.gs_state
                         : proposal._gs_protocol_info._gs_message_request.gs_message.gs_message);
    } else {
        // Nothing was sent, so no call's rc exists to show.
        printf("Your nested %s proposal has been submitted, rc = %s\n", call, "could not create");
    }
    fputs(starz, stdout);
    fflush(stdout);
}

/* The vote dialogue; *ended is set when the terminal ended before a vote was given. */
gr_sv_vote_value_t voteDialogue(bool *ended) {
    *ended = false;
    fputs(starz, stdout);
    fputs(starz, stdout);
    printVotePrompt('E');
    for (;;) {
        // Only one byte is taken, so the newline typed after the key stays unread; a later pass or
        // a later vote meets it in the '\n' case and skips it without a new prompt.
        int c = readKey();
        if (c < 0) {
            *ended = true;
            // The value is a filler: the caller sees *ended and votes through voteReject instead
            // of using it.
            return GR_SV_VOTE_REJECT;
        }
        gr_sv_vote_value_t vote;
        const char *outcome;
        switch (c) {
        case '\n':
            continue;
        case 'A': case 'a':
            vote = GR_SV_VOTE_APPROVE;
            outcome = "be approved here and now!\n";
            break;
        case 'C': case 'c':
            vote = GR_SV_VOTE_CONTINUE;
            outcome = "continue yet one more phase!\n";
            break;
        case 'R': case 'r':
            vote = GR_SV_VOTE_REJECT;
            outcome = "be rejected utterly!\n";
            break;
        case 'T': case 't': case 'P': case 'p':
            nestedProposal(c == 'T' || c == 't');
            // nestedProposal returns nothing, so the shared flag is the one sign that the terminal
            // ended during its questions. Without this test the prompt would be printed once more
            // for nobody.
            if (inputEnded) {
                *ended = true;
                return GR_SV_VOTE_REJECT;
            }
            printVotePrompt('E');
            continue;
        default:
            printf("I do not understand your given vote value - %c - try again and please\n", c);
            printVotePrompt('e');
            continue;
        }
        fputs("You have chosen well, grasshopper. This protocol will ", stdout);
        fputs(outcome, stdout);
        fputs(starz, stdout);
        fflush(stdout);
        return vote;
    }
}

// Checks the notice, asks the user for a vote and casts it with the canned values of the phase's
// row. Each path out of here votes once for this phase: every failed check goes through voteReject
// before returning, so the protocol is not left waiting for this provider.
template <int S> void nPhaseCallback(gr_sv_n_phase_notification_t *n) {
    gr_sv_token_t token = n->gs_provider_token;
    sample_time_line();
    printf("N Phase Callback %s called\n", kSlotWords[S]);
    sample_print_notification(S, n, SAMPLE_N_PHASE);
    if (n->gs_notification_type != GR_SV_N_PHASE_NOTIFICATION) {
        fputs("But this wasn't a N-Phase Notification!\n", stdout);
        voteReject(token);
        return;
    }
    // The token must be the one kept for this slot; a notice for another provider is rejected
    // using the token it came with.
    if (token != gid[S]) {
        printf("Provider token = %d my provider token is %d\n", token, gid[S]);
        voteReject(token);
        return;
    }
    if (n->gs_protocol_type > 11 || n->gs_protocol_type < 0) {
        printf("protocol_type %d is not valid request type\n", n->gs_protocol_type);
        voteReject(token);
        return;
    }
    printf("Protocol is %s\n", sample_protocol_name(n->gs_protocol_type));
    fputs("SUMMARY_CODE=", stdout);
    for (int bit = 1; bit <= 4096; bit <<= 1) {
        if (!(n->gs_summary_code & bit)) continue;
        fputs(sample_summary_name(bit), stdout);
        if (bit != 4096) fputs("|", stdout);
    }
    fputs("\n", stdout);
    // A notice without a proposal counts as phase 0, which cannot match once voting_phase has been
    // reset to 1, so it ends in the reject below.
    int phase = n->gs_proposal ? n->gs_proposal->gs_phase_info.gs_phase_number : 0;
    // voting_phase is one counter shared by all slots. It expects 1 for a new protocol and goes up
    // by one per vote, so a skipped or repeated phase, or two protocols voting in turns, ends in a
    // reject. Slots 2, 3 and 4 differ only in the wording.
    if (phase != voting_phase) {
        if (S == 2 || S == 3 || S == 4)
            printf("Phase number not properly incremented, was %d, is now %d, REJECT!.\n", voting_phase, phase);
        else
            printf("Phase number not properly incremented, was %d, is now %d.\n", voting_phase, phase);
        voteReject(token);
        return;
    }
    // Moved on before the dialogue: after phase 1 the next notice must carry 2. The approved and
    // rejected callbacks put it back to 1.
    voting_phase = phase + 1;
    bool ended = false;
    gr_sv_vote_value_t vote = voteDialogue(&ended);
    if (ended) {
        voteReject(token);
        return;
    }
    int k = phase % 8;
    gr_sv_vote_value_t defaultVote = voteRows[k].defaultVote;
    printf("Phase[%d]", phase);
    printf("vote value[%s]", sample_vote_name(vote));
    fputs("default ", stdout);
    printf("vote value[%s]", sample_vote_name(defaultVote));
    fputs("\n", stdout);
    fputs(starz, stdout);
    gr_sv_state_value_t state{};
    gr_sv_provider_message_t message{};
    // Both values are fresh heap copies, or null with length 0 where the row has none; they are
    // released after the vote, and free accepts the null ones.
    buildVoteValues(k, &state, &message);
    gr_sv_rc_t rc = gr_sv_vote(token, vote, &state, &message, defaultVote);
    if (rc != GR_SV_OK) printf("Strange error code from gr_sv_vote [%s]\n\n", sample_rc_name(rc));
    free(state.gs_state);
    free(message.gs_message);
    fflush(stdout);
}

// Tells of an approved protocol and records this slot's membership. Unlike the N-phase callback it
// owes no answer, so a foreign token is only reported.
template <int S> void approvedCallback(gr_sv_approved_notification_t *n) {
    sample_time_line();
    printf("Approved Callback %s called\n", kSlotWords[S]);
    voting_phase = 1;
    sample_print_notification(S, n, SAMPLE_APPROVED);
    // Joins of other providers are approved through this callback too, so in_group keeps the count
    // at one per slot however many join notices arrive.
    if (n->gs_protocol_type == GR_SV_JOIN && in_group[S] == 0) {
        in_group[S] = 1;
        ++in_group_count;
    }
    if (n->gs_provider_token != gid[S])
        printf("Provider token = %d my provider token is %d\n", n->gs_provider_token, gid[S]);
    fflush(stdout);
}

// Ends a protocol as approval does, resetting the phase counter, but leaves in_group alone: a
// rejected join never made the slot a member.
template <int S> void rejectedCallback(gr_sv_rejected_notification_t *n) {
    sample_time_line();
    printf("Rejected Callback %s called\n", kSlotWords[S]);
    voting_phase = 1;
    sample_print_notification(S, n, SAMPLE_REJECTED);
    if (n->gs_provider_token != gid[S])
        printf("Provider token = %d my provider token is %d\n", n->gs_provider_token, gid[S]);
    fflush(stdout);
}

template <int S> void announcementCallback(gr_sv_announcement_notification_t *n) {
    sample_time_line();
    printf("Announce Callback %s called\n", kSlotWords[S]);
    sample_print_notification(S, n, SAMPLE_ANNOUNCEMENT);
    fflush(stdout);
}

template <int S> void mergeCallback(gr_sv_merge_notification_t *) {
    sample_time_line();
    printf("Merge Callback %s called\n", kSlotWords[S]);
    fflush(stdout);
}

// The entry found for the token selects the group name in subNames; a token without an entry is
// reported and its notice is not printed.
template <int S> void slotSubscriptionCallback(gr_sv_subscription_notification_t *n) {
    int entry = sample_find_subscription(n->gs_subscriber_token);
    sample_time_line();
    if (entry < 0) {
        printf("Subscription Callback %s called, with unknown token [%d]\n", kSlotWords[S], n->gs_subscriber_token);
    } else {
        printf("Subscription Callback %s for group [%s] called\n", kSlotWords[S], subNames[entry]);
        sample_print_subscription(n);
    }
    fflush(stdout);
}

/* Labels of the membership-group callbacks by group-table index 10 to 21; 22 is "Pick". */
const char *const kMembershipLabels[13] = {
    "Host Membership",  "Ethernet Membership", "DPN Membership",
    "Token Ring Membership", "FDDI Membership", "RS232 Membership",
    "Target-Mode SCSI Membership", "SLIP Membership", "Myrinet Membership",
    "DPN1 Membership",  "DPNRAW Membership",   "AllAdapter Membership", "Pick"};

// L indexes kMembershipLabels rather than a join slot: 0 to 11 are the membership groups and 12 is
// "Pick".
template <int L> void labelledSubscriptionCallback(gr_sv_subscription_notification_t *n) {
    int entry = sample_find_subscription(n->gs_subscriber_token);
    sample_time_line();
    if (entry < 0) {
        // This message leaves the output unflushed, as the slot sets do not.
        printf("Subscription Callback %s called, with unknown token [%d]\n", kMembershipLabels[L],
               n->gs_subscriber_token);
        return;
    }
    printf("Subscription Callback %s for group [%s] called\n", kMembershipLabels[L], subNames[entry]);
    sample_print_subscription(n);
    fflush(stdout);
}

// The order here must follow the field order of SlotCallbacks, because the set is built by
// position.
template <int S> constexpr SlotCallbacks slotSet() {
    return {nPhaseCallback<S>, approvedCallback<S>, rejectedCallback<S>, announcementCallback<S>, mergeCallback<S>};
}

} // namespace

const SlotCallbacks slotCallbacks[8] = {slotSet<0>(), slotSet<1>(), slotSet<2>(), slotSet<3>(),
                                        slotSet<4>(), slotSet<5>(), slotSet<6>(), slotSet<7>()};

// Used for a group name typed by the user; it is the same function as entries 8 and 9 of
// subCallbacks.
gr_sv_subscription_cb_t *const pickCallback = labelledSubscriptionCallback<12>;

// Indexed like group_names in subscribeDialogue: 0 to 7 are the join slots, 8 and 9 use "Pick",
// and from 10 on the label number is the index minus 10. Index 13 thus gets label 3, "Token Ring
// Membership".
gr_sv_subscription_cb_t *const subCallbacks[22] = {
    slotSubscriptionCallback<0>, slotSubscriptionCallback<1>, slotSubscriptionCallback<2>,
    slotSubscriptionCallback<3>, slotSubscriptionCallback<4>, slotSubscriptionCallback<5>,
    slotSubscriptionCallback<6>, slotSubscriptionCallback<7>, labelledSubscriptionCallback<12>,
    labelledSubscriptionCallback<12>, labelledSubscriptionCallback<0>, labelledSubscriptionCallback<1>,
    labelledSubscriptionCallback<2>, labelledSubscriptionCallback<3>, labelledSubscriptionCallback<4>,
    labelledSubscriptionCallback<5>, labelledSubscriptionCallback<6>, labelledSubscriptionCallback<7>,
    labelledSubscriptionCallback<8>, labelledSubscriptionCallback<9>, labelledSubscriptionCallback<10>,
    labelledSubscriptionCallback<11>};

// Gives the caller stamped copies of a row's state and message, to be released with free. Both
// outputs are cleared first, so a row without one of them yields a null pointer and length 0.
void buildVoteValues(int row, gr_sv_state_value_t *state, gr_sv_provider_message_t *message) {
    fillRows();
    // The mask keeps the index within the eight rows whatever number is passed; 9 gives row 1.
    const VoteRow &r = voteRows[row & 7];
    state->gs_length = 0;
    state->gs_state = nullptr;
    message->gs_length = 0;
    message->gs_message = nullptr;
    if (r.state) state->gs_state = stampValue(r.state, r.stateLength, &state->gs_length);
    if (r.message) message->gs_message = stampValue(r.message, r.messageLength, &message->gs_length);
}

// Answers the daemon's check for this process. The automatic mode says OK without asking, and
// prints just a short mark unless verbose is set; the manual mode blocks on the terminal until a
// number line is read or input ends.
gr_sv_callback_rc_t responsivenessCallback(gr_sv_responsiveness_notification_t *n) {
    handledResponsiveness = 1;
    if (!interactiveResponse && !verbose) {
        fputs("Rcb", stdout);
        fflush(stdout);
        return GR_SV_CALLBACK_OK;
    }
    sample_time_line();
    fputs("Responsiveness Callback called\n", stdout);
    // The check concerns the process and not a provider, so slot 0 is passed as a filler.
    sample_print_notification(0, n, SAMPLE_RESPONSIVENESS);
    if (!interactiveResponse) {
        fputs("Automatic responsiveness response being made.  I'm fine.\n", stdout);
        fflush(stdout);
        return GR_SV_CALLBACK_OK;
    }
    printf("Manual responsiveness mode!!!  You have [%d] seconds to respond!\a\a\a\n",
           n->gs_responsiveness_information.gs_responsiveness_response_time_limit);
    fputs("\nSpecify 0 [to say NOT OK] or anything else [to say OK]:\n", stdout);
    fflush(stdout);
    // readNumber skips blank lines and gives -1 for text without a number, so "yes" counts as OK
    // and only a typed 0, or the end of input, plays dead.
    int answer = readNumber();
    // At the end of input nobody is there to answer: saying alive would be a lie.
    if (answer != 0 && !inputEnded) {
        fputs("Very good, boss.  We are still alive.\n", stdout);
        fflush(stdout);
        return GR_SV_CALLBACK_OK;
    }
    fputs("Sneaky, sneaky.  Playing dead, are we?\n", stdout);
    fflush(stdout);
    return GR_SV_CALLBACK_NOT_OK;
}

void delayedErrorCallback(gr_sv_delayed_error_notification_t *n) {
    sample_time_line();
    fputs("Delayed Error Callback called\n", stdout);
    sample_print_delayed_error(n);
    fflush(stdout);
}

void queryCallback(gr_sv_query_notification_t *) {
    sample_time_line();
    fputs("Query callback called\n", stdout);
    fflush(stdout);
}
