// Context establishment through the test mechanism module: a client and a server process
// on a socket pair exchanging the real buffers, and in one process the refusals, the
// unauthenticated paths, the sequence limits, the fall-back over mechanisms, data
// protection, identities and logins. Expected bytes are written out from the buffer
// layouts (kind, version, big-endian code, sequence, flags, data).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <thread>

#include "sec_test_util.h"

using namespace sectest;

namespace {

// Contexts are established in two ways. Pair forks a server running serve, which talks to client
// over a socket pair in framed messages, while Exchange passes the buffers between two contexts in
// this process. In both, a result of 1 means that another block is needed, 0 that this end is done
// and 2 that it goes on unauthenticated. Special behaviour is switched on through module->control,
// and those switches stay set for the whole process, so a test has to put them back.
constexpr zt_uint32_t kCode = 9;
std::string dir;
std::string config;
Module *module = nullptr;

std::string config_text()
{
    // The code has to equal kCode, and the file name has to be the one copy_module gives its copy.
    return "# the test module\n1 testmech 9 " + dir + "/testmech.so i\n";
}

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        dir = make_temp_dir();
        config = dir + "/ztsec.cfg";
        write_file(config, config_text());
        setenv("ZT_SEC_CONFIG", config.c_str(), 1);
        module = new Module(copy_module(dir));
    }
    void TearDown() override { remove_tree(dir); }
};

const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

