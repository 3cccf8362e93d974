// prmtool: the test tool of the reliable messaging library. It loads either build
// (librelmsg, or librelmsgdyn with -D), sends numbered messages, receives and prints
// what is delivered and every completion, answers commands on standard input, and
// dumps the library's state of the nodes named. One line per happening, flushed.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include <prm.h>

namespace {

// Goes to standard output with exit status 0 for --help, and through usage_error to standard error
// with status 2 for a wrong call.
const char kUsage[] =
    "usage: prmtool [-D] [-s SERVICE] [-t SECS,LIMIT] [--icmp] [--send NODE[,NODE...]:COUNT]\n"
    "               [--size BYTES] [--noack|--oob|--urgent] [--giveup] [--seconds S] [--linger S]\n"
    "               [--dump NODE]... [--verbose|--quiet] [--bench N] [--id ID --peer ROLE:INDEX:ID:ADDR[,ADDR...]]...\n"
    "  -D            the dynamic-node build (librelmsgdyn) in dynamic-node mode; without\n"
    "                --send to numbered nodes the numbered mode is not started\n"
    "  -s SERVICE    the UDP service (default grsv; a number is used as the library takes it)\n"
    "  -t SECS,LIMIT seconds between transmissions and the retry limit (default 1,20)\n"
    "  --send ...    COUNT messages numbered 1..COUNT (their text), to one node or a multicast\n"
    "  --giveup      a failed message gives up its node's queue too (else only itself);\n"
    "                one refused with 1001 (the queue full) goes again once there is room\n"
    "  --seconds S   run S seconds (default: until every message is finished, then --linger)\n"
    "  --dump NODE   PrmDumpState(NODE) at the end\n"
    "  --quiet       no data lines; --bench N: with --send, N messages one at a time, each\n"
    "                timed to its last completion, then COUNT at once (at most 1024):\n"
    "                \"prm size=S dests=D p50_us=P p99_us=Q mean_us=M rate=R waits=W\"\n"
    "                (M: the mean of those that waited for no retransmission; W: the\n"
    "                burst's completions that waited for one)\n"
    "  --id ID       (with -D) this node's id; --peer ms|mn:INDEX:ID:ADDR,... adds a dynamic node\n"
    "Lines: ready pid=P; data node=N len=L flags=F text=T; done node=N handle=H rc=R errno=E use=U;\n"
    "event node=N errno=E handle=H use=U; recv rc=R errno=E node=N; send rc=R errno=E handle=H.\n"
    "Commands on standard input: send NODE TEXT | dump NODE | recover TOKEN | remove TOKEN | quit\n";

// The library's entry points, looked up by name at run time, so one binary serves both builds.
// PrmErrno points at the library's own variable, so it has to be read through the pointer after
// the call that failed. The dynamic members stay null without -D, and their callers test
// opt.dynamic first.
struct Api {
    int *PrmErrno;
    int (*Init)(const char *, PrmCallbackFn_t, int *, int *);
    int (*Set)(int, int, int, int);
    int (*SendTo)(int, void *, int, int, unsigned);
    int (*McastTo)(int *, int, void *, int, int, unsigned);
    int (*RecvFrom)(int *, void *, int *, unsigned *);
    int (*RecvICMP)();
    timeval (*NextTime)();
    int (*Retry)();
    int (*GiveUp)(PrmResult_t, int);
    int (*DumpState)(int);
    const char *(*Strerror)(int);
    // dynamic build
    int (*DRCInit)(const char *, PrmCallbackFn_t, int *, int *, PrmDRCNodeID_t *, PrmDRCGetNodeTokenCB_t,
                   PrmDRCUserToken_t);
    int (*SVCInit)(const char *, PrmCallbackFn_t, int *, int *);
    int (*DRCAddNode)(PrmDRCNodeToken_t, PrmDRCNodeID_t *, void *, in_addr *, int);
    int (*DRCRemNode)(PrmDRCNodeToken_t, PrmDRCNodeID_t *);
    int (*DRCNodeRecovered)(PrmDRCNodeToken_t);
    timeval (*DRCNextHBTime)();
    int (*DRCRedriveHB)();
};
Api api;

// A node given with --peer. The list is complete before the library is initialised, because
// get_token answers the library out of it.
struct Peer {
    PrmDRCNodeToken_t token;
    PrmDRCNodeID_t id;
    std::vector<in_addr> addrs;
};
std::vector<Peer> peers;

// A negative seconds means no time limit. One entry in dest makes a plain send, several a
// multicast.
struct Options {
    bool dynamic = false, icmp = false, giveup = false, verbose = false, quiet = false;
    int bench = 0;
    std::string service = "grsv";
    int interval = 1, limit = 20;
    std::vector<int> dest;
    int count = 0, size = 0;
    unsigned flags = 0;
    double seconds = -1, linger = 0.5;
    std::vector<int> dumps;
    PrmDRCNodeID_t id = 0;
} opt;

// The library is handed pointers to the inner bytes. When the outer vector grows or an element is
// erased, the inner vectors are moved and their bytes stay where they are, so messages under way
// remain valid; references to the elements themselves do not.
std::vector<std::vector<char>> buffers; // the messages, alive until finished
// Raised by on_result, and by main for a message refused for good. main and bench compare it with
// the number sent to see when they are through.
int finished = 0;
// on_result runs inside a library call, so it only notes the failure here; pump empties the list
// after its own calls have returned.
std::vector<PrmResult_t> failed; // to give up after the call that reported them

[[noreturn]] void usage_error(const char *what)
{
    if (what != nullptr)
        fprintf(stderr, "prmtool: %s\n", what);
    fputs(kUsage, stderr);
    exit(2);
}

// T is deduced from the Api member, so the same lookup serves the functions and the PrmErrno
// variable. A missing required name ends the tool here, not at a later call through null.
template <typename T> void bind(void *lib, T &fn, const char *name, bool required = true)
{
    fn = reinterpret_cast<T>(dlsym(lib, name));
    if (fn == nullptr && required) {
        fprintf(stderr, "prmtool: %s lacks %s\n", opt.dynamic ? "librelmsgdyn" : "librelmsg", name);
        exit(1);
    }
}

void load()
{
    const char *name = opt.dynamic ? "librelmsgdyn.so.1" : "librelmsg.so.1";
    // RTLD_NOW resolves the library's own undefined functions at once, so a missing dependency
    // shows up here and not in the middle of a run.
    void *lib = dlopen(name, RTLD_NOW);
    if (lib == nullptr) {
        fprintf(stderr, "prmtool: %s\n", dlerror());
        exit(1);
    }
    bind(lib, api.PrmErrno, "PrmErrno");
    bind(lib, api.Init, "PrmInit");
    bind(lib, api.Set, "PrmSet");
    bind(lib, api.SendTo, "PrmSendTo");
    bind(lib, api.McastTo, "PrmMcastTo");
    bind(lib, api.RecvFrom, "PrmRecvFrom");
    bind(lib, api.RecvICMP, "PrmRecvICMP");
    bind(lib, api.NextTime, "PrmNextTime");
    bind(lib, api.Retry, "PrmRetry");
    bind(lib, api.GiveUp, "PrmGiveUp");
    bind(lib, api.DumpState, "PrmDumpState");
    bind(lib, api.Strerror, "PrmStrerror");
    // Looked up as required names, so doing this without -D would end the tool on a library that
    // lacks them.
    if (opt.dynamic) {
        bind(lib, api.DRCInit, "PrmDRCInit");
        bind(lib, api.SVCInit, "PrmSVCInit");
        bind(lib, api.DRCAddNode, "PrmDRCAddNode");
        bind(lib, api.DRCRemNode, "PrmDRCRemNode");
        bind(lib, api.DRCNodeRecovered, "PrmDRCNodeRecovered");
        bind(lib, api.DRCNextHBTime, "PrmDRCNextHBTime");
        bind(lib, api.DRCRedriveHB, "PrmDRCRedriveHB");
    }
}

// Seconds on the monotonic clock, for differences only: setting the system time does not disturb
// the intervals.
double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The callback given to the library at initialisation. RC -4 is a node event and leaves the count
// of finished messages alone; anything else is the completion of a message at one node.
void on_result(PrmResult_t r)
{
    if (r.RC == -4) {
        printf("event node=%#x errno=%d handle=%d use=%d\n", r.Node, r.Errno, r.ApplHandle, r.UseCnt);
    } else {
        printf("done node=%d handle=%d rc=%d errno=%d use=%d\n", r.Node, r.ApplHandle, r.RC, r.Errno, r.UseCnt);
        // A multicast reports once per node, and a successful one counts only when UseCnt reaches
        // 0: completions with UseCnt 2, 1 and 0 raise finished once. A failure counts whatever its
        // UseCnt.
        if (r.UseCnt == 0 || r.RC != 0)
            ++finished;
        // A failed message blocks its node: give it up (and, asked so, the queue behind
        // it), once the library's call has returned.
        if (r.RC == -1 && r.Errno != PRM_E_GIVEUP_QUEUED && r.Errno != PRM_E_DRC_NODE_REMOVED)
            failed.push_back(r);
    }
    fflush(stdout);
}

// Callback by which the library turns a node id into its token. An id not named by a --peer gives
// -1 and leaves *token untouched.
int get_token(PrmDRCNodeID_t *id, PrmDRCNodeToken_t *token)
{
    for (const Peer &p : peers)
        if (p.id == *id) {
            *token = p.token;
            return 0;
        }
    return -1;
}

// Pads with dots up to --size but never cuts: "12" with size 5 becomes "12...", while a longer
// text stays whole. No terminating zero is stored, the length travels beside the data. The
// reference returned holds only until buffers grows or loses an element.
std::vector<char> &make_buffer(const char *text)
{
    std::vector<char> b(text, text + strlen(text));
    if (static_cast<int>(b.size()) < opt.size)
        b.resize(static_cast<size_t>(opt.size), '.');
    buffers.push_back(std::move(b));
    return buffers.back();
}

// Sends buffer m (one of buffers); a refused one is taken off them.
int send_buffer(std::vector<char> &m, int handle, bool quietRefusal = false)
{
    int rc;
    // The single destination and the list take different library calls, but both report failure by
    // a nonzero result and PrmErrno.
    if (opt.dest.size() == 1)
        rc = api.SendTo(opt.dest[0], m.data(), static_cast<int>(m.size()), handle, opt.flags);
    else
        rc = api.McastTo(opt.dest.data(), static_cast<int>(opt.dest.size()), m.data(), static_cast<int>(m.size()),
                         handle, opt.flags);
    if (rc != 0) {
        // The element is found by the address of its bytes. After the erase m no longer stands for
        // this message, so nothing below may use it.
        buffers.erase(std::find_if(buffers.begin(), buffers.end(),
                                   [&m](const std::vector<char> &b) { return b.data() == m.data(); }));
        if (!quietRefusal) {
            printf("send rc=%d errno=%d handle=%d\n", rc, *api.PrmErrno, handle);
            fflush(stdout);
        }
    }
    return rc;
}

// With quietRefusal the refusal is still returned and its buffer dropped; only the line about it
// is left out.
int send_one(int handle, const char *text, bool quietRefusal = false)
{
    return send_buffer(make_buffer(text), handle, quietRefusal);
}

void receive_one()
{
    char buf[65536];
    // length goes in as the room in buf and comes back as the number of bytes delivered.
    int node = 0, length = sizeof buf;
    unsigned flags = 0;
    const int rc = api.RecvFrom(&node, buf, &length, &flags);
    if (rc == 0 && opt.quiet) {
        return;
    } else if (rc == 0) {
        // The printed len keeps the trailer, only the text leaves it out: 37 bytes from a dynamic
        // node print len=37 and at most 5 characters of text. Fewer than 32 bytes give no text.
        int textLen = length;
        if (opt.dynamic && (static_cast<unsigned>(node) & (PRM_DRC_MN_BIT | PRM_DRC_MS_BIT)) != 0)
            textLen = length >= 32 ? length - 32 : 0; // the dynamic node's trailer ends the data
        int n = 0;
        // Stops at the padding dots and at anything outside printable ASCII, so a message cannot
        // break the one-line output. It also means a text such as "1.5" prints as "1". Bytes from
        // 0x80 up fail one of the two comparisons whether char is signed or not.
        while (n < textLen && buf[n] != '.' && buf[n] >= 0x20 && buf[n] < 0x7F)
            ++n;
        printf("data node=%d len=%d flags=%s text=%.*s\n", node, length,
               flags == PRM_FLAG_OOB ? "oob" : flags == PRM_FLAG_NOACK ? "noack" : "0", n, buf);
    } else if (rc == -5) {
        if (opt.verbose)
            printf("recv rc=-5 node=%#x\n", node);
    } else if (rc != -2 || (opt.verbose && *api.PrmErrno != EAGAIN)) {
        printf("recv rc=%d errno=%d node=%d\n", rc, *api.PrmErrno, node);
    }
    fflush(stdout);
}

// Filled in by the library's initialisation. icmp stays -1 without --icmp, and poll skips negative
// descriptors.
int sock = -1, icmp = -1;

bool command(char *line);

// One wait for the sockets and, while it is open, standard input (at most max seconds,
// less when a retransmission is due), what they hold, the retransmissions due, and
// the failed messages given up.
void pump(double max, bool *input = nullptr)
{
    double wait = max;
    const timeval next = api.NextTime();
    // A negative tv_sec means that no retransmission is scheduled. Otherwise the nearer time wins:
    // max 0.2 with a retransmission due in 50000 microseconds waits 0.05 s.
    if (next.tv_sec >= 0)
        wait = std::min(wait, static_cast<double>(next.tv_sec) + static_cast<double>(next.tv_usec) / 1e6);
    const bool stdinOpen = input != nullptr && *input;
    pollfd fds[3] = {{sock, POLLIN, 0}, {icmp, POLLIN, 0}, {stdinOpen ? 0 : -1, POLLIN, 0}};
    // The cast rounds down, so one millisecond is added: 0.05 s polls for 51 ms. Without it a rest
    // below a millisecond would become a zero timeout, and the caller would spin until the time
    // was reached.
    if (poll(fds, 3, static_cast<int>(wait * 1000) + 1) > 0) {
        // Takes what has piled up in one go, asking poll again before each read. The bound of 64
        // keeps a steady stream from holding up commands, retransmissions and give-ups.
        if (fds[0].revents & POLLIN)
            for (int i = 0; i < 64; ++i) {
                pollfd one = {sock, POLLIN, 0};
                if (poll(&one, 1, 0) != 1)
                    break;
                receive_one();
            }
        if (icmp >= 0 && (fds[1].revents & POLLIN))
            api.RecvICMP();
        // A closed pipe may report POLLHUP without POLLIN. fgets then returns null and *input goes
        // false, which takes standard input out of later polls; left in, it would end every wait
        // at once.
        if (stdinOpen && (fds[2].revents & (POLLIN | POLLHUP))) {
            char line[1100];
            if (fgets(line, sizeof line, stdin) == nullptr || !command(line))
                *input = false;
        }
    }
    // Asked afresh, since the time passed and the datagrams just handled can have changed the
    // answer given before the wait. Zero means due now.
    const timeval due = api.NextTime();
    if (due.tv_sec == 0 && due.tv_usec == 0)
        api.Retry();
    while (!failed.empty()) {
        // Copied and removed before the call, because GiveUp may report through on_result, which
        // can append to failed while this loop runs.
        const PrmResult_t r = failed.front();
        failed.erase(failed.begin());
        api.GiveUp(r, opt.giveup ? 1 : 0);
    }
}

// Latency of messages one at a time (from the send to its last completion), then the
// rate of a burst. The burst's buffers are made before its clock starts (filling them is
// the tool's work, not the library's); a completion that comes half a retransmission
// interval or more after the one before it counts as a wait for a retransmission, so the
// caller can set the run's own losses, not the expected ones, beside the rate.
void bench()
{
    std::vector<double> lat;
    // Runs one round more than asked: --bench 100 sends handles 1 to 101 and keeps 100 samples.
    for (int i = 0; i <= opt.bench; ++i) { // the first one warms up (the handshake)
        // Read before the send, so that a completion reported from inside the send call is not
        // missed by the wait below.
        const int before = finished;
        const double t0 = now();
        if (send_one(i + 1, "b") != 0)
            exit(1);
        while (finished == before)
            pump(0.05);
        if (i > 0)
            lat.push_back((now() - t0) * 1e6);
        // Has to follow the wait: until the message is finished the library may still read its
        // bytes.
        buffers.clear();
    }
    // Both the search for the threshold and the percentiles rely on ascending order.
    std::sort(lat.begin(), lat.end());
    // The mean round trip of the messages that did not wait for a retransmission (the
    // burst's waits are counted apart).
    const auto quick = std::lower_bound(lat.begin(), lat.end(), 0.5e6 * opt.interval);
    const double mean = std::accumulate(lat.begin(), quick, 0.0) / static_cast<double>(quick - lat.begin());
    buffers.reserve(static_cast<size_t>(opt.count));
    // The last round left buffers empty, so element i is burst message i in the sending loop.
    for (int i = 0; i < opt.count; ++i)
        make_buffer("r");
    const int before = finished;
    const double t0 = now();
    // Handles continue after the single messages: with --bench 100 the burst starts at 102. A
    // refusal ends the run, since a burst short of messages would give no usable rate.
    for (int i = 0; i < opt.count; ++i)
        if (send_buffer(buffers[static_cast<size_t>(i)], opt.bench + 2 + i) != 0)
            exit(1);
    // Completions that arrived during the sends are already in seen, and the first gap is measured
    // from the start of the burst.
    int seen = finished, waits = 0;
    double last = t0;
    while (finished - before < opt.count) {
        pump(0.05);
        if (finished != seen) {
            const double t = now();
            // With an interval of 1 s a gap of 0.5 s or more counts. Several completions taken in
            // by one pump are one step, so they add at most one wait.
            if (t - last >= 0.5 * opt.interval)
                ++waits;
            seen = finished;
            last = t;
        }
    }
    const double span = now() - t0;
    const size_t n = lat.size();
    // p99 is the sample at rank 99 percent, rounded up: for n = 100, 9999 / 100 - 1 gives index
    // 98, for n = 10 index 9, the largest. lat is never empty here, as bench runs only with
    // opt.bench above 0.
    printf("prm size=%d dests=%zu p50_us=%.1f p99_us=%.1f mean_us=%.1f rate=%.1f waits=%d\n", opt.size,
           opt.dest.size(), lat[n / 2], lat[(n * 99 + 99) / 100 - 1], mean, opt.count / span, waits);
    fflush(stdout);
}

// Returns false only for quit, upon which pump stops reading standard input. Blank lines and
// unknown verbs are passed over.
bool command(char *line)
{
    char verb[16] = "";
    if (sscanf(line, "%15s", verb) != 1)
        return true;
    if (strcmp(verb, "quit") == 0)
        return false;
    if (strcmp(verb, "dump") == 0) {
        // Base 0 accepts decimal as well as 0x notation, handy for tokens with a role bit. The
        // offset skips the verb.
        api.DumpState(static_cast<int>(strtol(line + 4, nullptr, 0)));
    } else if (strcmp(verb, "send") == 0) {
        char text[1024] = "";
        int node = 0;
        // %s stops at white space, so the text is a single word.
        if (sscanf(line + 4, "%i %1023s", &node, text) == 2) {
            opt.dest = {node};
            // The size is taken before the new buffer is added: with three buffers held the handle
            // is 100003. That keeps typed messages apart from those of --send while COUNT stays
            // below 100000.
            send_one(static_cast<int>(buffers.size()) + 100000, text);
        }
    } else if (strcmp(verb, "recover") == 0 && opt.dynamic) {
        const int rc = api.DRCNodeRecovered(static_cast<int>(strtol(line + 7, nullptr, 0)));
        // PrmErrno may still hold an earlier error, so it is printed only when this call failed.
        printf("recover rc=%d errno=%d\n", rc, rc ? *api.PrmErrno : 0);
    } else if (strcmp(verb, "remove") == 0 && opt.dynamic) {
        const int token = static_cast<int>(strtol(line + 6, nullptr, 0));
        // The library wants the id along with the token, so the peer is looked up first; a token
        // of no --peer prints nothing. The entry stays in peers, and get_token goes on answering
        // for it.
        for (Peer &p : peers)
            if (p.token == token) {
                const int rc = api.DRCRemNode(token, &p.id);
                printf("remove rc=%d errno=%d\n", rc, rc ? *api.PrmErrno : 0);
            }
    }
    fflush(stdout);
    return true;
}

void parse(int argc, char **argv)
{
    // Starts above the range of a char, so no long option collides with the letters returned for
    // the short ones.
    enum { oIcmp = 256, oSend, oSize, oNoack, oOob, oUrgent, oGiveup, oSeconds, oLinger, oDump, oVerbose, oId, oPeer, oQuiet, oBench };
    static const option longs[] = {{"icmp", 0, nullptr, oIcmp},       {"send", 1, nullptr, oSend},
                                   {"size", 1, nullptr, oSize},       {"noack", 0, nullptr, oNoack},
                                   {"oob", 0, nullptr, oOob},         {"urgent", 0, nullptr, oUrgent},
                                   {"giveup", 0, nullptr, oGiveup},   {"seconds", 1, nullptr, oSeconds},
                                   {"linger", 1, nullptr, oLinger},   {"dump", 1, nullptr, oDump},
                                   {"verbose", 0, nullptr, oVerbose}, {"id", 1, nullptr, oId},
                                   {"peer", 1, nullptr, oPeer},       {"help", 0, nullptr, 'h'},
                                   {"quiet", 0, nullptr, oQuiet},     {"bench", 1, nullptr, oBench},
                                   {nullptr, 0, nullptr, 0}};
    // Without any option it would only wait on the default service: a receiver is
    // asked for by name (-s, --seconds, ...), and a bare call shows the usage.
    if (argc < 2)
        usage_error(nullptr);
    // Silences getopt's own messages; an unknown option or a missing argument reaches the default
    // case and shows the usage.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, "Ds:t:h", longs, nullptr)) != -1) {
        switch (c) {
        case 'D': opt.dynamic = true; break;
        case 's':
            if (*optarg == '\0')
                usage_error("-s takes a service");
            opt.service = optarg;
            break;
        case 't':
            if (sscanf(optarg, "%d,%d", &opt.interval, &opt.limit) != 2)
                usage_error("-t takes SECS,LIMIT");
            break;
        case oIcmp: opt.icmp = true; break;
        case oSend: {
            char *colon = strrchr(optarg, ':');
            if (colon == nullptr)
                usage_error("--send takes NODE[,NODE...]:COUNT");
            opt.count = atoi(colon + 1);
            // strtol moves p past each number: "3,5:10" gives the destinations 3 and 5 and the
            // count 10. Where it finds no number p stays put, so "x:1" ends in the usage error.
            for (char *p = optarg; p < colon;) {
                opt.dest.push_back(static_cast<int>(strtol(p, &p, 0)));
                if (*p == ',')
                    ++p;
                else if (p != colon)
                    usage_error("--send takes NODE[,NODE...]:COUNT");
            }
            if (opt.dest.empty() || opt.count < 1)
                usage_error("--send takes NODE[,NODE...]:COUNT");
            break;
        }
        case oSize: opt.size = atoi(optarg); break;
        // The three flag options assign and do not combine, so the last one given holds.
        case oNoack: opt.flags = PRM_FLAG_NOACK; break;
        case oOob: opt.flags = PRM_FLAG_OOB; break;
        case oUrgent: opt.flags = PRM_FLAG_URGENT; break;
        case oGiveup: opt.giveup = true; break;
        case oSeconds: opt.seconds = atof(optarg); break;
        case oLinger: opt.linger = atof(optarg); break;
        case oDump: opt.dumps.push_back(static_cast<int>(strtol(optarg, nullptr, 0))); break;
        case oVerbose: opt.verbose = true; break;
        case oQuiet: opt.quiet = true; break;
        case oBench: opt.bench = atoi(optarg); break;
        case oId: opt.id = strtoull(optarg, nullptr, 0); break;
        case oPeer: {
            char role[4] = "";
            int index = -1;
            unsigned long long id = 0;
            char addrs[512] = "";
            // All four fields must be there. The widths leave room for the terminating zero in
            // role and addrs, and %lli takes the id in decimal or hexadecimal.
            if (sscanf(optarg, "%3[a-z]:%d:%lli:%511s", role, &index, &id, addrs) != 4 || index < 0)
                usage_error("--peer takes ms|mn:INDEX:ID:ADDR[,ADDR...]");
            Peer p;
            p.token = (strcmp(role, "ms") == 0 ? PRM_DRC_MS_BIT : PRM_DRC_MN_BIT) | index;
            p.id = id;
            // strtok cuts up the local copy, not the argument. The addresses keep their order for
            // DRCAddNode.
            for (char *a = strtok(addrs, ","); a != nullptr; a = strtok(nullptr, ",")) {
                in_addr ia;
                if (inet_pton(AF_INET, a, &ia) != 1)
                    usage_error("--peer: not an IPv4 address");
                p.addrs.push_back(ia);
            }
            peers.push_back(p);
            break;
        }
        case 'h': fputs(kUsage, stdout); exit(0);
        default: usage_error(nullptr);
        }
    }
    // getopt_long has moved the arguments that are no options to the end, so optind shows whether
    // one was left over.
    if (optind < argc)
        usage_error(*argv[optind] == '\0' ? "an empty argument" : "unexpected argument");
    if (opt.bench > 0 && (opt.dest.empty() || opt.count > 1024))
        usage_error("--bench needs --send with a COUNT of at most 1024");
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before load, which picks the library by opt.dynamic.
    parse(argc, argv);
    load();
    int rc;
    if (opt.dynamic) {
        rc = api.DRCInit(opt.service.c_str(), on_result, &sock, opt.icmp ? &icmp : nullptr, &opt.id, get_token, 1);
        // The numbered mode is started as well when the first destination carries no dynamic role
        // bit; only that first one is looked at. The ICMP socket was already asked for in the call
        // before.
        if (rc == 0 && !opt.dest.empty() && !(static_cast<unsigned>(opt.dest[0]) & (PRM_DRC_MN_BIT | PRM_DRC_MS_BIT)))
            rc = api.SVCInit(opt.service.c_str(), on_result, &sock, nullptr);
    } else {
        rc = api.Init(opt.service.c_str(), on_result, &sock, opt.icmp ? &icmp : nullptr);
    }
    if (rc != 0) {
        fprintf(stderr, "prmtool: initialisation: %d %s\n", *api.PrmErrno, api.Strerror(*api.PrmErrno));
        return 1;
    }
    if (api.Set(opt.interval, opt.limit, 0, 1) != 0) {
        fprintf(stderr, "prmtool: -t: %s\n", api.Strerror(*api.PrmErrno));
        return 2;
    }
    // Keeps the other file flags. A datagram that poll announced can be gone by the time it is
    // read, and a blocking socket could then hold up the whole loop.
    fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
    // Tells a waiting script that initialisation is over. Peers are added after it, so their "add"
    // lines follow; a peer that fails is reported and the run goes on.
    printf("ready pid=%d\n", getpid());
    fflush(stdout);
    for (Peer &p : peers) {
        rc = api.DRCAddNode(p.token, &p.id, nullptr, p.addrs.data(), static_cast<int>(p.addrs.size()));
        if (rc != 0)
            printf("add rc=%d errno=%d\n", rc, *api.PrmErrno);
    }
    // Negative means that no heartbeats are driven, as without -D.
    double hbDue = -1;
    if (opt.dynamic) {
        // The library answers with a delay from now, not a time of day, so it is added to the
        // tool's own clock.
        const timeval t = api.DRCNextHBTime();
        hbDue = now() + static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    }
    buffers.reserve(static_cast<size_t>(opt.count) + 4096);
    // Leaves without the summary, the dumps or any reading of commands.
    if (opt.bench > 0) {
        bench();
        return 0;
    }
    const double start = now();
    int sent = 0;
    double doneAt = -1;
    int refusedOnce = 0; // the message last refused with 1001, not printed again
    bool input = true;
    for (;;) {
        // Sends go out as the queue bound lets them: a message refused with 1001 (printed
        // once) is sent again once the queue has room; another refusal is final.
        while (sent < opt.count) {
            char text[32];
            snprintf(text, sizeof text, "%d", sent + 1);
            if (send_one(sent + 1, text, sent + 1 == refusedOnce) != 0) {
                if (*api.PrmErrno == PRM_E_QUEUE_FULL) {
                    // Leaving sent as it is makes the next round try the same number again, after
                    // pump has had a chance to make room.
                    refusedOnce = sent + 1;
                    break;
                }
                // No completion will come for a message refused for good, so it is counted here;
                // otherwise finished would never reach COUNT.
                ++finished;
            }
            ++sent;
        }
        const double t = now();
        // With --seconds only the time decides. Otherwise the first round that sees all finished
        // merely records the time, the comma expression giving false: seen at 3.0 with a linger of
        // 0.5, the run ends at the first round from 3.5 on.
        if (opt.seconds >= 0 ? t - start >= opt.seconds : (opt.count > 0 && finished >= opt.count &&
                                                            (doneAt < 0 ? (doneAt = t, false) : t - doneAt >= opt.linger)))
            break;
        // A plain receiver without a time limit lives as long as its standard input. With --send
        // or --seconds, quit or end of file only stops the commands.
        if (opt.seconds < 0 && opt.count == 0 && !input)
            break;
        // At most 0.2 s, so refused messages and the end conditions are looked at again soon, and
        // less when a heartbeat is near: due at 10.0 with t at 9.95 waits 0.05. An overdue one
        // gives 0, not a negative wait.
        pump(hbDue >= 0 ? std::min(0.2, std::max(0.0, hbDue - t)) : 0.2, &input);
        if (hbDue >= 0 && now() >= hbDue) {
            // Each redrive needs its own DRCNextHBTime before it; a second one without it is
            // refused as not scheduled. Hence the new time is asked for straight after.
            api.DRCRedriveHB();
            const timeval n2 = api.DRCNextHBTime();
            hbDue = now() + static_cast<double>(n2.tv_sec) + static_cast<double>(n2.tv_usec) / 1e6;
        }
        if (opt.seconds < 0 && opt.count == 0 && !input)
            break;
    }
    for (int node : opt.dumps)
        api.DumpState(node);
    // sent includes messages refused for good; finished also takes in messages sent by command.
    printf("summary sent=%d finished=%d\n", sent, finished);
    return 0;
}
