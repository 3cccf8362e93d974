// The node authentication class in process (in the harness, as root, over the daemon's
// own registry tree): its three class actions as an agent invokes them, signed the way
// the agent signs (NYL_COMMON::signSD) with the key the class made for a CEC from a list
// given to cecListCallback, over a temporary ACL file, trusted host list and public key
// file; the key pushes through a test hardware control interface whose answer the test
// sets; the 60-s retry run by a manual scheduler whose clock the test moves.
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <RMValue.h>
#include <rmf.h>
#include <ztsec.h>
#include <ztsec_has.h>

#include "DMSRMRmcp.h"
#include "DmsCtrlRccp.h"
#include "ManagedNodeRccp.h"
#include "NYL_COMMON.h"
#include "NodeAuthenticateRccp.h"
#include "NodeDIZIface.h"
#include "dmsrm_errors.h"
#include "dmsrm_keys.h"
#include "dmsrm_manual_sched.h"
#include "dmsrm_node.h"
#include "dmsrm_sched.h"
#include "rmf_test_records.h"
#include "rmf_test_tables.h"

using namespace kestiv_rmf;

namespace {

const std::string kTrace = "/tmp/dmsrm_auth_test.trace";
const std::string kDir = "/tmp/dmsrm_auth_test.d";
const std::string kAcl = kDir + "/ztdiz.acls";
const std::string kThl = kDir + "/zt_has.thl";
const std::string kPubk = kDir + "/zt_has.pkf";

using dmstest::advance;
using dmstest::g_added;
using dmstest::g_ops;

size_t retries()
{
    return dmstest::scheduled("pushKeyOnCECTry");
}

// ---- the test hardware control interface: the key pushes ----

struct Pushes {
    std::mutex m;
    std::map<std::string, int> answer; // CEC -> setKeyOnCEC's result (0 when unset)
    std::vector<std::string> calls;    // "CEC/length/hexlength"
};
Pushes g_push;

class TestHw final : public dmsrm::NodeHwCtrlIface {
public:
    TestHw() : NodeHwCtrlIface(nullptr, nullptr) {}
    int setKeyOnCEC(const char *, const char *cec, const char *text, int length) override
    {
        std::lock_guard<std::mutex> l(g_push.m);
        g_push.calls.push_back(std::string(cec) + "/" + std::to_string(length) + "/" + std::to_string(strlen(text)));
        return g_push.answer[cec];
    }
};

// The DIZ daemon's reread of the ACL file, counted (no DIZ daemon here).
int g_refreshes = 0;
int refreshed()
{
    ++g_refreshes;
    return 0;
}

std::vector<std::string> takePushes()
{
    std::lock_guard<std::mutex> l(g_push.m);
    std::vector<std::string> c = g_push.calls;
    g_push.calls.clear();
    return c;
}

// ---- files ----

std::string readFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The entries of a stanza of the ACL file, "identity type permission" each.
std::vector<std::string> stanza(const std::string &name)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(kAcl));
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] != ' ' && line[0] != '\t') {
            std::istringstream h(line);
            std::string head;
            h >> head;
            inside = head == name;
            continue;
        }
        if (!inside)
            continue;
        std::istringstream e(line.substr(0, line.find('#')));
        std::string id, type, perm;
        e >> id >> type >> perm;
        if (!id.empty())
            out.push_back(id + " " + type + " " + perm);
    }
    return out;
}

bool has(const std::vector<std::string> &v, const std::string &x)
{
    return std::find(v.begin(), v.end(), x) != v.end();
}

using dmstest::hex;

// The host's token in the trusted host list as hexadecimal text, "" when not listed.
std::string trusted(const char *host)
{
    sec_host_token_t t = nullptr;
    const int rc = sec_get_host_token(host, &t);
    std::string s = rc == 0 && t ? hex(t->value, static_cast<size_t>(t->length)) : "";
    sec_release_host_token(&t);
    cu_set_no_error_1();
    return s;
}

// ---- structured data and answers ----

