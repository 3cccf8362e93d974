// The static core of the signing build on the settable clock, with topology routines of
// the test's own (this is node 1; node 2 has no route, so nothing the library sends
// leaves unless a test gives node 2 the route to this host, where the library's own
// socket reads it back). Keys are real (libmsgsec, triple DES). Datagrams come from a
// socket of this host bound to a port below 1024, which the sender check takes as the
// daemons' relay (the test runs as root of its harness), or from any other port of it,
// which speaks for no node; or straight into the receive path behind recvmsg from node
// 2's configured address (10.0.0.2); ICMP reports straight into their reader.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <ztmss.h>

#include "prm_data_steps.h"
#include "prm_internal.h"
#include "cu_test_clock.h"

namespace {

using namespace prm;

constexpr int64_t kT = 1800000000; // the sealing time of the age cases

struct Topology {
    bool securityOn = true;
    bool infoFails = false;
    bool routeToSelf = false;
    Hb_Sequence_Number sequence = 1;
    sec_key_desc key = {};
    int version = 7;
} topo;

void copy_key(const sec_key_desc &from, sec_key_desc &to)
{
    sec_buffer_desc m = {0, nullptr};
    ASSERT_EQ(sec_marshal_typed_key(const_cast<sec_key_desc *>(&from), &m), 0);
    ASSERT_EQ(sec_unmarshal_typed_key(&m, &to), 0);
    mss__release_buffer(&m);
}

const HbClientRoutines kFake = {
    [](Hb_Node_Number *n) { return *n = 1, Hb_Success; },
    [](Hb_Node_Number node, Hb_Source_Route *r, uint16_t *hops) {
        if (node != 2 || !topo.routeToSelf)
            return set_hb_errno(HB_E_NO_ROUTE), Hb_Failure;
        r->address[0] = htonl(INADDR_LOOPBACK);
        *hops = 1;
        return Hb_Success;
    },
    hb_get_errno,
    [](const struct iovec *, int, int, int *, int) { return Hb_Failure; },
    [](Hb_Node_Number, Hb_Source_Route *, uint16_t *) { return Hb_Failure; },
    [](Hb_Sequence_Number *s) { return *s = topo.sequence, Hb_Success; },
    [](Hb_Security_Status *now, Hb_Security_Status *prev, Hb_Key_Cache *cache) {
        if (topo.infoFails)
            return Hb_Failure;
        *now = {};
        *prev = {};
        *cache = {};
        now->securityOn = topo.securityOn;
        now->keyCount = 1;
        if (topo.key.value != nullptr)
            copy_key(topo.key, now->key);
        else
            now->key = topo.key;
        now->key.version = topo.version;
        return Hb_Success;
    },
    [](Hb_Security_Status *now, Hb_Security_Status *prev, Hb_Key_Cache *) {
        for (Hb_Security_Status *s : {now, prev})
            if (s != nullptr)
                sec_release_typed_key(&s->key);
        return Hb_Success;
    },
    [](Hb_Node_Number node, int offset, Hb_Adapter_Number *a) {
        if (node != 2 || offset != 0)
            return Hb_Failure;
        *a = 32;
        return Hb_Success;
    },
    [](Hb_Adapter_Number a, Hb_IP_address *addr) {
        if (a != 32)
            return Hb_Failure;
        *addr = inet_addr("10.0.0.2");
        return Hb_Success;
    },
    [](Hb_IP_address, Hb_Adapter_Number *) { return Hb_Failure; },
};

std::vector<PrmResult_t> results;

constexpr uint16_t kRelayPort = 600; // root's, as the topology daemon's relay

class Core : public ::testing::Test {
protected:
    int sock = -1, peer = -1, user = -1;
    sockaddr_in to = {};

