// What the group layer's tests share: a client of this daemon on a socket pair (the
// daemon's end is the supplicant's; the test reads what the daemon wrote, one
// notification at a time); group objects made as a built-in group's base makes them,
// with their protocol queue and, given its daemons, a meta group laid out as the
// harness's mgset lays one out (its entries the nodes in order, the first leading),
// established; and a group led by this daemon with one local provider of that client.
// Every group object enters the daemon's client registry, made here once.
#ifndef GRSV_SUPP_CLIENT_H
#define GRSV_SUPP_CLIENT_H

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_supp_message.h>
#include <grsv_supplicant.h>
#include <gs_client_wire.h>
#include <pbs_container.h>

// A client's join as the tests give it: the group's name and its source group's (none
// for no source group), the attributes asked for and the joiner's instance and level.
struct SClientJoin {
    std::string groupName;
    std::string sourceName;
    unsigned short batch = 0, phases = 1, defaultVote = 1, timeLimit = 0;
    unsigned short instance = 0, serial = 0, clientLevel = 2;
    unsigned short reflectionPhases = 1;
};

namespace grsvtest {

// A container holding the bytes as its payload (one reference, the caller's).
inline PBContainer *containerOf(const std::vector<uint8_t> &bytes)
{
    auto *c = new PBContainer(static_cast<unsigned>(bytes.size()));
    if (!bytes.empty())
        memcpy(c->PayloadAddr(), bytes.data(), bytes.size());
    return c;
}

// The container as the broadcast layer hands it over from the node its header names
// (bytes 10 and 11 of the payload); the container.
inline PBContainer *fromItsSender(PBContainer *c)
{
    if (c->payloadLength >= 12)
        c->SetSourceNode(static_cast<NodeNum>(c->PayloadAddr()[10] | (c->PayloadAddr()[11] << 8)));
    return c;
}

// The bytes as the group received them from another daemon, made a message and taken
// off the group's incoming queue again for the caller to hand to one handler; null when
// they do not read as a message (dropped and counted).
inline std::unique_ptr<SDaemonMessage> received(SGroup *group, const std::vector<uint8_t> &bytes)
{
    PBContainer *c = fromItsSender(containerOf(bytes));
    auto *m = new SDaemonMessage(group, c, nullptr);
    c->DecrementReferenceCount();
    if (m->IsRejected()) {
        delete m;
        return nullptr;
    }
    m->RemoveIncomingMessage();
    return std::unique_ptr<SDaemonMessage>(m);
}

// Bytes as hex, 4-byte words, 32 bytes a line.
inline std::string hexWords(const std::vector<uint8_t> &v)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < v.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            s += i % 32 == 0 ? '\n' : ' ';
        s += digits[v[i] >> 4];
        s += digits[v[i] & 15];
    }
    return s;
}

// A message's payload.
inline std::vector<uint8_t> bytesOf(const SDaemonMessage *m)
{
    if (m == nullptr || m->Payload() == nullptr)
        return {};
    return std::vector<uint8_t>(m->Payload(), m->Payload() + m->MessageLength());
}

// The daemon's client connection on the daemon's end of a socket pair, as the tests
// drive it: initialised as this process (the node number and limits notice it was sent
// read off again), its requests built with the client wire encoders and run as their
// request jobs would run them.
class TestSupplicant : public SSupplicant {
public:
    // The script (an absolute path; none when null) and the socket control bits of the
    // init.
    TestSupplicant(int fd, int peer, int sockCtrl = 0, const char *script = nullptr)
        : SSupplicant(fd, getuid(), getgid(), 1), peer(peer)
    {
        qgs_wire::init_msg init;
        init.pid = getpid();
        init.supp_version = 10;
        init.supp_euid = getuid();
        init.supp_egid = getgid();
        init.sock_ctrl = static_cast<uint32_t>(sockCtrl);
        std::string path = script != nullptr ? std::string(script) + '\0' : std::string();
        init.deactivate_script = qgs_wire::Bytes(reinterpret_cast<const uint8_t *>(path.data()), path.size());
        static const char cwd[] = "/";
        init.cwd = qgs_wire::Bytes(reinterpret_cast<const uint8_t *>(cwd), 1);
        Run(qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(init));
        drain();
    }

    // One request body of the type, run as its job runs it.
    void Run(uint16_t type, const std::vector<uint8_t> &body)
    {
        auto *copy = new uint8_t[body.size()];
        memcpy(copy, body.data(), body.size());
        auto *job = new SSuppMessage(type, static_cast<int>(body.size()), copy, this);
        job->main();
        delete job;
    }

