// gsd_harness: grsvd's own start-up and layers, with the interim group object, and a
// command socket through which a test sets up meta groups until the insert protocol
// does. It runs where grsvd would (tools/run's grsv steps with
// GRSV_PROGRAM=/usr/lib/zt-test/gsd_harness), so the controller's requests reach it.
//
//   socket /var/ha/soc/grsv/harness (root's, 0600, in a directory only root may enter)
//   one command a line; each answer, and each callback of the group objects, a line:
//     mgset NAME ID NODE...   a meta group NAME of id ID (N.I, or N for no incarnation)
//                             whose entries are the nodes, in order (the first leads);
//                             replaces one of the harness's own of that name
//     mglookup NAME KIND      its outstanding lookup: provider, subscriber, or none
//     mgdel NAME              deletes one of the harness's meta groups
//     build KIND ARGS... FILE a meta-group message through the daemon's own builder,
//                             written whole (16-byte head, payload) to FILE, a new file
//                             (never one that exists, nor through a link), mode 0600;
//                             answers "ok FILE BYTES". The meta group a kind needs is
//                             made for the build and gone after it; GROUP is N or N.I,
//                             a number no meta group of the daemon holds (0 excepted);
//                             node lists are comma-separated, 0 to 4095:
//       p1 GROUP OLD=3,1 NEW=5,4 [INC=7,9]   insert phase 1 of a group whose node list is
//                             OLD (the first leads) and whose insertion list is NEW; INC,
//                             group 0 only, the new nodes' incarnations in NEW's order
//       delete GROUP NODES=1,2,6 [CRASHED=6] [LEFT=2] [LEAVING]   the delete of a group
//                             of NODES by this node: CRASHED failed, LEFT leave
//                             voluntarily, LEAVING sets this node's own delete submitted
//       commit | abort | deldone              the insert commit, the abort, the delete done
//       dump                  the group dump of the daemon's own meta groups
//       failure REASONS=16,64 IDS=3.1,2.7   a one-phase failure broadcast of a group led
//                             here, one failure reason a member, through the failure
//                             protocol's own builder (the daemon's own message, no head)
//       expel PHASE=1 FLAG=hello IDS=3.1,2.4   a one-phase expel broadcast, the same way
//       attrs NAME            the daemon form (148 bytes, no head) of the attributes a
//                             client's join of NAME asks for by default, no source group
//       id NODE INST SERIAL CL SL   a provider id's client form (4 bytes) followed by
//                             its daemon form (8), each through the id's own writer
//       value TEXT            a state value of TEXT (cut to 256 bytes) flattened with
//                             a 4-byte count
//       msg TYPE [KEY=VALUE]...   a daemon group message (no head) through the message's
//                             own create operations, of a group led here (its token
//                             SEQ.LEVEL, 1.1 by default; the proposer ID, this node's
//                             instance 1): join [NAME=g1] | leave [CODE=0] | expel IDS=
//                             [FLAG=] [PHASE=0] | failure IDS= REASONS= | state, pbm,
//                             source VALUE= | prime | vote [VOTE=1] [DEFAULT=0]
//                             [VOTERS=1] [STATE=] [PBM=] [FAILED=IDS] | dummy |
//                             announcement [RESULT=1] | changeattr [NAME=g1] | refusal,
//                             priming [IDS=] [STATE=] [ERROR=2] [NOATTRS] | bcast
//                             [STATE=] [PBM=]; requests take PHASES=1|2 and LIMIT=
//                             seconds; values are text, IDS NODE.INSTANCE lists
//     join NAME [provider|subscriber]   a group object of the harness asks to be inserted
//                             into NAME's meta group (MGInsertSelf; provider by default);
//                             the outcome comes as callback lines
//     leave NAME              its leave, carried out 25 s later unless joined again: the
//                             leaver's "callback SelfDeletedCallback() NAME", the
//                             others' "callback MetaGroupDeleteDone(N) NAME"
//     bcast NAME noack|response BYTES   a group-object broadcast of BYTES (0 to 8192)
//                             bytes through MGBcast; "ok bcast NAME seq=S" when it went
//                             out, "ok bcast NAME pending" when held behind a protocol
//     drops                   the received messages dropped so far, by reason
//     codelevel N             this daemon acts at code level N (1 to 10) from now on
//   answers "ok ...", "error: ..."; callbacks "callback NAME(ARGS) GROUP", e.g.
//   "callback SelfInsertedCallback(1,0) g1", "callback IncomingMessage(seq=3,bytes=100) g1";
//   with QGSD_HARNESS_STAMPS set each callback line, and the answer to a join, ends with
//   " at=S.USEC" (CLOCK_REALTIME; a join's as it was asked for).
//
// Test stage only: whoever can reach the socket commands a root daemon, hence the
// directory and the mode.
//
// The daemon serves its clients itself, on QGSD_SUPP_SOCK as grsvd does. A client holds
// at most kMaxProvidersPerClient providers and kMaxSubscribersPerClient subscribers here;
// a join or subscribe past that is refused with a delayed error (GR_SV_NOT_OK).
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <zt_safefile.h>

#include <grsv_change_attr_protocol.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_dispatch.h>
#include <grsv_expel_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_trace.h>
#include <pbs.h>

#include "grsvd_main.h"

namespace {

constexpr const char *kDirectory = "/var/ha/soc/grsv";
constexpr const char *kSocket = "/var/ha/soc/grsv/harness";
constexpr size_t kMaxClients = 8;
constexpr size_t kMaxLine = 4096;
constexpr size_t kMaxQueued = size_t{4} << 20;
// A client's line carries at most a 5000-byte flag in hex.
constexpr int kMaxProvidersPerClient = 4;
constexpr int kMaxSubscribersPerClient = 4;

// What a client's socket holds, taken into its pending bytes; each whole line of at most
// maxLine bytes goes to onLine. False once the peer is gone (its client then ends).
template <typename OnLine> bool takeLines(int fd, std::string &pending, OnLine onLine, size_t maxLine = kMaxLine)
{
    char buf[1024];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
        return false;
    if (n > 0)
        pending.append(buf, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos && end <= maxLine;) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        onLine(line);
    }
    return true;
}