// The block header the library writes: 82, version, code, sequence, flags.
Bytes ccdb(zt_uint32_t code, unsigned seq, unsigned flags, const std::string &data)
{
    // ccdb(9, 1, 1, "TS1") gives 82 02 00000009 01 01 and then the three letters. The sequence
    // number sits at offset 6, which is the byte the tampering tests change.
    Bytes b = {0x82, 2, uint8_t(code >> 24), uint8_t(code >> 16), uint8_t(code >> 8),
               uint8_t(code), uint8_t(seq), uint8_t(flags)};
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

// methods({9}) gives 81 01 00000009, and an empty list just the two bytes 81 01.
Bytes methods(std::initializer_list<zt_uint32_t> codes)
{
    Bytes b = {0x81, 1};
    for (zt_uint32_t c : codes) {
        b.push_back(uint8_t(c >> 24));
        b.push_back(uint8_t(c >> 16));
        b.push_back(uint8_t(c >> 8));
        b.push_back(uint8_t(c));
    }
    return b;
}

// Holds a service token for the length of a scope. The destructor ends whatever token is in the
// member at that time, so a test that replaces the token must end the old one itself.
struct Service {
    sec_status_desc st = {};
    sec_token_t token = nullptr;
    explicit Service(zt_uint32_t flags = 0, const char *login = nullptr)
    {
        EXPECT_EQ(sec_start(&st, flags, &token), 0);
        if (login != nullptr) {
            EXPECT_EQ(sec_login_as_service(&st, login, token), 0);
        }
    }
    ~Service() { sec_end(&st, 0, token); }
};

// One in-process exchange: client start, then server receipt and client completion
// while either asks for more. Returns the client's and the server's last results.
struct Exchange {
    sec_status_desc cst = {}, sst = {};
    sec_token_t cctx = nullptr, sctx = nullptr;
    // -1 is no result of the library, so it shows that a side was never called.
    int client = -1, server = -1;

    void run(Service &c, Service &s, Bytes offer)
    {
        // m is a view into offer, which is taken by value and so lives until the call is over.
        sec_buffer_desc m = view(offer), out = {};
        client = sec_start_sec_context(&cst, c.token, &m, "svc", "host", 0, &cctx, &out);
        Bytes block = bytes_of(out);
        sec_release_buffer(&out);
        // Results 0 and 2 stay in the loop as well, because the client's last block still has to
        // reach the server. A normal run goes: client 1 with TM1, server 1 with TS1, client 0 with
        // TM2, server 0 with an empty reply, which ends it.
        while (client <= SEC_S_UNAUTHENTICATED && !block.empty()) {
            sec_buffer_desc in = view(block), reply = {};
            server = sec_receive_sec_context(&sst, s.token, &in, &sctx, &reply);
            Bytes answer = bytes_of(reply);
            sec_release_buffer(&reply);
            if (server > 1 || answer.empty() || client != 1)
                break;
            sec_buffer_desc r = view(answer), next = {};
            client = sec_complete_sec_context(&cst, &r, &cctx, &next);
            block = bytes_of(next);
            sec_release_buffer(&next);
        }
    }
    // Both ends are released here even when an establishment failed; a context that was never
    // made, or was freed by the library, is a null token at this point.
    ~Exchange()
    {
        sec_status_desc st;
        sec_end_context(&st, cctx, nullptr);
        sec_end_context(&st, sctx, nullptr);
    }
};

// ---- The two processes ------------------------------------------------------------------

// The server's side in the child: methods, then blocks until the context is established,
// then the client's identity sent back. The exit status is the last result.
int serve(int fd)
{
    sec_status_desc st = {};
    sec_token_t svc = nullptr;
    if (sec_start(&st, 0, &svc) != 0 || sec_login_as_service(&st, "testsvc", svc) != 0)
        return 100;
    sec_token_t ctx = nullptr;
    if (sec_setup_socket(svc, fd, SEC_F_UNIX_SOCKET | SEC_F_NO_BIND, nullptr, &ctx) != 0)
        return 101;
    // The order of frames is a contract with client: offer in, common methods out, then for each
    // block one result byte and, if that is 0 or 1, a reply frame, which may be empty.
    Bytes offer = recv_frame(fd);
    sec_buffer_desc m = view(offer), common = {};
    if (sec_reconcile_auth_methods(&m, &common) != 0)
        return 102;
    send_frame(fd, bytes_of(common));
    sec_release_buffer(&common);
    int rc = 1;
    while (rc == 1) {
        Bytes block = recv_frame(fd);
        sec_buffer_desc in = view(block), out = {};
        rc = sec_receive_sec_context(&st, svc, &in, &ctx, &out);
        send_frame(fd, Bytes{uint8_t(rc)});
        // After a refusal no reply follows, and client stops reading once it has seen the result
        // byte.
        if (rc <= 1)
            send_frame(fd, bytes_of(out));
        sec_release_buffer(&out);
    }
    if (rc != 0)
        return rc;
    char *name = nullptr, *mapped = nullptr;
    sec_buffer_desc id = {};
    rc = sec_get_client_identity(&st, ctx, &name, &mapped, &id);
    // Four more frames follow an establishment: the result, the name, the mapped name and the
    // identity buffer. The test must read them in this order.
    send_frame(fd, Bytes{uint8_t(rc)});
    send_frame(fd, Bytes(name, name + strlen(name)));
    send_frame(fd, Bytes(mapped, mapped + strlen(mapped)));
    send_frame(fd, bytes_of(id));
    sec_release_name(name);
    sec_release_name(mapped);
    sec_release_buffer(&id);
    sec_end_context(&st, ctx, nullptr);
    sec_end(&st, 0, svc);
    return 0;
}

// Runs a server function in a forked child at the other end of a socket pair. wait has to be
// called once, to close our end and collect the child.
struct Pair {
    int fds[2];
    pid_t child;
    explicit Pair(int (*server)(int))
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        child = fork();
        if (child == 0) {
            // Each process closes the end it does not use; otherwise it would hold the other's
            // socket open, and a reader would not notice that its peer is gone.
            close(fds[0]);
            int rc;
            try {
                rc = server(fds[1]);
            } catch (...) {
                // An exception must not leave the child's branch, or the child would go on running
                // the parent's tests.
                rc = 120;
            }
            // _exit skips the exit handlers and buffered output that the child inherited from the
            // test process.
            _exit(rc);
        }
        close(fds[1]);
    }
    int wait()
    {
        // Closed before waiting, so that a server still reading a frame sees the end of the stream
        // and finishes, and waitpid cannot block on it.
        close(fds[0]);
        int status = 0;
        waitpid(child, &status, 0);
        // A child killed by a signal gives 128 plus the signal number, as a shell reports it.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

int client_msg = 0; // the message number of the client's last failure

// The client's side: offers, starts, and completes until established; `tamper` may
// change each reply of the server before it is taken.
int client(int fd, sec_token_t *ctx, void (*tamper)(Bytes &) = nullptr, int *server_rc = nullptr)
{
    Service svc;
    sec_status_desc st = {};
    EXPECT_EQ(sec_setup_socket(svc.token, fd, SEC_F_UNIX_SOCKET | SEC_F_NO_BIND, nullptr, ctx),
              0);
    sec_buffer_desc offer = {};
    zt_uint32_t count = 0;
    EXPECT_EQ(sec_get_auth_methods(&offer, &count), 0);
    send_frame(fd, bytes_of(offer));
    sec_release_buffer(&offer);
    Bytes common = recv_frame(fd);
    // m points into common, which therefore has to stay in place until the start call returns.
    sec_buffer_desc m = view(common), out = {};
    int rc = sec_start_sec_context(&st, svc.token, &m, "testsvc", "localhost", 0, ctx, &out);
    while (rc == 1) {
        send_frame(fd, bytes_of(out));
        sec_release_buffer(&out);
        const int srv = recv_frame(fd).at(0);
        if (server_rc != nullptr)
            *server_rc = srv;
        if (srv > 1)
            return -srv;
        Bytes reply = recv_frame(fd);
        if (tamper != nullptr)
            tamper(reply);
        // The view is made after tamper has run, since a change may also move or resize the bytes.
        sec_buffer_desc r = view(reply);
        rc = sec_complete_sec_context(&st, &r, ctx, &out);
        // Saved at once, because the clean-up that follows may replace the error object before the
        // test can look at it.
        client_msg = error_msg();
    }
    // The client can be done while its last block is still to be sent. The server answers it with
    // a result and an empty reply, which is read and dropped here so that the next frame on the
    // socket is the start of the identity part.
    if (rc == 0 && out.length > 0) {
        send_frame(fd, bytes_of(out));
        const int srv = recv_frame(fd).at(0);
        if (server_rc != nullptr)
            *server_rc = srv;
        if (srv <= 1)
            recv_frame(fd);
    }
    sec_release_buffer(&out);
    return rc;
}

TEST(ContextProcesses, TwoRoundsEstablishBothEndsAndTheServerKnowsTheClient)
{
    Pair pair(serve);
    sec_token_t ctx = nullptr;
    int server_rc = -1;
    EXPECT_EQ(client(pair.fds[0], &ctx, nullptr, &server_rc), 0);
    EXPECT_EQ(server_rc, 0);
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(recv_frame(pair.fds[0]).at(0), 0);
    const Bytes name = recv_frame(pair.fds[0]);
    const Bytes mapped = recv_frame(pair.fds[0]);
    const Bytes id = recv_frame(pair.fds[0]);
    EXPECT_EQ(std::string(name.begin(), name.end()), "alice@testhost");
    EXPECT_EQ(std::string(mapped.begin(), mapped.end()), "alice");
    // 83, version 2, code 9, then the module's identifier: 1, uid 1234, the name.
    Bytes expected = {0x83, 2, 0, 0, 0, 9, 1};
    // The user number is copied in the machine's own byte order, as the module does, unlike the
    // big-endian mechanism code in front of it.
    const zt_uint32_t uid = 1234;
    expected.insert(expected.end(), reinterpret_cast<const unsigned char *>(&uid),
                    reinterpret_cast<const unsigned char *>(&uid) + 4);
    const std::string n = "alice@testhost";
    expected.insert(expected.end(), n.begin(), n.end());
    expected.push_back(0);
    EXPECT_EQ(hex(id), hex(expected));
    EXPECT_EQ(pair.wait(), 0);
    zt_uint32_t lifetime = 0, flags = 0;
    sec_status_desc st;
    // The Service inside client has already been ended here, yet the context still answers: it
    // does not depend on the life of that token.
    EXPECT_EQ(sec_get_ctx_lifetime(&st, ctx, &lifetime), 0);
    EXPECT_EQ(lifetime, 3600u);
    EXPECT_EQ(sec_get_ctx_attribute(&st, ctx, SEC_C_FLAGS, &flags), 0);
    EXPECT_EQ(flags, 0x300000u | SEC_C_MODULE_CONTEXT);
    EXPECT_EQ(sec_end_context(&st, ctx, nullptr), 0);
}

TEST(ContextProcesses, ASequenceNumberChangedInTransitFreesTheClientsContext)
{
    // A lambda without captures converts to the plain function pointer that Pair takes.
    Pair pair([](int fd) {
        try {
            return serve(fd);
        } catch (...) {
            return 0; // the client stops talking
        }
    });
    sec_token_t ctx = nullptr;
    // Flipping 0x10 turns the server's sequence number 1 into 17. The client returns 7 and sets
    // its token to null, so there is no context left to end.
    EXPECT_EQ(client(pair.fds[0], &ctx, [](Bytes &reply) { reply.at(6) ^= 0x10; }), 7);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(client_msg, 6); // 2650-005
    pair.wait();
}

TEST(ContextProcesses, ASequenceNumberChangedTowardsTheServerIsRefusedThere)
{
    Pair pair(serve);
    sec_token_t ctx = nullptr;
    // The client's steps are written out here because client can change just the replies, not the
    // blocks it sends.
    Service svc;
    sec_status_desc st = {};
    const int fd = pair.fds[0];
    sec_buffer_desc offer = {};
    zt_uint32_t count = 0;
    ASSERT_EQ(sec_get_auth_methods(&offer, &count), 0);
    send_frame(fd, bytes_of(offer));
    sec_release_buffer(&offer);
    Bytes common = recv_frame(fd);
    sec_buffer_desc m = view(common), out = {};
    ASSERT_EQ(sec_start_sec_context(&st, svc.token, &m, "testsvc", "localhost", 0, &ctx, &out), 1);
    Bytes block = bytes_of(out);
    sec_release_buffer(&out);
    block.at(6) = 2; // the first block carries sequence number 1
    send_frame(fd, block);
    EXPECT_EQ(recv_frame(fd).at(0), 7);
    // serve returns the refusing result as its exit status, so the 7 is seen twice: in the frame
    // and from waitpid.
    EXPECT_EQ(pair.wait(), 7);
    sec_end_context(&st, ctx, nullptr);
}

// ---- In one process -----------------------------------------------------------------------

TEST(Context, BlocksCarryTheLayoutAndSequenceNumbers)
{
    Service c, s(0, "svc");
    sec_status_desc st = {};
    sec_token_t cctx = nullptr, sctx = nullptr;
    Bytes offer = methods({kCode});
    sec_buffer_desc m = view(offer), out = {};
    // In this exchange the flags byte goes with the sender's result: 1 in TM1 and TS1, whose calls
    // returned 1, and 0 in TM2, after which the client is done.
    ASSERT_EQ(sec_start_sec_context(&st, c.token, &m, "svc", "host", 0, &cctx, &out), 1);
    EXPECT_EQ(st.maj_stat, 1u);
    EXPECT_EQ(hex(bytes_of(out)), hex(ccdb(kCode, 1, 1, "TM1:alice@testhost")));
    sec_buffer_desc reply = {};
    ASSERT_EQ(sec_receive_sec_context(&st, s.token, &out, &sctx, &reply), 1);
    // Both directions count for themselves: the server's first block has number 1 again, not 2.
    EXPECT_EQ(hex(bytes_of(reply)), hex(ccdb(kCode, 1, 1, "TS1")));
    sec_release_buffer(&out);
    ASSERT_EQ(sec_complete_sec_context(&st, &reply, &cctx, &out), 0);
    EXPECT_EQ(hex(bytes_of(out)), hex(ccdb(kCode, 2, 0, "TM2")));
    sec_release_buffer(&reply);
    ASSERT_EQ(sec_receive_sec_context(&st, s.token, &out, &sctx, &reply), 0);
    EXPECT_EQ(reply.length, 0);
    sec_release_buffer(&out);
    // An established context takes no more blocks.
    Bytes extra = ccdb(kCode, 3, 0, "TM2");
    sec_buffer_desc e = view(extra);
    // The refusal is 5 and leaves the context in place, unlike a wrong sequence number during
    // establishment, which frees it.
    EXPECT_EQ(sec_receive_sec_context(&st, s.token, &e, &sctx, &reply), 5);
    EXPECT_NE(sctx, nullptr);
    sec_end_context(&st, cctx, nullptr);
    sec_end_context(&st, sctx, nullptr);
}

TEST(Context, WithoutMechanismsTheClientGoesUnauthenticated)
{
    setenv("ZT_SEC_MECH", "none", 1);
    sec_buffer_desc offer = {};
    // Set to 9 so that the 0 checked below must come from the call.
    zt_uint32_t count = 9;
    ASSERT_EQ(sec_get_auth_methods(&offer, &count), 0);
    // The variable is needed for the offer alone; the empty methods buffer is what makes the
    // client go unauthenticated afterwards.
    unsetenv("ZT_SEC_MECH");
    EXPECT_EQ(hex(bytes_of(offer)), "8101");
    EXPECT_EQ(count, 0u);

    Service c;
    sec_status_desc st = {};
    sec_token_t cctx = nullptr;
    sec_buffer_desc out = {};
    ASSERT_EQ(sec_start_sec_context(&st, c.token, &offer, "svc", "host", 0, &cctx, &out), 2);
    EXPECT_EQ(error_msg(), 20);
    // Code 0 stands for no mechanism; the block has sequence number 1, no flags and no data.
    EXPECT_EQ(hex(bytes_of(out)), hex(ccdb(0, 1, 0, "")));
    // An unauthenticated context protects nothing.
    Bytes data = {1, 2, 3};
    sec_buffer_desc in = view(data), sealed = {};
    EXPECT_EQ(sec_prepare_data(&st, cctx, SEC_F_INTEGRITY, &in, &sealed), 12);
    EXPECT_EQ(error_msg(), 26); // 2650-022

    {
        Service refusing(SEC_F_UNAUTH_REFUSED);
        sec_token_t sctx = nullptr;
        sec_buffer_desc reply = {};
        // The same block goes to two services, which is possible because receiving leaves the
        // input buffer to the caller.
        EXPECT_EQ(sec_receive_sec_context(&st, refusing.token, &out, &sctx, &reply), 12);
        EXPECT_EQ(error_msg(), 34); // 2650-030
        EXPECT_EQ(sctx, nullptr);
    }
    // With flags 0 an unauthenticated client is accepted. The refusal has to be asked for, as the
    // service above does.
    Service accepting;
    sec_token_t sctx = nullptr;
    sec_buffer_desc reply = {};
    EXPECT_EQ(sec_receive_sec_context(&st, accepting.token, &out, &sctx, &reply), 0);
    EXPECT_EQ(reply.length, 0);
    char *name = nullptr;
    EXPECT_EQ(sec_get_client_identity(&st, sctx, &name, nullptr, nullptr), 12);
    EXPECT_EQ(error_msg(), 11); // 2650-010
    EXPECT_EQ(name, nullptr);
    sec_release_buffer(&offer);
    sec_release_buffer(&out);
    sec_end_context(&st, cctx, nullptr);
    sec_end_context(&st, sctx, nullptr);
}

TEST(Context, AClientTheModuleLetsInUnauthenticated)
{
    module->control("unauth", 1);
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    // Reset before the checks, so that a failing one cannot leave the switch on for later tests.
    module->control("unauth", 0);
    EXPECT_EQ(x.client, 2);
    EXPECT_EQ(x.server, 0);
    // A client that goes unauthenticated by its own module keeps its context, while the forced
    // case in the next test ends without one.
    ASSERT_NE(x.cctx, nullptr);
}

TEST(Context, AServerModuleThatLetsAClientInOnTheFirstExchange)
{
    module->control("unauth", 2);
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    module->control("unauth", 0);
    // The client asked for more: the server answers mechanism 0 and the client is forced
    // to go unauthenticated.
    EXPECT_EQ(x.server, 0);
    EXPECT_EQ(x.client, 2);
    EXPECT_EQ(error_msg(), 21);
    EXPECT_EQ(x.cctx, nullptr);
}

TEST(Context, AServerModuleCannotGoUnauthenticatedAfterTheFirstExchange)
{
    module->control("unauth", 3);
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    module->control("unauth", 0);
    EXPECT_EQ(x.server, 22);
    // After the first exchange a mechanism is settled, so the module's answer counts as a failure
    // and the server's context is freed.
    EXPECT_EQ(error_msg(), 33); // 2650-029
    EXPECT_EQ(x.sctx, nullptr);
}

TEST(Context, TheSequenceNumberStopsAt255)
{
    // The number is one byte, starts at 1 and grows by one per block. Both sides count alike, but
    // the client sends first, so it is the one that needs a 256th number: it fails with 22 while
    // the server's last result is still 1.
    module->control("endless", 1);
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    module->control("endless", 0);
    EXPECT_EQ(x.client, 22);
    EXPECT_EQ(error_msg(), 30); // 2650-026
    EXPECT_EQ(x.cctx, nullptr);
    EXPECT_EQ(x.server, 1);
}

TEST(Context, PeerToPeerNeedsNoContextFromSetup)
{
    Service c;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sec_token_t ctx = nullptr;
    ASSERT_EQ(sec_setup_socket(c.token, fds[0], SEC_F_UNIX_SOCKET | SEC_F_NO_BIND, nullptr, &ctx),
              0);
    sec_status_desc st = {};
    Bytes offer = methods({kCode});
    sec_buffer_desc m = view(offer), out = {};
    // A context from sec_setup_socket cannot become peer to peer. The refusal keeps it, so it has
    // to be ended before the second try starts from a null token.
    EXPECT_EQ(sec_start_sec_context(&st, c.token, &m, "s", "h", SEC_F_P2P_CONTEXT, &ctx, &out), 5);
    EXPECT_EQ(error_msg(), 25); // 2650-021
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(sec_end_context(&st, ctx, nullptr), 0);
    sec_token_t p2p = nullptr;
    EXPECT_EQ(sec_start_sec_context(&st, c.token, &m, "s", "h", SEC_F_P2P_CONTEXT, &p2p, &out), 0);
    EXPECT_EQ(out.length, 0);
    Bytes data = {1};
    sec_buffer_desc in = view(data), sealed = {};
    // Sealing on a peer-to-peer context succeeds without producing a buffer; a caller must look at
    // the output's value, not at the result alone.
    EXPECT_EQ(sec_prepare_data(&st, p2p, SEC_F_INTEGRITY, &in, &sealed), 0);
    EXPECT_EQ(sealed.value, nullptr);
    sec_end_context(&st, p2p, nullptr);
    close(fds[0]);
    close(fds[1]);
}

TEST(Context, SetupBindsANameUnderAPrefixOfAtMost68Characters)
{
    Service c;
    std::string prefix = dir + "/";
    // Fills the prefix up to exactly 68 characters, which needs a temporary directory name of at
    // most 67.
    prefix += std::string(68 - prefix.size(), 'p');
    ASSERT_EQ(prefix.size(), 68u);
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sec_token_t ctx = nullptr;
    ASSERT_EQ(sec_setup_socket(c.token, fd, SEC_F_UNIX_SOCKET, prefix.c_str(), &ctx), 0);
    struct sockaddr_un addr = {};
    socklen_t len = sizeof addr;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len), 0);
    const std::string bound = addr.sun_path;
    // rfind with position 0 tests for a start: the bound name must begin with the prefix followed
    // by sec.
    EXPECT_EQ(bound.rfind(prefix + "sec", 0), 0u) << bound;
    struct stat sb;
    EXPECT_EQ(stat(bound.c_str(), &sb), 0);
    sec_status_desc st;
    EXPECT_EQ(sec_end_context(&st, ctx, nullptr), 0);
    EXPECT_NE(stat(bound.c_str(), &sb), 0) << "the bound name is removed";
    close(fd);

    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    // One character more, 69, is refused with 4, the code for a bad argument, and no context is
    // made.
    EXPECT_EQ(sec_setup_socket(c.token, fd, SEC_F_UNIX_SOCKET, (prefix + "q").c_str(), &ctx), 4);
    EXPECT_EQ(ctx, nullptr);
    // The family must be the one named.
    EXPECT_EQ(sec_setup_socket(c.token, fd, SEC_F_INET_SOCKET, nullptr, &ctx), 10);
    // A descriptor that is no socket fails like one of the wrong family, with 10, while naming
    // both families at once is a bad argument.
    EXPECT_EQ(sec_setup_socket(c.token, -1, SEC_F_INET_SOCKET, nullptr, &ctx), 10);
    EXPECT_EQ(sec_setup_socket(c.token, fd, SEC_F_INET_SOCKET | SEC_F_UNIX_SOCKET, nullptr, &ctx),
              4);
    close(fd);
}