    // A join under the token (the instance's unless given); the provider, or null.
    SProvider *HandleJoin(const SClientJoin &r, int token = -1)
    {
        qgs_wire::join_msg j;
        j.provider_token = token >= 0 ? token : r.instance;
        j.grp_attr.qgs_version = 1;
        j.grp_attr.length = 84;
        j.grp_attr.supp_version = static_cast<int16_t>(r.clientLevel);
        j.grp_attr.batch_control = r.batch;
        j.grp_attr.num_phases = r.phases;
        j.grp_attr.src_refl_num_phases = r.reflectionPhases;
        j.grp_attr.default_vote = r.defaultVote;
        j.grp_attr.merge_ctrl = 3;
        j.grp_attr.time_limit = r.timeLimit;
        j.grp_attr.group_name = r.groupName.substr(0, 32);
        j.grp_attr.src_grp_name = r.sourceName.substr(0, 32);
        j.provider_instance = static_cast<int16_t>(r.instance);
        Run(qgs_wire::QGS_JOIN_MSG, *qgs_wire::encode(j));
        return dynamic_cast<SProvider *>(MemberAt(j.provider_token));
    }
    // A subscription under the token; the subscriber, or null when it went at once.
    SSubscriber *HandleSubscribe(const std::string &name, unsigned bits, int32_t token)
    {
        qgs_wire::subscribe_msg m;
        m.subscriber_token = token;
        m.subscription_ctrl = bits;
        m.group_name = name.substr(0, 32);
        Run(qgs_wire::QGS_SUBSCRIBE_MSG, *qgs_wire::encode(m));
        return dynamic_cast<SSubscriber *>(MemberAt(token));
    }
    // Each provider says goodbye, and its goodbye job runs.
    void SayGoodbye()
    {
        for (SProvider *p : Providers()) {
            qgs_wire::goodbye_msg g;
            g.provider_token = p->GetMemberToken();
            Run(qgs_wire::QGS_GOODBYE_MSG, *qgs_wire::encode(g));
            if (SSuppFailure *job = GoodbyeJob(g.provider_token)) {
                job->main();
                delete job;
            }
        }
    }
    // The members in slot order.
    std::vector<SProvider *> Providers() const { return members<SProvider>(); }
    std::vector<SSubscriber *> Subscribers() const { return members<SSubscriber>(); }
    // Writes what the socket queued; false once the client failed.
    Boolean Flush()
    {
        if (GetSuppSocket() != nullptr && GetSuppSocket()->MustQueue())
            GetSuppSocket()->HandleOutput();
        return FailureQueued() ? gkFALSE : gkTRUE;
    }

private:
    template <class M> std::vector<M *> members() const
    {
        std::vector<M *> out;
        for (SToken t = 0; t < MembershipSlots(); ++t)
            if (M *m = dynamic_cast<M *>(MemberAt(t)))
                out.push_back(m);
        return out;
    }
    void drain()
    {
        uint8_t buf[4096];
        while (recv(peer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
    }
    int peer;
};

struct Client {
    // With the init's socket control bits and deactivate script.
    explicit Client(int sockCtrl = 0, const char *script = nullptr)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        fcntl(peer, F_SETFL, O_NONBLOCK);
        supplicant = new TestSupplicant(fds[0], peer, sockCtrl, script);
    }
    ~Client()
    {
        delete supplicant;
        close(peer);
    }
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    // Every byte the daemon has written since the last call.
    std::vector<uint8_t> received()
    {
        std::vector<uint8_t> out;
        out.swap(pending);
        uint8_t buf[4096];
        for (;;) {
            supplicant->Flush();
            const ssize_t n = read(peer, buf, sizeof buf);
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }
    // The notifications written since the last call, each whole ({u16 type, u16 body
    // length}, body).
    std::vector<std::vector<uint8_t>> notices()
    {
        pending = received();
        std::vector<std::vector<uint8_t>> out;
        while (pending.size() >= 4) {
            uint16_t body;
            memcpy(&body, pending.data() + 2, 2);
            if (pending.size() < 4u + body)
                break;
            out.emplace_back(pending.begin(), pending.begin() + 4 + body);
            pending.erase(pending.begin(), pending.begin() + 4 + body);
        }
        return out;
    }

    TestSupplicant *supplicant;
    int peer;
    std::vector<uint8_t> pending;
};

inline uint32_t u32(const std::vector<uint8_t> &b, size_t at)
{
    uint32_t v = 0;
    if (at + 4 <= b.size())
        memcpy(&v, b.data() + at, 4);
    return v;
}

inline uint16_t u16(const std::vector<uint8_t> &b, size_t at)
{
    uint16_t v = 0;
    if (at + 2 <= b.size())
        memcpy(&v, b.data() + at, 2);
    return v;
}

// A protocol notification's what-changed bits (tagged fields after a 28-byte head).
inline uint32_t whatChanged(const std::vector<uint8_t> &b)
{
    for (size_t at = 4 + 28; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (id == 8)
            return u32(b, at + 8);
        at += 8 + length;
    }
    return 0;
}

// A notification's tagged fields after its head (head bytes: 16 for a subscription
// notice, 32 for a protocol one), by field id.
inline std::map<uint32_t, std::vector<uint8_t>> fieldsOf(const std::vector<uint8_t> &b, size_t head)
{
    std::map<uint32_t, std::vector<uint8_t>> out;
    for (size_t at = head; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (at + 8 + length > b.size())
            break;
        out[id].assign(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at + 8 + length));
        at += 8 + length;
    }
    return out;
}

// A provider list field (a u32 count, then instance and node, 16 bits each) as "n.i".
inline std::vector<std::string> providersIn(const std::vector<uint8_t> &f)
{
    std::vector<std::string> out;
    for (uint32_t i = 0; i < u32(f, 0) && 4 + 4 * i + 4 <= f.size(); ++i)
        out.push_back(std::to_string(u16(f, 4 + 4 * i + 2)) + "." + std::to_string(u16(f, 4 + 4 * i)));
    return out;
}

// A subscription answered inside its subscriber's constructor: the subscriber deleted its
// protocol there.
inline bool settledInside(const SSubscriber *s)
{
    return s->GetProtocol() == nullptr;
}

// The notices a subscriber was handed: each takes a number, the first 1.
inline int noticesTaken(const SSubscriber *s)
{
    return s->GetNumberNotices() - 1;
}

inline bool rejected(const SSubscriber *s)
{
    return (s->GetMemberStatus() & kMemberRejected) != 0;
}

inline SGroupAttributes *attributesOf(uint16_t batch, uint16_t phases, const char *name, const char *source = nullptr)
{
    return new SGroupAttributes(batch, phases, 1, SVote::kSuppVoteApprove, 0, 5, 0, name, source, 1,
                                SGroupAttributes::kFlatSize, 1);
}

// The daemon's client registry, which every group object enters.
inline void registry()
{
    if (SSuppControl::gSSuppControl == nullptr)
        SSuppControl::InitSSuppControl();
}

// The group's node table takes exactly these daemons (the node map; a node that is no
// more loses its entry when it has no member left), as the meta-group callbacks would
// have left it.
inline void setNodes(SGroup &group, const std::vector<NodeNum> &nodes)
{
    SNodeTable *t = group.nodeTable;
    if (t == nullptr)
        return;
    for (NodeNum n : nodes)
        if (!t->NodeMap()->IsSet(n)) {
            t->AddNode(n);
            if (!t->NodeMap()->IsSet(n))
                t->AddNodeToNodeMap(n);
        }
    for (uint32_t n = 0; n < t->HighestNode(); ++n) {
        bool listed = false;
        for (NodeNum m : nodes)
            listed = listed || m == n;
        if (listed || !t->NodeMap()->IsSet(n))
            continue;
        t->RemoveNodeFromNodeMaps(n);
        if (t->NumberMembers(n) <= 0)
            t->RemoveNode(n);
    }
}

// A meta group of the group's name laid out as mgset lays it out (entries the nodes in
// order, the first the leader), established (past its insertion) and bound to the group
// object, whose daemons and leader it then gives; under another name where two daemons'
// copies of one group meet in a test.
inline MGGroup *layMetaGroup(SGroup *group, const std::vector<NodeNum> &nodes, const char *metaName = nullptr)
{
    // Each its own group number: the per-node tables index meta groups by it.
    static GroupNum next = 100;
    auto *mg = new MGGroup(metaName != nullptr ? metaName : group->Name().c_str(), next++);
    mg->currentGroupToken.groupIncarnation = 1;
    for (NodeNum n : nodes)
        mg->AddNode(n, 1);
    mg->MGData.justCreated = 0;
    mg->MGData.resendLookupOnGLFailure = 0;
    mg->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    mg->supData = group;
    group->AttachMetaGroup(mg);
    // The group's daemons and leader as its callbacks would have left them.
    std::vector<NodeNum> in;
    for (MGNodeInfo *n = mg->initIterationMGNodeInfoList(); n != nullptr; n = mg->iterateNextMGNodeInfoList())
        if (!n->removeOnAbort)
            in.push_back(n->getNodeNum());
    mg->endIterationMGNodeInfoList();
    setNodes(*group, in);
    group->groupLeader = mg->amIGL();
    return mg;
}

// Every member still listed leaves the group and is deleted (a group goes only without
// its local members; the remote ones it would delete itself).
inline void releaseMembers(SGroup *group)
{
    // The queued protocols first: they name the members (as proposers and changing
    // members) that go next.
    delete group->protocolManager;
    group->protocolManager = nullptr;
    for (SProvider *p : group->ProvidersInOrder()) {
        group->RemoveRealProvider(p, group->NumProviders() == 1);
        delete p;
    }
    for (SVSuppIndex i = 0; i < group->subscriberLocalListSlots; ++i)
        if (SSubscriber *s = group->subscriberLocalList[i])
            delete group->RemoveSubscriber(i, s->GetNodeListPosition());
}

// A group a subscription made goes as the meta-group layer would make it go: its members,
// the group, then its meta group.
inline void endMadeGroup(SGroup *g)
{
    MGGroup *mg = g->metaGroup;
    releaseMembers(g);
    delete g;
    delete mg;
}

// A group object of this daemon as a built-in group's base makes it, with the attributes
// (taken over; null for none) and, unless told otherwise, its protocol queue (the group
// then inserted and idle); given
// nodes, bound to a meta group of them (the first leads). Its members and its meta group
// go with it.
class TestGroup {
public:
    enum Queue { kWithQueue, kWithoutQueue };
    explicit TestGroup(const char *name, SGroupAttributes *attributes = nullptr, const std::vector<NodeNum> &nodes = {},
                       Queue queue = kWithQueue)
    {
        registry();
        const SGroupName n(name);
        group = new SGroup(attributes, &n, gkFALSE);
        delete attributes;
        if (queue == kWithQueue) {
            group->EstablishProtocolManager();
            // Past its insertion, as the driver's passes expect a group to be.
            group->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
        }
        if (!nodes.empty())
            meta = layMetaGroup(group, nodes);
    }
    ~TestGroup()
    {
        releaseMembers(group);
        delete meta; // detaches the group object
        delete group;
    }
    TestGroup(const TestGroup &) = delete;
    TestGroup &operator=(const TestGroup &) = delete;