class Client;
std::set<Client *> clients;

class Client : public QgsTSocket {
public:
    explicit Client(int fd) : QgsTSocket(fd) { clients.insert(this); }
    ~Client() override
    {
        clients.erase(this);
        close(static_cast<int>(socketFd));
    }
    // Lines the socket cannot take at once wait in the client's own queue (a burst of
    // callbacks outruns a reader on a loaded machine); past kMaxQueued bytes a reader
    // loses whole lines and is told how many before its next one. A slow reader never
    // holds the daemon, and no line arrives cut.
    void say(const std::string &line)
    {
        if (broken)
            return;
        std::string text = line + "\n";
        if (lost != 0) {
            const std::string notice = "error: lost " + std::to_string(lost) + " lines (read too slowly)\n";
            if (queuedBytes() + notice.size() + text.size() > kMaxQueued) {
                ++lost;
                return;
            }
            lost = 0;
            text = notice + text;
        } else if (queuedBytes() + text.size() > kMaxQueued) {
            ++lost;
            return;
        }
        queued += text;
        if (!holding)
            flush();
    }
    void HandleInput() override;
    void HandleOutput() override { flush(); }

private:
    // While one read of a client's commands is run, the lines they make wait and go out
    // together after it: a burst of joins is answered in a few sends, not one each.
    static inline bool holding = false;

    size_t queuedBytes() const { return queued.size() - sent; }
    void flush()
    {
        while (sent < queued.size()) {
            const ssize_t n = send(static_cast<int>(socketFd), queued.data() + sent, queued.size() - sent,
                                   MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                broken = true; // the peer is gone: its end of input deletes the client
                queued.clear();
                sent = 0;
            }
            break;
        }
        if (sent == queued.size()) {
            queued.clear();
            sent = 0;
        } else if (sent > queued.size() / 2) {
            queued.erase(0, sent);
            sent = 0;
        }
        if (queued.empty() && registeredForWrite)
            DeregisterForWrite();
        else if (!queued.empty() && !registeredForWrite)
            RegisterForWrite();
    }

    std::string pending;
    std::string queued; // bytes from sent on are still to go
    size_t sent = 0;
    size_t lost = 0;
    bool broken = false;
};

// " at=S.USEC" when the lines are stamped: taken as the callback is made (for a join's
// answer, as the join is asked for).
std::string stamp()
{
    static const bool stamps = getenv("QGSD_HARNESS_STAMPS") != nullptr;
    if (!stamps)
        return "";
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    char text[40];
    snprintf(text, sizeof text, " at=%lld.%06ld", static_cast<long long>(t.tv_sec), t.tv_nsec / 1000);
    return text;
}

// Every group object's callbacks go to the clients too.
void callbackLine(const SGroup *group, const std::string &what)
{
    const std::string line = "callback " + what + " " + group->Name() + stamp();
    for (Client *c : clients)
        c->say(line);
}

// A plain group object of the name (as a built-in group's base is made: no attributes,
// no protocol queue, no insertion of its own).
std::unique_ptr<SGroup> plainGroup(const std::string &name)
{
    const SGroupName n(name.c_str());
    return std::make_unique<SGroup>(nullptr, &n, gkFALSE);
}

struct Made {
    MGGroup *group;
    std::unique_ptr<SGroup> object;
};
std::map<std::string, Made> made; // the harness's meta groups, by name

bool number(const std::string &text, unsigned long limit, unsigned long &value)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = strtoul(text.c_str(), nullptr, 10);
    return value <= limit;
}

void drop(const std::string &name)
{
    auto it = made.find(name);
    if (it == made.end())
        return;
    delete it->second.group; // detaches its group object (a callback line)
    made.erase(it);
}

std::string mgset(std::istringstream &in)
{
    std::string name, id;
    if (!(in >> name >> id))
        return "error: usage: mgset NAME ID NODE...";
    if (name.size() > 255)
        return "error: a group name is at most 255 characters";
    unsigned long groupNum = 0, incarnation = SequenceNum::NaN;
    const size_t dot = id.find('.');
    if (!number(id.substr(0, dot), 0xFFFE, groupNum) ||
        (dot != std::string::npos && !number(id.substr(dot + 1), 0xFFFE, incarnation)))
        return "error: ID is N or N.I (0 to 65534 each)";
    std::vector<NodeNum> nodes;
    for (std::string n; in >> n;) {
        unsigned long v = 0;
        if (!number(n, 0xFFFF, v))
            return "error: a node number is 0 to 65535: " + n;
        nodes.push_back(static_cast<NodeNum>(v));
    }
    if (MGGroup::lookup(name.c_str()) != nullptr && made.count(name) == 0)
        return "error: " + name + " is not the harness's meta group";
    drop(name);
    auto *g = new MGGroup(name.c_str(), static_cast<GroupNum>(groupNum));
    g->currentGroupToken.groupIncarnation = static_cast<unsigned short>(incarnation);
    std::unique_ptr<SGroup> object = plainGroup(name);
    g->supData = object.get();
    object->AttachMetaGroup(g);
    std::string answer = "ok mgset " + name + " " + id;
    for (NodeNum n : nodes)
        answer += g->AddNode(n, 1) != nullptr ? " " + std::to_string(n) : " refused(" + std::to_string(n) + ")";
    made[name] = Made{g, std::move(object)};
    return answer;
}

std::string mglookup(std::istringstream &in)
{
    std::string name, kind;
    if (!(in >> name >> kind))
        return "error: usage: mglookup NAME provider|subscriber|none";
    auto it = made.find(name);
    if (it == made.end())
        return "error: no meta group " + name + " of the harness";
    MGLayer &l = it->second.group->MGData;
    if (kind == "provider" || kind == "subscriber") {
        l.outstandingLookup = 1;
        l.lastLookup = kind == "provider" ? kProvider : kSubscriber;
    } else if (kind == "none") {
        l.outstandingLookup = 0;
    } else {
        return "error: KIND is provider, subscriber or none";
    }
    return "ok mglookup " + name + " " + kind;
}