// An element list that owns its strings and binaries.
struct Input {
    std::vector<zt_structured_data_element_t> el;
    std::vector<std::unique_ptr<std::string>> strings;
    std::vector<std::unique_ptr<std::vector<unsigned char>>> binaries;
    std::vector<unsigned char> sdBuf;

    Input &u32(zt_uint32_t v)
    {
        zt_structured_data_element_t e{ZT_UINT32, 0, {}};
        e.value.val_uint32 = v;
        el.push_back(e);
        return *this;
    }
    Input &u64(zt_uint64_t v)
    {
        zt_structured_data_element_t e{ZT_UINT64, 0, {}};
        e.value.val_uint64 = v;
        el.push_back(e);
        return *this;
    }
    Input &i64(zt_int64_t v)
    {
        zt_structured_data_element_t e{ZT_INT64, 0, {}};
        e.value.val_int64 = v;
        el.push_back(e);
        return *this;
    }
    Input &str(const std::string &s)
    {
        strings.push_back(std::make_unique<std::string>(s));
        zt_structured_data_element_t e{ZT_CHAR_PTR, 0, {}};
        e.value.ptr_char = const_cast<char *>(strings.back()->c_str());
        el.push_back(e);
        return *this;
    }
    Input &bin(const void *p, size_t n)
    {
        auto b = std::make_unique<std::vector<unsigned char>>(4 + n + 4, 0);
        const zt_uint32_t len = static_cast<zt_uint32_t>(n);
        memcpy(b->data(), &len, 4);
        if (n)
            memcpy(b->data() + 4, p, n);
        zt_structured_data_element_t e{ZT_BINARY_PTR, 0, {}};
        e.value.ptr_binary = reinterpret_cast<zt_binary_t *>(b->data());
        binaries.push_back(std::move(b));
        el.push_back(e);
        return *this;
    }
    // Element at sets to the signature of count elements from first under key.
    void sign(size_t at, size_t first, int count, const std::vector<unsigned char> &key)
    {
        sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), const_cast<unsigned char *>(key.data())};
        sec_buffer_desc sig = {0, nullptr};
        ASSERT_EQ(NYL_COMMON::signSD(&el[first], count, &k, &sig), 0);
        std::vector<zt_structured_data_element_t> keep = el;
        bin(sig.value, static_cast<size_t>(sig.length));
        keep[at] = el.back();
        el = keep;
        sec_release_buffer(&sig);
    }
    zt_structured_data_t *sd()
    {
        sdBuf.assign(8 + sizeof(zt_structured_data_element_t) * (el.size() + 1), 0);
        auto *s = reinterpret_cast<zt_structured_data_t *>(sdBuf.data());
        s->element_count = static_cast<zt_uint32_t>(el.size());
        for (size_t i = 0; i < el.size(); ++i)
            s->elements[i] = el[i];
        return s;
    }
};

// What an action answered: the error line, or the elements' copies.
struct Answer {
    std::string error; // the error's text ("" when none)
    bool replied = false;
    std::vector<zt_structured_data_element_t> el;
    std::vector<std::vector<unsigned char>> binaries; // per element, when binary
    std::vector<std::string> strings;
    bool complete = false;
};
Answer g_answer;

rm_action_response_t actionRecord()
{
    rm_action_response_t r{};
    r.ActionResponse = [](rm_action_response_t *, int, zt_structured_data_t *sd) {
        g_answer.replied = true;
        for (unsigned i = 0; sd && i < sd->element_count; ++i) {
            const zt_structured_data_element_t &e = sd->elements[i];
            g_answer.el.push_back(e);
            std::vector<unsigned char> b;
            if (e.data_type == ZT_BINARY_PTR && e.value.ptr_binary)
                b.assign(e.value.ptr_binary->data, e.value.ptr_binary->data + e.value.ptr_binary->length);
            g_answer.binaries.push_back(b);
            g_answer.strings.push_back(e.data_type == ZT_CHAR_PTR && e.value.ptr_char ? e.value.ptr_char : "");
        }
        return 0;
    };
    r.ActionErrorResponse = [](rm_action_response_t *, int, cu_error_t *e) {
        g_answer.error = e ? std::to_string(e->cu_error_id) + " " + rmftest::line_of(e) : "null";
        return 0;
    };
    r.SendResponse = [](rm_action_response_t *) { return 0; };
    r.ResponseComplete = [](rm_action_response_t *) {
        g_answer.complete = true;
        return 0;
    };
    r.RedirectResponse = [](rm_action_response_t *, zt_uint64_t) { return 0; };
    r.GetClientLocale = [](rm_action_response_t *, rm_get_locale_type_t, int, char **) { return -1; };
    return r;
}

