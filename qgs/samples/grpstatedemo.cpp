// grpstatedemo: an unattended provider for loading group services. It joins one group
// and every interval proposes that the group's 32-bit state go up by one; every copy
// approves everything and checks that each approved state is one above the last, so
// copies racing on many nodes show a lost or doubled state change at once. Anything
// unexpected runs the notify script; a lost daemon means quit, set up again, rejoin.
#include "sample_utility.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

const char default_notify[] = "/usr/sbin/kestiv/samples/grsv/notify";
const int slot = 1;  // the group slot of the one membership

// Settings.
std::string theGroupName = "SampleGroup01";
int testInterval = 10;
int providerInstanceNumber = 1;
int debug = 1;
int jfphases = 1;
int freq = 2;
std::string theNotifyScript = default_notify;
bool seed_given = false;
unsigned seed = 0;
bool randomize = false;
int nphasestates = 0;
int stateTimeLimit = 0;

// Run state.
std::string progname;
std::string args;
int printfreq = 1;
bool joined = false;
int32_t state = 0;
int32_t proposed_state = 0;
time_t proposal_time = 0;
gr_sv_token_t provider_token = -1;
gr_sv_provider_t ourProviderId{};
int nSubmitted, nSubmitted1Phase, nSubmittedNPhase;
int nStateChangesSeen, nStateChanges1Phase, nStateChangesNPhase;
int nCollided, nSynchCollides;
int handledResponsiveness;

[[noreturn]] void usage() {
    fprintf(stderr,
            "Usage: grpstatedemo [ -g <groupname> -t <time interval (in seconds)> -d <debug level>\n"
            "              -p <provider instance number> -n <notify script> \n"
            "              -j <join/failure num phases> -f <log print frequency>\n"
            "              -r -s <seed> -P <n-phase pctg> -T <state time limit>]\n"
            "\ndefaults:   -g SampleGroup01 -t 10 -p 1 -d 1 -n %s -j 1 -f 2\n",
            default_notify);
    fflush(stderr);
    exit(3);
}

std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    std::string out = n >= 0 ? std::string(text, static_cast<size_t>(n)) : std::string();
    free(text);
    return out;
}

