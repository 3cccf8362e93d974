// The hardware control classes in process (in the harness, as root, over the daemon's own
// registry tree): "QOR.HwCtrlPoint" and "QOR.NodeHwCtrl" made by the daemon's factory,
// their plug-in the test's (testpw_plugin.cpp, installed under the plug-in path rule),
// their polls run by a manual scheduler whose clock the test moves.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <RMValue.h>
#include <rmf.h>

#include "DMSRMRmcp.h"
#include "HwCtrlPointRccp.h"
#include "NodeHwCtrlRccp.h"
#include "dmsrm_errors.h"
#include "dmsrm_manual_sched.h"
#include "dmsrm_node.h"
#include "dmsrm_sched.h"
#include "rmf_test_records.h"
#include "testpw_plugin.h"

using namespace kestiv_rmf;
using dmstest::answers;

namespace {

const std::string kTrace = "/tmp/dmsrm_hw_test.trace";
// The file name carries the method name: nodes defined with the method "testpw" are served by
// libtestpw_power.so, just as the method "loose" further down goes with libloose_power.so.
const std::string kPlugin = "/opt/nyl/lib/libtestpw_power.so";

using dmstest::advance;
using dmstest::g_ops;

// Counts only the entries scheduled under this name. The tests use it to tell one moved poll from
// two pending ones, which the plug-in calls alone would show only later.
size_t pendingPolls()
{
    return dmstest::scheduled("powerStatusUpdate");
}

// ---- values and answers ----

rm_attribute_value_t str(int id, const char *s)
{
    // The value only borrows the string, so the caller must keep s alive until the call that reads
    // the value has returned.
    rm_attribute_value_t v{id, ZT_CHAR_PTR, {}};
    v.rm_value.ptr_char = const_cast<char *>(s);
    return v;
}
rm_attribute_value_t u32(int id, zt_uint32_t x)
{
    rm_attribute_value_t v{id, ZT_UINT32, {}};
    // The whole 64-bit member is cleared first, because the next line writes only 32 bits of the
    // union and would leave the rest undefined.
    v.rm_value.val_uint64 = 0;
    v.rm_value.val_uint32 = x;
    return v;
}

// The recorded answers of a class action.
std::vector<std::string> g_actions;
// Builds the C callback table that stands for a client. The lambdas capture nothing, as they must
// to become plain function pointers, which is why the answers go to the global g_actions and not
// to the fixture.
rm_action_response_t actionRecord()
{
    rm_action_response_t r{};
    r.ActionResponse = [](rm_action_response_t *, int, zt_structured_data_t *sd) {
        // One answer becomes one line: the elements "n1", 0 and "on" give "ActionResponse n1 0
        // on". An element of another type is written as its type number, so an unexpected type
        // fails the text comparison and does not pass unseen.
        std::string s = "ActionResponse";
        for (unsigned i = 0; i < sd->element_count; ++i) {
            const zt_structured_data_element_t &e = sd->elements[i];
            s += " ";
            if (e.data_type == ZT_CHAR_PTR)
                s += e.value.ptr_char ? e.value.ptr_char : "null";
            else if (e.data_type == ZT_UINT32)
                s += std::to_string(e.value.val_uint32);
            else
                s += "type" + std::to_string(e.data_type);
        }
        g_actions.push_back(s);
        return 0;
    };
    r.ActionErrorResponse = [](rm_action_response_t *, int, cu_error_t *e) {
        g_actions.push_back("ActionErrorResponse " + rmftest::errLine(e));
        return 0;
    };
    r.SendResponse = [](rm_action_response_t *) { return 0; };
    r.ResponseComplete = [](rm_action_response_t *) {
        g_actions.push_back("ResponseComplete");
        return 0;
    };
    r.RedirectResponse = [](rm_action_response_t *, zt_uint64_t) { return 0; };
    r.GetClientLocale = [](rm_action_response_t *, rm_get_locale_type_t, int, char **) { return -1; };
    return r;
}

// Whether one of the answers begins with want.
bool has(const std::vector<std::string> &got, const std::string &want)
{
    // With the start position 0, rfind can match only at the beginning of the string, so this is a
    // prefix test and not a search.
    return std::any_of(got.begin(), got.end(), [&](const std::string &s) { return s.rfind(want, 0) == 0; });
}
std::string joined(const std::vector<std::string> &v)
{
    std::string s;
    for (const std::string &x : v)
        s += x + "\n";
    return s;
}

// The plug-in and its state are loaded once for the suite, while each test gets an empty registry
// tree and a new resource manager over it. Time moves only through advance(), so a test decides
// exactly when a poll is due.
class Hw : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(dmstest::node_setup(kTrace), 0);
        // The owner and mode matter as well as the path: MethodsWithoutAPlugin installs the same
        // file with mode 777 and expects it not to be loaded.
        ASSERT_EQ(dmstest::shell(std::string("mkdir -p /opt/nyl/lib && chmod 755 /opt /opt/nyl /opt/nyl/lib && "
                                             "install -o root -m 755 ") +
                                 TESTPW_SO + " " + kPlugin),
                  0);
        dmsrm::startTrace();
        // This comes before any start(), so the polls that the classes schedule wait for the
        // test's clock and not for real time.
        dmstest::useManualScheduler();
        // The test's own reference: the state lives while control points come and go.
        lib = dlopen(kPlugin.c_str(), RTLD_NOW);
        ASSERT_NE(lib, nullptr) << dlerror();
        // Opening a library that is already loaded gives the same copy, so pw points at the very
        // state that the plug-in writes when the classes call it.
        auto f = reinterpret_cast<TestPwState *(*)()>(dlsym(lib, "testpw_state"));
        ASSERT_NE(f, nullptr);
        pw = f();
    }
    void SetUp() override
    {
        // The tree must be empty before start(), because the classes read their stored rows when
        // they are made. The plug-in's state outlives a test, so the answers and calls of the
        // previous one are cleared here too.
        ASSERT_EQ(dmstest::fresh_tree(), 0);
        rmftest::calls().clear();
        g_actions.clear();
        g_ops.clear();
        {
            // The plug-in runs on threads of its own, so its state is touched only under its
            // mutex, here and in answer() and calls().
            std::lock_guard<std::mutex> l(pw->mutex);
            pw->answers.clear();
            pw->calls.clear();
        }
        start();
    }
    void TearDown() override
    {
        delete rmcp;
        rmcp = nullptr;
    }
    // Makes the resource manager and its two hardware classes over the present registry tree. As
    // the tree is left alone, a second call within a test acts as a restart of the daemon.
    // Pointers taken from points or nodes before that call are no longer valid.
    void start()
    {
        delete rmcp;
        rmcp = new dmsrm::DMSRMRmcp(dmsrm::kRmName, 1);
        cu_error_t *err = nullptr;
        // The cast gives null both when the factory refuses and when it makes an object of another
        // class, so the one assertion covers both cases. The control points come before the nodes,
        // as in the daemon's own start order.
        points = dynamic_cast<dmsrm::HwCtrlPointRccp *>(
            rmcp->createRCCP(const_cast<char *>("QOR.HwCtrlPoint"), &err));
        ASSERT_NE(points, nullptr) << dmstest::taken(err).text;
        nodes = dynamic_cast<dmsrm::NodeHwCtrlRccp *>(rmcp->createRCCP(const_cast<char *>("QOR.NodeHwCtrl"), &err));
        ASSERT_NE(nodes, nullptr) << dmstest::taken(err).text;
    }

    // A client define of a node; its answer line.
    std::string define(std::vector<rm_attribute_value_t> values)
    {
        nodes->defineResource(rec.defineResponse(), nullptr, values.data(), static_cast<unsigned>(values.size()));
        return answers();
    }
    // Gives a node all four values it needs: hostname (3), control point (4), method (6) and
    // identity (5). Without an id the identity comes from the host, so "n1" gets "id-n1". nodeId
    // is a local, which is enough because define() returns before it goes.
    std::string defineNode(const char *host, const char *point, const char *method = "testpw",
                           const char *id = nullptr)
    {
        const std::string nodeId = id ? id : std::string("id-") + host;
        return define({str(3, host), str(4, point), str(6, method), str(5, nodeId.c_str())});
    }
    // The control points' (Name, PowerMethod, PollingInterval) rows.
    std::vector<std::string> pointRows()
    {
        std::vector<std::string> rows;
        RMBaseTable *t = points->getTable();
        RMTableMetadata *meta = t->getMetadata(0);
        // A table without metadata counts as empty.
        const int n = meta ? static_cast<int>(meta->number_of_rows) : 0;
        t->freeMetadata(meta);
        for (int i = 0; i < n; ++i) {
            zt_value_t name, method, interval;
            // Preset so that a field which is not filled in reads as an empty text or 0, and so
            // that free() below gets either a real string or null.
            name.ptr_char = method.ptr_char = nullptr;
            interval.val_uint64 = 0;
            t->getFieldsByIndexV(i, 3, "Name", &name, "PowerMethod", &method, "PollingInterval", &interval);
            rows.push_back(std::string(name.ptr_char ? name.ptr_char : "") + "/" +
                           (method.ptr_char ? method.ptr_char : "") + "/" + std::to_string(interval.val_uint32));
            free(name.ptr_char);
            free(method.ptr_char);
        }
        // Sorted, so that the expected lists do not depend on the order of the rows in the table.
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Looks a point up by its full key, name and method. A missing point gives null, and an error
    // fails the test. The reservation is dropped at once, so the pointer holds only as long as the
    // class keeps the point: do not use it after the last node has left.
    dmsrm::HwCtrlPointRcp *point(const char *name, const char *method = "testpw")
    {
        cu_error_t *err = nullptr;
        dmsrm::HwCtrlPointRcp *p = points->hwCtrlPointExists(name, method, &err);
        EXPECT_EQ(err, nullptr);
        if (p)
            p->unreserve(); // the test's classes live for the test
        return p;
    }
    // Replaces the whole map and does not add to it. A host left out of the map gets an error from
    // the plug-in, as "e" does in PollsStoreThePowerStatus.
    void answer(std::map<std::string, std::string> a)
    {
        std::lock_guard<std::mutex> l(pw->mutex);
        pw->answers = std::move(a);
    }
    // Takes the recorded calls and empties the list, so each check sees only what happened since
    // the previous calls().
    std::vector<TestPwCall> calls()
    {
        std::lock_guard<std::mutex> l(pw->mutex);
        std::vector<TestPwCall> c = pw->calls;
        pw->calls.clear();
        return c;
    }
    // Runs the class action with the input a client would send: the action code, the array of
    // hostnames and, if given, a third element for debug. Returns the recorded answer lines in the
    // order they came.
    std::vector<std::string> powerAction(std::vector<const char *> hosts, const char *code = "on",
                                         const zt_structured_data_element_t *third = nullptr)
    {
        // One block holds the array header and a value for each host. The host strings are
        // borrowed, and the block is released by free() because it comes from calloc.
        std::unique_ptr<zt_array_t, decltype(&free)> list(
            static_cast<zt_array_t *>(calloc(1, sizeof(zt_array_t) + hosts.size() * sizeof(zt_value_t))), free);
        list->element_count = static_cast<zt_uint32_t>(hosts.size());
        for (size_t i = 0; i < hosts.size(); ++i)
            list->elements[i].ptr_char = const_cast<char *>(hosts[i]);
        // Room for two elements beyond the one in the structure itself, so that elements[2] fits
        // when a third is given. The alignment is stated because a plain byte array need not suit
        // the structure.
        alignas(zt_structured_data_t) unsigned char buf[sizeof(zt_structured_data_t) +
                                                        2 * sizeof(zt_structured_data_element_t)];
        auto *sd = reinterpret_cast<zt_structured_data_t *>(buf);
        memset(buf, 0, sizeof(buf));
        // The count alone tells the action whether debug was sent. With 2 the plug-in sees debug
        // 0.
        sd->element_count = third ? 3 : 2;
        sd->elements[0].data_type = ZT_CHAR_PTR;
        sd->elements[0].value.ptr_char = const_cast<char *>(code);
        sd->elements[1].data_type = ZT_CHAR_PTR_ARRAY;
        sd->elements[1].value.ptr_array = list.get();
        if (third)
            sd->elements[2] = *third;
        g_actions.clear();
        rm_action_response_t r = actionRecord();
        nodes->invokeClassAction(new RMxActionResponse(&r), 0, sd);
        // Copied as soon as the call returns, so the tests rely on invokeClassAction not returning
        // before the last answer has been sent.
        std::vector<std::string> got = g_actions;
        g_actions.clear();
        return got;
    }

    static inline void *lib = nullptr;
    static inline TestPwState *pw = nullptr;
    // The fixture deletes only rmcp. The two class pointers below come from its factory and must
    // not be deleted separately.
    dmsrm::DMSRMRmcp *rmcp = nullptr;
    dmsrm::HwCtrlPointRccp *points = nullptr;
    dmsrm::NodeHwCtrlRccp *nodes = nullptr;
    rmftest::Records rec;
};