class Auth : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        dmsrm::startTrace();
        dmstest::useManualScheduler();
        ASSERT_EQ(dmstest::shell("rm -rf " + kDir + " && mkdir -p " + kDir), 0);
        setenv("ZTSEC_TESTING_THL_FILE", kThl.c_str(), 1);
        setenv("ZTSEC_TESTING_PUBK_FILE", kPubk.c_str(), 1);
        // This server's key pair (its public key file) and two node keys.
        pub = dmstest::newToken();
        ASSERT_TRUE(dmstest::writePublicKeyFile(kPubk, pub));
        nodeKey = dmstest::newToken();
        otherKey = dmstest::newToken();
        ASSERT_FALSE(nodeKey.empty());
        ASSERT_FALSE(otherKey.empty());
    }
    void SetUp() override
    {
        ASSERT_EQ(dmstest::fresh_tree(), 0);
        rmftest::calls().clear();
        g_ops.clear();
        g_added.clear();
        {
            std::lock_guard<std::mutex> l(g_push.m);
            g_push.answer.clear();
            g_push.calls.clear();
        }
        // An ACL file with an entry of root@h in "OTHER" (an agent's former grant), an
        // empty trusted host list.
        std::ofstream(kAcl) << "OTHER\n\troot@h\t* rw\n\tx@y\t* r\n";
        ASSERT_EQ(dmstest::shell("cp " + kAcl + " " + kDir + "/template.acls && : > " + kThl), 0);
        dmsrm::setNodeAuthACLFile(kAcl.c_str(), (kDir + "/template.acls").c_str(), refreshed);
        rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        for (const char *cls : {"QOR.DmsCtrl", "QOR.HwCtrlPoint", "QOR.NodeHwCtrl", "QOR.NodeAuthenticate",
                                "QOR.ManagedNode", "QOR.NodeGroup"}) {
            cu_error_t *err = nullptr;
            ASSERT_NE(rmcp->createRCCP(const_cast<char *>(cls), &err), nullptr) << cls << dmstest::taken(err).text;
        }
        auth = dynamic_cast<dmsrm::NodeAuthenticateRccp *>(rmcp->findRccpByName("QOR.NodeAuthenticate"));
        nodes = dynamic_cast<dmsrm::ManagedNodeRccp *>(rmcp->findRccpByName("QOR.ManagedNode"));
        domain = dynamic_cast<dmsrm::DmsCtrlRccp *>(rmcp->findRccpByName("QOR.DmsCtrl"));
        ASSERT_NE(auth, nullptr);
        ASSERT_NE(nodes, nullptr);
        ASSERT_NE(domain, nullptr);
        auth->useHwCtrlIface(std::make_unique<TestHw>());
    }
    void TearDown() override
    {
        delete rmcp;
        dmsrm::setNodeAuthACLFile(nullptr, nullptr);
    }

    Answer invoke(int action, Input &in)
    {
        g_answer = Answer();
        rm_action_response_t r = actionRecord();
        auth->invokeClassAction(new RMxActionResponse(&r), action, in.sd());
        EXPECT_TRUE(g_answer.complete);
        return g_answer;
    }

    // A CEC list given as the console would give it.
    void cecList(const std::vector<std::string> &names)
    {
        strent *list = nullptr;
        for (const std::string &n : names) {
            strent *e = createstrent(n.c_str());
            if (!list)
                list = e;
            else
                addstrtolst(list, e);
        }
        dmsrm::NodeAuthenticateRccp::cecListCallback(auth, nullptr, list);
        freestrlst(list);
    }

    // RequestNodeManagement's six elements; signed with key when it is not empty.
    Input request(const std::string &host, zt_uint64_t id, const std::string &mtms, const std::vector<unsigned char> &tok,
                  const std::vector<unsigned char> &key = {})
    {
        Input in;
        in.u32(key.empty() ? 1 : dmsrm::kSignedRequest).bin(nullptr, 0).str(host).u64(id).str(mtms).bin(tok.data(),
                                                                                                        tok.size());
        if (!key.empty())
            in.sign(1, 2, 4, key);
        return in;
    }

    std::string mode(const char *host)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (!rcp)
            return "<none>";
        char *m = rcp->stringAttr(dmsrm::MN_MODE);
        std::string s = m ? m : "";
        free(m);
        s += "/" + std::to_string(rcp->getHostUniversalId());
        rcp->unreserve();
        return s;
    }
    std::string attr(const char *host, int id)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (!rcp)
            return "<none>";
        char *m = rcp->stringAttr(id);
        std::string s = m ? m : "";
        free(m);
        rcp->unreserve();
        return s;
    }
    zt_uint32_t allowManage(const char *host)
    {
        dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname(host);
        if (!rcp)
            return 999;
        rm_attribute_value_t v{dmsrm::MN_ALLOW_MANAGE_REQUEST, ZT_UINT32, {}};
        cu_error_t *err = nullptr;
        rcp->readAttrs(&v, 1, &err);
        cu_rel_error_1(err);
        rcp->unreserve();
        return v.rm_value.val_uint32;
    }

    static std::string localToken() { return hex(pub.data(), pub.size()); }

    static inline std::vector<unsigned char> pub, nodeKey, otherKey;
    dmsrm::DMSRMRmcp *rmcp = nullptr;
    dmsrm::NodeAuthenticateRccp *auth = nullptr;
    dmsrm::ManagedNodeRccp *nodes = nullptr;
    dmsrm::DmsCtrlRccp *domain = nullptr;
};