    void SetUp() override
    {
        topo = Topology{};
        ASSERT_EQ(sec_generate_sym_key(SEC_KT_3DES_MD5, &topo.key), 0);
        tpsv_test_clock::set(kT);
        set_hb_client_for_tests(&kFake);
        results.clear();
        ASSERT_EQ(PrmInit("20001", [](PrmResult_t r) { results.push_back(r); }, &sock, nullptr), 0) << PrmErrno;
        fcntl(sock, F_SETFL, O_NONBLOCK);
        ASSERT_EQ(PrmSet(1, 3, 0, 1), 0);
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in relay = {};
        relay.sin_family = AF_INET;
        relay.sin_port = htons(kRelayPort);
        relay.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr *>(&relay), sizeof relay), 0) << strerror(errno);
        user = socket(AF_INET, SOCK_DGRAM, 0); // a port the kernel picks, as for any user
        to.sin_family = AF_INET;
        to.sin_port = 20001; // the numeric service as the library stores it
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    void TearDown() override
    {
        close(sock);
        close(peer);
        close(user);
        sec_release_typed_key(&topo.key);
        tpsv_test_clock::use_system();
    }

    // An out-of-band datagram from node 2, sealed by the library at the current time
    // (or not sealed), as it leaves a sender.
    std::string datagram(const std::string &text, bool sealed = true, int keyVersion = -1, int16_t from = 2)
    {
        Hdr h = {};
        h.MsgType = kDATA | kOOB;
        h.SrcNode = from;
        h.DestNode = 1;
        h.Length = static_cast<int16_t>(kHdrSize + text.size());
        iovec data = {const_cast<char *>(text.data()), text.size()};
        uint8_t trailer[kMaxTrailer];
        int tlen = 0;
        if (sealed) {
            kBuild.sec->refresh();
            tlen = kBuild.sec->seal(h, &data, 1, trailer);
            EXPECT_GT(tlen, 0);
            if (keyVersion >= 0) {
                SecTrailerHdr th;
                memcpy(&th, trailer, sizeof th);
                th.SecKeyVer = static_cast<uint32_t>(keyVersion);
                memcpy(trailer, &th, sizeof th);
            }
        }
        Hdr wire;
        encode_header(wire, h);
        std::string out(reinterpret_cast<char *>(&wire), sizeof wire);
        out += text;
        out.append(reinterpret_cast<char *>(trailer), static_cast<size_t>(tlen));
        return out;
    }

    struct Got {
        int rc, err, node, length;
        std::string text;
    };
    Got deliver(const std::string &raw, int through = -1)
    {
        EXPECT_EQ(sendto(through < 0 ? peer : through, raw.data(), raw.size(), 0, reinterpret_cast<sockaddr *>(&to),
                         sizeof to),
                  static_cast<ssize_t>(raw.size()));
        pollfd p = {sock, POLLIN, 0};
        EXPECT_EQ(poll(&p, 1, 60000), 1);
        return receive_one();
    }
    Got receive_one()
    {
        char buf[256];
        int node = -9, length = sizeof buf;
        unsigned flags = 0;
        PrmErrno = 0;
        const int rc = PrmRecvFrom(&node, buf, &length, &flags);
        return {rc, PrmErrno, node, rc == 0 ? length : -1, rc == 0 ? std::string(buf, static_cast<size_t>(length)) : ""};
    }
    // A datagram from node 2's address into the receive path.
    prmtest::Taken from_node2(const Hdr &h, const std::string &text)
    {
        return prmtest::receive_datagram(prmtest::datagram_of(h, text), inet_addr("10.0.0.2"));
    }

    // What the library sent to this host (node 2's route when routeToSelf) arrives on
    // its own socket, where it is refused as not addressed to node 1.
    bool something_sent()
    {
        pollfd p = {sock, POLLIN, 0};
        if (poll(&p, 1, 200) != 1)
            return false;
        receive_one();
        return true;
    }
};