// ---- build: a message written to a file ---------------------------------------------------

// "3,1" into nodes the tables hold; "" is an empty list.
bool nodeList(const std::string &text, std::vector<NodeNum> &out)
{
    out.clear();
    std::istringstream in(text);
    for (std::string n; std::getline(in, n, ',');) {
        unsigned long v = 0;
        if (!number(n, kMAX_NODES - 1, v))
            return false;
        out.push_back(static_cast<NodeNum>(v));
    }
    return true;
}

// The bytes into a new file.
std::string writeBytes(const void *data, unsigned bytes, const std::string &file)
{
    std::string answer = "ok " + file + " " + std::to_string(bytes);
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        answer = "error: cannot create " + file + ": " + strerror(errno);
    } else {
        const auto *p = static_cast<const char *>(data);
        for (unsigned done = 0; done < bytes;) {
            const ssize_t n = write(fd, p + done, bytes - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                answer = "error: cannot write " + file + ": " + strerror(errno);
                break;
            }
            done += static_cast<unsigned>(n);
        }
        if (close(fd) != 0 && answer.compare(0, 2, "ok") == 0)
            answer = "error: cannot write " + file + ": " + strerror(errno);
    }
    return answer;
}

// The container whole into a new file; the container's reference is given back.
std::string writeMessage(PBContainer *c, const std::string &file)
{
    std::string answer = writeBytes(c->message, c->WireLength(), file);
    c->DecrementReferenceCount();
    return answer;
}

// The arguments of a build after the kind: GROUP (when the kind has one), KEY=VALUE and
// flags, FILE last.
struct BuildArgs {
    std::map<std::string, std::string> keys;
    std::string file;
    GroupId group;
};

std::string parseBuild(std::istringstream &in, bool withGroup, BuildArgs &a)
{
    std::vector<std::string> words;
    for (std::string w; in >> w;)
        words.push_back(w);
    if (words.size() < (withGroup ? 2u : 1u))
        return "error: usage: build p1|commit|abort|delete|deldone|dump ... FILE";
    a.file = words.back();
    words.pop_back();
    size_t at = 0;
    if (withGroup) {
        unsigned long num = 0, inc = SequenceNum::NaN;
        const std::string &id = words[at++];
        const size_t dot = id.find('.');
        if (!number(id.substr(0, dot), 0xFFFE, num) ||
            (dot != std::string::npos && !number(id.substr(dot + 1), 0xFFFE, inc)))
            return "error: GROUP is N or N.I (0 to 65534 each)";
        a.group.groupNum = static_cast<GroupNum>(num);
        a.group.groupIncarnation = static_cast<unsigned short>(inc);
        // A number another meta group holds would share its per-node entries and requests.
        for (MGGroup *g = MGGroup::initIteration(); g != nullptr && num != 0; g = MGGroup::iterateNext())
            if (g->getGroupNum() == num) {
                MGGroup::endIteration();
                return "error: group number " + std::to_string(num) + " is in use";
            }
        MGGroup::endIteration();
    }
    for (; at < words.size(); ++at) {
        const size_t eq = words[at].find('=');
        a.keys[words[at].substr(0, eq)] = eq == std::string::npos ? "" : words[at].substr(eq + 1);
    }
    return "";
}

constexpr const char *kBuildGroup = "ZtHarnessBuild";

std::string buildP1(std::istringstream &in)
{
    BuildArgs a;
    std::string wrong = parseBuild(in, true, a);
    if (!wrong.empty())
        return wrong;
    std::vector<NodeNum> olds, news, incs;
    if (!nodeList(a.keys["OLD"], olds) || !nodeList(a.keys["NEW"], news))
        return "error: OLD and NEW are node lists (0 to 4095)";
    const bool ns = a.group.groupNum == 0;
    if (a.keys.count("INC") != 0) {
        std::istringstream is(a.keys["INC"]);
        for (std::string v; std::getline(is, v, ',');) {
            unsigned long x = 0;
            if (!number(v, 0xFFFE, x))
                return "error: INC is a list of incarnations (0 to 65534)";
            incs.push_back(static_cast<NodeNum>(x));
        }
    }
    if (ns ? incs.size() != news.size() : !incs.empty())
        return "error: INC, one per new node, in group 0 only";
    if (MGGroup::lookup(kBuildGroup) != nullptr)
        return "error: a build is in progress";
    auto *g = new MGGroup(kBuildGroup, a.group.groupNum);
    g->currentGroupToken = a.group;
    for (NodeNum n : olds) {
        if (ns) {
            // Group 0's index holds the name server's group: the old entries stay out of it.
            auto *e = new MGNodeInfo(NodeId(n, 1));
            e->groupBackPointer = g;
            e->removeOnAbort = 0;
            g->nodeInfoList.append(e, gkTRUE);
        } else if (g->AddNode(n, 1) == nullptr) {
            delete g;
            return "error: OLD lists a node twice";
        }
    }
    for (size_t i = 0; i < news.size(); ++i) {
        g->insertionList.append(NodeId(news[i], ns ? SequenceNum(incs[i]) : SequenceNum(SequenceNum::NaN)));
        if (!ns)
            MGInsertedGroups::append(g, news[i]);
    }
    PBContainer *c = MGInsertBcastP1Build(g);
    delete g;
    return writeMessage(c, a.file);
}