// The class's own stanza is written at start: the manage request must be open to agents
// this server does not know yet.
TEST_F(Auth, StartOpensTheClassToEveryAgent)
{
    const std::vector<std::string> s = stanza("QOR.NodeAuthenticate");
    EXPECT_TRUE(has(s, "* C rw")) << readFile(kAcl);
    EXPECT_TRUE(has(s, "UNAUTHENT C rw")) << readFile(kAcl);
}

// A stanza that cannot be written does not stop the class: the failure is traced (and so
// audited) as 2655-202 naming grantACLAccess.
TEST_F(Auth, StartWithAnACLFileThatCannotBeWritten)
{
    delete rmcp;
    rmcp = nullptr;
    ASSERT_EQ(dmstest::fresh_tree(), 0);
    dmsrm::setNodeAuthACLFile((kDir + "/missing/ztdiz.acls").c_str(), (kDir + "/missing/t.acls").c_str(), refreshed);
    rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
    for (const char *cls : {"QOR.DmsCtrl", "QOR.HwCtrlPoint", "QOR.NodeHwCtrl", "QOR.NodeAuthenticate"}) {
        cu_error_t *err = nullptr;
        EXPECT_NE(rmcp->createRCCP(const_cast<char *>(cls), &err), nullptr) << cls << dmstest::taken(err).text;
    }
    const std::string traced = rmftest::run("/usr/sbin/kestiv/bin/traceview " + kTrace +
                                            " 2>&1 | grep -F -A1 'from \"NodeAuthenticateRccp::grantACLAccess\"'");
    EXPECT_NE(traced.find("Message=2655-202 Unable to update DIZ acl file."), std::string::npos) << traced;
}

