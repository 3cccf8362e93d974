/* grpexercise: drives every group services client call one keystroke at a time and prints
 * every notification the library hands back. One thread selects on the terminal and the
 * client descriptor; a readable client descriptor turns the pass into a dispatch, whose
 * callbacks (sample_callbacks.cpp) share the bookkeeping defined here.
 */
#include "sample_exerciser.h"

#include <cerrno>
#include <climits>
#include <initializer_list>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/select.h>
#include <unistd.h>

/* ---- The exerciser's own state (the slots and subscriptions are sample_utility's) ---- */
int verbose = 0;
int interactiveInit = 0;
int interactiveResponse = 0;
int handledResponsiveness = 0;
int deact_on_fail_ctrl = 0;
int sample_index = 0;
char *sample_prefix = nullptr;
int sample_prefix_len = 0;
int voting_phase = 0;

namespace {

const char *const kMembershipGroups[12] = {
    "HostMembership", "enMembership",     "dpnMembership",  "trMembership",  "fddiMembership",  "rs232Membership",
    "tmscsiMembership", "slipMembership", "myriMembership", "dpn1Membership", "dpnRawMembership", "allAdapterMembership"};

constexpr int kSelectSeconds = 60;
constexpr const char *kDefaultScript = "./sample_deactive_c_prog";

gr_sv_responsiveness_t respDefaults;
gr_sv_descriptor_t clientFd = -1;
int initCount = 0;

void printInstructions() {
    static const char *const lines[] = {
        "\nEnter: 'i'(gr_sv_init) '1'(1 phase join) 'j'(n phase join)\n",
        " 'x'(good target join, if 'j' was done) 'm'(bad target join)\n",
        " 'a'(mismatch attributes, if done by both even and odd indexed grpexercises)\n",
        " 't'(state value change) 'p'(provider broadcast message)\n",
        " 's'(subscribe to a group) 'u'(unsubscribe from a group)\n",
        " 'l'(leave a group) 'e'(expel one or more providers from a group)\n",
        " 'g'(even index: source 'theSourceGroup', odd index: no source-group)\n",
        " '3'(good target join, if 'j' and 'x' were done)\n",
        " 'b'(build a group by defining its attributes)\n",
        " 'n'(modify a group's attributes)\n",
        " 'y'(say goodbye (\"exit immediately from\") a group)\n",
        " 'z'(toggle GR_SV_DEACTIVATE_ON_FAILURE)\n",
        " 'w'(issue gr_sv_quit() but continue)\n",
        " 'd'(gr_sv_dispatch) 'h' (print these instructions) 'q'(quit)\n",
        " 'o'(gr_sv_get_node_number/limits) 'h' (print these instructions) 'q'(quit)\n",
        " 'v'(gr_sv_get_adapter_info) 'h' (print these instructions) 'q' (quit)\n",
        " 'c'(gr_sv_get_adapter_info_by_addr) 'h' (print these instructions) 'q' (quit)\n",
        " 'k'(gr_sv_get_adapter_info_by_id) 'h' (print these instructions) 'q' (quit)\n",
        " 'r'(gr_sv_get_ipaddr_by_id) 'h' (print these instructions) 'q' (quit)\n",
    };
    for (const char *line : lines) fputs(line, stdout);
    if (!verbose) {
        fputs("\nTo automatically get these instructions at each prompt, use\n", stdout);
        fputs(" 'verbose' mode via '-v' on the command line.\n\n", stdout);
    }
    fputs("To interactively specify initialization parameters, specify '-i' on\n", stdout);
    fputs(" the command line.\n\n", stdout);
    fflush(stdout);
}

/* The canned attributes of one join key. */
struct CannedJoin {
    char key;
    int slot;
    int16_t clientVersion;
    gr_sv_batch_ctrl_t batch;
    gr_sv_num_phases_t phases;
    gr_sv_num_phases_t reflectionPhases;
    gr_sv_vote_value_t defaultVote;
    gr_sv_time_limit_t timeLimit;
    gr_sv_time_limit_t reflectionTimeLimit;
};

const CannedJoin kCannedJoins[] = {
    {'j', 0, 1, GR_SV_BATCH_BOTH, GR_SV_N_PHASE, GR_SV_N_PHASE, GR_SV_VOTE_REJECT, 60, 30},
    {'1', 1, 1, GR_SV_BATCH_BOTH, GR_SV_1_PHASE, GR_SV_1_PHASE, GR_SV_VOTE_REJECT, 0, 0},
    {'x', 2, 1, GR_SV_BATCH_BOTH, GR_SV_N_PHASE, GR_SV_N_PHASE, GR_SV_VOTE_REJECT, 60, 30},
    {'m', 3, 1, GR_SV_BATCH_BOTH, GR_SV_N_PHASE, GR_SV_N_PHASE, GR_SV_VOTE_REJECT, 60, 30},
    {'a', 4, 1, GR_SV_BATCH_BOTH, GR_SV_N_PHASE, GR_SV_N_PHASE, GR_SV_VOTE_REJECT, 60, 30},
    {'g', 5, 1, GR_SV_BATCH_BOTH, GR_SV_N_PHASE, GR_SV_N_PHASE, GR_SV_VOTE_REJECT, 60, 30},
    {'3', 6, 3, GR_SV_BATCH_JOINS, GR_SV_N_PHASE, GR_SV_1_PHASE, GR_SV_VOTE_APPROVE, 60, 0},
};

void freeAttributes(gr_sv_group_attributes_t *attributes) {
    if (!attributes) return;
    free(attributes->gs_group_name);
    free(attributes->gs_source_group_name);
    free(attributes);
}

/* Slot attributes from the table (the slot keeps its own copy of them and their names). */
gr_sv_group_attributes_t *cannedAttributes(const CannedJoin &join) {
    auto *a = static_cast<gr_sv_group_attributes_t *>(calloc(1, sizeof(gr_sv_group_attributes_t)));
    a->gs_version = 1;
    // The record's size on the 32-bit layout, which the daemon reads as its length.
    a->gs_sizeof_group_attributes = 40;
    a->gs_client_version = join.clientVersion;
    a->gs_batch_control = static_cast<gr_sv_batch_ctrl_t>(join.batch | deact_on_fail_ctrl);
    a->gs_num_phases = join.phases;
    if (join.slot == 4 && sample_index % 2 == 0) a->gs_num_phases = GR_SV_1_PHASE;
    a->gs_source_reflection_num_phases = join.reflectionPhases;
    a->gs_group_default_vote = join.defaultVote;
    a->gs_merge_control = GR_SV_DONTCARE_MERGE;
    a->gs_time_limit = join.timeLimit;
    a->gs_source_reflection_time_limit = join.reflectionTimeLimit;
    a->gs_group_name = strdup(group_names[join.slot]);
    const char *source = source_group_names[join.slot];
    if (join.slot == 5 && sample_index % 2 != 0) source = "";
    a->gs_source_group_name = strdup(source);
    return a;
}

/* A canned join; false (no rc) when `b` could not build the attributes. */
bool cannedJoin(char key, gr_sv_rc_t *rc) {
    int slot = 7;
    const CannedJoin *join = nullptr;
    for (const CannedJoin &j : kCannedJoins)
        if (j.key == key) join = &j;
    if (join) slot = join->slot;
    if (key != '1') voting_phase = 1;
    instance_numbers[slot] += sample_index;
    gr_sv_group_attributes_t *attributes =
        join ? cannedAttributes(*join) : defineGroup(slot, false);
    if (!attributes) {
        fputs("Not joining, could not build the group's attributes!\n", stdout);
        fflush(stdout);
        return false;
    }
    sample_set_attributes(slot, attributes);
    freeAttributes(attributes);
    sample_print_join_info(slot);
    gr_sv_proposal_info_t proposal{};
    gr_sv_join_request_t &r = proposal._gs_protocol_info._gs_join_request;
    r.gs_group_attributes = gattr[slot];
    r.gs_provider_instance = static_cast<int16_t>(instance_numbers[slot]);
    r.gs_provider_local_name = const_cast<char *>(prov_local_names[slot]);
    r.gs_n_phase_protocol_callback = slotCallbacks[slot].nPhase;
    r.gs_protocol_approved_callback = slotCallbacks[slot].approved;
    r.gs_protocol_rejected_callback = slotCallbacks[slot].rejected;
    r.gs_announcement_callback = slotCallbacks[slot].announcement;
    r.gs_merge_callback = slotCallbacks[slot].merge;
    *rc = gr_sv_join(&gid[slot], &proposal);
    return true;
}

/* The `i` command; *showRc is cleared when no rc line belongs to it. */
gr_sv_rc_t initClient(fd_set *watched, int *maxFd, bool *showRc) {
    gr_sv_socket_ctrl_t socketControl = GR_SV_ENABLE_ADAPTER_INFO;
    char *script = strdup(kDefaultScript);
    if (interactiveInit) {
        socketControl = askSocketControl();
        free(script);
        script = askDeactivateScript(kDefaultScript);
    }
    gr_sv_responsiveness_t resp = askResponsiveness(respDefaults);
    gr_sv_rc_t rc = gr_sv_setup(10, 7, &clientFd, socketControl, &resp, script, responsivenessCallback,
                                delayedErrorCallback, queryCallback);
    free(script);
    ++initCount;
    if (rc == GR_SV_OK) {
        FD_SET(clientFd, watched);
        if (clientFd > *maxFd) *maxFd = clientFd;
    } else if (rc == GR_SV_EXISTS) {
        fputs("You have already initialized!  Why do it again?\n", stdout);
    } else {
        printf("Bad news - gr_sv_init() returned rc:[%s]", sample_rc_name(rc));
        if (initCount == 5) {
            fputs(" - Giving up!\n", stdout);
            fflush(stdout);
            exit(rc);
        }
        fputs("\n", stdout);
        *showRc = false;
    }
    return rc;
}

void releaseGoodbyeSlot(gr_sv_token_t token) {
    for (int slot = 0; slot < 10; ++slot) {
        if (gid[slot] != token || !in_group[slot]) continue;
        printf("You have successfully told group \"%s\" goodbye and are no longer a member in it.\n",
               group_names[slot]);
        provId[slot].gs_provider_id = -1;
        in_group[slot] = 0;
        --in_group_count;
        return;
    }
}

/* The `d` command. */
gr_sv_rc_t dispatchClient() {
    gr_sv_rc_t rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
    if (rc == GR_SV_OK) return rc;
    printf("\nBad news, bad return code from dispatch[%s]!  Exiting.\n", sample_rc_name(rc));
    fflush(stdout);
    char ffdc[43] = {};
    gr_sv_get_ffdc_id(ffdc);
    fprintf(stderr, " FFDCID=[%s] is received\n", ffdc);
    if (rc == GR_SV_NOT_OK) exit(1);
    return rc;
}

void restoreDefaultSignals() {
    for (int sig : {SIGQUIT, SIGILL, SIGTRAP, SIGFPE, SIGBUS, SIGSEGV, SIGABRT}) {
        struct sigaction action {};
        sigaction(sig, nullptr, &action);
        action.sa_handler = SIG_DFL;
        sigaction(sig, &action, nullptr);
    }
}

/* Index and program name from the invocation name; false for a name we do not answer to. */
bool takeName(const char *argv0) {
    const char *match = nullptr;
    const char *matched = nullptr;
    if (strlen(argv0) >= 11) {
        for (const char *name : {"grpexercise_r", "grpexercise"}) {
            match = strstr(argv0, name);
            if (match) {
                matched = name;
                break;
            }
        }
    }
    if (!match) return false;
    const char *suffix = match + strlen(matched);
    if (*suffix == '\0') suffix = "0";
    // Only leading digits count; a number too large for an int is cut to the largest.
    sample_index = 0;
    for (const char *d = suffix; *d >= '0' && *d <= '9'; ++d)
        sample_index = sample_index > (INT_MAX - (*d - '0')) / 10 ? INT_MAX : sample_index * 10 + (*d - '0');
    size_t len = 1 + strlen(matched) + strlen(suffix) + 1;
    sample_prefix = static_cast<char *>(malloc(len + 1));
    snprintf(sample_prefix, len + 1, "<%s%s>", matched, suffix);
    sample_prefix_len = static_cast<int>(len);
    return true;
}

} // namespace

