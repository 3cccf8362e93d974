// A client's socket over a real socket pair: requests assembled from any pieces, hostile
// headers, bodies that do not hold what they state and end of file failing the
// connection through one failure job, and notices queued in order behind a client that
// stops reading, flushed when it reads again, and bounded.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_dispatch.h>
#include <grsv_jobs.h>
#include <grsv_protocol_token.h>
#include <grsv_sockets.h>
#include <grsv_supp_message.h>
#include <grsv_supp_socket.h>
#include <grsv_supplicant.h>

#include "grsv_test_util.h"

namespace {

struct Request {
    uint16_t type;
    std::vector<uint8_t> body;
};

// A client connection that hands the test the requests its jobs give it (they outlive
// it) and tells when it goes.
class Recording : public SSupplicant {
public:
    Recording(bool *gone, std::vector<Request> *requests) : SSupplicant(-1, 0, 0, 0), requests(*requests), gone(gone) {}
    ~Recording() override { *gone = true; }
    void HandleRequest(uint16_t type, int length, const uint8_t *body) override
    {
        requests.push_back({type, std::vector<uint8_t>(body, body + length)});
    }
    std::vector<Request> &requests;
    bool *gone;
};

std::vector<uint8_t> header(uint16_t type, uint16_t length)
{
    std::vector<uint8_t> h(4);
    memcpy(h.data(), &type, 2);
    memcpy(h.data() + 2, &length, 2);
    return h;
}

// A goodbye request (type 13, the token alone) of the token, header included.
std::vector<uint8_t> goodbye(int32_t token)
{
    std::vector<uint8_t> b = header(qgs_wire::QGS_GOODBYE_MSG, 4);
    b.resize(8);
    memcpy(b.data() + 4, &token, 4);
    return b;
}

class SuppSocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0);
        if (gDispatchControl == nullptr)
            DispatchControl::InitDispatchControl();
        DelayedJob::dispatchAll();
        int fds[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        requests.clear();
        client = new Recording(&gone, &requests);
        socket = new SSuppSocket(fds[0], client);
        jobsBefore = DelayedJob::lowPriorityQueue().size();
    }
    void TearDown() override
    {
        DelayedJob::dispatchAll();
        if (!gone)
            delete client;
        delete socket;
        close(peer);
    }
    void write(const std::vector<uint8_t> &b, size_t from, size_t n)
    {
        ASSERT_EQ(static_cast<ssize_t>(n), ::write(peer, b.data() + from, n));
    }
    // The jobs queued since SetUp.
    uint32_t jobs() const { return DelayedJob::lowPriorityQueue().size() - jobsBefore; }

    int peer = -1;
    bool gone = false;
    std::vector<Request> requests;
    Recording *client = nullptr;
    SSuppSocket *socket = nullptr;
    uint32_t jobsBefore = 0;
};

// However the bytes are cut, one whole request comes out of them, and only once its last
// byte is in: a header one byte per event and a body in three pieces, two requests in one
// write, a header and body split in the middle.
TEST_F(SuppSocket, AssemblesRequestsFromAnyPieces)
{
    // A state change of a 32-byte value: a 64-byte body.
    std::vector<uint8_t> value;
    for (int i = 0; i < 32; ++i)
        value.push_back(static_cast<uint8_t>(i * 7 + 1));
    qgs_wire::state_msg change;
    change.fixed.head.provider_token = 3;
    change.state = qgs_wire::Bytes(value);
    const std::vector<uint8_t> body = qgs_wire::encode(change).value();
    ASSERT_EQ(64u, body.size());
    std::vector<uint8_t> stateRequest = header(qgs_wire::QGS_CHANGE_STATE_MSG, 64);
    stateRequest.insert(stateRequest.end(), body.begin(), body.end());
    const std::vector<uint8_t> two = [] {
        std::vector<uint8_t> b = goodbye(3), c = goodbye(9);
        b.insert(b.end(), c.begin(), c.end());
        return b;
    }();
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
        std::vector<size_t> cuts; // the sizes written, one event each
        size_t requests;
    } cases[] = {
        {"header bytewise, body in three", stateRequest, {1, 1, 1, 1, 10, 40, 14}, 1},
        {"whole", stateRequest, {68}, 1},
        {"split inside header and body", stateRequest, {3, 30, 35}, 1},
        {"two requests in one write", two, {16, 0}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        client->requests.clear();
        size_t at = 0;
        for (size_t i = 0; i < c.cuts.size(); ++i) {
            write(c.bytes, at, c.cuts[i]);
            at += c.cuts[i];
            socket->HandleInput();
            DelayedJob::dispatchAll();
            if (at < c.bytes.size() && c.cuts[i] > 0 && i + 1 < c.cuts.size() && c.requests == 1) {
                EXPECT_TRUE(client->requests.empty()) << "after " << at << " bytes";
            }
        }
        // A request already waiting behind another is read on the next event.
        while (client->requests.size() < c.requests) {
            const size_t before = client->requests.size();
            socket->HandleInput();
            DelayedJob::dispatchAll();
            ASSERT_LT(before, client->requests.size());
        }
        ASSERT_EQ(c.requests, client->requests.size());
        if (c.requests == 1) {
            EXPECT_EQ(qgs_wire::QGS_CHANGE_STATE_MSG, client->requests[0].type);
            EXPECT_EQ(std::vector<uint8_t>(stateRequest.begin() + 4, stateRequest.end()), client->requests[0].body);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(two.begin() + 4, two.begin() + 8), client->requests[0].body);
            EXPECT_EQ(std::vector<uint8_t>(two.begin() + 12, two.end()), client->requests[1].body);
        }
        EXPECT_FALSE(socket->Failed());
    }
}