// A list {A, B} over keys {B, C}: A gets a new key, pushed; B keeps its key and is not
// pushed again; C is forgotten.
TEST_F(Auth, CecListMakesKeysForNewCecsAndForgetsMissingOnes)
{
    cecList({"B", "C"});
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"B/8/16", "C/8/16"}));
    const std::vector<unsigned char> b = auth->keyOf("B");
    ASSERT_EQ(b.size(), 8u);
    cecList({"A", "B"});
    EXPECT_EQ(auth->cecsWithKey(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"A/8/16"}));
    EXPECT_EQ(auth->keyOf("B"), b);
    EXPECT_EQ(auth->keyOf("A").size(), 8u);
    EXPECT_NE(auth->keyOf("A"), b);
    EXPECT_TRUE(auth->keyOf("C").empty());
    EXPECT_EQ(auth->cecsPushed(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(retries(), 0u);
}

// A request signed with A's key is accepted whatever the domain settings say; its answer
// is signed with the same key over the node id and the key. An unknown CEC is refused
// with 2655-038 (the error of the signature check, 2655-046, packaged and so traced and
// audited); a signature by another key with 2655-043.
TEST_F(Auth, SignedManageRequests)
{
    cecList({"A"});
    Input good = request("h", 4660, "A", nodeKey, auth->keyOf("A"));
    Answer a = invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, good);
    ASSERT_EQ(a.error, "");
    ASSERT_TRUE(a.replied);
    ASSERT_EQ(a.el.size(), 3u);
    EXPECT_EQ(a.el[1].data_type, ZT_UINT64);
    EXPECT_EQ(a.el[1].value.val_uint64, static_cast<zt_uint64_t>(rmcp->getNodeId()));
    EXPECT_EQ(hex(a.binaries[2].data(), a.binaries[2].size()), localToken());
    {
        Input back;
        back.u64(a.el[1].value.val_uint64).bin(a.binaries[2].data(), a.binaries[2].size());
        std::vector<unsigned char> key = auth->keyOf("A");
        sec_buffer_desc k = {8, key.data()};
        sec_buffer_desc s = {static_cast<zt_int32_t>(a.binaries[0].size()), a.binaries[0].data()};
        EXPECT_EQ(NYL_COMMON::verifySD(back.sd()->elements, 2, &k, &s), 0);
    }
    EXPECT_EQ(mode("h"), "Managed/4660");
    EXPECT_EQ(trusted("h"), hex(nodeKey.data(), nodeKey.size()));

    Input unknown = request("h2", 4661, "Z", nodeKey, auth->keyOf("A"));
    EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, unknown).error,
              "267 2655-038 An error occurred when verifying the validity of the request from the node.");
    const std::string traced =
        rmftest::run("/usr/sbin/kestiv/bin/traceview " + kTrace + " 2>&1 | grep -F -A1 'from \"verifySignature\"'");
    EXPECT_NE(traced.find("Message=2655-046 An error occurred when verifying the message signature."),
              std::string::npos)
        << traced;

    std::vector<unsigned char> wrong = auth->keyOf("A");
    wrong[0] ^= 0x06; // another key of odd parity
    wrong[1] ^= 0x06;
    Input forged = request("h3", 4662, "A", nodeKey, wrong);
    EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, forged).error,
              "267 2655-043 The management server is not authorized to accept the manage request from the node. ");
    EXPECT_EQ(mode("h2"), "<none>");
    EXPECT_EQ(mode("h3"), "<none>");
    EXPECT_EQ(trusted("h3"), "");
}

