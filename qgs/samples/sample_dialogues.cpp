/* The exerciser's terminal dialogues: the group choice, the request builders, the
 * group-definition and set-up dialogues, the small readers, the subscription table's
 * dialogues and lookups, and the node and adapter lookups. All input is read from
 * descriptor 0 a byte at a time (the command loop selects on it, so nothing may wait in a
 * stdio buffer); what does not fit a reader's buffer is read and dropped, and the end of
 * input makes every dialogue give up.
 */
#include "sample_exerciser.h"

#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

// Turns typed answers into filled gr_sv requests, set-up values and lookups. Bytes enter through
// readChar; readKey, readLine, readWord and readNumber build on it, and the dialogues ask through
// those. Five builders share a frame: beginBuilder picks a joined group, readProtocol gets phases
// and time limit, the request's own questions follow, and endBuilder closes. True hands the caller
// the buffers hung on the proposal; false leaves none behind. The subscription dialogues call the
// library themselves and keep sid, subCtrl and subNames in step. Readers return ordinary-looking
// values at the end of input, so callers test this shared flag.
int inputEnded = 0;

namespace {
/* A key was just read alone (a command or a vote): the rest of its line is still unread. */
bool keyLinePending = false;
} // namespace

namespace {

/* Sizes of the reader buffers: a buffer of n bytes takes n - 1 characters. */
constexpr int kPhasesLine = 80;
constexpr int kNameWord = 80;
constexpr int kAnswerLine = 160;
// Larger than both value limits below, so an overlong value normally reaches readValueText and is
// cut there with a message; only what exceeds this buffer is dropped silently by readLine.
constexpr int kValueBuffer = 2504;
constexpr int kFlagLine = 300;
constexpr int kAddressWord = 32;
// Room for 11 characters, just enough for the longest int, "-2147483648".
constexpr int kTokenWord = 12;
// Also the size of wordNumber's local array, so no caller may pass it a larger size.
constexpr int kIdWord = 52;
constexpr int kNumberLine = 80;

// This limit and the next count the whole stamped value, meaning the 4 index bytes and the prefix
// as well as the typed text.
constexpr int kStateLimit = 256;
constexpr int kMessageLimit = 2048;
// The number of table entries scanned. subscribeDialogue's test for a count above 32 expresses the
// same limit: 33 subscriptions fill the table.
constexpr int kSubscriptions = 33;
constexpr int kAdapterTokens = 12;
// This menu number and the next lie outside the table's 0 to 21, so they cannot be mistaken for a
// group index.
constexpr int pickIdx = 99;
constexpr int listIdx = 999;

/* Attributes carry 40 as their record mark (the wire length of the record). */
constexpr int16_t kAttributesMark = 40;

// Subscriptions to these groups also have their token kept in adapterToken, which is scanned with
// the same bound of 12.
const char *const kAdapterGroups[kAdapterTokens] = {
    "allAdapterMembership", "enMembership", "dpnRawMembership", "dpnMembership", "dpn1Membership", "trMembership",
    "fddiMembership",       "rs232Membership", "tmscsiMembership", "slipMembership", "atmMembership", "myriMembership"};

/* Which slot names the dialogues replaced (and so own); the initial ones are literals. */
bool ownedGroupName[10];
bool ownedSourceName[11];
bool ownedLocalName[11];

// Stores a copy, so the caller keeps its own string. The old entry is freed only if an earlier
// call put it there, as freeing a literal would be undefined. The old one goes first, so name must
// not be the table's own string.
void replaceName(const char **table, bool *owned, int index, const char *name) {
    if (owned[index]) free(const_cast<char *>(table[index]));
    table[index] = strdup(name);
    owned[index] = true;
}

bool isSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

/* Drop what is left of the current line. */
void dropLine(int c) {
    while (c >= 0 && c != '\n') c = readChar();
}

void printUnjoined(const char *lastLine) {
    fputs("Unfortunately, since you haven't yet joined any groups, that wouldn't be\n", stdout);
    fputs(" a very good idea, would it, bucko?  Try again later, after you convince\n", stdout);
    fputs(lastLine, stdout);
    fputs(starz, stdout);
    fflush(stdout);
}

constexpr const char *kLeaveMeAlone = " some group to allow you to join.  Otherwise, leave me alone.\n";
constexpr const char *kTooBad = " some group to allow you to join.  Otherwise, just too bad.\n";

/* The common frame's second half: phases and, for N phases, a time limit. */
bool readProtocol(int slot, const char *timeLimitText, gr_sv_num_phases_t *phases, gr_sv_time_limit_t *limit) {
    printf("\nNow that you've chosen group [%s], we need the protocol information:\n", group_names[slot]);
    *phases = readNumPhases();
    *limit = 0;
    // The question is asked for N phases only; a one-phase request keeps the limit of 0 set just
    // before.
    if (*phases == GR_SV_N_PHASE) *limit = readTimeLimit(timeLimitText);
    // The phase count may be just the fallback given at the end of input, so the flag decides
    // whether the answers count.
    return !inputEnded;
}

/* The frame's first half: the question, the no-group answer, the group choice. */
bool beginBuilder(const char *question, const char *joinedLine, const char *unjoinedEnding, gr_sv_token_t *token,
                  int *slot) {
    fputs(starz, stdout);
    fputs(question, stdout);
    // Tested before chooseGroup, whose menu would have no entry to choose.
    if (in_group_count <= 0) {
        printUnjoined(unjoinedEnding);
        return false;
    }
    if (joinedLine) fputs(joinedLine, stdout);
    *token = chooseGroup(slot);
    // chooseGroup gives -1 both when the user runs out of tries and when input ends; a token of -1
    // therefore means no group throughout these builders.
    return *token != -1;
}

void endBuilder() {
    fputs("Thank you.  Will now submit your proposal.\n", stdout);
    fputs(starz, stdout);
    fflush(stdout);
}

/* The typed text stamped with the index and name, cut to limit; the caller releases the
 * buffer once the request is sent (the library sends a copy). */
bool readValueText(const char *prompt, int limit, const char *cutMessage, gr_sv_num_phases_t phases,
                   gr_sv_time_limit_t timeLimit, const char *valueWords, char **bytes, int32_t *length) {
    fputs(prompt, stdout);
    fflush(stdout);
    // Zeroed, so the bytes after the prefix form a closed string for the printf below even when
    // the typed line is empty.
    char *buffer = static_cast<char *>(calloc(1, kValueBuffer));
    // The same layout as stampValue: the index as 4 raw bytes, then the prefix without a zero,
    // then the text. The text is read straight into its place, so no second copy is needed.
    memcpy(buffer, &sample_index, 4);
    memcpy(buffer + 4, sample_prefix, sample_prefix_len);
    int textLen = readLine(buffer + 4 + sample_prefix_len, kValueBuffer - 4 - sample_prefix_len);
    if (textLen < 0) {
        free(buffer);
        return false;
    }
    // With a prefix of 10 bytes and 250 typed characters the total is 264; under the limit of 256
    // the last 8 characters are not sent, though the line printed below still shows them.
    int total = 4 + sample_prefix_len + textLen;
    if (total > limit) {
        // cutMessage is itself the format and must take exactly one int.
        printf(cutMessage, total);
        total = limit;
    }
    // Printing starts at buffer + 4 because the first four bytes are a binary number and would not
    // print as text; the index is shown through %d instead.
    printf("You have chosen [%s] with time limit of [%d] and a %s of:\n%d%s\n", sample_phases_name(phases), timeLimit,
           valueWords, sample_index, buffer + 4);
    *bytes = buffer;
    *length = total;
    return true;
}

// The format must take an int and two strings, in that order. Entries whose token is -1 are free
// and are skipped, so the printed indexes can have gaps.
void listSubscriptions(const char *format) {
    for (int i = 0; i < kSubscriptions; ++i)
        if (sid[i] != -1) printf(format, i, subNames[i], sample_subscription_ctrl_name(subCtrl[i]));
}

bool isAdapterGroup(const char *name, bool byName) {
    for (const char *g : kAdapterGroups) {
        // A typed "dpnRawMembership" is not counted as an adapter group; the same name chosen from
        // the table is.
        if (byName && strcmp(g, "dpnRawMembership") == 0) continue;
        if (strcmp(g, name) == 0) return true;
    }
    return false;
}

/* An IP address typed as a dotted quad, into ip4 in network order (the library's). */
bool readAddress(gr_sv_ip_addr *address, char *word) {
    fputs("Enter an IP address (for example 192.168.1.10):\n", stdout);
    fflush(stdout);
    if (readWord(word, kAddressWord) < 0) return false;
    printf("%s\n", word);
    memset(address, 0, sizeof *address);
    struct in_addr in {};
    // If the word is not a dotted quad, the address stays all zero and the function still returns
    // true, so the lookup is made and its return code tells the result. False is kept for the end
    // of input.
    if (inet_pton(AF_INET, word, &in) == 1) address->ip4 = in.s_addr;
    return true;
}

// Differs from readNumber in its failures: text without digits gives 0 here, not -1, and -1 stands
// for the end of input. The size must not exceed kIdWord.
int wordNumber(int size) {
    char word[kIdWord];
    if (readWord(word, size) < 0) return -1;
    return atoi(word);
}

/* Token and member id for k and r. */
void readMemberId(gr_sv_token_t *token, gr_sv_provider_t *member) {
    fputs("Enter subscriber token:\n", stdout);
    fflush(stdout);
    *token = wordNumber(kTokenWord);
    fputs("Enter the node number for provider id:(e.g. 1 )", stdout);
    fflush(stdout);
    int node = wordNumber(kIdWord);
    printf("input node number:%d, ", node);
    fputs("Enter the instance number for provider id:(e.g. 0 )", stdout);
    fflush(stdout);
    int instance = wordNumber(kIdWord);
    printf("input instance number:%d, ", instance);
    // The typed numbers are narrowed to the 16-bit fields of the provider id, while the lines
    // above echo them as typed.
    member->_gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    member->_gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
}

// Needs an out buffer of at least INET_ADDRSTRLEN bytes and takes ip4 in network order. Returning
// out lets the call stand directly among printf's arguments.
const char *dottedQuad(uint32_t ip4, char *out) {
    struct in_addr in {};
    in.s_addr = ip4;
    inet_ntop(AF_INET, &in, out, INET_ADDRSTRLEN);
    return out;
}

// These two keep null pointers away from %s, where they would be undefined; this one also shows an
// empty name as a space.
const char *orSpace(const char *text) { return text && *text ? text : " "; }
const char *orEmpty(const char *text) { return text ? text : ""; }

void printResponsivenessSettings(const gr_sv_responsiveness_t &r) {
    printf("Responsiveness parameters specified:  Type[%s]\n", sample_responsiveness_name(r.gs_responsiveness_type));
    // Interval, limit and counter fields are printed only for a real check type.
    if (r.gs_responsiveness_type == GR_SV_NO_RESPONSIVENESS) return;
    printf("Interval[%d seconds] Response time limit[%d seconds]\n", r.gs_responsiveness_interval,
           r.gs_responsiveness_response_time_limit);
    if (r.gs_responsiveness_type == GR_SV_COUNTER_RESPONSIVENESS) {
        // The location is a number typed at the terminal: it is shown, never read from.
        printf(" Counter location[%lx] Counter length[%d] Current value[\n",
               static_cast<unsigned long>(reinterpret_cast<uintptr_t>(r.gs_counter_location)), r.gs_counter_length);
        fputs("]\n", stdout);
    }
}

} // namespace

