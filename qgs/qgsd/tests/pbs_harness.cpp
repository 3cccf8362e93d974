// pbs_harness: the daemon's runtime with the group broadcast layer over the reliable
// messaging library, the meta groups' news recorded (tests/doubles), for the cluster tests. On every node
// of the meta group "pbsgroup" (group 2, incarnation 1), the leader's and the members',
// the layer's real input path runs; a command line read from a FIFO drives it:
//
//   pbs_harness NODES FIFO               leads the group of this node and NODES ("2,3")
//                                        in a domain of this node's id
//   pbs_harness --member L NODES FIFO    a member of the group led by node L, in L's
//                                        domain (L.1); NODES: the other members, L too
//   pbs_harness --alone FIFO             the layer started, in no domain
//
// The group's list is the leader first, then the rest in ascending order, on every node
// alike, so each one names the same crown prince. Commands, one a line:
//   bcast F [SIZE]   leader: a meta-group broadcast of SIZE bytes (8; at most 10224)
//                    with ack flag F: "broadcast seq=S flag=F"
//   burst N F [SIZE] leader: N such broadcasts (8 bytes), each once none is pending,
//                    then "burst done"
//   stream N [SIZE]  leader: N broadcasts wanting no answer (the last one wanting
//                    acknowledgements, so that the stream ends acknowledged), as many at
//                    a time as the layer takes, then "burst done"
//   submit [SIZE]    member: a supplicant message to the leader: "submit size=N" or
//                    "submit dropped: ..." / "submit refused: ..."
//   discard S        the next received broadcast of the group numbered S is lost before
//                    the input path, once (told twice, the next two): "discard S",
//                    then "discarded seq=S node=N"
//   node_down N, node_undown N, new_node N
//                    the meta groups' events for node N, in the name server's group and
//                    ours (both over the same list; the old leader back goes first)
//   recovered        the meta groups' recovery is over (pbs_recovered, both groups)
//   join S [L]       joins L's domain (the member's leader; alone: node 1, or 2 on
//                    node 1) on the name server's broadcast numbered S
//   status           the layer's status lines, then "counts refused=R dropped=D future=F"
//   caches           "caches recovery=R future=F sticky=K pending=P"
//   prm N            the reliable messaging library's state of node N (PrmDumpState)
//   quit             exit 0
// The layer's news to the meta groups is printed as it comes ("news MGSent(pbsgroup)",
// "news MGIncoming(pbsgroup,node=1,seq=4)"), the trace lines go to standard output as
// well. Needs QGSD_NODE_NUMBER and QGSD_PRM_SOCK (the library's service);
// QGSD_INCARNATION_NUMBER is this node's incarnation (1 when absent). With
// QGSD_HARNESS_STAMPS set, every news and answer line ends with " at=S.USEC", the
// CLOCK_REALTIME time it was made (the nodes of a simulated cluster share the clock).
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_dispatch.h>
#include <grsv_domain.h>
#include <grsv_mg_events.h>
#include <grsv_ns.h>
#include <grsv_sockets.h>
#include <grsv_recorder.h>
#include <grsv_svc_socket.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <prm.h>