// Every header no request can have fails the connection at once: one failure job, no
// request job, and not even the valid request written behind it is parsed; the job then
// deletes the connection.
TEST_F(SuppSocket, HostileHeadersFailTheConnection)
{
    const qgs_wire::RequestKind *state = qgs_wire::request_kind(qgs_wire::QGS_CHANGE_STATE_MSG);
    struct Case {
        const char *name;
        uint16_t type, length;
    } cases[] = {
        {"type 0", 0, 4},
        {"type 14", 14, 4},
        {"type 0xffff", 0xffff, 8},
        {"empty body", qgs_wire::QGS_UNSUBSCRIBE_MSG, 0},
        {"a 123-byte join", qgs_wire::QGS_JOIN_MSG, 123},
        {"state change below its fixed part", qgs_wire::QGS_CHANGE_STATE_MSG,
         static_cast<uint16_t>(state->length - 1)},
        {"body above 16384", qgs_wire::QGS_PROVIDER_MSG_MSG, 16385},
        {"merge", qgs_wire::QGS_MERGE_MSG, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        gone = false;
        SetUp();
        const int messagesBefore = numberOfSSuppMessagesConstructed;
        std::vector<uint8_t> b = header(c.type, c.length);
        b.resize(4 + 8, 0);
        const std::vector<uint8_t> good = goodbye(1);
        b.insert(b.end(), good.begin(), good.end());
        write(b, 0, b.size());
        socket->HandleInput();
        EXPECT_TRUE(socket->Failed());
        EXPECT_TRUE(client->FailureQueued());
        EXPECT_EQ(1u, jobs());
        // What follows is drained, never parsed.
        socket->HandleInput();
        socket->HandleInput();
        EXPECT_EQ(1u, jobs());
        EXPECT_EQ(messagesBefore, numberOfSSuppMessagesConstructed);
        DelayedJob::dispatchAll();
        EXPECT_TRUE(gone);
        EXPECT_TRUE(requests.empty());
    }
}

// The client closing inside a body, or inside a header, gives exactly one failure job
// however often the socket is then read; the partial request is dropped.
TEST_F(SuppSocket, EndOfFileMidRequestGivesOneFailureJob)
{
    for (size_t cut : {2u, 4u, 6u}) {
        SCOPED_TRACE(cut);
        TearDown();
        gone = false;
        SetUp();
        const std::vector<uint8_t> b = goodbye(5);
        write(b, 0, cut);
        socket->HandleInput();
        EXPECT_FALSE(socket->Failed());
        shutdown(peer, SHUT_WR);
        for (int i = 0; i < 3; ++i)
            socket->HandleInput();
        EXPECT_TRUE(socket->Failed());
        EXPECT_EQ(1u, jobs());
        DelayedJob::dispatchAll();
        EXPECT_TRUE(gone);
        EXPECT_TRUE(requests.empty());
    }
}

// A delayed error carrying n request bytes, the first four of them its sequence number.
std::vector<uint8_t> sendNotice(SSuppSocket *s, uint32_t seq, int n, int *rc)
{
    auto *body = new uint8_t[n];
    memset(body, static_cast<int>(seq & 0xff), static_cast<size_t>(n));
    memcpy(body, &seq, 4);
    SSuppContainer request(n, body);
    SSuppNotice notice(kSNoTypeDelayedError, kSReqTypeStateChange);
    notice.CreateDelayedErrorNotification(SProtocolToken(), 0, &request);
    *rc = s->SendMessage(notice);
    return std::vector<uint8_t>(notice.GetMessageAddress(), notice.GetMessageAddress() + notice.GetMessageLength());
}

std::vector<uint8_t> drain(int fd)
{
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, MSG_DONTWAIT)) > 0)
        got.insert(got.end(), buf, buf + n);
    return got;
}