TEST(Context, DataIsSealedAndUnsealedThroughTheMechanism)
{
    Service c, s;
    Exchange x;
    // Data protection needs both ends established first, because what x.cctx seals is opened with
    // x.sctx.
    x.run(c, s, methods({kCode}));
    ASSERT_EQ(x.client, 0);
    ASSERT_EQ(x.server, 0);
    sec_status_desc st = {};
    Bytes data = {'h', 'e', 'l', 'l', 'o'};
    for (zt_uint32_t kind : {SEC_F_INTEGRITY, SEC_F_PRIVACY}) {
        sec_buffer_desc in = view(data), sealed = {}, plain = {};
        ASSERT_EQ(sec_prepare_data(&st, x.cctx, kind, &in, &sealed), 0);
        Bytes b = bytes_of(sealed);
        ASSERT_GE(b.size(), 6u);
        EXPECT_EQ(hex(Bytes(b.begin(), b.begin() + 6)), "860200000009");
        EXPECT_EQ(b[6], kind == SEC_F_INTEGRITY ? 'I' : 'P');
        ASSERT_EQ(sec_process_data(&st, x.sctx, &sealed, &plain), 0);
        EXPECT_EQ(bytes_of(plain), data);
        sec_release_buffer(&plain);
        // b is a copy, so the sealed buffer itself stays intact. The change turns code 9 into
        // 0x01000009, which is not the context's mechanism.
        b[2] = 1; // another mechanism
        sec_buffer_desc other = view(b);
        EXPECT_EQ(sec_process_data(&st, x.sctx, &other, &plain), 8);
        EXPECT_EQ(error_msg(), 32); // 2650-028
        // Five bytes are one short of the header, so the buffer is refused as damaged before its
        // code is compared.
        Bytes shorter(b.begin(), b.begin() + 5);
        sec_buffer_desc s5 = view(shorter);
        EXPECT_EQ(sec_process_data(&st, x.sctx, &s5, &plain), 7);
        sec_release_buffer(&sealed);
    }
    sec_buffer_desc in = view(data), out = {}, none = {0, nullptr};
    EXPECT_EQ(sec_prepare_data(&st, x.cctx, SEC_F_INTEGRITY | SEC_F_PRIVACY, &in, &out), 4);
    EXPECT_EQ(sec_prepare_data(&st, x.cctx, SEC_F_INTEGRITY, &none, &out), 7);
    EXPECT_EQ(error_msg(), 31); // 2650-027
    // A failing module call names the mechanism and the entry point.
    Bytes junk = {0x86, 2, 0, 0, 0, 9, 'X'};
    sec_buffer_desc j = view(junk);
    EXPECT_EQ(sec_process_data(&st, x.sctx, &j, &out), 3);
    EXPECT_EQ(st.maj_stat, 7u);
    EXPECT_EQ(st.mech_code, kCode);
    EXPECT_STREQ(st.desc, "mpm_process_data");
    EXPECT_EQ(error_id(), 7) << "the module's own error object stays";
    char *text = nullptr;
    // The status is passed a second time by value, so the call can write its own result to st
    // without losing the one it is to explain.
    EXPECT_EQ(sec_get_error_msg(&st, st, &text), 0);
    EXPECT_STREQ(text, "testmech status 7/7");
    sec_free_error_msg(text);
}