namespace {

constexpr GroupNum kGroup = 2;
constexpr unsigned kMaxSize = kPBPayloadLength - 16; // the meta-group layer's own head

MGGroup *group = nullptr;
NodeNum leader = 0;     // the group's first leader; 0 alone
NodeNum joinLeader = 0; // whose domain "join" enters
std::multiset<unsigned> discards; // numbers of broadcasts to lose, once per command
bool stamps = false;

std::string now_stamp()
{
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    char text[40];
    snprintf(text, sizeof text, " at=%lld.%06ld", static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
    return text;
}

[[noreturn]] void usage(const char *text)
{
    fprintf(stderr,
            "usage: pbs_harness NODES FIFO | pbs_harness --member L NODES FIFO | pbs_harness --alone FIFO\n"
            "pbs_harness: %s\n",
            text);
    exit(2);
}

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
    if (stamps)
        fputs(now_stamp().c_str(), stdout);
    putchar('\n');
    fflush(stdout);
}

// The recorded news, printed once each, every 10 ms.
class NewsPrinter : public DelayedJob {
public:
    NewsPrinter() : DelayedJob("NewsPrinter", 0, 10000, 0) {}
    void main() override
    {
        std::vector<std::string> &calls = grsv_recorded_calls();
        for (; printed < calls.size(); ++printed)
            printf("news %s\n", calls[printed].c_str());
        fflush(stdout);
        reschedule(0, 10000);
    }

private:
    size_t printed = 0;
};

PBContainer *payload(EPBMessageType type, unsigned size)
{
    auto *c = new PBContainer(size);
    for (unsigned i = 0; i < size; ++i)
        c->PayloadAddr()[i] = static_cast<uint8_t>("harness!"[i % 8]);
    c->header().messageType = type;
    c->message->mgMessageHeader = 9;
    return c;
}

// No broadcast awaits acknowledgements, and the library holds none of ours: the layer
// takes one broadcast of a group at a time.
bool free_to_broadcast()
{
    return (group->pendingBroadcast == nullptr || group->ackReason == kInternalSync) &&
           group->pbPendingBroadcast == nullptr;
}

void broadcast(int flag, unsigned size)
{
    if (group == nullptr || !group->weAreTheGL)
        return say("refused: not the group's leader");
    if (!free_to_broadcast())
        return say("refused: a broadcast is pending");
    PBContainer *c = payload(kMetagroupBroadcast, size);
    SequenceNum s(0);
    // Stamped before the layer sends: the time a caller hands the broadcast over.
    const std::string submitted = stamps ? now_stamp() : std::string();
    pbs_broadcast(group, c, static_cast<EPBAckFlag>(flag), s);
    printf("broadcast seq=%u flag=%d%s\n", s.GetValue(), flag, submitted.c_str());
    fflush(stdout);
    c->DecrementReferenceCount();
}

void submit(unsigned size)
{
    if (group == nullptr)
        return say("submit refused: no group");
    if (group->weAreTheGL)
        return say("submit refused: the leader broadcasts, it does not submit");
    const int dropped = pbs_dropped_submissions();
    PBContainer *c = payload(kSupplicantMessage, size);
    pbs_submit(group, c);
    c->DecrementReferenceCount();
    if (pbs_dropped_submissions() != dropped)
        return say("submit dropped: a submission is pending");
    say("submit size=%u", size);
}

// N broadcasts, each as soon as none is pending (polled every millisecond), then "burst
// done". A stream goes on at the layer's news that the last broadcast is out (MGSent, or
// MGAck for the one the layer made wait for acknowledgements), several in one pass when
// the library is done with each at once, the poll only a fallback: a poll on every pass
// kept the leader busy, and on a loaded machine a busy process waits milliseconds for a
// processor where one that sleeps until its socket is readable is woken at once.
class Burst;
Burst *stream = nullptr;

class Burst : public DelayedJob {
public:
    Burst(long n, int f, unsigned bytes, int lastFlag, int perPass, unsigned long pollUs, bool onNews = false)
        : DelayedJob("Burst", 0, 0, 0), left(n), flag(f), size(bytes), last(lastFlag), most(perPass), poll(pollUs)
    {
        if (onNews)
            stream = this;
    }
    ~Burst() override
    {
        if (stream == this)
            stream = nullptr;
    }
    static void news(const std::string &text)
    {
        if (stream != nullptr && (text.starts_with("MGSent(") || text.starts_with("MGAck(")))
            stream->reschedule(0, 0);
    }
    void main() override
    {
        if (!group->weAreTheGL)
            return say("burst stopped: not the group's leader");
        for (int sent = 0; left > 0 && sent < most && free_to_broadcast(); ++sent) {
            broadcast(left == 1 ? last : flag, size);
            --left;
        }
        if (left > 0)
            return reschedule(0, poll);
        say("burst done");
    }

private:
    long left;
    int flag;
    unsigned size;
    int last;
    int most;
    unsigned long poll;
};

// The name server's broadcast that admits this daemon, as received from the leader.
void join(unsigned seq, NodeNum from)
{
    if (PBstatic.weAreInADomain)
        return say("join refused: in a domain already");
    MGGroup *ns = gNS.nsGroup;
    if (from != gMyNodeId.nodeNum) {
        // The admitting leader heads the name server's list, so the acknowledgement is its.
        auto *e = new MGNodeInfo(from, 1);
        ns->nodeInfoList.addAsFirst(e);
    }
    auto *c = new PBContainer(4);
    memcpy(c->PayloadAddr(), "join", 4);
    c->header().messageType = kSupplicantBroadcast;
    c->header().setDomain(DomainId(from, 1));
    c->header().setGroup(ns->currentGroupToken);
    c->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(seq)));
    c->header().setLowWaterMark(SequenceNum(static_cast<unsigned short>(seq - 1)));
    c->header().ackFlag = kAckRequired;
    c->message->daemonReleaseLevel = static_cast<uint8_t>(gCodeLevel.GetCodeLevel());
    pbs_join_domain(ns, c);
    c->DecrementReferenceCount();
    say("join seq=%u domain=%u.1", seq, static_cast<unsigned>(from));
}

