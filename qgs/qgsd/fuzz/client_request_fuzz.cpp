// libFuzzer target over what grsvd reads from its clients. The first byte selects:
//
//   0  the stream: the rest of the input is a client's byte stream cut into pieces, each
//      a size byte and that many bytes (a size of 0 ends the stream: end of file), written
//      one piece at a time into a socket pair whose other end is a client's socket
//      (SSuppSocket) of a fresh client, the socket read on every readable event and the
//      jobs its reads queue run after each. What reaches the client must be what a plain
//      reading of the same bytes gives: every whole request the framing admits, in order
//      and byte for byte, up to the first one that fails the connection or after which a
//      handler closed the client (the requests run through the real handlers: an init
//      of another user closes it); and the client fails whenever a header or body is
//      refused or the stream ends.
//   1  request bodies into an initialised client's request jobs: a fresh client over a
//      socket pair (its init that of this process, so that the peer's credentials match,
//      asking for responsiveness checks every 10 s answered within 3 s) with a provider (token 5) in group g1 beside provider 4 of another such client
//      (which also holds g2's provider 1), and a subscriber (token 6) of group g2, both
//      groups led by this daemon alone, their
//      protocol token sequence 7 level 9. The rest of the input is items, each a type
//      byte (1 to 13, other bytes taken modulo 13 onto them), a 16-bit length and that
//      many bytes (what is left when fewer), each run as its request job, then every job
//      it queued, the broadcasts it made told sent and acknowledged, and what the client
//      was sent read off. After the input time runs on until no job is left but the
//      client's checks (the protocols' time limits; the checks time out), the client goes, time runs on again, then the other
//      client goes likewise, and every group the input made goes, so that the next
//      input starts clean.
//
// A daemon assertion reached from an input ends the run as a crash.
#include <fcntl.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_dispatch.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_protocol_token.h>
#include <grsv_provider.h>
#include <grsv_provider_id.h>
#include <grsv_responsiveness.h>
#include <grsv_supp_control.h>
#include <grsv_supp_message.h>
#include <grsv_supp_socket.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>
#include <grsv_vote.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "fuzz_groups.h"

namespace {

void checkAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "client_request_fuzz: check at line %d failed\n", line);
        abort();
    }
}
#define check(ok) checkAt((ok), __LINE__)

struct Request {
    uint16_t type;
    std::vector<uint8_t> body;
    bool operator==(const Request &) const = default;
};

// A client that keeps what its request jobs hand it and tells when its failure job
// deletes it.
class Client : public SSupplicant {
public:
    Client(std::vector<Request> *got, bool *gone) : SSupplicant(-1, 0, 0, 0), got(*got), gone(gone) {}
    // On the daemon's end of a socket pair: its user and group the peer's credentials.
    Client(int fd, std::vector<Request> *got, bool *gone) : SSupplicant(fd, 0, 0, 0), got(*got), gone(gone) {}
    ~Client() override { *gone = true; }
    void HandleRequest(uint16_t type, int length, const uint8_t *body) override
    {
        check(length > 0 && length <= kMaxClientRequestBody && body != nullptr);
        got.push_back({type, std::vector<uint8_t>(body, body + length)});
    }

private:
    std::vector<Request> &got;
    bool *gone;
};

// The requests a plain reading of the bytes gives, and whether it meets one the
// connection cannot go on after (a header no request can have, a body that does not
// hold what it states).
struct Plain {
    std::vector<Request> requests;
    bool refused = false;
};

Plain plainReading(const std::vector<uint8_t> &s)
{
    Plain out;
    size_t at = 0;
    while (s.size() - at >= 4) {
        uint16_t type, length;
        memcpy(&type, s.data() + at, 2);
        memcpy(&length, s.data() + at + 2, 2);
        const qgs_wire::RequestKind *kind = qgs_wire::request_kind(type);
        if (kind == nullptr || length == 0 || length < kind->length || length > kMaxClientRequestBody) {
            out.refused = true;
            break;
        }
        if (s.size() - at - 4 < length)
            break;
        const uint8_t *body = s.data() + at + 4;
        if (SSuppMessage::BodyFault(type, body, length) != nullptr) {
            out.refused = true;
            break;
        }
        out.requests.push_back({type, std::vector<uint8_t>(body, body + length)});
        at += 4 + length;
    }
    return out;
}