std::string buildDelete(std::istringstream &in)
{
    BuildArgs a;
    std::string wrong = parseBuild(in, true, a);
    if (!wrong.empty())
        return wrong;
    // In group 0 each deleted node would leave every meta group of the daemon.
    if (a.group.groupNum == 0)
        return "error: the name server's group's delete is not built here";
    std::vector<NodeNum> members, crashed, left;
    if (!nodeList(a.keys["NODES"], members) || !nodeList(a.keys["CRASHED"], crashed) ||
        !nodeList(a.keys["LEFT"], left))
        return "error: NODES, CRASHED and LEFT are node lists (0 to 4095)";
    if (MGGroup::lookup(kBuildGroup) != nullptr)
        return "error: a build is in progress";
    auto *g = new MGGroup(kBuildGroup, a.group.groupNum);
    g->currentGroupToken = a.group;
    for (NodeNum n : members)
        if (g->AddNode(n, 1) == nullptr) {
            delete g;
            return "error: NODES lists a node twice";
        }
    for (NodeNum n : crashed)
        g->deletionList.append(n, kDeleteOnFailure);
    for (NodeNum n : left)
        g->deletionList.append(n, kVoluntaryDelete);
    g->MGData.deleteSubmitted = a.keys.count("LEAVING") != 0 ? 1 : 0;
    PBContainer *c = MGDeleteBuild(g);
    delete g;
    return writeMessage(c, a.file);
}

// ---- build failure, build expel: a protocol's first broadcast through its own builder

// A protocol whose built message the harness may read.
template <typename P> struct Built : P {
    using P::P;
    std::string write(const std::string &file)
    {
        if (this->BuildBroadcast() <= 0 || this->daemonMessage == nullptr)
            return "error: the broadcast was not built";
        return writeBytes(this->daemonMessage->Payload(), this->daemonMessage->MessageLength(), file);
    }
};

// The group of such a build, led here, its providers made from the ids; gone after it.
class BuildGroup {
public:
    BuildGroup()
        : group(std::make_unique<SGroupAttributes>(GR_SV_BATCH_BOTH, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0,
                                                   kBuildGroup, nullptr, 1, SGroupAttributes::kFlatSize, 1)
                    .get(),
                std::make_unique<SGroupName>(kBuildGroup).get(), gkTRUE)
    {
        group.EstablishProtocolManager();
    }
    ~BuildGroup()
    {
        // This node's providers leave the lists first: a group goes only without them.
        for (SProvider *p : group.ProvidersInOrder()) {
            group.RemoveRealProvider(p, group.NumProviders() == 1);
            delete p;
        }
    }
    BuildGroup(const BuildGroup &) = delete;
    BuildGroup &operator=(const BuildGroup &) = delete;
    SProvider *member(NodeNum node, uint16_t instance, uint16_t serial)
    {
        auto *p = new SProvider(node, instance, serial, &group, 0, 0, 2, static_cast<uint8_t>(gCodeLevel.GetCodeLevel()));
        return p;
    }
    SGroup group;
};

// "3.1,2.7" into ids (node, instance; serial numbers 1, 2, ... in order); at most 64.
bool idList(const std::string &text, std::vector<SProviderId> &out)
{
    out.clear();
    std::istringstream in(text);
    for (std::string id; std::getline(in, id, ',');) {
        unsigned long node = 0, instance = 0;
        const size_t dot = id.find('.');
        if (dot == std::string::npos || !number(id.substr(0, dot), kMAX_NODES - 1, node) ||
            !number(id.substr(dot + 1), 0x7FFF, instance) || out.size() >= 64)
            return false;
        out.emplace_back(static_cast<NodeNum>(node), static_cast<uint16_t>(instance),
                         static_cast<uint16_t>(out.size() + 1));
    }
    return !out.empty();
}

// build failure REASONS=16,64 IDS=3.1,2.7 FILE: one reason a member, in order.
std::string buildFailure(std::istringstream &in)
{
    BuildArgs a;
    std::string wrong = parseBuild(in, false, a);
    if (!wrong.empty())
        return wrong;
    std::vector<SProviderId> ids;
    std::vector<ESuppFailureReasons> reasons;
    std::istringstream rs(a.keys["REASONS"]);
    for (std::string r; std::getline(rs, r, ',');) {
        unsigned long v = 0;
        if (!number(r, 0xFFFF, v) || v == 0)
            return "error: REASONS are failure reasons (1 to 65535)";
        reasons.push_back(static_cast<ESuppFailureReasons>(v));
    }
    if (!idList(a.keys["IDS"], ids) || ids.size() != reasons.size())
        return "error: IDS are 1 to 64 NODE.INSTANCE, one a reason";
    if (MGGroup::lookup(kBuildGroup) != nullptr)
        return "error: a build is in progress";
    BuildGroup g;
    std::vector<SProvider *> members;
    for (const SProviderId &id : ids)
        members.push_back(g.member(id.node, id.instance, id.serial));
    Built<SFailureProtocol> failure(reasons[0], members[0], &g.group);
    for (size_t i = 1; i < members.size(); ++i)
        failure.AppendChangingMember(members[i], reasons[i]);
    return failure.write(a.file);
}

// build expel PHASE=1 FLAG=hello IDS=3.1,2.4 FILE: a one-phase expel of the ids, proposed
// by this node's instance 0.
std::string buildExpel(std::istringstream &in)
{
    BuildArgs a;
    std::string wrong = parseBuild(in, false, a);
    if (!wrong.empty())
        return wrong;
    std::vector<SProviderId> ids;
    unsigned long phase = 0;
    if (!idList(a.keys["IDS"], ids))
        return "error: IDS are 1 to 64 NODE.INSTANCE";
    if (a.keys.count("PHASE") != 0 && !number(a.keys["PHASE"], 0xFFFF, phase))
        return "error: PHASE is 0 to 65535";
    const std::string flag = a.keys["FLAG"];
    if (flag.size() > 4096)
        return "error: FLAG is at most 4096 bytes";
    if (MGGroup::lookup(kBuildGroup) != nullptr)
        return "error: a build is in progress";
    BuildGroup g;
    SProvider *proposer = g.member(gMyNodeId.getNodeNum(), 0, 0xFFFF);
    Built<SExpelProtocol> expel(SProtocolToken(), 1, 0, static_cast<uint16_t>(phase), 0, nullptr,
                                flag.empty() ? nullptr : new STSuppNames(flag.c_str()), nullptr);
    expel.SetGroup(&g.group);
    expel.SetProposer(proposer);
    for (const SProviderId &id : ids)
        expel.AppendChangingMember(g.member(id.node, id.instance, id.serial));
    return expel.write(a.file);
}