bool drop_one(NodeNum sender, const PBContainer *c)
{
    const PBMessageHeader &h = c->header();
    if ((h.type() != kMetagroupBroadcast && h.type() != kSupplicantBroadcast) || h.group().groupNum != kGroup)
        return true;
    const auto it = discards.find(h.sequenceNumber().GetValue());
    if (it == discards.end())
        return true;
    discards.erase(it);
    say("discarded seq=%u node=%u", h.sequenceNumber().GetValue(), static_cast<unsigned>(sender));
    return false;
}

// A whole number in [lo, hi] from the text, or -1.
long number(const char *text, long lo, long hi)
{
    char *end = nullptr;
    const long v = strtol(text, &end, 10);
    return end != text && *end == '\0' && v >= lo && v <= hi ? v : -1;
}

// A node's event reaches every group whose list has (or, back, had) it: the name
// server's and ours.
void node_event(const std::string &what, long n)
{
    if (group == nullptr)
        return say("%s refused: no group", what.c_str());
    const NodeNum node = static_cast<NodeNum>(n);
    int taken = 0;
    for (MGGroup *g : {gNS.nsGroup, group}) {
        int rc = 0;
        if (what == "node_down")
            rc = grsv_mg_node_down(g, node);
        else if (what == "node_undown")
            rc = grsv_mg_node_undown(g, node, 1, node == leader);
        else
            rc = grsv_mg_new_node(g, node, 1) != nullptr ? 0 : -1;
        taken += rc == 0;
    }
    say(taken > 0 ? "%s %ld" : "%s %ld refused: the list has it already, or not at all", what.c_str(), n);
}