/* ---- Terminal input ---- */

int readChar() {
    // Once the end has been seen, descriptor 0 is not read again, so a terminal that could deliver
    // more after an end mark does not revive a half-abandoned dialogue.
    if (inputEnded) return -1;
    unsigned char c;
    for (;;) {
        ssize_t n = read(0, &c, 1);
        if (n == 1) return c;
        // A signal that interrupts the read is no end of input; the read is simply repeated. Other
        // errors are treated like the end.
        if (n < 0 && errno == EINTR) continue;
        inputEnded = 1;
        return -1;
    }
}

// For single-key commands and votes. It notes whether the rest of the key's line is still unread,
// so that a following readLine does not take that newline for an empty answer.
int readKey() {
    int c = readChar();
    keyLinePending = c >= 0 && c != '\n';
    return c;
}

// Returns the stored length, 0 for an empty line, or -1 if input ended before a character came. A
// last line without a newline is still returned with its length, with inputEnded already set.
int readLine(char *buf, int size) {
    int len = 0;
    int c = readChar();
    // The end of the key's line is not this dialogue's line.
    if (keyLinePending && c == '\n') c = readChar();
    keyLinePending = false;
    if (c < 0) {
        if (size > 0) buf[0] = '\0';
        return -1;
    }
    while (c >= 0 && c != '\n') {
        // The excess is read but not stored, so the rest of an overlong line is not taken as the
        // answer to the next question.
        if (len < size - 1) buf[len++] = static_cast<char>(c);
        c = readChar();
    }
    buf[len] = '\0';
    return len;
}