// Unsigned requests: the domain settings and the node's permission decide, and a host
// trusted with one key is not taken over with another.
TEST_F(Auth, UnsignedManageRequests)
{
    const std::string refused =
        "267 2655-043 The management server is not authorized to accept the manage request from the node. ";
    Input first = request("nodeX", 4660, "", nodeKey);
    EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, first).error, refused);
    EXPECT_EQ(trusted("nodeX"), "");

    domain->setAddUnrecognizedFlag(1);
    Answer a = invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, first);
    ASSERT_EQ(a.error, "");
    ASSERT_EQ(a.el.size(), 3u);
    EXPECT_TRUE(a.binaries[0].empty());
    EXPECT_EQ(mode("nodeX"), "Managed/4660");
    EXPECT_EQ(trusted("nodeX"), hex(nodeKey.data(), nodeKey.size()));

    struct Row {
        const char *what;
        const std::vector<unsigned char> *key;
        zt_uint32_t allow; // "AllowManageRequest" set before
        std::string error;
        const std::vector<unsigned char> *trustedAfter;
    } rows[] = {
        {"a repeat with the same key passes", &nodeKey, 0, "", &nodeKey},
        {"another key for a managed host is refused", &otherKey, 0, refused, &nodeKey},
        {"the administrator's permission lets the new key in", &otherKey, 1, "", &otherKey},
        {"after which the permission is spent", &nodeKey, 0, refused, &otherKey},
    };
    for (const Row &r : rows) {
        if (r.allow) {
            dmsrm::ManagedNodeRcp *rcp = nodes->getRcpByHostname("nodeX");
            ASSERT_NE(rcp, nullptr);
            rm_attribute_value_t v{dmsrm::MN_ALLOW_MANAGE_REQUEST, ZT_UINT32, {}};
            v.rm_value.val_uint32 = 1;
            cu_error_t *err = nullptr;
            ASSERT_EQ(rcp->writeAttrs(&v, 1, &err), 0);
            rcp->unreserve();
        }
        Input in = request("nodeX", 4660, "", *r.key);
        EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, in).error, r.error) << r.what;
        EXPECT_EQ(trusted("nodeX"), hex(r.trustedAfter->data(), r.trustedAfter->size())) << r.what;
        EXPECT_EQ(allowManage("nodeX"), 0u) << r.what;
    }
}

// The checks of the input, in order, and the system data a node sends.
TEST_F(Auth, ManageRequestInputAndSystemData)
{
    domain->setAddUnrecognizedFlag(1);
    const std::string fields = "266 2655-028  Incorrect number of fields in input to action RequestNodeManagement.";
    const std::string types = "266 2655-029  Incorrect datatype for the elements in input to action RequestNodeManagement.";
    const std::string invalid = "266 2655-050 Invalid input to action.";
    struct Row {
        const char *what;
        Input in;
        std::string error;
    };
    std::vector<Row> rows;
    {
        Input i = request("n1", 1, "", nodeKey);
        i.el.pop_back();
        rows.push_back({"five elements", std::move(i), fields});
    }
    {
        Input i;
        i.u32(1).bin(nullptr, 0).str("n1").i64(1).str("").bin(nodeKey.data(), nodeKey.size());
        rows.push_back({"NodeID as ZT_INT64", std::move(i), types});
    }
    for (const char *bad : {"", "a;b", "a b", "-", "a..b", "localhost", "LOCALHOST", "x/../y", "root@h"})
        rows.push_back({bad, request(bad, 1, "", nodeKey), invalid});
    rows.push_back({"a label of 64", request(std::string(64, 'a'), 1, "", nodeKey), invalid});
    rows.push_back({"node id 0", request("n1", 0, "", nodeKey), invalid});
    rows.push_back({"this server's own name",
                    request(dmsrm::NodeDIZIface::getPrimaryHostname(nullptr), 1, "", nodeKey), invalid});
    for (Row &r : rows) {
        EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, r.in).error, r.error) << r.what;
        EXPECT_EQ(mode("n1"), "<none>") << r.what;
    }

    // Pairs after the six: (4, "x") sets HWType; an odd count sets nothing; ids a node
    // may not set (its host name, its manage permission), an id beyond the class, a
    // repeated id (the first wins) are left out.
    Input eight = request("n8", 8, "", nodeKey);
    eight.u32(4).str("x").u32(2).str("evil").u32(26).u32(1).u32(38).str("y").u32(4).str("second").u32(5).str("m");
    ASSERT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, eight).error, "");
    EXPECT_EQ(attr("n8", 4), "x");
    EXPECT_EQ(attr("n8", 5), "m");
    EXPECT_EQ(allowManage("n8"), 0u);
    EXPECT_EQ(mode("evil"), "<none>");
    Input nine = request("n9", 9, "", nodeKey);
    nine.u32(4).str("x").u32(5);
    ASSERT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, nine).error, "");
    EXPECT_EQ(attr("n9", 4), "");

    // A node that cannot be made (HWType of another type) leaves no key trusted, and a
    // known node's former key is put back.
    Input wrongType = request("n10", 10, "", nodeKey);
    wrongType.u32(4).u32(7);
    EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, wrongType).error,
              "267 2655-044 Create or Update of the node resource failed.");
    EXPECT_EQ(mode("n10"), "<none>");
    EXPECT_EQ(trusted("n10"), "");
    Input update = request("n8", 8, "", nodeKey);
    update.u32(4).u32(7);
    EXPECT_EQ(invoke(dmsrm::NA_REQUEST_NODE_MANAGEMENT, update).error,
              "267 2655-044 Create or Update of the node resource failed.");
    EXPECT_EQ(trusted("n8"), hex(nodeKey.data(), nodeKey.size()));
    EXPECT_EQ(attr("n8", 4), "x");
}

