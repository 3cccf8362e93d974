// Local peers through libtrust and the staged unixmech on a harnessed host: a root server
// and a client running as nobody (65534) through setpriv, on a UNIX-domain socket. The
// server learns the client from the connection and maps it by the local map file; a client
// that names another socket file than its own is refused; with mutual authentication the
// client learns the server the same way.
#include <gtest/gtest.h>

#include <string>

#include "um_test_util.h"

namespace {

using umtest::Process;

class LocalPeers : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        umtest::configure_unix_mechanism();
        umtest::write_file("/var/zt/cfg/ztsec_map.local", "unix:nobody@LOCALHOST=guest\n");
        std::filesystem::create_directories(kDir);
        std::filesystem::create_directories(kBind);
        chmod(kBind, 0777);
    }

    // Runs the exchange; the two ends' outputs are left in server_ and client_.
    void exchange(std::vector<std::string> client_flags)
    {
        server_ = std::make_unique<Process>(std::vector<std::string>{UM_PEER, "server", "--unix", kSocket});
        ASSERT_TRUE(server_->wait_for("listening=1")) << server_->output();
        std::vector<std::string> argv = {UM_PEER, "client", "--unix", kSocket, "--bind",
                                         std::string(kBind) + "/"};
        argv.insert(argv.end(), client_flags.begin(), client_flags.end());
        client_ = std::make_unique<Process>(umtest::as_user(65534, 65534, argv));
        client_->finish();
        server_->finish();
    }

    static constexpr const char *kDir = "/tmp/umlocal";
    static constexpr const char *kSocket = "/tmp/umlocal/server";
    static constexpr const char *kBind = "/tmp/umlocal/clients";
    std::unique_ptr<Process> server_, client_;
};

TEST_F(LocalPeers, TheServerKnowsTheClientByItsProcessAndMapsIt)
{
    exchange({});
    EXPECT_EQ(server_->value("receive"), "0") << server_->output();
    EXPECT_EQ(server_->value("peer"), "nobody@LOCALHOST");
    EXPECT_EQ(server_->value("uid"), "65534");
    EXPECT_EQ(server_->value("mapped"), "guest");
    // Authenticated, integrity and privacy (a local connection counts as protected).
    EXPECT_EQ(server_->value("flags"), "0x300200");
    // Without mutual authentication the answer is the byte 'P' after libtrust's header.
    EXPECT_EQ(server_->value("sent").substr(server_->value("sent").size() - 2), "50");
    EXPECT_EQ(client_->value("complete"), "0") << client_->output();
}

TEST_F(LocalPeers, AClientClaimingAnotherSocketFileIsRefused)
{
    exchange({"--claim-other"});
    EXPECT_EQ(server_->value("receive"), "3") << server_->output();
    EXPECT_EQ(server_->value("major"), "12");
    EXPECT_EQ(server_->value("error"), "2651-010");
    EXPECT_EQ(server_->value("peer"), "");
}

TEST_F(LocalPeers, MutualAuthenticationAnswersTheThreeByteBlockAndTheClientKnowsRoot)
{
    exchange({"--mutual"});
    EXPECT_EQ(server_->value("receive"), "0") << server_->output();
    const std::string sent = server_->value("sent");
    EXPECT_EQ(sent.substr(sent.size() - 6), "200c00"); // 0x20, mutual | UNIX-domain, 0
    EXPECT_EQ(client_->value("complete"), "0") << client_->output();
    EXPECT_EQ(client_->value("peer"), "root@LOCALHOST");
    EXPECT_EQ(client_->value("uid"), "0");
    EXPECT_EQ(client_->value("flags"), "0x300201");
}

TEST_F(LocalPeers, DataPassesUnchangedOnALocalConnection)
{
    exchange({"--protect", "privacy"});
    EXPECT_EQ(client_->value("prepare"), "0") << client_->output();
    EXPECT_EQ(server_->value("message"), "hello") << server_->output();
    EXPECT_EQ(client_->value("answer"), "world");
}

} // namespace