TEST(Context, AModuleFailureWithoutAnErrorObjectStillReadsAsAFailure)
{
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    ASSERT_EQ(x.server, 0);
    module->control("no_error", 1);
    sec_status_desc st = {};
    Bytes junk = {0x86, 2, 0, 0, 0, 9, 'X'};
    sec_buffer_desc j = view(junk), out = {};
    // Clears what earlier calls left in the error object, so that the id 3 seen below must have
    // been set by this failure.
    cu_set_no_error_1();
    EXPECT_EQ(sec_process_data(&st, x.sctx, &j, &out), 3);
    module->control("no_error", 0);
    EXPECT_EQ(error_id(), 3);
    EXPECT_EQ(error_msg(), 22); // 2650-001
}

TEST(Context, LongTextsAreAskedForAgainWithTheSizeTheModuleNames)
{
    module->control("long_text", 1);
    Service c, s;
    Exchange x;
    x.run(c, s, methods({kCode}));
    ASSERT_EQ(x.server, 0);
    sec_status_desc st = {};
    char *name = nullptr;
    EXPECT_EQ(sec_get_client_identity(&st, x.sctx, &name, nullptr, nullptr), 0);
    ASSERT_NE(name, nullptr);
    // 300 letters and "@longhost" make 309 characters, all of which must arrive, without a cut at
    // the size first tried.
    EXPECT_EQ(std::string(name), std::string(300, 'n') + "@longhost");
    sec_release_name(name);
    // Built by hand, since a status is enough to ask for its text: major 7, minor 0 and the
    // mechanism's code. The text shows them as 7/0.
    sec_status_desc failed = {7, 0, kCode, ""};
    char *text = nullptr;
    EXPECT_EQ(sec_get_error_msg(&st, failed, &text), 0);
    ASSERT_NE(text, nullptr);
    // 19 characters plus 2000 make 2019.
    EXPECT_EQ(strlen(text), strlen("testmech status 7/0") + 2000);
    sec_free_error_msg(text);
    module->control("long_text", 0);
    failed.mech_code = 12345;
    // Code 12345 is not configured, so there is no module to ask for the text.
    EXPECT_EQ(sec_get_error_msg(&st, failed, &text), 8);
}