int readWord(char *buf, int size) {
    // No special treatment of a key's newline is needed here, since the loop below skips all
    // leading white space, newlines included.
    keyLinePending = false;
    int c = readChar();
    while (c >= 0 && isSpace(c)) c = readChar();
    if (c < 0) {
        buf[0] = '\0';
        return -1;
    }
    int len = 0;
    while (c >= 0 && !isSpace(c)) {
        if (len < size - 1) buf[len++] = static_cast<char>(c);
        c = readChar();
    }
    buf[len] = '\0';
    // c is the character that ended the word. If it was the newline, nothing more is read;
    // otherwise the rest of the line is discarded, so "alpha beta" yields "alpha" alone.
    dropLine(c);
    return len;
}

// Returns -1 for the end of input, for text without a leading number and for a typed -1. Callers
// that must tell these apart look at inputEnded. Blank lines are skipped, so pressing Enter alone
// keeps it waiting.
int readNumber() {
    char line[kNumberLine];
    keyLinePending = false;
    int c = readChar();
    while (c >= 0 && isSpace(c)) c = readChar();
    if (c < 0) return -1;
    int len = 0;
    while (c >= 0 && c != '\n') {
        if (len < kNumberLine - 1) line[len++] = static_cast<char>(c);
        c = readChar();
    }
    line[len] = '\0';
    char *end = nullptr;
    errno = 0;
    long value = strtol(line, &end, 10);
    // strtol leaves end at the start when it finds no digits. Trailing text is ignored, so "12abc"
    // gives 12.
    if (end == line) return -1;
    // Clamping comes before the cast, so where long is wider than int 2147483648 becomes
    // 2147483647 instead of wrapping to a negative number.
    if (value > INT_MAX) value = INT_MAX;
    if (value < INT_MIN) value = INT_MIN;
    return static_cast<int>(value);
}

/* ---- The group choice and the builders ---- */

gr_sv_token_t chooseGroup(int *slotOut) {
    // The slot is -1 unless a choice succeeds. Callers that need only the token may pass null.
    if (slotOut) *slotOut = -1;
    // With one group there is nothing to ask, so no input is consumed here and the next reader may
    // still meet the newline of the command key.
    if (in_group_count == 1) {
        for (int slot = 0; slot < 10; ++slot) {
            if (!in_group[slot]) continue;
            fputs("I would ask you to which group is this proposal to be targeted, but since\n", stdout);
            printf(" you are only in the group named [%s] you are going to use that one!\n", group_names[slot]);
            if (slotOut) *slotOut = slot;
            return gid[slot];
        }
    }
    // Counts the wrong answers: four get a message and another try, the fifth gives up with -1.
    for (int wrong = 1;; ++wrong) {
        fputs("You need to specify to which group this proposal is targeted.\n", stdout);
        printf(" There are [%d] groups to choose from, choose one by its index number:\n", in_group_count);
        for (int slot = 0; slot < 10; ++slot)
            if (in_group[slot]) printf("  Index[%d]: Group name[%s]\n", slot, group_names[slot]);
        fputs("Your choice, please?", stdout);
        fflush(stdout);
        int choice = readNumber();
        // Tested before the choice is looked at, so a number cut off by the end of input is not
        // accepted either.
        if (inputEnded) return -1;
        // The range test comes first because it guards the in_group index.
        if (choice >= 0 && choice <= 9 && in_group[choice]) {
            printf("You have chosen group [%s].  Good luck.\n", group_names[choice]);
            if (slotOut) *slotOut = choice;
            return gid[choice];
        }
        switch (wrong) {
        case 1:
            printf("I'm sorry, there is no valid group at index [%d]!  Try again!\n", choice);
            break;
        case 2:
            printf("I'm sorry, there is no valid group at index [%d]!  Concentrate!\n", choice);
            break;
        case 3:
            printf("Look, [%d] is NOT a valid index.  Read the instructions...\n", choice);
            break;
        case 4:
            fputs("I don't know about you, but I have better things to do than to\n", stdout);
            fputs("sit in this silly loop with you giving me invalid index values\n", stdout);
            printf("such as [%d]!!  Please try one more time.\n", choice);
            break;
        default:
            printf("I am very sorry.  5 chances to pick %d valid index number.  Buut\n", in_group_count);
            fputs("nnoooo.  Well, time to give it up.  I'm outta here.\n", stdout);
            fflush(stdout);
            return -1;
        }
    }
}

// Fills the token and the proposal of a state change, but sends nothing. After true the caller
// owns gs_new_state.gs_state and frees it once the request is made, as nestedProposal does.
bool buildStateChange(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal) {
    int slot = -1;
    if (!beginBuilder("\nSo, you want to change the group's state value?\n", nullptr, kLeaveMeAlone, token, &slot))
        return false;
    gr_sv_state_change_request_t &r = proposal->_gs_protocol_info._gs_state_change_request;
    if (!readProtocol(slot, "for the state value change protocol", &r.gs_num_phases, &r.gs_time_limit)) return false;
    if (!readValueText("Please enter your proposed state value, anything up to 256 bytes:\n", kStateLimit,
                       "Your given state value is %d bytes long, I'm truncating it to 256 bytes.\n", r.gs_num_phases,
                       r.gs_time_limit, "proposed state", &r.gs_new_state.gs_state, &r.gs_new_state.gs_length))
        return false;
    endBuilder();
    return true;
}

bool buildProviderMessage(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal) {
    int slot = -1;
    if (!beginBuilder("\nSo, you want to ship a provider message?\n", nullptr, kLeaveMeAlone, token, &slot))
        return false;
    // The message twin of buildStateChange, with gs_message.gs_message as the buffer the caller
    // must free and a limit of 2048 bytes.
    gr_sv_message_request_t &r = proposal->_gs_protocol_info._gs_message_request;
    if (!readProtocol(slot, "for the provider message protocol", &r.gs_num_phases, &r.gs_time_limit)) return false;
    if (!readValueText("Please enter your provider message, anything up to 2048 bytes:\n", kMessageLimit,
                       "Your given message is %d bytes long, I'm truncating it to 2048 bytes.\n", r.gs_num_phases,
                       r.gs_time_limit, "provider_message", &r.gs_message.gs_message, &r.gs_message.gs_length))
        return false;
    endBuilder();
    return true;
}