void run(const std::string &line)
{
    char word[32] = "";
    char a[32] = "", b[32] = "";
    char c[32] = "";
    const int n = sscanf(line.c_str(), "%31s %31s %31s %31s", word, a, b, c);
    const std::string w = word;
    const long x = n >= 2 ? number(a, 0, 65535) : -2;
    const long y = n >= 3 ? number(b, 0, 65535) : -2;
    const long z = n >= 4 ? number(c, 0, 65535) : -2;
    if (w == "bcast" && n >= 2 && x >= kResponseRequired && x <= kNackableBroadcast &&
        (n == 2 || (y >= 0 && y <= kMaxSize)))
        broadcast(static_cast<int>(x), n == 3 ? static_cast<unsigned>(y) : 8);
    else if (w == "burst" && (n == 3 || (n == 4 && z >= 0 && z <= kMaxSize)) && x >= 1 && y >= kResponseRequired &&
             y <= kNackableBroadcast && group != nullptr)
        new Burst(x, static_cast<int>(y), n == 4 ? static_cast<unsigned>(z) : 8, static_cast<int>(y), 1, 1000);
    else if (w == "stream" && (n == 2 || (n == 3 && y >= 0 && y <= kMaxSize)) && x >= 1 && group != nullptr)
        new Burst(x, kNoAck, n == 3 ? static_cast<unsigned>(y) : 8, kAckRequired, 16, 1000, true);
    else if (w == "prm" && n == 2 && x >= 0 && x <= 4095)
        PrmDumpState(static_cast<int>(x));
    else if (w == "submit" && n <= 2 && (n == 1 || (x >= 0 && x <= kMaxSize)))
        submit(n == 2 ? static_cast<unsigned>(x) : 8);
    else if (w == "discard" && n == 2 && x >= 0) {
        discards.insert(static_cast<unsigned>(x));
        say("discard %ld", x);
    } else if ((w == "node_down" || w == "node_undown" || w == "new_node") && n == 2 && x >= 1 && x <= 4095)
        node_event(w, x);
    else if (w == "recovered" && n == 1 && group != nullptr) {
        grsv_mg_recovered(gNS.nsGroup);
        grsv_mg_recovered(group);
        say("recovered");
    } else if (w == "join" && (n == 2 || (n == 3 && y >= 1 && y <= 4095)) && x >= 1)
        join(static_cast<unsigned>(x), n == 3 ? static_cast<NodeNum>(y) : joinLeader);
    else if (w == "status" && n == 1) {
        pbs_status();
        say("counts refused=%d dropped=%d future=%d", pbs_refused_messages(), pbs_dropped_submissions(),
            group != nullptr ? group->futureMessages.numberOfEntries() : 0);
    } else if (w == "caches" && n == 1 && group != nullptr)
        say("caches recovery=%d future=%d sticky=%d pending=%d", group->recoveryCache.numberOfEntries(),
            group->futureMessages.numberOfEntries(), group->stickyMessages.numberOfEntries(),
            group->pendingMessage != nullptr ? 1 : 0);
    else if (w == "quit" && n == 1)
        exit(0);
    else
        say("unknown command: %s", line.c_str());
}