// setACL and clearACL as a partition of CEC A sends them.
TEST_F(Auth, SetAndClearACL)
{
    cecList({"A"});
    const std::vector<unsigned char> key = auth->keyOf("A");
    Input four;
    four.bin(nullptr, 0).str("1").str("A").bin(nodeKey.data(), nodeKey.size());
    EXPECT_EQ(invoke(dmsrm::NA_SET_ACL, four).error, "98304 2655-200 Bad or missing parameters to invocation of class action.");
    Input charSig;
    charSig.str("sig").str("1").str("A").bin(nodeKey.data(), nodeKey.size()).str("h");
    EXPECT_EQ(invoke(dmsrm::NA_SET_ACL, charSig).error, "98304 2655-201 Node was not authenticated - action ignored.");
    Input otherCec;
    otherCec.bin(nullptr, 0).str("1").str("Z").bin(nodeKey.data(), nodeKey.size()).str("h");
    otherCec.sign(0, 1, 4, key);
    EXPECT_EQ(invoke(dmsrm::NA_SET_ACL, otherCec).error, "98304 2655-201 Node was not authenticated - action ignored.");
    EXPECT_TRUE(stanza("QOR.ManagedNode").empty());
    EXPECT_EQ(trusted("h"), "");

    Input set;
    set.bin(nullptr, 0).str("1").str("A").bin(nodeKey.data(), nodeKey.size()).str("h");
    set.sign(0, 1, 4, key);
    const int before = g_refreshes;
    Answer a = invoke(dmsrm::NA_SET_ACL, set);
    ASSERT_EQ(a.error, "");
    EXPECT_EQ(g_refreshes, before + 1) << "the DIZ daemon rereads the file after the edit";
    ASSERT_EQ(a.el.size(), 2u);
    EXPECT_EQ(hex(a.binaries[0].data(), a.binaries[0].size()), localToken());
    {
        Input back;
        back.bin(a.binaries[0].data(), a.binaries[0].size());
        std::vector<unsigned char> k8 = key;
        sec_buffer_desc k = {8, k8.data()};
        sec_buffer_desc s = {static_cast<zt_int32_t>(a.binaries[1].size()), a.binaries[1].data()};
        EXPECT_EQ(NYL_COMMON::verifySD(back.sd()->elements, 1, &k, &s), 0);
    }
    std::vector<std::string> mn = stanza("QOR.ManagedNode");
    EXPECT_TRUE(has(mn, "root@h * rw")) << readFile(kAcl);
    EXPECT_TRUE(has(mn, "h * r")) << readFile(kAcl);
    EXPECT_EQ(trusted("h"), hex(nodeKey.data(), nodeKey.size()));

    Input clear;
    clear.bin(nullptr, 0).str("1").str("A").str("h");
    clear.sign(0, 1, 3, key);
    Answer c = invoke(dmsrm::NA_CLEAR_ACL, clear);
    EXPECT_EQ(c.error, "");
    EXPECT_FALSE(c.replied);
    mn = stanza("QOR.ManagedNode");
    EXPECT_FALSE(has(mn, "root@h * rw")) << readFile(kAcl);
    EXPECT_FALSE(has(mn, "h * r")) << readFile(kAcl);
    EXPECT_FALSE(has(stanza("OTHER"), "root@h * rw")) << readFile(kAcl);
    EXPECT_TRUE(has(stanza("OTHER"), "x@y * r")) << readFile(kAcl);
    EXPECT_EQ(trusted("h"), "");

    // A clearACL signed by another key changes nothing.
    set.sign(0, 1, 4, key);
    ASSERT_EQ(invoke(dmsrm::NA_SET_ACL, set).error, "");
    std::vector<unsigned char> wrong = key;
    wrong[0] ^= 0x06; // another key of odd parity
    wrong[1] ^= 0x06;
    Input forged;
    forged.bin(nullptr, 0).str("1").str("A").str("h");
    forged.sign(0, 1, 3, wrong);
    EXPECT_EQ(invoke(dmsrm::NA_CLEAR_ACL, forged).error, "98304 2655-201 Node was not authenticated - action ignored.");
    EXPECT_TRUE(has(stanza("QOR.ManagedNode"), "root@h * rw"));
    EXPECT_EQ(trusted("h"), hex(nodeKey.data(), nodeKey.size()));
}