// A word as the shell would need it quoted: only for showing the command.
std::string quoted(const std::string &word) {
    std::string out = "'";
    for (char c : word)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the notify script with the program name, the options, the settings and the
// message, one word each. The shell still starts the script (it need not be
// executable by itself), but only as "$0" "$@": no word is ever parsed by it.
void notify(const std::string &message) {
    printf("%s", message.c_str());
    const std::string settings =
        format("state[%d] group[%s] interval[%d] instance[%d] debug[%d] jfphases[%d] freq[%d] notify[%s]", state,
               theGroupName.c_str(), testInterval, providerInstanceNumber, debug, jfphases, freq,
               theNotifyScript.c_str());
    const std::vector<std::string> words = {theNotifyScript, progname, args, settings, message};
    printf("\nNotifying....  %s\n", sample_time_text(time(nullptr)));
    std::string shown;
    for (const std::string &w : words)
        shown += (shown.empty() ? "" : " ") + quoted(w);
    printf("%s\n", shown.c_str());
    fflush(stdout);
    fflush(stderr);

    std::vector<char *> argv = {const_cast<char *>("sh"), const_cast<char *>("-c"),
                                const_cast<char *>("exec \"$0\" \"$@\"")};
    for (const std::string &w : words)
        argv.push_back(const_cast<char *>(w.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child < 0) {
        perror("fork of the notify script");
        return;
    }
    if (child == 0) {
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    int status;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

// A message with a keyword: the keyword, a space and the text in double quotes.
void notify(const char *keyword, const std::string &text) { notify(std::string(keyword) + " \"" + text + "\""); }

// The first four bytes of a state value; a shorter or missing value reads as 0.
int32_t state_of(const gr_sv_state_value_t *v) {
    int32_t n = 0;
    if (v && v->gs_state && v->gs_length >= 4)
        memcpy(&n, v->gs_state, 4);
    return n;
}

// A number from 0 to n - 1, without the bias of a plain modulo.
int draw(int n) {
    if (n <= 1)
        return 0;
    const long limit = static_cast<long>(n) * (0x80000000L / n);
    long r;
    do
        r = random();
    while (r > limit);
    return static_cast<int>(r % n);
}

void print_statistics(int collided) {
    printf("state changes: submitted/seen(1-/n-phase) %d(%d/%d)/%d(%d/%d) collided %d.\n", nSubmitted,
           nSubmitted1Phase, nSubmittedNPhase, nStateChangesSeen, nStateChanges1Phase, nStateChangesNPhase, collided);
}

void propose() {
    proposed_state = state + 1;
    const bool n_phase = draw(100) < nphasestates;
    if (n_phase)
        nSubmittedNPhase++;
    else
        nSubmitted1Phase++;
    proposal_time = time(nullptr);
    if (debug > 1 || nStateChangesSeen % printfreq == 0) {
        print_statistics(nCollided);
        printf(" submit %s state change to %d on %s", n_phase ? "N-phase" : "1-phase", proposed_state,
               sample_time_text(proposal_time));
    }
    nSubmitted++;
    gr_sv_proposal_info_t request{};
    gr_sv_state_change_request_t &r = request._gs_protocol_info._gs_state_change_request;
    r.gs_num_phases = n_phase ? GR_SV_N_PHASE : GR_SV_1_PHASE;
    r.gs_time_limit = static_cast<gr_sv_time_limit_t>(stateTimeLimit);
    r.gs_new_state.gs_length = 4;
    r.gs_new_state.gs_state = reinterpret_cast<char *>(&proposed_state);
    const gr_sv_rc_t rc = gr_sv_change_state_value(provider_token, &request);
    if (debug <= 2 && rc == GR_SV_OK)
        return;
    if (rc == GR_SV_COLLIDE) {
        nCollided++;
        nSynchCollides++;
        if (debug <= 2)
            return;
    }
    notify(format("gr_sv_change_state_value returned rc [%s]!\n\"", sample_rc_name(rc)));
    printf("gr_sv_change_state_value returned rc:[%s]\n", sample_rc_name(rc));
}

// ---- Callbacks ----------------------------------------------------------------------

// Votes; on an error reports it by notify and prints the notification. True on success.
bool vote(gr_sv_n_phase_notification_t *n, gr_sv_vote_value_t value, const char *what, const char *label) {
    const gr_sv_rc_t rc = gr_sv_vote(n->gs_provider_token, value, nullptr, nullptr, GR_SV_NULL_VOTE);
    if (rc == GR_SV_OK)
        return true;
    notify(format("Strange error code [%s] attempting to %s!\n\"", sample_rc_name(rc), what));
    sample_print_notification(slot, n, SAMPLE_N_PHASE);
    printf("Strange error code from %s gr_sv_vote [%s]\n", label, sample_rc_name(rc));
    return false;
}

void n_phase_callback(gr_sv_n_phase_notification_t *n) {
    bool voted;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN:
    case GR_SV_FAILURE_LEAVE:
        voted = vote(n, GR_SV_VOTE_APPROVE, "approve join/failure", "approve join/failure");
        break;
    case GR_SV_STATE_VALUE_CHANGE:
        voted = vote(n, GR_SV_VOTE_APPROVE, "approve state change", "approve state change");
        if (voted && debug <= 2) {
            fflush(stdout);
            return;
        }
        break;
    default:
        notify("ERROR", "N-Phase Callback called but not for join/failure/state!  Reject!\n");
        voted = vote(n, GR_SV_VOTE_REJECT, "vote reject", "reject");
        break;
    }
    if (voted) {
        printf("\nNotifying....  %s\n", sample_time_text(time(nullptr)));
        sample_print_notification(slot, n, SAMPLE_N_PHASE);
    }
    fflush(stdout);
}

void check_token(gr_sv_token_t token) {
    if (token != gid[slot])
        printf("Provider token = %d my provider token is %d\n", token, gid[slot]);
}

void approved_callback(gr_sv_approved_notification_t *n) {
    const gr_sv_request_t protocol = n->gs_protocol_type;
    const gr_sv_proposal_t *p = n->gs_proposal;
    if (debug > 1)
        printf("Approved Callback called\n");
    if (!(protocol == GR_SV_STATE_VALUE_CHANGE && debug <= 2)) {
        printf("\nApproved callback called on %s", sample_time_text(time(nullptr)));
        sample_print_notification(slot, n, SAMPLE_APPROVED);
    }
    const gr_sv_state_value_t *current = p ? p->gs_current_state_value : nullptr;
    switch (protocol) {
    case GR_SV_JOIN:
        if (!joined) {
            if (p)
                ourProviderId = p->gs_proposed_by;
            joined = true;
            state = state_of(current);
            printf("Joining, state is %d\n", state);
        }
        break;
    case GR_SV_FAILURE_LEAVE:
        notify("We have lost one or more providers due to failure.");
        break;
    case GR_SV_STATE_VALUE_CHANGE: {
        nStateChangesSeen++;
        if (p && p->gs_phase_info.gs_num_phases == 1)
            nStateChanges1Phase++;
        else
            nStateChangesNPhase++;
        const int32_t new_state = state_of(current);
        const bool report = debug > 1 || nStateChangesSeen % printfreq == 0;
        if (report)
            printf("old state %d, new state %d;    %s", state, new_state, sample_time_text(time(nullptr)));
        if (new_state != state + 1) {
            printf("ERROR: bad state!  old state %d, new state %d;    %s", state, new_state,
                   sample_time_text(time(nullptr)));
            notify("ERROR", "bad state!\n");
        }
        if (report) {
            // Another provider's change won while ours waits: ours will collide.
            const bool theirs = p && p->gs_proposed_by.gs_provider_id != ourProviderId.gs_provider_id;
            print_statistics(nCollided + (theirs && proposal_time != 0 ? 1 : 0));
        }
        proposal_time = 0;
        state = new_state;
        break;
    }
    default:
        notify(format("Received unexpected notification for protocol type %s", sample_protocol_name(protocol)));
        break;
    }
    check_token(n->gs_provider_token);
    fflush(stdout);
}

void rejected_callback(gr_sv_rejected_notification_t *n) {
    if (debug > 1)
        printf("Rejected Callback called\n");
    sample_print_notification(slot, n, SAMPLE_REJECTED);
    check_token(n->gs_provider_token);
    fflush(stdout);
}

void delayed_error_callback(gr_sv_delayed_error_notification_t *n) {
    if (n->gs_protocol_type == GR_SV_STATE_VALUE_CHANGE && n->gs_delayed_return_code == GR_SV_COLLIDE) {
        nCollided++;
        if (debug > 1)
            printf("Delayed Error Callback; GR_SV_COLLIDE on GR_SV_STATE_VALUE_CHANGE\n");
    } else {
        notify("ERROR", "Delayed Error Callback called\n");
        sample_print_delayed_error(n);
    }
    fflush(stdout);
}

void announcement_callback(gr_sv_announcement_notification_t *n) {
    if (n->gs_summary_code == GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY)
        notify("CRASH", " - die a horrible death!\n");
    else
        notify("ERROR", "Announce Callback One called\n");
    sample_print_notification(slot, n, SAMPLE_ANNOUNCEMENT);
    fflush(stdout);
}

gr_sv_callback_rc_t responsiveness_callback(gr_sv_responsiveness_notification_t *n) {
    handledResponsiveness = 1;
    if (debug > 1)
        sample_print_notification(slot, n, SAMPLE_RESPONSIVENESS);
    fflush(stdout);
    return GR_SV_CALLBACK_OK;
}

void query_callback(gr_sv_query_notification_t *) {
    sample_time_line();
    printf("Query callback called\n");
    fflush(stdout);
}

// ---- Start-up and the cycle ---------------------------------------------------------

// The value of a numeric option: a whole number from lo to hi, else what is wrong and the
// usage (a value cut to 16 bits would join as another instance, say).
int number(const std::string &option, const char *text, int lo, int hi, const char *what) {
    char *end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (*text == '\0' || *end != '\0' || errno != 0 || v < lo || v > hi) {
        fprintf(stderr, "grpstatedemo: %s %s: %s is a whole number from %d to %d\n", option.c_str(), text, what, lo,
                hi);
        usage();
    }
    return static_cast<int>(v);
}

void parse(int argc, char **argv) {
    for (int i = 1; i < argc; i++) {
        const std::string o = argv[i];
        if (o == "-r") {
            randomize = true;
            args += " -r ";
            continue;
        }
        static const char *const with_value[] = {"-g", "-t", "-p", "-d", "-j", "-f", "-n", "-s", "-P", "-T"};
        bool known = false;
        for (const char *w : with_value)
            known = known || o == w;
        if (!known || i + 1 >= argc)
            usage();
        const char *v = argv[++i];
        args += " " + o + " " + v;
        switch (o[1]) {
        case 'g': theGroupName = v; break;
        // The interval divides the hour below and sets every wait (with -r up to twice it).
        case 't': testInterval = number(o, v, 1, INT_MAX / 2, "the interval in seconds"); break;
        // An instance number is 16 bits, and 0xFFFF stands for none.
        case 'p': providerInstanceNumber = number(o, v, 0, SHRT_MAX, "the provider instance number"); break;
        case 'd': debug = number(o, v, INT_MIN, INT_MAX, "the debug level"); break;
        // 1: one-phase joins and failures; any more: N-phase.
        case 'j': jfphases = number(o, v, 1, INT_MAX, "the number of join and failure phases"); break;
        case 'f': freq = number(o, v, INT_MIN, INT_MAX, "the number of statistics lines an hour"); break;
        case 'n': theNotifyScript = v; break;
        case 's':
            seed_given = true;
            seed = static_cast<unsigned>(number(o, v, INT_MIN, INT_MAX, "the seed"));
            break;
        case 'P': nphasestates = number(o, v, 0, 100, "the percentage of N-phase state changes"); break;
        case 'T': stateTimeLimit = number(o, v, 0, USHRT_MAX, "the time limit in seconds"); break;
        }
    }
}

void join() {
    gr_sv_group_attributes_t a{};
    a.gs_version = 1;
    a.gs_sizeof_group_attributes = SAMPLE_ATTRIBUTES_MARK;
    a.gs_client_version = 1;
    a.gs_batch_control = GR_SV_BATCH_BOTH;
    a.gs_num_phases = jfphases == 1 ? GR_SV_1_PHASE : GR_SV_N_PHASE;
    a.gs_source_reflection_num_phases = GR_SV_1_PHASE;
    a.gs_group_default_vote = GR_SV_VOTE_APPROVE;
    a.gs_merge_control = GR_SV_DISSOLVE_MERGE;
    a.gs_group_name = const_cast<char *>(theGroupName.c_str());
    sample_set_attributes(slot, &a);
    instance_numbers[slot] = providerInstanceNumber;
    sample_print_join_info(slot);
    gr_sv_proposal_info_t request{};
    gr_sv_join_request_t &r = request._gs_protocol_info._gs_join_request;
    r.gs_group_attributes = gattr[slot];
    r.gs_provider_instance = static_cast<int16_t>(providerInstanceNumber);
    r.gs_provider_local_name = const_cast<char *>("SampleProvider");
    r.gs_n_phase_protocol_callback = n_phase_callback;
    r.gs_protocol_approved_callback = approved_callback;
    r.gs_protocol_rejected_callback = rejected_callback;
    r.gs_announcement_callback = announcement_callback;
    const gr_sv_rc_t rc = gr_sv_join(&gid[slot], &request);
    provider_token = gid[slot];
    printf("gr_sv_join returned rc:[%s]\n", sample_rc_name(rc));
    fflush(stdout);
}

// Sets up, retrying; exits after the ninth failure. The descriptor to watch.
gr_sv_descriptor_t set_up(gr_sv_descriptor_t descriptor) {
    gr_sv_responsiveness_t responsiveness{};
    responsiveness.gs_responsiveness_type = GR_SV_PING_RESPONSIVENESS;
    responsiveness.gs_responsiveness_interval = 3600;
    responsiveness.gs_responsiveness_response_time_limit = 10;
    for (int attempt = 1;; attempt++) {
        const gr_sv_rc_t rc = gr_sv_setup(10, 7, &descriptor, GR_SV_SOCKET_NO_SIGNAL, &responsiveness, nullptr,
                                          responsiveness_callback, delayed_error_callback, query_callback);
        if (rc == GR_SV_OK)
            return descriptor;
        if (rc == GR_SV_EXISTS) {
            printf("You have already initialized!  Why do it again?\n");
            return descriptor;
        }
        printf("Bad news - gr_sv_init() returned rc:[%s]\n", sample_rc_name(rc));
        fflush(stdout);
        if (attempt == 9) {
            notify("ABORT", format("Can't get started after %d tries!\n", attempt + 1));
            exit(rc);
        }
        sleep(10);
    }
}

}  // namespace

int main(int argc, char **argv) {
    progname = argv[0];
    parse(argc, argv);
    if (freq >= 1 && 3600 / testInterval / freq >= 1)
        printfreq = 3600 / testInterval / freq;
    if (!seed_given) {
        // Before the set-up the library knows no node number (asked, it would only say
        // that it is not set up, message 5): the node counts as -1.
        const int node = -1;
        seed = static_cast<unsigned>(static_cast<long>(time(nullptr)) * node);
    }
    srandom(seed);
    printf("Random seed is [%d]\n", static_cast<int>(seed));
    fflush(stdout);

    gr_sv_descriptor_t descriptor = -1;
    for (;;) {
        joined = false;
        state = 0;
        proposal_time = 0;
        descriptor = set_up(descriptor);
        join();
        for (;;) {
            const int wait = randomize ? draw(2 * testInterval) : testInterval;
            fd_set ready;
            FD_ZERO(&ready);
            // select's set holds only descriptors below FD_SETSIZE.
            const bool watched = descriptor >= 0 && descriptor < FD_SETSIZE;
            if (watched)
                FD_SET(descriptor, &ready);
            struct timeval timeout = {wait, 0};
            const int n = select(watched ? descriptor + 1 : 0, &ready, nullptr, nullptr, &timeout);
            if (n < 0) {
                if (errno != EINTR) {
                    const int error = errno;
                    perror("Error on select");
                    exit(error);
                }
                printf("Got EINTR during the select.\n");
            } else if (n == 0) {
                if (joined)
                    propose();
                else
                    printf("Select timed out, not joined, nothing arrived in [%d] seconds.  Try again.\n", wait);
            } else if (n > 1) {
                printf("Input on more than our socket??  Have [%d]!\n", n);
                exit(n);
            } else {
                const gr_sv_rc_t rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
                if (rc != GR_SV_OK) {
                    printf("Bad news, bad return code from dispatch[%s]!  Exiting.\n", sample_rc_name(rc));
                    fflush(stdout);
                    break;
                }
            }
            fflush(stdout);
        }
        const gr_sv_rc_t rc = gr_sv_quit();
        printf("gr_sv_quit returned rc:[%s]\n", sample_rc_name(rc));
        if (rc != GR_SV_OK)
            notify("ERROR", format("gr_sv_quit returned rc:[%s]\n", sample_rc_name(rc)));
        fflush(stdout);
    }
}
