// Routes and keys from the segments: the keys Perl's ftok makes for the socket's path
// are the ones listed, routes are read only when published whole (also while tpsv_fake.py
// rewrites them as fast as it can), objects another user made first under the keys are
// never read, and the keys of a typed key file (tpsv_mkkey) come out as the daemon's own
// segment code put them in (topoapi_keyseg), their sequence rising when the file changes.
#include <arpa/inet.h>
#include <sys/wait.h>

#include <memory>

#include <ztsec_types.h>

#include "topoapi_test_util.h"

using namespace topotest;

namespace {

class Segments : public ClientTest {
protected:
    void SetUp() override
    {
        ClientTest::SetUp();
        fake = start_fake();
    }
    void TearDown() override
    {
        reset_library();
        fake->cmd("quit");
    }
    // The route read: "hops a.b.c.d,..." or "errno N".
    static std::string route(Hb_Rc (*read)(Hb_Node_Number, Hb_Source_Route *, uint16_t *), int node)
    {
        Hb_Source_Route r = {};
        uint16_t hops = 0;
        if (read(static_cast<Hb_Node_Number>(node), &r, &hops) != Hb_Success)
            return "errno " + std::to_string(hb_get_errno());
        std::string out = std::to_string(hops);
        for (int k = 0; k < hops && k < 11; ++k) {
            char text[INET_ADDRSTRLEN];
            in_addr a = {r.address[k]};
            out += (k ? "," : " ") + std::string(inet_ntop(AF_INET, &a, text, sizeof text));
        }
        return out;
    }