// build attrs NAME FILE: the daemon form (148 bytes) of the attributes a client's join of
// NAME asks for by default (no source group), through the attributes' own writer.
std::string buildAttrs(std::istringstream &in)
{
    std::string name, file;
    if (!(in >> name >> file) || in >> file)
        return "error: usage: build attrs NAME FILE";
    // The null name's placeholder would make attributes without a name.
    if (SGroupName(name.c_str()).IsNull())
        return "error: NAME is a group name, not " + std::string(SGroupName::fgNoName);
    const SGroupAttributes a(GR_SV_BATCH_BOTH, 1, 1, SVote::kSuppVoteApprove, 3, 30, 0, name.c_str(), nullptr, 1, 84, 2);
    alignas(4) uint8_t flat[SGroupAttributes::kFlatSize];
    a.Flatten(flat);
    return writeBytes(flat, sizeof flat, file);
}

// build id NODE INST SERIAL CL SL FILE: the id's client form, then its daemon form.
std::string buildId(std::istringstream &in)
{
    unsigned long f[5];
    std::string file;
    const unsigned long most[5] = {0xFFFF, 0xFFFF, 0xFFFF, 0xFF, 0xFF};
    for (int i = 0; i < 5; ++i)
        if (!(in >> f[i]) || f[i] > most[i])
            return "error: usage: build id NODE INST SERIAL CL SL FILE (16-bit numbers, 8-bit levels)";
    if (!(in >> file) || in >> file)
        return "error: usage: build id NODE INST SERIAL CL SL FILE";
    const SProviderId id(static_cast<unsigned short>(f[0]), static_cast<unsigned short>(f[1]),
                         static_cast<unsigned short>(f[2]), static_cast<unsigned char>(f[3]),
                         static_cast<unsigned char>(f[4]));
    uint8_t flat[SProviderId::kClientSize + SProviderId::kDaemonSize];
    id.Flatten3(id.Flatten(reinterpret_cast<short *>(flat)));
    return writeBytes(flat, sizeof flat, file);
}

// build value TEXT FILE: the state value's flat form (count, then bytes).
std::string buildValue(std::istringstream &in)
{
    std::string text, file;
    if (!(in >> text >> file) || in >> file)
        return "error: usage: build value TEXT FILE";
    const SStateValue v(text.c_str());
    std::vector<uint8_t> flat(4 + static_cast<size_t>(v.GetSize()));
    v.Flatten(4, flat.data());
    return writeBytes(flat.data(), static_cast<unsigned>(flat.size()), file);
}