    SGroup &operator*() const { return *group; }
    SGroup *operator->() const { return group; }
    SGroup *get() const { return group; }
    // A provider of the group on node (this node's are local): it appends itself.
    SProvider *member(NodeNum node, uint16_t instance, uint8_t clientLevel = 4, uint8_t suppLevel = 4)
    {
        return new SProvider(node, instance, 1, group, 0, 0, clientLevel, suppLevel);
    }

    SGroup *group = nullptr;
    MGGroup *meta = nullptr;
};

// Group g1 on these daemons, led by the first, which is this one; provider 5 of the
// client is its local provider (client level 4).
struct LedGroup {
    explicit LedGroup(std::vector<NodeNum> nodes, const char *source = nullptr)
        : made("g1", attributesOf(GR_SV_BATCH_JOINS, 1, "g1", source), nodes), group(*made)
    {
        local = new SProvider(client.supplicant, SProviderId(nodes.empty() ? NodeNum(0) : nodes.front(), 5, 1, 4, 4), &group);
        group.AppendRealProvider(local, 1, 1, 0);
    }
    // The providers go before their client.
    ~LedGroup() { releaseMembers(made.get()); }
    LedGroup(const LedGroup &) = delete;
    LedGroup &operator=(const LedGroup &) = delete;
    // Another daemon's provider of the group.
    SProvider *addRemote(NodeNum node, uint16_t instance, uint8_t clientLevel = 4)
    {
        return made.member(node, instance, clientLevel, 4);
    }

    Client client;
    TestGroup made;
    SGroup &group;
    SProvider *local = nullptr;
};

} // namespace grsvtest

#endif