bool buildLeave(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal) {
    int slot = -1;
    if (!beginBuilder("So you want to leave a group?  You leave me, almost, speechless.\n",
                      "\nQuitter. When your group needs you, you want to run?\n", kLeaveMeAlone, token, &slot))
        return false;
    gr_sv_leave_request_t &r = proposal->_gs_protocol_info._gs_leave_request;
    if (!readProtocol(slot, "for the leave protocol", &r.gs_num_phases, &r.gs_time_limit)) return false;
    fputs("Please enter your voluntary leave code (any integer value).\n", stdout);
    fflush(stdout);
    int code = readNumber();
    // The flag and not the value is tested, because -1 is a valid leave code.
    if (inputEnded) return false;
    // A negative code is stored as its unsigned counterpart, so -1 becomes 4294967295; the line
    // below prints it as typed.
    r.gs_leave_code = static_cast<uint32_t>(code);
    printf("You have chosen [%s] with time limit of [%d] and a leave code of [%d].\n", sample_phases_name(r.gs_num_phases),
           r.gs_time_limit, code);
    endBuilder();
    return true;
}

bool buildExpel(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal) {
    int slot = -1;
    if (!beginBuilder("So you want to expel a provider?  A heartless, but necessary, act.\n",
                      "\nBrutal.  Nuke someone!\n", kTooBad, token, &slot))
        return false;
    gr_sv_expel_request_t &r = proposal->_gs_protocol_info._gs_expel_request;
    if (!readProtocol(slot, "for the expel protocol", &r.gs_num_phases, &r.gs_time_limit)) return false;
    fputs("How many providers do you want to expel?\n", stdout);
    fflush(stdout);
    int count = readNumber();
    // Text without a number reads as -1 and so is asked again. The end of input also gives a value
    // below 1 and is caught inside the loop, which would otherwise never end.
    while (count < 1) {
        if (inputEnded) return false;
        printf("An expel protocol with no one (count==%d) to expel is kind of useless!\n", count);
        fputs("How many providers to expel?\n", stdout);
        fflush(stdout);
        count = readNumber();
    }
    // From here on each early return must release this array; r receives it only at the end, so a
    // failed dialogue leaves no dangling pointer in the proposal.
    auto *providers = static_cast<gr_sv_provider_t *>(calloc(count, sizeof(gr_sv_provider_t)));
    if (!providers) return false;
    for (int i = 0; i < count; ++i) {
        int instance = 0, node = 0;
        char word[kIdWord];
        do {
            printf("Enter 'instance_number/node_number' of provider number %d: ", i + 1);
            fflush(stdout);
            if (readWord(word, sizeof word) < 0) {
                free(providers);
                return false;
            }
        } while (sscanf(word, "%d/%d", &instance, &node) != 2);
        // The order typed is instance first, then node: "2/5" is instance 2 on node 5. A word that
        // does not give both numbers is asked for again by the loop above.
        providers[i]._gs_provider_info._gs_instance_number = static_cast<int16_t>(instance);
        providers[i]._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    }
    bool onePhase = r.gs_num_phases == GR_SV_1_PHASE;
    fputs("In which phase should the deactivate script be executed?\n", stdout);
    fputs(" If 0 (zero) is given, the deactivate script will not be executed.\n", stdout);
    if (onePhase) {
        fputs(" Since you specified a 1-phase expel, the deactivate script phase\n", stdout);
        fputs(" must be 0 (zero) or 1 (one).\n", stdout);
    }
    int phase;
    for (;;) {
        fputs("Deactivate script execution phase: ", stdout);
        fflush(stdout);
        phase = readNumber();
        if (inputEnded) {
            free(providers);
            return false;
        }
        if (phase < 0)
            printf("Invalid value [%d] given!  Must be greater than or equal to zero!\n", phase);
        else if (onePhase && phase > 1)
            printf("Invalid value [%d] given for 1-phase expel.  Must be 0 or 1.\n", phase);
        else
            break;
    }
    // Stays null when phase is 0 or the user declines, and null is then what the request carries.
    char *flag = nullptr;
    if (phase != 0) {
        printf("You specified a non-zero deactivate script execution phase (%d).\n", phase);
        fputs(" Do you want to specify a deactivate script flag (0 [no] -- 1 [yes]? ", stdout);
        fflush(stdout);
        int want = readNumber();
        // Any answer but 0 counts as yes, including text that readNumber turns into -1.
        if (want != 0 && !inputEnded) {
            fputs(" Enter flag (maximum 256 bytes): ", stdout);
            fflush(stdout);
            flag = static_cast<char *>(calloc(1, kFlagLine));
            if (readLine(flag, kFlagLine) < 0) {
                free(flag);
                flag = nullptr;
            }
        }
        // Covers both the yes/no answer and the flag line. flag may be null here, which free
        // accepts.
        if (inputEnded) {
            free(flag);
            free(providers);
            return false;
        }
    }
    printf("You have chosen [%s] with time limit of [%d] and a deactivation phase of [%d].\n",
           sample_phases_name(r.gs_num_phases), r.gs_time_limit, phase);
    if (flag) printf(" Deactivation script flag: %s\n", flag);
    printf("Providers being expelled: count [%d] victim%s[", count, count == 1 ? " " : "s ");
    for (int i = 0; i < count; ++i)
        printf("%d/%d ", providers[i]._gs_provider_info._gs_instance_number,
               providers[i]._gs_provider_info._gs_node_number);
    fputs("]\n", stdout);
    // The request takes over providers and flag, so they are not freed here; they must live until
    // the proposal has been submitted.
    r.gs_expel_list.gs_count = static_cast<uint32_t>(count);
    r.gs_expel_list.gs_providers = providers;
    r.gs_deactivate_phase = phase;
    r.gs_deactivate_flag = flag;
    endBuilder();
    return true;
}

bool buildAttributeChange(gr_sv_token_t *token, gr_sv_proposal_info_t *proposal) {
    int slot = -1;
    if (!beginBuilder("\nSo, you want to change the group's attributes?\n", nullptr, kLeaveMeAlone, token, &slot))
        return false;
    gr_sv_attribute_change_request_t &r = proposal->_gs_protocol_info._gs_attribute_change_request;
    if (!readProtocol(slot, "for the attribute change protocol", &r.gs_num_phases, &r.gs_time_limit)) return false;
    // Change mode asks only for the attributes and leaves the names alone. A null result means
    // that input ended, and defineGroup has then freed its own memory.
    gr_sv_group_attributes_t *attributes = defineGroup(slot, true);
    if (!attributes) return false;
    printf("You have chosen [%s] with time limit of [%d] and attributes:\n", sample_phases_name(r.gs_num_phases),
           r.gs_time_limit);
    sample_print_group_attributes(attributes);
    // The record goes to the caller together with the proposal, so it must outlive the request.
    r.gs_group_attributes = attributes;
    r.gs_backlevel_providers = nullptr;
    endBuilder();
    return true;
}