bool readable(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void stream(const uint8_t *d, size_t n)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    const int peer = fds[1];
    std::vector<Request> got;
    bool gone = false;
    auto *client = new Client(&got, &gone);
    auto *socket = new SSuppSocket(fds[0], client);
    std::vector<uint8_t> sent;
    bool ended = false;
    size_t at = 0;
    while (at < n && !gone && !ended) {
        const size_t size = d[at++];
        if (size == 0) {
            shutdown(peer, SHUT_WR);
            ended = true;
        } else {
            const size_t piece = std::min(size, n - at);
            // Pieces are small and read at once: the pair's buffer never fills.
            check(write(peer, d + at, piece) == static_cast<ssize_t>(piece));
            sent.insert(sent.end(), d + at, d + at + piece);
            at += piece;
        }
        // One read a readable event, its job run before the next, as the dispatcher
        // does; a bound so that a socket that stays readable without reading ends too.
        for (int events = 0; events < 4096 && !gone && readable(fds[0]); ++events) {
            socket->HandleInput();
            DelayedJob::dispatchAll();
        }
        check(gone || !readable(fds[0]) || socket->Failed());
    }
    DelayedJob::dispatchAll();

    const Plain plain = plainReading(sent);
    // What the client was handed is what a plain reading gives, up to where a handler
    // may have closed it (an init of another user, a request the client may not make).
    check(got.size() <= plain.requests.size() && std::equal(got.begin(), got.end(), plain.requests.begin()));
    // Failed whenever the plain reading refuses, or at the end of the stream; kept, it
    // was handed everything.
    check(gone || (!plain.refused && !ended && got == plain.requests));
    if (!gone)
        delete client;
    delete socket;
    close(peer);
    check(DelayedJob::lowPriorityQueue().size() == 0);
}

// ---- request bodies into an initialised client

constexpr NodeNum kMe = 1;

// A group this daemon alone serves and leads, with its protocol queue, bound to an
// established meta group; its protocol token is the one the seeds' requests carry.
SGroup *ledGroup(const char *name, GroupNum number)
{
    const SGroupName n(name);
    auto *attributes = new SGroupAttributes(GR_SV_BATCH_JOINS | GR_SV_BATCH_LEAVES, 2, 1, SVote::kSuppVoteApprove, 0,
                                            0, 0, name, nullptr, 1, SGroupAttributes::kFlatSize, 1);
    auto *group = new SGroup(attributes, &n, gkFALSE);
    delete attributes;
    group->EstablishProtocolManager();
    group->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
    MGGroup *meta = attachFuzzMeta(group, name, number, {kMe});
    group->nodeTable->AddNode(kMe);
    if (!group->nodeTable->NodeMap()->IsSet(kMe))
        group->nodeTable->AddNodeToNodeMap(kMe);
    group->groupLeader = meta->amIGL();
    group->protocolToken = SProtocolToken(SequenceNum(7), 9);
    return group;
}

// Every group the daemon holds now (a join or subscription may have made one).
std::vector<SGroup *> *listed = nullptr;
std::vector<SGroup *> heldGroups()
{
    std::vector<SGroup *> out;
    listed = &out;
    SSuppControl::gSSuppControl->CountGroups([](const SGroup *g) {
        listed->push_back(const_cast<SGroup *>(g));
        return false;
    });
    listed = nullptr;
    return out;
}

bool heldMeta(const MGGroup *meta)
{
    for (SGroup *g : heldGroups())
        if (g->metaGroup == meta)
            return true;
    return false;
}