// A client that stops reading: notices go to the queue once the socket is full, every
// later one behind them (never overtaking), a partly written one resumed at its first
// unsent byte; when the client reads again the queue drains in order and the socket
// writes directly again.
TEST_F(SuppSocket, QueuesInOrderBehindASlowReaderAndFlushes)
{
    const int small = 4096;
    setsockopt(static_cast<int>(socket->GetSocketFd()), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<uint8_t> expected;
    int rc = 0;
    uint32_t seq = 0;
    bool queued = false;
    // Until well past the first queued notice, with sizes that do not divide the buffer.
    for (int after = 0; after < 20; ++seq) {
        const std::vector<uint8_t> n = sendNotice(socket, seq, 1000 + static_cast<int>(seq % 7) * 13, &rc);
        expected.insert(expected.end(), n.begin(), n.end());
        if (rc <= 0)
            queued = true;
        if (queued) {
            EXPECT_LE(rc, 0);
            EXPECT_NE(SSuppSocket::kPermError, rc);
            ++after;
        }
    }
    ASSERT_TRUE(socket->MustQueue());
    EXPECT_TRUE(socket->RegisteredForWrite());
    EXPECT_LE(20, socket->QueuedMessages());
    std::vector<uint8_t> got;
    for (int rounds = 0; socket->MustQueue() && rounds < 10000; ++rounds) {
        std::vector<uint8_t> more = drain(peer);
        got.insert(got.end(), more.begin(), more.end());
        socket->HandleOutput();
    }
    EXPECT_FALSE(socket->MustQueue());
    EXPECT_FALSE(socket->RegisteredForWrite());
    EXPECT_EQ(0, socket->QueuedMessages());
    EXPECT_EQ(0u, socket->QueuedBytes());
    std::vector<uint8_t> rest = drain(peer);
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(expected, got);
    // Direct again: the whole notice is written at once.
    const std::vector<uint8_t> n = sendNotice(socket, seq, 100, &rc);
    EXPECT_EQ(static_cast<int>(n.size()), rc);
    EXPECT_EQ(n, drain(peer));
    EXPECT_FALSE(socket->Failed());
}

// A client that never reads fails once more than kMaxClientUnsentBytes would wait for it:
// the queue never holds more, one failure job is queued, nothing more is written, and the
// job deletes the connection.
TEST_F(SuppSocket, FailsAClientThatLeavesTooMuchUnread)
{
    int rc = 0;
    uint32_t seq = 0;
    while (!socket->Failed() && seq < 10000) {
        sendNotice(socket, seq++, 16000, &rc);
        EXPECT_LE(socket->QueuedBytes(), kMaxClientUnsentBytes);
    }
    ASSERT_TRUE(socket->Failed());
    EXPECT_EQ(SSuppSocket::kPermError, rc);
    EXPECT_EQ(0u, socket->QueuedBytes());
    EXPECT_FALSE(socket->RegisteredForWrite());
    sendNotice(socket, seq, 100, &rc);
    EXPECT_EQ(SSuppSocket::kPermError, rc);
    EXPECT_EQ(1u, jobs());
    DelayedJob::dispatchAll();
    EXPECT_TRUE(gone);
}

// A client that closed its end fails on the next write, through the same single job.
TEST_F(SuppSocket, WriteToAClosedPeerFailsTheClient)
{
    close(peer);
    peer = -1;
    int rc = 0;
    sendNotice(socket, 1, 100, &rc);
    EXPECT_EQ(SSuppSocket::kPermError, rc);
    EXPECT_TRUE(socket->Failed());
    EXPECT_EQ(1u, jobs());
    socket->HandleInput();
    EXPECT_EQ(1u, jobs());
    DelayedJob::dispatchAll();
    EXPECT_TRUE(gone);
}

// The container owns the bytes it was given; the counters tell constructions apart.
TEST(SuppContainer, OwnsTheBodyAndIsCounted)
{
    const int made = numberOfSSuppContainersConstructed, ended = numberOfSSuppContainersDestructed;
    {
        auto *b = new uint8_t[3]{1, 2, 3};
        SSuppContainer c(3, b);
        EXPECT_EQ(3, c.Length());
        EXPECT_EQ(b, c.Address());
        EXPECT_EQ(made + 1, numberOfSSuppContainersConstructed);
    }
    EXPECT_EQ(ended + 1, numberOfSSuppContainersDestructed);
}

} // namespace