// Needs only a token, so it skips readProtocol and passes null for the slot; chooseGroup still
// does the choosing.
bool buildGoodbye(gr_sv_token_t *token) {
    fputs(starz, stdout);
    fputs("\nSo, you want to say goodbye to a group?\n", stdout);
    if (in_group_count <= 0) {
        printUnjoined(kLeaveMeAlone);
        return false;
    }
    *token = chooseGroup(nullptr);
    return *token != -1;
}

// Asks for a whole attribute record and returns it on the heap, or null if input ended on the way.
// For a new group it also updates the slot's group, source and local names and its instance
// number. The questions run through to the end even without input, since each reader then returns
// a fallback; the flag is tested once, at the bottom.
gr_sv_group_attributes_t *defineGroup(int slot, bool changeMode) {
    auto *a = static_cast<gr_sv_group_attributes_t *>(calloc(1, sizeof(gr_sv_group_attributes_t)));
    a->gs_version = 10;
    a->gs_sizeof_group_attributes = kAttributesMark;
    fputs(changeMode ? "You desire to change the group's attributes.  Brave!\n"
                     : "Awesome!  You're going to build a group from scratch!  Good move!\n",
          stdout);
    fputs("Please define your group's attributes in response to each prompt.\n", stdout);
    fputs(" 'Client version' (any integer): ", stdout);
    fflush(stdout);
    a->gs_client_version = static_cast<int16_t>(readNumber());
    a->gs_batch_control = readBatchControl();
    fputs("Please specify the number of phases for joins and failure protocols:\n", stdout);
    a->gs_num_phases = readNumPhases();
    a->gs_time_limit = a->gs_num_phases == GR_SV_N_PHASE ? readTimeLimit("join/failure protocol time limit") : 0;
    a->gs_group_default_vote = readDefaultVote();
    fputs("Please specify the merge control setting:\n", stdout);
    fputs("\t1:GR_SV_DISSOLVE_MERGE\n\t2:GR_SV_LARGER_MERGE\n\t3:GR_SV_SMALLER_MERGE\n\t4:GR_SV_DONTCARE_MERGE\n",
          stdout);
    fputs(" setting desired: ", stdout);
    fflush(stdout);
    switch (readNumber()) {
    case 2: a->gs_merge_control = GR_SV_LARGER_MERGE; break;
    case 3: a->gs_merge_control = GR_SV_SMALLER_MERGE; break;
    case 4: a->gs_merge_control = GR_SV_DONTCARE_MERGE; break;
    // Anything but 2, 3 or 4, text and out-of-range numbers included, selects the dissolve setting
    // without asking again.
    default: a->gs_merge_control = GR_SV_DISSOLVE_MERGE; break;
    }
    // Shared by the two paths that need these questions: every attribute change, and a new group
    // that names a source group.
    auto reflection = [&] {
        fputs("Please specify the number of phases for source-reflection protocols:\n", stdout);
        a->gs_source_reflection_num_phases = readNumPhases();
        a->gs_source_reflection_time_limit =
            a->gs_source_reflection_num_phases == GR_SV_N_PHASE ? readTimeLimit("source-reflection time limit") : 0;
    };
    if (changeMode) {
        reflection();
    } else {
        char *name = readName("the group's name");
        a->gs_group_name = name;
        // The record keeps name itself while the table gets a copy, so freeing the record later
        // does not touch group_names.
        if (name) replaceName(group_names, ownedGroupName, slot, name);
        fputs("Do you want to specify a source-group name (0[no] 1[yes])? ", stdout);
        fflush(stdout);
        if (readNumber() != 0 && !inputEnded) {
            char *source = readName("the source-group's name");
            a->gs_source_group_name = source;
            if (source) replaceName(source_group_names, ownedSourceName, slot, source);
            reflection();
        } else {
            // An empty string on the heap, not a literal, so that gs_source_group_name can be
            // freed in the same way on every path.
            a->gs_source_group_name = strdup("");
            a->gs_source_reflection_num_phases = GR_SV_1_PHASE;
            a->gs_source_reflection_time_limit = 0;
        }
        fputs("Please specify the provider instance number\n", stdout);
        printf(" (if negative, use as offset and add to [%d]): ", instance_numbers[slot]);
        fflush(stdout);
        int instance = readNumber();
        if (!inputEnded) {
            // A negative answer moves the number up by its size: with 5 stored, -2 gives 7. Zero
            // or a positive answer replaces the stored number.
            if (instance < 0)
                instance_numbers[slot] += -static_cast<long>(instance) > INT_MAX ? INT_MAX : -instance;
            else
                instance_numbers[slot] = instance;
        }
        // The attribute record has no place for this name, so it goes into prov_local_names alone
        // and the temporary copy is freed at once.
        char *local = readName("the provider's local name");
        if (local) {
            replaceName(prov_local_names, ownedLocalName, slot, local);
            free(local);
        }
    }
    // Changes already made to the name tables stay, as those hold their own copies. Unasked names
    // are null from calloc, which free accepts.
    if (inputEnded) {
        free(a->gs_group_name);
        free(a->gs_source_group_name);
        free(a);
        return nullptr;
    }
    return a;
}

/* ---- Set-up dialogues ---- */

gr_sv_socket_ctrl_t askSocketControl() {
    fputs("Please specify the client's socket control attribute.\n", stdout);
    fputs("Enter: 0 (NO SIGNAL) other number (NO SIGNAL | WITH ADAPTER INFO) : ", stdout);
    fflush(stdout);
    // Only an answer that reads as 0 gives the plain setting; text without a number and the end of
    // input both read as -1 and take the other branch.
    if (readNumber() == 0) {
        fputs("Using GR_SV_NO_SOCKET_SIGNAL!  Good idea.\n", stdout);
        return GR_SV_SOCKET_NO_SIGNAL;
    }
    fputs("Using GR_SV_SOCKET_NO_SIGNAL | GR_SV_ENABLE_ADAPTER_INFO !\n", stdout);
    return GR_SV_ENABLE_ADAPTER_INFO;
}

