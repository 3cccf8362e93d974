// The manage request on one harnessed node (rmnode, as tools/run --resmond brings it up):
// "RequestNodeManagement" of "QOR.NodeAuthenticate" through resaction as an agent sends
// it, unsigned (no console here delivers a CEC list, so a signed one has no key to be
// checked with), refused while the domain adds no unrecognized nodes, accepted once it
// does, and a second key for the same host refused; the class's stanza in ztdiz.acls;
// signed requests refused, the signature check's error in the audit log.
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <ztsec_has.h>

#include "dmsrm_keys.h"
#include "er_daemon_node.h"

using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";

ertest::Run tool(const std::string &name, std::vector<std::string> args)
{
    args.insert(args.begin(), kBin + name);
    return run(args);
}

using dmstest::hex;

// A new host token as hexadecimal text.
std::string newToken()
{
    const std::vector<unsigned char> t = dmstest::newToken();
    return hex(t.data(), t.size());
}

std::string request(const std::string &fields)
{
    return "QOR.NodeAuthenticate::::RequestNodeManagement::" + fields;
}

std::string fields(const std::string &host, const std::string &token, const char *idType = "ZT_UINT64")
{
    return "ZT_UINT32::0::ZT_BINARY_PTR::0x::ZT_CHAR_PTR::" + host + "::" + idType +
           "::4660::ZT_CHAR_PTR::m::ZT_BINARY_PTR::0x" + token;
}

class Manage : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The administrator's list grants root the actions; this server's key pair, as
        // authd makes it at its first start, and an empty trusted host list.
        ASSERT_EQ(system("mkdir -p /var/zt/cfg && printf 'DEFAULT\\n root@LOCALHOST * rwa\\n LOCALHOST * r\\n' "
                         "> /var/zt/cfg/ztdiz.acls && chmod 644 /var/zt/cfg/ztdiz.acls && "
                         ": > /var/zt/cfg/zt_has.thl && chmod 644 /var/zt/cfg/zt_has.thl"),
                  0);
        pub = dmstest::newToken();
        ASSERT_TRUE(dmstest::writePublicKeyFile("/var/zt/cfg/zt_has.pkf", pub));
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite()
    {
        run({ertest::kRmnode, "down"});
    }
    static inline std::vector<unsigned char> pub;
};

TEST_F(Manage, RequestsOfOneNode)
{
    const std::string token = newToken();
    ASSERT_FALSE(token.empty());
    struct Row {
        const char *what;
        std::string input;
        std::string answer;
    } refused[] = {
        {"unknown node, adding unrecognized nodes off", fields("nodeX", token),
         "2655-043 The management server is not authorized to accept the manage request from the node. "},
        {"five elements", "ZT_UINT32::0::ZT_BINARY_PTR::0x::ZT_CHAR_PTR::nodeX::ZT_UINT64::4660::ZT_CHAR_PTR::m",
         "2655-028  Incorrect number of fields in input to action RequestNodeManagement."},
        {"NodeID as ZT_INT64", fields("nodeX", token, "ZT_INT64"),
         "2655-029  Incorrect datatype for the elements in input to action RequestNodeManagement."},
        {"a host name that is none", fields("a;b", token), "2655-050 Invalid input to action."},
    };
    for (const Row &r : refused) {
        const ertest::Run a = tool("resaction", {"-t", "-c", request(r.input)});
        EXPECT_NE(a.status, 0) << r.what << ": " << a.out;
        EXPECT_NE(a.out.find(r.answer), std::string::npos) << r.what << ": " << a.out;
    }
    EXPECT_NE(tool("resquery", {"-n", "-s", "QOR.ManagedNode::", "-a", "Hostname"}).out.find("2612-023 No resources found."),
              std::string::npos);

    const ertest::Run on = tool("reschange", {"-s", "QOR.DmsCtrl::::AddUnrecognizedNodes::1"});
    ASSERT_EQ(on.status, 0) << on.out;
    const ertest::Run ok = tool("resaction", {"-t", "-c", request(fields("nodeX", token))});
    ASSERT_EQ(ok.status, 0) << ok.out;
    const std::string ids = tool("resquery", {"-n", "-s", "QOR.DmsCtrl::", "-a", "NodeIDs"}).out;
    std::printf("manage answer: %sthis node: %s", ok.out.c_str(), ids.c_str());
    // The digest empty, this server's node id, its public key.
    ASSERT_EQ(ids.rfind("NodeIDs::{", 0), 0u) << ids;
    const std::string id = ids.substr(10, ids.find('}') - 10);
    EXPECT_NE(ok.out.find("::ZT_BINARY_PTR::::ZT_UINT64::" + id + "::ZT_BINARY_PTR::0x"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("::ZT_BINARY_PTR::0x" + hex(pub.data(), pub.size())),
              std::string::npos)
        << ok.out;
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.ManagedNode::Hostname==\"nodeX\"", "-a", "Mode::UniversalId"}).out,
              "Mode::Managed::UniversalId::4660\n");

    const ertest::Run again = tool("resaction", {"-t", "-c", request(fields("nodeX", newToken()))});
    EXPECT_NE(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("2655-043 The management server is not authorized"), std::string::npos) << again.out;
    const ertest::Run same = tool("resaction", {"-t", "-c", request(fields("nodeX", token))});
    EXPECT_EQ(same.status, 0) << same.out;

    std::ifstream acls("/var/zt/cfg/ztdiz.acls");
    std::string line, stanza;
    bool inside = false;
    while (std::getline(acls, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t' && line[0] != '#')
            inside = line.rfind("QOR.NodeAuthenticate", 0) == 0;
        else if (inside)
            stanza += line + "\n";
    }
    EXPECT_NE(stanza.find("*\tC rw"), std::string::npos) << stanza;
    EXPECT_NE(stanza.find("UNAUTHENT\tC rw"), std::string::npos) << stanza;
}