    std::unique_ptr<Peer> fake;
};

TEST_F(Segments, TheKeysArePerlsFtokOfTheSocketPath)
{
    ASSERT_EQ(fake->cmd("segments"), "ok");
    connect();
    const std::string listed = run("ipcs -m");
    for (char proj : {'g', 'h', 'p'}) {
        const std::string key = run("perl -MIPC::SysV=ftok -e 'printf \"0x%08x\", ftok($ARGV[0], ord \"" +
                                    std::string(1, proj) + "\")' " + sock);
        EXPECT_NE(listed.find(key + " "), std::string::npos) << proj << " " << key << "\n" << listed;
    }
    EXPECT_NE(run("ipcs -s").find(run("perl -MIPC::SysV=ftok -e 'printf \"0x%08x\", ftok($ARGV[0], ord \"i\")' " + sock)),
              std::string::npos);
}

TEST_F(Segments, ARouteIsReadOnlyWhenItsPublicationIsTheHeaders)
{
    ASSERT_EQ(fake->cmd("segments"), "ok");
    connect();
    for (int node : {0, 1, 3, 2048}) {
        SCOPED_TRACE(node);
        EXPECT_EQ(route(hb_read_route, node), "errno 6") << "nothing published yet";
    }
    EXPECT_EQ(route(hb_read_route, 2049), "errno 4");
    EXPECT_EQ(route(hb_read_route, -1), "errno 4");

    ASSERT_EQ(fake->cmd("publish 5 3:1:0:10.0.0.3 2:2:1:10.0.1.2,10.0.1.3 7:1:0:10.0.0.7"), "ok");
    EXPECT_EQ(route(hb_read_route, 3), "1 10.0.0.3");
    EXPECT_EQ(route(hb_read_ip_route, 3), "1 10.0.0.3");
    EXPECT_EQ(route(hb_read_route, 2), "2 10.0.1.2,10.0.1.3");
    EXPECT_EQ(route(hb_read_ip_route, 2), "errno 49") << "relayed through daemons, not an IP route";
    EXPECT_EQ(route(hb_read_route, 1), "errno 6") << "an entry of no publication";
    EXPECT_EQ(route(hb_read_route, 7), "1 10.0.0.7") << "a node without adapters still has its entry";
    Hb_Source_Route r;
    uint16_t hops;
    EXPECT_EQ(hb_get_route(7, &r, &hops), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 9) << "asked of the daemon only for a configured node";

    // The next publication leaves node 2's entry behind: stale, not read.
    ASSERT_EQ(fake->cmd("publish 6 3:2:0:10.0.0.2,10.0.0.3"), "ok");
    EXPECT_EQ(route(hb_read_route, 3), "2 10.0.0.2,10.0.0.3");
    EXPECT_EQ(route(hb_read_route, 2), "errno 6");
}

TEST_F(Segments, RoutesRewrittenAsFastAsTheWriterCanAreNeverReadTorn)
{
    ASSERT_EQ(fake->cmd("segments"), "ok");
    ASSERT_EQ(fake->cmd("rewrite 1 3"), "ok"); // the first publication of the pattern
    connect();
    fake->send("rewrite 100000 3");
    long reads = 0, whole = 0, torn = 0, refused = 0;
    for (std::string answer; (answer = fake->line(0)) == "(timeout)";) {
        for (int i = 0; i < 1000; ++i, ++reads) {
            Hb_Source_Route r;
            uint16_t hops;
            if (hb_read_route(3, &r, &hops) != Hb_Success) {
                refused += hb_get_errno() == 6;
                continue;
            }
            // Publication s holds s in all 11 words and s mod 12 hops.
            bool same = hops == r.address[0] % 12;
            for (uint32_t w : r.address)
                same = same && w == r.address[0];
            ++(same ? whole : torn);
        }
    }
    EXPECT_EQ(torn, 0) << "of " << whole << " routes read whole during the rewrites";
    EXPECT_GT(whole, 0) << reads << " reads";
    EXPECT_EQ(whole + torn + refused, reads) << "a failure other than 6";
    // The writer at rest: its last publication, number 1 + 100000.
    Hb_Source_Route r;
    uint16_t hops;
    ASSERT_EQ(hb_read_route(3, &r, &hops), Hb_Success);
    EXPECT_EQ(r.address[10], 100001u);
    EXPECT_EQ(hops, 100001 % 12);
}

TEST_F(Segments, ObjectsAnotherUserMadeFirstUnderTheKeysAreNeverRead)
{
    // nobody makes all four under the keys of the daemon's socket, with a route and a key
    // in them, before the client starts.
    Peer nobody({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/python3",
                 topotest::fake(), "--socket", sock, "--no-listen", "--keep"});
    ASSERT_EQ(nobody.answer(), "ready");
    ASSERT_EQ(nobody.cmd("segments"), "ok");
    ASSERT_EQ(nobody.cmd("publish 5 2:1:0:10.0.0.2"), "ok");
    ASSERT_EQ(nobody.cmd("keys 0x00030204 7 " + std::string(64, 'a')), "ok");
    ASSERT_EQ(nobody.cmd("quit"), "bye");
    ASSERT_NE(run("ipcs -m -c").find("nobody"), std::string::npos) << "made by nobody";

    connect(); // configuration and events do not depend on them
    int nodes;
    EXPECT_EQ(hb_get_number_of_configured_nodes(&nodes), Hb_Success);
    EXPECT_EQ(route(hb_read_route, 2), "errno 6");
    Hb_Sequence_Number seq;
    EXPECT_EQ(hb_get_security_sequence(&seq), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 6);
    Hb_Security_Status current, previous;
    Hb_Key_Cache cache;
    EXPECT_EQ(hb_get_security_infomation(&current, &previous, &cache), Hb_Failure);
    EXPECT_EQ(hb_get_errno(), 6);
}

TEST_F(Segments, KeysOfATypedKeyFileComeOutWithTypeAndVersionAndTheSequenceRises)
{
    ASSERT_EQ(fake->cmd("segments g h i"), "ok");
    ASSERT_EQ(fake->cmd("publish 5 2:1:0:10.0.0.2"), "ok");
    const std::string keys = dir.path + "/tpsv.key";
    ASSERT_EQ(run(mkkey() + " -t 3des_md5 " + keys), "1\n");
    Peer daemon({keyseg(), sock, keys});
    ASSERT_EQ(daemon.answer(), "ready 1");
    connect();

    Hb_Sequence_Number seq = 0;
    ASSERT_EQ(hb_get_security_sequence(&seq), Hb_Success) << hb_get_errno();
    EXPECT_EQ(seq, 1u);
    Hb_Security_Status current, previous;
    Hb_Key_Cache cache;
    ASSERT_EQ(hb_get_security_infomation(&current, &previous, &cache), Hb_Success) << hb_get_errno();
    EXPECT_EQ(current.securityOn, 1);
    EXPECT_EQ(current.key.type, SEC_KT_3DES_MD5);
    EXPECT_EQ(current.key.version, 1);
    EXPECT_EQ(current.key.length, 24);
    EXPECT_EQ(previous.key.length, 0) << "no key before the first";
    EXPECT_EQ(previous.key.value, nullptr);
    EXPECT_EQ(cache.keyCacheCount, 1u);
    EXPECT_EQ(cache.keyCache[0].version, 1);
    ASSERT_EQ(hb_free_security_info_keys(&current, &previous, &cache), Hb_Success);
    EXPECT_EQ(current.key.value, nullptr) << "released";

    // A new active key in the file, taken by a refresh.
    ASSERT_EQ(run(mkkey() + " -t 3des_md5 " + keys), "2\n");
    ASSERT_EQ(daemon.cmd("refresh"), "ok 2");
    ASSERT_EQ(hb_get_security_sequence(&seq), Hb_Success);
    EXPECT_EQ(seq, 2u);
    ASSERT_EQ(hb_get_security_infomation(&current, &previous, &cache), Hb_Success);
    EXPECT_EQ(current.key.type, SEC_KT_3DES_MD5);
    EXPECT_EQ(current.key.version, 2);
    EXPECT_EQ(previous.key.type, SEC_KT_3DES_MD5);
    EXPECT_EQ(previous.key.version, 1);
    hb_free_security_info_keys(&current, &previous, &cache);

    // A process of another user gets the configuration and the routes, not the keys
    // (root's, 0600): its key calls fail with the attach error.
    const pid_t child = fork();
    if (child == 0) {
        hb_terminate();
        if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)
            _exit(90);
        int fd, nodes;
        Hb_Source_Route r;
        uint16_t hops;
        Hb_Sequence_Number s;
        if (hb_get_socket_descriptor(&fd) != Hb_Success || hb_get_number_of_configured_nodes(&nodes) != Hb_Success)
            _exit(91);
        if (hb_read_route(2, &r, &hops) != Hb_Success || hops != 1)
            _exit(92);
        if (hb_get_security_sequence(&s) == Hb_Success)
            _exit(93);
        _exit(hb_get_errno());
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 37);
}

} // namespace