TEST(Context, TheClientFallsBackToTheNextMechanismAndReportsTheFirstFailure)
{
    // Code 7 gets a file that does not exist and priority 0, ahead of the working mechanism.
    // Reading the record succeeds; the failure comes when code 7 is tried.
    write_file(config, config_text() + "0 missing 7 " + dir + "/missing.so \n");
    Service c, s;
    {
        Exchange x;
        x.run(c, s, methods({7, kCode}));
        // The failure of 7 is not seen by the caller, because 9 follows in the offer. With 7
        // alone, below, it is reported.
        EXPECT_EQ(x.client, 0);
        EXPECT_EQ(x.server, 0);
    }
    {
        sec_status_desc st = {};
        sec_token_t ctx = nullptr;
        Bytes offer = methods({7});
        sec_buffer_desc m = view(offer), out = {};
        EXPECT_EQ(sec_start_sec_context(&st, c.token, &m, "s", "h", 0, &ctx, &out), 22);
        EXPECT_EQ(error_msg(), 54); // 2650-050
        EXPECT_EQ(ctx, nullptr);
        offer = methods({4242});
        // The view has to be made again, since the assignment replaced the bytes it pointed to.
        m = view(offer);
        // A code without a record gives 8, in contrast to 22 for one whose module cannot be
        // loaded.
        EXPECT_EQ(sec_start_sec_context(&st, c.token, &m, "s", "h", 0, &ctx, &out), 8);
    }
    write_file(config, config_text());
}