int main(int argc, char **argv) {
    respDefaults.gs_responsiveness_type = GR_SV_PING_RESPONSIVENESS;
    respDefaults.gs_responsiveness_interval = 3600;
    respDefaults.gs_responsiveness_response_time_limit = 10;
    respDefaults.gs_counter_location = nullptr;
    respDefaults.gs_counter_length = 0;
    if (getenv("GR_SV_DEACTIVATE_ON_FAILURE")) deact_on_fail_ctrl = GR_SV_DEACTIVATE_ON_FAILURE;
    restoreDefaultSignals();
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "-v") == 0) {
            verbose = 1;
        } else if (strcmp(argv[i], "-i") == 0) {
            interactiveInit = 1;
        } else {
            printf("Invalid flag [%s] given.\n", argv[i]);
            printf("Valid flags: '-v' <verbose mode> '-i' <specify init parameters>\n");
            return 3;
        }
    }
    if (!takeName(argv[0])) {
        printf("I do not understand being called by the name[%s], exiting!\n", argv[0]);
        return 1;
    }
    fputs(starz, stdout);
    printf("\nMy program index is %d and the program name is: %s\n\n", sample_index, sample_prefix);
    if (deact_on_fail_ctrl) fputs("'export GR_SV_DEACTIVATE_ON_FAILURE=1' is requested.\n", stdout);
    fputs(starz, stdout);
    for (int i = 0; i < 12; ++i) group_names[10 + i] = strdup(kMembershipGroups[i]);

    fd_set watched;
    FD_ZERO(&watched);
    FD_SET(0, &watched);
    int maxFd = 0;
    gr_sv_rc_t rc = GR_SV_OK;
    bool quiet = false; // the previous pass answered a check or timed out: no prompt
    for (;;) {
        if (verbose) {
            printInstructions();
            fputs("Command: ", stdout);
        } else if (!quiet) {
            fputs("Please enter a command('h' for help): ", stdout);
        }
        fflush(stdout);
        handledResponsiveness = 0;
        quiet = false;
        fd_set ready = watched;
        struct timeval timeout {kSelectSeconds, 0};
        int count = select(maxFd + 1, &ready, nullptr, nullptr, &timeout);
        if (count < 0) {
            if (errno == EINTR) {
                fputs("Got EINTR during the select.\n", stdout);
                continue;
            }
            int error = errno;
            perror("Error on select");
            return error;
        }
        if (count == 0) {
            if (verbose)
                printf("Select timed out, nothing arrived in [%d] seconds.  Try again.\n", kSelectSeconds);
            else
                fputs(".", stdout);
            quiet = true;
            continue;
        }
        if (count > 2) {
            printf("Input on more than our two sockets??  Have [%d]!\n", count);
            return count;
        }
        int command = 0;
        if (FD_ISSET(0, &ready)) command = readKey();
        if (clientFd >= 0 && FD_ISSET(clientFd, &ready)) command = 'd';
        if (command < 0) command = 'q'; // the terminal ended: nothing more will be asked of us
        if (!verbose) fflush(stdout);

        const char *label = nullptr;
        bool showRc = true;
        gr_sv_token_t token = -1;
        gr_sv_proposal_info_t proposal{};
        switch (command) {
        case '\n':
            break;
        case 'i':
            label = "gr_sv_init";
            rc = initClient(&watched, &maxFd, &showRc);
            break;
        case 'h':
        case 'H':
            label = "Write instructions";
            printInstructions();
            rc = GR_SV_OK;
            break;
        case 'z':
        case 'Z':
            if (deact_on_fail_ctrl) {
                deact_on_fail_ctrl = 0;
                fputs("GR_SV_DEACTIVATE_ON_FAILURE=0\n", stdout);
            } else {
                deact_on_fail_ctrl = GR_SV_DEACTIVATE_ON_FAILURE;
                fputs("GR_SV_DEACTIVATE_ON_FAILURE=1\n", stdout);
            }
            rc = GR_SV_OK;
            break;
        case 'j': case 'J': case '1': case 'x': case 'X': case 'm': case 'M':
        case 'a': case 'A': case 'g': case 'G': case '3': case 'b': case 'B':
            if (cannedJoin(static_cast<char>(command >= 'A' && command <= 'Z' ? command + ('a' - 'A') : command), &rc))
                label = "gr_sv_join so far";
            break;
        case 't':
        case 'T':
            if (buildStateChange(&token, &proposal)) {
                label = "gr_sv_change_state_value so far";
                rc = gr_sv_change_state_value(token, &proposal);
                free(proposal._gs_protocol_info._gs_state_change_request.gs_new_state.gs_state);
            }
            break;
        case 'p':
        case 'P':
            if (buildProviderMessage(&token, &proposal)) {
                label = "gr_sv_send_message so far";
                rc = gr_sv_send_message(token, &proposal);
                free(proposal._gs_protocol_info._gs_message_request.gs_message.gs_message);
            }
            break;
        case 'l':
        case 'L':
            if (buildLeave(&token, &proposal)) {
                label = "gr_sv_leave so far";
                rc = gr_sv_leave(token, &proposal);
            }
            break;
        case 'e':
        case 'E':
            if (buildExpel(&token, &proposal)) {
                label = "gr_sv_expel so far";
                rc = gr_sv_expel(token, &proposal);
                free(proposal._gs_protocol_info._gs_expel_request.gs_expel_list.gs_providers);
                free(proposal._gs_protocol_info._gs_expel_request.gs_deactivate_flag);
            }
            break;
        case 'n':
        case 'N':
            if (buildAttributeChange(&token, &proposal)) {
                label = "gr_sv_change_attributes so far";
                rc = gr_sv_change_attributes(token, &proposal);
                freeAttributes(proposal._gs_protocol_info._gs_attribute_change_request.gs_group_attributes);
            }
            break;
        case 'y':
        case 'Y':
            if (buildGoodbye(&token)) {
                label = "gr_sv_goodbye so far";
                rc = gr_sv_goodbye(token);
                if (rc == GR_SV_OK) releaseGoodbyeSlot(token);
            }
            break;
        case 's':
        case 'S':
            label = "gr_sv_subscribe so far";
            rc = subscribeDialogue();
            break;
        case 'u':
        case 'U':
            label = "gr_sv_unsubscribe so far";
            rc = unsubscribeDialogue();
            break;
        case 'q':
        case 'Q':
            gr_sv_quit();
            fflush(stdout);
            return 0;
        case 'w':
        case 'W':
            label = "gr_sv_quit() so far";
            rc = gr_sv_quit();
            if (clientFd >= 0) FD_CLR(clientFd, &watched);
            clientFd = -1;
            maxFd = 0;
            break;
        case 'd':
            label = "gr_sv_dispatch";
            rc = dispatchClient();
            break;
        case 'o':
        case 'O':
            label = "gr_sv_get_node_number()";
            rc = lookupNodeNumber();
            if (rc == GR_SV_NOT_OK) rc = GR_SV_NO_INIT;
            break;
        case 'v':
        case 'V':
            label = "gr_sv_get_adapter_info()";
            rc = lookupAdapterRecord();
            if (rc == GR_SV_NOT_OK || rc == GR_SV_NO_INIT) {
                fputs(" adapter info not enabled yet. quit and recall gr_sv_init().\n", stdout);
                rc = GR_SV_NO_INIT;
            }
            break;
        case 'c':
        case 'C':
            label = "gr_sv_get_adapter_info_by_addr()";
            rc = lookupAdapterByAddr();
            if (rc == GR_SV_NOT_OK)
                fputs(" adapter info not enabled yet. quit and recall gr_sv_init().\n", stdout);
            else if (rc == GR_SV_NO_INIT)
                fputs(" call gr_sv_init().\n", stdout);
            break;
        case 'k':
        case 'K':
            label = "gr_sv_get_adapter_info_by_id()";
            rc = lookupAdapterById();
            if (rc == GR_SV_NO_INIT) {
                fputs("  GR_SV_NO_INIT,recall gr_sv_init().\n", stdout);
            } else if (rc == GR_SV_NOT_OK) {
                fputs("return code: GR_SV_NOT_OK, check your input.\n", stdout);
                rc = GR_SV_OK;
            }
            break;
        case 'r':
        case 'R':
            label = "gr_sv_get_ipaddr_by_id()";
            rc = lookupIpAddrById();
            if (rc == GR_SV_NO_INIT) {
                fputs(" recall gr_sv_init().\n", stdout);
            } else if (rc == GR_SV_NOT_OK) {
                fputs("return code: GR_SV_NOT_OK, check your input.\n", stdout);
                rc = GR_SV_OK;
            }
            break;
        default:
            printf("Unrecognized command: %c\n", command);
            break;
        }
        if (label && showRc && (verbose || !handledResponsiveness)) printf("%s returned rc:[%s]\n", label, sample_rc_name(rc));
        if (handledResponsiveness) quiet = true;
        fflush(stdout);
        // A failed call ends the program with a failing status, so a script sees it.
        if (rc == GR_SV_NOT_OK) return 1;
        // A dialogue that met the end of input leaves nothing more to read: quit as `q`.
        if (inputEnded) {
            gr_sv_quit();
            return 0;
        }
    }
}