// build msg TYPE ARGS FILE: one daemon group message of each type through the message
// object's own create operations, on the build group (nothing is sent: it has no meta
// group).
namespace {

// A protocol of the build group that the message of a broadcast belongs to.
struct MsgProtocol : SVProtocol {
    explicit MsgProtocol(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int BuildMessage() override { return 0; }
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
};

bool phasesOf(BuildArgs &a, unsigned long *phases, unsigned long *limit)
{
    *phases = 1;
    *limit = 0;
    return (a.keys.count("PHASES") == 0 || (number(a.keys["PHASES"], 2, *phases) && *phases >= 1)) &&
           (a.keys.count("LIMIT") == 0 || number(a.keys["LIMIT"], 0xFFFF, *limit));
}

std::unique_ptr<SStateValue> textValue(BuildArgs &a, const char *key)
{
    if (a.keys.count(key) == 0)
        return nullptr;
    const std::string &v = a.keys[key];
    return std::make_unique<SStateValue>(reinterpret_cast<const uint8_t *>(v.data()), static_cast<int>(v.size()));
}

} // namespace

std::string buildMsg(std::istringstream &in)
{
    std::string type;
    in >> type;
    BuildArgs a;
    std::string wrong = parseBuild(in, false, a);
    if (!wrong.empty() || type.empty())
        return "error: usage: build msg TYPE [KEY=VALUE]... FILE";
    unsigned long seq = 1, level = 1, phases = 1, limit = 0;
    if (a.keys.count("SEQ") != 0 && !number(a.keys["SEQ"], 0xFFFE, seq))
        return "error: SEQ is 0 to 65534";
    if (a.keys.count("LEVEL") != 0 && !number(a.keys["LEVEL"], 99999, level))
        return "error: LEVEL is 0 to 99999";
    if (!phasesOf(a, &phases, &limit))
        return "error: PHASES is 1 or 2, LIMIT 0 to 65535";
    std::vector<SProviderId> ids;
    if (a.keys.count("IDS") != 0 && !idList(a.keys["IDS"], ids))
        return "error: IDS are 1 to 64 NODE.INSTANCE";
    if (MGGroup::lookup(kBuildGroup) != nullptr)
        return "error: a build is in progress";
    BuildGroup g;
    g.group.protocolToken = SProtocolToken(SequenceNum(static_cast<unsigned short>(seq)), static_cast<int32_t>(level));
    SProvider *me = g.member(gMyNodeId.getNodeNum(), 1, 1);
    const SProtocolToken &token = g.group.protocolToken;
    const std::unique_ptr<SStateValue> state = textValue(a, "STATE"), pbm = textValue(a, "PBM"),
                                       value = textValue(a, "VALUE");
    const auto u16 = [](unsigned long v) { return static_cast<unsigned short>(v); };
    using M = SDaemonMessage;
    int length = 0;
    std::unique_ptr<M> m;
    const auto make = [&](M::ESDaemonMsgType t) { m = std::make_unique<M>(t, &g.group, nullptr, token, me); };
    if (type == "join" || type == "changeattr") {
        const std::string name = a.keys.count("NAME") != 0 ? a.keys["NAME"] : "g1";
        if (SGroupName(name.c_str()).IsNull())
            return "error: NAME is a group name";
        const SGroupAttributes attrs(GR_SV_BATCH_BOTH, 1, 1, SVote::kSuppVoteApprove, 3, 30, 0, name.c_str(), nullptr,
                                     1, 84, 2);
        make(type == "join" ? M::kJoinRequestMsg : M::kChangeAttrRequestMsg);
        length = type == "join" ? m->CreateJoinRequest(&attrs) : m->CreateChangeAttrRequest(&attrs, u16(phases), u16(limit));
    } else if (type == "leave") {
        unsigned long code = 0;
        if (a.keys.count("CODE") != 0 && !number(a.keys["CODE"], 99999, code))
            return "error: CODE is 0 to 99999";
        make(M::kLeaveRequestMsg);
        length = m->CreateLeaveRequest(static_cast<unsigned>(code), u16(phases), u16(limit));
    } else if (type == "expel") {
        unsigned long phase = 0;
        if (ids.empty() || (a.keys.count("PHASE") != 0 && !number(a.keys["PHASE"], 0xFFFF, phase)))
            return "error: expel takes IDS= and PHASE 0 to 65535";
        const std::string flagText = a.keys["FLAG"];
        const std::unique_ptr<STSuppNames> flag = flagText.empty() ? nullptr : std::make_unique<STSuppNames>(flagText.c_str());
        make(M::kExpelRequestMsg);
        length = m->CreateExpelRequest(static_cast<int>(ids.size()), u16(phases), u16(limit), kSuppFailureExpulsion,
                                       ids.data(), u16(phase), flag.get());
    } else if (type == "failure") {
        std::vector<int> reasons;
        std::istringstream rs(a.keys["REASONS"]);
        for (std::string r; std::getline(rs, r, ',');) {
            unsigned long v = 0;
            if (!number(r, 0xFFFF, v) || v == 0)
                return "error: REASONS are failure reasons (1 to 65535)";
            reasons.push_back(static_cast<int>(v));
        }
        if (ids.empty() || reasons.size() != ids.size())
            return "error: failure takes IDS= and one of REASONS= an id";
        make(M::kFailingProviderMsg);
        length = m->CreateFailureRequest(static_cast<int>(ids.size()), reasons.data(), ids.data());
    } else if (type == "state" || type == "pbm" || type == "source") {
        if (value == nullptr)
            return "error: " + type + " takes VALUE=";
        make(type == "state" ? M::kStateRequestMsg : type == "pbm" ? M::kPBMRequestMsg : M::kSourceReflectionMsg);
        length = type == "pbm" ? m->CreatePBMRequest(value.get(), u16(phases), u16(limit))
                               : m->CreateStateRequest(value.get(), u16(phases), u16(limit));
    } else if (type == "prime") {
        make(M::kPrimeRequestMsg);
        length = m->CreatePrimeRequest();
    } else if (type == "announcement") {
        unsigned long result = 1;
        if (a.keys.count("RESULT") != 0 && !number(a.keys["RESULT"], 1, result))
            return "error: RESULT is 0 or 1";
        make(M::kAnnouncementRequestMsg);
        length = m->CreateAnnouncementRequest(static_cast<int>(result));
    } else if (type == "vote" || type == "dummy") {
        unsigned long vote = 1, def = 0, voters = 1;
        if ((a.keys.count("VOTE") != 0 && !number(a.keys["VOTE"], 3, vote)) ||
            (a.keys.count("DEFAULT") != 0 && !number(a.keys["DEFAULT"], 3, def)) ||
            (a.keys.count("VOTERS") != 0 && !number(a.keys["VOTERS"], 9999, voters)))
            return "error: VOTE and DEFAULT are 0 to 3, VOTERS 0 to 9999";
        std::vector<SProviderId> failed;
        if (a.keys.count("FAILED") != 0 && !idList(a.keys["FAILED"], failed))
            return "error: FAILED are 1 to 64 NODE.INSTANCE";
        const std::vector<SVote::ESuppVoteValue> failedVotes(failed.size(), SVote::kSuppVoteReject);
        if (type == "dummy") {
            m = std::make_unique<M>(M::kVoteSubmissionMsg, &g.group, nullptr, SVProtocol::fkWildCardProtocolToken,
                                    g.group.qgsProvider);
            length = m->CreateVoteSubmission();
        } else {
            make(M::kVoteSubmissionMsg);
            length = m->CreateVoteSubmission(static_cast<SVote::ESuppVoteValue>(vote),
                                             static_cast<SVote::ESuppVoteValue>(def), static_cast<int>(voters),
                                             state.get(), pbm.get(), static_cast<int>(failed.size()),
                                             failedVotes.data(), failed.data());
        }
    } else if (type == "refusal" || type == "priming") {
        unsigned long error = type == "refusal" ? kProtErrBadAttributes : 0;
        if (a.keys.count("ERROR") != 0 && !number(a.keys["ERROR"], 13, error))
            return "error: ERROR is 0 to 13";
        // The group's providers are the ids (this node's instance 1 leaves them first).
        g.group.RemoveRealProvider(me, g.group.NumProviders() == 1);
        delete me;
        for (const SProviderId &id : ids)
            g.member(id.node, id.instance, id.serial);
        if (state != nullptr)
            g.group.StoreNewStateValue(new SStateValue(*state), gkTRUE);
        if (a.keys.count("NOATTRS") != 0) {
            delete g.group.attributes;
            g.group.attributes = nullptr;
        }
        m = std::make_unique<M>(&g.group);
        length = type == "refusal" ? m->RefuseJoinRequest(&ids.emplace_back(gMyNodeId.getNodeNum(), 9, 1), &token,
                                                          static_cast<int>(error))
                                   : m->PrimeGroupInfo(nullptr, 0, gkFALSE, 0);
    } else if (type == "bcast") {
        MsgProtocol p(&g.group);
        int contents = 0;
        if (state != nullptr) {
            p.SetPropStateValue(new SStateValue(*state));
            contents |= kBcastHasStateValue;
        }
        if (pbm != nullptr) {
            p.SetPBM(new SStateValue(*pbm));
            contents |= kBcastHasPBM;
        }
        p.SetNumPhases(1);
        p.SetSummaryCode(GR_SV_EXPLICIT_APPROVE);
        p.SetState(kPrStatExecuting | kPrStatApproved | kPrStatExecutingPostBroadcast);
        m = std::make_unique<M>(M::kOnePhaseBcastMsg, &g.group, &p, token, me);
        length = m->CreateProtocolBcast(kProtStateValueChange, contents, static_cast<int>(p.GetState()), 0, 0, 0);
        if (length > 0)
            return writeBytes(m->Payload(), m->MessageLength(), a.file);
        return "error: the message was not built";
    } else {
        return "error: msg TYPE is join, leave, expel, failure, state, pbm, source, prime, vote, dummy, "
               "announcement, changeattr, refusal, priming or bcast";
    }
    if (length <= 0 || m == nullptr)
        return "error: the message was not built";
    return writeBytes(m->Payload(), m->MessageLength(), a.file);
}

std::string build(std::istringstream &in)
{
    std::string kind;
    in >> kind;
    if (kind == "msg")
        return buildMsg(in);
    if (kind == "attrs")
        return buildAttrs(in);
    if (kind == "id")
        return buildId(in);
    if (kind == "value")
        return buildValue(in);
    if (kind == "p1")
        return buildP1(in);
    if (kind == "delete")
        return buildDelete(in);
    if (kind == "failure")
        return buildFailure(in);
    if (kind == "expel")
        return buildExpel(in);
    PBContainer *(*plain)() = kind == "commit"    ? MGInsertCommitBuild
                              : kind == "abort"   ? MGInsertAbortMGBuild
                              : kind == "deldone" ? MGDeleteDoneBuild
                              : kind == "dump"    ? MGGroupDumpBuild
                                                  : nullptr;
    BuildArgs a;
    std::string wrong = parseBuild(in, false, a);
    if (plain == nullptr || !wrong.empty() || !a.keys.empty())
        return "error: usage: build p1|commit|abort|delete|deldone|dump|failure|expel|attrs|id|value|msg ... FILE";
    return writeMessage(plain(), a.file);
}

// ---- join, leave, bcast: the group objects of the harness ---------------------------------

// One group object per name joined, kept for the harness's life (the meta group may go and
// come back under it), with what the status reports count of it: this node's one
// provider or subscriber. Never deleted (a group goes only without local members).
std::map<std::string, SGroup *> joiners;

MGGroup *joinedGroup(const std::string &name, std::string &error)
{
    auto it = joiners.find(name);
    MGGroup *g = MGGroup::lookup(name.c_str());
    if (it == joiners.end() || g == nullptr || g->supData != it->second) {
        error = "error: " + name + " is not joined";
        return nullptr;
    }
    return g;
}

// A subscriber's group is made as a subscription makes it (no attributes, asking to be
// inserted as a subscriber node); a provider's is a plain one with a provider of this
// node, which asks as a provider node.
SGroup *newJoiner(const std::string &name, bool provider)
{
    const SGroupName n(name.c_str());
    if (!provider)
        return new SGroup(static_cast<SSubscribeProtocol *>(nullptr), new SSubscriber(gMyNodeId.getNodeNum(), 0),
                          &n);
    SGroup *object = plainGroup(name).release();
    // Its provider enters the group's lists as it is made.
    new SProvider(gMyNodeId.getNodeNum(), 0, 0, object, 0, 0, 2, static_cast<uint8_t>(gCodeLevel.GetCodeLevel()));
    return object;
}

std::string join(std::istringstream &in)
{
    std::string name, kind = "provider";
    if (!(in >> name))
        return "error: usage: join NAME [provider|subscriber]";
    in >> kind;
    if (kind != "provider" && kind != "subscriber")
        return "error: join's kind is provider or subscriber";
    if (name.size() > 255)
        return "error: a group name is at most 255 characters";
    if (made.count(name) != 0 || name == "ZtheNameServerXY" || name == " theGROVELgroup")
        return "error: " + name + " is not a group to join";
    // A bound meta group may be joined again only while its leave is pending.
    MGGroup *g = MGGroup::lookup(name.c_str());
    if (g != nullptr && g->supData != nullptr && g->MGData.delayedDelete == nullptr && !g->MGData.deleteSubmitted)
        return "error: " + name + " is joined already";
    const ELookup lookup = kind == "provider" ? kProvider : kSubscriber;
    const std::string asked = stamp();
    SGroup *&object = joiners[name];
    if (object == nullptr) {
        object = newJoiner(name, lookup == kProvider);
        // The subscription's group asked for its insertion as it was made.
        if (lookup == kSubscriber)
            return object->metaGroup != nullptr ? "ok join " + name + " " + kind + asked
                                                : "error: " + name + " could not be made";
    }
    g = MGInsertSelf(name.c_str(), lookup, object);
    if (g == nullptr)
        return "error: " + name + " could not be made";
    object->AttachMetaGroup(g);
    return "ok join " + name + " " + kind + asked;
}

std::string leave(std::istringstream &in)
{
    std::string name, error;
    if (!(in >> name))
        return "error: usage: leave NAME";
    MGGroup *g = joinedGroup(name, error);
    if (g == nullptr)
        return error;
    MGDeleteSelf(g); // a second one is traced and does nothing
    return "ok leave " + name;
}

std::string bcast(std::istringstream &in)
{
    std::string name, ack, bytesText, error;
    unsigned long bytes = 0;
    if (!(in >> name >> ack >> bytesText))
        return "error: usage: bcast NAME noack|response BYTES";
    if (ack != "noack" && ack != "response")
        return "error: ACK is noack or response";
    if (!number(bytesText, 8192, bytes))
        return "error: BYTES is 0 to 8192";
    MGGroup *g = joinedGroup(name, error);
    if (g == nullptr)
        return error;
    // What would end the daemon is refused here instead.
    if (g->MGData.justCreated)
        return "error: " + name + " is not inserted yet";
    if (!g->amIGL())
        return "error: this node does not lead " + name;
    if (g->MGData.delayedDelete != nullptr || g->MGData.deleteSubmitted)
        return "error: " + name + " is leaving";
    if (g->MGData.delayedSupplicantBroadcast != nullptr)
        return "error: " + name + " holds a broadcast already";
    PBContainer *c = MGCreateMessage(static_cast<uint16_t>(bytes), MGLayer::kInsertRequest, kSupplicantBroadcast);
    for (unsigned long i = 0; i < bytes; ++i)
        c->PayloadAddr()[i] = static_cast<uint8_t>("harness!"[i % 8]);
    MGBcast(g, c, ack == "noack" ? kNoAck : kResponseRequired, kSupplicantBroadcast);
    const bool held = g->MGData.delayedSupplicantBroadcast != nullptr && g->MGData.delayedSupplicantBroadcast->message == c;
    c->DecrementReferenceCount();
    if (held)
        return "ok bcast " + name + " pending";
    return "ok bcast " + name + " seq=" + std::to_string(g->highWaterMark.GetValue());
}

std::string drops()
{
    const MGDropCounts &d = MGDroppedMessages();
    return "ok drops " + std::to_string(d.total()) + " failedCheck=" + std::to_string(d.failedCheck) +
           " badType=" + std::to_string(d.badType) + " misplaced=" + std::to_string(d.misplaced);
}

// The commands of the group objects; empty for another command.
std::string groupObjectCommand(const std::string &command, std::istringstream &in)
{
    if (command == "join")
        return join(in);
    if (command == "leave")
        return leave(in);
    if (command == "bcast")
        return bcast(in);
    if (command == "drops")
        return drops();
    return "";
}

std::string run(const std::string &line)
{
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (std::string answer = groupObjectCommand(command, in); !answer.empty())
        return answer;
    if (command == "mgset")
        return mgset(in);
    if (command == "mglookup")
        return mglookup(in);
    if (command == "build")
        return build(in);
    if (command == "mgdel") {
        std::string name;
        in >> name;
        if (made.count(name) == 0)
            return "error: no meta group " + name + " of the harness";
        drop(name);
        return "ok mgdel " + name;
    }
    if (command == "codelevel") {
        unsigned long level;
        std::string text;
        in >> text;
        if (!number(text, 10, level) || level < 1)
            return "error: codelevel takes 1 to 10";
        gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(level), 0x800, "gsd_harness");
        return "ok codelevel " + text;
    }
    return "error: commands: mgset NAME ID NODE..., mglookup NAME KIND, mgdel NAME, build KIND ... FILE, join NAME [KIND], leave NAME, bcast NAME ACK BYTES, drops";
}