class Commands : public QgsTSocket {
public:
    explicit Commands(int fd) : QgsTSocket(fd) {}
    void HandleInput() override
    {
        char buf[512];
        const ssize_t n = read(static_cast<int>(socketFd), buf, sizeof buf);
        if (n <= 0)
            return;
        pending.append(buf, static_cast<size_t>(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            run(line);
        }
        if (pending.size() > 4096)
            pending.clear();
    }

private:
    std::string pending;
};

NodeNum node_number(const char *text)
{
    const long v = number(text, 1, 4095);
    if (v < 0)
        usage("a node number is 1 to 4095");
    return static_cast<NodeNum>(v);
}

std::vector<NodeNum> node_list(const char *text)
{
    std::vector<NodeNum> out;
    std::string s = text;
    for (size_t at = 0; at <= s.size();) {
        size_t comma = s.find(',', at);
        if (comma == std::string::npos)
            comma = s.size();
        out.push_back(node_number(s.substr(at, comma - at).c_str()));
        at = comma + 1;
    }
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    enum { kLead, kMember, kAlone } mode = kLead;
    std::vector<NodeNum> others;
    const char *fifoPath = nullptr;
    if (argc == 3 && strcmp(argv[1], "--alone") == 0) {
        mode = kAlone;
        fifoPath = argv[2];
    } else if (argc == 5 && strcmp(argv[1], "--member") == 0) {
        mode = kMember;
        leader = node_number(argv[2]);
        others = node_list(argv[3]);
        fifoPath = argv[4];
    } else if (argc == 3 && argv[1][0] != '-') {
        others = node_list(argv[1]);
        fifoPath = argv[2];
    } else
        usage("bad arguments");
    // Opened for writing too, so that the last writer's close is no end of input.
    const int fifo = open(fifoPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0)
        usage("cannot open the FIFO");
    const char *node = getenv("QGSD_NODE_NUMBER");
    const char *incarnation = getenv("QGSD_INCARNATION_NUMBER");
    if (node == nullptr || getenv("QGSD_PRM_SOCK") == nullptr)
        usage("QGSD_NODE_NUMBER and QGSD_PRM_SOCK are needed");
    const long inc = incarnation != nullptr ? number(incarnation, 1, 65534) : 1;
    if (inc < 0)
        usage("QGSD_INCARNATION_NUMBER is 1 to 65534");
    const NodeNum me = node_number(node);
    if (mode == kLead)
        leader = me;
    if (mode == kMember && (leader == me || std::find(others.begin(), others.end(), leader) == others.end()))
        usage("a member's NODES name its leader, and the leader is another node");
    joinLeader = mode == kMember ? leader : (me == 1 ? 2 : 1);

    DispatchControl::SetGlobalTime();
    SockSelect::SockSelectInitialize();
    const char *tlevel = getenv("QGSD_TLEVEL");
    SVCSocket::SetGlobalTracing(tlevel != nullptr ? static_cast<int>(SVCSocket::HexStrToLong(tlevel)) : 3615);
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");
    gDomainInfo.SetDomain();
    DispatchControl::InitDispatchControl();
    gMyNodeId = NodeId(me, static_cast<NodeIncarnation>(inc));

    grsv_recorder_news_hook = Burst::news;
    grsv_record_broadcast_news();
    gNS.Init(); // starts the layer too
    // This daemon's own entry in the name server's group, which the insert protocol makes
    // in a daemon (the harness runs no topology client, no domain state machine).
    gNS.nsGroup->AddNode(gMyNodeId.nodeNum, gMyNodeId.nodeIncarnation);
    pbs_receive_filter = drop_one;
    if (getenv("QGSD_HARNESS_STAMPS") != nullptr) {
        stamps = true;
        grsv_recorder_suffix = now_stamp;
    }
    if (mode != kAlone) {
        // The leader's domain, and the name server's group and ours over the same list;
        // a member is in the domain already, at marks 0, not leading either group.
        std::vector<NodeNum> rest = others;
        if (mode == kMember)
            rest.push_back(me);
        rest.erase(std::remove(rest.begin(), rest.end(), leader), rest.end());
        std::sort(rest.begin(), rest.end());
        rest.erase(std::unique(rest.begin(), rest.end()), rest.end());
        MGGroup *ns = gNS.nsGroup;
        EqualitySequence::Cursor own;
        if (ns->nodeInfoList.setToFirst(own))
            ns->nodeInfoList.remove(static_cast<MGNodeInfo *>(ns->nodeInfoList.elementAt(own)), gkFALSE);
        group = new MGGroup("pbsgroup", kGroup);
        group->currentGroupToken.groupIncarnation = 1;
        for (MGGroup *g : {ns, group}) {
            g->AddNode(leader, leader == me ? gMyNodeId.nodeIncarnation : NodeIncarnation(1));
            for (NodeNum n : rest)
                g->AddNode(n, n == me ? gMyNodeId.nodeIncarnation : NodeIncarnation(1));
        }
        pbs_form_domain(ns, DomainId(leader, mode == kMember ? NodeIncarnation(1) : gMyNodeId.nodeIncarnation));
        ns->weAreTheGL = mode == kLead ? gkTRUE : gkFALSE;
        pbs_create_group(group);
    }
    new Commands(fifo);
    new NewsPrinter;
    printf("ready node=%u group=2.1 members=%u level=%d leader=%u\n", static_cast<unsigned>(me),
           group != nullptr ? static_cast<unsigned>(group->numberOfMGNodeInfoElements()) : 0U,
           static_cast<int>(gCodeLevel.GetCodeLevel()), static_cast<unsigned>(leader));
    fflush(stdout);
    gDispatchControl->Dispatcher();
}