// Always returns a new heap string, also when the default is kept, so the caller can free the
// result without knowing which path was taken.
char *askDeactivateScript(const char *defaultScript) {
    printf("The default deactivate script is[%s].\n  Keep it (0 [no] 1 [yes])? ", defaultScript);
    fflush(stdout);
    // Any answer but 0, including text and the end of input, keeps the default.
    if (readNumber() != 0 || inputEnded) {
        printf("Keeping default deactivatate script [%s].\n", defaultScript);
        return strdup(defaultScript);
    }
    fputs("Specify new deactivate script path name:\n", stdout);
    fflush(stdout);
    char word[kNameWord];
    if (readWord(word, sizeof word) < 0) return strdup(defaultScript);
    return strdup(word);
}

// Returns the settings by value. Without interactiveInit the defaults are shown and used and no
// input is consumed; otherwise the answers start from a zeroed record and do not inherit from the
// defaults.
gr_sv_responsiveness_t askResponsiveness(const gr_sv_responsiveness_t &defaults) {
    if (!interactiveInit) {
        printResponsivenessSettings(defaults);
        fflush(stdout);
        return defaults;
    }
    gr_sv_responsiveness_t r{};
    fputs("What kind of responsiveness?\n 1 [Ping]  2 [Counter]  3 [None]: ", stdout);
    fflush(stdout);
    switch (readNumber()) {
    case 2:
        fputs("Using GR_SV_COUNTER_RESPONSIVENESS (currently not supported by GRSV)!\n", stdout);
        r.gs_responsiveness_type = GR_SV_COUNTER_RESPONSIVENESS;
        break;
    case 1:
        fputs("Using GR_SV_PING_RESPONSIVENESS.  Good idea.\n", stdout);
        r.gs_responsiveness_type = GR_SV_PING_RESPONSIVENESS;
        break;
    // Also reached at the end of input, so the remaining questions are then skipped altogether.
    default:
        fputs("No responsiveness checks?  You a coward, or what?\n", stdout);
        r.gs_responsiveness_type = GR_SV_NO_RESPONSIVENESS;
        break;
    }
    if (r.gs_responsiveness_type != GR_SV_NO_RESPONSIVENESS) {
        fputs("Specify the interval (in seconds) between responsiveness checks: ", stdout);
        fflush(stdout);
        r.gs_responsiveness_interval = static_cast<uint32_t>(readNumber());
        fputs("Specify time limit (in seconds) for response to responsiveness check: ", stdout);
        fflush(stdout);
        r.gs_responsiveness_response_time_limit = static_cast<gr_sv_time_limit_t>(readNumber());
        if (r.gs_responsiveness_type == GR_SV_COUNTER_RESPONSIVENESS) {
            fputs("Specify counter location for responsiveness check: ", stdout);
            fflush(stdout);
            char word[kNameWord];
            if (readWord(word, sizeof word) >= 0)
                r.gs_counter_location = reinterpret_cast<void *>(strtoul(word, nullptr, 16));
            fputs("Specify counter length for responsiveness check: ", stdout);
            fflush(stdout);
            r.gs_counter_length = static_cast<uint32_t>(readNumber());
        }
    }
    printResponsivenessSettings(r);
    // Without checks there is nothing to respond to, so interactiveResponse keeps its earlier
    // value in that case.
    if (r.gs_responsiveness_type != GR_SV_NO_RESPONSIVENESS) {
        fputs("\nDo you want to respond manually or automatically to all responsiveness\n", stdout);
        fputs(" notifications?  If auto, then we will always return OK.  If manual, you\n", stdout);
        fputs(" will be able to specify OK or NOT_OK at notification time.\n", stdout);
        fputs(" Specify 'A' [auto] or 'M' [manual] (default is auto): ", stdout);
        fflush(stdout);
        char line[kAnswerLine];
        int len = readLine(line, sizeof line);
        // Only the first character counts. An empty line or the end of input falls to automatic.
        // The flag set here is what responsivenessCallback later reads to decide whether to ask.
        if (len > 0 && (line[0] == 'M' || line[0] == 'm')) {
            fputs("Manual responsiveness responses!\n", stdout);
            interactiveResponse = 1;
        } else {
            fputs("Automatic responsiveness responses!\n", stdout);
            interactiveResponse = 0;
        }
    }
    fflush(stdout);
    return r;
}

/* ---- Readers ---- */

gr_sv_num_phases_t readNumPhases() {
    for (;;) {
        fputs("Number of phases('1' or 'N'): ", stdout);
        fflush(stdout);
        char line[kPhasesLine];
        int len = readLine(line, sizeof line);
        // One phase is the answer that needs no time limit, so the end of input does not lead to a
        // further question.
        if (len < 0) return GR_SV_1_PHASE;
        // Only the first character is looked at, so "10" also means one phase. An empty line
        // leaves a zero here, matches nothing and is asked again.
        if (line[0] == '1') return GR_SV_1_PHASE;
        if (line[0] == 'N' || line[0] == 'n') return GR_SV_N_PHASE;
        printf("Very sorry, but [%c] is not acceptable for number of phases.\n", line[0]);
    }
}

gr_sv_batch_ctrl_t readBatchControl() {
    fputs("Please specify the group's batch control attribute.\n", stdout);
    for (;;) {
        fputs("Enter: 0 (no batching) 1 (joins only) 2 (failures only) 3 (joins and failures)\n", stdout);
        fputs("       (add 4 for deact-on-failure, i.e., 5=deact-on-failure & joins)\n", stdout);
        fflush(stdout);
        int value = readNumber();
        // Must come before the range test: at the end of input the value is normally -1, and the
        // loop would go on asking forever.
        if (inputEnded) return GR_SV_NO_BATCHING;
        // The basic choice 0 to 3 plus an optional 4 gives at most 7, so 6 means failures only
        // together with deact-on-failure.
        if (value >= 0 && value <= 7) return static_cast<gr_sv_batch_ctrl_t>(value);
        printf("Invalid batch control entry [%d].  Try again.\n", value);
    }
}

gr_sv_vote_value_t readDefaultVote() {
    fputs("Please specify the group's default vote attribute.\n", stdout);
    for (;;) {
        fputs("Enter: 0 (APPROVE) 1 (REJECT)\n", stdout);
        fflush(stdout);
        int value = readNumber();
        // The end of input yields a reject, but defineGroup then drops the whole record, so the
        // value is not used there.
        if (inputEnded) return GR_SV_VOTE_REJECT;
        if (value == 0) return GR_SV_VOTE_APPROVE;
        if (value == 1) return GR_SV_VOTE_REJECT;
        printf("Invalid default vote entry [%d].  Try again.\n", value);
    }
}