TEST(Context, ReconcilingKeepsTheClientsOrderOfTheServersCodes)
{
    sec_buffer_desc offer = {};
    zt_uint32_t count = 0;
    ASSERT_EQ(sec_get_auth_methods(&offer, &count), 0); // reads the configuration
    sec_release_buffer(&offer);
    struct Case {
        Bytes in;
        int rc;
        std::string out;
    };
    // A code both sides know is taken once, even when offered twice. No common code is a success
    // with an empty list, 8101, but an empty offer is refused with 8. Of the damaged buffers, the
    // one of five bytes leaves three after the header, which is no whole code, and version 3 is
    // refused with 9, not 7.
    const Case cases[] = {
        {methods({5, kCode, 6}), 0, "810100000009"},
        {methods({kCode, kCode}), 0, "810100000009"},
        {methods({5}), 0, "8101"},
        {methods({}), 8, ""},
        {{0x82, 1, 0, 0, 0, 9}, 7, ""},
        {{0x81, 3, 0, 0, 0, 9}, 9, ""},
        {{0x81, 1, 0, 0, 9}, 7, ""},
        {{0x81}, 7, ""},
    };
    for (const Case &k : cases) {
        Bytes in = k.in;
        sec_buffer_desc b = view(in), out = {};
        EXPECT_EQ(sec_reconcile_auth_methods(&b, &out), k.rc) << hex(k.in);
        EXPECT_EQ(hex(bytes_of(out)), k.out) << hex(k.in);
        sec_release_buffer(&out);
    }
}