// Every job queued runs; every broadcast made since *seen is told sent, and acknowledged
// when it asked for answers, as a daemon serving a group alone hears it.
void settle(size_t *seen)
{
    for (int pass = 0; pass < 8; ++pass) {
        DelayedJob::dispatchAll();
        const std::vector<pbs_double::Call> calls = pbs_double::calls();
        if (calls.size() <= *seen)
            break;
        for (size_t i = *seen; i < calls.size(); ++i) {
            const pbs_double::Call &c = calls[i];
            if (c.what != "pbs_broadcast" || c.group == nullptr || !heldMeta(c.group))
                continue;
            pbs_double::fire_sent(c.group);
            if (c.flag == kResponseRequired && heldMeta(c.group))
                pbs_double::fire_ack(c.group);
        }
        *seen = calls.size();
    }
    DelayedJob::dispatchAll();
}

// The jobs of the client's responsiveness checks: they never end while it lives.
size_t checkJobs(const SSupplicant *client)
{
    const SResponsiveness *r = client != nullptr ? client->GetResponsiveness() : nullptr;
    return r == nullptr ? 0 : (r->ResponseTimer() != nullptr ? 1 : 0) + (r->ResponseTimeLimit() != nullptr ? 1 : 0);
}

// Time runs on to each job still queued (the time limits of the protocols in flight), so
// that what the input started ends as it would; bounded, as a job may queue another. The
// checks of a client still there run meanwhile (unanswered: they time out), and only they
// left end it.
void runOut(size_t *seen, const SSupplicant *checked = nullptr)
{
    for (int pass = 0; pass < 64; ++pass) {
        settle(seen);
        if (DelayedJob::highPriorityQueue().size() + DelayedJob::lowPriorityQueue().size() <= checkJobs(checked))
            return;
        const DelayedJob *next = nullptr;
        for (PriorityQueue *q : {&DelayedJob::highPriorityQueue(), &DelayedJob::lowPriorityQueue()})
            if (const DelayedJob *j = q->min(); j != nullptr && (next == nullptr || j->DueTime() < next->DueTime()))
                next = j;
        if (next == nullptr)
            return;
        DelayedJob::setCurrentTime(next->DueTime());
    }
}

// Reads off what the daemon wrote to the client (and lets a queued socket write).
void drain(Client *client, int peer)
{
    uint8_t buf[4096];
    for (int i = 0; i < 256; ++i) {
        if (client != nullptr && client->GetSuppSocket() != nullptr && client->GetSuppSocket()->MustQueue())
            client->GetSuppSocket()->HandleOutput();
        if (recv(peer, buf, sizeof buf, MSG_DONTWAIT) <= 0)
            break;
    }
}

// One request body as the client's socket hands it over: its job, run with what it queues.
void request(Client *client, uint16_t type, const uint8_t *body, size_t length, size_t *seen)
{
    auto *copy = new uint8_t[length];
    memcpy(copy, body, length);
    new SSuppMessage(type, static_cast<int>(length), copy, client);
    settle(seen);
}

void request(Client *client, uint16_t type, const std::vector<uint8_t> &body, size_t *seen)
{
    request(client, type, body.data(), body.size(), seen);
}