gr_sv_time_limit_t readTimeLimit(const char *what) {
    printf("Please specify time limit for %s.\n", what);
    fputs(" In seconds, range 0 (no time limit) to 65,535: ", stdout);
    fflush(stdout);
    // When the read fails it is the -1 of readNumber that gets converted, so readProtocol and
    // defineGroup look at inputEnded before the limit is used.
    return static_cast<gr_sv_time_limit_t>(readNumber());
}

// Gives a heap copy that the caller must free, or null at the end of input. A name is one word of
// at most 79 characters; the rest of its line is dropped.
char *readName(const char *what) {
    printf("Specify %s.\n", what);
    fflush(stdout);
    char word[kNameWord];
    if (readWord(word, sizeof word) < 0) return nullptr;
    return strdup(word);
}

/* ---- Subscriptions ---- */

int firstFreeSubscription() {
    // A token of -1 marks a free entry, so gaps left by earlier subscriptions are filled before
    // higher entries are used.
    for (int i = 0; i < kSubscriptions; ++i)
        if (sid[i] == -1) return i;
    return -1;
}

int firstFreeAdapter() {
    for (int i = 0; i < kAdapterTokens; ++i)
        if (adapterToken[i] == -1) return i;
    return -1;
}

gr_sv_rc_t subscribeDialogue() {
    // Refused before any question and with GR_SV_NOT_OK, whereas a dialogue given up at the end of
    // input returns GR_SV_OK, because no request failed.
    if (subscribed_to_count > 32) {
        fputs("\nYou cannot subscribe to any more groups!\n", stdout);
        fflush(stdout);
        return GR_SV_NOT_OK;
    }
    int index;
    for (;;) {
        fputs("Groups available for subscription.  Specify index of group:\n", stdout);
        printf("%5s   %-16s%10s   %-16s\n", "index", "name", "index", "name");
        for (int i = 0; i < 22; ++i) {
            if (i % 2 == 0)
                printf("%5d   %-16s", i, group_names[i]);
            else
                printf("%10d   %-16s\n", i, group_names[i]);
        }
        printf("%5d   %s\n", pickIdx, "Specify a group name");
        printf("%5d   %s\n", listIdx, "List current subscriptions");
        fputs("Desired index: ", stdout);
        fflush(stdout);
        index = readNumber();
        if (inputEnded) return GR_SV_OK;
        if (index == listIdx) {
            if (subscribed_to_count <= 0) {
                fputs("No current subscriptions!\n", stdout);
            } else {
                printf("Current subscriptions:\n%5s   %20s     %s\n", "index", "group name", "current subscriptions");
                listSubscriptions("%5d   %20s     %s\n");
            }
            // Listing is no choice, so the whole menu is shown again.
            continue;
        }
        if (index == pickIdx || (index >= 0 && index <= 21)) break;
        printf("Um, sorry about this, but the index [%d] is invalid.  Try again.\n", index);
    }
    char *name;
    if (index == pickIdx) {
        name = readName("group name for subscription");
        if (!name) return GR_SV_OK;
    } else {
        // Copied although the table entry would do, so that name is a heap string on both paths
        // and one free at the end is right for either.
        name = strdup(group_names[index]);
    }
    printf("You are subscribing to group [%s]!  Specify subscription type:\n", name);
    // Suggestions for the menu only. Any value from 1 to 78 is accepted, so 3, which is not
    // listed, passes too.
    static const int kControls[] = {1, 2, 4, 6, 8, 14, 15, 78, 30};
    int control;
    for (;;) {
        printf("Specify a value between %d and %d.  You may specify one of the specific\n", 1, 78);
        fputs("following flag values, or combine them.\n", stdout);
        fputs("Value:   Subscription control:\n", stdout);
        for (int c : kControls) printf("%5d   %s\n", c, sample_subscription_ctrl_name(c));
        fputs("\nYour choice: ", stdout);
        fflush(stdout);
        control = readNumber();
        if (inputEnded) {
            free(name);
            return GR_SV_OK;
        }
        if (control >= 1 && control <= 78) break;
        printf("Um, sorry about this, but the index [%d] is out of range.  Try again.\n", control);
    }
    gr_sv_token_t token = -1;
    gr_sv_proposal_info_t proposal{};
    gr_sv_subscribe_request_t &r = proposal._gs_protocol_info._gs_subscribe_request;
    r.gs_subscription_control = static_cast<gr_sv_subscription_ctrl_t>(control);
    r.gs_subscription_group = name;
    // The index that chose the group also chooses its callback, so group_names and subCallbacks
    // must keep the same order. A typed name has no index and takes pickCallback.
    r.gs_subscription_callback = index == pickIdx ? pickCallback : subCallbacks[index];
    gr_sv_rc_t rc = gr_sv_subscribe(&token, &proposal);
    if (rc == GR_SV_OK) {
        printf("Subscription request accepted.  Token == %d\n", token);
        int entry = firstFreeSubscription();
        if (entry >= 0) {
            // The three arrays are filled under one entry number: listSubscriptions prints them
            // together, and the subscription callbacks take the group name from subNames. That
            // name is a further copy, because name is freed below.
            sid[entry] = token;
            subCtrl[entry] = control;
            subNames[entry] = strdup(name);
            // An adapter group's token is kept a second time in adapterToken. If those 12 places
            // are taken, the subscription itself still stands and only this second record is left
            // out.
            if (isAdapterGroup(name, index == pickIdx)) {
                int adapter = firstFreeAdapter();
                if (adapter >= 0)
                    adapterToken[adapter] = token;
                else
                    printf("All %d adapter-group tokens are taken; token [%d] is not kept as an adapter group.\n",
                           kAdapterTokens, token);
            }
            // Counted only when an entry was filled, so the count stays in step with the tokens in
            // sid.
            ++subscribed_to_count;
        }
        if (subscribed_to_count > 32) fputs("\nYou cannot subscribe to any more groups!\n", stdout);
    } else {
        printf("Problem with subscription: %s\n", sample_rc_name(rc));
    }
    free(name);
    fputs(starz, stdout);
    fflush(stdout);
    return rc;
}