// A setACL whose key cannot be stored (an empty token) puts the ACL entries back and
// says why.
TEST_F(Auth, SetACLRollsBack)
{
    cecList({"A"});
    Input set;
    set.bin(nullptr, 0).str("1").str("A").bin(nullptr, 0).str("h");
    set.sign(0, 1, 4, auth->keyOf("A"));
    EXPECT_EQ(invoke(dmsrm::NA_SET_ACL, set).error, "98304 2655-202 Unable to update DIZ acl file.");
    EXPECT_FALSE(has(stanza("QOR.ManagedNode"), "root@h * rw")) << readFile(kAcl);
    EXPECT_EQ(trusted("h"), "");
}

// While a push fails the retry runs every 60 s; enabling it again while it exists adds
// no second one; once every key is pushed it is removed.
TEST_F(Auth, FailedPushIsRetriedEvery60Seconds)
{
    g_push.answer["F"] = 1;
    cecList({"F", "G"});
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"F/8/16", "G/8/16"}));
    EXPECT_EQ(retries(), 1u);
    EXPECT_TRUE(auth->retryScheduled());
    auth->enableSetKeyOnCECScheduler();
    rmftest::Records rec;
    auth->refreshConfig(rec.simpleResponse());
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"F/8/16", "G/8/16"}));
    EXPECT_EQ(retries(), 1u);
    EXPECT_EQ(dmstest::added("pushKeyOnCECTry"), 1u);

    advance(59);
    EXPECT_TRUE(takePushes().empty());
    advance(1);
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"F/8/16"}));
    advance(60);
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"F/8/16"}));
    EXPECT_EQ(retries(), 1u);

    {
        std::lock_guard<std::mutex> l(g_push.m);
        g_push.answer["F"] = 0;
    }
    advance(60);
    EXPECT_EQ(takePushes(), (std::vector<std::string>{"F/8/16"}));
    EXPECT_EQ(retries(), 0u);
    EXPECT_FALSE(auth->retryScheduled());
    advance(600);
    EXPECT_TRUE(takePushes().empty());
    EXPECT_EQ(auth->cecsPushed(), (std::vector<std::string>{"F", "G"}));
    EXPECT_EQ(dmstest::added("pushKeyOnCECTry"), 1u);
}

// The platform's own interface sets no key (there is no service processor): every CEC's
// push fails and stays retried.
TEST_F(Auth, NoServiceProcessorSetsNoKey)
{
    auth->useHwCtrlIface(std::make_unique<dmsrm::NodeHwCtrlIface>(rmcp));
    cecList({"A"});
    EXPECT_TRUE(auth->cecsPushed().empty());
    EXPECT_EQ(retries(), 1u);
}

} // namespace