void Client::HandleInput()
{
    holding = true;
    const bool open = takeLines(static_cast<int>(socketFd), pending, [this](std::string &line) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            say(run(line));
    });
    holding = false;
    for (Client *c : clients)
        c->flush(); // never deletes a client
    if (!open) {
        delete this;
        return;
    }
    const size_t end = pending.find('\n');
    if ((end == std::string::npos ? pending.size() : end) > kMaxLine) {
        say("error: a line is at most 4096 bytes");
        delete this;
    }
}

class Listener : public QgsTSocket {
public:
    explicit Listener(int fd) : QgsTSocket(fd) {}
    void HandleInput() override
    {
        const int fd = accept4(static_cast<int>(socketFd), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        if (clients.size() >= kMaxClients) {
            close(fd);
            return;
        }
        new Client(fd);
    }
};

[[noreturn]] void die(const std::string &what)
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "gsd_harness: " << what.c_str() << endl;
    fprintf(stderr, "gsd_harness: %s\n", what.c_str());
    exit(2);
}

// A listening socket at path (a stale socket there replaced, anything else refused),
// bound under umask 077 and then given mode.
int listen_on(const char *path, mode_t mode, int backlog)
{
    struct stat st;
    if (lstat(path, &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            die(std::string(path) + " exists and is no socket");
        unlink(path);
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, path, sizeof a.sun_path - 1);
    const mode_t old = umask(077);
    const int bound = fd < 0 ? -1 : bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    umask(old);
    if (bound != 0 || chmod(path, mode) != 0 || listen(fd, backlog) != 0)
        die(std::string("cannot listen on ") + path + ": " + strerror(errno));
    return fd;
}

// The socket's directory is root's alone, made without following a link; a stale socket
// of an earlier run is replaced, anything else in its place is left alone and refused.
void open_command_socket()
{
    std::string wrong = zt::check_daemon_directory("/var/ha/soc");
    if (!wrong.empty())
        die("/var/ha/soc: " + wrong);
    if (mkdir(kDirectory, 0700) != 0 && errno != EEXIST)
        die(std::string("cannot make ") + kDirectory + ": " + strerror(errno));
    wrong = zt::check_daemon_directory(kDirectory);
    if (!wrong.empty())
        die(std::string(kDirectory) + ": " + wrong);
    const int dir = zt::open_no_symlinks(kDirectory, O_RDONLY | O_DIRECTORY);
    if (dir < 0 || fchmod(dir, 0700) != 0)
        die(std::string("cannot make ") + kDirectory + " root's alone: " + strerror(errno));
    close(dir);
    new Listener(listen_on(kSocket, 0600, 4));
    _traceStream << TRACE_FYI << GRSV_HERE << "gsd_harness: commands on " << kSocket << endl;
}

// The name server forms the domain; the harness only adds its command socket (the
// daemon itself serves the clients) and its bounds on a client's memberships.
void before_dispatch()
{
    SGroup::callbackObserver = callbackLine;
    open_command_socket();
    SSupplicant::SetMemberBounds(kMaxProvidersPerClient, kMaxSubscribersPerClient);
}

} // namespace

int main(int argc, char **argv)
{
    grsvd_before_dispatch = before_dispatch;
    return grsvd_main(argc, argv);
}