namespace {

std::vector<uint8_t> withWord(std::vector<uint8_t> b, size_t at, uint32_t v)
{
    memcpy(b.data() + at, &v, 4);
    return b;
}

std::vector<uint8_t> initWithScript(const std::string &path)
{
    std::vector<uint8_t> script(path.begin(), path.end());
    script.push_back(0);
    static const std::vector<uint8_t> cwd = {'/', 't'};
    qgs_wire::init_msg r;
    r.supp_version = 10;
    r.deactivate_script = qgs_wire::Bytes(script);
    r.cwd = qgs_wire::Bytes(cwd);
    return qgs_wire::encode(r).value();
}

// Every count and length inside a body is checked against the bytes it has; a body that
// does not hold what it states is refused whole, as is an init whose script is no
// absolute path of at most 4096 bytes.
TEST(SuppMessage, ABodyMustHoldWhatItStates)
{
    qgs_wire::state_msg state;
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    state.state = qgs_wire::Bytes(five);
    const std::vector<uint8_t> goodState = qgs_wire::encode(state).value();
    struct Case {
        const char *name;
        uint16_t type;
        std::vector<uint8_t> body;
        bool holds;
    } cases[] = {
        {"a state change of 5 bytes", qgs_wire::QGS_CHANGE_STATE_MSG, goodState, true},
        {"state_size 300 in 40 bytes", qgs_wire::QGS_CHANGE_STATE_MSG,
         withWord(std::vector<uint8_t>(40), qgs_wire::state_msg::kSizeOffset, 300), false},
        {"expel count 1000 in 48 bytes", qgs_wire::QGS_EXPEL_MSG,
         withWord(std::vector<uint8_t>(48), qgs_wire::expel_msg::kCountOffset, 1000), false},
        {"stateRequest state size past the body", qgs_wire::QGS_VOTE_MSG,
         withWord(std::vector<uint8_t>(40), qgs_wire::vote_msg::kStateSizeOffset, 0x7FFFFFFF), false},
        {"a goodbye", qgs_wire::QGS_GOODBYE_MSG, std::vector<uint8_t>(4), true},
        {"init with an absolute script", qgs_wire::QGS_INIT_MSG, initWithScript("/usr/bin/deact"), true},
        {"init with a relative script", qgs_wire::QGS_INIT_MSG, initWithScript("bin/deact"), false},
        {"init with a 4097-byte script", qgs_wire::QGS_INIT_MSG, initWithScript("/" + std::string(4096, 'a')), false},
        {"init with a 4096-byte script", qgs_wire::QGS_INIT_MSG, initWithScript("/" + std::string(4095, 'a')), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *fault = SSuppMessage::BodyFault(c.type, c.body.data(), static_cast<int>(c.body.size()));
        EXPECT_EQ(c.holds, fault == nullptr) << (fault != nullptr ? fault : "");
    }
}

} // namespace

// Through the socket: the request job of a body that does not hold what it states hands
// nothing on and fails the connection.
TEST_F(SuppSocket, ARequestThatDoesNotHoldWhatItStatesFailsTheConnection)
{
    std::vector<uint8_t> b = header(qgs_wire::QGS_EXPEL_MSG, 48);
    const std::vector<uint8_t> body = withWord(std::vector<uint8_t>(48), qgs_wire::expel_msg::kCountOffset, 1000);
    b.insert(b.end(), body.begin(), body.end());
    write(b, 0, b.size());
    socket->HandleInput();
    EXPECT_FALSE(client->FailureQueued());
    DelayedJob::dispatchAll(); // the request job, which queues the failure job
    DelayedJob::dispatchAll();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(requests.empty());
}