void requestBodies(const uint8_t *d, size_t n)
{
    gMyNodeId = NodeId(kMe, 1);
    if (SSuppControl::gSSuppControl == nullptr)
        SSuppControl::InitSSuppControl();
    pbs_double::reset();
    // Every input starts at the same time: the last one's ran on.
    static const TimeClass start = *DelayedJob::getCurrentTime();
    DelayedJob::setCurrentTime(start);
    int fds[2], others[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return;
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, others) != 0) {
        close(fds[0]);
        close(fds[1]);
        return;
    }
    const int peer = fds[1], otherPeer = others[1];
    fcntl(peer, F_SETFL, O_NONBLOCK);
    fcntl(otherPeer, F_SETFL, O_NONBLOCK);
    // The daemon's own groups stay; what the input's requests make goes after it.
    const std::vector<SGroup *> before = heldGroups();
    SGroup *g1 = ledGroup("g1", 100);
    SGroup *g2 = ledGroup("g2", 101);
    size_t seen = 0;
    // Their uid and gid the peer's credentials, as an accepted connection's; each
    // initialised as this process.
    std::vector<Request> got, otherGot;
    bool gone = false, otherGone = false;
    auto *client = new Client(fds[0], &got, &gone);
    auto *other = new Client(others[0], &otherGot, &otherGone);
    qgs_wire::init_msg init;
    init.pid = getpid();
    init.supp_version = 10;
    init.supp_euid = getuid();
    init.supp_egid = getgid();
    static const char cwd[] = "/";
    init.cwd = qgs_wire::Bytes(reinterpret_cast<const uint8_t *>(cwd), 1);
    request(other, qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(init), &seen);
    // Checks whose answers the input's type-11 bodies are; its first check's token 1/1.
    init.responsiveness.type = GR_SV_PING_RESPONSIVENESS;
    init.responsiveness.interval = 10;
    init.responsiveness.response_time_limit = 3;
    request(client, qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(init), &seen);
    check(!gone && client->IsInitialized() && !otherGone && other->IsInitialized());
    check(client->GetResponsiveness() != nullptr);
    // Provider 5 of the client in g1, appended as a finished join leaves it, beside
    // provider 4 of the other client, which an expel may name; the other client's
    // provider 1 in g2, so that g2 takes subscribers. Each provider's client votes or
    // ends, so that no protocol waits for ever.
    auto *provider = new SProvider(client, SProviderId(kMe, 5, 1, 4, 4), g1);
    g1->AppendRealProvider(provider, gkTRUE, gkTRUE, 0);
    auto *target = new SProvider(other, SProviderId(kMe, 4, 1, 4, 4), g1);
    g1->AppendRealProvider(target, gkTRUE, gkTRUE, 0);
    auto *served = new SProvider(other, SProviderId(kMe, 1, 1, 4, 4), g2);
    g2->AppendRealProvider(served, gkTRUE, gkTRUE, 0);
    qgs_wire::subscribe_msg subscribe;
    subscribe.subscriber_token = 6;
    subscribe.subscription_ctrl = GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP;
    subscribe.group_name = "g2";
    request(client, qgs_wire::QGS_SUBSCRIBE_MSG, *qgs_wire::encode(subscribe), &seen);
    check(!gone && client->MemberAt(5) == provider && client->MemberAt(6) != nullptr);
    drain(client, peer);
    drain(other, otherPeer);

    size_t at = 0;
    while (n - at >= 3 && !gone) {
        const uint16_t type = static_cast<uint16_t>(1 + (d[at] + 12) % qgs_wire::QGS_GOODBYE_MSG);
        size_t length = static_cast<size_t>(d[at + 1] | (d[at + 2] << 8));
        at += 3;
        length = std::min({length, n - at, static_cast<size_t>(kMaxClientRequestBody)});
        if (length == 0)
            continue;
        request(client, type, d + at, length, &seen);
        at += length;
        drain(gone ? nullptr : client, peer);
        drain(otherGone ? nullptr : other, otherPeer);
    }

    // What the requests started ends, then the client goes, and what its going started;
    // then the other client, whose members may have been owed votes without a time limit.
    runOut(&seen, gone ? nullptr : client);
    if (!gone)
        delete client;
    check(gone);
    runOut(&seen);
    if (!otherGone)
        delete other;
    check(otherGone);
    runOut(&seen);
    for (SGroup *g : heldGroups())
        if (std::find(before.begin(), before.end(), g) == before.end())
            endFuzzGroup(g);
    pbs_double::reset();
    DelayedJob::dispatchAll();
    close(peer);
    close(otherPeer);
    check(heldGroups() == before && SSupplicant::fgNumberSupplicants == 0);
    check(DelayedJob::lowPriorityQueue().size() == 0);
}

void (*const selectors[])(const uint8_t *, size_t) = {stream, requestBodies};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    traceEverythingToNowhere();
    if (gDispatchControl == nullptr)
        DispatchControl::InitDispatchControl();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > 0x40000)
        return 0;
    const size_t which = data[0] % (sizeof selectors / sizeof selectors[0]);
    std::vector<uint8_t> exact(data + 1, data + size);
    selectors[which](exact.data(), exact.size());
    return 0;
}