TEST(Context, ServiceLoginsRenewalsAndUserLogins)
{
    sec_status_desc st = {};
    Service s;
    EXPECT_EQ(sec_renew_identity(&st, 60, s.token), 0) << "not logged in: nothing to renew";
    EXPECT_EQ(sec_login_as_service(&st, "svc", s.token), 0);
    // A service token takes one login; a second is refused with 5, and the renewals below still
    // work with the first.
    EXPECT_EQ(sec_login_as_service(&st, "svc", s.token), 5);
    EXPECT_EQ(sec_login_as_service(&st, "", s.token), 4);
    EXPECT_EQ(sec_renew_identity(&st, 0, s.token), 0);
    EXPECT_EQ(sec_renew_identity(&st, 60, s.token), 0);
    Bytes id = {0x83, 2, 0, 0, 0, 9, 1, 0, 0, 0, 0, 'a', 0};
    sec_buffer_desc b = view(id);
    EXPECT_EQ(sec_login_as_user(&st, s.token, &b, nullptr, 0), 0);
    // Changes the code from 9 to 0x01000009, which no record names.
    id[2] = 1;
    b = view(id);
    EXPECT_EQ(sec_login_as_user(&st, s.token, &b, nullptr, 0), 8);
    // The code is still the wrong one, yet the result changes from 8 to 7: the buffer's kind is
    // checked before its mechanism.
    id[0] = 0x82;
    b = view(id);
    EXPECT_EQ(sec_login_as_user(&st, s.token, &b, nullptr, 0), 7);
    EXPECT_EQ(sec_login_as_service(nullptr, "svc", s.token), 4);
    int dummy = 0;
    // An address that is not a token must be recognised from what it points to and be refused with
    // 5, not used.
    sec_token_t not_a_token = &dummy;
    EXPECT_EQ(sec_login_as_service(&st, "svc", not_a_token), 5);
    EXPECT_EQ(sec_end(&st, 0, not_a_token), 5);
}