// No console delivers a CEC list here, so no request can be signed with a key this server
// knows: a signed manage request is refused as unverifiable, its check's 2655-046 is an
// audit record, and setACL and clearACL are not authenticated.
TEST_F(Manage, SignedRequestsAreRefused)
{
    const std::string token = newToken();
    const std::string digest = "0x" + std::string(48, '5');
    const ertest::Run signedReq = tool(
        "resaction", {"-t", "-c",
                      request("ZT_UINT32::512::ZT_BINARY_PTR::" + digest + "::ZT_CHAR_PTR::nodeS::ZT_UINT64::4661::"
                              "ZT_CHAR_PTR::8233-E8B*1234567::ZT_BINARY_PTR::0x" + token)});
    EXPECT_NE(signedReq.status, 0) << signedReq.out;
    EXPECT_NE(signedReq.out.find("2655-038 An error occurred when verifying the validity of the request from the node."),
              std::string::npos)
        << signedReq.out;
    std::string audit;
    EXPECT_TRUE(ertest::eventually(
        [&] {
            audit = run({kBin + "logquery", "-x", "-S", "AUDL", "Message"}).out;
            return audit.find("2655-046 An error occurred when verifying the message signature.") != std::string::npos;
        },
        15000))
        << audit;

    const ertest::Run set = tool("resaction", {"-t", "-c",
                                               "QOR.NodeAuthenticate::::setACL::ZT_BINARY_PTR::" + digest +
                                                   "::ZT_CHAR_PTR::1::ZT_CHAR_PTR::8233-E8B*1234567::ZT_BINARY_PTR::0x" +
                                                   token + "::ZT_CHAR_PTR::lpar1"});
    EXPECT_NE(set.out.find("2655-201 Node was not authenticated - action ignored."), std::string::npos) << set.out;
    const ertest::Run clear =
        tool("resaction", {"-t", "-c",
                           "QOR.NodeAuthenticate::::clearACL::ZT_BINARY_PTR::" + digest +
                               "::ZT_CHAR_PTR::1::ZT_CHAR_PTR::8233-E8B*1234567::ZT_CHAR_PTR::lpar1"});
    EXPECT_NE(clear.out.find("2655-201 Node was not authenticated - action ignored."), std::string::npos) << clear.out;
    std::ifstream acls("/var/zt/cfg/ztdiz.acls");
    const std::string file((std::istreambuf_iterator<char>(acls)), std::istreambuf_iterator<char>());
    EXPECT_EQ(file.find("lpar1"), std::string::npos) << file;
}

} // namespace