gr_sv_rc_t unsubscribeDialogue() {
    if (subscribed_to_count <= 0) {
        fputs("\nYou have no current subscriptions.  Cannot unsubscribe!\n\n", stdout);
        fputs(starz, stdout);
        fflush(stdout);
        return GR_SV_OK;
    }
    int index;
    for (;;) {
        fputs("You are currently subscribed to the following.  Specify an index:\n", stdout);
        printf("%5s %20s Current subscriptions\n", "index", "name");
        listSubscriptions("%5d %20s %s\n");
        fputs("Desired index: ", stdout);
        fflush(stdout);
        index = readNumber();
        // Nothing was requested yet, so giving up is reported as GR_SV_OK.
        if (inputEnded) return GR_SV_OK;
        // The bounds are tested before sid is indexed. Free entries are refused too, since the
        // listing has gaps where tokens are -1.
        if (index >= 0 && index < kSubscriptions && sid[index] != -1) break;
        printf("Um, sorry about this, but the index [%d] is invalid.  Try again.\n", index);
    }
    printf("You wish to unsubscribe from group [%s]!\n", subNames[index]);
    gr_sv_rc_t rc = gr_sv_unsubscribe(sid[index]);
    // The entry is given up only when the library accepted the request; after a failure it stays
    // in the table and can be tried again. Its token and name are printed before
    // sample_free_subscription gets it.
    if (rc == GR_SV_OK) {
        printf("Unsubscription request accepted.  Token[%d], group[%s]\n", sid[index], subNames[index]);
        sample_free_subscription(index);
    } else {
        printf("Problem with unsubscription: %s\n", sample_rc_name(rc));
    }
    fputs(starz, stdout);
    fflush(stdout);
    return rc;
}

/* ---- Lookups ---- */

gr_sv_rc_t lookupNodeNumber() {
    // Shown as -1 if the call fails without setting it.
    int node = -1;
    gr_sv_rc_t rc = gr_sv_get_node_number(&node);
    printf("[node_number=%d]\n", node);
    gr_sv_limits limits{};
    // Without limits from the daemon the lines show zeros rather than stale memory.
    gr_sv_get_limits(&limits);
    printf("[max_provider_message_length = %d]\n", limits.max_provider_message_length);
    printf("[max_state_value_length = %d]\n", limits.max_state_value_length);
    printf("[max_group_name_length = %d]\n", limits.max_group_name_length);
    fflush(stdout);
    // This is the result of the node number call; the outcome of the limits call is not reported.
    return rc;
}

// The address goes in and the answer comes back through the same record, unlike
// lookupAdapterByAddr, which passes the two separately. For that reason the typed word is what
// gets printed as the address.
gr_sv_rc_t lookupAdapterRecord() {
    gr_sv_adapter_info info{};
    char word[kAddressWord];
    if (!readAddress(&info.ip_addr, word)) return GR_SV_OK;
    // Preset after the address is read, so that node 0 is not suggested to the library or shown as
    // if it had been found.
    info.node_number = -1;
    gr_sv_rc_t rc = gr_sv_get_adapter_info(&info);
    if (rc == GR_SV_OK)
        printf("ip:%s,node:%d,interface_name:%s,hb_network_name:%s,hb_network_type:%s\n", word, info.node_number,
               orSpace(info.interface_name), orEmpty(info.hb_network_name), orEmpty(info.hb_network_type));
    fflush(stdout);
    return rc;
}

// The word array keeps the typed text for the output line, so the address need not be turned back
// into text.
gr_sv_rc_t lookupAdapterByAddr() {
    gr_sv_ip_addr address{};
    char word[kAddressWord];
    if (!readAddress(&address, word)) return GR_SV_OK;
    gr_sv_adapter_info info{};
    gr_sv_rc_t rc = gr_sv_get_adapter_info_by_addr(&address, &info);
    if (rc == GR_SV_OK)
        printf("ip:%s,node:%d,interface_name:%s,hb_network_name:%s,hb_network_type:%s\n", word, info.node_number,
               orSpace(info.interface_name), orEmpty(info.hb_network_name), orEmpty(info.hb_network_type));
    fflush(stdout);
    return rc;
}

gr_sv_rc_t lookupIpAddrById() {
    gr_sv_token_t token;
    gr_sv_provider_t member{};
    // Reads in a fixed order: token, node, instance. At the end of input the numbers are -1 and
    // the lookup is still made, so its return code tells the outcome.
    readMemberId(&token, &member);
    gr_sv_ip_addr address{};
    gr_sv_rc_t rc = gr_sv_get_ipaddr_by_id(token, &member, &address);
    if (rc == GR_SV_OK) {
        char dotted[INET_ADDRSTRLEN];
        // Node and instance are the typed ones, narrowed to 16 bits; only the address comes from
        // the library.
        printf("ip:[%s],node:%d,instanceNumber:%d\n", dottedQuad(address.ip4, dotted),
               member._gs_provider_info._gs_node_number, member._gs_provider_info._gs_instance_number);
    }
    fflush(stdout);
    return rc;
}

gr_sv_rc_t lookupAdapterById() {
    gr_sv_token_t token;
    gr_sv_provider_t member{};
    readMemberId(&token, &member);
    gr_sv_adapter_info info{};
    gr_sv_rc_t rc = gr_sv_get_adapter_info_by_id(token, &member, &info);
    if (rc == GR_SV_OK) {
        char dotted[INET_ADDRSTRLEN];
        // Here node and instance come from the record the library filled, not from the typed
        // member id. The name fields pass through orSpace and orEmpty in case they are null.
        printf("ip:[%s],node:%d,type:%s,instance number:%d,group_name:%s,hb_network_name=%s,hb_network_type=%s\n",
               dottedQuad(info.ip_addr.ip4, dotted), info.node_number, orSpace(info.interface_name),
               info.gs_member_id._gs_provider_info._gs_instance_number, orEmpty(info.gs_group_name),
               orEmpty(info.hb_network_name), orEmpty(info.hb_network_type));
    }
    fflush(stdout);
    return rc;
}

// Builds what is voted with: 4 bytes of sample_index in the machine's own byte order, the prefix,
// then length bytes. With a prefix of 6 bytes and a length of 35, *total is 45. No closing zero is
// added, so users must go by *total, and the caller frees the result.
char *stampValue(const char *bytes, int length, int *total) {
    *total = 4 + sample_prefix_len + length;
    char *value = static_cast<char *>(malloc(*total));
    memcpy(value, &sample_index, 4);
    memcpy(value + 4, sample_prefix, sample_prefix_len);
    memcpy(value + 4 + sample_prefix_len, bytes, length);
    return value;
}