// Nodes make their control points: the first naming (name, method) makes one with the
// interval 300, the next joins it; the last one leaving removes it; a define's refusals.
TEST_F(Hw, NodesMakeAndRemoveTheirControlPoints)
{
    EXPECT_EQ(defineNode("n1", "cp1").rfind("DefineResourceResponse ", 0), 0u);
    EXPECT_EQ(pointRows(), (std::vector<std::string>{"cp1/testpw/300"}));
    defineNode("n2", "cp1");
    defineNode("n3", "cp2");
    EXPECT_EQ(pointRows(), (std::vector<std::string>{"cp1/testpw/300", "cp2/testpw/300"}));
    ASSERT_NE(point("cp1"), nullptr);
    EXPECT_EQ(point("cp1")->nodeList(), (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(nodes->getPowerStatus("n1"), dmsrm::kPowerUnknown) << "registered, not polled yet";

    // Each row breaks one rule: a Name given by the client, no Hostname, the same attribute twice,
    // and a number where Hostname needs a string.
    struct Refused {
        std::vector<rm_attribute_value_t> values;
        std::string want;
    } refused[] = {
        {{str(3, "n9"), str(2, "n9")},
         "DefineResourceResponse 2655-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        {{str(4, "cp1")}, "DefineResourceResponse 2655-005 Attribute \"Hostname\" must be specified when defining a "
                          "new resource."},
        {{str(3, "n9"), str(3, "n9")}, "DefineResourceResponse 2655-002 Attribute Hostname appears in request more "
                                       "than once."},
        {{u32(3, 1)}, "DefineResourceResponse 2610-820 "},
    };
    for (Refused &r : refused)
        EXPECT_EQ(define(r.values).rfind(r.want, 0), 0u) << r.want;

    // A node whose data is incomplete makes no control point and stays at 128.
    define({str(3, "n4"), str(4, "cp3")});
    // Only the hostname and the point were given; without a method and an identity the node is not
    // registered, so cp3 is not made and the count below stays at cp1 and cp2.
    EXPECT_EQ(nodes->getPowerStatus("n4"), dmsrm::kPowerIncomplete);
    EXPECT_EQ(pointRows().size(), 2u);

    // Client undefines take the nodes off cp1; the last one removes it.
    dmsrm::NodeHwCtrlRcp *n1 = nodes->getRcpByHostname("n1");
    dmsrm::NodeHwCtrlRcp *n2 = nodes->getRcpByHostname("n2");
    ASSERT_TRUE(n1 && n2);
    // The handles are copied out while the objects are still reserved, since the undefines below
    // remove the objects.
    zt_resource_handle_t h[] = {*n1->getResourceHandle(), *n2->getResourceHandle()};
    n1->unreserve();
    n2->unreserve();
    nodes->undefineResources(rec.undefineResponse(), nullptr, h, 1);
    answers();
    EXPECT_EQ(point("cp1")->nodeList(), (std::vector<std::string>{"n2"}));
    nodes->undefineResources(rec.undefineResponse(), nullptr, h + 1, 1);
    EXPECT_EQ(answers(), "UndefineResourcesResponse " + rmftest::handleText(&h[1]) + " ok\nResponseComplete\n");
    EXPECT_EQ(pointRows(), (std::vector<std::string>{"cp2/testpw/300"}));
    cu_error_t *err = nullptr;
    // Removal by hostname, without a client request, must have the same effect: n3 was the last
    // node on cp2, so that point goes too.
    EXPECT_EQ(nodes->removeNodeHwCtrlRsrc("n3", &err), 0);
    EXPECT_TRUE(pointRows().empty());
    EXPECT_EQ(nodes->getRcpByHostname("n3"), nullptr);
}

// A poll stores what each answer gives: exactly "on" 1, exactly "off" 0, anything else
// (or an error) 127; the callback hears once per poll which names changed.
TEST_F(Hw, PollsStoreThePowerStatus)
{
    for (const char *n : {"a", "b", "c", "d", "e"})
        defineNode(n, "cp1");
    struct Seen {
        std::vector<std::vector<std::string>> polls;
    } seen;
    nodes->setPowerStatusChangeCB(
        [](void *arg, const std::vector<std::string> &names) { static_cast<Seen *>(arg)->polls.push_back(names); },
        &seen);
    // "On" differs only in case and "off " only by a trailing blank, which shows that the
    // comparison is exact.
    answer({{"a", "on"}, {"b", "off"}, {"c", "On"}, {"d", "off "}}); // e: an error
    advance(299);
    EXPECT_TRUE(calls().empty()) << "the first poll comes one interval after the point was made";
    advance(1);
    const std::vector<TestPwCall> c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].action, "query");
    EXPECT_EQ(c[0].point, "cp1");
    EXPECT_EQ(c[0].hosts, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // The identities travel in an array parallel to the hosts, so index 0 must be that of "a".
    EXPECT_EQ(c[0].ids[0], "id-a");
    EXPECT_FALSE(pthread_equal(c[0].thread, pthread_self())) << "the plug-in is called on a thread of its own";
    struct Want {
        const char *host;
        zt_uint32_t status;
    } want[] = {{"a", 1}, {"b", 0}, {"c", 127}, {"d", 127}, {"e", 127}};
    for (Want &w : want)
        EXPECT_EQ(nodes->getPowerStatus(w.host), w.status) << w.host;
    ASSERT_EQ(seen.polls.size(), 1u);
    // Here a goes from 127 to 1 and b from 127 to 0.
    EXPECT_EQ(seen.polls[0], (std::vector<std::string>{"a", "b"})) << "127 was their status already";

    // Now a goes from 1 to 0 and c from 127 to 1, while b stays at 0 and d at 127, so only a and c
    // are reported.
    answer({{"a", "off"}, {"b", "off"}, {"c", "on"}, {"d", "off "}});
    advance(300);
    ASSERT_EQ(seen.polls.size(), 2u);
    EXPECT_EQ(seen.polls[1], (std::vector<std::string>{"a", "c"}));
    advance(300);
    EXPECT_EQ(seen.polls.size(), 2u) << "a poll without a change calls nobody";
    // Nothing has taken the calls since the first poll, so these are the second and third. The
    // third did reach the plug-in although it caused no callback.
    EXPECT_EQ(calls().size(), 2u);
}

// "PollingInterval": 5 stores 30; 0 stops after the pending poll; 0 then 60 polls 60 s
// later; a change back from 0 while the stopping poll is pending keeps one poll.
TEST_F(Hw, PollingInterval)
{
    defineNode("n1", "cp1");
    answer({{"n1", "on"}});
    dmsrm::HwCtrlPointRcp *p = point("cp1");
    ASSERT_NE(p, nullptr);
    // Sets the interval through the client path, reads it back and returns that answer, so a
    // caller can see what was really stored.
    auto set = [&](zt_uint32_t s) {
        rm_attribute_value_t v = u32(dmsrm::HWCP_POLLING_INTERVAL, s);
        p->setAttributeValues(rec.idResponse(), &v, 1);
        EXPECT_EQ(answers(), "ResponseComplete\n");
        int id = dmsrm::HWCP_POLLING_INTERVAL;
        p->getAttributeValues(rec.valueResponse(), &id, 1);
        return answers();
    };
    // The first number in the answer is the attribute's id, which happens to be 5 as well; the
    // stored interval is the 30.
    EXPECT_EQ(set(5), "AttributeValueResponse 5 30\nResponseComplete\n");
    advance(300); // the pending poll keeps its due time
    EXPECT_EQ(calls().size(), 1u);
    advance(30);
    EXPECT_EQ(calls().size(), 1u) << "the next one uses the new interval";

    set(0);
    // The poll that was already pending comes due, finds the interval 0, and neither calls the
    // plug-in nor schedules a successor.
    advance(30); // the pending poll ends the polling
    EXPECT_EQ(calls().size(), 0u);
    EXPECT_EQ(pendingPolls(), 0u);
    advance(3600);
    EXPECT_EQ(calls().size(), 0u);

    set(60);
    advance(59);
    EXPECT_EQ(calls().size(), 0u);
    advance(1);
    EXPECT_EQ(calls().size(), 1u) << "polling starts one interval after the change";

    // 0 and back while the stopping poll is still pending: one pending poll, moved.
    set(0);
    advance(10);
    set(90);
    // Of the 60 seconds the pending poll had to wait, 50 are left. The change must move that poll
    // to 90 seconds from now; adding another would leave two chains of polls running.
    EXPECT_EQ(pendingPolls(), 1u);
    // This passes the old due time at 50 seconds, so a poll that had not been moved would show up
    // here.
    advance(89);
    EXPECT_EQ(calls().size(), 0u);
    advance(1);
    EXPECT_EQ(calls().size(), 1u);
    advance(90);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(pendingPolls(), 1u);
    // ... also to an earlier time than the stopping poll's.
    set(0);
    set(30);
    // The pending poll was 90 seconds away and is now due in 30, so a move must work in both
    // directions.
    EXPECT_EQ(pendingPolls(), 1u);
    advance(29);
    EXPECT_EQ(calls().size(), 0u);
    advance(1);
    EXPECT_EQ(calls().size(), 1u);
}

// A method that names no trusted plug-in: the point is made and listed, never polled, and
// its nodes' PowerAction is answered 2655-207.
TEST_F(Hw, MethodsWithoutAPlugin)
{
    // A working plug-in that everyone may write to, so its refusal can come only from the file's
    // mode and not from a missing or broken library.
    ASSERT_EQ(dmstest::shell("install -m 755 " + kPlugin + " /opt/nyl/lib/libloose_power.so && "
                             "chmod 777 /opt/nyl/lib/libloose_power.so"),
              0);
    // "nosuch" has no file, "../../x" and "a b" are not plain names, and "loose" is the copy
    // installed above.
    struct Case {
        const char *method;
    } cases[] = {{"nosuch"}, {"../../x"}, {"loose"}, {"a b"}};
    int i = 0;
    for (Case &c : cases) {
        const std::string host = "m" + std::to_string(i++);
        defineNode(host.c_str(), "cpx", c.method);
        EXPECT_EQ(nodes->getPowerStatus(host.c_str()), dmsrm::kPowerUnknown) << c.method;
        const std::vector<std::string> got = powerAction({host.c_str()});
        EXPECT_EQ(joined(got),
                  "ActionErrorResponse 2655-207 Could not load hardware control library.\nResponseComplete\n")
            << c.method;
    }
    // All four nodes name the point cpx, but a point is keyed by name and method together, so four
    // methods make four rows.
    EXPECT_EQ(pointRows().size(), 4u);
    advance(600);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(pendingPolls(), 0u);
}

// PowerAction: one plug-in call per control point, in parallel, one answer per node; the
// refusals of the input and of each host.
TEST_F(Hw, PowerAction)
{
    defineNode("n1", "cp1");
    defineNode("n2", "cp1");
    defineNode("n3", "cp2");
    define({str(3, "n4"), str(4, "cp1")}); // no method, no identity
    answer({{"n1", "on"}, {"n2", "on"}, {"n3", "on"}});
    std::vector<std::string> got = powerAction({"n1", "n2", "n3"});
    // The two points are served in parallel, so their answers may come in either order. After
    // sorting, "ResponseComplete" still stands last, because "A" sorts before "R".
    std::sort(got.begin(), got.end());
    EXPECT_EQ(joined(got), "ActionResponse n1 0 on\nActionResponse n2 0 on\nActionResponse n3 0 on\n"
                           "ResponseComplete\n");
    std::vector<TestPwCall> c = calls();
    // Three hosts on two points make two calls: n1 and n2 share the one for cp1.
    ASSERT_EQ(c.size(), 2u);
    std::sort(c.begin(), c.end(), [](const TestPwCall &a, const TestPwCall &b) { return a.point < b.point; });
    EXPECT_EQ(c[0].hosts, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(c[0].action, "on");
    EXPECT_EQ(c[0].debug, 0);
    EXPECT_EQ(c[1].hosts, (std::vector<std::string>{"n3"}));
    EXPECT_FALSE(pthread_equal(c[0].thread, c[1].thread));

    // Debug must be a signed integer. The first refused row below sends the unsigned type and gets
    // 2655-205 for an otherwise valid request.
    zt_structured_data_element_t debugOn{ZT_INT32, 0, {}};
    debugOn.value.val_int32 = 1;
    powerAction({"n1"}, "query", &debugOn);
    c = calls();
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].debug, 1);

    // Longer than the message will quote: of the 1100 characters the answer repeats the first
    // 1024.
    const std::string longName(1100, 'x');
    struct Refused {
        std::vector<const char *> hosts;
        const char *code;
        bool uintDebug;
        std::string want;
    } refused[] = {
        {{"n1"}, "on", true, "ActionErrorResponse 2655-205 "},
        {{"n1"}, "set_logfile", false, "ActionErrorResponse 2655-205 "},
        {{"n1"}, "connect", false, "ActionErrorResponse 2655-205 "},
        {{"nosuch"}, "on", false, "ActionErrorResponse 2655-209 [nosuch] Hostname attribute value"},
        {{"n4"}, "on", false, "ActionErrorResponse 2655-208 [n4] Could not perform action"},
        {{longName.c_str()}, "on", false, "ActionErrorResponse 2655-209 [" + longName.substr(0, 1024) + "] "},
        {{""}, "on", false, "ActionErrorResponse 2655-035 "},
    };
    zt_structured_data_element_t uintDebug{ZT_UINT32, 0, {}};
    for (Refused &r : refused) {
        got = powerAction(r.hosts, r.code, r.uintDebug ? &uintDebug : nullptr);
        // Exactly one error and then the completion: a refused request must still be completed, or
        // a client would go on waiting.
        ASSERT_EQ(got.size(), 2u) << joined(got);
        EXPECT_EQ(got[0].rfind(r.want, 0), 0u) << r.want << "\n" << got[0].substr(0, 200);
        // The refusal has to come before the plug-in is called at all.
        EXPECT_TRUE(calls().empty()) << r.want.substr(0, 60);
    }
    // A refused host does not stop the others.
    got = powerAction({"nosuch", "n3"});
    // Looked up by prefix and not by position, since the order of the refusal and of n3's answer
    // is not part of the check.
    EXPECT_TRUE(has(got, "ActionResponse n3 0 on")) << joined(got);
    EXPECT_TRUE(has(got, "ActionErrorResponse 2655-209 [nosuch]")) << joined(got);
}