// The age of a signed datagram against the receiver's clock, both ways: the window is
// 120 s each side of the clock, a clock stepped back included.
TEST_F(Core, AgeWindowOnTheSettableClock)
{
    const struct {
        int64_t receivedAt;
        int rc, err;
        const char *why;
    } cases[] = {
        {kT + 120, 0, 0, "120 s old is accepted"},
        {kT + 121, -3, PRM_E_TOO_OLD, "121 s old is refused"},
        {kT - 120, 0, 0, "receiver's clock stepped back 120 s: accepted"},
        {kT - 121, -3, PRM_E_TOO_OLD, "stepped back 121 s: from the future, refused"},
        {kT, 0, 0, "at once"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        tpsv_test_clock::set(kT);
        const std::string raw = datagram("age" + std::to_string(n++));
        tpsv_test_clock::set(c.receivedAt);
        const Got got = deliver(raw);
        EXPECT_EQ(got.rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(got.err, c.err);
            EXPECT_EQ(got.node, 2);
        } else {
            EXPECT_EQ(got.text, "age" + std::to_string(n - 1)); // trailer removed
        }
    }
}

// Refusals of a receiver with security on, and what one with it off takes.
TEST_F(Core, SignatureChecks)
{
    const std::string good = datagram("hello");
    std::string flipped = good;
    flipped[kHdrSize + 1] ^= 0x20;
    const struct {
        std::string raw;
        int rc, err;
        const char *why;
    } cases[] = {
        {flipped, -3, PRM_E_CORRUPTED, "a data byte changed"},
        {datagram("plain", false), -3, PRM_E_NOT_SECURED, "unsigned while security is on"},
        {datagram("v9", true, 9), -3, PRM_E_NO_KEY, "a key version not held"},
        {good, 0, 0, "the datagram itself"},
        {good, -3, PRM_E_CORRUPTED, "the same out-of-band datagram again: a replay"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Got got = deliver(c.raw);
        EXPECT_EQ(got.rc, c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(got.err, c.err);
        }
    }
    // Security off (a new key sequence): a signed datagram is taken, its trailer removed.
    const std::string later = datagram("signed but off");
    topo.securityOn = false;
    topo.sequence += 1;
    const Got got = deliver(later);
    EXPECT_EQ(got.rc, 0) << got.err;
    EXPECT_EQ(got.text, "signed but off");
    EXPECT_EQ(got.length, 14);
}

// With security on, a message that cannot be sealed is not sent; a failed key read
// keeps the keys held, so security stays on.
TEST_F(Core, SigningFailsClosed)
{
    topo.routeToSelf = true;
    char text[] = "x";
    ASSERT_EQ(PrmSendTo(2, text, 1, 1, PRM_FLAG_OOB), 0);
    EXPECT_TRUE(something_sent());

    topo.infoFails = true;
    topo.sequence += 1;
    ASSERT_EQ(PrmSendTo(2, text, 1, 2, PRM_FLAG_OOB), 0);
    EXPECT_TRUE(something_sent()) << "the old key signs after a failed refresh";
    EXPECT_EQ(PrmSecStatus(nullptr), 1);

    // Keys without a value: security on, nothing to sign with.
    topo.infoFails = false;
    sec_release_typed_key(&topo.key);
    topo.key = {SEC_KT_3DES_MD5, 1, 0, nullptr, nullptr};
    topo.sequence += 1;
    ASSERT_EQ(PrmSendTo(2, text, 1, 3, PRM_FLAG_OOB), 0);
    EXPECT_FALSE(something_sent()) << "an unsealable message went out unsigned";
    EXPECT_EQ(PrmMessages(), 0);
}

// At most 65536 messages wait for one destination; the next is refused with 1001 and
// nothing of it stays. Giving up the whole queue finishes every one.
TEST_F(Core, QueueBoundPerDestination)
{
    static char text[] = "q";
    constexpr int kBound = 65536;
    for (int i = 1; i <= kBound; ++i)
        ASSERT_EQ(PrmSendTo(2, text, 1, i, 0), 0) << i;
    EXPECT_EQ(PrmSendTo(2, text, 1, kBound + 1, 0), -1);
    EXPECT_EQ(PrmErrno, PRM_E_QUEUE_FULL);
    EXPECT_EQ(PrmWaiting(), kBound);
    char other[] = "o";
    EXPECT_EQ(PrmSendTo(3, other, 1, 1, 0), 0) << "another destination has its own bound";
    EXPECT_EQ(PrmMcastTo(std::vector<int>{3, 2}.data(), 2, other, 1, 7, 0), -1);
    EXPECT_EQ(PrmErrno, PRM_E_QUEUE_FULL);
    EXPECT_EQ(PrmWaiting(), kBound + 1) << "the refused multicast left nothing at node 3";
    ASSERT_EQ(PrmGiveUp({2, 1, -1, ETIMEDOUT, 1}, 1), 0);
    EXPECT_EQ(results.size(), static_cast<size_t>(kBound - 1));
    for (const PrmResult_t &r : results)
        EXPECT_EQ(r.Errno, PRM_E_GIVEUP_QUEUED);
    EXPECT_EQ(PrmWaiting(), 1);
}

// Datagrams that do not measure up are dropped and counted before any field is used.
TEST_F(Core, MeasuredBeforeTrusted)
{
    topo.securityOn = false;
    topo.sequence += 1;
    const std::string good = datagram("abcdef", false);
    std::string longer = good;
    const int16_t stated = 200;
    memcpy(&longer[2], &stated, 2);
    const struct {
        std::string raw;
        const char *why;
    } cases[] = {
        {good.substr(0, 10), "10 bytes"},
        {longer, "200 stated, 22 sent"},
        {good + "zz", "more bytes than stated"},
        {datagram(std::string(300, 'x'), false), "300 data bytes, room for 256"},
        {datagram(std::string(1000, 'x'), false), "more than the buffers and the tail"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Got got = deliver(c.raw);
        EXPECT_EQ(got.rc, -2);
    }
    EXPECT_EQ(g.cb.DropShort, 1);
    EXPECT_EQ(g.nodes[2].BadDATACnt, 3);
    EXPECT_EQ(g.cb.DropLength, 1);
    EXPECT_EQ(deliver(good).text, "abcdef");
}

// From this host a datagram speaks for a node only through the relay's port (below
// 1024: root's), or for this node from the library's own port; a user's port speaks for
// none, whatever node it names, and its drop is counted.
TEST_F(Core, FromThisHostOnlyTheRelayOrTheLibraryItself)
{
    topo.securityOn = false;
    topo.sequence += 1;
    const struct {
        int through; // socket
        int16_t from;
        int rc;
        int dropped; // DropSource after the case
        const char *why;
    } cases[] = {
        {user, 2, -2, 1, "a user's port naming node 2"},
        {user, 1, -2, 2, "a user's port naming this node"},
        {peer, 2, 0, 2, "the relay's port naming node 2"},
        {peer, 1, 0, 2, "the relay's port naming this node: root's all the same"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const Got got = deliver(datagram("hi", false, -1, c.from), c.through);
        EXPECT_EQ(got.rc, c.rc) << got.err;
        EXPECT_EQ(got.node, c.rc == 0 ? c.from : -9);
        EXPECT_EQ(g.cb.DropSource, c.dropped);
    }
    // What the library sends to this host comes from its own port as node 1: it passes the
    // sender check and is refused only as addressed to node 2.
    topo.routeToSelf = true;
    char text[] = "x";
    ASSERT_EQ(PrmSendTo(2, text, 1, 1, PRM_FLAG_OOB), 0);
    pollfd p = {sock, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    const Got own = receive_one();
    EXPECT_EQ(own.rc, -1);
    EXPECT_EQ(own.err, PRM_E_BAD_MESSAGE);
    EXPECT_EQ(g.cb.DropSource, 2);
}

// From another node's configured address a datagram speaks for that node only from the
// port its daemon binds, the library's own: any other port there is a user's.
TEST_F(Core, FromANodesAddressOnlyItsDaemonsPort)
{
    topo.securityOn = false;
    topo.sequence += 1;
    const uint16_t library = static_cast<uint16_t>(g.cb.Port);
    const struct {
        const char *from;
        int port; // network order
        int rc;
        const char *why;
    } cases[] = {
        {"10.0.0.2", library, 0, "node 2's adapter at the daemons' port"},
        {"10.0.0.2", htons(40000), -2, "node 2's adapter at a user's port"},
        {"10.0.0.2", htons(600), -2, "a port below 1024 of another host proves nothing"},
        {"10.0.0.9", library, -2, "an address node 2 does not have"},
    };
    int dropped = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        const prmtest::Taken t = prmtest::receive_datagram(datagram("hi", false), inet_addr(c.from), 256, c.port);
        EXPECT_EQ(t.rc, c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(t.data, "hi");
        }
        dropped += c.rc != 0;
        EXPECT_EQ(g.cb.DropSource, dropped);
    }
}

// Every drop is counted; its line comes at most once a minute for one source address
// (the next one says how many were left out), another address has a line of its own.
TEST_F(Core, DroppedSourcesLogALineAMinuteEach)
{
    topo.securityOn = false;
    topo.sequence += 1;
    FILE *copy = tmpfile();
    ASSERT_NE(copy, nullptr);
    PrmStartDebug(copy);
    auto drop = [this](const char *from) {
        EXPECT_EQ(prmtest::receive_datagram(datagram("x", false), inet_addr(from), 256, htons(40000)).rc, -2);
    };
    auto lines = [copy] {
        fflush(copy);
        rewind(copy);
        std::vector<std::string> out;
        char b[512];
        while (fgets(b, sizeof b, copy) != nullptr)
            if (strstr(b, "PrmRecvMsg: ") != nullptr && strstr(b, "Called") == nullptr)
                out.push_back(strstr(b, "PrmRecvMsg: "));
        return out;
    };
    for (int i = 0; i < 3; ++i)
        drop("10.0.0.2");
    tpsv_test_clock::advance_us(59000000);
    drop("10.0.0.2");
    drop("10.0.0.9");
    tpsv_test_clock::advance_us(2000000);
    drop("10.0.0.2");
    PrmStartDebug(nullptr);
    EXPECT_EQ(g.cb.DropSource, 6);
    const std::vector<std::string> want = {
        "PrmRecvMsg: SrcNode 2 from 10.0.0.2 port 40000 is not that node. Dropped; 1 so far.\n",
        "PrmRecvMsg: SrcNode 2 from 10.0.0.9 port 40000 is not that node. Dropped; 5 so far.\n",
        "PrmRecvMsg: SrcNode 2 from 10.0.0.2 port 40000 is not that node. Dropped; 6 so far.\n",
        "PrmRecvMsg: 3 more from 10.0.0.2 dropped since, not logged (a line a minute).\n",
    };
    EXPECT_EQ(lines(), want);
    fclose(copy);
}

// Unsigned data from node 2 after its SYN, each delivered once: a second copy of an
// unacknowledged datagram is an old one, as one of an acknowledged datagram is.
TEST_F(Core, DataIsDeliveredOnceAcknowledgedOrNot)
{
    topo.securityOn = false;
    topo.sequence += 1;
    Hdr syn = {};
    syn.MsgType = kSYN;
    auto feed = [this](Hdr h, const std::string &text) {
        h.SrcNode = 2;
        h.DestNode = 1;
        h.Length = static_cast<int16_t>(kHdrSize + text.size());
        return from_node2(h, text);
    };
    ASSERT_EQ(feed(syn, "").rc, -2);
    ASSERT_EQ(g.nodes[2].St, InSync);
    prmtest::run_data_steps(feed);
}

// The acknowledgements a receive makes wait while the caller holds them: the next call
// that may send sends them first, ahead of its own datagram; a receive of more data
// adds to them. Each datagram the library sends to node 2 (whose route is this host)
// comes back on its own socket, read raw after every step. With the hold the same
// datagrams leave, signed, in the same order, only at later steps; without it each
// acknowledgement leaves inside its receive.
TEST_F(Core, HeldAcknowledgementsLeaveAtTheNextCallInTheSameOrder)
{
    topo.routeToSelf = true;
    static char oob[] = "x";
    // A datagram from node 2 through the relay, sealed as its sender seals it.
    auto from2 = [this](Hdr h, const std::string &text) {
        h.SrcNode = 2;
        h.DestNode = 1;
        h.Length = static_cast<int16_t>(kHdrSize + text.size());
        iovec data = {const_cast<char *>(text.data()), text.size()};
        uint8_t trailer[kMaxTrailer];
        kBuild.sec->refresh();
        const int tlen = kBuild.sec->seal(h, &data, 1, trailer);
        EXPECT_GT(tlen, 0);
        std::string raw = prmtest::datagram_of(h, text);
        raw.append(reinterpret_cast<char *>(trailer), static_cast<size_t>(tlen > 0 ? tlen : 0));
        return deliver(raw);
    };
    auto data = [&](uint16_t seq, const char *text) {
        Hdr h = {};
        h.MsgType = kDATA;
        h.SeqNbr1 = seq;
        h.PresumedNxt = seq;
        const Got got = from2(h, text);
        EXPECT_EQ(got.rc, 0) << got.err;
        EXPECT_EQ(got.text, text);
    };
    // What the library sent since the last look: at least want datagrams are waited for
    // (each is on the socket when its send returns, but for a deferred softirq; a cap of
    // 10 s, so that a run missing them fails within the test's time).
    auto sent = [this](size_t want) {
        std::vector<std::string> out;
        for (;;) {
            pollfd p = {sock, POLLIN, 0};
            if (poll(&p, 1, out.size() < want ? 10000 : 0) != 1)
                return out;
            char b[512];
            const ssize_t n = recv(sock, b, sizeof b, 0);
            if (n <= 0)
                return out;
            out.emplace_back(b, static_cast<size_t>(n));
        }
    };
    auto type_of = [](const std::string &d) {
        Hdr h;
        memcpy(&h, d.data(), sizeof h);
        bool foreign = false;
        decode_header(h, foreign);
        return h.MsgType & 0x0F;
    };
    struct Ending {
        const char *name;
        void (*call)();
    };
    const Ending endings[] = {
        {"PrmSendHeldAcks", [] { PrmSendHeldAcks(); }},
        {"PrmNextTime, before the caller waits", [] { PrmNextTime(); }},
        {"PrmRetry", [] { EXPECT_EQ(PrmRetry(), 0); }},
        {"PrmHoldAcks(0), which ends the hold", [] { PrmHoldAcks(0); }},
    };
    // One run: the steps' datagrams, step by step (without the hold, ending with the
    // first ending, which then has nothing to send).
    using Steps = std::vector<std::vector<std::string>>;
    auto run = [&](bool hold, const Ending &end) {
        Steps steps;
        close(sock);
        if (PrmInit("20001", [](PrmResult_t r) { results.push_back(r); }, &sock, nullptr) != 0) {
            ADD_FAILURE() << "PrmInit: " << PrmErrno;
            return steps;
        }
        fcntl(sock, F_SETFL, O_NONBLOCK);
        PrmHoldAcks(hold ? 1 : 0);
        Hdr syn = {};
        syn.MsgType = kSYN;
        EXPECT_EQ(from2(syn, "").rc, -2);
        steps.push_back(sent(1)); // the SYNACK: no acknowledgement of data, never held
        data(0, "one");
        steps.push_back(sent(hold ? 0 : 1));
        data(1, "two");
        steps.push_back(sent(hold ? 0 : 1));
        EXPECT_EQ(PrmSendTo(2, oob, 1, 9, PRM_FLAG_OOB), 0);
        steps.push_back(sent(hold ? 3 : 1));
        data(2, "three");
        steps.push_back(sent(hold ? 0 : 1));
        end.call();
        steps.push_back(sent(hold ? 1 : 0));
        return steps;
    };
    // A run's types step by step, and its datagrams in the order they left.
    auto types_of = [&](const Steps &steps, std::vector<std::string> &all) {
        std::vector<std::vector<int>> types;
        for (const std::vector<std::string> &step : steps) {
            types.emplace_back();
            for (const std::string &d : step) {
                types.back().push_back(type_of(d));
                all.push_back(d);
            }
        }
        return types;
    };
    std::vector<std::string> plain;
    const std::vector<std::vector<int>> plainTypes = {{kSYNACK}, {kDATAACK}, {kDATAACK}, {kDATA}, {kDATAACK}, {}};
    EXPECT_EQ(types_of(run(false, endings[0]), plain), plainTypes) << "without the hold";
    ASSERT_EQ(plain.size(), 5u);
    // Held: nothing leaves inside a receive of data; the send takes both held ones
    // ahead of its own datagram, the ending call the third.
    const std::vector<std::vector<int>> heldTypes = {{kSYNACK}, {}, {}, {kDATAACK, kDATAACK, kDATA}, {}, {kDATAACK}};
    for (const Ending &end : endings) {
        SCOPED_TRACE(end.name);
        std::vector<std::string> held;
        EXPECT_EQ(types_of(run(true, end), held), heldTypes) << "with the hold";
        EXPECT_EQ(held, plain) << "the held datagrams differ in their bytes or order";
        EXPECT_EQ(g.cb.N_SecRecvFailed, 0);
    }
    PrmHoldAcks(0);
}

// A port unreachable from node 2's address, quoting one of our datagrams to it,
// completes its in-flight message; with nothing in flight nothing is completed, and the
// report is counted.
TEST_F(Core, APortUnreachableCompletesOnlyAMessageInFlight)
{
    topo.routeToSelf = true; // node 2 is at 127.0.0.1
    static char text[] = "x";
    ASSERT_EQ(PrmSendTo(2, text, 1, 4, PRM_FLAG_OOB), 0);
    EXPECT_TRUE(something_sent());
    results.clear();
    // Node 2's port unreachable: IPv4 from 127.0.0.1, ICMP 3/3, the quoted IPv4 and UDP
    // headers of a datagram to 127.0.0.1 from and to our port, our header to node 2.
    auto report = [] {
        std::vector<uint8_t> b(20 + 8 + 20 + 8 + kHdrSize);
        const uint32_t lo = htonl(INADDR_LOOPBACK);
        b[0] = 0x45;
        b[9] = IPPROTO_ICMP;
        memcpy(&b[12], &lo, 4);
        memcpy(&b[16], &lo, 4);
        b[20] = 3;
        b[21] = 3;
        uint8_t *q = &b[28];
        q[0] = 0x45;
        q[9] = IPPROTO_UDP;
        memcpy(q + 12, &lo, 4);
        memcpy(q + 16, &lo, 4);
        const uint16_t port = static_cast<uint16_t>(g.cb.Port);
        memcpy(q + 20, &port, 2);
        memcpy(q + 22, &port, 2);
        Hdr h = {};
        h.MsgType = kSYN;
        h.Length = kHdrSize;
        h.SrcNode = 1;
        h.DestNode = 2;
        Hdr wire;
        encode_header(wire, h);
        memcpy(q + 28, &wire, sizeof wire);
        return b;
    };
    const struct {
        bool inFlight;
        std::vector<PrmResult_t> completed;
        int dropped;
        const char *why;
    } cases[] = {
        {false, {}, 1, "nothing in flight: no completion of handle 0, counted"},
        {true, {{2, 5, -1, ECONNREFUSED, 1}}, 1, "the message in the window is refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        if (c.inFlight) {
            ASSERT_EQ(PrmSendTo(2, text, 1, 5, 0), 0);
            ASSERT_NE(g.nodes[2].Win.PrmMsg, nullptr);
        }
        const std::vector<uint8_t> b = report();
        EXPECT_EQ(icmp_report(b.data(), static_cast<int>(b.size())), 0);
        ASSERT_EQ(results.size(), c.completed.size());
        for (size_t i = 0; i < results.size(); ++i) {
            EXPECT_EQ(results[i].Node, c.completed[i].Node);
            EXPECT_EQ(results[i].ApplHandle, c.completed[i].ApplHandle);
            EXPECT_EQ(results[i].RC, c.completed[i].RC);
            EXPECT_EQ(results[i].Errno, c.completed[i].Errno);
            EXPECT_EQ(results[i].UseCnt, c.completed[i].UseCnt);
        }
        EXPECT_EQ(g.cb.DropICMP, c.dropped);
    }
}

} // namespace