TEST(Context, AModuleServiceThatFailsToStartDoesNotFailTheStart)
{
    module->control("fail_start", 1);
    sec_status_desc st = {};
    sec_token_t token = nullptr;
    // The failure is left in st alone: the call returns 0, the token is usable and the error
    // object stays clear. A caller who wants to know has to read maj_stat.
    EXPECT_EQ(sec_start(&st, 0, &token), 0);
    EXPECT_EQ(st.maj_stat, 13u);
    EXPECT_STREQ(st.desc, "mpm_start");
    EXPECT_EQ(error_id(), 0);
    module->control("fail_start", 0);
    // Allowing and refusing unauthenticated clients exclude each other, so both together are a bad
    // argument.
    EXPECT_EQ(sec_start(&st, SEC_F_UNAUTH_ALLOWED | SEC_F_UNAUTH_REFUSED, &token), 4);
    // The service starts again when it is needed.
    Service s;
    Exchange x;
    Service c;
    // s gives up its own service before taking over the one whose module start failed; its
    // destructor then ends that one. The exchange below succeeds because the module is started
    // when the context needs it.
    sec_end(&st, 0, s.token);
    s.token = token;
    x.run(c, s, methods({kCode}));
    EXPECT_EQ(x.server, 0);
}

TEST(Context, ManyThreadsEstablishContextsAtOnce)
{
    // The two services are shared by all threads, while each exchange has its own contexts and
    // statuses.
    Service c, s(0, "svc");
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                Exchange x;
                x.run(c, s, methods({kCode}));
                // The comparison adds 1 for an exchange that succeeded on both sides, so 8 threads
                // with 50 rounds must reach 400.
                good += x.client == 0 && x.server == 0;
            }
        });
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(good.load(), 400);
}

} // namespace