// A restart finds the nodes and makes their control points again; the rows of points
// stay one per (name, method).
TEST_F(Hw, ARestartRegistersTheStoredNodes)
{
    defineNode("n1", "cp1");
    defineNode("n2", "cp1");
    start();
    // Both nodes register again with cp1 and find its stored row, so no second one is added.
    EXPECT_EQ(pointRows(), (std::vector<std::string>{"cp1/testpw/300"}));
    ASSERT_NE(point("cp1"), nullptr);
    std::vector<std::string> listed = point("cp1")->nodeList();
    std::sort(listed.begin(), listed.end()); // in the order the rows are read
    EXPECT_EQ(listed, (std::vector<std::string>{"n1", "n2"}));
    EXPECT_EQ(nodes->getPowerStatus("n2"), dmsrm::kPowerUnknown);
    answer({{"n1", "off"}, {"n2", "on"}});
    // Polling resumes by itself after the restart, one full interval later.
    advance(300);
    EXPECT_EQ(nodes->getPowerStatus("n1"), dmsrm::kPowerOff);
    EXPECT_EQ(nodes->getPowerStatus("n2"), dmsrm::kPowerOn);
}

// A client set that moves a node to another control point, or empties its point.
TEST_F(Hw, ASetMovesTheNode)
{
    defineNode("n1", "cp1");
    // The lookup returns a reserved object. It is held through both sets and released at the end
    // of the test.
    dmsrm::NodeHwCtrlRcp *n1 = nodes->getRcpByHostname("n1");
    ASSERT_NE(n1, nullptr);
    rm_attribute_value_t v = str(4, "cp2");
    n1->setAttributeValues(rec.idResponse(), &v, 1);
    EXPECT_EQ(answers(), "ResponseComplete\n");
    // n1 was the only node on cp1, so the move removes that point and makes cp2 with the default
    // interval.
    EXPECT_EQ(pointRows(), (std::vector<std::string>{"cp2/testpw/300"}));
    EXPECT_EQ(n1->getPowerStatus(), dmsrm::kPowerUnknown);
    v = str(4, "");
    n1->setAttributeValues(rec.idResponse(), &v, 1);
    answers();
    EXPECT_TRUE(pointRows().empty());
    // An empty point name counts as a missing value: the node keeps its hostname, method and
    // identity but falls back from 127 to 128.
    EXPECT_EQ(n1->getPowerStatus(), dmsrm::kPowerIncomplete);
    n1->unreserve();
}

} // namespace
